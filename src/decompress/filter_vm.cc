#include "decompress/filter_vm.h"

#include <algorithm>
#include <new>

#include "decompress/standard_filters.h"
#include "support/error_reporter.h"

namespace vyk {

void FilterVm::InitVmMemory() {
  if (memory != nullptr) return;
  memory = new (std::nothrow) uint8_t[kVmAllocSize]();
  if (memory == nullptr) Errors().ReportNoMemory();
}

void FilterVm::WriteMemory(uint32_t position, const uint8_t* data, uint32_t size) {
  if (size == 0 || position > kVmMemoryMask || data == memory + position) return;
  std::memmove(memory + position, data, std::min(size, kVmMemorySize - position));
}

void FilterVm::LoadProgram(const VmProgram& program) {
  std::memcpy(R, program.initial_registers, sizeof(program.initial_registers));
  const uint32_t global = static_cast<uint32_t>(std::min<size_t>(program.global_data.Size(), kVmGlobalSize));
  if (global != 0) std::memcpy(memory + kVmGlobalAddr, program.global_data.data(), global);
  const uint32_t statics = static_cast<uint32_t>(std::min<size_t>(program.static_data.Size(), kVmGlobalSize - global));
  if (statics != 0) std::memcpy(memory + kVmGlobalAddr + global, program.static_data.data(), statics);
  R[7] = kVmMemorySize;
  flags = 0;
}

void FilterVm::RunProgram(VmProgram* program) {
  LoadProgram(*program);
  VmCommand* commands = program->RunnableCommands();
  if (!InterpretCommands(*this, commands, program->command_count)) {
    commands[0].opcode = kVmRet;  // out of budget: every later run of this list ends at once
  }
  FinishProgram(program);
}

void FilterVm::RunProgramOnBlock(VmProgram* program, const uint8_t* first, uint32_t first_size,
                                 const uint8_t* second, uint32_t second_size) {
  // A standard filter's list is its one command and the final RET, which ends at once with
  // the stack empty. The block lies below the global area (RunX86FilterOnBlock checks), so
  // loading the global data before copying it changes nothing.
  // A block already in memory (the output of the previous filter of a chain) is moved there
  // as WriteMemory moves it, since the pieces may overlap their destination.
  auto outside_memory = [this](const uint8_t* p, uint32_t size) {
    const auto at = reinterpret_cast<std::uintptr_t>(p), start = reinterpret_cast<std::uintptr_t>(memory);
    return size == 0 || at + size <= start || at >= start + kVmAllocSize;
  };
  const VmCommand* commands = program->RunnableCommands();
  if (program->command_count == 2 && commands[0].opcode == kVmStd && commands[1].opcode == kVmRet &&
      outside_memory(first, first_size) && outside_memory(second, second_size)) {
    LoadProgram(*program);
    if (RunX86FilterOnBlock(*this, commands[0].op1.data, first, first_size, second, second_size)) {
      commands_run = 1;
      FinishProgram(program);
      return;
    }
  }
  WriteMemory(0, first, first_size);
  WriteMemory(first_size, second, second_size);
  RunProgram(program);
}

void FilterVm::FinishProgram(VmProgram* program) {
  uint32_t position = GetLE32(memory + kVmGlobalAddr + kVmGlobalOutputOffset) & kVmMemoryMask;
  uint32_t length = GetLE32(memory + kVmGlobalAddr + kVmGlobalBlockLength) & kVmMemoryMask;
  if (position + length >= kVmMemorySize) position = length = 0;
  program->filtered_data = memory + position;
  program->filtered_size = length;

  program->global_data.SoftReset();
  uint32_t keep = GetLE32(memory + kVmGlobalAddr + kVmGlobalKeepSize);
  if (keep > kVmMaxUserGlobal - 1) keep = kVmMaxUserGlobal;
  if (keep != 0) program->global_data.Append(memory + kVmGlobalAddr, keep + kVmFixedGlobalSize);
}

}  // namespace vyk
