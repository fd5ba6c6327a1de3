// The writer's filter code and encoders against the reader's machine: constructed programs
// are recognised, and every encoder's output filters back to the original bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "crypto/crc32.h"
#include "decompress/filter_vm.h"
#include "decompress/standard_filters.h"
#include "pack/filter_encoders.h"
#include "pack/filter_programs.h"
#include "tests/decompress/vm_test_util.h"

namespace vyk::test {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(StandardProgramCode, PreparesToTheStandardFilter) {
  FilterVm vm;
  for (const StandardProgramSignature& s : kStandardProgramSignatures) {
    const Bytes& code = StandardProgramCode(s.number);
    ASSERT_EQ(code.size(), s.length);
    EXPECT_EQ(~Crc32Update(kCrc32Seed, code.data(), code.size()), s.crc);
    EXPECT_EQ(RecognizeStandardFilter(code.data(), s.length), s.number);
    auto program = Prepare(vm, code);
    ASSERT_EQ(program->command_count, 2) << s.number;
    EXPECT_EQ(program->commands[0].opcode, kVmStd);
    EXPECT_EQ(program->commands[0].op1.data, s.number);
    EXPECT_EQ(program->commands[1].opcode, kVmRet);
    // The check byte is what makes it count: with a wrong one the code does nothing.
    Bytes broken = code;
    broken[0] ^= 0x40;
    EXPECT_EQ(Prepare(vm, broken)->command_count, 1);
  }
}

TEST(StandardProgramCode, SolverReachesArbitraryTargets) {
  std::mt19937 rng(5);
  for (int i = 0; i < 20; i++) {
    Bytes code(10 + rng() % 100);
    for (auto& b : code) b = static_cast<uint8_t>(rng());
    const uint32_t target = rng();
    const uint32_t n = static_cast<uint32_t>(code.size());
    ASSERT_TRUE(SolveCodeCheck(&code, {0, n - 5, n - 4, n - 3, n - 2, n - 1}, target));
    EXPECT_EQ(~Crc32Update(kCrc32Seed, code.data(), code.size()), target);
    uint8_t x = 0;
    for (size_t j = 1; j < code.size(); j++) x ^= code[j];
    EXPECT_EQ(code[0], x);
  }
}

// Runs the filter as a reader would: the writer's own program bytes, prepared and run.
Bytes Decode(uint32_t filter, const Bytes& encoded, BlockParams p) {
  FilterVm vm;
  auto program = Prepare(vm, StandardProgramCode(filter));
  return RunOnBlock(vm, *program, encoded, p);
}

Bytes Noise(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

TEST(FilterEncoders, X86RoundTrips) {
  std::mt19937 rng(1);  // 32-bit results
  for (uint32_t position : {0u, 0x1234u, 0x7FFFFFF0u, 0xFFFFFFF0u}) {
    for (bool jumps : {false, true}) {
      Bytes data = Noise(rng, 3000);
      for (size_t i = 0; i + 5 < data.size(); i += 1 + rng() % 9) {
        data[i] = rng() % 2 ? 0xE8 : 0xE9;
        const uint32_t r = static_cast<uint32_t>(rng());
        const uint32_t kinds[4] = {r % 0x10000, 0u - r % 0x10000, r, 0x1000000u - r % 0x100};
        PutLE32(data.data() + i + 1, kinds[rng() % 4]);
      }
      Bytes encoded = data;
      const bool encodable = EncodeX86(encoded.data(), static_cast<uint32_t>(encoded.size()), position, jumps);
      if (!encodable) {
        // Only where the address offset passes 2 GiB (negative as a signed word) can an
        // address lack a stored form; the block is then left as it was.
        EXPECT_GE(position + 3000, 0x80000000u);
        EXPECT_EQ(encoded, data);
        continue;
      }
      EXPECT_NE(encoded, data);
      EXPECT_EQ(Decode(jumps ? 2 : 1, encoded, {0, 0, position}), data) << position;
    }
  }
}

TEST(FilterEncoders, Ia64RoundTrips) {
  std::mt19937 rng(2);
  Bytes data = Noise(rng, 4096 + 7);
  for (size_t i = 0; i + 19 <= data.size(); i += 16) {
    data[i] = static_cast<uint8_t>((data[i] & 0xE0) | (0x10 + rng() % 16));
    for (uint32_t slot = 0; slot < 3; slot++) SetBitField(data.data() + i, 5, 41 * slot + 42, 4);
  }
  for (uint32_t position : {0u, 0x40u, 0xFFFFFF00u}) {
    Bytes encoded = data;
    EncodeIa64(encoded.data(), static_cast<uint32_t>(encoded.size()), position);
    EXPECT_NE(encoded, data);
    EXPECT_EQ(Decode(3, encoded, {0, 0, position}), data);
  }
}

TEST(FilterEncoders, SplitOutputFiltersRoundTrip) {
  std::mt19937 rng(3);
  // An image of 37 x 20 pixels with gradients and noise; a wave of stereo samples; records.
  Bytes image;
  for (int y = 0; y < 20; y++) {
    for (int x = 0; x < 37; x++) {
      for (int c = 0; c < 3; c++) image.push_back(static_cast<uint8_t>(x * 3 + y * (c + 1) + rng() % 5));
    }
  }
  for (uint32_t start : {0u, 1u, 2u}) {
    EXPECT_EQ(Decode(4, EncodeImage(image.data(), static_cast<uint32_t>(image.size()), 111, start),
                     {111 + 3, start, 0}),
              image);
  }
  Bytes wave;
  for (int i = 0; i < 20000; i++) wave.push_back(static_cast<uint8_t>(100 * std::sin(i * 0.01 * (1 + i % 2)) + rng() % 3));
  for (uint32_t channels : {1u, 2u, 3u}) {
    EXPECT_EQ(Decode(5, EncodeSound(wave.data(), static_cast<uint32_t>(wave.size()), channels), {channels, 0, 0}), wave);
    EXPECT_EQ(Decode(6, EncodeByteDelta(wave.data(), static_cast<uint32_t>(wave.size()), channels), {channels, 0, 0}),
              wave);
  }
  const Bytes full = Noise(rng, kMaxSplitBlock);
  EXPECT_EQ(Decode(5, EncodeSound(full.data(), kMaxSplitBlock, 4), {4, 0, 0}), full);
}

TEST(FilterEncoders, CaseRoundTripsAndStopsAtTheLimit) {
  const std::string text = "The Quick brown FOX\x02 jumps. \x02\x02 Over THE lazy DOG";
  const Bytes data(text.begin(), text.end());
  uint32_t consumed = 0;
  const Bytes encoded = EncodeCase(data.data(), static_cast<uint32_t>(data.size()), kMaxSplitBlock, &consumed);
  EXPECT_EQ(consumed, data.size());
  EXPECT_EQ(Decode(7, encoded, {}), data);
  // A limit that falls inside an escape pair stops before the pair.
  const Bytes upper = {'a', 'B', 'c'};
  const Bytes two = EncodeCase(upper.data(), 3, 2, &consumed);
  EXPECT_EQ(consumed, 1u);
  EXPECT_EQ(two, (Bytes{'a'}));
}

}  // namespace
}  // namespace vyk::test
