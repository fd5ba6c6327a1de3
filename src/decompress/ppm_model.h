// The PPM text model of PPM blocks: an order-2..64 context model with information
// inheritance, secondary escape estimation and binary contexts, driven by a range coder.
//
// The model is written once for both directions: CodeSymbol (ppm_symbol_coding.h) takes
// the coder as a template parameter, so the decoder below and the writer's encoder run the
// same statistics, updates, rescales and restarts. Only the choice of the coded interval
// differs: the decoder finds it from the count, the encoder from the symbol.
#pragma once

#include <cstdint>

#include "decompress/ppm_context.h"
#include "decompress/range_decoder.h"
#include "decompress/see_context.h"
#include "decompress/unit_allocator.h"

namespace vyk {

class PpmModel {
 public:
  enum class BlockStart : uint8_t { kReady, kFailed };
  static constexpr int kMaxOrder = 64;
  static constexpr uint32_t kMaxFreq = 124;

  PpmModel() = default;
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Reads a PPM block's parameter bytes (the input is at the block's first byte), resets
  // the model when the block asks for it, and starts the range decoder. A new escape
  // character, when the block carries one, is stored in `escape`.
  BlockStart StartPpmBlock(const RangeInput& input, int32_t& escape);
  // One byte value, or -1 when the data does not fit the model.
  int DecodePpmSymbol() { return CodeSymbol(decoder_, 0); }
  // After a decoding error: a fresh order-2 model in 1 MiB.
  void ResetPpmFallback();

  // A fresh model of `order` in `megabytes` MiB, as a block with the reset flag makes it.
  // (Memory that cannot be had goes to the program's out-of-memory handler.)
  void Reset(int order, uint32_t megabytes);
  // Releases the model's memory; a block without the reset flag then fails to start.
  void Release();
  bool HasMemory() const { return allocator_.HasMemory(); }
  bool HasContext() const { return min_context_ != 0; }
  int MaxOrder() const { return max_order_; }
  uint32_t MemoryBytes() const { return allocator_.SizeBytes(); }

  // Codes one symbol through `coder`: a RangeDecoder (symbol ignored; returns the decoded
  // value or -1) or the writer's encoder (returns `symbol`). Defined in
  // ppm_symbol_coding.h.
  template <class Coder>
  int CodeSymbol(Coder& coder, int symbol);

  // How often the model restarted itself (memory ran out) and rescaled a context, since
  // construction; for tests and the writer's statistics.
  uint64_t restarts() const { return restarts_; }
  uint64_t rescales() const { return rescales_; }

  RangeDecoder& decoder() { return decoder_; }
  const UnitAllocator& allocator() const { return allocator_; }

 private:
  friend class PpmModelTestPeer;

  PpmMemory Mem() const { return PpmMemory(allocator_.Base()); }
  // A context reference the model may follow: above the text area, not past heap end.
  bool ValidContext(uint32_t c) const { return c > allocator_.text_ptr && c <= allocator_.HeapEnd(); }

  void StartModel(int order);
  void RestartModel();
  void UpdateModel();
  void Rescale();
  uint32_t CreateSuccessors(bool skip, uint32_t p1);
  // After a symbol: follow the found state's successor, or update the model.
  void NextContext();
  void ClearMask();
  // The run of hits is a 32-bit count that wraps (two's complement) rather than overflowing.
  void AddToRunLength(uint32_t n) { run_length_ = static_cast<int32_t>(static_cast<uint32_t>(run_length_) + n); }

  SeeContext see_[25][16] = {};
  SeeContext dummy_see_ = {};
  uint32_t min_context_ = 0;
  uint32_t max_context_ = 0;
  uint32_t found_state_ = 0;
  int32_t masked_count_ = 0;
  int32_t init_esc_ = 0;
  int32_t order_fall_ = 0;
  int32_t max_order_ = 0;
  int32_t run_length_ = 0;
  int32_t init_run_length_ = 0;
  uint8_t char_mask_[256] = {};
  uint8_t size_class_[256] = {};
  uint8_t binary_size_class_[256] = {};
  uint8_t high_bit_flag_[256] = {};
  uint8_t esc_count_ = 0;
  uint8_t prev_success_ = 0;
  uint8_t high_bits_flag_ = 0;
  uint16_t binary_stats_[128][64] = {};
  RangeDecoder decoder_;
  UnitAllocator allocator_;
  uint64_t restarts_ = 0;
  uint64_t rescales_ = 0;
};

}  // namespace vyk
