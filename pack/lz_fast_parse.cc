// The parser of the fast levels: one small hash table of the last position of each 4-byte
// hash (small enough to stay in the cache), the two most recent distances tried first, greedy
// or one-step lazy choice by match length, and few insertions inside matches. Blocks are cut
// at a fixed number of tokens rather than by estimated cost.
#include <cstring>

#include "pack/lz_encoder_state.h"

namespace vyk {

namespace {

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// A new distance costs a distance slot and up to 18 extra bits; at a far distance four bytes
// are barely cheaper than four literals.
constexpr uint32_t kFarForShortMatch = 1 << 16;

}  // namespace

uint32_t LzEncoderState::FastHash(const uint8_t* p) const {
  return (Load32(p) * 2654435761u) >> (32 - params_.fast_hash_bits);
}

void LzEncoderState::FastInsertRange(uint64_t from, uint64_t to) {
  const uint64_t last = finder_.end() >= 4 ? finder_.end() - 4 : 0;
  if (to > last + 1) to = last + 1;
  for (uint64_t p = from; p < to; ++p) fast_table_[FastHash(finder_.At(p))] = static_cast<uint32_t>(p);
}

// Longest match at pos from the hash table (which then holds pos), and from the two most
// recent distances. Returns the length (0: none worth taking) and sets *distance and *form.
uint32_t LzEncoderState::FastMatchAt(uint64_t pos, uint32_t max_length, uint32_t* distance, LzForm* form) {
  const uint8_t* here = finder_.At(pos);
  const uint32_t word = Load32(here);
  const uint32_t h = (word * 2654435761u) >> (32 - params_.fast_hash_bits);
  const uint32_t candidate = fast_table_[h];
  fast_table_[h] = static_cast<uint32_t>(pos);
  const uint32_t max_distance = finder_.MaxDistance(pos);
  if (pos + 5 <= finder_.end()) {
    // The next position is looked at next, most often: start loading its candidate's bytes,
    // the cache miss that dominates this parse.
    const uint32_t ahead = static_cast<uint32_t>(pos + 1) - fast_table_[FastHash(here + 1)];
    if (ahead <= max_distance) __builtin_prefetch(here + 1 - ahead);
  }

  uint32_t best = 0;
  const uint32_t recent = parse_state_.recent[0];
  if (recent != 0 && recent <= max_distance && Load32(here - recent) == word) {
    best = finder_.MatchLength(pos, recent, max_length < kMaxRepeatLength ? max_length : kMaxRepeatLength);
    *distance = recent;
    *form = LzForm::kRepeat0;
    // The previous match once more is a single symbol: what a long run of one byte or one
    // pattern is made of.
    const uint32_t last = parse_state_.last_length;
    if (last == best && recent == parse_state_.last_distance) {
      best = last;
      *form = LzForm::kRepeatLast;
    }
    if (best >= params_.nice_length) return best;
  }
  const uint32_t second = parse_state_.recent[1];
  if (best == 0 && second != 0 && second != recent && second <= max_distance && Load32(here - second) == word) {
    // The distance before it is as cheap, and as common in tables of fixed-size records.
    best = finder_.MatchLength(pos, second, max_length < kMaxRepeatLength ? max_length : kMaxRepeatLength);
    *distance = second;
    *form = LzForm::kRepeat1;
    if (best >= params_.nice_length) return best;
  }
  const uint32_t d = static_cast<uint32_t>(pos) - candidate;
  if (d == 0 || d > max_distance || d == recent || d == second || Load32(here - d) != word) return best;
  const uint32_t longest = kMaxLongCoded + LongBonus(d);
  uint32_t length = finder_.MatchLength(pos, d, max_length < longest ? max_length : longest);
  if (length < kMinLongCoded + LongBonus(d) || (length == 4 && d >= kFarForShortMatch)) return best;
  // The recent distance needs no distance bits: a new one must be two bytes longer to win.
  if (length >= best + 2) {
    best = length;
    *distance = d;
    *form = LzForm::kLong;
  }
  return best;
}

void LzEncoderState::ParseFast(uint64_t limit, size_t max_tokens) {
  const size_t target = tokens_.size() + max_tokens;
  const uint64_t end = finder_.end();
  uint64_t pos = stream_pos_;
  uint64_t record = NextRecordPos();
  uint32_t misses = 0;  // positions without a match since the last one
  while (pos < limit && tokens_.size() < target) {
    if (pos == record) {
      PushRecordsAt(pos);
      record = NextRecordPos();
    }
    // No match may run into the next filter record, nor past the data.
    const uint64_t stop = record < end ? record : end;
    if (stop - pos < 4) {
      PushLiteral(pos);
      ++pos;
      continue;
    }
    const uint32_t max_length = stop - pos < kMaxMatch ? static_cast<uint32_t>(stop - pos) : kMaxMatch;
    uint32_t distance = 0;
    LzForm form = LzForm::kLiteral;
    uint32_t length = FastMatchAt(pos, max_length, &distance, &form);
    if (length == 0) {
      // Data without matches is passed over faster the longer it lasts (its positions are
      // not hashed); the step never reaches past the segment, the data or a record.
      ++misses;
      uint64_t step = 1 + (misses >> 5);
      if (step > stop - pos - 3) step = stop - pos - 3;
      if (step > limit - pos) step = limit - pos;
      for (uint64_t k = 0; k < step; ++k) PushLiteral(pos + k);
      pos += step;
      continue;
    }
    misses = 0;
    if (params_.fast_lazy && length < params_.good_length && stop - pos > 4 && pos + 1 < limit) {
      // One step of lookahead: a clearly longer match at the next byte takes the lead.
      uint32_t next_distance = 0;
      LzForm next_form = LzForm::kLiteral;
      const uint32_t next_max = max_length - 1;
      uint32_t next = FastMatchAt(pos + 1, next_max, &next_distance, &next_form);
      if (next > length + (next_form == LzForm::kLong && form != LzForm::kLong ? 1u : 0u)) {
        PushLiteral(pos);
        ++pos;
        length = next;
        distance = next_distance;
        form = next_form;
      }
    }
    PushMatch(pos, {length, distance, form, 0});
    // Inner positions go into the table for short matches; of a long one, only its last
    // few, where the next match is likely to start.
    const uint64_t match_end = pos + length;
    if (length <= params_.max_insert) {
      FastInsertRange(pos + 1, match_end);
    } else {
      FastInsertRange(match_end - 3, match_end);
    }
    pos = match_end;
  }
  stream_pos_ = pos;
}

}  // namespace vyk
