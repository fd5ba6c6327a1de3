// Speed of the filter machine: commands per second of interpreted programs (the sound and image
// filters written in machine instructions, and a tight counting loop), next to the native
// standard filters' throughput on the same block.
//
// Usage: filter_vm_bench   (prints one line per program)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "decompress/filter_vm.h"
#include "decompress/standard_filters.h"
#include "tests/decompress/vm_filter_programs.h"

namespace {

using vyk::test::VmAssembler;

// Counts R0 from 0 up to 5,000,000 and adds each value to R1. With four commands per pass, a full
// run is about 20 million commands, and the block in memory is not touched.
std::vector<uint8_t> CountingLoop() {
  VmAssembler a;
  vyk::test::Label top = a.NewLabel(), end = a.NewLabel();
  a.Op(vyk::test::MOV, vyk::test::R(0), vyk::test::Imm(0));
  // Bound after the MOV, so a jump back does not set the counter to zero again.
  a.Bind(top);
  a.Op(vyk::test::ADD, vyk::test::R(1), vyk::test::R(0));
  a.Op(vyk::test::INC, vyk::test::R(0));
  a.Op(vyk::test::CMP, vyk::test::R(0), vyk::test::Imm(5000000));
  a.Jump(vyk::test::JB, top);
  a.Bind(end);
  return a.Assemble();
}

// The fastest repetition's time together with the command count of that same repetition.
struct Timed {
  double seconds;
  uint64_t commands;
};

// Runs a prepared program reps times and keeps the fastest. Memory, registers and global data are
// set up again before each repetition, because a filter may have changed them in the one before.
Timed Run(vyk::FilterVm& vm, vyk::VmProgram& program, const std::vector<uint8_t>& block, uint32_t r0, int reps) {
  Timed t{1e9, 0};
  for (int i = 0; i < reps; i++) {
    vm.WriteMemory(0, block.data(), static_cast<uint32_t>(block.size()));
    const uint32_t regs[7] = {r0, 0, 0, 0x3C000, static_cast<uint32_t>(block.size()), 0, 0};
    std::copy(regs, regs + 7, program.initial_registers);
    program.global_data.Alloc(0);
    program.global_data.Alloc(vyk::kVmFixedGlobalSize);
    // The block length is passed twice, in register 4 above and in this global data field.
    vyk::PutLE32(program.global_data.data() + vyk::kVmGlobalBlockLength, static_cast<uint32_t>(block.size()));
    // The clock starts after the setup, so only the program's own execution is measured.
    const auto t0 = std::chrono::steady_clock::now();
    vm.RunProgram(&program);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < t.seconds) t = {s, vm.commands_run};
  }
  return t;
}

}  // namespace

int main() {
  vyk::FilterVm vm;
  vm.InitVmMemory();
  std::vector<uint8_t> block(0x1DFFF);
  for (size_t i = 0; i < block.size(); i++) {
    // A smooth wave with a small ripple. Values stay between 38 and 224, so the cast to a byte
    // never wraps.
    block[i] = static_cast<uint8_t>(128 + 90 * std::sin(i * 0.01) + (i * 31 % 7));
  }
  struct Item {
    const char* name;
    std::vector<uint8_t> code;
    // Number of the matching standard filter; 0 means there is none, and the native column then
    // shows 0.0.
    uint32_t native;
    uint32_t r0;
  } items[] = {
      {"counting loop", CountingLoop(), 0, 0},
      {"sound filter", vyk::test::SoundProgram(), vyk::kFilterSound, 2},
      {"image filter", vyk::test::ImageProgram(), vyk::kFilterImage, 3 + 3 * 200},
      {"x86 filter", vyk::test::X86Program(true), vyk::kFilterX86CallJump, 0},
  };
  std::printf("%-14s %12s %10s %12s | %12s\n", "program", "commands", "seconds", "Mcommands/s", "native MB/s");
  for (Item& item : items) {
    auto program = std::make_unique<vyk::VmProgram>();
    vm.PrepareProgram(item.code.data(), static_cast<uint32_t>(item.code.size()), program.get());
    const Timed t = Run(vm, *program, block, item.r0, 3);
    double native = 0;
    if (item.native != 0) {
      auto std_program = std::make_unique<vyk::VmProgram>();
      // A two-command program built by hand: run the standard filter whose number is in op1, then
      // return. It goes through the same Run as the interpreted version, with the same block and
      // registers.
      std_program->commands.Add(2);
      std_program->commands[0].opcode = vyk::kVmStd;
      std_program->commands[0].op1.data = item.native;
      std_program->commands[1].opcode = vyk::kVmRet;
      std_program->command_count = 2;
      for (auto& c : {0, 1}) {
        // Each operand's location points at its own data field, inside the command itself. These
        // pointers are set once both commands are in place, and would have to be set again if the
        // commands moved.
        std_program->commands[c].op1.location = reinterpret_cast<uint8_t*>(&std_program->commands[c].op1.data);
        std_program->commands[c].op2.location = reinterpret_cast<uint8_t*>(&std_program->commands[c].op2.data);
      }
      const Timed n = Run(vm, *std_program, block, item.r0, 20);
      // Decimal megabytes: 122,879 bytes in 0.1 ms is about 1229 MB/s.
      native = block.size() / n.seconds / 1e6;
    }
    std::printf("%-14s %12llu %10.4f %12.1f | %12.1f\n", item.name, static_cast<unsigned long long>(t.commands),
                t.seconds, t.commands / t.seconds / 1e6, native);
  }
  return 0;
}
