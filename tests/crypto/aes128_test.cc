/*
 * Tests AES-128 CBC decryption with known vectors, guarded memory, a comparison of the table and
 * instruction paths, and OpenSSL's output where that library is built in. The parameterised tests
 * get a cipher already keyed by Cipher() and pass ciphertext to DecryptCbc, which returns the
 * number of bytes it decrypted. The cipher object carries the chain from one call to the next, so
 * a stream has to be fed in order, with Init before its first piece.
 */
#include "crypto/aes128.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/test_util.h"

#if VYK_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace vyk {
namespace {

using testing::Hex;
using testing::Pattern;

enum class Path { kTables, kHardware };

// The path is settled before Init is called. A kHardware cipher is simply a default one, so it
// uses the AES instructions only where UsesHardware() says so; SetUp rules out the other case.
std::unique_ptr<Aes128> MakeCipher(Path path) {
  auto cipher = std::make_unique<Aes128>();
  if (path == Path::kTables) cipher->UseTablesOnly();
  return cipher;
}

// Runs a test body for the table path and, where the processor has it, the AES instructions.
class AesPaths : public ::testing::TestWithParam<Path> {
 protected:
  // A throwaway cipher that was not restricted to tables answers for the processor. Without the
  // skip, the kHardware run would give a result that says nothing about the instructions.
  void SetUp() override {
    if (GetParam() == Path::kHardware && !Aes128().UsesHardware()) GTEST_SKIP() << "no AES instructions";
  }
  std::unique_ptr<Aes128> Cipher(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv) {
    auto cipher = MakeCipher(GetParam());
    cipher->Init(key.data(), iv.data());
    return cipher;
  }
};

INSTANTIATE_TEST_SUITE_P(Aes128, AesPaths, ::testing::Values(Path::kTables, Path::kHardware),
                         [](const auto& info) { return info.param == Path::kTables ? "Tables" : "Hardware"; });

// With a zero IV the chaining XOR changes nothing, so this block checks the key schedule and
// rounds by themselves.
TEST_P(AesPaths, SingleBlockKnownAnswerWithZeroIv) {
  auto cipher = Cipher(Hex("000102030405060708090a0b0c0d0e0f"), std::vector<uint8_t>(16, 0));
  std::vector<uint8_t> block = Hex("69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ(cipher->DecryptCbc(block.data(), 16, block.data()), 16);
  EXPECT_EQ(block, Hex("00112233445566778899aabbccddeeff"));
}

const char* const kCbcKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kCbcIv = "000102030405060708090a0b0c0d0e0f";
const char* const kCbcCipher =
    "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7";
const char* const kCbcPlain =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";

TEST_P(AesPaths, CbcVectorsInAnyCutOfWholeBlocksInPlaceOrNot) {
  const std::vector<uint8_t> ciphertext = Hex(kCbcCipher);
  const std::vector<uint8_t> plaintext = Hex(kCbcPlain);
  // The pieces of a cut add up to 64 bytes. In place, {48, 16} shows why the cipher must keep its
  // own copy of the last ciphertext block: the second call needs bytes 32 to 47 for its XOR, and
  // the first call has already overwritten them with plaintext.
  const std::vector<std::vector<int>> cuts = {{64}, {16, 16, 16, 16}, {32, 32}, {48, 16}, {16, 48}};
  for (const auto& cut : cuts) {
    for (bool in_place : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "first piece " << cut[0] << (in_place ? " in place" : " copied"));
      auto cipher = Cipher(Hex(kCbcKey), Hex(kCbcIv));
      std::vector<uint8_t> data = ciphertext;
      std::vector<uint8_t> out(64, 0xEE);
      int pos = 0;
      for (int n : cut) {
        EXPECT_EQ(cipher->DecryptCbc(data.data() + pos, n, (in_place ? data.data() : out.data()) + pos), n);
        pos += n;
      }
      EXPECT_EQ(in_place ? data : out, plaintext);
      if (!in_place) {
        EXPECT_EQ(data, ciphertext);
      }
    }
  }
}

TEST_P(AesPaths, PartialBlocksAndEmptyCallsAreLeftAloneAndKeepTheChain) {
  auto cipher = Cipher(Hex(kCbcKey), Hex(kCbcIv));
  const std::vector<uint8_t> ciphertext = Hex(kCbcCipher);
  const std::vector<uint8_t> plaintext = Hex(kCbcPlain);
  std::vector<uint8_t> out(20, 0xEE);
  // Null input, length 0, a negative length and 15 bytes all return 0 and write nothing. They must
  // not move the chain either: the 20-byte call below still has to decrypt block 0 against the IV.
  EXPECT_EQ(cipher->DecryptCbc(nullptr, 16, out.data()), 0);
  EXPECT_EQ(cipher->DecryptCbc(ciphertext.data(), 0, out.data()), 0);
  EXPECT_EQ(cipher->DecryptCbc(ciphertext.data(), -16, out.data()), 0);
  EXPECT_EQ(cipher->DecryptCbc(ciphertext.data(), 15, out.data()), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(20, 0xEE));
  // 20 bytes round down to one block, so 16 is returned and out[16] to out[19] keep their filler.
  // The 4 bytes left over are not buffered; the next call passes them again as the start of block
  // 1.
  EXPECT_EQ(cipher->DecryptCbc(ciphertext.data(), 20, out.data()), 16);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16),
            std::vector<uint8_t>(plaintext.begin(), plaintext.begin() + 16));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.end()), std::vector<uint8_t>(4, 0xEE));
  // The chain continues from block 1 and Init restarts it.
  EXPECT_EQ(cipher->DecryptCbc(ciphertext.data() + 16, 16, out.data()), 16);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16, plaintext.begin() + 16));
  // The vectors from Hex die at the end of this statement, so Init must have taken what it needs
  // from them before it returns.
  cipher->Init(Hex(kCbcKey).data(), Hex(kCbcIv).data());
  EXPECT_EQ(cipher->DecryptCbc(ciphertext.data(), 16, out.data()), 16);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16, plaintext.begin()));
}

// Data that ends right before an unreadable page: a read or write past the last whole block
// of the request faults.
TEST_P(AesPaths, NeverTouchesBytesPastTheLastWholeBlock) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  uint8_t* base = static_cast<uint8_t*>(map);
  // Mapping both pages together guarantees that the page after the data belongs to this test and
  // can be made unreadable.
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  for (int length : {16, 20, 31, 8 * 16, 9 * 16 + 5, 17 * 16}) {
    // Only the whole blocks lie in the readable page. For length 20 data starts 16 bytes before
    // the boundary and the 4 tail bytes are in the protected page; for 149 it starts 144 bytes
    // before, with 5 beyond.
    uint8_t* data = base + page - (length / 16) * 16;
    auto cipher = Cipher(Pattern(16, 1), Pattern(16, 2));
    EXPECT_EQ(cipher->DecryptCbc(data, length, data), length / 16 * 16);
  }
  munmap(map, 2 * page);
}

TEST(Aes128, TablePathAndInstructionPathAgreeOnRandomStreams) {
  if (!Aes128().UsesHardware()) GTEST_SKIP() << "no AES instructions";
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const std::vector<uint8_t> key = Pattern(16, seed), iv = Pattern(16, seed + 100);
    // The 3 extra bytes never complete a block, so both paths must leave them alone for the final
    // comparison to hold.
    const std::vector<uint8_t> data = Pattern(16 * seed + 3, seed + 200);
    Aes128 tables, hardware;
    tables.UseTablesOnly();
    tables.Init(key.data(), iv.data());
    hardware.Init(key.data(), iv.data());
    std::vector<uint8_t> a = data, b = data;
    // Pieces of 7 and 9 blocks cross the 8-block groups of the instruction path.
    for (size_t pos = 0, k = 0; pos < data.size(); pos += (k++ % 2 ? 9 : 7) * 16) {
      // The loop header advances k only after using it, so the step matches the size chosen here.
      // For seed 20 the 323 bytes go as 112, 144 and 67, and the last piece decrypts 64.
      int n = static_cast<int>(std::min<size_t>((k % 2 ? 9 : 7) * 16, data.size() - pos));
      tables.DecryptCbc(a.data() + pos, n, a.data() + pos);
      hardware.DecryptCbc(b.data() + pos, n, b.data() + pos);
    }
    ASSERT_EQ(a, b) << "seed " << seed;
  }
}

#if VYK_HAVE_OPENSSL
TEST_P(AesPaths, MatchesOpenSslCbcDecryption) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const std::vector<uint8_t> key = Pattern(16, seed), iv = Pattern(16, seed + 50);
    const std::vector<uint8_t> data = Pattern(16 * (seed * 3), seed + 90);
    // EVP_DecryptUpdate may need up to one block more room than its input.
    std::vector<uint8_t> expected(data.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int produced = 0;
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()), 1);
    // With padding on, OpenSSL would hold back the last block for a final call. Off, the
    // whole-block input comes out of the single update.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_DecryptUpdate(ctx, expected.data(), &produced, data.data(), static_cast<int>(data.size())), 1);
    EVP_CIPHER_CTX_free(ctx);
    expected.resize(produced);
    auto cipher = Cipher(key, iv);
    std::vector<uint8_t> out = data;
    EXPECT_EQ(cipher->DecryptCbc(out.data(), static_cast<int>(out.size()), out.data()), static_cast<int>(out.size()));
    EXPECT_EQ(out, expected) << "seed " << seed;
  }
}
#else
// Keeps the test listed, as skipped, in builds without OpenSSL.
TEST_P(AesPaths, MatchesOpenSslCbcDecryption) { GTEST_SKIP() << "OpenSSL not found"; }
#endif

}  // namespace
}  // namespace vyk
