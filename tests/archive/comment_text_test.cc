// The text of comment blocks: 8-bit data as stored, 16-bit data in UTF-8.
#include "archive/comment_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/comment_safety.h"

namespace vyk {
namespace {

std::string Convert(const std::string& data, bool wide) {
  GrowArray<uint8_t> text;
  text.Append(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  const int length = CommentTextFromData(text, wide);
  EXPECT_EQ(static_cast<size_t>(length), text.Size());
  return std::string(reinterpret_cast<const char*>(text.data()), text.Size());
}

std::string Le16(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

TEST(CommentText, EightBitTextStaysAsStored) {
  const std::string raw = std::string("caf\x82 \x1A tail\0x", 13);
  EXPECT_EQ(Convert(raw, false), raw);
}

TEST(CommentText, SixteenBitTextBecomesUtf8) {
  EXPECT_EQ(Convert(Le16(u"Hi"), true), "Hi");
  EXPECT_EQ(Convert(Le16(u"\u041F\u0440\u0438\u0432\u0435\u0442 \u65E5\U0001F600"), true),
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE6\x97\xA5\xF0\x9F\x98\x80");
  // Cut at the first zero character; an odd last byte is no character.
  EXPECT_EQ(Convert(Le16(std::u16string(u"ab\0cd", 5)), true), "ab");
  EXPECT_EQ(Convert(Le16(u"ok") + "x", true), "ok");
  EXPECT_EQ(Convert("", true), "");
  // A Cyrillic letter is not reduced to its low byte (U+0416 would be the control 0x16): the
  // comment stays showable. A C1 control stays one, and hides the comment.
  const std::string zhe = Convert(Le16(u"\u0416"), true);
  EXPECT_TRUE(IsSafeCommentText(zhe.data(), zhe.size()));
  const std::string csi = Convert(Le16(u"a\u009B" "2J"), true);
  EXPECT_FALSE(IsSafeCommentText(csi.data(), csi.size()));
}

}  // namespace
}  // namespace vyk
