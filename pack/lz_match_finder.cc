#include "pack/lz_match_finder.h"

namespace vyk {

LzMatchFinder::LzMatchFinder(int hash_bits)
    : hash_bits_(hash_bits),
      buffer_(kCapacity + kSlack, 0),
      head_(size_t{1} << hash_bits, 0),
      chain_(kWindowSize, 0),
      triples_(size_t{1} << kTripleBits, 0),
      pairs_(65536, 0) {}

void LzMatchFinder::Reset(uint64_t stream_pos) {
  base_ = stream_pos;
  length_ = 0;
  history_start_ = stream_pos;
  inserted_ = stream_pos;
}

void LzMatchFinder::Slide(uint64_t keep_from) {
  uint64_t from = keep_from >= base_ + kWindowSize ? keep_from - kWindowSize : base_;
  if (from < history_start_) from = history_start_ > base_ ? history_start_ : base_;
  size_t drop = static_cast<size_t>(from - base_);
  if (drop == 0) return;
  memmove(buffer_.data(), buffer_.data() + drop, length_ - drop);
  length_ -= drop;
  base_ = from;
}

void LzMatchFinder::Append(const uint8_t* data, size_t size) {
  memcpy(buffer_.data() + length_, data, size);
  length_ += size;
}

void LzMatchFinder::InsertUpTo(uint64_t pos) {
  uint64_t limit = end() >= 3 ? end() - 3 : 0;
  if (pos > limit) pos = limit;
  for (uint64_t p = inserted_; p < pos; ++p) {
    const uint8_t* s = At(p);
    uint32_t h = Hash4(s);
    uint32_t p32 = static_cast<uint32_t>(p);
    chain_[p32 & (kWindowSize - 1)] = head_[h];
    head_[h] = p32;
    triples_[Hash3(s)] = p32 + 1;
    pairs_[s[0] | (s[1] << 8)] = p32 + 1;
  }
  if (pos > inserted_) inserted_ = pos;
}

int LzMatchFinder::FindMatches(uint64_t pos, uint32_t max_length, int max_chain, uint32_t nice_length,
                               LzMatch* found, int max_found) const {
  if (max_length < 3 || pos + 3 > end()) return 0;
  const uint32_t max_distance = MaxDistance(pos);
  const uint32_t p32 = static_cast<uint32_t>(pos);
  const uint8_t* here = At(pos);
  uint32_t best = 2;
  int count = 0;
  uint32_t stored = triples_[Hash3(here)];
  if (stored != 0) {
    uint32_t distance = p32 - (stored - 1);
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
  uint32_t cand = head_[Hash4(here)];
  uint32_t last_distance = 0;
  for (int steps = 0; steps < max_chain; ++steps) {
    uint32_t distance = p32 - cand;
    // Chains run towards older positions; anything else is a stale entry.
    if (distance <= last_distance || distance > max_distance) break;
    last_distance = distance;
    const uint8_t* there = here - distance;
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

uint32_t LzMatchFinder::FindPair(uint64_t pos) const {
  if (pos + 2 > end()) return 0;
  const uint8_t* s = At(pos);
  uint32_t stored = pairs_[s[0] | (s[1] << 8)];
  if (stored == 0) return 0;
  uint32_t distance = static_cast<uint32_t>(pos) - (stored - 1);
  if (distance == 0 || distance > kMaxShortDistance || distance > MaxDistance(pos)) return 0;
  if (s[-static_cast<int64_t>(distance)] != s[0] || s[1 - static_cast<int64_t>(distance)] != s[1]) return 0;
  return distance;
}

}  // namespace vyk
