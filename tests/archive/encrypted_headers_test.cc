// Archives whose block headers are encrypted: the password comes from the options or is asked
// once, and a wrong one stops the walk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "archive/archive_fixture.h"

namespace vyk {
namespace {

using testing_support::Capture;
using testing_support::Captured;
using testing_support::OpenedArchive;
using testing_support::TempFile;

std::vector<uint8_t> EncryptedArchive(uint8_t version) {
  MainHeaderBlock main;
  main.flags = kMainPassword;
  main.encrypt_version = version;
  main.header_password = "secret";
  ArchiveWriter w(main);
  w.SetSaltSeed(99);
  w.AddFile(StoredFile("first", "1"));
  w.AddFile(StoredFile("second", "22"));
  w.AddEnd();
  return w.Finish();
}

std::vector<std::string> WalkNames(Archive& archive) {
  std::vector<std::string> names;
  while (archive.ReadNextHeader() > 0 && archive.current_block_type != kEndArcHead) {
    names.push_back(archive.file_header.file_name);
    archive.SkipToNextBlock();
  }
  return names;
}

// Standard input read from `text` while the object lives.
class StdinFrom {
 public:
  explicit StdinFrom(const std::string& text) : file_(std::vector<uint8_t>(text.begin(), text.end()), ".txt") {
    saved_ = dup(0);
    int fd = open(file_.path().c_str(), O_RDONLY);
    dup2(fd, 0);
    close(fd);
    clearerr(stdin);
  }
  ~StdinFrom() {
    dup2(saved_, 0);
    close(saved_);
    clearerr(stdin);
  }

 private:
  TempFile file_;
  int saved_;
};

TEST(EncryptedHeaders, RightPasswordWalksBothVersions) {
  for (uint8_t version : {uint8_t{29}, uint8_t{36}}) {
    OpenedArchive a(EncryptedArchive(version));
    strcpy(a.options.password, "secret");
    Captured io = Capture([&] {
      ASSERT_TRUE(a.archive.LocateArchive(false));
      EXPECT_TRUE(a.archive.headers_encrypted);
      EXPECT_EQ(WalkNames(a.archive), (std::vector<std::string>{"first", "second"}));
      EXPECT_EQ(a.archive.current_block_type, kEndArcHead);
    });
    EXPECT_EQ(io.err, "");
    EXPECT_EQ(Errors().exit_code(), RC_SUCCESS);
  }
}

TEST(EncryptedHeaders, PasswordIsAskedOnceDuringTheScan) {
  OpenedArchive a(EncryptedArchive(36));
  StdinFrom input("secret\n");
  Captured io = Capture([&] {
    ASSERT_TRUE(a.archive.LocateArchive(false));
    EXPECT_STREQ(a.options.password, "secret");
    EXPECT_EQ(WalkNames(a.archive), (std::vector<std::string>{"first", "second"}));
  });
  EXPECT_EQ(io.err, "\nEnter password for " + a.file.path().substr(a.file.path().rfind('/') + 1) + ": ");
}

TEST(EncryptedHeaders, WrongPasswordClosesTheArchive) {
  OpenedArchive a(EncryptedArchive(29));
  strcpy(a.options.password, "wrong");
  Captured io = Capture([&] {
    // The scan of the leading blocks meets the first encrypted header.
    ASSERT_TRUE(a.archive.LocateArchive(false));
  });
  EXPECT_FALSE(a.archive.IsOpened());
  EXPECT_TRUE(a.archive.damaged_header);
  EXPECT_EQ(Errors().exit_code(), RC_CRC);
  // A garbled size below 7 gives the corrupt-header message instead; both name the failure.
  const std::string encrypted = "\nEncrypted file:  CRC failed in " + a.file.path() + " (password incorrect ?)";
  EXPECT_TRUE(io.err == encrypted || io.err == "\n??? - the file header is corrupt") << io.err;
}

// An end block written with reserved space (flag 0x0004) may end in seven zero bytes that do not
// decrypt to what its checksum covers; such a block is accepted, and only such a block.
TEST(EncryptedHeaders, EndBlockWithReservedSpaceMayFailItsChecksum) {
  const struct {
    uint16_t flags;
    bool zero_tail;
    bool accepted;
  } cases[] = {
      {0x0004, true, true},
      {0x0000, true, false},   // without the flag the checksum counts
      {0x0004, false, false},  // the tail is not zero: an ordinary damaged header
  };
  for (const auto& c : cases) {
    MainHeaderBlock main;
    main.flags = kMainPassword;
    main.header_password = "secret";
    ArchiveWriter w(main);
    w.SetSaltSeed(7);
    w.AddFile(StoredFile("only", "1"));
    EndBlock end;
    end.flags = c.flags;
    // Two cipher blocks: the prefix lies in the first, the tail in the second.
    end.trailing_header_bytes.assign(16, 0x55);
    w.AddEnd(end);
    std::vector<uint8_t> bytes = w.Finish();
    const BlockInfo& info = w.blocks().back();
    ASSERT_EQ(info.type, kEndArcHead);
    const size_t tail = info.offset + info.stored_header_size - 7;
    for (size_t i = 0; i < 7; ++i) bytes[tail + i] = c.zero_tail ? 0 : static_cast<uint8_t>(bytes[tail + i] ^ 0xA5);
    OpenedArchive a(bytes);
    strcpy(a.options.password, "secret");
    Captured io = Capture([&] {
      ASSERT_TRUE(a.archive.LocateArchive(false));
      EXPECT_EQ(WalkNames(a.archive), (std::vector<std::string>{"only"}));
    });
    const std::string label = "flags " + std::to_string(c.flags) + (c.zero_tail ? " zero tail" : " other tail");
    if (c.accepted) {
      EXPECT_EQ(a.archive.current_block_type, kEndArcHead) << label;
      EXPECT_TRUE(a.archive.IsOpened()) << label;
      EXPECT_EQ(io.err, "") << label;
      EXPECT_EQ(Errors().exit_code(), RC_SUCCESS) << label;
    } else {
      EXPECT_FALSE(a.archive.IsOpened()) << label;
      EXPECT_EQ(io.err, "\nEncrypted file:  CRC failed in " + a.file.path() + " (password incorrect ?)") << label;
      EXPECT_EQ(Errors().exit_code(), RC_CRC) << label;
    }
  }
}

TEST(EncryptedHeaders, TruncatedSaltEndsQuietly) {
  std::vector<uint8_t> bytes = EncryptedArchive(29);
  bytes.resize(7 + 14 + 5);
  OpenedArchive a(bytes);
  strcpy(a.options.password, "secret");
  Captured io = Capture([&] {
    ASSERT_TRUE(a.archive.LocateArchive(false));
    EXPECT_EQ(a.archive.ReadNextHeader(), 0);
  });
  EXPECT_EQ(io.err, "");
  EXPECT_EQ(Errors().exit_code(), RC_SUCCESS);
}

}  // namespace
}  // namespace vyk
