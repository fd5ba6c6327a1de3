#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/file_attributes.h"

namespace vyk {

namespace {

constexpr size_t kNameSize = 1024;

// Converts into a local buffer; the callers below fail when the name does not fit.
struct NativeName {
  explicit NativeName(const char* name) : ok(PlatformName(name, path, sizeof(path))) {}
  char path[kNameSize];
  bool ok;
};

// Terminal state saved while echo is off; read by the signal handler path through
// PlatformEchoRestore, so it must be plain static data.
struct termios saved_terminal;
volatile sig_atomic_t echo_disabled = 0;

bool fake_drive_letters = false;

// Standard output that is not a terminal is gathered here and written in large pieces. The
// signal handler writes out what is held, so `console_held` counts only bytes already in place
// and the buffer is never rewritten while break signals can arrive. A piece is also written out
// once kConsoleHoldNanoseconds have passed since the last write, so that a reader of the pipe
// still sees the run progress while one long file is extracted.
constexpr size_t kConsoleBufferSize = 16384;
constexpr int64_t kConsoleHoldNanoseconds = 10'000'000;
char console_buffer[kConsoleBufferSize];
volatile sig_atomic_t console_held = 0;
bool console_buffering = false;
int64_t console_last_write = 0;

// Every signal whose default action ends the process: a run ended by any of them cleans up as
// a user break does, instead of leaving a partial file behind.
constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};

int64_t MonotonicNanoseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void FlushConsoleAtExit() { PlatformFlushConsole(); }

}  // namespace

bool PlatformName(const char* name, char* buffer, size_t size) {
  size_t i = 0;
  for (; name[i] != 0; ++i) {
    if (i + 1 >= size) {
      if (size > 0) buffer[0] = 0;
      return false;
    }
    buffer[i] = name[i] == '\\' ? '/' : name[i];
  }
  if (size == 0) return false;
  buffer[i] = 0;
  return true;
}

void PlatformOwnPath(const char* argv0, char* buffer, size_t size) {
  struct stat st;
  // A first argument without a slash is a name the shell looked up in PATH, not a path: a file
  // of that name in the current directory is some other file, so the kernel's link is used.
  if (argv0 != nullptr && strchr(argv0, '/') != nullptr && strlen(argv0) < size && stat(argv0, &st) == 0 &&
      S_ISREG(st.st_mode)) {
    memcpy(buffer, argv0, strlen(argv0) + 1);
    return;
  }
  ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
  if (n < 0) n = 0;
  buffer[n] = 0;
}

FILE* PlatformOpenStream(const char* name, bool update) {
  NativeName native(name);
  if (!native.ok) return nullptr;
  int fd = open(native.path, (update ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // A directory opens on POSIX but is not a file the program can read.
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  FILE* stream = fdopen(fd, update ? "r+b" : "rb");
  if (stream == nullptr) close(fd);
  return stream;
}

int PlatformSeek(FILE* stream, int64_t offset, int origin) {
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  return fseeko(stream, static_cast<off_t>(offset), whence);
}

int64_t PlatformTell(FILE* stream) { return static_cast<int64_t>(ftello(stream)); }

bool PlatformIsCharacterDevice(FILE* stream) {
  struct stat st;
  return stream != nullptr && fstat(fileno(stream), &st) == 0 && S_ISCHR(st.st_mode);
}

bool PlatformHasDriveLetters() { return fake_drive_letters; }

void PlatformFakeDriveLetters(bool answer) { fake_drive_letters = answer; }

uint32_t PlatformUmask() {
  // umask(2) can only be read by setting it; it is put back at once. No file is created in
  // between: the program runs on one thread and the signal handler creates nothing.
  static const uint32_t mask = [] {
    const mode_t old = umask(077);
    umask(old);
    return static_cast<uint32_t>(old);
  }();
  return mask;
}

bool PlatformFileSize(const char* name, int64_t* size) {
  NativeName native(name);
  struct stat st;
  if (!native.ok || stat(native.path, &st) != 0) return false;
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

int64_t PlatformNow() { return static_cast<int64_t>(time(nullptr)); }

namespace {

// Without TZ the C library looks at its default zone file again on every mktime (a stat per
// extracted file). Naming that same file in TZ selects exactly the same zone (and the same
// fallback to UTC when the file is missing) but lets the library keep what it read.
void PinDefaultTimeZone() {
  static bool pinned = false;
  if (pinned) return;
  pinned = true;
  if (getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
  tzset();
}

}  // namespace

bool PlatformLocalTime(int64_t seconds, struct tm* out) {
  PinDefaultTimeZone();
  time_t t = static_cast<time_t>(seconds);
  return localtime_r(&t, out) != nullptr;
}

int64_t PlatformMakeTime(struct tm* in) {
  PinDefaultTimeZone();
  return static_cast<int64_t>(mktime(in));
}

void PlatformUnbufferStdout() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  // On a terminal every piece is shown as it is printed.
  console_buffering = isatty(STDOUT_FILENO) == 0;
  if (console_buffering) {
    console_last_write = MonotonicNanoseconds();
    atexit(FlushConsoleAtExit);
  }
}

void PlatformFlushConsole() {
  if (console_held == 0) return;
  // A break arriving now waits until the held bytes are out and dropped, so that the handler
  // neither repeats nor loses them.
  sigset_t breaks;
  sigset_t saved;
  sigemptyset(&breaks);
  for (int signal_number : kBreakSignals) sigaddset(&breaks, signal_number);
  sigprocmask(SIG_BLOCK, &breaks, &saved);
  PlatformWriteRaw(STDOUT_FILENO, console_buffer, static_cast<size_t>(console_held));
  console_held = 0;
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  console_last_write = MonotonicNanoseconds();
}

void PlatformFlushConsoleOnSignal() {
  const sig_atomic_t held = console_held;
  std::atomic_signal_fence(std::memory_order_acquire);
  if (held > 0) PlatformWriteRaw(STDOUT_FILENO, console_buffer, static_cast<size_t>(held));
}

void PlatformIgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

void PlatformWriteConsole(int stream, const char* data, size_t size) {
  if (stream != 2 && console_buffering) {
    size_t held = static_cast<size_t>(console_held);
    if (held + size > kConsoleBufferSize) {
      PlatformFlushConsole();
      held = 0;
    }
    if (size <= kConsoleBufferSize) {
      memcpy(console_buffer + held, data, size);
      // The bytes are in place before the handler can count them.
      std::atomic_signal_fence(std::memory_order_release);
      console_held = static_cast<sig_atomic_t>(held + size);
      if (MonotonicNanoseconds() - console_last_write >= kConsoleHoldNanoseconds) PlatformFlushConsole();
      return;
    }
  }
  // Standard error follows everything printed before it.
  if (stream == 2) PlatformFlushConsole();
  FILE* out = stream == 2 ? stderr : stdout;
  if (fwrite(data, 1, size, out) != size) clearerr(out);
}

bool PlatformReadLine(char* buffer, int size) {
  PlatformFlushConsole();
  return fgets(buffer, size, stdin) != nullptr; }

bool PlatformEchoOff() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return false;
  struct termios quiet = saved_terminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  // Marked before the change, so that a break arriving in between still restores the terminal.
  echo_disabled = 1;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
    echo_disabled = 0;
    return false;
  }
  return true;
}

// Async-signal-safe (tcsetattr is), so the user-break handler may call it too.
void PlatformEchoRestore() {
  if (echo_disabled) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    echo_disabled = 0;
  }
}

void PlatformInstallBreakHandler(void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = handler;
  // One clean-up at a time: the other break signals wait while the handler runs.
  sigemptyset(&action.sa_mask);
  for (int signal_number : kBreakSignals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kBreakSignals) sigaction(signal_number, &action, nullptr);
}

void PlatformGuardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // open gives the lowest free descriptor, which is this one.
    if (opened >= 0 && opened != fd) close(opened);
  }
}

void PlatformIgnoreFileSizeLimit() { signal(SIGXFSZ, SIG_IGN); }

void PlatformWriteRaw(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void PlatformExitNow(int status) { _exit(status); }

}  // namespace vyk
