// Strict UTF-8: validation of stored names and the encoding of wide names and texts into the
// form Linux file names and terminals use.
#pragma once

#include <cstddef>

#include "support/wide.h"

namespace vyk {

// True when the `length` bytes at s are well-formed UTF-8: shortest forms only (no overlong
// encodings such as C0 AF for '/'), no encoded surrogates, nothing above U+10FFFF, no byte
// that cannot start or continue a character. An empty text is well-formed.
bool IsValidUtf8(const char* s, size_t length);

// Encodes the zero-terminated wide text w as UTF-8 into destination (size bytes) with a
// terminator. A surrogate pair becomes one 4-byte character; a surrogate without its partner
// becomes U+FFFD, so the result is always well-formed. Returns the number of bytes written
// (terminator excluded), or -1 when the whole text does not fit; destination then holds an
// empty string (when size > 0).
int WideToUtf8(const WideChar* w, char* destination, size_t size);

}  // namespace vyk
