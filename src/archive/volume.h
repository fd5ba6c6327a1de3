// The step from one volume of a multi-volume set to the next: made when an entry's packed data
// goes on in the next volume (by the packed reader, in the middle of the entry) and at the end of
// a volume (by the extraction and the listing).
#pragma once

namespace vyk {

class Archive;
class PackedReader;

// Moves `archive` onto the next volume of its set; false when it stays on the current one.
// reader (may be null) is the packed reader of the entry that crosses over: its volume counters
// follow the switch. show_name prints the continuation line for that entry.
bool OpenNextVolume(Archive* archive, PackedReader* reader, bool show_name, char command);

}  // namespace vyk
