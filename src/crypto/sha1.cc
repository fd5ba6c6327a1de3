#include "crypto/sha1.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "crypto/wipe.h"
#include "support/endian.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VYK_SHA_HARDWARE 1
#endif

namespace vyk {
namespace {

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// One SHA-1 step; w holds the 16-word schedule window, W[i] at w[i % 16].
template <int kStep>
[[gnu::always_inline]] inline void Step(uint32_t* w, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                        uint32_t& e) {
  uint32_t word;
  if constexpr (kStep < 16) {
    word = w[kStep];
  } else {
    word = Rol(w[(kStep + 13) & 15] ^ w[(kStep + 8) & 15] ^ w[(kStep + 2) & 15] ^ w[kStep & 15], 1);
    w[kStep & 15] = word;
  }
  uint32_t f;
  if constexpr (kStep < 20) {
    f = ((b & (c ^ d)) ^ d) + 0x5A827999u;
  } else if constexpr (kStep < 40) {
    f = (b ^ c ^ d) + 0x6ED9EBA1u;
  } else if constexpr (kStep < 60) {
    f = (((b | c) & d) | (b & c)) + 0x8F1BBCDCu;
  } else {
    f = (b ^ c ^ d) + 0xCA62C1D6u;
  }
  e += Rol(a, 5) + f + word;
  b = Rol(b, 30);
}

// Steps kFirst.. kFirst+4 with the variables rotated in place of moving them.
template <int kFirst>
[[gnu::always_inline]] inline void FiveSteps(uint32_t* w, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                             uint32_t& e) {
  Step<kFirst>(w, a, b, c, d, e);
  Step<kFirst + 1>(w, e, a, b, c, d);
  Step<kFirst + 2>(w, d, e, a, b, c);
  Step<kFirst + 3>(w, c, d, e, a, b);
  Step<kFirst + 4>(w, b, c, d, e, a);
}

template <int... kFirst>
[[gnu::always_inline]] inline void AllSteps(std::integer_sequence<int, kFirst...>, uint32_t* w, uint32_t& a,
                                            uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e) {
  (FiveSteps<kFirst * 5>(w, a, b, c, d, e), ...);
}

#ifdef VYK_SHA_HARDWARE

// -1 until the processor has been asked; then whether the SHA instructions are used. Key
// derivations may run on several threads at once (key_workers.h): the flags are read there
// while the main thread may ask the processor, so they are atomic (plain loads on x86).
std::atomic<int> g_use_hardware{-1};
std::atomic<bool> g_force_scalar{false};

bool HardwareShaAvailable() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if (!(ecx & bit_SSSE3) || !(ecx & bit_SSE4_1)) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_SHA) != 0;
}

// Four steps of group g, with the schedule work that runs alongside: message vector
// (g + 1) % 4 becomes W[4g + 4 .. 4g + 7] (sha1msg2), and vectors (g + 2) % 4 and (g + 3) % 4 get
// their partial terms for later groups.
template <int g>
[[gnu::always_inline]] inline __attribute__((target("sha,sse4.1,ssse3"))) void HardwareGroup(
    __m128i (&m)[4], __m128i& abcd, __m128i& previous, __m128i e_start) {
  __m128i e = g == 0 ? _mm_add_epi32(e_start, m[0]) : _mm_sha1nexte_epu32(previous, m[g % 4]);
  previous = abcd;
  if constexpr (g >= 3 && g <= 18) m[(g + 1) % 4] = _mm_sha1msg2_epu32(m[(g + 1) % 4], m[g % 4]);
  abcd = _mm_sha1rnds4_epu32(abcd, e, g / 5);
  if constexpr (g >= 1 && g <= 16) m[(g + 3) % 4] = _mm_sha1msg1_epu32(m[(g + 3) % 4], m[g % 4]);
  if constexpr (g >= 2 && g <= 17) m[(g + 2) % 4] = _mm_xor_si128(m[(g + 2) % 4], m[g % 4]);
}

template <int... g>
[[gnu::always_inline]] inline __attribute__((target("sha,sse4.1,ssse3"))) void HardwareGroups(
    std::integer_sequence<int, g...>, __m128i (&m)[4], __m128i& abcd, __m128i& previous, __m128i e_start) {
  (HardwareGroup<g>(m, abcd, previous, e_start), ...);
}

// One block with the state in registers: abcd (a in the top lane) and e (in the top lane).
[[gnu::always_inline]] inline __attribute__((target("sha,sse4.1,ssse3"))) void CompressHardwareBlock(
    __m128i& abcd, __m128i& e_state, uint8_t* block, bool write_back) {
  const __m128i reverse_bytes = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  const __m128i e_start = e_state;
  const __m128i abcd_start = abcd;
  __m128i m[4];
  for (int k = 0; k < 4; ++k) {
    m[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k)), reverse_bytes);
  }
  __m128i previous = abcd;
  HardwareGroups(std::make_integer_sequence<int, 20>(), m, abcd, previous, e_start);
  e_state = _mm_sha1nexte_epu32(previous, e_start);
  abcd = _mm_add_epi32(abcd, abcd_start);
  if (write_back) {
    for (int k = 0; k < 4; ++k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16 * k), _mm_shuffle_epi32(m[k], 0x1B));
    }
  }
}

// The same compression with the SHA instructions, over `count` consecutive blocks. Message
// vector m[k % 4] holds W[4k..4k+3] (W[4k] in the top lane) during step group k, so after the
// last group m[0..3] hold W[64..79], which the rewriting mode stores back.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressHardware(uint32_t state[5], uint8_t* blocks, size_t count,
                                                                  bool write_back) {
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (size_t i = 0; i < count; ++i) CompressHardwareBlock(abcd, e, blocks + 64 * i, write_back);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

#endif  // VYK_SHA_HARDWARE

// Compresses one block into state. With write_back the block is left holding W[64..79]
// (little-endian words), which is what the non-preserving input mode exposes. All 64 bytes
// are read before any is written, so compressing in place equals compressing a copy.
void CompressScalar(uint32_t state[5], uint8_t* block, bool write_back) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadBe32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  AllSteps(std::make_integer_sequence<int, 16>(), w, a, b, c, d, e);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  if (write_back) {
    for (int i = 0; i < 16; ++i) StoreLe32(block + 4 * i, w[i]);
  }
}

bool UseHardware() {
#ifdef VYK_SHA_HARDWARE
  int use = g_use_hardware.load(std::memory_order_relaxed);
  if (use < 0) {
    use = HardwareShaAvailable() ? 1 : 0;
    g_use_hardware.store(use, std::memory_order_relaxed);
  }
  return use > 0;
#else
  return false;
#endif
}

void Compress(uint32_t state[5], uint8_t* block, bool write_back) {
#ifdef VYK_SHA_HARDWARE
  if (UseHardware() && !g_force_scalar.load(std::memory_order_relaxed)) {
    CompressHardware(state, block, 1, write_back);
    return;
  }
#endif
  CompressScalar(state, block, write_back);
}

}  // namespace

bool Sha1HasHardware() { return UseHardware(); }

void Sha1ForceScalar(bool force) {
#ifdef VYK_SHA_HARDWARE
  g_force_scalar.store(force, std::memory_order_relaxed);
#else
  (void)force;
#endif
}

void Sha1Start(Sha1Context* ctx) {
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xEFCDAB89u;
  ctx->state[2] = 0x98BADCFEu;
  ctx->state[3] = 0x10325476u;
  ctx->state[4] = 0xC3D2E1F0u;
  ctx->count[0] = 0;
  ctx->count[1] = 0;
}

void Sha1Feed(Sha1Context* ctx, uint8_t* data, uint32_t length, bool preserve_input) {
  if (length == 0) return;
  uint32_t used = (ctx->count[0] >> 3) & 63;
  uint32_t low = ctx->count[0] + (length << 3);
  if (low < ctx->count[0]) ++ctx->count[1];
  ctx->count[0] = low;
  ctx->count[1] += length >> 29;

  uint32_t i = 0;
  if (length >= 64 - used) {
    // The first block always goes through the buffer, so the caller's bytes of it stay
    // intact; later whole blocks are compressed straight from the data.
    i = 64 - used;
    std::memcpy(ctx->buffer + used, data, i);
    Compress(ctx->state, ctx->buffer, !preserve_input);
    for (; length - i >= 64; i += 64) Compress(ctx->state, data + i, !preserve_input);
    used = 0;
  }
  std::memcpy(ctx->buffer + used, data + i, length - i);
}

void Sha1CompressBlocks(Sha1Context* ctx, const uint8_t* blocks, size_t count) {
  // Without write-back the compressions only read the block.
  uint8_t* data = const_cast<uint8_t*>(blocks);
#ifdef VYK_SHA_HARDWARE
  if (UseHardware() && !g_force_scalar.load(std::memory_order_relaxed)) {
    CompressHardware(ctx->state, data, count, false);
    return;
  }
#endif
  for (size_t i = 0; i < count; ++i) CompressScalar(ctx->state, data + 64 * i, false);
}

void Sha1Finish(Sha1Context* ctx, uint32_t digest[5], bool preserve_input) {
  uint8_t length_field[8];
  for (int i = 0; i < 4; ++i) {
    length_field[i] = static_cast<uint8_t>(ctx->count[1] >> (24 - 8 * i));
    length_field[4 + i] = static_cast<uint8_t>(ctx->count[0] >> (24 - 8 * i));
  }
  uint8_t pad = 0x80;
  Sha1Feed(ctx, &pad, 1, preserve_input);
  pad = 0;
  while ((ctx->count[0] & 0x1F8) != 0x1C0) Sha1Feed(ctx, &pad, 1, preserve_input);
  Sha1Feed(ctx, length_field, 8, preserve_input);
  for (int i = 0; i < 5; ++i) digest[i] = ctx->state[i];
  WipeMemory(ctx, sizeof(*ctx));
  WipeMemory(length_field, sizeof(length_field));
}

}  // namespace vyk
