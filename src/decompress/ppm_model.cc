/*
 * Keeps an adaptive context model that grows with each decoded symbol inside one allocator block.
 * A block start reads its parameters, then either rebuilds the model or carries on with the
 * contexts left by the previous block. After a symbol is found, NextContext either follows the
 * found state's successor directly or has UpdateModel raise counts, add the symbol to the contexts
 * that lacked it and create deeper ones. Running out of space at any of these steps throws the
 * contents away and starts again from a root of 256 equally likely symbols, so offsets held across
 * an update may go stale.
 */
#include "decompress/ppm_model.h"

#include <algorithm>
#include <cstring>


#include "decompress/lz_format.h"
#include "decompress/ppm_symbol_coding.h"

namespace vyk {

namespace {

constexpr uint16_t kInitialBinaryEscapes[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

}  // namespace

template int PpmModel::CodeSymbol<RangeDecoder>(RangeDecoder&, int);

// The reads follow stream order: flags, memory size if resetting, escape symbol if flagged, then
// the range decoder's own start. Without a reset the existing model is kept, so a block that has
// neither a reset nor allocated memory fails. The caller's escape is left untouched when its flag
// is clear.
PpmModel::BlockStart PpmModel::StartPpmBlock(const RangeInput& input, int32_t& escape) {
  decoder_.SetInput(input);
  uint32_t flags = decoder_.ReadByte();
  bool reset = (flags & kPpmResetFlag) != 0;
  uint32_t memory = 0;
  if (reset) {
    memory = decoder_.ReadByte();
  } else if (!allocator_.HasMemory()) {
    return BlockStart::kFailed;
  }
  if (flags & kPpmEscapeFlag) escape = static_cast<int32_t>(decoder_.ReadByte());
  decoder_.Start();
  if (reset) {
    int field = static_cast<int>(flags & kPpmOrderMask);
    int order = field + 1;
    // Fields up to 15 map to orders 1 to 16 one by one; larger ones go in steps of three, so 16
    // gives 19 and 17 gives 22.
    if (order > 16) order = 3 * field - 29;
    if (order == 1) {
      Release();
      return BlockStart::kFailed;
    }
    // The memory byte counts from zero: 0 asks for one megabyte.
    Reset(order, memory + 1);
  }
  // A zero context means an earlier release or failure left no model to continue with.
  return min_context_ != 0 ? BlockStart::kReady : BlockStart::kFailed;
}

void PpmModel::Reset(int order, uint32_t megabytes) {
  allocator_.Start(megabytes);
  StartModel(order);
}

void PpmModel::ResetPpmFallback() {
  Release();
  Reset(2, 1);
}

void PpmModel::Release() {
  allocator_.Stop();
  // Nothing may follow references into the released block.
  min_context_ = max_context_ = found_state_ = 0;
}

void PpmModel::StartModel(int order) {
  esc_count_ = 1;
  max_order_ = order;
  RestartModel();
  binary_size_class_[0] = 0;
  binary_size_class_[1] = 2;
  std::memset(binary_size_class_ + 2, 4, 9);
  std::memset(binary_size_class_ + 11, 6, 256 - 11);
  for (int i = 0; i < 3; i++) size_class_[i] = static_cast<uint8_t>(i);
  // Class 3 covers one value and each later class one more than the class before: 3 is class 3, 4
  // and 5 are class 4, 6 to 8 are class 5.
  for (int i = 3, value = 3, left = 1; i < 256; i++) {
    size_class_[i] = static_cast<uint8_t>(value);
    if (--left == 0) left = ++value - 2;
  }
  // The split is at 64, not at 128: a space (32) maps to 0, the letter A (65) to 8.
  std::memset(high_bit_flag_, 0, 64);
  std::memset(high_bit_flag_ + 64, 8, 256 - 64);
  dummy_see_.shift = 7;
}

// Needs max_order_ set and the allocator started. It leaves esc_count_ alone, so callers set that
// themselves.
void PpmModel::RestartModel() {
  ClearMask();
  allocator_.Init();
  init_run_length_ = -std::min(max_order_, 12) - 1;
  const PpmMemory m = Mem();
  uint32_t root = allocator_.AllocContext();
  min_context_ = max_context_ = root;
  m.SetSuffix(root, 0);
  order_fall_ = max_order_;
  m.SetNumStats(root, 256);
  // One more than the 256 frequencies of 1, which leaves a weight of 1 for the escape.
  m.SetSummFreq(root, 257);
  // Two 6-byte states fit a 12-byte unit, so 256 states take 128 units.
  uint32_t stats = allocator_.AllocUnits(128);
  m.SetStats(root, stats);
  for (uint32_t i = 0; i < 256; i++) m.SetState(stats + i * kStateSize, static_cast<uint8_t>(i), 1, 0);
  found_state_ = stats;
  run_length_ = init_run_length_;
  prev_success_ = 0;
  for (int i = 0; i < 128; i++) {
    for (int k = 0; k < 8; k++) {
      // The escape constant weighs less as i grows: for k = 0 it is 15581, so i = 0 gives 16384 -
      // 7790 = 8594. The inner loop repeats each value at every eighth column.
      uint16_t value = static_cast<uint16_t>(16384 - kInitialBinaryEscapes[k] / (i + 2));
      for (int j = 0; j < 64; j += 8) binary_stats_[i][k + j] = value;
    }
  }
  for (int i = 0; i < 25; i++) {
    for (int k = 0; k < 16; k++) see_[i][k] = SeeContext{static_cast<uint16_t>((5 * i + 10) << 3), 3, 4};
  }
}

void PpmModel::ClearMask() { std::memset(char_mask_, 0, sizeof(char_mask_)); }

void PpmModel::NextContext() {
  const PpmMemory m = Mem();
  uint32_t successor = m.Successor(found_state_);
  // Text positions lie at or below text_ptr, so a larger successor is a real context and can be
  // entered without changing the model.
  if (order_fall_ == 0 && successor > allocator_.text_ptr) {
    min_context_ = max_context_ = successor;
    return;
  }
  UpdateModel();
  // UpdateModel leaves zero here after a restart.
  if (esc_count_ == 0) {
    esc_count_ = 1;
    ClearMask();
  }
}

// Builds the chain of single-state contexts that the found symbol's longer contexts lead
// to, down from the context whose successor is still a text position. Returns the context
// that follows the found symbol at the longest order, or 0 when memory ran out.
uint32_t PpmModel::CreateSuccessors(bool skip, uint32_t p1) {
  const PpmMemory m = Mem();
  uint32_t c = min_context_;
  const uint32_t up = m.Successor(found_state_);
  const uint8_t symbol = m.Symbol(found_state_);
  uint32_t stack[kMaxOrder + 1];
  int depth = 0;
  uint32_t s = 0;
  bool test_first = false;

  if (!skip) {
    stack[depth++] = found_state_;
    if (m.Suffix(c) == 0) goto build;
  }
  if (p1 != 0) {
    s = p1;
    c = m.Suffix(c);
    test_first = true;
  }
  for (;;) {
    if (!test_first) {
      c = m.Suffix(c);
      if (m.NumStats(c) != 1) {
        s = m.Stats(c);
        uint32_t left = m.NumStats(c);
        while (m.Symbol(s) != symbol) {
          if (--left == 0) return 0;  // not in a sound model: every suffix holds the symbol
          s += kStateSize;
        }
      } else {
        s = PpmMemory::OneState(c);
      }
    }
    test_first = false;
    // States still pointing at the same text position need a new context and are stacked; the
    // first one that points elsewhere supplies the context to build on.
    if (m.Successor(s) != up) {
      c = m.Successor(s);
      break;
    }
    if (depth > kMaxOrder) return 0;
    stack[depth++] = s;
    if (m.Suffix(c) == 0) break;
  }

build:
  if (depth == 0) return c;
  // The new contexts hang below c, so c must be a context. In a sound model it always is;
  // after an error a state can lead to a text position, whose bytes are no context even
  // when they read like one.
  if (!ValidContext(c)) return 0;
  // The text byte at the old successor is the symbol that came next there, so it becomes the
  // single state of each new context.
  uint8_t new_symbol = m.Bytes()[up];
  uint32_t new_successor = up + 1;
  uint32_t new_freq;
  if (m.NumStats(c) == 1) {
    new_freq = m.Freq(PpmMemory::OneState(c));
  } else {
    uint32_t t = m.Stats(c);
    uint32_t left = m.NumStats(c);
    while (m.Symbol(t) != new_symbol) {
      if (--left == 0) return 0;
      t += kStateSize;
    }
    uint32_t cf = m.Freq(t) - 1u;
    uint32_t s0 = m.SummFreq(c) - m.NumStats(c) - cf;
    // Estimates the starting frequency from the symbol's share in c. With cf = 10 against s0 = 4
    // it is 1 + 31 / 8 = 4; with cf = 3 against 10 it is 2. The s0 test avoids a division by zero.
    if (2 * cf > s0 && s0 != 0) {
      new_freq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    } else {
      new_freq = 1 + (5 * cf > s0);
    }
  }
  // The stack unwinds from the shortest context to the longest, so each new context gets the one
  // before it as suffix. A failure halfway leaves a partial chain, which the callers discard by
  // restarting.
  while (depth > 0) {
    uint32_t nc = allocator_.AllocContext();
    if (nc == 0) return 0;
    m.SetNumStats(nc, 1);
    m.SetState(PpmMemory::OneState(nc), new_symbol, new_freq, new_successor);
    m.SetSuffix(nc, c);
    m.SetSuccessor(stack[--depth], nc);
    c = nc;
  }
  return c;
}

void PpmModel::UpdateModel() {
  const PpmMemory m = Mem();
  const uint8_t fs_symbol = m.Symbol(found_state_);
  const uint32_t fs_freq = m.Freq(found_state_);
  uint32_t fs_successor = m.Successor(found_state_);
  uint32_t p = 0;
  uint32_t suffix = m.Suffix(min_context_);

  // Information inheritance: the symbol gains weight in the next shorter context too.
  if (fs_freq < kMaxFreq / 4 && suffix != 0) {
    if (m.NumStats(suffix) != 1) {
      p = m.Stats(suffix);
      if (m.Symbol(p) != fs_symbol) {
        uint32_t left = m.NumStats(suffix);
        do {
          if (--left == 0) goto restart;  // not in a sound model
          p += kStateSize;
        } while (m.Symbol(p) != fs_symbol);
        // Moves up one place at most, enough to keep frequent symbols near the front.
        if (m.Freq(p) >= m.Freq(p - kStateSize)) {
          m.SwapStates(p, p - kStateSize);
          p -= kStateSize;
        }
      }
      if (m.Freq(p) < kMaxFreq - 9) {
        m.SetFreq(p, m.Freq(p) + 2u);
        m.SetSummFreq(suffix, m.SummFreq(suffix) + 2);
      }
    } else {
      p = PpmMemory::OneState(suffix);
      if (m.Freq(p) < 32) m.SetFreq(p, m.Freq(p) + 1u);
    }
  }

  // At full order no shorter context was escaped from, so only the successor has to be turned from
  // a text position into a context.
  if (order_fall_ == 0) {
    min_context_ = max_context_ = CreateSuccessors(true, p);
    m.SetSuccessor(found_state_, min_context_);
    if (min_context_ == 0) goto restart;
    return;
  }

  {
    // The successor is the position after the stored symbol, where the next symbol will be
    // written.
    m.Bytes()[allocator_.text_ptr++] = fs_symbol;
    uint32_t successor = allocator_.text_ptr;
    if (allocator_.text_ptr >= allocator_.FakeUnitsStart()) goto restart;

    if (fs_successor != 0) {
      if (fs_successor <= allocator_.text_ptr) {
        fs_successor = CreateSuccessors(false, p);
        if (fs_successor == 0) goto restart;
      }
      // Back at full order, the new states can point straight at the real context, so the text
      // byte just added is given back if states are to be added.
      if (--order_fall_ == 0) {
        successor = fs_successor;
        if (max_context_ != min_context_) allocator_.text_ptr--;
      }
    } else {
      // A state without a successor gets the text position, and the model stays in the current
      // context.
      m.SetSuccessor(found_state_, successor);
      fs_successor = min_context_;
    }

    const uint32_t ns = m.NumStats(min_context_);
    const uint32_t s0 = m.SummFreq(min_context_) - ns - (fs_freq - 1);
    for (uint32_t c = max_context_; c != min_context_; c = m.Suffix(c)) {
      // The current context lies on the longest one's suffix chain; the root's null suffix
      // is never reached in a sound model.
      if (c == 0) goto restart;
      uint32_t count = m.NumStats(c);
      // A context escaped from never holds all 256 symbols in a sound model; after an error
      // the model may go on and find a symbol such a context already holds, and a 257th
      // state would not fit any state array.
      if (count >= 256) goto restart;
      if (count != 1) {
        // An even count fills its units completely; an odd one has a free slot for the new state.
        if ((count & 1) == 0) {
          uint32_t grown = allocator_.ExpandUnits(m.Stats(c), static_cast<int>(count >> 1));
          if (grown == 0) goto restart;
          m.SetStats(c, grown);
        }
        uint32_t sum = m.SummFreq(c);
        m.SetSummFreq(c, sum + (2 * count < ns) + 2 * ((4 * count <= ns) & (sum <= 8 * count)));
      } else {
        uint32_t q = allocator_.AllocUnits(1);
        if (q == 0) goto restart;
        // The copy must come before SetStats, whose offset field overlaps the state stored in
        // place.
        m.CopyState(q, PpmMemory::OneState(c));
        m.SetStats(c, q);
        uint32_t f = m.Freq(q);
        m.SetFreq(q, f < kMaxFreq / 4 - 1 ? 2 * f : kMaxFreq - 4);
        m.SetSummFreq(c, m.Freq(q) + static_cast<uint32_t>(init_esc_) + (ns > 3));
      }
      // The new state's frequency follows the ratio of cf to sf. With fs_freq 4, sum 10 and s0 20,
      // cf is 128 and sf 30, so the state starts at 3 and the sum becomes 13.
      uint32_t cf = 2 * fs_freq * (m.SummFreq(c) + 6);
      uint32_t sf = s0 + m.SummFreq(c);
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        m.SetSummFreq(c, m.SummFreq(c) + 3);
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        m.SetSummFreq(c, m.SummFreq(c) + cf);
      }
      m.SetState(m.Stats(c) + count * kStateSize, fs_symbol, cf, successor);
      m.SetNumStats(c, count + 1);
    }
    max_context_ = min_context_ = fs_successor;
    return;
  }

restart:
  restarts_++;
  RestartModel();
  esc_count_ = 0;
}

// Halves the frequencies of the current context when one grew past the maximum, keeping
// the states sorted by frequency and dropping those that fell to zero.
void PpmModel::Rescale() {
  rescales_++;
  const PpmMemory m = Mem();
  const uint32_t c = min_context_;
  const uint32_t old_count = m.NumStats(c);
  const uint32_t stats = m.Stats(c);
  // Carries the found state to the front while the others keep their relative order.
  for (uint32_t s = found_state_; s != stats; s -= kStateSize) m.SwapStates(s, s - kStateSize);
  m.SetFreq(stats, m.Freq(stats) + 4u);
  m.SetSummFreq(c, m.SummFreq(c) + 4);
  // Each state's old frequency is subtracted in turn, leaving the escape's share of the old sum.
  uint32_t esc = m.SummFreq(c) - m.Freq(stats);
  // Below full order halving rounds up, so a frequency of 1 survives; at full order it drops to 0
  // and the state is removed.
  const uint32_t adder = order_fall_ != 0;
  m.SetFreq(stats, (m.Freq(stats) + adder) >> 1);
  uint32_t sum = m.Freq(stats);
  for (uint32_t i = 1; i < old_count; i++) {
    uint32_t s = stats + i * kStateSize;
    esc -= m.Freq(s);
    m.SetFreq(s, (m.Freq(s) + adder) >> 1);
    sum += m.Freq(s);
    if (m.Freq(s) > m.Freq(s - kStateSize)) {
      uint8_t moving[kStateSize];
      std::memcpy(moving, m.Bytes() + s, kStateSize);
      uint32_t to = s;
      do {
        m.CopyState(to, to - kStateSize);
        to -= kStateSize;
      } while (to != stats && moving[1] > m.Freq(to - kStateSize));
      std::memcpy(m.Bytes() + to, moving, kStateSize);
    }
  }
  m.SetSummFreq(c, sum);

  uint32_t last = stats + (old_count - 1) * kStateSize;
  if (m.Freq(last) == 0) {
    uint32_t zeros = 0;
    do {
      zeros++;
      last -= kStateSize;
    } while (zeros < old_count && m.Freq(last) == 0);
    // Each dropped state had a frequency of 1, which passes to the escape.
    esc += zeros;
    uint32_t count = old_count - zeros;
    m.SetNumStats(c, count);
    if (count == 1) {
      uint8_t t[kStateSize];
      std::memcpy(t, m.Bytes() + stats, kStateSize);
      do {
        // Scales the survivor down along with the escape: frequency 9 with escape 5 goes to 5 and
        // 2, then to 3 and 1. The local copy is needed because the array is freed and the in-place
        // state overwrites its offset.
        t[1] = static_cast<uint8_t>(t[1] - (t[1] >> 1));
        esc >>= 1;
      } while (esc > 1);
      allocator_.FreeUnits(stats, static_cast<int>((old_count + 1) >> 1));
      std::memcpy(m.Bytes() + PpmMemory::OneState(c), t, kStateSize);
      found_state_ = PpmMemory::OneState(c);
      return;
    }
  }
  // Keeps half the escape share, rounded up: 5 becomes 3.
  esc -= esc >> 1;
  m.SetSummFreq(c, m.SummFreq(c) + esc);
  uint32_t count = m.NumStats(c);
  int old_units = static_cast<int>((old_count + 1) >> 1);
  int new_units = static_cast<int>((count + 1) >> 1);
  if (old_units != new_units) m.SetStats(c, allocator_.ShrinkUnits(stats, old_units, new_units));
  // Read back from the context because shrinking may have moved the array; the found state is its
  // first.
  found_state_ = m.Stats(c);
}

}  // namespace vyk
