// Length-limited canonical Huffman codes, assigned as the decoder orders them: by code
// length, then by symbol number within one length.
#pragma once

#include <cstdint>

namespace vyk {

// Optimal code lengths for freqs[0..n-1] with no code longer than max_length: a Huffman code,
// or, when that would have a longer code, package-merge.
// Symbols with frequency 0 get length 0. A single used symbol gets length 1, so that the
// decoder's table always has a code to decode. n <= 512, max_length <= 15.
void BuildCodeLengths(const uint32_t* freqs, int n, int max_length, uint8_t* lengths);

// Canonical code values for lengths[0..n-1] (right-aligned, to be written highest bit first).
void AssignCanonicalCodes(const uint8_t* lengths, int n, uint16_t* codes);

// Sum of freqs[i] * lengths[i].
uint64_t CodedBits(const uint32_t* freqs, const uint8_t* lengths, int n);

}  // namespace vyk
