// Stateless functions on names and paths: name part, extension, separators, wildcards,
// directory part, DOS-style mask matching and decimal formatting of 64-bit values.
//
// Separators are backslash and slash; a colon as the second character marks a drive letter.
// Letter case is ignored unless a caller asks otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/wide.h"

namespace vyk {

// MatchName mode used by the name filter: a mask selects names below the directories it names
// and matches name parts with wildcards.
inline constexpr uint32_t kMatchWildSubpath = 4;
// Bit of the MatchName mode that makes the match case-sensitive.
inline constexpr uint32_t kMatchCaseSensitive = 0x80000000u;
// Name parts that begin with this prefix (letter case ignored) are never selected.
inline constexpr char kHiddenNamePrefix[] = "__vyk_";

inline bool IsSeparator(int c) { return c == '\\' || c == '/'; }
inline bool IsDriveColon(int c) { return c == ':'; }

// Just after the last separator; else position 2 when the second character is a colon; else s.
const char* FindNamePart(const char* s);
inline char* FindNamePart(char* s) { return const_cast<char*>(FindNamePart(static_cast<const char*>(s))); }
// The last character (s itself for an empty string).
const char* FindLastChar(const char* s);
inline char* FindLastChar(char* s) { return const_cast<char*>(FindLastChar(static_cast<const char*>(s))); }
// The last '.' inside the name part, or nullptr.
const char* FindExtension(const char* s);
inline char* FindExtension(char* s) { return const_cast<char*>(FindExtension(static_cast<const char*>(s))); }
// True when s has an extension and the text after its dot equals `extension`, case ignored.
bool ExtensionIs(const char* s, const char* extension);
// True when w (if given and not empty) or else s contains '*' or '?'.
bool HasWildcards(const char* s, const WideChar* w = nullptr);
// Copies the part before FindNamePart (separator included): at most size - 1 bytes, terminated.
char* CopyPathPart(const char* s, char* buffer, size_t size);

// True when the file mask selects the entry name (mode kMatchWildSubpath, optionally with
// kMatchCaseSensitive).
bool MatchName(const char* mask, const char* name, uint32_t mode);
// True when name fits the DOS-style mask ('?', '*', and the dot rules of DOS masks).
bool MatchWildcards(const char* mask, const char* name, bool case_sensitive);

// Decimal digits of value, zero-terminated (buffer of at least 21 bytes). Returns buffer.
char* FormatUInt64(uint64_t value, char* buffer);

}  // namespace vyk
