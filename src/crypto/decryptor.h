// The decryptor of encrypted entries and headers, keyed through a process-wide cache of
// the last four derived keys.
#pragma once

#include <cstdint>

#include "crypto/aes128.h"

namespace vyk {

class Decryptor {
 public:
  Decryptor();
  ~Decryptor();
  Aes128 cipher;
  uint8_t key[16];
  uint8_t iv[16];
};

// Keys d from password and salt (8 bytes or nullptr) and restarts its chain. An empty
// password or old_version leaves d as it was. Same password, salt and preserve_input as one
// of the last four derivations: the cached key and IV are used.
void SetDecryptionKey(Decryptor& d, const char* password, const uint8_t* salt, bool old_version,
                      bool preserve_input);

// Announces a SetDecryptionKey with these arguments that will come soon: when it would have to
// derive the key, the derivation starts now on another core (key_workers.h), if there is one.
// Changes nothing that SetDecryptionKey does or gives.
void PrepareDecryptionKey(const char* password, const uint8_t* salt, bool old_version, bool preserve_input);

// Decrypts length / 16 whole blocks in place, continuing the chain; returns bytes processed.
int DecryptBlocks(Decryptor& d, uint8_t* data, int length);

// Test hooks: keys SetDecryptionKey did not find in the cache so far (derived there or ahead),
// and emptying the cache.
uint32_t KeyDerivationCount();
void ClearKeyCache();

}  // namespace vyk
