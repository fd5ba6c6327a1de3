// Ordered list of byte strings, each optionally paired with a non-empty wide string, read
// sequentially with one cursor.
//
// All strings sit one after another (each with its NUL) in one byte array; the wide partners
// that exist sit likewise in a wide array, and for each partner the byte offset of its owner
// string is kept (offsets increase). The cursor is the triple (text position, wide position,
// owner position). Adding strings never moves the cursor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/grow_array.h"
#include "support/wide.h"

namespace vyk {

class TextList {
 public:
  TextList() = default;

  // Releases all memory; positions and count back to 0.
  void Clear();
  // Appends s (and w, when given and not empty, as its partner). Returns s's offset in the text.
  int32_t AppendString(const char* s, const WideChar* w = nullptr);
  void ResetCursor();
  // The next string and its partner (nullptr when it has none, or when wide_out is not wanted).
  // False with *s_out = nullptr at the end of the list.
  bool NextEntry(const char** s_out, const WideChar** wide_out);
  // The next string, or nullptr at the end.
  const char* NextString();
  // Copies the next string into buffer (at most size bytes, zero padded, unterminated when the
  // string fills them) and, if wide_buffer is given, its partner or an empty wide string with
  // WideCopyN(size). False when buffer is nullptr or the list is at its end.
  bool CopyNextString(char* buffer, WideChar* wide_buffer, size_t size);

  int32_t Count() const { return count_; }

 private:
  GrowArray<char> text_;
  int32_t text_position_ = 0;
  GrowArray<WideChar> wide_text_;
  int32_t wide_position_ = 0;
  GrowArray<int32_t> wide_owners_;
  int32_t owner_position_ = 0;
  int32_t count_ = 0;
};

}  // namespace vyk
