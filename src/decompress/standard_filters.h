// The seven standard filters, run natively on the machine's memory in place of their code.
#pragma once

#include <cstdint>

#include "decompress/filter_vm.h"

namespace vyk {

enum StandardFilter : uint32_t {
  kFilterX86Call = 1,
  kFilterX86CallJump = 2,
  kFilterIa64Branch = 3,
  kFilterImage = 4,
  kFilterSound = 5,
  kFilterByteDelta = 6,
  kFilterCaseEscape = 7,
};

// Runs standard filter `number` (1..7) on vm's memory and registers; other numbers do nothing.
void RunStandardFilter(FilterVm& vm, uint32_t number);

// For an x86 filter (1 or 2) whose length register R[4] is the block's length and below the
// global area: copies the block, first[0, first_size) then second[0, second_size), to memory
// at 0 and filters it in the same pass, leaving memory exactly as the copy followed by
// RunStandardFilter would. False (nothing done) for any other filter or length.
bool RunX86FilterOnBlock(FilterVm& vm, uint32_t number, const uint8_t* first, uint32_t first_size,
                         const uint8_t* second, uint32_t second_size);

// The bundle-template table of the IA-64 filter: bit i set = slot i of the bundle is a branch
// slot, indexed by the bundle's 5-bit template minus 0x10.
inline constexpr uint8_t kIa64BranchSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

// Bit fields of little-endian 32-bit words at p + position / 8, n = 1..32 bits.
inline uint32_t GetBitField(const uint8_t* p, uint32_t position, uint32_t n) {
  const uint32_t word = GetLE32(p + position / 8) >> (position % 8);
  return n == 32 ? word : word & ((1u << n) - 1);
}
inline void SetBitField(uint8_t* p, uint32_t value, uint32_t position, uint32_t n) {
  const uint32_t shift = position % 8;
  const uint32_t mask = (0xFFFFFFFFu >> (32 - n)) << shift;
  const uint32_t v = value << shift;
  for (uint32_t k = 0; k < 4; k++) {
    uint8_t& byte = p[position / 8 + k];
    byte = static_cast<uint8_t>((byte & ~(mask >> (8 * k))) | (v >> (8 * k)));
  }
}

// The x86 filters' conversion of one stored 32-bit address at `offset` (the position of the
// address plus the block's output position, 32-bit wrap-around arithmetic), shared with the
// writer, which inverts it.
inline uint32_t DecodeX86Address(uint32_t stored, uint32_t offset) {
  // With masks from sign bits rather than branches, which the addresses make hard to predict:
  // a negative address that offset brings to 0 or above gains 0x1000000, one below 0x1000000
  // loses offset, any other stays.
  const uint32_t negative = 0u - (stored >> 31);
  const uint32_t reaches_zero = ((stored + offset) >> 31) - 1u;  // all ones when stored + offset >= 0
  const uint32_t below_limit = 0u - ((stored - 0x1000000u) >> 31);  // for stored >= 0: stored < 0x1000000
  return stored + (negative & reaches_zero & 0x1000000u) - (~negative & below_limit & offset);
}

}  // namespace vyk
