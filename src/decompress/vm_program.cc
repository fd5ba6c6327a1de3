// Preparation of filter code: the check byte, recognition of the standard filters, static
// data, and decoding of the bit-packed commands with their relative transfer targets.
#include <algorithm>

#include "decompress/filter_vm.h"
#include "decompress/vm_number.h"

namespace vyk {

namespace {

struct OpcodeInfo {
  uint8_t operands;
  bool byte_mode;  // the encoded form carries a byte-mode bit
  bool transfer;   // a single immediate operand is a command index in relative form
};

constexpr OpcodeInfo kOpcodes[kVmOpcodeCount] = {
    {2, true, false},  {2, true, false},  {2, true, false},  {2, true, false},   // MOV CMP ADD SUB
    {1, false, true},  {1, false, true},  {1, true, false},  {1, true, false},   // JZ JNZ INC DEC
    {1, false, true},  {2, true, false},  {2, true, false},  {2, true, false},   // JMP XOR AND OR
    {2, true, false},  {1, false, true},  {1, false, true},  {1, false, true},   // TEST JS JNS JB
    {1, false, true},  {1, false, true},  {1, false, true},  {1, false, false},  // JBE JA JAE PUSH
    {1, false, false}, {1, false, true},  {0, false, true},  {1, true, false},   // POP CALL RET NOT
    {2, true, false},  {2, true, false},  {2, true, false},  {1, true, false},   // SHL SHR SAR NEG
    {0, false, false}, {0, false, false}, {0, false, false}, {0, false, false},  // PUSHA POPA PUSHF POPF
    {2, false, false}, {2, false, false}, {2, true, false},  {2, true, false},   // MOVZX MOVSX XCHG MUL
    {2, true, false},  {2, true, false},  {2, true, false},  {0, false, false},  // DIV ADC SBB NOP
    {0, false, false},                                                           // STD (never encoded)
};

struct StandardSignature {
  uint32_t length;
  uint32_t crc;
  uint32_t number;
};

// Searched in this order; the first row matching both CRC and length wins.
constexpr StandardSignature kStandardSignatures[] = {
    {53, 0xAD576887, 1}, {57, 0x3CD7E57E, 2}, {120, 0x3769893F, 3}, {29, 0x0E06077D, 6},
    {149, 0x1C2C5DC8, 4}, {216, 0xBC85E701, 5}, {40, 0x46B9C560, 7},
};

// A relative transfer target as coded: 256 and above is absolute (minus 256); below, a
// distance from the command's own index in one of four ranges.
uint32_t AbsoluteTarget(uint32_t coded, uint32_t index) {
  if (coded >= 256) return coded - 256;
  int32_t distance;
  if (coded >= 136) distance = static_cast<int32_t>(coded) - 264;
  else if (coded >= 16) distance = static_cast<int32_t>(coded) - 8;
  else if (coded >= 8) distance = static_cast<int32_t>(coded) - 16;
  else distance = static_cast<int32_t>(coded);
  return index + static_cast<uint32_t>(distance);
}

// CRC-32 (reflected polynomial 0xEDB88320, complemented) of a standard-filter candidate. This
// layer keeps its own bitwise form rather than using the checksum code of the crypto layer:
// it runs only on codes of the seven signature lengths, at most 216 bytes.
uint32_t CodeCrc32(const uint8_t* code, uint32_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < size; i++) {
    crc ^= code[i];
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

}  // namespace

uint32_t RecognizeStandardFilter(const uint8_t* code, uint32_t size) {
  bool length_matches = false;
  for (const StandardSignature& s : kStandardSignatures) length_matches |= s.length == size;
  if (!length_matches) return 0;
  const uint32_t crc = CodeCrc32(code, size);
  for (const StandardSignature& s : kStandardSignatures) {
    if (s.length == size && s.crc == crc) return s.number;
  }
  return 0;
}

void FilterVm::DecodeOperand(VmOperand* op, bool byte_mode) {
  const uint32_t v = code_.PeekBits();
  if (v & 0x8000) {
    op->kind = kVmRegister;
    op->data = (v >> 12) & 7;
    code_.SkipBits(4);
  } else if ((v & 0x4000) == 0) {
    op->kind = kVmImmediate;
    if (byte_mode) {
      op->data = (v >> 6) & 0xFF;
      code_.SkipBits(10);
    } else {
      code_.SkipBits(2);
      op->data = ReadVmNumber(code_);
    }
  } else {
    op->kind = kVmMemory;
    if ((v & 0x2000) == 0) {
      op->data = (v >> 10) & 7;
      code_.SkipBits(6);
    } else if ((v & 0x1000) == 0) {
      op->data = (v >> 9) & 7;
      code_.SkipBits(7);
      op->base = ReadVmNumber(code_);
    } else {
      op->data = 0;
      op->location = reinterpret_cast<uint8_t*>(&op->data);  // marks "no register" for now
      code_.SkipBits(4);
      op->base = ReadVmNumber(code_);
    }
  }
}

void FilterVm::PrepareProgram(const uint8_t* code, uint32_t size, VmProgram* program) {
  // The reader's buffer holds 32 KiB; code beyond it is never decoded (callers pass less).
  // Bits past the end of the code read as zero.
  const uint32_t held = std::min<uint32_t>(size, BitReader::kBufferSize);
  std::memcpy(code_.buffer, code, held);
  std::memset(code_.buffer + held, 0, std::min<uint32_t>(BitReader::kSlack, BitReader::kBufferSize + BitReader::kSlack - held));
  code_.byte_pos = 0;
  code_.bit_pos = 0;

  uint8_t check = 0;
  for (uint32_t i = 1; i < size; i++) check ^= code[i];
  code_.SkipBits(8);
  program->command_count = 0;
  program->commands.SoftReset();
  program->static_data.SoftReset();

  // `limit` is the code size as far as decoding goes.
  uint32_t limit = held;
  if (size > 0 && check == code[0]) {
    if (uint32_t standard = RecognizeStandardFilter(code, size); standard != 0) {
      VmCommand std_command;
      std_command.opcode = kVmStd;
      std_command.op1.data = standard;
      program->commands.Push(std_command);
      program->command_count++;
      limit = 0;
    }
    bool commands_follow = true;
    const uint32_t v = code_.PeekBits();
    code_.SkipBits(1);
    if (v & 0x8000) {
      const uint32_t n = ReadVmNumber(code_) + 1;
      if (static_cast<uint32_t>(code_.byte_pos) >= limit) commands_follow = false;
      for (uint32_t i = 0; commands_follow && i < n; i++) {
        program->static_data.Push(static_cast<uint8_t>(code_.PeekBits() >> 8));
        code_.SkipBits(8);
        if (static_cast<uint32_t>(code_.byte_pos) >= limit) commands_follow = false;
      }
    }
    while (commands_follow && static_cast<uint32_t>(code_.byte_pos) < limit) {
      VmCommand cmd;
      const uint32_t w = code_.PeekBits();
      if ((w & 0x8000) == 0) {
        cmd.opcode = static_cast<int32_t>(w >> 12);
        code_.SkipBits(4);
      } else {
        cmd.opcode = static_cast<int32_t>(w >> 10) - 24;
        code_.SkipBits(6);
      }
      // Six bits can name 8..39 only; 40 and above do not occur (w >> 10 is at most 63).
      const OpcodeInfo& info = kOpcodes[cmd.opcode];
      if (info.byte_mode) {
        cmd.byte_mode = (code_.PeekBits() & 0x8000) != 0;
        code_.SkipBits(1);
      }
      if (info.operands >= 1) DecodeOperand(&cmd.op1, cmd.byte_mode);
      if (info.operands == 2) DecodeOperand(&cmd.op2, cmd.byte_mode);
      if (info.operands == 1 && info.transfer && cmd.op1.kind == kVmImmediate) {
        cmd.op1.data = AbsoluteTarget(cmd.op1.data, static_cast<uint32_t>(program->command_count));
      }
      program->commands.Push(cmd);
      program->command_count++;
    }
  }
  program->commands.Push(VmCommand{});  // the final RET
  program->command_count++;

  // Locations are fixed only now that the command array no longer moves.
  for (size_t i = 0; i < program->commands.Size(); i++) {
    for (VmOperand* op : {&program->commands[i].op1, &program->commands[i].op2}) {
      const bool named_register = op->kind == kVmRegister || (op->kind == kVmMemory && op->location == nullptr);
      op->location = named_register ? reinterpret_cast<uint8_t*>(&R[op->data]) : reinterpret_cast<uint8_t*>(&op->data);
    }
  }
}

}  // namespace vyk
