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

  // The 16 bits starting at the current bit. Reading four bytes instead of three gives the
  // same value (the fourth byte only feeds bits that are shifted out) and compiles to one
  // unaligned load.
  uint32_t PeekBits() const {
    uint32_t word;
    std::memcpy(&word, buffer + byte_pos, 4);
    word = __builtin_bswap32(word);
    return (word << bit_pos) >> 16;
  }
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

  // The position as one bit index (byte position * 8 + bit position), for hot loops that
  // keep their own copy of it in a register.
  uint32_t BitIndex() const {
    return static_cast<uint32_t>(byte_pos) * 8 + static_cast<uint32_t>(bit_pos);
  }
  void SetBitIndex(uint32_t bit_index) {
    byte_pos = static_cast<int32_t>(bit_index >> 3);
    bit_pos = static_cast<int32_t>(bit_index & 7);
  }

  // Positions are set by the owner (the LZ decoder sets both to 0 at the start of an entry).
  int32_t byte_pos = 0;
  int32_t bit_pos = 0;
  uint8_t* const buffer;  // kBufferSize + kSlack bytes
};

}  // namespace vyk
