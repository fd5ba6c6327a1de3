// Filter records as the writer puts them into an LZ stream. The decoder remembers filter
// codes, their last block lengths and the last code used, across the entries of a solid
// stream; FilterRecordWriter mirrors that state so that each record names a known code by
// number (or by omission), defines new code only once, and leaves out what the decoder
// already has.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vyk {

// One filtered block of an entry's stream (the bytes the LZ stream carries): it starts at
// stream_offset, holds `length` bytes and runs `code` with these register values (R0..R6;
// those left empty keep the decoder's defaults).
struct FilterBlock {
  uint64_t stream_offset = 0;
  uint32_t length = 0;
  std::vector<uint8_t> code;
  std::optional<uint32_t> registers[7];
};

class FilterRecordWriter {
 public:
  static constexpr size_t kMaxCodes = 1025;

  // As the decoder at the start of a non-solid entry: no codes.
  void Reset();
  // Before the records of a (solid) entry: when its blocks would bring the codes past the
  // limit, its first record drops them all (filter number 0). Only there is that safe: a
  // reset also drops the pending blocks, and at an entry's start none are pending.
  void BeginEntry(const std::vector<FilterBlock>& blocks);
  // The record for `block`, placed in the stream right at the block's start: flags, length
  // prefix and body.
  std::vector<uint8_t> Record(const FilterBlock& block);

 private:
  std::vector<std::vector<uint8_t>> codes_;
  std::vector<uint32_t> lengths_;
  std::vector<uint32_t> use_counts_;
  size_t last_ = 0;
  bool reset_next_ = false;
};

}  // namespace vyk
