// Large zero-filled buffers: zeros everywhere, the promised alignment, writable to the last
// byte, and independent of each other.
#include "platform/large_memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vyk {
namespace {

TEST(LargeMemory, ZeroedAlignedAndWritableForEverySize) {
  for (size_t size : {size_t{1}, size_t{4096}, kLargePageSize - 1, kLargePageSize, size_t{4} << 20,
                      (size_t{4} << 20) + 17}) {
    SCOPED_TRACE(size);
    uint8_t* a = AllocateLargeZeroed(size);
    uint8_t* b = AllocateLargeZeroed(size);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % kLargePageSize, 0u);
    for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(a[i], 0) << i;
    EXPECT_EQ(a[size - 1], 0);
    std::memset(a, 0xA5, size);
    EXPECT_EQ(a[size - 1], 0xA5);
    for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[size - 1], 0);
    FreeLarge(a, size);
    FreeLarge(b, size);
  }
}

TEST(LargeMemory, NothingForNoSizeOrOneTooLarge) {
  EXPECT_EQ(AllocateLargeZeroed(0), nullptr);
  EXPECT_EQ(AllocateLargeZeroed(SIZE_MAX), nullptr);
  EXPECT_EQ(AllocateLargeZeroed(SIZE_MAX - kLargePageSize), nullptr);
  FreeLarge(nullptr, 123);  // no memory: nothing to give back
}

}  // namespace
}  // namespace vyk
