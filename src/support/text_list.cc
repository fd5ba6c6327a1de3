/*
 * Packs NUL-terminated strings end to end in a byte array and reads them back in the same order.
 * Wide partners lie in a second array, and each is matched to its string by comparing a stored
 * owner offset with the current text position. The three read positions must therefore advance
 * together, and reading does so through NextEntry alone.
 */
#include "support/text_list.h"

#include <cstring>

namespace vyk {

void TextList::Clear() {
  text_.Reset();
  wide_text_.Reset();
  wide_owners_.Reset();
  text_position_ = 0;
  wide_position_ = 0;
  owner_position_ = 0;
  count_ = 0;
}

int32_t TextList::AppendString(const char* s, const WideChar* w) {
  int32_t offset = static_cast<int32_t>(text_.Size());
  text_.Append(s, strlen(s) + 1);
  // A null or empty w adds no owner entry, so reading later yields a null partner for this string.
  if (w != nullptr && *w != 0) {
    wide_owners_.Push(offset);
    wide_text_.Append(w, WideLength(w) + 1);
  }
  ++count_;
  return offset;
}

void TextList::ResetCursor() {
  text_position_ = 0;
  wide_position_ = 0;
  owner_position_ = 0;
}

bool TextList::NextEntry(const char** s_out, const WideChar** wide_out) {
  if (static_cast<size_t>(text_position_) >= text_.Size()) {
    *s_out = nullptr;
    if (wide_out != nullptr) *wide_out = nullptr;
    return false;
  }
  const char* s = &text_[text_position_];
  // Adding "ab" alone and then "c" with a partner stores owner offset 3: the read at position 0
  // finds no match, the one at 3 does.
  const WideChar* wide = nullptr;
  // The partner is consumed even when the caller does not want it, so the cursor stays in step.
  if (static_cast<size_t>(owner_position_) < wide_owners_.Size() &&
      wide_owners_[owner_position_] == text_position_) {
    wide = &wide_text_[wide_position_];
    ++owner_position_;
    wide_position_ += static_cast<int32_t>(WideLength(wide) + 1);
  }
  *s_out = s;
  if (wide_out != nullptr) *wide_out = wide;
  text_position_ += static_cast<int32_t>(strlen(s) + 1);
  return true;
}

const char* TextList::NextString() {
  const char* s;
  NextEntry(&s, nullptr);
  return s;
}

bool TextList::CopyNextString(char* buffer, WideChar* wide_buffer, size_t size) {
  // Tested before NextEntry, so a call without a buffer does not use up an entry.
  if (buffer == nullptr) return false;
  const char* s;
  const WideChar* wide;
  if (!NextEntry(&s, &wide)) return false;
  strncpy(buffer, s, size);
  if (wide_buffer != nullptr) WideCopyN(wide_buffer, NullToEmptyW(wide), size);
  return true;
}

}  // namespace vyk
