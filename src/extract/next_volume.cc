#include "extract/next_volume.h"

namespace vyk {

// Multi-volume sets are not supported yet: every next volume counts as missing, so the callers
// take their "next volume missing" path (the pipe returns -1 and the walk stops with a warning).
// No message is printed here; the volume switch that replaces this prints its own.
bool SwitchToNextVolume(Archive* /*archive*/, DataPipe* /*pipe*/, bool /*show_name*/,
                        char /*command*/) {
  return false;
}

}  // namespace vyk
