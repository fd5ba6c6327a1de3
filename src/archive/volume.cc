#include "archive/volume.h"

namespace vyk {

// Multi-volume sets are not supported yet: every next volume counts as missing, so the callers
// take their "next volume missing" path (the reader returns -1 and the walk stops with a warning).
// No message is printed here; the volume switch that replaces this prints its own.
bool OpenNextVolume(Archive* /*archive*/, PackedReader* /*reader*/, bool /*show_name*/,
                    char /*command*/) {
  return false;
}

}  // namespace vyk
