// libFuzzer target: PPM blocks inside LZ streams (see ppm_fuzz_input.h). Beyond the
// sanitizers' checks, plain output must never exceed the entry's expected size (filtered
// output, which filter records in the PPM stream can produce, is written in full).
#include <cstdlib>

#include "fuzz/ppm_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyk::test::PpmFuzzResult r = vyk::test::RunPpmFuzzInput(data, size);
  for (int i = 0; i < 2; i++) {
    if (static_cast<int64_t>(r.written[i] - r.filtered[i]) > r.expected_size) std::abort();
  }
  return 0;
}
