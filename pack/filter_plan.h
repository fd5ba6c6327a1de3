// Which filter an entry gets, and the stream it then compresses: the entry's bytes with the
// filtered regions encoded, and the filter blocks over them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/filter_record.h"

namespace vyk {

struct FilterChoice {
  enum class Kind : uint8_t {
    kNone,
    kAuto,     // chosen by content, only where a trial says it pays
    kX86,      // E8 calls
    kX86Jump,  // E8 calls and E9 jumps
    kIa64,
    kDelta,    // param1 = channels
    kRgb,      // param1 = row width in bytes (a multiple of 3), param2 = colour start (R1)
    kAudio,    // param1 = channels
    kCase,
    kProgram,  // the caller's own stream and blocks (interpreted programs, for tests)
  };
  Kind kind = Kind::kNone;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  // kProgram: the bytes the LZ stream carries and the blocks over them.
  std::vector<uint8_t> stream;
  std::vector<FilterBlock> blocks;
};

// Parses the value of --filter= ("auto", "none", "x86", "x86jmp", "ia64", "delta:N",
// "rgb:WIDTH:START", "audio:N", "case"). False with *error for anything else.
bool ParseFilterChoice(const std::string& text, FilterChoice* choice, std::string* error);

struct FilteredStream {
  std::vector<uint8_t> bytes;
  std::vector<FilterBlock> blocks;
};

// The stream for data under a filter choice. Auto picks a filter from the content (ELF and PE executables
// and headerless x86 code, BMP and PPM images, WAV sound, fixed-width records, text) and keeps
// it only when a trial compression of a sample is smaller; a forced filter applies to the whole entry (x86, IA-64, delta, audio, case) or
// to what it can encode exactly (rgb). No filter: the data itself and no blocks.
FilteredStream BuildFilteredStream(const std::vector<uint8_t>& data, const FilterChoice& choice);

// BuildFilteredStream for an entry that arrives in pieces. The filter and the region it covers
// are chosen from the entry's first bytes and its expected size; an entry that turns out
// shorter ends the region early. Given the whole entry as `head`, it makes the same stream
// and blocks as BuildFilteredStream (kProgram excepted, which it leaves unfiltered).
class FilterStream {
 public:
  FilterStream(const FilterChoice& choice, const std::vector<uint8_t>& head, uint64_t total);
  // Whether any bytes get filtered.
  bool Filters() const;
  // One block per filter code the stream's blocks may use (for FilterRecordWriter::BeginEntry).
  std::vector<FilterBlock> Codes() const;
  // Replaces *out with the stream bytes that follow and the blocks that start among them
  // (stream offsets from the entry's start). Region bytes wait until a block is complete.
  void Feed(const uint8_t* data, size_t size, FilteredStream* out);
  void End(FilteredStream* out);

 private:
  void Encode(bool last, FilteredStream* out);

  FilterChoice choice_;
  uint64_t begin_ = 0, end_ = 0;  // the region, in entry offsets
  uint64_t position_ = 0;         // entry bytes taken in
  uint64_t stream_pos_ = 0;       // stream bytes given out
  std::vector<uint8_t> pending_;  // region bytes not yet in a block
};

// The encoding of one region [begin, end) of data with one filter appended to *out; exposed
// for tests. False if the filter's parameters cannot encode this region exactly.
bool EncodeFilterRegion(const std::vector<uint8_t>& data, size_t begin, size_t end, const FilterChoice& choice,
                        FilteredStream* out);

}  // namespace vyk
