// The seven standard filters written in the machine's own instructions, for comparison with
// the native versions. Scratch variables live at kScratch, between the global area and the
// stack.
#pragma once

#include <vector>

#include "tests/decompress/vm_assembler.h"

namespace vyk::test {

inline constexpr uint32_t kScratch = 0x3E000;
inline constexpr uint32_t kOutOffsetWord = 0x3C020;
inline constexpr uint32_t kOutLengthWord = 0x3C01C;

// Filters 1 and 2. R4 = length, R6 = output position.
inline std::vector<uint8_t> X86Program(bool jumps_too) {
  VmAssembler a;
  Label end = a.NewLabel(), loop = a.NewLabel(), convert = a.NewLabel(), negative = a.NewLabel(),
        skip = a.NewLabel();
  a.Op(CMP, R(4), Imm(4));
  a.Jump(JB, end);
  a.Op(CMP, R(4), Imm(0x3C000));
  a.Jump(JAE, end);
  a.Op(MOV, R(3), R(4));
  a.Op(SUB, R(3), Imm(4));
  a.Op(MOV, R(0), Imm(0));
  a.Bind(loop);
  a.Op(CMP, R(0), R(3));
  a.Jump(JAE, end);
  a.Op(MOVZX, R(1), Mem(0));
  a.Op(INC, R(0));
  a.Op(CMP, R(1), Imm(0xE8));
  a.Jump(JZ, convert);
  if (jumps_too) {
    a.Op(CMP, R(1), Imm(0xE9));
    a.Jump(JZ, convert);
  }
  a.Jump(JMP, loop);
  a.Bind(convert);
  a.Op(MOV, R(2), R(0));
  a.Op(ADD, R(2), R(6));
  a.Op(MOV, R(1), Mem(0));
  a.Op(CMP, R(1), Imm(0));
  a.Jump(JS, negative);
  a.Op(CMP, R(1), Imm(0x1000000));
  a.Jump(JAE, skip);
  a.Op(SUB, R(1), R(2));
  a.Op(MOV, Mem(0), R(1));
  a.Jump(JMP, skip);
  a.Bind(negative);
  a.Op(MOV, R(5), R(1));
  a.Op(ADD, R(5), R(2));
  a.Jump(JS, skip);
  a.Op(ADD, R(1), Imm(0x1000000));
  a.Op(MOV, Mem(0), R(1));
  a.Bind(skip);
  a.Op(ADD, R(0), Imm(4));
  a.Jump(JMP, loop);
  a.Bind(end);
  return a.Assemble();
}

// Filter 3. R0 walks the bundles, R5 is the bundle number, R1 the branch-slot mask.
inline std::vector<uint8_t> Ia64Program() {
  VmAssembler a;
  Label end = a.NewLabel(), loop = a.NewLabel(), next = a.NewLabel();
  static constexpr uint8_t kSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  for (uint32_t t = 0; t < 16; t++) a.OpB(MOV, Abs(kScratch + t), Imm(kSlots[t]));
  a.Op(CMP, R(4), Imm(21));
  a.Jump(JB, end);
  a.Op(CMP, R(4), Imm(0x3C000));
  a.Jump(JAE, end);
  a.Op(MOV, R(5), R(6));
  a.Op(SHR, R(5), Imm(4));
  a.Op(MOV, R(3), R(4));
  a.Op(SUB, R(3), Imm(21));
  a.Op(MOV, R(0), Imm(0));
  a.Bind(loop);
  a.Op(CMP, R(0), R(3));
  a.Jump(JAE, end);
  a.Op(MOVZX, R(1), Mem(0));
  a.Op(AND, R(1), Imm(0x1F));
  a.Op(SUB, R(1), Imm(0x10));
  a.Jump(JB, next);
  a.Op(MOVZX, R(1), Mem(1, kScratch));
  for (uint32_t i = 0; i < 3; i++) {
    Label skip = a.NewLabel();
    const uint32_t s = 41 * i + 5, op_bit = s + 37, field_bit = s + 13;
    a.Op(TEST, R(1), Imm(1u << i));
    a.Jump(JZ, skip);
    a.Op(MOV, R(2), Mem(0, op_bit / 8));
    a.Op(SHR, R(2), Imm(op_bit % 8));
    a.Op(AND, R(2), Imm(0xF));
    a.Op(CMP, R(2), Imm(5));
    a.Jump(JNZ, skip);
    a.Op(MOV, R(2), Mem(0, field_bit / 8));
    a.Op(SHR, R(2), Imm(field_bit % 8));
    a.Op(SUB, R(2), R(5));
    a.Op(AND, R(2), Imm(0xFFFFF));
    a.Op(SHL, R(2), Imm(field_bit % 8));
    a.Op(MOV, R(6), Mem(0, field_bit / 8));
    a.Op(AND, R(6), Imm(~(0xFFFFFu << (field_bit % 8))));
    a.Op(OR, R(6), R(2));
    a.Op(MOV, Mem(0, field_bit / 8), R(6));
    a.Bind(skip);
  }
  a.Bind(next);
  a.Op(ADD, R(0), Imm(16));
  a.Op(INC, R(5));
  a.Jump(JMP, loop);
  a.Bind(end);
  return a.Assemble();
}

// R1 = |R1| for values well inside the signed range; called as a subroutine.
inline void AbsSubroutine(VmAssembler& a, Label entry) {
  Label done = a.NewLabel();
  a.Bind(entry);
  a.Op(CMP, R(1), Imm(0));
  a.Jump(JNS, done);
  a.Op(NEG, R(1));
  a.Bind(done);
  a.Op(RET);
}

// Filter 4. R0 = width (row parameter - 3), R2 = source index, R3 = i, R5 = prev.
inline std::vector<uint8_t> ImageProgram() {
  VmAssembler a;
  const uint32_t kUp = kScratch, kUpLeft = kScratch + 4, kPa = kScratch + 8, kPb = kScratch + 12,
                 kPc = kScratch + 16, kStart = kScratch + 20, kChannel = kScratch + 24;
  Label end = a.NewLabel(), abs = a.NewLabel(), channel = a.NewLabel(), pixel = a.NewLabel(),
        no_up = a.NewLabel(), have = a.NewLabel(), not_a = a.NewLabel(), use_upleft = a.NewLabel(),
        colour = a.NewLabel(), colour_loop = a.NewLabel(), next_channel = a.NewLabel();
  a.Op(MOV, Abs(kOutOffsetWord), R(4));
  a.Op(CMP, R(4), Imm(0x1DFFF));
  a.Jump(JA, end);
  a.Op(CMP, R(1), Imm(0));
  a.Jump(JS, end);
  a.Op(MOV, Abs(kStart), R(1));
  a.Op(SUB, R(0), Imm(3));
  a.Op(MOV, R(2), Imm(0));
  a.Op(MOV, Abs(kChannel), Imm(0));
  a.Bind(channel);
  a.Op(CMP, Abs(kChannel), Imm(3));
  a.Jump(JAE, colour);
  a.Op(MOV, R(3), Abs(kChannel));
  a.Op(MOV, R(5), Imm(0));
  a.Bind(pixel);
  a.Op(CMP, R(3), R(4));
  a.Jump(JAE, next_channel);
  a.Op(MOV, R(6), R(3));
  a.Op(SUB, R(6), R(0));
  a.Op(MOV, R(1), R(6));
  a.Op(SUB, R(1), Imm(3));
  a.Jump(JS, no_up);
  a.Op(ADD, R(6), R(4));
  a.Op(MOVZX, R(1), Mem(6));
  a.Op(MOV, Abs(kUp), R(1));
  a.Op(MOVZX, R(1), Mem(6, 0xFFFFFFFDu));
  a.Op(MOV, Abs(kUpLeft), R(1));
  a.Op(MOV, R(1), Abs(kUp));  // pa = |up - upleft|
  a.Op(SUB, R(1), Abs(kUpLeft));
  a.Jump(CALL, abs);
  a.Op(MOV, Abs(kPa), R(1));
  a.Op(MOV, R(1), R(5));  // pb = |prev - upleft|
  a.Op(SUB, R(1), Abs(kUpLeft));
  a.Jump(CALL, abs);
  a.Op(MOV, Abs(kPb), R(1));
  a.Op(MOV, R(1), R(5));  // pc = |prev + up - 2 upleft|
  a.Op(ADD, R(1), Abs(kUp));
  a.Op(SUB, R(1), Abs(kUpLeft));
  a.Op(SUB, R(1), Abs(kUpLeft));
  a.Jump(CALL, abs);
  a.Op(MOV, Abs(kPc), R(1));
  a.Op(MOV, R(1), Abs(kPa));
  a.Op(CMP, R(1), Abs(kPb));
  a.Jump(JA, not_a);
  a.Op(CMP, R(1), Abs(kPc));
  a.Jump(JA, not_a);
  a.Op(MOV, R(6), R(5));
  a.Jump(JMP, have);
  a.Bind(not_a);
  a.Op(MOV, R(1), Abs(kPb));
  a.Op(CMP, R(1), Abs(kPc));
  a.Jump(JA, use_upleft);
  a.Op(MOV, R(6), Abs(kUp));
  a.Jump(JMP, have);
  a.Bind(use_upleft);
  a.Op(MOV, R(6), Abs(kUpLeft));
  a.Jump(JMP, have);
  a.Bind(no_up);
  a.Op(MOV, R(6), R(5));
  a.Bind(have);
  a.Op(MOVZX, R(1), Mem(2));
  a.Op(SUB, R(6), R(1));
  a.Op(AND, R(6), Imm(0xFF));
  a.Op(MOV, R(5), R(6));
  a.Op(MOV, R(1), R(4));
  a.Op(ADD, R(1), R(3));
  a.OpB(MOV, Mem(1), R(6));
  a.Op(INC, R(2));
  a.Op(ADD, R(3), Imm(3));
  a.Jump(JMP, pixel);
  a.Bind(next_channel);
  a.Op(INC, Abs(kChannel));
  a.Jump(JMP, channel);
  a.Bind(colour);
  a.Op(CMP, R(4), Imm(3));
  a.Jump(JB, end);
  a.Op(MOV, R(3), Abs(kStart));
  a.Op(MOV, R(6), R(4));
  a.Op(SUB, R(6), Imm(2));
  a.Bind(colour_loop);
  a.Op(CMP, R(3), R(6));
  a.Jump(JAE, end);
  a.Op(MOV, R(1), R(4));
  a.Op(ADD, R(1), R(3));
  a.Op(MOVZX, R(0), Mem(1, 1));
  a.OpB(ADD, Mem(1), R(0));
  a.OpB(ADD, Mem(1, 2), R(0));
  a.Op(ADD, R(3), Imm(3));
  a.Jump(JMP, colour_loop);
  a.Bind(end);
  a.Op(RET);
  AbsSubroutine(a, abs);
  return a.Assemble();
}

// Filter 5. R0 = channels, R2 = source index, R3 = i; the channel state is in scratch words.
inline std::vector<uint8_t> SoundProgram() {
  VmAssembler a;
  auto var = [](uint32_t i) { return Abs(kScratch + 4 * i); };
  enum { kPrev, kLastDelta, kD1, kD2, kD3, kK1, kK2, kK3, kS0, kN = kS0 + 7, kChannel };
  Label end = a.NewLabel(), abs = a.NewLabel(), channel = a.NewLabel(), sample = a.NewLabel(),
        next_channel = a.NewLabel(), no_adapt = a.NewLabel();
  a.Op(MOV, Abs(kOutOffsetWord), R(4));
  a.Op(CMP, R(4), Imm(0x1DFFF));
  a.Jump(JA, end);
  a.Op(MOV, R(2), Imm(0));
  a.Op(MOV, var(kChannel), Imm(0));
  a.Bind(channel);
  a.Op(CMP, var(kChannel), R(0));
  a.Jump(JAE, end);
  for (uint32_t v = kPrev; v <= kN; v++) a.Op(MOV, var(v), Imm(0));
  a.Op(MOV, R(3), var(kChannel));
  a.Bind(sample);
  a.Op(CMP, R(3), R(4));
  a.Jump(JAE, next_channel);
  a.Op(MOV, R(1), var(kD2));
  a.Op(MOV, var(kD3), R(1));
  a.Op(MOV, R(1), var(kLastDelta));
  a.Op(SUB, R(1), var(kD1));
  a.Op(MOV, var(kD2), R(1));
  a.Op(MOV, R(1), var(kLastDelta));
  a.Op(MOV, var(kD1), R(1));
  a.Op(MOV, R(1), var(kPrev));
  a.Op(SHL, R(1), Imm(3));
  for (uint32_t j = 0; j < 3; j++) {
    a.Op(MOV, R(5), var(kK1 + j));
    a.Op(MUL, R(5), var(kD1 + j));
    a.Op(ADD, R(1), R(5));
  }
  a.Op(SHR, R(1), Imm(3));
  a.Op(AND, R(1), Imm(0xFF));
  a.Op(MOVZX, R(5), Mem(2));
  a.Op(INC, R(2));
  a.Op(SUB, R(1), R(5));
  a.Op(MOV, R(6), R(4));
  a.Op(ADD, R(6), R(3));
  a.OpB(MOV, Mem(6), R(1));
  a.Op(MOV, R(6), R(1));
  a.Op(SUB, R(6), var(kPrev));
  a.Op(MOVSX, R(6), R(6));
  a.Op(MOV, var(kLastDelta), R(6));
  a.Op(MOV, var(kPrev), R(1));
  a.Op(MOVSX, R(5), R(5));
  a.Op(SHL, R(5), Imm(3));
  // S0 += |D|, then S(2m-1) += |D - Dm| and S(2m) += |D + Dm|.
  a.Op(MOV, R(1), R(5));
  a.Jump(CALL, abs);
  a.Op(ADD, var(kS0), R(1));
  for (uint32_t m = 0; m < 3; m++) {
    a.Op(MOV, R(1), R(5));
    a.Op(SUB, R(1), var(kD1 + m));
    a.Jump(CALL, abs);
    a.Op(ADD, var(kS0 + 1 + 2 * m), R(1));
    a.Op(MOV, R(1), R(5));
    a.Op(ADD, R(1), var(kD1 + m));
    a.Jump(CALL, abs);
    a.Op(ADD, var(kS0 + 2 + 2 * m), R(1));
  }
  a.Op(TEST, var(kN), Imm(31));
  a.Jump(JNZ, no_adapt);
  a.Op(MOV, R(1), Imm(0));
  a.Op(MOV, R(6), var(kS0));
  for (uint32_t j = 1; j < 7; j++) {
    Label not_less = a.NewLabel();
    a.Op(CMP, var(kS0 + j), R(6));
    a.Jump(JAE, not_less);
    a.Op(MOV, R(6), var(kS0 + j));
    a.Op(MOV, R(1), Imm(j));
    a.Bind(not_less);
  }
  for (uint32_t j = 0; j < 7; j++) a.Op(MOV, var(kS0 + j), Imm(0));
  for (uint32_t j = 1; j < 7; j++) {
    Label skip = a.NewLabel();
    const uint32_t k = kK1 + (j - 1) / 2;
    a.Op(CMP, R(1), Imm(j));
    a.Jump(JNZ, skip);
    a.Op(MOV, R(6), var(k));
    if (j % 2 == 1) {  // decrease while K >= -16
      a.Op(ADD, R(6), Imm(16));
      a.Jump(JS, skip);
      a.Op(DEC, var(k));
    } else {  // increase while K <= 15
      a.Op(SUB, R(6), Imm(16));
      a.Jump(JNS, skip);
      a.Op(INC, var(k));
    }
    a.Bind(skip);
  }
  a.Bind(no_adapt);
  a.Op(INC, var(kN));
  a.Op(ADD, R(3), R(0));
  a.Jump(JMP, sample);
  a.Bind(next_channel);
  a.Op(INC, var(kChannel));
  a.Jump(JMP, channel);
  a.Bind(end);
  a.Op(RET);
  AbsSubroutine(a, abs);
  return a.Assemble();
}

// Filter 6. R0 = channels, R1 = prev (byte), R2 = source index, R3 = d, R5 = channel, R6 = 2L.
inline std::vector<uint8_t> ByteDeltaProgram() {
  VmAssembler a;
  Label end = a.NewLabel(), channel = a.NewLabel(), inner = a.NewLabel(), next = a.NewLabel();
  a.Op(MOV, Abs(kOutOffsetWord), R(4));
  a.Op(CMP, R(4), Imm(0x1DFFF));
  a.Jump(JA, end);
  a.Op(MOV, R(2), Imm(0));
  a.Op(MOV, R(5), Imm(0));
  a.Op(MOV, R(6), R(4));
  a.Op(ADD, R(6), R(4));
  a.Bind(channel);
  a.Op(CMP, R(5), R(0));
  a.Jump(JAE, end);
  a.Op(MOV, R(1), Imm(0));
  a.Op(MOV, R(3), R(4));
  a.Op(ADD, R(3), R(5));
  a.Bind(inner);
  a.Op(CMP, R(3), R(6));
  a.Jump(JAE, next);
  a.OpB(SUB, R(1), Mem(2));
  a.Op(INC, R(2));
  a.OpB(MOV, Mem(3), R(1));
  a.Op(ADD, R(3), R(0));
  a.Jump(JMP, inner);
  a.Bind(next);
  a.Op(INC, R(5));
  a.Jump(JMP, channel);
  a.Bind(end);
  return a.Assemble();
}

// Filter 7. R0 = s, R3 = d.
inline std::vector<uint8_t> CaseEscapeProgram() {
  VmAssembler a;
  Label end = a.NewLabel(), loop = a.NewLabel(), store = a.NewLabel(), done = a.NewLabel();
  a.Op(CMP, R(4), Imm(0x1DFFF));
  a.Jump(JA, end);
  a.Op(MOV, R(0), Imm(0));
  a.Op(MOV, R(3), R(4));
  a.Bind(loop);
  a.Op(CMP, R(0), R(4));
  a.Jump(JAE, done);
  a.Op(MOVZX, R(1), Mem(0));
  a.Op(INC, R(0));
  a.Op(CMP, R(1), Imm(2));
  a.Jump(JNZ, store);
  a.Op(MOVZX, R(1), Mem(0));
  a.Op(INC, R(0));
  a.Op(CMP, R(1), Imm(2));
  a.Jump(JZ, store);
  a.Op(SUB, R(1), Imm(32));
  a.Bind(store);
  a.OpB(MOV, Mem(3), R(1));
  a.Op(INC, R(3));
  a.Jump(JMP, loop);
  a.Bind(done);
  a.Op(MOV, R(1), R(3));
  a.Op(SUB, R(1), R(4));
  a.Op(MOV, Abs(kOutLengthWord), R(1));
  a.Op(MOV, Abs(kOutOffsetWord), R(4));
  a.Bind(end);
  return a.Assemble();
}

}  // namespace vyk::test
