#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/console.h"
#include "support/test_child.h"

namespace vyk {
namespace {

using test::RunInChild;

TEST(Console, AskChoicePrintsHotKeysAndMatchesTheAnswer) {
  const char* kOverwrite = "_Yes_No_All_nEver_Rename_Quit";
  struct Case {
    const char* choices;
    const char* input;
    const char* shown;
    int result;
  } cases[] = {
      {"_Yes_No_All", "y\n", " [Y]es, [N]o, [A]ll ", 1},
      {"_Yes_No_All", "a\n", " [Y]es, [N]o, [A]ll ", 3},
      {"_Yes_No_All", "x\n", " [Y]es, [N]o, [A]ll ", 0},
      {"_Yes_No_All", "\n", " [Y]es, [N]o, [A]ll ", 0},
      {"_Yes_No_All", "No thanks\n", " [Y]es, [N]o, [A]ll ", 2},
      {kOverwrite, "e\n", "\n[Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [Q]uit ", 4},
      {kOverwrite, "Q\n", "\n[Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [Q]uit ", 6},
      {"_Retry_Abort", "r\n", " [R]etry, [A]bort ", 1},
      {"_Continue_Quit", "q\n", " [C]ontinue, [Q]uit ", 2},
      // Spaces are skipped when picking keys; the answer is compared with the key as written, so
      // a lower-case key never matches (every choice string in use has upper-case keys).
      {"_Aa_Ab_ a c", "c\n", " [A]a, A[b],  a [c] ", 0},
      // Items are cut to 39 characters, and a list holds at most 10 of them.
      {"_Short_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH", "0\n",
       " [S]hort, [0]123456789abcdefghijklmnopqrstuvwxyzABC ", 2},
      {"_A_B_C_D_E_F_G_H_I_J_K", "k\n", "\n[A], [B], [C], [D], [E], [F], [G], [H], [I], [J] ", 0},
      {"_A_B_C_D_E_F_G_H_I_J_K", "j\n", "\n[A], [B], [C], [D], [E], [F], [G], [H], [I], [J] ", 10},
  };
  for (const Case& c : cases) {
    auto result = RunInChild([&] { _exit(AskChoice(c.choices)); }, c.input);
    EXPECT_EQ(result.status, c.result) << c.choices << " / " << c.input;
    EXPECT_EQ(result.err, c.shown) << c.choices;
    EXPECT_EQ(result.out, "");
  }
}

// A key is the first character of a line of at most 79 characters, its line feed included: the
// rest of a longer line is the next answer.
TEST(Console, ReadKeyTakesLinesOfAtMost79Characters) {
  auto result = RunInChild([] { _exit(ReadKey() == 'a' ? ReadKey() : 1); }, std::string(79, 'a') + "y\n");
  EXPECT_EQ(result.status, 'y');
  result = RunInChild([] { _exit(ReadKey() == 'a' ? ReadKey() : 1); }, std::string(77, 'a') + "y\nz\n");
  EXPECT_EQ(result.status, 'z');
}

TEST(Console, EndOfInputAtAKeyEndsTheRunWith255) {
  auto result = RunInChild([] { _exit(AskChoice("_Yes_No")); }, "");
  EXPECT_EQ(result.status, 255);
  result = RunInChild([] { _exit(ReadKey()); }, "");
  EXPECT_EQ(result.status, 255);
}

TEST(Console, ReadLineTrimsAndKeepsTheBufferAtEndOfInput) {
  auto result = RunInChild(
      [] {
        char buffer[8];
        ReadLine(buffer, sizeof(buffer));
        printf("[%s]", buffer);
        ReadLine(buffer, sizeof(buffer));  // at most 6 characters of the long line
        printf("[%s]", buffer);
        strcpy(buffer, "kept");
        ReadLine(buffer, sizeof(buffer));  // the rest of the long line
        printf("[%s]", buffer);
        strcpy(buffer, "kept");
        ReadLine(buffer, sizeof(buffer));  // end of input
        printf("[%s]", buffer);
      },
      "hi\r\n0123456789\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "[hi][012345][6789][kept]");
}

TEST(Console, MessagesLoseTheirCarriageReturnsAndGoToTheirStreams) {
  const std::string long_text(5000, 'x');
  auto result = RunInChild([&] {
    PrintMessage("\r\n%s\r%d", "a\rb", 5);
    PrintError("\n%s", "err\r\n");
    // Texts printed without conversions and plain "%s" ones take a shorter road to the same end.
    PrintMessage("%s", "|c\rd");
    PrintMessage("|e\rf");
    PrintText("|g\rh", 4);
    PrintMessage("%s", ("|" + long_text).c_str());  // cut as a 4096-byte buffer cuts it
  });
  EXPECT_EQ(result.out, "\nab5|cd|ef|gh|" + long_text.substr(0, 4094));
  EXPECT_EQ(result.err, "\nerr\n");
}

// Messages are formatted by the console's own code for the conversions they use; whatever the
// form, the text must be the C library's, cut where a 4096-byte buffer cuts it.
TEST(Console, MessagesAreFormattedAsTheCLibraryFormatsThem) {
  const std::string name(70, 'n');
  const std::string huge(5000, 'h');
  std::string expected;
  // Formatted whole, then cut at 4095 bytes as the console's buffer cuts it.
  char buffer[8192];
  auto expect = [&](int n) { expected += std::string(buffer, n < 4095 ? static_cast<size_t>(n) : 4095) + "|"; };
  expect(snprintf(buffer, sizeof(buffer), "\nExtracting  %-56s", "short"));
  expect(snprintf(buffer, sizeof(buffer), "\nExtracting  %-56s", name.c_str()));
  expect(snprintf(buffer, sizeof(buffer), "\n%5lu %16s %8s %3d%%", 123456ul, "1234", "99", -7));
  expect(snprintf(buffer, sizeof(buffer), "%3d%% %d %ld %u %lu", 100, INT32_MIN, LONG_MIN, 4294967295u, ULONG_MAX));
  expect(snprintf(buffer, sizeof(buffer), "%c%c%-3c|%3c", 'a', '*', 'b', 'c'));
  expect(snprintf(buffer, sizeof(buffer), "%.3s %x %+d %05d", "abcdef", 255, 5, 42));  // left to the library
  expect(snprintf(buffer, sizeof(buffer), "%s%5000s", "x", "y"));
  expect(snprintf(buffer, sizeof(buffer), "%d %s", 1, huge.c_str()));
  auto result = RunInChild([&] {
    PrintMessage("\nExtracting  %-56s|", "short");
    PrintMessage("\nExtracting  %-56s|", name.c_str());
    PrintMessage("\n%5lu %16s %8s %3d%%|", 123456ul, "1234", "99", -7);
    PrintMessage("%3d%% %d %ld %u %lu|", 100, INT32_MIN, LONG_MIN, 4294967295u, ULONG_MAX);
    PrintMessage("%c%c%-3c|%3c|", 'a', '*', 'b', 'c');
    PrintMessage("%.3s %x %+d %05d|", "abcdef", 255, 5, 42);
    PrintMessage("%s%5000s", "x", "y");
    PrintMessage("|");
    PrintMessage("%d %s", 1, huge.c_str());
    PrintMessage("|");
  });
  EXPECT_EQ(result.out, expected);
}

TEST(Console, PromptPasswordWithoutATerminalReadsAPlainLine) {
  auto result = RunInChild(
      [] {
        char password[128] = "old";
        EXPECT_TRUE(PromptPassword(kPasswordOfEntry, "dir\\REPORT.DOC", password, sizeof(password)));
        printf("[%s]", password);
      },
      "secret\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "\nEnter password for REPORT.DOC: ");
  EXPECT_EQ(result.out, "[secret]");

  // The prompt holds at most 1279 characters: a name part that would pass them is left out.
  struct Case {
    size_t name_length;
    bool shown;
  } lengths[] = {{1260, true}, {1261, false}};  // "Enter password for " has 19 characters
  for (const Case& c : lengths) {
    std::string name(c.name_length, 'n');
    result = RunInChild(
        [&] {
          char password[128];
          PromptPassword(kPasswordOfArchiveHeaders, ("dir/" + name).c_str(), password, sizeof(password));
        },
        "p\n");
    EXPECT_EQ(result.err, "\nEnter password for " + (c.shown ? name : "") + ": ") << c.name_length;
  }
}

TEST(Console, PromptPasswordDoesNotEchoOnATerminal) {
  int master = -1;
  fflush(stdout);
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char password[128] = {};
    PromptPassword(kPasswordOfArchiveHeaders, "ARCH.EXE", password, sizeof(password));
    // Echo must be back on afterwards.
    struct termios t;
    tcgetattr(0, &t);
    printf("<%s|%s>", password, (t.c_lflag & ECHO) ? "echo" : "quiet");
    fflush(stdout);
    _exit(0);
  }
  std::string seen;
  bool answered = false;
  for (int i = 0; i < 500; ++i) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buffer[256];
      ssize_t n = read(master, buffer, sizeof(buffer));
      if (n <= 0) break;
      seen.append(buffer, static_cast<size_t>(n));
    }
    // Type the answer once the prompt is shown and the child has turned echo off (on Linux the
    // master side reads the terminal's flags); typed earlier, the line would be echoed.
    if (!answered && seen.find("ARCH.EXE: ") != std::string::npos) {
      struct termios t;
      ASSERT_EQ(tcgetattr(master, &t), 0);
      if ((t.c_lflag & ECHO) == 0) {
        ASSERT_EQ(write(master, "hidden\n", 7), 7);
        answered = true;
      }
    }
    if (seen.find('>') != std::string::npos) break;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_NE(seen.find("Enter password for ARCH.EXE: "), std::string::npos) << seen;
  EXPECT_NE(seen.find("<hidden|echo>"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("hidden\r"), std::string::npos) << seen;  // the typed line was not echoed
  EXPECT_EQ(seen.find("hidden\n"), std::string::npos) << seen;
}

// A comment is shown up to its end-of-text mark, in pieces, unless the terminal would act on it;
// then nothing of it is shown.
TEST(Console, CommentsAreShownOnlyWhenTheTerminalCannotActOnThem) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain\r\ntext\tend", "plain\ntext\tend\n"},
      {"see \x1b[1mbold\x1b[0m \x1b[1;31;40mred\x1b[m", "see \x1b[1mbold\x1b[0m \x1b[1;31;40mred\x1b[m\n"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 caf\xC3\xA9", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 caf\xC3\xA9\n"},
      {"code page letters \x80\x82\x9A and DEL \x7f", "code page letters \x80\x82\x9A and DEL \x7f\n"},
      {"Hello\x1a more", "Hello\n"},
      {"Hi\x1a\x1b]0;title\x07", "Hi\n"},  // nothing after the mark is shown or judged
      {"\x1a", "\n"},
      {std::string(1025, 'w'), std::string(1025, 'w') + "\n"},
      {"", "\n"},
      // Hidden whole.
      {"x\x1b[0;65;\"y\"", ""},                          // keyboard redefinition
      {"ok" + std::string(2000, '.') + "\x1b[13\"", ""},  // anywhere in the text
      {"\x1b[\"", ""},
      {"\x1b[1;x\"", ""},
      {"a\x1b]0;owned\x07" "b", ""},                         // window title
      {"a\x1b]52;c;ZWNobyBoaQ==\x07" "b", ""},               // clipboard
      {"secret\x1b[2Ahidden", ""},                        // cursor movement
      {"\x1b[6n", ""},                                    // a report typed into standard input
      {"\x1b[?1049h", ""},
      {"end\x1b", ""},
      {"\x1b" "c", ""},
      {"raw csi \x9b" "2J", ""},
      {"utf-8 csi \xC2\x9B" "2J", ""},
      {"utf-8 c1 \xC2\x85", ""},
      {"bell\x07", ""},
      {"back\bspace", ""},
      {std::string("nul") + std::string(1, '\0') + "x", ""},
  };
  for (const Case& c : cases) {
    auto result = RunInChild([&] { PrintComment(c.text.data(), static_cast<int>(c.text.size())); });
    EXPECT_EQ(result.out, c.shown) << ::testing::PrintToString(c.text.substr(0, 40));
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace vyk

namespace vyk {
namespace {

TEST(Console, ShownNamesTurnTerminalControlsIntoQuestionMarks) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"\x1b[2J\x07\x08\r\n\t\x7f", "?[2J??????"},  // C0 controls and DEL
      {"a\xc2\x80z\xc2\x9bz\xc2\x9f", "a?z?z?"},  // C1 controls written in UTF-8
      {"\x9b" "31m\x80\x9f", "?31m??"},           // raw C1 bytes, not part of any sequence
      {"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      // 8-bit code-page bytes outside 0x80-0x9F print as they are, also in broken sequences.
      {"\xa0\xe9\xff\xc2", "\xa0\xe9\xff\xc2"},
      {"\xc0\x9b\xe0\x82\x9b", "\xc0?\xe0??"},  // overlong forms are no sequences
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(ShownName(c.name).text, c.shown) << c.name;
  }
  char small[4];
  MakeShowable("abcdef", small, sizeof(small));
  EXPECT_STREQ(small, "abc");
  MakeShowable("ab\xc3\xa9", small, sizeof(small));  // a sequence that does not fit is left out whole
  EXPECT_STREQ(small, "ab");
}

}  // namespace
}  // namespace vyk
