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

TEST(Crc32, SplitUpdatesAndUnalignedLengthsMatchTheBitwiseRegister) {
  std::vector<uint8_t> data(1000);
  uint32_t x = 1;
  for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  for (size_t len : {0u, 1u, 7u, 8u, 9u, 63u, 1000u}) {
    uint32_t whole = Crc32Update(kCrc32Seed, data.data(), len);
    EXPECT_EQ(whole, ByteAtATime(kCrc32Seed, data.data(), len)) << len;
    for (size_t cut = 0; cut <= len; cut += 3) {
      uint32_t first = Crc32Update(kCrc32Seed, data.data(), cut);
      EXPECT_EQ(Crc32Update(first, data.data() + cut, len - cut), whole) << len << "/" << cut;
    }
  }
}

}  // namespace
}  // namespace vyk
