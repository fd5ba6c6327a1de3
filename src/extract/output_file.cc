#include "extract/output_file.h"

#include <cstring>

#include "platform/platform.h"
#include "support/console.h"
#include "support/error_reporter.h"
#include "support/file.h"
#include "support/file_system.h"
#include "support/paths.h"
#include "support/run_options.h"
#include "support/strings.h"

namespace vyk {
namespace {

enum OverwriteAnswer { kAnswerNone, kAnswerYes, kAnswerNo, kAnswerAll, kAnswerNever,
                       kAnswerRename, kAnswerQuit };

// Reads the new name after "Rename". A typed name without directory or drive keeps the old
// directory. End of input ends the run like every other prompt.
void AskNewName(char* name, WideChar* wide_name) {
  PrintMessage("%s", MessageText("\nEnter new name: "));
  char typed[kMaxPathSize];
  // The console's line reading cannot tell the end of input from an empty line; here the end
  // must end the run, because no name was given.
  if (!PlatformReadLine(typed, kMaxPathSize)) Errors().Terminate(RC_USER_BREAK);
  TrimLineEnd(typed);
  if (FindNamePart(typed) == typed) {
    char* name_part = FindNamePart(name);
    size_t room = static_cast<size_t>(kMaxPathSize - 1 - (name_part - name));
    size_t length = strnlen(typed, room);
    memcpy(name_part, typed, length);
    name_part[length] = 0;
  } else {
    CopyBounded(name, typed, kMaxPathSize);
  }
  if (wide_name != nullptr) wide_name[0] = 0;
}

}  // namespace

bool CreateOutputFile(RunOptions& options, File* file, char* name, WideChar* wide_name,
                      int32_t overwrite_mode, bool* reject, uint32_t permissions) {
  if (reject != nullptr) *reject = false;
  const WideChar* wide = wide_name != nullptr && wide_name[0] != 0 ? wide_name : nullptr;
  // Most names do not exist yet: creating with O_EXCL at once both tests and creates, and it
  // fails without touching anything when the name exists, which the question below handles.
  if (file != nullptr && file->Create(name, wide, CreateMode::kNew, permissions)) return true;
  // Whether the attempt above was made for the name as it stands and found no name in the way.
  bool tried_as_new = file != nullptr;
  // Set once the user (or the run's mode) agreed to replace what is at the name.
  CreateMode mode = CreateMode::kNew;
  while (NameExists(name)) {
    tried_as_new = false;
    if (overwrite_mode == 2) {
      if (reject != nullptr) *reject = true;
      return false;
    }
    if (overwrite_mode == 1) {
      mode = CreateMode::kReplace;
      break;
    }
    PrintError("\n\n%s already exists. Overwrite it ?", ShownName(name).text);
    int answer = AskChoice(kOverwriteChoices);
    if (answer == kAnswerYes || answer == kAnswerAll) {
      if (answer == kAnswerAll) options.overwrite_mode = 1;
      mode = CreateMode::kReplace;
      break;
    }
    if (answer == kAnswerNo || answer == kAnswerNever) {
      if (answer == kAnswerNever) options.overwrite_mode = 2;
      if (reject != nullptr) *reject = true;
      return false;
    }
    if (answer == kAnswerRename) AskNewName(name, wide_name);
    if (answer == kAnswerQuit) Errors().Terminate(RC_USER_BREAK);
    // No hot key matched, or a new name: ask again (for the new name, if it exists too).
  }
  wide = wide_name != nullptr && wide_name[0] != 0 ? wide_name : nullptr;
  // A replaced file is written beside the old one and renamed over it once complete, so the
  // old file's attributes need no clearing and stay exactly as they were until then. A new
  // name that the first attempt could not create needs its directories first.
  if (file != nullptr && !tried_as_new && file->Create(name, wide, mode, permissions)) return true;
  // Missing directories.
  CreateDirectoryPath(name);
  if (file != nullptr) return file->Create(name, wide, mode, permissions);
  return RemoveFile(name, wide);
}

bool CreateDirectoryPath(const char* path) {
  bool all_made = true;
  char part[kMaxPathSize];
  for (int i = 0; path[i] != 0 && i < kMaxPathSize - 1; i++) {
    if (path[i] != '\\') continue;
    memcpy(part, path, i);
    part[i] = 0;
    if (CreateOneDirectory(part, nullptr, 0) == 0) {
      PrintMessage("\nCreating    %-56s", ShownName(part).text);
      PrintMessage(" %s", MessageText(" OK"));
    } else {
      all_made = false;
    }
  }
  return all_made;
}

}  // namespace vyk
