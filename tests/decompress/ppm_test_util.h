// Model-level PPM coding for tests: the writer's range encoder over a PpmModel, and a
// range-decoder input over memory that refills the way the LZ decoder's input does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decompress/bit_reader.h"
#include "decompress/ppm_model.h"
#include "decompress/ppm_symbol_coding.h"
#include "pack/range_encoder.h"

namespace vyk::test {

// Codes `data` as one range-coder run of `model` and appends it to *out.
inline void EncodeRun(PpmModel& model, const std::vector<uint8_t>& data, std::vector<uint8_t>* out) {
  RangeEncoder encoder(out);
  encoder.Start();
  for (uint8_t b : data) model.CodeSymbol(encoder, b);
  encoder.Flush();
}

// Packed bytes behind a BitReader, delivered by a refill that moves the unread tail to the
// front once the position passes 16 KiB, as the LZ decoder's input does.
class MemoryRangeInput {
 public:
  explicit MemoryRangeInput(std::vector<uint8_t> data, size_t chunk = 1 << 20)
      : data_(std::move(data)), chunk_(chunk) {
    Refill(this);
  }
  RangeInput Input() { return RangeInput{&reader_, this, &MemoryRangeInput::Refill}; }
  BitReader& reader() { return reader_; }
  // The LZ decoder's main loop refills before every symbol once the position passes 30
  // bytes short of the valid data.
  void RefillIfDue() {
    if (reader_.byte_pos > read_top_ - 30) Refill(this);
  }
  // Bytes of the data consumed so far.
  size_t Consumed() const { return fed_ - static_cast<size_t>(read_top_ - reader_.byte_pos); }

 private:
  static bool Refill(void* owner) {
    auto* self = static_cast<MemoryRangeInput*>(owner);
    BitReader& r = self->reader_;
    int32_t remaining = self->read_top_ - r.byte_pos;
    if (remaining < 0) return false;
    if (r.byte_pos > 0x4000) {
      if (remaining > 0) std::memmove(r.buffer, r.buffer + r.byte_pos, remaining);
      r.byte_pos = 0;
      self->read_top_ = remaining;
    }
    size_t want = static_cast<size_t>(BitReader::kBufferSize - self->read_top_) & ~size_t{15};
    size_t n = std::min({want, self->chunk_, self->data_.size() - self->fed_});
    std::memcpy(r.buffer + self->read_top_, self->data_.data() + self->fed_, n);
    self->fed_ += n;
    self->read_top_ += static_cast<int32_t>(n);
    return true;
  }

  std::vector<uint8_t> data_;
  size_t chunk_;
  size_t fed_ = 0;
  int32_t read_top_ = 0;
  BitReader reader_;
};

// Decodes `count` values of one run (the range decoder restarts at the run's start).
inline std::vector<int> DecodeRun(PpmModel& model, MemoryRangeInput& input, size_t count) {
  model.decoder().SetInput(input.Input());
  model.decoder().Start();
  std::vector<int> out;
  out.reserve(count);
  for (size_t i = 0; i < count; i++) {
    input.RefillIfDue();
    int v = model.DecodePpmSymbol();
    out.push_back(v);
    if (v < 0) break;
  }
  return out;
}

inline std::vector<int> AsValues(const std::vector<uint8_t>& bytes) { return std::vector<int>(bytes.begin(), bytes.end()); }

// Deterministic text-like data: words from a small vocabulary with punctuation, and
// numbers, so that contexts of every order appear and keep changing.
inline std::vector<uint8_t> VariedText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the", "model", "context", "escape", "symbol", "range", "frequency",
                                       "allocator", "unit", "text", "order", "binary", "state", "suffix",
                                       "restart", "memory", "block", "window", "match", "literal"};
  std::vector<uint8_t> out;
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  while (out.size() < size) {
    uint32_t r = next();
    if (r % 11 == 0) {
      std::string num = std::to_string(next() % 100000);
      out.insert(out.end(), num.begin(), num.end());
    } else {
      const char* w = kWords[r % 20];
      out.insert(out.end(), w, w + std::strlen(w));
    }
    out.push_back(r % 7 == 0 ? '.' : (r % 13 == 0 ? '\n' : ' '));
  }
  out.resize(size);
  return out;
}

}  // namespace vyk::test
