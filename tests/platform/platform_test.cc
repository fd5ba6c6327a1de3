/*
 * Checks the platform layer against real files in temporary directories, comparing what its calls
 * report with what stat, lstat and plain reads show. The first tests cover names, the program's
 * own path, DOS attributes and streams. The later ones follow an output through its life: a create
 * call gives a descriptor and fills an OutputPlace, the test writes and closes the descriptor, and
 * a finish or discard call on the place settles what stands at the name. Steps that depend on the
 * working directory or the umask run in a child process, whose exit status is 0 on success or the
 * number of the failed step.
 */
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/file_attributes.h"
#include "platform/file_places.h"
#include "platform/platform.h"
#include "support/test_child.h"

namespace vyk {
namespace {

using test::TempDir;
using test::WriteWholeFile;

// Uses stat, so a link yields the mode of its target. The mask drops the file type: a regular
// file's 0100644 comes back as 0644.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Platform, NamesTurnBackslashesIntoSlashesAndRefuseOverlongNames) {
  char buffer[16];
  ASSERT_TRUE(PlatformName("a\\b/c\\", buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "a/b/c/");
  // The limit counts the terminating zero: 15 characters and the zero fill the 16 bytes exactly,
  // and a sixteenth character leaves no room for it.
  EXPECT_TRUE(PlatformName("123456789012345", buffer, sizeof(buffer)));
  EXPECT_FALSE(PlatformName("1234567890123456", buffer, sizeof(buffer)));

  // Calls that take a name pass the refusal on in their own way: a null stream here, -1 for the
  // attributes.
  std::string overlong(1100, 'n');
  EXPECT_EQ(PlatformOpenStream(overlong.c_str(), false), nullptr);
  EXPECT_EQ(PlatformGetAttributes(overlong.c_str()), -1);

  TempDir dir;
  // Made with backslashes and looked up below with slashes, so both spellings must reach the same
  // file.
  ASSERT_EQ(PlatformMakeDirectory((dir.path() + "\\d").c_str(), false), 0);
  OutputPlace place;
  int f = PlatformCreateOutput((dir.path() + "\\d\\f").c_str(), CreateMode::kNew, 0666, &place);
  ASSERT_GE(f, 0);
  close(f);
  EXPECT_TRUE(PlatformFinishOutput(&place));
  EXPECT_TRUE(PlatformExists((dir / "d/f").c_str()));
}

TEST(Platform, OwnPathIsTheFirstArgumentOnlyWhenItNamesAFile) {
  char own[PATH_MAX];
  // readlink writes no terminating zero, so one byte is held back for the zero set at own[n].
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
  // The decoy really exists, so a refused "decoy" can only be due to its missing slash, not to a
  // missing file.
  WriteWholeFile(dir / "decoy", "not the program");
  std::string own_path = own;
  // The change of directory stays in the child; made here, it would carry over into later tests.
  // Status 51 means the bare name was accepted, 52 that the relative path was not kept as typed.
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

// Attributes are made up from the mode: 0x20 for a file, 0x10 for a directory, plus 0x01 when it
// is read-only. Setting them works the other way round, on the write bits alone.
TEST(Platform, DosAttributesMapOntoTheOwnerWriteBit) {
  TempDir dir;
  std::string file = dir / "f", sub = dir / "d";
  WriteWholeFile(file, "x");
  // Set explicitly because the umask may have narrowed the mode the file was created with.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);

  EXPECT_EQ(PlatformGetAttributes(file.c_str()), 0x20);
  EXPECT_EQ(PlatformGetAttributes(sub.c_str()), 0x10);

  ASSERT_TRUE(PlatformSetAttributes(file.c_str(), 0x21));
  EXPECT_EQ(ModeOf(file), 0444u);  // read-only clears every write bit
  EXPECT_EQ(PlatformGetAttributes(file.c_str()), 0x21);

  // Hidden, system, volume and directory bits are ignored when set on a file.
  ASSERT_TRUE(PlatformSetAttributes(file.c_str(), 0x20 | 0x10 | 0x08 | 0x04 | 0x02));
  // The mode was 0444 before the call. Without bit 0x01 only the owner's write bit returns, giving
  // 0644 and not 0666.
  EXPECT_EQ(ModeOf(file), 0644u);
  EXPECT_EQ(PlatformGetAttributes(file.c_str()), 0x20);

  ASSERT_TRUE(PlatformSetAttributes(sub.c_str(), 0x11));
  EXPECT_EQ(PlatformGetAttributes(sub.c_str()), 0x11);
  ASSERT_TRUE(PlatformSetAttributes(sub.c_str(), 0x10));
  EXPECT_EQ(ModeOf(sub), 0755u);

  EXPECT_FALSE(PlatformSetAttributes((dir / "missing").c_str(), 0x20));
  // The second argument asks for a read-only directory. The result is 0 when the directory was
  // made, 1 when the name already exists and 2 when the parent is missing, as "x" is below.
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
  // Origin 2 is the end of the file: two back from the end of five bytes is offset 3.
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

namespace vyk {
namespace {

using test::TempDir;
using test::WriteWholeFile;

// A file that cannot be opened gives "<missing>", so the tests can tell it from an empty one.
std::string ReadAll(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
  fclose(f);
  return text;
}

// Runs body with the working directory at dir (names of archive entries are relative).
template <typename Body>
int InDirectory(const std::string& dir, Body body) {
  return test::RunInChild([&] {
           // 90 lies above the step numbers the bodies return, so a failed chdir cannot be
           // mistaken for a failed step.
           if (chdir(dir.c_str()) != 0) _exit(90);
           _exit(body());
         })
      .status;
}

TEST(FilePlaces, NewOutputsNeverTakeAnExistingName) {
  TempDir dir;
  WriteWholeFile(dir / "taken", "old");
  EXPECT_EQ(InDirectory(dir.path(), [] {
              OutputPlace place;
              if (PlatformCreateOutput("taken", CreateMode::kNew, 0666, &place) != -1) return 1;
              // A refused creation must leave the place inactive, with nothing to finish or
              // discard; the same place is then used again for "fresh".
              if (place.active) return 2;
              int f = PlatformCreateOutput("fresh", CreateMode::kNew, 0666, &place);
              if (f < 0 || write(f, "new", 3) != 3 || close(f) != 0) return 3;
              return PlatformFinishOutput(&place) ? 0 : 4;
            }),
            0);
  EXPECT_EQ(ReadAll(dir / "taken"), "old");
  EXPECT_EQ(ReadAll(dir / "fresh"), "new");
}

TEST(FilePlaces, AReplacementTakesTheNameOnlyWhenFinished) {
  TempDir dir;
  WriteWholeFile(dir / "outside", "outside");
  // The second round discards, and must leave the old file, the link and the free name as they
  // were.
  for (bool finish : {true, false}) {
    WriteWholeFile(dir / "file", "old");
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(InDirectory(dir.path(), [finish] {
                // Three starting points: a regular file, a link to a file elsewhere, and a name
                // nothing stands at.
                for (const char* name : {"file", "link", "missing"}) {
                  OutputPlace place;
                  int f = PlatformCreateOutput(name, CreateMode::kReplace, 0666, &place);
                  if (f < 0 || write(f, "new", 3) != 3 || close(f) != 0) return 1;
                  if (finish ? !PlatformFinishOutput(&place) : !PlatformDiscardOutput(&place)) return 2;
                }
                return 0;
              }),
              0)
        << finish;
    EXPECT_EQ(ReadAll(dir / "file"), finish ? "new" : "old");
    // Holds in both rounds: the new text must replace the link itself, never be written through it
    // to the target.
    EXPECT_EQ(ReadAll(dir / "outside"), "outside");
    struct stat st;
    // lstat looks at the name itself; stat would follow a surviving link and report a regular file
    // in either round.
    ASSERT_EQ(lstat((dir / "link").c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode), finish) << "a finished replacement is a regular file";
    EXPECT_EQ(ReadAll(dir / "missing"), finish ? "new" : "<missing>");
    // Nothing else is left in the directory: no temporary file.
    std::string listing;
    for (const char* name : {"file", "link", "missing", "outside"}) {
      if (lstat((dir / name).c_str(), &st) == 0) listing += name;
    }
    EXPECT_EQ(listing, finish ? "filelinkmissingoutside" : "filelinkoutside");
    // The next round needs both names free: symlink fails on an existing name, and "missing" must
    // start out missing. In the discarding round there is no "missing" to unlink, so the result is
    // not checked.
    unlink((dir / "link").c_str());
    unlink((dir / "missing").c_str());
  }
}

TEST(FilePlaces, NoChangeFollowsALinkOnTheWayOrAtTheName) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "outside").c_str(), 0755), 0);
  WriteWholeFile(dir / "outside/f", "outside");
  ASSERT_EQ(chmod((dir / "outside/f").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir / "work").c_str(), 0755), 0);
  // "hop" is a link in the middle of a path, "at" a link as its last part. Both lead out of the
  // working directory, so a change that follows either one shows up under "outside".
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "work/hop").c_str()), 0);
  ASSERT_EQ(symlink((dir / "outside/f").c_str(), (dir / "work/at").c_str()), 0);
  EXPECT_EQ(InDirectory(dir / "work", [] {
              OutputPlace place;
              if (PlatformCreateOutput("hop\\new", CreateMode::kReplace, 0666, &place) != -1) return 1;
              if (PlatformMakeDirectory("hop\\sub", false) == 0) return 2;
              if (PlatformSetAttributes("hop\\f", kAttrReadOnly)) return 3;
              if (PlatformSetAttributes("at", kAttrReadOnly)) return 4;
              if (PlatformRemove("hop\\f")) return 5;
              if (PlatformSetFileTimes("hop\\f", 1000, 1000)) return 6;
              if (PlatformExists("hop\\f")) return 7;  // not reachable through the link either
              if (!PlatformExists("at")) return 8;     // the link itself occupies its name
              if (PlatformGetAttributes("hop") != kAttrArchive) return 9;  // not a directory
              if (!PlatformRemove("at")) return 10;    // removes the link, not its target
              return 0;
            }),
            0);
  // The child only saw return values; these checks confirm that contents, mode and time outside
  // are untouched, that no "sub" was made there, and that "at" is gone.
  EXPECT_EQ(ReadAll(dir / "outside/f"), "outside");
  EXPECT_EQ(ModeOf(dir / "outside/f"), 0644u);
  struct stat st;
  ASSERT_EQ(stat((dir / "outside/f").c_str(), &st), 0);
  EXPECT_NE(st.st_mtime, 1000);
  EXPECT_NE(lstat((dir / "work/at").c_str(), &st), 0);
  EXPECT_NE(lstat((dir / "outside/sub").c_str(), &st), 0);
}

TEST(FilePlaces, TimesAndModesGoOnTheDescriptor) {
  TempDir dir;
  OutputPlace place;
  int f = PlatformCreateOutput((dir.path() + "\\f").c_str(), CreateMode::kNew, 0666, &place);
  ASSERT_GE(f, 0);
  // Modification time comes first, access time second. They differ by one second so that swapped
  // arguments would be noticed.
  EXPECT_TRUE(PlatformSetOutputTimes(f, 1000000000, 1000000001));
  EXPECT_TRUE(PlatformSetOutputMode(f, &place, 0640));
  struct stat st;
  ASSERT_EQ(fstat(f, &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(st.st_atime, 1000000001);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Read-only takes the write bits from the mode just set: 0640 becomes 0440.
  EXPECT_TRUE(PlatformSetOutputAttributes(f, &place, kAttrReadOnly));
  ASSERT_EQ(fstat(f, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0440u);
  close(f);
  EXPECT_TRUE(PlatformFinishOutput(&place));
}

// A folder's default access list, not the umask, decides the mode a new file starts with; the
// place must know the mode the file really has, or a wanted mode that the umask would have
// given is never set.
TEST(FilePlaces, ADefaultAccessListDecidesTheStartingMode) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "acl").c_str(), 0755), 0);
  // Owner rwx, group and others nothing: the binary form of a minimal default access list.
  struct Entry {
    // Each entry takes 8 bytes and the version 4, so the structure is 28 bytes without padding, as
    // the attribute's binary form requires.
    uint16_t tag, perm;
    uint32_t id;
  };
  struct {
    uint32_t version = 2;
    Entry entries[3] = {{0x01, 7, 0xFFFFFFFF}, {0x04, 0, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
  } acl;
  // Not every file system supports these lists; the test is then skipped, not failed.
  if (setxattr((dir / "acl").c_str(), "system.posix_acl_default", &acl, sizeof(acl), 0) != 0) {
    GTEST_SKIP() << "no access lists here";
  }
  // A relative name: its folder is one the cache answers for.
  EXPECT_EQ(InDirectory(dir.path(), [] {
              // Under this umask a requested 0644 would stay 0644, while the list cuts it to 0600.
              // A place that assumed 0644 would find nothing to change when 0644 is asked for
              // below, and the file would stay at 0600.
              umask(022);
              OutputPlace place;
              const int f = PlatformCreateOutput("acl\\f", CreateMode::kNew, 0644, &place);
              struct stat st;
              if (f < 0 || fstat(f, &st) != 0) return 1;
              if ((st.st_mode & 07777) != 0600) return 2;
              if (!PlatformSetOutputMode(f, &place, 0644)) return 3;
              close(f);
              return PlatformFinishOutput(&place) ? 0 : 4;
            }),
            0);
  EXPECT_EQ(ModeOf(dir / "acl/f"), 0644u);
}

TEST(FilePlaces, ACharacterDeviceIsOpenedAsItIsAndNeverRemoved) {
  OutputPlace place;
  // Even in replace mode the device itself is opened, with no temporary file to rename over it.
  int f = PlatformCreateOutput("/dev/null", CreateMode::kReplace, 0666, &place);
  ASSERT_GE(f, 0);
  struct stat opened;
  ASSERT_EQ(fstat(f, &opened), 0);
  EXPECT_TRUE(S_ISCHR(opened.st_mode));
  EXPECT_TRUE(place.device);
  close(f);
  // Discarding reports false and must leave the device node in place; a run with root rights could
  // really unlink it.
  EXPECT_FALSE(PlatformDiscardOutput(&place));
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  OutputPlace fresh;
  // The device counts as an existing name, so a new output is refused there.
  EXPECT_EQ(PlatformCreateOutput("/dev/null", CreateMode::kNew, 0666, &fresh), -1);
}

}  // namespace
}  // namespace vyk
