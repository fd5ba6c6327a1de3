// Buffer of one raw block header, with little-endian field getters and the header checksum.
//
// Bytes are taken in from the file in at most a few Fill calls. Every getter checks its bytes
// against the data size (the bytes actually taken in): a field that does not lie wholly inside
// reads as zero and leaves the read position where it was, so a short or truncated header can
// never expose stale memory or reach past the buffer.
#pragma once

#include <cstdint>

#include "support/grow_array.h"

namespace vyk {

class Decryptor;
class File;

class HeaderReader {
 public:
  // decryptor: set when the header is stored encrypted; Fill then decrypts whole 16-byte
  // blocks as they are read.
  explicit HeaderReader(File& file, Decryptor* decryptor = nullptr);

  // Takes in n more header bytes (n <= 0 does nothing). Returns the bytes added to the data size.
  int Fill(int n);

  uint32_t Get1();
  uint32_t Get2();
  uint32_t Get4();
  // Copies n bytes and advances, or zero-fills destination and stays when they are not all there.
  void GetBytes(void* destination, int n);

  // CRC-32 register (seed 0xFFFFFFFF, not complemented) over the bytes from offset 2 up to the
  // read position (partial) or the data size (whole); 0xFFFFFFFF for fewer than 3 bytes.
  uint32_t GetChecksum(bool partial) const;

  int32_t data_size() const { return data_size_; }
  int32_t read_position() const { return read_position_; }
  // Bytes held in the buffer, including decrypted ones not yet taken in (the block padding).
  int32_t buffer_size() const { return static_cast<int32_t>(buffer_.Size()); }
  const uint8_t* data() const { return buffer_.data(); }

 private:
  bool Has(int n) const { return n >= 0 && read_position_ <= data_size_ - n; }

  GrowArray<uint8_t> buffer_;
  File& file_;
  int32_t data_size_ = 0;
  int32_t read_position_ = 0;
  Decryptor* decryptor_;
};

}  // namespace vyk
