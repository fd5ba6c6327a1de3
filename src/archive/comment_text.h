// The text of a comment data block. Its data is 8-bit text, or (attribute bit 0 of the block)
// 16-bit little-endian characters; the latter are shown in UTF-8, the form a Linux terminal
// reads, so that no character turns into another one (or into a control character) on the way.
#pragma once

#include <cstdint>

#include "support/grow_array.h"

namespace vyk {

// Attribute bit of a comment block whose data are 16-bit characters.
inline constexpr uint32_t kWideCommentAttribute = 0x01;

// Turns the data of a comment block, read into `text`, into the comment's 8-bit text in place.
// 8-bit data stay as they are. 16-bit data (length / 2 characters; an odd last byte is no
// character) become UTF-8, cut at the first zero character. Returns the text's length.
int CommentTextFromData(GrowArray<uint8_t>& text, bool wide);

}  // namespace vyk
