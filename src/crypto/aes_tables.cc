/*
 * Computes the AES S-boxes and the decryption lookup tables into one shared object and expands
 * encryption keys with them. GetAesTables fills the object when it finds it unbuilt, and
 * ExpandAes128Key goes through it, so callers need no set-up step.
 */
#include "crypto/aes_tables.h"

namespace vyk {
namespace {

// Static storage starts zeroed, which is what lets sbox[0] == 0 mean "not built yet".
AesTables g_tables;

inline uint32_t Rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void BuildTables() {
  // Powers of the generator 3 and their logarithms; 255 distinct nonzero values.
  uint8_t exp[256];
  uint8_t log[256] = {};
  uint8_t v = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = v;
    log[v] = static_cast<uint8_t>(i);
    // Doubling folds the bit shifted out of bit 7 back in as 0x1B; XOR with v then makes it a
    // tripling: 1, 3, 5, 15.
    uint8_t doubled = static_cast<uint8_t>((v << 1) ^ ((v & 0x80) ? 0x1B : 0));
    v = static_cast<uint8_t>(doubled ^ v);
  }
  exp[255] = exp[0];
  auto multiply = [&](uint8_t a, uint8_t b) -> uint8_t {
    if (a == 0 || b == 0) return 0;
    return exp[(log[a] + log[b]) % 255];
  };

  for (int x = 0; x < 256; ++x) {
    // Zero has no inverse and stands for itself. For x = 1 the log is 0, the index wraps to 0 and
    // the inverse is 1.
    uint8_t inverse = x == 0 ? 0 : exp[(255 - log[x]) % 255];
    // Affine transform: b ^ rotl(b,1) ^ rotl(b,2) ^ rotl(b,3) ^ rotl(b,4) ^ 0x63.
    uint8_t s = inverse;
    for (int r = 1; r < 5; ++r) s ^= static_cast<uint8_t>((inverse << r) | (inverse >> (8 - r)));
    s ^= 0x63;
    g_tables.inv_sbox[s] = static_cast<uint8_t>(x);
    g_tables.sbox[x] = s;
  }

  // A second pass, because the first fills inv_sbox in scattered order and it must be complete
  // here.
  for (int x = 0; x < 256; ++x) {
    auto column = [&](uint8_t y) {
      return uint32_t{multiply(y, 0x0E)} | uint32_t{multiply(y, 0x09)} << 8 |
             uint32_t{multiply(y, 0x0D)} << 16 | uint32_t{multiply(y, 0x0B)} << 24;
    };
    uint32_t with_sbox = column(g_tables.inv_sbox[x]);
    uint32_t plain = column(static_cast<uint8_t>(x));
    for (int r = 0; r < 4; ++r) {
      // Row 0 bypasses Rotl32, where n = 0 would shift a 32-bit word by 32, which is undefined.
      g_tables.dec[r][x] = r == 0 ? with_sbox : Rotl32(with_sbox, 8 * r);
      g_tables.imc[r][x] = r == 0 ? plain : Rotl32(plain, 8 * r);
    }
  }
}

}  // namespace

const AesTables& GetAesTables() {
  if (g_tables.sbox[0] == 0) BuildTables();
  return g_tables;
}

// Shift and add: for a = 0x80 and b = 2, a doubles to 0x1B before the set bit adds it.
uint8_t GfMultiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b) {
    if (b & 1) product ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b >>= 1;
  }
  return product;
}

void ExpandAes128Key(const uint8_t key[16], uint32_t words[44]) {
  const AesTables& t = GetAesTables();
  for (int i = 0; i < 4; ++i) {
    words[i] = uint32_t{key[4 * i]} | uint32_t{key[4 * i + 1]} << 8 | uint32_t{key[4 * i + 2]} << 16 |
               uint32_t{key[4 * i + 3]} << 24;
  }
  uint8_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    uint32_t temp = words[i - 1];
    if (i % 4 == 0) {
      // RotWord moves byte 1 to byte 0: a right rotation of the little-endian word.
      temp = (temp >> 8) | (temp << 24);
      temp = uint32_t{t.sbox[temp & 0xFF]} | uint32_t{t.sbox[(temp >> 8) & 0xFF]} << 8 |
             uint32_t{t.sbox[(temp >> 16) & 0xFF]} << 16 | uint32_t{t.sbox[temp >> 24]} << 24;
      temp ^= rcon;
      // Runs from 0x01 at i = 4 to 0x80 at i = 32, then wraps to 0x1B and 0x36.
      rcon = static_cast<uint8_t>((rcon << 1) ^ ((rcon & 0x80) ? 0x1B : 0));
    }
    words[i] = words[i - 4] ^ temp;
  }
}

}  // namespace vyk
