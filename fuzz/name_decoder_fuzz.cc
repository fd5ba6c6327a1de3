// libFuzzer target: the decoder of encoded 16-bit names (see name_decoder_fuzz_run.h).
#include <cstdlib>

#include "fuzz/name_decoder_fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vyk::fuzz::RunNameDecoder(data, size)) abort();
  return 0;
}
