#include "decompress/unit_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vyk {

class UnitAllocatorTestPeer {
 public:
  static void Glue(UnitAllocator& a) { a.GlueFreeBlocks(); }
  static uint32_t ListLength(const UnitAllocator& a, int i) {
    uint32_t n = 0;
    for (uint32_t b = a.free_list_[i]; b != 0; b = a.Load32(b)) n++;
    return n;
  }
};

namespace {

constexpr uint32_t kUnit = UnitAllocator::kUnitSize;

struct Allocator1M : ::testing::Test {
  void SetUp() override {
    a.Start(1);
    std::memset(a.Base(), 0, a.HeapEnd());
    a.Init();
  }
  UnitAllocator a;
};

TEST(UnitAllocator, ClassTables) {
  UnitAllocator a;
  const int expected_units[12] = {1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24};
  for (int i = 0; i < 12; i++) EXPECT_EQ(a.UnitsOfClass(i), expected_units[i]) << i;
  for (int i = 12; i < 38; i++) EXPECT_EQ(a.UnitsOfClass(i), 28 + 4 * (i - 12)) << i;
  EXPECT_EQ(a.UnitsOfClass(37), 128);
  for (int n = 1; n <= 128; n++) {
    int c = a.ClassOfUnits(n);
    EXPECT_GE(a.UnitsOfClass(c), n);
    if (c > 0) {
      EXPECT_LT(a.UnitsOfClass(c - 1), n);
    }
  }
}

// 7/8 of the block in whole 96-byte groups for units; the text area keeps the remainder.
TEST(UnitAllocator, LayoutAndSameSizeRestart) {
  UnitAllocator a;
  EXPECT_FALSE(a.HasMemory());
  a.Start(1);
  a.Init();
  const uint32_t size = 1 << 20;
  EXPECT_EQ(a.HeapEnd(), size / 12 * 12);
  EXPECT_EQ(a.UnitsStart(), size - size / 96 * 84);
  EXPECT_EQ(a.UnitsStart(), 131128u);
  EXPECT_EQ(a.FakeUnitsStart(), a.UnitsStart());
  EXPECT_EQ(a.LowUnit(), a.UnitsStart());
  EXPECT_EQ(a.HighUnit(), size);
  EXPECT_EQ((a.HighUnit() - a.LowUnit()) % kUnit, 0u);

  uint8_t* base = a.Base();
  EXPECT_EQ(a.AllocContext(), size - kUnit);
  EXPECT_EQ(a.AllocUnits(3), a.UnitsStart());
  a.text_ptr = 77;
  a.Start(1);  // same size: the block stays, Init lays it out afresh
  EXPECT_EQ(a.Base(), base);
  a.Init();
  EXPECT_EQ(a.text_ptr, 0u);
  EXPECT_EQ(a.HighUnit(), size);
  EXPECT_EQ(a.LowUnit(), a.UnitsStart());

  a.Start(3);
  a.Init();
  EXPECT_EQ(a.SizeBytes(), 3u << 20);
  EXPECT_EQ(a.UnitsStart(), (3u << 20) - (3u << 20) / 96 * 84);
  a.Stop();
  EXPECT_FALSE(a.HasMemory());
}

TEST_F(Allocator1M, FreeListsAreLifoAndExactClassesAreReused) {
  uint32_t b1 = a.AllocUnits(5);  // class 4: 6 units
  uint32_t b2 = a.AllocUnits(6);
  EXPECT_EQ(b2, b1 + 6 * kUnit);
  a.FreeUnits(b1, 5);
  a.FreeUnits(b2, 6);
  EXPECT_EQ(a.AllocUnits(6), b2);
  EXPECT_EQ(a.AllocUnits(5), b1);
  EXPECT_EQ(a.AllocUnits(6), b2 + 6 * kUnit);  // lists empty again: bump pointer
}

TEST_F(Allocator1M, ExpandMovesOnlyAcrossClasses) {
  uint32_t b = a.AllocUnits(2);
  std::memset(a.Base() + b, 0xAB, 2 * kUnit);
  uint32_t grown = a.ExpandUnits(b, 2);  // 2 -> 3 units: class 1 -> 2
  EXPECT_NE(grown, b);
  EXPECT_EQ(a.Base()[grown + 2 * kUnit - 1], 0xAB);
  EXPECT_EQ(a.FreeListHead(1), b);
  uint32_t g2 = a.AllocUnits(5);              // 6-unit class
  EXPECT_EQ(a.ExpandUnits(g2, 5), g2);  // 5 -> 6 stays in class 4
}

TEST_F(Allocator1M, ShrinkPopsASmallerBlockOrSplitsInPlace) {
  uint32_t big = a.AllocUnits(12);  // class 7
  // No free block of the new class: split in place, 12 = 3 + 9 -> remainder 9 units
  // is 8 (class 5) + 1 (class 0).
  EXPECT_EQ(a.ShrinkUnits(big, 12, 3), big);
  EXPECT_EQ(a.FreeListHead(5), big + 3 * kUnit);
  EXPECT_EQ(a.FreeListHead(0), big + 11 * kUnit);

  uint32_t other = a.AllocUnits(10);
  uint32_t small = a.AllocUnits(2);
  a.FreeUnits(small, 2);
  std::memset(a.Base() + other, 0x5C, 10 * kUnit);
  // A free block of the new class exists: the contents move there, the old block is freed.
  EXPECT_EQ(a.ShrinkUnits(other, 10, 2), small);
  EXPECT_EQ(a.Base()[small + 2 * kUnit - 1], 0x5C);
  EXPECT_EQ(a.FreeListHead(6), other);
}

TEST_F(Allocator1M, FallbackSplitsALargerFreeBlock) {
  while (a.LowUnit() + 128 * kUnit <= a.HighUnit()) a.AllocUnits(128);
  while (a.HighUnit() != a.LowUnit()) a.AllocContext();
  uint32_t b = a.UnitsStart();
  a.FreeUnits(b, 128);
  // Class 0 is empty and the area is full: the first fallback merges (one block of 128,
  // nothing to merge), then the 128-unit block is split down to one unit.
  EXPECT_EQ(a.AllocContext(), b);
  EXPECT_EQ(a.FreeListHead(36), b + kUnit);            // 124 units
  EXPECT_EQ(a.FreeListHead(2), b + 125 * kUnit);       // 3 units
}

TEST_F(Allocator1M, FallbackTakesUnitsFromTheTextAreaOnlyWithMoreThanNeedLeft) {
  while (a.LowUnit() + 128 * kUnit <= a.HighUnit()) a.AllocUnits(128);
  while (a.HighUnit() != a.LowUnit()) a.AllocContext();
  uint32_t fake = a.FakeUnitsStart();
  a.text_ptr = fake - kUnit;  // exactly one unit left: not enough (the test is strict)
  EXPECT_EQ(a.AllocContext(), 0u);
  a.text_ptr = fake - kUnit - 1;
  EXPECT_EQ(a.AllocContext(), fake - kUnit);
  EXPECT_EQ(a.UnitsStart(), fake - kUnit);
  EXPECT_EQ(a.FakeUnitsStart(), fake - kUnit);
  a.text_ptr = 0;
  EXPECT_EQ(a.AllocUnits(4), fake - 5 * kUnit);
}

// The merge pass runs at the first fallback after init and then again only when 255
// fallbacks have gone on to the text area; a fallback served by splitting a larger free
// block does not count.
TEST_F(Allocator1M, MergeIsRationedByTheCountdown) {
  while (a.LowUnit() + 128 * kUnit <= a.HighUnit()) a.AllocUnits(128);
  while (a.HighUnit() != a.LowUnit()) a.AllocContext();
  const uint32_t top = a.HighUnit();  // the contexts lie at top, top + 12, ...
  a.FreeUnits(top + kUnit, 1);
  a.FreeUnits(top, 1);
  EXPECT_EQ(a.AllocUnits(2), top);  // first fallback: the two free units merge
  // Split fallbacks leave the countdown alone.
  a.FreeUnits(top, 2);
  EXPECT_EQ(a.AllocContext(), top);
  EXPECT_EQ(a.AllocContext(), top + kUnit);

  a.FreeUnits(top + 3 * kUnit, 1);
  a.FreeUnits(top + 2 * kUnit, 1);
  uint32_t fake = a.FakeUnitsStart();
  for (int i = 0; i < 255; i++) {
    fake -= 2 * kUnit;
    ASSERT_EQ(a.AllocUnits(2), fake) << i;  // from the text area, the free units stay apart
  }
  EXPECT_EQ(UnitAllocatorTestPeer::ListLength(a, 0), 2u);
  EXPECT_EQ(a.AllocUnits(2), top + 2 * kUnit);  // the countdown ran out: merged again
}

struct MergeCase {
  const char* name;
  std::vector<int> blocks;  // adjacent blocks allocated from the bump pointer, then freed
  std::vector<std::pair<int, int>> lists;  // (class, offset in units of the head from the first block)
};

TEST_F(Allocator1M, MergePassJoinsNeighboursAndSplitsIntoExactClasses) {
  const MergeCase cases[] = {
      {"130 units: 128 + 2", {128, 2}, {{37, 0}, {1, 128}}},
      {"5 units: 4 + 1", {3, 2}, {{3, 0}, {0, 4}}},
      {"3 singles: one block of 3", {1, 1, 1}, {{2, 0}}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    a.Init();
    std::vector<uint32_t> at;
    for (int n : c.blocks) at.push_back(a.AllocUnits(n));
    for (size_t i = 0; i < at.size(); i++) a.FreeUnits(at[i], c.blocks[i]);
    UnitAllocatorTestPeer::Glue(a);
    uint32_t total = 0;
    for (const auto& [cls, offset] : c.lists) {
      EXPECT_EQ(a.FreeListHead(cls), at[0] + offset * kUnit) << "class " << cls;
      total += UnitAllocatorTestPeer::ListLength(a, cls);
    }
    uint32_t all = 0;
    for (int i = 0; i < 38; i++) all += UnitAllocatorTestPeer::ListLength(a, i);
    EXPECT_EQ(all, total);  // nothing else is free
  }
}

// Counts are 16-bit: a run of free blocks is joined only while the sum stays <= 65535.
TEST_F(Allocator1M, MergeStopsBeforeTheCountOverflows) {
  uint32_t small = a.AllocUnits(1);
  std::vector<uint32_t> big;
  for (int i = 0; i < 512; i++) big.push_back(a.AllocUnits(128));
  ASSERT_EQ(big[511], small + (1 + 511 * 128) * kUnit);
  a.FreeUnits(small, 1);
  for (uint32_t b : big) a.FreeUnits(b, 128);
  UnitAllocatorTestPeer::Glue(a);
  // 1 + 511*128 units join; the 512th block of 128 would pass 65535 and stays apart.
  EXPECT_EQ(UnitAllocatorTestPeer::ListLength(a, 37), 512u);
  EXPECT_EQ(UnitAllocatorTestPeer::ListLength(a, 0), 1u);
  EXPECT_EQ(a.FreeListHead(0), small + 511 * 128 * kUnit);
}

TEST_F(Allocator1M, MergeLeavesTheUnusedGapAlone) {
  uint32_t b = a.AllocUnits(2);
  a.FreeUnits(b, 2);
  // The gap right after the block must not be taken for a free block whatever it holds.
  std::memset(a.Base() + a.LowUnit(), 0xFF, 4);
  UnitAllocatorTestPeer::Glue(a);
  EXPECT_EQ(a.FreeListHead(1), b);
  EXPECT_EQ(UnitAllocatorTestPeer::ListLength(a, 1), 1u);
}

}  // namespace
}  // namespace vyk
