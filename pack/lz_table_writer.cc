#include "pack/lz_table_writer.h"

#include "pack/huffman_builder.h"

namespace vyk {

namespace {

constexpr int kLevelExtraBits[kLevelSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                kLevelShortRunBits, kLevelLongRunBits,
                                                kLevelShortRunBits, kLevelLongRunBits};
static_assert(kLevelRepeat == 16 && kLevelZeros == 18);

constexpr int kShortRunMin = static_cast<int>(kLevelShortRunBase);          // 3
constexpr int kShortRunMax = kShortRunMin + (1 << kLevelShortRunBits) - 1;  // 10
constexpr int kLongRunMin = static_cast<int>(kLevelLongRunBase);            // 11
constexpr int kLongRunMax = kLongRunMin + (1 << kLevelLongRunBits) - 1;     // 138
static_assert(kShortRunMax + 1 == kLongRunMin && kLongRunMax < 256);

// Runs copy the preceding length or write zeros, so a run never leaves a stretch of equal
// lengths, and every coding of the table passes through every stretch's first entry. The
// cheapest coding is therefore the cheapest coding of each stretch on its own, and within a
// stretch of m entries the choice for an entry depends only on the k <= m entries left from
// it (and, for k = m, on whether the entry may copy its predecessor: only inside a stretch).
//
// The choice for the entry with k entries left: `take` entries with `symbol`, or kSingle for
// the entry's own length (or difference) symbol.
constexpr uint8_t kSingle = 0xFF;

struct StretchChoices {
  uint8_t symbol[kTableLengths + 1];  // [k], k = 1..m
  uint8_t take[kTableLengths + 1];
};

struct RunPrices {
  uint32_t repeat_short, repeat_long, zeros_short, zeros_long;  // symbol and extra bits
};

// Indices k' of f[] in a window [low, high] that moves up with k (the long runs' window of
// 128 entries), for the least f[k'] and, of equal ones, the highest k' (the shortest run).
// Entries are kept from `head` to `tail` in rising k' with strictly rising f.
struct WindowMin {
  int16_t at[kTableLengths + 1];
  int head = 0;
  int tail = 0;

  // Enters k', above every index entered so far.
  constexpr void Enter(int k, const uint32_t* f) {
    while (tail > head && f[at[tail - 1]] >= f[k]) --tail;
    at[tail++] = static_cast<int16_t>(k);
  }
  // Drops indices below low; the last one entered stays (it is at least low).
  constexpr int Least(int low) {
    while (at[head] < low) ++head;
    return at[head];
  }
};

// Cheapest coding of a stretch of m entries of equal length (zero or not) by dynamic
// programming over k, the entries left: f[k] is the least cost of coding them. A run symbol
// costs the same whatever its length within its range (3..10 or 11..138), so the best run
// is the cheapest f[k - r] over a window of r: scanned for the short runs' 8 entries, kept
// as a sliding minimum for the long runs' 128.
// Choices are tried in the order single, 16, 17, 18, 19, and a later one wins only when it is
// strictly cheaper; of runs of equal cost the shortest wins. The first entry (k = m) may
// repeat only when first_repeats says so (a stretch's own first entry has no equal
// predecessor). single_price(k) is the price of the single symbol of the entry with k left.
template <class SinglePrice>
constexpr void PlanStretch(int m, bool zeros, bool first_repeats, const RunPrices& p, SinglePrice single_price,
                           StretchChoices* out) {
  uint32_t f[kTableLengths + 1];
  f[0] = 0;
  WindowMin long_runs;
  for (int k = 1; k <= m; ++k) {
    uint32_t c = single_price(k) + f[k - 1];
    uint8_t symbol = kSingle;
    int take = 1;
    const bool repeat = k < m || first_repeats;
    if (k >= kShortRunMin) {
      if (k >= kLongRunMin) long_runs.Enter(k - kLongRunMin, f);
      if (repeat || zeros) {
        // Scanned from the shortest run on, so that of equal costs the shortest stays.
        int short_left = k - kShortRunMin;
        const int short_low = k >= kShortRunMax ? k - kShortRunMax : 0;
        for (int left = short_left - 1; left >= short_low; --left) {
          if (f[left] < f[short_left]) short_left = left;
        }
        const int long_left = k >= kLongRunMin ? long_runs.Least(k - kLongRunMax) : -1;
        auto consider = [&](uint32_t run_price, int left, uint8_t run_symbol) {
          const uint32_t cr = run_price + f[left];
          if (cr < c) {
            c = cr;
            symbol = run_symbol;
            take = k - left;
          }
        };
        if (repeat) {
          consider(p.repeat_short, short_left, 16);
          if (long_left >= 0) consider(p.repeat_long, long_left, 17);
        }
        if (zeros) {
          consider(p.zeros_short, short_left, 18);
          if (long_left >= 0) consider(p.zeros_long, long_left, 19);
        }
      }
    }
    f[k] = c;
    out->symbol[k] = symbol;
    out->take[k] = static_cast<uint8_t>(take);
  }
}

// The first round prices every level symbol at 4 bits, whatever the table. Single symbols
// then all cost the same, and so do the two kinds of run, so the choices inside any stretch
// are those of one table over k, computed here once. A zero stretch's first entry takes the
// same choice with the zero runs 18, 19 in place of 16, 17 (they are tried after 16, 17 and
// win only where those would); the first entry of another stretch is always single.
constexpr uint32_t kFirstRoundPrice = 4;

constexpr StretchChoices MakeFirstRoundChoices() {
  StretchChoices choices{};
  const RunPrices p{kFirstRoundPrice + kLevelShortRunBits, kFirstRoundPrice + kLevelLongRunBits,
                    kFirstRoundPrice + kLevelShortRunBits, kFirstRoundPrice + kLevelLongRunBits};
  PlanStretch(kTableLengths, false, true, p, [](int) { return kFirstRoundPrice; }, &choices);
  return choices;
}

constexpr StretchChoices kFirstRoundChoices = MakeFirstRoundChoices();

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

// What the rounds of one plan share: the symbol that codes each entry on its own, and the
// stretches of 3 or more equal lengths, the only places where runs may be. Entries between
// them are coded singly in every round.
struct PlanInput {
  const uint8_t* lengths;
  uint8_t single[kTableLengths];
  int16_t run_begin[kTableLengths / kShortRunMin + 1];
  int16_t run_end[kTableLengths / kShortRunMin + 1];
  int runs;
};

void PreparePlan(const uint8_t* lengths, const uint8_t* base, PlanInput* in) {
  in->lengths = lengths;
  for (int i = 0; i < kTableLengths; ++i) in->single[i] = static_cast<uint8_t>((lengths[i] - base[i]) & 15);
  // Without branches: every entry is written as a possible begin, and counted only if it is
  // one; then every stretch as a possible run stretch, counted only if it is long enough.
  int16_t begin[kTableLengths + 1];
  int count = 1;
  begin[0] = 0;
  for (int i = 1; i < kTableLengths; ++i) {
    begin[count] = static_cast<int16_t>(i);
    count += lengths[i] != lengths[i - 1];
  }
  begin[count] = kTableLengths;
  int runs = 0;
  for (int s = 0; s < count; ++s) {
    in->run_begin[runs] = begin[s];
    in->run_end[runs] = begin[s + 1];
    runs += begin[s + 1] - begin[s] >= kShortRunMin;
  }
  in->runs = runs;
}

// Entries a level symbol covers beyond its extra bits' value: 1 for a single length.
constexpr uint8_t kTakeBias[kLevelSymbols] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                              kShortRunMin, kLongRunMin, kShortRunMin, kLongRunMin};

// One round's plan: the ops of the chosen coding and the level code they are coded with.
struct Trial {
  LzLevelOp ops[kTableLengths];
  int op_count = 0;
  uint32_t freqs[kLevelSymbols] = {};
  uint8_t level_lengths[kLevelSymbols] = {};
  uint64_t bits = 0;

  void Add(uint8_t symbol, int take) {
    ops[op_count++] = {symbol, static_cast<uint8_t>(take - kTakeBias[symbol])};
    freqs[symbol]++;
  }
};

// Adds the ops of a stretch that ends at `end`, from its first entry's choice (k entries
// left) on, following `choices` for the entries after it.
void AddStretch(const PlanInput& in, int end, int k, uint8_t symbol, int take, const StretchChoices& choices,
                Trial* trial) {
  for (;;) {
    trial->Add(symbol == kSingle ? in.single[end - k] : symbol, take);
    k -= take;
    if (k == 0) return;
    symbol = choices.symbol[k];
    take = choices.take[k];
  }
}

// The cheapest coding of the table under `price` (bits of each level symbol) and its level
// code. In the first round every price is kFirstRoundPrice, and the stretches take their
// choices from the table made for it.
void PlanTrial(const PlanInput& in, const uint32_t* price, bool first_round, Trial* trial) {
  trial->op_count = 0;
  for (uint32_t& f : trial->freqs) f = 0;
  const RunPrices runs{price[16] + kLevelExtraBits[16], price[17] + kLevelExtraBits[17],
                       price[18] + kLevelExtraBits[18], price[19] + kLevelExtraBits[19]};
  StretchChoices choices;
  int done = 0;  // entries coded so far
  for (int s = 0; s < in.runs; ++s) {
    const int begin = in.run_begin[s];
    const int end = in.run_end[s];
    const int m = end - begin;
    const bool zeros = in.lengths[begin] == 0;
    for (int i = done; i < begin; ++i) trial->Add(in.single[i], 1);
    if (first_round) {
      const StretchChoices& c = kFirstRoundChoices;
      uint8_t symbol = kSingle;
      int take = 1;
      if (zeros && c.symbol[m] != kSingle) {
        symbol = static_cast<uint8_t>(c.symbol[m] + 2);
        take = c.take[m];
      }
      AddStretch(in, end, m, symbol, take, c, trial);
    } else {
      PlanStretch(m, zeros, false, runs, [&](int k) { return price[in.single[end - k]]; }, &choices);
      AddStretch(in, end, m, choices.symbol[m], choices.take[m], choices, trial);
    }
    done = end;
  }
  for (int i = done; i < kTableLengths; ++i) trial->Add(in.single[i], 1);
  BuildCodeLengths(trial->freqs, kLevelSymbols, kMaxCodeLength, trial->level_lengths);
  uint64_t bits = 2 + LevelLengthBits(trial->level_lengths);
  for (int s = 0; s < kLevelSymbols; ++s) {
    bits += static_cast<uint64_t>(trial->freqs[s]) * static_cast<uint64_t>(trial->level_lengths[s] + kLevelExtraBits[s]);
  }
  trial->bits = bits;
}

}  // namespace

void PlanTableHeader(const uint8_t* lengths, const uint8_t* base, LzTablePlan* plan, int rounds) {
  PlanInput in;
  PreparePlan(lengths, base, &in);
  uint32_t price[kLevelSymbols];
  for (uint32_t& p : price) p = kFirstRoundPrice;
  Trial trials[2];
  int best = 0;  // trials[best] holds the best plan so far, trials[1 - best] is free
  for (int round = 0; round < rounds; ++round) {
    Trial& trial = trials[round == 0 ? 0 : 1 - best];
    PlanTrial(in, price, round == 0, &trial);
    if (round > 0 && trial.bits < trials[best].bits) best = 1 - best;
    // The next round prices each symbol at its length in this one. When that changes no
    // price, every further round would repeat this one exactly and could not be cheaper.
    bool changed = false;
    for (int s = 0; s < kLevelSymbols; ++s) {
      const uint32_t p = trial.level_lengths[s] != 0 ? trial.level_lengths[s] : 15;
      changed |= p != price[s];
      price[s] = p;
    }
    if (!changed) break;
  }
  const Trial& chosen = trials[best];
  plan->ops.assign(chosen.ops, chosen.ops + chosen.op_count);
  for (int s = 0; s < kLevelSymbols; ++s) plan->level_lengths[s] = chosen.level_lengths[s];
  AssignCanonicalCodes(plan->level_lengths, kLevelSymbols, plan->level_codes);
  plan->bits = chosen.bits;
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
