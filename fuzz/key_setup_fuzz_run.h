// One key-setup fuzz input, shared by the libFuzzer target and the corpus replay test.
//
// Layout: one byte of switches (bit 0 salt present, bit 1 preserve input, bit 2 old version,
// bits 4-7 the piece size in blocks), 8 salt bytes, one length byte, that many password bytes
// (cut at the first NUL, as a typed password would be), then the data. The data is encrypted
// with the writer's cipher under the derived key and decrypted again through the reader's key
// cache in pieces of whole blocks; the round trip must give the data back, and a second keying
// with the same inputs must come from the cache with the same result.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/decryptor.h"
#include "crypto/key_setup.h"
#include "pack/aes_encryptor.h"

namespace vyk::fuzz {

// False when the round trip or the cache disagrees.
inline bool RunKeySetup(const uint8_t* data, size_t size) {
  if (size < 10) return true;
  const uint8_t switches = data[0];
  const uint8_t* salt = (switches & 1) != 0 ? data + 1 : nullptr;
  const bool preserve = (switches & 2) != 0;
  const bool old_version = (switches & 4) != 0;
  const size_t piece_blocks = (switches >> 4) + 1;
  size_t length = data[9];
  data += 10;
  size -= 10;
  if (length > size) length = size;
  char password[256] = {};
  memcpy(password, data, length);
  data += length;
  size -= length;
  std::vector<uint8_t> plain(data, data + size);
  const size_t whole = plain.size() / 16 * 16;

  std::vector<uint8_t> buffer = plain;
  Decryptor decryptor;
  SetDecryptionKey(decryptor, password, salt, old_version, preserve);
  if (old_version || password[0] == 0) {
    // Nothing is keyed: the decryptor is left as it was, and is not used for such entries.
    return true;
  }
  AesEncryptor encryptor;
  encryptor.InitFromPassword(password, salt, preserve);
  encryptor.EncryptCbc(buffer.data(), whole);
  for (size_t at = 0; at < whole;) {
    size_t n = piece_blocks * 16;
    if (n > whole - at) n = whole - at;
    if (DecryptBlocks(decryptor, buffer.data() + at, static_cast<int>(n)) != static_cast<int>(n)) return false;
    at += n;
  }
  if (!plain.empty() && memcmp(buffer.data(), plain.data(), plain.size()) != 0) return false;

  const uint32_t derivations = KeyDerivationCount();
  Decryptor again;
  SetDecryptionKey(again, password, salt, false, preserve);
  if (KeyDerivationCount() != derivations) return false;
  return memcmp(again.key, decryptor.key, 16) == 0 && memcmp(again.iv, decryptor.iv, 16) == 0;
}

}  // namespace vyk::fuzz
