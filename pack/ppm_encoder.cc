#include "pack/ppm_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decompress/lz_format.h"
#include "decompress/ppm_model.h"
#include "decompress/ppm_symbol_coding.h"
#include "pack/range_encoder.h"

namespace vyk {

namespace {

// After the escape character, a value that is no control code stands for the escape byte.
constexpr int kCodeLiteralEscape = 1;
constexpr uint32_t kMaxRun = kPpmMinRun + 255;
// Copies shorter than these cost more as control codes than the model needs for the bytes.
constexpr uint32_t kMatchPays = 64;
constexpr uint32_t kRunPays = 24;
// The decoder's window: a copy's source must still be in it.
constexpr uint32_t kMaxMatchDistance = kWindowSize - 1;

constexpr int kHashBits = 18;

uint32_t Hash8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

}  // namespace

size_t PpmEncoder::TakeIntoHistory(const uint8_t* data, size_t size, bool solid) {
  constexpr size_t kWindow = kWindowSize;
  if (!options_.use_copies) return 0;
  if (last_seen_.empty()) last_seen_.assign(size_t{1} << kHashBits, UINT64_MAX);
  if (!solid) {
    // The decoder's window starts empty.
    history_base_ += history_.size();
    history_.clear();
    hashed_ = 0;
  } else if (history_.size() > kWindow) {
    size_t drop = history_.size() - kWindow;
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
    history_base_ += drop;
    hashed_ = hashed_ > drop ? hashed_ - drop : 0;
  }
  size_t at = history_.size();
  history_.insert(history_.end(), data, data + size);
  return at;
}

void PpmEncoder::HashUpTo(size_t end) {
  for (; hashed_ < end && hashed_ + 8 <= history_.size(); hashed_++) {
    last_seen_[Hash8(history_.data() + hashed_)] = history_base_ + hashed_;
  }
}

void PpmEncoder::AppendHistory(const uint8_t* data, size_t size, bool solid) {
  if (!solid) escape_ = kPpmDefaultEscape;
  TakeIntoHistory(data, size, solid);
  HashUpTo(history_.size());
}

int RepresentablePpmOrder(int order) {
  order = std::clamp(order, 2, 64);
  if (order <= 16) return order;
  return order - (order - 16) % 3;
}

int PpmOrderField(int order) {
  order = RepresentablePpmOrder(order);
  return order <= 16 ? order - 1 : (order + 29) / 3;
}

PpmEncoder::PpmEncoder(const PpmEncoderOptions& options) : options_(options), model_(new PpmModel) {
  options_.order = RepresentablePpmOrder(options_.order);
  options_.megabytes = std::clamp(options_.megabytes, 1, 256);
}

PpmEncoder::~PpmEncoder() = default;

void PpmEncoder::CompressEntry(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>* out,
                               const std::vector<LzFilterRecord>* records) {
  if (!solid) escape_ = kPpmDefaultEscape;  // the decoder's non-solid reset
  const bool reset = !solid || !have_model_;

  // The escape character: the rarest byte of the entry (every use of it costs a second
  // symbol), unless the current one is as rare.
  uint32_t counts[256] = {};
  for (size_t i = 0; i < size; i++) counts[data[i]]++;
  int rarest = 0;
  for (int v = 1; v < 256; v++) {
    if (counts[v] < counts[rarest]) rarest = v;
  }
  const bool new_escape = counts[rarest] < counts[escape_];
  if (new_escape) escape_ = rarest;

  uint8_t flags = kHeaderPpmBit >> 8;
  if (reset) flags |= kPpmResetFlag | static_cast<uint8_t>(PpmOrderField(options_.order));
  if (new_escape) flags |= kPpmEscapeFlag;
  out->push_back(flags);
  if (reset) out->push_back(static_cast<uint8_t>(options_.megabytes - 1));
  if (new_escape) out->push_back(static_cast<uint8_t>(escape_));
  stats_.blocks++;
  stats_.escape_changes += new_escape;
  if (reset) {
    stats_.resets++;
    model_->Reset(options_.order, static_cast<uint32_t>(options_.megabytes));
    have_model_ = true;
  }
  const uint64_t restarts_before = model_->restarts();

  RangeEncoder coder(out);
  coder.Start();
  auto code = [&](int symbol) { model_->CodeSymbol(coder, symbol); };

  // Filter records not yet written, and the offset of the next one: copies stop before it.
  size_t next_record = 0;
  const size_t record_count = records != nullptr ? records->size() : 0;
  auto write_records_at = [&](size_t offset) {
    while (next_record < record_count && (*records)[next_record].offset <= offset) {
      code(escape_);
      code(kPpmCodeFilter);
      for (uint8_t b : (*records)[next_record].bytes) code(b);
      stats_.filter_records++;
      next_record++;
    }
  };

  const size_t at = TakeIntoHistory(data, size, solid);
  const uint8_t* h = history_.data();
  size_t i = 0;
  while (i < size) {
    write_records_at(i);
    const size_t copy_end =
        next_record < record_count ? static_cast<size_t>(std::min<uint64_t>((*records)[next_record].offset, size)) : size;
    const size_t p = at + i;  // position in history_
    if (options_.use_copies && p > 0) {
      // A run of the previous byte.
      uint32_t run = 0;
      while (i + run < copy_end && run < kMaxRun && data[i + run] == h[p - 1]) run++;
      if (run >= kRunPays) {
        code(escape_);
        code(kPpmCodeRun);
        code(static_cast<int>(run - kPpmMinRun));
        stats_.runs++;
        i += run;
        continue;
      }
      // A match of earlier bytes of the window.
      HashUpTo(p);
      if (i + 8 <= copy_end) {
        uint64_t seen = last_seen_[Hash8(h + p)];
        uint64_t now = history_base_ + p;
        if (seen != UINT64_MAX && seen >= history_base_ && now - seen >= kPpmMinMatchDistance && now - seen <= kMaxMatchDistance) {
          const uint8_t* src = h + (seen - history_base_);
          uint32_t length = 0;
          uint32_t limit = static_cast<uint32_t>(std::min<size_t>(kPpmMaxMatch, copy_end - i));
          while (length < limit && src[length] == data[i + length]) length++;
          if (length >= kMatchPays) {
            uint32_t distance = static_cast<uint32_t>(now - seen) - kPpmMinMatchDistance;
            code(escape_);
            code(kPpmCodeMatch);
            code(static_cast<int>(distance >> 16));
            code(static_cast<int>((distance >> 8) & 0xFF));
            code(static_cast<int>(distance & 0xFF));
            code(static_cast<int>(length - kPpmMinMatch));
            stats_.matches++;
            i += length;
            continue;
          }
        }
      }
    }
    if (data[i] == escape_) {
      code(escape_);
      code(kCodeLiteralEscape);
      stats_.escaped_escapes++;
    } else {
      code(data[i]);
    }
    stats_.literals++;
    i++;
  }
  write_records_at(size);
  code(escape_);
  code(kPpmCodeEndOfEntry);
  coder.Flush();
  stats_.restarts += model_->restarts() - restarts_before;
}

}  // namespace vyk
