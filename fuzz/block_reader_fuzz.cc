// libFuzzer target: the archive's block reader over a stream of blocks behind a valid main
// header (see block_reader_fuzz_run.h). The sanitizers do the checking: every header, however
// it lies about its sizes, must be read without touching memory it does not own.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/block_reader_fuzz_run.h"

namespace {
std::string input_path;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyk::InitCrc32Table();
  char pattern[] = "/tmp/vyk_block_fuzz_XXXXXX";
  const char* base = mkdtemp(pattern);
  if (base == nullptr) abort();
  input_path = std::string(base) + "/input.vyk";
  // Messages about damaged headers go nowhere; libFuzzer keeps descriptor 2.
  const int null_out = open("/dev/null", O_WRONLY);
  if (null_out < 0) abort();
  dup2(null_out, 1);
  if (getenv("VYK_FUZZ_KEEP_STDERR") == nullptr) {
    FILE* null_err = fopen("/dev/null", "w");
    if (null_err == nullptr) abort();
    stderr = null_err;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (vyk::fuzz::RunBlockReader(input_path, data, size) < 0) abort();
  return 0;
}
