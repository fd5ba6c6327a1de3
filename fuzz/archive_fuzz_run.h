// One whole-archive fuzz input, shared by the libFuzzer target and the corpus replay test: the
// bytes are written to a file, then the verbose listing and the test command run over it in
// this process, exactly as the module runs them over its own file.
//
// The run has a password in its options, so no question ever waits for standard input. Its
// destination folder is a directory of the caller's, which must stay empty: the test command
// writes nothing, and anything it did create would land there (every output name, file or
// directory, starts with the destination folder).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "extract/extractor.h"
#include "list/listing.h"
#include "support/error_reporter.h"
#include "support/run_options.h"

namespace vyk::fuzz {

// Password for encrypted headers and entries; any non-empty text keeps the prompts away.
inline constexpr char kFuzzPassword[] = "fuzz";

// Writes bytes to path, replacing the file. False when it cannot be written.
inline bool WriteInputFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = (size == 0 || fwrite(data, 1, size, f) == size);
  return fclose(f) == 0 && ok;
}

// Names in a directory other than "." and "..", so a caller can tell that nothing was created.
inline int CountDirectoryEntries(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++count;
  }
  closedir(dir);
  return count;
}

struct ArchiveRunResult {
  uint32_t list_exit_code = 0;
  uint32_t test_exit_code = 0;
};

// Lists and then tests the archive in the file at path, with destination (ending in '/') as the
// destination folder. The error reporter, whose state outlives a run, is reset first, so an input
// behaves the same whatever ran before it. The key cache is kept: a cached key is the key the
// derivation would give, so it changes no result and spares repeated inputs a full derivation.
inline ArchiveRunResult RunArchiveFile(const std::string& path, const std::string& destination) {
  ArchiveRunResult result;
  {
    RunOptions options;
    strcpy(options.command, "V");
    options.archive_names->AppendString(path.c_str());
    FinishOptions(options);
    strcpy(options.password, kFuzzPassword);
    Errors().Reset();
    RunListing(options);
    result.list_exit_code = Errors().exit_code();
  }
  {
    RunOptions options;
    strcpy(options.command, "T");
    options.archive_names->AppendString(path.c_str());
    FinishOptions(options);
    strcpy(options.password, kFuzzPassword);
    snprintf(options.destination_folder, sizeof(options.destination_folder), "%s", destination.c_str());
    Errors().Reset();
    Extractor extractor;
    extractor.ExtractAll(options);
    result.test_exit_code = Errors().exit_code();
  }
  Errors().Reset();
  return result;
}

}  // namespace vyk::fuzz
