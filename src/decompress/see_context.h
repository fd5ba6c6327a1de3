// Secondary escape estimation: an adaptive estimate of a context's escape frequency, kept
// per size class of the unmasked symbols and four flags of the coding situation.
#pragma once

#include <cstdint>

namespace vyk {

struct SeeContext {
  uint16_t sum;   // scaled escape frequency; 16 bits, wraps
  uint8_t shift;  // scale of sum
  uint8_t count;  // steps until the scale is refined

  // The current escape frequency; the estimate moves away from it by that much.
  uint32_t TakeMean() {
    uint32_t r = static_cast<uint32_t>(sum >> shift);
    sum = static_cast<uint16_t>(sum - r);
    return r + (r == 0);
  }
  // A symbol was found at this level: the estimate grows more precise over time.
  void Update() {
    if (shift < 7 && --count == 0) {
      sum = static_cast<uint16_t>(sum * 2);
      count = static_cast<uint8_t>(3 << shift++);
    }
  }
};

}  // namespace vyk
