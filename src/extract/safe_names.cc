/*
 * Works on names as plain byte strings, in two separate ways: cutting a name down to a relative
 * path, and testing or repairing its characters. No state is kept between calls. The repair swaps
 * single bytes and never changes the length, so it can work in place.
 */
#include "extract/safe_names.h"

#include <cstring>

namespace vyk {
namespace {

constexpr int kNameCapacity = 1024;
constexpr char kRefusedChars[] = "?*<>|\"";
constexpr char kShortRefusedChars[] = "?*";

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool IsBelowSpace(char c) { return c != 0 && static_cast<signed char>(c) < 32; }

}  // namespace

const char* StripUnsafePath(const char* name, char* destination) {
  const char* start = name;
  if (*name != 0) {
    // Everything up to the last separator-dot-dot-separator goes: no kept component can climb.
    for (const char* s = name; *s != 0; s++) {
      // Neighbouring matches may share a separator, so "a\..\..\b" is cut twice and leaves "b".
      if (IsSep(s[0]) && s[1] == '.' && s[2] == '.' && IsSep(s[3])) start = s + 4;
    }
    // Peel prefixes one layer at a time, so stacked ones (a drive, then a network name, then
    // separators) all disappear.
    while (*start != 0) {
      const char* cut = start;
      if (start[1] == ':') {
        cut = start + 2;
      } else if (start[0] == '\\' && start[1] == '\\') {
        const char* server_end = strchr(start + 2, '\\');
        if (server_end != nullptr) {
          const char* share_end = strchr(server_end + 1, '\\');
          if (share_end != nullptr) cut = share_end + 1;
        }
      }
      // Dots go only when a separator follows them: "..\.profile" becomes ".profile", its own dot
      // kept.
      for (const char* s = cut; *s != 0 && (IsSep(*s) || *s == '.'); s++) {
        if (IsSep(*s)) cut = s + 1;
      }
      if (cut == start) break;
      start = cut;
    }
  }
  // Leaves an empty string, which callers must expect.
  if (strcmp(start, "..") == 0) start += 2;
  if (destination != nullptr) {
    // The copy goes through scratch because destination may overlap the kept part. The returned
    // pointer still points into name, not into destination.
    char scratch[kNameCapacity];
    size_t length = strnlen(start, kNameCapacity - 1);
    memcpy(scratch, start, length);
    scratch[length] = 0;
    memcpy(destination, scratch, length + 1);
  }
  return start;
}

bool NamesStartingDirectory(const char* name) {
  if (*name == 0) return false;
  int depth = 0;
  const char* s = name;
  while (*s != 0) {
    const char* end = s;
    while (*end != 0 && !IsSep(*end)) end++;
    const size_t length = static_cast<size_t>(end - s);
    if (length == 2 && s[0] == '.' && s[1] == '.') {
      depth--;
    } else if (!(length == 1 && s[0] == '.') && length != 0) {
      depth++;
    }
    s = *end != 0 ? end + 1 : end;
  }
  // "A\..\B" ends at 1 and is false; "A\.." ends at 0 and is true.
  return depth <= 0;
}

bool IsValidFileName(const char* name) {
  if (*name == 0) return false;
  // Testing name[1] first keeps name + 2 within a one-character name.
  if (name[1] != 0 && strchr(name + 2, ':') != nullptr) return false;
  for (const char* s = name; *s != 0; s++) {
    if (IsBelowSpace(*s)) return false;
    if (*s == ' ' && IsSep(s[1])) return false;
    if (strchr(kRefusedChars, *s) != nullptr) return false;
  }
  return true;
}

void MakeValidFileName(char* name, bool extended) {
  for (int i = 0; name[i] != 0; i++) {
    char c = name[i];
    if (extended ? (strchr(kRefusedChars, c) != nullptr || IsBelowSpace(c))
                 : strchr(kShortRefusedChars, c) != nullptr) {
      name[i] = '_';
    }
    if (name[i] == '=') name[i] = '_';
    // Index 1 is spared, so the colon of "C:" stays.
    if (name[i] == ':' && i >= 2) name[i] = '_';
    if (name[i] == ' ' && IsSep(name[i + 1])) name[i] = '_';
  }
}

}  // namespace vyk
