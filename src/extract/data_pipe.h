// The one path between an archive and its decoders: the packed reader hands out the packed bytes
// of the current entry (decrypted in place, following the entry into the next volume), the
// unpacked sink takes the decoded bytes (checksummed, counted, then written to a file, to a
// caller's memory buffer, or nowhere when testing), and the pipe prints the percentage of the run
// read so far.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/packed_reader.h"
#include "decompress/decoder_io.h"
#include "extract/unpacked_sink.h"

namespace vyk {

class Archive;
class File;

class DataPipe : public DecoderIo {
 public:
  DataPipe();
  ~DataPipe();
  DataPipe(const DataPipe&) = delete;
  DataPipe& operator=(const DataPipe&) = delete;

  // Every field of both halves back to its initial value; the decryptor keeps its state.
  void Reset();
  // Each non-null argument replaces the stored one; the next percentage is printed afresh.
  void SetEndpoints(Archive* source, File* destination);
  void SetDecryption(int version, const char* password, const uint8_t* salt, bool preserve) {
    packed.SetDecryption(version, password, salt, preserve);
  }
  void SetMemoryOutput(uint8_t* buffer, uint32_t capacity) { unpacked.SetMemoryOutput(buffer, capacity); }

  // The packed reader's ReadPacked, followed by the percentage when it delivered.
  int ReadPacked(uint8_t* buf, int count) override;
  void WriteUnpacked(const uint8_t* buf, size_t count) override { unpacked.WriteUnpacked(buf, count); }
  // Prints the percentage of current in total when it changed; over the whole run instead when
  // the reader knows the run's total size.
  void ShowProgress(int64_t current, int64_t total);

  PackedReader packed;
  UnpackedSink unpacked;
  bool show_progress;
  int32_t last_percentage;
};

// Rounded-down percentage of current in total: 100 when current > total, 0 when total is 0.
int PercentOf(int64_t current, int64_t total);

}  // namespace vyk
