// Where vykpack looks for the module: next to itself, then in the installed layout.
#include "pack/module_locator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace vyk {
namespace {

// Gives each test a fresh prefix with the installed directories but no module in them; a test then
// places modules with MakeFile, using paths relative to the prefix.
class ModuleLocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a string
    // literal.
    char templ[] = "/tmp/vyk-locator-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    prefix_ = templ;
    ASSERT_EQ(mkdir((prefix_ + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((prefix_ + "/lib").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((prefix_ + "/lib/vyk").c_str(), 0755), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + prefix_ + "'").c_str()); }
  void MakeFile(const std::string& rel) { std::ofstream(prefix_ + "/" + rel) << "module"; }

  std::string prefix_;
};

TEST(ModuleLocatorPaths, InstalledModuleIsFoundFromBinThroughLib) {
  EXPECT_STREQ(kInstalledModuleFromBin, "../lib/vyk/vyksfx");
}

// A ".." at the root stays at the root: in "/a/../../b" the first one cancels "a", the second has
// nothing left to remove, and "/b" results.
TEST(ModuleLocatorPaths, NormalisesDotsAndSlashes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/usr/bin/../lib/vyk/vyksfx", "/usr/lib/vyk/vyksfx"},
      {"/a/./b//c/", "/a/b/c"},
      {"/..", "/"},
      {"/a/../../b", "/b"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseAbsolutePath(c.in), c.out) << c.in;
}

TEST_F(ModuleLocatorTest, FindsTheInstalledModule) {
  MakeFile("lib/vyk/vyksfx");
  const ModuleSearch s = FindModuleFrom(prefix_ + "/bin");
  EXPECT_EQ(s.found, prefix_ + "/lib/vyk/vyksfx");
}

TEST_F(ModuleLocatorTest, AModuleNextToTheProgramComesFirst) {
  MakeFile("lib/vyk/vyksfx");
  MakeFile("bin/vyksfx");
  EXPECT_EQ(FindModuleFrom(prefix_ + "/bin").found, prefix_ + "/bin/vyksfx");
}

// A mere existence check would accept bin/vyksfx here; the search has to pass over the directory
// and go on to the installed place.
TEST_F(ModuleLocatorTest, ADirectoryIsNoModule) {
  ASSERT_EQ(mkdir((prefix_ + "/bin/vyksfx").c_str(), 0755), 0);
  MakeFile("lib/vyk/vyksfx");
  EXPECT_EQ(FindModuleFrom(prefix_ + "/bin").found, prefix_ + "/lib/vyk/vyksfx");
}

TEST_F(ModuleLocatorTest, AFailedSearchNamesEveryPlace) {
  const ModuleSearch s = FindModuleFrom(prefix_ + "/bin");
  EXPECT_TRUE(s.found.empty());
  // Fatal on a mismatch, because the lines below index both elements.
  ASSERT_EQ(s.tried.size(), 2u);
  EXPECT_EQ(s.tried[0], prefix_ + "/bin/vyksfx");
  EXPECT_EQ(s.tried[1], prefix_ + "/lib/vyk/vyksfx");
  const std::string message = DescribeFailedSearch(s);
  EXPECT_NE(message.find(prefix_ + "/bin/vyksfx and " + prefix_ + "/lib/vyk/vyksfx"), std::string::npos)
      << message;
  EXPECT_NE(message.find("--sfx=PATH"), std::string::npos) << message;
}

// An empty directory stands for an unknown one: no place is tried, and the message gives that
// reason instead of a list of paths.
TEST(ModuleLocatorPaths, UnknownProgramDirectory) {
  const ModuleSearch s = FindModuleFrom("");
  EXPECT_TRUE(s.found.empty());
  EXPECT_TRUE(s.tried.empty());
  EXPECT_NE(DescribeFailedSearch(s).find("location of vykpack itself is unknown"), std::string::npos);
}

TEST(ModuleLocatorPaths, OwnDirectoryIsThatOfTheRunningProgram) {
  char self[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::string path(self, static_cast<size_t>(n));
  // The argument contains no slash and so offers no directory; the answer has to come from the
  // running process.
  EXPECT_EQ(OwnProgramDirectory("ignored-without-slash"), path.substr(0, path.rfind('/')));
}

}  // namespace
}  // namespace vyk
