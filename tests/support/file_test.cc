#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "support/file.h"
#include "support/file_system.h"
#include "support/test_child.h"

namespace vyk {
namespace {

using test::ReadWholeFile;
using test::RunInChild;
using test::TempDir;
using test::Exists;
using test::WriteWholeFile;

TEST(File, WriteReadSeekOnACreatedFile) {
  TempDir dir;
  std::string path = dir / "a.bin";
  File f;
  ASSERT_TRUE(f.Create(path.c_str()));
  EXPECT_TRUE(f.IsNewFile());
  f.Write("0123456789", 10);
  char buffer[16] = {};
  // A read right after a write sees the data written (the stream is flushed first).
  f.Seek(2, kSeekSet);
  EXPECT_EQ(f.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "234");
  // A write right after a read lands at the current position.
  f.Write("ab", 2);
  EXPECT_EQ(f.Tell(), 7);
  f.Write("", 0);
  EXPECT_EQ(f.GetLength(), 10);
  EXPECT_EQ(f.Tell(), 7);  // GetLength keeps the position
  f.Seek(-3, kSeekEnd);
  EXPECT_EQ(f.Tell(), 7);
  f.Seek(-2, kSeekCurrent);
  EXPECT_EQ(f.Tell(), 5);
  EXPECT_EQ(f.ReadByte(), 'a');
  f.Seek(0, kSeekEnd);
  EXPECT_EQ(f.ReadByte(), 0);  // end of file
  EXPECT_EQ(f.Read(buffer, 4), 0);
  int closes = f.CloseCount();
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(f.CloseCount(), closes + 1);
  EXPECT_EQ(ReadWholeFile(path), "01234ab789");

  // Seek on a closed file succeeds and does nothing.
  EXPECT_TRUE(f.SeekRaw(5, kSeekSet));
  f.Seek(5, kSeekSet);
}

// Short steps forward are read past instead of sought; what the next read sees and where the
// file stands must be exactly as after a real seek, also past the end.
TEST(File, ShortForwardSeeksOnAnOpenedFile) {
  TempDir dir;
  std::string data;
  for (int i = 0; i < 20000; ++i) data.push_back(static_cast<char>('a' + i % 23));
  WriteWholeFile(dir / "in", data);
  File f;
  ASSERT_TRUE(f.Open((dir / "in").c_str()));
  char buffer[4];
  ASSERT_EQ(f.Read(buffer, 4), 4);
  for (int64_t to : {4, 50, 51, 4000, 9000, 9001, 19999, 25000, 40000, 100}) {
    f.Seek(to, kSeekSet);
    EXPECT_EQ(f.Tell(), to);
    const int n = f.Read(buffer, 1);
    if (to < static_cast<int64_t>(data.size())) {
      ASSERT_EQ(n, 1) << to;
      EXPECT_EQ(buffer[0], data[to]) << to;
    } else {
      EXPECT_EQ(n, 0) << to;
    }
  }
}

TEST(File, SeekFromTheEndAndLargeOffsets) {
  TempDir dir;
  std::string path = dir / "h.bin";
  WriteWholeFile(path, std::string(100, 'x'));
  File f;
  ASSERT_TRUE(f.Open(path.c_str()));
  f.Seek(-10, kSeekEnd);
  EXPECT_EQ(f.Tell(), 90);
  // Positions are 64-bit: seeking beyond 4 GiB in a read-only file is legal.
  EXPECT_TRUE(f.SeekRaw(5000000000ll, kSeekSet));
  EXPECT_EQ(f.Tell(), 5000000000ll);
  EXPECT_TRUE(f.Close());
}

TEST(File, OpenFailureKeepsNamesAndBackslashesBecomeSlashes) {
  TempDir dir;
  std::string good = dir / "sub";
  ASSERT_EQ(mkdir(good.c_str(), 0777), 0);
  WriteWholeFile(good + "/x.txt", "hello");
  std::string dos_name = dir.path() + "\\sub\\x.txt";
  File f;
  ASSERT_TRUE(f.Open(dos_name.c_str()));
  EXPECT_STREQ(f.FileName(), dos_name.c_str());
  EXPECT_FALSE(f.IsNewFile());
  EXPECT_FALSE(f.IsCharacterDevice());
  ASSERT_TRUE(f.Close());
  EXPECT_FALSE(f.Open((dir / "missing").c_str()));
  EXPECT_STREQ(f.FileName(), dos_name.c_str());
  EXPECT_FALSE(f.Open(good.c_str()));  // a directory is not a file to read

  // The narrow name can come from the wide one.
  WideChar wide[1024];
  NarrowToWide(dos_name.c_str(), wide, 1024);
  File g;
  ASSERT_TRUE(g.Open(nullptr, wide));
  EXPECT_STREQ(g.FileName(), dos_name.c_str());
  char five[5];
  EXPECT_EQ(g.Read(five, 5), 5);

  File dev;
  ASSERT_TRUE(dev.Open("/dev/null"));
  EXPECT_TRUE(dev.IsCharacterDevice());
}

TEST(File, DestroyingAndCleanupRemoveOnlyUnfinishedOutput) {
  TempDir dir;
  std::string finished = dir / "finished", unfinished = dir / "unfinished", input = dir / "input",
              dropped = dir / "dropped";
  WriteWholeFile(input, "in");
  {
    File f;
    ASSERT_TRUE(f.Create(dropped.c_str()));
    f.Write("x", 1);
  }
  EXPECT_FALSE(Exists(dropped));  // created and never closed: gone with its object

  File done, pending, reader;
  ASSERT_TRUE(done.Create(finished.c_str()));
  done.Write("x", 1);
  ASSERT_TRUE(done.Close());
  ASSERT_TRUE(pending.Create(unfinished.c_str()));
  pending.Write("y", 1);
  ASSERT_TRUE(reader.Open(input.c_str()));
  EXPECT_TRUE(CloseAllFiles());
  EXPECT_TRUE(Exists(finished));
  EXPECT_FALSE(Exists(unfinished));
  EXPECT_TRUE(Exists(input));
  EXPECT_FALSE(pending.IsOpened());
  EXPECT_FALSE(reader.IsOpened());
  EXPECT_TRUE(CloseAllFiles());  // nothing left
}

TEST(File, ReplacingOutputTakesTheNameOnlyWhenClosed) {
  TempDir dir;
  std::string kept = dir / "kept", cleaned = dir / "cleaned", replaced = dir / "replaced";
  for (const std::string& name : {kept, cleaned, replaced}) WriteWholeFile(name, "old");
  {
    File f;
    ASSERT_TRUE(f.Create(kept.c_str()));
    f.Write("new data", 8);
    EXPECT_EQ(ReadWholeFile(kept), "old");  // written beside the old file
  }
  EXPECT_EQ(ReadWholeFile(kept), "old");  // destroyed unfinished: the old file stays
  File pending;
  ASSERT_TRUE(pending.Create(cleaned.c_str()));
  pending.Write("new data", 8);
  EXPECT_TRUE(CloseAllFiles());
  EXPECT_EQ(ReadWholeFile(cleaned), "old");
  File done;
  ASSERT_TRUE(done.Create(replaced.c_str()));
  done.Write("new data", 8);
  ASSERT_TRUE(done.Close());
  EXPECT_EQ(ReadWholeFile(replaced), "new data");
  File fresh;
  EXPECT_FALSE(fresh.Create(replaced.c_str(), nullptr, CreateMode::kNew));
  EXPECT_EQ(ReadWholeFile(replaced), "new data");
}

// Gives the tests the descriptor, so that it can be closed behind the file's back: the next
// close then fails.
class StreamPeek : public File {
 public:
  void BreakNextClose() { close(output_fd_ >= 0 ? output_fd_ : fileno(stream_)); }
};

TEST(File, ACloseThatFailsInTheCleanupIsRetriedAndNeverOutlivesItsObject) {
  TempDir dir;
  std::string path = dir / "r";
  WriteWholeFile(path, "x");
  // In a child: a closed descriptor number must not be reused by anything else meanwhile.
  auto result = RunInChild([&] {
    StreamPeek kept;
    auto dropped = std::make_unique<StreamPeek>();
    if (!kept.Open(path.c_str()) || !dropped->Open(path.c_str())) _exit(50);
    kept.BreakNextClose();
    dropped->BreakNextClose();
    if (CloseAllFiles()) _exit(51);        // both closes failed, silently
    if (kept.IsOpened()) _exit(52);
    dropped.reset();                       // destroyed while its entry was kept
    if (!CloseAllFiles()) _exit(53);       // the retry empties the slot of the living object
    if (!kept.Open(path.c_str()) || kept.ReadByte() != 'x') _exit(54);
    _exit(CloseAllFiles() ? 0 : 55);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
}

TEST(File, DeletingWhenTheCloseFailsStillRemovesTheFile) {
  TempDir dir;
  std::string path = dir / "bad.out";
  auto result = RunInChild([&] {
    StreamPeek f;
    if (!f.Create(path.c_str())) _exit(50);
    f.Write("data", 4);
    f.BreakNextClose();
    f.Delete();  // the failed close ends the run
    _exit(51);
  });
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "\nCannot close the file " + path);
  EXPECT_EQ(result.out, "\nProgram aborted\n");
  EXPECT_FALSE(Exists(path));
}

TEST(File, StandardStreamBindingNeverClosesTheStream) {
  auto result = RunInChild([] {
    {
      File out;
      out.BindStandardStream(kHandleStdInOut);
      out.Write("one", 3);
      EXPECT_FALSE(out.Delete());
    }
    File err;
    err.BindStandardStream(kHandleStdErr);
    err.Write("two", 3);
    EXPECT_TRUE(err.Close());
    fputs("three", stdout);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "onethree");
  EXPECT_EQ(result.err, "two");
}

TEST(File, MoreThan256OpenFilesStillWork) {
  TempDir dir;
  WriteWholeFile(dir / "f", "z");
  std::vector<std::unique_ptr<File>> files;
  for (int i = 0; i < 300; ++i) {
    files.push_back(std::make_unique<File>());
    ASSERT_TRUE(files.back()->Open((dir / "f").c_str())) << i;
  }
  EXPECT_EQ(files.back()->ReadByte(), 'z');
  EXPECT_TRUE(CloseAllFiles());
  EXPECT_FALSE(files[255]->IsOpened());
  EXPECT_TRUE(files[299]->IsOpened());  // not in the table: the clean-up cannot see it
  files.clear();
}

// Write failures: the file size limit makes writes fail (SIGXFSZ ignored, so write(2) reports EFBIG).
void LimitFileSize(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {bytes, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(File, AbortedWriteEndsWithFiveAndRemovesTheFile) {
  TempDir dir;
  std::string path = dir / "out.bin";
  auto result = RunInChild(
      [&] {
        // The limit applies to the captured error stream as well: leave room for the messages.
        LimitFileSize(1000);
        File f;
        if (!f.Create(path.c_str())) _exit(50);
        std::string data(1500, 'q');
        f.Write(data.data(), data.size());
        _exit(51);  // not reached
      },
      "a\n");
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.err, "Write error in the file " + path + " [R]etry, [A]bort \nWrite error in the file " + path);
  EXPECT_EQ(result.out, "\n\nProgram aborted\n");
  EXPECT_FALSE(Exists(path));
}

TEST(File, EndOfInputAtTheRetryQuestionEndsWith255) {
  TempDir dir;
  std::string path = dir / "out.bin";
  auto result = RunInChild([&] {
    LimitFileSize(10);
    File f;
    if (!f.Create(path.c_str())) _exit(50);
    f.Write("0123456789abcdef", 16);
    _exit(51);
  });
  EXPECT_EQ(result.status, 255);
  EXPECT_FALSE(Exists(path));
}

TEST(File, RetriedPartialWriteRewritesTheWholeBufferFromItsStart) {
  TempDir dir;
  std::string path = dir / "out.bin", err_path = dir / "err";
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(input[0], 0);
    close(input[1]);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    LimitFileSize(100);
    File f;
    if (!f.Create(path.c_str())) _exit(50);
    f.Write("head", 4);
    std::string data;
    for (int i = 0; i < 150; ++i) data.push_back(static_cast<char>('A' + i % 26));
    f.Write(data.data(), data.size());  // fails after 96 bytes; retried once the limit is lifted
    _exit(f.Close() ? 0 : 52);
  }
  close(input[0]);
  // Wait for the question, then lift the child's limit and answer Retry.
  bool asked = false;
  for (int i = 0; i < 500 && !asked; ++i) {
    asked = ReadWholeFile(err_path).find("[A]bort") != std::string::npos;
    if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(asked);
  struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &unlimited, nullptr), 0);
  ASSERT_EQ(write(input[1], "r\n", 2), 2);
  close(input[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string expected = "head";
  for (int i = 0; i < 150; ++i) expected.push_back(static_cast<char>('A' + i % 26));
  EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST(File, ReadErrorIsFatal) {
  auto result = RunInChild([] {
    File f;
    if (!f.Open("/proc/self/mem")) _exit(50);  // reading offset 0 of the own address space fails
    char buffer[4];
    f.Read(buffer, sizeof(buffer));
    _exit(51);
  });
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "\nRead error in the file /proc/self/mem");
  EXPECT_EQ(result.out, "\nProgram aborted\n");

  // With report errors cleared the failure comes back as -1.
  File f;
  ASSERT_TRUE(f.Open("/proc/self/mem"));
  f.SetReportErrors(false);
  char buffer[4];
  EXPECT_EQ(f.Read(buffer, sizeof(buffer)), -1);
}

TEST(FileSystem, InfoAttributesDirectoriesAndTimes) {
  TempDir dir;
  std::string path = dir / "data.txt";
  WriteWholeFile(path, std::string(1234, 'd'));
  FileInfo info;
  EXPECT_FALSE(GetFileInfo((dir / "A*.TXT").c_str(), nullptr, &info));
  EXPECT_FALSE(GetFileInfo((dir / "missing").c_str(), nullptr, &info));
  ASSERT_TRUE(GetFileInfo(path.c_str(), nullptr, &info));
  EXPECT_EQ(info.size, 1234);
  EXPECT_STREQ(info.name, path.c_str());

  EXPECT_TRUE(NameExists(path.c_str()));
  EXPECT_TRUE(NameExists(dir.path().c_str()));
  EXPECT_FALSE(NameExists((dir / "missing").c_str()));

  std::string sub = dir / "sub";
  EXPECT_EQ(CreateOneDirectory(sub.c_str(), nullptr, kAttrDirectory), 0);
  EXPECT_NE(CreateOneDirectory(sub.c_str(), nullptr, kAttrDirectory), 0);
  EXPECT_EQ(CreateOneDirectory((dir / "no/such/dir").c_str(), nullptr, 0), 2);
  EXPECT_TRUE(IsDirectoryAttr(GetAttributes(sub.c_str())));
  EXPECT_FALSE(IsDirectoryAttr(GetAttributes(path.c_str())));
  EXPECT_FALSE(IsDirectoryAttr(-1));
  EXPECT_EQ(GetAttributes((dir / "missing").c_str()), -1);

  TimeRecord mtime;
  mtime.SetDos((20u << 25) | (6u << 21) | (15u << 16) | (10u << 11) | (30u << 5) | 5u);
  SetTimesByName(path.c_str(), &mtime, nullptr);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, mtime.GetUnix());
  EXPECT_EQ(st.st_atime, mtime.GetUnix());  // no access time given: the same value
  TimeRecord atime = mtime;
  atime.day = 16;
  SetTimesByName(sub.c_str(), nullptr, &atime);  // only an access time: it sets both
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, atime.GetUnix());
  TimeRecord unset;
  SetTimesByName(path.c_str(), &unset, &unset);  // nothing given: untouched
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, mtime.GetUnix());

  File f;
  ASSERT_TRUE(f.Create((dir / "made").c_str()));
  ASSERT_TRUE(f.Close());
  f.SetTimesAndAttributes(&mtime, &atime, kAttrArchive | kAttrReadOnly);
  ASSERT_EQ(stat((dir / "made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, mtime.GetUnix());
  EXPECT_EQ(st.st_atime, atime.GetUnix());
  EXPECT_EQ(st.st_mode & 0222, 0u);

  EXPECT_TRUE(RemoveFile(path.c_str()));
  EXPECT_FALSE(RemoveFile(path.c_str()));
}

}  // namespace
}  // namespace vyk
