#include "crypto/key_workers.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "crypto/key_setup.h"
#include "crypto/sha1.h"
#include "crypto/wipe.h"
#include "platform/worker_threads.h"

namespace vyk {
namespace {

enum class SlotState : uint8_t { kFree, kQueued, kRunning, kDone };

// One request and, once finished, its result. A running slot belongs to its worker: it is
// never replaced, and only the worker moves it on (to kDone, or to kFree when stopping).
struct Slot {
  SlotState state;
  uint64_t order;  // when it was queued: the oldest is started first and replaced first
  char password[kMaxPasswordBytes + 1];
  bool has_salt;
  uint8_t salt[8];
  bool preserve_input;
  uint8_t key[16];
  uint8_t iv[16];
};

struct Pool {
  std::mutex mutex;
  std::condition_variable work_queued;
  std::condition_variable work_finished;
  Slot slots[kDerivedAheadSlots] = {};
  uint64_t next_order = 0;
  bool stopping = false;
  int running_workers = 0;
  bool start_tried = false;  // the workers were started (as many as the system gave) since the last stop
  WorkerThread threads[kMaxKeyWorkers];
  uint32_t finished = 0;
};

// Made on first use and never destroyed: workers may still be waiting on its members while the
// process runs its exit handlers, the first of which (registered when workers start) ends them.
Pool* g_pool = nullptr;
int g_worker_limit = -1;
int g_worker_count = -1;
bool g_exit_hook_registered = false;

Pool& GetPool() {
  if (g_pool == nullptr) g_pool = new Pool();
  return *g_pool;
}

// Byte comparison of the first kMaxPasswordBytes characters, as the key cache compares them.
bool SameRequest(const Slot& slot, const char* password, const uint8_t* salt, bool preserve_input) {
  if (slot.has_salt != (salt != nullptr) || slot.preserve_input != preserve_input) return false;
  if (salt != nullptr && std::memcmp(slot.salt, salt, 8) != 0) return false;
  for (int i = 0; i < kMaxPasswordBytes; ++i) {
    if (slot.password[i] != password[i]) return false;
    if (password[i] == '\0') return true;
  }
  return true;
}

Slot* FindRequest(Pool& pool, const char* password, const uint8_t* salt, bool preserve_input) {
  for (Slot& slot : pool.slots) {
    if (slot.state != SlotState::kFree && SameRequest(slot, password, salt, preserve_input)) return &slot;
  }
  return nullptr;
}

void FreeSlot(Slot& slot) {
  WipeMemory(&slot, sizeof(slot));
  slot.state = SlotState::kFree;
}

// The oldest queued request, or nullptr.
Slot* OldestQueued(Pool& pool) {
  Slot* oldest = nullptr;
  for (Slot& slot : pool.slots) {
    if (slot.state == SlotState::kQueued && (oldest == nullptr || slot.order < oldest->order)) oldest = &slot;
  }
  return oldest;
}

void WorkerBody(void* argument) {
  Pool& pool = *static_cast<Pool*>(argument);
  char password[kMaxPasswordBytes + 1];
  uint8_t salt[8];
  uint8_t key[16];
  uint8_t iv[16];
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    Slot* slot = nullptr;
    pool.work_queued.wait(lock, [&] { return pool.stopping || (slot = OldestQueued(pool)) != nullptr; });
    if (pool.stopping) break;
    slot->state = SlotState::kRunning;
    std::memcpy(password, slot->password, sizeof(password));
    std::memcpy(salt, slot->salt, sizeof(salt));
    const bool has_salt = slot->has_salt;
    const bool preserve_input = slot->preserve_input;
    lock.unlock();
    DeriveKeyAndIv(password, has_salt ? salt : nullptr, preserve_input, key, iv);
    lock.lock();
    if (pool.stopping) {
      FreeSlot(*slot);
    } else {
      std::memcpy(slot->key, key, 16);
      std::memcpy(slot->iv, iv, 16);
      slot->state = SlotState::kDone;
      ++pool.finished;
    }
    WipeMemory(password, sizeof(password));
    WipeMemory(key, sizeof(key));
    WipeMemory(iv, sizeof(iv));
    pool.work_finished.notify_all();
  }
  WipeMemory(salt, sizeof(salt));
}

void StopAtExit() { StopDerivingAhead(); }

// Starts the workers that are not running yet; the first start also registers the exit hook.
void StartWorkers(Pool& pool, int count) {
  if (pool.start_tried) return;
  pool.start_tried = true;
  // The choice between the two SHA-1 compressions is made once, here, before any worker reads it.
  Sha1HasHardware();
  if (!g_exit_hook_registered) g_exit_hook_registered = atexit(StopAtExit) == 0;
  if (!g_exit_hook_registered) return;  // without the hook, exit could meet a running worker
  while (pool.running_workers < count &&
         PlatformStartWorker(&pool.threads[pool.running_workers], WorkerBody, &pool)) {
    ++pool.running_workers;
  }
}

}  // namespace

int KeyWorkerCount() {
  if (g_worker_count < 0) {
    int count = PlatformUsableCores() - 1;
    if (count > kMaxKeyWorkers) count = kMaxKeyWorkers;
    if (g_worker_limit >= 0 && count > g_worker_limit) count = g_worker_limit;
    g_worker_count = count > 0 ? count : 0;
  }
  return g_worker_count;
}

bool DeriveAhead(const char* password, const uint8_t* salt, bool preserve_input) {
  if (password == nullptr || password[0] == '\0') return false;
  const int count = KeyWorkerCount();
  if (count == 0) return false;
  Pool& pool = GetPool();
  StartWorkers(pool, count);
  if (pool.running_workers == 0) return false;

  std::lock_guard<std::mutex> lock(pool.mutex);
  if (FindRequest(pool, password, salt, preserve_input) != nullptr) return true;
  Slot* target = nullptr;
  for (Slot& slot : pool.slots) {
    if (slot.state == SlotState::kFree) {
      target = &slot;
      break;
    }
    if (slot.state != SlotState::kRunning && (target == nullptr || slot.order < target->order)) target = &slot;
  }
  if (target == nullptr) return false;
  FreeSlot(*target);
  const size_t length = strnlen(password, kMaxPasswordBytes);
  std::memcpy(target->password, password, length);
  target->has_salt = salt != nullptr;
  if (salt != nullptr) std::memcpy(target->salt, salt, 8);
  target->preserve_input = preserve_input;
  target->order = pool.next_order++;
  target->state = SlotState::kQueued;
  pool.work_queued.notify_one();
  return true;
}

bool TakeDerivedAhead(const char* password, const uint8_t* salt, bool preserve_input, uint8_t key[16],
                      uint8_t iv[16]) {
  if (g_pool == nullptr || password == nullptr) return false;
  Pool& pool = *g_pool;
  std::unique_lock<std::mutex> lock(pool.mutex);
  Slot* slot = FindRequest(pool, password, salt, preserve_input);
  if (slot == nullptr) return false;
  if (slot->state == SlotState::kQueued) {
    FreeSlot(*slot);
    return false;
  }
  // A running slot is neither replaced nor freed by anyone but its worker, and only when
  // stopping, which this thread would be doing itself: it becomes kDone.
  pool.work_finished.wait(lock, [&] { return slot->state != SlotState::kRunning; });
  if (slot->state != SlotState::kDone) return false;
  std::memcpy(key, slot->key, 16);
  std::memcpy(iv, slot->iv, 16);
  FreeSlot(*slot);
  return true;
}

void StopDerivingAhead() {
  if (g_pool == nullptr) return;
  Pool& pool = *g_pool;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.stopping = true;
    for (Slot& slot : pool.slots) {
      if (slot.state != SlotState::kRunning) FreeSlot(slot);
    }
    pool.work_queued.notify_all();
  }
  for (int i = 0; i < pool.running_workers; ++i) PlatformJoinWorker(&pool.threads[i]);
  pool.running_workers = 0;
  pool.start_tried = false;
  std::lock_guard<std::mutex> lock(pool.mutex);
  for (Slot& slot : pool.slots) FreeSlot(slot);
  pool.stopping = false;
}

void SetKeyWorkerLimit(int limit) {
  StopDerivingAhead();
  g_worker_limit = limit;
  g_worker_count = -1;
}

uint32_t DerivedAheadCount() {
  if (g_pool == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_pool->mutex);
  return g_pool->finished;
}

}  // namespace vyk
