// The table header of an LZ block: the 20 code-length-code lengths and the 404 code lengths,
// coded as run-length symbols 0..19, either plainly or as differences to the previous lengths.
#pragma once

#include <cstdint>
#include <vector>

#include "pack/lz_bit_writer.h"
#include "pack/lz_symbols.h"

namespace vyk {

struct LzLevelOp {
  uint8_t symbol;  // 0..15 a length (or difference), 16/17 copy the preceding length, 18/19 zeros
  uint8_t extra;   // run length minus 3 (16, 18) or minus 11 (17, 19)
};

struct LzTablePlan {
  std::vector<LzLevelOp> ops;
  uint8_t level_lengths[kLevelSymbols] = {};
  uint16_t level_codes[kLevelSymbols] = {};
  uint64_t bits = 0;  // header bits after the byte alignment
};

// Plans the cheapest coding found of lengths[0..403] as differences to base[0..403]
// (all zero for the plain form). Each round plans under the level code of the round before;
// more rounds rarely save more than a few bits.
void PlanTableHeader(const uint8_t* lengths, const uint8_t* base, LzTablePlan* plan, int rounds = 3);

// Aligns to a byte, writes the LZ block mark, the difference flag and the planned tables.
void WriteTableHeader(const LzTablePlan& plan, bool differences, LzBitWriter* writer);

}  // namespace vyk
