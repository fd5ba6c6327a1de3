// Carry-less range encoder, the mirror of the decoder's RangeDecoder: the same `low` and
// `range` arithmetic, emitting the byte the decoder would read at each shift. After Flush
// the output ends exactly where the decoder stops reading.
#pragma once

#include <cstdint>
#include <vector>

namespace vyk {

class RangeEncoder {
 public:
  static constexpr bool kDecodes = false;
  static constexpr uint32_t kTop = 1u << 24;
  static constexpr uint32_t kBottom = 1u << 15;

  explicit RangeEncoder(std::vector<uint8_t>* out) : out_(out) {}

  void Start() {
    low = 0;
    range = 0xFFFFFFFF;
  }
  void Scale(uint32_t total) { range /= total; }
  void ScaleBinary() { range >>= 14; }
  void Consume(uint32_t low_count, uint32_t high_count) {
    low += range * low_count;
    range *= high_count - low_count;
  }
  void Normalise() {
    for (;;) {
      if (((low + range) ^ low) >= kTop) {
        if (range >= kBottom) break;
        range = (0 - low) & (kBottom - 1);
      }
      out_->push_back(static_cast<uint8_t>(low >> 24));
      range <<= 8;
      low <<= 8;
      if (range == 0) break;
    }
  }
  // The four bytes the decoder reads at its start, emitted last: the final low.
  void Flush() {
    for (int i = 0; i < 4; i++) {
      out_->push_back(static_cast<uint8_t>(low >> 24));
      low <<= 8;
    }
  }

  uint32_t low = 0;
  uint32_t range = 0xFFFFFFFF;

 private:
  std::vector<uint8_t>* out_;
};

}  // namespace vyk
