// 16-bit character strings and their conversions to and from byte strings and UTF-8.
//
// Wide strings are zero-terminated arrays of unsigned 16-bit units (UTF-16 code units where
// they come from UTF-8 or encoded names). Functions that copy "up to max characters" copy one
// character at a time, stop after copying the terminating 0 or after max characters, and add
// no terminator of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyk {

using WideChar = uint16_t;

size_t WideLength(const WideChar* w);
WideChar* WideCopy(WideChar* destination, const WideChar* w);
// Copies up to n characters, at least one.
WideChar* WideCopyN(WideChar* destination, const WideChar* w, size_t n);
WideChar* WideAppend(WideChar* destination, const WideChar* w);
// 0 if equal; at the first difference 1 if a's unit is the greater, else -1.
int WideCompare(const WideChar* a, const WideChar* b);

// Positions in w before its terminator, or nullptr. A search for 0 never finds anything.
const WideChar* WideFindChar(const WideChar* w, WideChar c);
const WideChar* WideFindLastChar(const WideChar* w, WideChar c);
const WideChar* WideFindAny(const WideChar* w, const WideChar* set);
inline WideChar* WideFindChar(WideChar* w, WideChar c) {
  return const_cast<WideChar*>(WideFindChar(static_cast<const WideChar*>(w), c));
}
inline WideChar* WideFindLastChar(WideChar* w, WideChar c) {
  return const_cast<WideChar*>(WideFindLastChar(static_cast<const WideChar*>(w), c));
}
inline WideChar* WideFindAny(WideChar* w, const WideChar* set) {
  return const_cast<WideChar*>(WideFindAny(static_cast<const WideChar*>(w), set));
}

// Decimal value of the leading digits (no sign, no blanks), modulo 2^32; 0 without a digit.
uint32_t WideToUInt(const WideChar* w);
// w, or an empty wide string when w is nullptr.
const WideChar* NullToEmptyW(const WideChar* w);

// Each byte sign-extended to 16 bits (0xE9 -> 0xFFE9); no code-page conversion. Up to max characters.
WideChar* NarrowToWide(const char* s, WideChar* destination, size_t max);
// Each unit reduced to its low 8 bits. Up to max characters.
char* WideToNarrow(const WideChar* w, char* destination, size_t max);
// Two bytes per unit, low byte first (the terminator, when copied, as two zero bytes).
uint8_t* WideToBytesLE(const WideChar* w, uint8_t* destination, size_t max);
// The inverse of WideToBytesLE: each little-endian byte pair becomes one unit.
WideChar* BytesLEToWide(const uint8_t* bytes, WideChar* destination, size_t max);

// Decodes UTF-8 into at most size - 1 units plus a terminating 0 (size > 0). Characters above
// 0xFFFF become surrogate pairs. Decoding stops (and terminates the output) at an invalid lead
// byte, a missing continuation byte, a character above 0x10FFFF, or when room runs out.
WideChar* Utf8ToWide(const char* s, WideChar* destination, size_t size);

}  // namespace vyk
