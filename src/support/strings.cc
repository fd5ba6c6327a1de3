/*
 * Copies, case-maps, compares and trims NUL-terminated byte strings. Both comparisons run through
 * CompareUpper, which shares one length limit and leaves its arguments unchanged, while the
 * mapping and trimming functions edit the caller's string in place.
 */
#include "support/strings.h"

#include <cstring>

namespace vyk {

char* CopyBounded(char* buffer, const char* source, size_t size) {
  if (size > 0) {
    strncpy(buffer, source, size - 1);
    buffer[size - 1] = 0;
  }
  return buffer;
}

void CopyIfDifferent(const char* source, char* destination) {
  // memmove allows the two strings to overlap; the added 1 carries the NUL.
  if (source != destination) memmove(destination, source, strlen(source) + 1);
}

char* CopyToSharedBuffer(const char* s) {
  static char shared[1024];
  return CopyBounded(shared, s, sizeof(shared));
}

char* UpperCaseInPlace(char* s) {
  for (char* p = s; *p != 0; ++p) *p = static_cast<char>(ToUpperAscii(*p));
  return s;
}

char* LowerCaseInPlace(char* s) {
  for (char* p = s; *p != 0; ++p) *p = static_cast<char>(ToLowerAscii(*p));
  return s;
}

namespace {

// Both strings are cut to 2047 bytes, as if copied into 2048-byte buffers first.
constexpr size_t kCompareLimit = 2047;

int CompareUpper(const char* a, const char* b, size_t n) {
  if (n > kCompareLimit) n = kCompareLimit;
  for (size_t i = 0; i < n; ++i) {
    int ca = ToUpperAscii(static_cast<unsigned char>(a[i]));
    int cb = ToUpperAscii(static_cast<unsigned char>(b[i]));
    // The unsigned casts above make bytes over 0x7F sort after ASCII letters.
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both bytes are equal here, so a zero means both strings ended together.
    if (ca == 0) return 0;
  }
  return 0;
}

}  // namespace

int CompareNoCase(const char* a, const char* b) { return CompareUpper(a, b, kCompareLimit); }

int CompareNoCaseN(const char* a, const char* b, size_t n) { return CompareUpper(a, b, n); }

char* TrimLineEnd(char* s) {
  // Works backwards from the end: "a\r\n" becomes "a", and a string of line ends only becomes
  // empty.
  size_t length = strlen(s);
  while (length > 0 && (s[length - 1] == '\r' || s[length - 1] == '\n')) s[--length] = 0;
  return s;
}

}  // namespace vyk
