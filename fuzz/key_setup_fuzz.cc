// libFuzzer target: password-to-key derivation, the key cache and CBC decryption (see
// key_setup_fuzz_run.h).
#include <cstdlib>

#include "crypto/crc32.h"
#include "fuzz/key_setup_fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vyk::fuzz::RunKeySetup(data, size)) abort();
  return 0;
}
