// Key derivation time and AES-128 CBC decryption throughput, ours against OpenSSL.
// Not a test: it prints a table. Build in Release for meaningful figures.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/aes128.h"
#include "crypto/key_setup.h"
#include "crypto/sha1.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the shortest time in seconds over the runs, since other load on the machine can only
// make a run longer. The body must put back whatever state it consumes, because it is called again
// with no reset in between. With runs of zero or less the starting value 1e30 comes back.
template <class F>
double BestSeconds(int runs, F&& body) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

// The same derivation built on OpenSSL's SHA-1 (standard input handling only).
void OpenSslDerive(const uint8_t* seed, size_t seed_length, uint8_t key[16], uint8_t iv[16]) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  // SHA-1 gives 20 bytes; the last one, digest[19], feeds the IV and the first 16 make the key.
  uint8_t digest[20];
  unsigned int digest_length = 0;
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  // All rounds go into one running hash. 0x40000 / 0x4000 is 16, so the snapshot below is taken
  // exactly 16 times, at j = 0, 0x4000, up to 0x3C000, filling iv[0] to iv[15].
  for (uint32_t j = 0; j < 0x40000; ++j) {
    EVP_DigestUpdate(ctx, seed, seed_length);
    // The round number as three bytes, lowest first: j = 0x12345 gives 45 23 01. The largest j,
    // 0x3FFFF, fits in 24 bits, so nothing is cut off.
    const uint8_t counter[3] = {static_cast<uint8_t>(j), static_cast<uint8_t>(j >> 8), static_cast<uint8_t>(j >> 16)};
    EVP_DigestUpdate(ctx, counter, 3);
    if (j % 0x4000 == 0) {
      // Finalising ends a hash, so the IV byte is taken from a copy and the main context can go on
      // absorbing rounds.
      EVP_MD_CTX_copy_ex(copy, ctx);
      EVP_DigestFinal_ex(copy, digest, &digest_length);
      iv[j / 0x4000] = digest[19];
    }
  }
  EVP_DigestFinal_ex(ctx, digest, &digest_length);
  for (int k = 0; k < 4; ++k) {
    // Reverses the bytes within each of the first four 32-bit words: key[0] is digest[3], key[3]
    // is digest[0], key[4] is digest[7].
    for (int i = 0; i < 4; ++i) key[4 * k + i] = digest[4 * k + 3 - i];
  }
  EVP_MD_CTX_free(copy);
  EVP_MD_CTX_free(ctx);
}

// The classic low-level calls, which skip the EVP dispatch per update.
void OpenSslLowLevelDerive(const uint8_t* seed, size_t seed_length, uint8_t key[16], uint8_t iv[16]) {
  SHA_CTX ctx;
  uint8_t digest[20];
  SHA1_Init(&ctx);
  for (uint32_t j = 0; j < 0x40000; ++j) {
    SHA1_Update(&ctx, seed, seed_length);
    const uint8_t counter[3] = {static_cast<uint8_t>(j), static_cast<uint8_t>(j >> 8), static_cast<uint8_t>(j >> 16)};
    SHA1_Update(&ctx, counter, 3);
    if (j % 0x4000 == 0) {
      // SHA_CTX is a plain struct, so assignment is a full snapshot and needs no copy call or
      // cleanup.
      SHA_CTX copy = ctx;
      SHA1_Final(digest, &copy);
      iv[j / 0x4000] = digest[19];
    }
  }
  SHA1_Final(digest, &ctx);
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 4; ++i) key[4 * k + i] = digest[4 * k + 3 - i];
  }
}

}  // namespace

int main() {
  // A 12-character password with salt: the common case (seed of 32 bytes).
  const char* password = "correcthorse";
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Exactly full: 12 characters at two bytes each plus 8 salt bytes. A longer password needs a
  // larger array.
  uint8_t seed[32];
  size_t seed_length = 0;
  for (const char* p = password; *p; ++p) {
    seed[seed_length++] = static_cast<uint8_t>(*p);
    // The high byte of a 16-bit little-endian character, which is zero for ASCII text.
    seed[seed_length++] = 0;
  }
  std::memcpy(seed + seed_length, salt, 8);
  seed_length += 8;

  uint8_t key[16], iv[16], ref_key[16], ref_iv[16];
  const int kDeriveRuns = 5;
  double ours_preserve = BestSeconds(kDeriveRuns, [&] { vyk::DeriveKeyAndIv(password, salt, true, key, iv); });
  double ours_rewrite = BestSeconds(kDeriveRuns, [&] { vyk::DeriveKeyAndIv(password, salt, false, key, iv); });
  // Zero means not measured, and the matching row is then left out of the table.
  double ours_portable = 0;
  if (vyk::Sha1HasHardware()) {
    vyk::Sha1ForceScalar(true);
    ours_portable = BestSeconds(kDeriveRuns, [&] { vyk::DeriveKeyAndIv(password, salt, false, key, iv); });
    // Must be switched back here, or the derivation before the key comparison would run under the
    // forced setting too.
    vyk::Sha1ForceScalar(false);
  }
  double evp = BestSeconds(kDeriveRuns, [&] { OpenSslDerive(seed, seed_length, ref_key, ref_iv); });
  double low = BestSeconds(kDeriveRuns, [&] { OpenSslLowLevelDerive(seed, seed_length, ref_key, ref_iv); });
  // The runs above left key and iv from the other input mode. The OpenSSL versions never alter
  // their seed, so the comparison needs a result made with the preserve flag set. The same key and
  // iv then serve the decryption runs.
  vyk::DeriveKeyAndIv(password, salt, true, key, iv);
  bool keys_match = std::memcmp(key, ref_key, 16) == 0 && std::memcmp(iv, ref_iv, 16) == 0;
  double openssl_best = evp < low ? evp : low;

  // AES-128 CBC decryption of 64 MiB in 64 KiB pieces (in place, as the data pipe does).
  const size_t kTotal = 64u << 20, kPiece = 64u << 10;
  std::vector<uint8_t> data(kTotal), work(kTotal);
  uint32_t x = 12345;
  // A fixed starting value gives the same bytes on every run of the program. They need not be real
  // ciphertext, because CBC without padding decrypts any whole blocks.
  for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  const int kAesRuns = 5;
  auto run_ours = [&](bool tables_only) {
    vyk::Aes128 cipher;
    if (tables_only) cipher.UseTablesOnly();
    return BestSeconds(kAesRuns, [&] {
      // Decryption is in place, so each run needs the input restored. That copy falls inside the
      // timed part and is taken off again through copy_only.
      work = data;
      // Keyed again for each run, so that the chain starts from iv and not from the end of the
      // previous run.
      cipher.Init(key, iv);
      for (size_t pos = 0; pos < kTotal; pos += kPiece) {
        cipher.DecryptCbc(work.data() + pos, static_cast<int>(kPiece), work.data() + pos);
      }
    });
  };
  double copy_only = BestSeconds(kAesRuns, [&] { work = data; });
  bool hardware = vyk::Aes128().UsesHardware();
  double ours_hw = hardware ? run_ours(false) : 0;
  std::vector<uint8_t> ours_out = work;
  double ours_tables = run_ours(true);
  bool tables_match = !hardware || ours_out == work;
  double openssl_aes = BestSeconds(kAesRuns, [&] {
    work = data;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    // With padding on, OpenSSL holds back the last block of each update, so the output would no
    // longer line up with the pieces.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int produced = 0;
    for (size_t pos = 0; pos < kTotal; pos += kPiece) {
      EVP_DecryptUpdate(ctx, work.data() + pos, &produced, work.data() + pos, static_cast<int>(kPiece));
    }
    EVP_CIPHER_CTX_free(ctx);
  });
  bool aes_match = work == ours_out;

  // 64 MiB over the time left once the plain copy is removed: 0.074 s with a copy of 0.010 s gives
  // 1000 MB/s.
  auto mbps = [&](double s) { return kTotal / (1 << 20) / (s - copy_only); };
  std::printf("%-40s %12s %10s\n", "measurement", "value", "vs OpenSSL");
  // The derivation ratios divide times, so a figure below 1 means ours is faster.
  std::printf("%-40s %9.1f ms %9.2fx\n", "derive, ours, preserve input", ours_preserve * 1e3, ours_preserve / openssl_best);
  std::printf("%-40s %9.1f ms %9.2fx\n", "derive, ours, rewrite input", ours_rewrite * 1e3, ours_rewrite / openssl_best);
  if (ours_portable > 0) {
    std::printf("%-40s %9.1f ms %9.2fx\n", "derive, ours, rewrite, portable SHA-1", ours_portable * 1e3,
                ours_portable / openssl_best);
  }
  std::printf("%-40s %9.1f ms\n", "derive, OpenSSL SHA-1 (EVP)", evp * 1e3);
  std::printf("%-40s %9.1f ms\n", "derive, OpenSSL SHA-1 (SHA1_Update)", low * 1e3);
  if (hardware) {
    // The decryption ratios divide throughputs, so here a figure above 1 means ours is faster, the
    // reverse of the derivation rows.
    std::printf("%-40s %7.0f MB/s %9.2fx\n", "AES-CBC decrypt, ours, AES instructions", mbps(ours_hw),
                mbps(ours_hw) / mbps(openssl_aes));
  }
  std::printf("%-40s %7.0f MB/s %9.2fx\n", "AES-CBC decrypt, ours, tables", mbps(ours_tables),
              mbps(ours_tables) / mbps(openssl_aes));
  std::printf("%-40s %7.0f MB/s\n", "AES-CBC decrypt, OpenSSL", mbps(openssl_aes));
  std::printf("(ratios against the faster OpenSSL figure; derivation: 12-character password with salt, best of %d;\n"
              " decryption: %zu MiB in %zu KiB pieces, "
              "best of %d, buffer copy subtracted)\n",
              kDeriveRuns, kTotal >> 20, kPiece >> 10, kAesRuns);
  std::printf("results agree with OpenSSL: keys %s, decryption %s, tables vs instructions %s\n",
              keys_match ? "yes" : "NO", aes_match ? "yes" : "NO", tables_match ? "yes" : "NO");
  return keys_match && aes_match && tables_match ? 0 : 1;
}
