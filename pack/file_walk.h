// Collecting the files and directories named on the command line.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace vyk {

struct WalkEntry {
  std::string path;         // as opened on disk
  std::string stored_name;  // in the archive: relative, components joined by '\'
  struct stat st;
};

// Adds the entries for one command-line argument. A directory brings its whole tree: the
// names are relative to the directory's parent, so "vykpack a.vyk /x/tree" stores "tree",
// "tree\file", ...; the arguments ".", ".." and "/" (and paths ending in them) store their
// contents without a prefix. Names within a directory are sorted; a directory's own entry
// follows its contents, so that extracting the files does not change its restored time.
// Symbolic links, devices, sockets and pipes are skipped through `warn`. `exclude` (device and
// inode; inode 0: none) is the archive being written, never packed into itself.
// Returns false with *error when the argument cannot be read at all.
bool CollectEntries(const std::string& argument, dev_t exclude_dev, ino_t exclude_ino,
                    std::vector<WalkEntry>* out, std::string* error,
                    const std::function<void(const std::string&)>& warn);

}  // namespace vyk
