// Where names lead: every change the program makes to the file system goes through the
// descriptor of the directory that holds the name, reached one component at a time.
//
// A relative name (every archive entry's name) is walked from the extraction directory (the
// working directory) with openat(O_DIRECTORY | O_NOFOLLOW) for each directory component, so a
// symbolic link anywhere on the way ends the walk, and what was walked is what gets used: no
// other process can swap a directory for a link between a check and an open. A directory walked
// once stays open in the directory cache (platform/directory_cache.h) for the later names in it,
// until the program itself creates, renames or removes its name or one above it. The last
// component is then created, changed or removed relative to its directory's descriptor with the
// calls that never follow a link at the name itself. An absolute name is the user's own (the
// program's path, a name typed at the rename question): its directory is opened as the system
// finds it, and only its last component is treated as above.
//
// Output files are created with O_CREAT | O_EXCL | O_NOFOLLOW. Replacing an existing name
// writes a new temporary file in the same directory, which is renamed over the name only when
// the caller finishes the output; discarding it leaves the old name exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/directory_cache.h"

namespace vyk {

inline constexpr size_t kPlaceNameSize = 1024;

// An output file being written: the directory that holds it and its names there.
struct OutputPlace {
  // Only the names' first bytes are set: every file object holds a place, and clearing three
  // name buffers per extracted file would cost more than using them.
  OutputPlace() { name[0] = leaf[0] = temp_leaf[0] = 0; }

  bool active = false;             // an output is in progress
  DirectoryHandle dir;             // its directory (cached and pinned, owned, or AT_FDCWD)
  char name[kPlaceNameSize];       // the whole name in platform form
  char leaf[kPlaceNameSize];       // the name inside the directory
  char temp_leaf[kPlaceNameSize];  // while replacing: the temporary file; empty otherwise
  bool device = false;                  // the name is a character device, opened as it is
  bool mode_known = false;              // mode holds the file's permission bits as they stand
  uint32_t mode = 0;
};

// How an output file is made.
enum class CreateMode {
  kNew,      // the name must not exist (O_EXCL at the name)
  kReplace,  // an existing name is replaced on finishing; a missing one is simply created
};

// Creates the output file for `name` (DOS form) with the permission bits `permissions` (the
// umask applies). With kReplace, an existing regular file, link, pipe or socket is left
// untouched until PlatformFinishOutput renames the new file over it; a character device at the
// name is opened as it is (write-only, not truncated), so that the caller can see it is a device
// and refuse it; a directory cannot be replaced. Returns the read-write descriptor (write-only for
// a device), or -1 (place then stays unused).
int PlatformCreateOutput(const char* name, CreateMode mode, uint32_t permissions, OutputPlace* place);
// After the descriptor was closed: puts a replacing file in place of the old name. True when the
// output now stands under its name; on failure the temporary file is removed.
bool PlatformFinishOutput(OutputPlace* place);
// Removes the unfinished output (the temporary file, or the new file itself; never a device)
// and releases the place. True when it was removed.
bool PlatformDiscardOutput(OutputPlace* place);
// Async-signal-safe form of the removal, for the signal-time clean-up; releases nothing.
void PlatformDiscardOutputOnSignal(const OutputPlace* place);

// Times and permissions set on an open output's descriptor. The place knows the permission bits
// the file has, so a change that changes nothing is left out.
bool PlatformSetOutputTimes(int fd, int64_t mtime_seconds, int64_t atime_seconds);
// Read-only (DOS bit 0x01) clears every write bit, otherwise the owner write bit is set.
bool PlatformSetOutputAttributes(int fd, OutputPlace* place, uint32_t attributes);
// Unix permission bits (mode & 07777), as they are given.
bool PlatformSetOutputMode(int fd, OutputPlace* place, uint32_t mode);

// Plain descriptor input and output, without a buffer of their own.
// Writes until all bytes are written or a write fails; returns the bytes written.
size_t PlatformWriteDescriptor(int fd, const void* data, size_t size);
// Reads until count bytes, the end of the file or an error; the bytes read, or -1 on an error.
int64_t PlatformReadDescriptor(int fd, void* buffer, size_t count);
// The new position, or -1.
int64_t PlatformSeekDescriptor(int fd, int64_t offset, int origin);
bool PlatformCloseDescriptor(int fd);

}  // namespace vyk
