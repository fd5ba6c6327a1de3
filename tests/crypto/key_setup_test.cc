#include "crypto/key_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/decryptor.h"
#include "crypto/derived_keys.h"
#include "crypto/sha1.h"
#include "crypto/test_util.h"

#if VYK_HAVE_OPENSSL
#include <openssl/sha.h>
#endif

namespace vyk {
namespace {

using testing::Pattern;

using testing_support::Derive;
using testing_support::KeyIv;

const uint8_t kSalt[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

#if VYK_HAVE_OPENSSL
// The derivation written against OpenSSL's standard SHA-1 from explicit seed bytes: the
// preserving mode must give the same key and IV.
KeyIv ReferenceDerive(const std::vector<uint8_t>& seed) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  KeyIv out;
  uint8_t digest[20];
  for (uint32_t j = 0; j < 0x40000; ++j) {
    SHA1_Update(&ctx, seed.data(), seed.size());
    const uint8_t counter[3] = {static_cast<uint8_t>(j), static_cast<uint8_t>(j >> 8), static_cast<uint8_t>(j >> 16)};
    SHA1_Update(&ctx, counter, 3);
    if (j % 0x4000 == 0) {
      SHA_CTX copy = ctx;
      SHA1_Final(digest, &copy);
      out.iv[j / 0x4000] = digest[19];  // low byte of the fifth big-endian word
    }
  }
  SHA1_Final(digest, &ctx);
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 4; ++i) out.key[4 * k + i] = digest[4 * k + 3 - i];
  }
  return out;
}

TEST(KeySetup, MatchesAReferenceOverSignExtendedCharactersAndSalt) {
  // "A" and 0xE9 widen to 41 00 and E9 FF.
  EXPECT_EQ(Derive("A\xE9", kSalt, true),
            ReferenceDerive({0x41, 0x00, 0xE9, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  EXPECT_EQ(Derive("pw", nullptr, true), ReferenceDerive({'p', 0, 'w', 0}));
  // Seeds whose rounds fit one block with their counter (up to 61 bytes) and longer ones take
  // different loops; both sides of that border, in both input modes where they agree.
  for (size_t characters : {26u, 27u, 32u}) {
    for (bool salted : {true, false}) {
      std::string password;
      std::vector<uint8_t> seed;
      for (size_t i = 0; i < characters; ++i) {
        password += static_cast<char>('A' + i % 26);
        seed.push_back(static_cast<uint8_t>('A' + i % 26));
        seed.push_back(0);
      }
      if (salted) seed.insert(seed.end(), kSalt, kSalt + 8);
      if (seed.size() > 64) continue;
      SCOPED_TRACE(::testing::Message() << seed.size() << " seed bytes");
      KeyIv want = ReferenceDerive(seed);
      EXPECT_EQ(Derive(password, salted ? kSalt : nullptr, true), want);
      EXPECT_EQ(Derive(password, salted ? kSalt : nullptr, false), want);
    }
  }
}
#else
TEST(KeySetup, MatchesAReferenceOverSignExtendedCharactersAndSalt) { GTEST_SKIP() << "OpenSSL not found"; }
#endif

TEST(KeySetup, InputModesAgreeUpToSixtyFourSeedBytesAndDifferBeyond) {
  struct Case {
    size_t characters;
    bool salted;
    bool modes_agree;
  };
  // Seed bytes: 2 per character plus 8 for the salt. 64 bytes never compress a block straight
  // from the seed; 66 bytes do in the rounds where 62 or 63 bytes are already buffered.
  for (const Case c : {Case{5, true, true}, Case{32, false, true}, Case{28, true, true}, Case{33, false, false},
                       Case{29, true, false}, Case{64, false, false}}) {
    SCOPED_TRACE(::testing::Message() << c.characters << " characters" << (c.salted ? " with salt" : ""));
    std::string password;
    for (size_t i = 0; i < c.characters; ++i) password += static_cast<char>('a' + i % 26);
    const uint8_t* salt = c.salted ? kSalt : nullptr;
    EXPECT_EQ(Derive(password, salt, true) == Derive(password, salt, false), c.modes_agree);
  }
}

// The rewriting mode exposes the schedule words, so both compression paths must leave the
// same words behind: a long password derives the same key through either; a short one goes
// through the block-aligned loop, which compresses without the general feed.
TEST(KeySetup, PortableAndInstructionShaDeriveTheSameKeys) {
  if (!Sha1HasHardware()) GTEST_SKIP() << "no SHA instructions";
  for (const std::string& password : {std::string(64, 'q'), std::string("short")})
  for (bool preserve : {false, true}) {
    KeyIv with_instructions = Derive(password, kSalt, preserve);
    Sha1ForceScalar(true);
    KeyIv portable = Derive(password, kSalt, preserve);
    Sha1ForceScalar(false);
    EXPECT_EQ(with_instructions, portable) << password.size() << " characters, preserve " << preserve;
  }
}

TEST(KeySetup, PasswordsAreCutAfter127Bytes) {
  std::string long_password(200, 'x');
  long_password[150] = 'y';
  EXPECT_EQ(Derive(long_password, kSalt, true), Derive(long_password.substr(0, 127), kSalt, true));
}

// ---- The decryptor and its key cache ----

class KeyCache : public ::testing::Test {
 protected:
  void SetUp() override { ClearKeyCache(); }
  void TearDown() override { ClearKeyCache(); }

  // Keys a fresh decryptor and reports whether that ran a derivation.
  bool Derives(const char* password, const uint8_t* salt, bool preserve, Decryptor* d = nullptr) {
    Decryptor local;
    uint32_t before = KeyDerivationCount();
    SetDecryptionKey(d ? *d : local, password, salt, false, preserve);
    return KeyDerivationCount() != before;
  }
};

TEST_F(KeyCache, SameCombinationDerivesOnceAndGivesTheSameKey) {
  Decryptor first, second;
  EXPECT_TRUE(Derives("secret", kSalt, false, &first));
  EXPECT_FALSE(Derives("secret", kSalt, false, &second));
  EXPECT_EQ(std::memcmp(first.key, second.key, 16), 0);
  EXPECT_EQ(std::memcmp(first.iv, second.iv, 16), 0);
  KeyIv direct = Derive("secret", kSalt, false);
  EXPECT_EQ(std::vector<uint8_t>(second.key, second.key + 16), direct.key);
  EXPECT_EQ(std::vector<uint8_t>(second.iv, second.iv + 16), direct.iv);
}

TEST_F(KeyCache, AnyDifferenceInPasswordSaltOrModeDerivesAnew) {
  uint8_t other_salt[8];
  std::memcpy(other_salt, kSalt, 8);
  other_salt[7] ^= 1;
  EXPECT_TRUE(Derives("secret", kSalt, false));
  EXPECT_TRUE(Derives("secret", other_salt, false));
  EXPECT_TRUE(Derives("secret", nullptr, false));
  EXPECT_TRUE(Derives("secret", kSalt, true));
  EXPECT_TRUE(Derives("secreT", kSalt, false));
  // All five are now cached except the first, evicted round-robin by the fifth.
  EXPECT_FALSE(Derives("secret", nullptr, false));
  EXPECT_TRUE(Derives("secret", kSalt, false));
}

TEST_F(KeyCache, EvictsRoundRobinNotByUse) {
  const char* passwords[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Derives(passwords[i], kSalt, true));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(Derives(passwords[i], kSalt, true)) << passwords[i];
  EXPECT_FALSE(Derives("a", kSalt, true));  // used last, but still the oldest entry
  EXPECT_TRUE(Derives("e", kSalt, true));   // replaces "a"
  EXPECT_TRUE(Derives("a", kSalt, true));   // replaces "b"
  EXPECT_FALSE(Derives("c", kSalt, true));
  EXPECT_FALSE(Derives("d", kSalt, true));
  EXPECT_TRUE(Derives("b", kSalt, true));
}

TEST_F(KeyCache, EmptyPasswordOrOldVersionLeavesTheDecryptorAsItWas) {
  const std::vector<uint8_t> data = Pattern(64, 9);
  Decryptor keyed, untouched;
  SetDecryptionKey(keyed, "secret", kSalt, false, true);
  SetDecryptionKey(untouched, "secret", kSalt, false, true);
  std::vector<uint8_t> head = data;
  DecryptBlocks(keyed, head.data(), 32);  // the chain now stands at block 2

  uint32_t before = KeyDerivationCount();
  SetDecryptionKey(keyed, "", kSalt, false, true);
  SetDecryptionKey(keyed, nullptr, kSalt, false, true);
  SetDecryptionKey(keyed, "other", kSalt, true, true);
  EXPECT_EQ(KeyDerivationCount(), before);
  EXPECT_EQ(std::memcmp(keyed.key, untouched.key, 16), 0);
  EXPECT_EQ(std::memcmp(keyed.iv, untouched.iv, 16), 0);

  // The chain went on from block 2 rather than restarting.
  std::vector<uint8_t> continued = data, reference = data;
  DecryptBlocks(keyed, continued.data() + 32, 32);
  DecryptBlocks(untouched, reference.data(), 64);
  EXPECT_TRUE(std::equal(continued.begin() + 32, continued.end(), reference.begin() + 32));
}

TEST_F(KeyCache, DecryptBlocksContinuesTheChainAndRekeyingRestartsIt) {
  const std::vector<uint8_t> data = Pattern(80, 4);
  Decryptor d;
  SetDecryptionKey(d, "secret", nullptr, false, false);
  std::vector<uint8_t> whole = data;
  EXPECT_EQ(DecryptBlocks(d, whole.data(), 80), 80);
  SetDecryptionKey(d, "secret", nullptr, false, false);
  std::vector<uint8_t> pieces = data;
  EXPECT_EQ(DecryptBlocks(d, pieces.data(), 32), 32);
  EXPECT_EQ(DecryptBlocks(d, pieces.data() + 32, 40), 32);  // the tail of 8 stays as it is
  EXPECT_EQ(DecryptBlocks(d, pieces.data() + 64, 16), 16);
  EXPECT_EQ(pieces, whole);
}

}  // namespace
}  // namespace vyk
