// Symbol alphabets of the LZ block format and the slot tables shared with the decoder.
#pragma once

#include <cstdint>

namespace vyk {

inline constexpr int kMainSymbols = 299;
inline constexpr int kDistanceSymbols = 60;
inline constexpr int kLowSymbols = 17;
inline constexpr int kRepeatSymbols = 28;
inline constexpr int kLevelSymbols = 20;
inline constexpr int kTableLengths = kMainSymbols + kDistanceSymbols + kLowSymbols + kRepeatSymbols;
inline constexpr int kMaxCodeLength = 15;

inline constexpr int kSymbolEndOfBlock = 256;
inline constexpr int kSymbolRepeatLast = 258;
inline constexpr int kSymbolRepeatDistance = 259;  // 259..262: recent distance 0..3
inline constexpr int kSymbolShort = 263;           // 263..270: length 2, distance 1..256
inline constexpr int kSymbolLong = 271;            // 271..298: length slot 0..27
inline constexpr int kLowRepeatCode = 16;

inline constexpr uint32_t kWindowSize = 0x400000;
inline constexpr uint32_t kMaxDistance = kWindowSize;  // the slot table reaches exactly the window size
inline constexpr uint32_t kBonusOneDistance = 0x2000;  // long matches from here on are one longer
inline constexpr uint32_t kBonusTwoDistance = 0x40000; // and from here on two longer
inline constexpr int kMinRepeatLength = 2;
inline constexpr int kMaxRepeatLength = 257;  // length slot 27: 224 + 31 + 2
inline constexpr int kMinLongCoded = 3;
inline constexpr int kMaxLongCoded = 258;     // length slot 27: 224 + 31 + 3
inline constexpr int kMaxMatch = 260;
inline constexpr uint32_t kMaxShortDistance = 256;

inline constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16, 20,
                                            24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                            2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
inline constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistanceSlots {
  uint32_t base[kDistanceSymbols];
  uint8_t bits[kDistanceSymbols];
};

// 4 slots without extra bits, 2 for each of 1..15 extra bits, 14 with 16 and 12 with 18.
constexpr DistanceSlots MakeDistanceSlots() {
  DistanceSlots slots{};
  constexpr uint8_t kCounts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  uint32_t sum = 0;
  int slot = 0;
  for (int k = 0; k < 19; ++k) {
    for (int i = 0; i < kCounts[k]; ++i) {
      slots.base[slot] = sum;
      slots.bits[slot] = static_cast<uint8_t>(k);
      ++slot;
      sum += 1u << k;
    }
  }
  return slots;
}
inline constexpr DistanceSlots kDistanceSlots = MakeDistanceSlots();
static_assert(kDistanceSlots.base[59] + (1u << 18) == kWindowSize);
static_assert(kDistanceSlots.base[10] == 32 && kDistanceSlots.bits[10] == 4);
static_assert(kDistanceSlots.bits[34] == 16 && kDistanceSlots.bits[48] == 18);

// Slot of a length value v = length - minimum (0..255).
inline int LengthSlot(uint32_t v) {
  int slot = v < 8 ? static_cast<int>(v) : 8;
  while (slot < 27 && kLengthBase[slot + 1] <= v) ++slot;
  return slot;
}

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

inline int ShortSlot(uint32_t v) {  // v = distance - 1, 0..255
  int slot = 0;
  while (slot < 7 && kShortBase[slot + 1] <= v) ++slot;
  return slot;
}

}  // namespace vyk
