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
}

void LzBlockStats::CountToken(const LzToken& token) {
  switch (token.form) {
    case LzForm::kFilter:
      main[static_cast<int>(kSymbolFilter)]++;
      break;
    case LzForm::kLiteral:
      main[token.distance]++;
      break;
    case LzForm::kRepeatLast:
      main[kSymbolRepeatLast]++;
      break;
    case LzForm::kShort:
      main[kSymbolShort + ShortSlot(token.distance - 1)]++;
      break;
    case LzForm::kLong: {
      main[kSymbolLong + LengthSlot(token.length - LongBonus(token.distance) - kMinLongCoded)]++;
      int d = DistanceSlot(token.distance - 1);
      distance[d]++;
      if (d >= 10 && (token.flags & kTokenLowImplied) == 0) {
        low[(token.flags & kTokenLowRunStart) != 0 ? kLowRepeatCode : LowBits(token.distance)]++;
      }
      break;
    }
    default:
      main[kSymbolRepeatDistance + (static_cast<int>(token.form) - static_cast<int>(LzForm::kRepeat0))]++;
      repeat[LengthSlot(token.length - kMinRepeatLength)]++;
      break;
  }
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
  LzBlockStats segment;
  for (size_t i = begin; i < tokens_.size(); ++i) segment.CountToken(tokens_[i]);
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
void LzEncoderState::FinalizeForms(size_t count, const LzCoderState& start, bool low_discarded_after,
                                   std::vector<LzToken>* final_tokens, LzBlockStats* stats) const {
  LzCoderState state = start;
  final_tokens->clear();
  final_tokens->reserve(count);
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

void LzEncoderState::WriteTokens(const std::vector<LzToken>& tokens, const LzTables& tables) {
  for (const LzToken& t : tokens) {
    switch (t.form) {
      case LzForm::kFilter:
        WriteSymbol(tables, kMainOffset, static_cast<int>(kSymbolFilter));
        for (uint8_t b : (*records_)[t.distance].bytes) writer_->Write(b, 8);
        stats_.main_symbols[static_cast<int>(kSymbolFilter)]++;
        continue;
      case LzForm::kLiteral:
        WriteSymbol(tables, kMainOffset, static_cast<int>(t.distance));
        stats_.main_symbols[t.distance]++;
        continue;
      case LzForm::kRepeatLast:
        WriteSymbol(tables, kMainOffset, kSymbolRepeatLast);
        stats_.main_symbols[kSymbolRepeatLast]++;
        break;
      case LzForm::kShort: {
        uint32_t v = t.distance - 1;
        int slot = ShortSlot(v);
        WriteSymbol(tables, kMainOffset, kSymbolShort + slot);
        writer_->Write(v - kShortBase[slot], kShortBits[slot]);
        stats_.main_symbols[kSymbolShort + slot]++;
        break;
      }
      case LzForm::kLong: {
        uint32_t bonus = LongBonus(t.distance);
        uint32_t coded = t.length - bonus - kMinLongCoded;
        int slot = LengthSlot(coded);
        WriteSymbol(tables, kMainOffset, kSymbolLong + slot);
        writer_->Write(coded - kLengthBase[slot], kLengthBits[slot]);
        uint32_t v = t.distance - 1;
        int d = DistanceSlot(v);
        WriteSymbol(tables, kDistanceOffset, d);
        v -= kDistanceSlots.base[d];
        int k = kDistanceSlots.bits[d];
        if (d < 10) {
          writer_->Write(v, k);
        } else {
          if (k > 4) writer_->Write(v >> 4, k - 4);
          if ((t.flags & kTokenLowImplied) != 0) {
            stats_.low_implied++;
          } else if ((t.flags & kTokenLowRunStart) != 0) {
            WriteSymbol(tables, kLowOffset, kLowRepeatCode);
            stats_.low_repeat_codes++;
          } else {
            WriteSymbol(tables, kLowOffset, static_cast<int>(v & 15));
          }
        }
        stats_.main_symbols[kSymbolLong + slot]++;
        if (bonus == 1) stats_.bonus_one++;
        if (bonus == 2) stats_.bonus_two++;
        break;
      }
      default: {
        int n = static_cast<int>(t.form) - static_cast<int>(LzForm::kRepeat0);
        uint32_t v = t.length - kMinRepeatLength;
        int slot = LengthSlot(v);
        WriteSymbol(tables, kMainOffset, kSymbolRepeatDistance + n);
        WriteSymbol(tables, kRepeatOffset, slot);
        writer_->Write(v - kLengthBase[slot], kLengthBits[slot]);
        stats_.main_symbols[kSymbolRepeatDistance + n]++;
        break;
      }
    }
    if (t.distance > stats_.max_distance) stats_.max_distance = t.distance;
  }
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
  std::vector<LzToken> final_tokens;
  LzBlockStats stats;
  bool reuse = false;
  if (may_reuse && !options_.force_new_tables_at_start) {
    FinalizeForms(count, coded_state_, low_discarded_after, &final_tokens, &stats);
    if (tables_.Covers(stats)) {
      uint64_t reuse_bits = tables_.CodedBits(stats);
      LzBlockStats fresh_stats;
      if (fast()) {
        // The fast levels price new tables on the same symbols: after a table header the
        // decoder forgets only a running low-distance repeat, which changes a few of them.
        fresh_stats = stats;
      } else {
        LzCoderState fresh = coded_state_;
        fresh.previous_low = 0;
        fresh.low_repeat = 0;
        std::vector<LzToken> fresh_tokens;
        FinalizeForms(count, fresh, low_discarded_after, &fresh_tokens, &fresh_stats);
      }
      uint64_t new_bits = tables_.lengths[kSymbolEndOfBlock] + 1 + EstimateBlockBits(fresh_stats);
      reuse = reuse_bits <= new_bits;
    }
  }
  LzCoderState start = coded_state_;
  if (!reuse) {
    if (may_reuse) {
      // The decoder continues with the old tables: switch to new ones right away.
      WriteSymbol(tables_, kMainOffset, kSymbolEndOfBlock);
      writer_->Write(1, 1);
      stats_.main_symbols[kSymbolEndOfBlock]++;
      stats_.new_block_ends++;
    }
    start.previous_low = 0;
    start.low_repeat = 0;
    FinalizeForms(count, start, low_discarded_after, &final_tokens, &stats);
    tables_.Build(stats);
    WriteHeader(tables_);
  } else {
    stats_.reused_tables++;
    if (coded_state_.low_repeat > 0) stats_.carried_low_repeats++;
  }
  WriteTokens(final_tokens, tables_);

  // The state after the block, replayed exactly as the decoder will have it.
  LzCoderState end = start;
  for (const LzToken& t : final_tokens) {
    if (t.form == LzForm::kLiteral || t.form == LzForm::kFilter) continue;
    if (t.form == LzForm::kLong && UsesLowTable(t.distance)) {
      if ((t.flags & kTokenLowImplied) != 0) {
        --end.low_repeat;
      } else if ((t.flags & kTokenLowRunStart) != 0) {
        end.low_repeat = 15;
      } else {
        end.previous_low = LowBits(t.distance);
      }
    }
    ApplyMatch(&end, t.form, t.length, t.distance);
  }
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

  tokens_.erase(tokens_.begin(), tokens_.begin() + static_cast<std::ptrdiff_t>(count));
  pending_count_ -= count;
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
