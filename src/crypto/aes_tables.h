// Process-wide AES tables and the key schedule, shared by the decryptor and the writer's
// encryptor. Not part of the public crypto interface.
#pragma once

#include <cstdint>

namespace vyk {

struct AesTables {
  uint8_t sbox[256];      // sbox[0] == 0x63 once built, 0 before
  uint8_t inv_sbox[256];
  // dec[r][x]: the InvMixColumns column of inv_sbox[x] placed in row r, as a little-endian
  // word (row 0 in the low byte); dec[r] is dec[0] rotated left by 8r bits.
  uint32_t dec[4][256];
  // imc[r][x]: the same without the S-box, to convert round keys to InvMixColumns form.
  uint32_t imc[4][256];
};

// Builds the tables on the first call.
const AesTables& GetAesTables();

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, bit by bit (table building only).
uint8_t GfMultiply(uint8_t a, uint8_t b);

// The encryption key schedule of AES-128: 44 little-endian column words.
void ExpandAes128Key(const uint8_t key[16], uint32_t words[44]);

}  // namespace vyk
