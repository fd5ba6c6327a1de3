// Canonical Huffman decoding tables built from 4-bit code lengths.
//
// Decoding is defined by a comparison search over left-justified 16-bit limits. The quick
// table resolves every code of up to kQuickBits bits in one lookup and is built so that it
// gives exactly what the search gives, for every set of lengths including over-full and
// empty codes; longer codes fall back to the search.
#pragma once

#include <cstdint>

#include "decompress/bit_reader.h"

namespace vyk {

struct HuffTable {
  static constexpr int kQuickBits = 12;
  static constexpr uint32_t kMaxSymbols = 299;

  uint32_t symbol_count;  // number of lengths the table was built from
  // limit[L]: first left-justified 16-bit code value that is not a code of length <= L,
  // capped at 0xFFFF. limit[0] = 0. Never decreasing in L.
  uint32_t limit[16];
  uint32_t first[16];  // index in `symbols` of the first symbol of length L
  // quick[top kQuickBits bits of the peeked value]: symbol << 4 | length, or 0 when the
  // code is longer than kQuickBits (all-zero, as after a reset, means "search").
  uint16_t quick[1u << kQuickBits];
  uint16_t symbols[kMaxSymbols];  // ordered by length, then by symbol number
};

// lengths: n bytes (n <= kMaxSymbols), only their low 4 bits count.
void BuildHuffTable(const uint8_t* lengths, uint32_t n, HuffTable* table);

// The comparison search for a peeked value v (bit 0 already cleared): returns the symbol
// and stores the number of bits to consume in *length.
uint32_t SearchHuffSymbol(const HuffTable& table, uint32_t v, int* length);

template <class Reader>
[[gnu::always_inline]] inline uint32_t DecodeHuffSymbolFrom(Reader& reader, const HuffTable& table) {
  uint32_t v = reader.PeekBits() & 0xFFFEu;
  uint32_t entry = table.quick[v >> (16 - HuffTable::kQuickBits)];
  if (entry & 15) [[likely]] {
    reader.SkipBits(entry & 15);
    return entry >> 4;
  }
  int length;
  uint32_t symbol = SearchHuffSymbol(table, v, &length);
  reader.SkipBits(length);
  return symbol;
}

inline uint32_t DecodeHuffSymbol(BitReader* reader, const HuffTable& table) {
  return DecodeHuffSymbolFrom(*reader, table);
}

}  // namespace vyk
