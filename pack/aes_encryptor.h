// AES-128 CBC encryption for the archive writer; the reader's Aes128 decrypts its output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyk {

class AesEncryptor {
 public:
  AesEncryptor();
  ~AesEncryptor();
  AesEncryptor(const AesEncryptor&) = delete;
  AesEncryptor& operator=(const AesEncryptor&) = delete;

  // Expands key and (re)starts the CBC chain at iv.
  void Init(const uint8_t key[16], const uint8_t iv[16]);
  // Derives key and IV as the reader does (salt: 8 bytes or nullptr) and calls Init.
  void InitFromPassword(const char* password, const uint8_t* salt, bool preserve_input);

  // Encrypts in place; length must be a multiple of 16 (a shorter tail is left untouched).
  // The chain carries over between calls.
  void EncryptCbc(uint8_t* data, size_t length);

 private:
  uint32_t round_keys_[44];
  uint8_t chain_[16];
};

}  // namespace vyk
