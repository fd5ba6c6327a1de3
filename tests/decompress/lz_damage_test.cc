// Damaged and hostile streams: truncation, bit flips, garbage, failing pipes. Run under
// the sanitizer build these catch reads and writes outside the decoder's buffers; here they
// check that plain output never exceeds the expected size and that decoding ends.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <random>
#include <string>

#include "fuzz/lz_fuzz_input.h"
#include "tests/decompress/bit_writer.h"
#include "tests/decompress/lz_test_util.h"

namespace vyk {
namespace {

using test::Alphabet;
using test::Bytes;
using test::DecoderUnderTest;
using test::LzLengths;
using test::LzStreamBuilder;

// A small stream with every symbol kind, two blocks and both end forms' neighbours.
std::vector<uint8_t> SmallStream(std::vector<uint8_t>* expected) {
  LzStreamBuilder s;
  test::OutputModel m;
  s.Header(LzLengths::Flat());
  for (char c : std::string("the quick brown fox ")) s.Literal(c), m.Literal(c);
  s.Match(5, 20), m.Copy(5, 20);
  s.ShortMatch(4), m.Copy(2, 4);
  s.RepeatDistance(1, 6), m.Copy(6, 20);
  s.RepeatLast(), m.Copy(6, 20);
  s.Match(12, 33), m.Copy(12, 33);
  s.NextBlock();
  LzLengths second = LzLengths::Flat();
  for (int i = 0; i < 128; i++) second.all[i] = 8;
  for (int i = 128; i < 299; i++) second.all[i] = 10;
  s.Header(second, true);
  for (char c : std::string("jumps")) s.Literal(c), m.Literal(c);
  s.Match(40, 1), m.Copy(40, 1);
  s.Match(4, 33, 16), m.Copy(4, 33);  // a new block starts with previous low bits 0
  s.EndEntry();
  *expected = m.out;
  return s.bits.Finish(0);
}

TEST(LzDamage, TruncationAtEveryLength) {
  std::vector<uint8_t> expected;
  std::vector<uint8_t> stream = SmallStream(&expected);
  for (int chunk : {1 << 30, 16}) {
    DecoderUnderTest t(chunk);
    EXPECT_EQ(t.Entry(stream, static_cast<int64_t>(expected.size())), expected);
    for (size_t cut = 0; cut < stream.size(); cut++) {
      std::vector<uint8_t> part(stream.begin(), stream.begin() + cut);
      std::vector<uint8_t> out = t.Entry(part, static_cast<int64_t>(expected.size()));
      ASSERT_LE(out.size(), expected.size()) << cut;
      // What comes out before the cut is the stream's own data: the bytes decoded from
      // whole symbols match; only the last few may come from the zeros past the end.
      size_t same = 0;
      while (same < out.size() && out[same] == expected[same]) same++;
      EXPECT_GE(same + 300, out.size()) << cut;
    }
  }
}

TEST(LzDamage, BitFlipsAndGarbage) {
  std::vector<uint8_t> expected;
  std::vector<uint8_t> stream = SmallStream(&expected);
  std::mt19937 rng(99);
  DecoderUnderTest t(64);
  for (int trial = 0; trial < 3000; trial++) {
    std::vector<uint8_t> bad = stream;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; f++) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    int64_t limit = trial % 3 == 0 ? 1 << 22 : static_cast<int64_t>(expected.size());
    bool solid = trial % 5 == 0;  // carry damaged state into the next entry as well
    ASSERT_LE(static_cast<int64_t>(t.Entry(bad, limit, solid).size()), limit) << trial;
  }
  for (int trial = 0; trial < 300; trial++) {
    std::vector<uint8_t> garbage(rng() % 2000);
    for (auto& b : garbage) b = static_cast<uint8_t>(rng());
    if (!garbage.empty()) garbage[0] &= 0x7F;  // an LZ block header, so the tables get built
    ASSERT_LE(t.Entry(garbage, 100000, trial % 2 == 0).size(), 100000u) << trial;
  }
}

TEST(LzDamage, PipeFailureEndsTheEntryWithWhatWasDecoded) {
  // Enough literals that decoding needs a second read, which fails.
  LzStreamBuilder s;
  s.Header(LzLengths::Flat());
  for (int i = 0; i < 40000; i++) s.Literal(static_cast<uint8_t>('a' + i % 26));
  s.EndEntry();
  DecoderUnderTest t;
  t.io.set_fail_after(1);
  std::vector<uint8_t> out = t.Entry(s.bits.Finish(), 40000);
  EXPECT_GT(out.size(), 20000u);
  EXPECT_LT(out.size(), 40000u);
  for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], 'a' + i % 26) << i;

  // A pipe that fails at once: nothing is decoded.
  DecoderUnderTest first;
  first.io.set_fail_after(0);
  EXPECT_TRUE(first.Entry(s.bits.Finish(), 40000).empty());
}

TEST(LzDamage, LongRunFromOneBitSymbolsStopsAtTheExpectedSize) {
  // Every symbol a one-bit repeat of a 258-byte match: output is cut at the expected size
  // and decoding returns without reading the rest.
  LzLengths l;
  l.main()[258] = 1;
  l.main()[271 + 27] = 1;
  l.distance()[0] = 1;
  LzStreamBuilder s;
  s.Header(l);
  s.Match(258, 1);
  for (int i = 0; i < 200000; i++) s.RepeatLast();
  DecoderUnderTest t;
  std::vector<uint8_t> out = t.Entry(s.bits.Finish(), 10 << 20);
  EXPECT_EQ(out.size(), size_t{10} << 20);
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(LzFuzzCorpus, ReplaysWithinBounds) {
  const std::string dir = std::string(VYK_SOURCE_DIR) + "/fuzz/corpus/lz";
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  int files = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string name = e->d_name;
    std::vector<uint8_t> input = ReadFile(dir + "/" + name);
    test::LzFuzzResult r = test::RunLzFuzzInput(input.data(), input.size());
    for (int i = 0; i < 2; i++) EXPECT_LE(static_cast<int64_t>(r.written[i] - r.filtered[i]), r.expected_size) << name;
    // Seeds made from valid streams keep their meaning.
    if (name == "solid-pair") {
      EXPECT_EQ(r.output[0], Bytes("hellohel")) << name;
      EXPECT_EQ(r.output[1], Bytes("lohe!")) << name;
    }
    files++;
  }
  closedir(d);
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace vyk
