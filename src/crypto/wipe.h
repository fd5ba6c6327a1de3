// Overwriting secrets (passwords, seeds, key material) in a way the optimiser keeps.
#pragma once

#include <cstddef>

namespace vyk {

void WipeMemory(void* data, size_t size);

}  // namespace vyk
