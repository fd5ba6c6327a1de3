/*
 * Checks how recorded error codes combine into one exit code, and how a run ends after a fatal
 * report, a failed allocation or a break signal. The precedence cases use a local reporter in the
 * test process. Calls that may end the process run in a forked child, and the parent then compares
 * its exit status, standard output and standard error.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/console.h"
#include "support/error_reporter.h"
#include "support/file.h"
#include "support/grow_array.h"
#include "support/test_child.h"

namespace vyk {
namespace {

using test::ReadWholeFile;
using test::RunInChild;
using test::TempDir;
using test::Exists;
using test::WriteWholeFile;

// Codes are recorded from left to right. A warning, a fatal code or a user break gives way to a
// later serious code such as RC_CRC, but a user break that came first survives a later fatal code.
TEST(ErrorReporter, RecordErrorPrecedence) {
  struct Case {
    std::vector<uint32_t> codes;
    uint32_t expected;
  } cases[] = {
      {{RC_CRC, RC_WARNING}, RC_CRC},
      {{RC_WARNING, RC_CRC}, RC_CRC},
      {{RC_CRC, RC_CRC}, RC_CRC},
      {{RC_CRC, RC_CREATE}, RC_CREATE},  // later serious codes replace earlier ones
      {{RC_CREATE, RC_CRC}, RC_CRC},
      {{RC_CRC, RC_FATAL}, RC_CRC},       // a fatal code never hides a serious one
      {{RC_WARNING, RC_FATAL}, RC_FATAL},
      {{RC_FATAL, RC_WARNING}, RC_FATAL},
      {{RC_USER_BREAK, RC_WARNING}, RC_USER_BREAK},
      {{RC_WARNING, RC_USER_BREAK}, RC_WARNING},
      {{RC_USER_BREAK, RC_FATAL}, RC_USER_BREAK},
      {{RC_FATAL, RC_OPEN}, RC_OPEN},
      {{RC_USER_BREAK, RC_MEMORY}, RC_MEMORY},
      {{}, RC_SUCCESS},
  };
  for (const Case& c : cases) {
    ErrorReporter reporter;
    for (uint32_t code : c.codes) reporter.RecordError(code);
    EXPECT_EQ(reporter.exit_code(), c.expected) << ::testing::PrintToString(c.codes);
    // The count grows even when the exit code stays: RC_CRC then RC_WARNING keeps RC_CRC but
    // counts 2.
    EXPECT_EQ(reporter.error_count(), static_cast<int32_t>(c.codes.size()));
    reporter.Reset();
    EXPECT_EQ(reporter.exit_code(), RC_SUCCESS);
    EXPECT_EQ(reporter.error_count(), 0);
  }
}

TEST(ErrorReporter, FatalReportsPrintThenEndWithTheirCode) {
  struct Case {
    void (*fail)(const char*);
    const char* message;
    int status;
  } cases[] = {
      {[](const char* n) { Errors().FailRead(n); }, "Read error in the file A.EXE", 2},
      {[](const char* n) { Errors().FailWrite(n); }, "Write error in the file A.EXE", 5},
      {[](const char* n) { Errors().FailSeek(n); }, "Seek error in the file A.EXE", 2},
      {[](const char* n) { Errors().FailClose(n); }, "Cannot close the file A.EXE", 2},
      {[](const char*) { Errors().ReportNoMemory(); }, "Not enough memory", 8},
  };
  for (const Case& c : cases) {
    auto result = RunInChild([&] { c.fail("A.EXE"); });
    EXPECT_EQ(result.status, c.status) << c.message;
    EXPECT_EQ(result.err, std::string("\n") + c.message);
    EXPECT_EQ(result.out, "\nProgram aborted\n");
  }
}

TEST(ErrorReporter, TerminateEndsWithItsOwnCodeAndCleansUp) {
  TempDir dir;
  std::string path = dir / "partial";
  auto result = RunInChild([&] {
    File f;
    f.Create(path.c_str());
    f.Write("abc", 3);
    Errors().RecordError(RC_CRC);
    // The argument decides the status here: by the recording rules, RC_FATAL after RC_CRC would
    // leave RC_CRC. File f is still open, so its partial output has to go too.
    Errors().Terminate(RC_FATAL);
  });
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_FALSE(Exists(path));
}

TEST(ErrorReporter, MessageOnlyReportsAndRetryAnswers) {
  auto result = RunInChild([] {
    Errors().ReportOpenFailure("X.VYK");
    Errors().ReportCreateFailure("OUT\\F.TXT");
    // Status 0 needs both parts to be zero: the two reports leave the exit code alone, and the
    // read question returns false without printing a prompt. A retry would add 100.
    _exit(Errors().exit_code() + (Errors().OfferReadRetry("X") ? 100 : 0));
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "\nCannot open X.VYK\nCannot create OUT\\F.TXT");

  // The empty input means end of input at the question: the child ends with 255 before reaching
  // its own _exit, whereas a bare newline counts as abort.
  struct Case {
    const char* input;
    int status;
  } answers[] = {{"r\n", 1}, {"a\n", 0}, {"x\n", 0}, {"\n", 0}, {"", 255}};
  for (const Case& c : answers) {
    result = RunInChild([] { _exit(Errors().OfferWriteRetry("B.BIN") ? 1 : 0); }, c.input);
    EXPECT_EQ(result.status, c.status) << c.input;
    EXPECT_EQ(result.out, "\n");
    EXPECT_EQ(result.err, "Write error in the file B.BIN [R]etry, [A]bort ");
  }
}

TEST(ErrorReporter, GrowArrayReportsMemoryExhaustion) {
  auto result = RunInChild([] {
    // With 8-byte elements, the count below asks for about twice SIZE_MAX bytes, which no
    // allocation can satisfy.
    GrowArray<uint64_t> huge;
    volatile size_t count = SIZE_MAX / 4;  // opaque, so the compiler does not judge the memset
    huge.Add(count);
  });
  EXPECT_EQ(result.status, 8);
  EXPECT_EQ(result.err, "\nNot enough memory");
}

// The child creates output, then waits at a question; the parent breaks it.
TEST(ErrorReporter, UserBreakAtAPromptRemovesUnfinishedOutputAndEndsWith255) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    TempDir dir;
    std::string unfinished = dir / "unfinished", finished = dir / "finished", input = dir / "input",
                err_path = dir / "err", out_path = dir / "out";
    WriteWholeFile(input, "in");
    int pipe_in[2];
    ASSERT_EQ(pipe(pipe_in), 0);
    // Output still buffered at the fork would be copied into the child and could appear twice.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(pipe_in[0], 0);
      close(pipe_in[1]);
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err, 2);
      Errors().EnableUserBreak();
      File a, b, c;
      a.Create("/nonexistent-dir/never");  // a failed create is not in the table
      if (!a.Create((dir.path() + "\\unfinished").c_str())) _exit(50);
      a.Write("data", 4);
      if (!b.Create(finished.c_str())) _exit(51);
      b.Write("done", 4);
      b.Close();
      if (!c.Open(input.c_str())) _exit(52);
      _exit(AskChoice("_Yes_No"));
    }
    close(pipe_in[0]);
    bool asked = false;
    // Polls for about 5 seconds at most, 500 rounds of 10 ms. Once the prompt shows, the child has
    // enabled the break and created its files, so the signal cannot come too early.
    for (int i = 0; i < 500 && !asked; ++i) {
      asked = ReadWholeFile(err_path).find("[N]o") != std::string::npos;
      if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(asked);
    ASSERT_TRUE(Exists(unfinished));
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    // The write end stays open until the child is gone. Closed earlier, it would cause end of
    // input at the question, which also ends with 255 and would hide a signal that had no effect.
    close(pipe_in[1]);
    ASSERT_TRUE(WIFEXITED(status)) << signal_number;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(ReadWholeFile(out_path), "\nUser break\n");
    EXPECT_FALSE(Exists(unfinished));
    EXPECT_EQ(ReadWholeFile(finished), "done");
    EXPECT_TRUE(Exists(input));
  }
}

}  // namespace
}  // namespace vyk
