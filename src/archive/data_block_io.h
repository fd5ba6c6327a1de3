// The pipe through which the archive reads the data of a data block: packed bytes from the
// archive through a packed reader of its own, decoded bytes into a memory buffer or a file, with
// the running CRC-32 that decides whether the block was read intact. It serves the block's own
// decoder, so the extraction's pipe and decoder are never touched by a comment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/packed_reader.h"
#include "decompress/decoder_io.h"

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
  bool memory_output;
  uint8_t* memory_write_pos;
  uint32_t memory_space_left;
  uint32_t unpacked_crc;  // bare CRC-32 register
};

// Copies stored data through io: at most unpacked_size bytes are written.
void CopyStoredBlock(DecoderIo& io, int64_t unpacked_size);

}  // namespace vyk
