#include "archive/volume_name.h"

#include <cstddef>
#include <cstring>

#include "support/paths.h"
#include "support/strings.h"

namespace vyk {
namespace {

constexpr size_t kMaxNameLength = kVolumeNameCapacity - 1;
constexpr char kVolumeExtension[] = "vyk";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Inserts c at name[at], moving the rest one place right. False when the name would not fit.
bool InsertChar(char* name, size_t at, char c) {
  size_t length = strlen(name);
  if (length + 1 > kMaxNameLength) return false;
  memmove(name + at + 1, name + at, length - at + 1);
  name[at] = c;
  return true;
}

// Step 2 of the derivation: the extension the counting works on. A missing extension gets
// ".vyk"; an empty one, "exe" and "sfx" become "vyk". Returns the extension's dot, or nullptr
// when the name would not fit.
char* PrepareExtension(char* name) {
  char* dot = FindExtension(name);
  if (dot == nullptr) {
    size_t length = strlen(name);
    if (length + 1 + strlen(kVolumeExtension) > kMaxNameLength) return nullptr;
    name[length] = '.';
    strcpy(name + length + 1, kVolumeExtension);
    return name + length;
  }
  if (dot[1] == 0 || CompareNoCase(dot + 1, "exe") == 0 || CompareNoCase(dot + 1, "sfx") == 0) {
    if (static_cast<size_t>(dot + 1 - name) + strlen(kVolumeExtension) > kMaxNameLength) return nullptr;
    strcpy(dot + 1, kVolumeExtension);
  }
  return dot;
}

// New scheme: counts up the number that ends at GetVolumeNumberPosition.
bool CountNumber(char* name) {
  size_t p = GetVolumeNumberPosition(name);
  if (!IsDigit(name[p])) {
    // No digit anywhere: the character found is counted up as it is. One that would wrap to
    // the terminator gives no name at all.
    if (static_cast<unsigned char>(name[p]) == 0xFF || name[p] == 0) return false;
    ++name[p];
    return true;
  }
  for (;;) {
    if (name[p] != '9') {
      ++name[p];
      return true;
    }
    name[p] = '0';
    if (p == 0 || !IsDigit(name[p - 1])) return InsertChar(name, p, '1');
    --p;
  }
}

// Old scheme: counts the extension .v00, .v01, ... .v99, .w00; an extension without two digits
// in its second and third places starts at 00 there.
bool CountExtension(char* name, char* dot) {
  if (!IsDigit(dot[2]) || !IsDigit(dot[3])) {
    if (static_cast<size_t>(dot + 4 - name) > kMaxNameLength) return false;
    dot[2] = '0';
    dot[3] = '0';
    dot[4] = 0;
    return true;
  }
  char* c = dot + 3;
  for (;;) {
    if (*c != '9') {
      // Only the first character of the extension can be other than a digit here; the last
      // character value has no successor (counting on would end the name there).
      if (static_cast<unsigned char>(*c) == 0xFF) return false;
      ++*c;
      return true;
    }
    if (c - 1 == dot) {
      *c = 'A';
      return true;
    }
    *c = '0';
    --c;
  }
}

// Step 5: the wide name follows the narrow one. The narrow tail from one character before the
// counted digit run on is written over the wide name's matching tail. When the derivation made
// the narrow name longer (an extension added, a digit inserted), the wide tail replaced is that
// much shorter, and the tail starts no later than the first changed character, so both forms
// keep naming the same file.
void FollowInWideName(const char* old_name, const char* name, WideChar* wide_name,
                      size_t wide_capacity) {
  size_t start = GetVolumeNumberPosition(name);
  while (start > 0 && IsDigit(name[start - 1])) --start;
  if (start > 0) --start;
  size_t unchanged = 0;
  while (old_name[unchanged] != 0 && old_name[unchanged] == name[unchanged]) ++unchanged;
  if (unchanged < start) start = unchanged;
  size_t new_length = strlen(name);
  // Negative when the old scheme cut a long extension short.
  ptrdiff_t growth = static_cast<ptrdiff_t>(new_length) - static_cast<ptrdiff_t>(strlen(old_name));
  size_t tail = new_length - start;
  ptrdiff_t replaced_signed = static_cast<ptrdiff_t>(tail) - growth;
  size_t replaced = replaced_signed > 0 ? static_cast<size_t>(replaced_signed) : 0;
  size_t wide_length = WideLength(wide_name);
  size_t at = wide_length > replaced ? wide_length - replaced : 0;
  if (at >= wide_capacity - 1) return;
  size_t room = wide_capacity - 1 - at;
  size_t copied = tail < room ? tail : room;
  NarrowToWide(name + start, wide_name + at, copied);
  wide_name[at + copied] = 0;
}

}  // namespace

size_t GetVolumeNumberPosition(const char* name) {
  size_t length = strlen(name);
  if (length == 0) return 0;
  size_t p = length - 1;
  while (p > 0 && !IsDigit(name[p])) --p;
  if (!IsDigit(name[p])) return 0;
  // q walks left from just before the run of digits that ends at p.
  size_t run_start = p;
  while (run_start > 0 && IsDigit(name[run_start - 1])) --run_start;
  const char* first_dot = strchr(FindNamePart(name), '.');
  for (size_t q = run_start; q-- > 1 && name[q] != '.';) {
    if (IsDigit(name[q])) {
      if (first_dot != nullptr && first_dot < name + q) p = q;
      break;
    }
  }
  return p;
}

bool DeriveVolumeName(char* name, WideChar* wide_name, size_t wide_capacity, bool old_scheme) {
  if (name[0] == 0) return false;
  char old_name[kVolumeNameCapacity];
  CopyBounded(old_name, name, sizeof(old_name));
  char* dot = PrepareExtension(name);
  bool counted = dot != nullptr && (old_scheme ? CountExtension(name, dot) : CountNumber(name));
  if (!counted) {
    memcpy(name, old_name, strlen(old_name) + 1);
    return false;
  }
  if (wide_name != nullptr && wide_name[0] != 0 && wide_capacity > 1) {
    FollowInWideName(old_name, name, wide_name, wide_capacity);
  }
  return true;
}

}  // namespace vyk
