// Entry names with a Unicode form are used as their UTF-8 encoding; the safety rules then see
// exactly the bytes that reach the file system.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/archive_fixture.h"
#include "extract/safe_names.h"
#include "archive/name_filter.h"

namespace vyk {
namespace {

using testing_support::Capture;
using testing_support::OpenedArchive;

struct NameCase {
  const char* label;
  std::string field_name;       // the 8-bit name (kEncoded) or the whole field (others)
  std::u16string wide;          // kUtf8 / kEncoded: the wide name
  EntryBlock::NameForm form;
  bool raw_unicode_flag;        // kPlain field written with the Unicode flag set
  std::string expected_name;    // file_name after reading
  bool expected_unicode;        // the Unicode flag after reading
  std::string expected_safe;    // after StripUnsafePath
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class WideNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(WideNameTest, ReadsTheNameThatIsUsed) {
  const NameCase& c = GetParam();
  EntryBlock e = StoredFile(c.field_name, "x");
  e.wide_name = c.wide;
  e.name_form = c.form;
  if (c.raw_unicode_flag) e.extra_flags = kFileUnicode;
  OpenedArchive a(BuildArchive({e}));
  Capture([&] {
    ASSERT_TRUE(a.archive.LocateArchive(false));
    ASSERT_GT(a.archive.ReadNextHeader(), 0);
  });
  const FileHeader& h = a.archive.file_header;
  EXPECT_EQ(std::string(h.file_name), c.expected_name);
  EXPECT_EQ((h.flags & kFileUnicode) != 0, c.expected_unicode);
  char safe[kNameCapacity];
  StripUnsafePath(h.file_name, safe);
  EXPECT_EQ(std::string(safe), c.expected_safe);
}

const NameCase kNameCases[] = {
    {"cyrillic_utf8", "", u"\u0441\u0442/\u0444\u0430\u0439\u043B", EntryBlock::NameForm::kUtf8, false,
     "\xD1\x81\xD1\x82\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", true,
     "\xD1\x81\xD1\x82\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB"},
    // Two names whose low bytes agree ("AB" for both) stay apart.
    {"cyrillic_not_low_bytes", "", u"\u0441\u0442", EntryBlock::NameForm::kUtf8, false, "\xD1\x81\xD1\x82",
     true, "\xD1\x81\xD1\x82"},
    {"cjk_encoded", "??\\?.txt", u"\u65E5\u672C\\\u8A9E.txt", EntryBlock::NameForm::kEncoded, false,
     "\xE6\x97\xA5\xE6\x9C\xAC\\\xE8\xAA\x9E.txt", true, "\xE6\x97\xA5\xE6\x9C\xAC\\\xE8\xAA\x9E.txt"},
    {"accented_encoded", "cafe", u"caf\u00E9", EntryBlock::NameForm::kEncoded, false, "caf\xC3\xA9", true,
     "caf\xC3\xA9"},
    {"supplementary_plane", "", u"\U0001F600.txt", EntryBlock::NameForm::kUtf8, false,
     "\xF0\x9F\x98\x80.txt", true, "\xF0\x9F\x98\x80.txt"},
    // A surrogate without its partner (possible only in the encoded form) becomes U+FFFD.
    {"lone_surrogate", "x", u"a\xD800" "b", EntryBlock::NameForm::kEncoded, false, "a\xEF\xBF\xBD" "b", true,
     "a\xEF\xBF\xBD" "b"},
    // Overlong and malformed UTF-8 is no Unicode form: the bytes stay as stored, and an overlong
    // slash is no separator.
    {"overlong_slash", "..\xC0\xAF..\xC0\xAF" "etc", u"", EntryBlock::NameForm::kPlain, true,
     "..\xC0\xAF..\xC0\xAF" "etc", false, "..\xC0\xAF..\xC0\xAF" "etc"},
    {"overlong_three_bytes", "a\xE0\x80\xAF" "b", u"", EntryBlock::NameForm::kPlain, true, "a\xE0\x80\xAF" "b",
     false, "a\xE0\x80\xAF" "b"},
    {"stray_continuation", "a\x80" "b", u"", EntryBlock::NameForm::kPlain, true, "a\x80" "b", false,
     "a\x80" "b"},
    {"encoded_surrogate", "a\xED\xA0\x80", u"", EntryBlock::NameForm::kPlain, true, "a\xED\xA0\x80", false,
     "a\xED\xA0\x80"},
    {"cut_sequence", "ab\xD1", u"", EntryBlock::NameForm::kPlain, true, "ab\xD1", false, "ab\xD1"},
    // Look-alike slashes are ordinary characters.
    {"division_slash", "", u"..\u2215..\u2215x", EntryBlock::NameForm::kUtf8, false,
     "..\xE2\x88\x95..\xE2\x88\x95x", true, "..\xE2\x88\x95..\xE2\x88\x95x"},
    {"fullwidth_solidus", "", u"..\uFF0Fetc\uFF0Fpasswd", EntryBlock::NameForm::kUtf8, false,
     "..\xEF\xBC\x8F" "etc\xEF\xBC\x8Fpasswd", true, "..\xEF\xBC\x8F" "etc\xEF\xBC\x8Fpasswd"},
    // A harmless 8-bit name with a wide name that climbs or is absolute: the safety rules see
    // the wide one.
    {"wide_climbs", "safe.txt", u"..\\..\\etc\\passwd", EntryBlock::NameForm::kEncoded, false,
     "..\\..\\etc\\passwd", true, "etc\\passwd"},
    {"wide_absolute", "passwd", u"/etc/passwd", EntryBlock::NameForm::kEncoded, false, "\\etc\\passwd", true,
     "etc\\passwd"},
    {"wide_is_dot_dot", "dots", u"..", EntryBlock::NameForm::kEncoded, false, "..", true, ""},
    // From a Unix host (the default here) a colon is an ordinary character, mapped as in 8-bit names.
    {"wide_colon_unix_host", "d", u"C:\\x", EntryBlock::NameForm::kEncoded, false, "C_\\x", true, "C_\\x"},
};

INSTANTIATE_TEST_SUITE_P(Names, WideNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The UTF-8 form of a 600-character Cyrillic name needs 1200 bytes: the 8-bit name is used.
TEST(WideNameLimit, FallsBackToTheEightBitNameWhenUtf8DoesNotFit) {
  const std::u16string wide(600, u'\u0436');
  for (EntryBlock::NameForm form : {EntryBlock::NameForm::kUtf8, EntryBlock::NameForm::kEncoded}) {
    EntryBlock e = StoredFile(form == EntryBlock::NameForm::kEncoded ? std::string(600, 'z') : "", "x");
    e.wide_name = wide;
    e.name_form = form;
    OpenedArchive a(BuildArchive({e}));
    Capture([&] {
      ASSERT_TRUE(a.archive.LocateArchive(false));
      ASSERT_GT(a.archive.ReadNextHeader(), 0);
    });
    // UTF-8 field: the low byte of each character (0x36 '6'); encoded: the stored 8-bit name.
    const std::string expected(600, form == EntryBlock::NameForm::kEncoded ? 'z' : '6');
    EXPECT_EQ(std::string(a.archive.file_header.file_name), expected);
  }
}

// The name filter sees the name that is used: a wide name with the hidden prefix is passed over
// even when its 8-bit name is harmless.
TEST(WideNameFilter, HiddenPrefixOfTheWideNameIsNotSelected) {
  EntryBlock e = StoredFile("plain.txt", "x");
  e.name_form = EntryBlock::NameForm::kEncoded;
  e.wide_name = u"__vyk_\u0436.txt";
  OpenedArchive a(BuildArchive({e}));
  Capture([&] {
    ASSERT_TRUE(a.archive.LocateArchive(false));
    ASSERT_GT(a.archive.ReadNextHeader(), 0);
  });
  EXPECT_EQ(SelectEntry(a.options, a.archive.file_header, kMatchWildSubpath, nullptr), 0);
}

}  // namespace
}  // namespace vyk
