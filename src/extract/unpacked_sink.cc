/*
 * Sends each decoded chunk to memory if enabled, otherwise to the file, then updates the totals;
 * Reset replaces the memory output, so SetMemoryOutput must come after it.
 */
#include "extract/unpacked_sink.h"

#include "crypto/crc32.h"
#include "support/file.h"

namespace vyk {

UnpackedSink::UnpackedSink() { Reset(); }

void UnpackedSink::Reset() {
  memory = MemoryOutput();
  test_mode = false;
  skip_crc = false;
  destination = nullptr;
  unpacked_written = 0;
  unpacked_crc = kCrc32Seed;
}

void UnpackedSink::SetMemoryOutput(uint8_t* buffer, uint32_t capacity) {
  memory.Start(buffer, capacity);
}

void UnpackedSink::WriteUnpacked(const uint8_t* buf, size_t count) {
  // Memory output takes precedence even in test mode.
  if (memory.enabled) {
    memory.Write(buf, count);
  } else if (!test_mode && destination != nullptr) {
    destination->Write(buf, count);
  }
  // Counts decoded bytes, including those written nowhere.
  unpacked_written += count;
  if (!skip_crc) unpacked_crc = Crc32Update(unpacked_crc, buf, count);
}

}  // namespace vyk
