// Comments through real self-extracting executables: shown before extraction and testing, in
// the listing with entry comments and stream names, refused when unsafe, reported when damaged;
// the entries extract whatever became of the comment.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "e2e/sfx_runner.h"
#include "pack/comment_writer.h"

namespace vyk::e2e {
namespace {

using Tree = std::map<std::string, std::string>;

// Each line is 15 bytes, so the loop stops after 267 lines with 4005 bytes, ending in a newline.
// The repetition gives the packed comment tests text that compresses well.
std::string LongText() {
  std::string s;
  for (int i = 0; s.size() < 4000; ++i) s += "Welcome line " + std::to_string(i % 9) + "\n";
  return s;
}

// A fixed salt keeps the encrypted block the same on each run.
const std::array<uint8_t, 8> kSalt = {1, 1, 2, 3, 5, 8, 13, 21};

TEST(CommentsE2e, CommentFromVykpackShowsBeforeExtractionTestingAndInTheListing) {
  Scratch source;
  const std::string tree = source.root() + "/t";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(tree + "/a.txt", Bytes("alpha"), false));
  const std::string comment_file = source.root() + "/comment.txt";
  // The first line holds two-byte UTF-8 characters, so the comparisons below also prove that text
  // outside ASCII comes through byte for byte.
  const std::string comment = "Setup \xD0\xBF\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD1\x8B\n" + LongText();
  ASSERT_TRUE(WriteFile(comment_file, Bytes(comment), false));
  // Each option string ends with an opening quote, which the command closes right after the
  // comment file's path. The second round makes a solid archive.
  for (const char* options : {"-z '", "-s -m5 -z '"}) {
    Scratch s;
    const std::string archive = s.root() + "/c.vyk";
    const std::string command = std::string("'") + VYK_BUILD_DIR + "/vykpack' " + options + comment_file + "' '" +
                                archive + "' '" + tree + "' >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_TRUE(s.MakeSfx(ReadFileBytes(archive)));
    // The executable already holds the archive's bytes; with the file gone, the runs below depend
    // on the executable alone.
    std::remove(archive.c_str());

    RunResult x = s.Run();
    EXPECT_EQ(x.exit_code, 0) << x.Both();
    // One unbroken search string proves the order: heading, comment, then the first created entry.
    // The comment's own final newline comes before the two that are spelled out here.
    EXPECT_NE(x.out.find("\n\nExtracting from " + s.exe() + "\n\n" + comment + "\n\nCreating    t"),
              std::string::npos)
        << x.out;
    EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"t", "<dir>"}, {"t/a.txt", "alpha"}})));
    RunResult t = s.Run({"-t"});
    EXPECT_EQ(t.exit_code, 0) << t.Both();
    EXPECT_NE(t.out.find("\n\nTesting archive " + s.exe() + "\n\n" + comment + "\n"), std::string::npos) << t.out;
    // The listing shows the comment before the archive line, and again at its block.
    RunResult v = s.Run({"-v"});
    EXPECT_EQ(v.exit_code, 0) << v.Both();
    // The second character of the options tells the rounds apart: 's' for the solid archive, 'z'
    // for the other.
    const std::string archive_line = std::string(options[1] == 's' ? "Solid " : "") + "SFX ";
    EXPECT_NE(v.out.find("\n" + comment + "\n\n" + archive_line), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("\nComment: " + comment + "\n\nPathname/Comment"), std::string::npos) << v.out;
    EXPECT_EQ(v.err, "");
  }
}

TEST(CommentsE2e, ListingShowsEntryCommentsAndStreamNamesThatAreSafe) {
  Scratch s;
  // The name carries an escape character and a bell, control characters that a terminal could act
  // on if they were printed.
  EntryBlock hidden_stream = StreamBlock(u"evil\u001b]0;x\u0007");
  // Comment and stream blocks belong to the file stored before them, so their order here is the
  // order expected in the listing.
  ASSERT_TRUE(s.MakeSfx({StoredFile("a.txt", "a"), CommentBlock("about a"), StreamBlock(u"Zone.\u0418\u0434"),
                         StoredFile("b.txt", "b"), PackedCommentBlock(LongText(), 3), hidden_stream,
                         StoredFile("c.txt", "c"), CommentBlock("c\x1b[5n"), WideCommentBlock(u"wide \u00E9")}));
  RunResult v = s.Run({"-v"});
  EXPECT_EQ(v.exit_code, 0) << v.Both();
  const size_t a = v.out.find("\n a.txt\n");
  const size_t about = v.out.find("\nComment: about a\n");
  const size_t zone = v.out.find("\n Zone.\xD0\x98\xD0\xB4");
  const size_t b = v.out.find("\n b.txt\n");
  const size_t long_comment = v.out.find("\nComment: " + LongText() + "\n");
  const size_t c = v.out.find("\n c.txt\n");
  const size_t wide = v.out.find("\nComment: wide \xC3\xA9\n");
  // A text that is not found gives npos, the largest size_t, and so cannot be less than the next
  // position. Only the last one, wide, needs its own check against npos.
  EXPECT_TRUE(a < about && about < zone && zone < b && b < long_comment && long_comment < c && c < wide &&
              wide != std::string::npos)
      << v.out;
  // The unsafe entry comment shows its prefix line only; the unsafe stream name nothing.
  EXPECT_EQ(v.out.find("evil"), std::string::npos) << v.out;
  EXPECT_EQ(v.out.find("\x1b[5n"), std::string::npos) << v.out;
  // The four are "about a", the long text, the bare prefix of the unsafe comment and the wide one.
  EXPECT_EQ(Count(v.out, "\nComment: "), 4) << v.out;
  // Extraction is not disturbed by any of the data blocks.
  RunResult x = s.Run();
  EXPECT_EQ(x.exit_code, 0) << x.Both();
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}})));
}

// Damaged, unknown and encrypted comments: the failure table's messages and codes, no comment,
// and every entry still extracts.
TEST(CommentsE2e, BadCommentBlocksLeaveTheEntriesAlone) {
  // The block is taken by value, so each case changes its own copy and the table can be written as
  // plain expressions.
  auto with = [](EntryBlock block, const std::function<void(EntryBlock&)>& change) {
    change(block);
    return block;
  };
  // err is the complete expected error output, not a part of it, so an empty string demands
  // silence. Damaged comment data ends with code 3, a damaged header with 1, and an unknown format
  // only warns and leaves 0.
  struct Case {
    const char* label;
    EntryBlock block;
    std::string input;
    std::string err;
    int exit_code;
  } cases[] = {
      {"wrong crc", with(CommentBlock("Hello"), [](EntryBlock& b) { b.data_crc_override = 7; }), "",
       "\nERROR: Corrupt CMT data block", 3},
      {"damaged stream", with(PackedCommentBlock(LongText(), 3), [](EntryBlock& b) { (*b.packed_data)[20] ^= 0x55; }),
       "", "\nERROR: Corrupt CMT data block", 3},
      {"method 7", with(CommentBlock("Hello"), [](EntryBlock& b) { b.method = '7'; }), "",
       "\nWARNING: Unknown data header format, ignored", 0},
      {"version 37", with(CommentBlock("Hello"), [](EntryBlock& b) { b.unp_ver = 37; }), "",
       "\nWARNING: Unknown data header format, ignored", 0},
      // Before any password: silently not shown; the entry after it is plain.
      {"encrypted", EncryptedDataBlock(CommentBlock("Hello"), "pw", kSalt), "", "", 0},
      {"unsafe", CommentBlock("Hello\x1b]52;c;aGk=\x07"), "", "", 0},
      {"damaged header", with(CommentBlock("Hello"), [](EntryBlock& b) { b.header_crc_override = 0x1234; }), "",
       "\nCMT- ??? - the file header is corrupt", 1},
  };
  for (Case& c : cases) {
    Scratch s;
    // The comment block comes first, so both files can be extracted only if reading goes on
    // correctly behind the bad block.
    ASSERT_TRUE(s.MakeSfx({c.block, StoredFile("a.txt", "alpha"), StoredFile("b.txt", "beta")}));
    RunResult r = s.Run({}, c.input);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.label << r.Both();
    // Both output streams are searched, since a refused comment must not turn up inside an error
    // message either.
    EXPECT_EQ(r.Both().find("Hello"), std::string::npos) << c.label << r.Both();
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"a.txt", "alpha"}, {"b.txt", "beta"}}))) << c.label;
  }
}

// With encrypted headers the password is known before the comment is read: an encrypted comment
// is shown then.
TEST(CommentsE2e, EncryptedCommentOfAnArchiveWithEncryptedHeaders) {
  Scratch s;
  const std::string tree = s.root() + "/t";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(tree + "/a.txt", Bytes("alpha"), false));
  ASSERT_TRUE(WriteFile(s.root() + "/comment.txt", Bytes(LongText()), false));
  const std::string archive = s.root() + "/c.vyk";
  // The password follows -hp directly, so the archive is made with the password Key9. Input comes
  // from /dev/null, which keeps the packer from waiting for an answer.
  const std::string command = std::string("'") + VYK_BUILD_DIR + "/vykpack' -hpKey9 -z '" + s.root() +
                              "/comment.txt' '" + archive + "' '" + tree + "' >/dev/null 2>&1 </dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_TRUE(s.MakeSfx(ReadFileBytes(archive)));
  std::remove(archive.c_str());
  // The password is supplied as a line on standard input. The same executable is then run again
  // with a password that differs only in the case of one letter.
  RunResult r = s.Run({}, "Key9\n");
  EXPECT_EQ(r.exit_code, 0) << r.Both();
  EXPECT_NE(r.out.find("\n" + LongText() + "\n"), std::string::npos) << r.out;
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"t", "<dir>"}, {"t/a.txt", "alpha"}})));
  RunResult wrong = s.Run({}, "key9\n");
  EXPECT_EQ(wrong.exit_code, 3) << wrong.Both();
  // "Welcome" begins the lines of the comment, so even a partly shown comment would be found.
  EXPECT_EQ(wrong.out.find("Welcome"), std::string::npos) << wrong.out;
}

}  // namespace
}  // namespace vyk::e2e
