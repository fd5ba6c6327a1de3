// Most-significant-bit-first bit output, the order in which the decoder peeks its bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyk {

class LzBitWriter {
 public:
  explicit LzBitWriter(std::vector<uint8_t>* out) : out_(out) {}
  ~LzBitWriter() { Flush(); }
  LzBitWriter(const LzBitWriter&) = delete;
  LzBitWriter& operator=(const LzBitWriter&) = delete;

  // Appends the low `count` bits of value (count 0..32), highest first. Bits gather in a
  // 64-bit register and leave it four bytes at a time, into a small buffer that goes to *out
  // in one piece.
  void Write(uint32_t value, int count) {
    if (count == 0) return;
    const uint64_t mask = count == 32 ? 0xFFFFFFFFull : ((uint64_t{1} << count) - 1);
    bits_ = (bits_ << count) | (value & mask);
    pending_ += count;
    if (pending_ >= 32) {
      pending_ -= 32;
      const uint32_t word = static_cast<uint32_t>(bits_ >> pending_);
      uint8_t* p = buffer_ + filled_;
      p[0] = static_cast<uint8_t>(word >> 24);
      p[1] = static_cast<uint8_t>(word >> 16);
      p[2] = static_cast<uint8_t>(word >> 8);
      p[3] = static_cast<uint8_t>(word);
      filled_ += 4;
      if (filled_ + 4 > sizeof(buffer_)) Flush();
    }
  }

  // Pads with zero bits up to the next byte boundary; every bit written is then in *out.
  void AlignToByte() {
    if (pending_ % 8 != 0) Write(0, 8 - pending_ % 8);
    while (pending_ > 0) {
      pending_ -= 8;
      buffer_[filled_++] = static_cast<uint8_t>(bits_ >> pending_);
    }
    Flush();
  }

  // Bits written since construction.
  uint64_t bit_count() const { return (out_->size() - start_ + filled_) * 8 + pending_; }

 private:
  void Flush() {
    out_->insert(out_->end(), buffer_, buffer_ + filled_);
    filled_ = 0;
  }

  std::vector<uint8_t>* out_;
  size_t start_ = out_->size();
  uint64_t bits_ = 0;  // only the low `pending_` bits are not yet written out
  int pending_ = 0;    // 0..31 between calls
  size_t filled_ = 0;  // bytes in buffer_; room for 4 more (and the 3 of an alignment) always
  uint8_t buffer_[512];
};

}  // namespace vyk
