// Test harness: builds self-extracting executables around the module, runs them as child
// processes in a scratch directory with answers on standard input, and reads back the tree.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/archive_writer.h"

namespace vyk::e2e {

struct RunResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  int signal = 0;      // the signal that ended it, if any
  std::string out;     // standard output
  std::string err;     // standard error
  std::string Both() const { return out + err; }
};

// A fresh directory tree under /tmp, removed (made writable first) when the object goes:
//   root/bin/sfx.exe  the executable under test
//   root/box/work     the extraction directory (the child's working directory)
// Anything that appears in root outside work, or outside root's known names, escaped.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& root() const { return root_; }
  const std::string& work() const { return work_; }
  const std::string& exe() const { return exe_; }

  // Names the executable root/bin/NAME instead of sfx.exe (volume sets name their volumes after it).
  void UseExecutableName(const std::string& name) {
    exe_ = root_ + "/bin/" + name;
    own_files_.push_back("bin/" + name);
  }
  // Files the test itself puts beside the executable (further volumes): not escapes.
  void OwnFile(const std::string& bin_name) { own_files_.push_back("bin/" + bin_name); }
  std::string bin() const { return root_ + "/bin"; }

  // Writes the module with `archive` appended as the executable. False on failure.
  bool MakeSfx(const std::vector<uint8_t>& archive);
  bool MakeSfx(const std::vector<EntryBlock>& entries, const MainHeaderBlock& main = {});

  // Waits (up to 20 s) until the child's output so far, both streams, contains the text.
  using OutputWaiter = std::function<bool(const std::string&)>;

  // Runs the executable with `args` in work(), feeding `input` then closing standard input
  // (with keep_input_open, standard input stays open until the child ends, so a prompt waits).
  // `prepare` runs in the child before exec (limits, signal dispositions). `during` runs in the
  // parent while the child runs, with the child's pid and a waiter for its output; the child is
  // not reaped before `during` returns, so the pid stays its own (`during` may wait for it with
  // WNOWAIT, and must not leave it stopped).
  RunResult Run(const std::vector<std::string>& args = {}, const std::string& input = "",
                const std::function<void()>& prepare = nullptr,
                const std::function<void(pid_t, const OutputWaiter&)>& during = nullptr);
  bool keep_input_open = false;
  // The module runs on the executable's file as its own path (argv[0]) instead of the file being
  // run: so a plain archive, such as the first volume of a set without the module, is extracted.
  bool module_on_file = false;

  // Relative path -> content for files, "<dir>" for directories, "<link>" for symlinks, below
  // the given directory (default: work()).
  std::map<std::string, std::string> Tree(const std::string& dir = "") const;
  // Everything below root() that is not below work() and not in the executable's directory.
  std::vector<std::string> Escaped() const;

  std::string Path(const std::string& relative) const { return work_ + "/" + relative; }
  bool WriteText(const std::string& relative, const std::string& text) const;
  std::string ReadText(const std::string& relative) const;  // "<missing>" when absent

 private:
  std::string root_, work_, exe_;
  std::vector<std::string> own_files_;
};

// Compares two trees of Scratch::Tree; on a difference, describes both compactly (sizes and a
// prefix of each file instead of whole contents).
::testing::AssertionResult SameTree(const std::map<std::string, std::string>& actual,
                                    const std::map<std::string, std::string>& expected);

std::string ModulePath();
// The module part of the executables the tests run: the module itself, or in sanitized builds a
// small stand-in (the sanitized module then runs on the file, see Scratch::MakeSfx).
std::vector<uint8_t> ModuleForSfx();
std::vector<uint8_t> Bytes(const std::string& s);
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);
// Counts non-overlapping occurrences of `needle`.
int Count(const std::string& haystack, const std::string& needle);

}  // namespace vyk::e2e
