/*
 * Spots names on floppy drives and asks for the next disk.
 */
#include "archive/disk_prompt.h"

#include "platform/platform.h"
#include "support/console.h"
#include "support/strings.h"

namespace vyk {
namespace {

constexpr char kDiskChoices[] = "_Continue_Quit";
// Quit's place in kDiskChoices, counted from 1.
constexpr int kAnswerQuit = 2;

}  // namespace

bool IsOnFloppyDrive(const char* name) {
  int drive = ToUpperAscii(static_cast<unsigned char>(name[0]));
  // An empty name fails the letter test, so name[1] is not read.
  return (drive == 'A' || drive == 'B') && name[1] == ':' && PlatformHasDriveLetters();
}

bool PromptForDisk(const char* volume_name) {
  PrintError(MessageText("\nInsert disk with %s"), ShownName(volume_name).text);
  return AskChoice(kDiskChoices) != kAnswerQuit;
}

}  // namespace vyk
