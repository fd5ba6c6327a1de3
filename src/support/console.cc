#include "support/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "support/comment_safety.h"
#include "support/error_reporter.h"
#include "support/paths.h"
#include "support/strings.h"

namespace vyk {

namespace {

// Writes text without its carriage returns; console failures are ignored.
void WriteConsole(int stream, const char* text) {
  char work[4096];
  size_t n = 0;
  for (const char* p = text; *p != 0 && n < sizeof(work); ++p) {
    if (*p != '\r') work[n++] = *p;
  }
  PlatformWriteConsole(stream, work, n);
}

constexpr int kMaxChoiceItems = 10;
constexpr size_t kMaxChoiceText = 39;

}  // namespace

void PrintMessage(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  WriteConsole(1, text);
}

void PrintError(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  WriteConsole(2, text);
}

int AskChoice(const char* choices) {
  char items[kMaxChoiceItems][kMaxChoiceText + 1];
  int hot[kMaxChoiceItems];  // index of the hot key in its item, -1 when every character collides
  int count = 0;
  for (const char* p = strchr(choices, '_'); p != nullptr && count < kMaxChoiceItems;) {
    ++p;
    const char* end = strchr(p, '_');
    size_t length = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    size_t kept = length < kMaxChoiceText ? length : kMaxChoiceText;
    memcpy(items[count], p, kept);
    items[count][kept] = 0;
    ++count;
    p = end;
  }
  for (int i = 0; i < count; ++i) {
    hot[i] = -1;
    for (int j = 0; items[i][j] != 0 && hot[i] < 0; ++j) {
      int c = ToUpperAscii(static_cast<unsigned char>(items[i][j]));
      if (c == ' ') continue;
      bool taken = false;
      for (int k = 0; k < i; ++k) {
        if (hot[k] >= 0 && ToUpperAscii(static_cast<unsigned char>(items[k][hot[k]])) == c) taken = true;
      }
      if (!taken) hot[i] = j;
    }
  }
  char line[kMaxChoiceItems * (kMaxChoiceText + 8) + 4];
  size_t n = 0;
  for (int i = 0; i < count; ++i) {
    const char* before = i == 0 ? (count > 4 ? "\n" : " ") : ", ";
    if (hot[i] < 0) {
      n += snprintf(line + n, sizeof(line) - n, "%s%s", before, items[i]);
    } else {
      n += snprintf(line + n, sizeof(line) - n, "%s%.*s[%c]%s", before, hot[i], items[i], items[i][hot[i]],
                    items[i] + hot[i] + 1);
    }
  }
  snprintf(line + n, sizeof(line) - n, " ");
  PrintError("%s", line);

  int answer = ToUpperAscii(ReadKey());
  for (int i = 0; i < count; ++i) {
    if (hot[i] >= 0 && static_cast<unsigned char>(items[i][hot[i]]) == answer) return i + 1;
  }
  return 0;
}

int ReadKey() {
  char line[80];
  if (!PlatformReadLine(line, sizeof(line))) Errors().Terminate(RC_USER_BREAK);
  return static_cast<unsigned char>(line[0]);
}

char* ReadLine(char* buffer, int size) {
  if (size < 2) {
    if (size == 1) buffer[0] = 0;
    return buffer;
  }
  PlatformReadLine(buffer, size - 1);
  buffer[size - 1] = 0;
  return TrimLineEnd(buffer);
}

bool PromptPassword(PasswordKind /*kind*/, const char* name, char* buffer, int size) {
  char prompt[1280];
  CopyBounded(prompt, MessageText("Enter password"), sizeof(prompt));
  strcat(prompt, MessageText(" for "));
  const char* part = FindNamePart(name != nullptr ? name : "");
  if (strlen(prompt) + strlen(part) <= sizeof(prompt) - 1) strcat(prompt, part);
  PrintError("\n%s: ", prompt);
  bool echo_off = PlatformEchoOff();
  ReadLine(buffer, size);
  if (echo_off) PlatformEchoRestore();
  return true;
}

void PrintComment(const char* text, int length) {
  const size_t shown = CommentShownLength(text, length > 0 ? static_cast<size_t>(length) : 0);
  if (!IsSafeCommentText(text, shown)) return;
  char piece[1025];
  for (size_t offset = 0; offset < shown; offset += 1024) {
    const size_t n = shown - offset < 1024 ? shown - offset : 1024;
    memcpy(piece, text + offset, n);
    piece[n] = 0;
    PrintMessage("%s", piece);
  }
  PrintMessage("\n");
}

}  // namespace vyk
