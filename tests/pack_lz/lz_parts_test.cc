// Slot tables, Huffman lengths, forced symbol forms, solid entries and table headers.
#include <gtest/gtest.h>

#include <algorithm>

#include "pack/huffman_builder.h"
#include "pack/lz_symbols.h"
#include "tests/pack_lz/lz_test_support.h"

namespace vyk {
namespace {

TEST(LzSlots, EveryValueFallsInsideItsSlot) {
  for (uint32_t v = 0; v < kMaxDistance; ++v) {
    int d = DistanceSlot(v);
    ASSERT_GE(v, kDistanceSlots.base[d]) << v;
    ASSERT_LT(v - kDistanceSlots.base[d], 1u << kDistanceSlots.bits[d]) << v;
  }
  for (uint32_t v = 0; v < 256; ++v) {
    int s = LengthSlot(v);
    ASSERT_GE(v, kLengthBase[s]);
    ASSERT_LT(v - kLengthBase[s], 1u << kLengthBits[s]) << v;
    s = ShortSlot(v);
    ASSERT_GE(v, kShortBase[s]);
    ASSERT_LT(v - kShortBase[s], 1u << kShortBits[s]) << v;
  }
}

// Kraft sum of the lengths in units of 2^-15.
uint32_t KraftSum(const uint8_t* lengths, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += lengths[i] ? 1u << (15 - lengths[i]) : 0;
  return sum;
}

TEST(HuffmanBuilder, LimitsLengthsAndStaysComplete) {
  struct Freqs {
    const char* name;
    std::vector<uint32_t> freqs;
  };
  std::vector<uint32_t> fibonacci{1, 1};
  while (fibonacci.size() < 40) fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
  std::vector<uint32_t> flat(299, 5);
  std::vector<uint32_t> sparse(299, 0);
  sparse[3] = 10;
  sparse[200] = 1;
  sparse[298] = 1000;
  for (const Freqs& f : {Freqs{"fibonacci", fibonacci}, Freqs{"flat", flat}, Freqs{"sparse", sparse}}) {
    SCOPED_TRACE(f.name);
    std::vector<uint8_t> lengths(f.freqs.size());
    BuildCodeLengths(f.freqs.data(), static_cast<int>(f.freqs.size()), 15, lengths.data());
    for (size_t i = 0; i < lengths.size(); ++i) {
      EXPECT_LE(lengths[i], 15);
      EXPECT_EQ(lengths[i] == 0, f.freqs[i] == 0);
    }
    EXPECT_EQ(KraftSum(lengths.data(), static_cast<int>(lengths.size())), 1u << 15);
  }
  // Without the limit, 40 Fibonacci weights need codes of 39 bits; optimal limited codes
  // still keep the heaviest symbol short.
  std::vector<uint8_t> lengths(40);
  BuildCodeLengths(fibonacci.data(), 40, 15, lengths.data());
  EXPECT_LE(lengths[39], 2);
}

// Cost of an optimal unlimited code: the sum of the weights of all merged nodes.
uint64_t HuffmanCost(const std::vector<uint32_t>& freqs) {
  std::vector<uint64_t> heap;
  for (uint32_t f : freqs) {
    if (f != 0) heap.push_back(f);
  }
  if (heap.size() < 2) return heap.size();
  auto greater = [](uint64_t a, uint64_t b) { return a > b; };
  std::make_heap(heap.begin(), heap.end(), greater);
  uint64_t cost = 0;
  while (heap.size() > 1) {
    std::pop_heap(heap.begin(), heap.end(), greater);
    uint64_t a = heap.back();
    heap.pop_back();
    std::pop_heap(heap.begin(), heap.end(), greater);
    uint64_t b = heap.back();
    heap.pop_back();
    cost += a + b;
    heap.push_back(a + b);
    std::push_heap(heap.begin(), heap.end(), greater);
  }
  return cost;
}

TEST(HuffmanBuilder, CostsWhatAnOptimalCodeCostsWhenTheLimitIsNotReached) {
  // Weights from [low, high) or unused: no weight is below low / high of another, which keeps
  // the optimal unlimited code within 15 bits for these alphabet sizes.
  struct Alphabet {
    int size;
    uint32_t low, high;
  };
  TestRandom r(7);
  for (const Alphabet& a : {Alphabet{2, 1, 5}, Alphabet{3, 1, 1000}, Alphabet{20, 1, 40}, Alphabet{60, 1, 7},
                            Alphabet{299, 50000, 100000}, Alphabet{299, 1, 3}, Alphabet{299, 100, 6000}}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<uint32_t> freqs(static_cast<size_t>(a.size));
      for (auto& f : freqs) f = r.Below(4) == 0 ? 0 : a.low + r.Below(a.high - a.low);
      freqs[0] = a.low;  // at least one used symbol
      std::vector<uint8_t> lengths(freqs.size());
      BuildCodeLengths(freqs.data(), a.size, 15, lengths.data());
      uint64_t cost = 0;
      int used = 0;
      for (int i = 0; i < a.size; ++i) {
        cost += static_cast<uint64_t>(freqs[i]) * lengths[i];
        used += freqs[i] != 0;
        ASSERT_EQ(lengths[i] == 0, freqs[i] == 0);
      }
      if (used < 2) continue;  // a lone symbol gets length 1 by rule
      ASSERT_EQ(cost, HuffmanCost(freqs)) << a.size << " symbols, round " << round;
      ASSERT_EQ(KraftSum(lengths.data(), a.size), 1u << 15);
    }
  }
}

TEST(HuffmanBuilder, LighterAndOnTiesLowerSymbolsNeverGetShorterCodes) {
  // The writer and its tests rely on one exact code for given weights: symbols ordered by
  // weight, equal weights by symbol number, get lengths that never rise along that order.
  // Few distinct weights make many ties; the scales reach weights of up to 31 bits.
  TestRandom r(9);
  for (uint32_t scale : {1u, 300u, 70000u, 20000000u}) {
    for (int size : {20, 60, 299}) {
      SCOPED_TRACE(scale);
      SCOPED_TRACE(size);
      std::vector<uint32_t> freqs(static_cast<size_t>(size));
      for (auto& f : freqs) f = r.Below(3) == 0 ? 0 : scale * (1 + r.Below(6));
      freqs[1] = 1;
      freqs[2] = scale * 100;
      std::vector<uint8_t> lengths(freqs.size());
      BuildCodeLengths(freqs.data(), size, 15, lengths.data());
      for (int a = 0; a < size; ++a) {
        for (int b = 0; b < size; ++b) {
          if (freqs[a] == 0 || freqs[b] == 0) continue;
          if (freqs[a] < freqs[b] || (freqs[a] == freqs[b] && a < b)) {
            ASSERT_GE(lengths[a], lengths[b]) << a << " " << b;
          }
        }
      }
      EXPECT_EQ(KraftSum(lengths.data(), size), 1u << 15);
      EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), 15);
    }
  }
}

TEST(HuffmanBuilder, SmallCasesAreOptimalAndCanonical) {
  const uint32_t freqs[5] = {10, 1, 1, 2, 0};
  uint8_t lengths[5];
  BuildCodeLengths(freqs, 5, 15, lengths);
  EXPECT_EQ(std::vector<uint8_t>(lengths, lengths + 5), (std::vector<uint8_t>{1, 3, 3, 2, 0}));
  uint16_t codes[5];
  AssignCanonicalCodes(lengths, 5, codes);
  // Shorter codes first, then by symbol number: 0 -> 0, 3 -> 10, 1 -> 110, 2 -> 111.
  EXPECT_EQ(codes[0], 0b0);
  EXPECT_EQ(codes[3], 0b10);
  EXPECT_EQ(codes[1], 0b110);
  EXPECT_EQ(codes[2], 0b111);
  const uint32_t one[3] = {0, 7, 0};
  BuildCodeLengths(one, 3, 15, lengths);
  EXPECT_EQ(lengths[1], 1);  // a lone symbol still gets a decodable code
}

// Text with repeats at a few recurring distances, records at multiples of 16 and far copies:
// material for every symbol form.
std::vector<uint8_t> MixedData() {
  std::vector<uint8_t> v = TextBytes(200000, 31);
  std::vector<uint8_t> rec = RecordBytes(100000, 32);
  v.insert(v.end(), rec.begin(), rec.end());
  std::vector<uint8_t> far = RandomBytes(300000, 33);
  v.insert(v.end(), far.begin(), far.end());
  TestRandom r(34);
  for (int i = 0; i < 2000; ++i) {
    size_t at = v.size() - 1 - r.Below(30000);
    uint32_t distance = i % 2 ? 262150 + r.Below(1000) * 16 : 8200 + r.Below(100);
    for (int k = 0; k < 6 && at + k < v.size(); ++k) v[at + k] = v[at + k - distance];
  }
  return v;
}

TEST(LzForcedSymbols, EveryFormAppearsAndDecodes) {
  LzOptions options;
  options.force_all_symbols = true;
  options.force_block_symbols = 5000;
  LzStats stats;
  ASSERT_TRUE(RoundTrip(options, MixedData(), &stats));
  EXPECT_GT(stats.main_symbols[258], 0u);
  for (int s = 259; s <= 262; ++s) EXPECT_GT(stats.main_symbols[s], 0u) << s;
  for (int s = 263; s <= 270; ++s) EXPECT_GT(stats.main_symbols[s], 0u) << s;
  uint64_t long_matches = 0;
  for (int s = 271; s <= 298; ++s) long_matches += stats.main_symbols[s];
  EXPECT_GT(long_matches, 0u);
  EXPECT_GT(stats.low_repeat_codes, 0u);
  EXPECT_GT(stats.low_implied, 0u);
  EXPECT_GT(stats.bonus_one, 0u);
  EXPECT_GT(stats.bonus_two, 0u);
  EXPECT_GT(stats.new_block_ends, 0u);
  EXPECT_EQ(stats.entry_ends_keep + stats.entry_ends_new, 1u);
}

TEST(LzForcedSymbols, LowRepeatCodeIsChosenOnAlignedRecordsWithoutForcing) {
  // Records repeating at multiples of 16 give long runs of equal low distance bits.
  std::vector<uint8_t> v = RandomBytes(64 * 1024, 41);
  TestRandom r(42);
  while (v.size() < 600000) {
    size_t from = v.size() - 64 * (1 + r.Below(900));
    for (int k = 0; k < 16; ++k) v.push_back(v[from + k]);
  }
  LzOptions options;
  LzStats stats;
  ASSERT_TRUE(RoundTrip(options, v, &stats));
  EXPECT_GT(stats.low_repeat_codes, 0u);
  // Runs are complete except where a new table header ends one early.
  EXPECT_LE(stats.low_implied, stats.low_repeat_codes * 15);
  EXPECT_GE(stats.low_implied, stats.low_repeat_codes * 14);
}

TEST(LzTables, LevelCodesAndKeptLengths) {
  LzOptions options;
  options.force_block_symbols = 3000;
  options.force_kept_lengths = true;
  LzStats stats;
  std::vector<uint8_t> data = TextBytes(150000, 51);
  std::vector<uint8_t> random = RandomBytes(50000, 52);
  data.insert(data.end(), random.begin(), random.end());
  ASSERT_TRUE(RoundTrip(options, data, &stats));
  EXPECT_GT(stats.blocks, 2u);
  EXPECT_EQ(stats.kept_length_blocks, stats.blocks - 1);
  for (int s = 16; s <= 19; ++s) EXPECT_GT(stats.level_symbols[s], 0u) << s;
}

TEST(LzTables, KeptLengthsChosenWhenTheyPay) {
  // Blocks of the same kind of data have nearly equal tables: differences are cheaper.
  LzOptions options;
  options.force_block_symbols = 4000;
  LzStats stats;
  ASSERT_TRUE(RoundTrip(options, TextBytes(300000, 53), &stats));
  EXPECT_GT(stats.kept_length_blocks, 0u);
  EXPECT_LT(stats.kept_length_blocks, stats.blocks);  // never for the first table
}

TEST(LzStats, EveryBlockEndAndHeaderIsCountedOnce) {
  // Counts are summed per block from the block's symbol counts: each block end is one 256,
  // followed either by the mark of a new header or by the entry's end, and every header
  // follows such a mark or starts an entry.
  std::vector<std::vector<uint8_t>> entries{MixedData(), TextBytes(30000, 35), RecordBytes(50000, 36), {}};
  for (int level = 1; level <= 5; ++level) {
    for (bool solid : {false, true}) {
      SCOPED_TRACE(level);
      SCOPED_TRACE(solid);
      LzOptions options;
      options.level = level;
      options.force_block_symbols = 7000;
      LzStats stats;
      std::vector<bool> flags(entries.size(), solid);
      flags[0] = false;
      ASSERT_TRUE(RoundTrip(options, entries, flags, &stats));
      EXPECT_EQ(stats.main_symbols[256], stats.new_block_ends + stats.entry_ends_new + stats.entry_ends_keep);
      EXPECT_EQ(stats.entry_ends_new + stats.entry_ends_keep, entries.size());
      if (!solid) {
        EXPECT_EQ(stats.blocks, stats.new_block_ends + entries.size());
      } else {
        EXPECT_LE(stats.blocks, stats.new_block_ends + entries.size());
      }
      EXPECT_GT(stats.blocks, 10u);  // 7000 symbols a block
      uint64_t long_matches = 0;
      for (int s = 271; s <= 298; ++s) long_matches += stats.main_symbols[s];
      EXPECT_LE(stats.bonus_one + stats.bonus_two, long_matches);
      EXPECT_GT(stats.bonus_two, 0u);
    }
  }
}

struct SolidCase {
  const char* name;
  LzNextTables next;
  bool new_at_start;
  bool forced = false;  // low-distance runs may then carry over into the next entry
};

TEST(LzSolid, EntriesContinueTheWindowWithAndWithoutNewTables) {
  std::vector<std::vector<uint8_t>> entries;
  for (int i = 0; i < 6; ++i) entries.push_back(TextBytes(20000 + 7000 * i, 60 + i % 2));
  entries.push_back(RecordBytes(40000, 71));
  entries.push_back({});
  entries.push_back(RandomBytes(3000, 70));
  entries.push_back(TextBytes(50000, 60));
  const std::vector<bool> solid{false, true, true, true, true, true, true, true, true, true};
  // Level 1 has a parser of its own; forced forms use the full one at every level.
  for (int level : {1, 3})
  for (const SolidCase& c : {SolidCase{"auto", LzNextTables::kAuto, false}, SolidCase{"new", LzNextTables::kNew, false},
                             SolidCase{"keep", LzNextTables::kKeep, false},
                             SolidCase{"keep_then_switch", LzNextTables::kKeep, true},
                             SolidCase{"forced_keep", LzNextTables::kKeep, false, true}}) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(level);
    LzOptions options;
    options.level = level;
    options.next_tables = c.next;
    options.force_new_tables_at_start = c.new_at_start;
    options.force_all_symbols = c.forced;
    LzStats stats;
    size_t packed = 0;
    ASSERT_TRUE(RoundTrip(options, entries, solid, &stats, &packed));
    EXPECT_EQ(stats.entry_ends_new, c.next == LzNextTables::kNew ? entries.size() : 0u);
    if (c.next == LzNextTables::kNew || c.new_at_start) {
      EXPECT_EQ(stats.reused_tables, 0u);
    } else {
      EXPECT_GT(stats.reused_tables, 0u);
    }
    if (c.forced) continue;  // forced forms say nothing about size
    // Later entries repeat earlier ones: solid coding must find them.
    size_t plain = 0;
    ASSERT_TRUE(RoundTrip(options, entries, std::vector<bool>(entries.size(), false), nullptr, &plain));
    EXPECT_LT(packed, plain);
  }
}

TEST(LzSolid, LowRepeatRunningAtAnEntryEndCarriesIntoTheNext) {
  // Forced low repeats start whenever they can, so entries of aligned records often end
  // inside a run; with the tables kept, the next entry must go on with that run.
  // A long first entry gives tables that cover the short ones after it.
  std::vector<uint8_t> records = RecordBytes(400000, 100);
  std::vector<std::vector<uint8_t>> entries{{records.begin(), records.begin() + 200000}};
  for (size_t at = 200000; at + 2000 <= records.size(); at += 2000 + 16 * (at % 7)) {
    entries.emplace_back(records.begin() + static_cast<std::ptrdiff_t>(at),
                         records.begin() + static_cast<std::ptrdiff_t>(at + 2000));
  }
  LzOptions options;
  options.force_all_symbols = true;
  options.next_tables = LzNextTables::kKeep;
  LzStats stats;
  ASSERT_TRUE(RoundTrip(options, entries, std::vector<bool>(entries.size(), true), &stats));
  EXPECT_GT(stats.carried_low_repeats, 0u);
}

TEST(LzSolid, HistoryReachesBackAcrossEntriesAndBufferMoves) {
  // Three 3 MiB entries: the third repeats the second, 3 MiB back, after the encoder's
  // buffer has moved on; the first is out of the window's reach by then.
  std::vector<std::vector<uint8_t>> entries{RandomBytes(3 << 20, 90), RandomBytes(3 << 20, 91)};
  entries.push_back(entries[1]);
  entries.push_back(entries[0]);
  LzOptions options;
  options.level = 1;
  LzEncoder encoder(options);
  TestDecoder decoder;
  std::vector<size_t> sizes;
  for (const auto& entry : entries) {
    std::vector<uint8_t> packed;
    encoder.CompressEntry(entry.data(), entry.size(), true, &packed);
    sizes.push_back(packed.size());
    ASSERT_EQ(decoder.Decode(packed, entry.size(), true), entry);
  }
  EXPECT_LT(sizes[2], 100000u);
  EXPECT_GT(sizes[3], entries[0].size());
}

TEST(LzSolid, TablesThatGrowWithTheHistoryStillFindItsFirstBytes) {
  // A small first entry gets small tables; the large second one makes them grow, and the
  // third repeats the first, which must still be found after the growth.
  const std::vector<std::vector<uint8_t>> entries{RandomBytes(2000, 110), RandomBytes(1 << 20, 111),
                                                  RandomBytes(2000, 110)};
  for (int level : {2, 3, 4}) {
    SCOPED_TRACE(level);
    LzOptions options;
    options.level = level;
    LzEncoder encoder(options);
    TestDecoder decoder;
    std::vector<size_t> sizes;
    for (const auto& entry : entries) {
      std::vector<uint8_t> packed;
      encoder.CompressEntry(entry.data(), entry.size(), true, &packed);
      sizes.push_back(packed.size());
      ASSERT_EQ(decoder.Decode(packed, entry.size(), true), entry);
    }
    EXPECT_GT(sizes[0], 2000u);
    EXPECT_LT(sizes[2], 200u);
  }
}

TEST(LzSolid, NonSolidEntryAfterSolidOnesStandsAlone) {
  LzOptions options;
  LzEncoder encoder(options);
  std::vector<uint8_t> a = TextBytes(100000, 80);
  std::vector<uint8_t> packed;
  encoder.CompressEntry(a.data(), a.size(), false, &packed);
  packed.clear();
  encoder.CompressEntry(a.data(), a.size(), true, &packed);
  packed.clear();
  encoder.CompressEntry(a.data(), a.size(), false, &packed);
  TestDecoder fresh;  // knows nothing of the earlier entries
  EXPECT_EQ(fresh.Decode(packed, a.size(), false), a);
}

}  // namespace
}  // namespace vyk
