#include "crypto/decryptor.h"

#include <cstring>

#include "crypto/key_setup.h"
#include "crypto/key_workers.h"
#include "crypto/wipe.h"

namespace vyk {
namespace {

// The last four derivations, replaced round-robin (not by use). An entry with an empty
// password never matches because empty passwords never reach the lookup.
struct CachedKey {
  char password[kMaxPasswordBytes + 1];
  bool has_salt;
  uint8_t salt[8];
  bool preserve_input;
  uint8_t key[16];
  uint8_t iv[16];
};

constexpr int kCacheSize = 4;
CachedKey g_cache[kCacheSize];
int g_next_slot = 0;
uint32_t g_derivations = 0;

// Byte comparison of the first kMaxPasswordBytes characters: the derivation sees no more.
bool SamePassword(const char* cached, const char* password) {
  for (int i = 0; i < kMaxPasswordBytes; ++i) {
    if (cached[i] != password[i]) return false;
    if (password[i] == '\0') return true;
  }
  return true;
}

const CachedKey* FindCached(const char* password, const uint8_t* salt, bool preserve_input) {
  for (const CachedKey& entry : g_cache) {
    if (entry.password[0] == '\0' || !SamePassword(entry.password, password)) continue;
    if (entry.has_salt != (salt != nullptr) || entry.preserve_input != preserve_input) continue;
    if (salt != nullptr && std::memcmp(entry.salt, salt, 8) != 0) continue;
    return &entry;
  }
  return nullptr;
}

}  // namespace

Decryptor::Decryptor() : key(), iv() {}

Decryptor::~Decryptor() {
  WipeMemory(key, sizeof(key));
  WipeMemory(iv, sizeof(iv));
}

void SetDecryptionKey(Decryptor& d, const char* password, const uint8_t* salt, bool old_version,
                      bool preserve_input) {
  if (password == nullptr || password[0] == '\0' || old_version) return;
  if (const CachedKey* hit = FindCached(password, salt, preserve_input)) {
    std::memcpy(d.key, hit->key, 16);
    std::memcpy(d.iv, hit->iv, 16);
  } else {
    // A key derived ahead on another core is the key derived here; either way it enters the
    // cache as a new derivation, so the cache holds and replaces the same keys as without workers.
    if (!TakeDerivedAhead(password, salt, preserve_input, d.key, d.iv)) {
      DeriveKeyAndIv(password, salt, preserve_input, d.key, d.iv);
    }
    ++g_derivations;
    CachedKey& slot = g_cache[g_next_slot];
    g_next_slot = (g_next_slot + 1) % kCacheSize;
    WipeMemory(&slot, sizeof(slot));
    size_t length = strnlen(password, kMaxPasswordBytes);
    std::memcpy(slot.password, password, length);
    slot.has_salt = salt != nullptr;
    if (salt != nullptr) std::memcpy(slot.salt, salt, 8);
    slot.preserve_input = preserve_input;
    std::memcpy(slot.key, d.key, 16);
    std::memcpy(slot.iv, d.iv, 16);
  }
  d.cipher.Init(d.key, d.iv);
}

void PrepareDecryptionKey(const char* password, const uint8_t* salt, bool old_version, bool preserve_input) {
  if (password == nullptr || password[0] == '\0' || old_version) return;
  if (FindCached(password, salt, preserve_input) != nullptr) return;
  DeriveAhead(password, salt, preserve_input);
}

int DecryptBlocks(Decryptor& d, uint8_t* data, int length) { return d.cipher.DecryptCbc(data, length, data); }

uint32_t KeyDerivationCount() { return g_derivations; }

void ClearKeyCache() {
  WipeMemory(g_cache, sizeof(g_cache));
  g_next_slot = 0;
}

}  // namespace vyk
