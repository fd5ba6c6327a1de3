/*
 * Decrypts AES-128 in CBC mode along one of two paths that share a single key layout. Init expands
 * the key, converts the inner round keys and loads the IV; DecryptCbc then hands the whole blocks
 * to the table path or, where the processor has the instructions, to the hardware path. Both paths
 * leave the last ciphertext block in chain_, so successive calls continue one stream. Init must
 * come before the first DecryptCbc, as the constructor only zeroes the keys.
 */
#include "crypto/aes128.h"

#include <cstring>

#include "crypto/aes_tables.h"
#include "crypto/wipe.h"
#include "support/endian.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VYK_AES_HARDWARE 1
#endif

namespace vyk {
namespace {

// The equivalent inverse cipher over little-endian column words: column c of a round's
// output takes row r from column c - r (the inverse row shift), four lookups per column.
void DecryptBlockTables(const AesTables& t, const uint32_t* rk, const uint8_t* in, uint8_t* out) {
  // Decryption walks the schedule backwards: words 40..43 go in first, 36..39 serve round 9, and
  // 0..3 close the last round.
  uint32_t s0 = LoadLe32(in) ^ rk[40];
  uint32_t s1 = LoadLe32(in + 4) ^ rk[41];
  uint32_t s2 = LoadLe32(in + 8) ^ rk[42];
  uint32_t s3 = LoadLe32(in + 12) ^ rk[43];
  for (int round = 9; round >= 1; --round) {
    const uint32_t* k = rk + 4 * round;
    // Column numbers wrap modulo 4: for t0, row 1 comes from s3, row 2 from s2 and row 3 from s1.
    uint32_t t0 = t.dec[0][s0 & 0xFF] ^ t.dec[1][(s3 >> 8) & 0xFF] ^ t.dec[2][(s2 >> 16) & 0xFF] ^
                  t.dec[3][s1 >> 24] ^ k[0];
    uint32_t t1 = t.dec[0][s1 & 0xFF] ^ t.dec[1][(s0 >> 8) & 0xFF] ^ t.dec[2][(s3 >> 16) & 0xFF] ^
                  t.dec[3][s2 >> 24] ^ k[1];
    uint32_t t2 = t.dec[0][s2 & 0xFF] ^ t.dec[1][(s1 >> 8) & 0xFF] ^ t.dec[2][(s0 >> 16) & 0xFF] ^
                  t.dec[3][s3 >> 24] ^ k[2];
    uint32_t t3 = t.dec[0][s3 & 0xFF] ^ t.dec[1][(s2 >> 8) & 0xFF] ^ t.dec[2][(s1 >> 16) & 0xFF] ^
                  t.dec[3][s0 >> 24] ^ k[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // The last round has no InvMixColumns step, so it reads the bare inverse S-box instead of the
  // dec tables.
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint32_t{t.inv_sbox[a & 0xFF]} | uint32_t{t.inv_sbox[(b >> 8) & 0xFF]} << 8 |
           uint32_t{t.inv_sbox[(c >> 16) & 0xFF]} << 16 | uint32_t{t.inv_sbox[d >> 24]} << 24;
  };
  StoreLe32(out, last(s0, s3, s2, s1) ^ rk[0]);
  StoreLe32(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
  StoreLe32(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
  StoreLe32(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

void DecryptCbcTables(const uint32_t* rk, uint8_t chain[16], const uint8_t* in, uint8_t* out, int blocks) {
  const AesTables& t = GetAesTables();
  uint8_t cipher_block[16];
  for (int n = 0; n < blocks; ++n, in += 16, out += 16) {
    std::memcpy(cipher_block, in, 16);  // taken before out (possibly == in) is written
    DecryptBlockTables(t, rk, cipher_block, out);
    for (int i = 0; i < 16; ++i) out[i] ^= chain[i];
    std::memcpy(chain, cipher_block, 16);
  }
}

#ifdef VYK_AES_HARDWARE

// SSE4.1 is checked too because DecryptCbcHardware is built for both targets, so the compiler may
// use either set there.
bool HardwareAesAvailable() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & bit_AES) && (ecx & bit_SSE4_1);
}

// CBC decryption is parallel across blocks: eight blocks are in flight at once to hide the
// latency of the round instruction. All loads of a group precede its stores, which keeps
// in-place decryption correct.
__attribute__((target("aes,sse4.1"))) void DecryptCbcHardware(const uint32_t* rk_words, uint8_t chain[16],
                                                              const uint8_t* in, uint8_t* out, int blocks) {
  __m128i rk[11];
  // Unaligned loads throughout: the key words are only sure of 4-byte alignment, and the byte
  // buffers of none.
  for (int r = 0; r < 11; ++r) rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk_words + 4 * r));
  __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  constexpr int kLanes = 8;
  for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    __m128i c[kLanes], x[kLanes];
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; ++i) {
      c[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
      x[i] = _mm_xor_si128(c[i], rk[10]);
    }
#pragma GCC unroll 9
    for (int r = 9; r >= 1; --r) {
#pragma GCC unroll 8
      for (int i = 0; i < kLanes; ++i) x[i] = _mm_aesdec_si128(x[i], rk[r]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; ++i) {
      x[i] = _mm_aesdeclast_si128(x[i], rk[0]);
      // The chaining value comes from the copies in c, because with in == out the stores of
      // earlier lanes have already replaced that ciphertext.
      x[i] = _mm_xor_si128(x[i], i == 0 ? previous : c[i - 1]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), x[i]);
    }
    previous = c[kLanes - 1];
  }
  // Takes the 0 to 7 blocks left over: 19 blocks make two groups of eight and three turns here.
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i x = _mm_xor_si128(c, rk[10]);
    for (int r = 9; r >= 1; --r) x = _mm_aesdec_si128(x, rk[r]);
    x = _mm_xor_si128(_mm_aesdeclast_si128(x, rk[0]), previous);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
    previous = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), previous);
}

#endif  // VYK_AES_HARDWARE

}  // namespace

Aes128::Aes128() : round_keys_(), chain_(), use_hardware_(false) {
  // Needed on the hardware path as well, since Init takes its S-box and InvMixColumns lookups from
  // these tables.
  GetAesTables();
#ifdef VYK_AES_HARDWARE
  use_hardware_ = HardwareAesAvailable();
#endif
}

Aes128::~Aes128() {
  WipeMemory(round_keys_, sizeof(round_keys_));
  WipeMemory(chain_, sizeof(chain_));
}

void Aes128::Init(const uint8_t key[16], const uint8_t iv[16]) {
  std::memcpy(chain_, iv, 16);
  ExpandAes128Key(key, round_keys_);
  const AesTables& t = GetAesTables();
  // Runs only after the whole expansion, because each schedule word is derived from earlier
  // unconverted ones. Words 0..3 and 40..43 stay as expanded: they are XORed in outside the
  // InvMixColumns rounds.
  for (int i = 4; i < 40; ++i) {
    uint32_t w = round_keys_[i];
    round_keys_[i] = t.imc[0][w & 0xFF] ^ t.imc[1][(w >> 8) & 0xFF] ^ t.imc[2][(w >> 16) & 0xFF] ^ t.imc[3][w >> 24];
  }
}

int Aes128::DecryptCbc(const uint8_t* input, int length, uint8_t* output) {
  if (input == nullptr || length <= 0) return 0;
  // Rounds down: a length of 40 gives 2 blocks and returns 32, while 15 gives none, returns 0 and
  // leaves the chain as it was.
  int blocks = length / 16;
#ifdef VYK_AES_HARDWARE
  if (use_hardware_) {
    DecryptCbcHardware(round_keys_, chain_, input, output, blocks);
    return blocks * 16;
  }
#endif
  DecryptCbcTables(round_keys_, chain_, input, output, blocks);
  return blocks * 16;
}

}  // namespace vyk
