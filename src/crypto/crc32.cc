#include "crypto/crc32.h"

#include <cstring>

namespace vyk {
namespace {

// table[0] is the classic byte table; table[k][i] is the register contribution of byte i
// followed by k zero bytes, which lets eight bytes be folded in per step (slicing-by-8).
// The result equals the byte-at-a-time register for every input.
uint32_t g_crc_table[8][256];

inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

void InitCrc32Table() {
  if (g_crc_table[0][1] != 0) return;  // entry 1 is never zero once built
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    g_crc_table[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = g_crc_table[0][i];
    for (int t = 1; t < 8; ++t) {
      c = g_crc_table[0][c & 0xFF] ^ (c >> 8);
      g_crc_table[t][i] = c;
    }
  }
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  if (g_crc_table[0][1] == 0) InitCrc32Table();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size >= 8) {
    uint32_t lo = LoadLe32(p) ^ crc;
    uint32_t hi = LoadLe32(p + 4);
    crc = g_crc_table[7][lo & 0xFF] ^ g_crc_table[6][(lo >> 8) & 0xFF] ^
          g_crc_table[5][(lo >> 16) & 0xFF] ^ g_crc_table[4][lo >> 24] ^
          g_crc_table[3][hi & 0xFF] ^ g_crc_table[2][(hi >> 8) & 0xFF] ^
          g_crc_table[1][(hi >> 16) & 0xFF] ^ g_crc_table[0][hi >> 24];
    p += 8;
    size -= 8;
  }
  while (size-- > 0) crc = g_crc_table[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace vyk
