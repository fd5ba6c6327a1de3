/*
 * Works on zero-terminated strings of 16-bit units: length, copying, comparison, searching, number
 * parsing and conversion to and from bytes. The functions keep no state, and those that write
 * return the destination they were given. Apart from Utf8ToWide, which reserves a unit for its
 * terminator, the caller must provide enough room and allow for bounded copies that end
 * unterminated.
 */
#include "support/wide.h"

namespace vyk {

size_t WideLength(const WideChar* w) {
  size_t n = 0;
  while (w[n] != 0) ++n;
  return n;
}

WideChar* WideCopy(WideChar* destination, const WideChar* w) {
  size_t i = 0;
  do {
    destination[i] = w[i];
  } while (w[i++] != 0);
  return destination;
}

WideChar* WideCopyN(WideChar* destination, const WideChar* w, size_t n) {
  size_t i = 0;
  // The limit is tested after the copy, so even n = 0 writes one unit. With n = 2, "abc" leaves
  // "ab" without a terminator.
  do {
    destination[i] = w[i];
  } while (w[i++] != 0 && i < n);
  return destination;
}

WideChar* WideAppend(WideChar* destination, const WideChar* w) {
  // The destination must be terminated already and have room for both texts. It must not be w
  // itself, because the copy overwrites the terminator that would end it.
  WideCopy(destination + WideLength(destination), w);
  return destination;
}

int WideCompare(const WideChar* a, const WideChar* b) {
  for (size_t i = 0;; ++i) {
    // Units are compared as unsigned numbers, not as characters: 0xE000 ranks above the surrogate
    // 0xD800, although a pair stands for a higher code point.
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    if (a[i] == 0) return 0;
  }
}

const WideChar* WideFindChar(const WideChar* w, WideChar c) {
  for (; *w != 0; ++w) {
    if (*w == c) return w;
  }
  return nullptr;
}

const WideChar* WideFindLastChar(const WideChar* w, WideChar c) {
  const WideChar* found = nullptr;
  for (; *w != 0; ++w) {
    if (*w == c) found = w;
  }
  return found;
}

const WideChar* WideFindAny(const WideChar* w, const WideChar* set) {
  for (; *w != 0; ++w) {
    if (WideFindChar(set, *w) != nullptr) return w;
  }
  return nullptr;
}

uint32_t WideToUInt(const WideChar* w) {
  uint32_t value = 0;
  // "12x" gives 1, then 12, and stops at the x.
  for (; *w >= '0' && *w <= '9'; ++w) value = value * 10 + (*w - '0');
  return value;
}

const WideChar* NullToEmptyW(const WideChar* w) {
  // Static, so the returned pointer stays valid after the call.
  static const WideChar kEmpty[1] = {0};
  return w != nullptr ? w : kEmpty;
}

WideChar* NarrowToWide(const char* s, WideChar* destination, size_t max) {
  for (size_t i = 0; i < max; ++i) {
    // Sign extension on purpose: bytes above 0x7F become 0xFF80..0xFFFF.
    destination[i] = static_cast<WideChar>(static_cast<int16_t>(static_cast<signed char>(s[i])));
    if (s[i] == 0) break;
  }
  return destination;
}

char* WideToNarrow(const WideChar* w, char* destination, size_t max) {
  for (size_t i = 0; i < max; ++i) {
    destination[i] = static_cast<char>(w[i] & 0xFF);
    // Tests the unit and not the stored byte: 0x0100 writes a zero byte and the loop carries on.
    if (w[i] == 0) break;
  }
  return destination;
}

uint8_t* WideToBytesLE(const WideChar* w, uint8_t* destination, size_t max) {
  for (size_t i = 0; i < max; ++i) {
    // 0x1234 is stored as 34 12; up to 2 * max bytes are written.
    destination[2 * i] = static_cast<uint8_t>(w[i] & 0xFF);
    destination[2 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
    if (w[i] == 0) break;
  }
  return destination;
}

WideChar* BytesLEToWide(const uint8_t* bytes, WideChar* destination, size_t max) {
  for (size_t i = 0; i < max; ++i) {
    destination[i] = static_cast<WideChar>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (destination[i] == 0) break;
  }
  return destination;
}

WideChar* Utf8ToWide(const char* text, WideChar* destination, size_t size) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  WideChar* d = destination;
  if (size == 0) return destination;
  // Holding one unit back from the start means the terminator fits wherever decoding stops.
  size_t room = size - 1;
  // The checks using this run left to right and stop at the first failure, so a NUL inside a
  // cut-off sequence prevents reads beyond the text.
  auto continuation = [](uint8_t b) { return (b & 0xC0) == 0x80; };
  while (*s != 0) {
    uint32_t c = *s;
    if (c <= 0x7F) {
      s += 1;
    } else if ((c & 0xE0) == 0xC0 && continuation(s[1])) {
      c = ((c & 0x1F) << 6) | (s[1] & 0x3F);
      s += 2;
    } else if ((c & 0xF0) == 0xE0 && continuation(s[1]) && continuation(s[2])) {
      c = ((c & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
      s += 3;
    } else if ((c & 0xF8) == 0xF0 && continuation(s[1]) && continuation(s[2]) && continuation(s[3])) {
      c = ((c & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
      s += 4;
    } else {
      break;
    }
    if (room == 0) break;
    --room;
    if (c <= 0xFFFF) {
      *d++ = static_cast<WideChar>(c);
    } else {
      // Leaves before either half of a pair is written. With size 2, a four-byte character gives
      // an empty string.
      if (room == 0 || c > 0x10FFFF) break;
      // U+1F600 becomes D83D DE00. Subtracting 0x10000 does not alter the low ten bits, so the
      // second half can use c directly.
      --room;
      *d++ = static_cast<WideChar>(0xD800 + ((c - 0x10000) >> 10));
      *d++ = static_cast<WideChar>(0xDC00 + (c & 0x3FF));
    }
  }
  *d = 0;
  return destination;
}

}  // namespace vyk
