// Salts the writer puts in front of encrypted data and headers: 8 bytes from the system's
// random source, or, once seeded, a reproducible sequence (for tests and fixtures).
#pragma once

#include <sys/random.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vyk {

class SaltSource {
 public:
  void Seed(uint64_t seed) {
    seeded_ = true;
    state_ = seed;
  }

  void Next(uint8_t salt[8]) {
    if (seeded_) {
      const uint64_t v = NextSeeded();
      std::memcpy(salt, &v, 8);
      return;
    }
    size_t got = 0;
    while (got < 8) {
      const ssize_t r = getrandom(salt + got, 8 - got, 0);
      if (r > 0) got += static_cast<size_t>(r);
    }
  }
  std::array<uint8_t, 8> Next() {
    std::array<uint8_t, 8> salt;
    Next(salt.data());
    return salt;
  }

 private:
  // SplitMix64: every seed gives a sequence without repeats for 2^64 steps.
  uint64_t NextSeeded() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  bool seeded_ = false;
  uint64_t state_ = 0;
};

}  // namespace vyk
