// Replays the whole-archive fuzz corpus (fuzz/corpus/archive) through the same listing and test
// run as the fuzz target, under the ordinary test build and its sanitizers. Every input must
// come through without ending the process and without creating anything in its destination
// folder; the inputs named in the table below must also end with their known exit codes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_fixture.h"
#include "fuzz/archive_fuzz_run.h"

namespace vyk {
namespace {

using testing_support::Capture;

const std::string kCorpusDir = std::string(VYK_SOURCE_DIR) + "/fuzz/corpus/archive";

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> names;
  DIR* dir = opendir(kCorpusDir.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Exit codes (listing, test command) of inputs whose outcome is known.
struct Expected {
  uint32_t list;
  uint32_t test;
};
const std::map<std::string, Expected>& KnownOutcomes() {
  static const std::map<std::string, Expected> outcomes = {
      {"stored-pair", {RC_SUCCESS, RC_SUCCESS}},
      {"lz-entry", {RC_SUCCESS, RC_SUCCESS}},
      {"solid-pair", {RC_SUCCESS, RC_SUCCESS}},
      {"encrypted-entry", {RC_SUCCESS, RC_SUCCESS}},
      {"encrypted-lz-29", {RC_SUCCESS, RC_SUCCESS}},
      {"encrypted-headers", {RC_SUCCESS, RC_SUCCESS}},
      {"unicode-names", {RC_SUCCESS, RC_SUCCESS}},
      {"ext-times", {RC_SUCCESS, RC_SUCCESS}},
      {"data-blocks", {RC_SUCCESS, RC_SUCCESS}},
      // Packed, 16-bit and encrypted comments, archive and entry comments, a stream name.
      {"comment-packed", {RC_SUCCESS, RC_SUCCESS}},
      {"comment-wide", {RC_SUCCESS, RC_SUCCESS}},
      {"comment-encrypted", {RC_SUCCESS, RC_SUCCESS}},
      {"sfx-module", {RC_SUCCESS, RC_SUCCESS}},
      // Unpacked sizes of 2^63 and more are no limit to the output, not a negative one.
      {"huge-unpacked-size", {RC_SUCCESS, RC_SUCCESS}},
      // First volumes of sets whose further volumes are not there: the listing stays in the
      // volume; the test command loses the entry that goes on (a CRC failure).
      {"volume-set-first", {RC_SUCCESS, RC_CRC}},
      {"volume-set-first-old-solid-encrypted", {RC_SUCCESS, RC_CRC}},
      // A header checksum mismatch (warning) and a data CRC failure.
      {"damaged", {RC_WARNING, RC_CRC}},
  };
  return outcomes;
}

// Runs one input with an empty destination folder of its own, with the console captured.
struct Replay {
  fuzz::ArchiveRunResult result;
  int left_behind = -1;
};

Replay RunInput(const std::string& name) {
  Replay replay;
  std::vector<uint8_t> bytes = ReadFileBytes(kCorpusDir + "/" + name);
  const std::string base = ::testing::TempDir() + "vyk_corpus_" + std::to_string(getpid());
  const std::string work = base + "_work";
  mkdir(work.c_str(), 0700);
  const std::string input = base + "_input.exe";
  EXPECT_TRUE(fuzz::WriteInputFile(input, bytes.data(), bytes.size()));
  Capture([&] { replay.result = fuzz::RunArchiveFile(input, work + "/"); }, true);
  replay.left_behind = fuzz::CountDirectoryEntries(work);
  std::remove(input.c_str());
  rmdir(work.c_str());
  return replay;
}

TEST(ArchiveCorpus, EveryInputRunsToItsEndAndWritesNothing) {
  const std::vector<std::string> names = CorpusFiles();
  ASSERT_FALSE(names.empty()) << "no corpus in " << kCorpusDir;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Replay replay = RunInput(name);
    EXPECT_EQ(replay.left_behind, 0) << "the test command created files";
    auto known = KnownOutcomes().find(name);
    if (known != KnownOutcomes().end()) {
      EXPECT_EQ(replay.result.list_exit_code, known->second.list);
      EXPECT_EQ(replay.result.test_exit_code, known->second.test);
    }
  }
}

TEST(ArchiveCorpus, KnownOutcomesNameCorpusFiles) {
  // A renamed or lost seed would silently drop its exit-code check.
  const std::vector<std::string> names = CorpusFiles();
  for (const auto& [name, expected] : KnownOutcomes()) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

}  // namespace
}  // namespace vyk
