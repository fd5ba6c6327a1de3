// Round trips of the compressor through the real decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/pack_lz/lz_test_support.h"

namespace vyk {
namespace {

constexpr uint32_t kTestWindow = LzDecoder::kWindowSize;

std::vector<uint8_t> Runs() {
  std::vector<uint8_t> v;
  TestRandom r(3);
  while (v.size() < 300000) v.insert(v.end(), 1 + r.Below(700), static_cast<uint8_t>(r.Below(3)));
  v.insert(v.end(), 200000, 'a');
  return v;
}

// Random blocks repeated at distances just below, at and above both length-bonus limits.
std::vector<uint8_t> BonusDistances() {
  std::vector<uint8_t> v = RandomBytes(300000, 11);
  TestRandom r(12);
  for (uint32_t distance : {8191u, 8192u, 8193u, 262143u, 262144u, 262145u}) {
    for (int i = 0; i < 40; ++i) {
      size_t at = 262200 + r.Below(30000);
      uint32_t length = 3 + r.Below(8);
      for (uint32_t k = 0; k < length; ++k) v[at + k] = v[at + k - distance];
    }
  }
  return v;
}

// More than 4 MiB: the decoder's window wraps, and data repeats from nearly a whole window
// back as well as from the last few kilobytes.
std::vector<uint8_t> WindowWrap() {
  std::vector<uint8_t> v = RandomBytes(1 << 20, 21);
  std::vector<uint8_t> text = TextBytes(3 << 20, 22);
  v.insert(v.end(), text.begin(), text.end());
  // A copy of the start lies 4194304 - 5 bytes on (so distances just under the window).
  v.resize(kTestWindow - 5);
  std::vector<uint8_t> head(v.begin(), v.begin() + (1 << 20));
  v.insert(v.end(), head.begin(), head.end());
  std::vector<uint8_t> more = RecordBytes(2 << 20, 23);
  v.insert(v.end(), more.begin(), more.end());
  return v;
}

struct Case {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  bool large = false;  // level 5 searches like level 4, only deeper; large inputs skip it
};

const Case kCases[] = {
    {"empty", [] { return std::vector<uint8_t>(); }},
    {"one_byte", [] { return std::vector<uint8_t>{0x5A}; }},
    {"two_bytes", [] { return std::vector<uint8_t>{7, 7}; }},
    {"short_repeats", [] { return std::vector<uint8_t>{'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'a', 'b', 'c'}; }},
    {"runs", Runs},
    {"text", [] { return TextBytes(400000, 1); }},
    {"random", [] { return RandomBytes(100000, 2); }},
    {"records", [] { return RecordBytes(300000, 3); }},
    {"bonus_distances", BonusDistances},
    {"window_wrap", WindowWrap, true},
};

class LevelsRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(LevelsRoundTrip, EveryInputDecodesExactly) {
  for (const Case& c : kCases) {
    if (c.large && GetParam() == 5) continue;
    SCOPED_TRACE(c.name);
    LzOptions options;
    options.level = GetParam();
    std::vector<uint8_t> data = c.make();
    LzStats stats;
    EXPECT_TRUE(RoundTrip(options, data, &stats));
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelsRoundTrip, ::testing::Values(1, 2, 3, 4, 5));

// A block of random bytes, a gap and the same block again, the copy `distance` bytes after
// the original. The gap is a run of zeros, which the fast levels code as long matches
// without hashing their inside, so the original's positions are still in their table.
std::vector<uint8_t> CopyAcrossGap(uint32_t distance) {
  const std::vector<uint8_t> block = RandomBytes(65536, 24);
  std::vector<uint8_t> v(distance + block.size(), 0);
  std::copy(block.begin(), block.end(), v.begin());
  std::copy(block.begin(), block.end(), v.begin() + distance);
  return v;
}

TEST_P(LevelsRoundTrip, CopiesReachExactlyTheWindowAndNoFurther) {
  LzOptions options;
  options.level = GetParam();
  LzStats stats;
  size_t packed = 0;
  ASSERT_TRUE(RoundTrip(options, CopyAcrossGap(kTestWindow), &stats, &packed));
  EXPECT_EQ(stats.max_distance, kTestWindow);
  EXPECT_LT(packed, 65536u + 8192u);  // the copy costs next to nothing
  ASSERT_TRUE(RoundTrip(options, CopyAcrossGap(kTestWindow + 1), &stats, &packed));
  EXPECT_LT(stats.max_distance, kTestWindow);
  EXPECT_GT(packed, 2 * 65536u);  // one byte too far: the copy is coded again
}

// Generated data of the kinds that give each parser its choices: literals, runs, copies at
// distances just used (the recent-distance forms), at short distances and from far back.
std::vector<uint8_t> Generated(TestRandom& r, size_t size) {
  std::vector<uint8_t> v;
  uint32_t recent[2] = {1, 1};
  while (v.size() < size) {
    const uint32_t kind = r.Below(8);
    const uint32_t length = 1 + r.Below(kind < 2 ? 40 : 300);
    if (kind == 0 || v.empty()) {
      for (uint32_t k = 0; k < length; ++k) v.push_back(static_cast<uint8_t>(r.Below(kind == 0 ? 256 : 4)));
    } else if (kind == 1) {
      v.insert(v.end(), length, static_cast<uint8_t>(r.Next()));
    } else {
      uint32_t distance = kind < 4 ? recent[kind - 2] : kind < 6 ? 1 + r.Below(300) : 1 + r.Below(static_cast<uint32_t>(v.size()));
      if (distance > v.size()) distance = static_cast<uint32_t>(v.size());
      recent[1] = recent[0];
      recent[0] = distance;
      for (uint32_t k = 0; k < length; ++k) v.push_back(v[v.size() - distance]);
    }
  }
  v.resize(size);
  return v;
}

TEST(LzRoundTrip, GeneratedEntriesAtEveryLevel) {
  TestRandom r(77);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::vector<uint8_t>> entries;
    std::vector<bool> solid;
    const int count = 1 + static_cast<int>(r.Below(4));
    for (int i = 0; i < count; ++i) {
      entries.push_back(Generated(r, r.Below(4) == 0 ? r.Below(16) : 1 + r.Below(150000)));
      solid.push_back(i > 0 && r.Below(3) != 0);
    }
    for (int level = 1; level <= 5; ++level) {
      LzOptions options;
      options.level = level;
      ASSERT_TRUE(RoundTrip(options, entries, solid)) << "round " << round << ", level " << level;
    }
  }
}

TEST(LzRoundTrip, DistancesAtTheBonusLimitsUseTheLengthBonus) {
  LzOptions options;
  LzStats stats;
  ASSERT_TRUE(RoundTrip(options, BonusDistances(), &stats));
  EXPECT_GT(stats.bonus_one, 0u);
  EXPECT_GT(stats.bonus_two, 0u);
}

TEST(LzRoundTrip, WindowWrapUsesNearlyWholeWindowDistances) {
  LzOptions options;
  LzStats stats;
  ASSERT_TRUE(RoundTrip(options, WindowWrap(), &stats));
  EXPECT_GT(stats.max_distance, kTestWindow - 4096);
  EXPECT_LE(stats.max_distance, kTestWindow);
}

TEST(LzRoundTrip, CompressesTextAndKeepsRandomDataNearItsSize) {
  LzOptions options;
  size_t packed = 0;
  std::vector<uint8_t> text = TextBytes(400000, 5);
  ASSERT_TRUE(RoundTrip(options, text, nullptr, &packed));
  EXPECT_LT(packed, text.size() * 35 / 100);
  std::vector<uint8_t> random = RandomBytes(200000, 6);
  ASSERT_TRUE(RoundTrip(options, random, nullptr, &packed));
  EXPECT_LT(packed, random.size() + random.size() / 100 + 200);
  std::vector<uint8_t> zeros(1 << 20, 0);
  ASSERT_TRUE(RoundTrip(options, zeros, nullptr, &packed));
  EXPECT_LT(packed, 1000u);
}

}  // namespace
}  // namespace vyk
