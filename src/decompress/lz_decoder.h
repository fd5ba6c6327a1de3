// Decoder of the packed data of methods 29 and 36: a sequence of blocks, each an LZ block
// (Huffman-coded literals and matches with four tables in its header) or a PPM block,
// decoded into a 4 MiB circular window that is written out through the DecoderIo.
//
// One decoder serves a whole run so that the window, the tables and the recent distances
// carry over between the entries of a solid archive.
#pragma once

#include <cstdint>

#include "decompress/bit_reader.h"
#include "decompress/decoder_io.h"
#include "decompress/huff_table.h"

namespace vyk {

class LzDecoder {
 public:
  static constexpr uint32_t kWindowSize = 0x400000;
  static constexpr uint32_t kWindowMask = kWindowSize - 1;
  static constexpr int kTableLengths = 404;  // 299 main + 60 distance + 17 low + 28 repeat
  // Most bytes one LZ symbol can add to the window: length 258 plus 2 of distance bonus.
  static constexpr uint32_t kMaxSymbolOutput = 260;

  explicit LzDecoder(DecoderIo* io);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Allocates the window (once per decoder), then resets as for a non-solid entry.
  void SetupWindow();
  // Unpacked size of the next entry; plain output is clipped at it.
  void SetExpectedSize(int64_t size) { expected_size_ = size; }
  // method = unpack version of the entry; only 29 and 36 decode, anything else returns
  // without output. Damage shows up only as wrong or missing output.
  void Decode(int method, bool solid);

 private:
  friend class LzDecoderTestPeer;

  enum BlockKind : uint8_t { kLzBlock = 0, kPpmBlock = 1 };

  void ResetDecoder(bool solid);
  void ClearTables();
  bool RefillInput();
  bool ReadCodeTables();
  // Main loop of an entry; returns when the entry's data ends or decoding fails.
  void DecodeBlocks();
  // Decodes LZ symbols while no refill and no flush is due, at least one. Returns false
  // when decoding of the entry must stop.
  bool DecodeLzRun();
  // Writes the window from the flush position up to the window position.
  void FlushWindow();
  void WritePlain(uint32_t from, uint32_t to);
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
  int32_t ppm_escape_ = 2;
  bool tables_read_ = false;
  // Quick-table widths: tables are rebuilt for every block (and solid archives of small
  // files start a block per entry), so each width is the smallest that still resolves
  // nearly all codes of its alphabet in one lookup.
  HuffTableOf<11> main_table_;     // 299: literals, end of block, filter, repeats, matches
  HuffTableOf<10> distance_table_; // 60 distance slots
  HuffTableOf<8> low_table_;       // 17: low 4 bits of long distances, 16 = repeat them
  HuffTableOf<8> repeat_table_;    // 28 length slots of repeated-distance matches
  HuffTableOf<7> length_table_;    // 20 codes of the 404 code lengths
  uint32_t recent_[4] = {};   // most recent first
  uint32_t last_distance_ = 0;
  uint32_t last_length_ = 0;
  uint32_t window_pos_ = 0;  // where the next decoded byte goes
  uint32_t flush_pos_ = 0;   // first window byte not yet written out
  int32_t read_top_ = 0;     // valid bytes in the input buffer
  int32_t read_border_ = 0;  // read_top_ - 30: refill once the byte position passes it
  uint8_t previous_lengths_[kTableLengths] = {};
  BlockKind block_kind_ = kLzBlock;
  uint8_t* window_ = nullptr;
  int64_t expected_size_ = 0;
  int64_t written_ = 0;
  uint32_t previous_low_ = 0;
  int32_t low_repeat_ = 0;
};

}  // namespace vyk
