// Selection of archive entries by the file masks of the run options.
#pragma once

#include "archive/block_records.h"
#include "support/paths.h"  // kMatchWildSubpath, the mode both callers pass
#include "support/run_options.h"
#include "support/wide.h"

namespace vyk {

// The 1-based number of the first file mask that selects the entry (MatchName with match_mode),
// or 0. Names longer than 1023 bytes, or wide names longer than 1023 units, are never selected.
// exact_match (may be nullptr) is set when the selecting mask equals the name, case ignored.
int SelectEntry(const RunOptions& options, const char* name, const WideChar* wide_name, int match_mode,
                bool* exact_match);

// The same for the names of a file header.
inline int SelectEntry(const RunOptions& options, const FileHeader& header, int match_mode, bool* exact_match) {
  return SelectEntry(options, header.file_name, header.file_name_w, match_mode, exact_match);
}

}  // namespace vyk
