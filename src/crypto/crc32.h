// CRC-32 (reflected polynomial 0xEDB88320) over a bare register.
//
// The register is never inverted here: callers seed it with 0xFFFFFFFF and compare the
// complement of the result with a stored checksum. Block headers use the low 16 bits of
// that complement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyk {

inline constexpr uint32_t kCrc32Seed = 0xFFFFFFFFu;

// Fills the process-wide tables. Idempotent; Crc32Update calls it itself when needed.
void InitCrc32Table();

// Feeds size bytes into the register `start` and returns the new register.
uint32_t Crc32Update(uint32_t start, const void* data, size_t size);

// The ways of computing the register, slowest first. Updates use the fastest this processor
// has: 128-bit carry-less multiplication needs PCLMULQDQ, 512-bit needs VPCLMULQDQ and AVX-512.
enum class Crc32Method { kTables, kFold128, kFold512 };

// Test hook: makes every update use `method` (and the slower methods for the pieces it does
// not take) when this processor has it; returns whether it has. kFold512 restores the default.
bool Crc32UseMethod(Crc32Method method);

}  // namespace vyk
