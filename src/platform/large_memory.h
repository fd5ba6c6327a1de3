// Large zero-filled buffers (the decoder's 4 MiB window) taken straight from the system.
//
// The memory is mapped anonymously, so it arrives zeroed without a pass over it, and its start
// is aligned to kLargePageSize and marked for transparent huge pages (where the system offers
// them), so that filling a window costs a couple of page faults instead of one per 4 KiB page.
// Pages that are never touched cost nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyk {

inline constexpr size_t kLargePageSize = size_t{2} << 20;

// size bytes of zeros, or nullptr when the system has no memory for them.
uint8_t* AllocateLargeZeroed(size_t size);
// Returns memory from AllocateLargeZeroed with the size it was asked for (nullptr: nothing).
void FreeLarge(uint8_t* memory, size_t size);

}  // namespace vyk
