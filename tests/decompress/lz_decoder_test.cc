#include "decompress/lz_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "tests/decompress/bit_writer.h"
#include "tests/decompress/lz_test_util.h"

namespace vyk {

namespace {

using test::Alphabet;
using test::Bytes;
using test::DecoderUnderTest;
using test::LzLengths;
using test::LzStreamBuilder;
using test::OutputModel;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A second table set: a complete main code over 'c', 'd', 256, 259 and match symbol 271,
// with single-symbol codes elsewhere.
LzLengths SmallLengths() {
  LzLengths l;
  l.main()[int{'c'}] = 2;
  l.main()[int{'d'}] = 2;
  l.main()[256] = 2;
  l.main()[259] = 3;
  l.main()[271] = 3;
  l.distance()[0] = 1;
  l.low()[0] = 1;
  l.repeat()[0] = 1;
  return l;
}

struct StreamCase {
  const char* name;
  std::function<void(LzStreamBuilder&, OutputModel&)> build;
  int64_t expected_size;  // -1: the model's size
};

// Hand-made streams for the rules where an encoder and a decoder could agree on a mistake.
TEST(LzDecoder, SymbolRules) {
  const StreamCase kCases[] = {
      {"repeat of the last match right after a reset outputs nothing",
       [](LzStreamBuilder& s, OutputModel& m) {
         s.RepeatLast();
         s.Literal('A');
         m.Literal('A');
         s.EndEntry();
       },
       -1},
      {"distance 1 length 10 after one literal gives eleven copies",
       [](LzStreamBuilder& s, OutputModel& m) {
         s.Literal('x');
         s.Match(10, 1);
         m.out = Bytes("xxxxxxxxxxx");
         s.EndEntry();
       },
       -1},
      {"short matches and recent distances, most recent first",
       [](LzStreamBuilder& s, OutputModel& m) {
         for (char c : std::string("abcdefgh")) s.Literal(c), m.Literal(c);
         s.Match(3, 8), m.Copy(3, 8);        // recent 8
         s.Match(3, 2), m.Copy(3, 2);        // recent 2 8
         s.ShortMatch(5), m.Copy(2, 5);      // recent 5 2 8
         s.RepeatDistance(2, 4), m.Copy(4, 8);  // 8 moves to the front: 8 5 2
         s.RepeatDistance(1, 2), m.Copy(2, 5);  // 5 8 2
         s.RepeatDistance(0, 3), m.Copy(3, 5);  // unchanged
         s.RepeatLast(), m.Copy(3, 5);          // last match: length 3, distance 5
         s.RepeatDistance(2, 2), m.Copy(2, 2);  // 2 5 8
         s.RepeatDistance(3, 6), m.Copy(6, 0);  // the fourth slot is still 0: copies itself
         s.EndEntry();
       },
       -1},
      {"distances reaching before the start of the data read zeros",
       [](LzStreamBuilder& s, OutputModel& m) {
         s.Literal('q'), m.Literal('q');
         s.Match(5, 3000), m.Copy(5, 3000);
         s.EndEntry();
       },
       -1},
      {"end of block with bit 15 clear ends the entry before its expected size",
       [](LzStreamBuilder& s, OutputModel& m) {
         for (char c : std::string("abc")) s.Literal(c), m.Literal(c);
         s.EndEntry();
         for (char c : std::string("more")) s.Literal(c);
       },
       100},
      {"output is clipped at the expected size",
       [](LzStreamBuilder& s, OutputModel& m) {
         for (char c : std::string("0123456789")) s.Literal(c);
         s.Match(100, 3);
         m.out = Bytes("0123");
         s.EndEntry();
       },
       4},
      {"a new block with kept lengths decodes with the summed lengths",
       [](LzStreamBuilder& s, OutputModel& m) {
         s.Literal('a'), s.Literal('b');
         s.NextBlock();
         s.Header(SmallLengths(), /*keep_previous=*/true);
         s.Literal('c'), s.Literal('d');
         m.out = Bytes("abcd");
         s.EndEntry();
       },
       -1},
      {"a new block without kept lengths takes them as they stand",
       [](LzStreamBuilder& s, OutputModel& m) {
         s.Literal('a');
         s.NextBlock();
         s.Header(SmallLengths(), /*keep_previous=*/false);
         s.Literal('d'), s.Literal('c');
         s.Match(3, 1);
         m.out = Bytes("adcccc");
         s.EndEntry();
       },
       -1},
      {"a PPM block header that fails (order field 0) ends the entry after the data before it",
       [](LzStreamBuilder& s, OutputModel& m) {
         s.Literal('a'), s.Literal('b');
         m.out = Bytes("ab");
         s.NextBlock();
         s.bits.AlignToByte();
         s.bits.Put(0xA0, 8);
         s.bits.Put(0x00, 8);
       },
       -1},
      {"a filter record ends the entry after the data before it",
       [](LzStreamBuilder& s, OutputModel& m) {
         s.Literal('a'), s.Literal('b');
         m.out = Bytes("ab");
         s.Symbol(Alphabet::kMain, 257);
         s.bits.Put(0x80, 8);
         s.Literal('c');
       },
       -1},
  };
  for (const StreamCase& c : kCases) {
    SCOPED_TRACE(c.name);
    LzStreamBuilder s;
    OutputModel m;
    s.Header(LzLengths::Flat());
    c.build(s, m);
    DecoderUnderTest t;
    int64_t expected = c.expected_size < 0 ? static_cast<int64_t>(m.out.size()) : c.expected_size;
    EXPECT_EQ(t.Entry(s.bits.Finish(), expected), m.out);
  }
}

TEST(LzDecoder, DistanceBonusesApplyToNewDistancesOnly) {
  LzStreamBuilder s;
  OutputModel m;
  s.Header(LzLengths::Flat());
  for (uint8_t b : RandomBytes(270000, 1)) s.Literal(b), m.Literal(b);
  // Coded length 3 each; the bytes produced: 3, 4 (> 8191), 4, 5 (> 262143), then a
  // repeated distance and a repeat of the last match add nothing.
  s.Match(3, 8191), m.Copy(3, 8191);
  s.Match(3, 8192), m.Copy(4, 8192);
  s.Match(3, 262143), m.Copy(4, 262143);
  s.Match(3, 262144), m.Copy(5, 262144);
  s.RepeatDistance(0, 3), m.Copy(3, 262144);
  s.RepeatLast(), m.Copy(3, 262144);
  s.Match(258, 262145), m.Copy(260, 262145);  // the longest match
  s.EndEntry();
  DecoderUnderTest t;
  std::vector<uint8_t> out = t.Entry(s.bits.Finish(), static_cast<int64_t>(m.out.size()) + 50);
  ASSERT_EQ(out.size(), 270000u + 3 + 4 + 4 + 5 + 3 + 3 + 260);
  EXPECT_TRUE(out == m.out);
}

TEST(LzDecoder, LowDistanceRepeatCodeCoversSixteenLongDistances) {
  LzStreamBuilder s;
  OutputModel m;
  s.Header(LzLengths::Flat());
  for (uint8_t b : RandomBytes(300, 2)) s.Literal(b), m.Literal(b);
  s.Match(3, 40), m.Copy(3, 40);        // low bits 7 from the table
  s.Match(3, 72, 16), m.Copy(3, 72);    // code 16: low bits 7 again, 15 more to come
  const uint32_t kSameLow[] = {40, 56, 104, 72, 200};  // (distance - 1 - slot base) & 15 == 7
  for (int i = 0; i < 15; i++) {
    uint32_t d = kSameLow[i % 5];
    s.Match(4, d, /*low=*/-1), m.Copy(4, d);
    if (i == 6) s.Match(3, 6), m.Copy(3, 6);  // short slots neither use nor count the repeat
    if (i == 9) s.ShortMatch(20), m.Copy(2, 20);
  }
  s.Match(3, 33), m.Copy(3, 33);  // the table again: low bits 0
  s.Match(3, 33, 16), m.Copy(3, 33);  // the repeat code reuses the new low bits
  s.EndEntry();
  DecoderUnderTest t;
  EXPECT_EQ(t.Entry(s.bits.Finish(), static_cast<int64_t>(m.out.size())), m.out);
}

TEST(LzDecoder, CodeLengthRunCodes) {
  // Flat lengths written with copy runs (16, 17) and the small table with zero runs
  // (18, 19), the last run cut at the 404th length.
  std::vector<uint32_t> flat = {9,  17, LzStreamBuilder::Raw(7, 127), 17, LzStreamBuilder::Raw(7, 127),
                                17, LzStreamBuilder::Raw(7, 11),  6,  17, LzStreamBuilder::Raw(7, 48),
                                5,  16, LzStreamBuilder::Raw(3, 5),   16, LzStreamBuilder::Raw(3, 5),
                                5,  17, LzStreamBuilder::Raw(7, 16)};
  LzLengths two;  // 'A' and 256 with one bit each
  two.main()[int{'A'}] = 1;
  two.main()[256] = 1;
  std::vector<uint32_t> sparse = {19, LzStreamBuilder::Raw(7, 54),  1,  19, LzStreamBuilder::Raw(7, 127),
                                  19, LzStreamBuilder::Raw(7, 41),  1,  18, LzStreamBuilder::Raw(3, 7),
                                  19, LzStreamBuilder::Raw(7, 127)};
  // My choice for a repeat at the very first length: it repeats a zero length.
  LzLengths first_repeat = LzLengths::Flat();
  for (int i = 0; i < 5; i++) first_repeat.all[i] = 0;
  std::vector<uint32_t> leading = {16, LzStreamBuilder::Raw(3, 2)};
  for (int i = 5; i < 404; i++) leading.push_back(first_repeat.all[i]);

  struct Case {
    const char* name;
    LzLengths lengths;
    std::vector<uint32_t>* symbols;
  } cases[] = {{"copy runs", LzLengths::Flat(), &flat},
               {"zero runs", two, &sparse},
               {"repeat at the first length", first_repeat, &leading}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    LzStreamBuilder s;
    s.Header(c.lengths, false, c.symbols);
    s.Literal('A'), s.Literal('A');
    s.EndEntry();
    DecoderUnderTest t;
    EXPECT_EQ(t.Entry(s.bits.Finish(), 10), Bytes("AA"));
  }
}

TEST(LzDecoder, SolidEntriesKeepWindowDistancesAndTables) {
  DecoderUnderTest t;
  // Entry 1 ends with bit 14 clear: the next solid entry goes on with the same tables.
  LzStreamBuilder s1;
  s1.Header(LzLengths::Flat());
  for (char c : std::string("hello")) s1.Literal(c);
  s1.Match(3, 5);
  s1.EndEntry(/*new_tables_next=*/false);
  EXPECT_EQ(t.Entry(s1.bits.Finish(), 8), Bytes("hellohel"));

  // Entry 2: no block header; the repeated distance (5) and the window come from entry 1.
  LzStreamBuilder s2;
  s2.SetLengths(LzLengths::Flat());
  s2.RepeatDistance(0, 4);
  s2.Literal('!');
  s2.EndEntry(/*new_tables_next=*/true);
  std::vector<uint8_t> stream2 = s2.bits.Finish();
  EXPECT_EQ(t.Entry(stream2, 5, /*solid=*/true), Bytes("lohe!"));

  // Entry 3 follows an end with bit 14 set, so it brings a header; with kept lengths the
  // differences are taken against entry 1's block.
  LzStreamBuilder s3;
  s3.SetLengths(LzLengths::Flat());
  s3.Header(SmallLengths(), /*keep_previous=*/true);
  s3.Literal('d'), s3.Literal('c');
  s3.RepeatDistance(0, 2);  // distance 5 still: "he" of "hellohellohe!dc"
  s3.EndEntry();
  EXPECT_EQ(t.Entry(s3.bits.Finish(), 4, /*solid=*/true), Bytes("dche"));

  // The same header-less stream as a non-solid entry decodes as a table header: no match
  // against history, so not the solid result.
  DecoderUnderTest fresh;
  EXPECT_NE(fresh.Entry(stream2, 5, false), Bytes("lohe!"));
}

TEST(LzDecoder, OnlyMethods29And36Decode) {
  LzStreamBuilder s;
  s.Header(LzLengths::Flat());
  for (char c : std::string("abc")) s.Literal(c);
  s.EndEntry();
  std::vector<uint8_t> stream = s.bits.Finish();
  for (int method : {0, 15, 20, 26, 28, 30, 35, 37, 290, -29}) {
    DecoderUnderTest t;
    EXPECT_TRUE(t.Entry(stream, 3, false, method).empty()) << method;
    EXPECT_EQ(t.io.read_calls, 0) << method;
  }
  for (int method : {29, 36}) {
    DecoderUnderTest t;
    EXPECT_EQ(t.Entry(stream, 3, false, method), Bytes("abc")) << method;
  }
}

// Random literals and matches of every kind over more than one window, decoded with input
// delivered in small pieces, against the byte model.
struct RandomStream {
  LzStreamBuilder s;
  OutputModel m;
  uint32_t recent[4] = {};
  uint32_t last_length = 0, last_distance = 0;

  void Push(uint32_t d) {
    recent[3] = recent[2], recent[2] = recent[1], recent[1] = recent[0], recent[0] = d;
  }
  RandomStream(uint32_t seed, size_t target, const LzLengths& lengths) {
    std::mt19937 rng(seed);
    s.Header(lengths);
    while (m.out.size() < target) {
      uint32_t kind = rng() % 16;
      uint32_t have = static_cast<uint32_t>(std::min<size_t>(m.out.size(), LzDecoder::kWindowSize));
      if (kind < 6 || have < 300) {
        uint8_t b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 'a' + rng() % 3);
        s.Literal(b), m.Literal(b);
      } else if (kind < 10) {
        uint32_t coded = 3 + rng() % (rng() % 4 == 0 ? 256 : 20);
        uint32_t dist = 1 + (rng() % 3 == 0 ? rng() % have : rng() % std::min<uint32_t>(have, 5000));
        if (rng() % 50 == 0) dist = have;  // as far back as possible
        uint32_t length = coded + (dist > 0x1FFF) + (dist > 0x3FFFF);
        s.Match(coded, dist), m.Copy(length, dist);
        Push(dist), last_length = length, last_distance = dist;
      } else if (kind < 12) {
        uint32_t dist = 1 + rng() % 256;
        s.ShortMatch(dist), m.Copy(2, dist);
        Push(dist), last_length = 2, last_distance = dist;
      } else if (kind < 15) {
        int n = static_cast<int>(rng() % 4);
        uint32_t length = 2 + rng() % 256;
        uint32_t dist = recent[n];
        for (int i = n; i > 0; i--) recent[i] = recent[i - 1];
        recent[0] = dist;
        s.RepeatDistance(n, length), m.Copy(length, dist);
        last_length = length, last_distance = dist;
      } else {
        s.RepeatLast();
        if (last_length) m.Copy(last_length, last_distance);
      }
    }
    s.EndEntry();
  }
};

TEST(LzDecoder, RandomStreamsAcrossTheWindowEnd) {
  // Lengths of a different shape: literals 'a'..'c' short, the rest long.
  LzLengths varied;
  for (int i = 0; i < 299; i++) varied.all[i] = 10;
  for (int i = 0; i < 299; i += 37) varied.all[i] = 12;
  varied.main()[int{'a'}] = varied.main()[int{'b'}] = varied.main()[int{'c'}] = 3;
  for (int i = 299; i < 359; i++) varied.all[i] = static_cast<uint8_t>(i < 320 ? 5 : 7);
  for (int i = 359; i < 404; i++) varied.all[i] = 5;
  // Every code 15 bits long: each symbol takes the most input it can, which is what bounds
  // how far the decoder may run between its refill checks.
  LzLengths longest;
  for (int i = 0; i < 404; i++) longest.all[i] = 15;
  struct Case {
    uint32_t seed;
    size_t size;
    LzLengths lengths;
    int chunk;
  } cases[] = {{7, 5u << 20, LzLengths::Flat(), 1 << 30}, {8, 9u << 20, varied, 1000}, {9, 300000, varied, 16},
               {10, 5u << 20, longest, 1 << 30}, {11, 300000, longest, 48}};
  // Both ways of copying short matches, where the processor has the masked one.
  for (bool portable : {false, true}) {
    if (!portable && !LzHasMaskedCopy()) continue;
    LzForcePortableCopies(portable);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "seed " << c.seed << (portable ? ", portable copies" : ", masked copies"));
      RandomStream r(c.seed, c.size, c.lengths);
      DecoderUnderTest t(c.chunk);
      std::vector<uint8_t> out = t.Entry(r.s.bits.Finish(), static_cast<int64_t>(r.m.out.size()));
      ASSERT_EQ(out.size(), r.m.out.size());
      EXPECT_TRUE(out == r.m.out);
    }
  }
  LzForcePortableCopies(false);
}

// Copies from nearly a whole window back read the oldest bytes, which lie just ahead of the
// window position, where the output that follows goes next: each copy must read them before
// they are overwritten, whether a long run of literals or long matches follow it.
TEST(LzDecoder, CopiesFromNearlyAWindowBackReadTheBytesBeforeLaterOutput) {
  constexpr uint32_t kWindow = LzDecoder::kWindowSize;
  LzStreamBuilder s;
  OutputModel m;
  s.Header(LzLengths::Flat());
  for (uint8_t b : RandomBytes(kWindow + 1000, 5)) s.Literal(b), m.Literal(b);
  uint32_t seed = 6;
  for (uint32_t ahead : {0u, 1u, 259u, 1000u, 66000u, 67071u, 67072u, 67073u, 70000u, 100000u, 300000u}) {
    for (bool literals_after : {true, false}) {
      const uint32_t distance = kWindow - ahead;
      s.Match(30, distance), m.Copy(30 + 2, distance);
      if (literals_after) {
        for (uint8_t b : RandomBytes(120000, seed++)) s.Literal(b), m.Literal(b);
      } else {
        for (int i = 0; i < 300; i++) s.Match(258, 7), m.Copy(258, 7);
      }
    }
  }
  s.EndEntry();
  const std::vector<uint8_t> stream = s.bits.Finish();
  for (bool portable : {false, true}) {
    if (!portable && !LzHasMaskedCopy()) continue;
    LzForcePortableCopies(portable);
    SCOPED_TRACE(portable ? "portable copies" : "masked copies");
    DecoderUnderTest t;
    std::vector<uint8_t> out = t.Entry(stream, static_cast<int64_t>(m.out.size()));
    ASSERT_EQ(out.size(), m.out.size());
    EXPECT_TRUE(out == m.out);
  }
  LzForcePortableCopies(false);
}

TEST(LzDecoder, MatchThatFillsTheLastFreeBytesIsNotLost) {
  // The window is written out before a single symbol could fill it completely: 260 free
  // bytes are left when the longest match comes.
  LzStreamBuilder s;
  OutputModel m;
  s.Header(LzLengths::Flat());
  for (uint8_t b : RandomBytes(300000, 3)) s.Literal(b), m.Literal(b);
  const uint32_t target = LzDecoder::kWindowSize - 260;
  while (m.out.size() + 258 <= target) s.Match(258, 7), m.Copy(258, 7);
  while (m.out.size() < target) s.Literal('z'), m.Literal('z');
  s.Match(258, 300000), m.Copy(260, 300000);
  s.Literal('!'), m.Literal('!');
  s.EndEntry();
  DecoderUnderTest t;
  std::vector<uint8_t> out = t.Entry(s.bits.Finish(), static_cast<int64_t>(m.out.size()));
  ASSERT_EQ(out.size(), m.out.size());
  EXPECT_TRUE(out == m.out);
}

TEST(LzDecoder, InputThatEndsWithoutAnEndMarkDecodesZerosThenStops) {
  // Two one-bit literals: bit 0 is 'y', bit 1 is 'z', so every input bit is one output byte.
  // The input is several buffer fills long and has no end of entry: past its last byte the
  // decoder reads zeros (never stale bytes of an earlier fill, which would show as 'z') and
  // stops within a byte or two.
  LzLengths l;
  l.main()[int{'y'}] = 1;
  l.main()[int{'z'}] = 1;
  LzStreamBuilder s;
  OutputModel m;
  s.Header(l);
  std::mt19937 rng(5);
  while (s.bits.bit_count() < 70000 * 8 + 3) {
    uint8_t b = (rng() & 1) ? 'z' : 'y';
    s.Literal(b), m.Literal(b);
  }
  const std::vector<uint8_t> stream = s.bits.Finish(0);
  for (int chunk : {1 << 30, 4096, 1000, 16}) {
    DecoderUnderTest t(chunk);
    std::vector<uint8_t> out = t.Entry(stream, static_cast<int64_t>(m.out.size()) + 1000);
    ASSERT_GT(out.size(), m.out.size()) << chunk;
    EXPECT_LE(out.size(), m.out.size() + 16) << chunk;
    EXPECT_TRUE(std::equal(m.out.begin(), m.out.end(), out.begin())) << chunk;
    for (size_t i = m.out.size(); i < out.size(); i++) ASSERT_EQ(out[i], 'y') << chunk << " " << i;
  }
}

}  // namespace
}  // namespace vyk
