#include "support/error_reporter.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "support/console.h"
#include "support/file.h"

namespace vyk {

namespace {

// Constant-initialised, so it exists before any other static initialiser could report.
ErrorReporter reporter;
volatile sig_atomic_t user_break_seen = 0;

// Runs on every signal whose default would end the process (platform.h lists them). Only
// async-signal-safe calls: restore terminal echo, write(2) the notice, unlink the files still
// being created (relative to their directories' descriptors), _exit. Streams are not flushed or
// closed: the kernel releases the descriptors.
void UserBreakHandler(int) {
  user_break_seen = 1;
  PlatformEchoRestore();
  PlatformFlushConsoleOnSignal();
  static const char kNotice[] = "\nUser break\n";
  PlatformWriteRaw(1, kNotice, sizeof(kNotice) - 1);
  RemoveUnfinishedFilesOnSignal();
  PlatformExitNow(RC_USER_BREAK);
}

// Prints "\n<message>" as an error and "\nProgram aborted\n" as an ordinary message, then ends
// the run with `code`.
[[noreturn]] void FatalEnd(const char* format, const char* name, uint32_t code, bool quiet) {
  if (!quiet) {
    char text[3072];
    snprintf(text, sizeof(text), format, ShownName(name).text);
    if (text[0] != 0) {
      PrintError("\n%s", text);
      PrintMessage("\n%s\n", MessageText("Program aborted"));
    }
  }
  reporter.Terminate(code);
}

}  // namespace

ErrorReporter& Errors() { return reporter; }

bool UserBreakSeen() { return user_break_seen != 0; }

void ErrorReporter::Reset() {
  exit_code_ = RC_SUCCESS;
  error_count_ = 0;
}

void ErrorReporter::RecordError(uint32_t code) {
  switch (code) {
    case RC_WARNING:
    case RC_USER_BREAK:
      if (exit_code_ == RC_SUCCESS) exit_code_ = code;
      break;
    case RC_FATAL:
      if (exit_code_ == RC_SUCCESS || exit_code_ == RC_WARNING) exit_code_ = code;
      break;
    default:
      exit_code_ = code;
      break;
  }
  ++error_count_;
}

void ErrorReporter::Terminate(uint32_t code) {
  RecordError(code);
  CloseAllFiles();
  exit(static_cast<int>(code));
}

void ErrorReporter::EnableUserBreak() { PlatformInstallBreakHandler(UserBreakHandler); }

void ErrorReporter::ReportNoMemory() { FatalEnd("%s", MessageText("Not enough memory"), RC_MEMORY, false); }

void ErrorReporter::ReportOpenFailure(const char* name) {
  char text[3072];
  snprintf(text, sizeof(text), MessageText("\nCannot open %s"), ShownName(name).text);
  PrintError("%s", text);
}

void ErrorReporter::ReportCreateFailure(const char* name) {
  char text[3072];
  snprintf(text, sizeof(text), MessageText("\nCannot create %s"), ShownName(name).text);
  PrintError("%s", text);
}

void ErrorReporter::FailRead(const char* name) {
  FatalEnd(MessageText("Read error in the file %s"), name, RC_FATAL, false);
}

void ErrorReporter::FailWrite(const char* name) {
  FatalEnd(MessageText("Write error in the file %s"), name, RC_WRITE, false);
}

void ErrorReporter::FailSeek(const char* name) {
  FatalEnd(MessageText("Seek error in the file %s"), name, RC_FATAL, UserBreakSeen());
}

void ErrorReporter::FailClose(const char* name) {
  FatalEnd(MessageText("Cannot close the file %s"), name, RC_FATAL, UserBreakSeen());
}

bool ErrorReporter::OfferWriteRetry(const char* name) {
  PrintMessage("\n");
  char text[3072];
  snprintf(text, sizeof(text), MessageText("Write error in the file %s"), ShownName(name).text);
  PrintError("%s", text);
  return AskChoice("_Retry_Abort") == 1;
}

bool ErrorReporter::OfferReadRetry(const char*) { return false; }

}  // namespace vyk
