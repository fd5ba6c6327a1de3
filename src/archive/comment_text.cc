#include "archive/comment_text.h"

#include <cstring>

#include "support/utf8.h"
#include "support/wide.h"

namespace vyk {

int CommentTextFromData(GrowArray<uint8_t>& text, bool wide) {
  if (!wide) return static_cast<int>(text.Size());
  const size_t units = text.Size() / 2;
  GrowArray<WideChar> characters(units + 1);
  BytesLEToWide(text.data(), characters.data(), units);
  characters[units] = 0;
  // At most 3 bytes per 16-bit unit (a surrogate pair takes 4 for two units), plus the
  // terminator: the conversion always fits.
  GrowArray<char> utf8(units * 3 + 1);
  const int length = WideToUtf8(characters.data(), utf8.data(), utf8.Size());
  text.Alloc(length > 0 ? static_cast<size_t>(length) : 0);
  if (length > 0) memcpy(text.data(), utf8.data(), static_cast<size_t>(length));
  return length > 0 ? length : 0;
}

}  // namespace vyk
