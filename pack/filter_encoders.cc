/*
 * Computes the stored bytes from which the standard decoding filters restore a block. The
 * executable encoders rewrite address fields in place, while the others return a new buffer.
 * Image, sound and delta data are regrouped so that each channel's bytes stand together as
 * prediction minus value. The predictors must follow the decoder step for step, since it has only
 * already decoded bytes to predict from.
 */
#include "pack/filter_encoders.h"

#include <cstdlib>
#include <cstring>

#include "decompress/standard_filters.h"

namespace vyk {

bool EncodeX86(uint8_t* data, uint32_t size, uint32_t position, bool jumps_too) {
  if (size < 5 || size > kMaxInPlaceBlock) return true;  // the decoder leaves such blocks alone
  std::vector<uint8_t> original(data, data + size);
  // The last opcode examined is at size - 5, so its four address bytes still lie inside the block.
  const uint32_t end = size - 4;
  for (uint32_t pos = 0; pos < end;) {
    const uint8_t b = data[pos++];
    if (b != 0xE8 && !(jumps_too && b == 0xE9)) continue;
    const uint32_t offset = pos + position;
    const uint32_t relative = GetLE32(data + pos);
    // The stored forms the decoder maps back: absolute inside 16 MiB, absolute minus 16 MiB,
    // or the value itself.
    const uint32_t candidates[3] = {relative + offset, relative - 0x1000000u, relative};
    bool found = false;
    for (uint32_t c : candidates) {
      // Running the decoder's own mapping on each form shows which one round-trips. With the
      // address field at offset 0x1001 and a relative value of 0x200, the first form tried is
      // 0x1201.
      if (DecodeX86Address(c, offset) == relative) {
        PutLE32(data + pos, c);
        found = true;
        break;
      }
    }
    if (!found) {
      // Earlier addresses may already be rewritten, so the whole block is put back.
      std::memcpy(data, original.data(), size);
      return false;
    }
    pos += 4;
  }
  return true;
}

void EncodeIa64(uint8_t* data, uint32_t size, uint32_t position) {
  if (size < 21 || size > kMaxInPlaceBlock) return;
  uint32_t bundle = position >> 4;
  uint8_t* p = data;
  // A block of 32 bytes has only its first bundle examined, as 16 < 11 fails; the size check above
  // keeps size - 21 from wrapping.
  for (uint32_t pos = 0; pos < size - 21; pos += 16, p += 16, bundle++) {
    const int32_t t = (p[0] & 0x1F) - 0x10;
    if (t < 0) continue;
    for (uint32_t i = 0; i < 3; i++) {
      if (!((kIa64BranchSlots[t] >> i) & 1)) continue;
      const uint32_t s = 41 * i + 5;
      if (GetBitField(p, s + 37, 4) != 5) continue;
      SetBitField(p, (GetBitField(p, s + 13, 20) + bundle) & 0xFFFFF, s + 13, 20);
    }
  }
}

std::vector<uint8_t> EncodeImage(const uint8_t* data, uint32_t size, uint32_t row_bytes, uint32_t color_start) {
  // What the decoder holds before its colour step: green taken out of red and blue.
  std::vector<uint8_t> e(data, data + size);
  for (uint64_t i = color_start; i + 2 < size; i += 3) {
    e[i] = static_cast<uint8_t>(e[i] - data[i + 1]);
    e[i + 2] = static_cast<uint8_t>(e[i + 2] - data[i + 1]);
  }
  std::vector<uint8_t> out;
  out.reserve(size);
  const int64_t width = row_bytes;
  for (uint32_t c = 0; c < 3; c++) {
    int32_t prev = 0;
    for (uint32_t i = c; i < size; i += 3) {
      int32_t prediction = prev;
      if (static_cast<int64_t>(i) - width >= 3) {
        const int32_t up = e[i - width], upleft = e[i - width - 3];
        const int32_t predicted = prev + up - upleft;
        const int32_t pa = std::abs(predicted - prev), pb = std::abs(predicted - up), pc = std::abs(predicted - upleft);
        // Picks the neighbour nearest to left + up - upper left, ties going to left, then up. Left
        // 10, up 20 and upper left 12 give 18, at distances 8, 2 and 6, so up is used.
        prediction = pa <= pb && pa <= pc ? prev : pb <= pc ? up : upleft;
      }
      out.push_back(static_cast<uint8_t>(prediction - e[i]));
      prev = e[i];
    }
  }
  return out;
}

std::vector<uint8_t> EncodeSound(const uint8_t* data, uint32_t size, uint32_t channels) {
  std::vector<uint8_t> out;
  out.reserve(size);
  for (uint32_t c = 0; c < channels && c < size; c++) {
    // The decoder's state, driven by the source bytes this loop chooses.
    uint32_t prev = 0;
    int32_t last_delta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t sums[7] = {};
    uint32_t n = 0;
    for (uint64_t i = c; i < size; i += channels) {
      d3 = d2;
      d2 = last_delta - d1;
      d1 = last_delta;
      const uint32_t predicted = ((8 * prev + static_cast<uint32_t>(k1 * d1) + static_cast<uint32_t>(k2 * d2) +
                                   static_cast<uint32_t>(k3 * d3)) >> 3) & 0xFF;
      const uint32_t b = (predicted - data[i]) & 0xFF;
      out.push_back(static_cast<uint8_t>(b));
      // The low byte of p equals the source byte: predicted 10 and source 200 give b = 66, and 10
      // - 66 is 200 modulo 256.
      const uint32_t p = predicted - b;
      last_delta = static_cast<int8_t>(static_cast<uint8_t>(p - prev));
      prev = p;
      const int32_t d = static_cast<int8_t>(static_cast<uint8_t>(b)) * 8;
      const int32_t terms[7] = {d, d - d1, d + d1, d - d2, d + d2, d - d3, d + d3};
      for (int j = 0; j < 7; j++) sums[j] += static_cast<uint32_t>(std::abs(terms[j]));
      // Every 32 samples the term with the smallest sum moves one weight by one step; term 0, or a
      // tie with it, changes nothing. At n = 0 the deltas are still zero, so all terms tie. The
      // bounds below keep the weights within -17..16.
      if (n % 32 == 0) {
        uint32_t best = 0;
        for (uint32_t j = 1; j < 7; j++) {
          if (sums[j] < sums[best]) best = j;
        }
        for (uint32_t& s : sums) s = 0;
        int32_t* weight = best == 0 ? nullptr : best <= 2 ? &k1 : best <= 4 ? &k2 : &k3;
        if (weight != nullptr) {
          if (best % 2 == 1 && *weight >= -16) --*weight;
          if (best % 2 == 0 && *weight <= 15) ++*weight;
        }
      }
      n++;
    }
  }
  return out;
}

std::vector<uint8_t> EncodeByteDelta(const uint8_t* data, uint32_t size, uint32_t channels) {
  std::vector<uint8_t> out;
  out.reserve(size);
  for (uint32_t c = 0; c < channels && c < size; c++) {
    uint8_t prev = 0;
    for (uint64_t i = c; i < size; i += channels) {
      // In a single channel 10, 12, 15 become 246, 254, 253.
      out.push_back(static_cast<uint8_t>(prev - data[i]));
      prev = data[i];
    }
  }
  return out;
}

std::vector<uint8_t> EncodeCase(const uint8_t* data, uint32_t size, uint32_t max_encoded, uint32_t* consumed) {
  std::vector<uint8_t> out;
  uint32_t i = 0;
  for (; i < size; i++) {
    const uint8_t b = data[i];
    const bool escaped = b == 2 || (b >= 'A' && b <= 'Z');
    // An escape pair is never split: with one output byte left, a capital ends the block and stays
    // unconsumed.
    if (out.size() + (escaped ? 2 : 1) > max_encoded) break;
    if (escaped) {
      out.push_back(2);
      out.push_back(b == 2 ? 2 : static_cast<uint8_t>(b + 32));
    } else {
      out.push_back(b);
    }
  }
  *consumed = i;
  return out;
}

}  // namespace vyk
