/*
 * Checks that keys derived on worker threads equal those the key setup derives directly, and that
 * the key cache behaves the same with them. Requests go in through DeriveAhead or
 * PrepareDecryptionKey, and results come out through TakeDerivedAhead or, by way of the cache,
 * SetDecryptionKey. Tests that wait for workers read DerivedAheadCount before queueing and wait
 * for a rise from that value, since the count may already stand above zero.
 */
#include "crypto/key_workers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/decryptor.h"
#include "crypto/derived_keys.h"
#include "crypto/key_setup.h"

namespace vyk {
namespace {

const uint8_t kSalt[8] = {9, 8, 7, 6, 5, 4, 3, 2};

using testing_support::Derive;
using testing_support::KeyIv;

// The worker limit and the key cache outlive a single test, so both are set on the way in and
// again on the way out, including after tests that change the limit themselves.
class KeyWorkers : public ::testing::Test {
 protected:
  void SetUp() override {
    SetKeyWorkerLimit(3);
    ClearKeyCache();
  }
  void TearDown() override {
    SetKeyWorkerLimit(-1);
    ClearKeyCache();
  }
};

TEST_F(KeyWorkers, WorkersDeriveWhatTheKeySetupDerives) {
  struct Request {
    std::string password;
    const uint8_t* salt;
    bool preserve;
  };
  const std::vector<Request> requests = {
      {"secret", kSalt, true},
      {"secret", kSalt, false},
      {"secret", nullptr, true},
      {std::string(64, 'q'), nullptr, false},  // a seed that SHA-1 rewrites between rounds
      {std::string(64, 'q'), nullptr, true},
      {"\xE9t\xE9", kSalt, true},  // bytes from 0x80 on are sign-extended
  };
  // Without workers the requests would be refused and the wait below would run for its full
  // minute.
  ASSERT_GT(KeyWorkerCount(), 0);
  // Read before queueing: a worker that finished before a later read would put the awaited total
  // out of reach.
  const uint32_t before = DerivedAheadCount();
  for (const Request& r : requests) EXPECT_TRUE(DeriveAhead(r.password.c_str(), r.salt, r.preserve));
  testing_support::WaitForDerivedAhead(before + static_cast<uint32_t>(requests.size()));
  for (const Request& r : requests) {
    SCOPED_TRACE(::testing::Message() << r.password.size() << " bytes, salt " << (r.salt != nullptr)
                                      << ", preserve " << r.preserve);
    KeyIv ahead;
    ASSERT_TRUE(TakeDerivedAhead(r.password.c_str(), r.salt, r.preserve, ahead.key.data(), ahead.iv.data()));
    EXPECT_EQ(ahead, Derive(r.password, r.salt, r.preserve));
    // A result is handed out once.
    EXPECT_FALSE(TakeDerivedAhead(r.password.c_str(), r.salt, r.preserve, ahead.key.data(), ahead.iv.data()));
  }
}

TEST_F(KeyWorkers, EqualRequestsShareOneDerivation) {
  const std::string long_password = std::string(127, 'p');
  const uint32_t before = DerivedAheadCount();
  EXPECT_TRUE(DeriveAhead(long_password.c_str(), kSalt, true));
  // True means the request is covered, not that new work was queued, so a repeat also gets it.
  EXPECT_TRUE(DeriveAhead(long_password.c_str(), kSalt, true));
  // The derivation sees 127 bytes at most: a longer password is the same request.
  EXPECT_TRUE(DeriveAhead((long_password + "xyz").c_str(), kSalt, true));
  testing_support::WaitForDerivedAhead(before + 1);
  KeyIv ahead;
  EXPECT_TRUE(TakeDerivedAhead(long_password.c_str(), kSalt, true, ahead.key.data(), ahead.iv.data()));
  EXPECT_FALSE(TakeDerivedAhead(long_password.c_str(), kSalt, true, ahead.key.data(), ahead.iv.data()));
  StopDerivingAhead();
  // Three accepted requests, one derivation: the 130-byte password is cut to the same 127 bytes as
  // the other two.
  EXPECT_EQ(DerivedAheadCount(), before + 1);
  EXPECT_EQ(ahead, Derive(long_password, kSalt, true));
}

TEST_F(KeyWorkers, WithoutWorkersNothingIsQueuedAndKeysAreStillRight) {
  SetKeyWorkerLimit(0);
  EXPECT_EQ(KeyWorkerCount(), 0);
  EXPECT_FALSE(DeriveAhead("secret", kSalt, true));
  KeyIv ahead;
  EXPECT_FALSE(TakeDerivedAhead("secret", kSalt, true, ahead.key.data(), ahead.iv.data()));
  // There is no worker to prepare anything, so SetDecryptionKey below has to come up with the key
  // by itself.
  PrepareDecryptionKey("secret", kSalt, false, true);
  Decryptor d;
  SetDecryptionKey(d, "secret", kSalt, false, true);
  EXPECT_EQ(std::vector<uint8_t>(d.key, d.key + 16), Derive("secret", kSalt, true).key);
}

TEST_F(KeyWorkers, StopDropsEverythingAndLaterRequestsStartAgain) {
  // Each derivation hashes 0x40000 rounds, so a single worker falls far behind the loop that
  // queues and the slots fill up.
  SetKeyWorkerLimit(1);
  std::vector<std::string> passwords;
  for (int i = 0; i < kDerivedAheadSlots + 8; ++i) passwords.push_back("password " + std::to_string(i));
  // More requests than slots: the oldest that no worker runs give way to the newest.
  for (const std::string& p : passwords) EXPECT_TRUE(DeriveAhead(p.c_str(), kSalt, false));
  StopDerivingAhead();
  KeyIv ahead;
  for (const std::string& p : passwords) {
    EXPECT_FALSE(TakeDerivedAhead(p.c_str(), kSalt, false, ahead.key.data(), ahead.iv.data())) << p;
  }
  // Read again after the stop, because an unknown number of the earlier requests may have finished
  // and been counted.
  const uint32_t before = DerivedAheadCount();
  EXPECT_TRUE(DeriveAhead(passwords[0].c_str(), kSalt, false));
  testing_support::WaitForDerivedAhead(before + 1);
  ASSERT_TRUE(TakeDerivedAhead(passwords[0].c_str(), kSalt, false, ahead.key.data(), ahead.iv.data()));
  EXPECT_EQ(ahead, Derive(passwords[0], kSalt, false));
}

// Keys prepared ahead enter the cache exactly as derived ones do: the same calls find the same
// keys cached and replace the same ones, round-robin.
TEST_F(KeyWorkers, CacheBehavesAsWithoutWorkers) {
  // Sets a key, checks it against the direct derivation and tells whether the cache lacked it. A
  // key taken from a worker counts as a derivation here too. Derive runs between the two reads of
  // KeyDerivationCount, so it must not raise that count itself.
  auto derives = [](const char* password) {
    Decryptor d;
    const uint32_t before = KeyDerivationCount();
    SetDecryptionKey(d, password, kSalt, false, true);
    EXPECT_EQ(std::vector<uint8_t>(d.key, d.key + 16), Derive(password, kSalt, true).key) << password;
    EXPECT_EQ(std::vector<uint8_t>(d.iv, d.iv + 16), Derive(password, kSalt, true).iv) << password;
    return KeyDerivationCount() != before;
  };
  const char* passwords[] = {"a", "b", "c", "d", "e"};
  const uint32_t before = DerivedAheadCount();
  for (const char* p : passwords) PrepareDecryptionKey(p, kSalt, false, true);
  // All five must be finished first, so that "e" is ready and waiting when the full cache of four
  // asks for it.
  testing_support::WaitForDerivedAhead(before + 5);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(derives(passwords[i]));
  // Cached keys are not prepared again.
  PrepareDecryptionKey("a", kSalt, false, true);
  KeyIv unused;
  EXPECT_FALSE(TakeDerivedAhead("a", kSalt, true, unused.key.data(), unused.iv.data()));
  // These hits do not renew an entry's age, so "a" stays the next to be replaced.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(derives(passwords[i])) << passwords[i];
  EXPECT_TRUE(derives("e"));  // from the worker; replaces "a"
  EXPECT_TRUE(derives("a"));  // replaces "b"
  // The cache now holds "e", "a", "c" and "d". This hit does not protect "c", which "b" replaces
  // next.
  EXPECT_FALSE(derives("c"));
  EXPECT_TRUE(derives("b"));
}

}  // namespace
}  // namespace vyk
