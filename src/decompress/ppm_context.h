// The PPM model's records inside the allocator's block, addressed by 32-bit offsets.
//
// state (6 bytes):    symbol u8, frequency u8, successor u32 (a context, or a text position)
// context (12 bytes): state count u16; with more than one state, frequency sum u16 and
//                     the offset of its state array u32; with one state, that state stored
//                     in place over these 6 bytes; then the suffix u32 (0 at the root).
#pragma once

#include <cstdint>
#include <cstring>

namespace vyk {

inline constexpr uint32_t kStateSize = 6;

class PpmMemory {
 public:
  explicit PpmMemory(uint8_t* base) : base_(base) {}

  // States.
  uint8_t Symbol(uint32_t s) const { return base_[s]; }
  uint8_t Freq(uint32_t s) const { return base_[s + 1]; }
  void SetFreq(uint32_t s, uint32_t f) const { base_[s + 1] = static_cast<uint8_t>(f); }
  uint32_t Successor(uint32_t s) const { return Load32(s + 2); }
  void SetSuccessor(uint32_t s, uint32_t v) const { Store32(s + 2, v); }
  void SetState(uint32_t s, uint8_t symbol, uint32_t freq, uint32_t successor) const {
    base_[s] = symbol;
    base_[s + 1] = static_cast<uint8_t>(freq);
    Store32(s + 2, successor);
  }
  void CopyState(uint32_t to, uint32_t from) const { std::memmove(base_ + to, base_ + from, kStateSize); }
  void SwapStates(uint32_t a, uint32_t b) const {
    uint8_t t[kStateSize];
    std::memcpy(t, base_ + a, kStateSize);
    std::memcpy(base_ + a, base_ + b, kStateSize);
    std::memcpy(base_ + b, t, kStateSize);
  }

  // Contexts.
  uint32_t NumStats(uint32_t c) const { return Load16(c); }
  void SetNumStats(uint32_t c, uint32_t n) const { Store16(c, n); }
  uint32_t SummFreq(uint32_t c) const { return Load16(c + 2); }
  void SetSummFreq(uint32_t c, uint32_t v) const { Store16(c + 2, v); }  // 16 bits, wraps
  uint32_t Stats(uint32_t c) const { return Load32(c + 4); }
  void SetStats(uint32_t c, uint32_t v) const { Store32(c + 4, v); }
  uint32_t Suffix(uint32_t c) const { return Load32(c + 8); }
  void SetSuffix(uint32_t c, uint32_t v) const { Store32(c + 8, v); }
  static uint32_t OneState(uint32_t c) { return c + 2; }

  uint8_t* Bytes() const { return base_; }

 private:
  uint32_t Load16(uint32_t at) const {
    uint16_t v;
    std::memcpy(&v, base_ + at, 2);
    return v;
  }
  void Store16(uint32_t at, uint32_t v) const {
    uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(base_ + at, &w, 2);
  }
  uint32_t Load32(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, base_ + at, 4);
    return v;
  }
  void Store32(uint32_t at, uint32_t v) const { std::memcpy(base_ + at, &v, 4); }

  uint8_t* base_;
};

}  // namespace vyk
