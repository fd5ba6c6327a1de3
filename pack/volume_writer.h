// Splitting an archive into the volumes of a multi-volume set.
//
// Every volume is an archive of its own: the mark, a main header marked as a volume (the first
// one also as the first volume, all of them with the numbering scheme used), the blocks that fit,
// and an end block that says whether another volume follows. An entry whose packed data does
// not fit the room left in a volume is split: the part in this volume is marked as continuing in
// the next one and carries the CRC-32 of its own packed bytes; the part that follows is marked as
// continuing from the previous volume, and the last part carries the CRC-32 of the unpacked data.
// Solid and encrypted entries are split like any other: the packed bytes are cut, not re-packed.
//
// The names of the following volumes are derived from the first one by the module's own
// derivation, so every set written here can be followed from its first volume. vykpack cuts
// its volumes while writing (archive_stream.h) into the same files this splitter makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/archive_writer.h"

namespace vyk {

struct VolumeSetOptions {
  uint64_t volume_size = 0;  // upper limit of every volume file, in bytes
  bool old_names = false;    // NAME.vyk, NAME.v00, ... instead of NAME.part1.vyk, NAME.part2.vyk, ...
  // When given, the first volume is a self-extracting program: these bytes, then its archive.
  const std::vector<uint8_t>* module = nullptr;
};

struct VolumeFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The main header of volume `index` (from 0): a volume of the set, with its numbering scheme;
// the first one is marked as such and keeps the archive comment.
MainHeaderBlock VolumeMainHeader(const MainHeaderBlock& main, size_t index, bool old_names);
// The end block of volume `index`: whether another volume follows, and the volume's number.
EndBlock VolumeEnd(size_t index, bool last);

// "SIZE" in bytes, or with a suffix k, m or g (either case; units of 1024). False for anything
// else, for 0 and for sizes beyond 2^63.
bool ParseVolumeSize(const char* text, uint64_t* size);

// The name of the first volume for the archive name given on the command line.
// New scheme: STEM.part1.EXT (a STEM that already ends in .partN is kept), where EXT is the given
// extension, or "vyk" ("sfx" for a self-extracting set) when there is none.
// Old scheme: the name as given, with ".vyk" (".sfx") added when it has no extension.
std::string FirstVolumeName(const std::string& archive_name, bool old_names, bool sfx);

// The names of `count` volumes starting with `first`. False with *error when a name would pass
// the module's limit of 1023 bytes or gives no next name.
bool VolumeNames(const std::string& first, bool old_names, size_t count,
                 std::vector<std::string>* names, std::string* error);

// Lays the blocks added to `writer` (its end block, if any, is replaced by each volume's own)
// out over volumes of at most options.volume_size bytes, named from first_name. The writer's
// main header decides solid flag, header encryption and comment (the comment stays in the first
// volume). False with *error when a block cannot be placed in a volume of that size.
bool SplitIntoVolumes(ArchiveWriter* writer, const VolumeSetOptions& options,
                      const std::string& first_name, std::vector<VolumeFile>* volumes,
                      std::string* error);

}  // namespace vyk
