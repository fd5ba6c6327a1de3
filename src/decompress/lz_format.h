// The LZ block format, shared by the decoder and the writer: the alphabets and the layout of a
// block's code lengths, the main alphabet's symbol numbers, the length and distance slots, the
// distance bonuses, and the header and end-of-block bits.
#pragma once

#include <cstdint>

namespace vyk {

// Unpack versions whose packed data is this format (they differ only in the key derivation).
inline constexpr int kLzVersion29 = 29;
inline constexpr int kLzVersion36 = 36;
inline constexpr bool IsLzVersion(int unpack_version) {
  return unpack_version == kLzVersion29 || unpack_version == kLzVersion36;
}

// The circular window; distances reach back at most its size.
inline constexpr uint32_t kWindowSize = 0x400000;
inline constexpr uint32_t kWindowMask = kWindowSize - 1;
inline constexpr uint32_t kMaxDistance = kWindowSize;

// Alphabets. A block header brings the code lengths of all four in one sequence, in this
// order, coded with the code-length code (kLevelSymbols symbols).
inline constexpr int kMainSymbols = 299;      // literals, end of block, filter, repeats, matches
inline constexpr int kDistanceSymbols = 60;   // distance slots
inline constexpr int kLowSymbols = 17;        // low 4 bits of long distances, and their repeat code
inline constexpr int kRepeatSymbols = 28;     // length slots of repeated-distance matches
inline constexpr int kLevelSymbols = 20;      // the code-length code
inline constexpr int kMainOffset = 0;
inline constexpr int kDistanceOffset = kMainOffset + kMainSymbols;
inline constexpr int kLowOffset = kDistanceOffset + kDistanceSymbols;
inline constexpr int kRepeatOffset = kLowOffset + kLowSymbols;
inline constexpr int kTableLengths = kRepeatOffset + kRepeatSymbols;
static_assert(kDistanceOffset == 299 && kLowOffset == 359 && kRepeatOffset == 376 && kTableLengths == 404);
inline constexpr int kMaxCodeLength = 15;  // code lengths are 4-bit values, 0 = no code

// Block header, read from a byte boundary: bit 15 of the next 16 bits marks a PPM block; in an
// LZ block bit 14 says the new lengths are differences (mod 16) to the last LZ block's.
inline constexpr uint32_t kHeaderPpmBit = 0x8000;
inline constexpr uint32_t kHeaderKeepLengthsBit = 0x4000;
inline constexpr int kLzHeaderBits = 2;

// PPM block header: the first byte holds kHeaderPpmBit's bit (0x80) and flags; with the reset
// flag a memory byte follows (megabytes - 1), then with the escape flag the new escape
// character; then the range coder's bytes. The order field maps to orders 2..16 as field + 1,
// and from field 16 on to 3 * field - 29 (19, 22, .., 64); field 0 (order 1) fails the block.
inline constexpr uint32_t kPpmResetFlag = 0x20;
inline constexpr uint32_t kPpmEscapeFlag = 0x40;
inline constexpr uint32_t kPpmOrderMask = 0x1F;
inline constexpr int kPpmDefaultEscape = 2;  // the escape character after a non-solid reset
// PPM symbols: a value other than the escape character is a literal; after the escape
// character one more value selects:
inline constexpr int kPpmCodeNewBlock = 0;    // a block header follows (LZ or PPM)
inline constexpr int kPpmCodeEndOfEntry = 2;  // the entry's data ends
inline constexpr int kPpmCodeFilter = 3;      // a filter record follows
inline constexpr int kPpmCodeMatch = 4;       // 3 distance bytes (+ kPpmMinMatchDistance), 1 length byte
inline constexpr int kPpmCodeRun = 5;         // 1 length byte: a copy at distance 1
// (any other value, 1 or 6..255: the escape character itself is a literal)
inline constexpr uint32_t kPpmMinMatchDistance = 2;
inline constexpr uint32_t kPpmMinMatch = 32;   // + the length byte: up to 287
inline constexpr uint32_t kPpmMinRun = 4;      // + the length byte: up to 259
inline constexpr uint32_t kPpmMaxMatch = kPpmMinMatch + 255;

// The code-length code's own 20 lengths are 4-bit fields; kLevelEscape introduces either a
// real 15 (next field 0) or a run of kLevelZeroRunBase + next field zero lengths.
inline constexpr int kLevelFieldBits = 4;
inline constexpr uint32_t kLevelEscape = 15;
inline constexpr uint32_t kLevelZeroRunBase = 2;
// Code-length symbols: below kLevelRepeat a length (added to the previous one mod 16);
// kLevelRepeat/+1 repeat the preceding new length, kLevelZeros/+1 write zero lengths. The even
// one of each pair runs kLevelShortRunBase + 3 bits, the odd one kLevelLongRunBase + 7 bits.
inline constexpr uint32_t kLevelRepeat = 16;
inline constexpr uint32_t kLevelZeros = 18;
inline constexpr uint32_t kLevelShortRunBase = 3;
inline constexpr int kLevelShortRunBits = 3;
inline constexpr uint32_t kLevelLongRunBase = 11;
inline constexpr int kLevelLongRunBits = 7;

// Main alphabet: 0..255 are literals.
inline constexpr uint32_t kSymbolEndOfBlock = 256;
inline constexpr uint32_t kSymbolFilter = 257;          // a filter record follows
inline constexpr uint32_t kSymbolRepeatLast = 258;      // the last match again
inline constexpr uint32_t kSymbolRepeatDistance = 259;  // 259..262: recent distance 0..3, then a length slot
inline constexpr uint32_t kSymbolShort = 263;           // 263..270: length 2, a short distance slot
inline constexpr uint32_t kSymbolLong = 271;            // 271..298: length slot, then a distance slot
inline constexpr int kRecentDistances = 4;
static_assert(kSymbolRepeatDistance + kRecentDistances == kSymbolShort);
static_assert(kSymbolLong + kRepeatSymbols == static_cast<uint32_t>(kMainSymbols));

// After kSymbolEndOfBlock, bit 15 of the next 16 set: another block (a new header) follows in
// the same entry (1 bit). Clear: the entry's data ends (2 bits), and bit 14 tells whether the
// next solid entry starts with new tables.
inline constexpr uint32_t kEndNextBlockBit = 0x8000;
inline constexpr int kEndNextBlockBits = 1;
inline constexpr uint32_t kEndNewTablesBit = 0x4000;
inline constexpr int kEndOfEntryBits = 2;

// Length slots, shared by the long matches (length = kMinLongCoded + slot value) and the
// repeated-distance matches (length = kMinRepeatLength + slot value).
inline constexpr int kLengthSlots = 28;
inline constexpr uint8_t kLengthBase[kLengthSlots] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16, 20,
                                                      24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t kLengthBits[kLengthSlots] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                      2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
inline constexpr int kMaxLengthBits = 5;
inline constexpr int kMinRepeatLength = 2;
inline constexpr int kMaxRepeatLength = kMinRepeatLength + 224 + 31;
inline constexpr int kMinLongCoded = 3;
inline constexpr int kMaxLongCoded = kMinLongCoded + 224 + 31;
static_assert(kLengthBase[kLengthSlots - 1] + (1 << kLengthBits[kLengthSlots - 1]) - 1 == 255);

// Short matches: length 2 and a distance from these slots.
inline constexpr uint32_t kShortMatchLength = 2;
inline constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
inline constexpr uint32_t kMaxShortDistance = 256;
static_assert(kShortBase[7] + (1u << kShortBits[7]) == kMaxShortDistance);

// Distance slots: 4 slots without extra bits, 2 for each of 1..15 extra bits, 14 with 16 and 12
// with 18; each slot's base is the running sum of the sizes of the slots before it. From slot
// kFirstLowSlot on the low kLowBits extra bits are coded through the low alphabet, the others
// directly.
struct DistanceSlots {
  uint32_t base[kDistanceSymbols];
  uint8_t bits[kDistanceSymbols];
};

constexpr DistanceSlots MakeDistanceSlots() {
  constexpr uint8_t kSlotsPerBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  DistanceSlots slots{};
  uint32_t sum = 0;
  int slot = 0;
  for (int k = 0; k < 19; k++) {
    for (int i = 0; i < kSlotsPerBits[k]; i++, slot++) {
      slots.base[slot] = sum;
      slots.bits[slot] = static_cast<uint8_t>(k);
      sum += 1u << k;
    }
  }
  return slots;
}

inline constexpr DistanceSlots kDistanceSlots = MakeDistanceSlots();
inline constexpr uint32_t kFirstLowSlot = 10;
inline constexpr int kLowBits = 4;
inline constexpr int kMaxDistanceBits = 18;
static_assert(kDistanceSlots.base[4] == 4 && kDistanceSlots.base[10] == 32 && kDistanceSlots.base[11] == 48);
static_assert(kDistanceSlots.bits[10] == kLowBits && kDistanceSlots.bits[kFirstLowSlot - 1] < kLowBits);
static_assert(kDistanceSlots.bits[34] == 16 && kDistanceSlots.bits[47] == 16 && kDistanceSlots.bits[48] == 18);
static_assert(kDistanceSlots.bits[kDistanceSymbols - 1] == kMaxDistanceBits);
static_assert(kDistanceSlots.base[kDistanceSymbols - 1] + (1u << kMaxDistanceBits) == kMaxDistance,
              "the distance slots cover exactly the window");

// Low-distance alphabet: kLowRepeatCode reuses the previous low bits, for this match and the
// kLowRepeatCount long-distance matches after it.
inline constexpr uint32_t kLowRepeatCode = 16;
inline constexpr int32_t kLowRepeatCount = 15;
static_assert(kLowRepeatCode == (1u << kLowBits) && kLowSymbols == kLowRepeatCode + 1);

// Long matches to distances from kBonusOneDistance on are one byte longer than coded, from
// kBonusTwoDistance on two bytes.
inline constexpr uint32_t kBonusOneDistance = 0x2000;
inline constexpr uint32_t kBonusTwoDistance = 0x40000;
inline constexpr uint32_t LongBonus(uint32_t distance) {
  return static_cast<uint32_t>(distance >= kBonusOneDistance) + static_cast<uint32_t>(distance >= kBonusTwoDistance);
}

// Most bytes one symbol adds to the window: the longest coded length plus both bonuses.
inline constexpr uint32_t kMaxMatch = kMaxLongCoded + LongBonus(kMaxDistance);
static_assert(kMaxMatch == 260);

}  // namespace vyk
