// Scheduling of filters over the decoder's window: filter records define filter codes and
// pending instances (blocks of the window with parameters); a flush of the window runs each
// block through the filter machine once it is completely decoded, chains instances that
// apply to the same block, and writes the filtered bytes in place of the raw window bytes.
#pragma once

#include <cstdint>

#include "decompress/bit_reader.h"
#include "decompress/filter_vm.h"
#include "support/grow_array.h"

namespace vyk {

// A filter code (in the codes list) or a pending instance (in the pending list).
struct FilterEntry {
  uint32_t block_start = 0;
  uint32_t block_length = 0;
  // Code: instances defined after the first; instance: the code's value when it was defined.
  uint32_t use_count = 0;
  bool next_window = false;  // skip once before running: the block lies in not yet written data
  uint32_t parent = 0;       // index of the code
  VmProgram program;
};

// Where a flush writes: plain window ranges (clipped at the entry's size by the owner) and
// filtered output (written in full). Both count in the owner's output counter.
class FilterSink {
 public:
  virtual void WritePlain(uint32_t from, uint32_t to) = 0;
  virtual void WriteFiltered(const uint8_t* data, uint32_t size) = 0;
  virtual int64_t Written() const = 0;

 protected:
  ~FilterSink() = default;
};

class FilterScheduler {
 public:
  static constexpr uint32_t kMaxCodes = 1025;
  // Instances waiting at one time. Each record adds one, and one whose block never completes
  // waits for good: without a limit a stream of small records would pile them up without
  // bound, and every flush walks them all. A writer keeps a few waiting at a time, one per
  // filtered block not yet written out; a record beyond the limit is rejected.
  static constexpr uint32_t kMaxPending = 8192;
  static constexpr uint32_t kRecordBufferSize = 0x8000;
  static constexpr uint32_t kMaxCodeSize = 0xFFFF;
  static constexpr uint32_t kBlockStartBonus = 258;

  FilterScheduler() = default;
  ~FilterScheduler() { ResetFilters(); }
  FilterScheduler(const FilterScheduler&) = delete;
  FilterScheduler& operator=(const FilterScheduler&) = delete;

  // Defines a filter from a record (its flags byte and body). window_pos and flush_pos are the
  // decoder's at the time of the record. False rejects the record; decoding must stop.
  bool DefineFilter(uint8_t flags, const uint8_t* body, uint32_t length, uint32_t window_pos, uint32_t flush_pos);
  // Writes window[flush_pos, window_pos) through the pending filters and returns the new flush
  // position: window_pos, or the start of a block that is not complete yet.
  uint32_t FlushWindow(const uint8_t* window, uint32_t flush_pos, uint32_t window_pos, FilterSink& sink);
  void ResetFilters();

  bool HasPending() const { return pending_count_ != 0; }
  size_t CodeCount() const { return codes_.Size(); }
  FilterVm& vm() { return vm_; }

 private:
  bool DefineFilterBody(uint8_t flags, uint32_t length, uint32_t window_pos, uint32_t flush_pos);
  // Runs an instance on the block first[0, first_size) + second[0, second_size), which goes
  // to the machine's memory at 0 (as it would with no program to run).
  void RunFilterEntry(FilterEntry* e, int64_t written, const uint8_t* first, uint32_t first_size,
                      const uint8_t* second, uint32_t second_size);
  void InsertPending(FilterEntry* e);

  FilterVm vm_;
  BitReader record_;  // the body of the record being defined
  GrowArray<FilterEntry*> codes_;
  GrowArray<FilterEntry*> pending_;  // null = free slot
  size_t pending_count_ = 0;         // non-null slots
  GrowArray<uint32_t> lengths_;      // per code: the block length of its last instance
  uint32_t last_filter_ = 0;
};

}  // namespace vyk
