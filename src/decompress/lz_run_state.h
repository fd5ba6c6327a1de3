// The LZ decoder's hot loop state and its step: one literal or match (or a literal and the
// symbol after it) decoded into the window. Internal to the decoder's own files.
//
// The state lives in a local struct while a run decodes: window stores through a byte pointer
// could alias every member of the decoder and would force reloads after each byte otherwise.
// Load copies it out of the decoder, Store puts it back.
#pragma once

#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "decompress/bit_reader.h"
#include "decompress/lz_decoder.h"
#include "decompress/lz_format.h"

namespace vyk {

namespace lz_run {

// Most input one step reads: a literal, then a match's main code, length bits, distance code,
// high distance bits and low-distance code; and a bound on the most output it makes (a literal
// and the longest match, with a byte to spare).
inline constexpr uint32_t kMaxStepBits = kMaxCodeLength + kMaxCodeLength + kMaxLengthBits + kMaxCodeLength +
                                         (kMaxDistanceBits - kLowBits) + kMaxCodeLength;
inline constexpr uint32_t kMaxStepBytes = 10;
static_assert(kMaxStepBits <= kMaxStepBytes * 8);
inline constexpr uint32_t kMaxStepOutput = 2 + kMaxMatch;

// A step refills twice: before its first main code and before a long match's distance code.
// What it spends from each refill must fit the refill's budget:
// - a literal, then the main code, repeat-length code and length bits of a repeated
//   distance (the longest way to the second refill, or to the step's end);
inline constexpr uint32_t kMaxBitsBeforeDistance = kMaxCodeLength + kMaxCodeLength + kMaxCodeLength + kMaxLengthBits;
// - the distance code, the high extra bits and the low-distance code.
inline constexpr uint32_t kMaxDistanceCodeBits = kMaxCodeLength + (kMaxDistanceBits - kLowBits) + kMaxCodeLength;
static_assert(kMaxBitsBeforeDistance <= BitBuffer::kRefillBits);
static_assert(kMaxDistanceCodeBits <= BitBuffer::kRefillBits);
static_assert(kShortBits[7] + 2 * kMaxCodeLength <= static_cast<int>(BitBuffer::kRefillBits));

// The fast loop looks up the next main code, and a long match's distance code, before the
// refill that precedes them (QuickLzEntry). What was spent since the last refill leaves the
// bits those lookups read in the buffer:
// - the distance code after a literal, the main code and the length bits;
static_assert(2 * kMaxCodeLength + kMaxLengthBits + LzDistanceTable::kQuickBits <=
              static_cast<int>(BitBuffer::kValidBitsAfterRefill));
// - the next main code after the distance fields, or after the longest way without one (a
//   literal and a repeated distance with its length), or after a literal and a short match.
static_assert(kMaxDistanceCodeBits + LzMainTable::kQuickBits <= BitBuffer::kValidBitsAfterRefill);
static_assert(kMaxBitsBeforeDistance + LzMainTable::kQuickBits <= BitBuffer::kValidBitsAfterRefill);
static_assert(kShortBits[7] + 2 * kMaxCodeLength + LzMainTable::kQuickBits <=
              static_cast<int>(BitBuffer::kValidBitsAfterRefill));


[[gnu::always_inline]] inline void Copy8(uint8_t* d, const uint8_t* s) {
  uint64_t chunk;
  std::memcpy(&chunk, s, 8);
  std::memcpy(d, &chunk, 8);
}

[[gnu::always_inline]] inline void Copy16(uint8_t* d, const uint8_t* s) {
  uint8_t chunk[16];
  std::memcpy(chunk, s, 16);
  std::memcpy(d, chunk, 16);
}

// Whether the hot loop copies short matches with byte-masked stores: where the processor has
// them (LzHasMaskedCopy) and the tests' hook does not forbid it (lz_fast_loop.cc).
bool UseMaskedCopy();

inline constexpr uint32_t kMaskedCopyMax = 32;

// Copies length (at most 32) bytes from s to d with one masked load and one masked store: the
// bytes past the length are neither read nor written, so nothing outside the match changes
// (distances reach the whole window, so even the bytes just ahead may still be read). Only for
// sources that do not overlap the destination's first `length` bytes from behind. It uses the
// upper halves of the vector registers: the loop that uses it clears them when it returns
// (ClearUpperVectors), so that code after it pays no penalty for them.
[[gnu::always_inline]] inline void MaskedCopy(uint8_t* d, const uint8_t* s, uint32_t length) {
#if defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__BMI2__)
  __mmask32 mask = static_cast<__mmask32>(_bzhi_u32(~0u, length));
  _mm256_mask_storeu_epi8(d, mask, _mm256_maskz_loadu_epi8(mask, s));
#else
  // Built for processors without these instructions: written out, used only where
  // LzHasMaskedCopy() says they exist. k1 is not a register the compiler allocates then.
  uint32_t mask;
  asm volatile(
      "bzhi %[len], %[ones], %[mask]\n\t"
      "kmovd %[mask], %%k1\n\t"
      "vmovdqu8 (%[s]), %%ymm0%{%%k1%}%{z%}\n\t"
      "vmovdqu8 %%ymm0, (%[d])%{%%k1%}"
      : [mask] "=&r"(mask)
      : [len] "r"(length), [ones] "r"(~0u), [s] "r"(s), [d] "r"(d)
      : "xmm0", "memory");
#endif
}

// Clears the upper halves of the vector registers after MaskedCopy's loop (vzeroupper).
[[gnu::always_inline]] inline void ClearUpperVectors() {
#if defined(__AVX__)
  _mm256_zeroupper();
#else
  asm volatile("vzeroupper" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
               "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#endif
}

// Copies length bytes from distance bytes back, byte by byte in forward order semantics
// (so a distance shorter than the length repeats the last distance bytes), wrapping at the
// window's end. Returns the new window position, masked. length >= 2 (LZ matches are 2 to
// 260 bytes; symbol 258 only repeats a match once there has been one).
// With Masked (UseMaskedCopy() true), matches of up to 32 bytes that do not overlap their
// source are copied by MaskedCopy, without branching on their length.
template <bool Masked>
[[gnu::always_inline]] inline uint32_t CopyMatch(uint8_t* window, uint32_t pos, uint32_t length,
                                                 uint32_t distance) {
  uint32_t src = (pos - distance) & kWindowMask;
  if (pos + length <= kWindowSize && src + length <= kWindowSize) [[likely]] {
    uint8_t* d = window + pos;
    const uint8_t* s = window + src;
    if (Masked && length <= kMaskedCopyMax && distance >= length) {
      MaskedCopy(d, s, length);
      return (pos + length) & kWindowMask;
    }
    // Bytes between the source and the destination, in the direction of the copy.
    uint32_t gap = src < pos ? distance : src - pos;
    if (gap >= 8) {
      // With the source at least as many bytes behind as a piece is long, every read below
      // sees only bytes that are final; with it as far ahead, only bytes this copy has not
      // written yet. So overlapping pieces that end exactly at the last byte are exact, and
      // nothing past the match is written.
      if (length > 16) {
        uint32_t n = 0;
        if (gap >= 16) {
          do {
            Copy16(d + n, s + n);
            n += 16;
          } while (n + 16 < length);
          Copy16(d + length - 16, s + length - 16);
        } else {
          do {
            Copy8(d + n, s + n);
            n += 8;
          } while (n + 8 < length);
          Copy8(d + length - 8, s + length - 8);
        }
      } else if (length >= 8) {
        Copy8(d, s);
        Copy8(d + length - 8, s + length - 8);
      } else if (length >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, s, 4);
        std::memcpy(&tail, s + length - 4, 4);
        std::memcpy(d, &head, 4);
        std::memcpy(d + length - 4, &tail, 4);
      } else {
        // 2 or 3 bytes: every caller passes a length of at least 2.
        uint16_t head, tail;
        std::memcpy(&head, s, 2);
        std::memcpy(&tail, s + length - 2, 2);
        std::memcpy(d, &head, 2);
        std::memcpy(d + length - 2, &tail, 2);
      }
    } else if (distance == 1) {
      std::memset(d, *s, length);
    } else {
      for (uint32_t n = length; n > 0; n--) *d++ = *s++;
    }
    return (pos + length) & kWindowMask;
  }
  for (uint32_t n = length; n > 0; n--) {
    window[pos] = window[src];
    pos = (pos + 1) & kWindowMask;
    src = (src + 1) & kWindowMask;
  }
  return pos;
}

}  // namespace lz_run

struct LzDecoder::RunState {
  // A step starts at the read border at the latest, and everything it reads, the bit
  // buffer's lookahead included, stays inside the valid data; the run's first symbol may
  // start at the read top, and what it reads stays inside the buffer's zeroed slack.
  static_assert(lz_run::kMaxStepBytes + BitBuffer::kLookaheadBytes <= kReadBorderMargin);
  static_assert(lz_run::kMaxStepBytes + BitBuffer::kLookaheadBytes <= BitReader::kSlack);

  BitBuffer in;
  uint8_t* const window;
  uint32_t pos;
  const uint32_t flush_pos;
  const int32_t border;
  uint32_t recent0, recent1, recent2, recent3;  // most recent first
  // The match that symbol 258 repeats: its length here, its distance always the most recent
  // one (every match puts its distance in front, and symbol 258 changes neither).
  uint32_t last_length;
  uint32_t previous_low;
  int32_t low_repeat;
  // In the fast loop: the quick entry of the next main code, looked up at the end of the step
  // before (0: its code is longer than the table, or the lookup is still to be completed).
  uint32_t next_main;
  // In the fast loop, copies wait in a queue while their sources are fetched into the cache
  // (CopyLater); kQueue slots from queue_next on, oldest first, length 0 for a free slot.
  static constexpr uint32_t kQueue = 16;
  uint32_t queue_next = 0;
  uint32_t queue_pos[kQueue] = {};
  uint32_t queue_distance[kQueue] = {};
  uint32_t queue_length[kQueue] = {};

  static RunState Load(const LzDecoder& d) {
    return RunState{BitBuffer(d.input_.buffer, d.input_.BitIndex()),
                    d.window_,
                    d.window_pos_,
                    d.flush_pos_,
                    d.read_border_,
                    d.recent_[0],
                    d.recent_[1],
                    d.recent_[2],
                    d.recent_[3],
                    d.last_length_,
                    d.previous_low_,
                    d.low_repeat_,
                    0};
  }
  void Store(LzDecoder* d) const {
    d->input_.SetBitIndex(in.BitIndex());
    d->window_pos_ = pos;
    d->recent_[0] = recent0;
    d->recent_[1] = recent1;
    d->recent_[2] = recent2;
    d->recent_[3] = recent3;
    d->last_length_ = last_length;
    d->previous_low_ = previous_low;
    d->low_repeat_ = low_repeat;
  }

  // Whether the next symbol may be decoded without a refill or a flush first.
  [[gnu::always_inline]] bool MayGoOn() const {
    return static_cast<int32_t>(in.BitIndex() >> 3) <= border && !FlushDue(flush_pos, pos);
  }

  // How many steps can neither pass the read border nor make a flush due, from the bounds of
  // one step (at most kMaxStepBytes of input, kMaxStepOutput bytes of output). Step k (from 0)
  // starts at most k * kMaxStepBytes bytes and k * kMaxStepOutput bytes of output after here,
  // and its second symbol 2 bytes and 1 output byte after its step's start. Every
  // symbol must start at or before the border and with more than kMaxSymbolOutput bytes of
  // free window ahead.
  [[gnu::always_inline]] uint32_t UncheckedSteps() const {
    using lz_run::kMaxStepBytes;
    using lz_run::kMaxStepOutput;
    int32_t byte_pos = static_cast<int32_t>(in.BitIndex() >> 3);
    uint32_t free_ahead = (flush_pos - pos) & kWindowMask;
    if (free_ahead == 0) free_ahead = kWindowSize;  // nothing unwritten: the whole window
    if (byte_pos + 2 > border || free_ahead <= kMaxStepOutput) return 0;
    uint32_t by_input = static_cast<uint32_t>(border - byte_pos - 2) / kMaxStepBytes + 1;
    uint32_t by_output = (free_ahead - kMaxStepOutput - 1) / kMaxStepOutput + 1;
    return by_input < by_output ? by_input : by_output;
  }

  // A new distance goes in front of the recent ones; the oldest drops out.
  [[gnu::always_inline]] void PushRecent(uint32_t distance) {
    recent3 = recent2;
    recent2 = recent1;
    recent1 = recent0;
    recent0 = distance;
  }
  // The queue's rules. Copies run in the order they were decoded, each before any later copy,
  // so every copy reads the bytes of the copies before it; a literal is written at once, past
  // the bytes of every copy still waiting, where none of them reads. What a waiting copy could
  // miss is its source being overwritten: a source nearly a window back lies just ahead of the
  // window position, in the oldest bytes, which the output after the copy reaches first. The
  // queue is emptied at the end of each batch of at most kMaxQueuedSteps steps (lz_fast_loop.cc),
  // so at most kMaxQueuedBytes are written between the decoding of a copy and its run, and a
  // copy from farther back than kMaxQueuedDistance runs at once, after the queue.
  static constexpr uint32_t kMaxQueuedSteps = 256;
  static constexpr uint32_t kMaxQueuedBytes = kMaxQueuedSteps * lz_run::kMaxStepOutput;
  static constexpr uint32_t kMaxQueuedDistance = kWindowSize - kMaxQueuedBytes;

  template <bool Masked>
  [[gnu::always_inline]] void RunQueuedCopy(uint32_t i) {
    lz_run::CopyMatch<Masked>(window, queue_pos[i], queue_length[i], queue_distance[i]);
  }
  // Runs every waiting copy, oldest first.
  template <bool Masked>
  [[gnu::always_inline]] void RunQueuedCopies() {
    for (uint32_t k = 0; k < kQueue; k++) {
      uint32_t i = (queue_next + k) & (kQueue - 1);
      if (queue_length[i] != 0) {
        RunQueuedCopy<Masked>(i);
        queue_length[i] = 0;
      }
    }
  }
  // A copy of length (>= 2) bytes from distance back at the window position, which moves past
  // them at once; the bytes themselves are copied when kQueue more copies have been decoded, or
  // when the queue is emptied. Meanwhile the source's cache lines (a masked copy reads up to 32
  // bytes) are fetched: far back in a 4 MiB window they are rarely in the nearest caches.
  template <bool Masked>
  [[gnu::always_inline]] void CopyLater(uint32_t distance, uint32_t length) {
    if (distance > kMaxQueuedDistance) [[unlikely]] {
      RunQueuedCopies<Masked>();
      pos = lz_run::CopyMatch<Masked>(window, pos, length, distance);
      return;
    }
    uint32_t i = queue_next;
    queue_next = (i + 1) & (kQueue - 1);
    if (queue_length[i] != 0) RunQueuedCopy<Masked>(i);
    const uint32_t source = pos - distance;
    _mm_prefetch(reinterpret_cast<const char*>(window + (source & kWindowMask)), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(window + ((source + 31) & kWindowMask)), _MM_HINT_T0);
    queue_pos[i] = pos;
    queue_distance[i] = distance;
    queue_length[i] = length;
    pos = (pos + length) & kWindowMask;
  }
  // A match: copied at once (the careful loop) or through the queue (the fast loop, Two).
  template <bool Two, bool Masked>
  [[gnu::always_inline]] void CopyMatchBytes(uint32_t distance, uint32_t length) {
    if (Two) {
      CopyLater<Masked>(distance, length);
    } else {
      pos = lz_run::CopyMatch<Masked>(window, pos, length, distance);
    }
  }
  // Every match except symbol 258's becomes the one that symbol 258 repeats.
  template <bool Two, bool Masked>
  [[gnu::always_inline]] void Match(uint32_t distance, uint32_t length) {
    last_length = length;
    CopyMatchBytes<Two, Masked>(distance, length);
  }
  [[gnu::always_inline]] void Literal(uint32_t symbol) {
    window[pos] = static_cast<uint8_t>(symbol);
    pos = (pos + 1) & kWindowMask;
  }

  // Decodes symbols while no refill and no flush is due, at least one; returns at the first
  // that is not a literal or a match, or with kContinue when a check is due (lz_fast_loop.cc).
  template <bool Masked>
  LzStep Run(const LzDecoder& d);

  // The fast loop's first lookup of the next main code, and the one at the end of each step.
  [[gnu::always_inline]] void StartSteps(const LzDecoder& d) {
    in.Refill();
    next_main = QuickLzEntry(in, d.main_table_);
  }
  [[gnu::always_inline]] void LookAhead(const LzDecoder& d) { next_main = QuickLzEntry(in, d.main_table_); }

  // With Two (the fast loop, where no check is due for a few symbols): a literal and the
  // symbol after it, or one symbol that is not a literal; the step's first main code comes
  // from next_main, looked up before the step's refill. Without (the careful loop): exactly
  // one symbol.
  template <bool Two, bool Masked>
  [[gnu::always_inline]] LzStep Step(const LzDecoder& d) {
    using namespace lz_entry;
    const uint32_t* main_entries = kSymbolEntries.main;
    uint32_t e;
    if (Two) {
      e = next_main;
      in.Refill();
      e = CompleteLzEntry(e, in, d.main_table_, main_entries);
    } else {
      in.Refill();
      e = LookUpLzEntry(in, d.main_table_, main_entries);
    }
    if (e & kLiteral) {
      in.SkipBits(static_cast<int>(e & kConsumedMask));
      Literal(e >> kValueShift);
      if (!Two) return LzStep::kContinue;
      e = LookUpLzEntry(in, d.main_table_, main_entries);
      if (e & kLiteral) {
        in.SkipBits(static_cast<int>(e & kConsumedMask));
        Literal(e >> kValueShift);
        LookAhead(d);
        return LzStep::kContinue;
      }
    }
    if (e & kLong) {
      uint32_t length = (e >> kValueShift) + ConsumeLzEntry(in, e & kConsumedMask, (e >> kExtraShift) & kExtraMask);
      uint32_t de;
      if (Two) {
        de = QuickLzEntry(in, d.distance_table_);
        in.Refill();
        de = CompleteLzEntry(de, in, d.distance_table_, kSymbolEntries.distance);
      } else {
        in.Refill();
        de = LookUpLzEntry(in, d.distance_table_, kSymbolEntries.distance);
      }
      uint32_t extra = ConsumeLzEntry(in, de & kConsumedMask, (de >> kExtraShift) & kDistanceExtraMask);
      uint32_t distance = de >> kDistanceBaseShift;
      if (!(de & kLowCoded)) {
        distance += extra;
      } else {
        // Long distances: the high extra bits directly, the low ones through their own table.
        distance += extra << kLowBits;
        if (low_repeat > 0) {
          low_repeat--;
          distance += previous_low;
        } else {
          uint32_t low = DecodeHuffSymbolFrom(in, d.low_table_);
          if (low == kLowRepeatCode) {
            low_repeat = kLowRepeatCount;
            distance += previous_low;
          } else {
            distance += low;
            previous_low = low;
          }
        }
      }
      if (Two) LookAhead(d);
      // Without branches: whether a distance is long is hard to predict.
      length += LongBonus(distance);
      PushRecent(distance);
      Match<Two, Masked>(distance, length);
      return LzStep::kContinue;
    }
    if (e & kShort) {
      uint32_t distance = (e >> kValueShift) + ConsumeLzEntry(in, e & kConsumedMask, (e >> kExtraShift) & kExtraMask);
      if (Two) LookAhead(d);
      PushRecent(distance);
      last_length = kShortMatchLength;
      static_assert(kShortMatchLength == 2);
      if (Two) {
        CopyLater<Masked>(distance, kShortMatchLength);
        return LzStep::kContinue;
      }
      // Two bytes, each copied on its own in order: exact for every distance (a distance of 1
      // repeats the first) and at the window's end, without the general copy's branches.
      uint32_t src = pos - distance;
      window[pos] = window[src & kWindowMask];
      window[(pos + 1) & kWindowMask] = window[(src + 1) & kWindowMask];
      pos = (pos + 2) & kWindowMask;
      return LzStep::kContinue;
    }
    in.SkipBits(static_cast<int>(e & kConsumedMask));
    if (e & kRepeatDistance) {
      // The chosen recent distance moves to the front.
      uint32_t distance;
      switch (e >> kValueShift) {
        case 0: distance = recent0; break;
        case 1: distance = recent1; recent1 = recent0; break;
        case 2: distance = recent2; recent2 = recent1; recent1 = recent0; break;
        default: distance = recent3; recent3 = recent2; recent2 = recent1; recent1 = recent0; break;
      }
      recent0 = distance;
      uint32_t le = LookUpLzEntry(in, d.repeat_table_, kSymbolEntries.repeat);
      uint32_t length = (le >> kValueShift) + ConsumeLzEntry(in, le & kConsumedMask, (le >> kExtraShift) & kExtraMask);
      if (Two) LookAhead(d);
      Match<Two, Masked>(distance, length);
      return LzStep::kContinue;
    }
    if (e & kRepeatLast) {
      if (Two) LookAhead(d);
      if (last_length != 0) CopyMatchBytes<Two, Masked>(recent0, last_length);
      return LzStep::kContinue;
    }
    return (e >> kValueShift) == 0 ? LzStep::kEndOfBlock : LzStep::kFilterRecord;
  }
};

}  // namespace vyk
