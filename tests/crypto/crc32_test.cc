#include "crypto/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vyk {
namespace {

uint32_t ByteAtATime(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

TEST(Crc32, CheckValueAndEmptyInput) {
  // Works before the table is built explicitly.
  EXPECT_EQ(~Crc32Update(kCrc32Seed, "123456789", 9), 0xCBF43926u);
  InitCrc32Table();
  EXPECT_EQ(~Crc32Update(kCrc32Seed, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(0x12345678u, "x", 0), 0x12345678u);
}

// Every way of computing the register (tables, and carry-less multiplication of 128 or 512
// bits where the processor has it) must give the bitwise register for every length and
// alignment, including the lengths where one way hands the rest to the next slower one.
class Crc32Paths : public ::testing::TestWithParam<Crc32Method> {
 protected:
  void SetUp() override {
    if (!Crc32UseMethod(GetParam())) GTEST_SKIP() << "not available on this processor";
  }
  void TearDown() override { Crc32UseMethod(Crc32Method::kFold512); }
};

TEST_P(Crc32Paths, SplitUpdatesAndUnalignedLengthsMatchTheBitwiseRegister) {
  std::vector<uint8_t> data(1100);
  uint32_t x = 1;
  for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  for (size_t len : {0u, 1u, 7u, 8u, 9u, 63u, 64u, 65u, 127u, 128u, 200u, 255u, 256u, 257u, 319u, 320u, 511u, 512u, 1000u, 1090u}) {
    for (size_t offset : {0u, 1u, 3u, 8u}) {
      const uint8_t* p = data.data() + offset;
      uint32_t whole = Crc32Update(kCrc32Seed, p, len);
      EXPECT_EQ(whole, ByteAtATime(kCrc32Seed, p, len)) << len << "@" << offset;
      for (size_t cut = 0; cut <= len; cut += 37) {
        uint32_t first = Crc32Update(kCrc32Seed, p, cut);
        EXPECT_EQ(Crc32Update(first, p + cut, len - cut), whole) << len << "/" << cut;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TablesAndFolding, Crc32Paths,
                         ::testing::Values(Crc32Method::kTables, Crc32Method::kFold128, Crc32Method::kFold512),
                         [](const ::testing::TestParamInfo<Crc32Method>& info) {
                           switch (info.param) {
                             case Crc32Method::kTables: return "Tables";
                             case Crc32Method::kFold128: return "Fold128";
                             default: return "Fold512";
                           }
                         });

}  // namespace
}  // namespace vyk
