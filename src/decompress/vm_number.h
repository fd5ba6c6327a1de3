// The variable-length number of the filter code format: the two leading bits select a 4-bit,
// an 8-bit (or small negative), a 16-bit or a 32-bit value.
#pragma once

#include <cstdint>

#include "decompress/bit_reader.h"

namespace vyk {

inline uint32_t ReadVmNumber(BitReader& in) {
  uint32_t v = in.PeekBits();
  switch (v & 0xC000) {
    case 0x0000:
      in.SkipBits(6);
      return (v >> 10) & 0xF;
    case 0x4000:
      if ((v & 0x3C00) == 0) {  // 01 0000 xxxxxxxx: -256..-1
        in.SkipBits(14);
        return 0xFFFFFF00u | ((v >> 2) & 0xFF);
      }
      in.SkipBits(10);
      return (v >> 6) & 0xFF;
    case 0x8000:
      in.SkipBits(2);
      v = in.PeekBits();
      in.SkipBits(16);
      return v;
    default: {
      in.SkipBits(2);
      uint32_t high = in.PeekBits();
      in.SkipBits(16);
      uint32_t low = in.PeekBits();
      in.SkipBits(16);
      return high << 16 | low;
    }
  }
}

}  // namespace vyk
