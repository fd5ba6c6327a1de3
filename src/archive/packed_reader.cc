#include "archive/packed_reader.h"

#include "archive/archive.h"
#include "archive/block_records.h"
#include "archive/volume.h"
#include "crypto/crc32.h"

namespace vyk {
namespace {

constexpr int kCipherBlock = 16;

}  // namespace

PackedReader::PackedReader() { Reset(); }

PackedReader::~PackedReader() = default;

void PackedReader::Reset() {
  packed_left = 0;
  source = nullptr;
  header_override = nullptr;
  command = 0;
  continues_next_volume = false;
  next_volume_missing = false;
  volume_size = 0;
  packed_read = 0;
  processed_size = 0;
  total_size = 0;
  packed_crc = kCrc32Seed;
  decryption_method = 0;
  volumes_opened = 0;
}

void PackedReader::SetDecryption(int version, const char* password, const uint8_t* salt,
                                 bool preserve) {
  bool have_password = password != nullptr && password[0] != 0;
  decryption_method = have_password ? static_cast<uint8_t>(version) : 0;
  // The key setup leaves the decryptor alone for the older ciphers.
  SetDecryptionKey(decryptor, password, salt, UsesOlderCipher(version), preserve);
}

int PackedReader::ReadPacked(uint8_t* buf, int count) {
  int delivered = 0;
  // Decryption covers whole blocks up to the request's size at most: callers ask for multiples
  // of 16, and a request that is not one must not have bytes beyond it touched.
  int decrypt_limit = count / kCipherBlock * kCipherBlock;
  uint8_t* write_pos = buf;
  while (count > 0) {
    if (source == nullptr || !source->IsOpened()) return -1;
    int n = count;
    if (packed_left < static_cast<uint64_t>(n)) n = static_cast<int>(packed_left);
    int r = n > 0 ? source->Read(write_pos, n) : 0;
    if (r < 0) return -1;  // only when the source does not report errors itself
    const DataHeader& header = header_override != nullptr ? *header_override : source->file_header;
    if ((header.flags & kFileSplitAfter) != 0) packed_crc = Crc32Update(packed_crc, write_pos, r);
    packed_read += r;
    delivered += r;
    write_pos += r;
    count -= r;
    packed_left -= r;
    if (packed_left != 0 || !continues_next_volume) break;
    // The entry's part in this volume is used up and it goes on: switch at once, even when the
    // request is already satisfied, so the continuation line appears in order.
    if (!OpenNextVolume(source, this, true, command)) {
      next_volume_missing = true;
      return -1;
    }
  }
  if (decryption_method != 0 && delivered > 0) {
    int rounded = (delivered + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
    if (rounded > decrypt_limit) rounded = decrypt_limit;
    DecryptBlocks(decryptor, buf, rounded);
  }
  return delivered;
}

}  // namespace vyk
