// The encoded Unicode name form, checked against a decoder written from the format's rules.
#include <gtest/gtest.h>

#include <random>

#include "pack/archive_writer.h"

namespace vyk {
namespace {

// Reference decoder: the name field's bytes after the zero byte, decoded position by position
// against the 8-bit name; bytes beyond either buffer read as zero.
std::u16string ReferenceDecode(std::string_view name, const std::vector<uint8_t>& enc,
                               size_t capacity = 1024) {
  auto at = [&](size_t i) -> uint32_t { return i < enc.size() ? enc[i] : 0; };
  auto name_at = [&](size_t i) -> uint8_t { return i < name.size() ? static_cast<uint8_t>(name[i]) : 0; };
  std::u16string out;
  size_t in = 0;
  // The first byte is the high byte shared by code 1 and by corrected runs.
  const uint32_t high = at(in++);
  uint32_t flags = 0;
  int flag_bits = 0;
  while (in < enc.size() && out.size() < capacity) {
    // A flag byte holds four 2-bit codes, highest first, and the next one is read after all four
    // are used. In {0x04, 0x40, 0x16} the first code of 0x40 is 1, which gives 0x0400 + 0x16 =
    // U+0416.
    if (flag_bits == 0) {
      flags = at(in++);
      flag_bits = 8;
    }
    switch (flags >> 6) {
      case 0:
        out += static_cast<char16_t>(at(in++));
        break;
      case 1:
        out += static_cast<char16_t>(high * 256 + at(in++));
        break;
      case 2:
        // The index moves on afterwards, since two increments within one expression would have no
        // defined order.
        out += static_cast<char16_t>(at(in) + at(in + 1) * 256);
        in += 2;
        break;
      case 3: {
        const uint32_t length = at(in++);
        // A corrected run adds a constant to the low byte, wrapping without a carry into the high
        // byte. For "AB?" with 0x81 and 0x20 the length is 1 + 2 = 3, and 'A' (0x41) becomes
        // 0x0461.
        if (length & 0x80) {
          const uint32_t correction = at(in++);
          for (uint32_t k = 0; k < (length & 0x7F) + 2 && out.size() < capacity; ++k) {
            out += static_cast<char16_t>(high * 256 + ((name_at(out.size()) + correction) & 0xFF));
          }
        } else {
          // Lengths 0 to 127 mean runs of 2 to 129. out.size() is also the position in the 8-bit
          // name, so it advances with each unit appended.
          for (uint32_t k = 0; k < length + 2 && out.size() < capacity; ++k) {
            // The cast through int8_t sign-extends whatever the platform's char is: 0xE9 becomes
            // 0xFFE9.
            out += static_cast<char16_t>(static_cast<int16_t>(static_cast<int8_t>(name_at(out.size()))));
          }
        }
        break;
      }
    }
    // Without the mask, used bits would stay above bit 7 and flags >> 6 could exceed 3, matching
    // no case.
    flags = (flags << 2) & 0xFF;
    flag_bits -= 2;
  }
  // A result that fills the buffer loses its last unit, so capacity 1024 yields at most 1023.
  if (out.size() >= capacity) out.resize(capacity - 1);
  return out;
}

TEST(NameEncoder, ReferenceDecoderFollowsTheWorkedCases) {
  EXPECT_EQ(ReferenceDecode("abc", {0x00, 0xC0, 0x01}), u"abc");
  EXPECT_EQ(ReferenceDecode("x", {0x04, 0x40, 0x16}), u"\u0416");
  EXPECT_EQ(ReferenceDecode("x", {0x00, 0x80, 0x3A, 0x04}), u"\u043A");
  EXPECT_EQ(ReferenceDecode("AB?", {0x04, 0xC0, 0x81, 0x20}), u"\u0461\u0462\u045F");
}

struct NameCase {
  const char* what;
  std::string name;
  std::u16string wide;
  size_t max_size;  // the encoding must not be larger
};

TEST(NameEncoder, RoundTripsAndStaysCompact) {
  // The size limits add up the high byte, the flag bytes and the operands: six Cyrillic letters
  // take 1 + 2 + 6 = 9, as one flag byte serves four codes.
  const std::vector<NameCase> cases = {
      {"ASCII copies as one run", "readme.txt", u"readme.txt", 3},
      {"single character", "a", u"a", 3},
      {"long runs split at 129", std::string(300, 'q'), std::u16string(300, u'q'), 1 + 3 * 3},
      {"Cyrillic with shared high byte", "______", u"\u0416\u0417\u0418\u0419\u041A\u041B", 1 + 2 + 6},
      {"corrected run over a transliterated name", "ABCDEF", u"\u0461\u0462\u0463\u0464\u0465\u0466", 4},
      {"Latin-1 characters the 8-bit name lacks", "caf_", u"caf\u00e9", 1 + 1 + 2 + 1},
      {"two high bytes", "ab", u"\u4e2d\u0416", 1 + 1 + 2 + 1},
      {"8-bit name bytes above 0x7F sign-extend", "\xE9\xE9\xE9", u"\uFFE9\uFFE9\uFFE9", 3},
      {"wide name longer than the 8-bit name", "ab", u"abcdef", 1 + 2 + 1 + 4},
      {"mixed runs and singles", "dir\\_x_.txt", u"dir\\\u0444x\u0444.txt", 16},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> enc = EncodeWideName(c.name, c.wide);
    EXPECT_EQ(ReferenceDecode(c.name, enc), c.wide);
    EXPECT_LE(enc.size(), c.max_size);
  }
}

TEST(NameEncoder, RandomNamesRoundTrip) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(7);
  const char16_t pool[] = {u'a', u'B', u'.', u'\\', u'\u00e9', u'\u00ff', u'\u0416', u'\u0431',
                           u'\u4e2d', u'\uFFE9', u'\u0100', u'\u0001'};
  for (int round = 0; round < 500; ++round) {
    std::u16string wide;
    std::string name;
    const int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      const char16_t ch = pool[rng() % std::size(pool)];
      wide += ch;
      // An 8-bit name that matches some positions, transliterates others and misses the rest.
      const uint32_t pick = rng() % 3;
      name += pick == 0 ? static_cast<char>(ch & 0xFF) : pick == 1 ? '_' : static_cast<char>((ch + 3) & 0x7F);
      // U+0100 has a zero low byte, and a zero byte would mark the end of the 8-bit name in the
      // field.
      if (name.back() == '\0') name.back() = '_';
    }
    // The new length runs from 0 to the full length, so an empty 8-bit name is covered too.
    name.resize(rng() % (name.size() + 1));  // the 8-bit name may be shorter
    const std::vector<uint8_t> enc = EncodeWideName(name, wide);
    ASSERT_EQ(ReferenceDecode(name, enc), wide) << "round " << round;
  }
}

// The four characters need one to four UTF-8 bytes. The last is a surrogate pair in UTF-16 and
// must become one 4-byte sequence, not two of three bytes.
TEST(NameEncoder, Utf8Conversions) {
  const std::u16string wide = u"a\u00e9\u20ac\U0001F600";
  const std::string utf8 = WideToUtf8(wide);
  EXPECT_EQ(utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  std::u16string back;
  ASSERT_TRUE(Utf8ToUtf16(utf8, &back));
  EXPECT_EQ(back, wide);
  // In order: an impossible lead byte, a cut 2-byte and a cut 3-byte sequence, an overlong zero, a
  // lone surrogate and a stray continuation byte.
  for (const char* bad : {"\xFF", "\xC3", "\xE2\x82", "\xC0\x80", "\xED\xA0\x80", "a\x80"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Utf8ToUtf16(bad, &back));
  }
}

}  // namespace
}  // namespace vyk
