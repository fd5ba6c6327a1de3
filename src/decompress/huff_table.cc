#include "decompress/huff_table.h"

#include <cstring>

namespace vyk {

namespace {

// Stores `count` copies of a 16-bit entry; count is a power of two.
inline void FillEntries(uint16_t* p, uint16_t entry, uint32_t count) {
  if (count < 4) {
    p[0] = entry;
    if (count == 2) p[1] = entry;
    return;
  }
  uint64_t pattern = entry * 0x0001000100010001ull;
  for (uint32_t k = 0; k < count; k += 4) std::memcpy(p + k, &pattern, 8);
}

}  // namespace

template <int QuickBits>
void BuildHuffTable(const uint8_t* lengths, uint32_t n, HuffTableOf<QuickBits>* table) {
  using Table = HuffTableOf<QuickBits>;
  if (n > Table::kMaxSymbols) n = Table::kMaxSymbols;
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

  // Quick table. The values that the search gives length L are those from limit[L - 1] up
  // to limit[L]. For L <= QuickBits every uncapped limit is a multiple of 2^(16 - L), so
  // that range starts on a whole run of 2^(QuickBits - L) quick entries and holds whole
  // runs, the j-th of which decodes to symbols[first[L] + j]. A capped limit (0xFFFF)
  // exceeds every peeked value (bit 0 is always clear) and counts as 0x10000. Within the
  // range first[L] + j stays below first[L] + count[L] <= n, so the search's clamp to index
  // 0 never applies to a quick entry. Values whose code is longer stay 0 and go to the
  // search.
  constexpr int kShift = 16 - QuickBits;
  constexpr uint32_t kQuickSize = 1u << QuickBits;
  uint32_t q = 0;
  for (int len = 1; len <= QuickBits && q < kQuickSize; len++) {
    uint32_t limit = table->limit[len] >= 0xFFFF ? 0x10000 : table->limit[len];
    uint32_t q_end = limit >> kShift;
    uint32_t run = 1u << (QuickBits - len);
    for (uint32_t index = table->first[len]; q < q_end; index++, q += run) {
      uint32_t symbol = table->symbols[index < n ? index : 0];
      FillEntries(table->quick + q, static_cast<uint16_t>(symbol << 4 | len), run);
    }
  }
  if (q < kQuickSize) std::memset(table->quick + q, 0, (kQuickSize - q) * sizeof(uint16_t));
}

uint32_t SearchHuffSymbol(const uint32_t* limit, const uint32_t* first, const uint16_t* symbols,
                          uint32_t symbol_count, uint32_t v, int* length) {
  // Smallest L in 1..14 with v < limit[L], else 15; limits never decrease, so a binary
  // search over them finds the same L as a linear scan.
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
  uint32_t index = first[len] + ((v - limit[len - 1]) >> (16 - len));
  if (index >= symbol_count) index = 0;
  return symbols[index];
}

// The widths in use: the general table and the LZ decoder's per-alphabet choices.
template void BuildHuffTable<7>(const uint8_t*, uint32_t, HuffTableOf<7>*);
template void BuildHuffTable<8>(const uint8_t*, uint32_t, HuffTableOf<8>*);
template void BuildHuffTable<10>(const uint8_t*, uint32_t, HuffTableOf<10>*);
template void BuildHuffTable<11>(const uint8_t*, uint32_t, HuffTableOf<11>*);
template void BuildHuffTable<12>(const uint8_t*, uint32_t, HuffTableOf<12>*);

}  // namespace vyk
