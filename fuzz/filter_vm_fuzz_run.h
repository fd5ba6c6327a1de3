// One run of the filter machine fuzz target, shared with the corpus replay in the tests.
//
// Input: a mode byte, a 16-bit code size (little-endian), the code, up to seven 32-bit register
// values, then the block placed at memory offset 0. Mode bit 0 keeps the code's own check byte
// (otherwise the check byte is set to fit, so that most inputs decode commands); bits 1..3, when
// 1..7, replace the code by the writer's standard program of that number; bit 4 adds 64 bytes of
// user global data from the block's start. The program runs twice, as two instances of one code
// would. A result outside the memory, or a run past the budget (plus one
// pass over the list, since only transfers test it), aborts.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decompress/filter_vm.h"
#include "pack/filter_programs.h"

namespace vyk::test {

// Endless programs would otherwise take most of the fuzzer's time; the budget's own edge is
// covered by the tests.
inline constexpr int32_t kFuzzBudget = 100000;

inline void RunFilterVmFuzzInput(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const uint8_t mode = data[0];
  size_t code_size = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
  data += 3;
  size -= 3;
  if (code_size > size) code_size = size;
  std::vector<uint8_t> code(data, data + code_size);
  data += code_size;
  size -= code_size;
  const uint32_t standard = (mode >> 1) & 7;
  if (standard != 0) {
    code = StandardProgramCode(standard);
  } else if (!(mode & 1) && !code.empty()) {
    uint8_t check = 0;
    for (size_t i = 1; i < code.size(); i++) check ^= code[i];
    code[0] = check;
  }
  if (code.empty()) code.push_back(0);

  uint32_t regs[7] = {};
  for (int i = 0; i < 7 && size >= 4; i++) {
    std::memcpy(&regs[i], data, 4);
    data += 4;
    size -= 4;
  }
  static FilterVm* vm = [] {
    auto* m = new FilterVm;
    m->InitVmMemory();
    m->command_budget = kFuzzBudget;
    return m;
  }();
  auto program = std::make_unique<VmProgram>();
  vm->PrepareProgram(code.data(), static_cast<uint32_t>(code.size()), program.get());
  if (program->command_count < 1 || program->commands[program->command_count - 1].opcode != kVmRet) std::abort();

  for (int run = 0; run < 2; run++) {
    vm->WriteMemory(0, data, static_cast<uint32_t>(size));
    std::memcpy(program->initial_registers, regs, sizeof(regs));
    if (program->global_data.Size() < kVmFixedGlobalSize) program->global_data.Alloc(kVmFixedGlobalSize);
    for (int i = 0; i < 7; i++) PutLE32(program->global_data.data() + 4 * i, regs[i]);
    PutLE32(program->global_data.data() + kVmGlobalBlockLength, regs[4]);
    if ((mode & 0x10) && size >= 64) program->global_data.Append(data, 64);
    vm->RunProgram(program.get());
    const uint8_t* begin = vm->memory;
    if (program->filtered_data < begin || program->filtered_data + program->filtered_size > begin + kVmMemorySize) {
      std::abort();
    }
    // The budget is tested at transfers only: straight-line commands may overrun it by at
    // most one pass over the list.
    if (vm->commands_run > static_cast<uint32_t>(kFuzzBudget + program->command_count)) std::abort();
    if (program->global_data.Size() > kVmGlobalSize) std::abort();
  }
}

}  // namespace vyk::test
