// The step from one volume of a multi-volume set to the next: made when an entry's packed data
// goes on in the next volume (by the packed reader, in the middle of the entry) and at the end of
// a volume (by the extraction). The listing stays within its own volume and never switches.
#pragma once

namespace vyk {

class Archive;
class PackedReader;

// Moves `archive` onto the next volume of its set and reads up to the block that goes on there:
// the continuation of a split entry (positioned at its packed data), or else the volume's first
// block. True when the archive now stands on the next volume; false, after "\nCannot find volume
// %s", when none could be opened: the archive is then back on its volume, where it was.
//
// reader (may be null) is the packed reader of the entry that crosses over: the switch checks
// the packed CRC of the part just read, adds the finished volume to its processed size and loads
// the continuation's counters. show_name prints the continuation line for that entry. command:
// "T" and "X" announce the new volume.
//
// A next volume that is not an archive, not a volume, or that does not continue the split entry
// ends the run with "\nERROR: Bad archive %s\n" (status 2).
bool OpenNextVolume(Archive* archive, PackedReader* reader, bool show_name, char command);

}  // namespace vyk
