#include "archive/name_decoder.h"

#include <cstring>

namespace vyk {

namespace {

// Reads the encoded stream with zeros past its end, so a damaged encoding cannot lead a
// step outside the field.
struct EncodedInput {
  const uint8_t* data;
  size_t size;
  uint8_t At(size_t i) const { return i < size ? data[i] : 0; }
};

}  // namespace

void NameDecoder::DecodeName(const char* name, size_t name_capacity, const uint8_t* encoded,
                             size_t encoded_size, uint16_t* output, size_t capacity) {
  if (capacity == 0) return;
  // Name bytes past its terminator are read as 0: kind 3 may run beyond the 8-bit name.
  const size_t name_length = name != nullptr ? strnlen(name, name_capacity) : 0;
  auto name_byte = [&](size_t pos) -> uint8_t {
    return pos < name_length ? static_cast<uint8_t>(name[pos]) : 0;
  };

  EncodedInput in_bytes{encoded, encoded != nullptr ? encoded_size : 0};
  size_t in = 0;
  size_t out = 0;
  const uint16_t high = in_bytes.At(0);
  in = 1;

  while (in < in_bytes.size && out < capacity) {
    if (flag_bits == 0) {
      flags = in_bytes.At(in++);
      flag_bits = 8;
    }
    switch (flags >> 6) {
      case 0:
        output[out++] = in_bytes.At(in++);
        break;
      case 1:
        output[out++] = static_cast<uint16_t>(high * 256 + in_bytes.At(in++));
        break;
      case 2:
        output[out++] = static_cast<uint16_t>(in_bytes.At(in) + in_bytes.At(in + 1) * 256);
        in += 2;
        break;
      default: {
        uint32_t length = in_bytes.At(in++);
        if (length & 0x80) {
          const uint8_t correction = in_bytes.At(in++);
          for (length = (length & 0x7F) + 2; length > 0 && out < capacity; --length, ++out) {
            output[out] = static_cast<uint16_t>(high * 256 + static_cast<uint8_t>(name_byte(out) + correction));
          }
        } else {
          // Plain copy widens each byte with its sign, so 0x80..0xFF become 0xFF80..0xFFFF.
          for (length += 2; length > 0 && out < capacity; --length, ++out) {
            output[out] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(name_byte(out))));
          }
        }
        break;
      }
    }
    flags = static_cast<uint8_t>(flags << 2);
    flag_bits -= 2;
  }
  if (out < capacity) {
    output[out] = 0;
  } else {
    output[capacity - 1] = 0;
  }
}

}  // namespace vyk
