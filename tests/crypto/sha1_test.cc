/*
 * Checks the SHA-1 digests and what hashing does to the caller's data, over the portable
 * compression and the SHA instructions. HashPieces runs start, feeds and finish on its own copy of
 * the message, and HashWhole is the same with one piece; results are compared with standard
 * vectors, with each other and, where available, with OpenSSL. With preserve false the hash may
 * overwrite the data it is fed, yet the digest must not change. LastScheduleWords works out
 * separately what such overwritten blocks must contain.
 */
#include "crypto/sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "crypto/test_util.h"

#if VYK_HAVE_OPENSSL
#include <openssl/sha.h>
#endif

namespace vyk {
namespace {

using testing::Pattern;

// Holds the digest as five numbers rather than as bytes. The array has no padding, so comparing
// memory compares the values.
struct Digest {
  uint32_t words[5];
  bool operator==(const Digest& other) const { return std::memcmp(words, other.words, sizeof(words)) == 0; }
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages.
void PrintTo(const Digest& d, std::ostream* os) {
  // Five words of 8 digits, four spaces and the terminator take 45 bytes.
  char text[48];
  std::snprintf(text, sizeof(text), "%08X %08X %08X %08X %08X", d.words[0], d.words[1], d.words[2], d.words[3],
                d.words[4]);
  *os << text;
}

// Hashes a copy of data fed in pieces of the given sizes (cycled); the copy is returned
// through `fed` so that tests can look at what the hash did to it.
Digest HashPieces(std::vector<uint8_t> data, const std::vector<size_t>& pieces, bool preserve,
                  std::vector<uint8_t>* fed = nullptr) {
  Sha1Context ctx;
  Sha1Start(&ctx);
  size_t pos = 0;
  // The sizes must not be empty or contain zero, or the loop would divide by zero or could stop
  // advancing. With {3, 61} and 1000 bytes, fifteen rounds cover 960, then come 3 and a last piece
  // cut to 37.
  for (size_t k = 0; pos < data.size(); ++k) {
    size_t n = std::min(pieces[k % pieces.size()], data.size() - pos);
    Sha1Feed(&ctx, data.data() + pos, static_cast<uint32_t>(n), preserve);
    pos += n;
  }
  Digest d;
  Sha1Finish(&ctx, d.words, preserve);
  if (fed) *fed = data;
  return d;
}

Digest HashWhole(const std::vector<uint8_t>& data, bool preserve) {
  // An empty message is never fed at all; the 1 only keeps the piece size above zero.
  return HashPieces(data, {data.empty() ? 1 : data.size()}, preserve);
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

enum class Compression { kPortable, kInstructions };

// Every hashing test runs over the portable compression and, where the processor has them,
// the SHA instructions.
class Sha1 : public ::testing::TestWithParam<Compression> {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before the path is chosen, and the test body does not run.
    if (GetParam() == Compression::kInstructions && !Sha1HasHardware()) GTEST_SKIP() << "no SHA instructions";
    Sha1ForceScalar(GetParam() == Compression::kPortable);
  }
  // The forced path is global and would otherwise carry over into later tests.
  void TearDown() override { Sha1ForceScalar(false); }
};

INSTANTIATE_TEST_SUITE_P(Paths, Sha1, ::testing::Values(Compression::kPortable, Compression::kInstructions),
                         [](const auto& info) {
                           return info.param == Compression::kPortable ? "Portable" : "Instructions";
                         });

struct Vector {
  const char* name;
  std::vector<uint8_t> message;
  Digest digest;
};

TEST_P(Sha1, StandardVectorsInBothModesWholeAndInPieces) {
  // The 56-byte message needs a second block for its padding, since 56 + 1 + 8 = 65 bytes do not
  // fit in one.
  const Vector vectors[] = {
      {"empty", {}, {{0xDA39A3EE, 0x5E6B4B0D, 0x3255BFEF, 0x95601890, 0xAFD80709}}},
      {"abc", Bytes("abc"), {{0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D}}},
      {"448 bits", Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       {{0x84983E44, 0x1C3BD26E, 0xBAAE4AA1, 0xF95129E5, 0xE54670F1}}},
      {"million a", std::vector<uint8_t>(1000000, 'a'),
       {{0x34AA973C, 0xD4C4DAA4, 0xF61EEB2B, 0xDBAD2731, 0x6534016F}}},
  };
  for (const Vector& v : vectors) {
    for (bool preserve : {true, false}) {
      SCOPED_TRACE(std::string(v.name) + (preserve ? " preserve" : " rewrite"));
      EXPECT_EQ(HashWhole(v.message, preserve), v.digest);
      // On the long message, 1 + 63 fills a block exactly, 64 starts on an empty buffer, 65 leaves
      // one byte waiting, and 127 completes the block again.
      EXPECT_EQ(HashPieces(v.message, {1, 63, 64, 65, 127, 200}, preserve), v.digest);
    }
  }
}

TEST_P(Sha1, AnyPieceSizesGiveTheWholeDigestAndPreserveModeLeavesDataAlone) {
  const std::vector<uint8_t> message = Pattern(1000, 7);
  // Pieces of up to 64 bytes only pass through the context's buffer, while one of 128 or more
  // always contains a block hashed straight from the data.
  const std::vector<std::vector<size_t>> splits = {{1}, {3, 61}, {64}, {65}, {128}, {129, 7}, {500, 1}, {1000}};
  for (bool preserve : {true, false}) {
    const Digest whole = HashWhole(message, preserve);
    for (const auto& split : splits) {
      SCOPED_TRACE(::testing::Message() << "preserve " << preserve << " first piece " << split[0]);
      std::vector<uint8_t> fed;
      EXPECT_EQ(HashPieces(message, split, preserve, &fed), whole);
      if (preserve) {
        EXPECT_EQ(fed, message);
      }
    }
  }
}

#if VYK_HAVE_OPENSSL
TEST_P(Sha1, MatchesOpenSslForEveryLengthAroundTheBlockBoundaries) {
  const std::vector<uint8_t> message = Pattern(300, 11);
  for (size_t n = 0; n <= message.size(); ++n) {
    std::vector<uint8_t> prefix(message.begin(), message.begin() + n);
    uint8_t reference[20];
    SHA1(prefix.data(), n, reference);
    Digest expected;
    for (int k = 0; k < 5; ++k) {
      // OpenSSL writes the digest as big-endian bytes. Widening each byte first keeps a value from
      // 0x80 on from being shifted into the sign bit of an int.
      expected.words[k] = uint32_t{reference[4 * k]} << 24 | uint32_t{reference[4 * k + 1]} << 16 |
                          uint32_t{reference[4 * k + 2]} << 8 | reference[4 * k + 3];
    }
    ASSERT_EQ(HashWhole(prefix, true), expected) << "length " << n;
    ASSERT_EQ(HashPieces(prefix, {5, 64, 70}, false), expected) << "length " << n;
  }
}
#else
TEST_P(Sha1, MatchesOpenSslForEveryLengthAroundTheBlockBoundaries) { GTEST_SKIP() << "OpenSSL not found"; }
#endif

// W[64..79] of one block by the textbook schedule W[t] = rotl1(W[t-3]^W[t-8]^W[t-14]^W[t-16]),
// as little-endian bytes: what the rewriting mode must leave in the caller's block.
std::vector<uint8_t> LastScheduleWords(const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    w[t] = uint32_t{block[4 * t]} << 24 | uint32_t{block[4 * t + 1]} << 16 | uint32_t{block[4 * t + 2]} << 8 |
           block[4 * t + 3];
  }
  for (int t = 16; t < 80; ++t) {
    uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    w[t] = (x << 1) | (x >> 31);
  }
  std::vector<uint8_t> out;
  for (int t = 64; t < 80; ++t) {
    // The block is read big-endian but written back little-endian: a word 0x01020304 comes out as
    // 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w[t] >> (8 * i)));
  }
  return out;
}

TEST_P(Sha1, RewritingModeLeavesTheLastScheduleWordsInBlocksHashedStraightFromTheData) {
  struct Case {
    size_t buffered;  // bytes already waiting in the context
    size_t length;    // bytes fed next
  };
  // 128 bytes on an empty buffer: block 0..63 goes through the buffer, 64..127 is rewritten.
  // 10 bytes waiting and 200 fed: 0..53 fill the buffer, 54..117 and 118..181 are rewritten.
  // 10 waiting and 117 fed: one byte short of a direct block, nothing is rewritten.
  for (const Case c : {Case{0, 128}, Case{10, 200}, Case{10, 117}, Case{0, 63}}) {
    SCOPED_TRACE(::testing::Message() << c.buffered << " buffered, " << c.length << " fed");
    const std::vector<uint8_t> original = Pattern(c.length, 3);
    std::vector<uint8_t> data = original;
    std::vector<uint8_t> prefix = Pattern(c.buffered, 5);
    Sha1Context ctx;
    Sha1Start(&ctx);
    Sha1Feed(&ctx, prefix.data(), static_cast<uint32_t>(prefix.size()), false);
    Sha1Feed(&ctx, data.data(), static_cast<uint32_t>(data.size()), false);

    std::vector<uint8_t> expected = original;
    // The bytes that top up the buffer come first and stay unchanged. With 10 buffered and 200
    // fed, direct blocks start at 54 and 118; the next would start at 182 and end at 246, past the
    // data.
    size_t first_direct = 64 - c.buffered;
    for (size_t i = first_direct; c.buffered + c.length >= 64 && i + 64 <= c.length; i += 64) {
      // Computed from the original, because data has already been overwritten by the feed.
      std::vector<uint8_t> words = LastScheduleWords(original.data() + i);
      std::copy(words.begin(), words.end(), expected.begin() + i);
    }
    // Comparing everything also shows that the bytes before and after the direct blocks were left
    // alone.
    EXPECT_EQ(data, expected);

    // The digest is that of the original bytes all the same.
    uint32_t digest[5];
    Sha1Finish(&ctx, digest, false);
    std::vector<uint8_t> whole = prefix;
    whole.insert(whole.end(), original.begin(), original.end());
    Digest fed_digest;
    std::memcpy(fed_digest.words, digest, sizeof(digest));
    EXPECT_EQ(fed_digest, HashWhole(whole, true));
  }
}

TEST_P(Sha1, EmptyFeedAndContextCopies) {
  Sha1Context ctx;
  Sha1Start(&ctx);
  std::vector<uint8_t> ab = Bytes("ab");
  Sha1Feed(&ctx, ab.data(), 2, true);
  // A snapshot of the whole context, to show that feeding zero bytes through a null pointer
  // changes none of it.
  Sha1Context before = ctx;
  Sha1Feed(&ctx, nullptr, 0, false);
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof(ctx)), 0);

  // A finished copy gives the digest so far; the original continues to "abc".
  Sha1Context copy = ctx;
  Digest so_far;
  Sha1Finish(&copy, so_far.words, true);
  EXPECT_EQ(so_far, HashWhole(ab, true));
  Sha1Context zero;
  std::memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(std::memcmp(&copy, &zero, sizeof(copy)), 0) << "Finish wipes the context";

  uint8_t c = 'c';
  // Gives "abc" only if finishing and wiping the copy left this context intact.
  Sha1Feed(&ctx, &c, 1, true);
  Digest abc;
  Sha1Finish(&ctx, abc.words, true);
  EXPECT_EQ(abc, (Digest{{0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D}}));
}

}  // namespace
}  // namespace vyk
