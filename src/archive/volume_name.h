// Names of the volumes of a multi-volume set.
//
// Two schemes, chosen by the set's main header. The new scheme counts a number inside the name
// (ARC.PART1.VYK, ARC.PART2.VYK, ..., ARC.PART10.VYK); the old scheme counts the extension
// (ARC.VYK, ARC.V00, ..., ARC.V99, ARC.W00). In both, a first volume named with the extension
// "exe" or "sfx", an empty extension or none is followed by names with the extension "vyk".
// The writer names the volumes it makes with these same functions, so that every set it writes
// can be followed from its first volume.
#pragma once

#include <cstddef>

#include "support/wide.h"

namespace vyk {

// Capacity of a volume name buffer: at most 1023 bytes and the terminator.
inline constexpr size_t kVolumeNameCapacity = 1024;

// Index of the last digit of the volume number in name: the last run of digits, unless an
// earlier run sits in the same dot-free stretch after the first dot of the name part
// (NAME.PART01_2.VYK counts 01). 0 when the name holds no digit.
size_t GetVolumeNumberPosition(const char* name);

// Turns name (a kVolumeNameCapacity buffer) into the name of the next volume, and the wide
// name (when given and not empty, of wide_capacity characters) into the same volume's wide
// form. False, with both names unchanged, when the next name would not fit in 1023 bytes or
// the name gives no next volume (a name that is empty, or whose counted character cannot be
// counted up).
bool DeriveVolumeName(char* name, WideChar* wide_name, size_t wide_capacity, bool old_scheme);

}  // namespace vyk
