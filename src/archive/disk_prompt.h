// Asking for the next disk of a volume set kept on floppy disks.
#pragma once

namespace vyk {

// True when the name lies on floppy drive A: or B: (letter case ignored) of a system whose
// names carry drives; never on Linux.
bool IsOnFloppyDrive(const char* name);

// "\nInsert disk with %s" and the question "_Continue_Quit": true = look for the volume again
// (also for an answer that matches nothing), false = give up.
bool PromptForDisk(const char* volume_name);

}  // namespace vyk
