// LZ compressor that writes method-29 packed streams (LZ blocks with canonical Huffman tables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vyk {

class ProgressMeter;

// What the end of an entry tells a following solid entry about the tables.
enum class LzNextTables : uint8_t {
  kAuto,  // the encoder decides (it keeps the tables; the next entry may still start a new block)
  kNew,   // the next solid entry begins with a block header
  kKeep,  // the next solid entry continues with the current tables
};

struct LzOptions {
  int level = 3;  // 1 fastest .. 5 best; 0 is not used (stored entries are written by the caller)

  // Test controls. They change the choice of symbols, never the decoded bytes.
  // Use every symbol form where the data allows it: 258, each of 259..262, 263..270, long matches,
  // and the low-distance repeat code, even when another form would be cheaper.
  bool force_all_symbols = false;
  // > 0: end a block with 256 + new tables after this many symbols (0 = the encoder splits blocks).
  int force_block_symbols = 0;
  // Code every table after the first one of a decoder reset as differences to the previous lengths.
  bool force_kept_lengths = false;
  // At the start of a solid entry whose predecessor kept its tables, always begin with new tables.
  bool force_new_tables_at_start = false;
  LzNextTables next_tables = LzNextTables::kAuto;
};

// A filter record to write into the stream before the byte at `offset` of the entry: its
// flags byte, length prefix and body, written as 8-bit fields after symbol 257.
struct LzFilterRecord {
  uint64_t offset;
  std::vector<uint8_t> bytes;
};

// Counts of what the encoder wrote, summed over all CompressEntry calls of one encoder.
struct LzStats {
  uint64_t main_symbols[299] = {};    // main-table symbols written (0..255 literals, 256.. control/matches)
  uint64_t level_symbols[20] = {};    // code-length-table symbols written in table headers
  uint64_t low_repeat_codes = 0;      // low-distance code 16 written
  uint64_t low_implied = 0;           // long distances whose low bits came from a running low repeat
  uint64_t bonus_one = 0;             // long matches at distance > 8191 (length coded one shorter)
  uint64_t bonus_two = 0;             // long matches at distance > 262143 (coded two shorter)
  uint64_t blocks = 0;                // table headers written
  uint64_t kept_length_blocks = 0;    // table headers coded as differences to previous lengths
  uint64_t new_block_ends = 0;        // 256 followed by a new table header (bit 15 set)
  uint64_t entry_ends_new = 0;        // entry ends saying: next solid entry starts with new tables
  uint64_t entry_ends_keep = 0;       // entry ends saying: next solid entry keeps the tables
  uint64_t reused_tables = 0;         // solid entries that started with the previous entry's tables
  uint64_t carried_low_repeats = 0;   // of those, entries that began inside a running low repeat
  uint64_t max_distance = 0;          // largest match distance written
};

class LzEncoderState;

class LzEncoder {
 public:
  explicit LzEncoder(const LzOptions& options);
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Compresses one entry and appends its packed stream (method 29) to *out.
  // solid = continue from the state the previous call left (window, recent distances, last match,
  // tables): the stream then decodes with the decoder's solid flag set.
  // records (sorted by offset, may be null) go into the stream at their offsets; no match
  // spans an offset that has a record.
  void CompressEntry(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>* out,
                     const std::vector<LzFilterRecord>* records = nullptr);

  // The same in pieces: BeginEntry, any number of Feed calls, End. The output is the same
  // whatever the pieces are. Packed bytes are appended to *out as blocks are finished; the
  // caller may take them out of *out between calls. records may grow between calls, but a
  // record must be there before the byte at its offset is fed.
  void BeginEntry(bool solid, std::vector<uint8_t>* out, const std::vector<LzFilterRecord>* records = nullptr);
  void Feed(const uint8_t* data, size_t size);
  // Feed without a copy: up to `want` bytes may be put at InputSpace's pointer (*got of them;
  // none when the encoder cannot take them there), then FeedInput(size) feeds the first
  // `size` of them as Feed would.
  uint8_t* InputSpace(size_t want, size_t* got);
  void FeedInput(size_t size);
  void End();
  // AppendHistory in pieces: BeginHistory, Feed..., End.
  void BeginHistory(bool solid);
  // Gives up the entry being compressed: its output so far is not to be used, and the decoder
  // is taken to know nothing of it (no window contents, recent distances or tables).
  void Discard();
  // For comparing codings part way: bytes of the entry being compressed that have been
  // parsed, and the estimated size of their output (written, and of the block being grown).
  uint64_t ParsedBytes() const;
  uint64_t EstimatedBytes(uint64_t written) const;

  const LzStats& stats() const;

  // For entries coded as PPM blocks in the same stream. The decoder's window also receives
  // their bytes, so the history takes them in (a non-solid entry first forgets the old
  // history); afterwards the decoder holds no usable tables.
  void AppendHistory(const uint8_t* data, size_t size, bool solid);
  // A solid entry coded otherwise (PPM) starts here. When the decoder would go on with the
  // current tables, without a block header, writes symbol 256 with the mark of a following
  // block header, so that the decoder reads the other kind's header next.
  void WriteNewBlockMark(std::vector<uint8_t>* out);
  // Between entries: the stream's last bytes that a match may still reach (at most the
  // decoder's window, nothing from before the stream last started over). Valid until the
  // next call that feeds or resets the encoder.
  void History(const uint8_t** data, size_t* size) const;

  // Told after every parsed segment how many bytes of the entry have been consumed (not owned;
  // nullptr: nobody listens).
  void set_progress(ProgressMeter* progress);

 private:
  std::unique_ptr<LzEncoderState> state_;
};

}  // namespace vyk
