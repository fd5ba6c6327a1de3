// libFuzzer target: filter code prepared and run on arbitrary memory (see filter_vm_fuzz_run.h).
#include "fuzz/filter_vm_fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyk::test::RunFilterVmFuzzInput(data, size);
  return 0;
}
