// Most-significant-bit-first readers over a 32 KiB byte buffer: BitReader keeps its position
// in the buffer's owner, BitBuffer is a hot loop's register copy of it.
//
// Neither knows how many of the bytes are valid; the owner keeps that count and keeps the
// byte position far enough inside the valid data (the LZ decoder refills a fixed margin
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

  // Bytes one PeekBits reads from the current byte on.
  static constexpr int32_t kPeekBytes = 4;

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

// A hot loop's bit input: up to 63 bits ahead of the position in a register, topped up with
// one unaligned load. It reads at most kLookaheadBytes past the position, which a BitReader's
// slack covers whenever the position is inside the valid data.
//
// After Refill at least kRefillBits are available; a user spends at most that many bits
// between two refills (more would wrap `avail` and read garbage), and checks its budget with
// static_assert. Besides, right after Refill all 64 bits of `bits` are the input's next bits
// (kValidBitsAfterRefill): a lookup that reads only the top few may be made before the next
// refill as long as no more than 64 minus that many bits have been spent since the last one.
struct BitBuffer {
  static constexpr uint32_t kRefillBits = 56;
  static constexpr uint32_t kValidBitsAfterRefill = 64;
  // The load starts at most 7 bytes past the position's byte (`avail` < 64) and is 8 bytes.
  static constexpr int32_t kLookaheadBytes = 16;

  const uint8_t* data;
  const uint8_t* next;  // first byte not yet in `bits`
  uint64_t bits;        // `avail` unread bits, left-aligned
  uint32_t avail;

  BitBuffer(const uint8_t* buffer, uint32_t bit_index)
      : data(buffer), next(buffer + (bit_index >> 3)), bits(0), avail(0) {
    Refill();
    SkipBits(static_cast<int>(bit_index & 7));
  }
  // The bytes loaded past the counted ones are the same bytes the next refill ORs in again,
  // so no masking is needed.
  [[gnu::always_inline]] void Refill() {
    uint64_t word;
    std::memcpy(&word, next, 8);
    bits |= __builtin_bswap64(word) >> avail;
    next += (63 - avail) >> 3;
    avail |= kRefillBits;
  }
  [[gnu::always_inline]] uint32_t PeekBits() const { return static_cast<uint32_t>(bits >> 48); }
  [[gnu::always_inline]] void SkipBits(int n) {
    bits <<= n;
    avail -= static_cast<uint32_t>(n);
  }
  [[gnu::always_inline]] uint32_t ReadBits(int n) {
    uint32_t v = PeekBits() >> (16 - n);
    SkipBits(n);
    return v;
  }
  uint32_t BitIndex() const { return static_cast<uint32_t>(next - data) * 8 - avail; }
};
static_assert(BitBuffer::kRefillBits == 64 - 8, "a refill tops up whole bytes below 64 bits");
static_assert(BitBuffer::kLookaheadBytes <= BitReader::kSlack);

}  // namespace vyk
