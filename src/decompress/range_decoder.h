// Carry-less range decoder of PPM blocks. It takes whole bytes straight from the LZ
// decoder's input buffer and tops that buffer up itself when the position nears its end.
//
// The arithmetic is shared with the writer's range encoder: both keep `low` and `range`
// and narrow them identically, so the encoder's output ends exactly where this decoder
// stops reading.
#pragma once

#include <cstdint>

#include "decompress/bit_reader.h"

namespace vyk {

// Where the range decoder's bytes come from: a BitReader's buffer, refilled through the
// owner's refill routine (whose result is ignored: bytes past the data read as zero).
struct RangeInput {
  BitReader* reader = nullptr;
  void* owner = nullptr;
  bool (*refill)(void* owner) = nullptr;
};

class RangeDecoder {
 public:
  static constexpr bool kDecodes = true;
  static constexpr uint32_t kTop = 1u << 24;
  static constexpr uint32_t kBottom = 1u << 15;
  static constexpr int32_t kRefillPosition = 0x7FE2;

  void SetInput(const RangeInput& input) { input_ = input; }

  void Start() {
    low = 0;
    code = 0;
    range = 0xFFFFFFFF;
    for (int i = 0; i < 4; i++) code = (code << 8) | ReadByte();
  }

  // Scales the range to `total` and returns the count that falls in it. A range too small
  // for the total (only after the stream was found damaged) gives a count that no interval
  // contains, so the model reports the damage instead of dividing by zero.
  uint32_t GetCount(uint32_t total) {
    if (total == 0 || (range /= total) == 0) return 0xFFFFFFFF;
    return (code - low) / range;
  }
  // Binary contexts: totals of 2^14.
  uint32_t GetBinaryCount() {
    if ((range >>= 14) == 0) return 0xFFFFFFFF;
    return (code - low) / range;
  }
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
      code = (code << 8) | ReadByte();
      range <<= 8;
      low <<= 8;
      // A zero range can only follow a count that failed; it would never stop shifting.
      if (range == 0) break;
    }
  }

  // The next input byte (also used for a PPM block's parameter bytes).
  uint32_t ReadByte() {
    BitReader& in = *input_.reader;
    if (in.byte_pos > kRefillPosition) input_.refill(input_.owner);
    int32_t at = in.byte_pos++;
    // Past the buffer the stream is over anyway; such bytes read as zero.
    return at < BitReader::kBufferSize ? in.buffer[at] : 0;
  }

  uint32_t low = 0;
  uint32_t code = 0;
  uint32_t range = 0;

 private:

  RangeInput input_;
};

}  // namespace vyk
