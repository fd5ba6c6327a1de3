/*
 * Validates UTF-8 by decoding it, and encodes 16-bit text as UTF-8. Both directions share one size
 * rule: the encoder uses it to reserve room and pick the byte layout, the validator to reject a
 * character stored in more bytes than it needs. No state is kept between calls.
 */
#include "support/utf8.h"

#include <cstdint>

namespace vyk {

namespace {

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Bytes of the encoding of code point c.
size_t EncodedSize(uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Checks no space and adds no terminator; out must have room for EncodedSize(c) bytes. U+20AC
// becomes E2 82 AC.
void Encode(uint32_t c, char* out) {
  uint8_t* d = reinterpret_cast<uint8_t*>(out);
  switch (EncodedSize(c)) {
    case 1:
      d[0] = static_cast<uint8_t>(c);
      break;
    case 2:
      d[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
      d[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      break;
    case 3:
      d[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
      d[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      d[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      break;
    default:
      d[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
      d[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      d[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      d[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      break;
  }
}

}  // namespace

bool IsValidUtf8(const char* text, size_t length) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  size_t i = 0;
  while (i < length) {
    const uint8_t lead = s[i];
    size_t extra;
    uint32_t c;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      c = lead & 0x07;
    } else {
      return false;  // a continuation byte, C0/C1 (always overlong) or F5..FF
    }
    // i < length holds here, so the subtraction cannot wrap. With 2 bytes left and extra = 2, the
    // last byte is missing.
    if (length - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if (!IsContinuation(s[i + k])) return false;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, which needs one byte, not three.
    if (EncodedSize(c) != extra + 1) return false;  // overlong
    if (c >= 0xD800 && c <= 0xDFFF) return false;   // surrogates are no characters
    // Lead byte F4 reaches past the limit: F4 90 80 80 decodes to 0x110000.
    if (c > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

int WideToUtf8(const WideChar* w, char* destination, size_t size) {
  size_t used = 0;
  for (size_t i = 0; w[i] != 0; ++i) {
    uint32_t c = w[i];
    // Looking at w[i + 1] is within the string because w[i] is not 0; at worst it is the
    // terminator.
    if (c >= 0xD800 && c <= 0xDBFF && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    const size_t n = EncodedSize(c);
    // The >= keeps a byte for the terminator: "ab" needs size 3.
    if (used + n >= size) {
      if (size > 0) destination[0] = 0;
      return -1;
    }
    Encode(c, destination + used);
    used += n;
  }
  // Only an empty w gets here with size 0, since a character would already have failed in the
  // loop.
  if (size == 0) return -1;
  destination[used] = 0;
  return static_cast<int>(used);
}

}  // namespace vyk
