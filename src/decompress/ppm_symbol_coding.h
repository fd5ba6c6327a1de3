// PpmModel::CodeSymbol: one symbol through the model, for the decoder and the encoder.
//
// Coder is RangeDecoder (kDecodes = true: the interval is found from the count) or the
// writer's range encoder (kDecodes = false: the interval is found from the symbol). Both
// scale, consume and normalise with the same arithmetic, so every statistic, update and
// restart below runs identically on both sides.
#pragma once

#include "decompress/ppm_model.h"

namespace vyk {

namespace ppm_tables {

// Escape frequency learned from a binary context's miss, by its probability >> 10.
inline constexpr uint8_t kEscapeByProbability[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

}  // namespace ppm_tables

template <class Coder>
int PpmModel::CodeSymbol(Coder& coder, int symbol) {
  constexpr bool kDecodes = Coder::kDecodes;
  if (!ValidContext(min_context_)) return -1;
  const PpmMemory m = Mem();
  uint32_t mc = min_context_;
  uint32_t low_count;
  uint32_t high_count;

  uint32_t num_stats = m.NumStats(mc);
  if (num_stats == 1) {
    // Binary context: one state, coded with a probability out of 2^14.
    if (found_state_ == 0) return -1;  // only after an error: no previous symbol
    uint32_t s = PpmMemory::OneState(mc);
    high_bits_flag_ = high_bit_flag_[m.Symbol(found_state_)];
    uint32_t suffix_stats = m.NumStats(m.Suffix(mc));
    uint16_t& p = binary_stats_[(m.Freq(s) - 1) & 127]
                               [prev_success_ + binary_size_class_[(suffix_stats - 1) & 255] +
                                high_bits_flag_ + 2 * high_bit_flag_[m.Symbol(s)] + (run_length_ < 0 ? 32 : 0)];
    bool hit;
    if constexpr (kDecodes) {
      hit = coder.GetBinaryCount() < p;
    } else {
      coder.ScaleBinary();
      hit = m.Symbol(s) == symbol;
    }
    if (hit) {
      found_state_ = s;
      if (m.Freq(s) < 128) m.SetFreq(s, m.Freq(s) + 1u);
      low_count = 0;
      high_count = p;
      p = static_cast<uint16_t>(p + 128 - ((p + 32) >> 7));
      prev_success_ = 1;
      AddToRunLength(1);
    } else {
      low_count = p;
      p = static_cast<uint16_t>(p - ((p + 32) >> 7));
      high_count = 16384;
      init_esc_ = ppm_tables::kEscapeByProbability[p >> 10];
      masked_count_ = 1;
      char_mask_[m.Symbol(s)] = esc_count_;
      prev_success_ = 0;
      found_state_ = 0;
    }
  } else {
    uint32_t stats = m.Stats(mc);
    if (!ValidContext(stats)) return -1;
    uint32_t scale = m.SummFreq(mc);
    uint32_t count = 0;
    if constexpr (kDecodes) {
      count = coder.GetCount(scale);
      if (count >= scale) return -1;
    } else {
      coder.Scale(scale);
    }
    uint32_t s = stats;
    uint32_t f = m.Freq(s);
    bool first;
    if constexpr (kDecodes) {
      first = count < f;
    } else {
      first = m.Symbol(s) == symbol;
    }
    if (first) {
      found_state_ = s;
      low_count = 0;
      high_count = f;
      prev_success_ = 2 * f > scale;
      AddToRunLength(prev_success_);
      m.SetFreq(s, f + 4);
      m.SetSummFreq(mc, scale + 4);
      if (f + 4 > kMaxFreq) Rescale();
    } else {
      if (found_state_ == 0) return -1;
      prev_success_ = 0;
      uint32_t acc = f;
      bool found = false;
      for (uint32_t i = 1; i < num_stats; i++) {
        s += kStateSize;
        acc += m.Freq(s);
        if constexpr (kDecodes) {
          found = acc > count;
        } else {
          found = m.Symbol(s) == symbol;
        }
        if (found) break;
      }
      if (found) {
        low_count = acc - m.Freq(s);
        high_count = acc;
        m.SetFreq(s, m.Freq(s) + 4u);
        m.SetSummFreq(mc, m.SummFreq(mc) + 4);
        found_state_ = s;
        uint32_t prev = s - kStateSize;
        if (m.Freq(s) > m.Freq(prev)) {
          m.SwapStates(s, prev);
          found_state_ = prev;
          if (m.Freq(prev) > kMaxFreq) Rescale();
        }
      } else {
        high_bits_flag_ = high_bit_flag_[m.Symbol(found_state_)];
        low_count = acc;
        high_count = scale;
        for (uint32_t i = 0; i < num_stats; i++) char_mask_[m.Symbol(stats + i * kStateSize)] = esc_count_;
        masked_count_ = static_cast<int32_t>(num_stats);
        found_state_ = 0;
      }
    }
  }
  coder.Consume(low_count, high_count);

  // Escapes: go down the suffixes, excluding the symbols already seen in longer contexts.
  while (found_state_ == 0) {
    coder.Normalise();
    do {
      order_fall_++;
      mc = m.Suffix(mc);
      min_context_ = mc;
      if (!ValidContext(mc)) return -1;  // includes escaping out of the root
      num_stats = m.NumStats(mc);
    } while (num_stats == static_cast<uint32_t>(masked_count_));
    int32_t diff = static_cast<int32_t>(num_stats) - masked_count_;
    uint32_t stats = m.Stats(mc);
    // In a sound model every shorter context holds more symbols, in the unit area.
    if (diff <= 0 || !ValidContext(stats)) return -1;

    SeeContext* see;
    uint32_t esc_freq;
    if (num_stats != 256) {
      uint32_t suffix_stats = m.NumStats(m.Suffix(mc));
      int column = (static_cast<uint32_t>(diff) < suffix_stats - num_stats) +
                   2 * (m.SummFreq(mc) < 11 * num_stats) + 4 * (masked_count_ > diff) + high_bits_flag_;
      see = &see_[size_class_[(diff - 1) & 255]][column];
      esc_freq = see->TakeMean();
    } else {
      see = &dummy_see_;
      esc_freq = 1;
    }

    uint32_t collected[256];
    int n = 0;
    uint32_t total = 0;
    for (uint32_t i = 0, s = stats; i < num_stats && n < diff; i++, s += kStateSize) {
      if (char_mask_[m.Symbol(s)] != esc_count_) {
        collected[n++] = s;
        total += m.Freq(s);
      }
    }
    uint32_t scale = total + esc_freq;
    int k = -1;
    uint32_t acc = 0;
    if constexpr (kDecodes) {
      uint32_t count = coder.GetCount(scale);
      if (count >= scale) return -1;
      if (count < total) {
        k = 0;
        acc = m.Freq(collected[0]);
        while (acc <= count) acc += m.Freq(collected[++k]);
      }
    } else {
      coder.Scale(scale);
      for (int j = 0; j < n; j++) {
        acc += m.Freq(collected[j]);
        if (m.Symbol(collected[j]) == symbol) {
          k = j;
          break;
        }
      }
    }
    if (k >= 0) {
      uint32_t s = collected[k];
      low_count = acc - m.Freq(s);
      high_count = acc;
      see->Update();
      found_state_ = s;
      m.SetFreq(s, m.Freq(s) + 4u);
      m.SetSummFreq(mc, m.SummFreq(mc) + 4);
      if (m.Freq(s) > kMaxFreq) Rescale();
      esc_count_++;
      run_length_ = init_run_length_;
    } else {
      low_count = total;
      high_count = scale;
      for (int j = 0; j < n; j++) char_mask_[m.Symbol(collected[j])] = esc_count_;
      see->sum = static_cast<uint16_t>(see->sum + scale);
      masked_count_ = static_cast<int32_t>(num_stats);
    }
    coder.Consume(low_count, high_count);
  }

  int result = m.Symbol(found_state_);
  NextContext();
  coder.Normalise();
  return result;
}

}  // namespace vyk
