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

// What the comparison search needs: the limits, first indices and symbols of one code. Every
// quick-table form (the general one below, the LZ decoder's packed entries) shares it.
struct HuffCodes {
  static constexpr uint32_t kMaxSymbols = 299;

  uint32_t symbol_count;  // number of lengths the table was built from
  // limit[L]: first left-justified 16-bit code value that is not a code of length <= L,
  // capped at 0xFFFF. limit[0] = 0. Never decreasing in L.
  uint32_t limit[16];
  uint32_t first[16];  // index in `symbols` of the first symbol of length L
  // Ordered by length, then by symbol number; the entries past the last code are 0.
  uint16_t symbols[kMaxSymbols];
};

template <int QuickBits>
struct HuffTableOf : HuffCodes {
  static constexpr int kQuickBits = QuickBits;
  static_assert(QuickBits >= 1 && QuickBits <= 15);

  // quick[top QuickBits bits of the peeked value]: symbol << 4 | length, or 0 when the
  // code is longer than QuickBits (all-zero, as after a reset, means "search").
  uint16_t quick[1u << QuickBits];
};

// The general-purpose width; the LZ decoder sizes each of its tables itself.
using HuffTable = HuffTableOf<12>;

// Fills `codes` from n code lengths (n <= kMaxSymbols; only their low 4 bits count). Returns
// n as clamped.
uint32_t BuildHuffCodes(const uint8_t* lengths, uint32_t n, HuffCodes* codes);

// Fills a quick table of 2^QuickBits entries from built codes: every value whose code has at
// most QuickBits bits gets make(symbol, length), the others 0 ("search"). Exactly what the
// search gives, for every set of lengths including over-full and empty codes:
//
// the values that the search gives length L are those from limit[L - 1] up to limit[L]. For
// L <= QuickBits every uncapped limit is a multiple of 2^(16 - L), so that range starts on a
// whole run of 2^(QuickBits - L) quick entries and holds whole runs, the j-th of which decodes
// to symbols[first[L] + j]. A capped limit (0xFFFF) exceeds every peeked value (bit 0 is
// always clear) and counts as 0x10000. Within the range first[L] + j stays below
// first[L] + count[L] <= n, so the search's clamp to index 0 never applies to a quick entry.
template <int QuickBits, class Entry, class MakeEntry>
inline void FillQuickTable(const HuffCodes& codes, uint32_t n, Entry* quick, MakeEntry make) {
  constexpr int kShift = 16 - QuickBits;
  constexpr uint32_t kQuickSize = 1u << QuickBits;
  uint32_t q = 0;
  for (int len = 1; len <= QuickBits && q < kQuickSize; len++) {
    uint32_t limit = codes.limit[len] >= 0xFFFF ? 0x10000 : codes.limit[len];
    uint32_t q_end = limit >> kShift;
    uint32_t run = 1u << (QuickBits - len);
    for (uint32_t index = codes.first[len]; q < q_end; index++, q += run) {
      Entry entry = make(codes.symbols[index < n ? index : 0], len);
      for (uint32_t k = 0; k < run; k++) quick[q + k] = entry;
    }
  }
  for (; q < kQuickSize; q++) quick[q] = 0;
}

// lengths: n bytes (n <= kMaxSymbols), only their low 4 bits count. Instantiated in
// huff_table.cc for the widths in use.
template <int QuickBits>
void BuildHuffTable(const uint8_t* lengths, uint32_t n, HuffTableOf<QuickBits>* table);

// The comparison search for a peeked value v (bit 0 already cleared): returns the symbol
// and stores the number of bits to consume in *length. Only the limits, first indices and
// symbols are used, which every width shares.
uint32_t SearchHuffSymbol(const uint32_t* limit, const uint32_t* first, const uint16_t* symbols,
                          uint32_t symbol_count, uint32_t v, int* length);

[[gnu::noinline]] inline uint32_t SearchHuffSymbolIn(const HuffCodes& table, uint32_t v, int* length) {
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
