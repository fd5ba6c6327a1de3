/*
 * Checks how the filter machine decodes, prepares and runs a program. Encoded numbers go straight
 * into a BitReader, while whole programs are written with VmAssembler, turned into commands by
 * Prepare, and then inspected or executed with RunProgram and judged by registers, memory and
 * read-back results. Prepared commands hold pointers into the registers of the FilterVm that
 * prepared them, so the two belong together.
 */
#include <gtest/gtest.h>

#include "decompress/filter_vm.h"
#include "decompress/vm_number.h"
#include "tests/decompress/bit_writer.h"
#include "tests/decompress/vm_assembler.h"
#include "tests/decompress/vm_test_util.h"

namespace vyk::test {
namespace {

// The first two bits choose the form: 00 is followed by 4 bits, 10 by 16 and 11 by 32. Form 01
// takes 8 bits, but if the upper four are zero, 8 more follow them as the low byte of a negative
// number: 0000 10101010 gives 0xFFFFFFAA, while 0001 0000 gives 16.
TEST(VmNumber, EveryForm) {
  struct Case {
    uint32_t bits;
    int width;
    uint32_t value;
  };
  const Case cases[] = {
      {0b00'0101, 6, 5},
      {0b01'0000'10101010, 14, 0xFFFFFFAA},
      {0b01'0000'00000000, 14, 0xFFFFFF00},
      {0b01'0001'0000, 10, 16},
      {0b01'1111'1111, 10, 255},
      {(0b10u << 16) | 0x1234, 18, 0x1234},
  };
  for (const Case& c : cases) {
    BitWriter w;
    w.Put(c.bits, c.width);
    w.Put(0x5, 3);  // a marker right behind the number
    BitReader in;
    std::vector<uint8_t> bytes = w.Finish();
    std::memcpy(in.buffer, bytes.data(), bytes.size());
    EXPECT_EQ(ReadVmNumber(in), c.value) << c.width;
    EXPECT_EQ(in.BitIndex(), static_cast<uint32_t>(c.width));
    EXPECT_EQ(in.ReadBits(3), 5u);
  }
  // This form takes 34 bits, more than Case::bits can hold, so it is written in two pieces.
  BitWriter w;
  w.Put(3, 2);
  w.Put(0x12345678, 32);
  BitReader in;
  std::vector<uint8_t> bytes = w.Finish();
  std::memcpy(in.buffer, bytes.data(), bytes.size());
  EXPECT_EQ(ReadVmNumber(in), 0x12345678u);
  EXPECT_EQ(in.BitIndex(), 34u);
}

TEST(PrepareProgram, CheckByteMismatchOrEmptyTailGivesRetAlone) {
  FilterVm vm;
  VmAssembler a;
  a.Op(MOV, R(1), Imm(5));
  std::vector<uint8_t> code = a.Assemble();
  auto good = Prepare(vm, code);
  EXPECT_GE(good->command_count, 2);
  EXPECT_EQ(good->commands[0].opcode, kVmMov);
  // Byte 0 is the XOR of the bytes behind it, so one flipped bit breaks the match and the MOV is
  // dropped.
  code[0] ^= 1;
  auto bad = Prepare(vm, code);
  ASSERT_EQ(bad->command_count, 1);
  EXPECT_EQ(bad->commands[0].opcode, kVmRet);
  // A lone zero byte does match, as the XOR of no bytes is 0, but it leaves no code to decode.
  auto single = Prepare(vm, {0x00});
  ASSERT_EQ(single->command_count, 1);
  EXPECT_EQ(single->commands[0].opcode, kVmRet);
}

TEST(PrepareProgram, RelativeTransferTargets) {
  struct Case {
    uint32_t index, coded, target;
  };
  // Coded values from 256 up are absolute: 300 - 256 = 44 at index 5 and at index 0. Smaller ones
  // are distances from the transfer's own index: at 20, coded 10 means -6 and gives 14, coded 20
  // means +12 and gives 32; at 200, coded 140 means -124 and gives 76.
  const Case cases[] = {{7, 3, 10}, {20, 10, 14}, {20, 20, 32}, {200, 140, 76}, {5, 300, 44}, {0, 300, 44}};
  for (const Case& c : cases) {
    VmAssembler a;
    for (uint32_t i = 0; i < c.index; i++) a.Op(NOP);
    a.Op(JMP, Imm(c.coded));
    a.Op(CALL, Imm(c.coded));
    FilterVm vm;
    auto p = Prepare(vm, a.Assemble());
    ASSERT_GE(p->command_count, static_cast<int32_t>(c.index) + 2);
    EXPECT_EQ(p->commands[c.index].op1.data, c.target) << c.coded << " at " << c.index;
    // The CALL one further on has its own index as reference.
    const uint32_t call_target = c.coded >= 256 ? c.target : c.target + 1;
    EXPECT_EQ(p->commands[c.index + 1].op1.data, call_target);
  }
  // A register or memory target, or an immediate of a non-transfer, stays as coded.
  VmAssembler a;
  // The NOP moves PUSH to index 2, so a 3 mistaken for a distance would show up as 5.
  a.Op(NOP);
  a.Op(JMP, R(3));
  a.Op(PUSH, Imm(3));
  FilterVm vm;
  auto p = Prepare(vm, a.Assemble());
  EXPECT_EQ(p->commands[1].op1.kind, kVmRegister);
  EXPECT_EQ(p->commands[2].op1.data, 3u);
}

TEST(PrepareProgram, OperandForms) {
  VmAssembler a;
  a.Op(MOV, R(5), Imm(0x12345));
  a.OpB(ADD, Mem(3), Imm(0xAB));
  a.Op(SUB, Mem(2, 0xFFFFFFF0), Abs(0x3C000));
  a.Op(PUSHA);
  FilterVm vm;
  auto p = Prepare(vm, a.Assemble());
  ASSERT_GE(p->command_count, 5);
  const VmCommand* c = p->commands.data();
  EXPECT_EQ(c[0].opcode, kVmMov);
  EXPECT_EQ(c[0].op1.kind, kVmRegister);
  // A register operand points into the machine and an immediate at its own data field, so moving
  // either the machine or the commands after preparation would leave stale pointers.
  EXPECT_EQ(c[0].op1.location, reinterpret_cast<uint8_t*>(&vm.R[5]));
  EXPECT_EQ(c[0].op2.kind, kVmImmediate);
  EXPECT_EQ(c[0].op2.data, 0x12345u);
  EXPECT_EQ(c[0].op2.location, reinterpret_cast<const uint8_t*>(&c[0].op2.data));
  EXPECT_TRUE(c[1].byte_mode);
  EXPECT_EQ(c[1].op1.kind, kVmMemory);
  EXPECT_EQ(c[1].op1.data, 3u);
  EXPECT_EQ(c[1].op1.base, 0u);
  EXPECT_EQ(c[1].op2.data, 0xABu);
  EXPECT_EQ(c[2].op1.base, 0xFFFFFFF0u);
  EXPECT_EQ(c[2].op1.location, reinterpret_cast<uint8_t*>(&vm.R[2]));
  EXPECT_EQ(c[2].op2.kind, kVmMemory);
  EXPECT_EQ(c[2].op2.base, 0x3C000u);
  // An absolute address has no register: the address sits in base, and location falls back to the
  // operand's own data.
  EXPECT_EQ(c[2].op2.location, reinterpret_cast<const uint8_t*>(&c[2].op2.data));
  EXPECT_EQ(c[3].opcode, kVmPusha);
  EXPECT_EQ(c[p->command_count - 1].opcode, kVmRet);
}

TEST(PrepareProgram, BitsPastTheEndReadAsZero) {
  FilterVm vm;
  {  // leave ones in the reader's buffer behind a long program
    VmAssembler a;
    for (int i = 0; i < 40; i++) a.Op(MOV, R(1), Imm(0xFFFFFFFF));
    Prepare(vm, a.Assemble());
  }
  VmAssembler a;
  a.Op(MOV, R(1), Imm(0x7FFFFFFF));  // 8 + 1 + 4 + 1 + 4 + 2 + 2 + 32 bits: 54 of 56
  std::vector<uint8_t> code = a.Assemble();
  code.resize(code.size() - 2);  // cut the immediate's last 14 bits
  // The cut changes the XOR; without a new check byte the program would shrink to RET alone.
  uint8_t check = 0;
  for (size_t i = 1; i < code.size(); i++) check ^= code[i];
  code[0] = check;
  auto p = Prepare(vm, code);
  ASSERT_EQ(p->command_count, 2);
  // The low 14 bits were cut off and read as zero; bits left over from the long program would show
  // here as ones.
  EXPECT_EQ(p->commands[0].op2.data, 0x7FFFC000u);
}

TEST(PrepareProgram, StaticDataIsLoadedBehindTheGlobalData) {
  FilterVm vm;
  vm.InitVmMemory();
  VmAssembler a;
  a.StaticData({1, 2, 3, 4, 5});
  // The global area starts at 0x3C000 and its fixed part takes 0x40 bytes, so this reads the first
  // static bytes.
  a.Op(MOV, R(1), Abs(0x3C040));
  auto p = Prepare(vm, a.Assemble());
  ASSERT_EQ(p->static_data.Size(), 5u);
  EXPECT_EQ(p->commands[0].opcode, kVmMov);
  p->global_data.Alloc(kVmFixedGlobalSize);
  vm.RunProgram(p.get());
  EXPECT_EQ(vm.R[1], 0x04030201u);

  // Global data of 0x1FFE bytes leaves room for only 2 static bytes; 0x2000 for none.
  for (uint32_t global : {0x1FFEu, 0x2000u, 0x2400u}) {
    // The fill goes 8 bytes past the area, so a copy that overruns the end is noticed in end[0].
    std::memset(vm.memory + kVmGlobalAddr, 0xEE, kVmGlobalSize + 8);
    p->global_data.Alloc(0);
    p->global_data.Alloc(global);
    vm.RunProgram(p.get());
    const uint8_t* end = vm.memory + kVmGlobalAddr + kVmGlobalSize;
    if (global == 0x1FFE) {
      EXPECT_EQ(end[-2], 1);
      EXPECT_EQ(end[-1], 2);
    } else {
      EXPECT_EQ(end[-1], 0);  // global data only
    }
    EXPECT_EQ(end[0], 0xEE) << "nothing beyond the global area is written";
  }
}

// A program that stores its result words, run once; returns the filtered output and leaves
// the kept global data in the program.
struct ReadBack {
  FilterVm vm;
  std::unique_ptr<VmProgram> program;
  // After the run the machine reads these words back from the global area: the output offset at
  // +0x20, its length at +0x1C and the extra global bytes to keep at +0x30.
  void Run(uint32_t offset, uint32_t length, uint32_t keep) {
    vm.InitVmMemory();
    VmAssembler a;
    a.Op(MOV, Abs(0x3C020), Imm(offset));
    a.Op(MOV, Abs(0x3C01C), Imm(length));
    a.Op(MOV, Abs(0x3C030), Imm(keep));
    program = Prepare(vm, a.Assemble());
    program->global_data.Alloc(kVmFixedGlobalSize);
    vm.RunProgram(program.get());
  }
};

TEST(RunProgram, ReadsBackOutputPlaceAndKeptGlobalData) {
  struct Case {
    uint32_t offset, length, keep;
    uint32_t want_offset, want_length;
    size_t want_global;
  };
  // The kept size is keep + 0x40, capped at 0x2000: 5 gives 0x45, and 0xFFFFFFFF gives 0x2000
  // instead of wrapping to 0x3F. With keep 0 not even the fixed part stays.
  const Case cases[] = {
      {0x3C000, 0x4000, 0, 0, 0, 0},            // reaches 0x40000: empty
      {0x3C000, 0x3FFF, 5, 0x3C000, 0x3FFF, 0x45},
      {0x100, 0x200, 0x1FBF, 0x100, 0x200, 0x1FFF},
      {0x100, 0x200, 0x1FC0, 0x100, 0x200, 0x2000},
      {0x100, 0x200, 0xFFFFFFFF, 0x100, 0x200, 0x2000},
      {0x40010, 0x40020, 0, 0x10, 0x20, 0},     // both words masked into the memory
  };
  for (const Case& c : cases) {
    ReadBack r;
    r.Run(c.offset, c.length, c.keep);
    EXPECT_EQ(r.program->filtered_data, r.vm.memory + c.want_offset) << c.offset;
    EXPECT_EQ(r.program->filtered_size, c.want_length);
    EXPECT_EQ(r.program->global_data.Size(), c.want_global);
    if (c.want_global != 0) {
      EXPECT_EQ(GetLE32(r.program->global_data.data() + 0x30), c.keep);
    }
  }
}

TEST(RunProgram, RegistersAndStackStartFresh) {
  FilterVm vm;
  vm.InitVmMemory();
  VmAssembler a;
  a.Op(MOV, Abs(0x1000), R(7));
  a.Op(PUSHF);
  a.Op(POP, Abs(0x1004));
  a.Op(MOV, Abs(0x1008), R(3));
  // Placed last so that the run ends with changed flags; if they carried over, the second run
  // would store S | C at 0x1004 instead of 0.
  a.Op(CMP, R(1), Imm(1));  // leaves S and C set
  auto p = Prepare(vm, a.Assemble());
  p->global_data.Alloc(kVmFixedGlobalSize);
  p->initial_registers[3] = 0x3C000;
  vm.RunProgram(p.get());
  vm.RunProgram(p.get());  // R7 and the flags left by the first run do not carry over
  EXPECT_EQ(GetLE32(vm.memory + 0x1000), 0x40000u);
  EXPECT_EQ(GetLE32(vm.memory + 0x1004), 0u);
  EXPECT_EQ(GetLE32(vm.memory + 0x1008), 0x3C000u);
}

}  // namespace
}  // namespace vyk::test
