// Shared pieces of the filter machine tests: preparing assembled code, a hand-made program
// that runs one standard filter natively, and running a program over a block as the filter
// scheduler sets it up.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decompress/filter_vm.h"

namespace vyk::test {

inline std::unique_ptr<VmProgram> Prepare(FilterVm& vm, const std::vector<uint8_t>& code) {
  auto program = std::make_unique<VmProgram>();
  vm.PrepareProgram(code.data(), static_cast<uint32_t>(code.size()), program.get());
  return program;
}

// The prepared form of a recognised standard filter: STD with the number, then RET.
inline std::unique_ptr<VmProgram> NativeProgram(uint32_t number) {
  auto program = std::make_unique<VmProgram>();
  program->commands.Add(2);
  program->commands[0].opcode = kVmStd;
  program->commands[0].op1.data = number;
  program->commands[1].opcode = kVmRet;
  for (size_t i = 0; i < 2; i++) {
    program->commands[i].op1.location = reinterpret_cast<uint8_t*>(&program->commands[i].op1.data);
    program->commands[i].op2.location = reinterpret_cast<uint8_t*>(&program->commands[i].op2.data);
  }
  program->command_count = 2;
  return program;
}

struct BlockParams {
  uint32_t r0 = 0, r1 = 0, r6 = 0;
};

// Places the block at 0, sets registers and the 64-byte global data as the scheduler does for
// a first instance, runs the program and returns the filtered output.
inline std::vector<uint8_t> RunOnBlock(FilterVm& vm, VmProgram& program, const std::vector<uint8_t>& block,
                                       BlockParams p) {
  vm.InitVmMemory();
  vm.WriteMemory(0, block.data(), static_cast<uint32_t>(block.size()));
  const uint32_t length = static_cast<uint32_t>(block.size());
  const uint32_t regs[7] = {p.r0, p.r1, 0, 0x3C000, length, 0, p.r6};
  std::copy(regs, regs + 7, program.initial_registers);
  program.global_data.Alloc(0);
  program.global_data.Alloc(kVmFixedGlobalSize);
  for (int i = 0; i < 7; i++) PutLE32(program.global_data.data() + 4 * i, regs[i]);
  PutLE32(program.global_data.data() + kVmGlobalBlockLength, length);
  PutLE32(program.global_data.data() + kVmGlobalOutputPos, p.r6);
  vm.RunProgram(&program);
  return std::vector<uint8_t>(program.filtered_data, program.filtered_data + program.filtered_size);
}

}  // namespace vyk::test
