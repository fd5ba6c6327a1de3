// The one path between an archive and its decoders: packed bytes of the current entry go out
// through ReadPacked (decrypted in place, following the entry into the next volume), decoded
// bytes come back through WriteUnpacked (checksummed, counted, then written to a file, to a
// caller's memory buffer, or nowhere when testing).
//
// The pipe owns no data buffer: packed bytes land directly in the decoder's buffer and decoded
// bytes are written directly from the decoder's window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/decryptor.h"
#include "decompress/decoder_io.h"

namespace vyk {

class Archive;
class File;
struct FileHeader;
using DataHeader = FileHeader;

class DataPipe : public DecoderIo {
 public:
  DataPipe();
  ~DataPipe();
  DataPipe(const DataPipe&) = delete;
  DataPipe& operator=(const DataPipe&) = delete;

  // Every field back to its initial value; the decryptor keeps its state.
  void Reset();
  // Each non-null argument replaces the stored one; the next percentage is printed afresh.
  void SetEndpoints(Archive* source, File* destination);
  // version: the entry's unpack version when it is encrypted, else 0. An empty password leaves
  // the data undecrypted. salt: 8 bytes or nullptr.
  void SetDecryption(int version, const char* password, const uint8_t* salt, bool preserve);
  void SetMemoryOutput(uint8_t* buffer, uint32_t capacity);

  // Up to `count` packed bytes of the current entry, never beyond its packed data; 0 at its end,
  // -1 when the source is closed or the next volume is missing. When decrypting, the buffer is
  // decrypted up to the next multiple of 16 beyond what is delivered, so it must have room for
  // that rounding.
  int ReadPacked(uint8_t* buf, int count) override;
  void WriteUnpacked(const uint8_t* buf, size_t count) override;
  void ShowProgress(int64_t current, int64_t total);

  // Plain fields, read and set by the per-entry extraction and the volume switch.
  bool memory_output;
  uint32_t memory_space_left;
  uint8_t* memory_write_pos;
  uint64_t packed_left;  // of the current entry, in the current volume
  bool show_progress;
  bool test_mode;
  bool skip_crc;
  Archive* source;
  File* destination;
  DataHeader* header_override;  // describes the data being read; null: the source's file header
  Decryptor decryptor;
  int32_t last_percentage;
  char command;
  bool continues_next_volume;
  bool next_volume_missing;
  uint64_t volume_size;
  uint64_t packed_read;       // in the current volume, for the current entry
  uint64_t unpacked_written;  // for the current entry
  uint64_t processed_size;    // archives and volumes already finished in the run
  uint64_t total_size;        // all archives and volumes of the run; 0 when not known
  uint32_t unpacked_crc;      // bare CRC-32 register
  uint32_t packed_crc;        // bare CRC-32 register over a split entry's part in this volume
  uint8_t decryption_method;  // unpack version of the encrypted entry; 0 = not encrypted
};

// Decoder of stored entries: copies the packed data through, writing at most `unpacked_size`
// bytes. A shortfall is left for the caller's CRC check to find.
void CopyStored(DataPipe& pipe, int64_t unpacked_size);

// Rounded-down percentage of current in total: 100 when current > total, 0 when total is 0.
int PercentOf(int64_t current, int64_t total);

}  // namespace vyk
