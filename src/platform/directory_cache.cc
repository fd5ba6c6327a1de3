#include "platform/directory_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vyk {

namespace {

constexpr int kDirectoryStep = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr size_t kPathSize = 1024;
// Enough for the folders an archive fills one after another; a miss costs one walk.
constexpr int kSlots = 16;

enum Predictable : int8_t { kNotAsked = -1, kNo = 0, kYes = 1 };

struct Slot {
  int fd = -1;          // -1: free
  uint32_t pins = 0;    // handles out
  bool stale = false;   // forgotten while pinned: closed at the last release, never found
  int8_t predictable = kNotAsked;
  uint64_t last_use = 0;
  size_t length = 0;
  char path[kPathSize];
};

Slot slots[kSlots];
uint64_t use_clock = 0;
int8_t working_directory_predictable = kNotAsked;
bool fork_hook_installed = false;

void CloseWhenUnused(Slot& slot) {
  if (slot.fd >= 0 && slot.stale && slot.pins == 0) {
    close(slot.fd);
    slot.fd = -1;
    slot.stale = false;
  }
}

void Drop(Slot& slot) {
  if (slot.fd < 0 || slot.stale) return;
  slot.stale = true;
  CloseWhenUnused(slot);
}

// The child's working directory may change: nothing the parent walked is taken for granted.
void ForgetInChild() {
  for (Slot& slot : slots) Drop(slot);
  working_directory_predictable = kNotAsked;
}

bool Matches(const Slot& slot, const char* path, size_t length) {
  return slot.fd >= 0 && !slot.stale && slot.length == length && memcmp(slot.path, path, length) == 0;
}

// The cached directory that is the longest leading part of path (ending before a '/'), or -1.
int LongestCachedPrefix(const char* path, size_t length) {
  int best = -1;
  for (int i = 0; i < kSlots; ++i) {
    const Slot& slot = slots[i];
    if (slot.fd < 0 || slot.stale || slot.length >= length || path[slot.length] != '/') continue;
    if (memcmp(slot.path, path, slot.length) != 0) continue;
    if (best < 0 || slot.length > slots[best].length) best = i;
  }
  return best;
}

// A free slot, or the least recently used one nobody holds (closed first); -1 when all are held.
int SlotToFill() {
  int chosen = -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots[i];
    if (slot.fd < 0) return i;
    if (slot.pins == 0 && (chosen < 0 || slot.last_use < slots[chosen].last_use)) chosen = i;
  }
  if (chosen >= 0) {
    close(slots[chosen].fd);
    slots[chosen].fd = -1;
    slots[chosen].stale = false;
  }
  return chosen;
}

constexpr size_t kNoKey = ~static_cast<size_t>(0);

// The cache's name for a relative directory name: its components without empty and "." ones,
// joined by '/', into key (kPathSize bytes, terminated). *climbs tells whether a ".." component
// is among them. kNoKey when it does not fit.
size_t KeyOf(const char* path, size_t length, char* key, bool* climbs) {
  size_t out = 0;
  *climbs = false;
  for (size_t i = 0; i < length;) {
    size_t end = i;
    while (end < length && path[end] != '/') ++end;
    const size_t size = end - i;
    const bool skip = size == 0 || (size == 1 && path[i] == '.');
    if (!skip) {
      if (size == 2 && path[i] == '.' && path[i + 1] == '.') *climbs = true;
      if (out + (out != 0) + size >= kPathSize) return kNoKey;
      if (out != 0) key[out++] = '/';
      memcpy(key + out, path + i, size);
      out += size;
    }
    i = end + 1;
  }
  key[out] = 0;
  return out;
}

void Pin(int index, DirectoryHandle* handle) {
  Slot& slot = slots[index];
  ++slot.pins;
  slot.last_use = ++use_clock;
  handle->fd = slot.fd;
  handle->slot = index;
  handle->owned = false;
}

}  // namespace

bool OpenDirectory(const char* path, size_t length, DirectoryHandle* handle, int* error) {
  if (!fork_hook_installed) {
    fork_hook_installed = true;
    pthread_atfork(nullptr, nullptr, ForgetInChild);
  }
  *handle = DirectoryHandle{};
  char key[kPathSize];
  bool climbs = false;
  const size_t key_length = KeyOf(path, length, key, &climbs);
  if (key_length == kNoKey) {
    *error = ENAMETOOLONG;
    return false;
  }
  if (key_length == 0) {
    handle->fd = AT_FDCWD;
    return true;
  }
  if (!climbs) {
    for (int i = 0; i < kSlots; ++i) {
      if (Matches(slots[i], key, key_length)) {
        Pin(i, handle);
        return true;
      }
    }
  }
  // Walk the rest from the longest cached part (or the working directory), one component at a
  // time; the start stays open (pinned or AT_FDCWD) for the first step.
  const int prefix = climbs ? -1 : LongestCachedPrefix(key, key_length);
  int fd = prefix >= 0 ? slots[prefix].fd : AT_FDCWD;
  bool fd_owned = false;
  char work[kPathSize];
  memcpy(work, key, key_length + 1);
  size_t position = prefix >= 0 ? slots[prefix].length + 1 : 0;
  while (position < key_length) {
    char* component = work + position;
    char* next = strchr(component, '/');
    const size_t end = next != nullptr ? static_cast<size_t>(next - work) : key_length;
    work[end] = 0;
    const int step = openat(fd, component, kDirectoryStep);
    const int step_error = errno;
    if (fd_owned) close(fd);
    if (step < 0) {
      // A link where a directory was expected reads as "not a directory" or "too many links";
      // both mean the name cannot be used.
      *error = step_error;
      return false;
    }
    fd = step;
    fd_owned = true;
    position = end + 1;
  }
  // A name that climbs with ".." is walked afresh each time: its key says nothing about where
  // it ends.
  const int index = climbs ? -1 : SlotToFill();
  if (index < 0) {
    handle->fd = fd;
    handle->owned = true;
    return true;
  }
  Slot& slot = slots[index];
  slot.fd = fd;
  slot.pins = 0;
  slot.stale = false;
  slot.predictable = kNotAsked;
  slot.length = key_length;
  memcpy(slot.path, key, key_length);
  Pin(index, handle);
  return true;
}

void ReleaseDirectory(DirectoryHandle* handle) {
  if (handle->slot >= 0) {
    Slot& slot = slots[handle->slot];
    if (slot.pins > 0) --slot.pins;
    CloseWhenUnused(slot);
  } else if (handle->owned && handle->fd >= 0) {
    close(handle->fd);
  }
  *handle = DirectoryHandle{};
}

void ForgetDirectories(const char* path, size_t length) {
  char key[kPathSize];
  bool climbs = false;
  if (path != nullptr) {
    length = KeyOf(path, length, key, &climbs);
    // A name that climbs may stand for any cached directory.
    if (length == kNoKey || length == 0 || climbs) path = nullptr;
  }
  for (Slot& slot : slots) {
    if (slot.fd < 0 || slot.stale) continue;
    if (path == nullptr ||
        (slot.length >= length && memcmp(slot.path, key, length) == 0 &&
         (slot.length == length || slot.path[length] == '/'))) {
      Drop(slot);
    }
  }
}

namespace {

// No default access list on the directory: the kernel then applies the umask to the mode given.
int8_t AskPredictable(const char* path) {
  const ssize_t size = getxattr(path, "system.posix_acl_default", nullptr, 0);
  return size < 0 && (errno == ENODATA || errno == EOPNOTSUPP) ? kYes : kNo;
}

}  // namespace

bool CreationModeIsPredictable(const DirectoryHandle& handle) {
  if (handle.fd == AT_FDCWD) {
    if (working_directory_predictable == kNotAsked) working_directory_predictable = AskPredictable(".");
    return working_directory_predictable == kYes;
  }
  if (handle.slot < 0) return false;
  Slot& slot = slots[handle.slot];
  if (slot.predictable == kNotAsked) {
    // An O_PATH descriptor takes no attribute calls of its own; its /proc name leads to it.
    char proc_name[40];
    snprintf(proc_name, sizeof(proc_name), "/proc/self/fd/%d", slot.fd);
    slot.predictable = AskPredictable(proc_name);
  }
  return slot.predictable == kYes;
}

}  // namespace vyk
