// Looking ahead for the salts of coming entries: which keys start deriving early, and that the
// archive is left exactly where and as it was.
#include "archive/key_read_ahead.h"

#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive_fixture.h"
#include "crypto/decryptor.h"
#include "crypto/derived_keys.h"
#include "crypto/key_setup.h"
#include "crypto/key_workers.h"

namespace vyk {
namespace {

using testing_support::OpenedArchive;

constexpr char kPassword[] = "pw";

std::array<uint8_t, 8> SaltOf(int i) { return {static_cast<uint8_t>(i), 0x5A, 1, 2, 3, 4, 5, 6}; }

EntryBlock Encrypted(int i, uint8_t version = 36) {
  EntryBlock e = StoredFile("e" + std::to_string(i), "data of entry " + std::to_string(i));
  e.password = kPassword;
  e.salt = SaltOf(i);
  e.unp_ver = version;
  return e;
}

class KeyReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetKeyWorkerLimit(2);  // a window of four entries
    if (KeyWorkerCount() != 2) GTEST_SKIP() << "needs three usable cores";
    ClearKeyCache();
    before_ = DerivedAheadCount();
  }
  void TearDown() override {
    SetKeyWorkerLimit(-1);
    ClearKeyCache();
  }

  // Whether the key for this salt (nullptr: none) was derived ahead; takes it.
  static bool TakenAhead(const std::optional<std::array<uint8_t, 8>>& salt, bool preserve) {
    uint8_t key[16], iv[16];
    return TakeDerivedAhead(kPassword, salt ? salt->data() : nullptr, preserve, key, iv);
  }

  uint32_t before_ = 0;
};

// From the first entry, one look: the entries listed as expected have their keys derived ahead,
// the others not, and no other derivation runs.
TEST_F(KeyReadAheadTest, OneLookFromTheFirstEntry) {
  EntryBlock unsalted = Encrypted(90);
  unsalted.salt.reset();
  EntryBlock damaged = Encrypted(91);
  damaged.header_crc_override = 0x1234;
  EntryBlock directory = DirectoryEntry("dir");
  directory.password = kPassword;
  struct Case {
    const char* label;
    std::vector<EntryBlock> following;
    std::vector<bool> expected;  // per following block: its key derived ahead
  } cases[] = {
      {"a window of four", {Encrypted(1), Encrypted(2, 29), Encrypted(3), Encrypted(4), Encrypted(5), Encrypted(6)},
       {true, true, true, true, false, false}},
      {"other blocks are passed over",
       {StoredFile("plain", "p"), directory, CommentBlock("c"), Encrypted(1), StoredFile("plain2", "q"), Encrypted(2)},
       {false, false, false, true, false, true}},
      {"an entry without salt", {unsalted, Encrypted(1)}, {true, true}},
      {"older ciphers have no key but take their place", {Encrypted(1, 20), Encrypted(2), Encrypted(3), Encrypted(4), Encrypted(5)},
       {false, true, true, true, false}},
      {"the walk ends at an authenticity block", {Encrypted(1), AvBlock(), Encrypted(2)}, {true, false, false}},
      {"a damaged header ends the look", {Encrypted(1), damaged, Encrypted(2)}, {true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<EntryBlock> entries = {Encrypted(0)};
    entries.insert(entries.end(), c.following.begin(), c.following.end());
    OpenedArchive a(BuildArchive(entries));
    ASSERT_TRUE(a.archive.LocateArchive(false));
    ASSERT_GT(a.archive.ReadNextHeader(), 0);
    const int64_t position = a.archive.Tell();
    const int64_t current = a.archive.current_block_pos;
    const int64_t next = a.archive.next_block_pos;
    a.archive.ReadAheadEntryKeys(kPassword);
    EXPECT_EQ(a.archive.Tell(), position);
    EXPECT_EQ(a.archive.current_block_pos, current);
    EXPECT_EQ(a.archive.next_block_pos, next);
    EXPECT_STREQ(a.archive.file_header.file_name, "e0");

    uint32_t queued = 0;
    for (bool e : c.expected) queued += e;
    testing_support::WaitForDerivedAhead(before_ + queued);
    for (size_t i = 0; i < c.following.size(); ++i) {
      const EntryBlock& e = c.following[i];
      EXPECT_EQ(TakenAhead(e.salt, KeyPreservesInput(e.unp_ver)), c.expected[i]) << "block " << i;
    }
    EXPECT_FALSE(TakenAhead(entries[0].salt, true)) << "the current entry's own key";
    StopDerivingAhead();
    EXPECT_EQ(DerivedAheadCount(), before_ + queued);
    before_ = DerivedAheadCount();
  }
}

TEST_F(KeyReadAheadTest, TheWindowMovesWithTheWalkAndTheKeysAreRight) {
  std::vector<EntryBlock> entries;
  for (int i = 0; i < 8; ++i) entries.push_back(Encrypted(i));
  OpenedArchive a(BuildArchive(entries));
  ASSERT_TRUE(a.archive.LocateArchive(false));
  ASSERT_GT(a.archive.ReadNextHeader(), 0);
  a.archive.ReadAheadEntryKeys(kPassword);  // e1..e4
  testing_support::WaitForDerivedAhead(before_ + 4);
  a.archive.SkipToNextBlock();
  ASSERT_GT(a.archive.ReadNextHeader(), 0);
  a.archive.ReadAheadEntryKeys(kPassword);  // e5 joins
  testing_support::WaitForDerivedAhead(before_ + 5);
  EXPECT_FALSE(TakenAhead(entries[6].salt, true));
  for (int i = 1; i <= 5; ++i) {
    Decryptor d;
    SetDecryptionKey(d, kPassword, entries[i].salt->data(), false, true);
    uint8_t key[16], iv[16];
    DeriveKeyAndIv(kPassword, entries[i].salt->data(), true, key, iv);
    EXPECT_EQ(memcmp(d.key, key, 16), 0) << i;
    EXPECT_EQ(memcmp(d.iv, iv, 16), 0) << i;
    // Taken by the key setup: nothing is left over.
    EXPECT_FALSE(TakenAhead(entries[i].salt, true)) << i;
  }
  // Another password starts over: the keys ahead are asked for with it.
  a.archive.ReadAheadEntryKeys("other");
  testing_support::WaitForDerivedAhead(before_ + 9);
  uint8_t key[16], iv[16];
  EXPECT_TRUE(TakeDerivedAhead("other", entries[2].salt->data(), true, key, iv));
}

TEST_F(KeyReadAheadTest, LookingGoesOnOnceTheWalkGetsThroughADamagedHeader) {
  EntryBlock damaged = Encrypted(2);
  damaged.header_crc_override = 0x1234;
  std::vector<EntryBlock> entries = {Encrypted(0), Encrypted(1), damaged, Encrypted(3), Encrypted(4)};
  OpenedArchive a(BuildArchive(entries));
  ASSERT_TRUE(a.archive.LocateArchive(false));
  testing_support::Capture([&] {
    for (int i = 0; i <= 2; ++i) {
      ASSERT_GT(a.archive.ReadNextHeader(), 0);
      a.archive.ReadAheadEntryKeys(kPassword);
      a.archive.SkipToNextBlock();
    }
  });
  EXPECT_TRUE(a.archive.damaged_header);
  testing_support::WaitForDerivedAhead(before_ + 3);
  for (int i : {1, 3, 4}) EXPECT_TRUE(TakenAhead(entries[i].salt, true)) << i;
  EXPECT_FALSE(TakenAhead(entries[2].salt, true));
}

TEST_F(KeyReadAheadTest, EncryptedHeadersHaveTheNextHeaderKeyDerivedAhead) {
  MainHeaderBlock main;
  main.flags = kMainPassword;
  main.encrypt_version = 36;
  main.header_password = kPassword;
  ArchiveWriter w(main);
  w.SetSaltSeed(7);
  w.AddFile(StoredFile("first", "1"));
  w.AddFile(StoredFile("second", "22"));
  w.AddEnd();
  OpenedArchive a(w.Finish());
  strcpy(a.options.password, kPassword);
  ASSERT_TRUE(a.archive.LocateArchive(false));
  const std::vector<BlockInfo>& blocks = w.blocks();
  ASSERT_EQ(blocks.size(), 4u);  // main header, two entries, end
  std::vector<uint8_t> bytes = ReadFileBytes(a.file.path());
  auto header_salt = [&](int block) {
    std::array<uint8_t, 8> salt;
    memcpy(salt.data(), bytes.data() + blocks[block].offset, 8);
    return std::optional<std::array<uint8_t, 8>>(salt);
  };
  // The scan of the leading blocks read the first entry's header, so the second one's key was
  // asked for then; the walk reads the first again (its key cached) and the second with the key
  // from the worker, and asks for the end block's.
  testing_support::WaitForDerivedAhead(before_ + 1);
  ASSERT_GT(a.archive.ReadNextHeader(), 0);
  EXPECT_STREQ(a.archive.file_header.file_name, "first");
  a.archive.SkipToNextBlock();
  ASSERT_GT(a.archive.ReadNextHeader(), 0);
  EXPECT_STREQ(a.archive.file_header.file_name, "second");
  EXPECT_FALSE(TakenAhead(header_salt(2), true)) << "taken by the walk";
  testing_support::WaitForDerivedAhead(before_ + 2);
  EXPECT_TRUE(TakenAhead(header_salt(3), true));
  a.archive.SkipToNextBlock();
  ASSERT_GT(a.archive.ReadNextHeader(), 0);
  EXPECT_EQ(a.archive.current_block_type, kEndArcHead);
  // Nothing follows the end block.
  StopDerivingAhead();
  EXPECT_EQ(DerivedAheadCount(), before_ + 2);
}

}  // namespace
}  // namespace vyk
