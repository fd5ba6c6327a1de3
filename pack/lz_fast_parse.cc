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

// Table entries: the position modulo twice the window size in the low 23 bits (so that a
// distance of the whole window stays apart from 0), and above them 9 bits of a second hash
// of the same 4 bytes. A candidate whose bits differ holds other bytes: it is rejected
// without reading the buffer, where it would most likely miss the cache.
constexpr int kFastTagShift = 23;
constexpr uint32_t kFastPositionMask = (uint32_t{1} << kFastTagShift) - 1;
static_assert(kMaxDistance <= kFastPositionMask);

uint32_t FastEntry(uint32_t word, uint64_t pos) {
  return ((word * 0x85EBCA77u) & ~kFastPositionMask) | (static_cast<uint32_t>(pos) & kFastPositionMask);
}

// Table index of 4 bytes: the top bits of their product with a constant.
uint32_t FastIndex(uint32_t word, int shift) { return (word * 2654435761u) >> shift; }

}  // namespace

uint32_t LzEncoderState::FastHash(uint32_t word) const { return FastIndex(word, 32 - params_.fast_hash_bits); }

void LzEncoderState::FastInsertRange(uint64_t from, uint64_t to) {
  const uint64_t last = finder_.end() >= 4 ? finder_.end() - 4 : 0;
  if (to > last + 1) to = last + 1;
  // Read once: the stores into the table could otherwise be taken to change them.
  const int shift = 32 - params_.fast_hash_bits;
  uint32_t* const table = fast_table_.data();
  const uint8_t* const from_byte = finder_.At(from);
  for (uint64_t p = from; p < to; ++p) {
    const uint32_t word = Load32(from_byte + (p - from));
    table[FastIndex(word, shift)] = FastEntry(word, p);
  }
}

// Starts loading the bytes of pos's candidate when its tag says it may match.
void LzEncoderState::FastPrefetch(uint64_t pos, uint32_t max_distance) const {
  const uint8_t* here = finder_.At(pos);
  const uint32_t word = Load32(here);
  const uint32_t entry = FastEntry(word, pos);
  const uint32_t candidate = fast_table_[FastHash(word)];
  const uint32_t d = (entry - candidate) & kFastPositionMask;
  if (((candidate ^ entry) >> kFastTagShift) == 0 && d <= max_distance) __builtin_prefetch(here - d);
}

// The same for the two positions from pos on, where the parse continues after a match.
void LzEncoderState::FastPrefetchFrom(uint64_t pos, uint64_t oldest) const {
  if (pos + 5 > finder_.end()) return;
  const uint64_t reach = pos - oldest;
  FastPrefetch(pos, reach < kMaxDistance ? static_cast<uint32_t>(reach) : kMaxDistance);
  FastPrefetch(pos + 1, reach < kMaxDistance ? static_cast<uint32_t>(reach) + 1 : kMaxDistance);
}

// Longest match at pos from the hash table (which then holds pos), and from the two most
// recent distances. Returns the length (0: none worth taking) and sets *distance and *form.
uint32_t LzEncoderState::FastMatchAt(uint64_t pos, uint32_t max_length, uint32_t max_distance, uint32_t* distance,
                                     LzForm* form) {
  const uint8_t* here = finder_.At(pos);
  const uint32_t word = Load32(here);
  const uint32_t h = FastHash(word);
  const uint32_t entry = FastEntry(word, pos);
  const uint32_t candidate = fast_table_[h];
  fast_table_[h] = entry;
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
  if (((candidate ^ entry) >> kFastTagShift) != 0) return best;
  const uint32_t d = (entry - candidate) & kFastPositionMask;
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
  // The oldest position a match may reach back to does not move while parsing.
  const uint64_t oldest = pos - finder_.MaxDistance(pos);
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
    const uint32_t max_distance = pos - oldest < kMaxDistance ? static_cast<uint32_t>(pos - oldest) : kMaxDistance;
    uint32_t distance = 0;
    LzForm form = LzForm::kLiteral;
    // The positions after this one are most often looked at next: start loading the bytes of
    // the candidate two ahead, the cache miss that dominates this parse (the one ahead was
    // started one position earlier), and the table slot four ahead. The lookahead below
    // does not do this: after it the parse most often goes on past the match.
    if (pos + 8 <= end) {
      FastPrefetch(pos + 2, max_distance + 2);
      __builtin_prefetch(fast_table_.data() + FastHash(Load32(finder_.At(pos + 4))), 1);
    }
    uint32_t length = FastMatchAt(pos, max_length, max_distance, &distance, &form);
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
    // Where the parse goes on after this match: start loading its candidates now, while the
    // lookahead and the insertions below run.
    FastPrefetchFrom(pos + length, oldest);
    bool next_inserted = false;
    // One step of lookahead: a clearly longer match at the next byte takes the lead. Not after
    // a match at a recent distance: that one codes without distance bits, and a new match
    // one byte later rarely pays for its own.
    if (params_.fast_lazy && length < params_.good_length && form == LzForm::kLong && stop - pos > 4 &&
        pos + 1 < limit) {
      uint32_t next_distance = 0;
      LzForm next_form = LzForm::kLiteral;
      const uint32_t next_max = max_length - 1;
      const uint32_t next_max_distance = max_distance < kMaxDistance ? max_distance + 1 : kMaxDistance;
      uint32_t next = FastMatchAt(pos + 1, next_max, next_max_distance, &next_distance, &next_form);
      next_inserted = true;  // the lookahead put it into the table
      if (next > length) {
        PushLiteral(pos);
        ++pos;
        length = next;
        distance = next_distance;
        form = next_form;
        next_inserted = false;
        FastPrefetchFrom(pos + length, oldest);
      }
    }
    const uint64_t match_end = pos + length;
    PushMatch(pos, {length, distance, form, 0});
    // Inner positions go into the table for short matches; of a long one, only its last
    // few, where the next match is likely to start.
    if (length <= params_.max_insert) {
      FastInsertRange(pos + (next_inserted ? 2 : 1), match_end);
    } else {
      FastInsertRange(match_end - 3, match_end);
    }
    pos = match_end;
  }
  stream_pos_ = pos;
}

}  // namespace vyk
