// Filter code for filter records: the bytes of the seven standard programs as this writer
// makes them, and the signature table they must match.
#pragma once

#include <cstdint>
#include <vector>

namespace vyk {

struct StandardProgramSignature {
  uint32_t number;  // 1..7
  uint32_t length;
  uint32_t crc;     // CRC-32 of the whole code, complemented
};

inline constexpr StandardProgramSignature kStandardProgramSignatures[] = {
    {1, 53, 0xAD576887}, {2, 57, 0x3CD7E57E}, {3, 120, 0x3769893F}, {4, 149, 0x1C2C5DC8},
    {5, 216, 0xBC85E701}, {6, 29, 0x0E06077D}, {7, 40, 0x46B9C560},
};

// Code that a reader recognises as standard filter `number` (1..7): of the signature's length,
// with its CRC-32 and a first byte equal to the exclusive-or of all the others. The bytes are
// this writer's own: a text naming the filter, with six bytes solved so that the check byte
// and the CRC come out right.
const std::vector<uint8_t>& StandardProgramCode(uint32_t number);

// Solves `free_positions` bytes (at least 5) of `code` so that its complemented CRC-32 is `crc`
// and its first byte is the exclusive-or of the rest. Returns false if these positions cannot
// reach the target (the caller then picks other positions).
bool SolveCodeCheck(std::vector<uint8_t>* code, const std::vector<uint32_t>& free_positions, uint32_t crc);

}  // namespace vyk
