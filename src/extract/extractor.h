// The extract and test commands: walks the run's archives, decides for every entry whether and
// where it is extracted, and drives the data pipe and the decoder.
#pragma once

#include <cstdint>

#include "extract/data_pipe.h"
#include "support/wide.h"

namespace vyk {

class Archive;
class File;
class LzDecoder;
struct RunOptions;

class Extractor {
 public:
  Extractor();
  // Destroys the decoder and overwrites the password with zeros.
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // Runs the whole command over every archive of the options and prints the verdict.
  void ExtractAll(RunOptions& options);
  void ProcessArchive(RunOptions& options);
  // Handles the block that ReadNextHeader has just read (header_size is what it returned).
  // True: read the next block; false: stop walking this archive.
  bool ExtractEntry(RunOptions& options, Archive& archive, int header_size);

 private:
  static constexpr int kNameCapacity = 1024;
  static constexpr int kPasswordCapacity = 128;

  bool HandleOtherBlock(RunOptions& options, Archive& archive);
  bool ExtractFileEntry(RunOptions& options, Archive& archive);
  // Asks for or confirms the password of an encrypted entry.
  void ChoosePassword(Archive& archive, const char* entry_name);
  // A directory entry that is to be extracted or tested: counts it and creates it (or, when it
  // exists, gives it the entry's attributes) and its time.
  void ExtractDirectory(RunOptions& options, Archive& archive, const char* entry_name);
  // Decodes one file entry through the pipe (into `output` unless testing or skipping), prints
  // its verdict and finishes or removes the output file.
  void DecodeEntry(RunOptions& options, Archive& archive, File& output, const char* entry_name,
                   bool test, bool skip_solid);

  // One pipe and one decoder for the whole run, so that a solid archive's decoder state carries
  // from entry to entry and the percentage runs once over the run.
  DataPipe pipe_;
  LzDecoder* decoder_;
  int32_t file_count_;
  char archive_name_[kNameCapacity];
  WideChar archive_name_w_[kNameCapacity];
  char password_[kPasswordCapacity];
  bool use_password_for_all_;
  char dest_name_[kNameCapacity];
  WideChar dest_name_w_[kNameCapacity];
  // Set by an authenticity block: no file entry after it is processed.
  bool stop_walk_;
};

}  // namespace vyk
