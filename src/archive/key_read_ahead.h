// Reading the salts of coming entries early, so that their keys are derived on other cores while
// the current entry decodes (crypto/key_workers.h).
//
// Everything here is a hint. The headers are read at their offsets without moving the archive,
// without changing anything it holds and without reporting anything; a key asked for here is
// looked up by password, salt and input mode when its entry is reached, so a header read wrong
// (damaged, or changed meanwhile) only costs a derivation that nobody takes.
#pragma once

#include <cstdint>

#include "support/grow_array.h"

namespace vyk {

class Archive;

// For archives with plain headers: looks ahead from the entry being decoded for the encrypted
// entries that follow and has their keys derived ahead. At most a window of twice the key
// workers' number of entries stands queued beyond the current one, and one call reads at most
// kMaxHeadersPerLook headers, so neither the work nor the reading can run away on a hostile
// archive of countless salts or blocks.
class KeyReadAhead {
 public:
  static constexpr int kMaxWindow = 16;
  static constexpr int kMaxHeadersPerLook = 64;

  KeyReadAhead() = default;
  ~KeyReadAhead();
  KeyReadAhead(const KeyReadAhead&) = delete;
  KeyReadAhead& operator=(const KeyReadAhead&) = delete;

  // The archive's current block is an entry about to be decoded with password.
  void LookAhead(Archive& archive, const char* password);

 private:
  // Reads the header at scan_ and moves scan_ behind its block; false when the look ahead ends
  // there (end of the archive or of the file, a damaged header, a block that ends the walk).
  bool ScanOneBlock(Archive& archive);
  void Restart(Archive& archive, const char* password);

  int64_t scan_ = -1;  // the next block header not yet looked at; -1: nothing further to look at
  int64_t stopped_at_ = -1;  // with scan_ -1: the block where looking stopped
  int64_t last_current_ = -1;
  int32_t close_count_ = -1;
  int64_t queued_[kMaxWindow] = {};  // positions of the entries whose keys were asked for, in order
  int queued_count_ = 0;
  char password_[128] = {};
  GrowArray<uint8_t> header_;
};

// For archives with encrypted headers: has the key of the header that follows the current block
// derived ahead from its salt, which stands in the clear where that header begins.
void DeriveNextHeaderKeyAhead(Archive& archive);

}  // namespace vyk
