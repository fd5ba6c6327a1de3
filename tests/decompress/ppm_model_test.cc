#include "decompress/ppm_model.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/decompress/ppm_test_util.h"

namespace vyk {

// Read access to the model's statistics, for cases worked out by hand from the model's
// rules.
class PpmModelTestPeer {
 public:
  explicit PpmModelTestPeer(PpmModel& m) : m_(m) {}
  PpmMemory Mem() const { return m_.Mem(); }
  uint32_t MinContext() const { return m_.min_context_; }
  uint32_t MaxContext() const { return m_.max_context_; }
  int32_t OrderFall() const { return m_.order_fall_; }
  int32_t RunLength() const { return m_.run_length_; }
  int32_t InitEsc() const { return m_.init_esc_; }
  int EscCount() const { return m_.esc_count_; }
  uint16_t BinaryStat(int row, int column) const { return m_.binary_stats_[row][column]; }
  const SeeContext& See(int i, int k) const { return m_.see_[i][k]; }
  uint32_t TextPtr() const { return m_.allocator_.text_ptr; }
  // Rescales a context laid out by the test.
  void Rescale(uint32_t context, uint32_t found, int order_fall) {
    m_.min_context_ = context;
    m_.found_state_ = found;
    m_.order_fall_ = order_fall;
    m_.Rescale();
  }
  uint32_t FoundState() const { return m_.found_state_; }
  // Sets the step that has just found `found` in `min` after escaping from `max`, and runs
  // the model update that follows it.
  void UpdateAfter(uint32_t max, uint32_t min, uint32_t found, int order_fall) {
    m_.max_context_ = max;
    m_.min_context_ = min;
    m_.found_state_ = found;
    m_.order_fall_ = order_fall;
    m_.NextContext();
  }
  UnitAllocator& Allocator() { return m_.allocator_; }
  void SetTextPtr(uint32_t at) { m_.allocator_.text_ptr = at; }
  void SetRunLength(int32_t v) { m_.run_length_ = v; }
  // The state `i` of context `c` (its single state when it has one).
  uint32_t State(uint32_t c, int i) const {
    PpmMemory mem = Mem();
    return mem.NumStats(c) == 1 ? PpmMemory::OneState(c) : mem.Stats(c) + i * kStateSize;
  }

 private:
  PpmModel& m_;
};

}  // namespace vyk

namespace vyk::test {
namespace {

// Encodes data with a fresh model, decodes it with another, and checks that the decoder
// read exactly the encoder's bytes. Returns the encoder model's restart count.
uint64_t RoundTrip(int order, uint32_t megabytes, const std::vector<uint8_t>& data, size_t* packed = nullptr,
                   uint64_t* rescales = nullptr) {
  PpmModel encoder;
  encoder.Reset(order, megabytes);
  std::vector<uint8_t> stream;
  EncodeRun(encoder, data, &stream);
  stream.push_back(0x5A);  // a byte after the run that the decoder must not consume

  PpmModel decoder;
  decoder.Reset(order, megabytes);
  MemoryRangeInput input(stream, 1000);
  std::vector<int> decoded = DecodeRun(decoder, input, data.size());
  EXPECT_TRUE(decoded == AsValues(data)) << "order " << order << ", " << megabytes << " MiB";
  EXPECT_EQ(input.Consumed(), stream.size() - 1);
  EXPECT_EQ(decoder.restarts(), encoder.restarts());
  if (packed) *packed = stream.size() - 1;
  if (rescales) *rescales = encoder.rescales();
  return encoder.restarts();
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

TEST(PpmModel, RoundTripsAcrossOrdersAndSizes) {
  struct Case {
    int order;
    uint32_t mb;
  };
  const Case cases[] = {{2, 1}, {6, 4}, {16, 16}, {64, 1}, {64, 8}};
  std::vector<uint8_t> text = VariedText(300000, 7);
  for (const Case& c : cases) {
    size_t packed = 0;
    RoundTrip(c.order, c.mb, text, &packed);
    EXPECT_LT(packed, text.size() / 3) << c.order;  // text compresses well
  }
}

TEST(PpmModel, SmallModelRestartsSeveralTimesAndStaysInStep) {
  std::vector<uint8_t> data = VariedText(2500000, 3);
  std::vector<uint8_t> noise = RandomBytes(400000, 5);
  data.insert(data.begin() + 1000000, noise.begin(), noise.end());
  uint64_t restarts = RoundTrip(64, 1, data);
  EXPECT_GE(restarts, 3u);
}

// Random bytes make every context escape down to the root, where all 256 symbols are
// coded; long runs of one symbol push frequencies past the maximum (rescales).
TEST(PpmModel, RootWithAllSymbolsAndRescales) {
  std::vector<uint8_t> data = RandomBytes(200000, 11);
  for (int v = 0; v < 256; v++) data.push_back(static_cast<uint8_t>(v));  // every symbol once more
  data.insert(data.end(), 5000, 'a');
  for (int i = 0; i < 3000; i++) data.push_back("ab"[i % 2]);
  for (int i = 0; i < 3000; i++) data.push_back("abcd"[i % 4]);
  uint64_t rescales = 0;
  RoundTrip(2, 1, data, nullptr, &rescales);
  RoundTrip(8, 2, data);
  EXPECT_GT(rescales, 50u);
}

TEST(PpmModel, EmptyAndTinyRuns) {
  RoundTrip(2, 1, {});
  RoundTrip(6, 1, {0});
  RoundTrip(6, 1, {255, 255});
}

// Nine symbols on a fresh order-2 model, every interval worked out by hand from the model's
// rules (cumulative frequencies in state order, the initial binary probabilities, the escape
// estimators) and coded straight with the range coder, not through the model: the decoder
// must find these symbols and leave exactly these statistics.
TEST(PpmModel, HandWorkedSymbolsAndStatistics) {
  struct Interval {
    uint32_t low, high, total;  // total 0: a binary context (2^14)
  };
  const std::vector<std::vector<Interval>> steps = {
      {{97, 98, 257}},                     // 'a' at the root: symbols in order, frequency 1
      {{96, 101, 261}},                    // 'a' (frequency 5, one place forward)
      {{0, 14006, 0}},                     // 'a': hit in the new order-1 binary context
      {{15718, 16384, 0}, {97, 98, 256}},  // 'b': binary miss; order 1 is all masked; root
      {{94, 105, 271}},                    // 'a' at the root
      {{26, 29, 29}, {97, 98, 255}},       // 'c': escape from "a"; root without 'a' and 'b'
      {{93, 108, 279}},                    // 'a' at the root
      {{0, 22, 34}},                       // 'a', first state of "a"
      {{26, 29, 29}, {0, 4, 14}},          // 'c': escape from "aa"; "a" with its estimator
  };
  std::vector<uint8_t> stream;
  RangeEncoder coder(&stream);
  coder.Start();
  for (const std::vector<Interval>& step : steps) {
    for (size_t i = 0; i < step.size(); i++) {
      if (i > 0) coder.Normalise();
      if (step[i].total == 0) {
        coder.ScaleBinary();
      } else {
        coder.Scale(step[i].total);
      }
      coder.Consume(step[i].low, step[i].high);
    }
    coder.Normalise();
  }
  coder.Flush();

  PpmModel model;
  model.Reset(2, 1);
  MemoryRangeInput input(stream);
  std::vector<int> out = DecodeRun(model, input, steps.size());
  ASSERT_TRUE(out == AsValues({'a', 'a', 'a', 'b', 'a', 'c', 'a', 'a', 'c'}));
  EXPECT_EQ(input.Consumed(), stream.size());

  PpmModelTestPeer peer(model);
  const PpmMemory m = peer.Mem();
  auto expect_state = [&](uint32_t s, int symbol, int freq, uint32_t successor) {
    EXPECT_EQ(m.Symbol(s), symbol);
    EXPECT_EQ(m.Freq(s), freq) << "symbol " << symbol;
    EXPECT_EQ(m.Successor(s), successor) << "symbol " << symbol;
  };
  // The text area holds the symbols coded below the longest order; the last step's byte is
  // taken back because its successor became a context.
  EXPECT_EQ(peer.TextPtr(), 8u);
  EXPECT_EQ(std::string(m.Bytes(), m.Bytes() + 8), "aaabacaa");

  const uint32_t z2 = peer.MinContext();  // "ac" (order 2) -> "c" (order 1) -> root
  EXPECT_EQ(peer.MaxContext(), z2);
  EXPECT_EQ(peer.OrderFall(), 0);
  const uint32_t z1 = m.Suffix(z2);
  const uint32_t root = m.Suffix(z1);
  EXPECT_EQ(m.Suffix(root), 0u);
  const uint32_t x = m.Successor(peer.State(root, 91));  // "a"
  const uint32_t y = m.Successor(peer.State(x, 0));      // "aa"
  EXPECT_EQ(m.Suffix(x), root);
  EXPECT_EQ(m.Suffix(y), x);

  // Root: found states moved forward past smaller or equal predecessors, the suffix gains
  // of the longer contexts' symbols (+2), escapes found there (+4).
  EXPECT_EQ(m.NumStats(root), 256u);
  EXPECT_EQ(m.SummFreq(root), 287u);
  expect_state(peer.State(root, 91), 'a', 21, x);
  expect_state(peer.State(root, 92), 91, 1, 0);
  expect_state(peer.State(root, 98), 'c', 7, z1);
  expect_state(peer.State(root, 99), 'b', 5, 4);
  // "a": from a binary context (frequency 2 * 11) with the escape learned at the binary
  // miss, then 'b' and 'c' added with frequency 4; 'c' found again after an escape.
  EXPECT_EQ(m.NumStats(x), 3u);
  EXPECT_EQ(m.SummFreq(x), 42u);
  expect_state(peer.State(x, 0), 'a', 26, y);
  expect_state(peer.State(x, 1), 'b', 4, 4);
  expect_state(peer.State(x, 2), 'c', 8, z2);
  EXPECT_EQ(m.NumStats(y), 3u);
  EXPECT_EQ(m.SummFreq(y), 34u);
  expect_state(peer.State(y, 0), 'a', 22, 3);
  expect_state(peer.State(y, 1), 'b', 4, 4);
  expect_state(peer.State(y, 2), 'c', 5, z2);
  // The new contexts after "c": the frequency of 'a' inherited from the root's statistics.
  EXPECT_EQ(m.NumStats(z1), 1u);
  expect_state(peer.State(z1, 0), 'a', 4, 7);
  EXPECT_EQ(m.NumStats(z2), 1u);
  expect_state(peer.State(z2, 0), 'a', 4, 7);

  EXPECT_EQ(peer.BinaryStat(9, 62), 14025);   // after the hit
  EXPECT_EQ(peer.BinaryStat(10, 57), 15595);  // after the miss
  EXPECT_EQ(peer.InitEsc(), 2);
  EXPECT_EQ(peer.See(0, 13).sum, 70);
  EXPECT_EQ(peer.See(0, 13).shift, 3);
  EXPECT_EQ(peer.See(0, 13).count, 3);
  EXPECT_EQ(peer.EscCount(), 4);
  EXPECT_EQ(peer.RunLength(), -3);
}

// Rescales worked out by hand: the found state goes first, frequencies halve (rounding up
// below the longest order), states re-sort, trailing zeros go with their share of the
// escape, and the state array shrinks, or the context becomes binary.
TEST(PpmModel, RescaleByHand) {
  struct Case {
    const char* name;
    int order_fall;
    std::vector<std::pair<int, int>> states;  // (symbol, frequency)
    uint32_t sum;
    int found;
    std::vector<std::pair<int, int>> after;
    uint32_t sum_after;  // unused when one state is left
  };
  const Case cases[] = {
      {"longest order: zeros dropped, shrunk in place",
       0,
       {{'A', 30}, {'B', 1}, {'C', 125}, {'D', 1}, {'E', 7}},
       170,
       2,
       {{'C', 64}, {'A', 15}, {'E', 3}},
       86},
      {"below it: halves round up, nothing dropped",
       1,
       {{'A', 30}, {'B', 1}, {'C', 125}, {'D', 1}, {'E', 7}},
       170,
       2,
       {{'C', 65}, {'A', 15}, {'E', 4}, {'B', 1}, {'D', 1}},
       89},
      {"one state left: a binary context", 0, {{'F', 1}, {'G', 125}}, 140, 1, {{'G', 8}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PpmModel model;
    model.Reset(2, 1);
    PpmModelTestPeer peer(model);
    UnitAllocator& a = peer.Allocator();
    const PpmMemory m = peer.Mem();
    const int n = static_cast<int>(c.states.size());
    uint32_t context = a.AllocContext();
    uint32_t stats = a.AllocUnits((n + 1) / 2);
    m.SetNumStats(context, static_cast<uint32_t>(n));
    m.SetSummFreq(context, c.sum);
    m.SetStats(context, stats);
    for (int i = 0; i < n; i++) {
      m.SetState(stats + i * kStateSize, static_cast<uint8_t>(c.states[i].first), c.states[i].second, 1000 + i);
    }
    peer.Rescale(context, stats + c.found * kStateSize, c.order_fall);

    ASSERT_EQ(m.NumStats(context), c.after.size());
    for (size_t i = 0; i < c.after.size(); i++) {
      uint32_t s = peer.State(context, static_cast<int>(i));
      EXPECT_EQ(m.Symbol(s), c.after[i].first) << i;
      EXPECT_EQ(m.Freq(s), c.after[i].second) << i;
    }
    EXPECT_EQ(peer.FoundState(), peer.State(context, 0));
    if (c.after.size() == 1) {
      EXPECT_EQ(m.Successor(PpmMemory::OneState(context)), 1001u);
      EXPECT_EQ(a.FreeListHead(0), stats);  // the one-unit array is free
    } else {
      EXPECT_EQ(m.SummFreq(context), c.sum_after);
      EXPECT_EQ(m.Stats(context), stats);
      // 5 states in 3 units shrink to 2 units in place; the last unit is free.
      EXPECT_EQ(a.FreeListHead(0), c.after.size() == 3 ? stats + 2 * UnitAllocator::kUnitSize : 0u);
    }
  }
}

// A symbol found after an escape is added to the longer contexts it escaped from. In a sound
// model such a context never holds all 256 symbols, but a model that goes on after an error
// (the next entry continues it) can find a symbol that the longer context already holds,
// and repeated errors can fill a context with 256 states. Adding one more would need a
// state array larger than the largest class: the model restarts instead.
TEST(PpmModel, ContextWithAllStatesNeverGrows) {
  PpmModel model;
  model.Reset(3, 1);
  PpmModelTestPeer peer(model);
  UnitAllocator& a = peer.Allocator();
  const PpmMemory m = peer.Mem();
  const uint32_t root = peer.MinContext();
  uint32_t full = a.AllocContext();
  uint32_t stats = a.AllocUnits(128);
  m.SetNumStats(full, 256);
  m.SetSummFreq(full, 300);
  m.SetStats(full, stats);
  m.SetSuffix(full, root);
  for (uint32_t i = 0; i < 256; i++) m.SetState(stats + i * kStateSize, static_cast<uint8_t>(i), 1, 0);

  peer.UpdateAfter(full, root, m.Stats(root), 1);
  EXPECT_EQ(model.restarts(), 1u);
  EXPECT_EQ(m.NumStats(peer.MinContext()), 256u);  // a fresh root
  EXPECT_EQ(m.SummFreq(peer.MinContext()), 257u);
}

// The contexts made for a symbol hang below the context its shorter contexts lead to. In a
// sound model that is a context; when a state of a shorter context leads to a text position
// instead (possible only in a model that went on after an error), the text there is no
// context and must not become one, whatever its bytes say: the model restarts.
TEST(PpmModel, SuccessorsNeverHangBelowTheTextArea) {
  PpmModel model;
  model.Reset(3, 1);
  PpmModelTestPeer peer(model);
  UnitAllocator& a = peer.Allocator();
  const PpmMemory m = peer.Mem();
  const uint32_t root = peer.MinContext();
  // Text bytes at 1 that read as a context with one state.
  const uint8_t text[10] = {'t', 1, 0, 'q', 7, 0xFF, 0xFF, 0xFF, 0x7F, 'u'};
  std::memcpy(m.Bytes(), text, sizeof(text));
  peer.SetTextPtr(sizeof(text));
  m.SetSuccessor(m.Stats(root), 1);  // the root's symbol 0 leads to text position 1
  uint32_t order1 = a.AllocContext();
  m.SetNumStats(order1, 1);
  m.SetState(PpmMemory::OneState(order1), 0, 3, 5);  // symbol 0, next seen at text position 5
  m.SetSuffix(order1, root);

  peer.UpdateAfter(order1, order1, PpmMemory::OneState(order1), 1);
  EXPECT_EQ(model.restarts(), 1u);
  EXPECT_EQ(m.NumStats(peer.MinContext()), 256u);
  EXPECT_EQ(peer.TextPtr(), 0u);
}

// The run of hits is a signed 32-bit count: one symbol repeated 2^31 times (a few hundred
// kilobytes of packed data) carries it past the largest value, where it wraps to negative
// and the binary statistics take the column of negative runs again.
TEST(PpmModel, RunLengthWrapsAtItsLimit) {
  PpmModel encoder, decoder;
  encoder.Reset(2, 1);
  decoder.Reset(2, 1);
  std::vector<uint8_t> stream;
  RangeEncoder coder(&stream);
  coder.Start();
  for (PpmModel* model : {&encoder, &decoder}) PpmModelTestPeer(*model).SetRunLength(0x7FFFFFFE);
  for (int i = 0; i < 6; i++) encoder.CodeSymbol(coder, 'z');
  coder.Flush();
  MemoryRangeInput in(stream);
  EXPECT_TRUE(DecodeRun(decoder, in, 6) == AsValues(std::vector<uint8_t>(6, 'z')));
  // Two misses at the root ('z' first, then again: not yet the first state), then four hits
  // in the order-1 and order-2 binary contexts.
  EXPECT_EQ(PpmModelTestPeer(decoder).RunLength(), static_cast<int32_t>(0x80000002u));
}

// A second run continues the statistics of the first: only the range coder restarts.
TEST(PpmModel, RunsContinueTheModel) {
  std::vector<uint8_t> a = VariedText(50000, 1), b = VariedText(50000, 2);
  PpmModel encoder;
  encoder.Reset(6, 2);
  std::vector<uint8_t> stream;
  EncodeRun(encoder, a, &stream);
  size_t first = stream.size();
  EncodeRun(encoder, b, &stream);

  PpmModel fresh;
  fresh.Reset(6, 2);
  std::vector<uint8_t> alone;
  EncodeRun(fresh, b, &alone);
  EXPECT_LT(stream.size() - first, alone.size());  // the continued model knows the words

  PpmModel decoder;
  decoder.Reset(6, 2);
  MemoryRangeInput input(stream);
  EXPECT_TRUE(DecodeRun(decoder, input, a.size()) == AsValues(a));
  EXPECT_EQ(input.Consumed(), first);
  EXPECT_TRUE(DecodeRun(decoder, input, b.size()) == AsValues(b));
  EXPECT_EQ(input.Consumed(), stream.size());
}

// A fresh root has frequency sum 257 over 256 symbols of frequency 1: count 256 is the
// escape, and escaping out of the root is an error.
TEST(PpmModel, EscapeFromTheRootFails) {
  PpmModel model;
  model.Reset(2, 1);
  MemoryRangeInput input({0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0});
  std::vector<int> out = DecodeRun(model, input, 3);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], -1);
  // The model is unusable until a reset, and says so again without touching its memory.
  EXPECT_EQ(model.DecodePpmSymbol(), -1);
  EXPECT_EQ(model.DecodePpmSymbol(), -1);
  model.ResetPpmFallback();
  EXPECT_EQ(model.MaxOrder(), 2);
  EXPECT_EQ(model.MemoryBytes(), 1u << 20);
}

// Garbage after a few good symbols: whatever comes out, the decoder never crashes, keeps
// returning -1 once it failed, and stays inside its memory (checked by the sanitizers).
TEST(PpmModel, GarbageNeverBreaksTheModel) {
  for (uint32_t seed = 1; seed <= 40; seed++) {
    PpmModel model;
    model.Reset(2 + seed % 20, 1);
    MemoryRangeInput input(RandomBytes(4000, seed));
    model.decoder().SetInput(input.Input());
    model.decoder().Start();
    bool failed = false;
    for (int i = 0; i < 6000; i++) {
      input.RefillIfDue();
      int v = model.DecodePpmSymbol();
      ASSERT_GE(v, -1);
      ASSERT_LE(v, 255);
      if (failed) {
        ASSERT_EQ(v, -1);
      }
      failed = failed || v < 0;
    }
  }
}

struct BlockHeaderCase {
  std::vector<uint8_t> bytes;  // parameter bytes, then range-coder bytes
  PpmModel::BlockStart result;
  int order;      // expected order when started
  uint32_t mb;    // expected memory when started
  int32_t escape; // escape character afterwards (starts at 2)
};

TEST(PpmModel, BlockHeaderOrderMemoryAndEscape) {
  using BS = PpmModel::BlockStart;
  const BlockHeaderCase cases[] = {
      {{0x80 | 0x20 | 1, 0, 0, 0, 0, 0}, BS::kReady, 2, 1, 2},
      {{0x80 | 0x20 | 15, 3, 0, 0, 0, 0}, BS::kReady, 16, 4, 2},
      {{0x80 | 0x20 | 16, 0, 0, 0, 0, 0}, BS::kReady, 19, 1, 2},
      {{0x80 | 0x20 | 31, 15, 0, 0, 0, 0}, BS::kReady, 64, 16, 2},
      {{0x80 | 0x60 | 5, 255, 7, 0, 0, 0, 0}, BS::kReady, 6, 256, 7},
      // Order field 0: the memory goes and the block fails, after the escape byte was taken.
      {{0x80 | 0x60 | 0, 0, 9, 0, 0, 0, 0}, BS::kFailed, 0, 0, 9},
      // No reset while no model exists.
      {{0x80 | 0x40, 9, 0, 0, 0, 0}, BS::kFailed, 0, 0, 2},
  };
  for (const BlockHeaderCase& c : cases) {
    PpmModel model;
    MemoryRangeInput input(c.bytes);
    int32_t escape = 2;
    EXPECT_EQ(model.StartPpmBlock(input.Input(), escape), c.result);
    EXPECT_EQ(escape, c.escape);
    if (c.result == BS::kReady) {
      EXPECT_EQ(model.MaxOrder(), c.order);
      EXPECT_EQ(model.MemoryBytes(), c.mb << 20);
    } else {
      EXPECT_FALSE(model.HasMemory());
      EXPECT_EQ(model.DecodePpmSymbol(), -1);
    }
  }
}

// A block without the reset flag keeps the model; one with reset and the same memory
// byte keeps the block but starts afresh.
TEST(PpmModel, BlockWithoutResetContinues) {
  std::vector<uint8_t> a = VariedText(20000, 4), b = VariedText(20000, 5);
  PpmModel encoder;
  encoder.Reset(5, 1);
  std::vector<uint8_t> stream = {0x80 | 0x20 | 4, 0};
  EncodeRun(encoder, a, &stream);
  stream.push_back(0x80);  // continue: no reset, no escape byte
  EncodeRun(encoder, b, &stream);

  PpmModel decoder;
  MemoryRangeInput input(stream);
  int32_t escape = 2;
  ASSERT_EQ(decoder.StartPpmBlock(input.Input(), escape), PpmModel::BlockStart::kReady);
  const uint8_t* memory = decoder.allocator().Base();
  std::vector<int> out;
  for (size_t i = 0; i < a.size(); i++) {
    input.RefillIfDue();
    out.push_back(decoder.DecodePpmSymbol());
  }
  EXPECT_TRUE(out == AsValues(a));
  ASSERT_EQ(decoder.StartPpmBlock(input.Input(), escape), PpmModel::BlockStart::kReady);
  EXPECT_EQ(decoder.allocator().Base(), memory);
  out.clear();
  for (size_t i = 0; i < b.size(); i++) {
    input.RefillIfDue();
    out.push_back(decoder.DecodePpmSymbol());
  }
  EXPECT_TRUE(out == AsValues(b));
  EXPECT_EQ(input.Consumed(), stream.size());
}

}  // namespace
}  // namespace vyk::test
