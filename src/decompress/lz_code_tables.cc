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

// Single symbols only: an entry that held two literals whenever both codes fit would save a
// lookup per literal pair, but filling those entries for every block costs more than the
// lookups it saves on text, where tables change often, and executables gain nothing from them:
// their literal codes are too long to fit two to an entry often.
void BuildLzMainTable(const uint8_t* lengths, LzMainTable* table) {
  BuildEntries(lengths, kMainSymbols, kSymbolEntries.main, table);
}

void BuildLzDistanceTable(const uint8_t* lengths, LzDistanceTable* table) {
  BuildEntries(lengths, kDistanceSymbols, kSymbolEntries.distance, table);
}

void BuildLzRepeatTable(const uint8_t* lengths, LzRepeatTable* table) {
  BuildEntries(lengths, kRepeatSymbols, kSymbolEntries.repeat, table);
}

}  // namespace vyk
