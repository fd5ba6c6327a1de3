// Directories already reached by the link-refusing walk, kept open by their relative names, so
// that the entries of one folder walk their path once instead of once per file and per check.
//
// A directory enters the cache only after every component of its name was opened with
// openat(O_PATH | O_DIRECTORY | O_NOFOLLOW) from the extraction directory (or from a shorter
// name already in the cache), so a cached descriptor is exactly what a fresh walk found then. The
// program never makes links; the only changes it makes to names are creating, renaming over and
// removing them, and each of those forgets the name and every cached name below it
// (ForgetDirectories), so a cached descriptor never stands for a name the program changed.
// Names are cached by their components without "." and empty ones; a name that climbs with ".."
// is walked afresh every time, and names made absolute (the user's own) are never cached.
//
// A descriptor handed out is pinned until it is released: it is not closed while a caller (an
// output file in progress, whose signal-time clean-up unlinks relative to it) still uses it,
// even when its entry is forgotten or evicted meanwhile. A forked child starts with an empty
// cache, because it may change its working directory.
#pragma once

#include <cstddef>

namespace vyk {

// A directory's descriptor as a walk hands it out: from the cache (slot >= 0, pinned), owned by
// the holder (owned, closed on release), or AT_FDCWD (neither).
struct DirectoryHandle {
  int fd = -1;
  int slot = -1;
  bool owned = false;
};

// The directory `path` (platform form, relative, `length` bytes; "." and empty components are
// passed over) reached without following any link. False with *error set when a component is
// missing, not a directory or a link.
bool OpenDirectory(const char* path, size_t length, DirectoryHandle* handle, int* error);
// Unpins a cached directory, or closes an owned descriptor; the handle becomes empty.
void ReleaseDirectory(DirectoryHandle* handle);
// Drops the cached directory `path` (relative, platform form) and every cached name below it;
// with path == nullptr, every cached directory.
void ForgetDirectories(const char* path, size_t length);
// Whether a file created in this directory gets exactly the creation mode less the umask: the
// directory carries no default access list (which would decide the mode instead). Answered once
// per cached directory; false when it cannot be told.
bool CreationModeIsPredictable(const DirectoryHandle& handle);

}  // namespace vyk
