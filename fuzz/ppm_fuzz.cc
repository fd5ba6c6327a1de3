// libFuzzer target: PPM blocks inside LZ streams (see ppm_fuzz_input.h). Beyond the
// sanitizers' checks, plain output must never exceed the entry's expected size.
#include <cstdlib>

#include "fuzz/ppm_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyk::test::PpmFuzzResult r = vyk::test::RunPpmFuzzInput(data, size);
  for (size_t written : r.written) {
    if (static_cast<int64_t>(written) > r.expected_size) std::abort();
  }
  return 0;
}
