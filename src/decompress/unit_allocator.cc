#include "decompress/unit_allocator.h"


namespace vyk {

namespace {

constexpr uint32_t kUnit = UnitAllocator::kUnitSize;
constexpr uint16_t kFreeStamp = 0xFFFF;

}  // namespace

UnitAllocator::UnitAllocator() {
  // The class tables are constant; filling them here as well as in Init lets the model's
  // helpers use them before the first block start.
  Init();
}

void UnitAllocator::Start(uint32_t megabytes) {
  uint32_t bytes = megabytes << 20;
  if (bytes == size_) return;
  Stop();
  uint32_t usable = bytes / kUnit * kUnit;
  // Two units past heap end: the spare unit the format allows for (the top context may
  // reach into it, and the merge pass may read the stamp just past the unit area), then
  // the merge pass's list sentinel. Both start zeroed so that neither looks like a free
  // block.
  base_ = new uint8_t[static_cast<size_t>(usable) + 2 * kUnit];
  std::memset(base_ + usable, 0, 2 * kUnit);
  heap_end_ = usable;
  size_ = bytes;
}

void UnitAllocator::Stop() {
  if (size_ == 0) return;
  size_ = 0;
  delete[] base_;
  base_ = nullptr;
}

void UnitAllocator::Init() {
  std::memset(free_list_, 0, sizeof(free_list_));
  uint32_t unit_bytes = size_ / 96 * 84;  // 7/8 of the block, in whole 96-byte groups
  text_ptr = 0;
  units_start_ = low_unit_ = fake_units_start_ = size_ - unit_bytes;
  high_unit_ = size_;
  int i = 0;
  for (int units = 1; i < 4; i++, units++) units_of_class_[i] = static_cast<uint8_t>(units);
  for (int units = 6; i < 8; i++, units += 2) units_of_class_[i] = static_cast<uint8_t>(units);
  for (int units = 15; i < 12; i++, units += 3) units_of_class_[i] = static_cast<uint8_t>(units);
  for (int units = 28; i < kClassCount; i++, units += 4) units_of_class_[i] = static_cast<uint8_t>(units);
  for (int n = 1, c = 0; n <= kMaxUnits; n++) {
    if (units_of_class_[c] < n) c++;
    class_of_units_[n - 1] = static_cast<uint8_t>(c);
  }
  glue_count_ = 0;
}

uint32_t UnitAllocator::AllocContext() {
  if (high_unit_ != low_unit_) return high_unit_ -= kUnit;
  if (free_list_[0] != 0) return Pop(0);
  return FallbackAlloc(0);
}

uint32_t UnitAllocator::AllocUnits(int n) {
  int i = class_of_units_[n - 1];
  if (free_list_[i] != 0) return Pop(i);
  uint32_t block = low_unit_;
  uint32_t next = low_unit_ + units_of_class_[i] * kUnit;
  if (next <= high_unit_) {
    low_unit_ = next;
    return block;
  }
  return FallbackAlloc(i);
}

uint32_t UnitAllocator::ExpandUnits(uint32_t block, int old_n) {
  int i0 = class_of_units_[old_n - 1];
  if (i0 == class_of_units_[old_n]) return block;
  uint32_t grown = AllocUnits(old_n + 1);
  if (grown == 0) return 0;
  std::memcpy(base_ + grown, base_ + block, static_cast<size_t>(old_n) * kUnit);
  Push(block, i0);
  return grown;
}

uint32_t UnitAllocator::ShrinkUnits(uint32_t block, int old_n, int new_n) {
  int i0 = class_of_units_[old_n - 1];
  int i1 = class_of_units_[new_n - 1];
  if (i0 == i1) return block;
  if (free_list_[i1] != 0) {
    uint32_t smaller = Pop(i1);
    std::memcpy(base_ + smaller, base_ + block, static_cast<size_t>(new_n) * kUnit);
    Push(block, i0);
    return smaller;
  }
  SplitBlock(block, i0, i1);
  return block;
}

void UnitAllocator::SplitBlock(uint32_t block, int from_class, int to_class) {
  int d = units_of_class_[from_class] - units_of_class_[to_class];
  uint32_t rest = block + units_of_class_[to_class] * kUnit;
  int j = class_of_units_[d - 1];
  if (units_of_class_[j] != d) {
    j--;
    Push(rest, j);
    rest += units_of_class_[j] * kUnit;
    d -= units_of_class_[j];
  }
  Push(rest, class_of_units_[d - 1]);
}

uint32_t UnitAllocator::FallbackAlloc(int c) {
  if (glue_count_ == 0) {
    glue_count_ = 255;
    GlueFreeBlocks();
    if (free_list_[c] != 0) return Pop(c);
  }
  for (int i = c + 1; i < kClassCount; i++) {
    if (free_list_[i] != 0) {
      uint32_t block = Pop(i);
      SplitBlock(block, i, c);
      return block;
    }
  }
  glue_count_--;
  uint32_t need = units_of_class_[c] * kUnit;
  if (static_cast<int64_t>(fake_units_start_) - text_ptr > need) {
    fake_units_start_ -= need;
    units_start_ -= need;
    return units_start_;
  }
  return 0;
}

// Merge pass. Every free block becomes a 12-byte node (stamp, unit count, previous, next)
// in one doubly linked list; blocks followed directly by a free block absorb it; then the
// merged blocks go back to the free lists in pieces of exact classes.
void UnitAllocator::GlueFreeBlocks() {
  struct Node {
    UnitAllocator* a;
    uint16_t Stamp(uint32_t n) const {
      uint16_t v;
      std::memcpy(&v, a->base_ + n, 2);
      return v;
    }
    uint32_t Count(uint32_t n) const {
      uint16_t v;
      std::memcpy(&v, a->base_ + n + 2, 2);
      return v;
    }
    void SetHead(uint32_t n, uint16_t stamp, uint32_t count) const {
      uint16_t c = static_cast<uint16_t>(count);
      std::memcpy(a->base_ + n, &stamp, 2);
      std::memcpy(a->base_ + n + 2, &c, 2);
    }
    uint32_t Prev(uint32_t n) const { return a->Load32(n + 4); }
    uint32_t Next(uint32_t n) const { return a->Load32(n + 8); }
    void SetPrev(uint32_t n, uint32_t v) const { a->Store32(n + 4, v); }
    void SetNext(uint32_t n, uint32_t v) const { a->Store32(n + 8, v); }
    void Unlink(uint32_t n) const {
      SetNext(Prev(n), Next(n));
      SetPrev(Next(n), Prev(n));
    }
  };
  Node node{this};
  const uint32_t sentinel = heap_end_ + kUnit;

  if (low_unit_ != high_unit_) base_[low_unit_] = 0;

  node.SetHead(sentinel, 0, 0);
  node.SetPrev(sentinel, sentinel);
  node.SetNext(sentinel, sentinel);
  for (int i = 0; i < kClassCount; i++) {
    while (free_list_[i] != 0) {
      uint32_t block = Pop(i);
      uint32_t last = node.Prev(sentinel);
      node.SetHead(block, kFreeStamp, units_of_class_[i]);
      node.SetPrev(block, last);
      node.SetNext(block, sentinel);
      node.SetNext(last, block);
      node.SetPrev(sentinel, block);
    }
  }

  for (uint32_t p = node.Prev(sentinel); p != sentinel; p = node.Prev(p)) {
    for (;;) {
      uint32_t q = p + node.Count(p) * kUnit;
      if (node.Stamp(q) != kFreeStamp || node.Count(p) + node.Count(q) > 0xFFFF) break;
      node.Unlink(q);
      node.SetHead(p, kFreeStamp, node.Count(p) + node.Count(q));
    }
  }

  while (node.Prev(sentinel) != sentinel) {
    uint32_t p = node.Prev(sentinel);
    node.Unlink(p);
    uint32_t n = node.Count(p);
    while (n > kMaxUnits) {
      Push(p, kClassCount - 1);
      p += kMaxUnits * kUnit;
      n -= kMaxUnits;
    }
    int i = class_of_units_[n - 1];
    if (units_of_class_[i] != n) {
      i--;
      uint32_t k = units_of_class_[i];
      Push(p + k * kUnit, static_cast<int>(n - k - 1));
    }
    Push(p, i);
  }
}

}  // namespace vyk
