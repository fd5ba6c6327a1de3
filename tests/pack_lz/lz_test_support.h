// Shared helpers of the compressor tests: test inputs and decoding through the real decoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decompress/decoder_io.h"
#include "decompress/lz_decoder.h"
#include "pack/lz_encoder.h"

namespace vyk {

// Packed input from memory, decoded output into memory.
class MemoryIo : public DecoderIo {
 public:
  // Clearing the output along with the cursor makes output() hold the current entry alone, even
  // though the same object serves entry after entry.
  void SetInput(const std::vector<uint8_t>& packed) {
    packed_ = packed;
    cursor_ = 0;
    output_.clear();
  }
  int ReadPacked(uint8_t* buf, int count) override {
    // The cursor never passes the end, so the subtraction cannot wrap. Once the input is used up,
    // n is 0 and so is the returned count.
    size_t n = std::min(static_cast<size_t>(count), packed_.size() - cursor_);
    memcpy(buf, packed_.data() + cursor_, n);
    cursor_ += n;
    return static_cast<int>(n);
  }
  void WriteUnpacked(const uint8_t* buf, size_t count) override { output_.insert(output_.end(), buf, buf + count); }
  const std::vector<uint8_t>& output() const { return output_; }

 private:
  std::vector<uint8_t> packed_;
  size_t cursor_ = 0;
  std::vector<uint8_t> output_;
};

// One decoder carried across entries, as the extraction driver uses it.
class TestDecoder {
 public:
  // The decoder keeps working through io_, so io_ is declared first: it is built before the
  // decoder and destroyed after it. The window is set up once here, not per entry, because a solid
  // entry builds on what earlier entries left.
  TestDecoder() : decoder_(new LzDecoder(&io_)) { decoder_->SetupWindow(); }
  std::vector<uint8_t> Decode(const std::vector<uint8_t>& packed, size_t expected, bool solid) {
    io_.SetInput(packed);
    // Input and expected size are both set for the entry before decoding starts.
    decoder_->SetExpectedSize(static_cast<int64_t>(expected));
    decoder_->Decode(29, solid);
    return io_.output();
  }

 private:
  MemoryIo io_;
  std::unique_ptr<LzDecoder> decoder_;
};

// Deterministic pseudo-random numbers.
class TestRandom {
 public:
  // The product wraps modulo 2^64. Adding 1 turns seed 0 into state 1; a zero state would stay
  // zero through every shift and xor in Next().
  explicit TestRandom(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ >> 11);
  }
  // n must not be 0. Results run from 0 to n - 1.
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint64_t state_;
};

inline std::vector<uint8_t> RandomBytes(size_t size, uint64_t seed) {
  TestRandom r(seed);
  std::vector<uint8_t> v(size);
  for (auto& b : v) b = static_cast<uint8_t>(r.Next());
  return v;
}

// English-like text: words with skewed frequencies, punctuation and line breaks.
inline std::vector<uint8_t> TextBytes(size_t size, uint64_t seed) {
  static const char* const kWords[] = {
      "the",    "of",     "and",     "to",      "in",     "is",       "window", "match",  "decoder", "table",
      "length", "symbol", "block",   "archive", "entry",  "distance", "code",   "bits",   "value",   "with",
      "for",    "each",   "when",    "which",   "static", "const",    "return", "int",    "struct",  "uint32_t",
      "buffer", "size",   "pointer", "header",  "file",   "name",     "error",  "result", "while",   "break"};
  TestRandom r(seed);
  std::string s;
  while (s.size() < size) {
    uint32_t x = r.Below(1600);
    // For x below 40 each word has an equal, small chance. Otherwise the remainder i is squared
    // and divided by 40, which favours the front of the list: i from 0 to 6 gives word 0, 7 gives
    // 49 / 40 = 1, and 39 gives 38. The last word therefore comes up only for x = 39.
    size_t word = static_cast<size_t>(x < 40 ? x : (x % 40) * (x % 40) / 40);
    s += kWords[word % 40];
    uint32_t p = r.Below(20);
    s += p == 0 ? ".\n" : p == 1 ? ", " : p == 2 ? "();\n  " : " ";
  }
  // The loop overshoots by part of a word or separator, so the text is cut to the exact size,
  // possibly inside a word.
  s.resize(size);
  return {s.begin(), s.end()};
}

// Fixed-size records with counters, flags and repeated fields, like tables in executables.
inline std::vector<uint8_t> RecordBytes(size_t size, uint64_t seed) {
  TestRandom r(seed);
  std::vector<uint8_t> v;
  uint32_t counter = 0x1000;
  while (v.size() < size) {
    // Bytes not set below stay zero in each record.
    uint8_t rec[16] = {};
    // Steps of 1 to 3 keep the counter rising, so neighbouring records differ mainly in its low
    // byte.
    counter += 1 + r.Below(3);
    memcpy(rec, &counter, 4);
    rec[4] = static_cast<uint8_t>(r.Below(4));
    rec[6] = 0x80;
    // One of 64 values, 16 apart, from 0x401000 to 0x4013F0, so the field recurs often.
    uint32_t addr = 0x401000 + r.Below(64) * 16;
    memcpy(rec + 8, &addr, 4);
    v.insert(v.end(), rec, rec + 16);
  }
  v.resize(size);
  return v;
}

// Compresses the entries with one encoder and decodes them with one decoder, each entry
// with its own solid flag; returns false (with a message) on the first difference.
inline ::testing::AssertionResult RoundTrip(const LzOptions& options, const std::vector<std::vector<uint8_t>>& entries,
                                            const std::vector<bool>& solid, LzStats* stats = nullptr,
                                            size_t* packed_total = nullptr) {
  LzEncoder encoder(options);
  TestDecoder decoder;
  size_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::vector<uint8_t> packed;
    encoder.CompressEntry(entries[i].data(), entries[i].size(), solid[i], &packed);
    total += packed.size();
    std::vector<uint8_t> out = decoder.Decode(packed, entries[i].size(), solid[i]);
    // Checking sizes first lets the byte loop index both vectors by the same k.
    if (out.size() != entries[i].size()) {
      return ::testing::AssertionFailure() << "entry " << i << ": decoded " << out.size() << " bytes, expected "
                                           << entries[i].size();
    }
    for (size_t k = 0; k < out.size(); ++k) {
      if (out[k] != entries[i][k]) {
        return ::testing::AssertionFailure() << "entry " << i << ": first difference at byte " << k;
      }
    }
  }
  // Reached only when every entry matched; after a failure the caller's stats and total are left
  // unchanged.
  if (stats != nullptr) *stats = encoder.stats();
  if (packed_total != nullptr) *packed_total = total;
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult RoundTrip(const LzOptions& options, const std::vector<uint8_t>& data,
                                            LzStats* stats = nullptr, size_t* packed = nullptr) {
  // A lone entry has no predecessor to continue from, so it is not solid.
  return RoundTrip(options, std::vector<std::vector<uint8_t>>{data}, std::vector<bool>{false}, stats, packed);
}

}  // namespace vyk
