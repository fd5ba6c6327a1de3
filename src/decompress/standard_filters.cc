// Native versions of the seven standard filters. Each produces exactly the bytes its filter
// program would, working directly on the machine's memory: the block at 0, output in place
// (filters 1-3) or from offset L on (filters 4-7), results in the global area's words.
#include "decompress/standard_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vyk {

namespace {

// Lengths up to this keep the output area of filters 4-7 (offsets L .. 2L) below the global area.
constexpr int32_t kMaxSplitLength = 0x1DFFF;

void SetOutputOffset(uint8_t* mem, uint32_t offset) {
  PutLE32(mem + kVmGlobalAddr + kVmGlobalOutputOffset, offset);
}

// Bit i set where mem[base + i] (i < 64) holds 0xE8, or 0xE9 with jumps_too. The 64 bytes from
// base lie in the machine's memory: base is below the block's length, which is below
// kVmGlobalAddr, and the global area follows.
template <bool jumps_too>
inline uint64_t X86OpcodeMask(const uint8_t* mem, int32_t base) {
#if defined(__SSE2__)
  // 0xE8 and 0xE9 differ only in bit 0: with jumps too, one compare after clearing it.
  const __m128i call = _mm_set1_epi8(static_cast<char>(0xE8));
  const __m128i keep = _mm_set1_epi8(static_cast<char>(jumps_too ? 0xFE : 0xFF));
  uint64_t mask = 0;
  for (int k = 0; k < 4; k++) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mem + base + 16 * k));
    const __m128i hits = _mm_cmpeq_epi8(jumps_too ? _mm_and_si128(v, keep) : v, call);
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hits))) << (16 * k);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; i++) {
    const uint8_t b = mem[base + i];
    if (b == 0xE8 || (jumps_too && b == 0xE9)) mask |= uint64_t{1} << i;
  }
  return mask;
#endif
}

inline void ConvertX86Address(uint8_t* mem, int32_t at, uint32_t position) {
  const uint32_t offset = static_cast<uint32_t>(at + 1) + position;
  PutLE32(mem + at + 1, DecodeX86Address(GetLE32(mem + at + 1), offset));
}

// Markers are found 64 bytes at a time; each found marker converts the four bytes after it
// (without branches on the address, which are hard to predict) and hides the markers among
// them, which are address bytes rather than opcodes. In most groups no two markers are less
// than 5 bytes apart: then every marker converts, the addresses are disjoint, and the
// markers are taken lowest first without working out where the next may start.
// Converts the markers of mem[0, length) from `base` on, group by group while groups start
// below `stop`, and returns where the next group starts. Bytes up to 68 past the last group
// must hold the block's bytes (or lie past its end).
template <bool jumps_too>
int32_t X86FilterPart(uint8_t* mem, int32_t base, int32_t stop, int32_t length, uint32_t position) {
  static_assert(kVmGlobalAddr + 64 <= kVmMemorySize);
  const int32_t end = length - 4;  // markers from here on are not converted
  stop = std::min(stop, end);
  while (base < stop) {
    uint64_t mask = X86OpcodeMask<jumps_too>(mem, base);
    if (end - base < 64) mask &= (uint64_t{1} << (end - base)) - 1;
    int32_t next = base + 64;
    if ((mask & ((mask << 1) | (mask << 2) | (mask << 3) | (mask << 4))) == 0) {
      if (mask != 0) {
        // The last marker's address may reach past the group; the scan resumes after it.
        next = std::max(next, base + 68 - __builtin_clzll(mask));
        for (; mask != 0; mask &= mask - 1) ConvertX86Address(mem, base + __builtin_ctzll(mask), position);
      }
      base = next;
      continue;
    }
    while (mask != 0) {
      const int32_t at = base + __builtin_ctzll(mask);
      ConvertX86Address(mem, at, position);
      const int32_t skip_to = at + 5 - base;  // 1..68: the first byte after the address
      if (skip_to >= 64) {
        next = base + skip_to;
        break;
      }
      mask &= ~uint64_t{0} << skip_to;
    }
    base = next;
  }
  return base;
}

template <bool jumps_too>
void X86Filter(uint8_t* mem, int32_t length, uint32_t position) {
  if (length < 4 || length >= static_cast<int32_t>(kVmGlobalAddr)) return;
  X86FilterPart<jumps_too>(mem, 0, length, length, position);
}

// The block arrives in two pieces and is copied to memory a part at a time, each part
// filtered while it is still in the nearest cache; copying keeps a whole part ahead of the
// scan, more than the 68 bytes a group may look past its start.
template <bool jumps_too>
void X86FilterWhileCopying(uint8_t* mem, const uint8_t* first, uint32_t first_size, const uint8_t* second,
                           uint32_t second_size, uint32_t position) {
  constexpr uint32_t kPart = 16 * 1024;
  const uint32_t length = first_size + second_size;
  uint32_t copied = 0;
  auto copy_to = [&](uint32_t limit) {
    limit = std::min(limit, length);
    if (copied < first_size) {
      const uint32_t n = std::min(limit, first_size) - copied;
      std::memcpy(mem + copied, first + copied, n);
      copied += n;
    }
    if (copied < limit) {
      std::memcpy(mem + copied, second + (copied - first_size), limit - copied);
      copied = limit;
    }
  };
  copy_to(2 * kPart);
  if (length < 4) return;
  int32_t base = 0;
  for (uint32_t stop = kPart;; stop += kPart) {
    base = X86FilterPart<jumps_too>(mem, base, static_cast<int32_t>(stop), static_cast<int32_t>(length), position);
    if (stop >= length) break;
    copy_to(stop + 2 * kPart);
  }
}

void Ia64Filter(uint8_t* mem, int32_t length, uint32_t position) {
  if (length < 21 || length >= static_cast<int32_t>(kVmGlobalAddr)) return;
  uint32_t bundle = position >> 4;
  uint8_t* p = mem;
  for (int32_t pos = 0; pos < length - 21; pos += 16, p += 16, bundle++) {
    const int32_t t = (p[0] & 0x1F) - 0x10;
    if (t < 0) continue;
    const uint8_t slots = kIa64BranchSlots[t];
    for (uint32_t i = 0; i < 3; i++) {
      if (!((slots >> i) & 1)) continue;
      const uint32_t s = 41 * i + 5;
      if (GetBitField(p, s + 37, 4) != 5) continue;
      const uint32_t target = GetBitField(p, s + 13, 20);
      SetBitField(p, (target - bundle) & 0xFFFFF, s + 13, 20);
    }
  }
}

void ImageFilter(uint8_t* mem, int32_t length, uint32_t row_parameter, uint32_t color_start) {
  SetOutputOffset(mem, static_cast<uint32_t>(length));
  const int32_t start = static_cast<int32_t>(color_start);
  if (length > kMaxSplitLength || start < 0 || length <= 0) return;
  const int64_t width = static_cast<int32_t>(row_parameter - 3);
  uint8_t* dst = mem + length;
  const uint8_t* src = mem;
  for (int32_t c = 0; c < 3; c++) {
    uint32_t prev = 0;
    for (int32_t i = c; i < length; i += 3) {
      uint32_t prediction = prev;
      const int64_t up_index = i - width;
      if (up_index >= 3) {
        // A width below 3 (row parameter below 3) can point ahead of the byte being decoded
        // or, when very negative, past the memory: such addresses wrap inside it.
        const uint32_t at = static_cast<uint32_t>(length + up_index);
        const int32_t up = mem[at & kVmMemoryMask];
        const int32_t upleft = mem[(at - 3) & kVmMemoryMask];
        const int32_t left = static_cast<int32_t>(prev);
        const int32_t predicted = left + up - upleft;
        const int32_t pa = std::abs(predicted - left), pb = std::abs(predicted - up), pc = std::abs(predicted - upleft);
        prediction = static_cast<uint32_t>(pa <= pb && pa <= pc ? left : pb <= pc ? up : upleft);
      }
      prev = (prediction - *src++) & 0xFF;
      dst[i] = static_cast<uint8_t>(prev);
    }
  }
  for (int32_t i = start; i < length - 2; i += 3) {
    const uint8_t green = dst[i + 1];
    dst[i] = static_cast<uint8_t>(dst[i] + green);
    dst[i + 2] = static_cast<uint8_t>(dst[i + 2] + green);
  }
}

void SoundFilter(uint8_t* mem, int32_t length, uint32_t channels) {
  SetOutputOffset(mem, static_cast<uint32_t>(length));
  if (length > kMaxSplitLength || length <= 0) return;
  uint8_t* dst = mem + length;
  const uint8_t* src = mem;
  // Channels at or beyond the length have no samples.
  const uint32_t used_channels = std::min<uint32_t>(channels, static_cast<uint32_t>(length));
  for (uint32_t c = 0; c < used_channels; c++) {
    uint32_t prev = 0;
    int32_t last_delta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t sums[7] = {};
    uint32_t n = 0;
    for (uint64_t i = c; i < static_cast<uint64_t>(length); i += channels) {
      d3 = d2;
      d2 = last_delta - d1;
      d1 = last_delta;
      uint32_t p = ((8 * prev + static_cast<uint32_t>(k1 * d1) + static_cast<uint32_t>(k2 * d2) +
                     static_cast<uint32_t>(k3 * d3)) >> 3) & 0xFF;
      const uint32_t b = *src++;
      p -= b;
      dst[i] = static_cast<uint8_t>(p);
      last_delta = static_cast<int8_t>(static_cast<uint8_t>(p - prev));
      prev = p;
      const int32_t d = static_cast<int8_t>(static_cast<uint8_t>(b)) * 8;
      sums[0] += static_cast<uint32_t>(std::abs(d));
      sums[1] += static_cast<uint32_t>(std::abs(d - d1));
      sums[2] += static_cast<uint32_t>(std::abs(d + d1));
      sums[3] += static_cast<uint32_t>(std::abs(d - d2));
      sums[4] += static_cast<uint32_t>(std::abs(d + d2));
      sums[5] += static_cast<uint32_t>(std::abs(d - d3));
      sums[6] += static_cast<uint32_t>(std::abs(d + d3));
      if (n % 32 == 0) {
        uint32_t best = 0;
        for (uint32_t j = 1; j < 7; j++) {
          if (sums[j] < sums[best]) best = j;
        }
        std::fill(sums, sums + 7, 0u);
        switch (best) {
          case 1: if (k1 >= -16) k1--; break;
          case 2: if (k1 <= 15) k1++; break;
          case 3: if (k2 >= -16) k2--; break;
          case 4: if (k2 <= 15) k2++; break;
          case 5: if (k3 >= -16) k3--; break;
          case 6: if (k3 <= 15) k3++; break;
          default: break;
        }
      }
      n++;
    }
  }
}

void ByteDeltaFilter(uint8_t* mem, int32_t length, uint32_t channels) {
  SetOutputOffset(mem, static_cast<uint32_t>(length));
  if (length > kMaxSplitLength || length <= 0) return;
  const uint8_t* src = mem;
  const uint32_t used_channels = std::min<uint32_t>(channels, static_cast<uint32_t>(length));
  const uint64_t end = 2 * static_cast<uint64_t>(length);
  for (uint32_t c = 0; c < used_channels; c++) {
    uint8_t prev = 0;
    for (uint64_t d = static_cast<uint64_t>(length) + c; d < end; d += channels) {
      prev = static_cast<uint8_t>(prev - *src++);
      mem[d] = prev;
    }
  }
}

void CaseEscapeFilter(uint8_t* mem, int32_t length) {
  if (length > kMaxSplitLength) return;
  // A lone escape as the last byte takes the byte at offset `length` as its partner, which
  // is inside the memory since length is at most 0x1DFFF.
  int32_t s = 0, d = length;
  while (s < length) {
    uint8_t b = mem[s++];
    if (b == 2) {
      b = mem[s++];
      if (b != 2) b = static_cast<uint8_t>(b - 32);
    }
    mem[d++] = b;
  }
  PutLE32(mem + kVmGlobalAddr + kVmGlobalBlockLength, static_cast<uint32_t>(d - length));
  SetOutputOffset(mem, static_cast<uint32_t>(length));
}

}  // namespace

bool RunX86FilterOnBlock(FilterVm& vm, uint32_t number, const uint8_t* first, uint32_t first_size,
                         const uint8_t* second, uint32_t second_size) {
  const uint64_t length = uint64_t{first_size} + second_size;
  if ((number != kFilterX86Call && number != kFilterX86CallJump) || length != vm.R[4] || length >= kVmGlobalAddr) {
    return false;
  }
  if (number == kFilterX86Call) {
    X86FilterWhileCopying<false>(vm.memory, first, first_size, second, second_size, vm.R[6]);
  } else {
    X86FilterWhileCopying<true>(vm.memory, first, first_size, second, second_size, vm.R[6]);
  }
  return true;
}

void RunStandardFilter(FilterVm& vm, uint32_t number) {
  uint8_t* const mem = vm.memory;
  const int32_t length = static_cast<int32_t>(vm.R[4]);
  switch (number) {
    case kFilterX86Call: X86Filter<false>(mem, length, vm.R[6]); break;
    case kFilterX86CallJump: X86Filter<true>(mem, length, vm.R[6]); break;
    case kFilterIa64Branch: Ia64Filter(mem, length, vm.R[6]); break;
    case kFilterImage: ImageFilter(mem, length, vm.R[0], vm.R[1]); break;
    case kFilterSound: SoundFilter(mem, length, vm.R[0]); break;
    case kFilterByteDelta: ByteDeltaFilter(mem, length, vm.R[0]); break;
    case kFilterCaseEscape: CaseEscapeFilter(mem, length); break;
    default: break;
  }
}

}  // namespace vyk
