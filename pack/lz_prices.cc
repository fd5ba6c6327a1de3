/*
 * Fills the price tables with the cost of each symbol in bits times kPriceScale. SetInitial
 * estimates them from a byte sample and fixed guesses, while SetFromLengths takes them from actual
 * code lengths. Both also set literal_average, the mean literal price weighted by how often each
 * byte occurs.
 */
#include "pack/lz_prices.h"

#include <cmath>

namespace vyk {

namespace {

uint16_t PriceOfLength(uint8_t length, int unused_bits) {
  return static_cast<uint16_t>((length != 0 ? length : unused_bits) * kPriceScale);
}

void FillFromLengths(const uint8_t* lengths, int n, uint16_t* prices) {
  int longest = 0;
  for (int i = 0; i < n; ++i) longest = lengths[i] > longest ? lengths[i] : longest;
  // Length 0 means a symbol has no code, which must not look free: lengths 2, 0, 3 are priced as
  // 2, 5, 3 bits, if kMaxCodeLength allows 5.
  int unused = longest + 2 > kMaxCodeLength ? kMaxCodeLength : longest + 2;
  for (int i = 0; i < n; ++i) prices[i] = PriceOfLength(lengths[i], unused);
}

}  // namespace

void LzPrices::SetInitial(const uint8_t* sample, size_t size) {
  uint32_t counts[256] = {};
  for (size_t i = 0; i < size; ++i) counts[sample[i]]++;
  uint64_t weighted = 0;
  for (int b = 0; b < 256; ++b) {
    // A byte seen 250 times in 1000 costs 2 bits. Absent bytes get 12, which also avoids dividing
    // by zero, and a byte filling the whole sample is raised from 0 to 1.
    double bits = counts[b] == 0 ? 12.0 : std::log2(static_cast<double>(size) / counts[b]);
    if (bits < 1.0) bits = 1.0;
    if (bits > 15.0) bits = 15.0;
    main[b] = static_cast<uint16_t>(bits * kPriceScale);
    weighted += static_cast<uint64_t>(counts[b]) * main[b];
  }
  literal_average = size == 0 ? 8 * kPriceScale : static_cast<uint32_t>(weighted / size);
  main[256] = 12 * kPriceScale;
  main[257] = 15 * kPriceScale;
  main[kSymbolRepeatLast] = 7 * kPriceScale;
  for (int n = 0; n < 4; ++n) main[kSymbolRepeatDistance + n] = static_cast<uint16_t>((5 + n) * kPriceScale);
  for (int s = 0; s < 8; ++s) main[kSymbolShort + s] = 8 * kPriceScale;
  // Integer division makes steps of four symbols: the first four cost 5 bits, the last four 11.
  for (int s = 0; s < 28; ++s) main[kSymbolLong + s] = static_cast<uint16_t>((5 + s / 4) * kPriceScale);
  for (int d = 0; d < kDistanceSymbols; ++d) distance[d] = static_cast<uint16_t>((4 + d / 10) * kPriceScale);
  for (int c = 0; c < kLowSymbols; ++c) low[c] = 4 * kPriceScale;
  for (int s = 0; s < kRepeatSymbols; ++s) repeat[s] = static_cast<uint16_t>((2 + s / 4) * kPriceScale);
}

void LzPrices::SetFromLengths(const uint8_t* main_lengths, const uint8_t* distance_lengths,
                              const uint8_t* low_lengths, const uint8_t* repeat_lengths,
                              const uint32_t* literal_counts) {
  FillFromLengths(main_lengths, kMainSymbols, main);
  FillFromLengths(distance_lengths, kDistanceSymbols, distance);
  FillFromLengths(low_lengths, kLowSymbols, low);
  FillFromLengths(repeat_lengths, kRepeatSymbols, repeat);
  // Needs main filled above. Three literals at 4 bits and one at 8 average 5 bits.
  uint64_t weighted = 0;
  uint64_t total = 0;
  for (int b = 0; b < 256; ++b) {
    weighted += static_cast<uint64_t>(literal_counts[b]) * main[b];
    total += literal_counts[b];
  }
  literal_average = total == 0 ? 8 * kPriceScale : static_cast<uint32_t>(weighted / total);
}

}  // namespace vyk
