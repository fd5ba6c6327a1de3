// Blocks of the LZ compressor: where blocks end, which tables they use, and writing them.
#include <cstring>

#include "pack/huffman_builder.h"
#include "pack/lz_encoder_state.h"

namespace vyk {

namespace {


constexpr size_t kMaxBlockTokens = size_t{1} << 17;

template <size_t N>
void AddCounts(uint32_t (&to)[N], const uint32_t (&from)[N]) {
  for (size_t i = 0; i < N; ++i) to[i] += from[i];
}

}  // namespace

void LzBlockStats::Add(const LzBlockStats& other) {
  AddCounts(main, other.main);
  AddCounts(distance, other.distance);
  AddCounts(low, other.low);
  AddCounts(repeat, other.repeat);
  low_implied += other.low_implied;
  bonus_one += other.bonus_one;
  bonus_two += other.bonus_two;
  if (other.max_distance > max_distance) max_distance = other.max_distance;
}

void LzTables::Build(const LzBlockStats& stats) {
  BuildCodeLengths(stats.main, kMainSymbols, kMaxCodeLength, lengths + kMainOffset);
  BuildCodeLengths(stats.distance, kDistanceSymbols, kMaxCodeLength, lengths + kDistanceOffset);
  BuildCodeLengths(stats.low, kLowSymbols, kMaxCodeLength, lengths + kLowOffset);
  BuildCodeLengths(stats.repeat, kRepeatSymbols, kMaxCodeLength, lengths + kRepeatOffset);
  AssignCanonicalCodes(lengths + kMainOffset, kMainSymbols, codes + kMainOffset);
  AssignCanonicalCodes(lengths + kDistanceOffset, kDistanceSymbols, codes + kDistanceOffset);
  AssignCanonicalCodes(lengths + kLowOffset, kLowSymbols, codes + kLowOffset);
  AssignCanonicalCodes(lengths + kRepeatOffset, kRepeatSymbols, codes + kRepeatOffset);
}

uint64_t LzTables::CodedBits(const LzBlockStats& stats) const {
  return vyk::CodedBits(stats.main, lengths + kMainOffset, kMainSymbols) +
         vyk::CodedBits(stats.distance, lengths + kDistanceOffset, kDistanceSymbols) +
         vyk::CodedBits(stats.low, lengths + kLowOffset, kLowSymbols) +
         vyk::CodedBits(stats.repeat, lengths + kRepeatOffset, kRepeatSymbols);
}

bool LzTables::Covers(const LzBlockStats& stats) const {
  auto covers = [](const uint32_t* counts, const uint8_t* table, int n) {
    for (int i = 0; i < n; ++i) {
      if (counts[i] != 0 && table[i] == 0) return false;
    }
    return true;
  };
  return covers(stats.main, lengths + kMainOffset, kMainSymbols) &&
         covers(stats.distance, lengths + kDistanceOffset, kDistanceSymbols) &&
         covers(stats.low, lengths + kLowOffset, kLowSymbols) &&
         covers(stats.repeat, lengths + kRepeatOffset, kRepeatSymbols);
}

void LzSymbolCodes::Build(const LzTables& tables) {
  auto code = [&](int index) { return static_cast<uint32_t>(tables.codes[index]) << 8 | tables.lengths[index]; };
  // A code followed by `bits` extra bits of value extra, as one packed entry.
  auto with_extra = [&](int index, uint32_t extra, int bits) {
    if (tables.lengths[index] == 0) return 0u;
    return (static_cast<uint32_t>(tables.codes[index]) << bits | extra) << 8 | (tables.lengths[index] + bits);
  };
  for (int i = 0; i < kMainSymbols; ++i) packed[kMain + i] = code(kMainOffset + i);
  for (int i = 0; i < kDistanceSymbols; ++i) packed[kDistance + i] = code(kDistanceOffset + i);
  for (int i = 0; i < kLowSymbols; ++i) packed[kLow + i] = code(kLowOffset + i);
  for (uint32_t v = 0; v < 256; ++v) {
    const int slot = LengthSlot(v);
    const uint32_t extra = v - kLengthBase[slot];
    packed[kLongLength + v] = with_extra(kMainOffset + static_cast<int>(kSymbolLong) + slot, extra, kLengthBits[slot]);
    packed[kRepeatLength + v] = with_extra(kRepeatOffset + slot, extra, kLengthBits[slot]);
    const int s = ShortSlot(v);
    packed[kShortDistance + v] =
        with_extra(kMainOffset + static_cast<int>(kSymbolShort) + s, v - kShortBase[s], kShortBits[s]);
  }
}

uint64_t LzEncoderState::EstimateBlockBits(const LzBlockStats& stats) const {
  LzTables tables;
  tables.Build(stats);
  static const uint8_t kZeros[kTableLengths] = {};
  LzTablePlan plan;
  PlanTableHeader(tables.lengths, kZeros, &plan, params_.table_rounds);
  return tables.CodedBits(stats) + plan.bits + 8;
}

void LzEncoderState::UpdatePrices(const LzBlockStats& stats) {
  LzTables tables;
  tables.Build(stats);
  prices_.SetFromLengths(tables.main(), tables.distance(), tables.low(), tables.repeat(), stats.main);
}

// A freshly parsed segment tokens_[begin..] either joins the pending block, when one table
// set for both costs fewer bits than two, or the pending block is written and the segment
// starts the next one.
void LzEncoderState::AfterSegment(size_t begin) {
  if (fast()) {
    // The fast levels write a block whenever it has its full count of tokens.
    pending_count_ = tokens_.size();
    const size_t block = options_.force_block_symbols > 0 ? static_cast<size_t>(options_.force_block_symbols)
                                                          : static_cast<size_t>(params_.segment_tokens);
    if (pending_count_ >= block) EmitPending(pending_count_, false);
    return;
  }
  // The push functions counted the segment's tokens as they came.
  LzBlockStats segment = pushed_;
  pushed_ = LzBlockStats();
  segment.main[kSymbolEndOfBlock]++;
  const size_t segment_count = tokens_.size() - begin;
  bool merge = false;
  if (pending_count_ > 0 && options_.force_block_symbols == 0 && pending_count_ + segment_count <= kMaxBlockTokens) {
    LzBlockStats merged = pending_stats_;
    merged.Add(segment);
    merged.main[kSymbolEndOfBlock]--;
    uint64_t merged_bits = EstimateBlockBits(merged);
    uint64_t segment_bits = EstimateBlockBits(segment);
    if (merged_bits <= pending_bits_ + segment_bits) {
      merge = true;
      pending_stats_ = merged;
      pending_bits_ = merged_bits;
      pending_count_ += segment_count;
    }
  }
  if (!merge) {
    if (pending_count_ > 0) EmitPending(pending_count_, false);
    pending_stats_ = segment;
    pending_bits_ = EstimateBlockBits(segment);
    pending_count_ = tokens_.size();
  }
  UpdatePrices(pending_stats_);
}

LzForm LzEncoderState::ChooseValidForm(uint32_t length, uint32_t distance, const LzCoderState& state) const {
  LzForm best = LzForm::kLiteral;
  uint32_t best_price = UINT32_MAX;
  static constexpr LzForm kForms[] = {LzForm::kRepeatLast, LzForm::kRepeat0, LzForm::kRepeat1, LzForm::kRepeat2,
                                      LzForm::kRepeat3,    LzForm::kShort,   LzForm::kLong};
  for (LzForm form : kForms) {
    if (!FormValid(form, length, distance, state)) continue;
    if (form == LzForm::kLong && UsesLowTable(distance) && state.low_repeat > 0 &&
        LowBits(distance) != state.previous_low) {
      continue;
    }
    uint32_t price = prices_.MatchPrice(form, length, distance);
    if (price < best_price) {
      best_price = price;
      best = form;
    }
  }
  return best;
}

bool LzEncoderState::LowRunPays(size_t index, size_t count, uint32_t low, bool low_discarded_after) const {
  if (options_.force_all_symbols) return true;
  int found = 0;
  for (size_t j = index + 1; j < count && found < 15; ++j) {
    const LzToken& t = tokens_[j];
    if (t.form != LzForm::kLong || !UsesLowTable(t.distance)) continue;
    if (LowBits(t.distance) != low) return false;
    ++found;
  }
  return found == 15 || (low_discarded_after && found >= 5);
}

// Replays tokens_[0..count) against the decoder state the block really starts from: each
// token keeps its form if that form is still valid there, else takes the cheapest valid
// one, else becomes literals. Runs of the low-distance repeat code are placed here too.
// *end is the decoder state after the block.
void LzEncoderState::FinalizeForms(size_t count, const LzCoderState& start, bool low_discarded_after,
                                   std::vector<LzToken>* final_tokens, LzBlockStats* stats,
                                   LzCoderState* end) const {
  LzCoderState state = start;
  final_tokens->clear();
  *stats = LzBlockStats();
  for (size_t i = 0; i < count; ++i) {
    LzToken t = tokens_[i];
    t.flags = 0;
    if (t.form != LzForm::kLiteral && t.form != LzForm::kFilter) {
      bool valid = FormValid(t.form, t.length, t.distance, state);
      if (valid && t.form == LzForm::kLong && UsesLowTable(t.distance) && state.low_repeat > 0 &&
          LowBits(t.distance) != state.previous_low) {
        valid = false;
      }
      if (!valid) t.form = ChooseValidForm(t.length, t.distance, state);
      if (t.form == LzForm::kLiteral) {
        for (uint32_t k = 0; k < t.length; ++k) {
          LzToken literal{t.pos + k, *finder_.At(t.pos + k), 1, LzForm::kLiteral, 0};
          stats->CountToken(literal);
          final_tokens->push_back(literal);
        }
        continue;
      }
      if (t.form == LzForm::kLong && UsesLowTable(t.distance)) {
        uint32_t low = LowBits(t.distance);
        if (state.low_repeat > 0) {
          --state.low_repeat;
          t.flags = kTokenLowImplied;
        } else if (low == state.previous_low && LowRunPays(i, count, low, low_discarded_after)) {
          t.flags = kTokenLowRunStart;
          state.low_repeat = 15;
        } else {
          state.previous_low = low;
        }
      }
      ApplyMatch(&state, t.form, t.length, t.distance);
    }
    stats->CountToken(t);
    final_tokens->push_back(t);
  }
  stats->main[kSymbolEndOfBlock]++;
  *end = state;
}

void LzEncoderState::WriteSymbol(const LzTables& tables, int table_offset, int symbol) {
  writer_->Write(tables.codes[table_offset + symbol], tables.lengths[table_offset + symbol]);
}

void LzEncoderState::WriteHeader(const LzTables& tables) {
  static const uint8_t kZeros[kTableLengths] = {};
  LzTablePlan plain;
  PlanTableHeader(tables.lengths, kZeros, &plain, params_.table_rounds);
  const LzTablePlan* plan = &plain;
  bool differences = false;
  LzTablePlan kept;
  if (headers_since_reset_) {
    PlanTableHeader(tables.lengths, previous_lengths_, &kept, params_.table_rounds);
    if (options_.force_kept_lengths || kept.bits < plain.bits) {
      plan = &kept;
      differences = true;
    }
  }
  WriteTableHeader(*plan, differences, writer_);
  stats_.blocks++;
  if (differences) stats_.kept_length_blocks++;
  for (const LzLevelOp& op : plan->ops) stats_.level_symbols[op.symbol]++;
  memcpy(previous_lengths_, tables.lengths, sizeof(previous_lengths_));
  headers_since_reset_ = true;
}

// Writes the tokens with the codes of tables_. Each symbol goes out with its extra bits in
// one Put where they fit together; at most 63 bits gather between two Stores.
void LzEncoderState::WriteTokens(const std::vector<LzToken>& tokens) {
  const uint32_t* codes = symbol_codes_.packed;
  LzBitWriter& writer = *writer_;
  LzBitCursor c = writer.Take();
  for (const LzToken& t : tokens) {
    if (writer.NeedsRoom(c)) {
      writer.Return(c);
      writer.Spill();
      c = writer.Take();
    }
    switch (t.form) {
      case LzForm::kLiteral:
        c.PutPacked(codes[LzSymbolCodes::kMain + t.distance]);
        break;
      case LzForm::kLong: {
        // Up to 20 bits of length, then 29 of distance slot and high extra bits.
        c.PutPacked(codes[LzSymbolCodes::kLongLength + t.length - LongBonus(t.distance) - kMinLongCoded]);
        uint32_t v = t.distance - 1;
        const int d = DistanceSlot(v);
        v -= kDistanceSlots.base[d];
        const int k = kDistanceSlots.bits[d];
        const uint32_t dc = codes[LzSymbolCodes::kDistance + d];
        if (d < static_cast<int>(kFirstLowSlot)) {
          c.Put(uint64_t{dc >> 8} << k | v, static_cast<int>(dc & 0xFF) + k);
        } else {
          c.Put(uint64_t{dc >> 8} << (k - kLowBits) | v >> kLowBits, static_cast<int>(dc & 0xFF) + k - kLowBits);
          if ((t.flags & kTokenLowImplied) == 0) {
            c.Store();
            const uint32_t low = (t.flags & kTokenLowRunStart) != 0 ? kLowRepeatCode : (v & 15);
            c.PutPacked(codes[LzSymbolCodes::kLow + low]);
          }
        }
        break;
      }
      case LzForm::kRepeatLast:
        c.PutPacked(codes[kSymbolRepeatLast]);
        break;
      case LzForm::kShort:
        c.PutPacked(codes[LzSymbolCodes::kShortDistance + t.distance - 1]);
        break;
      case LzForm::kFilter: {
        // A record's bytes follow its symbol; the writer makes its own room for them.
        writer.Return(c);
        const uint32_t symbol = codes[kSymbolFilter];
        writer.Write(symbol >> 8, static_cast<int>(symbol & 0xFF));
        for (uint8_t b : (*records_)[t.distance].bytes) writer.Write(b, 8);
        c = writer.Take();
        continue;
      }
      default: {
        const int n = static_cast<int>(t.form) - static_cast<int>(LzForm::kRepeat0);
        c.PutPacked(codes[kSymbolRepeatDistance + n]);
        c.PutPacked(codes[LzSymbolCodes::kRepeatLength + t.length - kMinRepeatLength]);
        break;
      }
    }
    c.Store();
  }
  writer.Return(c);
}

// Writes code words with the codes of tables_. A distance word writes at most 29 bits (a
// slot code and 14 raw bits), every other word at most 21 (a short match's code and 6 extra
// bits), and no two distance words are neighbours: two words fit between two Stores
// (7 + 50 bits).
void LzEncoderState::WriteWords(const std::vector<uint32_t>& words) {
  const uint32_t* codes = symbol_codes_.packed;
  LzBitWriter& writer = *writer_;
  LzBitCursor c = writer.Take();
  const uint32_t* const w = words.data();  // held here: the stores below might alias the vector's fields
  const size_t n = words.size();
  auto put = [&](uint32_t word) {
    const uint32_t code = codes[word & kWordFilter];
    const int raw_bits = static_cast<int>(word >> kWordIndexBits) & 31;
    c.Put(uint64_t{code >> 8} << raw_bits | word >> 16, static_cast<int>(code & 0xFF) + raw_bits);
  };
  size_t i = 0;
  while (i < n) {
    if (writer.NeedsRoom(c)) {
      writer.Return(c);
      writer.Spill();
      c = writer.Take();
    }
    const uint32_t first = w[i];
    if ((first & kWordFilter) == kWordFilter) {
      // A record's bytes follow its symbol; the writer makes its own room for them.
      writer.Return(c);
      const uint32_t symbol = codes[kSymbolFilter];
      writer.Write(symbol >> 8, static_cast<int>(symbol & 0xFF));
      for (uint8_t b : (*records_)[w[i + 1]].bytes) writer.Write(b, 8);
      c = writer.Take();
      i += 2;
      continue;
    }
    put(first);
    if (i + 1 < n && (w[i + 1] & kWordFilter) != kWordFilter) {
      put(w[i + 1]);
      i += 2;
    } else {
      i += 1;
    }
    c.Store();
  }
  writer.Return(c);
}

// The block counts of the pending code words (and the other figures counted as they were
// pushed); the counts start over.
void LzEncoderState::TakeWordCounts(LzBlockStats* stats) {
  *stats = pushed_;
  const uint32_t* counts = word_counts_;
  for (int i = 0; i < kMainSymbols; ++i) stats->main[i] = counts[LzSymbolCodes::kMain + i];
  for (int i = 0; i < kDistanceSymbols; ++i) stats->distance[i] = counts[LzSymbolCodes::kDistance + i];
  for (int i = 0; i < kLowSymbols; ++i) stats->low[i] = counts[LzSymbolCodes::kLow + i];
  for (uint32_t v = 0; v < 256; ++v) {
    stats->main[kSymbolLong + LengthSlot(v)] += counts[LzSymbolCodes::kLongLength + v];
    stats->repeat[LengthSlot(v)] += counts[LzSymbolCodes::kRepeatLength + v];
    stats->main[kSymbolShort + ShortSlot(v)] += counts[LzSymbolCodes::kShortDistance + v];
  }
  pushed_ = LzBlockStats();
  memset(word_counts_, 0, sizeof(word_counts_));
}

// What the block's symbols add to the encoder's totals (its end of block is counted apart).
void LzEncoderState::AddBlockStats(const LzBlockStats& block) {
  for (int i = 0; i < kMainSymbols; ++i) {
    if (i != static_cast<int>(kSymbolEndOfBlock)) stats_.main_symbols[i] += block.main[i];
  }
  stats_.low_repeat_codes += block.low[kLowRepeatCode];
  stats_.low_implied += block.low_implied;
  stats_.bonus_one += block.bonus_one;
  stats_.bonus_two += block.bonus_two;
  if (block.max_distance > stats_.max_distance) stats_.max_distance = block.max_distance;
}

// Writes tokens_[0..count) as one block and removes them. The block reuses the decoder's
// tables when it is the first of a solid entry that may and that is cheaper; otherwise it
// gets a table header. It ends with 256 and either the mark of a following block or the
// entry end.
void LzEncoderState::EmitPending(size_t count, bool last_in_entry) {
  const bool next_new = options_.next_tables == LzNextTables::kNew;
  // After a table header the decoder forgets the low-distance repeat; a run cut short by
  // the block's end then costs nothing.
  const bool low_discarded_after = !last_in_entry || next_new;
  const bool may_reuse = first_block_of_entry_ && decoder_has_tables_;
  // The fast levels place no low-distance repeats (on programs and on text their runs cost
  // a few bytes more than they save), so the decoder reads their blocks in the state the
  // parser assumed (a table header forgets only a repeat): their blocks are all pending
  // tokens, written as the code words they were pushed as, with the counts taken then.
  const bool as_parsed = word_tokens_;
  LzBlockStats& stats = block_stats_;
  LzCoderState end;
  if (as_parsed) {
    count = tokens_.size();
    TakeWordCounts(&stats);
    stats.main[kSymbolEndOfBlock]++;
    end = parse_state_;
  }
  bool reuse = false;
  if (may_reuse && !options_.force_new_tables_at_start) {
    if (!as_parsed) FinalizeForms(count, coded_state_, low_discarded_after, &final_tokens_, &stats, &end);
    if (tables_.Covers(stats)) {
      uint64_t reuse_bits = tables_.CodedBits(stats);
      const LzBlockStats* fresh_stats = &stats;
      if (!as_parsed) {
        // New tables make the decoder forget a running low-distance repeat, which changes
        // the forms of a few tokens; the fast levels have no such runs.
        LzCoderState fresh = coded_state_;
        fresh.previous_low = 0;
        fresh.low_repeat = 0;
        LzCoderState fresh_end;
        FinalizeForms(count, fresh, low_discarded_after, &fresh_tokens_, &fresh_stats_, &fresh_end);
        fresh_stats = &fresh_stats_;
      }
      uint64_t new_bits = tables_.lengths[kSymbolEndOfBlock] + 1 + EstimateBlockBits(*fresh_stats);
      reuse = reuse_bits <= new_bits;
    }
  }
  if (!reuse) {
    if (may_reuse) {
      // The decoder continues with the old tables: switch to new ones right away.
      WriteSymbol(tables_, kMainOffset, kSymbolEndOfBlock);
      writer_->Write(1, 1);
      stats_.main_symbols[kSymbolEndOfBlock]++;
      stats_.new_block_ends++;
    }
    if (!as_parsed) {
      LzCoderState start = coded_state_;
      start.previous_low = 0;
      start.low_repeat = 0;
      FinalizeForms(count, start, low_discarded_after, &final_tokens_, &stats, &end);
    }
    tables_.Build(stats);
    symbol_codes_.Build(tables_);
    WriteHeader(tables_);
  } else {
    stats_.reused_tables++;
    if (coded_state_.low_repeat > 0) stats_.carried_low_repeats++;
  }
  if (as_parsed) {
    WriteWords(tokens_.words());
  } else {
    WriteTokens(final_tokens_);
  }
  AddBlockStats(stats);
  coded_state_ = end;

  WriteSymbol(tables_, kMainOffset, kSymbolEndOfBlock);
  stats_.main_symbols[kSymbolEndOfBlock]++;
  if (!last_in_entry) {
    writer_->Write(1, 1);  // a table header follows
    stats_.new_block_ends++;
  } else {
    writer_->Write(0, 1);
    writer_->Write(next_new ? 1 : 0, 1);
    if (next_new) {
      stats_.entry_ends_new++;
    } else {
      stats_.entry_ends_keep++;
    }
    decoder_has_tables_ = !next_new;
  }
  if (!last_in_entry) decoder_has_tables_ = true;
  first_block_of_entry_ = false;
  writer_->Sync();

  if (count == tokens_.size()) {
    tokens_.clear();
  } else {
    tokens_.EraseFront(count);
  }
  pending_count_ = pending_count_ > count ? pending_count_ - count : 0;
}

// Announces a block of another kind to a decoder that would go on with the current tables.
void LzEncoderState::WriteNewBlockMark(std::vector<uint8_t>* out) {
  if (!decoder_has_tables_) return;
  LzBitWriter writer(out);
  writer_ = &writer;
  WriteSymbol(tables_, kMainOffset, kSymbolEndOfBlock);
  writer.Write(1, 1);
  writer.AlignToByte();
  writer_ = nullptr;
  stats_.main_symbols[kSymbolEndOfBlock]++;
  stats_.new_block_ends++;
  decoder_has_tables_ = false;
}

}  // namespace vyk
