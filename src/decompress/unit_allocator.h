// Sub-allocator of the PPM model's memory block.
//
// The block is handed out in 12-byte units: a context record, or two 6-byte states, fill
// one unit exactly. The bottom of the block is a "text" area where the model appends raw
// symbol bytes; the rest is the unit area, served from 38 free lists (one per size class),
// from a bump pointer growing upwards, from a second pointer growing downwards (single-unit
// contexts), and as a last resort by taking units off the top of the text area. Free blocks
// are merged with their free neighbours in a pass rationed by a countdown.
//
// Everything is addressed by 32-bit offsets from the start of the block; offset 0 (the
// first text byte, never a unit) doubles as the null reference. The exact placement of
// every block decides when the model runs out of memory and restarts, and a restart
// changes every later prediction, so the layout follows the format's allocator to the
// byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vyk {

class UnitAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kClassCount = 38;
  static constexpr int kMaxUnits = 128;

  UnitAllocator();
  ~UnitAllocator() { Stop(); }
  UnitAllocator(const UnitAllocator&) = delete;
  UnitAllocator& operator=(const UnitAllocator&) = delete;

  // Holds a block for `megabytes` (1..256) MiB. Keeps the current block when the size is
  // the same. Memory that cannot be had goes to the program's out-of-memory handler (in the
  // module: "Not enough memory").
  void Start(uint32_t megabytes);
  void Stop();
  bool HasMemory() const { return size_ != 0; }
  uint32_t SizeBytes() const { return size_; }

  // Lays the block out for a new model: empty free lists, empty text area.
  void Init();

  uint32_t AllocContext();
  uint32_t AllocUnits(int n);  // n = 1..128
  uint32_t ExpandUnits(uint32_t block, int old_n);
  uint32_t ShrinkUnits(uint32_t block, int old_n, int new_n);
  void FreeUnits(uint32_t block, int n) { Push(block, class_of_units_[n - 1]); }

  uint8_t* Base() const { return base_; }
  uint32_t HeapEnd() const { return heap_end_; }
  uint32_t FakeUnitsStart() const { return fake_units_start_; }
  uint32_t UnitsStart() const { return units_start_; }
  uint32_t LowUnit() const { return low_unit_; }
  uint32_t HighUnit() const { return high_unit_; }
  uint32_t FreeListHead(int i) const { return free_list_[i]; }
  int UnitsOfClass(int i) const { return units_of_class_[i]; }
  int ClassOfUnits(int n) const { return class_of_units_[n - 1]; }

  // Next free byte of the text area; the model writes symbol bytes here.
  uint32_t text_ptr = 0;

 private:
  friend class UnitAllocatorTestPeer;

  uint32_t Load32(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, base_ + at, 4);
    return v;
  }
  void Store32(uint32_t at, uint32_t v) { std::memcpy(base_ + at, &v, 4); }
  void Push(uint32_t block, int i) {
    Store32(block, free_list_[i]);
    free_list_[i] = block;
  }
  uint32_t Pop(int i) {
    uint32_t block = free_list_[i];
    free_list_[i] = Load32(block);
    return block;
  }
  void SplitBlock(uint32_t block, int from_class, int to_class);
  uint32_t FallbackAlloc(int c);
  void GlueFreeBlocks();

  uint32_t size_ = 0;  // bytes asked for; 0 = no block held
  uint8_t units_of_class_[kClassCount];
  uint8_t class_of_units_[kMaxUnits];
  uint8_t glue_count_ = 0;
  uint8_t* base_ = nullptr;  // heap start (offset 0)
  uint32_t low_unit_ = 0;
  uint32_t high_unit_ = 0;
  uint32_t free_list_[kClassCount] = {};
  uint32_t units_start_ = 0;
  uint32_t heap_end_ = 0;
  uint32_t fake_units_start_ = 0;
};

}  // namespace vyk
