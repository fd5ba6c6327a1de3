/*
 * Tests the packing side's AES-128 CBC encryption, first against fixed vectors and then by a round
 * trip through the reader's Decryptor. EncryptCbc works in place and carries its chain between
 * calls, so pieces must follow in order after Init or InitFromPassword. Both sides must be given
 * the same password, salt and input mode to arrive at the same key.
 */
#include "pack/aes_encryptor.h"

#include <gtest/gtest.h>

#include <vector>

#include "crypto/decryptor.h"
#include "crypto/test_util.h"

namespace vyk {
namespace {

using testing::Hex;
using testing::Pattern;

TEST(AesEncryptor, KnownAnswersInOneCallAndInPieces) {
  AesEncryptor single;
  std::vector<uint8_t> block = Hex("00112233445566778899aabbccddeeff");
  single.Init(Hex("000102030405060708090a0b0c0d0e0f").data(), std::vector<uint8_t>(16, 0).data());
  single.EncryptCbc(block.data(), block.size());
  EXPECT_EQ(block, Hex("69c4e0d86a7b0430d8cdb78070b4c55a"));

  const std::vector<uint8_t> plain = Hex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  const std::vector<uint8_t> cipher = Hex(
      "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7");
  // A first piece of 64 leaves an empty second call, which must change nothing. With 16 or 48 the
  // second call has to chain from the last ciphertext block of the first.
  for (size_t first : {64, 16, 48}) {
    AesEncryptor e;
    e.Init(Hex("2b7e151628aed2a6abf7158809cf4f3c").data(), Hex("000102030405060708090a0b0c0d0e0f").data());
    std::vector<uint8_t> data = plain;
    e.EncryptCbc(data.data(), first);
    e.EncryptCbc(data.data() + first, data.size() - first);
    EXPECT_EQ(data, cipher) << "first piece " << first;
  }
}

TEST(AesEncryptor, PasswordEncryptionDecryptsThroughTheReadersDecryptor) {
  const uint8_t salt[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  const std::vector<uint8_t> plain = Pattern(16 * 37, 21);
  // A 40-character password makes the two input modes derive different keys.
  const char* password = "a password of forty characters..........";
  for (bool preserve : {false, true}) {
    // A null salt stands for encryption without one. The cast gives both list elements the same
    // pointer type, which the deduction of the list's type requires.
    for (const uint8_t* s : {salt, static_cast<const uint8_t*>(nullptr)}) {
      SCOPED_TRACE(::testing::Message() << "preserve " << preserve << (s ? " salted" : ""));
      AesEncryptor e;
      e.InitFromPassword(password, s, preserve);
      std::vector<uint8_t> data = plain;
      // This makes 593 bytes, of which the first 592 are whole blocks.
      data.push_back(0xAB);  // a partial tail is left as it is
      e.EncryptCbc(data.data(), data.size());
      EXPECT_EQ(data.back(), 0xAB);
      data.pop_back();
      EXPECT_NE(data, plain);

      Decryptor d;
      SetDecryptionKey(d, password, s, false, preserve);
      // Decrypting 160 and then 432 bytes of a stream encrypted in one call shows that the
      // Decryptor keeps its chain between calls.
      EXPECT_EQ(DecryptBlocks(d, data.data(), 160), 160);
      EXPECT_EQ(DecryptBlocks(d, data.data() + 160, static_cast<int>(data.size()) - 160),
                static_cast<int>(data.size()) - 160);
      EXPECT_EQ(data, plain);

      Decryptor other_mode;
      SetDecryptionKey(other_mode, password, s, false, !preserve);
      std::vector<uint8_t> again = plain;
      // A new encryptor is needed because the chain in e has already moved to the end of the first
      // message.
      AesEncryptor e2;
      e2.InitFromPassword(password, s, preserve);
      e2.EncryptCbc(again.data(), again.size());
      DecryptBlocks(other_mode, again.data(), static_cast<int>(again.size()));
      EXPECT_NE(again, plain) << "the other input mode must not decrypt it";
    }
  }
}

}  // namespace
}  // namespace vyk
