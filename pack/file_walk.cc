/*
 * Expands a command-line argument into a flat list of entries by a depth-first walk. Walker's two
 * methods call each other: a directory is opened and its sorted names are examined in turn, and a
 * subdirectory is walked before its own entry is appended. Children are reached through the
 * parent's open descriptor, so a directory stays open until its whole subtree is done. An argument
 * that cannot be found yields an error, while trouble met once the walk has begun becomes a
 * warning and the walk goes on.
 */
#include "pack/file_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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
    // An inode number is unique only within its file system, so the device must match too.
    return exclude_ino != 0 && st.st_dev == exclude_dev && st.st_ino == exclude_ino;
  }

  static std::string Join(const std::string& a, const std::string& b, char sep) {
    if (a.empty()) return b;
    return a + sep + b;
  }

  // Adds the contents of directory `path`, stored under `prefix` (empty: at the top). The
  // directory is `name` in the open directory `parent` when that is given (>= 0), so that
  // neither it nor its entries are looked up along the whole path again.
  void WalkDirectory(const std::string& path, const std::string& prefix, int parent, const char* name) {
    // O_NOFOLLOW makes the open fail if the name has become a symbolic link since AddPath examined
    // it.
    const int fd = parent >= 0 ? openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                               : open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
      // close may change errno, so the reason is saved first.
      const int saved = errno;
      if (fd >= 0) close(fd);
      warn("cannot read directory " + path + ": " + std::strerror(saved));
      return;
    }
    std::vector<std::string> names;
    while (const dirent* d = readdir(dir)) {
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      names.emplace_back(d->d_name);
    }
    // Names are all read before the recursion and sorted by byte value, which makes the entry
    // order independent of the directory's order on disk.
    std::sort(names.begin(), names.end());
    for (const std::string& entry : names) {
      AddPath(path == "/" ? "/" + entry : path + "/" + entry, Join(prefix, entry, '\\'), dirfd(dir), entry.c_str());
    }
    // closedir also closes the descriptor that the entries above were looked up through, so it has
    // to follow the loop.
    closedir(dir);
  }

  // `path`, or `name` in the open directory `parent` (>= 0), which is the same file.
  void AddPath(const std::string& path, const std::string& stored, int parent, const char* name) {
    WalkEntry e;
    const int found = parent >= 0 ? fstatat(parent, name, &e.st, AT_SYMLINK_NOFOLLOW) : lstat(path.c_str(), &e.st);
    if (found != 0) {
      warn("cannot read " + path + ": " + std::strerror(errno));
      return;
    }
    if (Excluded(e.st)) return;
    e.path = path;
    e.stored_name = stored;
    if (S_ISDIR(e.st.st_mode)) {
      WalkDirectory(path, stored, parent, name);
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
  // "/x/tree/" has become "/x/tree" by now and gives "tree"; "/" keeps its slash and gives an
  // empty base.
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
    walker.WalkDirectory(argument, "", -1, nullptr);
    return true;
  }
  walker.AddPath(argument, base, -1, nullptr);
  return true;
}

}  // namespace vyk
