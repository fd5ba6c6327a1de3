/*
 * Keeps a sliding buffer of recent stream bytes and tables that lead from the bytes at a position
 * to earlier positions that began alike. Input waits behind the history until AppendStaged makes
 * it history; InsertUpTo then enters positions into the tables, and the searches only read them. A
 * position is to be searched before it is inserted. Tables hold stream positions, not buffer
 * offsets, so Slide moves bytes without touching them, and candidates are checked against
 * MaxDistance and the buffer's own bytes.
 */
#include "pack/lz_match_finder.h"

namespace vyk {

LzMatchFinder::LzMatchFinder(int hash_bits, int bucket_ways)
    : full_bits_(hash_bits),
      ways_(bucket_ways),
      buffer_(kSlack, 0),
      triples_(size_t{1} << kTripleBits, Triple{0, 0}),
      pairs_(65536, 0) {}

// The tables keep their old entries: MaxDistance now counts from stream_pos, and candidates that
// still fall in range are compared with the new bytes. Waiting input is dropped.
void LzMatchFinder::Reset(uint64_t stream_pos) {
  base_ = stream_pos;
  length_ = 0;
  waiting_ = 0;
  history_start_ = stream_pos;
  inserted_ = stream_pos;
}

// Positions stay valid across a slide, but pointers from At, WaitingBytes or StageSpace then
// address other bytes. The new start must not pass end(), since length_ is unsigned, nor a
// position still to be inserted.
void LzMatchFinder::Slide(uint64_t keep_from) {
  uint64_t from = keep_from >= base_ + kWindowSize ? keep_from - kWindowSize : base_;
  if (from < history_start_) from = history_start_ > base_ ? history_start_ : base_;
  size_t drop = static_cast<size_t>(from - base_);
  if (drop == 0) return;
  memmove(buffer_.data(), buffer_.data() + drop, length_ + waiting_ - drop);
  length_ -= drop;
  base_ = from;
}

uint8_t* LzMatchFinder::StageSpace(size_t want, size_t* got) {
  const size_t free = Room() - waiting_;
  *got = want < free ? want : free;
  // The buffer grows with the data it holds, so that an encoder of a little data (a filter
  // trial, a small entry) does not clear megabytes it never uses.
  const size_t need = length_ + waiting_ + *got + kSlack;
  // Growing moves the buffer, so earlier pointers into it die here. From the initial 16 bytes,
  // staging 100 needs 116, more than the doubled 32, so 116 is taken.
  if (need > buffer_.size()) {
    size_t grown = buffer_.size() * 2;
    if (grown < need) grown = need;
    if (grown > kCapacity + kSlack) grown = kCapacity + kSlack;
    buffer_.resize(grown, 0);
  }
  return buffer_.data() + length_ + waiting_;
}

void LzMatchFinder::AppendStaged(size_t size) {
  waiting_ -= size;
  length_ += size;
  // Tables are first allocated here, with the first data; buckets are looked at again on each
  // append until they reach full size.
  if (hash_bits_ < full_bits_) FitTables();
}

// The size must fit in Room(), because the whole of it is copied whatever StageSpace grants.
void LzMatchFinder::Append(const uint8_t* data, size_t size) {
  if (size == 0) return;
  size_t got = 0;
  memcpy(StageSpace(size, &got), data, size);
  waiting_ += size;
  AppendStaged(size);
}

void LzMatchFinder::FitTables() {
  if (ways_ == 0) {
    // Chains need an entry for every position of the window in any case.
    head_.assign(size_t{1} << full_bits_, 0);
    chain_.assign(kWindowSize, 0);
    hash_bits_ = full_bits_;
    return;
  }
  // Room for four times the history, or the full size.
  const uint64_t oldest = history_start_ > base_ ? history_start_ : base_;
  // With 4 ways, 65536 bytes of history want 65536 buckets, so 16 bits. At 100000 bytes the loop
  // gives 17, which the step below raises to 19 if full_bits_ allows.
  const uint64_t want = 4 * (end() - oldest) / static_cast<uint64_t>(ways_);
  int bits = 10;
  while (bits < full_bits_ && (uint64_t{1} << bits) < want) ++bits;
  if (hash_bits_ != 0 && bits <= hash_bits_) return;
  if (hash_bits_ != 0 && bits < full_bits_) bits = bits + 2 < full_bits_ ? bits + 2 : full_bits_;  // grow in big steps
  hash_bits_ = bits;
  buckets_.assign((size_t{1} << bits) * static_cast<size_t>(ways_), 0);
  fill_.assign(size_t{1} << bits, 0);
  // Positions already inserted go in again, into the new tables.
  if (inserted_ > oldest) inserted_ = oldest;
}

void LzMatchFinder::InsertUpTo(uint64_t pos) {
  // Hashing reads 4 bytes: with data at 0 to 9 the limit is 7, and position 6 is the last to go
  // in. The final three stay pending, as inserted_ stops at the limit, and enter once more data
  // follows.
  uint64_t limit = end() >= 3 ? end() - 3 : 0;
  if (pos > limit) pos = limit;
  for (uint64_t p = inserted_; p < pos; ++p) {
    const uint8_t* s = At(p);
    uint32_t p32 = static_cast<uint32_t>(p);
    if (ways_ == 0) {
      uint32_t h = Hash4(s);
      // The ring slot still holds the position one window back, which is overwritten; positions
      // must go in ascending order for links to run from newer to older.
      chain_[p32 & (kWindowSize - 1)] = head_[h];
      head_[h] = p32;
    } else {
      uint32_t mix = Mix4(s);
      uint32_t h = mix >> (32 - hash_bits_);
      uint8_t slot = fill_[h];
      buckets_[static_cast<size_t>(h) * ways_ + slot] = (p32 & (kWindowSize - 1)) | BucketTag(mix);
      // With 4 ways the slot after 3 is 0, so the next insertion replaces the oldest entry.
      fill_[h] = static_cast<uint8_t>(slot + 1 == ways_ ? 0 : slot + 1);
    }
    triples_[Hash3(s)] = {p32 + 1, Value3(s)};
    pairs_[s[0] | (s[1] << 8)] = p32 + 1;
  }
  if (pos > inserted_) inserted_ = pos;
}

// Tries the 3-byte table first, then the chain or bucket for longer matches. Lengths in found
// strictly increase, so the last is the longest; when found is full, a longer match replaces the
// last one. max_found must be at least 1.
int LzMatchFinder::FindMatches(uint64_t pos, uint32_t max_length, int max_chain, uint32_t nice_length,
                               LzMatch* found, int max_found) const {
  if (max_length < 3 || pos + 3 > end()) return 0;
  const uint32_t max_distance = MaxDistance(pos);
  const uint32_t p32 = static_cast<uint32_t>(pos);
  const uint8_t* here = At(pos);
  if (pos + 5 <= end()) {
    // The parse usually asks for the next position soon: start its table loads now.
    uint32_t h = Hash4(here + 1);
    if (ways_ != 0) {
      __builtin_prefetch(buckets_.data() + static_cast<size_t>(h) * ways_);
      __builtin_prefetch(fill_.data() + h);
    } else {
      __builtin_prefetch(head_.data() + h);
    }
    __builtin_prefetch(triples_.data() + Hash3(here + 1));
  }
  uint32_t best = 2;
  int count = 0;
  const Triple& triple = triples_[Hash3(here)];
  if (triple.pos_plus_one != 0 && triple.value == Value3(here)) {
    uint32_t distance = p32 - (triple.pos_plus_one - 1);
    if (distance != 0 && distance <= max_distance) {
      uint32_t length = MatchLength(pos, distance, max_length);
      if (length >= 3) {
        best = length;
        found[count++] = {length, distance};
        if (length >= nice_length || length >= max_length) return count;
      }
    }
  }
  if (max_length < 4 || pos + 4 > end()) return count;
  if (ways_ != 0) return FindInBuckets(pos, max_length, nice_length, best, found, count, max_found);
  uint32_t cand = head_[Hash4(here)];
  // Starting from 0 also ends the walk at once if pos itself is the head, and a candidate newer
  // than pos wraps to a huge distance.
  uint32_t last_distance = 0;
  for (int steps = 0; steps < max_chain; ++steps) {
    uint32_t distance = p32 - cand;
    // Chains run towards older positions; anything else is a stale entry.
    if (distance <= last_distance || distance > max_distance) break;
    last_distance = distance;
    const uint8_t* there = here - distance;
    // Only a candidate that agrees at index best can be longer. That index stays below max_length,
    // since reaching max_length ends the search.
    if (there[best] == here[best] && there[0] == here[0]) {
      uint32_t length = MatchLength(pos, distance, max_length);
      if (length > best) {
        best = length;
        if (count == max_found) --count;
        found[count++] = {length, distance};
        if (length >= nice_length || length >= max_length) break;
      }
    }
    cand = chain_[cand & (kWindowSize - 1)];
  }
  return count;
}

int LzMatchFinder::FindInBuckets(uint64_t pos, uint32_t max_length, uint32_t nice_length, uint32_t best,
                                 LzMatch* found, int count, int max_found) const {
  const uint32_t max_distance = MaxDistance(pos);
  const uint32_t p32 = static_cast<uint32_t>(pos);
  const uint8_t* here = At(pos);
  const uint32_t mix = Mix4(here);
  const uint32_t h = mix >> (32 - hash_bits_);
  const uint32_t tag = BucketTag(mix);
  const uint32_t* bucket = buckets_.data() + static_cast<size_t>(h) * ways_;
  int slot = fill_[h];
  // Newest first: the slot before the next free one. An entry older than the window gives
  // some distance inside it, which the byte comparison then rejects; distance 0 stands for
  // exactly one window back and is skipped.
  for (int i = 0; i < ways_; ++i) {
    // With 4 ways and fill_ at 1, the order is 0, 3, 2, 1.
    slot = slot == 0 ? ways_ - 1 : slot - 1;
    uint32_t entry = bucket[slot];
    if ((entry & 0xFFC00000u) != tag) continue;
    // The subtraction works across the wrap: position 4194310 has low bits 6, and an entry of
    // 4194300 gives distance 10.
    uint32_t distance = (p32 - entry) & (kWindowSize - 1);
    if (distance == 0 || distance > max_distance) continue;
    const uint8_t* there = here - distance;
    if (there[best] != here[best] || there[0] != here[0]) continue;
    uint32_t length = MatchLength(pos, distance, max_length);
    if (length > best) {
      best = length;
      if (count == max_found) --count;
      found[count++] = {length, distance};
      if (length >= nice_length || length >= max_length) break;
    }
  }
  return count;
}

uint32_t LzMatchFinder::FindPair(uint64_t pos) const {
  if (pos + 2 > end()) return 0;
  const uint8_t* s = At(pos);
  uint32_t stored = pairs_[s[0] | (s[1] << 8)];
  if (stored == 0) return 0;
  uint32_t distance = static_cast<uint32_t>(pos) - (stored - 1);
  if (distance == 0 || distance > kMaxShortDistance || distance > MaxDistance(pos)) return 0;
  // The casts make the index negative; an unsigned 32-bit distance would wrap to a large positive
  // offset.
  if (s[-static_cast<int64_t>(distance)] != s[0] || s[1 - static_cast<int64_t>(distance)] != s[1]) return 0;
  return distance;
}

}  // namespace vyk
