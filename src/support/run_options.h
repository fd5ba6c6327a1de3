// The settings of one run. Every field has a fixed default; only the command letter comes from
// the command line.
#pragma once

#include <cstdint>

#include "support/text_list.h"

namespace vyk {

struct RunOptions {
  RunOptions();
  ~RunOptions();
  RunOptions(const RunOptions&) = delete;
  RunOptions& operator=(const RunOptions&) = delete;

  char command[3];  // "X", "T" or "V"; the second character is always zero
  TextList* archive_names;  // the program's own path
  TextList* file_masks;     // "*"
  char password[128];
  bool test;               // set by the extraction driver for command "T"
  int32_t overwrite_mode;  // 0 ask, 1 overwrite all, 2 never overwrite
  int32_t mtime_setting;   // 4: set the entry's modification time
  int32_t ctime_setting;   // 0: leave the creation time alone
  int32_t atime_setting;   // 0: leave the access time alone
  char destination_folder[1024];  // empty: the current directory
};

// Appends "*" to the file-mask list when it is empty.
void FinishOptions(RunOptions& options);

}  // namespace vyk
