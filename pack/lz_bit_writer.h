// Most-significant-bit-first bit output, the order in which the decoder peeks its bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vyk {

// The bit state of a writer, for loops that write many symbols: copied out of the writer
// once, used in registers, and handed back. Bits gather at the top of a 64-bit register and
// leave it with one 8-byte big-endian store, of which only the complete bytes count.
struct LzBitCursor {
  uint8_t* p;       // next byte to store; at least 8 bytes of room behind it at every Store
  uint64_t bits;    // the top `pending` bits are not yet stored, the rest are zero
  int pending;      // 0..7 after Store; Put may raise it to at most 63

  // Appends the low n bits of value (higher bits zero), 0 <= n and pending + n <= 63.
  [[gnu::always_inline]] void Put(uint64_t value, int n) {
    bits |= (value << (63 - pending - n)) << 1;
    pending += n;
  }
  // A symbol packed as value << 8 | bit count (see LzSymbolCodes).
  [[gnu::always_inline]] void PutPacked(uint32_t packed) { Put(packed >> 8, static_cast<int>(packed & 0xFF)); }
  // Moves the complete bytes out of the register; leaves pending at 0..7.
  [[gnu::always_inline]] void Store() {
    const uint64_t be = __builtin_bswap64(bits);
    memcpy(p, &be, 8);
    p += pending >> 3;
    bits <<= pending & 56;
    pending &= 7;
  }
};

class LzBitWriter {
 public:
  explicit LzBitWriter(std::vector<uint8_t>* out) : out_(out), cursor_{buffer_, 0, 0} {}
  ~LzBitWriter() { Publish(CompleteWordBytes()); }
  LzBitWriter(const LzBitWriter&) = delete;
  LzBitWriter& operator=(const LzBitWriter&) = delete;

  // Appends the low `count` bits of value (count 0..32), highest first.
  void Write(uint32_t value, int count) {
    const uint64_t mask = (uint64_t{1} << count) - 1;
    cursor_.Put(value & mask, count);
    cursor_.Store();
    if (cursor_.p > room_end()) Spill();
  }

  // Pads with zero bits up to the next byte boundary; every bit written is then in *out.
  void AlignToByte() {
    cursor_.Put(0, (8 - cursor_.pending) & 7);
    cursor_.Store();
    Publish(published_ + static_cast<uint64_t>(cursor_.p - buffer_));
    published_ = 0;
  }

  // Bits written since construction (while nobody takes bytes out of *out).
  uint64_t bit_count() const {
    return (out_->size() - start_ + static_cast<uint64_t>(cursor_.p - buffer_)) * 8 +
           static_cast<uint64_t>(cursor_.pending);
  }

  // Bytes a symbol loop may store between two calls of NeedsRoom.
  static constexpr size_t kLoopRoom = 64;
  // For symbol loops: the cursor to use, and whether it must be handed to Spill (through
  // Return and Take) before up to kLoopRoom more bytes are stored.
  LzBitCursor Take() const { return cursor_; }
  void Return(const LzBitCursor& cursor) { cursor_ = cursor; }
  bool NeedsRoom(const LzBitCursor& cursor) const { return cursor.p > room_end(); }

  // Makes room in the buffer (after Return; Take again afterwards).
  void Spill() {
    // Whole 512-byte pieces only, as many as Sync would give *out.
    Publish(SyncedBytes());
  }

  // Gives *out what it holds at this point: the complete 32-bit words written since the
  // last alignment, in whole pieces of 512 bytes. Callers look at the size of *out between
  // blocks (to compare codings part way), so it must not depend on the buffer's size.
  void Sync() { Publish(SyncedBytes()); }

 private:
  static constexpr size_t kBufferBytes = 4096;
  static constexpr size_t kPiece = 512;

  const uint8_t* room_end() const { return buffer_ + kBufferBytes - kLoopRoom - 8; }

  // Bytes of complete 32-bit words written since the last alignment.
  uint64_t CompleteWordBytes() const {
    const uint64_t bits = (published_ + static_cast<uint64_t>(cursor_.p - buffer_)) * 8 +
                          static_cast<uint64_t>(cursor_.pending);
    return bits / 32 * 4;
  }
  uint64_t SyncedBytes() const { return CompleteWordBytes() / kPiece * kPiece; }

  // Moves the buffered bytes up to `total` bytes since the last alignment to *out.
  void Publish(uint64_t total) {
    if (total <= published_) return;
    const size_t n = static_cast<size_t>(total - published_);
    out_->insert(out_->end(), buffer_, buffer_ + n);
    // The bytes after them move to the front (the partial byte at p lives in `bits`, the
    // next Store writes it again).
    const size_t rest = static_cast<size_t>(cursor_.p - buffer_) - n;
    memmove(buffer_, buffer_ + n, rest);
    cursor_.p -= n;
    published_ = total;
  }

  std::vector<uint8_t>* out_;
  size_t start_ = out_->size();
  LzBitCursor cursor_;
  uint64_t published_ = 0;  // bytes given to *out since the last alignment
  uint8_t buffer_[kBufferBytes];
};

}  // namespace vyk
