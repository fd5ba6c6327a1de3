// The LZ decoder's Huffman tables for its main, distance and repeat-length alphabets: quick
// tables of packed 32-bit entries that carry, besides the code's length, what the hot loop does
// with the symbol (its kind, its base value and its count of extra bits), so that one shift
// consumes a code together with its extra bits and the slot tables stay off the hot path.
//
// Every entry decodes exactly as the comparison search over the same lengths followed by the
// format's slot tables would; codes longer than a table's width go to that search (noinline).
#pragma once

#include <cstdint>

#include "decompress/bit_reader.h"
#include "decompress/huff_table.h"
#include "decompress/lz_format.h"

namespace vyk {

namespace lz_entry {

// Fields every entry shares: the bits to consume (code and extra bits) and the count of extra
// bits, which are the low ones of what is consumed. 0 in the whole entry means "search".
inline constexpr uint32_t kConsumedMask = 31;
inline constexpr int kExtraShift = 5;

// Main entries: bits 0-4 consumed, bits 5-9 the extra bits, bits 10-15 the kind, bits 16-31
// the value. Kinds are single bits so that the hot loop tests them in its own order; end of
// block and filter record have none (value 0 / 1).
inline constexpr uint32_t kLiteral = 1u << 10;      // value: the byte
inline constexpr uint32_t kLong = 1u << 12;         // value: length base + kMinLongCoded
inline constexpr uint32_t kShort = 1u << 13;        // value: short distance base + 1
inline constexpr uint32_t kRepeatDistance = 1u << 14;  // value: which recent distance
inline constexpr uint32_t kRepeatLast = 1u << 15;
inline constexpr int kValueShift = 16;
inline constexpr uint32_t kExtraMask = 31;

// Distance entries: bits 0-4 consumed, bits 5-8 the direct extra bits, bit 9 "the low bits
// come from the low-distance table", bits 10-31 the slot's base + 1.
inline constexpr uint32_t kDistanceExtraMask = 15;
inline constexpr uint32_t kLowCoded = 1u << 9;
inline constexpr int kDistanceBaseShift = 10;

// Repeat-length entries: bits 0-4 consumed, bits 5-9 extra bits, bits 16-31 length base +
// kMinRepeatLength.

static_assert(kMaxCodeLength + kShortBits[7] <= static_cast<int>(kConsumedMask));
static_assert(kMaxCodeLength + kMaxDistanceBits - kLowBits <= static_cast<int>(kConsumedMask));
static_assert(kMaxDistanceBits - kLowBits <= static_cast<int>(kDistanceExtraMask));
static_assert(kDistanceSlots.base[kDistanceSymbols - 1] + 1 < (1u << (32 - kDistanceBaseShift)));

// The entry of a symbol without its code length (its extra bits are already counted as
// consumed); code length is added to give the quick entry.
struct SymbolEntries {
  uint32_t main[kMainSymbols];
  uint32_t distance[kDistanceSymbols];
  uint32_t repeat[kRepeatSymbols];
};
constexpr SymbolEntries MakeSymbolEntries() {
  SymbolEntries e{};
  for (uint32_t s = 0; s < kSymbolEndOfBlock; s++) e.main[s] = kLiteral | s << kValueShift;
  e.main[kSymbolEndOfBlock] = 0u << kValueShift;
  e.main[kSymbolFilter] = 1u << kValueShift;
  e.main[kSymbolRepeatLast] = kRepeatLast;
  for (uint32_t i = 0; i < kRecentDistances; i++) e.main[kSymbolRepeatDistance + i] = kRepeatDistance | i << kValueShift;
  for (uint32_t i = 0; i < 8; i++) {
    uint32_t bits = kShortBits[i];
    e.main[kSymbolShort + i] = kShort | (kShortBase[i] + 1u) << kValueShift | bits << kExtraShift | bits;
  }
  for (uint32_t i = 0; i < kLengthSlots; i++) {
    uint32_t bits = kLengthBits[i];
    e.main[kSymbolLong + i] = kLong | (kLengthBase[i] + uint32_t{kMinLongCoded}) << kValueShift | bits << kExtraShift | bits;
    e.repeat[i] = (kLengthBase[i] + uint32_t{kMinRepeatLength}) << kValueShift | bits << kExtraShift | bits;
  }
  for (uint32_t i = 0; i < kDistanceSymbols; i++) {
    uint32_t bits = kDistanceSlots.bits[i];
    uint32_t base = (kDistanceSlots.base[i] + 1) << kDistanceBaseShift;
    if (i < kFirstLowSlot) {
      e.distance[i] = base | bits << kExtraShift | bits;
    } else {
      uint32_t high = bits - kLowBits;
      e.distance[i] = base | kLowCoded | high << kExtraShift | high;
    }
  }
  return e;
}
inline constexpr SymbolEntries kSymbolEntries = MakeSymbolEntries();

}  // namespace lz_entry

template <int QuickBits>
struct LzCodeTable : HuffCodes {
  static constexpr int kQuickBits = QuickBits;
  uint32_t quick[1u << QuickBits];
};

using LzMainTable = LzCodeTable<11>;
using LzDistanceTable = LzCodeTable<10>;
using LzRepeatTable = LzCodeTable<8>;

// Builders (lz_code_tables.cc): n code lengths of the alphabet each table is for.
void BuildLzMainTable(const uint8_t* lengths, LzMainTable* table);
void BuildLzDistanceTable(const uint8_t* lengths, LzDistanceTable* table);
void BuildLzRepeatTable(const uint8_t* lengths, LzRepeatTable* table);

// The entry of a code longer than the quick table: the comparison search, then the symbol's
// entry plus the code length.
[[gnu::noinline]] uint32_t SearchLzEntry(const HuffCodes& codes, const uint32_t* symbol_entries, uint32_t v);

// The entry for the bits at the buffer's position (nothing consumed yet).
template <int QuickBits>
[[gnu::always_inline]] inline uint32_t LookUpLzEntry(const BitBuffer& in, const LzCodeTable<QuickBits>& table,
                                                     const uint32_t* symbol_entries) {
  uint32_t entry = table.quick[in.bits >> (64 - QuickBits)];
  if (entry == 0) [[unlikely]] entry = SearchLzEntry(table, symbol_entries, in.PeekBits() & 0xFFFEu);
  return entry;
}

// The quick entry alone, 0 when the code is longer than the table (or the table is empty). It
// reads only the top QuickBits bits, so it may be taken before a refill while that many bits
// past the position are still in the buffer; CompleteLzEntry finishes it after the refill.
template <int QuickBits>
[[gnu::always_inline]] inline uint32_t QuickLzEntry(const BitBuffer& in, const LzCodeTable<QuickBits>& table) {
  return table.quick[in.bits >> (64 - QuickBits)];
}
template <int QuickBits>
[[gnu::always_inline]] inline uint32_t CompleteLzEntry(uint32_t entry, const BitBuffer& in,
                                                       const LzCodeTable<QuickBits>& table,
                                                       const uint32_t* symbol_entries) {
  if (entry == 0) [[unlikely]] entry = SearchLzEntry(table, symbol_entries, in.PeekBits() & 0xFFFEu);
  return entry;
}

// Consumes `consumed` bits (1..31) and returns the last `extra` of them.
[[gnu::always_inline]] inline uint32_t ConsumeLzEntry(BitBuffer& in, uint32_t consumed, uint32_t extra) {
  uint32_t top = static_cast<uint32_t>(in.bits >> (64 - consumed));
  in.SkipBits(static_cast<int>(consumed));
  return top & ((1u << extra) - 1);
}

}  // namespace vyk
