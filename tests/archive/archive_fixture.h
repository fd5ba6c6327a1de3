// Helpers shared by the reader and listing tests: archives built with the writer library are
// written to temporary files and opened with the reader; console streams are captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

// The writer's header comes first: it declares some of the reader's constant names for
// itself, and its own uses of them must be read before the reader's set is visible.
#include "pack/archive_writer.h"
#include "archive/archive.h"
#include "support/error_reporter.h"
#include "support/run_options.h"

namespace vyk::testing_support {

// A file under the test temporary directory, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes, const std::string& suffix = ".vyk") {
    static int counter = 0;
    path_ = ::testing::TempDir() + "vyk_arch_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + suffix;
    EXPECT_TRUE(WriteFile(path_, bytes, suffix == ".exe"));
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An archive file opened for reading, with options of its own and a fresh error reporter.
struct OpenedArchive {
  explicit OpenedArchive(const std::vector<uint8_t>& bytes) : file(bytes), archive(&options) {
    Errors().Reset();
    EXPECT_TRUE(archive.Open(file.path().c_str()));
  }
  TempFile file;
  RunOptions options;
  Archive archive;
};

// Standard error (and, when asked, standard output) of a piece of code. Test failures are
// reported on standard output, so code with assertions inside runs with standard output free.
struct Captured {
  std::string out;
  std::string err;
};

template <class Fn>
Captured Capture(Fn&& fn, bool with_stdout = false) {
  fflush(stdout);
  if (with_stdout) ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  fn();
  fflush(stdout);
  fflush(stderr);
  Captured c;
  c.err = ::testing::internal::GetCapturedStderr();
  if (with_stdout) c.out = ::testing::internal::GetCapturedStdout();
  return c;
}

inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A module stand-in of n bytes that holds no mark.
inline std::vector<uint8_t> FakeModule(size_t n) {
  std::vector<uint8_t> module(n);
  for (size_t i = 0; i < n; ++i) module[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
  return module;
}

}  // namespace vyk::testing_support
