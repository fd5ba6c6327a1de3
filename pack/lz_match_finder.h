// History buffer and hash chains over the last 4 MiB of the stream, the distance range the
// decoder's window serves. Positions are absolute stream offsets; the buffer slides forward
// but always keeps the 4 MiB before the parse position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pack/lz_symbols.h"

namespace vyk {

struct LzMatch {
  uint32_t length;
  uint32_t distance;
};

class LzMatchFinder {
 public:
  // Room for the history, one chunk of new input and the lookahead of the last match.
  static constexpr size_t kChunk = kWindowSize;
  static constexpr size_t kSlack = 16;  // word-wise comparisons may read this far past the data
  static constexpr size_t kCapacity = kWindowSize + kChunk + kMaxMatch + 8;

  // bucket_ways = 0: chains through every position of the window; > 0 (at most 255, and
  // hash_bits at most 22): each hash keeps only
  // its last bucket_ways positions in one contiguous bucket, whose candidates can be loaded
  // in parallel rather than one cache miss after another.
  // Buckets start with as few hash bits as the history needs and grow to hash_bits with it,
  // so that an encoder of a little data (a filter trial, a small entry) does not clear tables
  // of many megabytes; every position of the history is then inserted again.
  LzMatchFinder(int hash_bits, int bucket_ways);

  // Forgets all history: the next byte appended is at `stream_pos` and nothing before it
  // may be referenced.
  void Reset(uint64_t stream_pos);

  // Bytes that can still be appended without sliding.
  size_t Room() const { return kCapacity - length_; }
  // Moves the buffer so that it starts at most 4 MiB before `keep_from`; waiting bytes move
  // along.
  void Slide(uint64_t keep_from);
  // Adds bytes after the history (nothing may be waiting).
  void Append(const uint8_t* data, size_t size);

  // Input may wait in the free part of the buffer, right where it will be appended, so that
  // it is copied once: at most Room() bytes wait. StageSpace returns room for up to `want`
  // more of them (*got bytes, fewer when Room() runs out), which Staged(n) then counts as
  // waiting; AppendStaged(n) makes the first n waiting bytes history.
  size_t waiting() const { return waiting_; }
  const uint8_t* WaitingBytes() const { return buffer_.data() + length_; }
  uint8_t* StageSpace(size_t want, size_t* got);
  void Staged(size_t size) { waiting_ += size; }
  void AppendStaged(size_t size);
  void DropWaiting() { waiting_ = 0; }

  uint64_t end() const { return base_ + length_; }
  const uint8_t* At(uint64_t pos) const { return buffer_.data() + (pos - base_); }
  // Largest distance usable at pos: the window size, bounded by the oldest byte kept.
  uint32_t MaxDistance(uint64_t pos) const {
    uint64_t oldest = history_start_ > base_ ? history_start_ : base_;
    uint64_t span = pos - oldest;
    return span < kMaxDistance ? static_cast<uint32_t>(span) : kMaxDistance;
  }

  // Adds every position before `pos` not yet in the chains (those with 4 bytes of data).
  void InsertUpTo(uint64_t pos);
  // Marks positions before `pos` as handled without adding them (fast levels skip the
  // inside of long matches).
  void SkipTo(uint64_t pos) {
    if (pos > inserted_) inserted_ = pos;
  }

  // Walks the chain of pos (which must not be inserted yet) and stores, in *found, the
  // nearest match of each new greatest length >= 3, up to max_length. Returns their count.
  int FindMatches(uint64_t pos, uint32_t max_length, int max_chain, uint32_t nice_length,
                  LzMatch* found, int max_found) const;
  // Nearest earlier occurrence of the two bytes at pos within 256 bytes, or 0.
  uint32_t FindPair(uint64_t pos) const;

  // Length of the common prefix of pos and pos - distance, up to max_length.
  uint32_t MatchLength(uint64_t pos, uint32_t distance, uint32_t max_length) const {
    const uint8_t* a = At(pos);
    const uint8_t* b = a - distance;
    uint32_t n = 0;
    while (n + 8 <= max_length) {
      uint64_t x;
      uint64_t y;
      memcpy(&x, a + n, 8);
      memcpy(&y, b + n, 8);
      if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
      n += 8;
    }
    while (n < max_length && a[n] == b[n]) ++n;
    return n;
  }

 private:
  // Chains link positions with equal 4-byte prefixes; 3-byte matches come from a table of
  // the last position of each 3-byte hash, which keeps the chains short on binary data.
  static uint32_t Mix4(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v * 2654435761u;
  }
  uint32_t Hash4(const uint8_t* p) const { return Mix4(p) >> (32 - hash_bits_); }
  // Bucket entries: the position modulo the window size in the low 22 bits, and 10 more
  // bits of the hash above them, so that most foreign entries are rejected without reading
  // the buffer (which would miss the cache).
  uint32_t BucketTag(uint32_t mix) const { return ((mix >> (22 - hash_bits_)) & 0x3FF) << 22; }
  static uint32_t Value3(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
  static uint32_t Hash3(const uint8_t* p) { return (Value3(p) * 2654435761u) >> (32 - kTripleBits); }
  static constexpr int kTripleBits = 16;

  // Sizes the tables for the history now held (allocating them the first time).
  void FitTables();

  int FindInBuckets(uint64_t pos, uint32_t max_length, uint32_t nice_length, uint32_t best, LzMatch* found,
                    int count, int max_found) const;

  const int full_bits_;  // hash bits of the full-sized tables
  int hash_bits_ = 0;    // of the tables now allocated; 0 before the first data
  const int ways_;
  std::vector<uint8_t> buffer_;
  uint64_t base_ = 0;           // stream offset of buffer_[0]
  size_t length_ = 0;           // valid bytes in buffer_
  size_t waiting_ = 0;          // input after them, not yet appended
  uint64_t history_start_ = 0;  // first stream offset that may be referenced
  uint64_t inserted_ = 0;       // positions below this are handled
  // Chains hold the low 32 bits of stream offsets; any candidate is checked against the
  // distance range and compared byte by byte, so stale entries are harmless.
  std::vector<uint32_t> head_;
  std::vector<uint32_t> chain_;   // indexed by position modulo the window size
  std::vector<uint32_t> buckets_; // ways_ entries per hash, a ring with its next slot in fill_
  std::vector<uint8_t> fill_;
  struct Triple {
    uint32_t pos_plus_one;  // 0: empty
    uint32_t value;         // the three bytes, so that collisions cost no buffer read
  };
  std::vector<Triple> triples_;  // last position of each 3-byte hash
  std::vector<uint32_t> pairs_;   // last position of each two-byte value, plus one
};

}  // namespace vyk
