#include "pack/lz_table_writer.h"

#include "pack/huffman_builder.h"

namespace vyk {

namespace {

constexpr int kLevelExtraBits[kLevelSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                kLevelShortRunBits, kLevelLongRunBits,
                                                kLevelShortRunBits, kLevelLongRunBits};
static_assert(kLevelRepeat == 16 && kLevelZeros == 18);

// Cheapest sequence of level symbols under the given prices (in bits), by dynamic
// programming from the end. Runs never start at entry 0, which has no preceding length.
//
// A run symbol costs the same whatever its length within its range (3..10 or 11..138), so the
// best run from i is the cheapest cost[i + r] over a range of r. A sparse table of range
// minima over the costs already computed answers that in two lookups. Its entries pack the
// cost above the index, so that ties go to the shortest run, as a scan in rising r would.
void PlanOps(const uint8_t* lengths, const uint8_t* base, const uint32_t* price, std::vector<LzLevelOp>* ops) {
  constexpr int n = kTableLengths;
  constexpr int kLevels = 8;  // ranges of up to 2^8 > 128 entries
  uint32_t cost[n + 1];
  int16_t take[n + 1];     // entries covered by the choice at i
  uint8_t symbol[n + 1];
  uint64_t range_min[kLevels][n + 1];  // [k][j]: least (cost << 16 | index) over j .. j + 2^k - 1
  int16_t equal_run[n + 1];            // entries from i on equal to lengths[i]
  equal_run[n] = 0;
  for (int i = n - 1; i >= 0; --i) {
    equal_run[i] = static_cast<int16_t>(i + 1 < n && lengths[i + 1] == lengths[i] ? equal_run[i + 1] + 1 : 1);
  }
  auto least = [&](int from, int to) {  // over cost[from..to], from <= to <= n
    int k = 31 - __builtin_clz(static_cast<uint32_t>(to - from + 1));
    uint64_t a = range_min[k][from];
    uint64_t b = range_min[k][to - (1 << k) + 1];
    return a <= b ? a : b;
  };
  auto record = [&](int i) {
    range_min[0][i] = static_cast<uint64_t>(cost[i]) << 16 | static_cast<uint64_t>(i);
    for (int k = 1; k < kLevels && i + (1 << k) - 1 <= n; ++k) {
      uint64_t a = range_min[k - 1][i];
      uint64_t b = range_min[k - 1][i + (1 << (k - 1))];
      range_min[k][i] = a <= b ? a : b;
    }
  };
  cost[n] = 0;
  record(n);
  for (int i = n - 1; i >= 0; --i) {
    uint8_t single = static_cast<uint8_t>((lengths[i] - base[i]) & 15);
    cost[i] = price[single] + cost[i + 1];
    take[i] = 1;
    symbol[i] = single;
    // A run of `available` equal lengths may be coded as any run of 3 or more of them, with the
    // short (3..10) or the long (11..138) run symbol.
    auto consider_runs = [&](int available, int short_symbol, int long_symbol) {
      const int short_top = available < 10 ? available : 10;
      if (short_top >= 3) {
        uint64_t m = least(i + 3, i + short_top);
        uint32_t c = price[short_symbol] + kLevelExtraBits[short_symbol] + static_cast<uint32_t>(m >> 16);
        if (c < cost[i]) {
          cost[i] = c;
          take[i] = static_cast<int16_t>((m & 0xFFFF) - static_cast<uint64_t>(i));
          symbol[i] = static_cast<uint8_t>(short_symbol);
        }
      }
      if (available >= 11) {
        uint64_t m = least(i + 11, i + available);
        uint32_t c = price[long_symbol] + kLevelExtraBits[long_symbol] + static_cast<uint32_t>(m >> 16);
        if (c < cost[i]) {
          cost[i] = c;
          take[i] = static_cast<int16_t>((m & 0xFFFF) - static_cast<uint64_t>(i));
          symbol[i] = static_cast<uint8_t>(long_symbol);
        }
      }
    };
    if (i > 0 && lengths[i] == lengths[i - 1]) consider_runs(equal_run[i] < 138 ? equal_run[i] : 138, 16, 17);
    if (lengths[i] == 0) consider_runs(equal_run[i] < 138 ? equal_run[i] : 138, 18, 19);
    record(i);
  }
  ops->clear();
  for (int i = 0; i < n; i += take[i]) {
    int s = symbol[i];
    uint8_t extra = 0;
    if (s == 16 || s == 18) extra = static_cast<uint8_t>(take[i] - 3);
    if (s == 17 || s == 19) extra = static_cast<uint8_t>(take[i] - 11);
    ops->push_back({static_cast<uint8_t>(s), extra});
  }
}

// Walks the coding of the 20 code-length-code lengths, handing each 4-bit field to `emit`:
// a length of 15 is escaped as 15, 0; a zero run of 3..17 is written as 15, run - 2.
template <class Emit>
void ForEachLevelLengthField(const uint8_t* lengths, Emit emit) {
  for (int i = 0; i < kLevelSymbols;) {
    if (lengths[i] == 0) {
      int run = 0;
      while (i + run < kLevelSymbols && lengths[i + run] == 0) ++run;
      if (run >= 3) {
        if (run > 17) run = 17;
        emit(15);
        emit(static_cast<uint32_t>(run - 2));
        i += run;
        continue;
      }
    }
    emit(lengths[i]);
    if (lengths[i] == 15) emit(0);
    ++i;
  }
}

uint64_t LevelLengthBits(const uint8_t* lengths) {
  uint64_t bits = 0;
  ForEachLevelLengthField(lengths, [&](uint32_t) { bits += 4; });
  return bits;
}

}  // namespace

void PlanTableHeader(const uint8_t* lengths, const uint8_t* base, LzTablePlan* plan, int rounds) {
  uint32_t price[kLevelSymbols];
  for (int s = 0; s < kLevelSymbols; ++s) price[s] = 4;
  LzTablePlan best;
  for (int round = 0; round < rounds; ++round) {
    LzTablePlan trial;
    PlanOps(lengths, base, price, &trial.ops);
    uint32_t freqs[kLevelSymbols] = {};
    for (const LzLevelOp& op : trial.ops) freqs[op.symbol]++;
    BuildCodeLengths(freqs, kLevelSymbols, kMaxCodeLength, trial.level_lengths);
    AssignCanonicalCodes(trial.level_lengths, kLevelSymbols, trial.level_codes);
    trial.bits = 2 + LevelLengthBits(trial.level_lengths);
    for (const LzLevelOp& op : trial.ops) trial.bits += trial.level_lengths[op.symbol] + kLevelExtraBits[op.symbol];
    if (round == 0 || trial.bits < best.bits) best = trial;
    for (int s = 0; s < kLevelSymbols; ++s) price[s] = trial.level_lengths[s] != 0 ? trial.level_lengths[s] : 15;
  }
  *plan = best;
}

void WriteTableHeader(const LzTablePlan& plan, bool differences, LzBitWriter* writer) {
  writer->AlignToByte();
  writer->Write(0, 1);  // LZ block
  writer->Write(differences ? 1 : 0, 1);
  ForEachLevelLengthField(plan.level_lengths, [&](uint32_t field) { writer->Write(field, 4); });
  for (const LzLevelOp& op : plan.ops) {
    writer->Write(plan.level_codes[op.symbol], plan.level_lengths[op.symbol]);
    if (kLevelExtraBits[op.symbol] != 0) writer->Write(op.extra, kLevelExtraBits[op.symbol]);
  }
}

}  // namespace vyk
