/*
 * Sends decoded bytes to memory or a file while summing them for the caller's final CRC check.
 */
#include "archive/data_block_io.h"

#include "crypto/crc32.h"
#include "support/file.h"

namespace vyk {

DataBlockIo::DataBlockIo() { Reset(); }

void DataBlockIo::Reset() {
  reader.Reset();
  destination = nullptr;
  // Forgets any earlier buffer, so SetMemoryOutput must follow Reset.
  memory = MemoryOutput();
  unpacked_crc = kCrc32Seed;
}

void DataBlockIo::SetMemoryOutput(uint8_t* buffer, uint32_t capacity) {
  memory.Start(buffer, capacity);
}

void DataBlockIo::WriteUnpacked(const uint8_t* buf, size_t count) {
  // Memory wins when destination is set too.
  if (memory.enabled) {
    memory.Write(buf, count);
  } else if (destination != nullptr) {
    destination->Write(buf, count);
  }
  unpacked_crc = Crc32Update(unpacked_crc, buf, count);
}

}  // namespace vyk
