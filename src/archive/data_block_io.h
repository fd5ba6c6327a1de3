// The pipe through which the archive reads the data of a data block: packed bytes from the
// archive through a packed reader of its own, decoded bytes into a memory buffer or a file, with
// the running CRC-32 that decides whether the block was read intact. It serves the block's own
// decoder, so the extraction's pipe and decoder are never touched by a comment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/packed_reader.h"
#include "decompress/decoder_io.h"
#include "support/memory_output.h"

namespace vyk {

class File;

class DataBlockIo final : public DecoderIo {
 public:
  DataBlockIo();

  // Both halves back to their initial values; the decryptor keeps its state.
  void Reset();
  // Decoded bytes go to buffer (capacity bytes) instead of a file. A piece that does not fit is
  // dropped whole; the CRC check then fails.
  void SetMemoryOutput(uint8_t* buffer, uint32_t capacity);

  int ReadPacked(uint8_t* buf, int count) override { return reader.ReadPacked(buf, count); }
  void WriteUnpacked(const uint8_t* buf, size_t count) override;

  PackedReader reader;
  File* destination;  // not owned; used when there is no memory output
  MemoryOutput memory;
  uint32_t unpacked_crc;  // bare CRC-32 register
};

}  // namespace vyk
