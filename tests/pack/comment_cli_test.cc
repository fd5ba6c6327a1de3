// vykpack's -z: the archive comment as a data block in front of the first entry, packed when
// that is smaller, read from a file or from standard input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "crypto/crc32.h"
#include "decompress/decoder_io.h"
#include "decompress/lz_decoder.h"
#include "pack/archive_writer.h"
#include "pack/comment_writer.h"
#include "pack/mini_reader.h"

namespace vyk {
namespace {

// Runs the packer binary in a scratch directory and checks where the comment block lands in the
// archive, how it is packed and when it is encrypted. The fixture makes the directory, Pack runs a
// shell command in it and returns the exit status, and Parse reads out.vyk back into blocks.
// CommentText then recovers the text, through BufferIo and the module's decoder if the block is
// packed. The last test drives ArchiveWriter directly and decodes the solid entries behind a
// comment.
const std::string kPack = std::string(VYK_BUILD_DIR) + "/vykpack";

class BufferIo : public DecoderIo {
 public:
  explicit BufferIo(const std::vector<uint8_t>& in) : in_(in) {}
  int ReadPacked(uint8_t* buf, int count) override {
    // pos_ must not pass in_.size(), or the unsigned subtraction wraps; whoever refills the vector
    // calls Restart before the next read. At the end of the input the result is 0.
    const size_t n = std::min(static_cast<size_t>(count), in_.size() - pos_);
    std::memcpy(buf, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  void WriteUnpacked(const uint8_t* buf, size_t count) override { out.append(buf, buf + count); }
  void Restart() {
    pos_ = 0;
    out.clear();
  }
  std::string out;

 private:
  // A reference, so the vector must outlive the reader, and new contents assigned to it are seen
  // without building another BufferIo.
  const std::vector<uint8_t>& in_;
  size_t pos_ = 0;
};

// The text a comment block holds, decoded by the module's decoder when it is packed.
std::string CommentText(const test::ParsedBlock& block, const std::vector<uint8_t>& data) {
  // Cuts at unp_low, so bytes behind the text do not count; data must hold at least that many.
  if (block.method == '0') return std::string(data.begin(), data.begin() + block.unp_low);
  BufferIo io(data);
  LzDecoder decoder(&io);
  decoder.SetupWindow();
  decoder.SetExpectedSize(block.unp_low);
  decoder.Decode(block.unp_ver, false);
  return io.out;
}

class CommentCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/vykpack-cmt-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    Write("a.txt", "alpha");
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  void Write(const std::string& rel, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // command reads it.
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << content;
  }
  // Exit status of vykpack with `args` in the directory, standard input from `input`.
  int Pack(const std::string& args, const std::string& input = "", std::string* err = nullptr) {
    // Standard input is a file even without input, so the program meets end of file at once and
    // cannot wait on a terminal.
    Write(".in", input);
    const std::string cmd = "cd '" + dir_ + "' && '" + kPack + "' " + args + " <.in >.out 2>.err";
    const int rc = std::system(cmd.c_str());
    if (err != nullptr) {
      std::stringstream e;
      e << std::ifstream(dir_ + "/.err").rdbuf();
      *err = e.str();
    }
    // -1 lies outside the exit statuses 0 to 255, so an abnormal end matches no expected value.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  test::ParsedArchive Parse(const std::string& password = "") {
    return test::ParseArchive(ReadFileBytes(dir_ + "/out.vyk"), password);
  }
  std::string dir_;
};

// A line is 22 bytes, so the loop stops after 228 lines with 5016 bytes; the repetition is what
// lets the text pack smaller.
std::string LongText() {
  std::string s;
  for (int i = 0; s.size() < 5000; ++i) s += "Line " + std::to_string(i % 10) + " of the comment\n";
  return s;
}

TEST_F(CommentCliTest, CommentBlockComesFirstPackedWhenSmaller) {
  struct Case {
    std::string text;
    const char* options;
    // '0' is expected for two reasons: -m0 asks for storing, while "Hi" is packed at the default
    // level but has nothing to gain.
    char method;
  } cases[] = {{LongText(), "", '3'}, {LongText(), "-m5 -s", '5'}, {LongText(), "-m0", '0'}, {"Hi", "", '0'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + (" " + std::to_string(c.text.size())));
    Write("comment.txt", c.text);
    ASSERT_EQ(Pack(std::string(c.options) + " -z comment.txt out.vyk a.txt"), 0);
    const test::ParsedArchive a = Parse();
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_GE(a.blocks.size(), 3u);
    const test::ParsedBlock& block = a.blocks[1];  // behind the main header
    EXPECT_EQ(block.type, kNewSubHead);
    EXPECT_EQ(block.name_field, "CMT");
    EXPECT_EQ(block.method, c.method);
    EXPECT_EQ(block.flags & kFileEncrypted, 0);
    EXPECT_EQ(block.unp_low, c.text.size());
    // The CRC is that of the unpacked text, whatever the method.
    EXPECT_EQ(block.file_crc, ~Crc32Update(kCrc32Seed, c.text.data(), c.text.size()));
    if (c.method != '0') {
      EXPECT_LT(block.data.size(), c.text.size());
    }
    EXPECT_EQ(CommentText(block, block.data), c.text);
    EXPECT_EQ(a.blocks[2].name_field, "a.txt");
  }
}

TEST_F(CommentCliTest, CommentFromStandardInput) {
  ASSERT_EQ(Pack("-z- out.vyk a.txt", LongText()), 0);
  const test::ParsedArchive a = Parse();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.blocks[1].name_field, "CMT");
  EXPECT_EQ(CommentText(a.blocks[1], a.blocks[1].data), LongText());
}

TEST_F(CommentCliTest, EncryptedWithTheHeadersOnly) {
  Write("comment.txt", LongText());
  ASSERT_EQ(Pack("-pSecret -z comment.txt out.vyk a.txt"), 0);
  test::ParsedArchive plain = Parse();
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_EQ(plain.blocks[1].flags & kFileEncrypted, 0);  // shown before any password is asked
  EXPECT_EQ(CommentText(plain.blocks[1], plain.blocks[1].data), LongText());

  ASSERT_EQ(Pack("-hpSecret --ver=36 -z comment.txt out.vyk a.txt"), 0);
  // The headers themselves are encrypted now, so the reader needs the password to walk the blocks
  // at all.
  test::ParsedArchive sealed = Parse("Secret");
  ASSERT_TRUE(sealed.ok) << sealed.error;
  const test::ParsedBlock& block = sealed.blocks[1];
  EXPECT_EQ(block.name_field, "CMT");
  EXPECT_EQ(block.flags & (kFileEncrypted | kFileSalt), kFileEncrypted | kFileSalt);
  EXPECT_EQ(block.data.size() % 16, 0u);
  EXPECT_EQ(CommentText(block, test::DecryptEntryData(block, "Secret")), LongText());
}

TEST_F(CommentCliTest, BadCommentArguments) {
  std::string err;
  EXPECT_EQ(Pack("-z missing.txt out.vyk a.txt", "", &err), 2);
  EXPECT_NE(err.find("cannot read the comment missing.txt"), std::string::npos) << err;
  // The comment must be read before the archive is created, so a failure leaves no out.vyk behind.
  EXPECT_EQ(access((dir_ + "/out.vyk").c_str(), F_OK), -1);
  // Here -z is the last word and has no file name, a usage error with its own status.
  EXPECT_EQ(Pack("out.vyk a.txt -z", "", &err), 7);
  // An empty comment adds no block.
  Write("empty.txt", "");
  ASSERT_EQ(Pack("-z empty.txt out.vyk a.txt"), 0);
  EXPECT_EQ(Parse().blocks[1].name_field, "a.txt");
}

// The library's comment blocks: packed with their own compressor, so a solid entry stream after
// an archive comment decodes as if the comment were not there.
TEST(CommentWriter, PackedCommentLeavesTheSolidStreamAlone) {
  MainHeaderBlock main;
  main.flags = kMainSolid;
  ArchiveWriter w(main);
  ASSERT_TRUE(w.AddDataBlock(PackedCommentBlock(LongText(), 3)));
  // The second text repeats the first, so its packed form can refer back to the first one's 20000
  // bytes. Had the comment gone through the same compressor, those references could reach text
  // this decoder has not seen.
  std::string first(20000, 'a'), second = first + "tail";
  EntryBlock one = StoredFile("one", first), two = StoredFile("two", second);
  one.method = two.method = '3';
  two.solid = true;
  ASSERT_TRUE(w.AddFile(one));
  ASSERT_TRUE(w.AddFile(two));
  w.AddEnd();
  const test::ParsedArchive a = test::ParseArchive(w.Finish());
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_EQ(a.blocks[1].name_field, "CMT");
  EXPECT_NE(a.blocks[1].method, '0');
  // One decoder over the entries alone, as extraction runs it.
  std::vector<uint8_t> packed;
  BufferIo io(packed);
  LzDecoder decoder(&io);
  // Set up once, outside the loop: the second entry needs the window the first one left.
  decoder.SetupWindow();
  const std::string* expected[] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    // Refills the vector that io refers to; Restart then rewinds it and drops the previous output.
    packed = a.blocks[2 + i].data;
    io.Restart();
    decoder.SetExpectedSize(static_cast<int64_t>(expected[i]->size()));
    decoder.Decode(29, i == 1);
    EXPECT_EQ(io.out, *expected[i]) << i;
  }
}

}  // namespace
}  // namespace vyk
