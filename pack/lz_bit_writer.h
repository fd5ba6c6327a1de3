// Most-significant-bit-first bit output, the order in which the decoder peeks its bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyk {

class LzBitWriter {
 public:
  explicit LzBitWriter(std::vector<uint8_t>* out) : out_(out) {}

  // Appends the low `count` bits of value (count 0..32), highest first.
  void Write(uint32_t value, int count) {
    if (count == 0) return;
    bits_ = (bits_ << count) | (value & (count == 32 ? 0xFFFFFFFFu : ((1u << count) - 1)));
    pending_ += count;
    while (pending_ >= 8) {
      pending_ -= 8;
      out_->push_back(static_cast<uint8_t>(bits_ >> pending_));
    }
  }

  // Pads with zero bits up to the next byte boundary.
  void AlignToByte() {
    if (pending_ > 0) Write(0, 8 - pending_);
  }

  // Bits written since construction.
  uint64_t bit_count() const { return (out_->size() - start_) * 8 + pending_; }

 private:
  std::vector<uint8_t>* out_;
  size_t start_ = out_->size();
  uint64_t bits_ = 0;  // only the low `pending_` bits are not yet written out
  int pending_ = 0;    // 0..7 between calls
};

}  // namespace vyk
