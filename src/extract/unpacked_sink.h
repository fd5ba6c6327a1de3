// The unpacked half of the data pipe: takes decoded bytes, adds them to the running CRC-32 and
// the byte count, and writes them to the output file, to a caller's memory buffer, or nowhere
// when testing.
//
// The sink owns no data buffer: decoded bytes are written directly from the decoder's window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/memory_output.h"

namespace vyk {

class File;

class UnpackedSink {
 public:
  UnpackedSink();

  // Every field back to its initial value.
  void Reset();
  void SetMemoryOutput(uint8_t* buffer, uint32_t capacity);
  void WriteUnpacked(const uint8_t* buf, size_t count);

  // Plain fields, read and set by the per-entry extraction.
  MemoryOutput memory;
  bool test_mode;
  bool skip_crc;
  File* destination;          // not owned
  uint64_t unpacked_written;  // for the current entry
  uint32_t unpacked_crc;      // bare CRC-32 register
};

}  // namespace vyk
