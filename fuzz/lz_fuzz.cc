// libFuzzer target: the LZ decoder over memory, one or two entries per input (see
// lz_fuzz_input.h). Beyond the sanitizers' checks, plain output must never exceed the
// entry's expected size.
#include <cstdlib>

#include "fuzz/lz_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyk::test::LzFuzzResult r = vyk::test::RunLzFuzzInput(data, size);
  for (size_t written : r.written) {
    if (static_cast<int64_t>(written) > r.expected_size) std::abort();
  }
  return 0;
}
