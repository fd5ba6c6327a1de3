// Where vykpack finds the module it puts in front of a self-extracting archive.
//
// Two places are tried, in this order, both derived from the directory that holds the running
// vykpack (symbolic links resolved):
//   1. that directory itself: the build tree keeps both programs side by side;
//   2. the installed layout relative to it: PREFIX/bin/vykpack uses PREFIX/lib/vyk/vyksfx.
// Because nothing depends on the prefix the programs were configured with, an installed tree
// can be moved, or run from a DESTDIR staging directory, and still finds its module.
#pragma once

#include <string>
#include <vector>

#include "pack/build_config.h"

namespace vyk {

struct ModuleSearch {
  std::string found;               // empty when no candidate is a regular file
  std::vector<std::string> tried;  // every candidate, in the order tried
};

// Tries the candidates for a vykpack whose own directory is `program_dir` (absolute, without
// symbolic links, no trailing slash unless it is "/").
ModuleSearch FindModuleFrom(const std::string& program_dir);

// The directory of the running program: that of /proc/self/exe, or of `argv0` made absolute
// when /proc is not there. Empty when neither gives a path.
std::string OwnProgramDirectory(const char* argv0);

// The message for a failed search, naming every place looked at.
std::string DescribeFailedSearch(const ModuleSearch& search);

// Collapses "." and ".." components and repeated slashes of an absolute path, textually.
std::string NormaliseAbsolutePath(const std::string& path);

}  // namespace vyk
