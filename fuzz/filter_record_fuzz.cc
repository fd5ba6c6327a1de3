// libFuzzer target: filter records inside LZ streams (see filter_record_fuzz_run.h).
#include "fuzz/filter_record_fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyk::test::RunFilterRecordFuzzInput(data, size);
  return 0;
}
