// What of an archive comment may reach the terminal. A comment is text from the archive, and a
// terminal acts on more than text: escape sequences can redefine keys (on an ANSI console
// driver), set the window title, write the clipboard, move the cursor over what was printed, or
// make the terminal type a reply into standard input, where it would answer the next question.
// Such a comment is not shown at all; colour sequences are the one kind of sequence let through.
#pragma once

#include <cstddef>

namespace vyk {

// The end-of-text mark: a comment ends at its first such byte.
inline constexpr char kEndOfText = 0x1A;

// The number of bytes of the comment that are shown: those before its first end-of-text mark.
size_t CommentShownLength(const char* text, size_t length);

// True when the text holds nothing a terminal would act on beyond printing it: no escape
// sequence other than a colour sequence (ESC [ digits and semicolons m), no C1 control (a raw
// byte 0x9B, or U+0080..U+009F in UTF-8), and no C0 control other than tab, line feed and
// carriage return. This covers the keyboard-redefinition sequence (ESC [ digits ; ").
bool IsSafeCommentText(const char* text, size_t length);

}  // namespace vyk
