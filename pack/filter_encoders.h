// Encoder sides of the seven standard filters: each turns a block of original bytes into the
// bytes that the filter turns back into the original. The block limits and parameter meanings
// are those of the decoder's filters.
#pragma once

#include <cstdint>
#include <vector>

#include "decompress/filter_vm.h"

namespace vyk {

// Longest block of the in-place filters (x86, IA-64) and of the filters that write their output
// behind the block (image, sound, delta, case: counted in encoded bytes).
inline constexpr uint32_t kMaxInPlaceBlock = kVmGlobalAddr - 1;
inline constexpr uint32_t kMaxSplitBlock = 0x1DFFF;

// x86 relative call (E8) and, with jumps_too, jump (E9) addresses to absolute form. position =
// bytes of output before the block. Returns false, leaving data unchanged, when some address
// has no stored form that decodes to it; the block then must not be filtered.
bool EncodeX86(uint8_t* data, uint32_t size, uint32_t position, bool jumps_too);

// IA-64 branch targets of 16-byte bundles, in place.
void EncodeIa64(uint8_t* data, uint32_t size, uint32_t position);

// Image filter: rows of row_bytes bytes (a multiple of 3, at least 3) of 3-byte pixels; the
// colour step starts at byte color_start. The decoder's row parameter (R0) is row_bytes + 3.
std::vector<uint8_t> EncodeImage(const uint8_t* data, uint32_t size, uint32_t row_bytes, uint32_t color_start);

// Sound filter: `channels` interleaved 8-bit channels (1 or more).
std::vector<uint8_t> EncodeSound(const uint8_t* data, uint32_t size, uint32_t channels);

// Byte deltas per channel.
std::vector<uint8_t> EncodeByteDelta(const uint8_t* data, uint32_t size, uint32_t channels);

// Case escapes: an upper-case ASCII letter becomes 2 and its lower-case form, a byte 2 becomes
// 2 2. Encodes as many bytes of data from the start as fit in max_encoded output bytes and
// returns how many it took in *consumed.
std::vector<uint8_t> EncodeCase(const uint8_t* data, uint32_t size, uint32_t max_encoded, uint32_t* consumed);

}  // namespace vyk
