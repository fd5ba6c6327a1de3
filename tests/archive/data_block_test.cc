// The archive comment and the data of data blocks: every way a comment block is read, shown,
// refused or reported.
#include <gtest/gtest.h>

#include <string>

#include "archive/archive_fixture.h"
#include "pack/comment_writer.h"
#include "support/strings.h"

namespace vyk {
namespace {

using testing_support::Capture;
using testing_support::Captured;
using testing_support::OpenedArchive;

std::string LongText() {
  std::string s;
  for (int i = 0; s.size() < 3000; ++i) s += "comment line " + std::to_string(i % 7) + "\n";
  return s;
}

struct ShowResult {
  Captured io;
  int exit_code;
  std::string next_name;  // the first entry the walk reads after the comment was shown
};

// Shows the archive comment of an archive made of `blocks` behind `main`, then reads on.
ShowResult Show(const std::vector<EntryBlock>& blocks, const MainHeaderBlock& main = {},
                const std::string& password = "") {
  std::vector<EntryBlock> all = blocks;
  all.push_back(StoredFile("entry.txt", "x"));
  OpenedArchive a(BuildArchive(all, main));
  ShowResult r;
  r.io = Capture(
      [&] {
        ASSERT_TRUE(a.archive.LocateArchive(false));
        CopyBounded(a.options.password, password.c_str(), sizeof(a.options.password));
        a.archive.ShowArchiveComment();
        // The walk goes on from the first block after the main header.
        while (a.archive.ReadNextHeader() > 0 && a.archive.current_block_type != kFileHead) {
          a.archive.SkipToNextBlock();
        }
        r.next_name = a.archive.file_header.file_name;
      },
      true);
  r.exit_code = Errors().exit_code();
  return r;
}

EntryBlock With(EntryBlock block, const std::function<void(EntryBlock&)>& change) {
  change(block);
  return block;
}

const std::array<uint8_t, 8> kSalt = {9, 8, 7, 6, 5, 4, 3, 2};

struct CommentCase {
  const char* label;
  std::vector<EntryBlock> blocks;
  std::string password;
  std::string out;  // standard output of ShowArchiveComment
  std::string err;
  int exit_code;
};

void PrintTo(const CommentCase& c, std::ostream* os) { *os << c.label; }

class ArchiveCommentTest : public ::testing::TestWithParam<CommentCase> {};

TEST_P(ArchiveCommentTest, ShowsOrRefusesTheComment) {
  const CommentCase& c = GetParam();
  ShowResult r = Show(c.blocks, {}, c.password);
  EXPECT_EQ(r.io.out, c.out);
  EXPECT_EQ(r.io.err, c.err);
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.next_name, "entry.txt");
}

const CommentCase kCommentCases[] = {
    {"stored", {CommentBlock("Hello, world")}, "", "\nHello, world\n", "", RC_SUCCESS},
    {"cut_at_end_of_text", {CommentBlock("Hello\x1A" "more text")}, "", "\nHello\n", "", RC_SUCCESS},
    {"sixteen_bit", {WideCommentBlock(u"Hi")}, "", "\nHi\n", "", RC_SUCCESS},
    {"sixteen_bit_cyrillic", {WideCommentBlock(u"\u041F\u0440\u0438")}, "", "\n\xD0\x9F\xD1\x80\xD0\xB8\n", "",
     RC_SUCCESS},
    {"packed", {PackedCommentBlock(LongText(), 3)}, "", "\n" + LongText() + "\n", "", RC_SUCCESS},
    {"packed_version_36", {PackedCommentBlock(LongText(), 5, 36)}, "", "\n" + LongText() + "\n", "", RC_SUCCESS},
    {"colour_shown", {CommentBlock("\x1b[1;32mgreen\x1b[0m")}, "", "\n\x1b[1;32mgreen\x1b[0m\n", "", RC_SUCCESS},
    // Unsafe comments are read and not printed; the line break before them is.
    {"keyboard_redefinition", {CommentBlock("a\x1b[0;65;\"dir\";13p")}, "", "\n", "", RC_SUCCESS},
    {"title", {CommentBlock("a\x1b]2;owned\x07")}, "", "\n", "", RC_SUCCESS},
    {"cursor", {CommentBlock("text\x1b[1A\x1b[2Kcover")}, "", "\n", "", RC_SUCCESS},
    {"encrypted_without_password", {EncryptedDataBlock(CommentBlock("secret"), "pw", kSalt)}, "", "", "",
     RC_SUCCESS},
    {"encrypted_with_password", {EncryptedDataBlock(CommentBlock("secret"), "pw", kSalt)}, "pw", "\nsecret\n", "",
     RC_SUCCESS},
    {"encrypted_packed_36", {EncryptedDataBlock(PackedCommentBlock(LongText(), 3, 36), "pw", kSalt)}, "pw",
     "\n" + LongText() + "\n", "", RC_SUCCESS},
    {"encrypted_wrong_password", {EncryptedDataBlock(CommentBlock("secret"), "pw", kSalt)}, "PW", "",
     "\nERROR: Corrupt CMT data block", RC_CRC},
    {"method_7", {With(CommentBlock("x"), [](EntryBlock& b) { b.method = '7'; })}, "", "",
     "\nWARNING: Unknown data header format, ignored", RC_SUCCESS},
    {"version_37", {With(CommentBlock("x"), [](EntryBlock& b) { b.unp_ver = 37; })}, "", "",
     "\nWARNING: Unknown data header format, ignored", RC_SUCCESS},
    {"oversized", {With(CommentBlock("x"), [](EntryBlock& b) { b.unp_size_override = 0xFFFFFFF0u; })}, "", "",
     "\nWARNING: Unknown data header format, ignored", RC_SUCCESS},
    {"wrong_crc", {With(CommentBlock("Hello"), [](EntryBlock& b) { b.data_crc_override = 1; })}, "", "",
     "\nERROR: Corrupt CMT data block", RC_CRC},
    {"damaged_stream",
     {With(PackedCommentBlock(LongText(), 3), [](EntryBlock& b) { (*b.packed_data)[20] ^= 0x55; })}, "", "",
     "\nERROR: Corrupt CMT data block", RC_CRC},
    {"truncated_stream",
     {With(PackedCommentBlock(LongText(), 3), [](EntryBlock& b) { b.packed_data->resize(10); })}, "", "",
     "\nERROR: Corrupt CMT data block", RC_CRC},
    // A decoder version this program does not decode: the data fail their check.
    {"version_20", {With(PackedCommentBlock(LongText(), 3), [](EntryBlock& b) { b.unp_ver = 20; })}, "", "",
     "\nERROR: Corrupt CMT data block", RC_CRC},
    // A damaged comment header is no comment block: nothing is shown, and the walk reports the
    // header when it reaches it.
    {"damaged_header", {With(CommentBlock("x"), [](EntryBlock& b) { b.header_crc_override = 0xBAD; })}, "",
     "", "\nCMT- ??? - the file header is corrupt", RC_WARNING},
    // An empty comment is no comment.
    {"empty", {CommentBlock("")}, "", "", "", RC_SUCCESS},
    // The comment is the first "CMT" block; a stream block before it is passed over.
    {"behind_a_stream_block", {StreamBlock(u"s"), CommentBlock("found")}, "", "\nfound\n", "", RC_SUCCESS},
};

INSTANTIATE_TEST_SUITE_P(Comments, ArchiveCommentTest, ::testing::ValuesIn(kCommentCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ArchiveComment, OldStyleCommentInTheMainHeaderIsNeverShown) {
  MainHeaderBlock main;
  main.flags = kMainComment;
  main.embedded = OldCommentBlock("old comment");
  ShowResult r = Show({}, main);
  EXPECT_EQ(r.io.out, "");
  EXPECT_EQ(r.io.err, "");
  EXPECT_EQ(r.next_name, "entry.txt");
}

TEST(ArchiveComment, NoCommentBlockNoComment) {
  ShowResult r = Show({});
  EXPECT_EQ(r.io.out, "");
  EXPECT_EQ(r.io.err, "");
}

// The data-block reader checks the header once more, over all of it, before it reads the data.
TEST(DataBlock, HeaderThatFailsItsCheckIsNotRead) {
  OpenedArchive a(BuildArchive({CommentBlock("text")}));
  GrowArray<uint8_t> text;
  Captured io = Capture([&] {
    ASSERT_TRUE(a.archive.LocateArchive(false));
    ASSERT_GT(a.archive.ReadNextHeader(), 0);
    a.archive.computed_header_crc ^= 1;
    EXPECT_EQ(a.archive.LoadCommentText(text), 0);
  });
  EXPECT_EQ(io.err, "\nERROR: Corrupt data header found, ignored");
  EXPECT_EQ(Errors().exit_code(), RC_CRC);
  EXPECT_TRUE(text.Empty());
}

// A data block read into a file, as extraction of a named data block would.
TEST(DataBlock, ReadsIntoADestinationFile) {
  OpenedArchive a(BuildArchive({PackedCommentBlock(LongText(), 3)}));
  testing_support::TempFile out_file({});
  Capture([&] {
    ASSERT_TRUE(a.archive.LocateArchive(false));
    ASSERT_GT(a.archive.ReadNextHeader(), 0);
    File out;
    ASSERT_TRUE(out.Create(out_file.path().c_str()));
    EXPECT_TRUE(a.archive.ReadDataBlock(nullptr, &out));
    out.Close();
  });
  const std::vector<uint8_t> written = ReadFileBytes(out_file.path());
  EXPECT_EQ(std::string(written.begin(), written.end()), LongText());
}

}  // namespace
}  // namespace vyk
