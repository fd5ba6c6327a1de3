#include "archive/data_block_io.h"

#include <cstring>

#include "crypto/crc32.h"
#include "support/file.h"

namespace vyk {

namespace {

constexpr int kStoredBufferSize = 65536;

}  // namespace

DataBlockIo::DataBlockIo() { Reset(); }

void DataBlockIo::Reset() {
  reader.Reset();
  destination = nullptr;
  memory_output = false;
  memory_write_pos = nullptr;
  memory_space_left = 0;
  unpacked_crc = kCrc32Seed;
}

void DataBlockIo::SetMemoryOutput(uint8_t* buffer, uint32_t capacity) {
  memory_output = true;
  memory_write_pos = buffer;
  memory_space_left = capacity;
}

void DataBlockIo::WriteUnpacked(const uint8_t* buf, size_t count) {
  if (memory_output) {
    if (count <= memory_space_left) {
      memcpy(memory_write_pos, buf, count);
      memory_write_pos += count;
      memory_space_left -= static_cast<uint32_t>(count);
    }
  } else if (destination != nullptr) {
    destination->Write(buf, count);
  }
  unpacked_crc = Crc32Update(unpacked_crc, buf, count);
}

void CopyStoredBlock(DecoderIo& io, int64_t unpacked_size) {
  uint8_t* buffer = new uint8_t[kStoredBufferSize];
  for (;;) {
    const int r = io.ReadPacked(buffer, kStoredBufferSize);
    if (r <= 0) break;
    const int64_t n = r < unpacked_size ? r : unpacked_size;
    if (n > 0) io.WriteUnpacked(buffer, static_cast<size_t>(n));
    unpacked_size -= n;
  }
  delete[] buffer;
}

}  // namespace vyk
