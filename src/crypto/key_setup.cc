#include "crypto/key_setup.h"

#include <cstring>

#include "crypto/sha1.h"
#include "crypto/wipe.h"

namespace vyk {
namespace {

constexpr uint32_t kRounds = 0x40000;
constexpr uint32_t kIvInterval = kRounds / 16;  // one IV byte per 16,384 rounds

}  // namespace

void DeriveKeyAndIv(const char* password, const uint8_t* salt, bool preserve_input, uint8_t key[16],
                    uint8_t iv[16]) {
  // Seed: each password byte sign-extended to a 16-bit character, low byte first, then the
  // salt. With preserve_input clear SHA-1 may rewrite parts of it between rounds; later rounds
  // hash the rewritten bytes, so it must stay one buffer for the whole derivation.
  uint8_t seed[2 * kMaxPasswordBytes + 8];
  uint32_t seed_length = 0;
  for (int i = 0; password != nullptr && i < kMaxPasswordBytes && password[i] != '\0'; ++i) {
    uint16_t wide = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(password[i])));
    seed[seed_length++] = static_cast<uint8_t>(wide);
    seed[seed_length++] = static_cast<uint8_t>(wide >> 8);
  }
  if (salt != nullptr) {
    std::memcpy(seed + seed_length, salt, 8);
    seed_length += 8;
  }

  Sha1Context ctx;
  Sha1Context copy;
  uint32_t words[5];
  uint8_t counter[3];
  Sha1Start(&ctx);
  for (uint32_t j = 0; j < kRounds; ++j) {
    Sha1Feed(&ctx, seed, seed_length, preserve_input);
    counter[0] = static_cast<uint8_t>(j);
    counter[1] = static_cast<uint8_t>(j >> 8);
    counter[2] = static_cast<uint8_t>(j >> 16);
    Sha1Feed(&ctx, counter, 3, preserve_input);
    if (j % kIvInterval == 0) {
      copy = ctx;
      Sha1Finish(&copy, words, preserve_input);
      iv[j / kIvInterval] = static_cast<uint8_t>(words[4]);
    }
  }
  Sha1Finish(&ctx, words, preserve_input);
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 4; ++i) key[4 * k + i] = static_cast<uint8_t>(words[k] >> (8 * i));
  }
  WipeMemory(seed, sizeof(seed));
  WipeMemory(words, sizeof(words));
  WipeMemory(counter, sizeof(counter));
}

}  // namespace vyk
