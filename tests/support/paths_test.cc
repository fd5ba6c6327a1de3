/*
 * Checks the path helpers: splitting names, copying the directory part into a bounded buffer,
 * matching masks and printing 64-bit numbers. Slash and backslash both separate path parts and may
 * be mixed in one path.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/paths.h"

namespace vyk {
namespace {

TEST(Paths, NamePartsAndExtensions) {
  EXPECT_STREQ(FindNamePart("C:README"), "README");
  EXPECT_STREQ(FindNamePart("DIR\\"), "");
  EXPECT_STREQ(FindNamePart("README"), "README");
  EXPECT_STREQ(FindNamePart("a/b\\c"), "c");
  // The dot belongs to the directory; only the part after the last separator is searched, so the
  // result is null.
  EXPECT_EQ(FindExtension("DIR.X\\README"), nullptr);
  EXPECT_STREQ(FindExtension("A.B.C"), ".C");
  EXPECT_TRUE(ExtensionIs("SETUP.EXE", "exe"));
  EXPECT_FALSE(ExtensionIs("SETUP", "exe"));
  EXPECT_FALSE(ExtensionIs("SETUP.EXE2", "exe"));
  // A named array gives one address to compare: for an empty string the result is its start.
  const char empty[] = "";
  EXPECT_EQ(FindLastChar(empty), empty);
  EXPECT_STREQ(FindLastChar("abc"), "c");
  EXPECT_TRUE(HasWildcards("a*b"));
  EXPECT_TRUE(HasWildcards("a?b"));
  EXPECT_FALSE(HasWildcards("ab"));
  const WideChar wide_plain[] = {'a', 0};
  const WideChar wide_star[] = {'*', 0};
  const WideChar wide_empty[] = {0};
  EXPECT_FALSE(HasWildcards("a*", wide_plain));  // a non-empty wide name decides
  EXPECT_TRUE(HasWildcards("a", wide_star));
  EXPECT_TRUE(HasWildcards("a*", wide_empty));

  char buffer[8];
  // The size includes the terminator: 7 characters plus the zero just fill 8 bytes. With size 5
  // only four characters remain, so a cut can leave a trailing separator.
  EXPECT_STREQ(CopyPathPart("dir\\sub/name", buffer, sizeof(buffer)), "dir\\sub");
  EXPECT_STREQ(CopyPathPart("a/b/c/d/e/f", buffer, 5), "a/b/");
  EXPECT_STREQ(CopyPathPart("name", buffer, sizeof(buffer)), "");
  buffer[0] = 'k';
  CopyPathPart("a/b", buffer, 0);  // no room at all: nothing is written
  EXPECT_EQ(buffer[0], 'k');
  EXPECT_STREQ(CopyPathPart("a/b", buffer, 1), "");
}

// A mask's dot can match a missing extension, so DATA?.* takes DATA1, while a mask ending in a dot
// refuses MAKE.BAT. For A.B.TXT the star in *.T?T must run past the first dot.
TEST(Paths, WildcardMatching) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*.TXT", "README.TXT", true},   {"*.TXT", "A.B.TXT", true},   {"*.TXT", "README", false},
      {"*.txt", "readme.TXT", true},   {"DATA?.*", "DATA1.DOC", true}, {"DATA?.*", "DATA1", true},
      {"*.", "MAKEFILE", true},        {"*.", "MAKE.BAT", false},    {"*.", "MAKE.", true},
      {"?", "", false},                {"?", "A", true},             {"?", "AB", false},
      {"*", "", true},                 {"*", "anything.at.all", true}, {"A.", "A", true},
      {"A.*", "A", true},              {"*.*", "NOEXT", true},       {"*.T?T", "A.TXT", true},
      {"*.T?T", "A.B.TXT", true},      {"*.T?T", "A.TX", false},     {"a*c", "abbbc", true},
      {"a*c", "abbbd", false},         {"*b*", "abc", true},         {"*.TXT", "A.TXT.BAK", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcards(c.mask, c.name, false), c.match) << c.mask << " vs " << c.name;
  }
  EXPECT_FALSE(MatchWildcards("*.txt", "A.TXT", true));
  EXPECT_TRUE(MatchWildcards("*.TXT", "A.TXT", true));
}

// The star refuses __VYK_1.TMP in any directory shown but accepts __VYK. A plain DIR covers what
// lies below it, yet a separator must follow, which rules out DIRX.
TEST(Paths, MatchNameSubpathsAndHiddenNames) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "__VYK_1.TMP", false},  {"*", "DIR\\__VYK_1.TMP", false}, {"*", "__VYK", true},
      {"*", "a.txt", true},         {"*", "dir\\a.txt", true},         {"DIR", "dir\\sub\\x", true},
      {"DIR", "DIRX\\a", false},    {"dir\\*.c", "DIR\\x.c", true},     {"dir\\*.c", "dir\\sub\\x.c", true},
      {"dir\\*.c", "other\\x.c", false}, {"*\\x.c", "any\\x.c", true},    {"dir\\x.c", "dir\\x.c", true},
      {"dir\\x.c", "dir\\y.c", false},   {"dir/", "dir/a", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchName(c.mask, c.name, kMatchWildSubpath), c.match) << c.mask << " vs " << c.name;
  }
  EXPECT_FALSE(MatchName("dir\\x.c", "DIR\\X.C", kMatchWildSubpath | kMatchCaseSensitive));
}

TEST(Paths, FormatUInt64) {
  // The largest value has 20 digits and needs 21 bytes with the terminator. The values on both
  // sides of 2^32 would expose a cut to 32 bits.
  char buffer[24];
  EXPECT_STREQ(FormatUInt64(4294967296ull, buffer), "4294967296");
  EXPECT_STREQ(FormatUInt64(0, buffer), "0");
  EXPECT_STREQ(FormatUInt64(4294967295ull, buffer), "4294967295");
  EXPECT_STREQ(FormatUInt64(18446744073709551615ull, buffer), "18446744073709551615");
}

}  // namespace
}  // namespace vyk
