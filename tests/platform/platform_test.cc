#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/file_places.h"
#include "platform/platform.h"
#include "support/test_child.h"

namespace vyk {
namespace {

using test::TempDir;
using test::WriteWholeFile;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Platform, NamesTurnBackslashesIntoSlashesAndRefuseOverlongNames) {
  char buffer[16];
  ASSERT_TRUE(PlatformName("a\\b/c\\", buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "a/b/c/");
  EXPECT_TRUE(PlatformName("123456789012345", buffer, sizeof(buffer)));
  EXPECT_FALSE(PlatformName("1234567890123456", buffer, sizeof(buffer)));

  std::string overlong(1100, 'n');
  EXPECT_EQ(PlatformOpenStream(overlong.c_str(), false), nullptr);
  EXPECT_EQ(PlatformGetAttributes(overlong.c_str()), -1);

  TempDir dir;
  ASSERT_EQ(PlatformMakeDirectory((dir.path() + "\\d").c_str(), false), 0);
  OutputPlace place;
  FILE* f = PlatformCreateOutput((dir.path() + "\\d\\f").c_str(), CreateMode::kNew, &place);
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_TRUE(PlatformFinishOutput(&place));
  EXPECT_TRUE(PlatformExists((dir / "d/f").c_str()));
}

TEST(Platform, OwnPathIsTheFirstArgumentOnlyWhenItNamesAFile) {
  char own[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", own, sizeof(own) - 1);
  ASSERT_GT(n, 0);
  own[n] = 0;
  char buffer[1024];
  PlatformOwnPath(own, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, own);
  PlatformOwnPath("no-such-program-here", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, own);
  PlatformOwnPath("/tmp", buffer, sizeof(buffer));  // a directory is not the program
  EXPECT_STREQ(buffer, own);
  PlatformOwnPath(nullptr, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, own);

  // A bare name is what a PATH search leaves in the first argument: a file of that name in the
  // current directory is not the program. A relative path is taken as typed.
  TempDir dir;
  WriteWholeFile(dir / "decoy", "not the program");
  std::string own_path = own;
  auto result = test::RunInChild([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(50);
    char seen[1024];
    PlatformOwnPath("decoy", seen, sizeof(seen));
    if (own_path != seen) _exit(51);
    PlatformOwnPath("./decoy", seen, sizeof(seen));
    _exit(std::string(seen) == "./decoy" ? 0 : 52);
  });
  EXPECT_EQ(result.status, 0);
}

TEST(Platform, DosAttributesMapOntoTheOwnerWriteBit) {
  TempDir dir;
  std::string file = dir / "f", sub = dir / "d";
  WriteWholeFile(file, "x");
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);

  EXPECT_EQ(PlatformGetAttributes(file.c_str()), 0x20);
  EXPECT_EQ(PlatformGetAttributes(sub.c_str()), 0x10);

  ASSERT_TRUE(PlatformSetAttributes(file.c_str(), 0x21));
  EXPECT_EQ(ModeOf(file), 0444u);  // read-only clears every write bit
  EXPECT_EQ(PlatformGetAttributes(file.c_str()), 0x21);

  // Hidden, system, volume and directory bits are ignored when set on a file.
  ASSERT_TRUE(PlatformSetAttributes(file.c_str(), 0x20 | 0x10 | 0x08 | 0x04 | 0x02));
  EXPECT_EQ(ModeOf(file), 0644u);
  EXPECT_EQ(PlatformGetAttributes(file.c_str()), 0x20);

  ASSERT_TRUE(PlatformSetAttributes(sub.c_str(), 0x11));
  EXPECT_EQ(PlatformGetAttributes(sub.c_str()), 0x11);
  ASSERT_TRUE(PlatformSetAttributes(sub.c_str(), 0x10));
  EXPECT_EQ(ModeOf(sub), 0755u);

  EXPECT_FALSE(PlatformSetAttributes((dir / "missing").c_str(), 0x20));
  ASSERT_EQ(PlatformMakeDirectory((dir / "ro").c_str(), true), 0);
  EXPECT_EQ(ModeOf(dir / "ro") & 0222, 0u);
  EXPECT_EQ(PlatformMakeDirectory((dir / "ro").c_str(), false), 1);
  EXPECT_EQ(PlatformMakeDirectory((dir / "x/y").c_str(), false), 2);
}

TEST(Platform, CharacterDevicesSizesAndEcho) {
  FILE* null_device = PlatformOpenStream("/dev/null", false);
  ASSERT_NE(null_device, nullptr);
  EXPECT_TRUE(PlatformIsCharacterDevice(null_device));
  fclose(null_device);
  TempDir dir;
  WriteWholeFile(dir / "f", "12345");
  FILE* f = PlatformOpenStream((dir / "f").c_str(), false);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(PlatformIsCharacterDevice(f));
  EXPECT_EQ(PlatformSeek(f, -2, 2), 0);
  EXPECT_EQ(PlatformTell(f), 3);
  fclose(f);
  int64_t size = 0;
  ASSERT_TRUE(PlatformFileSize((dir / "f").c_str(), &size));
  EXPECT_EQ(size, 5);

  // Not a terminal: echo stays as it is.
  auto result = test::RunInChild([] { _exit(PlatformEchoOff() ? 1 : 0); });
  EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace vyk
