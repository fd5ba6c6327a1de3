#include "archive/key_read_ahead.h"

#include <cstring>

#include "archive/archive.h"
#include "archive/block_records.h"
#include "crypto/decryptor.h"
#include "crypto/key_workers.h"
#include "crypto/crc32.h"
#include "crypto/wipe.h"
#include "support/endian.h"
#include "support/run_options.h"
#include "support/strings.h"

namespace vyk {
namespace {

constexpr int kSaltSize = 8;
// Most headers are read whole with the first read.
constexpr int kFirstRead = 256;

// A field of the header bytes, or 0 when it does not lie wholly among the bytes read (as the
// reader's getters give it).
uint32_t Field(const uint8_t* bytes, int size, int offset, int width) {
  if (offset < 0 || offset + width > size) return 0;
  return width == 1 ? bytes[offset] : width == 2 ? LoadLe16(bytes + offset) : LoadLe32(bytes + offset);
}

int64_t AddSize(int64_t position, uint64_t size) {
  if (position < 0 || size > static_cast<uint64_t>(INT64_MAX - position)) return -1;
  return position + static_cast<int64_t>(size);
}

int Window() {
  const int window = 2 * KeyWorkerCount();
  return window < KeyReadAhead::kMaxWindow ? window : KeyReadAhead::kMaxWindow;
}

}  // namespace

KeyReadAhead::~KeyReadAhead() { WipeMemory(password_, sizeof(password_)); }

void KeyReadAhead::Restart(Archive& archive, const char* password) {
  scan_ = archive.next_block_pos;
  stopped_at_ = -1;
  close_count_ = archive.CloseCount();
  queued_count_ = 0;
  WipeMemory(password_, sizeof(password_));
  CopyBounded(password_, password, sizeof(password_));
}

void KeyReadAhead::LookAhead(Archive& archive, const char* password) {
  const int window = Window();
  if (window == 0 || archive.headers_encrypted || !archive.IsOpened()) return;
  if (password == nullptr || password[0] == 0) return;
  const int64_t current = archive.current_block_pos;
  // Another volume, another password or a walk that went back: what was looked at says nothing.
  if (archive.CloseCount() != close_count_ || strcmp(password_, password) != 0 || current < last_current_) {
    Restart(archive, password);
  }
  last_current_ = current;
  int behind = 0;
  while (behind < queued_count_ && queued_[behind] <= current) ++behind;
  if (behind > 0) {
    memmove(queued_, queued_ + behind, sizeof(queued_[0]) * static_cast<size_t>(queued_count_ - behind));
    queued_count_ -= behind;
  }
  // The walk passed everything looked at, or the block where looking stopped (a damaged header
  // that the walk got through after all): go on behind the current entry.
  if ((scan_ >= 0 && scan_ < archive.next_block_pos) || (scan_ < 0 && current >= stopped_at_)) {
    scan_ = archive.next_block_pos;
    queued_count_ = 0;
  }
  for (int looked = 0; scan_ >= 0 && queued_count_ < window && looked < kMaxHeadersPerLook; ++looked) {
    if (!ScanOneBlock(archive)) {
      stopped_at_ = scan_;
      scan_ = -1;
    }
  }
}

bool KeyReadAhead::ScanOneBlock(Archive& archive) {
  const int64_t position = scan_;
  if (header_.Size() < static_cast<size_t>(kFirstRead)) header_.Alloc(kFirstRead);
  int got = archive.PeekAt(position, header_.data(), kFirstRead);
  if (got < kBlockPrefixSize) return false;
  const uint16_t head_size = static_cast<uint16_t>(LoadLe16(header_.data() + 5));
  if (head_size < kBlockPrefixSize) return false;
  if (head_size > got && got == kFirstRead) {
    header_.Alloc(head_size);
    const int rest = archive.PeekAt(position + got, header_.data() + got, head_size - got);
    if (rest > 0) got += rest;
  }
  const int size = got < head_size ? got : head_size;
  const uint8_t* h = header_.data();
  const uint16_t head_crc = static_cast<uint16_t>(LoadLe16(h));
  const uint32_t type = h[2];
  const uint16_t flags = static_cast<uint16_t>(LoadLe16(h + 3));

  if (type == kEndArcHead || type == kAvHead || type == kSignHead || type == kMainHead) return false;
  int64_t next = position + head_size;
  if (type == kFileHead || type == kNewSubHead) {
    // Only whole, intact headers are trusted for salts and for the way to the next block.
    if (size < head_size || (flags & kFilePartialCrc) != 0) return false;
    if (static_cast<uint16_t>(~Crc32Update(kCrc32Seed, h + 2, static_cast<size_t>(size - 2))) != head_crc) return false;
    const bool large = (flags & kFileLarge) != 0;
    const uint64_t pack_size = uint64_t{Field(h, size, 7, 4)} | (large ? uint64_t{Field(h, size, 32, 4)} << 32 : 0);
    next = AddSize(next, pack_size);
    const int name_size = static_cast<int>(Field(h, size, 26, 2));
    const int name_start = large ? kFileHeadLargeFixedSize : kFileHeadFixedSize;
    const int name_taken = name_size < kMaxNameField ? name_size : kMaxNameField;
    if (type == kNewSubHead) {
      // An authenticity block ends the walk: nothing after it is extracted.
      const int length = static_cast<int>(sizeof(kAuthenticityBlockName)) - 1;
      if (name_size == length && name_start + length <= size &&
          memcmp(h + name_start, kAuthenticityBlockName, static_cast<size_t>(length)) == 0) {
        return false;
      }
    } else if ((flags & kFileEncrypted) != 0 && (flags & kFileDirectory) != kFileDirectory) {
      // The salt as the reader takes it: behind the part of the name it takes in, zero when
      // the header ends before it.
      uint8_t salt[kSaltSize] = {};
      const bool salted = (flags & kFileSalt) != 0;
      if (salted && name_start + name_taken + kSaltSize <= size) memcpy(salt, h + name_start + name_taken, kSaltSize);
      const int version = static_cast<int>(Field(h, size, 24, 1));
      PrepareDecryptionKey(password_, salted ? salt : nullptr, UsesOlderCipher(version), KeyPreservesInput(version));
      queued_[queued_count_++] = position;
    }
  } else if ((flags & kLongBlock) != 0) {
    if (size < kBlockPrefixSize + 4) return false;
    next = AddSize(next, Field(h, size, 7, 4));
  }
  if (next <= position) return false;
  scan_ = next;
  return true;
}

void DeriveNextHeaderKeyAhead(Archive& archive) {
  if (KeyWorkerCount() == 0 || archive.current_block_type == kEndArcHead || !archive.IsOpened()) return;
  const char* password = archive.options().password;
  if (password[0] == 0) return;
  uint8_t salt[kSaltSize];
  if (archive.PeekAt(archive.next_block_pos, salt, kSaltSize) != kSaltSize) return;
  PrepareDecryptionKey(password, salt, false, KeyPreservesInput(archive.main_header.encrypt_version));
}

}  // namespace vyk
