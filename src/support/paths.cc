/*
 * Splits names into directory, name part and extension, and decides whether a mask selects a name.
 * FindNamePart sets the boundary that the extension, directory and matching functions share.
 * MatchName first tries whole directories, then either matches the full name or checks the
 * directory and passes the name parts to MatchWildcards. It keeps no state between calls.
 */
#include "support/paths.h"

#include <cstdio>
#include <cstring>

#include "support/strings.h"

namespace vyk {

const char* FindNamePart(const char* s) {
  const char* part = nullptr;
  // The scan runs to the end so that the last separator wins. Without one, the drive rule applies:
  // "C:a.txt" gives "a.txt".
  for (const char* p = s; *p != 0; ++p) {
    if (IsSeparator(*p)) part = p + 1;
  }
  if (part != nullptr) return part;
  if (s[0] != 0 && IsDriveColon(s[1])) return s + 2;
  return s;
}

const char* FindLastChar(const char* s) {
  size_t length = strlen(s);
  return length == 0 ? s : s + length - 1;
}

// Searching only the name part keeps directory dots out: "v1.2/readme" has no extension.
const char* FindExtension(const char* s) { return strrchr(FindNamePart(s), '.'); }

bool ExtensionIs(const char* s, const char* extension) {
  const char* dot = FindExtension(s);
  return dot != nullptr && CompareNoCase(dot + 1, extension) == 0;
}

bool HasWildcards(const char* s, const WideChar* w) {
  if (w != nullptr && *w != 0) {
    for (; *w != 0; ++w) {
      if (*w == '*' || *w == '?') return true;
    }
    return false;
  }
  return strpbrk(s, "*?") != nullptr;
}

char* CopyPathPart(const char* s, char* buffer, size_t size) {
  if (size == 0) return buffer;
  size_t length = static_cast<size_t>(FindNamePart(s) - s);
  if (length > size - 1) length = size - 1;
  memcpy(buffer, s, length);
  buffer[length] = 0;
  return buffer;
}

namespace {

bool SameChar(char a, char b, bool case_sensitive) {
  return case_sensitive ? a == b : ToUpperAscii(static_cast<unsigned char>(a)) == ToUpperAscii(static_cast<unsigned char>(b));
}

int CompareStrings(const char* a, const char* b, bool case_sensitive) {
  return case_sensitive ? strcmp(a, b) : CompareNoCase(a, b);
}

int CompareStringsN(const char* a, const char* b, size_t n, bool case_sensitive) {
  return case_sensitive ? strncmp(a, b, n) : CompareNoCaseN(a, b, n);
}

}  // namespace

bool MatchWildcards(const char* mask, const char* name, bool case_sensitive) {
  for (;;) {
    char m = *mask;
    if (m == 0) return *name == 0;
    if (m == '?') {
      if (*name == 0) return false;
      ++mask;
      ++name;
      continue;
    }
    if (m == '*') {
      ++mask;
      if (*mask == 0) return true;
      if (*mask == '.') {
        // "*.*" also selects names without a dot, as plain "*" does.
        if (mask[1] == '*' && mask[2] == 0) return true;
        const char* dot = strchr(name, '.');
        // "*." selects names whose first dot, if there is one, is the last character: "a" and "a."
        // but not "a.b".
        if (mask[1] == 0) return dot == nullptr || dot[1] == 0;
        // "*.EXT" against a name with exactly one dot: compare the extensions directly.
        if (dot != nullptr && strpbrk(mask, "*?") == nullptr && strchr(dot + 1, '.') == nullptr) {
          return CompareStrings(mask + 1, dot + 1, case_sensitive) == 0;
        }
        // The star may skip straight to the first dot because the mask goes on with one. For
        // "*.txt" and "a.b.txt" the loop starts at ".b.txt" and succeeds at ".txt".
        if (dot != nullptr) name = dot;
      }
      // The rest of the mask against every non-empty rest of the name.
      for (; *name != 0; ++name) {
        if (MatchWildcards(mask, name, case_sensitive)) return true;
      }
      return false;
    }
    if (*name != 0 && SameChar(m, *name, case_sensitive)) {
      ++mask;
      ++name;
      continue;
    }
    // A mask dot against the end of the name: "A." and "A.*" select a name without extension.
    if (m == '.' && *name == 0) {
      ++mask;
      continue;
    }
    return false;
  }
}

bool MatchName(const char* mask, const char* name, uint32_t mode) {
  bool case_sensitive = (mode & kMatchCaseSensitive) != 0;
  // Mask "docs" selects "docs" and "docs/a.txt" but not "docs2". The length test keeps
  // name[mask_length] inside the string, as the case-insensitive comparison stops after 2047
  // bytes.
  size_t mask_length = strlen(mask);
  // A mask naming a directory selects everything inside it.
  if (CompareStringsN(name, mask, mask_length, case_sensitive) == 0 && strlen(name) >= mask_length &&
      (name[mask_length] == 0 || IsSeparator(name[mask_length]))) {
    return true;
  }
  char mask_path[1024];
  char name_path[1024];
  CopyPathPart(mask, mask_path, sizeof(mask_path));
  CopyPathPart(name, name_path, sizeof(name_path));
  // name_path keeps its trailing separator, so this catches a mask written with one: "docs/"
  // selects "docs/a.txt", which the test above misses.
  if (CompareStrings(mask, name_path, case_sensitive) == 0) return true;
  // Wildcards in the directory part match against the full name, so a star can span separators
  // here.
  if (HasWildcards(mask_path)) return MatchWildcards(mask, name, case_sensitive);
  if (!HasWildcards(mask)) {
    if (CompareStrings(mask_path, name_path, case_sensitive) != 0) return false;
  } else if (mask_path[0] != 0 &&
             CompareStringsN(name_path, mask_path, strlen(mask_path), case_sensitive) != 0) {
    return false;
  }
  const char* name_part = FindNamePart(name);
  if (CompareNoCaseN(name_part, kHiddenNamePrefix, sizeof(kHiddenNamePrefix) - 1) == 0) return false;
  return MatchWildcards(FindNamePart(mask), name_part, case_sensitive);
}

char* FormatUInt64(uint64_t value, char* buffer) {
  if ((value >> 32) != 0) {
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are reversed below. A 64-bit value has at most 20, so with
    // the NUL they fit the 21-byte buffer.
    while (value != 0) {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    for (int i = 0; i < n; ++i) buffer[i] = digits[n - 1 - i];
    buffer[n] = 0;
  } else {
    snprintf(buffer, 21, "%u", static_cast<unsigned>(value));
  }
  return buffer;
}

}  // namespace vyk
