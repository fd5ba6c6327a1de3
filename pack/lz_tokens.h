// Parsed symbols of the LZ compressor and the decoder state they depend on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/lz_symbols.h"

namespace vyk {

enum class LzForm : uint8_t {
  kLiteral,
  kRepeatLast,  // 258: the previous match again
  kRepeat0,     // 259..262: a recent distance with its own length
  kRepeat1,
  kRepeat2,
  kRepeat3,
  kShort,       // 263..270: length 2, distance up to 256
  kLong,        // 271..298: length slot, distance slot, extra bits
  kFilter,      // 257: a filter record (distance = its index), covers no bytes
};

inline constexpr uint8_t kTokenLowRunStart = 1;  // long match coded with the low repeat code 16
inline constexpr uint8_t kTokenLowImplied = 2;   // long match whose low bits come from a running repeat

struct LzToken {
  uint64_t pos;       // stream offset of the first byte covered
  uint32_t distance;  // literal: the byte value
  uint16_t length;    // literal: 1
  LzForm form;
  uint8_t flags;
};

// Tokens parsed and not yet written, kept in one of two forms. Tokens whose forms the block
// writer may still revise are LzTokens. Tokens that are final when parsed (those of the fast
// levels) are kept as the words that code their symbols, one word per symbol (see
// LzSymbolCodes), ready to be written.
class LzTokenList {
 public:
  size_t size() const { return count_; }
  void clear() {
    tokens_.clear();
    words_.clear();
    count_ = 0;
  }

  void push_back(const LzToken& token) {
    tokens_.push_back(token);
    ++count_;
  }
  const LzToken& operator[](size_t i) const { return tokens_[i]; }
  void EraseFront(size_t n) {
    tokens_.erase(tokens_.begin(), tokens_.begin() + static_cast<std::ptrdiff_t>(n));
    count_ -= n;
  }

  // A token given as its words.
  void AddWord(uint32_t word) { words_.push_back(word); }
  void EndToken() { ++count_; }
  const std::vector<uint32_t>& words() const { return words_; }

 private:
  std::vector<LzToken> tokens_;
  std::vector<uint32_t> words_;
  size_t count_ = 0;
};

// The decoder state the choice of symbols depends on: recent distances, the last match and
// the low-distance repeat.
struct LzCoderState {
  uint32_t recent[4] = {};
  uint32_t last_length = 0;
  uint32_t last_distance = 0;
  uint32_t previous_low = 0;
  int32_t low_repeat = 0;
};

inline bool IsRepeatForm(LzForm form) { return form >= LzForm::kRepeat0 && form <= LzForm::kRepeat3; }

// Whether form can code (length, distance) in state (the low-distance repeat is checked apart).
inline bool FormValid(LzForm form, uint32_t length, uint32_t distance, const LzCoderState& state) {
  switch (form) {
    case LzForm::kLiteral:
    case LzForm::kFilter:
      return false;
    case LzForm::kRepeatLast:
      return state.last_length != 0 && length == state.last_length && distance == state.last_distance;
    case LzForm::kShort:
      return length == 2 && distance >= 1 && distance <= kMaxShortDistance;
    case LzForm::kLong: {
      uint32_t coded = length - LongBonus(distance);
      return distance >= 1 && coded >= kMinLongCoded && coded <= kMaxLongCoded;
    }
    default: {
      int n = static_cast<int>(form) - static_cast<int>(LzForm::kRepeat0);
      return distance != 0 && state.recent[n] == distance && length >= kMinRepeatLength &&
             length <= kMaxRepeatLength;
    }
  }
}

// The state change of a match symbol; the low-distance repeat is tracked apart.
inline void ApplyMatch(LzCoderState* state, LzForm form, uint32_t length, uint32_t distance) {
  if (form == LzForm::kRepeatLast) return;
  int n = IsRepeatForm(form) ? static_cast<int>(form) - static_cast<int>(LzForm::kRepeat0) : 3;
  // Slots 0..n-1 move up one and the distance goes first; written out, since a loop over a
  // variable count becomes a call to memmove on this hot path.
  const uint32_t r0 = state->recent[0], r1 = state->recent[1], r2 = state->recent[2];
  if (n >= 3) state->recent[3] = r2;
  if (n >= 2) state->recent[2] = r1;
  if (n >= 1) state->recent[1] = r0;
  state->recent[0] = distance;
  state->last_length = length;
  state->last_distance = distance;
}

// Long matches at distance slots >= 10 code their low 4 bits with the low-distance table.
inline bool UsesLowTable(uint32_t distance) { return distance - 1 >= kDistanceSlots.base[10]; }
inline uint32_t LowBits(uint32_t distance) { return (distance - 1) & 15; }

}  // namespace vyk
