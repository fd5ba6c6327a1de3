// Decoded bytes written into a caller's buffer instead of a file: the data pipe of an entry and
// the reader of a data block both offer it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vyk {

struct MemoryOutput {
  bool enabled = false;
  uint32_t space_left = 0;
  uint8_t* write_pos = nullptr;

  void Start(uint8_t* buffer, uint32_t capacity) {
    enabled = true;
    write_pos = buffer;
    space_left = capacity;
  }
  // A piece that does not fit is dropped whole; the caller's CRC check notices.
  void Write(const uint8_t* buf, size_t count) {
    if (count > space_left) return;
    memcpy(write_pos, buf, count);
    write_pos += count;
    space_left -= static_cast<uint32_t>(count);
  }
};

}  // namespace vyk
