#include "crypto/crc32.h"

#include <cstring>

#include "support/endian.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vyk {
namespace {

// table[0] is the classic byte table; table[k][i] is the register contribution of byte i
// followed by k zero bytes, which lets eight bytes be folded in per step (slicing-by-8).
// The result equals the byte-at-a-time register for every input.
uint32_t g_crc_table[8][256];
bool g_has_clmul = false;  // set before the tables are filled
bool g_use_clmul = false;

}  // namespace

void InitCrc32Table() {
  if (g_crc_table[0][1] != 0) return;  // entry 1 is never zero once built
#if defined(__x86_64__)
  g_has_clmul = __builtin_cpu_supports("pclmul");
  g_use_clmul = g_has_clmul;
#endif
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

namespace {

uint32_t Crc32Slices(uint32_t crc, const uint8_t* p, size_t size) {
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

#if defined(__x86_64__)
// Folding with carry-less multiplication, for size >= 64. Four 128-bit lanes take in 64
// bytes per step; each step multiplies a lane's halves by x^(512+64) and x^512 modulo the
// polynomial (bit-reflected constants) and adds the next data, which keeps the lanes
// congruent to the data so far. The lanes are then folded into one 128-bit value by the
// constants for 128 bits. That value stands for all bytes read (with the start register
// added into the first four): its 16 bytes run through the table from register 0 give the
// register, and the tail of fewer than 16 bytes follows byte-wise.
__attribute__((target("pclmul,sse2"), always_inline)) inline __m128i Fold(__m128i x, __m128i k,
                                                                         __m128i data) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

__attribute__((target("pclmul,sse2"))) uint32_t Crc32Fold(uint32_t crc, const uint8_t* p, size_t size) {
  const __m128i k512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  size -= 64;
  while (size >= 64) {
    x0 = Fold(x0, k512, load(p));
    x1 = Fold(x1, k512, load(p + 16));
    x2 = Fold(x2, k512, load(p + 32));
    x3 = Fold(x3, k512, load(p + 48));
    p += 64;
    size -= 64;
  }
  __m128i x = Fold(x0, k128, x1);
  x = Fold(x, k128, x2);
  x = Fold(x, k128, x3);
  while (size >= 16) {
    x = Fold(x, k128, load(p));
    p += 16;
    size -= 16;
  }
  uint8_t folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
  return Crc32Slices(Crc32Slices(0, folded, 16), p, size);
}
#endif

}  // namespace

bool Crc32UseTablesOnly(bool tables_only) {
  InitCrc32Table();
  g_use_clmul = g_has_clmul && !tables_only;
  return g_has_clmul;
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  if (g_crc_table[0][1] == 0) InitCrc32Table();
  const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (size >= 64 && g_use_clmul) return Crc32Fold(crc, p, size);
#endif
  return Crc32Slices(crc, p, size);
}

}  // namespace vyk
