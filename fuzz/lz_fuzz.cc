// libFuzzer target: the LZ decoder over memory, one or two entries per input (see
// lz_fuzz_input.h). Beyond the sanitizers' checks, plain output must never exceed the
// entry's expected size (filtered output is written in full).
#include <cstdlib>

#include "fuzz/lz_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyk::test::LzFuzzResult r = vyk::test::RunLzFuzzInput(data, size);
  for (int i = 0; i < 2; i++) {
    if (static_cast<int64_t>(r.written[i] - r.filtered[i]) > r.expected_size) std::abort();
  }
  return 0;
}
