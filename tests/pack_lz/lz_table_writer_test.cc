// Table-header planning against the planning rule written out the slow, obvious way.
#include <gtest/gtest.h>

#include <vector>

#include "pack/huffman_builder.h"
#include "pack/lz_table_writer.h"
#include "tests/pack_lz/lz_test_support.h"

namespace vyk {
namespace {

// The cheapest coding of lengths[] (as differences to base[]) under the given prices, by
// dynamic programming from the end that tries every run length in rising order. Choices are
// tried in the order single, 16, 17, 18, 19; a later one wins only when strictly cheaper.
std::vector<LzLevelOp> ObviousOps(const uint8_t* lengths, const uint8_t* base, const uint32_t* price) {
  const int n = kTableLengths;
  std::vector<uint32_t> cost(n + 1, 0);
  std::vector<int> take(n + 1, 1);
  std::vector<uint8_t> symbol(n + 1, 0);
  for (int i = n - 1; i >= 0; --i) {
    const uint8_t single = static_cast<uint8_t>((lengths[i] - base[i]) & 15);
    cost[i] = price[single] + cost[i + 1];
    symbol[i] = single;
    int equal = 1;
    while (i + equal < n && lengths[i + equal] == lengths[i]) ++equal;
    auto runs = [&](uint8_t s, int shortest, int longest, uint32_t extra_bits) {
      for (int r = shortest; r <= longest && r <= equal; ++r) {
        const uint32_t c = price[s] + extra_bits + cost[i + r];
        if (c < cost[i]) {
          cost[i] = c;
          take[i] = r;
          symbol[i] = s;
        }
      }
    };
    if (i > 0 && lengths[i] == lengths[i - 1]) {
      runs(16, 3, 10, 3);
      runs(17, 11, 138, 7);
    }
    if (lengths[i] == 0) {
      runs(18, 3, 10, 3);
      runs(19, 11, 138, 7);
    }
  }
  std::vector<LzLevelOp> ops;
  for (int i = 0; i < n; i += take[i]) {
    const uint8_t s = symbol[i];
    const int extra = s == 16 || s == 18 ? take[i] - 3 : s == 17 || s == 19 ? take[i] - 11 : 0;
    ops.push_back({s, static_cast<uint8_t>(extra)});
  }
  return ops;
}

// Rounds of ObviousOps, each priced by the level code of the round before (4 bits each in the
// first, 15 for unused symbols later); the cheapest round wins, the earliest of equal ones.
// A plan's cost is counted by writing it.
LzTablePlan ObviousPlan(const uint8_t* lengths, const uint8_t* base, int rounds) {
  uint32_t price[kLevelSymbols];
  for (uint32_t& p : price) p = 4;
  LzTablePlan best;
  for (int round = 0; round < rounds; ++round) {
    LzTablePlan trial;
    trial.ops = ObviousOps(lengths, base, price);
    uint32_t freqs[kLevelSymbols] = {};
    for (const LzLevelOp& op : trial.ops) freqs[op.symbol]++;
    BuildCodeLengths(freqs, kLevelSymbols, kMaxCodeLength, trial.level_lengths);
    AssignCanonicalCodes(trial.level_lengths, kLevelSymbols, trial.level_codes);
    std::vector<uint8_t> bytes;
    {
      LzBitWriter writer(&bytes);
      WriteTableHeader(trial, false, &writer);
      trial.bits = writer.bit_count();
    }
    if (round == 0 || trial.bits < best.bits) best = trial;
    for (int s = 0; s < kLevelSymbols; ++s) price[s] = trial.level_lengths[s] != 0 ? trial.level_lengths[s] : 15;
  }
  return best;
}

struct TableShape {
  const char* name;
  uint32_t change_in_64;    // chance that an entry starts a new value, in 64ths
  uint32_t zero_in_16;      // chance that a new value is 0, in 16ths
  uint32_t base_same_in_16;  // chance that the base entry equals the length, in 16ths (0: all-zero base)
};

TEST(LzTablePlan, MatchesTheObviousPlanner) {
  // From noise to long stretches (zero stretches past the longest run of 138 included), as
  // plain tables and as differences to a base that mostly or partly agrees.
  const TableShape shapes[] = {{"noise", 64, 4, 0},          {"noise_vs_base", 64, 4, 8},
                               {"stretches", 6, 8, 0},        {"stretches_vs_similar", 6, 8, 14},
                               {"long_zero_stretches", 1, 12, 0}, {"long_stretches_vs_base", 1, 6, 12}};
  TestRandom r(81);
  for (const TableShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    for (int round = 0; round < 12; ++round) {
      uint8_t lengths[kTableLengths];
      uint8_t base[kTableLengths];
      uint8_t value = 0;
      for (int i = 0; i < kTableLengths; ++i) {
        if (i == 0 || r.Below(64) < shape.change_in_64) {
          value = r.Below(16) < shape.zero_in_16 ? 0 : static_cast<uint8_t>(1 + r.Below(15));
        }
        lengths[i] = value;
        base[i] = shape.base_same_in_16 == 0        ? 0
                  : r.Below(16) < shape.base_same_in_16 ? value
                                                    : static_cast<uint8_t>(r.Below(16));
      }
      for (int rounds : {1, 3, 5}) {
        SCOPED_TRACE(rounds);
        LzTablePlan plan;
        PlanTableHeader(lengths, base, &plan, rounds);
        const LzTablePlan expected = ObviousPlan(lengths, base, rounds);
        ASSERT_EQ(plan.bits, expected.bits) << round;
        ASSERT_EQ(plan.ops.size(), expected.ops.size()) << round;
        for (size_t i = 0; i < plan.ops.size(); ++i) {
          ASSERT_EQ(plan.ops[i].symbol, expected.ops[i].symbol) << round << " op " << i;
          ASSERT_EQ(plan.ops[i].extra, expected.ops[i].extra) << round << " op " << i;
        }
        for (int s = 0; s < kLevelSymbols; ++s) {
          ASSERT_EQ(plan.level_lengths[s], expected.level_lengths[s]) << round << " symbol " << s;
          ASSERT_EQ(plan.level_codes[s], expected.level_codes[s]) << round << " symbol " << s;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vyk
