// PPM compressor of the writer: codes entries as PPM blocks of the method-29 stream, with
// the decoder's own model (decompress/ppm_model.h) driven by a range encoder.
//
// Symbols: plain bytes are literals; the escape character introduces control codes:
// escape + 1 is the escape byte itself, escape + 4 + three distance bytes + a length byte a
// copy of 32..287 bytes, escape + 5 + a byte a run of 4..259 copies of the previous byte,
// escape + 2 the end of the entry, escape + 3 + a filter record's bytes (flags, length prefix,
// body) a filter over the bytes that follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pack/lz_encoder.h"

namespace vyk {

class PpmModel;
class RangeEncoder;

struct PpmEncoderOptions {
  int order = 6;        // 2..64; orders above 16 are rounded down to 16 + a multiple of 3
  int megabytes = 16;   // 1..256
  bool use_copies = true;  // matches and runs where they pay
};

struct PpmStats {
  uint64_t blocks = 0;        // block headers written
  uint64_t resets = 0;        // of those, with the reset flag
  uint64_t escape_changes = 0;
  uint64_t literals = 0;
  uint64_t escaped_escapes = 0;
  uint64_t matches = 0;
  uint64_t runs = 0;
  uint64_t filter_records = 0;
  uint64_t restarts = 0;      // model restarts (memory ran out)
};

// The order a block header can express for a requested order (2..64), and its field.
int RepresentablePpmOrder(int order);
int PpmOrderField(int order);

class PpmEncoder {
 public:
  explicit PpmEncoder(const PpmEncoderOptions& options);
  ~PpmEncoder();
  PpmEncoder(const PpmEncoder&) = delete;
  PpmEncoder& operator=(const PpmEncoder&) = delete;

  // Appends one entry's PPM blocks. solid = the decoder continues from the previous entry:
  // the model goes on (no reset) if one exists and the escape character is the one the
  // decoder holds. A non-solid entry starts a fresh model, and the decoder's escape
  // character is 2 again. records (sorted by offset, may be null) go into the stream before
  // the byte at their offsets, the same bytes as after LZ symbol 257; no copy spans an
  // offset that has a record.
  void CompressEntry(const uint8_t* data, size_t size, bool solid, std::vector<uint8_t>* out,
                     const std::vector<LzFilterRecord>* records = nullptr);

  // The same in pieces: BeginEntry, Feed..., End, with the same output whatever the pieces.
  // The escape character is chosen from the entry's first kEscapeSample bytes, so coding
  // starts once that many are in (or the entry ends). Bytes are appended to *out as they
  // are coded; the caller may take them out between calls. records may grow between calls,
  // but a record must be there before the byte at its offset is fed.
  static constexpr size_t kEscapeSample = size_t{8} << 20;
  void BeginEntry(bool solid, std::vector<uint8_t>* out, const std::vector<LzFilterRecord>* records = nullptr);
  void Feed(const uint8_t* data, size_t size);
  void End();

  // An entry of the same stream coded otherwise (LZ): its bytes are in the decoder's
  // window too, so later copies may reach into them.
  void AppendHistory(const uint8_t* data, size_t size, bool solid);
  // The same in pieces: BeginHistory, Feed..., End.
  void BeginHistory(bool solid);

  // Gives up the entry being compressed: its output is not to be used, so the decoder holds
  // no model the encoder knows (the next entry resets it).
  void Discard();
  // Bytes of the entry being compressed that the output so far codes.
  uint64_t CoveredBytes() const { return coded_; }

  const PpmStats& stats() const { return stats_; }

 private:
  enum class Mode : uint8_t { kIdle, kCompress, kHistory };
  // Starts the history over (non-solid), or keeps the window's worth of bytes before the
  // entry (solid).
  void StartHistory(bool solid);
  // Appends bytes to the history, first dropping what lies more than a window behind
  // `keep_from` (a history index).
  void AppendToHistory(const uint8_t* data, size_t size, size_t keep_from);
  void HashUpTo(size_t end);
  void StartCoding();
  void CodeSymbol(int symbol);
  void WriteRecordsAt(uint64_t offset);
  // Codes the entry's bytes that have enough input behind them (all of them once ended).
  void CodeAvailable(bool ended);

  PpmEncoderOptions options_;
  std::unique_ptr<PpmModel> model_;
  bool have_model_ = false;
  int escape_ = 2;
  PpmStats stats_;
  // The bytes the decoder's window holds (at least the last 4 MiB of the stream before the
  // position being coded), and where each 8-byte string was last seen, as an index into
  // the stream (history_[0] is stream byte history_base_).
  std::vector<uint8_t> history_;
  uint64_t history_base_ = 0;
  size_t hashed_ = 0;  // history_ positions before this one are in last_seen_
  std::vector<uint64_t> last_seen_;

  // The entry being fed.
  Mode mode_ = Mode::kIdle;
  bool solid_ = false;
  std::vector<uint8_t>* out_ = nullptr;
  const std::vector<LzFilterRecord>* records_ = nullptr;
  size_t next_record_ = 0;
  std::vector<uint8_t> sample_;   // input before coding starts
  bool coding_ = false;
  std::unique_ptr<RangeEncoder> coder_;
  uint64_t restarts_before_ = 0;
  uint64_t entry_start_ = 0;  // stream offset of the entry's first byte
  uint64_t fed_ = 0;          // entry bytes in the history
  uint64_t coded_ = 0;        // entry bytes coded
};

}  // namespace vyk
