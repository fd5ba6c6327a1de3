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

// Test hook: with tables_only, every update runs through the tables even where the faster path
// with carry-less multiplication is available. Returns whether that path exists here.
bool Crc32UseTablesOnly(bool tables_only);

}  // namespace vyk
