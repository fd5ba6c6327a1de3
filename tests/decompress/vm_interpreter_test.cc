#include <gtest/gtest.h>

#include "decompress/filter_vm.h"
#include "tests/decompress/vm_assembler.h"
#include "tests/decompress/vm_test_util.h"

namespace vyk::test {
namespace {

constexpr uint32_t C = kVmFlagC, Z = kVmFlagZ, S = kVmFlagS;

struct VmRunner {
  FilterVm vm;
  std::unique_ptr<VmProgram> program;
  bool result = false;
  VmRunner() { vm.InitVmMemory(); }
  uint8_t* mem() { return vm.memory; }
  // Prepares the assembled code and runs it with the registers and flags as they are now.
  bool Run(const VmAssembler& a) {
    program = Prepare(vm, a.Assemble());
    if (vm.R[7] == 0) vm.R[7] = kVmMemorySize;
    result = InterpretCommands(vm, program->commands.data(), program->command_count);
    return result;
  }
};

// One instruction on R1 (and R2), with flags before and after.
struct InstructionCase {
  const char* name;
  int op;
  bool byte_mode;
  uint32_t r1, r2, flags_in;
  uint32_t want_r1, want_r2, want_flags;
};

class InstructionTable : public ::testing::TestWithParam<InstructionCase> {};

TEST_P(InstructionTable, StoresAndFlags) {
  const InstructionCase& c = GetParam();
  VmAssembler a;
  const int operands = VmAssembler::OperandCount(c.op);
  const Operand first = operands >= 1 ? R(1) : Operand{}, second = operands == 2 ? R(2) : Operand{};
  if (c.byte_mode) a.OpB(c.op, first, second);
  else a.Op(c.op, first, second);
  VmRunner run;
  run.vm.R[1] = c.r1;
  run.vm.R[2] = c.r2;
  run.vm.flags = c.flags_in;
  ASSERT_TRUE(run.Run(a));
  EXPECT_EQ(run.vm.R[1], c.want_r1) << std::hex << run.vm.R[1];
  EXPECT_EQ(run.vm.R[2], c.want_r2);
  EXPECT_EQ(run.vm.flags, c.want_flags) << std::hex << run.vm.flags;
}

constexpr uint32_t kX = 0xABCD0000;  // flags that an instruction must leave alone

const InstructionCase kInstructionCases[] = {
    {"MovWord", MOV, false, 5, 9, kX, 9, 9, kX},
    {"MovByteKeepsHighBits", MOV, true, 0x12345678, 0x1AB, kX, 0x123456AB, 0x1AB, kX},
    {"CmpEqual", CMP, false, 5, 5, 0, 5, 5, Z},
    {"CmpBelow", CMP, false, 1, 2, 0, 1, 2, S | C},
    {"CmpByteUnreduced", CMP, true, 1, 2, 0, 1, 2, S | C},
    {"AddWrapsToZero", ADD, false, 0xFFFFFFFF, 1, 0, 0, 1, Z | C},
    {"AddSign", ADD, false, 0x7FFFFFFF, 1, C, 0x80000000, 1, S},
    {"AddByteCarryToZero", ADD, true, 0x80, 0x80, 0, 0, 0x80, Z | C},
    {"AddByteSignFromBit7", ADD, true, 0x40, 0x40, 0, 0x80, 0x40, S},
    {"AddByteKeepsHighBits", ADD, true, 0x1234FF80, 0x80, 0, 0x1234FF00, 0x80, Z | C},
    {"SubByteUnreduced", SUB, true, 1, 2, 0, 0xFF, 2, S | C},
    {"SubWord", SUB, false, 5, 3, C, 2, 3, 0},
    {"IncByteReduced", INC, true, 0xFF, 0, C, 0, 0, Z},
    {"IncWordNoCarry", INC, false, 0xFFFFFFFF, 0, 0, 0, 0, Z},
    {"DecByteUnreduced", DEC, true, 0, 0, 0, 0xFF, 0, S},
    {"DecWordToZero", DEC, false, 1, 0, C, 0, 0, Z},
    {"Xor", XOR, false, 0xF0F0, 0xFF00, C, 0x0FF0, 0xFF00, 0},
    {"XorSelfZero", XOR, false, 7, 7, 0, 0, 7, Z},
    {"AndSign", AND, false, 0x80000000, 0xFFFFFFFF, 0, 0x80000000, 0xFFFFFFFF, S},
    {"Or", OR, false, 1, 2, Z, 3, 2, 0},
    {"TestStoresNothing", TEST, false, 0xF0, 0x0F, 0, 0xF0, 0x0F, Z},
    {"NotWordKeepsFlags", NOT, false, 0, 0, kX, 0xFFFFFFFF, 0, kX},
    {"NotByte", NOT, true, 0x1200, 0, kX, 0x12FF, 0, kX},
    {"ShlIntoSign", SHL, false, 1, 31, 0, 0x80000000, 31, S},
    {"ShlCarryOut", SHL, false, 0x80000001, 1, 0, 2, 1, C},
    {"ShlCountZeroCarryFromBit0", SHL, false, 1, 0, 0, 1, 0, C},
    {"ShlCountModulo32", SHL, false, 3, 33, 0, 6, 33, 0},
    {"ShlByteFlagsFromUnreduced", SHL, true, 0x80, 1, 0, 0, 1, 0},
    {"ShrCarryOut", SHR, false, 0x80000001, 1, 0, 0x40000000, 1, C},
    {"ShrCountZeroCarryFromBit31", SHR, false, 0x80000000, 0, 0, 0x80000000, 0, S | C},
    {"SarSignFill", SAR, false, 0x80000000, 4, 0, 0xF8000000, 4, S},
    {"SarByteReadsZeroExtended", SAR, true, 0x80, 1, 0, 0x40, 1, 0},
    {"NegZero", NEG, false, 0, 0, C, 0, 0, Z},
    {"NegOne", NEG, false, 1, 0, 0, 0xFFFFFFFF, 0, S | C},
    {"NegByteUnreduced", NEG, true, 1, 0, 0, 0xFF, 0, S | C},
    {"MulLowWordKeepsFlags", MUL, false, 0x10001, 0x10000, kX, 0x10000, 0x10000, kX},
    {"MulByte", MUL, true, 0x10, 0x11, 0, 0x10, 0x11, 0},
    {"Div", DIV, false, 7, 2, kX, 3, 2, kX},
    {"DivByZeroNothing", DIV, false, 7, 0, kX, 7, 0, kX},
    {"DivByte", DIV, true, 0x1FF, 0x10, 0, 0x10F, 0x10, 0},
    {"AdcByteToZero", ADC, true, 0xFF, 0, C, 0, 0, Z | C},
    {"AdcByteNeverSign", ADC, true, 0x7F, 0, C, 0x80, 0, 0},
    {"AdcWordEqualWithCarry", ADC, false, 5, 0xFFFFFFFF, C, 5, 0xFFFFFFFF, C},
    {"AdcWordNoCarryIn", ADC, false, 5, 6, 0, 11, 6, 0},
    {"SbbWordBorrow", SBB, false, 0, 0, C, 0xFFFFFFFF, 0, S | C},
    {"SbbWordEqualWithCarry", SBB, false, 5, 0xFFFFFFFF, C, 5, 0xFFFFFFFF, C},
    {"SbbByteReducedNoSign", SBB, true, 0, 1, 0, 0xFF, 1, C},
    {"Xchg", XCHG, false, 1, 2, kX, 2, 1, kX},
    {"XchgByte", XCHG, true, 0x1101, 0x2202, 0, 0x1102, 0x2201, 0},
    {"Movzx", MOVZX, false, 0, 0x12F0, 0, 0xF0, 0x12F0, 0},
    {"Movsx", MOVSX, false, 0, 0x12F0, 0, 0xFFFFFFF0, 0x12F0, 0},
    {"Nop", NOP, false, 1, 2, kX, 1, 2, kX},
};

INSTANTIATE_TEST_SUITE_P(Vm, InstructionTable, ::testing::ValuesIn(kInstructionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VmControl, RunEndsAtOnceOrWithoutBudget) {
  {  // RET first with the stack empty
    VmAssembler a;
    a.Op(RET);
    a.Op(MOV, R(1), Imm(1));
    VmRunner run;
    EXPECT_TRUE(run.Run(a));
    EXPECT_EQ(run.vm.commands_run, 0u);
    EXPECT_EQ(run.vm.R[1], 0u);
  }
  {  // JMP to the command count (known once prepared: trailing bits of the last byte may
     // decode as one more command)
    FilterVm vm;
    VmAssembler probe;
    probe.Op(JMP, Imm(256 + 0xFFF));
    const int32_t count = Prepare(vm, probe.Assemble())->command_count;
    VmAssembler a;
    a.Op(JMP, Imm(256 + static_cast<uint32_t>(count)));
    VmRunner run;
    EXPECT_TRUE(run.Run(a));
    ASSERT_EQ(run.program->command_count, count);
    EXPECT_EQ(run.vm.commands_run, 0u);
    VmAssembler b;
    b.Op(JMP, Imm(256 + static_cast<uint32_t>(count) - 1));  // the final RET: one transfer
    VmRunner run_b;
    EXPECT_TRUE(run_b.Run(b));
    EXPECT_EQ(run_b.vm.commands_run, 1u);
  }
  {  // RET to an index at or beyond the count ends successfully; below it, continues there
    VmAssembler a;
    a.Op(PUSH, Imm(1000));
    a.Op(RET);
    VmRunner run;
    EXPECT_TRUE(run.Run(a));
    EXPECT_EQ(run.vm.R[7], 0x3FFFCu);
  }
}

TEST(VmControl, EndlessLoopRunsOutOfBudgetAndIsDisabled) {
  FilterVm vm;
  vm.InitVmMemory();
  VmAssembler a;
  Label top = a.Here();
  a.Op(INC, R(1));
  a.Jump(JMP, top);
  auto program = Prepare(vm, a.Assemble());
  program->global_data.Alloc(kVmFixedGlobalSize);
  vm.RunProgram(program.get());
  // Every executed command used one unit; the transfer that brought the budget to 0 ended it.
  EXPECT_EQ(vm.commands_run, static_cast<uint32_t>(kVmBudget));
  EXPECT_EQ(vm.R[1], static_cast<uint32_t>(kVmBudget / 2));
  EXPECT_EQ(program->commands[0].opcode, kVmRet);
  vm.RunProgram(program.get());
  EXPECT_EQ(vm.commands_run, 0u);
  EXPECT_EQ(vm.R[1], 0u);
}

TEST(VmControl, CallPushesReturnIndexAndReadsTargetAfterThePush) {
  {
    VmAssembler a;
    Label sub = a.NewLabel(), end = a.NewLabel();
    a.Jump(CALL, sub);
    a.Op(MOV, R(2), Imm(1));
    a.Jump(JMP, end);
    a.Bind(sub);
    a.Op(MOV, R(1), Imm(5));
    a.Op(MOV, R(3), Abs(0x3FFFC));  // the return index
    a.Op(RET);
    a.Bind(end);
    VmRunner run;
    ASSERT_TRUE(run.Run(a));
    EXPECT_EQ(run.vm.R[1], 5u);
    EXPECT_EQ(run.vm.R[2], 1u);
    EXPECT_EQ(run.vm.R[3], 1u);
    EXPECT_EQ(run.vm.R[7], kVmMemorySize);
  }
  {
    // The target operand addresses the slot the push fills: it reads the pushed index 1, not
    // the 1000 that was there before, and so continues at command 1.
    VmAssembler a;
    a.Op(CALL, Mem(7, 0xFFFFFFFC));
    a.Op(MOV, R(1), Imm(7));
    VmRunner run;
    PutLE32(run.mem() + 0x3FFFC, 1000);
    ASSERT_TRUE(run.Run(a));
    EXPECT_EQ(run.vm.R[1], 7u);
  }
}

TEST(VmControl, StackInstructions) {
  {  // PUSH R7 stores the decreased value; POP R7 leaves the popped value + 4
    VmAssembler a;
    a.Op(PUSH, R(7));
    a.Op(MOV, R(1), Abs(0x3FFFC));
    a.Op(PUSH, Imm(0x100));
    a.Op(POP, R(7));
    VmRunner run;
    ASSERT_TRUE(run.Run(a));
    EXPECT_EQ(run.vm.R[1], 0x3FFFCu);
    EXPECT_EQ(run.vm.R[7], 0x104u);
  }
  {  // PUSHA puts R0 highest and the old R7 lowest; POPA takes R7 from the lowest word
    VmAssembler a;
    for (uint32_t i = 0; i < 7; i++) a.Op(MOV, R(i), Imm(0x10 + i));
    a.Op(PUSHA);
    a.Op(MOV, Abs(0x3E000), Abs(0x3FFE0));  // the lowest word: the old R7
    a.Op(MOV, R(3), Imm(0));
    a.Op(MOV, Abs(0x3FFE0), Imm(0x1234));  // becomes R7
    a.Op(MOV, Abs(0x3FFF8), Imm(0x99));    // becomes R1
    a.Op(POPA);
    a.Op(MOV, R(0), R(7));
    a.Op(MOV, R(7), Imm(0x40000));
    VmRunner run;
    ASSERT_TRUE(run.Run(a));
    EXPECT_EQ(GetLE32(run.mem() + 0x3FFFC), 0x10u);  // R0 at the highest address
    EXPECT_EQ(GetLE32(run.mem() + 0x3E000), 0x40000u);
    EXPECT_EQ(run.vm.R[0], 0x1234u);
    EXPECT_EQ(run.vm.R[1], 0x99u);
    EXPECT_EQ(run.vm.R[3], 0x13u);
  }
  {  // PUSHF stores the flags word; POPF loads any value
    VmAssembler a;
    a.Op(CMP, R(1), Imm(1));  // 0 - 1: S and C
    a.Op(PUSHF);
    a.Op(MOV, R(2), Abs(0x3FFFC));
    a.Op(PUSH, Imm(0x12345678));
    a.Op(POPF);
    VmRunner run;
    ASSERT_TRUE(run.Run(a));
    EXPECT_EQ(run.vm.R[2], S | C);
    EXPECT_EQ(run.vm.flags, 0x12345678u);
  }
}

TEST(VmControl, ConditionalJumpsFollowTheirFlags) {
  struct Case {
    int op;
    uint32_t flags;
    bool taken;
  };
  const Case cases[] = {
      {JZ, Z, true},   {JZ, 0, false},   {JNZ, 0, true},     {JNZ, Z, false}, {JS, S, true},
      {JS, C, false},  {JNS, C, true},   {JNS, S, false},    {JB, C, true},   {JB, Z, false},
      {JBE, Z, true},  {JBE, C, true},   {JBE, S, false},    {JA, S, true},   {JA, C, false},
      {JA, Z, false},  {JAE, Z, true},   {JAE, C, false},
  };
  for (const Case& c : cases) {
    VmAssembler a;
    Label skip = a.NewLabel();
    a.Jump(c.op, skip);
    a.Op(MOV, R(1), Imm(1));
    a.Bind(skip);
    VmRunner run;
    run.vm.flags = c.flags;
    ASSERT_TRUE(run.Run(a));
    EXPECT_EQ(run.vm.R[1], c.taken ? 0u : 1u) << "opcode " << c.op << " flags " << c.flags;
  }
}

TEST(VmOperands, MemoryAddressing) {
  VmRunner run;
  uint8_t* mem = run.mem();
  mem[0x3FFFF] = 0x11;
  mem[0x40000] = 0x22;
  mem[0x40001] = 0x33;
  mem[0x40002] = 0x44;
  mem[0x10] = 7;
  mem[0x110] = 9;
  mem[1] = 0x5A;
  VmAssembler a;
  a.Op(MOV, R(1), Abs(0x3FFFF));  // last byte and the spare bytes, no wrap to 0
  a.Op(MOV, R(0), Imm(0x100));
  a.Op(MOVZX, R(2), Abs(0x10));   // no register: not R0 + 0x10
  a.Op(MOV, R(3), Imm(0x3FFFE));
  a.Op(MOVZX, R(4), Mem(3, 3));   // (0x3FFFE + 3) and 0x3FFFF = 1
  a.Op(MOVZX, R(5), Mem(0, 0x10));
  ASSERT_TRUE(run.Run(a));
  EXPECT_EQ(run.vm.R[1], 0x44332211u);
  EXPECT_EQ(run.vm.R[2], 7u);
  EXPECT_EQ(run.vm.R[4], 0x5Au);
  EXPECT_EQ(run.vm.R[5], 9u);
}

TEST(VmOperands, LocationsAreFixedAtTheStartOfACommand) {
  // XCHG R2, [R2]: the memory address uses R2 from before the command, so the old R2 value
  // lands at the old address.
  VmRunner run;
  PutLE32(run.mem() + 0x100, 0x200);
  VmAssembler a;
  a.Op(XCHG, R(2), Mem(2));
  run.vm.R[2] = 0x100;
  ASSERT_TRUE(run.Run(a));
  EXPECT_EQ(run.vm.R[2], 0x200u);
  EXPECT_EQ(GetLE32(run.mem() + 0x100), 0x100u);
  EXPECT_EQ(GetLE32(run.mem() + 0x200), 0u);
}

TEST(VmOperands, StoreToAnImmediateChangesLaterExecutions) {
  // XCHG imm, R1 run twice: the first run stores 9 into the immediate, the second reads it.
  VmAssembler a;
  Label top = a.Here();
  a.Op(XCHG, Imm(3), R(1));
  a.Op(MOV, R(3), R(1));
  a.Op(INC, R(2));
  a.Op(CMP, R(2), Imm(2));
  a.Jump(JB, top);
  VmRunner run;
  run.vm.R[1] = 9;
  ASSERT_TRUE(run.Run(a));
  EXPECT_EQ(run.vm.R[1], 9u);
  EXPECT_EQ(run.program->commands[0].op1.data, 3u);
}

TEST(VmOperands, MovToImmediatePersists) {
  VmAssembler a;
  Label top = a.Here();
  a.Op(MOV, Imm(0), R(2));   // command 0: its immediate takes R2
  a.Op(INC, R(2));
  a.Op(CMP, R(2), Imm(3));
  a.Jump(JB, top);
  VmRunner run;
  ASSERT_TRUE(run.Run(a));
  EXPECT_EQ(run.program->commands[0].op1.data, 2u);
  // Byte mode stores only the low byte of the immediate.
  VmAssembler b;
  b.OpB(MOV, Imm(0x34), R(1));
  VmRunner run2;
  run2.vm.R[1] = 0x1FF;
  ASSERT_TRUE(run2.Run(b));
  EXPECT_EQ(run2.program->commands[0].op1.data, 0xFFu);
}

}  // namespace
}  // namespace vyk::test
