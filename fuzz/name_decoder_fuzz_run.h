// One encoded-name fuzz input, shared by the libFuzzer target and the corpus replay test.
//
// The input is a name field as a file header holds it: the 8-bit name up to its NUL, then the
// encoded 16-bit form up to the end of the field. It is decoded into buffers of several sizes,
// each followed by guard units that must stay untouched, and the result must always be
// terminated inside its buffer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/name_decoder.h"

namespace vyk::fuzz {

inline constexpr uint16_t kNameGuard = 0xA5A5;

// Returns false when a decode wrote outside its buffer or left it unterminated.
inline bool RunNameDecoder(const uint8_t* data, size_t size) {
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
  const size_t name_size = nul != nullptr ? static_cast<size_t>(nul - data) + 1 : size;
  // The name in a buffer of its own, not terminated when the field has no NUL: the decoder
  // must keep to the capacity it is given.
  std::vector<char> name(data, data + name_size);
  const uint8_t* encoded = data + name_size;
  const size_t encoded_size = size - name_size;
  static const size_t kCapacities[] = {1, 2, 7, 64, 1024};
  for (size_t capacity : kCapacities) {
    std::vector<uint16_t> out(capacity + 8, kNameGuard);
    NameDecoder decoder;
    decoder.DecodeName(name.empty() ? nullptr : name.data(), name.size(), encoded, encoded_size,
                       out.data(), capacity);
    for (size_t i = capacity; i < out.size(); ++i) {
      if (out[i] != kNameGuard) return false;
    }
    bool terminated = false;
    for (size_t i = 0; i < capacity; ++i) terminated = terminated || out[i] == 0;
    if (!terminated) return false;
  }
  return true;
}

}  // namespace vyk::fuzz
