// The interpreter of prepared filter commands.
//
// Each step fixes both operand locations (a register, the command's own data field, or a
// masked memory address computed from the registers as they are before the command), then
// dispatches on the opcode. Values are read and stored through byte pointers: a 32-bit access
// is four little-endian bytes, a byte-mode access the first of them, which is also the low
// byte of a register or data field on this (little-endian) host.
#include "decompress/filter_vm.h"
#include "decompress/standard_filters.h"

namespace vyk {

namespace {

// The S bit is copied straight out of r, so this depends on the flag sitting at the same bit
// position as the sign it reports. Z and S never come back together.
[[gnu::always_inline]] inline uint32_t FlagsZS(uint32_t r) { return r == 0 ? kVmFlagZ : (r & kVmFlagS); }
[[gnu::always_inline]] inline uint32_t CarryIf(bool c) { return c ? kVmFlagC : 0; }

[[gnu::always_inline]] inline uint32_t Get(const uint8_t* p, bool byte_mode) {
  return byte_mode ? *p : GetLE32(p);
}
// A byte-mode store changes one byte and leaves the other three of a register as they were, while
// Get widens a byte with zeros: 0x80 is read as 128.
[[gnu::always_inline]] inline void Put(uint8_t* p, uint32_t v, bool byte_mode) {
  if (byte_mode) {
    *p = static_cast<uint8_t>(v);
  } else {
    PutLE32(p, v);
  }
}

// Only a memory operand uses base. Its location supplies the value added to it: a register, or the
// operand's own zero data field when no register was named. Masking the sum wraps any address back
// into the memory.
[[gnu::always_inline]] inline uint8_t* Locate(const VmOperand& op, uint8_t* memory) {
  if (op.kind == kVmMemory) return memory + ((op.base + GetLE32(op.location)) & kVmMemoryMask);
  return op.location;
}

}  // namespace

bool InterpretCommands(FilterVm& vm, VmCommand* commands, int32_t count) {
  if (count <= 0) return true;
  uint8_t* const mem = vm.memory;
  uint32_t* const R = vm.R;
  const uint32_t n = static_cast<uint32_t>(count);
  uint32_t flags = vm.flags;
  const int32_t initial_budget = vm.command_budget;
  int32_t budget = initial_budget;
  VmCommand* cmd = commands;
  bool ended = true;
  uint32_t target = 0;

  for (;;) {
    uint8_t* const A = Locate(cmd->op1, mem);
    uint8_t* const B = Locate(cmd->op2, mem);
    const bool bm = cmd->byte_mode;
    switch (cmd->opcode) {
      case kVmMov:
        Put(A, Get(B, bm), bm);
        break;
      case kVmCmp: {
        const uint32_t a = Get(A, bm), r = a - Get(B, bm);
        // An unsigned difference larger than a means a borrow: 3 - 5 gives 0xFFFFFFFE, which is
        // above 3, so C is set.
        flags = FlagsZS(r) | CarryIf(r > a);
        break;
      }
      case kVmAdd: {
        const uint32_t a = Get(A, bm);
        uint32_t r = a + Get(B, bm);
        // The sum is cut to a byte before the carry test, since Get returns at most 0xFF and an
        // uncut sum would never look smaller than a: 0xF0 + 0x20 becomes 0x10, below 0xF0, so C is
        // set. The sign then has to come from bit 7.
        if (bm) {
          r &= 0xFF;
          flags = (r == 0 ? kVmFlagZ : (r & 0x80 ? kVmFlagS : 0)) | CarryIf(r < a);
        } else {
          flags = FlagsZS(r) | CarryIf(r < a);
        }
        Put(A, r, bm);
        break;
      }
      case kVmSub: {
        const uint32_t a = Get(A, bm), r = a - Get(B, bm);
        flags = FlagsZS(r) | CarryIf(r > a);
        Put(A, r, bm);
        break;
      }
      case kVmJz:
        if (flags & kVmFlagZ) goto transfer_to_a;
        break;
      case kVmJnz:
        if (!(flags & kVmFlagZ)) goto transfer_to_a;
        break;
      case kVmInc: {
        uint32_t r = Get(A, bm) + 1;
        if (bm) r &= 0xFF;
        // The flags are replaced rather than merged, so INC, DEC and the bitwise commands clear C
        // as well.
        flags = FlagsZS(r);
        Put(A, r, bm);
        break;
      }
      case kVmDec: {
        const uint32_t r = Get(A, bm) - 1;
        flags = FlagsZS(r);
        Put(A, r, bm);
        break;
      }
      case kVmJmp:
        goto transfer_to_a;
      case kVmXor: {
        const uint32_t r = Get(A, bm) ^ Get(B, bm);
        flags = FlagsZS(r);
        Put(A, r, bm);
        break;
      }
      case kVmAnd: {
        const uint32_t r = Get(A, bm) & Get(B, bm);
        flags = FlagsZS(r);
        Put(A, r, bm);
        break;
      }
      case kVmOr: {
        const uint32_t r = Get(A, bm) | Get(B, bm);
        flags = FlagsZS(r);
        Put(A, r, bm);
        break;
      }
      case kVmTest:
        flags = FlagsZS(Get(A, bm) & Get(B, bm));
        break;
      case kVmJs:
        if (flags & kVmFlagS) goto transfer_to_a;
        break;
      case kVmJns:
        if (!(flags & kVmFlagS)) goto transfer_to_a;
        break;
      case kVmJb:
        if (flags & kVmFlagC) goto transfer_to_a;
        break;
      case kVmJbe:
        // After a CMP, C means below and Z means equal as unsigned numbers, so either one
        // satisfies "below or equal"; JA is the exact opposite.
        if (flags & (kVmFlagC | kVmFlagZ)) goto transfer_to_a;
        break;
      case kVmJa:
        if (!(flags & (kVmFlagC | kVmFlagZ))) goto transfer_to_a;
        break;
      case kVmJae:
        if (!(flags & kVmFlagC)) goto transfer_to_a;
        break;
      case kVmPush:
        R[7] -= 4;
        // The operand is read after R[7] has moved, so pushing R[7] itself stores the lowered
        // value.
        PutLE32(mem + (R[7] & kVmMemoryMask), GetLE32(A));
        break;
      case kVmPop:
        PutLE32(A, GetLE32(mem + (R[7] & kVmMemoryMask)));
        R[7] += 4;
        break;
      case kVmCall:
        R[7] -= 4;
        PutLE32(mem + (R[7] & kVmMemoryMask), static_cast<uint32_t>(cmd - commands) + 1);
        goto transfer_to_a;  // the target is read after the push
      case kVmRet:
        // This must come before the read: the masked address would wrap round and fetch an
        // unrelated word as the return index.
        if (R[7] > kVmMemoryMask) goto done;
        target = GetLE32(mem + (R[7] & kVmMemoryMask));
        if (target >= n) goto done;
        if (--budget <= 0) {
          ended = false;
          goto done;
        }
        R[7] += 4;
        cmd = commands + target;
        continue;
      case kVmNot:
        Put(A, ~Get(A, bm), bm);
        break;
      case kVmShl: {
        // In byte mode the flags come from the unreduced 32-bit result.
        const uint32_t a = Get(A, bm), b = Get(B, bm), r = a << (b & 31);
        // C is the last bit shifted out. A count of 0 is not special: (0 - 1) & 31 is 31, so C
        // then takes bit 0 of a, and for SHR and SAR bit 31.
        flags = FlagsZS(r) | CarryIf((a << ((b - 1) & 31)) & 0x80000000u);
        Put(A, r, bm);
        break;
      }
      case kVmShr: {
        const uint32_t a = Get(A, bm), b = Get(B, bm), r = a >> (b & 31);
        flags = FlagsZS(r) | CarryIf((a >> ((b - 1) & 31)) & 1);
        Put(A, r, bm);
        break;
      }
      case kVmSar: {
        const uint32_t a = Get(A, bm), b = Get(B, bm);
        const uint32_t r = static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31));
        flags = FlagsZS(r) | CarryIf((a >> ((b - 1) & 31)) & 1);
        Put(A, r, bm);
        break;
      }
      case kVmNeg: {
        const uint32_t r = 0u - Get(A, bm);
        flags = r == 0 ? kVmFlagZ : (r & kVmFlagS) | kVmFlagC;
        Put(A, r, bm);
        break;
      }
      case kVmPusha: {
        const uint32_t s = R[7];
        // R[7] keeps its old value until the loop is over, so the eighth slot holds the pointer
        // from before the command.
        for (uint32_t i = 0; i < 8; i++) PutLE32(mem + ((s - 4 - 4 * i) & kVmMemoryMask), R[i]);
        R[7] = s - 32;
        break;
      }
      case kVmPopa: {
        const uint32_t s = R[7];
        // The first round overwrites R[7], hence the copy in s. After a matching PUSHA that loaded
        // value is already the old stack pointer, so nothing is added to it.
        for (uint32_t i = 0; i < 8; i++) R[7 - i] = GetLE32(mem + ((s + 4 * i) & kVmMemoryMask));
        break;
      }
      case kVmPushf:
        R[7] -= 4;
        PutLE32(mem + (R[7] & kVmMemoryMask), flags);
        break;
      case kVmPopf:
        flags = GetLE32(mem + (R[7] & kVmMemoryMask));
        R[7] += 4;
        break;
      case kVmMovzx:
        PutLE32(A, *B);
        break;
      case kVmMovsx:
        PutLE32(A, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*B))));
        break;
      case kVmXchg: {
        const uint32_t a = Get(A, bm), b = Get(B, bm);
        Put(A, b, bm);
        Put(B, a, bm);
        break;
      }
      case kVmMul:
        Put(A, Get(A, bm) * Get(B, bm), bm);
        break;
      case kVmDiv:
        // A zero divisor skips the command and leaves A unchanged. MUL and DIV do not touch the
        // flags.
        if (const uint32_t b = Get(B, bm); b != 0) Put(A, Get(A, bm) / b, bm);
        break;
      case kVmAdc: {
        const uint32_t c = flags & kVmFlagC, a = Get(A, bm);
        uint32_t r = a + Get(B, bm) + c;
        if (bm) r &= 0xFF;
        // With a carry coming in, r == a also means a wrap: 5 + 0xFFFFFFFF + 1 gives 5 again,
        // which r < a alone would miss.
        flags = FlagsZS(r) | CarryIf(r < a || (r == a && c != 0));
        Put(A, r, bm);
        break;
      }
      case kVmSbb: {
        const uint32_t c = flags & kVmFlagC, a = Get(A, bm);
        uint32_t r = a - Get(B, bm) - c;
        if (bm) r &= 0xFF;
        flags = FlagsZS(r) | CarryIf(r > a || (r == a && c != 0));
        Put(A, r, bm);
        break;
      }
      case kVmStd:
        // The running flags live in a local, so they are stored before the filter is called with
        // vm.
        vm.flags = flags;
        RunStandardFilter(vm, cmd->op1.data);
        break;
      default:  // kVmNop
        break;
    }
    --budget;  // not tested here: the list ends with RET, which is a transfer
    ++cmd;
    continue;

  transfer_to_a:
    target = GetLE32(A);
    if (target >= n) goto done;
    // Every loop has to pass this test or the one in RET, so none can run for ever. A straight
    // stretch may overdraw the budget, but by no more than the length of the list.
    if (--budget <= 0) {
      ended = false;
      goto done;
    }
    cmd = commands + target;
  }

done:
  vm.flags = flags;
  // The transfer that leaves the program is not counted: a STD followed by a RET that ends the run
  // gives 1.
  vm.commands_run = static_cast<uint32_t>(initial_budget - budget);
  return ended;
}

}  // namespace vyk
