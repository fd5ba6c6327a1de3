// The header buffer: bounded getters, the checksum ranges, and taking in encrypted bytes in
// whole cipher blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "archive/archive_fixture.h"
#include "archive/header_reader.h"
#include "crypto/crc32.h"
#include "crypto/decryptor.h"
#include "pack/aes_encryptor.h"

namespace vyk {
namespace {

using testing_support::TempFile;

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), static_cast<uint8_t>(1));
  return v;
}

TEST(HeaderReader, GettersStayInsideTheBytesTakenIn) {
  TempFile file(Counting(12));
  File f;
  ASSERT_TRUE(f.Open(file.path().c_str()));
  HeaderReader reader(f);
  EXPECT_EQ(reader.Fill(7), 7);
  EXPECT_EQ(reader.Get2(), 0x0201u);
  EXPECT_EQ(reader.Get1(), 3u);
  EXPECT_EQ(reader.Get4(), 0x07060504u);
  // Nothing left: zero, and the position stays.
  EXPECT_EQ(reader.Get1(), 0u);
  EXPECT_EQ(reader.read_position(), 7);
  EXPECT_EQ(reader.Fill(10), 5);  // only five more bytes in the file
  EXPECT_EQ(reader.data_size(), 12);
  uint8_t bytes[8];
  memset(bytes, 0xCC, sizeof(bytes));
  reader.GetBytes(bytes, 6);  // one more than there is
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), std::vector<uint8_t>(6, 0));
  EXPECT_EQ(bytes[6], 0xCC);
  EXPECT_EQ(reader.read_position(), 7);
  EXPECT_EQ(reader.Get4(), 0x0B0A0908u);
  EXPECT_EQ(reader.Get2(), 0u);  // one byte left, two asked
  EXPECT_EQ(reader.Get1(), 12u);
}

TEST(HeaderReader, ChecksumRanges) {
  const std::vector<uint8_t> bytes = Counting(20);
  TempFile file(bytes);
  File f;
  ASSERT_TRUE(f.Open(file.path().c_str()));
  HeaderReader reader(f);
  reader.Fill(2);
  EXPECT_EQ(reader.GetChecksum(false), 0xFFFFFFFFu);  // fewer than 3 bytes
  reader.Fill(18);
  reader.Get4();
  reader.Get4();
  EXPECT_EQ(reader.GetChecksum(false), Crc32Update(kCrc32Seed, bytes.data() + 2, 18));
  EXPECT_EQ(reader.GetChecksum(true), Crc32Update(kCrc32Seed, bytes.data() + 2, 6));
}

TEST(HeaderReader, EncryptedBytesComeInWholeBlocks) {
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<uint8_t> plain = Counting(48);
  std::vector<uint8_t> cipher = plain;
  AesEncryptor encryptor;
  encryptor.InitFromPassword("secret", salt, false);
  encryptor.EncryptCbc(cipher.data(), cipher.size());

  for (size_t file_size : {size_t{48}, size_t{20}}) {
    TempFile file(std::vector<uint8_t>(cipher.begin(), cipher.begin() + file_size));
    File f;
    ASSERT_TRUE(f.Open(file.path().c_str()));
    Decryptor decryptor;
    SetDecryptionKey(decryptor, "secret", salt, false, false);
    HeaderReader reader(f, &decryptor);
    EXPECT_EQ(reader.Fill(7), 7);
    EXPECT_EQ(reader.buffer_size(), 16);
    EXPECT_EQ(f.Tell(), 16);
    if (file_size == 48) {
      // Nine decrypted bytes are spare; 24 more are needed, read as two blocks.
      EXPECT_EQ(reader.Fill(33), 33);
      EXPECT_EQ(reader.buffer_size(), 48);
      EXPECT_EQ(reader.data_size(), 40);
      EXPECT_EQ(std::vector<uint8_t>(reader.data(), reader.data() + 40),
                std::vector<uint8_t>(plain.begin(), plain.begin() + 40));
      // The rest of the last block is already there: nothing more is read.
      EXPECT_EQ(reader.Fill(8), 8);
      EXPECT_EQ(f.Tell(), 48);
      EXPECT_EQ(reader.data()[47], plain[47]);
    } else {
      // Four bytes of a block are all the file has: only what was read counts as taken in.
      EXPECT_EQ(reader.Fill(33), 13);
      EXPECT_EQ(reader.data_size(), 20);
      EXPECT_EQ(std::vector<uint8_t>(reader.data(), reader.data() + 16),
                std::vector<uint8_t>(plain.begin(), plain.begin() + 16));
    }
  }
}

}  // namespace
}  // namespace vyk
