/*
 * Finds the first file mask that matches an entry's name and returns its number from 1, or 0 for
 * none.
 */
#include "archive/name_filter.h"

#include <cstring>

#include "support/paths.h"
#include "support/strings.h"

namespace vyk {

int SelectEntry(const RunOptions& options, const char* name, const WideChar* wide_name, int match_mode,
                bool* exact_match) {
  // Names come from fixed 1024-unit buffers; an unterminated or overlong name is never selected.
  if (strnlen(name, 1024) > 1023) return 0;
  // The wide name is only checked for length; matching uses the 8-bit name.
  if (wide_name != nullptr) {
    size_t length = 0;
    while (length < 1024 && wide_name[length] != 0) ++length;
    if (length > 1023) return 0;
  }
  if (exact_match != nullptr) *exact_match = false;
  TextList* masks = options.file_masks;
  masks->ResetCursor();
  int number = 0;
  for (const char* mask = masks->NextString(); mask != nullptr; mask = masks->NextString()) {
    ++number;
    if (MatchName(mask, name, static_cast<uint32_t>(match_mode))) {
      // With masks *.txt and a.txt, a wildcard match of a.txt returns 1 and leaves *exact_match
      // false.
      if (exact_match != nullptr) *exact_match = CompareNoCase(mask, name) == 0;
      return number;
    }
  }
  return 0;
}

}  // namespace vyk
