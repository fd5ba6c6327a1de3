#include "pack/file_walk.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vyk {

namespace {

struct Walker {
  dev_t exclude_dev;
  ino_t exclude_ino;
  std::vector<WalkEntry>* out;
  const std::function<void(const std::string&)>& warn;

  bool Excluded(const struct stat& st) const {
    return exclude_ino != 0 && st.st_dev == exclude_dev && st.st_ino == exclude_ino;
  }

  static std::string Join(const std::string& a, const std::string& b, char sep) {
    if (a.empty()) return b;
    return a + sep + b;
  }

  // Adds the contents of directory `path`, stored under `prefix` (empty: at the top).
  void WalkDirectory(const std::string& path, const std::string& prefix) {
    DIR* dir = opendir(path.c_str());
    if (!dir) {
      warn("cannot read directory " + path + ": " + std::strerror(errno));
      return;
    }
    std::vector<std::string> names;
    while (const dirent* d = readdir(dir)) {
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      names.emplace_back(d->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      AddPath(path == "/" ? "/" + name : path + "/" + name, Join(prefix, name, '\\'));
    }
  }

  void AddPath(const std::string& path, const std::string& stored) {
    WalkEntry e;
    if (lstat(path.c_str(), &e.st) != 0) {
      warn("cannot read " + path + ": " + std::strerror(errno));
      return;
    }
    if (Excluded(e.st)) return;
    e.path = path;
    e.stored_name = stored;
    if (S_ISDIR(e.st.st_mode)) {
      WalkDirectory(path, stored);
      out->push_back(std::move(e));
    } else if (S_ISREG(e.st.st_mode)) {
      out->push_back(std::move(e));
    } else {
      warn("skipping " + path + ": " +
           (S_ISLNK(e.st.st_mode) ? "symbolic link" : "not a regular file or directory"));
    }
  }
};

// The last component of `argument`, empty when it names a directory by "." / ".." / "/".
std::string StoredBase(std::string argument) {
  while (argument.size() > 1 && argument.back() == '/') argument.pop_back();
  const size_t slash = argument.rfind('/');
  std::string base = slash == std::string::npos ? argument : argument.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return "";
  return base;
}

}  // namespace

bool CollectEntries(const std::string& argument, dev_t exclude_dev, ino_t exclude_ino,
                    std::vector<WalkEntry>* out, std::string* error,
                    const std::function<void(const std::string&)>& warn) {
  struct stat st;
  if (argument.empty() || lstat(argument.c_str(), &st) != 0) {
    *error = "cannot find " + argument + (argument.empty() ? "" : std::string(": ") + std::strerror(errno));
    return false;
  }
  Walker walker{exclude_dev, exclude_ino, out, warn};
  const std::string base = StoredBase(argument);
  if (base.empty()) {
    if (!S_ISDIR(st.st_mode)) {
      *error = "cannot pack " + argument;
      return false;
    }
    walker.WalkDirectory(argument, "");
    return true;
  }
  walker.AddPath(argument, base);
  return true;
}

}  // namespace vyk
