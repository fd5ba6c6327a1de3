// The packed half of the data pipe: hands out the packed bytes of the current entry (or data
// block) from its archive, decrypted in place, keeps the CRC of a split entry's packed bytes in
// the current volume, and follows the entry into the next volume when it goes on there.
//
// The reader owns no data buffer: packed bytes land directly in the caller's (the decoder's)
// buffer.
#pragma once

#include <cstdint>

#include "crypto/decryptor.h"

namespace vyk {

class Archive;
struct FileHeader;
using DataHeader = FileHeader;

class PackedReader {
 public:
  PackedReader();
  ~PackedReader();
  PackedReader(const PackedReader&) = delete;
  PackedReader& operator=(const PackedReader&) = delete;

  // Every field back to its initial value; the decryptor keeps its state.
  void Reset();
  // version: the entry's unpack version when it is encrypted, else 0. An empty password leaves
  // the data undecrypted. salt: 8 bytes or nullptr.
  void SetDecryption(int version, const char* password, const uint8_t* salt, bool preserve);

  // Up to `count` packed bytes of the current entry, never beyond its packed data; 0 at its end,
  // -1 when the source is closed or the next volume is missing. When decrypting, the buffer is
  // decrypted up to the next multiple of 16 beyond what is delivered, so it must have room for
  // that rounding.
  int ReadPacked(uint8_t* buf, int count);

  // Plain fields, read and set by the per-entry extraction and the volume switch.
  uint64_t packed_left;  // of the current entry, in the current volume
  Archive* source;       // not owned
  DataHeader* header_override;  // describes the data being read; null: the source's file header
  Decryptor decryptor;
  char command;  // the run's command letter, passed on to the volume switch
  bool continues_next_volume;
  bool next_volume_missing;
  uint64_t volume_size;
  uint64_t packed_read;       // in the current volume, for the current entry
  uint64_t processed_size;    // archives and volumes already finished in the run
  uint64_t total_size;        // all archives and volumes of the run; 0 when not known
  uint32_t packed_crc;        // bare CRC-32 register over a split entry's part in this volume
  uint8_t decryption_method;  // unpack version of the encrypted entry; 0 = not encrypted
  uint32_t volumes_opened;    // counted by the volume switch, so that a new line's percentage shows
};

}  // namespace vyk
