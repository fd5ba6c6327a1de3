// Most-significant-bit-first reader over a 32 KiB byte buffer.
//
// The reader does not know how many of its bytes are valid; the owner keeps that count and
// keeps the byte position far enough inside the valid data (the LZ decoder refills 30 bytes
// before its read top). The buffer carries kSlack extra bytes after its 32 KiB so that a
// peek a few bytes past the valid data stays inside the allocation; owners that refill keep
// those bytes zero, so such a peek reads zeros.
#pragma once

#include <cstdint>
#include <cstring>

namespace vyk {

// PeekBits and SkipBits over a buffer the caller owns, with the position kept as one bit
// index. Hot loops copy the reader's state into one of these locals so the position stays
// in a register while the window is written.
struct BitCursor {
  const uint8_t* data;
  uint32_t bit_index;  // byte position * 8 + bit position

  // The 16 bits starting at the current bit. Reading four bytes instead of three gives the
  // same value (the fourth byte only feeds bits that are shifted out) and compiles to one
  // unaligned load.
  [[gnu::always_inline]] uint32_t PeekBits() const {
    uint32_t word;
    std::memcpy(&word, data + (bit_index >> 3), 4);
    word = __builtin_bswap32(word);
    return (word << (bit_index & 7)) >> 16;
  }
  // 0 <= n <= 16.
  [[gnu::always_inline]] void SkipBits(int n) { bit_index += static_cast<uint32_t>(n); }
  // An n-bit field, 0 <= n <= 16 (n = 0 yields 0 and consumes nothing).
  [[gnu::always_inline]] uint32_t ReadBits(int n) {
    uint32_t v = PeekBits() >> (16 - n);
    SkipBits(n);
    return v;
  }
  int32_t byte_pos() const { return static_cast<int32_t>(bit_index >> 3); }
};

class BitReader {
 public:
  static constexpr int32_t kBufferSize = 0x8000;
  // Room past the buffer for peeks beyond the valid data: a decoding step starts at most at
  // the read top and reads fewer than 32 bytes from there.
  static constexpr int32_t kSlack = 64;

  BitReader() : buffer(new uint8_t[kBufferSize + kSlack]()) {}
  ~BitReader() { delete[] buffer; }
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  uint32_t PeekBits() const { return Cursor().PeekBits(); }
  void SkipBits(int n) {
    int t = bit_pos + n;
    byte_pos += t >> 3;
    bit_pos = t & 7;
  }
  uint32_t ReadBits(int n) {
    uint32_t v = PeekBits() >> (16 - n);
    SkipBits(n);
    return v;
  }
  void AlignToByte() { SkipBits((8 - bit_pos) & 7); }

  BitCursor Cursor() const {
    return BitCursor{buffer, static_cast<uint32_t>(byte_pos) * 8 + static_cast<uint32_t>(bit_pos)};
  }
  void Store(const BitCursor& c) {
    byte_pos = static_cast<int32_t>(c.bit_index >> 3);
    bit_pos = static_cast<int32_t>(c.bit_index & 7);
  }

  // Positions are set by the owner (the LZ decoder sets both to 0 at the start of an entry).
  int32_t byte_pos = 0;
  int32_t bit_pos = 0;
  uint8_t* const buffer;  // kBufferSize + kSlack bytes
};

}  // namespace vyk
