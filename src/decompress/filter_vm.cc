#include "decompress/filter_vm.h"

#include <algorithm>
#include <new>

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

void FilterVm::RunProgram(VmProgram* program) {
  std::memcpy(R, program->initial_registers, sizeof(program->initial_registers));
  const uint32_t global = static_cast<uint32_t>(std::min<size_t>(program->global_data.Size(), kVmGlobalSize));
  if (global != 0) std::memcpy(memory + kVmGlobalAddr, program->global_data.data(), global);
  const uint32_t statics =
      static_cast<uint32_t>(std::min<size_t>(program->static_data.Size(), kVmGlobalSize - global));
  if (statics != 0) std::memcpy(memory + kVmGlobalAddr + global, program->static_data.data(), statics);
  R[7] = kVmMemorySize;
  flags = 0;

  VmCommand* commands = program->RunnableCommands();
  if (!InterpretCommands(*this, commands, program->command_count)) {
    commands[0].opcode = kVmRet;  // out of budget: every later run of this list ends at once
  }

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
