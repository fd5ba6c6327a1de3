#include "crypto/key_setup.h"

#include <cstring>

#include "crypto/sha1.h"
#include "crypto/wipe.h"

namespace vyk {
namespace {

constexpr uint32_t kRounds = 0x40000;
constexpr uint32_t kIvInterval = kRounds / 16;  // one IV byte per 16,384 rounds

// The rounds for a seed that, with its 3-byte counter, fits one block (at most 61 bytes).
// 64 rounds of such a unit are exactly as many whole blocks as a unit has bytes, so the
// stream is laid out 64 rounds at a time and compressed block by block with only the
// counters changing. No feed of such a unit holds a whole block past its first, so the
// general loop never compresses from the seed either, and the input mode only decides how
// SHA-1's own buffer is rewritten, which nothing reads again: both modes hash the same bytes.
// Leaves ctx ready for Sha1Finish.
constexpr uint32_t kBatchRounds = 64;
static_assert(kRounds % kBatchRounds == 0 && kIvInterval % kBatchRounds == 0);

void DeriveShortSeed(Sha1Context* ctx, const uint8_t* seed, uint32_t seed_length, bool preserve_input,
                     uint8_t iv[16]) {
  const uint32_t unit_length = seed_length + 3;
  uint8_t stream[kBatchRounds * 64];
  for (uint32_t r = 0; r < kBatchRounds; ++r) std::memcpy(stream + r * unit_length, seed, seed_length);
  for (uint32_t j = 0; j < kRounds; j += kBatchRounds) {
    for (uint32_t r = 0; r < kBatchRounds; ++r) {
      uint8_t* counter = stream + r * unit_length + seed_length;
      uint32_t round = j + r;
      counter[0] = static_cast<uint8_t>(round);
      counter[1] = static_cast<uint8_t>(round >> 8);
      counter[2] = static_cast<uint8_t>(round >> 16);
    }
    // The stream so far is j * unit_length bytes, a whole number of blocks.
    ctx->count[0] = j * unit_length << 3;
    ctx->count[1] = 0;
    if (j % kIvInterval == 0) {
      // The IV byte is taken after round j, the batch's first.
      Sha1Context copy = *ctx;
      uint32_t words[5];
      Sha1Feed(&copy, stream, unit_length, true);
      Sha1Finish(&copy, words, preserve_input);
      iv[j / kIvInterval] = static_cast<uint8_t>(words[4]);
      WipeMemory(words, sizeof(words));
    }
    Sha1CompressBlocks(ctx, stream, unit_length);
  }
  ctx->count[0] = kRounds * unit_length << 3;
  ctx->count[1] = 0;
  WipeMemory(stream, sizeof(stream));
}
static_assert(uint64_t{kRounds} * 64 * 8 < (uint64_t{1} << 32));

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
  Sha1Start(&ctx);
  if (seed_length + 3 <= sizeof(ctx.buffer)) {
    DeriveShortSeed(&ctx, seed, seed_length, preserve_input, iv);
  } else {
    uint8_t counter[3];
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
    WipeMemory(counter, sizeof(counter));
  }
  Sha1Finish(&ctx, words, preserve_input);
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 4; ++i) key[4 * k + i] = static_cast<uint8_t>(words[k] >> (8 * i));
  }
  WipeMemory(seed, sizeof(seed));
  WipeMemory(words, sizeof(words));
}

}  // namespace vyk
