// An open file under the program's error policy, and the process-wide table of open files.
//
// A File opened for reading wraps one buffered stream; a created file is a plain descriptor
// written without a buffer of its own (each Write is written through at once). A failed read, seek or close of a named file ends the run
// through the error reporter (status 2); a failed write is first offered for retry and ends the
// run with status 5 when the user declines. With report errors cleared (as CloseAllFiles does)
// failures are returned instead. Failures of the standard streams are ignored.
//
// Every successfully opened or created file is entered in a table of 256 slots (first empty slot
// wins; when all are taken the file works but is not entered). CloseAllFiles closes them all and
// removes the files that were created and not yet closed, so a broken-off run leaves no
// unfinished output behind.
//
// Created files never write through an existing name: a new name is made with O_EXCL, and an
// existing one is replaced by a temporary file in the same directory that Close renames over
// it (platform/file_places.h). Until then, and whenever the file is deleted instead, the old
// file stays exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/file_places.h"
#include "support/time_record.h"
#include "support/wide.h"

namespace vyk {

inline constexpr int kMaxPathSize = 1024;  // name buffers: at most 1023 bytes plus NUL
// Permission bits of a created file unless the caller gives others (the umask applies).
inline constexpr uint32_t kDefaultPermissions = 0666;

enum SeekOrigin : int { kSeekSet = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Handle kinds: a named file, standard input/output, standard error.
enum HandleKind : int32_t { kHandleNamed = 0, kHandleStdInOut = 1, kHandleStdErr = 2 };

class File {
 public:
  File();
  virtual ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file, read-only (read-write with update). When name is empty or nullptr
  // the narrow name is derived from wide_name. On failure the object's names stay unchanged.
  bool Open(const char* name, const WideChar* wide_name = nullptr, bool update = false);
  // Open, printing "\nCannot open %s" on failure (no exit code is recorded).
  bool OpenOrReport(const char* name, const WideChar* wide_name = nullptr);
  // Creates a file for reading and writing, with the permission bits `permissions` less the
  // umask. kReplace (the default) also takes a name that exists: the old file is replaced when
  // Close succeeds. kNew fails when the name exists. Stores the names even on failure.
  bool Create(const char* name, const WideChar* wide_name = nullptr, CreateMode mode = CreateMode::kReplace,
              uint32_t permissions = kDefaultPermissions);
  // For a created file, closing finishes it: a replacing file takes the old name's place.
  bool Close();
  // Closes (if open) and removes the file: a created file's unfinished output (the old file it
  // was to replace stays), else the name. False for a standard stream.
  bool Delete();

  // Bytes read (0 at end of file). A stream error ends the run while errors are reported,
  // else gives -1. count must not exceed INT32_MAX.
  int Read(void* buffer, size_t count);
  // Bytes read, or -1 on a stream error; never reports.
  int ReadRaw(void* buffer, size_t count);
  // Writes all bytes, offering Retry/Abort on failure of a named file.
  void Write(const void* buffer, size_t count);
  // Seeks; a failure ends the run while errors are reported. Negative offsets from the current
  // position or the end are turned into absolute ones first.
  void Seek(int64_t offset, int origin);
  bool SeekRaw(int64_t offset, int origin);
  int64_t Tell();
  // Length in bytes; the position is unchanged.
  int64_t GetLength();
  // The next byte, 0 at end of file.
  uint8_t ReadByte();

  // Binds the object to standard input/output (kind 1) or standard error (kind 2); nothing is
  // opened or closed for it.
  void BindStandardStream(int kind);
  bool IsCharacterDevice() const;
  // Sets the given times (either may be nullptr or not set) and the attributes: on the open
  // descriptor while the file is open (call it before Close), else by name.
  void SetTimesAndAttributes(const TimeRecord* mtime, const TimeRecord* atime, uint32_t attributes);
  // Unix permission bits on the open descriptor. False when closed or refused.
  bool SetMode(uint32_t mode);

  bool IsOpened() const { return stream_ != nullptr || output_fd_ >= 0; }
  bool IsNewFile() const { return new_file_; }
  const char* FileName() const { return name_; }
  const WideChar* FileNameW() const { return wide_name_; }
  int32_t CloseCount() const { return close_count_; }
  int32_t HandleKindOf() const { return handle_kind_; }
  void SetReportErrors(bool report) { report_errors_ = report; }
  bool ReportErrors() const { return report_errors_; }

 protected:
  FILE* stream_ = nullptr;  // a file opened by Open
  int output_fd_ = -1;      // a file made by Create
  bool last_was_write_ = false;
  bool last_was_read_ = false;  // a write after a read must reposition the stream first
  int32_t handle_kind_ = kHandleNamed;
  bool new_file_ = false;
  bool report_errors_ = true;
  char name_[kMaxPathSize];
  WideChar wide_name_[kMaxPathSize];
  int32_t close_count_ = 0;

 private:
  friend void RemoveUnfinishedFilesOnSignal();
  void StoreNames(const char* name, const WideChar* wide_name);
  void Register();
  void Unregister();
  // The descriptor that times and permissions are set on (the file must be open).
  int DescriptorForChanges() const;
  // Reads count bytes (at most kSkipByReading) of an opened stream and drops them; false, with
  // the stream's marks cleared, when fewer could be read.
  static constexpr int64_t kSkipByReading = 8192;
  bool SkipByReading(int64_t count);
  int table_slot_ = -1;  // where Register entered the file, -1 when not entered
  // Where a created file is being written, kept for finishing, deleting and the signal-time
  // clean-up (which may only unlink relative to the directory's descriptor).
  OutputPlace place_;
};

// Closes every file in the table and removes every file still being created. True when all
// were closed (and removed) successfully; failed entries stay for another attempt.
bool CloseAllFiles();

// Signal-time clean-up: removes (unlink) every created, unfinished file in the table. Uses only
// async-signal-safe calls; streams are not closed (the process is about to end).
void RemoveUnfinishedFilesOnSignal();

}  // namespace vyk
