// Console output and prompts. Ordinary messages go to standard output, error messages and all
// questions to standard error; carriage returns are removed from everything printed and console
// write failures are ignored. Answers and passwords are read a line at a time from standard input.
#pragma once

#include <cstddef>

namespace vyk {

// Size of a name shown on the console: every name buffer of the program fits.
inline constexpr int kShownNameSize = 1024;

// Writes into out (size bytes, always terminated) the text as the console may show it: C0
// controls (0x00-0x1F), DEL, C1 controls written in UTF-8 (U+0080-U+009F) and bytes 0x80-0x9F
// that are not part of a valid UTF-8 sequence (a terminal in an 8-bit mode takes 0x9B for an
// escape) each become '?'; every other byte is kept. Names and texts that come from an archive
// pass through it before they are printed, so they cannot drive the terminal.
void MakeShowable(const char* text, char* out, int size);

// A name made showable, for use in an argument list: PrintError(fmt, ShownName(name).text).
struct ShownName {
  explicit ShownName(const char* name) { MakeShowable(name, text, kShownNameSize); }
  char text[kShownNameSize];
};

// Message lookup: every message literal passes through it; the text is its own key.
inline const char* MessageText(const char* text) { return text; }

void PrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints length bytes of ready text as an ordinary message, as PrintMessage("%s", text) would
// (carriage returns removed), for callers that put a long message together themselves.
void PrintText(const char* text, size_t length);

// Prints the items of a choice string such as "_Yes_No_All" with their hot keys on standard
// error and reads the answer. Returns the 1-based item number, or 0 when no hot key matches.
int AskChoice(const char* choices);
// First character of the next input line ('\n' for an empty line). End of input ends the run
// with status 255.
int ReadKey();
// Reads one line of at most size - 2 characters, terminates buffer[size - 1], trims CR/LF.
// At end of input the buffer keeps what it held. Returns buffer.
char* ReadLine(char* buffer, int size);
// Whose password is asked for.
enum PasswordKind : int { kPasswordOfEntry = 1, kPasswordOfArchiveHeaders = 2 };
// Prompts "\nEnter password for NAME: " on standard error and reads the answer without echo when
// standard input is a terminal. The prompt is the same for both kinds. Always true.
bool PromptPassword(PasswordKind kind, const char* name, char* buffer, int size);
// Prints an archive comment up to its first end-of-text mark (0x1A) in pieces of at most 1024
// bytes, then "\n". A comment that a terminal would act on (IsSafeCommentText) is not printed
// at all, and nothing says so.
void PrintComment(const char* text, int length);

}  // namespace vyk
