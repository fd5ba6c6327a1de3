#include "decompress/ppm_model.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/decompress/ppm_test_util.h"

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
