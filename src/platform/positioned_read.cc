/*
 * Repeats pread on the stream's descriptor until the block is full or the file ends, bypassing
 * stdio and its file offset.
 */
#include "platform/positioned_read.h"

#include <cerrno>

#include <unistd.h>

namespace vyk {

int PlatformReadAt(FILE* stream, int64_t offset, void* buffer, size_t count) {
  if (stream == nullptr || offset < 0) return -1;
  const int fd = fileno(stream);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, static_cast<char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // An error after partial reads still gives -1, not the bytes gathered so far.
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int>(done);
}

}  // namespace vyk
