// Replays the checked-in corpora of the block-reader, encoded-name and key-setup fuzz targets
// through the same runs as the targets, under the ordinary builds and their sanitizers. A
// corpus that is missing or empty fails: the replay would check nothing.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/block_reader_fuzz_run.h"
#include "fuzz/key_setup_fuzz_run.h"
#include "fuzz/name_decoder_fuzz_run.h"

namespace vyk {
namespace {

std::vector<std::vector<uint8_t>> Corpus(const std::string& name) {
  const std::string dir = std::string(VYK_SOURCE_DIR) + "/fuzz/corpus/" + name;
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  std::vector<std::vector<uint8_t>> inputs;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

TEST(FuzzCorpusReplay, BlockReaderWalksEveryInput) {
  const auto inputs = Corpus("block_reader");
  ASSERT_FALSE(inputs.empty());
  char pattern[] = "/tmp/vyk_block_replay_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/input.vyk";
  int walked_past_main = 0;
  for (const auto& input : inputs) {
    const int headers = fuzz::RunBlockReader(path, input.data(), input.size());
    ASSERT_GE(headers, 0);
    if (headers > 0) ++walked_past_main;
  }
  // The seeds are real block streams: most of them must give at least one header.
  EXPECT_GT(walked_past_main, static_cast<int>(inputs.size()) / 2);
  unlink(path.c_str());
  rmdir(pattern);
}

TEST(FuzzCorpusReplay, NameDecoderStaysInsideItsBuffers) {
  const auto inputs = Corpus("name_decoder");
  ASSERT_FALSE(inputs.empty());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_TRUE(fuzz::RunNameDecoder(inputs[i].data(), inputs[i].size())) << "input " << i;
  }
}

TEST(FuzzCorpusReplay, KeySetupRoundTripsThroughTheCache) {
  const auto inputs = Corpus("key_setup");
  ASSERT_FALSE(inputs.empty());
  ClearKeyCache();
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_TRUE(fuzz::RunKeySetup(inputs[i].data(), inputs[i].size())) << "input " << i;
  }
}

}  // namespace
}  // namespace vyk
