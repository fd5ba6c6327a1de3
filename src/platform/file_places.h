// Where names lead: every change the program makes to the file system goes through the
// descriptor of the directory that holds the name, reached one component at a time.
//
// A relative name (every archive entry's name) is walked from the extraction directory (the
// working directory) with openat(O_DIRECTORY | O_NOFOLLOW) for each directory component, so a
// symbolic link anywhere on the way ends the walk, and what was walked is what gets used: no
// other process can swap a directory for a link between a check and an open. The last
// component is then created, changed or removed relative to its directory's descriptor with the
// calls that never follow a link at the name itself. An absolute name is the user's own (the
// program's path, a name typed at the rename question): its directory is opened as the system
// finds it, and only its last component is treated as above.
//
// Output files are created with O_CREAT | O_EXCL | O_NOFOLLOW. Replacing an existing name
// writes a new temporary file in the same directory, which is renamed over the name only when
// the caller finishes the output; discarding it leaves the old name exactly as it was.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vyk {

inline constexpr size_t kPlaceNameSize = 1024;

// An output file being written: the descriptor of its directory and its names there.
struct OutputPlace {
  int dir_fd = -1;                     // -1 when no output is in progress
  char leaf[kPlaceNameSize] = {};      // the name inside the directory
  char temp_leaf[kPlaceNameSize] = {};  // while replacing: the temporary file; empty otherwise
  bool device = false;                 // the name is a character device, opened as it is
};

// How an output file is made.
enum class CreateMode {
  kNew,      // the name must not exist (O_EXCL at the name)
  kReplace,  // an existing name is replaced on finishing; a missing one is simply created
};

// Creates the output file for `name` (DOS form). With kReplace, an existing regular file, link,
// pipe or socket is left untouched until PlatformFinishOutput renames the new file over it; a
// character device at the name is opened as it is (write-only, not truncated), so that the
// caller can see it is a device and refuse it; a directory cannot be replaced. Returns the
// read-write stream, or nullptr (place then stays unused).
FILE* PlatformCreateOutput(const char* name, CreateMode mode, OutputPlace* place);
// After the stream was closed: puts a replacing file in place of the old name. True when the
// output now stands under its name; on failure the temporary file is removed.
bool PlatformFinishOutput(OutputPlace* place);
// Removes the unfinished output (the temporary file, or the new file itself; never a device)
// and releases the place. True when it was removed.
bool PlatformDiscardOutput(OutputPlace* place);
// Async-signal-safe form of the removal, for the signal-time clean-up; releases nothing.
void PlatformDiscardOutputOnSignal(const OutputPlace* place);

// Times and permissions set on an open output's descriptor.
bool PlatformSetStreamTimes(FILE* stream, int64_t mtime_seconds, int64_t atime_seconds);
// Read-only (DOS bit 0x01) clears every write bit, otherwise the owner write bit is set.
bool PlatformSetStreamAttributes(FILE* stream, uint32_t attributes);
// Unix permission bits (mode & 07777) on the descriptor, as they are given.
bool PlatformSetStreamMode(FILE* stream, uint32_t mode);

}  // namespace vyk
