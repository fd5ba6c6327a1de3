#include "platform/large_memory.h"

#include <sys/mman.h>

namespace vyk {

namespace {

size_t RoundUp(size_t size) { return (size + kLargePageSize - 1) & ~(kLargePageSize - 1); }

}  // namespace

uint8_t* AllocateLargeZeroed(size_t size) {
  if (size == 0 || size > SIZE_MAX - 2 * kLargePageSize) return nullptr;
  const size_t mapped = RoundUp(size);
  // One large page more than needed, so that an aligned start lies inside; the ends that are
  // not needed go back at once.
  const size_t reserve = mapped + kLargePageSize;
  void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kLargePageSize - 1) & ~(uintptr_t{kLargePageSize} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = aligned + mapped;
  if (start + reserve > end) munmap(reinterpret_cast<void*>(end), start + reserve - end);
  uint8_t* memory = reinterpret_cast<uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the memory works the same.
  madvise(memory, mapped, MADV_HUGEPAGE);
#endif
  return memory;
}

void FreeLarge(uint8_t* memory, size_t size) {
  if (memory != nullptr) munmap(memory, RoundUp(size));
}

}  // namespace vyk
