// Key derivations run ahead of need on other cores.
//
// A derivation costs several milliseconds, and an archive of many small encrypted entries spends
// nearly all of its time in them. When the salts of later entries are known early, their
// derivations are queued here and run on worker threads while the current entry decodes; the
// key setup takes a finished result instead of deriving it again (decryptor.h). A result is
// exactly what DeriveKeyAndIv gives for the same password, salt and input mode.
//
// Bounds: at most kMaxKeyWorkers threads, one fewer than the cores the process may use (none on
// a single core: then nothing is ever queued and every key is derived where it is needed), and
// kDerivedAheadSlots requests queued, running or finished; a new request beyond that replaces
// the oldest one not running. Nothing is left running at exit: StopDerivingAhead runs then.
//
// Every function is called from the main thread only; the workers only derive.
#pragma once

#include <cstdint>

namespace vyk {

inline constexpr int kMaxKeyWorkers = 8;
inline constexpr int kDerivedAheadSlots = 32;

// The number of workers derivations run on (decided once from the usable cores); 0 means that
// DeriveAhead never queues anything.
int KeyWorkerCount();

// Queues the derivation of key and IV for password (NUL-terminated, first kMaxPasswordBytes
// bytes), salt (8 bytes or nullptr) and input mode, unless an equal one is already queued,
// running or finished. True when one is there afterwards.
bool DeriveAhead(const char* password, const uint8_t* salt, bool preserve_input);

// When an equal derivation is running or finished: waits for it if need be, hands out its key
// and IV, forgets it and returns true. A queued one that no worker has started is taken back
// (false: deriving it at once is quicker than waiting). False when there is none.
bool TakeDerivedAhead(const char* password, const uint8_t* salt, bool preserve_input, uint8_t key[16],
                      uint8_t iv[16]);

// Drops the queued requests, waits for the running derivations, ends the workers and wipes
// every result. Later requests start the workers again.
void StopDerivingAhead();

// Test hooks: at most `limit` workers from now on (-1: back to the cores' count; it stops the
// running workers first), and the number of derivations the workers have finished.
void SetKeyWorkerLimit(int limit);
uint32_t DerivedAheadCount();

}  // namespace vyk
