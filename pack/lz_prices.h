// Estimated bit costs of symbols, in sixteenths of a bit, used to choose between parses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/lz_symbols.h"
#include "pack/lz_tokens.h"

namespace vyk {

inline constexpr int kPriceScale = 16;

struct LzPrices {
  uint16_t main[kMainSymbols];
  uint16_t distance[kDistanceSymbols];
  uint16_t low[kLowSymbols];
  uint16_t repeat[kRepeatSymbols];
  uint32_t literal_average;

  // Guesses for a stream without statistics yet; literals from the byte histogram of a sample.
  void SetInitial(const uint8_t* sample, size_t size);
  // Code lengths of a block's tables (0 = unused, priced as a long code).
  void SetFromLengths(const uint8_t* main_lengths, const uint8_t* distance_lengths,
                      const uint8_t* low_lengths, const uint8_t* repeat_lengths,
                      const uint32_t* literal_counts);

  // Cost of a match in `form`; the form must be valid for (length, distance).
  uint32_t MatchPrice(LzForm form, uint32_t length, uint32_t distance) const {
    switch (form) {
      case LzForm::kRepeatLast:
        return main[kSymbolRepeatLast];
      case LzForm::kShort: {
        int slot = ShortSlot(distance - 1);
        return main[kSymbolShort + slot] + kShortBits[slot] * kPriceScale;
      }
      case LzForm::kLong: {
        int slot = LengthSlot(length - LongBonus(distance) - kMinLongCoded);
        int d = DistanceSlot(distance - 1);
        uint32_t price = main[kSymbolLong + slot] + kLengthBits[slot] * kPriceScale + this->distance[d];
        int k = kDistanceSlots.bits[d];
        if (d >= 10) {
          price += (k - 4) * kPriceScale + low[LowBits(distance)];
        } else {
          price += k * kPriceScale;
        }
        return price;
      }
      default: {
        int n = static_cast<int>(form) - static_cast<int>(LzForm::kRepeat0);
        int slot = LengthSlot(length - kMinRepeatLength);
        return main[kSymbolRepeatDistance + n] + repeat[slot] + kLengthBits[slot] * kPriceScale;
      }
    }
  }
};

}  // namespace vyk
