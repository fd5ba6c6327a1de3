// Decoder of the packed data of methods 29 and 36: a sequence of blocks, each an LZ block
// (Huffman-coded literals and matches with four tables in its header) or a PPM block,
// decoded into a 4 MiB circular window that is written out through the DecoderIo.
//
// One decoder serves a whole run so that the window, the tables and the recent distances
// carry over between the entries of a solid archive.
//
// Its files: lz_format.h (the format's constants, shared with the writer), lz_decoder.cc
// (entries, input refills, the dispatch over an entry's blocks), lz_tables.cc (block
// headers), lz_run_state.h and lz_fast_loop.cc (the symbols of an LZ block),
// lz_decoder_ppm.cc (PPM block headers and symbols), lz_window.cc (writing the window out).
// Filters: filter_scheduler.h (records, pending blocks, flushes through them), filter_vm.h
// with vm_program.cc and vm_interpreter.cc (the machine), standard_filters.h (the seven
// filters run natively).
#pragma once

#include <cstdint>

#include "decompress/bit_reader.h"
#include "decompress/decoder_io.h"
#include "decompress/filter_scheduler.h"
#include "decompress/huff_table.h"
#include "decompress/lz_code_tables.h"
#include "decompress/lz_format.h"
#include "decompress/ppm_model.h"

namespace vyk {

// Where the processor has byte-masked stores (AVX-512 BW and VL), matches of up to 16 bytes are
// copied with them; this hook makes tests and benchmarks use the portable copies instead. The
// results are the same.
bool LzHasMaskedCopy();
void LzForcePortableCopies(bool force);

class LzDecoder {
 public:
  static constexpr uint32_t kWindowSize = vyk::kWindowSize;
  static constexpr uint32_t kWindowMask = vyk::kWindowMask;
  // Most bytes one LZ symbol can add to the window: the longest match.
  static constexpr uint32_t kMaxSymbolOutput = kMaxMatch;

  explicit LzDecoder(DecoderIo* io);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Allocates the window (once per decoder), then resets as for a non-solid entry.
  void SetupWindow();
  // Unpacked size of the next entry; plain output is clipped at it.
  void SetExpectedSize(int64_t size) { expected_size_ = size; }
  // method = unpack version of the entry; only the LZ versions (IsLzVersion) decode,
  // anything else returns without output. Damage shows up only as wrong or missing output.
  void Decode(int method, bool solid);
  // Bytes of the last entry's output that came from filters (not clipped at the expected
  // size, unlike plain window data).
  int64_t FilteredBytes() const { return filtered_written_; }

 private:
  enum BlockKind : uint8_t { kLzBlock = 0, kPpmBlock = 1 };

  // What one LZ symbol was, as far as the block dispatch cares.
  enum class LzStep : uint8_t {
    kContinue,      // a literal or a match: decoding goes on
    kEndOfBlock,    // symbol 256: the bits after it say whether new tables or the entry's end follow
    kFilterRecord,  // symbol 257: a filter record follows
  };
  // The hot loop's copy of the decoder state (lz_run_state.h).
  struct RunState;

  // Margins before the read top, in bytes, at which the input is refilled: before a block
  // header, before each symbol of the code lengths, and before each symbol of the block
  // (the read border). Each is checked against what it must cover where it is used.
  static constexpr int32_t kTableHeaderMargin = 25;
  static constexpr int32_t kTableSymbolMargin = 5;
  static constexpr int32_t kReadBorderMargin = 30;

  void ResetDecoder(bool solid);
  void ClearTables();
  bool RefillInput();
  // Reads a block header and builds the tables (lz_tables.cc), or starts a PPM block. False
  // when the entry's decoding must stop: the input failed or ended, or a PPM block cannot
  // start.
  bool ReadCodeTables();
  // Main loop of an entry; returns when the entry's data ends or decoding fails.
  void DecodeBlocks();
  // Decodes LZ symbols while no refill and no flush is due, at least one, and stops early at
  // a symbol that is not a literal or a match (lz_fast_loop.cc).
  LzStep DecodeLzRun();
  // DecodeLzRun where the processor has masked copies (LzHasMaskedCopy), compiled for them.
  LzStep DecodeLzRunWithMaskedCopies();
  // After symbol 256: whether another block (with new tables) follows in this entry, or the
  // entry's data ends.
  enum class BlockEnd : uint8_t { kNewTables, kEndOfEntry };
  BlockEnd ReadBlockEnd();
  // After symbol 257: reads the record's flags, length and body from the bit stream and
  // defines the filter. False (input ended inside it, or the record is rejected) stops the
  // entry's decoding.
  bool ReadFilterRecord();
  // PPM blocks (lz_decoder_ppm.cc).
  enum class PpmRunEnd : uint8_t { kLzBlock, kStop, kReturn };
  // Reads a PPM block's parameters and starts its range decoder. Model memory that cannot
  // be had goes to the program's out-of-memory handler ("Not enough memory"), as the
  // window's does.
  bool StartPpmBlock();
  // Decodes PPM symbols, with the main loop's refill and flush rules before each, until a
  // block of LZ symbols follows (kLzBlock), decoding stops (kStop: flush and return) or the
  // entry's bytes are all out (kReturn: return without a flush).
  PpmRunEnd DecodePpmRun();
  // A PPM match or run. It may be longer than the flush margin, so the window is flushed
  // first when the copy would reach bytes not yet written out. False when the entry's bytes
  // are then all out.
  bool CopyPpmMatch(uint32_t length, uint32_t distance);
  // After the escape character and code 3: the filter record's flags, length and body as
  // decoded PPM values, then the filter is defined as for an LZ record. False (a model error
  // inside it, or the record is rejected) stops the entry's decoding.
  bool ReadPpmFilterRecord();
  static bool RefillForRangeDecoder(void* decoder);

  // Writes the window from the flush position up to the window position (lz_window.cc).
  void FlushWindow();
  void WritePlain(uint32_t from, uint32_t to);
  // The scheduler's way out: plain window ranges clipped at the expected size, filtered
  // output in full, both counted in written_. Once written_ is past the expected size the
  // decoder stops (it writes nothing more after this flush), and so does filtered output
  // within the flush: every block of a flush runs, but one that would begin past the
  // entry's end is not written, so that records cannot make a small entry write up to 256
  // KiB apiece.
  class WindowSink final : public FilterSink {
   public:
    explicit WindowSink(LzDecoder* d) : d_(d) {}
    void WritePlain(uint32_t from, uint32_t to) override { d_->WritePlain(from, to); }
    void WriteFiltered(const uint8_t* data, uint32_t size) override {
      if (d_->written_ > d_->expected_size_) return;
      d_->io_->WriteUnpacked(data, size);
      d_->written_ += size;
      d_->filtered_written_ += size;
    }
    int64_t Written() const override { return d_->written_; }

   private:
    LzDecoder* d_;
  };
  void WritePiece(uint32_t start, uint32_t size);

  // A flush is due when at most one symbol's output of free window is left ahead of the
  // window position. (At exactly 260 free bytes a 260-byte match would otherwise make the
  // window position meet the flush position, and a full window would look empty.)
  static bool FlushDue(uint32_t flush_pos, uint32_t window_pos) {
    uint32_t free_ahead = (flush_pos - window_pos) & kWindowMask;
    return free_ahead != 0 && free_ahead <= kMaxSymbolOutput;
  }

  BitReader input_;
  DecoderIo* const io_;
  PpmModel ppm_;  // lives across blocks and entries until a block resets it
  int32_t ppm_escape_ = kPpmDefaultEscape;
  bool tables_read_ = false;
  // Quick-table widths: tables are rebuilt for every block (and solid archives of small
  // files start a block per entry), so each width is the smallest that still resolves
  // nearly all codes of its alphabet in one lookup.
  LzMainTable main_table_;          // 299: literals, end of block, filter, repeats, matches
  LzDistanceTable distance_table_;  // 60 distance slots
  HuffTableOf<8> low_table_;        // 17: low 4 bits of long distances, 16 = repeat them
  LzRepeatTable repeat_table_;      // 28 length slots of repeated-distance matches
  HuffTableOf<7> length_table_;    // 20 codes of the 404 code lengths
  uint32_t recent_[4] = {};   // most recent first
  uint32_t last_length_ = 0;
  uint32_t window_pos_ = 0;  // where the next decoded byte goes
  uint32_t flush_pos_ = 0;   // first window byte not yet written out
  int32_t read_top_ = 0;     // valid bytes in the input buffer
  int32_t read_border_ = 0;  // read_top_ - kReadBorderMargin: refill once the byte position passes it
  uint8_t previous_lengths_[kTableLengths] = {};
  BlockKind block_kind_ = kLzBlock;
  uint8_t* window_ = nullptr;
  int64_t expected_size_ = 0;
  int64_t written_ = 0;
  int64_t filtered_written_ = 0;
  FilterScheduler filters_;          // filter codes, pending filters and the filter machine
  GrowArray<uint8_t> record_body_;   // the body of the filter record being read
  uint32_t previous_low_ = 0;
  int32_t low_repeat_ = 0;
};

}  // namespace vyk
