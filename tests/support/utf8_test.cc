/*
 * Checks that UTF-8 validation rejects malformed sequences and that encoding 16-bit text either
 * fits completely or fails.
 */
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vyk {
namespace {

bool Valid(const std::string& s) { return IsValidUtf8(s.data(), s.size()); }

TEST(Utf8, AcceptsShortestFormsOnly) {
  EXPECT_TRUE(Valid(""));
  EXPECT_TRUE(Valid("plain"));
  EXPECT_TRUE(Valid("\xD1\x81\xE6\x97\xA5\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"));  // up to U+10FFFF
  // Covers overlong forms, encoded surrogates, values above U+10FFFF, stray bytes and cut-off
  // sequences.
  for (const char* bad : {"\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xF0\x80\x80\xAF",
                          "\xF0\x8F\xBF\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
                          "\xFF", "\x80", "a\xD1", "\xE6\x97", "\xE6\x97x"}) {
    EXPECT_FALSE(Valid(bad)) << ::testing::PrintToString(std::string(bad));
  }
}

TEST(Utf8, EncodesWideTextAndRefusesWhatDoesNotFit) {
  // The final 0xDC00 has no high surrogate before it and becomes U+FFFD, so the length is 1 + 2 +
  // 3 + 4 + 3 = 13.
  const WideChar wide[] = {'a', 0x0441, 0x65E5, 0xD83D, 0xDE00, 0xDC00, 0};
  char out[32];
  ASSERT_EQ(WideToUtf8(wide, out, sizeof(out)), 13);
  EXPECT_STREQ(out, "a\xD1\x81\xE6\x97\xA5\xF0\x9F\x98\x80\xEF\xBF\xBD");
  EXPECT_TRUE(IsValidUtf8(out, strlen(out)));
  // 13 bytes and the terminator need 14.
  EXPECT_EQ(WideToUtf8(wide, out, 14), 13);
  EXPECT_EQ(WideToUtf8(wide, out, 13), -1);
  // A failed call leaves an empty string, not a partial one.
  EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace vyk
