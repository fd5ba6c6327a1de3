#include "support/comment_safety.h"

#include <cstdint>

namespace vyk {

namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kRawCsi = 0x9B;  // the one-byte form of ESC [ on 8-bit terminals
constexpr uint8_t kUtf8C1Lead = 0xC2;  // C2 80 .. C2 9F encode U+0080 .. U+009F

bool IsDigitOrSemicolon(uint8_t c) { return (c >= '0' && c <= '9') || c == ';'; }

// Length of the colour sequence ESC [ digits/semicolons m at s[i], or 0 when there is none.
size_t ColourSequenceLength(const uint8_t* s, size_t i, size_t length) {
  if (i + 1 >= length || s[i + 1] != '[') return 0;
  size_t j = i + 2;
  while (j < length && IsDigitOrSemicolon(s[j])) ++j;
  return j < length && s[j] == 'm' ? j + 1 - i : 0;
}

}  // namespace

size_t CommentShownLength(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == kEndOfText) return i;
  }
  return length;
}

bool IsSafeCommentText(const char* text, size_t length) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; i < length;) {
    const uint8_t c = s[i];
    if (c == kEscape) {
      const size_t n = ColourSequenceLength(s, i, length);
      if (n == 0) return false;
      i += n;
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (c == kRawCsi) return false;
    if (c == kUtf8C1Lead && i + 1 < length && s[i + 1] >= 0x80 && s[i + 1] <= 0x9F) return false;
    ++i;
  }
  return true;
}

}  // namespace vyk
