// vykpack -v: the volumes written, their names and limits, and the errors of the option.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/mini_reader.h"
#include "support/test_child.h"

namespace vyk {
namespace {

// Runs the built vykpack as a child process in a temporary directory and judges it by exit status,
// printed text and the files it leaves. Each test starts from the same input tree, a directory
// with 60000 bytes of noise and a six-byte text, made before the test body. The packing runs use
// -m0, so the input's size decides how many volumes come out.
const std::string kPack = std::string(VYK_BUILD_DIR) + "/vykpack";

class VolumeCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(5);
    std::string noise(60000, 0);
    for (char& c : noise) c = static_cast<char>(rng());
    ASSERT_EQ(mkdir(dir_.Path("in").c_str(), 0755), 0);
    test::WriteWholeFile(dir_.Path("in/noise.bin"), noise);
    test::WriteWholeFile(dir_.Path("in/small.txt"), "small\n");
  }
  // Splits `args` at single spaces with no quoting, so no argument can hold a space: "-v 0" gives
  // "-v" and "0", while "-v16384" stays whole. The child runs in the temporary directory, where
  // relative names resolve.
  test::ChildResult Pack(const std::string& args) {
    std::vector<std::string> argv = {kPack};
    size_t start = 0;
    while (start < args.size()) {
      size_t end = args.find(' ', start);
      if (end == std::string::npos) end = args.size();
      argv.push_back(args.substr(start, end - start));
      start = end + 1;
    }
    return test::RunProgram(argv, "", dir_.path());
  }
  struct Dir : test::TempDir {
    std::string Path(const std::string& relative) const { return *this / relative; }
  } dir_;
};

TEST_F(VolumeCliTest, WritesAndPrintsTheVolumesOfBothSchemes) {
  // Stored, the 60006 bytes of content need four volumes of 16384: three hold at most 49152, four
  // 65536, which leaves room for headers.
  struct Case {
    std::string args;
    std::vector<std::string> names;
  } cases[] = {
      {"-m0 -v 16k out.vyk in", {"out.part1.vyk", "out.part2.vyk", "out.part3.vyk", "out.part4.vyk"}},
      {"-m0 -v16384 --old-names out in", {"out.vyk", "out.v00", "out.v01", "out.v02"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::ChildResult r = Pack(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < c.names.size(); ++i) {
      SCOPED_TRACE(c.names[i]);
      const std::vector<uint8_t> bytes = ReadFileBytes(dir_.Path(c.names[i]));
      EXPECT_LE(bytes.size(), 16384u);
      EXPECT_GT(bytes.size(), 0u);
      EXPECT_NE(r.out.find(c.names[i] + ": " + std::to_string(bytes.size()) + " bytes\n"), std::string::npos) << r.out;
      const test::ParsedArchive a = test::ParseArchive(bytes);
      EXPECT_TRUE(a.ok) << a.error;
      // The last volume alone must lack the flag that another follows: of four, indexes 0 to 2
      // have it.
      EXPECT_EQ((a.blocks.back().flags & kEndNextVolume) != 0, i + 1 < c.names.size());
    }
    // The directory counts as an entry beside its two files.
    EXPECT_NE(r.out.find("3 entries in 4 volumes"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(test::Exists(dir_.Path("out.part5.vyk")));
  EXPECT_FALSE(test::Exists(dir_.Path("out.v03")));
}

TEST_F(VolumeCliTest, SelfExtractingSetStartsWithTheProgram) {
  test::WriteWholeFile(dir_.Path("module"), std::string(30000, 'M'));
  const test::ChildResult r = Pack("-m0 --sfx=module -v 40k set in");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> first = ReadFileBytes(dir_.Path("set.part1.sfx"));
  ASSERT_GT(first.size(), 30000u);
  // The program counts towards the first volume's limit: 30000 of the 40960 bytes are its own, so
  // at most 10960 are left for the archive and a second volume is needed.
  EXPECT_LE(first.size(), 40960u);
  EXPECT_EQ(std::string(first.begin(), first.begin() + 30000), std::string(30000, 'M'));
  struct stat st;
  ASSERT_EQ(stat(dir_.Path("set.part1.sfx").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  const std::vector<uint8_t> second = ReadFileBytes(dir_.Path("set.part2.vyk"));
  EXPECT_TRUE(std::equal(kArchiveMark, kArchiveMark + 7, second.begin()));
  ASSERT_EQ(stat(dir_.Path("set.part2.vyk").c_str(), &st), 0);
  EXPECT_FALSE(st.st_mode & S_IXUSR);
}

TEST_F(VolumeCliTest, BadSizesAndOptions) {
  // In the first case "out.vyk" is taken as the size. 60 is a readable size that leaves no room
  // for the archive, so it ends with 2, not the 7 of a refused option.
  struct Case {
    std::string args;
    int status;
    std::string text;
  } cases[] = {
      {"-v out.vyk in", 7, "bad volume size"},
      {"-v 0 out.vyk in", 7, "bad volume size"},
      {"-v12q out.vyk in", 7, "bad volume size"},
      {"--old-names out.vyk in", 7, "--old-names needs -v"},
      {"-m0 -v 60 out.vyk in", 2, "no room"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::ChildResult r = Pack(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
  EXPECT_FALSE(test::Exists(dir_.Path("out.part1.vyk")));
  EXPECT_FALSE(test::Exists(dir_.Path("out.vyk")));
}

}  // namespace
}  // namespace vyk
