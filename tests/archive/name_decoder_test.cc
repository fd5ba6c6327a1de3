// The encoded 16-bit name form: the worked cases, its bounds, and agreement with the writer's
// encoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "archive/name_decoder.h"

namespace vyk {
namespace {

std::u16string Decode(const std::string& name, const std::vector<uint8_t>& encoded, size_t capacity = 1024) {
  std::vector<uint16_t> out(capacity, 0xEEEE);
  NameDecoder decoder;
  decoder.DecodeName(name.c_str(), name.size() + 1, encoded.data(), encoded.size(), out.data(), capacity);
  std::u16string s;
  for (size_t i = 0; i < capacity && out[i] != 0; ++i) s.push_back(static_cast<char16_t>(out[i]));
  return s;
}

TEST(NameDecoder, StepKinds) {
  struct Case {
    const char* label;
    std::string name;
    std::vector<uint8_t> encoded;
    std::u16string expected;
  };
  const Case cases[] = {
      {"copy_from_name", "abc", {0x00, 0xC0, 0x01}, u"abc"},
      {"high_byte", "", {0x04, 0x40, 0x16}, u"\u0416"},
      {"explicit_character", "", {0x00, 0x80, 0x3A, 0x04}, u"\u043A"},
      {"corrected_copy", "AB?", {0x04, 0xC0, 0x81, 0x20}, u"\u0461\u0462\u045F"},
      {"low_byte", "", {0x00, 0x00, 'x', 'y'}, u"xy"},
      // A plain copy widens with the sign: 0xE9 becomes 0xFFE9.
      {"sign_extended_copy", "\xE9" "a", {0x00, 0xC0, 0x00}, u"\uFFE9a"},
      // Four steps per flag byte, then a new flag byte.
      {"second_flag_byte", "", {0x00, 0x00, 'a', 'b', 'c', 'd', 0x40, 'e'}, u"abcde"},
      {"mixed", "xyz", {0x04, 0x24, 'x', 0x16, 0x04, 'z'}, u"x\u0416\u047A"},
      {"too_short", "abc", {0x00}, u""},
      {"empty", "abc", {}, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.name, c.encoded), c.expected) << c.label;
}

TEST(NameDecoder, MissingBytesReadAsZero) {
  // Kind 2 with its second byte missing; kind 3 running past the 8-bit name and past the
  // encoded bytes: all read zeros, nothing outside the buffers.
  EXPECT_EQ(Decode("", {0x00, 0x80, 0x41}), u"A");
  EXPECT_EQ(Decode("ab", {0x00, 0xC0, 0x03}), u"ab");  // five copies, name bytes 3..5 are 0
  std::u16string corrected = Decode("a", {0x01, 0xC0, 0x81, 0x01});
  EXPECT_EQ(corrected, std::u16string(u"\u0162\u0101\u0101"));
}

TEST(NameDecoder, OutputIsBoundedByCapacity) {
  // 0xC0/0xFF steps copy 129 characters each; far more than fits.
  std::vector<uint8_t> encoded = {0x00};
  for (int i = 0; i < 40; ++i) {
    encoded.insert(encoded.end(), {0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00});
  }
  std::string name(2000, 'n');
  EXPECT_EQ(Decode(name, encoded, 1024).size(), 1023u);
  EXPECT_EQ(Decode(name, encoded, 5).size(), 4u);
  EXPECT_EQ(Decode(name, encoded, 1).size(), 0u);
  // The exact character count must also stop at the capacity for explicit steps.
  std::vector<uint8_t> explicit_steps = {0x00};
  for (int i = 0; i < 600; ++i) explicit_steps.insert(explicit_steps.end(), {0x00, 'a', 'b', 'c', 'd'});
  std::vector<uint16_t> out(1024 + 8, 0xEEEE);
  NameDecoder decoder;
  decoder.DecodeName("", 1, explicit_steps.data(), explicit_steps.size(), out.data(), 1024);
  EXPECT_EQ(out[1022], 'c');
  EXPECT_EQ(out[1023], 0);
  EXPECT_EQ(out[1024], 0xEEEE);
}

TEST(NameDecoder, AgreesWithTheWritersEncoder) {
  struct Pair {
    std::string name;
    std::u16string wide;
  };
  const Pair pairs[] = {
      {"plain.txt", u"plain.txt"},
      {"caf?.txt", u"caf\u00E9.txt"},
      {"????", u"\u0416\u0443\u043A\u0438"},
      {"a?b?c", u"a\u4E2Db\u6587c"},
      {"mix_??_x", u"mix_\u00E4\u0416_x"},
      {"", u"\u3042\u3044"},
  };
  for (const Pair& p : pairs) {
    std::vector<uint8_t> encoded = EncodeWideName(p.name, p.wide);
    EXPECT_EQ(Decode(p.name, encoded), p.wide) << p.name;
  }
}

}  // namespace
}  // namespace vyk
