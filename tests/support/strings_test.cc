/*
 * Exercises a growable array, byte-string helpers, conversions and searches on 16-bit strings, and
 * a text list whose entries may carry a wide partner. Small helpers turn literals into
 * zero-terminated wide input and turn results back into vectors, which gtest can compare and
 * print. Expected capacities, offsets and return values are written as exact literals, so changing
 * a growth step or a return convention fails here even when the contents stay right.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/grow_array.h"
#include "support/strings.h"
#include "support/text_list.h"
#include "support/wide.h"

namespace vyk {
namespace {

std::vector<WideChar> W(std::initializer_list<WideChar> units) { return std::vector<WideChar>(units); }
// Drops the terminator, so a result compares equal to a W list written without a trailing zero.
// The input must be terminated.
std::vector<WideChar> WideOf(const WideChar* w) { return std::vector<WideChar>(w, w + WideLength(w)); }
std::vector<WideChar> WideFromAscii(const char* s) {
  std::vector<WideChar> w;
  // The cast stops bytes above 0x7F from sign-extending: 0xE9 becomes 0x00E9 here, while
  // NarrowToWide gives 0xFFE9.
  for (; *s; ++s) w.push_back(static_cast<unsigned char>(*s));
  w.push_back(0);
  return w;
}

TEST(GrowArray, GrowsByAQuarterPlus32OrToTheNeededCount) {
  GrowArray<int> a;
  a.Add(1);
  EXPECT_EQ(a.Capacity(), 32u);
  a.Add(32);  // 33 needed > 32: capacity 32 + 8 + 32
  EXPECT_EQ(a.Capacity(), 72u);
  a.Add(500);  // needed 533 beats 72 + 18 + 32
  EXPECT_EQ(a.Capacity(), 533u);
  EXPECT_EQ(a.Size(), 533u);
  for (size_t i = 0; i < a.Size(); ++i) ASSERT_EQ(a[i], 0) << i;  // added elements are zeroed
  // Size and capacity are both 533 at this point, so this push has to grow the array again.
  a.Push(7);
  EXPECT_EQ(a[533], 7);
  GrowArray<int> copy = a;
  // Writing through the copy must leave the source alone, so the two cannot share storage.
  copy[0] = 5;
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(copy.Size(), 534u);
  a.Reset();
  EXPECT_EQ(a.Size(), 0u);
  EXPECT_EQ(a.data(), nullptr);
}

// Adding an element of the array itself at the moment it has to grow: the source must be read
// before the memory moves (the sanitized build sees a use after free otherwise).
TEST(GrowArray, AddingItsOwnElementsWhileGrowing) {
  GrowArray<int> a;
  // Fills the first allocation of 32 exactly, so the next Push has to move the memory while its
  // argument still refers to element 5.
  a.Add(32);
  a[5] = 55;
  ASSERT_EQ(a.Size(), a.Capacity());
  a.Push(a[5]);
  EXPECT_EQ(a[32], 55);

  GrowArray<int> b;
  for (int i = 0; i < 32; ++i) b.Push(i);
  ASSERT_EQ(b.Size(), b.Capacity());
  // Needs 34 slots with 32 available, so the capacity becomes 32 + 8 + 32 = 72 while the source
  // lies in the old block.
  b.Append(b.data() + 30, 2);
  // 34 + 34 = 68 fits in 72, so this one copies within the same block.
  b.Append(b.data(), b.Size());  // doubles the contents
  ASSERT_EQ(b.Size(), 68u);
  EXPECT_EQ(b[32], 30);
  EXPECT_EQ(b[33], 31);
  for (size_t i = 0; i < 34; ++i) EXPECT_EQ(b[34 + i], b[i]) << i;
}

TEST(Strings, BoundedCopyCaseAndTrim) {
  char buffer[6];
  memset(buffer, 'x', sizeof(buffer));
  CopyBounded(buffer, "abc", sizeof(buffer));
  EXPECT_EQ(std::string(buffer, 6), std::string("abc\0\0\0", 6));  // zero padded
  // The size counts the terminator: 6 bytes hold five characters and a zero.
  CopyBounded(buffer, "abcdefgh", sizeof(buffer));
  EXPECT_STREQ(buffer, "abcde");

  EXPECT_EQ(CompareNoCase("abc", "ABC"), 0);
  EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
  EXPECT_GT(CompareNoCase("b", "A"), 0);
  EXPECT_NE(CompareNoCase("\x84", "\x8E"), 0);   // no case mapping above 0x7F
  // 0xE9 is 233 and sorts after 'a' (97); as a signed char it would be -23 and sort before it.
  EXPECT_GT(CompareNoCase("\xE9", "a"), 0);       // compared as unsigned bytes
  EXPECT_EQ(CompareNoCaseN("abcX", "ABCy", 3), 0);
  std::string long_a(3000, 'a'), long_b(3000, 'a');
  long_b[2500] = 'b';
  EXPECT_EQ(CompareNoCase(long_a.c_str(), long_b.c_str()), 0);  // only 2047 bytes count

  char s[] = "Mixed\xE9z";
  EXPECT_STREQ(UpperCaseInPlace(s), "MIXED\xE9Z");
  EXPECT_STREQ(LowerCaseInPlace(s), "mixed\xE9z");

  char t1[] = "x\r\n\r\n";
  EXPECT_STREQ(TrimLineEnd(t1), "x");
  // Only line-end characters go; the space before the newline stays.
  char t2[] = "x \n";
  EXPECT_STREQ(TrimLineEnd(t2), "x ");

  char same[] = "keep";
  // Source and destination are the same pointer, and the text must survive.
  CopyIfDifferent(same, same);
  EXPECT_STREQ(same, "keep");
  EXPECT_STREQ(CopyToSharedBuffer("shared"), "shared");
}

TEST(Wide, Utf8Decoding) {
  struct Case {
    const char* input;
    // Room in wide units, terminator included. With 3, 'A' plus a surrogate pair would need 4, so
    // the pair is dropped whole instead of being split.
    size_t size;
    // Expected units without the terminator. U+1F600 less 0x10000 is 0xF600: the upper ten bits
    // 0x3D give 0xD83D, the lower ten 0x200 give 0xDE00.
    std::vector<WideChar> expected;
  } cases[] = {
      {"A\xC3\xA9", 10, W({0x41, 0xE9})},
      {"\xE2\x82\xAC", 10, W({0x20AC})},
      {"\xF0\x9F\x98\x80", 10, W({0xD83D, 0xDE00})},
      {"\x41\xFF\x42", 10, W({0x41})},          // invalid lead byte stops
      {"\x41\xBF\x42", 10, W({0x41})},          // stray continuation byte stops
      {"\xE2\x82", 10, W({})},                   // missing continuation byte
      {"\xC3\x41", 10, W({})},                   // continuation byte of the wrong form
      {"AB", 2, W({0x41})},                       // room for one unit only
      {"A\xF0\x9F\x98\x80", 3, W({0x41})},       // no room for the second surrogate
      {"\xF4\x90\x80\x80", 10, W({})},           // above 0x10FFFF
      {"\xC0\x80Z", 10, W({})},                  // overlong zero ends the string early
  };
  for (const Case& c : cases) {
    WideChar out[16];
    // A nonzero fill, so a zero found later must have been written by the decoder.
    for (WideChar& u : out) u = 0xAAAA;
    Utf8ToWide(c.input, out, c.size);
    EXPECT_EQ(WideOf(out), c.expected) << c.input;
    ASSERT_LT(c.expected.size(), c.size);
    EXPECT_EQ(out[c.expected.size()], 0) << c.input;  // always terminated
  }
}

TEST(Wide, ConversionsAndSearches) {
  WideChar w[8];
  uint8_t bytes[16];
  NarrowToWide("\xE9", w, 8);
  EXPECT_EQ(w[0], 0xFFE9);  // sign extended
  WideToBytesLE(w, bytes, 8);
  EXPECT_EQ(bytes[0], 0xE9);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[3], 0);
  WideChar back[8];
  BytesLEToWide(bytes, back, 8);
  EXPECT_EQ(WideCompare(back, w), 0);
  char narrow[8];
  // Only the low byte survives, so 0xFFE9 returns to 0xE9.
  WideToNarrow(w, narrow, 8);
  EXPECT_EQ(narrow[0], '\xE9');

  auto ab = WideFromAscii("ab"), a = WideFromAscii("a"), num = WideFromAscii("123a"), neg = WideFromAscii("-5");
  EXPECT_EQ(WideCompare(ab.data(), a.data()), 1);
  EXPECT_EQ(WideCompare(a.data(), ab.data()), -1);
  // Parsing stops at the first non-digit: "123a" gives 123, and "-5" gives 0 because it starts
  // with one.
  EXPECT_EQ(WideToUInt(num.data()), 123u);
  EXPECT_EQ(WideToUInt(neg.data()), 0u);
  auto big = WideFromAscii("4294967297");
  EXPECT_EQ(WideToUInt(big.data()), 1u);  // wraps modulo 2^32

  auto path = WideFromAscii("a/b\\c/d");
  auto seps = WideFromAscii("\\/");
  EXPECT_EQ(WideFindChar(path.data(), '/') - path.data(), 1);
  EXPECT_EQ(WideFindLastChar(path.data(), '/') - path.data(), 5);
  // The search starts past the slash at index 1, so the first separator of either kind is the
  // backslash at 3.
  EXPECT_EQ(WideFindAny(path.data() + 2, seps.data()) - path.data(), 3);
  // Unlike strchr, a search for zero does not return the terminator.
  EXPECT_EQ(WideFindChar(path.data(), 0), nullptr);
  EXPECT_EQ(WideFindChar(path.data(), 'z'), nullptr);

  // Copying up to n: no terminator of its own when n characters are copied first.
  WideChar dest[6] = {9, 9, 9, 9, 9, 9};
  WideCopyN(dest, ab.data(), 1);
  EXPECT_EQ(dest[0], 'a');
  EXPECT_EQ(dest[1], 9);
  WideCopy(dest, ab.data());
  WideAppend(dest, a.data());
  auto aba = WideFromAscii("aba");
  EXPECT_EQ(WideCompare(dest, aba.data()), 0);
  EXPECT_EQ(WideLength(NullToEmptyW(nullptr)), 0u);
}

TEST(TextList, CursorWithWidePartners) {
  TextList list;
  const char* s = "x";
  const WideChar* w = nullptr;
  // On an empty list the call also overwrites s, which pointed at "x", with null.
  EXPECT_FALSE(list.NextEntry(&s, &w));
  EXPECT_EQ(s, nullptr);

  auto upper_bc = WideFromAscii("BC");
  WideChar empty[1] = {0};
  // The return value is the byte offset of the new string: "a" takes 2 bytes with its zero, "bc"
  // takes 3, hence 0, 2, 5.
  EXPECT_EQ(list.AppendString("a"), 0);
  EXPECT_EQ(list.AppendString("bc", upper_bc.data()), 2);
  // An empty partner counts as none: reading this entry back gives a null w.
  EXPECT_EQ(list.AppendString("d", empty), 5);
  EXPECT_EQ(list.Count(), 3);

  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(list.NextEntry(&s, &w));
    EXPECT_STREQ(s, "a");
    EXPECT_EQ(w, nullptr);
    ASSERT_TRUE(list.NextEntry(&s, &w));
    EXPECT_STREQ(s, "bc");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(WideCompare(w, upper_bc.data()), 0);
    ASSERT_TRUE(list.NextEntry(&s, &w));
    EXPECT_STREQ(s, "d");
    EXPECT_EQ(w, nullptr);
    EXPECT_FALSE(list.NextEntry(&s, &w));
    list.ResetCursor();
  }

  // Skipping a partner without asking for it keeps the cursor in step.
  EXPECT_STREQ(list.NextString(), "a");
  EXPECT_STREQ(list.NextString(), "bc");
  // Appending in the middle of a walk must not move the cursor: "d" still comes next, then "e"
  // with its partner.
  list.AppendString("e", upper_bc.data());
  ASSERT_TRUE(list.NextEntry(&s, &w));
  EXPECT_STREQ(s, "d");
  ASSERT_TRUE(list.NextEntry(&s, &w));
  EXPECT_STREQ(s, "e");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(WideCompare(w, upper_bc.data()), 0);

  list.ResetCursor();
  char buffer[4];
  WideChar wide_buffer[4] = {7, 7, 7, 7};
  ASSERT_TRUE(list.CopyNextString(buffer, wide_buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), std::string("a\0\0\0", 4));
  // An entry without a partner yields an empty wide string, replacing the 7 put there before.
  EXPECT_EQ(wide_buffer[0], 0);
  ASSERT_TRUE(list.CopyNextString(buffer, wide_buffer, 4));
  EXPECT_EQ(wide_buffer[0], 'B');
  // "d" and "e" are still unread, so false here comes from the null buffers, not from the end of
  // the list.
  EXPECT_FALSE(list.CopyNextString(nullptr, nullptr, 4));

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.NextString(), nullptr);
}

}  // namespace
}  // namespace vyk
