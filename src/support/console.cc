#include "support/console.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "support/comment_safety.h"
#include "support/error_reporter.h"
#include "support/paths.h"
#include "support/strings.h"

namespace vyk {

namespace {

// Writes length bytes of text without their carriage returns; console failures are ignored.
void WriteConsole(int stream, const char* text, size_t length) {
  if (memchr(text, '\r', length) == nullptr) {
    PlatformWriteConsole(stream, text, length);
    return;
  }
  char work[4096];
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r') continue;
    work[n++] = text[i];
    if (n == sizeof(work)) {
      PlatformWriteConsole(stream, work, n);
      n = 0;
    }
  }
  PlatformWriteConsole(stream, work, n);
}

// The length of what vsnprintf put into a buffer of size bytes (the text ends at its first NUL
// all the same).
size_t FormattedLength(int result, size_t size) {
  if (result < 0) return 0;
  return static_cast<size_t>(result) < size ? static_cast<size_t>(result) : size - 1;
}

constexpr int kMaxChoiceItems = 10;
constexpr size_t kMaxChoiceText = 39;

// Length of the valid UTF-8 sequence at p (2 to 4 bytes) with its code point, or 0.
int Utf8Sequence(const unsigned char* p, uint32_t* code_point) {
  int length = 0;
  uint32_t value = 0;
  if (p[0] >= 0xC2 && p[0] <= 0xDF) {
    length = 2;
    value = p[0] & 0x1F;
  } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    length = 3;
    value = p[0] & 0x0F;
  } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    length = 4;
    value = p[0] & 0x07;
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;  // the terminator stops here too
    value = (value << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *code_point = value;
  return length;
}

// The conversions the program's messages use, formatted without the C library's general
// machinery: %s, %c, %d, %ld, %u, %lu and %%, each with an optional '-' and a field width.
// Anything else (precision, other flags or conversions) makes it give up, and the caller formats
// with vsnprintf instead; what it does format is exactly what vsnprintf gives, cut at size - 1.
class QuickFormat {
 public:
  QuickFormat(char* out, size_t size) : out_(out), size_(size) {}

  bool Run(const char* format, va_list args) {
    for (const char* p = format; *p != 0; ++p) {
      if (*p != '%') {
        Put(*p);
        continue;
      }
      ++p;
      const bool left = *p == '-';
      if (left) ++p;
      int width = 0;
      while (*p >= '0' && *p <= '9' && width < 1000) width = width * 10 + (*p++ - '0');
      const bool is_long = *p == 'l';
      if (is_long) ++p;
      char digits[24];
      const char* text = digits;
      size_t length = 0;
      switch (*p) {
        case '%':
          if (left || width != 0 || is_long) return false;
          Put('%');
          continue;
        case 's':
          if (is_long) return false;
          text = va_arg(args, const char*);
          if (text == nullptr) text = "(null)";
          length = strlen(text);
          break;
        case 'c':
          if (is_long) return false;
          digits[0] = static_cast<char>(va_arg(args, int));
          length = 1;
          break;
        case 'd': {
          const long value = is_long ? va_arg(args, long) : va_arg(args, int);
          length = Decimal(value < 0 ? 0 - static_cast<unsigned long>(value) : static_cast<unsigned long>(value),
                           value < 0, digits);
          break;
        }
        case 'u':
          length = Decimal(is_long ? va_arg(args, unsigned long) : va_arg(args, unsigned), false, digits);
          break;
        default:
          return false;
      }
      const size_t pad = static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
      if (!left) Repeat(' ', pad);
      for (size_t i = 0; i < length; ++i) Put(text[i]);
      if (left) Repeat(' ', pad);
    }
    out_[used_ < size_ ? used_ : size_ - 1] = 0;
    return true;
  }
  // The length of the text as vsnprintf would report it.
  size_t Length() const { return used_; }

 private:
  void Put(char c) {
    if (used_ + 1 < size_) out_[used_] = c;
    ++used_;
  }
  void Repeat(char c, size_t count) {
    for (size_t i = 0; i < count; ++i) Put(c);
  }
  static size_t Decimal(unsigned long magnitude, bool negative, char* out) {
    char reversed[24];
    size_t n = 0;
    do {
      reversed[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    size_t length = 0;
    if (negative) out[length++] = '-';
    while (n > 0) out[length++] = reversed[--n];
    return length;
  }

  char* out_;
  size_t size_;
  size_t used_ = 0;
};

// Formats like vsnprintf into text (size bytes); returns what vsnprintf would return.
int FormatMessage(char* text, size_t size, const char* format, va_list args) {
  va_list quick_args;
  va_copy(quick_args, args);
  QuickFormat quick(text, size);
  const bool done = quick.Run(format, quick_args);
  va_end(quick_args);
  if (done) return static_cast<int>(quick.Length());
  return vsnprintf(text, size, format, args);
}

}  // namespace

void MakeShowable(const char* text, char* out, int size) {
  if (size <= 0) return;
  int n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
  while (*p != 0 && n < size - 1) {
    uint32_t code_point = 0;
    int length = *p >= 0x80 ? Utf8Sequence(p, &code_point) : 0;
    if (length > 0) {
      if (code_point <= 0x9F) {
        out[n++] = '?';
      } else {
        if (n + length > size - 1) break;
        memcpy(out + n, p, static_cast<size_t>(length));
        n += length;
      }
      p += length;
      continue;
    }
    bool control = *p < 0x20 || *p == 0x7F || (*p >= 0x80 && *p <= 0x9F);
    out[n++] = control ? '?' : static_cast<char>(*p);
    ++p;
  }
  out[n] = 0;
}

void PrintMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The commonest forms, a plain "%s" and a text without conversions, need no formatting; the
  // result is the same as vsnprintf's into the 4096-byte buffer.
  if (format[0] == '%' && format[1] == 's' && format[2] == 0) {
    const char* argument = va_arg(args, const char*);
    va_end(args);
    if (argument == nullptr) argument = "(null)";  // as the C library formats it
    WriteConsole(1, argument, strnlen(argument, 4095));
    return;
  }
  if (strchr(format, '%') == nullptr) {
    va_end(args);
    WriteConsole(1, format, strnlen(format, 4095));
    return;
  }
  char text[4096];
  const int result = FormatMessage(text, sizeof(text), format, args);
  va_end(args);
  WriteConsole(1, text, strnlen(text, FormattedLength(result, sizeof(text))));
}

void PrintText(const char* text, size_t length) { WriteConsole(1, text, length); }

void PrintError(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  const int result = FormatMessage(text, sizeof(text), format, args);
  va_end(args);
  WriteConsole(2, text, strnlen(text, FormattedLength(result, sizeof(text))));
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
  // Showing a name never makes it longer, so the room is judged on the name as it is.
  const char* part = FindNamePart(name != nullptr ? name : "");
  size_t used = strlen(prompt);
  if (used + strlen(part) <= sizeof(prompt) - 1) MakeShowable(part, prompt + used, static_cast<int>(sizeof(prompt) - used));
  PrintError("\n%s: ", prompt);
  bool echo_off = PlatformEchoOff();
  // End of input is an empty answer, whatever the buffer held before.
  if (size > 0) buffer[0] = 0;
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
