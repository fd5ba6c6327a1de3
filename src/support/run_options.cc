/*
 * Sets the defaults, owns the two lists, and supplies a mask selecting everything when none was
 * given.
 */
#include "support/run_options.h"

#include <cstring>

namespace vyk {

RunOptions::RunOptions() {
  // Must come first: it would wipe the list pointers and mtime_setting.
  memset(static_cast<void*>(this), 0, sizeof(*this));
  mtime_setting = 4;
  archive_names = new TextList;
  file_masks = new TextList;
}

RunOptions::~RunOptions() {
  delete archive_names;
  archive_names = nullptr;
  delete file_masks;
  file_masks = nullptr;
}

void FinishOptions(RunOptions& options) {
  if (options.file_masks->Count() == 0) options.file_masks->AppendString("*");
}

}  // namespace vyk
