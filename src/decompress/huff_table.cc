#include "decompress/huff_table.h"

#include <cstring>

namespace vyk {

void BuildHuffTable(const uint8_t* lengths, uint32_t n, HuffTable* table) {
  if (n > HuffTable::kMaxSymbols) n = HuffTable::kMaxSymbols;
  uint32_t count[16] = {};
  for (uint32_t i = 0; i < n; i++) count[lengths[i] & 15]++;
  std::memset(table->symbols, 0, sizeof(table->symbols));
  count[0] = 0;
  table->limit[0] = 0;
  table->first[0] = 0;
  uint32_t next[16];
  next[0] = 0;
  uint32_t code = 0;
  for (int len = 1; len < 16; len++) {
    code = (code + count[len]) * 2;
    uint32_t limit = code << (15 - len);
    table->limit[len] = limit > 0xFFFF ? 0xFFFF : limit;
    table->first[len] = table->first[len - 1] + count[len - 1];
    next[len] = table->first[len];
  }
  for (uint32_t i = 0; i < n; i++) {
    uint32_t len = lengths[i] & 15;
    if (len != 0) table->symbols[next[len]++] = static_cast<uint16_t>(i);
  }
  table->symbol_count = n;

  // Quick table. For L <= kQuickBits every uncapped limit[L] is a multiple of 2^(16 - L),
  // and a capped one (0xFFFF) exceeds every peeked value (bit 0 is always clear), so the
  // search result and the index shift are the same for all values sharing their top
  // kQuickBits bits. Ranges whose code is longer stay 0 and go to the search.
  constexpr int kShift = 16 - HuffTable::kQuickBits;
  constexpr uint32_t kQuickSize = 1u << HuffTable::kQuickBits;
  uint32_t q = 0;
  for (int len = 1; len <= HuffTable::kQuickBits && q < kQuickSize; len++) {
    uint32_t limit = table->limit[len] >= 0xFFFF ? 0x10000 : table->limit[len];
    uint32_t q_end = limit >> kShift;
    for (; q < q_end; q++) {
      uint32_t v = q << kShift;
      uint32_t index = table->first[len] + ((v - table->limit[len - 1]) >> (16 - len));
      if (index >= n) index = 0;
      table->quick[q] = static_cast<uint16_t>(table->symbols[index] << 4 | len);
    }
  }
  for (; q < kQuickSize; q++) table->quick[q] = 0;
}

uint32_t SearchHuffSymbol(const HuffTable& table, uint32_t v, int* length) {
  // Smallest L in 1..14 with v < limit[L], else 15; limits never decrease, so a binary
  // search over them finds the same L as a linear scan.
  const uint32_t* limit = table.limit;
  int len;
  if (v < limit[8]) {
    if (v < limit[4]) {
      if (v < limit[2]) len = v < limit[1] ? 1 : 2;
      else len = v < limit[3] ? 3 : 4;
    } else {
      if (v < limit[6]) len = v < limit[5] ? 5 : 6;
      else len = v < limit[7] ? 7 : 8;
    }
  } else {
    if (v < limit[12]) {
      if (v < limit[10]) len = v < limit[9] ? 9 : 10;
      else len = v < limit[11] ? 11 : 12;
    } else {
      if (v < limit[14]) len = v < limit[13] ? 13 : 14;
      else len = 15;
    }
  }
  *length = len;
  uint32_t index = table.first[len] + ((v - table.limit[len - 1]) >> (16 - len));
  if (index >= table.symbol_count) index = 0;
  return table.symbols[index];
}

}  // namespace vyk
