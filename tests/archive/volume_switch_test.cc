// The volume switch on its own: the disk question on a floppy drive (with a fake drive answer,
// since Linux names carry no drives), and where a failed switch leaves the archive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// The writer's header first (see archive_fixture.h).
#include "pack/archive_writer.h"
#include "pack/volume_writer.h"
#include "archive/archive.h"
#include "archive/archive_fixture.h"
#include "archive/packed_reader.h"
#include "archive/volume.h"
#include "platform/platform.h"
#include "support/error_reporter.h"
#include "support/run_options.h"
#include "support/test_child.h"

namespace vyk {
namespace {

// A set of two plain volumes "A:/set.part1.vyk" and "A:/set.part2.vyk" under dir: one entry a.txt
// in the first volume, b.txt in the second.
void WriteSet(const std::string& dir) {
  ASSERT_EQ(mkdir((dir + "/A:").c_str(), 0755), 0);
  ArchiveWriter w;
  ASSERT_TRUE(w.AddFile(StoredFile("a.txt", std::string(100, 'a'))));
  ASSERT_TRUE(w.AddFile(StoredFile("b.txt", std::string(100, 'b'))));
  std::vector<VolumeFile> volumes;
  std::string error;
  // Room for a.txt whole and nothing of b.txt.
  ASSERT_TRUE(SplitIntoVolumes(&w, VolumeSetOptions{29 + 37 + 100 + 37, false, nullptr}, "A:/set.part1.vyk",
                               &volumes, &error))
      << error;
  ASSERT_EQ(volumes.size(), 2u);
  for (const VolumeFile& v : volumes) ASSERT_TRUE(WriteFile(dir + "/" + v.name, v.bytes, false));
}

// In a child in dir: opens the first volume, walks to its end block and switches. Exit status:
// 10 + the switch's result; the volume's name and file position afterwards go to standard output.
void SwitchAtTheEnd(const std::string& dir, bool drive_letters) {
  if (chdir(dir.c_str()) != 0) _exit(2);
  PlatformFakeDriveLetters(drive_letters);
  RunOptions options;
  Archive archive(&options);
  if (!archive.Open("A:\\set.part1.vyk") || !archive.LocateArchive(false)) _exit(3);
  while (archive.ReadNextHeader() > 0 && archive.current_block_type != kEndArcHead) archive.SkipToNextBlock();
  const int64_t position = archive.Tell();
  const bool switched = OpenNextVolume(&archive, nullptr, false, 'X');
  printf("[%s %s]", archive.FileName(), archive.IsOpened() && archive.Tell() == position ? "same place" : "moved");
  fflush(stdout);
  _exit(10 + (switched ? 1 : 0));
}

const char kQuestion[] = "\nInsert disk with A:\\set.part2.vyk [C]ontinue, [Q]uit ";
const char kCannotFind[] = "\nCannot find volume A:\\set.part2.vyk";

TEST(VolumeSwitch, MissingVolumeOnAFloppyAsksUntilTheUserQuits) {
  test::TempDir dir;
  WriteSet(dir.path());
  ASSERT_EQ(unlink((dir / "A:/set.part2.vyk").c_str()), 0);
  struct Case {
    bool drive_letters;
    const char* input;
    int questions;
  } cases[] = {{true, "q\n", 1}, {true, "c\nx\nq\n", 3}, {false, "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    test::ChildResult r = test::RunInChild([&] { SwitchAtTheEnd(dir.path(), c.drive_letters); }, c.input);
    EXPECT_EQ(r.status, 10);
    std::string expected;
    for (int i = 0; i < c.questions; ++i) expected += kQuestion;
    EXPECT_EQ(r.err, expected + kCannotFind);
    // Back on its own volume, where it was.
    EXPECT_EQ(r.out, "[A:\\set.part1.vyk same place]");
  }
}

TEST(VolumeSwitch, DiskInsertedWhileAskingIsOpenedOnContinue) {
  test::TempDir dir;
  WriteSet(dir.path());
  const std::string volume = dir / "A:/set.part2.vyk";
  const std::string kept = dir / "kept";
  ASSERT_EQ(rename(volume.c_str(), kept.c_str()), 0);

  int in[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(err), 0);
  const std::string out_path = dir / "out";
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    close(in[1]);
    close(err[0]);
    SwitchAtTheEnd(dir.path(), true);
  }
  close(in[0]);
  close(err[1]);
  // Wait for the question, put the disk in, answer.
  std::string shown;
  char buffer[256];
  while (shown.find(kQuestion) == std::string::npos) {
    ssize_t n = read(err[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    shown.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_EQ(shown, kQuestion);
  ASSERT_EQ(rename(kept.c_str(), volume.c_str()), 0);
  ASSERT_EQ(write(in[1], "c\n", 2), 2);
  close(in[1]);
  for (ssize_t n; (n = read(err[0], buffer, sizeof(buffer))) > 0;) shown.append(buffer, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 11) << status;
  EXPECT_EQ(shown, kQuestion);  // asked once, then opened
  EXPECT_EQ(test::ReadWholeFile(out_path), "\n\nExtracting from A:\\set.part2.vyk\n[A:\\set.part2.vyk moved]");
}

// A stored entry whose first part is exactly one request of 65536 bytes, read as extraction
// reads it.
class ExactPartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.resize(100000);
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    ArchiveWriter w;
    ASSERT_TRUE(w.AddFile(StoredFile("exact.bin", data_)));
    std::string error;
    // Mark, main header and end block, the header, and the part.
    ASSERT_TRUE(SplitIntoVolumes(&w, VolumeSetOptions{29 + 41 + 65536, false, nullptr}, dir_ / "exact.part1.vyk",
                                 &volumes_, &error))
        << error;
    ASSERT_EQ(volumes_.size(), 2u);
  }
  void WriteVolumes() {
    for (const VolumeFile& v : volumes_) ASSERT_TRUE(WriteFile(v.name, v.bytes, false));
  }
  // Opens the first volume and prepares the reader for the entry.
  void StartEntry() {
    ASSERT_TRUE(archive_.Open(volumes_[0].name.c_str()));
    ASSERT_TRUE(archive_.LocateArchive(false));
    ASSERT_GT(archive_.ReadNextHeader(), 0);
    ASSERT_EQ(archive_.file_header.full_pack_size, 65536u);
    archive_.Seek(archive_.next_block_pos - 65536, kSeekSet);
    reader_.source = &archive_;
    reader_.command = 'X';
    reader_.continues_next_volume = (archive_.file_header.flags & kFileSplitAfter) != 0;
    reader_.packed_left = archive_.file_header.full_pack_size;
  }

  test::TempDir dir_;
  std::vector<uint8_t> data_;
  std::vector<VolumeFile> volumes_;
  RunOptions options_;
  Archive archive_{&options_};
  PackedReader reader_;
};

TEST_F(ExactPartTest, PartThatEndsWithTheRequestSwitchesWithinIt) {
  WriteVolumes();
  StartEntry();
  std::vector<uint8_t> read(data_.size() + 65536);
  int first = -1;
  testing_support::Captured c = testing_support::Capture([&] { first = reader_.ReadPacked(read.data(), 65536); }, true);
  EXPECT_EQ(first, 65536);
  // Before the request returns, the archive stands on the continuation's data.
  EXPECT_EQ(std::string(archive_.FileName()), volumes_[1].name);
  EXPECT_EQ(reader_.packed_left, data_.size() - 65536);
  EXPECT_EQ(reader_.packed_read, 0u);
  EXPECT_FALSE(reader_.next_volume_missing);
  char line[128];
  snprintf(line, sizeof(line), "\n...         %-56s     ", "exact.bin");
  EXPECT_EQ(c.out, "\n\nExtracting from " + volumes_[1].name + "\n" + line);
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(reader_.ReadPacked(read.data() + 65536, 65536), static_cast<int>(data_.size() - 65536));
  EXPECT_EQ(reader_.ReadPacked(read.data(), 16), 0);
  read.resize(data_.size());
  EXPECT_EQ(read, data_);
}

TEST_F(ExactPartTest, DamagedPartIsReportedWhenTheNextVolumeOpens) {
  volumes_[0].bytes[volumes_[0].bytes.size() - 100] ^= 1;
  WriteVolumes();
  StartEntry();
  std::vector<uint8_t> read(65536);
  Errors().Reset();
  testing_support::Captured c = testing_support::Capture([&] { reader_.ReadPacked(read.data(), 65536); });
  char message[256];
  snprintf(message, sizeof(message), "\n%-20s : packed data CRC failed in volume %s", "exact.bin",
           volumes_[0].name.c_str());
  EXPECT_EQ(c.err, message);
  EXPECT_EQ(std::string(archive_.FileName()), volumes_[1].name);  // the switch went on
  EXPECT_EQ(Errors().exit_code(), RC_SUCCESS);                    // and recorded nothing
}

}  // namespace
}  // namespace vyk
