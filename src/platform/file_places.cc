#include "platform/file_places.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/file_attributes.h"
#include "platform/platform.h"

namespace vyk {

namespace {

// The directory that holds a name (a descriptor reached without following any link on the
// way, for a relative name), and the name's last component inside it.
class Place {
 public:
  explicit Place(const char* dos_name) {
    if (!PlatformName(dos_name, path_, sizeof(path_))) {
      error_ = ENAMETOOLONG;
      return;
    }
    // "A/" names A itself.
    length_ = strlen(path_);
    while (length_ > 1 && path_[length_ - 1] == '/') path_[--length_] = 0;
    char* slash = strrchr(path_, '/');
    leaf_ = slash != nullptr ? slash + 1 : path_;
    if (*leaf_ == 0) {
      error_ = ENOENT;
      return;
    }
    if (path_[0] == '/') {
      // The user's own absolute name: its directory is taken as the system finds it.
      if (slash == path_) {
        dir_.fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      } else {
        *slash = 0;
        dir_.fd = open(path_, O_PATH | O_DIRECTORY | O_CLOEXEC);
        *slash = '/';
      }
      dir_.owned = dir_.fd >= 0;
      if (dir_.fd < 0) error_ = errno;
      return;
    }
    if (slash == nullptr) {
      dir_.fd = AT_FDCWD;
      return;
    }
    OpenDirectory(path_, static_cast<size_t>(slash - path_), &dir_, &error_);
  }
  ~Place() { ReleaseDirectory(&dir_); }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  bool ok() const { return dir_.fd != -1; }
  int fd() const { return dir_.fd; }
  const DirectoryHandle& dir() const { return dir_; }
  const char* leaf() const { return leaf_; }
  const char* path() const { return path_; }
  int error() const { return error_; }

  // The directory from now on belongs to the caller (who releases it).
  DirectoryHandle TakeDirectory() {
    DirectoryHandle taken = dir_;
    dir_ = DirectoryHandle{};
    return taken;
  }

 private:
  char path_[kPlaceNameSize];
  size_t length_ = 0;
  const char* leaf_ = path_;
  DirectoryHandle dir_;
  int error_ = 0;
};

// Before the program creates, renames over or removes a name: no cached directory may stand for
// it or for anything below it. An absolute name may reach any of them.
void ForgetName(const char* platform_name) {
  if (platform_name[0] == '/') {
    ForgetDirectories(nullptr, 0);
  } else {
    ForgetDirectories(platform_name, strlen(platform_name));
  }
}

bool LstatAt(const Place& place, struct stat* st) {
  return place.ok() && fstatat(place.fd(), place.leaf(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

mode_t ModeForAttributes(mode_t mode, uint32_t attributes) {
  if ((attributes & kAttrReadOnly) != 0) return mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  return mode | S_IWUSR;
}

unsigned temp_counter = 0;

// A new, empty temporary file in dir; its name goes to temp (kPlaceNameSize bytes).
int CreateTemporary(int dir, char* temp, mode_t permissions) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    snprintf(temp, kPlaceNameSize, ".vyk~%ld.%u", static_cast<long>(getpid()), temp_counter++);
    int fd = openat(dir, temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  temp[0] = 0;
  return -1;
}

void ResetPlace(OutputPlace* place) {
  // The signal-time clean-up must never use a directory descriptor that is already released
  // (its number might be reused for another directory), so the place is marked unused first.
  place->active = false;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ReleaseDirectory(&place->dir);
  place->name[0] = 0;
  place->leaf[0] = 0;
  place->temp_leaf[0] = 0;
  place->device = false;
  place->mode_known = false;
  place->mode = 0;
}

const char* UnfinishedLeaf(const OutputPlace* place) {
  return place->temp_leaf[0] != 0 ? place->temp_leaf : place->leaf;
}

}  // namespace

int PlatformCreateOutput(const char* name, CreateMode mode, uint32_t permissions, OutputPlace* place) {
  Place where(name);
  if (!where.ok()) return -1;
  const mode_t creation = static_cast<mode_t>(permissions & 0777);
  char temp[kPlaceNameSize];
  temp[0] = 0;
  bool device = false;
  int fd = openat(where.fd(), where.leaf(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, creation);
  if (fd < 0 && errno == EEXIST && mode == CreateMode::kReplace) {
    struct stat st;
    if (fstatat(where.fd(), where.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
      // Gone again, or a directory: nothing a file could replace.
    } else if (S_ISCHR(st.st_mode)) {
      fd = openat(where.fd(), where.leaf(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      struct stat opened;
      if (fd >= 0 && (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode))) {
        // Swapped for something else meanwhile: it must not be written without truncation.
        close(fd);
        fd = -1;
      }
      device = fd >= 0;
    } else {
      fd = CreateTemporary(where.fd(), temp, creation);
    }
  }
  if (fd < 0) return -1;

  ResetPlace(place);
  // A new file in a directory without a default access list has the creation mode less the
  // umask; otherwise the file itself tells.
  if (!device && CreationModeIsPredictable(where.dir())) {
    place->mode = creation & ~static_cast<mode_t>(PlatformUmask());
    place->mode_known = true;
  } else {
    struct stat st;
    place->mode_known = fstat(fd, &st) == 0;
    place->mode = place->mode_known ? st.st_mode & 07777 : 0;
  }
  memcpy(place->name, where.path(), strlen(where.path()) + 1);
  memcpy(place->leaf, where.leaf(), strlen(where.leaf()) + 1);
  memcpy(place->temp_leaf, temp, strlen(temp) + 1);
  place->device = device;
  place->dir = where.TakeDirectory();
  // Everything is in place before the signal-time clean-up can see the output.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  place->active = true;
  return fd;
}

bool PlatformFinishOutput(OutputPlace* place) {
  bool placed = true;
  if (place->active && place->temp_leaf[0] != 0) {
    placed = renameat(place->dir.fd, place->temp_leaf, place->dir.fd, place->leaf) == 0;
    if (placed) {
      ForgetName(place->name);
    } else {
      unlinkat(place->dir.fd, place->temp_leaf, 0);
    }
  }
  ResetPlace(place);
  return placed;
}

bool PlatformDiscardOutput(OutputPlace* place) {
  bool removed = false;
  if (place->active && !place->device) {
    removed = unlinkat(place->dir.fd, UnfinishedLeaf(place), 0) == 0;
    if (removed && place->temp_leaf[0] == 0) ForgetName(place->name);
  }
  ResetPlace(place);
  return removed;
}

void PlatformDiscardOutputOnSignal(const OutputPlace* place) {
  if (place->active && !place->device) unlinkat(place->dir.fd, UnfinishedLeaf(place), 0);
}

bool PlatformSetOutputTimes(int fd, int64_t mtime_seconds, int64_t atime_seconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(atime_seconds);
  times[0].tv_nsec = 0;
  times[1].tv_sec = static_cast<time_t>(mtime_seconds);
  times[1].tv_nsec = 0;
  return fd >= 0 && futimens(fd, times) == 0;
}

bool PlatformSetOutputAttributes(int fd, OutputPlace* place, uint32_t attributes) {
  if (fd < 0) return false;
  mode_t mode = 0;
  if (place != nullptr && place->mode_known) {
    mode = static_cast<mode_t>(place->mode);
  } else {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    mode = st.st_mode & 07777;
  }
  const mode_t wanted = ModeForAttributes(mode, attributes);
  if (wanted != mode && fchmod(fd, wanted) != 0) return false;
  if (place != nullptr) {
    place->mode = wanted;
    place->mode_known = true;
  }
  return true;
}

bool PlatformSetOutputMode(int fd, OutputPlace* place, uint32_t mode) {
  const mode_t wanted = static_cast<mode_t>(mode & 07777);
  if (fd < 0) return false;
  if (place != nullptr && place->mode_known && place->mode == wanted) return true;
  if (fchmod(fd, wanted) != 0) return false;
  if (place != nullptr) {
    place->mode = wanted;
    place->mode_known = true;
  }
  return true;
}

size_t PlatformWriteDescriptor(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, bytes + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  return written;
}

int64_t PlatformReadDescriptor(int fd, void* buffer, size_t count) {
  char* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = read(fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t PlatformSeekDescriptor(int fd, int64_t offset, int origin) {
  const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  return static_cast<int64_t>(lseek(fd, static_cast<off_t>(offset), whence));
}

bool PlatformCloseDescriptor(int fd) { return close(fd) == 0; }

// ---- Name-based operations of platform.h, all through the walk above ----

bool PlatformExists(const char* name) {
  Place place(name);
  struct stat st;
  // Not following a link at the name: a dangling link still occupies it.
  return LstatAt(place, &st);
}

int PlatformMakeDirectory(const char* name, bool read_only) {
  Place place(name);
  if (!place.ok()) return place.error() == ENOENT ? 2 : 1;
  if (mkdirat(place.fd(), place.leaf(), read_only ? 0555 : 0777) != 0) return errno == ENOENT ? 2 : 1;
  ForgetName(place.path());
  return 0;
}

int32_t PlatformGetAttributes(const char* name) {
  Place place(name);
  struct stat st;
  if (!LstatAt(place, &st)) return -1;
  // A link is not the directory it may point to: nothing is ever made inside it.
  int32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if ((st.st_mode & S_IWUSR) == 0 && !S_ISLNK(st.st_mode)) attributes |= kAttrReadOnly;
  return attributes;
}

bool PlatformSetAttributes(const char* name, uint32_t attributes) {
  Place place(name);
  struct stat st;
  // A link keeps the permissions of what it points to: those are not the link's to change.
  if (!LstatAt(place, &st) || S_ISLNK(st.st_mode)) return false;
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = ModeForAttributes(mode, attributes);
  if (wanted == mode) return true;
  // Should the name have become a link meanwhile, this call refuses it.
  return fchmodat(place.fd(), place.leaf(), wanted, AT_SYMLINK_NOFOLLOW) == 0;
}

bool PlatformSetPermissions(const char* name, uint32_t mode) {
  Place place(name);
  struct stat st;
  if (!LstatAt(place, &st) || S_ISLNK(st.st_mode)) return false;
  const mode_t wanted = static_cast<mode_t>(mode & 07777);
  if ((st.st_mode & 07777) == wanted) return true;
  return fchmodat(place.fd(), place.leaf(), wanted, AT_SYMLINK_NOFOLLOW) == 0;
}

bool PlatformRemove(const char* name) {
  Place place(name);
  if (!place.ok()) return false;
  // unlinkat removes a link itself, never what it points to.
  if (unlinkat(place.fd(), place.leaf(), 0) != 0) return false;
  ForgetName(place.path());
  return true;
}

bool PlatformSetFileTimes(const char* name, int64_t mtime_seconds, int64_t atime_seconds) {
  Place place(name);
  if (!place.ok()) return false;
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(atime_seconds);
  times[0].tv_nsec = 0;
  times[1].tv_sec = static_cast<time_t>(mtime_seconds);
  times[1].tv_nsec = 0;
  // A link at the name gets the times itself; what it points to is left alone.
  return utimensat(place.fd(), place.leaf(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace vyk
