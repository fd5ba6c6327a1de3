/*
 * Encrypts data in place with AES-128 in CBC mode, using tables that fold the S-box and MixColumns
 * into one lookup per byte. Init expands the key and sets the chain; EncryptCbc then XORs each
 * block with the chain, runs it through EncryptBlock and keeps the result as the next chain value.
 * One of the Init methods must run before EncryptCbc, and the order of calls matters because each
 * block depends on the one before.
 */
#include "pack/aes_encryptor.h"

#include <array>
#include <cstring>

#include "crypto/aes_tables.h"
#include "crypto/key_setup.h"
#include "crypto/wipe.h"
#include "support/endian.h"

namespace vyk {
namespace {

// enc[r][x]: the MixColumns column of sbox[x] placed in row r, as a little-endian word.
struct EncryptionTables {
  std::array<std::array<uint32_t, 256>, 4> enc;
  EncryptionTables() {
    const AesTables& t = GetAesTables();
    for (int x = 0; x < 256; ++x) {
      uint8_t s = t.sbox[x];
      // For x = 0, s is 0x63 and column is 0xA56363C6: 2s in the low byte, s twice, 3s on top.
      uint32_t column = uint32_t{GfMultiply(s, 2)} | uint32_t{s} << 8 | uint32_t{s} << 16 |
                        uint32_t{GfMultiply(s, 3)} << 24;
      // Row 0 is taken as it is, because its rotation would include a shift by 32, undefined for a
      // 32-bit word.
      for (int r = 0; r < 4; ++r) enc[r][x] = r == 0 ? column : (column << (8 * r)) | (column >> (32 - 8 * r));
    }
  }
};

// Built on the first call; the language runs this initialisation once even when several threads
// arrive together.
const EncryptionTables& Tables() {
  static const EncryptionTables tables;
  return tables;
}

// Column c of a round's output takes row r from column c + r (the row shift).
void EncryptBlock(const uint32_t* rk, uint8_t* block) {
  const auto& e = Tables().enc;
  const uint8_t* sbox = GetAesTables().sbox;
  uint32_t s0 = LoadLe32(block) ^ rk[0];
  uint32_t s1 = LoadLe32(block + 4) ^ rk[1];
  uint32_t s2 = LoadLe32(block + 8) ^ rk[2];
  uint32_t s3 = LoadLe32(block + 12) ^ rk[3];
  for (int round = 1; round <= 9; ++round) {
    const uint32_t* k = rk + 4 * round;
    uint32_t t0 = e[0][s0 & 0xFF] ^ e[1][(s1 >> 8) & 0xFF] ^ e[2][(s2 >> 16) & 0xFF] ^ e[3][s3 >> 24] ^ k[0];
    uint32_t t1 = e[0][s1 & 0xFF] ^ e[1][(s2 >> 8) & 0xFF] ^ e[2][(s3 >> 16) & 0xFF] ^ e[3][s0 >> 24] ^ k[1];
    uint32_t t2 = e[0][s2 & 0xFF] ^ e[1][(s3 >> 8) & 0xFF] ^ e[2][(s0 >> 16) & 0xFF] ^ e[3][s1 >> 24] ^ k[2];
    uint32_t t3 = e[0][s3 & 0xFF] ^ e[1][(s0 >> 8) & 0xFF] ^ e[2][(s1 >> 16) & 0xFF] ^ e[3][s2 >> 24] ^ k[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // The tenth round has no MixColumns, so it takes bare S-box bytes.
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint32_t{sbox[a & 0xFF]} | uint32_t{sbox[(b >> 8) & 0xFF]} << 8 | uint32_t{sbox[(c >> 16) & 0xFF]} << 16 |
           uint32_t{sbox[d >> 24]} << 24;
  };
  StoreLe32(block, last(s0, s1, s2, s3) ^ rk[40]);
  StoreLe32(block + 4, last(s1, s2, s3, s0) ^ rk[41]);
  StoreLe32(block + 8, last(s2, s3, s0, s1) ^ rk[42]);
  StoreLe32(block + 12, last(s3, s0, s1, s2) ^ rk[43]);
}

}  // namespace

AesEncryptor::AesEncryptor() : round_keys_(), chain_() {}

AesEncryptor::~AesEncryptor() {
  WipeMemory(round_keys_, sizeof(round_keys_));
  WipeMemory(chain_, sizeof(chain_));
}

void AesEncryptor::Init(const uint8_t key[16], const uint8_t iv[16]) {
  ExpandAes128Key(key, round_keys_);
  std::memcpy(chain_, iv, 16);
}

void AesEncryptor::InitFromPassword(const char* password, const uint8_t* salt, bool preserve_input) {
  uint8_t key[16];
  uint8_t iv[16];
  DeriveKeyAndIv(password, salt, preserve_input, key, iv);
  Init(key, iv);
  WipeMemory(key, sizeof(key));
  WipeMemory(iv, sizeof(iv));
}

void AesEncryptor::EncryptCbc(uint8_t* data, size_t length) {
  for (size_t n = length / 16; n > 0; --n, data += 16) {
    for (int i = 0; i < 16; ++i) data[i] ^= chain_[i];
    EncryptBlock(round_keys_, data);
    std::memcpy(chain_, data, 16);
  }
}

}  // namespace vyk
