// Internals of LzEncoder: the parser that turns bytes into match and literal tokens, and the
// block writer that chooses tables and writes the tokens of a block.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pack/lz_bit_writer.h"
#include "pack/lz_encoder.h"
#include "pack/lz_match_finder.h"
#include "pack/lz_prices.h"
#include "pack/lz_symbols.h"
#include "pack/lz_table_writer.h"
#include "pack/lz_tokens.h"

namespace vyk {

struct LzLevelParams {
  int max_chain;
  uint32_t nice_length;  // a match this long is taken without looking further
  int lazy_steps;        // 0 greedy, 1 or 2 positions of lookahead
  uint32_t good_length;  // with a match this long the lookahead searches a quarter of the chain
  uint32_t max_insert;   // longer matches do not add their inner positions to the chains
  int hash_bits;
  int bucket_ways;       // 0: hash chains of max_chain steps; else buckets of this many positions
  int segment_tokens;    // tokens parsed between block-split decisions
  // > 0: the fast parser with a table of 2^fast_hash_bits positions (the match finder then
  // only holds the history); blocks are cut every segment_tokens tokens.
  int fast_hash_bits = 0;
  bool fast_lazy = false;  // the fast parser looks one byte ahead
  int table_rounds = 3;    // planning rounds of a table header
};

// Symbol counts of a block, per table, and the other figures LzStats sums over blocks.
struct LzBlockStats {
  uint32_t main[kMainSymbols] = {};
  uint32_t distance[kDistanceSymbols] = {};
  uint32_t low[kLowSymbols] = {};
  uint32_t repeat[kRepeatSymbols] = {};
  uint32_t low_implied = 0;   // long matches whose low bits come from a running low repeat
  uint32_t bonus_one = 0;     // long matches with a length bonus of one, of two
  uint32_t bonus_two = 0;
  uint32_t max_distance = 0;  // of all matches

  void Add(const LzBlockStats& other);
  // Counts the symbols of token as its flags say it is coded (without flags the low bits of
  // a long distance are coded explicitly).
  void CountToken(const LzToken& token) {
    switch (token.form) {
      case LzForm::kFilter:
        main[kSymbolFilter]++;
        return;
      case LzForm::kLiteral:
        main[token.distance]++;
        return;
      case LzForm::kRepeatLast:
        main[kSymbolRepeatLast]++;
        break;
      case LzForm::kShort:
        main[kSymbolShort + ShortSlot(token.distance - 1)]++;
        break;
      case LzForm::kLong: {
        const uint32_t bonus = LongBonus(token.distance);
        bonus_one += bonus == 1;
        bonus_two += bonus == 2;
        main[kSymbolLong + LengthSlot(token.length - bonus - kMinLongCoded)]++;
        const int d = DistanceSlot(token.distance - 1);
        distance[d]++;
        if (d >= static_cast<int>(kFirstLowSlot)) {
          if ((token.flags & kTokenLowImplied) != 0) {
            low_implied++;
          } else {
            low[(token.flags & kTokenLowRunStart) != 0 ? kLowRepeatCode : LowBits(token.distance)]++;
          }
        }
        break;
      }
      default:
        main[kSymbolRepeatDistance + (static_cast<int>(token.form) - static_cast<int>(LzForm::kRepeat0))]++;
        repeat[LengthSlot(token.length - kMinRepeatLength)]++;
        break;
    }
    if (token.distance > max_distance) max_distance = token.distance;
  }
};

// Code lengths and codes of the four tables of a block, in the decoder's order of 404 lengths.
struct LzTables {
  uint8_t lengths[kTableLengths] = {};
  uint16_t codes[kTableLengths] = {};

  const uint8_t* main() const { return lengths; }
  const uint8_t* distance() const { return lengths + kMainSymbols; }
  const uint8_t* low() const { return lengths + kMainSymbols + kDistanceSymbols; }
  const uint8_t* repeat() const { return lengths + kMainSymbols + kDistanceSymbols + kLowSymbols; }
  void Build(const LzBlockStats& stats);
  uint64_t CodedBits(const LzBlockStats& stats) const;
  bool Covers(const LzBlockStats& stats) const;  // every used symbol has a code
};

// The codes of a block's tables as the symbol loops write them. Each entry packs what one
// LzBitCursor::PutPacked writes, value << 8 | bit count: a symbol's code, followed by its
// extra bits where the symbol stands for one value (so that a length or a short distance is
// one Put). Symbols without a code are 0 and write nothing.
struct LzSymbolCodes {
  static constexpr int kMain = 0;
  static constexpr int kLongLength = kMain + kMainSymbols;  // length - bonus - kMinLongCoded: 271.. with extra bits
  static constexpr int kRepeatLength = kLongLength + 256;   // length - kMinRepeatLength: repeat table with extra bits
  static constexpr int kShortDistance = kRepeatLength + 256;  // distance - 1: 263.. with extra bits
  static constexpr int kDistance = kShortDistance + 256;
  static constexpr int kLow = kDistance + kDistanceSymbols;
  static constexpr int kCount = kLow + kLowSymbols;
  uint32_t packed[kCount];

  void Build(const LzTables& tables);
};

// A code word: one symbol of a token as the fast levels keep it, the index of its entry in
// LzSymbolCodes and up to 16 raw bits that follow the entry's bits. A filter record is the
// word kWordFilter followed by a word that holds the record's index.
inline constexpr int kWordIndexBits = 11;
inline constexpr uint32_t kWordFilter = (1u << kWordIndexBits) - 1;
static_assert(LzSymbolCodes::kCount <= static_cast<int>(kWordFilter));
inline uint32_t CodeWord(int index, uint32_t raw = 0, int raw_bits = 0) {
  return static_cast<uint32_t>(index) | static_cast<uint32_t>(raw_bits) << kWordIndexBits | raw << 16;
}

class LzEncoderState {
 public:
  explicit LzEncoderState(const LzOptions& options);

  void BeginEntry(bool solid, std::vector<uint8_t>* out, const std::vector<LzFilterRecord>* records);
  void BeginHistory(bool solid);
  void Feed(const uint8_t* data, size_t size);
  uint8_t* InputSpace(size_t want, size_t* got);
  void FeedInput(size_t size);
  void End();
  void Discard();
  uint64_t ParsedBytes() const { return stream_pos_ - entry_start_; }
  uint64_t PendingBytes() const { return (pending_bits_ + 7) / 8; }
  const LzStats& stats() const { return stats_; }
  void WriteNewBlockMark(std::vector<uint8_t>* out);
  void set_progress(ProgressMeter* progress) { progress_ = progress; }
  // Between entries: the last bytes a match may still reach, at most a window's worth.
  void History(const uint8_t** data, size_t* size) const {
    *size = finder_.MaxDistance(finder_.end());
    *data = finder_.At(finder_.end() - *size);
  }

 private:
  struct Choice {
    uint32_t length = 0;
    uint32_t distance = 0;
    LzForm form = LzForm::kLiteral;
    int32_t gain = 0;
  };

  void ResetStream();

  // Input of the entry being fed. The match finder takes it in pieces of the sizes the whole
  // entry would give it (as much as fits, less only at the entry's end), so that the tokens
  // and blocks do not depend on how the caller cuts the input. Bytes wait until it is known
  // how much of the entry is left: in the finder's buffer, where they are to be appended,
  // then (only when that has no room) in spill_, then, during Feed, in the caller's piece.
  enum class Mode : uint8_t { kIdle, kCompress, kHistory };
  size_t Staged() const { return finder_.waiting() + (spill_.size() - spill_pos_) + input_size_; }
  bool TakeInput(bool ended, bool emit_before_slide);
  void AppendStaged(size_t size);         // the first `size` waiting bytes join the history
  const uint8_t* StagedPrefix(size_t size);  // the first `size` waiting bytes in one piece
  void KeepInput();                        // what is left of the caller's piece waits
  void DropStaged();
  void Pump(bool ended);
  void PumpHistory(bool ended);
  Mode mode_ = Mode::kIdle;
  std::vector<uint8_t> spill_;
  size_t spill_pos_ = 0;
  const uint8_t* input_ = nullptr;
  size_t input_size_ = 0;
  std::vector<uint8_t> prefix_;  // StagedPrefix's copy, when the bytes lie apart
  std::unique_ptr<LzBitWriter> entry_writer_;

  // Parser.
  void ParseSegment(uint64_t limit, size_t max_tokens);
  Choice BestAt(uint64_t pos, int max_chain);
  void Consider(Choice* best, uint32_t length, uint32_t distance, LzForm form);
  void ConsiderForced(uint32_t length, uint32_t distance, LzForm form);
  void PushLiteral(uint64_t pos);
  void PushMatch(uint64_t pos, const Choice& choice);  // choice.gain is not used
  bool fast() const { return word_tokens_; }

  // Fast parser.
  void ParseFast(uint64_t limit, size_t max_tokens);
  uint32_t FastMatchAt(uint64_t pos, uint32_t max_length, uint32_t max_distance, uint32_t* distance, LzForm* form);
  uint32_t FastHash(uint32_t word) const;
  void FastPrefetch(uint64_t pos, uint32_t max_distance) const;
  void FastPrefetchFrom(uint64_t pos, uint64_t oldest) const;
  void FastInsertRange(uint64_t from, uint64_t to);

  // Blocks.
  uint64_t EstimateBlockBits(const LzBlockStats& stats) const;
  void AfterSegment(size_t segment_begin);
  void EmitPending(size_t count, bool last_in_entry);
  void FinalizeForms(size_t count, const LzCoderState& start, bool low_discarded_after,
                     std::vector<LzToken>* final_tokens, LzBlockStats* stats, LzCoderState* end) const;
  bool LowRunPays(size_t index, size_t count, uint32_t low, bool low_discarded_after) const;
  LzForm ChooseValidForm(uint32_t length, uint32_t distance, const LzCoderState& state) const;
  void WriteHeader(const LzTables& tables);
  void WriteTokens(const std::vector<LzToken>& tokens);
  void WriteWords(const std::vector<uint32_t>& words);
  void TakeWordCounts(LzBlockStats* stats);
  void AddBlockStats(const LzBlockStats& stats);
  void WriteSymbol(const LzTables& tables, int table_offset, int symbol);
  void UpdatePrices(const LzBlockStats& stats);

  const LzOptions options_;
  ProgressMeter* progress_ = nullptr;  // not owned
  const LzLevelParams params_;
  LzMatchFinder finder_;
  std::vector<uint32_t> fast_table_;  // fast parser: the last position per hash, with a tag
  LzStats stats_;

  uint64_t stream_pos_ = 0;  // stream offset of the next byte to parse
  LzCoderState parse_state_; // decoder state as the parser expects it
  LzCoderState coded_state_; // decoder state after the symbols written so far
  LzPrices prices_;
  bool have_prices_ = false;
  int forced_turn_ = 0;      // rotates the preferred form when all symbols are forced
  std::vector<Choice> forced_options_;

  // Stream position of the next filter record not yet parsed, or UINT64_MAX.
  uint64_t NextRecordPos() const;
  // Position of the first record after pos (the records at pos itself are pushed first).
  uint64_t NextRecordAfter(uint64_t pos) const {
    const uint64_t next = NextRecordPos();
    if (next != pos || records_ == nullptr) return next;
    for (size_t i = next_record_; i < records_->size(); ++i) {
      if (entry_start_ + (*records_)[i].offset > pos) return entry_start_ + (*records_)[i].offset;
    }
    return UINT64_MAX;
  }
  void PushRecordsAt(uint64_t pos);

  const std::vector<LzFilterRecord>* records_ = nullptr;  // of the entry being compressed
  size_t next_record_ = 0;
  uint64_t entry_start_ = 0;  // stream position of the entry's first byte

  // Tokens between parser and block writer. The push functions count every token as it
  // comes (as coded without low-distance repeats). The fast levels keep their tokens as code
  // words, counted per entry of LzSymbolCodes, and write a block of all pending tokens with
  // these counts; the other levels take the counts per parsed segment.
  void PushFilter(uint64_t pos, uint32_t index);
  void PushWord(uint32_t word) {
    tokens_.AddWord(word);
    word_counts_[word & kWordFilter]++;
  }
  void ClearTokens() {
    tokens_.clear();
    pushed_ = LzBlockStats();
    memset(word_counts_, 0, sizeof(word_counts_));
  }
  // The fast parser's tokens are final when parsed: they are kept as words (fast() says so).
  const bool word_tokens_ = params_.fast_hash_bits > 0 && !options_.force_all_symbols;
  LzTokenList tokens_;           // parsed, not yet written
  LzBlockStats pushed_;          // counts of the tokens pushed since they were last taken
  uint32_t word_counts_[LzSymbolCodes::kCount] = {};
  // Reused per block: the tokens as written when their forms had to be revised, and the
  // counts and codes of the block.
  std::vector<LzToken> final_tokens_;
  std::vector<LzToken> fresh_tokens_;
  LzBlockStats block_stats_;
  LzBlockStats fresh_stats_;
  LzSymbolCodes symbol_codes_;   // of tables_
  size_t pending_count_ = 0;     // tokens_[0..pending_count_) form the block being grown
  LzBlockStats pending_stats_;
  uint64_t pending_bits_ = 0;

  // Decoder side.
  bool decoder_has_tables_ = false;  // the decoder's tables hold `tables_` and may be reused
  bool first_block_of_entry_ = true;
  LzTables tables_;                   // tables of the last block written
  uint8_t previous_lengths_[kTableLengths] = {};
  bool headers_since_reset_ = false;
  LzBitWriter* writer_ = nullptr;
};

// The push functions are inline: both parsers call them for every token.
inline void LzEncoderState::PushLiteral(uint64_t pos) {
  const uint8_t byte = *finder_.At(pos);
  if (word_tokens_) {
    PushWord(byte);
    tokens_.EndToken();
    return;
  }
  tokens_.push_back({pos, byte, 1, LzForm::kLiteral, 0});
  pushed_.main[byte]++;
}

inline void LzEncoderState::PushMatch(uint64_t pos, const Choice& choice) {
  ApplyMatch(&parse_state_, choice.form, choice.length, choice.distance);
  if (!word_tokens_) {
    const LzToken token{pos, choice.distance, static_cast<uint16_t>(choice.length), choice.form, 0};
    tokens_.push_back(token);
    pushed_.CountToken(token);
    if (options_.force_all_symbols) ++forced_turn_;
    return;
  }
  const uint32_t distance = choice.distance;
  if (distance > pushed_.max_distance) pushed_.max_distance = distance;
  switch (choice.form) {
    case LzForm::kLong: {
      const uint32_t bonus = LongBonus(distance);
      pushed_.bonus_one += bonus == 1;
      pushed_.bonus_two += bonus == 2;
      PushWord(CodeWord(LzSymbolCodes::kLongLength + static_cast<int>(choice.length - bonus - kMinLongCoded)));
      uint32_t v = distance - 1;
      const int d = DistanceSlot(v);
      v -= kDistanceSlots.base[d];
      const int k = kDistanceSlots.bits[d];
      if (d < static_cast<int>(kFirstLowSlot)) {
        PushWord(CodeWord(LzSymbolCodes::kDistance + d, v, k));
      } else {
        PushWord(CodeWord(LzSymbolCodes::kDistance + d, v >> kLowBits, k - kLowBits));
        PushWord(CodeWord(LzSymbolCodes::kLow + static_cast<int>(v & 15)));
      }
      break;
    }
    case LzForm::kRepeatLast:
      PushWord(CodeWord(static_cast<int>(kSymbolRepeatLast)));
      break;
    case LzForm::kShort:
      PushWord(CodeWord(LzSymbolCodes::kShortDistance + static_cast<int>(distance - 1)));
      break;
    default: {
      const int n = static_cast<int>(choice.form) - static_cast<int>(LzForm::kRepeat0);
      PushWord(CodeWord(static_cast<int>(kSymbolRepeatDistance) + n));
      PushWord(CodeWord(LzSymbolCodes::kRepeatLength + static_cast<int>(choice.length - kMinRepeatLength)));
      break;
    }
  }
  tokens_.EndToken();
}

inline void LzEncoderState::PushFilter(uint64_t pos, uint32_t index) {
  if (word_tokens_) {
    tokens_.AddWord(kWordFilter);
    tokens_.AddWord(index);
    tokens_.EndToken();
    word_counts_[kSymbolFilter]++;
    return;
  }
  tokens_.push_back({pos, index, 0, LzForm::kFilter, 0});
  pushed_.main[kSymbolFilter]++;
}

}  // namespace vyk
