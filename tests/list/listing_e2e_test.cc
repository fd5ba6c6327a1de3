// "-v" end to end: self-extracting files made with the writer library are run as child
// processes and their standard output is compared byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "archive/archive_fixture.h"

namespace vyk {
namespace {

using testing_support::TempFile;

const std::string kModulePath = std::string(VYK_BUILD_DIR) + "/vyksfx";
const uint32_t kTime = DosTime(2001, 3, 5, 14, 7, 22);
const std::string kRule(79, '-');
const std::string kTitle =
    "\nPathname/Comment\n"
    "                  Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n" +
    kRule;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the module with "-v" on the file made of sfx_bytes, named as the module's own path
// (its first argument), with standard output and error captured in files.
RunResult RunModule(const std::vector<uint8_t>& sfx_bytes, std::string* exe_path) {
  TempFile exe(sfx_bytes, ".exe");
  *exe_path = exe.path();
  const std::string out = exe.path() + ".out";
  const std::string err = exe.path() + ".err";
  RunResult r;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0) _exit(120);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    char* argv[] = {const_cast<char*>(exe.path().c_str()), const_cast<char*>("-v"), nullptr};
#ifdef VYK_SANITIZED_BUILD
    // The sanitized module is larger than the window in which the archive is looked for behind
    // a module, so it runs on a file made of a small stand-in module and the archive (see
    // Module()), named as its own path; everything after the mark is what a real executable holds.
    setenv("ASAN_OPTIONS", "exitcode=86", 1);
    setenv("UBSAN_OPTIONS", "exitcode=86:print_stacktrace=1", 1);
    execv(kModulePath.c_str(), argv);
#else
    execv(exe.path().c_str(), argv);
#endif
    _exit(121);
  }
  int raw = 0;
  if (pid < 0 || waitpid(pid, &raw, 0) != pid) return r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = Slurp(out);
  r.err = Slurp(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

// The bytes in front of the archive: the module itself, or in a sanitized build a stand-in.
std::vector<uint8_t> Module() {
#ifdef VYK_SANITIZED_BUILD
  std::vector<uint8_t> module(8192, 0);
  module[0] = 'M';
  module[1] = 'Z';
  return module;
#else
  std::vector<uint8_t> module = ReadFileBytes(kModulePath);
  EXPECT_FALSE(module.empty()) << "build the module first: " << kModulePath;
  return module;
#endif
}

EntryBlock Entry(const char* name, const char* data, uint32_t crc) {
  EntryBlock e = StoredFile(name, data);
  e.dos_time = kTime;
  e.data_crc_override = crc;
  return e;
}

class ListingEndToEnd : public ::testing::Test {};

TEST_F(ListingEndToEnd, SolidSfxWithEveryKindOfEntry) {
  EntryBlock readme = StoredFile("docs/readme.txt", "hello world");
  readme.host_os = 2;
  readme.attributes = 0x21;
  readme.dos_time = kTime;
  EntryBlock stream = StreamBlock(u"Zone.Identifier");
  EntryBlock tool = Entry("bin/tool", "abc", 0x11111111);
  tool.attributes = 0x89ED;
  tool.dict_class = 2;
  tool.unp_ver = 36;
  EntryBlock dir = DirectoryEntry("docs");
  dir.dos_time = kTime;
  EntryBlock big = Entry("big.iso", "abc", 0x22222222);
  big.large_sizes = true;
  big.unp_size_override = (5ull << 32) + 7;
  EntryBlock pipe = Entry("pipe.out", "abcd", 0x33333333);
  pipe.unknown_unpacked_size = true;
  EntryBlock first_part = Entry("part1.bin", "abcd", 0x44444444);
  first_part.split_after = true;
  EntryBlock last_part = Entry("part0.bin", "xy", 0x55555555);
  last_part.split_before = true;
  EntryBlock middle_part = Entry("mid.bin", "z", 0x66666666);
  middle_part.split_before = middle_part.split_after = true;
  EntryBlock secret = Entry("secret.txt", "abc", 0x77777777);
  secret.extra_flags = kFileEncrypted;

  MainHeaderBlock main;
  main.flags = kMainSolid;
  std::vector<uint8_t> archive = BuildArchive(
      {readme, stream, tool, dir, big, pipe, first_part, last_part, middle_part, secret}, main);
  std::string path;
  RunResult r = RunModule(MakeSfx(Module(), archive), &path);

  const std::string expected =
      "\nVYK SFX archive"
      "\nSolid SFX archive " + path + "\n" + kTitle +
      "\n docs\\readme.txt"
      "\n                    11       11 100% 05-03-01 14:07  ..R..A.   0D4A1185 m0a 2.9"
      "\n Zone.Identifier"
      "\n bin\\tool"
      "\n                     3        3 100% 05-03-01 14:07 -rwsr-xr-x 11111111 m0c 3.6"
      "\n docs"
      "\n                     0        0   0% 05-03-01 14:07 drwxr-xr-x 00000000 m0  2.9"
      "\n big.iso"
      "\n              21474836487        3   0% 05-03-01 14:07 -rw-r--r-- 22222222 m0a 2.9"
      "\n pipe.out"
      "\n                     ?        4   0% 05-03-01 14:07 -rw-r--r-- 33333333 m0a 2.9"
      "\n part1.bin"
      "\n                     4        4  --> 05-03-01 14:07 -rw-r--r-- 44444444 m0a 2.9"
      "\n part0.bin"
      "\n                     2        2  <-- 05-03-01 14:07 -rw-r--r-- 55555555 m0a 2.9"
      "\n mid.bin"
      "\n                     1        1  <-> 05-03-01 14:07 -rw-r--r-- 66666666 m0a 2.9"
      "\n*secret.txt"
      "\n                     3        3 100% 05-03-01 14:07 -rw-r--r-- 77777777 m0a 2.9"
      "\n" + kRule +
      // Seven files (the continued parts do not count); the unknown size adds its marker value.
      "\n    7 9223372054034645020       31   0%"
      "\n"
      "\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ListingEndToEnd, NoSelectedEntries) {
  std::vector<uint8_t> archive = BuildArchive({AvBlock({1, 2, 3})});
  std::string path;
  RunResult r = RunModule(MakeSfx(Module(), archive), &path);
  EXPECT_EQ(r.out, "\nVYK SFX archive\nSFX Archive " + path + "\n  0 files\n\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ListingEndToEnd, CorruptEntryHeaderIsReportedAndTheListingGoesOn) {
  EntryBlock bad = Entry("bad.txt", "abc", 0x12345678);
  bad.header_crc_override = 0x0BAD;
  EntryBlock good = Entry("good.txt", "abcd", 0x87654321);
  std::string path;
  RunResult r = RunModule(MakeSfx(Module(), BuildArchive({bad, good})), &path);
  EXPECT_EQ(r.out,
            "\nVYK SFX archive\nSFX Archive " + path + "\n" + kTitle +
                "\n bad.txt"
                "\n                     3        3 100% 05-03-01 14:07 -rw-r--r-- 12345678 m0a 2.9"
                "\n good.txt"
                "\n                     4        4 100% 05-03-01 14:07 -rw-r--r-- 87654321 m0a 2.9"
                "\n" + kRule + "\n    2                7        7 100%\n\n");
  EXPECT_EQ(r.err, "\nbad.txt - the file header is corrupt");
  EXPECT_EQ(r.status, 1);
}

TEST_F(ListingEndToEnd, TruncatedArchive) {
  std::vector<uint8_t> archive = BuildArchive({Entry("a.txt", "abc", 1), Entry("b.txt", "0123456789", 2)});
  archive.resize(archive.size() - 15);  // the end block and part of b.txt's data
  std::string path;
  RunResult r = RunModule(MakeSfx(Module(), archive), &path);
  EXPECT_NE(r.out.find("\n b.txt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n    2               13       13 100%\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "\nUnexpected end of archive");
  EXPECT_EQ(r.status, 1);
}

TEST(ListingModule, ModuleWithoutArchive) {
  std::string path;
  RunResult r = RunModule(Module(), &path);
  EXPECT_EQ(r.out, "\nVYK SFX archive\n" + path + " is not VYK archive\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace vyk
