// Threads for work that runs beside the main one: how many cores the process may use, and
// starting and joining threads that never take a signal.
//
// Signals stay with the main thread: a worker starts with every signal blocked, so the break
// handler, the file-size limit and a broken pipe are met exactly where they are met without
// workers. A worker runs on a small stack of its own (kWorkerStackBytes).
#pragma once

#include <cstddef>

namespace vyk {

inline constexpr size_t kWorkerStackBytes = 256 * 1024;

// The cores this process may run on (its affinity mask); 1 when that cannot be told.
int PlatformUsableCores();

// An opaque handle of a started worker.
struct WorkerThread {
  unsigned long id = 0;
  bool started = false;
};

// Starts body(argument) on a new thread. False (and nothing started) when the system refuses.
bool PlatformStartWorker(WorkerThread* thread, void (*body)(void*), void* argument);
// Waits until the worker's body has returned.
void PlatformJoinWorker(WorkerThread* thread);

}  // namespace vyk
