// Creating output files with the overwrite question, and the directories along their names.
#pragma once

#include <cstdint>

#include "support/file.h"
#include "support/wide.h"

namespace vyk {

struct RunOptions;

// Answers of the overwrite question, in the order of kOverwriteChoices.
inline constexpr char kOverwriteChoices[] = "_Yes_No_All_nEver_Rename_Quit";

// Makes `name` (1024 bytes, rewritten in place when the user renames) ready to be written.
// When it exists, the run's overwrite mode decides (0 ask, 1 replace, 2 keep); "All" and "nEver"
// change options.overwrite_mode for the rest of the run, "Quit" and end of input end the run
// with 255. With a `file`, creates it (clearing a read-only attribute and making missing
// directories when the first attempt fails) and returns whether it is open. Without one (a
// directory entry blocked by a file) removes the blocking file and returns whether that worked.
// *reject (may be null) tells a refusal from a failure to create. A created file gets the
// permission bits `permissions` (less the umask) from the start.
bool CreateOutputFile(RunOptions& options, File* file, char* name, WideChar* wide_name,
                      int32_t overwrite_mode, bool* reject, uint32_t permissions = kDefaultPermissions);

// Creates every directory along `path` before its last backslash, printing a "Creating" line for
// each one made. The last component is not made. True when no attempt failed (existing
// directories count as failures).
bool CreateDirectoryPath(const char* path);

}  // namespace vyk
