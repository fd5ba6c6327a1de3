// SHA-1 (FIPS 180-1) with the interface the key setup needs.
//
// The digest is handed out as the five state words (digest[0] is the first word; written
// out big-endian they give the usual 20-byte digest). Feeding and finishing take a
// preserve-input flag: with the flag clear, every whole 64-byte block compressed straight
// from the caller's buffer is overwritten there with the last sixteen message-schedule
// words W[64..79] (word k at byte 4k, little-endian). Derived keys of long passwords depend
// on that rewriting, so both behaviours are part of the format and must not be "fixed".
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyk {

// A plain value: it may be copied to take an intermediate digest while the original goes on.
struct Sha1Context {
  uint32_t state[5];
  uint32_t count[2];  // bits fed so far: low word, high word
  uint8_t buffer[64];  // partial block not yet compressed
};

void Sha1Start(Sha1Context* ctx);

// data is written to only when preserve_input is false (see above). length may be 0.
void Sha1Feed(Sha1Context* ctx, uint8_t* data, uint32_t length, bool preserve_input);

// Compresses `count` whole blocks straight into ctx->state without rewriting them, for
// callers that lay out a block-aligned stream themselves: they set ctx->count before any
// Sha1Feed or Sha1Finish, and ctx->buffer must be empty (count a multiple of 512 bits).
void Sha1CompressBlocks(Sha1Context* ctx, const uint8_t* blocks, size_t count);

// Pads, stores the five state words in digest and wipes the context.
void Sha1Finish(Sha1Context* ctx, uint32_t digest[5], bool preserve_input);

// Where the processor has the SHA instructions they do the compression; this hook makes
// tests and benchmarks use the portable code instead. The results are the same.
bool Sha1HasHardware();
void Sha1ForceScalar(bool force);

}  // namespace vyk
