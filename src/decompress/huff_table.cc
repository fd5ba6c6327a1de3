#include "decompress/huff_table.h"

#include <cstring>

namespace vyk {

uint32_t BuildHuffCodes(const uint8_t* lengths, uint32_t n, HuffCodes* codes) {
  if (n > HuffCodes::kMaxSymbols) n = HuffCodes::kMaxSymbols;
  // The lengths are taken as four consecutive quarters, one step of each in turn: counting
  // and placing the symbols of one length increment the same counter, and four independent
  // counters keep a run of equal lengths from waiting on each increment in turn. Quarter k's
  // symbols of a length go after those of the quarters before it, so the order by symbol
  // number within a length is kept.
  constexpr uint32_t kQuarters = 4;
  const uint32_t quarter = (n + kQuarters - 1) / kQuarters;
  uint32_t begin[kQuarters];
  for (uint32_t k = 0; k < kQuarters; k++) begin[k] = k * quarter < n ? k * quarter : n;
  const uint32_t last_size = n - begin[kQuarters - 1];  // the shortest quarter
  uint16_t partial[kQuarters][16];
  std::memset(partial, 0, sizeof(partial));
  for (uint32_t j = 0; j < last_size; j++) {
    for (uint32_t k = 0; k < kQuarters; k++) partial[k][lengths[begin[k] + j] & 15]++;
  }
  for (uint32_t j = last_size; j < quarter; j++) {
    for (uint32_t k = 0; k + 1 < kQuarters; k++) {
      if (begin[k] + j < begin[k + 1]) partial[k][lengths[begin[k] + j] & 15]++;
    }
  }
  uint32_t count[16];
  for (int len = 0; len < 16; len++) count[len] = partial[0][len] + partial[1][len] + partial[2][len] + partial[3][len];
  const uint32_t uncoded = count[0];
  count[0] = 0;
  codes->limit[0] = 0;
  codes->first[0] = 0;
  uint32_t code = 0;
  for (int len = 1; len < 16; len++) {
    code = (code + count[len]) * 2;
    uint32_t limit = code << (15 - len);
    codes->limit[len] = limit > 0xFFFF ? 0xFFFF : limit;
    codes->first[len] = codes->first[len - 1] + count[len - 1];
  }
  const uint32_t coded = n - uncoded;
  // Where each quarter puts its next symbol of each length. Symbols without a code go after the
  // coded ones, so that placing them needs no branch; that tail is cleared below.
  uint32_t next[kQuarters][16];
  next[0][0] = coded;
  for (int len = 1; len < 16; len++) next[0][len] = codes->first[len];
  for (uint32_t k = 1; k < kQuarters; k++) {
    for (int len = 0; len < 16; len++) next[k][len] = next[k - 1][len] + partial[k - 1][len];
  }
  for (uint32_t j = 0; j < last_size; j++) {
    for (uint32_t k = 0; k < kQuarters; k++) {
      const uint32_t i = begin[k] + j;
      codes->symbols[next[k][lengths[i] & 15]++] = static_cast<uint16_t>(i);
    }
  }
  for (uint32_t j = last_size; j < quarter; j++) {
    for (uint32_t k = 0; k + 1 < kQuarters; k++) {
      const uint32_t i = begin[k] + j;
      if (i < begin[k + 1]) codes->symbols[next[k][lengths[i] & 15]++] = static_cast<uint16_t>(i);
    }
  }
  // The search may index past the last code (up to its clamp at symbol_count): those read 0.
  std::memset(codes->symbols + coded, 0, (HuffCodes::kMaxSymbols - coded) * sizeof(uint16_t));
  codes->symbol_count = n;
  return n;
}

template <int QuickBits>
void BuildHuffTable(const uint8_t* lengths, uint32_t n, HuffTableOf<QuickBits>* table) {
  n = BuildHuffCodes(lengths, n, table);
  FillQuickTable<QuickBits>(*table, n, table->quick, [](uint32_t symbol, int len) {
    return static_cast<uint16_t>(symbol << 4 | static_cast<uint32_t>(len));
  });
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
