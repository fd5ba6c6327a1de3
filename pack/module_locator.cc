/*
 * Builds a short list of candidate paths for the vyksfx module from the running program's
 * directory and picks the first that is a regular file. ModuleSearch carries the result from
 * FindModuleFrom to DescribeFailedSearch, which words its message by what was tried. An unknown
 * directory travels through these steps as an empty string.
 */
#include "pack/module_locator.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyk {

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts; any stat error counts as
  // absent.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // For "/vykpack" the slash is at 0 and substr would give "", which callers read as unknown.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

}  // namespace

std::string NormaliseAbsolutePath(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(i, end - i);
    if (part == "..") {
      // A ".." at the root is dropped: "/../a/./b//c" becomes "/a/b/c".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

ModuleSearch FindModuleFrom(const std::string& program_dir) {
  ModuleSearch search;
  // Leaving tried empty is how DescribeFailedSearch recognises an unknown directory.
  if (program_dir.empty()) return search;
  // The program directory has no symbolic links in it, so ".." can be resolved textually.
  search.tried.push_back(Join(program_dir, "vyksfx"));
  search.tried.push_back(NormaliseAbsolutePath(Join(program_dir, kInstalledModuleFromBin)));
  for (const std::string& candidate : search.tried) {
    if (IsRegularFile(candidate)) {
      search.found = candidate;
      break;
    }
  }
  return search;
}

std::string OwnProgramDirectory(const char* argv0) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink writes no terminating null, so the string is built from n.
  if (n > 0) return DirectoryOf(std::string(self, static_cast<size_t>(n)));
  // Without /proc: a path in argv[0] (one without a slash came from a PATH search we cannot
  // repeat reliably).
  if (argv0 == nullptr || std::string(argv0).find('/') == std::string::npos) return std::string();
  // Given nullptr, realpath allocates the result, which is freed once dir holds its own copy.
  char* real = realpath(argv0, nullptr);
  if (real == nullptr) return std::string();
  std::string dir = DirectoryOf(real);
  free(real);
  return dir;
}

std::string DescribeFailedSearch(const ModuleSearch& search) {
  if (search.tried.empty()) {
    return "cannot find the module vyksfx: the location of vykpack itself is unknown "
           "(give the module with --sfx=PATH)";
  }
  std::string message = "cannot find the module vyksfx; looked for ";
  for (size_t i = 0; i < search.tried.size(); ++i) {
    // Two paths read "a and b", three "a, b and c".
    if (i > 0) message += i + 1 == search.tried.size() ? " and " : ", ";
    message += search.tried[i];
  }
  return message + " (give the module with --sfx=PATH)";
}

}  // namespace vyk
