/*
 * Copies packed input unchanged to the output, in buffer-sized pieces, until a read returns
 * nothing.
 */
#include "decompress/stored_copy.h"

namespace vyk {

namespace {

constexpr int kStoredBufferSize = 65536;

}  // namespace

void CopyStored(DecoderIo& io, int64_t unpacked_size) {
  uint8_t* buffer = new uint8_t[kStoredBufferSize];
  for (;;) {
    const int r = io.ReadPacked(buffer, kStoredBufferSize);
    if (r <= 0) break;
    // Once unpacked_size reaches 0, n stays 0: remaining input is still read, but not written.
    const int64_t n = r < unpacked_size ? r : unpacked_size;
    if (n > 0) io.WriteUnpacked(buffer, static_cast<size_t>(n));
    unpacked_size -= n;
  }
  delete[] buffer;
}

}  // namespace vyk
