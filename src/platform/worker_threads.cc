#include "platform/worker_threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cstdint>

namespace vyk {
namespace {

struct StartRecord {
  void (*body)(void*);
  void* argument;
};

// pthread_create takes one pointer: the body and its argument are packed behind it. The record
// is the worker's to release.
void* RunWorker(void* record_pointer) {
  StartRecord* record = static_cast<StartRecord*>(record_pointer);
  StartRecord copy = *record;
  delete record;
  copy.body(copy.argument);
  return nullptr;
}

}  // namespace

int PlatformUsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

bool PlatformStartWorker(WorkerThread* thread, void (*body)(void*), void* argument) {
  thread->started = false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  // The new thread inherits the mask in force when it is created: everything blocked for the
  // moment of the call, then the main thread's own mask again.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  StartRecord* record = new StartRecord{body, argument};
  pthread_t id;
  const int failed = pthread_create(&id, &attributes, RunWorker, record);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    delete record;
    return false;
  }
  static_assert(sizeof(pthread_t) <= sizeof(unsigned long));
  thread->id = static_cast<unsigned long>(id);
  thread->started = true;
  return true;
}

void PlatformJoinWorker(WorkerThread* thread) {
  if (!thread->started) return;
  pthread_join(static_cast<pthread_t>(thread->id), nullptr);
  thread->started = false;
}

}  // namespace vyk
