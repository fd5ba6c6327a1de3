// Password-to-key derivation: 262,144 SHA-1 rounds over the password and salt.
// Shared by the reader (through the key cache in decryptor.h) and the writer.
#pragma once

#include <cstdint>

namespace vyk {

inline constexpr int kMaxPasswordBytes = 127;  // longer passwords are cut here

// password: NUL-terminated bytes (null counts as empty); salt: 8 bytes or nullptr.
// preserve_input selects the SHA-1 input mode (see sha1.h); it only matters for seeds
// (two bytes per password character, plus the salt) longer than 64 bytes.
void DeriveKeyAndIv(const char* password, const uint8_t* salt, bool preserve_input, uint8_t key[16],
                    uint8_t iv[16]);

}  // namespace vyk
