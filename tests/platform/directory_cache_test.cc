// The cache of walked directories must never hand out a directory for a name that the program
// itself has changed since, nor one that a different working directory would not reach; and an
// output in progress keeps its directory whatever else the cache does meanwhile.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/directory_cache.h"
#include "platform/file_places.h"
#include "platform/platform.h"
#include "support/test_child.h"

namespace vyk {
namespace {

using test::Exists;
using test::TempDir;
using test::WriteWholeFile;

// Runs body in a child whose working directory is dir; the child's status (0 = passed).
template <typename Body>
int InDirectory(const std::string& dir, Body body) {
  return test::RunInChild([&] {
           if (chdir(dir.c_str()) != 0) _exit(90);
           _exit(body());
         })
      .status;
}

// Creates and finishes an output at name (DOS form); false when it could not be made.
bool MakeOutput(const char* name) {
  OutputPlace place;
  const int fd = PlatformCreateOutput(name, CreateMode::kNew, 0644, &place);
  if (fd < 0) return false;
  close(fd);
  return PlatformFinishOutput(&place);
}

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// Between two outputs into one folder, the folder is moved away behind the program's back, and
// the program then changes the name itself (making it anew, or removing what stands there): the
// second output must go where the name leads now, not into the folder walked for the first.
TEST(DirectoryCache, ANameTheProgramChangesIsWalkedAgain) {
  struct Case {
    const char* what;
    const char* first;   // the output that puts the folder in the cache
    const char* second;  // the output after the change
    bool remove_a_file;  // the change: remove a file standing at "d" (else make the directory d)
    const char* changed;  // the name the change is made under
  } cases[] = {
      {"made anew", "d\\a", "d\\b", false, "d"},
      {"made anew under another spelling", "d\\a", "d\\b", false, ".\\d"},
      {"a file at the name removed, a folder below", "d\\e\\a", "d\\e\\b", true, "d"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "d/e").c_str(), 0755), 0);
    EXPECT_EQ(InDirectory(dir.path(), [&] {
                if (!MakeOutput(c.first)) return 1;
                if (rename("d", "d.old") != 0) return 2;
                if (c.remove_a_file) {
                  WriteWholeFile("d", "in the way");
                  if (!PlatformRemove(c.changed)) return 3;
                  if (mkdir("d", 0755) != 0 || mkdir("d/e", 0755) != 0) return 4;
                } else if (PlatformMakeDirectory(c.changed, false) != 0) {
                  return 5;
                }
                return MakeOutput(c.second) ? 0 : 6;
              }),
              0)
        << c.what;
    const std::string second_leaf = c.remove_a_file ? "e/b" : "b";
    EXPECT_TRUE(Exists(dir / ("d/" + second_leaf))) << c.what;
    EXPECT_FALSE(Exists(dir / ("d.old/" + second_leaf))) << c.what;
  }
}

// A name that climbs with ".." says nothing about where it ends: it is walked every time.
TEST(DirectoryCache, NamesThatClimbAreNeverTakenFromTheCache) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "b").c_str(), 0755), 0);
  EXPECT_EQ(InDirectory(dir.path(), [] {
              if (!MakeOutput("a\\..\\b\\x")) return 1;
              if (rename("b", "b.old") != 0 || mkdir("b", 0755) != 0) return 2;
              return MakeOutput("a\\..\\b\\y") ? 0 : 3;
            }),
            0);
  EXPECT_TRUE(Exists(dir / "b.old/x"));
  EXPECT_TRUE(Exists(dir / "b/y"));
  EXPECT_FALSE(Exists(dir / "b.old/y"));
}

// A forked child may work in another directory: what its parent walked means nothing there.
TEST(DirectoryCache, AForkedChildWalksFromItsOwnWorkingDirectory) {
  TempDir first, second;
  ASSERT_EQ(mkdir((first / "d").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((second / "d").c_str(), 0755), 0);
  const std::string elsewhere = second.path();
  EXPECT_EQ(InDirectory(first.path(), [&] {
              if (!MakeOutput("d\\x")) return 1;
              const pid_t pid = fork();
              if (pid == 0) {
                if (chdir(elsewhere.c_str()) != 0) _exit(2);
                _exit(MakeOutput("d\\y") ? 0 : 3);
              }
              int status = 0;
              if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 4;
              return WEXITSTATUS(status);
            }),
            0);
  EXPECT_TRUE(Exists(second / "d/y"));
  EXPECT_FALSE(Exists(first / "d/y"));
}

// An unfinished output keeps its directory while many other folders pass through the cache and
// even when everything cached is forgotten, and the cache holds a bounded number of descriptors.
TEST(DirectoryCache, AnOutputInProgressKeepsItsFolderAndTheCacheStaysSmall) {
  TempDir dir;
  constexpr int kFolders = 60;
  for (int i = 0; i < kFolders; ++i) ASSERT_EQ(mkdir((dir / ("d" + std::to_string(i))).c_str(), 0755), 0);
  for (bool finish : {true, false}) {
    const std::string leaf = finish ? "kept" : "dropped";
    WriteWholeFile(dir / ("d0/" + leaf), "old");
    EXPECT_EQ(InDirectory(dir.path(), [&] {
                const int before = OpenDescriptors();
                // Replacing: finishing renames and discarding unlinks relative to the folder.
                OutputPlace pending;
                const int fd = PlatformCreateOutput(("d0\\" + leaf).c_str(), CreateMode::kReplace, 0644, &pending);
                if (fd < 0) return 1;
                for (int i = 1; i < kFolders; ++i) {
                  if (!MakeOutput(("d" + std::to_string(i) + "\\" + leaf).c_str())) return 2;
                }
                if (OpenDescriptors() - before > 20) return 3;
                ForgetDirectories(nullptr, 0);
                // Descriptors freed now are taken again by other folders.
                for (int i = 1; i < 4; ++i) {
                  if (!MakeOutput(("d" + std::to_string(i) + "\\other-" + leaf).c_str())) return 4;
                }
                if (write(fd, "new", 3) != 3 || close(fd) != 0) return 5;
                const bool done = finish ? PlatformFinishOutput(&pending) : PlatformDiscardOutput(&pending);
                return done ? 0 : 6;
              }),
              0)
        << finish;
    EXPECT_EQ(test::ReadWholeFile(dir / ("d0/" + leaf)), finish ? "new" : "old");
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(Exists(dir / ("d" + std::to_string(i) + "/" + leaf))) << i;
  }
}

}  // namespace
}  // namespace vyk
