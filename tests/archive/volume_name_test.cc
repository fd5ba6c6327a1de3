// Names of the following volumes under both schemes, their wide forms, the floppy-disk check
// and the disk question.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/disk_prompt.h"
#include "archive/volume_name.h"
#include "platform/platform.h"
#include "support/test_child.h"

namespace vyk {
namespace {

std::string Next(const std::string& name, bool old_scheme) {
  char buffer[kVolumeNameCapacity] = {};
  memcpy(buffer, name.c_str(), name.size() + 1);
  if (!DeriveVolumeName(buffer, nullptr, 0, old_scheme)) return "<none>";
  return buffer;
}

TEST(DeriveVolumeName, NamingTable) {
  struct Case {
    const char* name;
    bool old_scheme;
    const char* next;
  } cases[] = {
      // Old scheme: the extension is counted; "exe", "sfx", an empty one or none become "vyk"
      // first, which starts the count at 00.
      {"ARC.EXE", true, "ARC.v00"},
      {"ARC.v00", true, "ARC.v01"},
      {"ARC.v09", true, "ARC.v10"},
      {"ARC.v99", true, "ARC.w00"},
      {"ARC.999", true, "ARC.A00"},
      {"ARC", true, "ARC.v00"},
      {"ARC.", true, "ARC.v00"},
      {"ARC.vyk", true, "ARC.v00"},
      {"arc.sfx", true, "arc.v00"},
      {"ARC.PART1.EXE", true, "ARC.PART1.v00"},
      {"ARC.a", true, "ARC.a00"},
      {"ARC.tar1x", true, "ARC.t00"},
      {"dir.5\\ARC", true, "dir.5\\ARC.v00"},
      // New scheme: the volume number inside the name is counted.
      {"ARC.PART1.VYK", false, "ARC.PART2.VYK"},
      {"ARC.PART1.EXE", false, "ARC.PART2.vyk"},
      {"ARC.part1.sfx", false, "ARC.part2.vyk"},
      {"ARC.PART9.vyk", false, "ARC.PART10.vyk"},
      {"ARC.PART09.vyk", false, "ARC.PART10.vyk"},
      {"ARC.PART99.vyk", false, "ARC.PART100.vyk"},
      {"NAME.PART01_2.VYK", false, "NAME.PART02_2.VYK"},
      {"ARC9", false, "ARC10.vyk"},
      {"C:\\SETS\\ARC.PART3.EXE", false, "C:\\SETS\\ARC.PART4.vyk"},
      // An earlier run counts only when a dot of the name part lies before it.
      {"x.1\\ARC_2.vyk", false, "x.1\\ARC_3.vyk"},
      {"/tmp/7/a.part1.vyk", false, "/tmp/7/a.part2.vyk"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Next(c.name, c.old_scheme), c.next) << c.name << (c.old_scheme ? " (old)" : " (new)");
  }
}

TEST(DeriveVolumeName, VolumesFollowOneAnotherAcrossCarries) {
  std::string name = "ARC.exe";
  for (int i = 0; i < 101; ++i) name = Next(name, true);
  EXPECT_EQ(name, "ARC.w00");
  name = "ARC.part1.exe";
  for (int i = 0; i < 99; ++i) name = Next(name, false);
  EXPECT_EQ(name, "ARC.part100.vyk");
}

TEST(GetVolumeNumberPosition, FindsTheCountedDigit) {
  EXPECT_EQ(GetVolumeNumberPosition("NAME.PART01_2.VYK"), 10u);
  EXPECT_EQ(GetVolumeNumberPosition("ARC.PART12.VYK"), 9u);
  EXPECT_EQ(GetVolumeNumberPosition("a1b2"), 3u);  // no dot before the earlier run
  EXPECT_EQ(GetVolumeNumberPosition("ARC.vyk"), 0u);
  EXPECT_EQ(GetVolumeNumberPosition(""), 0u);
}

TEST(DeriveVolumeName, NamesWithoutSuccessorAreRefusedUnchanged) {
  struct Case {
    std::string name;
    bool old_scheme;
    bool derived;
  } cases[] = {
      {std::string(1020, 'a'), true, false},                  // ".vyk" would not fit
      {std::string(1021, 'a') + ".x", true, false},           // ".x00" would not fit
      {std::string(1012, 'a') + ".part99.vyk", false, false}, // the carry inserts a digit
      {std::string(1013, 'a') + ".part1.exe", false, true},   // exactly 1023 bytes stay 1023
      {std::string(1019, 'a') + ".v9", true, true},           // ".v00" is 1023 bytes
      {"", false, false},
      {"a.\xFF" "99", true, false},  // the first character of the extension cannot count on
  };
  for (const Case& c : cases) {
    char buffer[kVolumeNameCapacity] = {};
    memcpy(buffer, c.name.c_str(), c.name.size() + 1);
    EXPECT_EQ(DeriveVolumeName(buffer, nullptr, 0, c.old_scheme), c.derived) << c.name.size();
    if (c.derived) {
      EXPECT_EQ(strlen(buffer), 1023u);
    } else {
      EXPECT_EQ(std::string(buffer), c.name);
    }
  }
}

TEST(DeriveVolumeName, WideNameNamesTheSameVolume) {
  struct Case {
    const char* narrow;
    std::u16string wide;
    bool old_scheme;
    std::u16string next;
  } cases[] = {
      {"?rc.part1.exe", u"\u00C4rc.part1.exe", false, u"\u00C4rc.part2.vyk"},
      {"?.PART9.vyk", u"\u00C4.PART9.vyk", false, u"\u00C4.PART10.vyk"},
      {"?rc", u"\u00C4rc", true, u"\u00C4rc.v00"},
      {"?rc.v99", u"\u00C4rc.v99", true, u"\u00C4rc.w00"},
      {"?.abcdef", u"\u00C4.abcdef", true, u"\u00C4.a00"},
  };
  for (const Case& c : cases) {
    char narrow[kVolumeNameCapacity] = {};
    strcpy(narrow, c.narrow);
    WideChar wide[kVolumeNameCapacity] = {};
    for (size_t i = 0; i < c.wide.size(); ++i) wide[i] = c.wide[i];
    ASSERT_TRUE(DeriveVolumeName(narrow, wide, kVolumeNameCapacity, c.old_scheme)) << c.narrow;
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), c.next) << c.narrow;
  }
  // The wide form is cut at its capacity.
  char narrow[kVolumeNameCapacity] = "ab.part9.vyk";
  WideChar wide[13] = {'a', 'b', '.', 'p', 'a', 'r', 't', '9', '.', 'v', 'y', 'k', 0};
  ASSERT_TRUE(DeriveVolumeName(narrow, wide, 13, false));
  EXPECT_STREQ(narrow, "ab.part10.vyk");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), u"ab.part10.vy");
  // An empty wide name stays empty.
  WideChar empty[4] = {};
  ASSERT_TRUE(DeriveVolumeName(narrow, empty, 4, false));
  EXPECT_EQ(empty[0], 0);
}

TEST(DiskPrompt, OnlyFloppyDrivesOfASystemWithDrivesAreAskedFor) {
  EXPECT_FALSE(IsOnFloppyDrive("A:\\ARC.PART2.vyk"));  // Linux names have no drives
  PlatformFakeDriveLetters(true);
  EXPECT_TRUE(IsOnFloppyDrive("A:\\ARC.PART2.vyk"));
  EXPECT_TRUE(IsOnFloppyDrive("b:ARC.v00"));
  EXPECT_FALSE(IsOnFloppyDrive("C:\\ARC.v00"));
  EXPECT_FALSE(IsOnFloppyDrive("A\\ARC.v00"));
  EXPECT_FALSE(IsOnFloppyDrive(""));
  PlatformFakeDriveLetters(false);
}

TEST(DiskPrompt, ContinueOrAnyUnmatchedAnswerTriesAgainQuitGivesUp) {
  struct Case {
    const char* input;
    int result;
  } cases[] = {{"c\n", 1}, {"x\n", 1}, {"\n", 1}, {"q\n", 0}};
  for (const Case& c : cases) {
    auto r = test::RunInChild([] { _exit(PromptForDisk("A:\\ARC.PART2.vyk") ? 1 : 0); }, c.input);
    EXPECT_EQ(r.status, c.result) << c.input;
    EXPECT_EQ(r.err, "\nInsert disk with A:\\ARC.PART2.vyk [C]ontinue, [Q]uit ");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace vyk
