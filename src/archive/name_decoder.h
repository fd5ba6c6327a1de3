// Decoder of the compact 16-bit name form that follows the 8-bit name inside a name field.
//
// The encoding reuses the 8-bit name position by position: character n of the wide name is
// either given explicitly or derived from byte n of the 8-bit name. A flag byte governs the
// next four steps, two bits each, highest pair first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyk {

class NameDecoder {
 public:
  NameDecoder() { ResetNameDecoder(); }

  void ResetNameDecoder() {
    flags = 0;
    flag_bits = 0;
  }

  // name: the 8-bit name, NUL-terminated, at most name_capacity bytes readable (its NUL
  // included). encoded/encoded_size: the bytes after the name's NUL up to the end of the
  // field. output/capacity: the wide result, always terminated when capacity > 0.
  // Bytes a step needs beyond encoded_size, and name bytes beyond the name's NUL, read as 0.
  void DecodeName(const char* name, size_t name_capacity, const uint8_t* encoded, size_t encoded_size,
                  uint16_t* output, size_t capacity);

  uint8_t flags;
  int32_t flag_bits;
};

}  // namespace vyk
