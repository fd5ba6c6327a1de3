// libFuzzer target: the whole archive, listed and tested as the module would do it over its own
// file. Besides the sanitizers' checks, a run must not leave anything in its destination folder
// (the test command writes nothing) and must not end the process: every way out of the run is
// an exit that libFuzzer reports.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/crc32.h"
#include "fuzz/archive_fuzz_run.h"

namespace {

std::string input_path;
std::string work_directory;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyk::InitCrc32Table();
  // A directory of our own: the input lives in it, the run's destination folder below it. The
  // working directory stays where it is, so libFuzzer's relative paths keep their meaning.
  char pattern[] = "/tmp/vyk_archive_fuzz_XXXXXX";
  const char* base = mkdtemp(pattern);
  if (base == nullptr) abort();
  input_path = std::string(base) + "/input.exe";
  work_directory = std::string(base) + "/work";
  if (mkdir(work_directory.c_str(), 0700) != 0) abort();
  // Standard input at end of file, so a question would end the run (and be reported) instead
  // of waiting; the console output goes nowhere. Descriptor 2 stays as it is for libFuzzer's
  // and the sanitizers' reports: only the module's error stream is pointed elsewhere.
  const int null_in = open("/dev/null", O_RDONLY);
  const int null_out = open("/dev/null", O_WRONLY);
  if (null_in < 0 || null_out < 0) abort();
  dup2(null_in, 0);
  dup2(null_out, 1);
  if (getenv("VYK_FUZZ_KEEP_STDERR") == nullptr) {
    FILE* null_err = fopen("/dev/null", "w");
    if (null_err == nullptr) abort();
    stderr = null_err;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vyk::fuzz::WriteInputFile(input_path, data, size)) abort();
  vyk::fuzz::RunArchiveFile(input_path, work_directory + "/");
  if (vyk::fuzz::CountDirectoryEntries(work_directory) != 0) abort();
  return 0;
}
