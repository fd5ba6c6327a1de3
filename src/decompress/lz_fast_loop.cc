// The LZ decoder's run of symbols between two refill or flush checks.
#include "decompress/lz_decoder.h"
#include "decompress/lz_run_state.h"

namespace vyk {

bool LzHasMaskedCopy() {
  return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
}

namespace {
int g_masked_copy = -1;  // -1 until the processor has been asked; then whether it has them
bool g_force_portable = false;
}  // namespace

void LzForcePortableCopies(bool force) { g_force_portable = force; }

bool lz_run::UseMaskedCopy() {
  if (g_masked_copy < 0) g_masked_copy = LzHasMaskedCopy() ? 1 : 0;
  return g_masked_copy > 0 && !g_force_portable;
}

namespace {

// Below this many symbols the fast loop's set-up costs more than it saves.
constexpr uint32_t kMinFastRun = 8;

}  // namespace

// Fast loop: a count of steps that can neither pass the read border nor make a flush due
// runs without the per-symbol checks, two symbols at a time while they are literals. The count
// is worked out again until it gets small; the careful loop then checks before every symbol,
// exactly as the main loop's rule says: every symbol consumes at least one bit, so it ends at
// the read border at the latest; a symbol adds at most kMaxSymbolOutput bytes, so it never
// overruns the flush position. The run's first symbol is decoded without checks (the caller
// has refilled and flushed as needed).
//
// The fast loop's matches are copied through a queue of 16 (RunState::CopyLater), with their
// sources fetched into the cache as they are decoded: a source far back in the 4 MiB window is
// often in neither of the nearest caches, and waiting for it at once stalls the decoding that
// follows. The queue is emptied at the end of every batch of at most kMaxQueuedSteps steps and
// before the loop returns, so that everything outside the fast loop sees the window complete.
// Measured on executables, in pairs of runs back to back: about 10% faster while the machine's
// shared caches are busy with its neighbours' work, about 5% slower while they are not; on text
// about the same either way. Queues of 8 and 32 did no better than 16.
template <bool Masked>
[[gnu::always_inline]] inline LzDecoder::LzStep LzDecoder::RunState::Run(const LzDecoder& d) {
  bool decoded = false;  // at least one symbol of this run is done
  for (;;) {
    uint32_t n = UncheckedSteps();
    if (n < kMinFastRun) break;
    if (n > kMaxQueuedSteps) n = kMaxQueuedSteps;
    decoded = true;
    StartSteps(d);
    do {
      LzStep step = Step<true, Masked>(d);
      if (step != LzStep::kContinue) {
        RunQueuedCopies<Masked>();
        return step;
      }
    } while (--n != 0);
    RunQueuedCopies<Masked>();
  }
  if (decoded && !MayGoOn()) return LzStep::kContinue;
  for (;;) {
    LzStep step = Step<false, Masked>(d);
    if (step != LzStep::kContinue || !MayGoOn()) return step;
  }
}

// The loop with masked copies runs only where the processor has AVX-512 BW and VL and BMI2
// (LzHasMaskedCopy), so it is compiled for BMI2: its shifts by a register amount (one per code
// consumed) and its extra-bit masks then take one instruction each, without tying up the count
// register.
__attribute__((target("bmi2"))) LzDecoder::LzStep LzDecoder::DecodeLzRunWithMaskedCopies() {
  RunState s = RunState::Load(*this);
  LzStep step = s.Run<true>(*this);
  lz_run::ClearUpperVectors();
  s.Store(this);
  return step;
}

LzDecoder::LzStep LzDecoder::DecodeLzRun() {
  if (lz_run::UseMaskedCopy()) return DecodeLzRunWithMaskedCopies();
  RunState s = RunState::Load(*this);
  LzStep step = s.Run<false>(*this);
  s.Store(this);
  return step;
}

}  // namespace vyk
