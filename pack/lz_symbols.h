// The writer's side of the LZ block format: which slot codes a length or a distance. The
// format itself (alphabets, symbol numbers, slot tables) is the decoder's lz_format.h.
#pragma once

#include <cstdint>

#include "decompress/lz_format.h"

namespace vyk {

// Slot of each length value and of each short distance - 1 (0..255), looked up in the
// symbol-writing loops.
struct LzSlotTables {
  uint8_t length[256];
  uint8_t short_distance[256];
};

constexpr LzSlotTables MakeSlotTables() {
  LzSlotTables t{};
  for (uint32_t v = 0; v < 256; ++v) {
    int slot = 0;
    while (slot < kLengthSlots - 1 && kLengthBase[slot + 1] <= v) ++slot;
    t.length[v] = static_cast<uint8_t>(slot);
    slot = 0;
    while (slot < 7 && kShortBase[slot + 1] <= v) ++slot;
    t.short_distance[v] = static_cast<uint8_t>(slot);
  }
  return t;
}

inline constexpr LzSlotTables kSlotTables = MakeSlotTables();

// Slot of a length value v = length - minimum (0..255).
inline int LengthSlot(uint32_t v) { return kSlotTables.length[v < 255 ? v : 255]; }

// Slot of distance - 1 (0..kMaxDistance - 1).
inline int DistanceSlot(uint32_t v) {
  if (v < 4) return static_cast<int>(v);
  int top = 31 - __builtin_clz(v);  // 2..21
  int slot;
  if (top < 17) {
    slot = 2 * top + ((v >> (top - 1)) & 1);  // slots 4..33: two per power of two
  } else {
    // Slots 34..47 are 64 KiB apart from 128 KiB, slots 48..59 256 KiB apart from 1 MiB.
    slot = v < 0x100000 ? 34 + static_cast<int>((v - 0x20000) >> 16) : 48 + static_cast<int>((v - 0x100000) >> 18);
  }
  return slot;
}

inline int ShortSlot(uint32_t v) { return kSlotTables.short_distance[v < 255 ? v : 255]; }  // v = distance - 1, 0..255

}  // namespace vyk
