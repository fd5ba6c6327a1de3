/*
 * Runs the built vyksfx program in child processes and checks its exit status, its console text
 * and the mode it leaves on its own file. One test instead searches the program's image for the
 * archive mark. No archive is ever attached, so the runs cover only usage, output failure and the
 * "not an archive" path.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_child.h"

namespace vyk {
namespace {

using test::ReadWholeFile;
using test::RunProgram;
using test::TempDir;

const std::string kModule = std::string(VYK_BUILD_DIR) + "/vyksfx";
const char kBanner[] = "\nVYK SFX archive";

TEST(Module, IsSmallAndNeverHoldsTheArchiveMark) {
  std::string image = ReadWholeFile(kModule);
  ASSERT_FALSE(image.empty()) << kModule;
#ifndef VYK_SANITIZED_BUILD
  EXPECT_LE(image.size(), 524272u);
#endif
  // The length is given because the mark ends in a zero byte, which a plain C string would lose,
  // leaving six bytes to search for.
  const std::string mark("\x56\x79\x6B\x21\x1A\x07\x00", 7);
  EXPECT_EQ(image.find(mark), std::string::npos);
}

TEST(Module, UsageTextForBothSwitchCharacters) {
  const std::string usage = std::string(kBanner) +
                            "\n\n<Commands>"
                            "\n  -x      Extract from archive (default)"
                            "\n  -t      Test archive files"
                            "\n  -v      Verbosely list contents of archive"
                            "\n";
  for (const char* sw : {"-?", "/?"}) {
    // The extra word must not alter the result: the whole output is compared, not just its start.
    auto result = RunProgram({kModule, sw, "ignored"});
    EXPECT_EQ(result.status, 7) << sw;
    EXPECT_EQ(result.out, usage) << sw;
    EXPECT_EQ(result.err, "") << sw;
  }
}

// Console write failures are ignored: output into a pipe nobody reads does not end the run.
TEST(Module, AClosedOutputPipeDoesNotEndTheRun) {
  auto result = test::RunInChild([] {
    int ends[2];
    if (pipe(ends) != 0) _exit(120);
    // With the only read end closed, the first write to standard output fails.
    close(ends[0]);
    dup2(ends[1], 1);
    // An ignored signal stays ignored across exec, so the default is restored; otherwise the
    // module would survive without doing anything itself.
    signal(SIGPIPE, SIG_DFL);
    execl(kModule.c_str(), kModule.c_str(), "-?", static_cast<char*>(nullptr));
    // Reached only if execl fails.
    _exit(121);
  });
  EXPECT_EQ(result.status, 7);  // not 128 + SIGPIPE
}

// A module with no archive behind it reports so for every extracting switch; the own file ends
// with only the archive attribute (owner-writable).
TEST(Module, WithoutAnArchiveEverySwitchButVExtracts) {
  TempDir dir;
  std::string copy = dir / "plain.exe";
  {
    // The runs change the mode of their own file, so they work on a copy and leave the built
    // module alone.
    std::string image = ReadWholeFile(kModule);
    test::WriteWholeFile(copy, image);
  }
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"-t"}, {"/T"}, {"-TEST"}, {"-x"}, {"-q"}, {"-"}, {"/"}, {"x"}, {"-v", "more", "words"}, {"/v"}}) {
    // Reset each round, since an extracting run leaves the file owner-writable and the next
    // round's check would then pass by itself.
    ASSERT_EQ(chmod(copy.c_str(), 0555), 0);
    args.insert(args.begin(), copy);
    auto result = RunProgram(args, "", dir.path());
    bool listing = args.size() > 1 && (args[1] == "-v" || args[1] == "/v");
    std::string what = args.size() > 1 ? args[1] : "(none)";
    // rfind at position 0 tests for a prefix. Being an assertion, it also ensures the output is
    // not empty when back() is called below.
    ASSERT_EQ(result.out.rfind(kBanner, 0), 0u) << what << ": " << result.out;
    EXPECT_EQ(result.out.find(kBanner, 1), std::string::npos) << what;  // printed once
    EXPECT_NE(result.out.find("\n" + copy + " is not VYK archive"), std::string::npos) << what << result.out;
    if (!listing) {
      EXPECT_EQ(result.status, 1) << what;
      EXPECT_NE(result.out.find("\nNo files to extract"), std::string::npos) << what;
      struct stat st;
      ASSERT_EQ(stat(copy.c_str(), &st), 0);
      EXPECT_NE(st.st_mode & S_IWUSR, 0u) << what;
    } else {
      EXPECT_EQ(result.out.find("No files to extract"), std::string::npos) << what;
    }
    EXPECT_EQ(result.out.back(), '\n') << what;
  }
}

}  // namespace
}  // namespace vyk
