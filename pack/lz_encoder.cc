#include "pack/lz_encoder.h"

#include <algorithm>
#include <cstring>

#include "pack/lz_encoder_state.h"
#include "pack/progress.h"

namespace vyk {

namespace {

LzLevelParams ParamsForLevel(int level) {
  switch (level <= 1 ? 1 : level >= 5 ? 5 : level) {
    // Level 1 is the fast parser with a table of 2^16 positions (the finder then keeps only
    // the history, its own table is a token one): nice_length ends the search, good_length
    // bounds the lazy step, max_insert the matches whose inner positions are hashed; blocks
    // of 32768 tokens, table headers planned in one round.
    case 1:
      return {0, 32, 0, 16, 16, 10, 1, 32768, 16, true, 1};
    // Chains over a 4 MiB window miss the cache at almost every step, so the middle levels
    // use buckets instead; ways << hash_bits is at least the window size, so that every
    // position of the window can still be found.
    case 2:
      return {8, 64, 1, 8, 64, 19, 8, 16384};
    case 3:
      return {24, 128, 1, 8, kMaxMatch, 18, 24, 8192};
    case 4:
      return {64, kMaxMatch, 1, 32, kMaxMatch, 17, 64, 8192};
    // Level 5 walks chains (every position of the window can be reached) with one step of
    // lookahead; past 48 steps a chain's cache misses cost far more than its rare longer
    // matches save. A match of the longest length that distances below 8 KiB allow ends the
    // search and the lookahead (going on for the two bytes more of far distances made the
    // output of programs larger, not smaller).
    default:
      return {48, kMaxLongCoded, 1, 16, kMaxMatch, 20, 0, 4096};
  }
}

}  // namespace

LzEncoder::LzEncoder(const LzOptions& options) : state_(new LzEncoderState(options)) {}
LzEncoder::~LzEncoder() = default;

void LzEncoder::CompressEntry(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>* out,
                              const std::vector<LzFilterRecord>* records) {
  state_->BeginEntry(solid, out, records);
  state_->Feed(data, size);
  state_->End();
}

void LzEncoder::BeginEntry(bool solid, std::vector<uint8_t>* out, const std::vector<LzFilterRecord>* records) {
  state_->BeginEntry(solid, out, records);
}
void LzEncoder::Feed(const uint8_t* data, size_t size) { state_->Feed(data, size); }
uint8_t* LzEncoder::InputSpace(size_t want, size_t* got) { return state_->InputSpace(want, got); }
void LzEncoder::FeedInput(size_t size) { state_->FeedInput(size); }
void LzEncoder::End() { state_->End(); }
void LzEncoder::BeginHistory(bool solid) { state_->BeginHistory(solid); }
void LzEncoder::Discard() { state_->Discard(); }
uint64_t LzEncoder::ParsedBytes() const { return state_->ParsedBytes(); }
uint64_t LzEncoder::EstimatedBytes(uint64_t written) const { return written + state_->PendingBytes(); }

const LzStats& LzEncoder::stats() const { return state_->stats(); }

void LzEncoder::AppendHistory(const uint8_t* data, size_t size, bool solid) {
  state_->BeginHistory(solid);
  state_->Feed(data, size);
  state_->End();
}
void LzEncoder::WriteNewBlockMark(std::vector<uint8_t>* out) { state_->WriteNewBlockMark(out); }
void LzEncoder::History(const uint8_t** data, size_t* size) const { state_->History(data, size); }
void LzEncoder::set_progress(ProgressMeter* progress) { state_->set_progress(progress); }

LzEncoderState::LzEncoderState(const LzOptions& options)
    : options_(options),
      params_(ParamsForLevel(options.level)),
      finder_(params_.hash_bits, params_.bucket_ways),
      fast_table_(params_.fast_hash_bits > 0 ? size_t{1} << params_.fast_hash_bits : 0, 0) {
  finder_.Reset(0);
}

uint64_t LzEncoderState::NextRecordPos() const {
  if (records_ == nullptr || next_record_ >= records_->size()) return UINT64_MAX;
  return entry_start_ + (*records_)[next_record_].offset;
}

void LzEncoderState::PushRecordsAt(uint64_t pos) {
  while (NextRecordPos() == pos) {
    PushFilter(pos, static_cast<uint32_t>(next_record_));
    ++next_record_;
  }
}

void LzEncoderState::BeginEntry(bool solid, std::vector<uint8_t>* out,
                                const std::vector<LzFilterRecord>* records) {
  records_ = records;
  next_record_ = 0;
  entry_start_ = stream_pos_;
  entry_writer_ = std::make_unique<LzBitWriter>(out);
  writer_ = entry_writer_.get();
  if (!solid) ResetStream();
  first_block_of_entry_ = true;
  ClearTokens();
  pending_count_ = 0;
  pending_stats_ = LzBlockStats();
  pending_bits_ = 0;
  DropStaged();
  mode_ = Mode::kCompress;
}

void LzEncoderState::BeginHistory(bool solid) {
  if (!solid) ResetStream();
  DropStaged();
  mode_ = Mode::kHistory;
}

void LzEncoderState::Feed(const uint8_t* data, size_t size) {
  // The piece is read where it is: what the finder takes now is copied straight into its
  // buffer, and only the rest is kept.
  input_ = data;
  input_size_ = size;
  if (mode_ == Mode::kCompress) Pump(false);
  if (mode_ == Mode::kHistory) PumpHistory(false);
  KeepInput();
}

uint8_t* LzEncoderState::InputSpace(size_t want, size_t* got) {
  *got = 0;
  // Bytes put in the finder's free part would come before those spilled.
  if (mode_ == Mode::kIdle || spill_pos_ < spill_.size()) return nullptr;
  return finder_.StageSpace(want, got);
}

void LzEncoderState::FeedInput(size_t size) {
  finder_.Staged(size);
  if (mode_ == Mode::kCompress) Pump(false);
  if (mode_ == Mode::kHistory) PumpHistory(false);
}

void LzEncoderState::KeepInput() {
  // Into the finder's free part, in order: spilled bytes first, then the piece's.
  while (spill_pos_ < spill_.size()) {
    size_t got = 0;
    uint8_t* to = finder_.StageSpace(spill_.size() - spill_pos_, &got);
    if (got == 0) break;
    memcpy(to, spill_.data() + spill_pos_, got);
    finder_.Staged(got);
    spill_pos_ += got;
  }
  if (spill_pos_ == spill_.size()) {
    spill_.clear();
    spill_pos_ = 0;
    if (input_size_ > 0) {
      size_t got = 0;
      uint8_t* to = finder_.StageSpace(input_size_, &got);
      memcpy(to, input_, got);
      finder_.Staged(got);
      input_ += got;
      input_size_ -= got;
    }
  }
  // Only when the finder is full and may not move yet (rare: before the first prices).
  if (input_size_ > 0) {
    if (spill_pos_ > 0) {
      spill_.erase(spill_.begin(), spill_.begin() + static_cast<std::ptrdiff_t>(spill_pos_));
      spill_pos_ = 0;
    }
    spill_.insert(spill_.end(), input_, input_ + input_size_);
  }
  input_ = nullptr;
  input_size_ = 0;
}

void LzEncoderState::DropStaged() {
  finder_.DropWaiting();
  spill_.clear();
  spill_pos_ = 0;
  input_ = nullptr;
  input_size_ = 0;
}

void LzEncoderState::AppendStaged(size_t size) {
  const size_t waiting = std::min(size, finder_.waiting());
  finder_.AppendStaged(waiting);
  size -= waiting;
  if (size == 0) return;
  const size_t spilled = std::min(size, spill_.size() - spill_pos_);
  if (spilled > 0) finder_.Append(spill_.data() + spill_pos_, spilled);
  spill_pos_ += spilled;
  size -= spilled;
  if (size > 0) finder_.Append(input_, size);
  input_ += size;
  input_size_ -= size;
}

const uint8_t* LzEncoderState::StagedPrefix(size_t size) {
  if (finder_.waiting() >= size) return finder_.WaitingBytes();
  if (finder_.waiting() == 0 && spill_.size() - spill_pos_ >= size) return spill_.data() + spill_pos_;
  if (finder_.waiting() == 0 && spill_pos_ == spill_.size()) return input_;
  prefix_.assign(finder_.WaitingBytes(), finder_.WaitingBytes() + finder_.waiting());
  const size_t spilled = std::min(size - prefix_.size(), spill_.size() - spill_pos_);
  prefix_.insert(prefix_.end(), spill_.data() + spill_pos_, spill_.data() + spill_pos_ + spilled);
  prefix_.insert(prefix_.end(), input_, input_ + (size - prefix_.size()));
  return prefix_.data();
}

void LzEncoderState::End() {
  if (mode_ == Mode::kHistory) {
    PumpHistory(true);
    decoder_has_tables_ = false;
  } else if (mode_ == Mode::kCompress) {
    Pump(true);
    // Records at the entry's end (of empty blocks) join the last block.
    const size_t begin = tokens_.size();
    PushRecordsAt(stream_pos_);
    if (tokens_.size() > begin) AfterSegment(begin);
    EmitPending(pending_count_, true);
    writer_->AlignToByte();
    writer_ = nullptr;
    entry_writer_.reset();
    records_ = nullptr;
  }
  mode_ = Mode::kIdle;
  DropStaged();
}

void LzEncoderState::Discard() {
  ClearTokens();
  pending_count_ = 0;
  pending_stats_ = LzBlockStats();
  pending_bits_ = 0;
  writer_ = nullptr;
  entry_writer_.reset();
  records_ = nullptr;
  DropStaged();
  mode_ = Mode::kIdle;
  stream_pos_ = finder_.end();
  ResetStream();
}

// Moves the next piece of staged input into the match finder: all of the rest when it fits,
// else as much as there is room for, after sliding the buffer when the room has run low.
// False when that cannot be decided yet: more input may follow and too little is staged.
bool LzEncoderState::TakeInput(bool ended, bool emit_before_slide) {
  if (finder_.Room() < LzMatchFinder::kChunk / 2) {
    if (Staged() > finder_.Room()) {
      // Tokens may be turned back into literals until they are written, which needs their
      // bytes: write them all before the buffer moves.
      if (emit_before_slide && pending_count_ > 0) EmitPending(pending_count_, false);
      finder_.Slide(stream_pos_);
    } else if (!ended) {
      return false;
    }
  }
  const size_t room = finder_.Room();
  if (Staged() < room && !ended) return false;
  const size_t n = std::min(room, Staged());
  AppendStaged(n);
  return true;
}

void LzEncoderState::Pump(bool ended) {
  if (!have_prices_) {
    if (Staged() < 65536 && !ended) return;
    const size_t sample = std::min<size_t>(Staged(), 65536);
    prices_.SetInitial(StagedPrefix(sample), sample);
    have_prices_ = true;
  }
  const size_t segment = options_.force_block_symbols > 0 ? static_cast<size_t>(options_.force_block_symbols)
                                                          : static_cast<size_t>(params_.segment_tokens);
  constexpr uint64_t kLookahead = kMaxMatch + 2;
  for (;;) {
    if (finder_.end() - stream_pos_ < kLookahead + 1) {
      if (Staged() > 0) {
        if (!TakeInput(ended, true)) return;
      } else if (!ended) {
        return;
      }
    }
    if (Staged() == 0 && !ended) return;  // whether more input follows decides the limit
    const bool more_input = Staged() > 0;
    const uint64_t limit = more_input ? finder_.end() - kLookahead : finder_.end();
    if (stream_pos_ >= limit) {
      if (!more_input) return;
      continue;
    }
    size_t begin = tokens_.size();
    ParseSegment(limit, segment);
    AfterSegment(begin);
    if (progress_) progress_->EntryPosition(stream_pos_ - entry_start_);
  }
}

void LzEncoderState::PumpHistory(bool ended) {
  while (Staged() > 0) {
    if (!TakeInput(ended, false)) return;
    stream_pos_ = finder_.end();
    // Later LZ entries find matches into these bytes.
    finder_.InsertUpTo(stream_pos_);
  }
}

// The decoder starts over: empty window, no recent distances, no tables.
void LzEncoderState::ResetStream() {
  finder_.Reset(stream_pos_);
  parse_state_ = LzCoderState();
  coded_state_ = LzCoderState();
  decoder_has_tables_ = false;
  memset(previous_lengths_, 0, sizeof(previous_lengths_));
  headers_since_reset_ = false;
}

// ---------------------------------------------------------------------------------------
// Parser: hash-chain matches plus the recent distances, chosen by estimated bit cost with
// lazy evaluation of the next positions.

void LzEncoderState::Consider(Choice* best, uint32_t length, uint32_t distance, LzForm form) {
  if (!FormValid(form, length, distance, parse_state_)) return;
  int32_t price = static_cast<int32_t>(prices_.MatchPrice(form, length, distance));
  int32_t gain = static_cast<int32_t>(length * prices_.literal_average) - price;
  if (options_.force_all_symbols) forced_options_.push_back({length, distance, form, gain});
  if (gain > best->gain) *best = {length, distance, form, gain};
}

LzEncoderState::Choice LzEncoderState::BestAt(uint64_t pos, int max_chain) {
  Choice best;
  uint64_t available = finder_.end() - pos;
  // A filter block begins at the next record: no match may run into it.
  const uint64_t record = NextRecordAfter(pos);
  if (record - pos < available) available = record - pos;
  const uint32_t max_length = available < kMaxMatch ? static_cast<uint32_t>(available) : kMaxMatch;
  if (max_length < 2) return best;
  const uint32_t max_distance = finder_.MaxDistance(pos);
  const bool forced = options_.force_all_symbols;
  forced_options_.clear();

  uint32_t longest_repeat = 0;
  for (int n = 0; n < 4; ++n) {
    uint32_t distance = parse_state_.recent[n];
    if (distance == 0 || distance > max_distance) continue;
    bool seen = false;
    for (int m = 0; m < n; ++m) seen |= parse_state_.recent[m] == distance;
    if (seen) continue;
    uint32_t length = finder_.MatchLength(pos, distance, max_length);
    if (length < 2) continue;
    longest_repeat = std::max(longest_repeat, length);
    LzForm form = static_cast<LzForm>(static_cast<int>(LzForm::kRepeat0) + n);
    Consider(&best, std::min<uint32_t>(length, kMaxRepeatLength), distance, form);
    if (distance == parse_state_.last_distance && length >= parse_state_.last_length) {
      Consider(&best, parse_state_.last_length, distance, LzForm::kRepeatLast);
    }
    if (length > kMaxRepeatLength || forced) {
      Consider(&best, std::min(length, kMaxLongCoded + LongBonus(distance)), distance, LzForm::kLong);
    }
    if (forced && distance <= kMaxShortDistance) Consider(&best, 2, distance, LzForm::kShort);
  }

  if (longest_repeat < params_.nice_length || forced) {
    LzMatch found[16];
    int count = finder_.FindMatches(pos, max_length, max_chain, params_.nice_length, found, 16);
    for (int i = 0; i < count; ++i) {
      uint32_t distance = found[i].distance;
      uint32_t length = std::min(found[i].length, kMaxLongCoded + LongBonus(distance));
      Consider(&best, length, distance, LzForm::kLong);
      if (forced && distance <= kMaxShortDistance) Consider(&best, 2, distance, LzForm::kShort);
    }
  }
  if (best.length < 3 || forced) {
    uint32_t distance = finder_.FindPair(pos);
    if (distance != 0) Consider(&best, 2, distance, LzForm::kShort);
  }

  if (forced && !forced_options_.empty()) {
    // Take the forms in turn so that every kind (and every recent-distance slot) appears.
    auto kind = [](LzForm form) {
      return form == LzForm::kRepeatLast ? 0 : IsRepeatForm(form) ? 1 : form == LzForm::kShort ? 2 : 3;
    };
    for (int step = 0; step < 4; ++step) {
      int want = (forced_turn_ + step) % 4;
      const Choice* pick = nullptr;
      for (const Choice& option : forced_options_) {
        if (kind(option.form) != want) continue;
        if (want == 1) {
          int n = static_cast<int>(option.form) - static_cast<int>(LzForm::kRepeat0);
          if (pick == nullptr || n == (forced_turn_ / 4) % 4) pick = &option;
        } else if (pick == nullptr || option.length > pick->length) {
          pick = &option;
        }
      }
      if (pick != nullptr) return *pick;
    }
  }
  return best;
}

void LzEncoderState::ParseSegment(uint64_t limit, size_t max_tokens) {
  if (fast()) {
    // The fast levels cut blocks every max_tokens tokens: parse up to the next cut.
    ParseFast(limit, pending_count_ < max_tokens ? max_tokens - pending_count_ : 0);
    return;
  }
  const size_t target = tokens_.size() + max_tokens;
  const bool lazy = params_.lazy_steps > 0 && !options_.force_all_symbols;
  uint64_t pos = stream_pos_;
  Choice current;
  bool have_current = false;
  while (pos < limit && tokens_.size() < target) {
    PushRecordsAt(pos);
    if (!have_current) {
      finder_.InsertUpTo(pos);
      current = BestAt(pos, params_.max_chain);
    }
    have_current = false;
    if (current.form == LzForm::kLiteral) {
      PushLiteral(pos);
      ++pos;
      continue;
    }
    if (lazy && current.length < params_.nice_length && pos + 1 < limit) {
      const int chain = current.length >= params_.good_length ? params_.max_chain / 4 + 1 : params_.max_chain;
      finder_.InsertUpTo(pos + 1);
      Choice next = BestAt(pos + 1, chain);
      int32_t skip_cost = static_cast<int32_t>(prices_.main[*finder_.At(pos)]) -
                          static_cast<int32_t>(prices_.literal_average);
      if (next.form != LzForm::kLiteral && next.gain - skip_cost > current.gain) {
        PushLiteral(pos);
        ++pos;
        current = next;
        have_current = true;
        continue;
      }
      if (params_.lazy_steps > 1 && current.length > 2 && pos + 2 < limit && NextRecordAfter(pos) > pos + 1) {
        finder_.InsertUpTo(pos + 2);
        Choice after = BestAt(pos + 2, chain);
        skip_cost += static_cast<int32_t>(prices_.main[*finder_.At(pos + 1)]) -
                     static_cast<int32_t>(prices_.literal_average);
        if (after.form != LzForm::kLiteral && after.gain - skip_cost > current.gain) {
          PushLiteral(pos);
          PushLiteral(pos + 1);
          pos += 2;
          current = after;
          have_current = true;
          continue;
        }
      }
    }
    PushMatch(pos, current);
    pos += current.length;
    if (current.length > params_.max_insert) finder_.SkipTo(pos);
  }
  stream_pos_ = pos;
}

}  // namespace vyk
