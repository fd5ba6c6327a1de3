#include "pack/filter_programs.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "crypto/crc32.h"

namespace vyk {

namespace {

// The 40 conditions as one number: complemented CRC in the high 32 bits, the exclusive-or of
// all bytes (0 when the check byte is right) in the low 8.
uint64_t Conditions(const std::vector<uint8_t>& code) {
  uint8_t x = 0;
  for (uint8_t b : code) x ^= b;
  const uint32_t crc = ~Crc32Update(kCrc32Seed, code.data(), code.size());
  return static_cast<uint64_t>(crc) << 8 | x;
}

}  // namespace

bool SolveCodeCheck(std::vector<uint8_t>* code, const std::vector<uint32_t>& free_positions, uint32_t crc) {
  // Both conditions are affine in the bits of the code over GF(2): with the free bytes zeroed,
  // each free bit flips a fixed set of condition bits. Gaussian elimination finds free bits
  // whose flips together turn the zeroed code's conditions into the target.
  for (uint32_t p : free_positions) (*code)[p] = 0;
  const uint64_t base = Conditions(*code);
  const size_t unknowns = free_positions.size() * 8;
  if (unknowns > 64) return false;
  struct Row {
    uint64_t effect;  // condition bits flipped
    uint64_t bits;    // which unknowns make up this effect
  };
  std::array<Row, 40> basis{};  // basis[k]: an effect whose highest set bit is k
  std::array<bool, 40> used{};
  for (size_t u = 0; u < unknowns; u++) {
    std::vector<uint8_t> probe = *code;
    probe[free_positions[u / 8]] ^= static_cast<uint8_t>(1u << (u % 8));
    Row row{Conditions(probe) ^ base, uint64_t{1} << u};
    for (int k = 39; k >= 0 && row.effect != 0; k--) {
      if (!((row.effect >> k) & 1)) continue;
      if (!used[k]) {
        basis[k] = row;
        used[k] = true;
        row.effect = 0;
        break;
      }
      row.effect ^= basis[k].effect;
      row.bits ^= basis[k].bits;
    }
  }
  uint64_t want = (static_cast<uint64_t>(crc) << 8) ^ base;
  uint64_t choice = 0;
  for (int k = 39; k >= 0; k--) {
    if (!((want >> k) & 1)) continue;
    if (!used[k]) return false;
    want ^= basis[k].effect;
    choice ^= basis[k].bits;
  }
  for (size_t u = 0; u < unknowns; u++) {
    if ((choice >> u) & 1) (*code)[free_positions[u / 8]] ^= static_cast<uint8_t>(1u << (u % 8));
  }
  return Conditions(*code) == static_cast<uint64_t>(crc) << 8;
}

const std::vector<uint8_t>& StandardProgramCode(uint32_t number) {
  static std::array<std::vector<uint8_t>, 8> made;
  std::vector<uint8_t>& code = made.at(number);
  if (!code.empty()) return code;
  for (const StandardProgramSignature& s : kStandardProgramSignatures) {
    if (s.number != number) continue;
    char text[64];
    std::snprintf(text, sizeof(text), " vykpack standard filter %u.", number);
    code.assign(s.length, 0);
    const size_t text_length = std::strlen(text);
    for (uint32_t i = 1; i < s.length; i++) code[i] = static_cast<uint8_t>(text[(i - 1) % text_length]);
    // The check byte and the last five bytes are solved; should these not reach the target,
    // a window further to the front is tried.
    for (uint32_t end = s.length; end >= 7; end--) {
      if (SolveCodeCheck(&code, {0, end - 5, end - 4, end - 3, end - 2, end - 1}, s.crc)) return code;
    }
    code.clear();
  }
  return code;
}

}  // namespace vyk
