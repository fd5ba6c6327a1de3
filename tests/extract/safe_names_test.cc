// Destination-name safety: what StripUnsafePath keeps of hostile names, and how invalid names
// are judged and corrected.
#include "extract/safe_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vyk {
namespace {

// Hand-written tables drive the path stripper and the file-name checks, with the expected text
// spelled out beside each input. StripUnsafePath is exercised in both of its forms, returning a
// pointer into the name when the destination is null and writing to a buffer otherwise. One test
// pins exact results and the next states properties that must hold for harder mixtures.
// IsValidFileName and MakeValidFileName share a table, so that a corrected name is fed back to the
// check.
struct StripCase {
  const char* name;
  const char* kept;
};

TEST(StripUnsafePath, KeepsOnlyARelativePathThatCannotClimb) {
  // The cut falls behind the last parent step that has a separator after it, so "A\\..\\..\\B"
  // leaves "B". A final ".." after a name has none and stays, as in "A\\..", but at the front it
  // goes with the other leading dots.
  const StripCase cases[] = {
      {"..\\..\\ETC\\PASSWD", "ETC\\PASSWD"},
      {"A\\..\\..\\B", "B"},
      {"C:\\WIN\\X.DLL", "WIN\\X.DLL"},
      {"\\\\SRV\\SHARE\\DIR\\F", "DIR\\F"},
      {"\\\\SRV", "SRV"},                // no share separator: only the leading separators go
      {"\\\\SRV\\SHARE", "SRV\\SHARE"},  // no separator after the share either
      {".\\F", "F"},
      {"..", ""},
      {"..\\", ""},
      {"\\..", ""},
      {"A\\..", "A\\.."},
      {"A..B\\.C", "A..B\\.C"},
      {"DIR\\.HIDDEN", "DIR\\.HIDDEN"},
      {"\\ABS\\PATH", "ABS\\PATH"},
      {"/ABS/PATH", "ABS/PATH"},
      {"../../x", "x"},
      {"A/../../B", "B"},
      {"C:..\\..\\X", "X"},
      {"C:\\\\SRV\\SHARE\\F", "SRV\\SHARE\\F"},  // the separators after a drive go first
      {"D:", ""},
      {"...\\X", "X"},
      {"A\\B\\..\\..", ""},
      {"", ""},
      {"PLAIN.TXT", "PLAIN.TXT"},
  };
  for (const StripCase& c : cases) {
    char buffer[1024];
    snprintf(buffer, sizeof(buffer), "%s", c.name);
    // This call must leave buffer as it was, because the in-place call below has to start from the
    // same full name.
    const char* start = StripUnsafePath(buffer, nullptr);
    EXPECT_STREQ(start, c.kept) << "name " << c.name;
    // In place: the kept part is moved to the front of the same buffer.
    StripUnsafePath(buffer, buffer);
    EXPECT_STREQ(buffer, c.kept) << "name " << c.name;
  }
}

TEST(StripUnsafePath, NoKeptComponentIsParentFollowedBySeparator) {
  // Mixed stacks of hostile prefixes; whatever survives must not climb.
  const char* names[] = {"..\\..\\..\\a", "x\\..\\..\\..\\y\\..\\z", "\\\\.\\..\\q", "C:..\\..",
                         "..\\/..\\/w", "\\/\\/..\\..\\v", "a\\..\\b\\..\\..\\c"};
  for (const char* name : names) {
    std::string kept = StripUnsafePath(name, nullptr);
    // Only a parent step with a separator behind it is refused; a trailing ".." may remain, as the
    // table above expects for "A\\..".
    EXPECT_EQ(kept.find("..\\"), std::string::npos) << name;
    EXPECT_EQ(kept.find("../"), std::string::npos) << name;
    EXPECT_FALSE(!kept.empty() && (kept[0] == '\\' || kept[0] == '/')) << name;
    EXPECT_FALSE(kept.size() > 1 && kept[1] == ':') << name;
  }
}

TEST(NamesStartingDirectory, TellsNamesThatLeadBackWhereTheyStart) {
  const struct {
    const char* name;
    // True when the steps cancel out: "A\\.\\.." goes down one, stays, and comes up one, while
    // "A\\B\\.." is still one level down. Three dots count as an ordinary name.
    bool back;
  } cases[] = {
      {".", true},          {"A\\..", true},  {"A\\.\\..", true}, {"A/..", true},
      {"A\\..\\.", true}, {"A\\B\\..", false}, {"A", false},      {"A\\.", false},
      {"..A", false},       {"A\\...", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NamesStartingDirectory(c.name), c.back) << c.name;
}

TEST(StripUnsafePath, CopiesAtMost1023Bytes) {
  std::string longname(2000, 'a');
  char destination[1024];
  // With a non-zero fill, a length of 1023 can come only from a terminator the call itself wrote
  // into the last byte.
  memset(destination, 'x', sizeof(destination));
  StripUnsafePath(longname.c_str(), destination);
  EXPECT_EQ(strlen(destination), 1023u);
}

struct ValidityCase {
  const char* name;
  bool valid;
  const char* corrected;  // MakeValidFileName(name, extended = true)
};

TEST(ValidFileNames, JudgedAndCorrectedTogether) {
  const ValidityCase cases[] = {
      {"A NAME WITH SPACES.TXT", true, "A NAME WITH SPACES.TXT"},
      {"NAME \\X.TXT", false, "NAME_\\X.TXT"},
      {"NAME /X.TXT", false, "NAME_/X.TXT"},
      {"DATA?.TXT", false, "DATA_.TXT"},
      {"A*<>|\"B", false, "A_____B"},
      {"X=Y.TXT", true, "X_Y.TXT"},  // valid, but the equals sign is still replaced
      {"CAF\x82.TXT", false, "CAF_.TXT"},
      {"TAB\tX", false, "TAB_X"},
      {"C:FILE", true, "C:FILE"},
      {"AB:C", false, "AB_C"},
      {"A:B:C", false, "A:B_C"},
      {"", false, ""},
  };
  for (const ValidityCase& c : cases) {
    EXPECT_EQ(IsValidFileName(c.name), c.valid) << "name " << c.name;
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%s", c.name);
    MakeValidFileName(buffer, true);
    EXPECT_STREQ(buffer, c.corrected) << "name " << c.name;
    // Correction has no character to replace in an empty name, so it stays invalid and is left out
    // of the round trip.
    if (c.name[0] != 0) {
      EXPECT_TRUE(IsValidFileName(buffer)) << "corrected " << buffer;
    }
  }
}

TEST(ValidFileNames, ShortFormReplacesOnlyWildcardsOfTheRefusedSet) {
  // The colon is at index 10, not in the drive position 1, so it is replaced, as is the space
  // before the backslash.
  char buffer[] = "A?*<>|\"\x82=B:C \\D";
  MakeValidFileName(buffer, false);
  EXPECT_STREQ(buffer, "A__<>|\"\x82_B_C_\\D");
}

}  // namespace
}  // namespace vyk
