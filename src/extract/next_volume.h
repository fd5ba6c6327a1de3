// The step from one volume of a multi-volume set to the next, as the extraction needs it.
#pragma once

namespace vyk {

class Archive;
class DataPipe;

// Moves `archive` onto the next volume of its set; false when it stays on the current one.
// pipe may be null; show_name prints the continuation line for an entry that crosses over.
bool SwitchToNextVolume(Archive* archive, DataPipe* pipe, bool show_name, char command);

}  // namespace vyk
