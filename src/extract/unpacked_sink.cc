#include "extract/unpacked_sink.h"

#include <cstring>

#include "crypto/crc32.h"
#include "support/file.h"

namespace vyk {

UnpackedSink::UnpackedSink() { Reset(); }

void UnpackedSink::Reset() {
  memory_output = false;
  memory_space_left = 0;
  memory_write_pos = nullptr;
  test_mode = false;
  skip_crc = false;
  destination = nullptr;
  unpacked_written = 0;
  unpacked_crc = kCrc32Seed;
}

void UnpackedSink::SetMemoryOutput(uint8_t* buffer, uint32_t capacity) {
  memory_output = true;
  memory_write_pos = buffer;
  memory_space_left = capacity;
}

void UnpackedSink::WriteUnpacked(const uint8_t* buf, size_t count) {
  if (memory_output) {
    // A block that does not fit is dropped whole; the caller's CRC check notices.
    if (count <= memory_space_left) {
      memcpy(memory_write_pos, buf, count);
      memory_write_pos += count;
      memory_space_left -= static_cast<uint32_t>(count);
    }
  } else if (!test_mode && destination != nullptr) {
    destination->Write(buf, count);
  }
  unpacked_written += count;
  if (!skip_crc) unpacked_crc = Crc32Update(unpacked_crc, buf, count);
}

}  // namespace vyk
