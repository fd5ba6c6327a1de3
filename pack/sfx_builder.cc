// Self-extracting output and whole-file helpers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "pack/archive_writer.h"

namespace vyk {

// The archive follows the module directly, without padding, so each archive offset moves up by
// module.size().
std::vector<uint8_t> MakeSfx(const std::vector<uint8_t>& module, const std::vector<uint8_t>& archive) {
  std::vector<uint8_t> out;
  out.reserve(module.size() + archive.size());
  out.insert(out.end(), module.begin(), module.end());
  out.insert(out.end(), archive.begin(), archive.end());
  return out;
}

// Reads until read() returns 0 rather than relying on a size known beforehand. After a read error
// *bytes still holds what arrived before it.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes) {
  bytes->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes->insert(bytes->end(), buf, buf + n);
  }
  close(fd);
  return true;
}

// An unreadable file and an empty one both give an empty vector; a caller that must tell them
// apart needs the overload above.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, &bytes)) bytes.clear();
  return bytes;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, bool executable) {
  // Written under a temporary name and renamed, so a failed run never leaves half an archive
  // under the final name.
  const std::string temp = path + ".tmp-vykpack";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      close(fd);
      unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // fchmod is needed because the umask narrows the mode passed to open, and a leftover temporary
  // file would keep its old one. rename comes last, so path changes only after writing and closing
  // succeeded.
  if (fchmod(fd, executable ? 0755 : 0644) != 0 || close(fd) != 0 ||
      rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace vyk
