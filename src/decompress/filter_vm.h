// The filter machine: 256 KiB of memory, eight registers and a flags word, the prepared form
// of filter programs, and the run of a prepared program.
//
// Filter code arrives bit-packed in the packed stream. PrepareProgram turns it into a list of
// VmCommand once per filter code (or into one STD command when the code is one of the seven
// standard filters, which then run natively); RunProgram loads the global area, runs the
// commands and reads back where the filtered output lies.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "decompress/bit_reader.h"
#include "support/grow_array.h"

namespace vyk {

static_assert(std::endian::native == std::endian::little,
              "operand locations are read as little-endian bytes in place");

inline constexpr uint32_t kVmMemorySize = 0x40000;
inline constexpr uint32_t kVmMemoryMask = kVmMemorySize - 1;
// Four spare bytes let a 32-bit access at any of the last three addresses stay allocated.
inline constexpr uint32_t kVmAllocSize = kVmMemorySize + 4;
inline constexpr uint32_t kVmGlobalAddr = 0x3C000;
inline constexpr uint32_t kVmGlobalSize = 0x2000;
inline constexpr uint32_t kVmFixedGlobalSize = 0x40;
inline constexpr uint32_t kVmMaxUserGlobal = 0x1FC0;
inline constexpr int32_t kVmBudget = 25'000'000;

// Offsets of the words in the global area.
inline constexpr uint32_t kVmGlobalBlockLength = 0x1C;  // in: block length, out: output length
inline constexpr uint32_t kVmGlobalOutputOffset = 0x20;
inline constexpr uint32_t kVmGlobalOutputPos = 0x24;  // 64-bit, bytes written before the block
inline constexpr uint32_t kVmGlobalUseCount = 0x2C;
inline constexpr uint32_t kVmGlobalKeepSize = 0x30;

inline constexpr uint32_t kVmFlagC = 0x1;
inline constexpr uint32_t kVmFlagZ = 0x2;
inline constexpr uint32_t kVmFlagS = 0x80000000u;

enum VmOpcode : int32_t {
  kVmMov, kVmCmp, kVmAdd, kVmSub, kVmJz, kVmJnz, kVmInc, kVmDec, kVmJmp, kVmXor,
  kVmAnd, kVmOr, kVmTest, kVmJs, kVmJns, kVmJb, kVmJbe, kVmJa, kVmJae, kVmPush,
  kVmPop, kVmCall, kVmRet, kVmNot, kVmShl, kVmShr, kVmSar, kVmNeg, kVmPusha, kVmPopa,
  kVmPushf, kVmPopf, kVmMovzx, kVmMovsx, kVmXchg, kVmMul, kVmDiv, kVmAdc, kVmSbb, kVmNop,
  kVmStd,
};
inline constexpr int kVmOpcodeCount = 41;

enum VmOperandKind : uint8_t { kVmRegister = 0, kVmImmediate = 1, kVmMemory = 2, kVmNone = 3 };

struct VmOperand {
  VmOperandKind kind = kVmNone;
  uint32_t data = 0;  // register number, immediate value or standard-filter number
  uint32_t base = 0;  // displacement of a memory operand
  // Where the value lives: a register for register operands; for memory operands the
  // register added to base (or `data`, which holds 0, when none is named); for every other
  // kind the operand's own data field, so that a store to an immediate changes the command.
  uint8_t* location = nullptr;
};

struct VmCommand {
  int32_t opcode = kVmRet;
  bool byte_mode = false;
  VmOperand op1, op2;
};

// A prepared filter code, or a filter instance that runs the commands of its code.
struct VmProgram {
  GrowArray<VmCommand> commands;
  VmCommand* shared_commands = nullptr;  // when set, run these instead of `commands`
  int32_t command_count = 0;
  GrowArray<uint8_t> global_data;
  GrowArray<uint8_t> static_data;
  uint32_t initial_registers[7] = {};
  const uint8_t* filtered_data = nullptr;  // into the machine's memory
  uint32_t filtered_size = 0;

  VmCommand* RunnableCommands() { return shared_commands != nullptr ? shared_commands : commands.data(); }
};

inline void PutLE32(uint8_t* dst, uint32_t value) { std::memcpy(dst, &value, 4); }
inline uint32_t GetLE32(const uint8_t* src) {
  uint32_t value;
  std::memcpy(&value, src, 4);
  return value;
}

class FilterVm {
 public:
  FilterVm() = default;
  ~FilterVm() { delete[] memory; }
  FilterVm(const FilterVm&) = delete;
  FilterVm& operator=(const FilterVm&) = delete;

  // Allocates the memory, zero-filled, on first use; later calls keep its contents.
  void InitVmMemory();
  // Copies min(size, 0x40000 - position) bytes to memory[position] unless the position lies
  // outside the memory or the data already sits there.
  void WriteMemory(uint32_t position, const uint8_t* data, uint32_t size);
  // Decodes `size` bytes of filter code into `program` (whose lists must be empty). The
  // prepared commands point into this machine's registers: run them on this machine only.
  void PrepareProgram(const uint8_t* code, uint32_t size, VmProgram* program);
  // Loads registers and global area from `program`, runs it, and leaves the filtered output's
  // place and size and the kept global data in it.
  void RunProgram(VmProgram* program);
  // RunProgram on a block that is first copied to memory at 0, first[0, first_size) then
  // second[0, second_size) (each clipped as WriteMemory clips). The x86 standard filters
  // copy and convert in one pass; memory ends up the same either way.
  void RunProgramOnBlock(VmProgram* program, const uint8_t* first, uint32_t first_size, const uint8_t* second,
                         uint32_t second_size);

  uint8_t* memory = nullptr;  // kVmAllocSize bytes once allocated
  uint32_t R[8] = {};         // R[7] is the stack pointer
  uint32_t flags = 0;
  // Commands the last InterpretCommands executed (for measurements).
  uint32_t commands_run = 0;
  // Commands one run may execute. Only fuzzing lowers it, to spend its time on more inputs.
  int32_t command_budget = kVmBudget;

 private:
  void DecodeOperand(VmOperand* op, bool byte_mode);
  void LoadProgram(const VmProgram& program);
  void FinishProgram(VmProgram* program);

  BitReader code_;  // the code being prepared
};

// Runs `count` prepared commands from command 0; true when the program ended, false when the
// budget of kVmBudget commands ran out.
bool InterpretCommands(FilterVm& vm, VmCommand* commands, int32_t count);

// 1..7 when code[0..size) is one of the standard filters (by CRC-32 and length), else 0.
uint32_t RecognizeStandardFilter(const uint8_t* code, uint32_t size);

}  // namespace vyk
