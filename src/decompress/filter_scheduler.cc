/*
 * Records are parsed here into filter codes and waiting instances, and a flush later runs the
 * instances over finished window blocks. The codes and their last block lengths are kept in two
 * parallel lists under one index, which must grow and be cleared together. An instance finds its
 * code by that index and borrows its prepared commands, so no code may be freed while instances of
 * it wait. Global data that a run keeps goes back to the code, and the next instance starts with
 * it, which makes the order of runs matter.
 */
#include "decompress/filter_scheduler.h"

#include <algorithm>
#include <cstring>

#include "decompress/filter_record_format.h"
#include "decompress/lz_format.h"
#include "decompress/vm_number.h"

namespace vyk {

namespace {

// Instances keep their own static data only within this size.
constexpr size_t kMaxInstanceStatic = 0x1FFF;

// Kept global data of the code around a run of one of its instances: inherited before,
// returned after.
void InheritGlobal(const FilterEntry& code, FilterEntry* e) {
  const size_t n = code.program.global_data.Size();
  // The fixed 0x40 bytes are left out because they hold this instance's own registers, block
  // length and use count. Kept bytes overwrite user global data from the record at the same
  // offsets.
  if (n <= kVmFixedGlobalSize) return;
  e->program.global_data.Alloc(n);
  std::memcpy(e->program.global_data.data() + kVmFixedGlobalSize, code.program.global_data.data() + kVmFixedGlobalSize,
              n - kVmFixedGlobalSize);
}
void ReturnGlobal(const FilterEntry& e, FilterEntry* code) {
  const size_t n = e.program.global_data.Size();
  // FinishProgram has rebuilt the instance's global data by now: 16 kept bytes give a size of 80,
  // and nothing kept gives an empty list, which also clears what the code held from earlier runs.
  if (n <= kVmFixedGlobalSize) {
    code->program.global_data.Reset();
    return;
  }
  if (code->program.global_data.Size() < n) code->program.global_data.Alloc(n);
  std::memcpy(code->program.global_data.data() + kVmFixedGlobalSize, e.program.global_data.data() + kVmFixedGlobalSize,
              n - kVmFixedGlobalSize);
}

}  // namespace

// Drops waiting instances without running them. Clearing all three lists together keeps the
// indexes consistent and leaves no instance pointing at a deleted code.
void FilterScheduler::ResetFilters() {
  lengths_.Reset();
  last_filter_ = 0;
  for (size_t i = 0; i < codes_.Size(); i++) delete codes_[i];
  codes_.Reset();
  for (size_t i = 0; i < pending_.Size(); i++) delete pending_[i];
  pending_.Reset();
  pending_count_ = 0;
}

bool FilterScheduler::DefineFilter(uint8_t flags, const uint8_t* body, uint32_t length, uint32_t window_pos,
                                   uint32_t flush_pos) {
  // The body sits at the start of the private reader; bits read past the body (numbers at its
  // end) read as zero. Code and data bytes must lie inside the body.
  const uint32_t held = std::min(length, kRecordBufferSize);
  if (held != 0) std::memcpy(record_.buffer, body, held);  // an empty body may have no bytes at all
  std::memset(record_.buffer + held, 0, BitReader::kSlack);
  record_.byte_pos = 0;
  record_.bit_pos = 0;
  vm_.InitVmMemory();
  return DefineFilterBody(flags, held, window_pos, flush_pos);
}

bool FilterScheduler::DefineFilterBody(uint8_t flags, uint32_t length, uint32_t window_pos, uint32_t flush_pos) {
  uint32_t index = last_filter_;
  // With three codes defined, number 3 selects index 2, number 4 gives index 3 and so adds a code,
  // and number 5 is rejected. Number 0 clears everything and defines index 0 anew; without a
  // number the previous record's index is used again.
  if (flags & kFilterFlagFilterNumber) {
    const uint32_t f = ReadVmNumber(record_);
    if (f == 0) {
      ResetFilters();
      index = 0;
    } else {
      index = f - 1;
    }
  }
  if (index > codes_.Size() || index > lengths_.Size()) return false;
  last_filter_ = index;
  const bool new_code = index == codes_.Size();
  if (new_code && index >= kMaxCodes) return false;
  if (pending_count_ >= kMaxPending) return false;

  FilterEntry* code;
  if (new_code) {
    code = new FilterEntry;
    codes_.Push(code);
    lengths_.Push(0);
  } else {
    code = codes_[index];
    code->use_count++;
  }
  FilterEntry* e = new FilterEntry;
  e->parent = index;
  // The list owns the instance from here on, so ResetFilters frees it even if a later check
  // rejects the record.
  InsertPending(e);
  e->use_count = code->use_count;

  uint32_t s = ReadVmNumber(record_);
  if (flags & kFilterFlagStartBonus) s += kBlockStartBonus;
  e->block_start = (window_pos + s) & kWindowMask;
  if (flags & kFilterFlagBlockLength) {
    e->block_length = ReadVmNumber(record_);
  } else {
    e->block_length = index < lengths_.Size() ? lengths_[index] : 0;
  }
  // True when the start offset reaches unwritten data from the previous lap. With window_pos 1000,
  // flush_pos 1500 and s 600 the distance is 500, so the block at 1600 still holds old bytes, and
  // the next flush must not filter them.
  e->next_window = flush_pos != window_pos && ((flush_pos - window_pos) & kWindowMask) <= s;
  lengths_[index] = e->block_length;

  uint32_t* regs = e->program.initial_registers;
  std::fill(regs, regs + 7, 0u);
  regs[3] = kVmGlobalAddr;
  regs[4] = e->block_length;
  regs[5] = e->use_count;
  if (flags & kFilterFlagRegisters) {
    // Values named by the mask replace the defaults set above, including registers 3 to 5; the
    // entry's own block_length and use_count stay as they are.
    const uint32_t mask = record_.ReadBits(7);
    for (uint32_t i = 0; i < 7; i++) {
      if (mask & (1u << i)) regs[i] = ReadVmNumber(record_);
    }
  }

  auto byte_fits = [&] {
    return static_cast<uint32_t>(record_.byte_pos) + 3 <= kRecordBufferSize - 1 &&
           static_cast<uint32_t>(record_.byte_pos) < length;
  };
  if (new_code) {
    const uint32_t size = ReadVmNumber(record_);
    if (size == 0 || size > kMaxCodeSize) return false;
    GrowArray<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; i++) {
      if (!byte_fits()) return false;
      bytes[i] = static_cast<uint8_t>(record_.ReadBits(8));
    }
    vm_.PrepareProgram(bytes.data(), size, &code->program);
  }
  // All instances share one command list, so a change made by a run, such as the RET that
  // RunProgram stores when the budget runs out, affects later instances of the code too.
  e->program.shared_commands = code->program.commands.data();
  e->program.command_count = code->program.command_count;
  const size_t statics = code->program.static_data.Size();
  if (statics > 0 && statics <= kMaxInstanceStatic) {
    e->program.static_data.Append(code->program.static_data.data(), statics);
  }

  e->program.global_data.Alloc(kVmFixedGlobalSize);
  uint8_t* g = e->program.global_data.data();
  // Seven registers fill bytes 0 to 27, and the block length follows at 0x1C, which is 28.
  for (uint32_t i = 0; i < 7; i++) PutLE32(g + 4 * i, regs[i]);
  PutLE32(g + kVmGlobalBlockLength, e->block_length);
  PutLE32(g + kVmGlobalUseCount, e->use_count);

  if (flags & kFilterFlagUserGlobal) {
    if (!byte_fits()) return false;
    const uint32_t n = ReadVmNumber(record_);
    // The limit of 0x1FC0 plus the fixed 0x40 bytes exactly fills the 0x2000-byte global area.
    if (n > kVmMaxUserGlobal) return false;
    e->program.global_data.Alloc(kVmFixedGlobalSize + n);
    for (uint32_t i = 0; i < n; i++) {
      if (!byte_fits()) return false;
      e->program.global_data[kVmFixedGlobalSize + i] = static_cast<uint8_t>(record_.ReadBits(8));
    }
  }
  return true;
}

void FilterScheduler::InsertPending(FilterEntry* e) {
  // Free slots are moved to the end, keeping the order of the waiting instances. Without a
  // free slot that leaves the list as it is.
  if (pending_count_ == pending_.Size()) {
    pending_.Push(e);
    pending_count_++;
    return;
  }
  // For example, A, null, B becomes A, B, null, and the new instance takes the third slot.
  size_t kept = 0;
  for (size_t i = 0; i < pending_.Size(); i++) {
    if (pending_[i] != nullptr) pending_[kept++] = pending_[i];
  }
  for (size_t i = kept; i < pending_.Size(); i++) pending_[i] = nullptr;
  if (kept == pending_.Size()) pending_.Push(nullptr);
  pending_[kept] = e;
  pending_count_++;
}

void FilterScheduler::RunFilterEntry(FilterEntry* e, int64_t written, const uint8_t* first, uint32_t first_size,
                                     const uint8_t* second, uint32_t second_size) {
  FilterEntry* code = codes_[e->parent];
  InheritGlobal(*code, e);
  if (!e->program.global_data.Empty()) {
    const uint64_t position = static_cast<uint64_t>(written);
    e->program.initial_registers[6] = static_cast<uint32_t>(position);
    PutLE32(e->program.global_data.data() + kVmGlobalOutputPos, static_cast<uint32_t>(position));
    PutLE32(e->program.global_data.data() + kVmGlobalOutputPos + 4, static_cast<uint32_t>(position >> 32));
    vm_.RunProgramOnBlock(&e->program, first, first_size, second, second_size);
  } else {
    vm_.WriteMemory(0, first, first_size);
    vm_.WriteMemory(first_size, second, second_size);
  }
  ReturnGlobal(*e, code);
}

uint32_t FilterScheduler::FlushWindow(const uint8_t* window, uint32_t flush_pos, uint32_t window_pos,
                                      FilterSink& sink) {
  uint32_t w = flush_pos;
  uint32_t size = (window_pos - w) & kWindowMask;
  for (size_t i = 0; i < pending_.Size(); i++) {
    FilterEntry* e = pending_[i];
    if (e == nullptr) continue;
    if (e->next_window) {
      e->next_window = false;
      continue;
    }
    const uint32_t start = e->block_start;
    // With w at 100 and window_pos at 300, a start of 250 is 150 bytes in and qualifies, while 300
    // gives 200 and waits.
    if (((start - w) & kWindowMask) >= size) continue;  // does not begin in the unwritten data
    if (w != start) {
      sink.WritePlain(w, start);
      w = start;
      size = (window_pos - w) & kWindowMask;
    }
    if (e->block_length > size) {
      // Not completely decoded yet: nothing from here on is written before it is.
      for (size_t j = i; j < pending_.Size(); j++) {
        if (pending_[j] != nullptr) pending_[j]->next_window = false;
      }
      return w;
    }
    const uint32_t end = (start + e->block_length) & kWindowMask;
    // An end of 0 means the block stops exactly at the window's end and is still one piece. A
    // 100-byte block starting 30 bytes before the end is passed as pieces of 30 and 70 bytes.
    if (start < end || end == 0) {
      RunFilterEntry(e, sink.Written(), window + start, e->block_length, nullptr, 0);
    } else {
      RunFilterEntry(e, sink.Written(), window + start, kWindowSize - start, window, end);
    }
    // The output lies in the machine's memory, not in the entry, so it outlives the delete but
    // only until the next run.
    const uint8_t* data = e->program.filtered_data;
    uint32_t n = e->program.filtered_size;
    delete e;
    pending_[i] = nullptr;
    pending_count_--;

    while (i + 1 < pending_.Size()) {
      FilterEntry* next = pending_[i + 1];
      // The next filter must expect exactly what the last one produced: if 1000 bytes became 900,
      // only an instance of length 900 continues the chain. Nothing is written in between, so the
      // whole chain sees the same output position.
      if (next == nullptr || next->block_start != start || next->block_length != n || next->next_window) break;
      RunFilterEntry(next, sink.Written(), data, n, nullptr, 0);
      data = next->program.filtered_data;
      n = next->program.filtered_size;
      delete next;
      pending_[i + 1] = nullptr;
      pending_count_--;
      i++;
    }
    if (n != 0) sink.WriteFiltered(data, n);
    // The raw block is passed over in full, however many bytes the filters produced.
    w = end;
    size = (window_pos - w) & kWindowMask;
  }
  if (w != window_pos) sink.WritePlain(w, window_pos);
  return window_pos;
}

}  // namespace vyk
