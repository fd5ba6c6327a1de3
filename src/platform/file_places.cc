#include "platform/file_places.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/file_attributes.h"
#include "platform/platform.h"

namespace vyk {

namespace {

constexpr int kDirectoryStep = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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
    size_t length = strlen(path_);
    while (length > 1 && path_[length - 1] == '/') path_[--length] = 0;
    char* slash = strrchr(path_, '/');
    leaf_ = slash != nullptr ? slash + 1 : path_;
    if (*leaf_ == 0) {
      error_ = ENOENT;
      return;
    }
    if (path_[0] == '/') {
      // The user's own absolute name: its directory is taken as the system finds it.
      if (slash == path_) {
        fd_ = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      } else {
        *slash = 0;
        fd_ = open(path_, O_PATH | O_DIRECTORY | O_CLOEXEC);
        *slash = '/';
      }
      if (fd_ < 0) error_ = errno;
      return;
    }
    fd_ = AT_FDCWD;
    if (slash == nullptr) return;
    *slash = 0;
    for (char* component = path_; component != nullptr;) {
      char* next = strchr(component, '/');
      if (next != nullptr) *next = 0;
      if (*component != 0 && strcmp(component, ".") != 0) {
        int step = openat(fd_, component, kDirectoryStep);
        int step_error = errno;
        Release();
        if (step < 0) {
          // A link where a directory was expected reads as "not a directory" or "too many
          // links"; both mean the name cannot be used.
          error_ = step_error;
          fd_ = -1;
          break;
        }
        fd_ = step;
      }
      if (next != nullptr) *next = '/';
      component = next != nullptr ? next + 1 : nullptr;
    }
    *slash = '/';
  }
  ~Place() { Release(); }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  bool ok() const { return fd_ != -1; }
  int fd() const { return fd_; }
  const char* leaf() const { return leaf_; }
  int error() const { return error_; }

  // A descriptor of the directory that the caller owns from now on, or -1.
  int TakeDescriptor() {
    int fd = fd_ == AT_FDCWD ? open(".", O_PATH | O_DIRECTORY | O_CLOEXEC) : fd_;
    fd_ = -1;
    return fd;
  }

 private:
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  char path_[kPlaceNameSize];
  const char* leaf_ = path_;
  int fd_ = -1;
  int error_ = 0;
};

bool LstatAt(const Place& place, struct stat* st) {
  return place.ok() && fstatat(place.fd(), place.leaf(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

mode_t ModeForAttributes(mode_t mode, uint32_t attributes) {
  if ((attributes & kAttrReadOnly) != 0) return mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  return mode | S_IWUSR;
}

unsigned temp_counter = 0;

// A new, empty temporary file in dir; its name goes to temp (kPlaceNameSize bytes).
int CreateTemporary(int dir, char* temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    snprintf(temp, kPlaceNameSize, ".vyk~%ld.%u", static_cast<long>(getpid()), temp_counter++);
    int fd = openat(dir, temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  temp[0] = 0;
  return -1;
}

void ResetPlace(OutputPlace* place) {
  // The signal-time clean-up must never see a descriptor number that is already closed (and
  // might be reused for another directory), so the place lets go of it first.
  const int fd = place->dir_fd;
  place->dir_fd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (fd >= 0) close(fd);
  place->leaf[0] = 0;
  place->temp_leaf[0] = 0;
  place->device = false;
}

}  // namespace

FILE* PlatformCreateOutput(const char* name, CreateMode mode, OutputPlace* place) {
  Place where(name);
  if (!where.ok()) return nullptr;
  OutputPlace made;
  memcpy(made.leaf, where.leaf(), strlen(where.leaf()) + 1);
  made.dir_fd = where.TakeDescriptor();
  if (made.dir_fd < 0) return nullptr;

  int fd = openat(made.dir_fd, made.leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST && mode == CreateMode::kReplace) {
    struct stat st;
    if (fstatat(made.dir_fd, made.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
      // Gone again, or a directory: nothing a file could replace.
    } else if (S_ISCHR(st.st_mode)) {
      fd = openat(made.dir_fd, made.leaf, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      struct stat opened;
      if (fd >= 0 && (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode))) {
        // Swapped for something else meanwhile: it must not be written without truncation.
        close(fd);
        fd = -1;
      }
      made.device = fd >= 0;
    } else {
      fd = CreateTemporary(made.dir_fd, made.temp_leaf);
    }
  }
  FILE* stream = fd >= 0 ? fdopen(fd, made.device ? "wb" : "w+b") : nullptr;
  if (stream == nullptr) {
    if (fd >= 0) {
      close(fd);
      if (!made.device) unlinkat(made.dir_fd, made.temp_leaf[0] != 0 ? made.temp_leaf : made.leaf, 0);
    }
    ResetPlace(&made);
    return nullptr;
  }
  ResetPlace(place);
  *place = made;
  return stream;
}

bool PlatformFinishOutput(OutputPlace* place) {
  bool placed = true;
  if (place->dir_fd >= 0 && place->temp_leaf[0] != 0) {
    placed = renameat(place->dir_fd, place->temp_leaf, place->dir_fd, place->leaf) == 0;
    if (!placed) unlinkat(place->dir_fd, place->temp_leaf, 0);
  }
  ResetPlace(place);
  return placed;
}

bool PlatformDiscardOutput(OutputPlace* place) {
  bool removed = false;
  if (place->dir_fd >= 0 && !place->device) {
    removed = unlinkat(place->dir_fd, place->temp_leaf[0] != 0 ? place->temp_leaf : place->leaf, 0) == 0;
  }
  ResetPlace(place);
  return removed;
}

void PlatformDiscardOutputOnSignal(const OutputPlace* place) {
  if (place->dir_fd >= 0 && !place->device) {
    unlinkat(place->dir_fd, place->temp_leaf[0] != 0 ? place->temp_leaf : place->leaf, 0);
  }
}

bool PlatformSetStreamTimes(FILE* stream, int64_t mtime_seconds, int64_t atime_seconds) {
  if (stream == nullptr) return false;
  fflush(stream);
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(atime_seconds);
  times[0].tv_nsec = 0;
  times[1].tv_sec = static_cast<time_t>(mtime_seconds);
  times[1].tv_nsec = 0;
  return futimens(fileno(stream), times) == 0;
}

bool PlatformSetStreamAttributes(FILE* stream, uint32_t attributes) {
  struct stat st;
  if (stream == nullptr || fstat(fileno(stream), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = ModeForAttributes(mode, attributes);
  return wanted == mode || fchmod(fileno(stream), wanted) == 0;
}

bool PlatformSetStreamMode(FILE* stream, uint32_t mode) {
  return stream != nullptr && fchmod(fileno(stream), static_cast<mode_t>(mode & 07777)) == 0;
}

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
  if (mkdirat(place.fd(), place.leaf(), read_only ? 0555 : 0777) == 0) return 0;
  return errno == ENOENT ? 2 : 1;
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
  // unlinkat removes a link itself, never what it points to.
  return place.ok() && unlinkat(place.fd(), place.leaf(), 0) == 0;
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
