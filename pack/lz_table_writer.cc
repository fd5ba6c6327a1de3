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
void PlanOps(const uint8_t* lengths, const uint8_t* base, const uint32_t* price, std::vector<LzLevelOp>* ops) {
  constexpr int n = kTableLengths;
  uint32_t cost[n + 1];
  int16_t take[n + 1];     // entries covered by the choice at i
  uint8_t symbol[n + 1];
  cost[n] = 0;
  for (int i = n - 1; i >= 0; --i) {
    uint8_t single = static_cast<uint8_t>((lengths[i] - base[i]) & 15);
    cost[i] = price[single] + cost[i + 1];
    take[i] = 1;
    symbol[i] = single;
    // A run of `available` equal lengths may be coded as any run of 3 or more of them, with the
    // short (3..10) or the long (11..138) run symbol.
    auto consider_runs = [&](int available, int short_symbol, int long_symbol) {
      for (int r = 3; r <= available; ++r) {
        int s = r <= 10 ? short_symbol : long_symbol;
        uint32_t c = price[s] + kLevelExtraBits[s] + cost[i + r];
        if (c < cost[i]) {
          cost[i] = c;
          take[i] = static_cast<int16_t>(r);
          symbol[i] = static_cast<uint8_t>(s);
        }
      }
    };
    if (i > 0) {
      int same = 0;
      while (i + same < n && same < 138 && lengths[i + same] == lengths[i - 1]) ++same;
      consider_runs(same, 16, 17);
    }
    int zeros = 0;
    while (i + zeros < n && zeros < 138 && lengths[i + zeros] == 0) ++zeros;
    consider_runs(zeros, 18, 19);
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

void PlanTableHeader(const uint8_t* lengths, const uint8_t* base, LzTablePlan* plan) {
  uint32_t price[kLevelSymbols];
  for (int s = 0; s < kLevelSymbols; ++s) price[s] = 4;
  LzTablePlan best;
  for (int round = 0; round < 3; ++round) {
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
