#include "decompress/standard_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/decompress/vm_filter_programs.h"
#include "tests/decompress/vm_test_util.h"

namespace vyk::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Native(uint32_t filter, const Bytes& block, BlockParams p = {}) {
  FilterVm vm;
  auto program = NativeProgram(filter);
  return RunOnBlock(vm, *program, block, p);
}

TEST(StandardFilters, X86AddressEdgeCases) {
  EXPECT_EQ(Native(1, {0xE8, 0, 0, 0, 0, 0x90}), (Bytes{0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0x90}));
  EXPECT_EQ(Native(1, {0xE8, 0, 0, 0, 0, 0x90}, {0, 0, 0x1000}), (Bytes{0xE8, 0xFF, 0xEF, 0xFF, 0xFF, 0x90}));
  // a = -1 at offset 1: a + offset = 0 >= 0, so it becomes a + 0x1000000.
  EXPECT_EQ(Native(1, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0x90}), (Bytes{0xE8, 0xFF, 0xFF, 0xFF, 0x00, 0x90}));
  // a = -2 at offset 1: a + offset < 0, unchanged; a >= 0x1000000, unchanged.
  EXPECT_EQ(Native(1, {0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0x90}), (Bytes{0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0x90}));
  EXPECT_EQ(Native(1, {0xE8, 0, 0, 0, 1, 0x90}), (Bytes{0xE8, 0, 0, 0, 1, 0x90}));
  const Bytes jump = {0xE9, 5, 0, 0, 0, 0x90};
  EXPECT_EQ(Native(1, jump), jump);
  EXPECT_EQ(Native(2, jump), (Bytes{0xE9, 4, 0, 0, 0, 0x90}));
  // The address bytes after a marker are skipped: the E8 inside them is no marker.
  EXPECT_EQ(Native(1, {0xE8, 0xE8, 0, 0, 0, 0, 0, 0, 0}), (Bytes{0xE8, 0xE7, 0, 0, 0, 0, 0, 0, 0}));
  // A marker in the last four bytes is not converted, and a block of 4 bytes is left alone.
  EXPECT_EQ(Native(1, {0x90, 0x90, 0xE8, 1, 0, 0}), (Bytes{0x90, 0x90, 0xE8, 1, 0, 0}));
  EXPECT_EQ(Native(1, {0xE8, 1, 0, 0}), (Bytes{0xE8, 1, 0, 0}));
}

TEST(StandardFilters, Ia64ChangesOnlyBranchSlotsOfLongEnoughBlocks) {
  // Template 0x10 marks slot 2 as a branch slot; its opcode field (bits 124..127) is 5.
  Bytes block(40, 0);
  block[0] = 0x10;
  SetBitField(block.data(), 5, 87 + 37, 4);
  SetBitField(block.data(), 0x12345, 87 + 13, 20);
  const Bytes out = Native(3, block, {0, 0, 0x30});  // output position 0x30: bundle number 3
  EXPECT_EQ(GetBitField(out.data(), 87 + 13, 20), 0x12342u);
  Bytes changed = out;
  SetBitField(changed.data(), 0x12345, 87 + 13, 20);
  EXPECT_EQ(changed, block);
  Bytes short_block = block;
  short_block.resize(20);
  EXPECT_EQ(Native(3, short_block), short_block);
  Bytes low_template = block;
  low_template[0] = 0x0F;
  EXPECT_EQ(Native(3, low_template, {0, 0, 0x30}), low_template);
}

TEST(StandardFilters, SplitOutputFiltersOnSmallBlocks) {
  // Filter 4, one pixel: each byte is 0 - source, then green is added to red and blue.
  EXPECT_EQ(Native(4, {1, 2, 3}, {3, 0, 0}), (Bytes{0xFD, 0xFE, 0xFB}));
  // Filter 6 with two channels.
  EXPECT_EQ(Native(6, {1, 2, 3, 4}, {2}), (Bytes{0xFF, 0xFD, 0xFD, 0xF9}));
  // Filter 5, one channel: the first output byte is 0 - the first source byte.
  EXPECT_EQ(Native(5, {7}, {1}), (Bytes{0xF9}));
  // Filter 7.
  EXPECT_EQ(Native(7, {0x02, 0x61, 0x02, 0x02, 0x41}), (Bytes{0x41, 0x02, 0x41}));
  // A lone escape as the last byte pairs with the byte at offset L, by then the first output byte.
  EXPECT_EQ(Native(7, {0x61, 0x02}), (Bytes{0x61, 0x41}));
}

TEST(StandardFilters, OutOfRangeLengthsChangeNothing) {
  // Above 0x1DFFF bytes filters 4-6 only point the output at offset L (memory they did not
  // write); filter 7 leaves output place and length as they were: the block itself.
  FilterVm vm;
  vm.InitVmMemory();
  const uint32_t length = 0x1E000;
  const Bytes big(length, 0x33);
  for (uint32_t f : {4u, 5u, 6u, 7u}) {
    std::memset(vm.memory + length, 0x44, length);
    auto program = NativeProgram(f);
    const Bytes out = RunOnBlock(vm, *program, big, {3, 0, 0});
    EXPECT_EQ(program->filtered_data, vm.memory + (f == 7 ? 0 : length)) << f;
    EXPECT_EQ(out, f == 7 ? big : Bytes(length, 0x44)) << f;
  }
  // Filter 4 with a negative colour start stops after setting the output offset.
  const Bytes small(30, 0x10);
  std::memset(vm.memory + small.size(), 0x55, small.size());
  auto image = NativeProgram(4);
  EXPECT_EQ(RunOnBlock(vm, *image, small, {9, 0xFFFFFFFF, 0}), Bytes(small.size(), 0x55));
}

// --- native against interpreted -------------------------------------------------------------

struct Comparison {
  const char* name;
  uint32_t filter;
  Bytes (*program)();
};

Bytes X86Call() { return X86Program(false); }
Bytes X86CallJump() { return X86Program(true); }

Bytes RandomBlock(std::mt19937& rng, size_t size, uint32_t filter) {
  Bytes b(size);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  switch (filter) {
    case 1:
    case 2:  // many markers, addresses near 0 and near -1
      for (size_t i = 0; i + 5 <= size; i += 1 + rng() % 12) {
        b[i] = rng() % 2 ? 0xE8 : 0xE9;
        uint32_t a = rng() % 3 == 0 ? rng() : (rng() % 2 ? rng() % 0x2000000 : 0u - rng() % 0x20000);
        PutLE32(b.data() + i + 1, a);
      }
      break;
    case 3:  // bundles of every template with branch opcodes in most slots
      for (size_t i = 0; i + 19 <= size; i += 16) {  // the bit fields touch 4-byte words
        b[i] = static_cast<uint8_t>((b[i] & 0xE0) | (0x10 + rng() % 16));
        for (uint32_t slot = 0; slot < 3; slot++) {
          if (rng() % 4) SetBitField(b.data() + i, 5, 41 * slot + 5 + 37, 4);
        }
      }
      break;
    case 5:
      if (rng() % 2) {  // waves and ramps of several periods drive the weights to their limits
        const double period = 4 + rng() % 200, slope = static_cast<double>(rng() % 7) - 3;
        for (size_t i = 0; i < size; i++) {
          b[i] = static_cast<uint8_t>(static_cast<int>(120 * std::sin(i * 6.2832 / period) + slope * i));
        }
        break;
      }
      [[fallthrough]];
    case 4: {  // smooth signals with noise
      int v = 128;
      for (auto& x : b) {
        v = std::clamp(v + static_cast<int>(rng() % 9) - 4, 0, 255);
        x = rng() % 16 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(v);
      }
      break;
    }
    case 7:  // text with escapes, pairs and a possible lone escape at the end
      for (auto& x : b) {
        const uint32_t r = rng() % 10;
        x = r == 0 ? 2 : static_cast<uint8_t>('a' + rng() % 26);
      }
      break;
    default:
      break;
  }
  return b;
}

class NativeMatchesInterpreted : public ::testing::TestWithParam<Comparison> {};

TEST_P(NativeMatchesInterpreted, SameOutputOnSameInput) {
  const Comparison& c = GetParam();
  std::mt19937 rng(c.filter * 7919);
  const Bytes code = c.program();
  for (int round = 0; round < 24; round++) {
    const size_t sizes[] = {0, 1, 3, 4, 5, 20, 21, 22, 37, 64, 257, 1000, 4099};
    const size_t size = round < 13 ? sizes[round] : 100 + rng() % 6000;
    const Bytes block = RandomBlock(rng, size, c.filter);
    BlockParams p;
    p.r6 = rng() % 4 == 0 ? rng() : rng() % 0x100000;
    switch (c.filter) {
      case 4:
        p.r0 = round % 5 == 0 ? 3 + rng() % 8 : 3 + 3 * (1 + rng() % 40);  // also rows that do not fit 3-byte pixels
        p.r1 = rng() % 4;
        break;
      case 5:
      case 6:
        p.r0 = 1 + rng() % 5;
        break;
      default:
        break;
    }
    // The same leftovers in both machines' memory, since filters 4 and 7 may read them.
    Bytes junk(kVmMemorySize);
    for (auto& x : junk) x = static_cast<uint8_t>(rng());
    FilterVm native_vm, interpreted_vm;
    native_vm.InitVmMemory();
    interpreted_vm.InitVmMemory();
    native_vm.WriteMemory(0, junk.data(), kVmMemorySize);
    interpreted_vm.WriteMemory(0, junk.data(), kVmMemorySize);
    auto native = NativeProgram(c.filter);
    auto interpreted = Prepare(interpreted_vm, code);
    ASSERT_GT(interpreted->command_count, 2);
    const Bytes want = RunOnBlock(native_vm, *native, block, p);
    const Bytes got = RunOnBlock(interpreted_vm, *interpreted, block, p);
    ASSERT_EQ(got, want) << c.name << " size " << size << " r0 " << p.r0 << " r1 " << p.r1 << " r6 " << p.r6;
    ASSERT_NE(interpreted->commands[0].opcode, kVmRet)
        << "the interpreted run stayed within the budget";
  }
}

INSTANTIATE_TEST_SUITE_P(Vm, NativeMatchesInterpreted,
                         ::testing::Values(Comparison{"X86Call", 1, X86Call}, Comparison{"X86CallJump", 2, X86CallJump},
                                           Comparison{"Ia64Branch", 3, Ia64Program},
                                           Comparison{"Image", 4, ImageProgram}, Comparison{"Sound", 5, SoundProgram},
                                           Comparison{"ByteDelta", 6, ByteDeltaProgram},
                                           Comparison{"CaseEscape", 7, CaseEscapeProgram}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a block copied in while it is filtered ---------------------------------------------------

// Runs `number` on a block given in two pieces (cut at `cut`), through RunProgramOnBlock and
// through copying the pieces first; the whole memory and the outputs must agree.
void ExpectSameAsCopyFirst(uint32_t number, const Bytes& block, size_t cut, uint32_t length_register) {
  std::mt19937 rng(static_cast<uint32_t>(block.size() * 31 + cut));
  Bytes junk(kVmMemorySize);
  for (auto& x : junk) x = static_cast<uint8_t>(rng());
  FilterVm fused_vm, copied_vm;
  std::unique_ptr<VmProgram> fused_program = NativeProgram(number), copied_program = NativeProgram(number);
  for (FilterVm* vm : {&fused_vm, &copied_vm}) {
    vm->InitVmMemory();
    vm->WriteMemory(0, junk.data(), kVmMemorySize);
  }
  for (VmProgram* program : {fused_program.get(), copied_program.get()}) {
    const uint32_t regs[7] = {0, 0, 0, kVmGlobalAddr, length_register, 0, 0x12345};
    std::copy(regs, regs + 7, program->initial_registers);
    program->global_data.Alloc(kVmFixedGlobalSize);
    for (int i = 0; i < 7; i++) PutLE32(program->global_data.data() + 4 * i, regs[i]);
    PutLE32(program->global_data.data() + kVmGlobalBlockLength, length_register);
  }
  const auto first_size = static_cast<uint32_t>(cut), second_size = static_cast<uint32_t>(block.size() - cut);
  fused_vm.RunProgramOnBlock(fused_program.get(), block.data(), first_size, block.data() + cut, second_size);
  copied_vm.WriteMemory(0, block.data(), first_size);
  copied_vm.WriteMemory(first_size, block.data() + cut, second_size);
  copied_vm.RunProgram(copied_program.get());
  ASSERT_EQ(Bytes(fused_vm.memory, fused_vm.memory + kVmMemorySize),
            Bytes(copied_vm.memory, copied_vm.memory + kVmMemorySize))
      << "filter " << number << " size " << block.size() << " cut " << cut;
  EXPECT_EQ(fused_program->filtered_data - fused_vm.memory, copied_program->filtered_data - copied_vm.memory);
  EXPECT_EQ(fused_program->filtered_size, copied_program->filtered_size);
  EXPECT_EQ(fused_program->global_data.Size(), copied_program->global_data.Size());
}

TEST(StandardFiltersOnBlock, SameMemoryAsCopyingFirst) {
  std::mt19937 rng(77);
  // Sizes across the parts the copy is made in, with markers on every boundary of parts and
  // pieces; cuts at the start, the end, inside an address and at a part boundary.
  for (size_t size : {0u, 3u, 4u, 5u, 70u, 16384u, 16389u, 40000u, 70000u}) {
    Bytes block = RandomBlock(rng, size, 2);
    for (size_t edge : {16380u, 16383u, 16384u, 32764u, 32767u, 32768u, 49150u}) {
      if (edge + 5 <= size) block[edge] = 0xE8;
    }
    for (size_t cut : {size_t{0}, size, size / 2, std::min<size_t>(size, 16386)}) {
      for (uint32_t number : {1u, 2u}) ExpectSameAsCopyFirst(number, block, cut, static_cast<uint32_t>(size));
    }
  }
  // A length register other than the block's, another filter, a block reaching the global
  // area: the copy comes first, as without a program to run it.
  const Bytes block = RandomBlock(rng, 5000, 1);
  ExpectSameAsCopyFirst(1, block, 1234, 4000);
  ExpectSameAsCopyFirst(6, block, 1234, 5000);
  const Bytes big = RandomBlock(rng, kVmGlobalAddr + 100, 1);
  ExpectSameAsCopyFirst(2, big, 70000, static_cast<uint32_t>(big.size()));
}

TEST(StandardFiltersOnBlock, BlockAlreadyInMemoryIsMovedNotCopied) {
  // The second filter of a chain takes its block from the output of the first, which may
  // overlap where the block goes.
  FilterVm vm;
  vm.InitVmMemory();
  std::mt19937 rng(5);
  const Bytes block = RandomBlock(rng, 3000, 1);
  std::copy(block.begin(), block.end(), vm.memory + 1000);
  auto program = NativeProgram(1);
  const uint32_t regs[7] = {0, 0, 0, kVmGlobalAddr, 3000, 0, 0};
  std::copy(regs, regs + 7, program->initial_registers);
  program->global_data.Alloc(kVmFixedGlobalSize);
  PutLE32(program->global_data.data() + kVmGlobalBlockLength, 3000);
  vm.RunProgramOnBlock(program.get(), vm.memory + 1000, 3000, nullptr, 0);
  EXPECT_EQ(Bytes(program->filtered_data, program->filtered_data + program->filtered_size),
            Native(1, block, {0, 0, 0}));
}

}  // namespace
}  // namespace vyk::test
