// Self-extracting layout and the file helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "pack/archive_writer.h"
#include "pack/mini_reader.h"

namespace vyk {
namespace {

// Checks that MakeSfx puts the program first and the archive right behind it, so that the parser
// finds the archive by its mark at offset 11, the program's length, and that WriteFile and
// ReadFileBytes handle mode, replacement and a missing directory.
TEST(Sfx, ModuleBytesThenTheArchiveFromItsMark) {
  const std::vector<uint8_t> module = {0x7F, 'E', 'L', 'F', 1, 2, 3, 4, 5, 6, 7};
  const std::vector<uint8_t> archive = BuildArchive({StoredFile("a", "xyz")});
  ASSERT_FALSE(archive.empty());
  const std::vector<uint8_t> sfx = MakeSfx(module, archive);
  ASSERT_EQ(sfx.size(), module.size() + archive.size());
  EXPECT_TRUE(std::equal(module.begin(), module.end(), sfx.begin()));
  EXPECT_TRUE(std::equal(kArchiveMark, kArchiveMark + 7, sfx.begin() + module.size()));
  const test::ParsedArchive a = test::ParseArchive(sfx);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.start, module.size());
  EXPECT_EQ(a.blocks[1].data, (std::vector<uint8_t>{'x', 'y', 'z'}));
}

TEST(Sfx, WriteFileSetsModeAndReplaces) {
  char dir[] = "/tmp/vykpack-sfx-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/out";
  ASSERT_TRUE(WriteFile(path, {1, 2, 3}, true));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The second write goes over an existing 0755 file: one byte must remain of the three, and the
  // mode must drop to 0644.
  ASSERT_TRUE(WriteFile(path, {9}, false));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(ReadFileBytes(path), std::vector<uint8_t>{9});
  // With no parent directory, writing returns false and reading gives an empty vector.
  EXPECT_FALSE(WriteFile(std::string(dir) + "/missing/out", {1}, false));
  EXPECT_TRUE(ReadFileBytes(std::string(dir) + "/missing/out").empty());
  // rmdir removes only an empty directory, so the file goes first.
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace vyk
