#include "extract/data_pipe.h"

#include <cstring>

#include "archive/archive.h"
#include "archive/block_records.h"
#include "crypto/crc32.h"
#include "extract/next_volume.h"
#include "support/console.h"
#include "support/file.h"

namespace vyk {
namespace {

constexpr int kCipherBlock = 16;
constexpr int kStoredBufferSize = 65536;

}  // namespace

DataPipe::DataPipe() { Reset(); }

DataPipe::~DataPipe() = default;

void DataPipe::Reset() {
  memory_output = false;
  memory_space_left = 0;
  memory_write_pos = nullptr;
  packed_left = 0;
  show_progress = true;
  test_mode = false;
  skip_crc = false;
  source = nullptr;
  destination = nullptr;
  header_override = nullptr;
  last_percentage = -1;
  command = 0;
  continues_next_volume = false;
  next_volume_missing = false;
  volume_size = 0;
  packed_read = 0;
  unpacked_written = 0;
  processed_size = 0;
  total_size = 0;
  unpacked_crc = kCrc32Seed;
  packed_crc = kCrc32Seed;
  decryption_method = 0;
}

void DataPipe::SetEndpoints(Archive* new_source, File* new_destination) {
  if (new_source != nullptr) source = new_source;
  if (new_destination != nullptr) destination = new_destination;
  last_percentage = -1;
}

void DataPipe::SetDecryption(int version, const char* password, const uint8_t* salt,
                             bool preserve) {
  bool have_password = password != nullptr && password[0] != 0;
  decryption_method = have_password ? static_cast<uint8_t>(version) : 0;
  // Versions of 28 and below carry no key of ours; the key setup leaves the decryptor alone then.
  SetDecryptionKey(decryptor, password, salt, version <= 28, preserve);
}

void DataPipe::SetMemoryOutput(uint8_t* buffer, uint32_t capacity) {
  memory_output = true;
  memory_write_pos = buffer;
  memory_space_left = capacity;
}

int DataPipe::ReadPacked(uint8_t* buf, int count) {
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
    if (!SwitchToNextVolume(source, this, true, command)) {
      next_volume_missing = true;
      return -1;
    }
  }
  if (source != nullptr) {
    ShowProgress(source->current_block_pos + static_cast<int64_t>(packed_read),
                 static_cast<int64_t>(volume_size));
  }
  if (decryption_method != 0 && delivered > 0) {
    int rounded = (delivered + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
    if (rounded > decrypt_limit) rounded = decrypt_limit;
    DecryptBlocks(decryptor, buf, rounded);
  }
  return delivered;
}

void DataPipe::WriteUnpacked(const uint8_t* buf, size_t count) {
  if (memory_output) {
    // A block that does not fit is dropped whole; the caller's CRC check notices.
    if (count <= memory_space_left) {
      memcpy(memory_write_pos, buf, count);
      memory_write_pos += count;
      memory_space_left -= static_cast<uint32_t>(count);
    }
  } else if (!test_mode && destination != nullptr) {
    destination->Write(buf, count);
  }
  unpacked_written += count;
  if (!skip_crc) unpacked_crc = Crc32Update(unpacked_crc, buf, count);
}

int PercentOf(int64_t current, int64_t total) {
  if (current > total) return 100;
  if (total <= 0) return 0;
  if (current <= 0) return 0;
  // 0 < current <= total: the product is formed in 128 bits so that no size can overflow it.
  return static_cast<int>(static_cast<unsigned __int128>(current) * 100 /
                          static_cast<unsigned __int128>(total));
}

void DataPipe::ShowProgress(int64_t current, int64_t total) {
  if (!show_progress || source == nullptr) return;
  if (total_size != 0) {
    current += static_cast<int64_t>(processed_size);
    total = static_cast<int64_t>(total_size);
  }
  int percentage = PercentOf(current, total);
  if (percentage != last_percentage) {
    PrintMessage("\b\b\b\b%3d%%", percentage);
    last_percentage = percentage;
  }
}

void CopyStored(DataPipe& pipe, int64_t unpacked_size) {
  uint8_t* buffer = new uint8_t[kStoredBufferSize];
  for (;;) {
    int r = pipe.ReadPacked(buffer, kStoredBufferSize);
    if (r <= 0) break;
    int64_t n = r < unpacked_size ? r : unpacked_size;
    if (n > 0) pipe.WriteUnpacked(buffer, static_cast<size_t>(n));
    unpacked_size -= n;
  }
  delete[] buffer;
}

}  // namespace vyk
