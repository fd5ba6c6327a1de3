// The LZ block header: the code-length code, the 404 code lengths, and the four tables built
// from them.
#include <cstring>

#include "decompress/lz_decoder.h"

namespace vyk {

namespace {

// A block header from the byte position on: at most 7 bits to the byte boundary, the header
// bits, and the code-length code's fields (each length at most an escape and its field).
constexpr int kMaxHeaderBits = 7 + kLzHeaderBits + kLevelSymbols * 2 * kLevelFieldBits;
// One code-length symbol from at most 7 bits into a byte: its code and its longest run field.
constexpr int kMaxLevelSymbolBits = 7 + kMaxCodeLength + kLevelLongRunBits;

static_assert(kMainSymbols <= static_cast<int>(HuffTable::kMaxSymbols));

}  // namespace

bool LzDecoder::ReadCodeTables() {
  // The last field of the header is peeked from at most this many bytes in, so every byte
  // the header reads lies before the read top when the margin is left before it.
  static_assert((kMaxHeaderBits - kLevelFieldBits) / 8 + BitReader::kPeekBytes <= kTableHeaderMargin);
  // Every bit a code-length symbol consumes lies before the read top; its peeks reach at most
  // into the zeroed slack.
  static_assert((kMaxLevelSymbolBits + 7) / 8 <= kTableSymbolMargin);
  if (input_.byte_pos > read_top_ - kTableHeaderMargin && !RefillInput()) return false;
  input_.AlignToByte();
  uint32_t header = input_.PeekBits();
  if (header & kHeaderPpmBit) {
    // A PPM block: its parameter bytes start at this byte (lz_decoder_ppm.cc). Nothing else
    // changes.
    block_kind_ = kPpmBlock;
    return StartPpmBlock();
  }
  block_kind_ = kLzBlock;
  previous_low_ = 0;
  low_repeat_ = 0;
  if (!(header & kHeaderKeepLengthsBit)) std::memset(previous_lengths_, 0, sizeof(previous_lengths_));
  input_.SkipBits(kLzHeaderBits);

  // The lengths of the code-length code. The refill above leaves room for all of them.
  uint8_t code_lengths[kLevelSymbols];
  for (int i = 0; i < kLevelSymbols;) {
    uint32_t n = input_.ReadBits(kLevelFieldBits);
    if (n != kLevelEscape) {
      code_lengths[i++] = static_cast<uint8_t>(n);
      continue;
    }
    uint32_t zeros = input_.ReadBits(kLevelFieldBits);
    if (zeros == 0) {
      code_lengths[i++] = kLevelEscape;
    } else {
      for (uint32_t k = 0; k < zeros + kLevelZeroRunBase && i < kLevelSymbols; k++) code_lengths[i++] = 0;
    }
  }
  BuildHuffTable(code_lengths, kLevelSymbols, &length_table_);

  // The lengths are read through a register bit buffer, handed back to input_ around refills:
  // it reads the same bytes (the zeroed slack past the valid data included) as input_ would.
  static_assert(kMaxLevelSymbolBits <= static_cast<int>(BitBuffer::kRefillBits));
  static_assert(kTableSymbolMargin + BitBuffer::kLookaheadBytes <= BitReader::kSlack);
  uint8_t lengths[kTableLengths];
  // Each symbol's quick entry is looked up before the refill that precedes it, from what the
  // last refill left, so that the refill's load is off the chain from one symbol to the next;
  // a code longer than the quick table is searched for after the refill.
  constexpr int kQuickBits = decltype(length_table_)::kQuickBits;
  static_assert(kMaxCodeLength + kLevelLongRunBits + kQuickBits <= static_cast<int>(BitBuffer::kValidBitsAfterRefill));
  BitBuffer in(input_.buffer, input_.BitIndex());
  uint32_t ahead = length_table_.quick[in.bits >> (64 - kQuickBits)];
  for (int i = 0; i < kTableLengths;) {
    if (static_cast<int32_t>(in.BitIndex() >> 3) > read_top_ - kTableSymbolMargin) {
      input_.SetBitIndex(in.BitIndex());
      if (!RefillInput()) return false;
      in = BitBuffer(input_.buffer, input_.BitIndex());
      ahead = length_table_.quick[in.bits >> (64 - kQuickBits)];
    }
    in.Refill();
    uint32_t c;
    if (ahead & 15) [[likely]] {
      in.SkipBits(static_cast<int>(ahead & 15));
      c = ahead >> 4;
    } else {
      c = DecodeHuffSymbolFrom(in, length_table_);
    }
    if (c < kLevelRepeat) {
      lengths[i] = static_cast<uint8_t>((c + previous_lengths_[i]) & kMaxCodeLength);
      i++;
      ahead = length_table_.quick[in.bits >> (64 - kQuickBits)];
      continue;
    }
    uint32_t n = (c & 1) == 0 ? kLevelShortRunBase + in.ReadBits(kLevelShortRunBits)
                              : kLevelLongRunBase + in.ReadBits(kLevelLongRunBits);
    ahead = length_table_.quick[in.bits >> (64 - kQuickBits)];
    // Repeats copy the preceding new length, the others write zeros. A repeat at the very
    // first length has nothing to repeat and repeats a zero length, as if a zero preceded it.
    uint8_t value = (c < kLevelZeros && i > 0) ? lengths[i - 1] : 0;
    uint32_t run = n < static_cast<uint32_t>(kTableLengths - i) ? n : kTableLengths - i;
    std::memset(lengths + i, value, run);
    i += static_cast<int>(run);
  }
  input_.SetBitIndex(in.BitIndex());
  tables_read_ = true;
  if (input_.byte_pos > read_top_) return false;
  BuildLzMainTable(lengths + kMainOffset, &main_table_);
  BuildLzDistanceTable(lengths + kDistanceOffset, &distance_table_);
  BuildHuffTable(lengths + kLowOffset, kLowSymbols, &low_table_);
  BuildLzRepeatTable(lengths + kRepeatOffset, &repeat_table_);
  std::memcpy(previous_lengths_, lengths, sizeof(previous_lengths_));
  return true;
}

}  // namespace vyk
