// Building the LZ decoder's packed quick tables, and the search for their long codes.
#include "decompress/lz_code_tables.h"

#include <cstring>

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
  std::memcpy(table->quick, singles, sizeof(singles));
  // Literal pairs. A literal of length l1 takes a run of 2^r entries (r = kBits - l1) whose low
  // r bits are the start of the next code; within the run, the entries whose next code is a
  // literal of length l2 <= r (its single entry at j << l1 for run offset j, itself a run of
  // 2^(r - l2) offsets) decode both. Single entries are laid out by nondecreasing length (the
  // "search" zeros last), so the walk over the next codes stops at the first that does not fit.
  for (uint32_t q = 0; q < kSize;) {
    uint32_t first = singles[q];
    uint32_t l1 = (first & kConsumedMask) - ((first >> kExtraShift) & kExtraMask);
    if (first == 0) break;  // only longer codes from here on
    uint32_t r = kBits - l1;
    uint32_t run = 1u << r;
    if ((first & kLiteral) && r > 0) {
      uint32_t pair_base = kLiteral | kPair | (first >> kValueShift) << kValueShift | l1 << kExtraShift | l1;
      for (uint32_t j = 0; j < run;) {
        uint32_t second = singles[j << l1];
        // The code's own length: what a match's entry consumes includes its extra bits.
        uint32_t l2 = (second & kConsumedMask) - ((second >> kExtraShift) & kExtraMask);
        if (second == 0 || l2 > r) break;
        uint32_t span = 1u << (r - l2);
        if (second & kLiteral) {
          uint32_t pair = pair_base + ((second >> kValueShift) << (kValueShift + 8)) + l2;
          for (uint32_t k = 0; k < span; k++) table->quick[q + j + k] = pair;
        }
        j += span;
      }
    }
    q += run;
  }
}

void BuildLzDistanceTable(const uint8_t* lengths, LzDistanceTable* table) {
  BuildEntries(lengths, kDistanceSymbols, kSymbolEntries.distance, table);
}

void BuildLzRepeatTable(const uint8_t* lengths, LzRepeatTable* table) {
  BuildEntries(lengths, kRepeatSymbols, kSymbolEntries.repeat, table);
}

}  // namespace vyk
