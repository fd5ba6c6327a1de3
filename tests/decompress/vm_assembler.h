// Test-side assembler for the filter machine: writes the bit-packed code form from commands
// with symbolic jump labels, adds the check byte, and optionally static data. It keeps its own
// copy of the opcode properties so that it stays independent of the decoder it tests.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/decompress/bit_writer.h"

namespace vyk::test {

struct Operand {
  enum Kind { kNone, kReg, kImm, kMem, kAbs } kind = kNone;
  uint32_t reg = 0;
  uint32_t value = 0;  // immediate, or memory displacement
};
inline Operand R(uint32_t n) { return {Operand::kReg, n, 0}; }
inline Operand Imm(uint32_t v) { return {Operand::kImm, 0, v}; }
inline Operand Mem(uint32_t reg, uint32_t base = 0) { return {Operand::kMem, reg, base}; }
inline Operand Abs(uint32_t address) { return {Operand::kAbs, 0, address}; }

struct Label {
  int id = -1;
};

enum AsmOp : int {
  MOV, CMP, ADD, SUB, JZ, JNZ, INC, DEC, JMP, XOR, AND, OR, TEST, JS, JNS, JB, JBE, JA, JAE, PUSH,
  POP, CALL, RET, NOT, SHL, SHR, SAR, NEG, PUSHA, POPA, PUSHF, POPF, MOVZX, MOVSX, XCHG, MUL, DIV,
  ADC, SBB, NOP,
};

class VmAssembler {
 public:
  static int OperandCount(int op) {
    static constexpr int kCount[40] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1,
                                       1, 1, 0, 1, 2, 2, 2, 1, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 0};
    return kCount[op];
  }
  static bool HasByteMode(int op) {
    static constexpr bool kByte[40] = {1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0};
    return kByte[op];
  }

  Label NewLabel() {
    labels_.push_back(-1);
    return Label{static_cast<int>(labels_.size()) - 1};
  }
  void Bind(Label l) { labels_[l.id] = static_cast<int>(commands_.size()); }
  Label Here() {
    Label l = NewLabel();
    Bind(l);
    return l;
  }

  // 32-bit form.
  void Op(int op, Operand a = {}, Operand b = {}) { commands_.push_back({op, false, a, b, -1}); }
  // Byte form (only for opcodes that have one).
  void OpB(int op, Operand a = {}, Operand b = {}) { commands_.push_back({op, true, a, b, -1}); }
  // A transfer to a label, coded as an absolute index.
  void Jump(int op, Label target) { commands_.push_back({op, false, Imm(0), {}, target.id}); }

  void StaticData(std::vector<uint8_t> bytes) { static_data_ = std::move(bytes); }
  size_t CommandCount() const { return commands_.size(); }

  // The code bytes with their check byte.
  std::vector<uint8_t> Assemble() const {
    BitWriter w;
    w.Put(0, 8);  // check byte, filled in below
    if (static_data_.empty()) {
      w.Put(0, 1);
    } else {
      w.Put(1, 1);
      PutNumber(w, static_cast<uint32_t>(static_data_.size() - 1));
      for (uint8_t b : static_data_) w.Put(b, 8);
    }
    for (const Command& c : commands_) {
      if (c.op < 8) w.Put(static_cast<uint32_t>(c.op), 4);
      else w.Put(static_cast<uint32_t>(c.op + 24), 6);
      if (HasByteMode(c.op)) w.Put(c.byte_mode ? 1 : 0, 1);
      const int n = OperandCount(c.op);
      Operand a = c.a;
      if (c.label >= 0) a = Imm(static_cast<uint32_t>(labels_[c.label]) + 256);
      if (n >= 1) PutOperand(w, a, c.byte_mode);
      if (n == 2) PutOperand(w, c.b, c.byte_mode);
    }
    std::vector<uint8_t> code = w.bytes();
    uint8_t check = 0;
    for (size_t i = 1; i < code.size(); i++) check ^= code[i];
    code[0] = check;
    return code;
  }

  static void PutNumber(BitWriter& w, uint32_t v) {
    if (v < 16) {
      w.Put(0, 2);
      w.Put(v, 4);
    } else if (v < 256) {
      w.Put(1, 2);
      w.Put(v, 8);
    } else if (v >= 0xFFFFFF00u) {
      w.Put(1, 2);
      w.Put(0, 4);
      w.Put(v & 0xFF, 8);
    } else if (v < 0x10000) {
      w.Put(2, 2);
      w.Put(v, 16);
    } else {
      w.Put(3, 2);
      w.Put(v, 32);
    }
  }

 private:
  struct Command {
    int op;
    bool byte_mode;
    Operand a, b;
    int label;
  };

  static void PutOperand(BitWriter& w, const Operand& o, bool byte_mode) {
    switch (o.kind) {
      case Operand::kReg:
        w.Put(8 | o.reg, 4);
        break;
      case Operand::kImm:
        w.Put(0, 2);
        if (byte_mode) w.Put(o.value & 0xFF, 8);
        else PutNumber(w, o.value);
        break;
      case Operand::kMem:
        if (o.value == 0) {
          w.Put(2, 3);
          w.Put(o.reg, 3);
        } else {
          w.Put(6, 4);
          w.Put(o.reg, 3);
          PutNumber(w, o.value);
        }
        break;
      case Operand::kAbs:
        w.Put(7, 4);
        PutNumber(w, o.value);
        break;
      case Operand::kNone:
        break;
    }
  }

  std::vector<Command> commands_;
  std::vector<int> labels_;
  std::vector<uint8_t> static_data_;
};

}  // namespace vyk::test
