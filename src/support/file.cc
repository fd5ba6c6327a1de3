#include "support/file.h"

#include <atomic>
#include <cstring>

#include "platform/platform.h"
#include "support/error_reporter.h"
#include "support/file_system.h"
#include "support/strings.h"

namespace vyk {

namespace {

constexpr int kOpenFileSlots = 256;

// Process-wide table of open files. Plain pointers so that the signal-time clean-up can walk it.
File* open_file_table[kOpenFileSlots];
// Raised while CloseAllFiles runs: a close that fails then keeps its table entry.
int cleanups_in_progress = 0;

}  // namespace

File::File() {
  name_[0] = 0;
  wide_name_[0] = 0;
}

File::~File() {
  if (IsOpened()) {
    if (new_file_) {
      Delete();
    } else {
      Close();
    }
  }
  // A close that failed during the clean-up keeps its table entry for another attempt; the
  // table must not outlive the object it points to.
  Unregister();
}

void File::StoreNames(const char* name, const WideChar* wide_name) {
  if (wide_name != nullptr && wide_name != wide_name_) {
    WideCopyN(wide_name_, wide_name, kMaxPathSize);
    wide_name_[kMaxPathSize - 1] = 0;
  } else if (wide_name == nullptr) {
    wide_name_[0] = 0;
  }
  if (name != nullptr && *name != 0) {
    if (name != name_) CopyBounded(name_, name, kMaxPathSize);
  } else {
    WideToNarrow(wide_name_, name_, kMaxPathSize);
    name_[kMaxPathSize - 1] = 0;
  }
}

void File::Register() {
  // Still entered after a failed clean-up close.
  if (table_slot_ >= 0 && open_file_table[table_slot_] == this) return;
  table_slot_ = -1;
  for (int i = 0; i < kOpenFileSlots; ++i) {
    if (open_file_table[i] != nullptr) continue;
    // The signal-time clean-up reads the table: the stream and names must be in place before
    // the entry becomes visible to it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    open_file_table[i] = this;
    table_slot_ = i;
    return;
  }
}

void File::Unregister() {
  // The slot noted at registration; CloseAllFiles may have emptied it already.
  if (table_slot_ >= 0 && open_file_table[table_slot_] == this) open_file_table[table_slot_] = nullptr;
  table_slot_ = -1;
}

// The name to hand to the file system: the narrow name, or, when there is none, the wide name
// reduced to 8 bits in `derived` (kMaxPathSize bytes).
static const char* NarrowNameOf(const char* name, const WideChar* wide_name, char* derived) {
  if ((name != nullptr && *name != 0) || wide_name == nullptr) return name;
  WideToNarrow(wide_name, derived, kMaxPathSize);
  derived[kMaxPathSize - 1] = 0;
  return derived;
}

bool File::Open(const char* name, const WideChar* wide_name, bool update) {
  if (IsOpened()) Close();
  char derived[kMaxPathSize];
  const char* use = NarrowNameOf(name, wide_name, derived);
  FILE* stream = use != nullptr ? PlatformOpenStream(use, update) : nullptr;
  new_file_ = false;
  handle_kind_ = kHandleNamed;
  if (stream == nullptr) return false;
  stream_ = stream;
  last_was_write_ = false;
  last_was_read_ = false;
  StoreNames(name, wide_name);
  Register();
  return true;
}

bool File::OpenOrReport(const char* name, const WideChar* wide_name) {
  if (Open(name, wide_name, false)) return true;
  char shown[kMaxPathSize];
  if (name != nullptr && *name != 0) {
    CopyBounded(shown, name, sizeof(shown));
  } else {
    WideToNarrow(NullToEmptyW(wide_name), shown, kMaxPathSize);
    shown[kMaxPathSize - 1] = 0;
  }
  Errors().ReportOpenFailure(shown);
  return false;
}

bool File::Create(const char* name, const WideChar* wide_name, CreateMode mode, uint32_t permissions) {
  if (IsOpened()) Close();
  char derived[kMaxPathSize];
  const char* use = NarrowNameOf(name, wide_name, derived);
  const int fd = use != nullptr ? PlatformCreateOutput(use, mode, permissions, &place_) : -1;
  new_file_ = true;
  handle_kind_ = kHandleNamed;
  StoreNames(name, wide_name);
  if (fd < 0) return false;
  // No buffer: a write failure (full disk, size limit) shows up in the Write that caused it,
  // with the exact count written, so that it can be retried from the right position.
  output_fd_ = fd;
  last_was_write_ = false;
  last_was_read_ = false;
  Register();
  return true;
}

bool File::Close() {
  bool success = true;
  if (handle_kind_ != kHandleNamed) {
    handle_kind_ = kHandleNamed;
  } else if (IsOpened()) {
    if (output_fd_ >= 0) {
      // The file stays marked open until it is in its place: a signal arriving meanwhile
      // removes the unfinished output, and the old file it replaces stays.
      success = PlatformCloseDescriptor(output_fd_);
      if (success) {
        success = PlatformFinishOutput(&place_);
      } else {
        PlatformDiscardOutput(&place_);
      }
      output_fd_ = -1;
    } else {
      success = fclose(stream_) == 0;
      stream_ = nullptr;
    }
    if (success || cleanups_in_progress == 0) Unregister();
    if (!success && report_errors_) {
      ++close_count_;
      Errors().FailClose(name_);
    }
  }
  ++close_count_;
  return success;
}

bool File::Delete() {
  if (handle_kind_ != kHandleNamed) return false;
  // The output is removed while the stream is still open (POSIX allows it): once Close has
  // taken the file out of the table, neither a user break nor a failing close could remove it.
  bool removed = place_.active ? PlatformDiscardOutput(&place_) : RemoveFile(name_, wide_name_);
  if (IsOpened()) Close();
  return removed;
}

int File::ReadRaw(void* buffer, size_t count) {
  if (handle_kind_ == kHandleNamed && output_fd_ >= 0) {
    const int64_t n = PlatformReadDescriptor(output_fd_, buffer, count);
    return static_cast<int>(n);
  }
  FILE* stream = handle_kind_ == kHandleStdInOut ? stdin : stream_;
  if (stream == nullptr) return -1;
  if (last_was_write_) {
    fflush(stream);
    last_was_write_ = false;
  }
  clearerr(stream);
  size_t n = fread(buffer, 1, count, stream);
  last_was_read_ = true;
  if (ferror(stream)) return -1;
  return static_cast<int>(n);
}

int File::Read(void* buffer, size_t count) {
  int n = ReadRaw(buffer, count);
  if (n == -1 && report_errors_ && handle_kind_ == kHandleNamed) {
    Errors().OfferReadRetry(name_);
    Errors().FailRead(name_);
  }
  return n;
}

void File::Write(const void* buffer, size_t count) {
  if (count == 0) return;
  if (handle_kind_ == kHandleNamed && output_fd_ >= 0) {
    for (;;) {
      const size_t written = PlatformWriteDescriptor(output_fd_, buffer, count);
      if (written == count || !report_errors_) break;
      if (!Errors().OfferWriteRetry(name_)) Errors().FailWrite(name_);
      // The whole buffer is written again from where it started.
      if (written > 0) Seek(Tell() - static_cast<int64_t>(written), kSeekSet);
    }
    last_was_write_ = true;
    return;
  }
  FILE* stream = handle_kind_ == kHandleStdInOut ? stdout : handle_kind_ == kHandleStdErr ? stderr : stream_;
  if (stream == nullptr) return;
  // Data written to a standard stream follows the console output printed before it.
  if (handle_kind_ != kHandleNamed) PlatformFlushConsole();
  for (;;) {
    // Switching from reading to writing needs a positioning call on the stream.
    if (last_was_read_ && handle_kind_ == kHandleNamed) PlatformSeek(stream, 0, kSeekCurrent);
    last_was_read_ = false;
    clearerr(stream);
    size_t written = fwrite(buffer, 1, count, stream);
    if (written == count && !ferror(stream)) break;
    if (!report_errors_ || handle_kind_ != kHandleNamed) break;
    if (!Errors().OfferWriteRetry(name_)) Errors().FailWrite(name_);
    clearerr(stream);
    if (written > 0 && written < count) Seek(Tell() - static_cast<int64_t>(written), kSeekSet);
  }
  last_was_write_ = true;
}

bool File::SeekRaw(int64_t offset, int origin) {
  if (!IsOpened()) return true;
  if (offset < 0 && origin == kSeekCurrent) {
    offset += Tell();
    origin = kSeekSet;
  } else if (offset < 0 && origin == kSeekEnd) {
    offset += GetLength();
    origin = kSeekSet;
  }
  if (output_fd_ >= 0) return PlatformSeekDescriptor(output_fd_, offset, origin) >= 0;
  // A seek to where a reading stream already stands changes nothing the next read sees (no
  // pending output, no end-of-file or error mark to clear), so the system call is left out; the
  // read-to-write switch keeps its positioning call in Write.
  if (origin == kSeekSet && !last_was_write_ && !feof(stream_) && !ferror(stream_)) {
    const int64_t here = PlatformTell(stream_);
    if (here == offset) return true;
    // A short step forward (over the data of a small entry that is listed or passed over) is
    // read past: the stream seeks its descriptor on every seek, even within what it holds.
    if (offset > here && offset - here <= kSkipByReading && SkipByReading(offset - here)) return true;
  }
  last_was_write_ = false;
  last_was_read_ = false;
  return PlatformSeek(stream_, offset, origin) == 0;
}

bool File::SkipByReading(int64_t count) {
  char scratch[kSkipByReading];
  const size_t wanted = static_cast<size_t>(count);
  const size_t got = fread(scratch, 1, wanted, stream_);
  last_was_read_ = true;
  if (got == wanted) return true;
  // The end of the file or an error came first: the seek itself decides, as it would have.
  clearerr(stream_);
  return false;
}

void File::Seek(int64_t offset, int origin) {
  if (!SeekRaw(offset, origin) && report_errors_) Errors().FailSeek(name_);
}

int64_t File::Tell() {
  if (output_fd_ >= 0) return PlatformSeekDescriptor(output_fd_, 0, kSeekCurrent);
  return stream_ != nullptr ? PlatformTell(stream_) : 0;
}

int64_t File::GetLength() {
  int64_t position = Tell();
  int32_t closes = close_count_;
  Seek(0, kSeekEnd);
  int64_t length = Tell();
  if (close_count_ == closes) Seek(position, kSeekSet);
  return length;
}

uint8_t File::ReadByte() {
  uint8_t byte = 0;
  Read(&byte, 1);
  return byte;
}

void File::BindStandardStream(int kind) { handle_kind_ = kind; }

bool File::IsCharacterDevice() const {
  if (handle_kind_ == kHandleStdInOut) return PlatformIsCharacterDevice(stdout);
  if (handle_kind_ == kHandleStdErr) return PlatformIsCharacterDevice(stderr);
  // A created file is a device only when the name already was one (it is then opened as it is).
  if (output_fd_ >= 0) return place_.device;
  return stream_ != nullptr && PlatformIsCharacterDevice(stream_);
}

void File::SetTimesAndAttributes(const TimeRecord* mtime, const TimeRecord* atime, uint32_t attributes) {
  if (!IsOpened() || handle_kind_ != kHandleNamed) {
    SetTimesByName(name_, mtime, atime);
    SetAttributes(name_, wide_name_, attributes);
    return;
  }
  // Buffered output of an opened stream reaches the file first, so that no later write
  // changes the time again.
  if (stream_ != nullptr) fflush(stream_);
  const int fd = DescriptorForChanges();
  int64_t new_mtime = 0;
  int64_t new_atime = 0;
  if (ResolveFileTimes(mtime, atime, &new_mtime, &new_atime)) PlatformSetOutputTimes(fd, new_mtime, new_atime);
  PlatformSetOutputAttributes(fd, output_fd_ >= 0 ? &place_ : nullptr, attributes);
}

bool File::SetMode(uint32_t mode) {
  return IsOpened() && handle_kind_ == kHandleNamed &&
         PlatformSetOutputMode(DescriptorForChanges(), output_fd_ >= 0 ? &place_ : nullptr, mode);
}

int File::DescriptorForChanges() const { return output_fd_ >= 0 ? output_fd_ : fileno(stream_); }

bool CloseAllFiles() {
  ++cleanups_in_progress;
  bool all_closed = true;
  for (File*& slot : open_file_table) {
    File* file = slot;
    if (file == nullptr) continue;
    file->SetReportErrors(false);
    bool done = file->IsNewFile() ? file->Delete() : file->Close();
    if (done) {
      slot = nullptr;
    } else {
      all_closed = false;
    }
  }
  --cleanups_in_progress;
  return all_closed;
}

void RemoveUnfinishedFilesOnSignal() {
  for (File* file : open_file_table) {
    if (file != nullptr && file->new_file_ && file->output_fd_ >= 0) {
      PlatformDiscardOutputOnSignal(&file->place_);
    }
  }
}

}  // namespace vyk
