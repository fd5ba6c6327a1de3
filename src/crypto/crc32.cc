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
Crc32Method g_best = Crc32Method::kTables;  // set before the tables are filled
Crc32Method g_method = Crc32Method::kTables;

}  // namespace

void InitCrc32Table() {
  if (g_crc_table[0][1] != 0) return;  // entry 1 is never zero once built
#if defined(__x86_64__)
  if (__builtin_cpu_supports("pclmul")) g_best = Crc32Method::kFold128;
  if (g_best == Crc32Method::kFold128 && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f")) {
    g_best = Crc32Method::kFold512;
  }
  g_method = g_best;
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

// The 128-bit value x (the register folded into all bytes before p) and the bytes from p on,
// fewer than 64: whole 16-byte pieces are folded in, the rest runs through the tables.
__attribute__((target("pclmul,sse2"))) uint32_t FinishFold(__m128i x, const uint8_t* p, size_t size) {
  const __m128i k128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  while (size >= 16) {
    x = Fold(x, k128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    size -= 16;
  }
  uint8_t folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
  return Crc32Slices(Crc32Slices(0, folded, 16), p, size);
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
  return FinishFold(x, p, size);
}

// The same folding with 512-bit registers, for size >= 256: each register holds four lanes
// of 128 bits, and four registers take in 256 bytes per step (lanes multiplied by x^(2048+64)
// and x^2048). The registers are folded into one by the constants for 512 bits, which then
// takes in the remaining whole 64-byte pieces; its four lanes are folded as above.
// x = x * k (lanes' halves multiplied apart) + data; through references, since 512-bit values
// are not passed by value between functions here.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"), always_inline)) inline void Fold512(__m512i& x,
                                                                                           const __m512i& k,
                                                                                           const __m512i& data) {
  const __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
  x = _mm512_ternarylogic_epi64(lo, hi, data, 0x96);  // lo ^ hi ^ data
}

__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"))) uint32_t Crc32Fold512(uint32_t crc, const uint8_t* p,
                                                                                size_t size) {
  // (Set element by element: this compiler's broadcast and lane extraction intrinsics read an
  // undefined value that -Werror rejects.)
  const __m512i k2048 = _mm512_set_epi64(0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a, 0x1322d1430,
                                         0x11542778a, 0x1322d1430, 0x11542778a);
  const __m512i k512 = _mm512_set_epi64(0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4, 0x1c6e41596,
                                        0x154442bd4, 0x1c6e41596, 0x154442bd4);
  const __m128i k128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  __m512i z0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, crc));
  __m512i z1 = _mm512_loadu_si512(p + 64), z2 = _mm512_loadu_si512(p + 128), z3 = _mm512_loadu_si512(p + 192);
  p += 256;
  size -= 256;
  while (size >= 256) {
    Fold512(z0, k2048, _mm512_loadu_si512(p));
    Fold512(z1, k2048, _mm512_loadu_si512(p + 64));
    Fold512(z2, k2048, _mm512_loadu_si512(p + 128));
    Fold512(z3, k2048, _mm512_loadu_si512(p + 192));
    p += 256;
    size -= 256;
  }
  Fold512(z0, k512, z1);
  Fold512(z0, k512, z2);
  Fold512(z0, k512, z3);
  while (size >= 64) {
    Fold512(z0, k512, _mm512_loadu_si512(p));
    p += 64;
    size -= 64;
  }
  __m128i lanes[4];
  _mm512_storeu_si512(lanes, z0);
  __m128i x = Fold(lanes[0], k128, lanes[1]);
  x = Fold(x, k128, lanes[2]);
  x = Fold(x, k128, lanes[3]);
  return FinishFold(x, p, size);
}
#endif

}  // namespace

bool Crc32UseMethod(Crc32Method method) {
  InitCrc32Table();
  g_method = method <= g_best ? method : g_best;
  return method <= g_best;
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  if (g_crc_table[0][1] == 0) InitCrc32Table();
  const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (size >= 256 && g_method == Crc32Method::kFold512) return Crc32Fold512(crc, p, size);
  if (size >= 64 && g_method != Crc32Method::kTables) return Crc32Fold(crc, p, size);
#endif
  return Crc32Slices(crc, p, size);
}

}  // namespace vyk
