// A scratch directory with one source file opened as an Archive at its start: the "packed data"
// that the packed reader's and the data pipe's tests read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "crypto/crc32.h"

namespace vyk::test {

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

inline uint32_t CrcOf(const std::vector<uint8_t>& v, size_t n) {
  return Crc32Update(kCrc32Seed, v.data(), n);
}

class ScratchSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/vyk_source_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
  }
  void TearDown() override {
    archive_.Close();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Writes bytes as the source file and opens archive_ on it.
  void WriteAndOpenSource(const std::vector<uint8_t>& bytes) {
    std::string path = dir_ + "/source.bin";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
    ASSERT_TRUE(archive_.Open(path.c_str()));
  }

  std::string dir_;
  Archive archive_;
};

}  // namespace vyk::test
