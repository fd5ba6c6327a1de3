// The data pipe: the packed reader joined to the unpacked sink, and the percentage between them.
#include "extract/data_pipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "crypto/crc32.h"
#include "decompress/stored_copy.h"
#include "support/file.h"
#include "tests/archive/scratch_source.h"

namespace vyk {
namespace {

using test::CrcOf;
using test::Pattern;

// The pipe reads the scratch source through an Archive object simply opened on it, positioned at
// the start of the "packed data".
class PipeTest : public test::ScratchSourceTest {
 protected:
  // Puts the bytes in the scratch source first, then joins the pipe to the opened archive with no
  // output file, so tests using it can only read or run the sink in test mode. Progress is off by
  // default to keep the percentages out of the test output; tests about progress switch it back on
  // after this call.
  void OpenSource(const std::vector<uint8_t>& bytes) {
    WriteAndOpenSource(bytes);
    pipe_.show_progress = false;
    pipe_.SetEndpoints(&archive_, nullptr);
  }
  // Gives "<missing>" for an absent file, so a test can tell a file that was never created from
  // one that was created and left empty.
  std::string ReadBack(const std::string& name) {
    std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return "<missing>";
    std::string s;
    // An int, not a char, so that a 0xFF byte in the file is not mistaken for EOF.
    int c;
    while ((c = fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
    fclose(f);
    return s;
  }

  // Given the address of archive_, which belongs to the base fixture and so outlives this member.
  DataPipe pipe_;
};

// The pipe's ReadPacked is the reader's, followed by the percentage of the volume read so far
// (from the entry's header position); a failed read prints nothing.
TEST_F(PipeTest, ReadPackedDeliversTheReadersBytesAndShowsTheirProgress) {
  std::vector<uint8_t> bytes = Pattern(400, 11);
  OpenSource(bytes);
  pipe_.show_progress = true;
  pipe_.packed.volume_size = 400;
  // 300 of the 400 source bytes belong to the entry, so the third read below returns 0 although
  // 100 bytes remain in the source.
  pipe_.packed.packed_left = 300;
  // Only the percentage counts from this position: the reads themselves start at offset 0 of the
  // source.
  archive_.current_block_pos = 100;
  std::vector<uint8_t> buf(200);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(pipe_.ReadPacked(buf.data(), 100), 100);  // (100 + 100) / 400
  EXPECT_EQ(pipe_.ReadPacked(buf.data(), 200), 200);  // (100 + 300) / 400
  EXPECT_EQ(pipe_.ReadPacked(buf.data(), 16), 0);     // unchanged: nothing
  archive_.Close();
  EXPECT_EQ(pipe_.ReadPacked(buf.data(), 16), -1);
  fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\b\b\b\b 50%\b\b\b\b100%");
  // The second read overwrote the first in buf, which leaves source bytes 100 to 299.
  EXPECT_EQ(0, memcmp(buf.data(), bytes.data() + 100, 200));
  // 100 + 200: neither the read at the end nor the failed one adds to the count.
  EXPECT_EQ(pipe_.packed.packed_read, 300u);
}

TEST_F(PipeTest, TestModeChecksAndCountsWithoutWriting) {
  std::vector<uint8_t> data = Pattern(5000, 5);
  uint32_t crc[2];
  uint64_t count[2];
  // Run 0 writes to the file and run 1 only tests. Splitting the 5000 bytes into 3000 and 2000
  // checks that the checksum and the count carry over between calls.
  for (int test = 0; test < 2; test++) {
    File out;
    std::string name = dir_ + (test ? "/tested" : "/written");
    ASSERT_TRUE(out.Create(name.c_str()));
    DataPipe pipe;
    pipe.SetEndpoints(nullptr, &out);
    pipe.unpacked.test_mode = test == 1;
    pipe.WriteUnpacked(data.data(), 3000);
    pipe.WriteUnpacked(data.data() + 3000, 2000);
    crc[test] = pipe.unpacked.unpacked_crc;
    count[test] = pipe.unpacked.unpacked_written;
    ASSERT_TRUE(out.Close());
  }
  EXPECT_EQ(crc[0], CrcOf(data, data.size()));
  EXPECT_EQ(crc[1], crc[0]);
  EXPECT_EQ(count[0], 5000u);
  EXPECT_EQ(count[1], 5000u);
  EXPECT_EQ(ReadBack("written"), std::string(data.begin(), data.end()));
  // Empty rather than "<missing>": the file was created, but test mode wrote nothing to it.
  EXPECT_EQ(ReadBack("tested"), "");
}

// The array is two bytes longer than the 10 offered to the pipe, so the last two 0xAA bytes show
// any write past the limit.
TEST(DataPipe, MemoryOutputDropsWholeBlocksThatDoNotFit) {
  uint8_t memory[12];
  memset(memory, 0xAA, sizeof(memory));
  DataPipe pipe;
  pipe.SetMemoryOutput(memory, 10);
  const uint8_t first[6] = {1, 2, 3, 4, 5, 6};
  const uint8_t second[6] = {7, 8, 9, 10, 11, 12};
  const uint8_t third[4] = {13, 14, 15, 16};
  pipe.WriteUnpacked(first, 6);
  pipe.WriteUnpacked(second, 6);  // 4 left: dropped whole
  pipe.WriteUnpacked(third, 4);   // fits exactly
  const uint8_t expected[12] = {1, 2, 3, 4, 5, 6, 13, 14, 15, 16, 0xAA, 0xAA};
  EXPECT_EQ(0, memcmp(memory, expected, sizeof(expected)));
  EXPECT_EQ(pipe.unpacked.memory.space_left, 0u);
  // 6 + 6 + 4: the dropped block is counted as well, so this figure can exceed the bytes stored.
  EXPECT_EQ(pipe.unpacked.unpacked_written, 16u);
  // The checksum covers every block given, dropped or not: the caller's check sees the loss.
  uint32_t crc = Crc32Update(kCrc32Seed, first, 6);
  crc = Crc32Update(crc, second, 6);
  crc = Crc32Update(crc, third, 4);
  EXPECT_EQ(pipe.unpacked.unpacked_crc, crc);
}

// The byte count still advances when the checksum is skipped. Test mode is on because this pipe
// has no output.
TEST(DataPipe, SkipCrcLeavesTheRegisterAlone) {
  DataPipe pipe;
  pipe.unpacked.test_mode = true;
  pipe.unpacked.skip_crc = true;
  const uint8_t data[3] = {1, 2, 3};
  pipe.WriteUnpacked(data, 3);
  EXPECT_EQ(pipe.unpacked.unpacked_crc, kCrc32Seed);
  EXPECT_EQ(pipe.unpacked.unpacked_written, 3u);
}

TEST(DataPipe, ResetRestoresTheInitialState) {
  DataPipe pipe;
  uint8_t memory[4];
  pipe.SetMemoryOutput(memory, 4);
  pipe.packed.total_size = 99;
  pipe.unpacked.unpacked_crc = 5;
  pipe.show_progress = false;
  pipe.packed.command = 'X';
  pipe.Reset();
  EXPECT_FALSE(pipe.unpacked.memory.enabled);
  EXPECT_EQ(pipe.packed.total_size, 0u);
  EXPECT_EQ(pipe.unpacked.unpacked_crc, kCrc32Seed);
  EXPECT_TRUE(pipe.show_progress);
  EXPECT_EQ(pipe.packed.command, 0);
  // No percentage equals -1, so the first figure after a reset counts as a change and is printed,
  // even 0%.
  EXPECT_EQ(pipe.last_percentage, -1);
}

// Results round down, so 99 appears until the total is reached. In the last case current * 100
// would not fit in int64_t, yet the answer must still be 99.
TEST(PercentOf, CapsAndZeroTotal) {
  struct Case {
    int64_t current, total;
    int percent;
  } cases[] = {{0, 0, 0},     {5, 0, 100},  {0, 100, 0},  {99, 100, 99}, {100, 100, 100},
               {150, 100, 100}, {1, 3, 33}, {int64_t{1} << 62, (int64_t{1} << 62) + 1, 99}};
  for (const Case& c : cases) {
    EXPECT_EQ(PercentOf(c.current, c.total), c.percent) << c.current << "/" << c.total;
  }
}

TEST_F(PipeTest, ProgressIsPrintedOnChangeOverTheWholeRun) {
  OpenSource(Pattern(10, 6));
  pipe_.show_progress = true;
  ::testing::internal::CaptureStdout();
  pipe_.ShowProgress(10, 100);   // per volume: 10%
  pipe_.ShowProgress(10, 100);   // unchanged: nothing
  pipe_.ShowProgress(250, 100);  // capped
  pipe_.ShowProgress(5, 0);      // past a zero total: capped too
  // A nonzero total_size replaces the total passed in. The figure falls from 100 to 75 here and is
  // still printed, as any change counts, not just a rise.
  pipe_.packed.total_size = 400;  // from now on over the run
  pipe_.packed.processed_size = 200;
  pipe_.ShowProgress(100, 100);  // (200 + 100) / 400
  pipe_.SetEndpoints(nullptr, nullptr);  // forgets the last figure
  pipe_.ShowProgress(100, 100);
  pipe_.show_progress = false;
  // 0% differs from the last 75%, so only the switch keeps this call silent.
  pipe_.ShowProgress(0, 100);
  fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  // Four figures from seven calls; the zero-total call gives 100 again right after the capped one
  // and so adds nothing.
  EXPECT_EQ(out, "\b\b\b\b 10%\b\b\b\b100%\b\b\b\b 75%\b\b\b\b 75%");
}

TEST_F(PipeTest, CopyStoredWritesAtMostTheUnpackedSize) {
  std::vector<uint8_t> bytes = Pattern(200000, 10);
  OpenSource(bytes);
  struct Case {
    uint64_t packed;
    int64_t unpacked;
    uint64_t written;
  } cases[] = {{150000, 150000, 150000}, {150000, 100000, 100000}, {1000, 5000, 1000}, {0, 10, 0}};
  for (const Case& c : cases) {
    // Each case starts again at offset 0, because the expected checksum is taken over the first
    // bytes of the source.
    archive_.Seek(0, kSeekSet);
    pipe_.unpacked.unpacked_written = 0;
    pipe_.unpacked.unpacked_crc = kCrc32Seed;
    pipe_.packed.packed_left = c.packed;
    pipe_.unpacked.test_mode = true;
    CopyStored(pipe_, c.unpacked);
    EXPECT_EQ(pipe_.unpacked.unpacked_written, c.written) << c.packed << " " << c.unpacked;
    EXPECT_EQ(pipe_.unpacked.unpacked_crc, CrcOf(bytes, c.written));
    EXPECT_EQ(pipe_.packed.packed_left, 0u);  // excess packed bytes are read all the same
  }
}

}  // namespace
}  // namespace vyk
