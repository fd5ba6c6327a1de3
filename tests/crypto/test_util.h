// Small helpers shared by the crypto tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vyk::testing {

// Reads pairs of hex digits in either case, with spaces allowed between pairs; an odd last digit
// is dropped.
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    if (text[i] == ' ') {
      // Together with the loop's step of 2 this moves on by one character, just past the space.
      --i;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
  }
  return bytes;
}

// Deterministic filler so failures reproduce.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23, as the lowest bits of such a generator repeat quickly.
    b = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

}  // namespace vyk::testing
