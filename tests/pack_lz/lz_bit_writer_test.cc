// The compressor's bit writer against a plain bit-by-bit reference: field order, alignment,
// the symbol-loop interface across buffer spills, and how much of the output *out holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pack/lz_bit_writer.h"
#include "tests/pack_lz/lz_test_support.h"

namespace vyk {
namespace {

// Most-significant-bit-first writer one bit at a time.
class ReferenceBits {
 public:
  void Write(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) != 0);
  }
  void Align() {
    while (bits_.size() % 8 != 0) bits_.push_back(false);
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out(bits_.size() / 8);
    for (size_t i = 0; i < out.size() * 8; ++i) {
      if (bits_[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return out;
  }
  size_t bit_count() const { return bits_.size(); }

 private:
  std::vector<bool> bits_;
};

TEST(LzBitWriter, FieldsThroughBothInterfacesMatchTheReference) {
  // Fields of every width, written one at a time and in symbol loops (several Puts between
  // Stores, up to 63 bits), over many buffers' worth, with alignments in between.
  TestRandom r(5);
  std::vector<uint8_t> out;
  ReferenceBits ref;
  {
    LzBitWriter writer(&out);
    for (int round = 0; round < 400; ++round) {
      const uint32_t kind = r.Below(8);
      if (kind == 0) {
        writer.AlignToByte();
        ref.Align();
        ASSERT_EQ(out, ref.Bytes()) << "round " << round;
      } else if (kind < 4) {
        for (int i = 0; i < 50; ++i) {
          const int count = static_cast<int>(r.Below(33));
          const uint32_t value = r.Next() ^ (r.Next() << 16);
          writer.Write(value, count);
          ref.Write(count == 32 ? value : value & ((1u << count) - 1), count);
        }
      } else {
        LzBitCursor c = writer.Take();
        for (int i = 0; i < 300; ++i) {
          if (writer.NeedsRoom(c)) {
            writer.Return(c);
            writer.Spill();
            c = writer.Take();
          }
          // Split 56 bits at random into up to three fields, the widest loop step.
          int left = 56;
          for (int f = 0; f < 3 && left > 0; ++f) {
            const int count = f == 2 ? left : static_cast<int>(r.Below(static_cast<uint32_t>(left) + 1));
            const uint64_t value = (uint64_t{r.Next()} << 32 | r.Next()) & ((uint64_t{1} << count) - 1);
            c.Put(value, count);
            ref.Write(value, count);
            left -= count;
          }
          c.Store();
        }
        writer.Return(c);
      }
    }
    EXPECT_EQ(writer.bit_count(), ref.bit_count());
    writer.AlignToByte();
    ref.Align();
  }
  EXPECT_GT(out.size(), 16 * 4096u);
  EXPECT_EQ(out, ref.Bytes());
}

TEST(LzBitWriter, OutputHoldsWholePiecesOfCompleteWordsUntilAligned) {
  // The size of *out is read between blocks to compare codings part way, so it follows a
  // fixed rule whatever the buffer: the complete 32-bit words written since the last
  // alignment, in pieces of 512 bytes; everything once aligned.
  TestRandom r(9);
  std::vector<uint8_t> out;
  LzBitWriter writer(&out);
  uint64_t bits_since_align = 0;
  size_t out_at_align = 0;
  for (int round = 0; round < 3000; ++round) {
    if (r.Below(300) == 0) {
      writer.AlignToByte();
      bits_since_align = 0;
      out_at_align = out.size();
      continue;
    }
    LzBitCursor c = writer.Take();
    // Mostly a few symbols between two looks, sometimes more than a buffer's worth.
    const int steps = static_cast<int>(r.Below(20) == 0 ? 2000 : r.Below(40));
    for (int i = 0; i < steps; ++i) {
      if (writer.NeedsRoom(c)) {
        writer.Return(c);
        writer.Spill();
        c = writer.Take();
        // Making room never gives *out more than the rule allows.
        ASSERT_LE(out.size() - out_at_align, bits_since_align / 32 * 4 / 512 * 512) << "round " << round;
      }
      const int count = 1 + static_cast<int>(r.Below(40));
      c.Put(0, count);
      c.Store();
      bits_since_align += static_cast<uint64_t>(count);
    }
    writer.Return(c);
    writer.Sync();
    ASSERT_EQ(out.size() - out_at_align, bits_since_align / 32 * 4 / 512 * 512) << "round " << round;
  }
}

}  // namespace
}  // namespace vyk
