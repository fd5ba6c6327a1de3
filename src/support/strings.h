// Byte-string services: bounded copies, ASCII case mapping, case-insensitive comparison and
// line-end trimming. Case mapping touches only a-z and A-Z; bytes above 0x7F stay unchanged.
#pragma once

#include <cstddef>

namespace vyk {

// If size > 0: copies at most size - 1 bytes, pads the rest with zeros and stores a NUL at
// buffer[size - 1]. Returns buffer.
char* CopyBounded(char* buffer, const char* source, size_t size);
// Copies source with its NUL into destination unless both are the same buffer.
void CopyIfDifferent(const char* source, char* destination);
// Copies a string of at most 1023 bytes into one process-wide 1024-byte buffer; each call
// overwrites the previous result.
char* CopyToSharedBuffer(const char* s);

inline int ToUpperAscii(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }
inline int ToLowerAscii(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }
char* UpperCaseInPlace(char* s);
char* LowerCaseInPlace(char* s);

// Upper-cased bytewise comparison as unsigned characters of the first 2047 bytes: <0, 0, >0.
int CompareNoCase(const char* a, const char* b);
// The same, comparing at most n bytes.
int CompareNoCaseN(const char* a, const char* b, size_t n);

// Removes every CR and LF at the end of s in place. Returns s.
char* TrimLineEnd(char* s);

}  // namespace vyk
