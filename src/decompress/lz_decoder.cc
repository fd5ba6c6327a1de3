// The LZ decoder's entry and block level: resets, input refills, and the dispatch over the
// blocks of an entry. The symbols themselves are decoded in lz_fast_loop.cc (LZ) and
// lz_decoder_ppm.cc (PPM), the block headers read in lz_tables.cc, the window written out in
// lz_window.cc.
#include "decompress/lz_decoder.h"

#include <cstring>

#include "platform/large_memory.h"
#include "support/error_reporter.h"

namespace vyk {

LzDecoder::LzDecoder(DecoderIo* io) : io_(io) { ClearTables(); }

LzDecoder::~LzDecoder() { FreeLarge(window_, kWindowSize); }

void LzDecoder::SetupWindow() {
  // Zeroed so that distances reaching before the first decoded byte copy zeros rather
  // than whatever the allocator left there.
  if (window_ == nullptr) {
    window_ = AllocateLargeZeroed(kWindowSize);
    if (window_ == nullptr) Errors().ReportNoMemory();
  }
  ResetDecoder(false);
}

// An entry that starts afresh has no tables until its block header brings them; all-zero
// tables, as if never built, decode every code as symbol 0.
void LzDecoder::ClearTables() {
  std::memset(&main_table_, 0, sizeof(main_table_));
  std::memset(&distance_table_, 0, sizeof(distance_table_));
  std::memset(&low_table_, 0, sizeof(low_table_));
  std::memset(&repeat_table_, 0, sizeof(repeat_table_));
  std::memset(&length_table_, 0, sizeof(length_table_));
}

void LzDecoder::ResetDecoder(bool solid) {
  if (!solid) {
    tables_read_ = false;
    std::memset(recent_, 0, sizeof(recent_));
    last_length_ = 0;
    std::memset(previous_lengths_, 0, sizeof(previous_lengths_));
    ClearTables();
    window_pos_ = 0;
    flush_pos_ = 0;
    ppm_escape_ = kPpmDefaultEscape;
    block_kind_ = kLzBlock;
    filters_.ResetFilters();
  }
  input_.byte_pos = 0;
  input_.bit_pos = 0;
  written_ = 0;
  filtered_written_ = 0;
  read_top_ = 0;
  read_border_ = 0;
}

bool LzDecoder::RefillInput() {
  int32_t remaining = read_top_ - input_.byte_pos;
  if (remaining < 0) return false;
  if (input_.byte_pos > BitReader::kBufferSize / 2) {
    if (remaining > 0) std::memmove(input_.buffer, input_.buffer + input_.byte_pos, remaining);
    input_.byte_pos = 0;
    read_top_ = remaining;
  }
  // Whole cipher blocks, because decrypted input arrives in whole blocks.
  constexpr int kCipherBlockSize = 16;
  int request = (BitReader::kBufferSize - read_top_) & ~(kCipherBlockSize - 1);
  int result = request > 0 ? io_->ReadPacked(input_.buffer + read_top_, request) : 0;
  if (result > 0) read_top_ += result < request ? result : request;
  // Peeks past the valid data read zeros, never stale bytes of an earlier fill.
  std::memset(input_.buffer + read_top_, 0, BitReader::kSlack);
  read_border_ = read_top_ - kReadBorderMargin;
  return result >= 0;
}

void LzDecoder::Decode(int method, bool solid) {
  if (!IsLzVersion(method)) return;
  if (window_ == nullptr) SetupWindow();
  ResetDecoder(solid);
  if (!RefillInput()) return;
  if ((!solid || !tables_read_) && !ReadCodeTables()) return;
  DecodeBlocks();
}

void LzDecoder::DecodeBlocks() {
  for (;;) {
    window_pos_ &= kWindowMask;
    if (input_.byte_pos > read_border_ && !RefillInput()) break;
    if (FlushDue(flush_pos_, window_pos_)) {
      FlushWindow();
      // Everything the entry should hold is out: no final flush.
      if (written_ > expected_size_) return;
    }
    if (block_kind_ == kPpmBlock) {
      PpmRunEnd end = DecodePpmRun();
      if (end == PpmRunEnd::kReturn) return;
      if (end == PpmRunEnd::kStop) break;
      continue;  // an LZ block follows
    }
    LzStep step = DecodeLzRun();
    if (step == LzStep::kFilterRecord && !ReadFilterRecord()) break;
    if (step == LzStep::kEndOfBlock) {
      if (ReadBlockEnd() == BlockEnd::kEndOfEntry) break;
      // New tables: the next block's header follows, an LZ block's or a PPM block's.
      if (!ReadCodeTables()) break;
    }
  }
  FlushWindow();
}

LzDecoder::BlockEnd LzDecoder::ReadBlockEnd() {
  uint32_t v = input_.PeekBits();
  if (v & kEndNextBlockBit) {
    input_.SkipBits(kEndNextBlockBits);
    tables_read_ = false;
    return BlockEnd::kNewTables;
  }
  // The next solid entry may keep the tables.
  input_.SkipBits(kEndOfEntryBits);
  tables_read_ = !(v & kEndNewTablesBit);
  return BlockEnd::kEndOfEntry;
}

bool LzDecoder::ReadFilterRecord() {
  // The block loop left at least kReadBorderMargin bytes ahead: the flags byte and the length
  // prefix are there without a refill.
  const uint32_t flags = input_.ReadBits(8);
  uint32_t length = (flags & 7) + 1;
  if (length == 7) {
    length = input_.ReadBits(8) + 7;
  } else if (length == 8) {
    length = input_.ReadBits(16);
  }
  record_body_.Alloc(length);
  for (uint32_t i = 0; i < length; i++) {
    // A refill that fails with fewer than two bytes to go leaves them to read as zeros.
    if (input_.byte_pos >= read_top_ - 1 && !RefillInput() && length - i >= 2) return false;
    record_body_[i] = static_cast<uint8_t>(input_.ReadBits(8));
  }
  return filters_.DefineFilter(static_cast<uint8_t>(flags), record_body_.data(), length, window_pos_ & kWindowMask,
                               flush_pos_);
}

}  // namespace vyk
