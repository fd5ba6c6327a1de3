#include "archive/header_reader.h"

#include <cstring>

#include "crypto/crc32.h"
#include "crypto/decryptor.h"
#include "support/endian.h"
#include "support/file.h"

namespace vyk {

namespace {
constexpr int kCipherBlock = 16;
}  // namespace

HeaderReader::HeaderReader(File& file, Decryptor* decryptor) : file_(file), decryptor_(decryptor) {}

int HeaderReader::Fill(int n) {
  if (n <= 0) return 0;
  if (decryptor_ == nullptr) {
    buffer_.Alloc(static_cast<size_t>(data_size_) + n);
    int got = file_.Read(buffer_.data() + data_size_, static_cast<size_t>(n));
    if (got < 0) got = 0;
    data_size_ += got;
    buffer_.Alloc(static_cast<size_t>(data_size_));
    return got;
  }
  // Encrypted: the buffer may already hold decrypted bytes beyond the data size (the rest of
  // the last cipher block), which are taken in first.
  const int spare = static_cast<int>(buffer_.Size()) - data_size_;
  int need = n - spare;
  if (need <= 0) {
    data_size_ += n;
    return n;
  }
  need = (need + kCipherBlock - 1) & ~(kCipherBlock - 1);
  const size_t old_end = buffer_.Size();
  buffer_.Alloc(old_end + need);
  int got = file_.Read(buffer_.data() + old_end, static_cast<size_t>(need));
  if (got <= 0) {
    buffer_.Alloc(old_end);
    return 0;
  }
  // A short read leaves a partial block: it stays as read (zero-filled after the end of file)
  // and is not decrypted, so nothing beyond the buffer is touched.
  DecryptBlocks(*decryptor_, buffer_.data() + old_end, got - got % kCipherBlock);
  if (got < need) {
    // The bytes that the file did not supply must not count as taken in.
    const int available = spare + got;
    const int taken = n < available ? n : available;
    data_size_ += taken;
    buffer_.Alloc(old_end + got);
    return taken;
  }
  data_size_ += n;
  return n;
}

uint32_t HeaderReader::Get1() {
  if (!Has(1)) return 0;
  return buffer_[read_position_++];
}

uint32_t HeaderReader::Get2() {
  if (!Has(2)) return 0;
  const uint8_t* p = buffer_.data() + read_position_;
  read_position_ += 2;
  return LoadLe16(p);
}

uint32_t HeaderReader::Get4() {
  if (!Has(4)) return 0;
  const uint8_t* p = buffer_.data() + read_position_;
  read_position_ += 4;
  return LoadLe32(p);
}

void HeaderReader::GetBytes(void* destination, int n) {
  if (n <= 0) return;
  if (!Has(n)) {
    memset(destination, 0, static_cast<size_t>(n));
    return;
  }
  memcpy(destination, buffer_.data() + read_position_, static_cast<size_t>(n));
  read_position_ += n;
}

uint32_t HeaderReader::GetChecksum(bool partial) const {
  if (data_size_ < 3) return kCrc32Seed;
  const int32_t end = partial ? read_position_ : data_size_;
  if (end <= 2) return kCrc32Seed;
  return Crc32Update(kCrc32Seed, buffer_.data() + 2, static_cast<size_t>(end - 2));
}

}  // namespace vyk
