// The process-wide error reporter: exit code with its precedence rules, error count, the
// standard failure messages, the fatal end of the run, and the user-break handler.
#pragma once

#include <cstdint>

namespace vyk {

enum : uint32_t {
  RC_SUCCESS = 0,
  RC_WARNING = 1,
  RC_FATAL = 2,
  RC_CRC = 3,
  RC_WRITE = 5,
  RC_OPEN = 6,
  RC_USAGE = 7,
  RC_MEMORY = 8,
  RC_CREATE = 9,
  RC_USER_BREAK = 255,
};

class ErrorReporter {
 public:
  void Reset();
  // Precedence: 1 and 255 are stored only over 0; 2 only over 0 or 1; every other code always
  // replaces the stored one. The error count goes up in every case.
  void RecordError(uint32_t code);
  // RecordError(code), CloseAllFiles, then exit with `code` as the process status.
  [[noreturn]] void Terminate(uint32_t code);

  uint32_t exit_code() const { return exit_code_; }
  int32_t error_count() const { return error_count_; }

  // Installs the user-break handler for every signal whose default ends the process.
  void EnableUserBreak();

  [[noreturn]] void ReportNoMemory();
  void ReportOpenFailure(const char* name);    // "\nCannot open %s"; caller records the code
  void ReportCreateFailure(const char* name);  // "\nCannot create %s"; caller records 9
  [[noreturn]] void FailRead(const char* name);
  [[noreturn]] void FailWrite(const char* name);
  [[noreturn]] void FailSeek(const char* name);
  [[noreturn]] void FailClose(const char* name);
  // Asks "_Retry_Abort"; true only for Retry.
  bool OfferWriteRetry(const char* name);
  // Read failures are never retried.
  bool OfferReadRetry(const char* name);

 private:
  uint32_t exit_code_ = RC_SUCCESS;
  int32_t error_count_ = 0;
};

// The process-wide instance.
ErrorReporter& Errors();

// Set by the user-break handler; while set, seek and close failures print nothing.
bool UserBreakSeen();

}  // namespace vyk
