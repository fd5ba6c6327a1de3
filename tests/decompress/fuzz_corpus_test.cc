// Replays the filter fuzz corpora (fuzz/corpus/filter_vm, fuzz/corpus/filter_record) through the
// same runs as the fuzz targets, under the ordinary test build and its sanitizers.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/filter_record_fuzz_run.h"
#include "fuzz/filter_vm_fuzz_run.h"

namespace vyk::test {
namespace {

// A directory that cannot be opened yields an empty list rather than an error; the minimum counts
// asserted by both tests turn that into a failure, so a wrong path cannot pass by replaying
// nothing.
std::vector<std::vector<uint8_t>> Corpus(const std::string& name) {
  const std::string dir_name = std::string(VYK_SOURCE_DIR) + "/fuzz/corpus/" + name;
  std::vector<std::string> files;
  if (DIR* dir = opendir(dir_name.c_str())) {
    while (dirent* e = readdir(dir)) {
      // Leaves out "." and ".." along with hidden files.
      if (e->d_name[0] != '.') files.push_back(dir_name + "/" + e->d_name);
    }
    closedir(dir);
  }
  // readdir promises no order, so sorting keeps the replay order the same from run to run.
  std::sort(files.begin(), files.end());
  std::vector<std::vector<uint8_t>> inputs;
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

TEST(FuzzCorpus, FilterVm) {
  const auto inputs = Corpus("filter_vm");
  ASSERT_GE(inputs.size(), 10u);
  for (const auto& input : inputs) RunFilterVmFuzzInput(input.data(), input.size());
}

TEST(FuzzCorpus, FilterRecord) {
  const auto inputs = Corpus("filter_record");
  ASSERT_GE(inputs.size(), 5u);
  // Nothing is compared here; a bad input shows up through the run itself, such as a crash or
  // sanitizer report.
  for (const auto& input : inputs) RunFilterRecordFuzzInput(input.data(), input.size());
}

}  // namespace
}  // namespace vyk::test
