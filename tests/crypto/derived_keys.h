// Keys as the key setup derives them, and a wait for the key workers, for tests of the key
// cache and of keys derived ahead.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "crypto/key_setup.h"
#include "crypto/key_workers.h"

namespace vyk::testing_support {

struct KeyIv {
  std::vector<uint8_t> key = std::vector<uint8_t>(16);
  std::vector<uint8_t> iv = std::vector<uint8_t>(16);
  bool operator==(const KeyIv& other) const = default;
};

inline KeyIv Derive(const std::string& password, const uint8_t* salt, bool preserve) {
  KeyIv out;
  DeriveKeyAndIv(password.c_str(), salt, preserve, out.key.data(), out.iv.data());
  return out;
}

// Polls until the workers have finished `count` derivations in all (fails after a minute).
inline void WaitForDerivedAhead(uint32_t count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (DerivedAheadCount() < count) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "workers never finished";
    std::this_thread::yield();
  }
}

}  // namespace vyk::testing_support
