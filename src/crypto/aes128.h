// AES-128 decryption in CBC mode.
//
// The lookup tables are computed from GF(2^8) arithmetic when the first cipher object is
// constructed, so the program file carries no tables. When the processor has the AES
// instructions they are used instead of the tables; both paths give identical output.
#pragma once

#include <cstdint>

namespace vyk {

class Aes128 {
 public:
  Aes128();
  ~Aes128();
  Aes128(const Aes128&) = delete;
  Aes128& operator=(const Aes128&) = delete;

  // Expands key for decryption and (re)starts the CBC chain at iv.
  void Init(const uint8_t key[16], const uint8_t iv[16]);

  // Decrypts length / 16 whole blocks from input into output and returns the bytes
  // processed; a shorter tail is neither read nor written. input and output may be the same
  // buffer (otherwise they must not overlap). The chain carries over to the next call, so one
  // stream may be decrypted in pieces of whole blocks. A null input or length <= 0 returns 0.
  int DecryptCbc(const uint8_t* input, int length, uint8_t* output);

  // Turns the instruction-set path off for this object (tests and benchmarks compare paths).
  void UseTablesOnly() { use_hardware_ = false; }
  bool UsesHardware() const { return use_hardware_; }

 private:
  // Round keys as 44 little-endian column words; words 4..39 are in InvMixColumns form
  // (the equivalent inverse cipher), which is also the layout the AES instructions expect.
  uint32_t round_keys_[44];
  uint8_t chain_[16];  // the IV, then the last ciphertext block processed
  bool use_hardware_;
};

}  // namespace vyk
