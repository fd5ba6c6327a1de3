// The vykpack command line on small temporary trees, parsed back with the test reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>

#include "crypto/crc32.h"
#include "pack/archive_writer.h"
#include "pack/build_config.h"
#include "pack/mini_reader.h"

namespace vyk {
namespace {

// Runs the built packer through a shell in a temporary directory made for each test, then checks
// the exit status, the messages and the bytes written. The fixture creates the input files,
// RunCommand starts the program with its streams redirected to files, and Parse turns the archive
// back into blocks, which ByName indexes by stored name. Encrypted and compressed entries are also
// decoded and compared with the input. A parsed archive has to outlive the map made from it, since
// the map holds pointers to its blocks.
const std::string kPack = std::string(VYK_BUILD_DIR) + "/vykpack";

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs a shell command line in `dir`, capturing both output streams.
RunResult RunCommand(const std::string& dir, const std::string& args, const std::string& input = "") {
  // The three stream files are created in the directory the command runs in. A test that packs "."
  // may therefore meet them among its own files and cannot demand an exact set of names, while one
  // that packs a subdirectory can.
  const std::string out = dir + "/.stdout", err = dir + "/.stderr", in = dir + "/.stdin";
  // The temporary stream is destroyed at the end of this statement, so the input is flushed and
  // closed before the shell opens it.
  std::ofstream(in) << input;
  const std::string cmd = "cd '" + dir + "' && " + args + " <'" + in + "' >'" + out + "' 2>'" + err + "'";
  RunResult r;
  const int rc = std::system(cmd.c_str());
  // A shell that did not exit normally gives -1, which matches no exit status a test expects.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::stringstream o, e;
  // Inserting the buffer of an empty file sets failbit on the target stream. That is harmless
  // here, because each stream takes one insertion and str() still returns an empty string.
  o << std::ifstream(out).rdbuf();
  e << std::ifstream(err).rdbuf();
  r.out = o.str();
  r.err = e.str();
  return r;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to be a writable array, since mkdtemp replaces the X characters in place and dir_
    // is then copied from it.
    char templ[] = "/tmp/vykpack-cli-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void MakeFile(const std::string& rel, const std::string& content) {
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << content;
  }
  void MakeDir(const std::string& rel) { ASSERT_EQ(mkdir((dir_ + "/" + rel).c_str(), 0755), 0); }
  void SetMtime(const std::string& rel, time_t sec, long nsec) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + "/" + rel).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  }
  // tree/ a.txt, empty, sub/ b.bin, sub/deeper/ c.txt, emptydir/
  void MakeTree() {
    MakeDir("tree");
    MakeDir("tree/sub");
    MakeDir("tree/sub/deeper");
    MakeDir("tree/emptydir");
    MakeFile("tree/a.txt", "alpha alpha alpha alpha\n");
    MakeFile("tree/empty", "");
    // The length is given because the content starts with a zero byte; built from the bare
    // literal, the string would be empty.
    MakeFile("tree/sub/b.bin", std::string("\0\1\2\3\xff", 5));
    MakeFile("tree/sub/deeper/c.txt", "gamma");
  }
  test::ParsedArchive Parse(const std::string& rel, const std::string& password = "") {
    return test::ParseArchive(ReadFileBytes(dir_ + "/" + rel), password);
  }
  static std::map<std::string, const test::ParsedBlock*> ByName(const test::ParsedArchive& a) {
    std::map<std::string, const test::ParsedBlock*> m;
    // A name stored twice keeps only its last entry, and the map sorts by name, so archive order
    // is lost here.
    for (const test::ParsedBlock* b : test::Entries(a)) m[b->name_field] = b;
    return m;
  }

  std::string dir_;
};

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST_F(CliTest, PacksATreeWithDirectoriesAndEmptyFiles) {
  MakeTree();
  // The target exists, so the link is passed over for being a link and not for leading nowhere.
  ASSERT_EQ(symlink("a.txt", (dir_ + "/tree/link").c_str()), 0);
  const RunResult r = RunCommand(dir_, kPack + " -m0 out.vyk tree");
  EXPECT_EQ(r.status, 1) << r.err;  // a warning for the skipped link
  EXPECT_NE(r.err.find("link"), std::string::npos) << r.err;

  const test::ParsedArchive a = Parse("out.vyk");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.blocks.back().type, kEndArcHead);
  const auto entries = ByName(a);
  const std::map<std::string, std::string> files = {
      {"tree\\a.txt", "alpha alpha alpha alpha\n"},
      {"tree\\empty", ""},
      {"tree\\sub\\b.bin", std::string("\0\1\2\3\xff", 5)},
      {"tree\\sub\\deeper\\c.txt", "gamma"}};
  const std::vector<std::string> dirs = {"tree", "tree\\sub", "tree\\sub\\deeper", "tree\\emptydir"};
  // Four files and four directories make eight; a ninth entry would be the link.
  EXPECT_EQ(entries.size(), files.size() + dirs.size());
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(entries.count(name));
    const test::ParsedBlock& b = *entries.at(name);
    EXPECT_EQ(b.data, Bytes(content));
    EXPECT_EQ(b.method, '0');
    EXPECT_EQ(b.host, kHostUnix);
    // The top four bits of a Unix mode give the file type: 0x8000 is a regular file and 0x4000,
    // checked further down, a directory.
    EXPECT_EQ(b.attributes & 0xF000, 0x8000u);
    EXPECT_EQ(b.flags & kFileDictionaryMask & kFileDirectory, b.flags & kFileDictionaryMask);  // not all set
    EXPECT_NE(b.flags & kFileDictionaryMask, kFileDirectory);
    EXPECT_EQ(b.stored_crc, b.computed_crc);
    // Crc32Update returns the running value without the closing inversion, so the complement is
    // taken here to get the finished CRC that the entry holds.
    EXPECT_EQ(b.file_crc, ~Crc32Update(kCrc32Seed, content.data(), content.size()));
  }
  for (const std::string& name : dirs) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(entries.count(name));
    EXPECT_EQ(entries.at(name)->flags & kFileDictionaryMask, kFileDirectory);
    EXPECT_EQ(entries.at(name)->attributes & 0xF000, 0x4000u);
  }
  // A directory's entry comes after everything inside it.
  std::vector<std::string> order;
  // The order is read from the entry list, because the map above is sorted by name.
  for (const test::ParsedBlock* b : test::Entries(a)) order.push_back(b->name_field);
  EXPECT_EQ(order.back(), "tree");
}

TEST_F(CliTest, NamesRelativeToTheArgument) {
  MakeTree();
  struct Case {
    std::string cwd, args;
    std::vector<std::string> some_names;
  };
  // Stored names begin at the last component of the argument, so "tree/sub" yields "sub\\b.bin"
  // and a trailing slash changes nothing. For "." there is no prefix at all.
  const std::vector<Case> cases = {
      {"", "tree/sub", {"sub", "sub\\b.bin", "sub\\deeper\\c.txt"}},
      {"", "tree/sub/", {"sub", "sub\\b.bin"}},
      {"", "tree/a.txt tree/sub/deeper/c.txt", {"a.txt", "c.txt"}},
      {"/tree", ".", {"a.txt", "sub\\deeper\\c.txt", "emptydir"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The archive path is absolute because the working directory differs between cases, while
    // Parse looks in dir_.
    const RunResult r = RunCommand(dir_ + c.cwd, kPack + " -m0 '" + dir_ + "/x.vyk' " + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The archive needs a named variable: the map points into it, and a temporary would be gone
    // before the names are checked.
    const test::ParsedArchive parsed = Parse("x.vyk");
    const auto names = ByName(parsed);
    for (const std::string& n : c.some_names) EXPECT_TRUE(names.count(n)) << n;
    for (const auto& [n, b] : names) {
      EXPECT_EQ(n.find('/'), std::string::npos) << n;
      EXPECT_NE(n.find("x.vyk"), 0u);  // the archive is never packed into itself
    }
  }
}

TEST_F(CliTest, TimesFromTheFiles) {
  MakeFile("even", "1");
  MakeFile("odd", "2");
  struct tm tm = {};
  tm.tm_year = 2001 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 7;
  tm.tm_sec = 32;
  // With -1, mktime works out for itself whether daylight saving applies, so t is 14:07:32 local
  // time, the clock reading expected in the DOS field.
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  SetMtime("even", t, 0);
  // DOS times step by two seconds, so 33.123456789 is stored as 32 plus an odd-second mark. The
  // remainder is kept in units of 100 ns: 123456789 / 100 = 1234567.
  SetMtime("odd", t + 1, 123456789);
  ASSERT_EQ(RunCommand(dir_, kPack + " -m0 t.vyk even odd").status, 0);
  const test::ParsedArchive parsed = Parse("t.vyk");
  const auto names = ByName(parsed);
  ASSERT_EQ(names.size(), 2u);
  const test::ParsedBlock& even = *names.at("even");
  EXPECT_EQ(even.dos_time, DosTime(2001, 3, 5, 14, 7, 32));
  EXPECT_EQ(even.flags & kFileExtTime, 0);  // nothing to add to the DOS time
  const test::ParsedBlock& odd = *names.at("odd");
  EXPECT_EQ(odd.dos_time, DosTime(2001, 3, 5, 14, 7, 32));
  ASSERT_EQ(odd.flags & kFileExtTime, kFileExtTime);
  EXPECT_TRUE(odd.times[0].present);
  EXPECT_TRUE(odd.times[0].odd_second);
  EXPECT_EQ(odd.times[0].fraction, 1234567u);
  EXPECT_FALSE(odd.times[1].present);
}

TEST_F(CliTest, SfxPrependsTheModule) {
  MakeFile("f", "content");
  MakeFile("module", "MODULE-BYTES");
  ASSERT_EQ(RunCommand(dir_, kPack + " -m0 --sfx=module a.exe f").status, 0);
  const std::vector<uint8_t> exe = ReadFileBytes(dir_ + "/a.exe");
  ASSERT_GT(exe.size(), 12u);
  EXPECT_EQ(std::string(exe.begin(), exe.begin() + 12), "MODULE-BYTES");
  // The module is 12 bytes long and the 7-byte archive mark must follow it with no gap.
  EXPECT_TRUE(std::equal(kArchiveMark, kArchiveMark + 7, exe.begin() + 12));
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/a.exe").c_str(), &st), 0);
  // MakeFile gives the module no execute permission, so this bit has to be set by the packer and
  // cannot have been copied over.
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // Plain --sfx takes vyksfx from the directory of the vykpack binary.
  MakeDir("bin");
  // Copying the binary gives it a directory whose contents the test controls, so a vyksfx in the
  // build directory cannot be picked up.
  ASSERT_EQ(std::system(("cp '" + kPack + "' '" + dir_ + "/bin/vykpack'").c_str()), 0);
  MakeFile("bin/vyksfx", "OTHER");
  // The command runs in dir_, which holds no vyksfx, so the module can be found only beside the
  // binary in bin.
  ASSERT_EQ(RunCommand(dir_, "bin/vykpack -m0 --sfx b.exe f").status, 0);
  const std::vector<uint8_t> b = ReadFileBytes(dir_ + "/b.exe");
  EXPECT_EQ(std::string(b.begin(), b.begin() + 5), "OTHER");
  EXPECT_EQ(test::ParseArchive(b).start, 5u);
  // A module that holds the mark would hide the archive behind it.
  MakeFile("marked", std::string("MZ") + std::string(reinterpret_cast<const char*>(kArchiveMark), 7));
  const RunResult marked = RunCommand(dir_, kPack + " -m0 --sfx=marked m.exe f");
  EXPECT_EQ(marked.status, 2);
  EXPECT_NE(marked.err.find("contains the archive mark"), std::string::npos) << marked.err;
  EXPECT_NE(access((dir_ + "/m.exe").c_str(), F_OK), 0);
  // Without a module there: an error, no output.
  ASSERT_EQ(unlink((dir_ + "/bin/vyksfx").c_str()), 0);
  const RunResult r = RunCommand(dir_, "bin/vykpack -m0 --sfx c.exe f");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("module"), std::string::npos);
  EXPECT_NE(access((dir_ + "/c.exe").c_str(), F_OK), 0);
}

TEST_F(CliTest, UsageAndErrors) {
  MakeFile("f", "x");
  struct Case {
    std::string args;
    int status;
    std::string text;  // in stdout for status 0, in stderr otherwise
  };
  // Status 7 stands for a command line that is refused, and 2 for one that is accepted but fails
  // on a file.
  const std::vector<Case> cases = {
      {"-h", 0, "Usage: vykpack"},
      {"-h", 0, std::string("vykpack ") + kVykVersion + "\n"},
      {"--version", 0, std::string("vykpack ") + kVykVersion + "\n"},
      {"-q -m0 q.vyk f", 0, "q.vyk: 1 entry"},
      {"--help", 0, "host system Unix"},
      {"", 7, "Usage: vykpack"},
      {"only.vyk", 7, "Usage: vykpack"},
      {"-m9 a.vyk f", 7, "unknown option -m9"},
      {"--ver=30 a.vyk f", 7, "unknown option"},
      {"-m0 a.vyk missing", 2, "missing"},
      {"-m0 nodir/a.vyk f", 2, "cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = RunCommand(dir_, kPack + " " + c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
  }
  // One check after the loop covers the refused options and the missing input together: none of
  // them may leave an archive behind.
  EXPECT_NE(access((dir_ + "/a.vyk").c_str(), F_OK), 0);
}

TEST_F(CliTest, PasswordEncryptsDataAndIsNeverShown) {
  MakeFile("f", "secret data that is longer than one block");
  for (const int ver : {29, 36}) {
    SCOPED_TRACE(ver);
    const std::string pw = "Pa55word-that-is-long-enough-to-matter-for-SHA1-mode!";
    const RunResult r = RunCommand(dir_, kPack + " -m0 --ver=" + std::to_string(ver) + " -p" + pw + " e.vyk f");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(pw), std::string::npos);
    EXPECT_EQ(r.err.find(pw), std::string::npos);
    const std::vector<uint8_t> bytes = ReadFileBytes(dir_ + "/e.vyk");
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), pw.begin(), pw.end()), bytes.end());
    // No password is passed, and parsing must still succeed: with -p the headers stay readable and
    // only the data is encrypted.
    const test::ParsedArchive a = test::ParseArchive(bytes);
    ASSERT_TRUE(a.ok) << a.error;
    const test::ParsedBlock& b = *test::Entries(a).at(0);
    EXPECT_EQ(b.flags & (kFileEncrypted | kFileSalt), kFileEncrypted | kFileSalt);
    EXPECT_EQ(b.unp_ver, ver);
    EXPECT_EQ(b.data.size() % 16, 0u);
    std::vector<uint8_t> plain = test::DecryptEntryData(b, pw);
    // Encryption works on blocks of 16, so the 41 bytes of text are padded to 48. unp_low still
    // holds the real size, and the resize drops the padding before the comparison.
    plain.resize(b.unp_low);
    EXPECT_EQ(plain, Bytes("secret data that is longer than one block"));
  }
}

TEST_F(CliTest, PasswordPromptReadsStandardInput) {
  MakeFile("f", "prompted");
  // setsid: no controlling terminal, so the password comes from standard input.
  const RunResult r = RunCommand(dir_, "setsid " + kPack + " -m0 -p e.vyk f", "typed-pw\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("typed-pw"), std::string::npos);
  const test::ParsedArchive a = Parse("e.vyk");
  ASSERT_TRUE(a.ok);
  std::vector<uint8_t> plain = test::DecryptEntryData(*test::Entries(a).at(0), "typed-pw");
  // The text has 8 bytes, half a block, so the other half of the decrypted block is padding.
  plain.resize(8);
  EXPECT_EQ(plain, Bytes("prompted"));
  EXPECT_NE(RunCommand(dir_, "setsid " + kPack + " -m0 -p e2.vyk f", "").status, 0);  // no password
}

TEST_F(CliTest, EncryptedHeaders) {
  MakeFile("f", "hidden name and data");
  for (const int ver : {29, 36}) {
    SCOPED_TRACE(ver);
    ASSERT_EQ(RunCommand(dir_, kPack + " -m0 --ver=" + std::to_string(ver) + " -hpk3y h.vyk f").status, 0);
    const std::vector<uint8_t> bytes = ReadFileBytes(dir_ + "/h.vyk");
    // This is the start of the file's content, not its name; the name "f" is a single letter that
    // encrypted bytes could contain by chance.
    const std::string name = "hidden";
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), name.begin(), name.end()), bytes.end());
    const test::ParsedArchive a = test::ParseArchive(bytes, "k3y");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.blocks[0].flags, kMainPassword | kMainEncryptVersion);
    EXPECT_EQ(a.blocks[0].encrypt_version, ver);
    // Main header, entry and end block: the indexes below rely on exactly these three.
    ASSERT_EQ(a.blocks.size(), 3u);
    for (const test::ParsedBlock& b : a.blocks) EXPECT_EQ(b.stored_crc, b.computed_crc);
    const test::ParsedBlock& f = a.blocks[1];
    EXPECT_EQ(f.name_field, "f");
    EXPECT_EQ(f.flags & kFileEncrypted, kFileEncrypted);  // the data too
    // An encrypted header is rounded up to a multiple of 16 and takes 8 bytes more, so one of 40
    // bytes occupies 8 + 48 = 56. The distance to the next block confirms that, with the entry's
    // data added.
    EXPECT_EQ(a.blocks[2].offset - f.offset, 8 + ((f.head_size + 15) & ~15) + f.data.size());
    // Headers decrypted with the wrong password may fail to parse, give another number of blocks
    // or miss their checksum. Any of these will do; only a result that looks right throughout is
    // refused.
    const test::ParsedArchive wrong = test::ParseArchive(bytes, "other");
    EXPECT_FALSE(wrong.ok && wrong.blocks.size() == 3 &&
                 wrong.blocks[1].stored_crc == wrong.blocks[1].computed_crc);
  }
}

}  // namespace
}  // namespace vyk

namespace vyk {
namespace {

TEST_F(CliTest, MethodLevelsAndSolid) {
  MakeTree();
  std::string text;
  // Only 37 different lines occur, so the text repeats constantly and easily meets the limit of a
  // quarter of its size.
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 37) + " of some text\n";
  MakeFile("tree/big.txt", text);
  MakeFile("tree/sub/big2.txt", text);
  struct Case {
    std::string options;
    char method;
    bool solid;
    int version;
  };
  // The first row pins the defaults: with no options the packer uses method 3 and version 29 and
  // is not solid.
  const std::vector<Case> cases = {
      {"", '3', false, 29}, {"-m1", '1', false, 29}, {"-m5 --ver=36", '5', false, 36}, {"-s", '3', true, 29}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(RunCommand(dir_, kPack + " " + c.options + " m.vyk tree").status, 0);
    const test::ParsedArchive a = Parse("m.vyk");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ((a.blocks[0].flags & kMainSolid) != 0, c.solid);
    int lz_entries = 0;
    for (const test::ParsedBlock* b : test::Entries(a)) {
      SCOPED_TRACE(b->name_field);
      EXPECT_EQ(b->unp_ver, c.version);
      const bool is_dir = (b->flags & kFileDictionaryMask) == kFileDirectory;
      if (is_dir || b->unp_low == 0) {
        EXPECT_EQ(b->method, '0');  // directories and empty files are stored
        if (!c.solid) {
          EXPECT_EQ(b->flags & kFileSolid, 0);
        }
        continue;
      }
      // Only the large files are held to the requested method. A tiny one, such as the 5 bytes of
      // "gamma", is allowed to come out stored.
      if (b->name_field.find("big") != std::string::npos) {
        EXPECT_EQ(b->method, c.method);
        EXPECT_LT(b->data.size(), text.size() / 4);
      }
      if (b->method != '0') {
        // In a solid archive every LZ entry after the first continues the stream.
        EXPECT_EQ((b->flags & kFileSolid) != 0, c.solid && lz_entries > 0);
        if (c.solid) {
          // In a solid archive the compressed entries share one dictionary class, 6 (0xC0),
          // however small the file is.
          EXPECT_EQ(b->flags & kFileDictionaryMask, 0xC0);
        }
        ++lz_entries;
      }
    }
    // With fewer than two compressed entries, the rule about continuing the stream would never be
    // put to the test.
    EXPECT_GE(lz_entries, 2);
  }
}

}  // namespace
}  // namespace vyk

namespace vyk {
namespace {

TEST_F(CliTest, NonAsciiNamesAreStoredInUtf8) {
  MakeFile("caf\xC3\xA9.txt", "1");
  MakeFile("raw\xE9", "2");  // not UTF-8: kept as 8-bit bytes
  ASSERT_EQ(RunCommand(dir_, kPack + " -m0 u.vyk caf\xC3\xA9.txt raw\xE9").status, 0);
  const test::ParsedArchive a = Parse("u.vyk");
  ASSERT_TRUE(a.ok);
  const auto names = ByName(a);
  ASSERT_TRUE(names.count("caf\xC3\xA9.txt"));
  EXPECT_EQ(names.at("caf\xC3\xA9.txt")->flags & kFileUnicode, kFileUnicode);
  ASSERT_TRUE(names.count("raw\xE9"));
  // The byte E9 opens a three-byte UTF-8 sequence, but the name ends there, so it cannot be UTF-8
  // and the flag has to stay clear.
  EXPECT_EQ(names.at("raw\xE9")->flags & kFileUnicode, 0);
}

}  // namespace
}  // namespace vyk

#include "decompress/lz_decoder.h"
#include "tests/decompress/memory_io.h"

namespace vyk {
namespace {

// Decodes one entry's packed data with the module's decoder.
std::string DecodeEntry(const test::ParsedBlock& b, LzDecoder& decoder, test::MemoryIo& io, bool solid) {
  io.SetInput(b.data);
  // The size must be set before Decode and renewed for each entry, because the decoder is reused
  // from one to the next.
  decoder.SetExpectedSize(b.unp_low);
  decoder.Decode(b.unp_ver, solid);
  return std::string(io.output.begin(), io.output.end());
}

TEST_F(CliTest, PpmAndLzChoices) {
  // Prose-like text: words of random syllables, which the PPM model predicts better than
  // LZ finds repeats in.
  static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa", "qu", "an"};
  std::string text;
  // A fixed seed and wrapping 32-bit arithmetic give the same text on every run. The choices
  // expected below depend on how well these particular bytes compress.
  uint32_t x = 12345;
  while (text.size() < 120000) {
    x = x * 1103515245 + 12345;
    int n = 1 + (x >> 16) % 4;
    for (int k = 0; k < n; k++) text += kSyllables[(x >> (4 + 3 * k)) % 12];
    // The top four bits are zero for about one value in sixteen, which ends a sentence; otherwise
    // a space follows the word.
    text += (x >> 28) == 0 ? ".\n" : " ";
  }
  std::string binary;
  // Every seventh byte is zero and the others are the top byte of a product that wraps at 32 bits;
  // i = 1 gives 0x9E.
  for (int i = 0; i < 60000; ++i) binary.push_back(static_cast<char>(i % 7 == 0 ? 0 : (i * 2654435761u) >> 24));
  MakeDir("t");
  MakeFile("t/a.txt", text);
  MakeFile("t/b.bin", binary);
  struct Case {
    std::string options;
    bool text_ppm, binary_ppm;
    // field is the low five bits of the first data byte, not the first number given to --ppm: 8 is
    // stored as 7, 20 as 16 and 64 as 31. mb is the second number, 16 when it is left out.
    int field, mb;  // block header of PPM entries
  };
  const Case cases[] = {
      // At -m5 the binary's auto filter leaves bytes that PPM
      // codes smaller than LZ does, with the records in the PPM stream; unfiltered, LZ wins.
      {"", false, false, 0, 0},           {"-m5", true, true, 5, 16},     {"-m5 --filter=none", true, false, 5, 16},
      {"-m4 -s", true, false, 5, 16},
      {"--ppm", true, true, 5, 16},       {"--ppm=8:2", true, true, 7, 2}, {"--ppm=20:1 -s", true, true, 16, 1},
      {"--ppm=64", true, true, 31, 16},   {"-m5 --lz", false, false, 0, 0}, {"--ppm --lz", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    RunResult run = RunCommand(dir_, kPack + " " + c.options + " p.vyk t");
    ASSERT_EQ(run.status, 0) << run.err;
    const test::ParsedArchive a = Parse("p.vyk");
    ASSERT_TRUE(a.ok) << a.error;
    test::MemoryIo io;
    // One decoder serves the whole archive, because a solid entry continues from the state its
    // predecessor left. Entries therefore have to be decoded in archive order, each checked as it
    // comes.
    LzDecoder decoder(&io);
    decoder.SetupWindow();
    for (const test::ParsedBlock* b : test::Entries(a)) {
      if ((b->flags & kFileDictionaryMask) == kFileDirectory) continue;
      const bool is_text = b->name_field.find("a.txt") != std::string::npos;
      SCOPED_TRACE(b->name_field);
      ASSERT_FALSE(b->data.empty());
      // The top bit of the first byte tells a PPM block from an LZ one.
      const bool ppm = (b->data[0] & 0x80) != 0;
      EXPECT_EQ(ppm, is_text ? c.text_ppm : c.binary_ppm);
      // Entries that continue a solid stream are skipped here, since they need not repeat the
      // settings.
      if (ppm && (b->flags & kFileSolid) == 0) {
        EXPECT_EQ(b->data[0] & 0x3F, 0x20 | c.field);
        // The size is stored less one, so 16 appears as 15, and a single byte covers 1 to 256.
        EXPECT_EQ(b->data[1], c.mb - 1);
      }
      EXPECT_EQ(DecodeEntry(*b, decoder, io, (b->flags & kFileSolid) != 0), is_text ? text : binary);
    }
  }
  // The bad values sit next to the limits: 65 is one past the 64 accepted above, and sizes 0 and
  // 257 have no place in a byte that holds the size less one. The rest are malformed or
  // incomplete.
  for (const char* bad : {"--ppm=1", "--ppm=65", "--ppm=6:0", "--ppm=6:257", "--ppm=x", "--ppm=6:", "--ppm="}) {
    SCOPED_TRACE(bad);
    RunResult run = RunCommand(dir_, kPack + " " + bad + " p.vyk t");
    EXPECT_EQ(run.status, 7);
    EXPECT_NE(run.err.find("bad PPM settings"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace vyk
