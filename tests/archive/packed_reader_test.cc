// The packed reader: the entry's packed bytes from its archive, decrypted in place, the packed
// checksum of a split part, and the stop at a missing next volume.
#include "archive/packed_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/block_records.h"
#include "crypto/crc32.h"
#include "pack/aes_encryptor.h"
#include "support/file.h"
#include "tests/archive/scratch_source.h"

namespace vyk {
namespace {

using test::CrcOf;
using test::Pattern;

// The reader reads the scratch source through an Archive object simply opened on it, positioned
// at the start of the "packed data".
class PackedReaderTest : public test::ScratchSourceTest {
 protected:
  void OpenSource(const std::vector<uint8_t>& bytes) {
    WriteAndOpenSource(bytes);
    reader_.source = &archive_;
  }

  PackedReader reader_;
};

TEST_F(PackedReaderTest, ReadPackedNeverPassesTheEntrysData) {
  std::vector<uint8_t> bytes = Pattern(300, 1);
  OpenSource(bytes);
  reader_.packed_left = 100;
  std::vector<uint8_t> buf(32768, 0xEE);
  EXPECT_EQ(reader_.ReadPacked(buf.data(), 32768), 100);
  EXPECT_EQ(0, memcmp(buf.data(), bytes.data(), 100));
  EXPECT_EQ(buf[100], 0xEE);
  EXPECT_EQ(reader_.packed_read, 100u);
  EXPECT_EQ(reader_.packed_left, 0u);
  EXPECT_EQ(reader_.ReadPacked(buf.data(), 32768), 0);
  EXPECT_FALSE(reader_.next_volume_missing);
  // Small requests are served in order from the remaining data.
  reader_.packed_left = 50;
  EXPECT_EQ(reader_.ReadPacked(buf.data(), 16), 16);
  EXPECT_EQ(0, memcmp(buf.data(), bytes.data() + 100, 16));
  EXPECT_EQ(reader_.ReadPacked(buf.data(), 64), 34);
  EXPECT_EQ(0, memcmp(buf.data(), bytes.data() + 116, 34));
}

TEST_F(PackedReaderTest, ReadPackedFailsOnAClosedSource) {
  OpenSource(Pattern(64, 2));
  reader_.packed_left = 64;
  archive_.Close();
  uint8_t buf[64];
  EXPECT_EQ(reader_.ReadPacked(buf, 64), -1);
  PackedReader no_source;
  no_source.packed_left = 10;
  EXPECT_EQ(no_source.ReadPacked(buf, 64), -1);
}

TEST_F(PackedReaderTest, SplitPartChecksumsPackedBytesAndStopsWhenTheNextVolumeIsMissing) {
  std::vector<uint8_t> bytes = Pattern(200, 3);
  OpenSource(bytes);
  archive_.file_header.flags = kFileSplitAfter;
  reader_.packed_left = 120;
  reader_.continues_next_volume = true;
  std::vector<uint8_t> buf(64);
  EXPECT_EQ(reader_.ReadPacked(buf.data(), 64), 64);
  EXPECT_FALSE(reader_.next_volume_missing);
  // The part ends exactly at this request's end: the switch is tried at once, and fails.
  EXPECT_EQ(reader_.ReadPacked(buf.data(), 56), -1);
  EXPECT_TRUE(reader_.next_volume_missing);
  EXPECT_EQ(reader_.packed_crc, CrcOf(bytes, 120));
  EXPECT_EQ(reader_.packed_read, 120u);
}

TEST_F(PackedReaderTest, PackedChecksumOnlyForSplitEntriesAndTheOverridingHeader) {
  std::vector<uint8_t> bytes = Pattern(40, 4);
  OpenSource(bytes);
  uint8_t buf[64];
  reader_.packed_left = 20;
  EXPECT_EQ(reader_.ReadPacked(buf, 64), 20);
  EXPECT_EQ(reader_.packed_crc, kCrc32Seed);
  DataHeader split_data_header;
  split_data_header.flags = kFileSplitAfter;
  reader_.header_override = &split_data_header;
  reader_.packed_left = 20;
  EXPECT_EQ(reader_.ReadPacked(buf, 64), 20);
  EXPECT_EQ(reader_.packed_crc, Crc32Update(kCrc32Seed, bytes.data() + 20, 20));
}

TEST_F(PackedReaderTest, DecryptsWholeBlocksInPlace) {
  std::vector<uint8_t> plain = Pattern(48, 7);
  std::vector<uint8_t> cipher = plain;
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  AesEncryptor enc;
  enc.InitFromPassword("secret", salt, false);
  enc.EncryptCbc(cipher.data(), cipher.size());
  OpenSource(cipher);

  // A damaged entry whose packed size is not a multiple of 16: the block holding its end is
  // still decrypted as a whole (here the buffer already holds that block's remaining bytes).
  reader_.SetDecryption(29, "secret", salt, false);
  EXPECT_EQ(reader_.decryption_method, 29);
  reader_.packed_left = 20;
  std::vector<uint8_t> buf(cipher.begin(), cipher.begin() + 32);
  EXPECT_EQ(reader_.ReadPacked(buf.data(), 32), 20);
  EXPECT_EQ(0, memcmp(buf.data(), plain.data(), 32));

  // The chain continues with the next call.
  std::vector<uint8_t> rest(cipher.begin() + 32, cipher.end());
  archive_.Seek(32, kSeekSet);
  reader_.packed_left = 16;
  EXPECT_EQ(reader_.ReadPacked(rest.data(), 16), 16);
  EXPECT_EQ(0, memcmp(rest.data(), plain.data() + 32, 16));
}

TEST_F(PackedReaderTest, DecryptionNeverTouchesBytesBeyondTheRequest) {
  std::vector<uint8_t> cipher = Pattern(32, 8);
  OpenSource(cipher);
  reader_.SetDecryption(29, "pw", nullptr, false);
  reader_.packed_left = 32;
  std::vector<uint8_t> buf(32, 0x5C);
  EXPECT_EQ(reader_.ReadPacked(buf.data(), 20), 20);
  for (int i = 20; i < 32; i++) EXPECT_EQ(buf[i], 0x5C) << i;
  EXPECT_NE(0, memcmp(buf.data(), cipher.data(), 16));          // first block decrypted
  EXPECT_EQ(0, memcmp(buf.data() + 16, cipher.data() + 16, 4));  // partial block left as read
}

TEST_F(PackedReaderTest, EmptyPasswordReadsUndecrypted) {
  std::vector<uint8_t> cipher = Pattern(32, 9);
  OpenSource(cipher);
  reader_.SetDecryption(29, "", nullptr, false);
  EXPECT_EQ(reader_.decryption_method, 0);
  reader_.packed_left = 32;
  uint8_t buf[32];
  EXPECT_EQ(reader_.ReadPacked(buf, 32), 32);
  EXPECT_EQ(0, memcmp(buf, cipher.data(), 32));
}

}  // namespace
}  // namespace vyk
