// The progress line: its text, its timing on a simulated clock, and vykpack drawing it on a
// pseudo-terminal but never into a pipe.
#include "pack/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace vyk {
namespace {

TEST(ProgressText, ByteCountsAndLines) {
  const struct {
    uint64_t bytes;
    const char* text;
  } counts[] = {
      {0, "0 B"},          {1023, "1023 B"},           {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},   {5u << 20, "5.0 MiB"},      {3ull << 29, "1.5 GiB"},
      {1ull << 50, "1024.0 TiB"},
  };
  for (const auto& c : counts) EXPECT_EQ(FormatByteCount(c.bytes), c.text) << c.bytes;

  const struct {
    uint64_t done, total;
    int64_t elapsed_ms;
    const char* line;
  } lines[] = {
      {0, 1000, 0, "  0%  0 B of 1000 B  0 B/s"},
      {512 << 10, 1 << 20, 1000, " 50%  512.0 KiB of 1.0 MiB  512.0 KiB/s"},
      {2, 3, 500, " 66%  2 B of 3 B  4 B/s"},                 // rounded down, never 100% early
      {4 << 20, 4 << 20, 2000, "100%  4.0 MiB of 4.0 MiB  2.0 MiB/s"},
      {9, 5, 1000, "100%  5 B of 5 B  5 B/s"},                // more than the total is the total
  };
  for (const auto& c : lines) EXPECT_EQ(FormatProgressLine(c.done, c.total, c.elapsed_ms), c.line);
}

int64_t fake_now = 0;
int64_t FakeClock() { return fake_now; }

// A meter on a pipe with the simulated clock; Output() drains what it wrote.
class MeterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_NONBLOCK), 0);
    fake_now = 1000000;
    settings_.fd = fds_[1];
    settings_.delay_ms = 1000;
    settings_.interval_ms = 250;
    settings_.clock = FakeClock;
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string Output() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  int fds_[2];
  ProgressSettings settings_;
};

TEST_F(MeterTest, SilentBeforeTheDelayThenAtMostOneDrawPerInterval) {
  ProgressMeter meter(10000, settings_);
  meter.BeginEntry(10000);
  for (int ms = 0; ms < 999; ms += 10) {
    fake_now = 1000000 + ms;
    meter.EntryPosition(static_cast<uint64_t>(ms));
  }
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(meter.draws(), 0);

  fake_now = 1000000 + 1000;
  meter.EntryPosition(5000);
  EXPECT_EQ(Output(), "\r 50%  4.9 KiB of 9.8 KiB  4.9 KiB/s");
  // Updates every millisecond for one more second: four more draws, not a thousand.
  for (int ms = 1; ms <= 1000; ++ms) {
    fake_now = 1001000 + ms;
    meter.EntryPosition(5000 + static_cast<uint64_t>(ms));
  }
  EXPECT_EQ(meter.draws(), 5);
  const std::string redraws = Output();
  EXPECT_EQ(std::count(redraws.begin(), redraws.end(), '\r'), 4) << redraws;
}

TEST_F(MeterTest, CountsEntriesAndClampsThePositionToTheEntry) {
  settings_.delay_ms = 0;
  settings_.interval_ms = 0;
  ProgressMeter meter(300, settings_);
  meter.BeginEntry(100);
  meter.EntryPosition(250);  // a compressor's look-ahead never counts beyond the entry
  EXPECT_EQ(meter.done(), 100u);
  meter.EndEntry();
  meter.BeginEntry(200);
  meter.EntryPosition(50);
  EXPECT_EQ(meter.done(), 150u);
  meter.EndEntry();
  EXPECT_EQ(meter.done(), 300u);
  const std::string out = Output();
  EXPECT_NE(out.find("\r 50%  150 B of 300 B"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.rfind('\r')), "\r100%  300 B of 300 B  0 B/s");
}

TEST_F(MeterTest, ShorterLinesArePaddedAndFinishErasesTheLine) {
  settings_.delay_ms = 0;
  settings_.interval_ms = 0;
  ProgressMeter meter(2u << 20, settings_);
  meter.BeginEntry(2u << 20);
  Output();  // the 0% line
  fake_now += 1;
  meter.EntryPosition(1u << 20);  // " 50%  1.0 MiB of 2.0 MiB  1000.0 MiB/s"
  const std::string first = Output();
  fake_now += 999;
  meter.EntryPosition((1u << 20) + 1);  // speed 1.0 MiB/s: a shorter line
  const std::string second = Output();
  ASSERT_LT(FormatProgressLine((1u << 20) + 1, 2u << 20, 1000).size(), first.size() - 1);
  EXPECT_EQ(second.size(), first.size()) << second;
  EXPECT_EQ(second.back(), ' ');
  meter.Finish();
  EXPECT_EQ(Output(), "\r" + std::string(first.size() - 1, ' ') + "\r");
  meter.EntryPosition(2u << 20);  // nothing after Finish, not even from the destructor
  meter.Finish();
  EXPECT_EQ(Output(), "");
}

TEST_F(MeterTest, NothingForAnEmptyInputNorAnEraseWithoutALine) {
  settings_.delay_ms = 0;
  {
    ProgressMeter meter(0, settings_);
    meter.BeginEntry(0);
    meter.EndEntry();
  }
  {
    settings_.delay_ms = 1000;
    ProgressMeter meter(100, settings_);
    meter.BeginEntry(100);
    meter.EndEntry();
  }
  EXPECT_EQ(Output(), "");
}

TEST(ProgressDelay, FromTheEnvironment) {
  const struct {
    const char* value;
    int64_t delay;
  } cases[] = {{nullptr, 1000}, {"", 1000}, {"0", 0}, {"250", 250}, {"-5", 1000}, {"+5", 1000},
               {"5ms", 1000}, {"x", 1000}};
  for (const auto& c : cases) {
    if (c.value) {
      setenv("VYKPACK_PROGRESS_DELAY", c.value, 1);
    } else {
      unsetenv("VYKPACK_PROGRESS_DELAY");
    }
    EXPECT_EQ(ProgressDelayFromEnvironment(1000), c.delay) << (c.value ? c.value : "unset");
  }
  unsetenv("VYKPACK_PROGRESS_DELAY");
}

// vykpack itself, with standard error on a pseudo-terminal or a pipe.
class ProgressRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/vyk-progress-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    // Enough varied data for many compressor segments: the line is drawn inside the entry.
    std::mt19937 random(7);
    std::string data;
    for (int i = 0; i < 300000; ++i) data += "word" + std::to_string(random() % 5000) + ' ';
    std::ofstream(dir_ + "/input.txt", std::ios::binary) << data;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  struct Run {
    int status = -1;
    std::string err;  // what reached standard error
    std::string out;
  };

  // Runs vykpack with VYKPACK_PROGRESS_DELAY=0 and standard error on a new pseudo-terminal
  // (on_terminal) or on a pipe; standard output goes to a file.
  Run Pack(const std::string& options, bool on_terminal) {
    Run run;
    int reader = -1, writer = -1;
    if (on_terminal) {
      reader = posix_openpt(O_RDWR | O_NOCTTY);
      EXPECT_GE(reader, 0);
      EXPECT_EQ(grantpt(reader), 0);
      EXPECT_EQ(unlockpt(reader), 0);
      // Opened before the fork, so that the terminal stays open until the child is done.
      writer = open(ptsname(reader), O_RDWR | O_NOCTTY);
    } else {
      int fds[2];
      EXPECT_EQ(pipe(fds), 0);
      reader = fds[0];
      writer = fds[1];
    }
    EXPECT_GE(writer, 0);
    const std::string out_path = dir_ + "/stdout";
    const std::string command = std::string(VYK_BUILD_DIR) + "/vykpack";
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = open("/dev/null", O_RDONLY);
      if (out < 0 || in < 0 || chdir(dir_.c_str()) != 0) _exit(120);
      dup2(in, 0);
      dup2(out, 1);
      dup2(writer, 2);
      close(reader);
      setenv("VYKPACK_PROGRESS_DELAY", "0", 1);
      const std::string args = options + " out.vyk input.txt";
      execl("/bin/sh", "sh", "-c", ("exec '" + command + "' " + args).c_str(), static_cast<char*>(nullptr));
      _exit(121);
    }
    close(writer);
    char buf[4096];
    for (;;) {
      const ssize_t n = read(reader, buf, sizeof buf);
      if (n > 0) {
        run.err.append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // end of the pipe, or EIO once the terminal's last writer has gone
      }
    }
    close(reader);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::stringstream out;
    out << std::ifstream(out_path).rdbuf();
    run.out = out.str();
    return run;
  }

  std::string dir_;
};

TEST_F(ProgressRunTest, DrawnOnATerminalAndErasedBeforeTheSummary) {
  const Run run = Pack("-m1", true);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("out.vyk: 1 entry"), std::string::npos) << run.out;
  // At least one line inside the entry: a percentage below 100, the total and a speed.
  const size_t first = run.err.find('\r');
  ASSERT_NE(first, std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" of "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("/s"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("100%"), first + 1) << "the first line comes before the end";
  // The last thing on the terminal erases the line: carriage return, spaces, carriage return.
  ASSERT_GE(run.err.size(), 3u);
  EXPECT_EQ(run.err.back(), '\r');
  const size_t erase = run.err.rfind('\r', run.err.size() - 2);
  EXPECT_EQ(run.err.find_first_not_of(' ', erase + 1), run.err.size() - 1) << run.err;
}

TEST_F(ProgressRunTest, NeverIntoAPipeAndNotWithQuiet) {
  const Run piped = Pack("-m1", false);
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_NE(piped.out.find("out.vyk: 1 entry"), std::string::npos) << piped.out;

  const Run quiet = Pack("-q -m1", true);
  ASSERT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_NE(quiet.out.find("out.vyk: 1 entry"), std::string::npos) << quiet.out;
}

}  // namespace
}  // namespace vyk
