// Building the LZ decoder's packed quick tables, and the search for their long codes.
#include "decompress/lz_code_tables.h"

namespace vyk {

using namespace lz_entry;

uint32_t SearchLzEntry(const HuffCodes& codes, const uint32_t* symbol_entries, uint32_t v) {
  int length;
  uint32_t symbol = SearchHuffSymbol(codes.limit, codes.first, codes.symbols, codes.symbol_count, v, &length);
  return symbol_entries[symbol] + static_cast<uint32_t>(length);
}

namespace {

template <int QuickBits>
void BuildEntries(const uint8_t* lengths, uint32_t n, const uint32_t* symbol_entries, LzCodeTable<QuickBits>* table) {
  n = BuildHuffCodes(lengths, n, table);
  FillQuickTable<QuickBits>(*table, n, table->quick, [symbol_entries](uint32_t symbol, int len) {
    return symbol_entries[symbol] + static_cast<uint32_t>(len);
  });
}

}  // namespace

void BuildLzMainTable(const uint8_t* lengths, LzMainTable* table) {
  constexpr int kBits = LzMainTable::kQuickBits;
  constexpr uint32_t kSize = 1u << kBits;
  uint32_t n = BuildHuffCodes(lengths, kMainSymbols, table);
  uint32_t singles[kSize];
  FillQuickTable<kBits>(*table, n, singles, [](uint32_t symbol, int len) {
    return kSymbolEntries.main[symbol] + static_cast<uint32_t>(len);
  });
  // Literal pairs. A literal of length l at index q leaves the low kBits - l bits of q as the
  // start of the next code; a second literal whose whole code lies in those bits (its single
  // entry at q << l, with length <= kBits - l) decodes the same for every value that shares
  // them.
  for (uint32_t q = 0; q < kSize; q++) {
    uint32_t first = singles[q];
    table->quick[q] = first;
    if (!(first & kLiteral)) continue;
    uint32_t l1 = first & kConsumedMask;
    uint32_t second = singles[(q << l1) & (kSize - 1)];
    uint32_t l2 = second & kConsumedMask;
    if (!(second & kLiteral) || l1 + l2 > static_cast<uint32_t>(kBits)) continue;
    uint32_t bytes = (first >> kValueShift) | (second >> kValueShift) << 8;
    table->quick[q] = kLiteral | kPair | bytes << kValueShift | l1 << kExtraShift | (l1 + l2);
  }
}

void BuildLzDistanceTable(const uint8_t* lengths, LzDistanceTable* table) {
  BuildEntries(lengths, kDistanceSymbols, kSymbolEntries.distance, table);
}

void BuildLzRepeatTable(const uint8_t* lengths, LzRepeatTable* table) {
  BuildEntries(lengths, kRepeatSymbols, kSymbolEntries.repeat, table);
}

}  // namespace vyk
