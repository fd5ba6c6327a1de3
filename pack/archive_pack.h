// Turning files found on disk into archive entries.
//
// Linux files are recorded with host system 3 (Unix) and their st_mode as the attributes
// (file type and permission bits, e.g. 0100644 for a file, 040755 for a directory): nothing is
// lost, the listing shows Unix permissions, and a reader on a DOS-style system turns host-3
// attributes into its own directory/archive attributes. Host 3 also makes readers map ':' in
// names to '_', which suits names coming from Linux.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pack/archive_stream.h"
#include "pack/archive_writer.h"
#include "pack/file_walk.h"

namespace vyk {

class ProgressMeter;

struct PackOptions {
  int level = 3;          // 0 stored, 1..5 compressed at that level
  // Coding of compressed entries: by level (LZ up to -m3; at -m4 and -m5 each entry gets
  // whichever of LZ and PPM suits it), or always LZ, or always PPM.
  enum class Codec { kByLevel, kLz, kPpm };
  Codec codec = Codec::kByLevel;
  int ppm_order = 6;      // 2..64
  int ppm_megabytes = 16; // 1..256
  bool solid = false;
  int version = 29;       // unpack version written: 29 or 36
  std::string password;   // non-empty: entry data encrypted
  bool encrypt_headers = false;
  // Filters of LZ entries; unset: auto from level 3 on, none below.
  std::optional<FilterChoice> filter;
  ProgressMeter* progress = nullptr;  // not owned; told of every entry and the compressor's way
  // Entry salts from this seed instead of the system's random source (reproducible output).
  std::optional<uint64_t> salt_seed;
};

// Main header for these options (solid flag; encrypted headers with the version byte).
MainHeaderBlock MainHeaderFor(const PackOptions& options);

// Reads each entry and adds it to the writer. Returns false with *error on the first file that
// cannot be read or added.
bool PackEntries(const std::vector<WalkEntry>& entries, const PackOptions& options,
                 ArchiveWriter* writer, std::string* error);
// The same, each file read in pieces as it is packed and written.
bool PackEntries(const std::vector<WalkEntry>& entries, const PackOptions& options,
                 ArchiveStreamWriter* writer, std::string* error);

// DOS date and time (local time) of a calendar time, clamped to the years 1980..2107, and
// whether its second is odd (the DOS value holds even seconds only).
uint32_t DosTimeOf(time_t t, bool* odd_second);

}  // namespace vyk
