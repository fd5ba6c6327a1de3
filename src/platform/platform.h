// The operating-system services the program needs, mapped onto Linux/POSIX in one place.
//
// Mapping:
// - Names: every name handed to the file system has '\' turned into '/' here, and only here.
//   Names longer than 1023 bytes are refused (the call fails).
// - Own path: argv[0] when it is a path (holds a '/') to an existing regular file, else
//   /proc/self/exe (a bare name came from a PATH search and says nothing about the directory).
// - Files: streams are stdio FILE* with 64-bit positions (fseeko/ftello). Opening an existing
//   file uses open(2) then fdopen ("rb" or "r+b"); output files are made as platform/file_places.h
//   describes.
// - Attributes (DOS bits): 0x10 directory comes from the file type; 0x01 read-only <-> no owner
//   write permission. Other bits are ignored when set. Regular files read back as 0x20, plus
//   0x01 when not owner-writable; directories as 0x10 (plus 0x01).
// - Links: the calls that create, change, query or remove by name (exists, mkdir, attributes,
//   times, unlink and the output files) walk the name from the extraction directory one
//   directory descriptor at a time and never follow a symbolic link, neither on the way nor at
//   the name itself (platform/file_places.h). Opening for reading follows links as usual.
// - Character devices: fstat S_ISCHR on the stream's descriptor.
// - File times: utimensat with modification and access times in calendar seconds.
// - Directories: mkdir with mode 0777 (0555 when read-only is asked), umask applies.
// - Drives: none; names have no drive letters, so nothing ever asks for another disk.
// - Permissions: entries from Unix hosts get their stored permission bits through chmod; the
//   caller applies the umask (read once with umask(2)) and removes the set-id and sticky bits.
// - Local time: localtime_r / mktime.
// - Signals: every signal whose default ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
//   SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF) runs the user-break handler. SIGPIPE
//   is ignored, so that a console write to a closed pipe fails (and is ignored) as any other
//   console write failure; SIGXFSZ is ignored, so that a write beyond the file-size limit fails
//   like any other write failure.
// - Console: fwrite to stdout/stderr, line input with fgets; the password prompt turns terminal
//   echo off through termios when standard input is a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace vyk {

// The platform form of `name` ('\' -> '/') in buffer (size bytes). False when it does not fit.
bool PlatformName(const char* name, char* buffer, size_t size);

// The program's own path into buffer (size bytes, terminated).
void PlatformOwnPath(const char* argv0, char* buffer, size_t size);

// Streams. Names are DOS-style; conversion happens inside.
FILE* PlatformOpenStream(const char* name, bool update);
int PlatformSeek(FILE* stream, int64_t offset, int origin);  // 0 on success
int64_t PlatformTell(FILE* stream);
bool PlatformIsCharacterDevice(FILE* stream);

// File system (the name-based calls below are implemented in file_places.cc).
// Whether a name that begins with a letter and a colon names a drive, so that "A:" and "B:" are
// floppy drives whose disks the user changes by hand. Linux names carry no drives ("A:" is just
// a directory name), so the answer is false; PlatformFakeDriveLetters makes it true for tests.
bool PlatformHasDriveLetters();
void PlatformFakeDriveLetters(bool answer);
bool PlatformExists(const char* name);
// 0 created, 2 a path component is missing, 1 any other failure.
int PlatformMakeDirectory(const char* name, bool read_only);
int32_t PlatformGetAttributes(const char* name);  // -1 when the name cannot be queried
bool PlatformSetAttributes(const char* name, uint32_t attributes);
// The process's file-creation mask.
uint32_t PlatformUmask();
// Sets the permission bits (mode & 07777) of the file or directory at name; false for a link at
// the name (what it points to is not the link's to change) and for names through links.
bool PlatformSetPermissions(const char* name, uint32_t mode);
bool PlatformRemove(const char* name);
bool PlatformFileSize(const char* name, int64_t* size);
bool PlatformSetFileTimes(const char* name, int64_t mtime_seconds, int64_t atime_seconds);

// Time.
int64_t PlatformNow();
bool PlatformLocalTime(int64_t seconds, struct tm* out);
int64_t PlatformMakeTime(struct tm* in);

// Console.
// Standard output is unbuffered on a terminal; otherwise console output is held in a buffer that
// is written out when full, 10 ms after the last write, before anything goes to standard error,
// before input is read, before data is written to a standard stream, and at exit.
void PlatformUnbufferStdout();
// Writes out the console output held so far.
void PlatformFlushConsole();
// Async-signal-safe (write(2) only): writes out what is held, for the break handler before _exit.
void PlatformFlushConsoleOnSignal();
// A console stream whose reader has gone (a closed pipe) makes writes fail, which the console
// ignores, instead of ending the process with SIGPIPE in the middle of writing a file.
void PlatformIgnoreBrokenPipe();
// stream 1 = standard output, 2 = standard error. Failures are ignored.
void PlatformWriteConsole(int stream, const char* data, size_t size);
// One line from standard input (at most size - 1 bytes, fgets semantics). False at end of input.
bool PlatformReadLine(char* buffer, int size);
// Turns terminal echo off for standard input when it is a terminal; returns whether it did.
bool PlatformEchoOff();
void PlatformEchoRestore();

// Process.
// Opens /dev/null on any of descriptors 0, 1 and 2 that the program was started without, so
// that no file the program opens can take the place of a standard stream: a closed standard
// input then reads as its end, and console output to a closed stream goes nowhere.
void PlatformGuardStandardDescriptors();
// Installs handler for every signal whose default action ends the process.
void PlatformInstallBreakHandler(void (*handler)(int));
// A write beyond the file-size limit then fails with EFBIG instead of ending the process.
void PlatformIgnoreFileSizeLimit();
// Async-signal-safe: write(2) to standard output, then _exit.
void PlatformWriteRaw(int fd, const char* data, size_t size);
[[noreturn]] void PlatformExitNow(int status);

}  // namespace vyk
