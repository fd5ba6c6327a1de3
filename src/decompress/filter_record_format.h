// The flag byte that opens every filter record, as the decoder reads it and the writer writes it.
#pragma once

#include <cstdint>

namespace vyk {

inline constexpr uint8_t kFilterFlagUserGlobal = 0x08;   // user global data follows
inline constexpr uint8_t kFilterFlagRegisters = 0x10;    // a register mask and values follow
inline constexpr uint8_t kFilterFlagBlockLength = 0x20;  // a new block length follows
inline constexpr uint8_t kFilterFlagStartBonus = 0x40;   // the block starts 258 bytes further
inline constexpr uint8_t kFilterFlagFilterNumber = 0x80; // a filter number follows

}  // namespace vyk
