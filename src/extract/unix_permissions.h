// Permissions of entries packed on a Unix host. Their attributes are a Unix mode; extraction on
// Linux gives the file or directory that mode's permission bits, so that programs and scripts
// stay executable and read-only files stay read-only.
#pragma once

#include <cstdint>

namespace vyk {

class File;
struct FileHeader;

// True for entries whose attributes are a Unix mode that extraction applies (host system 3).
bool HasUnixPermissions(const FileHeader& header);

// The permission bits an extracted entry gets from its stored mode: mode & 0777 less the umask,
// never set-user-id, set-group-id or sticky. A directory keeps its owner's read, write and
// search bits so that its contents can be extracted into it. An entry that is neither a regular
// file nor a directory by its mode's type bits (a link, a device; type 0 counts as a file) is
// extracted as a plain file and loses its execute bits.
uint32_t ExtractedPermissions(uint32_t stored_mode, uint32_t umask, bool directory);

// The permission bits an output file is created with (the umask then applies), so that the
// times-and-attributes step and the permissions step seldom have anything left to change: the
// extracted permissions (plus the owner's write bit, which the attribute step would add) for an
// entry from a Unix host, read-only or read-write bits for the others.
uint32_t CreationPermissions(const FileHeader& header);

// Gives the extracted file or directory at name the permissions of its stored mode.
void ApplyUnixPermissions(const char* name, uint32_t stored_mode, bool directory);
// Gives an output file still open the permissions of its stored mode, on its descriptor.
void ApplyUnixPermissions(File& file, uint32_t stored_mode);

}  // namespace vyk
