#include "crypto/wipe.h"

namespace vyk {

void WipeMemory(void* data, size_t size) {
  // Stores through a volatile pointer cannot be removed as dead, even right before the
  // memory goes out of scope or is freed.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
}

}  // namespace vyk
