// Canonical Huffman decoding tables built from 4-bit code lengths.
//
// Decoding is defined by a comparison search over left-justified 16-bit limits. The quick
// table resolves every code of up to QuickBits bits in one lookup and is built so that it
// gives exactly what the search gives, for every set of lengths including over-full and
// empty codes; longer codes fall back to the search. Each alphabet picks its own QuickBits:
// a wider table resolves more codes at once but costs more to build (once per block) and
// more cache while decoding.
#pragma once

#include <cstdint>

#include "decompress/bit_reader.h"

namespace vyk {

template <int QuickBits>
struct HuffTableOf {
  static constexpr int kQuickBits = QuickBits;
  static constexpr uint32_t kMaxSymbols = 299;
  static_assert(QuickBits >= 1 && QuickBits <= 15);

  uint32_t symbol_count;  // number of lengths the table was built from
  // limit[L]: first left-justified 16-bit code value that is not a code of length <= L,
  // capped at 0xFFFF. limit[0] = 0. Never decreasing in L.
  uint32_t limit[16];
  uint32_t first[16];  // index in `symbols` of the first symbol of length L
  // quick[top QuickBits bits of the peeked value]: symbol << 4 | length, or 0 when the
  // code is longer than QuickBits (all-zero, as after a reset, means "search").
  uint16_t quick[1u << QuickBits];
  uint16_t symbols[kMaxSymbols];  // ordered by length, then by symbol number
};

// The general-purpose width; the LZ decoder sizes each of its tables itself.
using HuffTable = HuffTableOf<12>;

// lengths: n bytes (n <= kMaxSymbols), only their low 4 bits count. Instantiated in
// huff_table.cc for the widths in use.
template <int QuickBits>
void BuildHuffTable(const uint8_t* lengths, uint32_t n, HuffTableOf<QuickBits>* table);

// The comparison search for a peeked value v (bit 0 already cleared): returns the symbol
// and stores the number of bits to consume in *length. Only the limits, first indices and
// symbols are used, which every width shares.
uint32_t SearchHuffSymbol(const uint32_t* limit, const uint32_t* first, const uint16_t* symbols,
                          uint32_t symbol_count, uint32_t v, int* length);

template <int QuickBits>
[[gnu::noinline]] uint32_t SearchHuffSymbolIn(const HuffTableOf<QuickBits>& table, uint32_t v,
                                              int* length) {
  return SearchHuffSymbol(table.limit, table.first, table.symbols, table.symbol_count, v, length);
}

template <class Reader, int QuickBits>
[[gnu::always_inline]] inline uint32_t DecodeHuffSymbolFrom(Reader& reader,
                                                            const HuffTableOf<QuickBits>& table) {
  uint32_t v = reader.PeekBits() & 0xFFFEu;
  uint32_t entry = table.quick[v >> (16 - QuickBits)];
  if (entry & 15) [[likely]] {
    reader.SkipBits(entry & 15);
    return entry >> 4;
  }
  int length;
  uint32_t symbol = SearchHuffSymbolIn(table, v, &length);
  reader.SkipBits(length);
  return symbol;
}

template <int QuickBits>
inline uint32_t DecodeHuffSymbol(BitReader* reader, const HuffTableOf<QuickBits>& table) {
  return DecodeHuffSymbolFrom(*reader, table);
}

}  // namespace vyk
