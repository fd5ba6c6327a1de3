/*
 * Chooses where a filter applies to an entry and produces the filtered bytes together with the
 * blocks that describe them. A plan is one region with one filter: automatic choice tries known
 * file headers, then byte statistics, and keeps a guess only if a trial compression gains from it.
 * An entry can be handled whole, or planned from its first bytes and encoded as data is fed in,
 * with region bytes held back until a block is complete. Both ways share the planner and the block
 * encoder. Stream offsets count filtered bytes, whereas positions count the entry's original
 * bytes.
 */
#include "pack/filter_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pack/filter_encoders.h"
#include "pack/filter_programs.h"
#include "pack/lz_encoder.h"

namespace vyk {

namespace {

using Kind = FilterChoice::Kind;

bool ParseNumber(const std::string& s, uint32_t min, uint32_t max, uint32_t* value) {
  // At most 9 digits keeps the value below 2^32, and the digit check turns away the signs and
  // spaces that strtoul would accept. *value is written on success only.
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long v = std::strtoul(s.c_str(), nullptr, 10);
  if (v < min || v > max) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

uint32_t Le16(const std::vector<uint8_t>& d, size_t at) { return d[at] | d[at + 1] << 8; }
uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
  // The top byte is made unsigned first, because 128 or more shifted left by 24 does not fit an
  // int.
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

// A region of the data that one filter suits.
struct Region {
  uint64_t begin = 0, end = 0;
  FilterChoice choice;
};

// The detectors read only the entry's first bytes `d` and take the entry's extent from `total`
// (d.size() when d is the whole entry).
bool DetectExecutable(const std::vector<uint8_t>& d, uint64_t total, Region* r) {
  // ELF machine codes are mapped to the PE ones, 0x14C for x86 and 0x200 for IA-64, so one test
  // below serves both formats. Like the other detectors, this writes *r only on success, which
  // lets PlanRegion try them in turn on one Region.
  uint32_t machine = 0;
  if (d.size() >= 64 && d[0] == 0x7F && d[1] == 'E' && d[2] == 'L' && d[3] == 'F') {
    machine = Le16(d, 18);
    if (machine == 3 || machine == 62) machine = 0x14C;  // i386, x86-64
    else if (machine == 50) machine = 0x200;             // IA-64
  } else if (d.size() >= 0x40 && d[0] == 'M' && d[1] == 'Z') {
    const uint32_t pe = Le32(d, 0x3C);
    // Six bytes are needed at pe, the signature and the machine code. d holds at least 64 bytes
    // here, so the subtraction cannot wrap; a header beyond d is declined.
    if (pe > d.size() - 6 || std::memcmp(d.data() + pe, "PE\0\0", 4) != 0) return false;
    machine = Le16(d, pe + 4);
    if (machine == 0x8664) machine = 0x14C;
  }
  if (machine == 0x14C) r->choice.kind = Kind::kX86Jump;
  else if (machine == 0x200) r->choice.kind = Kind::kIa64;
  else return false;
  r->begin = 0;
  r->end = total;
  return true;
}

bool DetectBmp(const std::vector<uint8_t>& d, uint64_t total, Region* r) {
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return false;
  const uint32_t offset = Le32(d, 10);
  const int32_t width = static_cast<int32_t>(Le32(d, 18));
  const int32_t height = static_cast<int32_t>(Le32(d, 22));
  if (Le16(d, 28) != 24 || Le32(d, 30) != 0 || width <= 0 || width > 0x10000 || height == 0) return false;
  // BMP rows are padded to 4 bytes. Width 100 gives 300, a multiple of 3 as the image filter
  // needs; width 101 gives 303, padded to 304, and is turned down.
  const uint64_t stride = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
  // Widened before abs, since the most negative 32-bit height has no positive 32-bit counterpart.
  const uint64_t rows = static_cast<uint64_t>(std::abs(static_cast<int64_t>(height)));
  if (stride % 3 != 0 || offset > total || stride * rows > total - offset) return false;
  r->begin = offset;
  r->end = offset + stride * rows;
  r->choice.kind = Kind::kRgb;
  r->choice.param1 = static_cast<uint32_t>(stride);
  r->choice.param2 = 0;
  return true;
}

bool DetectPpm(const std::vector<uint8_t>& d, uint64_t total, Region* r) {
  if (d.size() < 8 || d[0] != 'P' || d[1] != '6') return false;
  size_t at = 2;
  uint32_t values[3] = {};
  for (uint32_t& v : values) {
    while (at < d.size() && (d[at] == ' ' || d[at] == '\n' || d[at] == '\r' || d[at] == '\t')) at++;
    if (at < d.size() && d[at] == '#') return false;  // comments: not worth the parsing
    size_t digits = 0;
    while (at < d.size() && d[at] >= '0' && d[at] <= '9' && digits < 7) v = v * 10 + (d[at++] - '0'), digits++;
    if (digits == 0) return false;
  }
  // A maximum above 255 would mean two bytes per sample, which does not fit a filter for 3-byte
  // pixels.
  if (at >= d.size() || values[2] == 0 || values[2] > 255 || values[0] == 0) return false;
  at++;  // the single whitespace before the pixels
  const uint64_t size = static_cast<uint64_t>(values[0]) * 3 * values[1];
  if (size > total - at) return false;
  r->begin = at;
  r->end = at + size;
  r->choice.kind = Kind::kRgb;
  r->choice.param1 = values[0] * 3;
  r->choice.param2 = 0;
  return true;
}

bool DetectWav(const std::vector<uint8_t>& d, uint64_t total, Region* r) {
  if (d.size() < 44 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  uint32_t block_align = 0;
  // Walks the RIFF chunks after the 12-byte file header. The data chunk is accepted only behind a
  // format chunk, because block_align is still 0 before that.
  for (size_t at = 12; at + 8 <= d.size();) {
    const uint32_t size = Le32(d, at + 4);
    const size_t body = at + 8;
    if (std::memcmp(d.data() + at, "fmt ", 4) == 0 && size >= 16 && body + 16 <= d.size()) {
      if (Le16(d, body) != 1) return false;  // PCM only
      block_align = Le16(d, body + 12);
    } else if (std::memcmp(d.data() + at, "data", 4) == 0) {
      if (block_align == 0 || block_align > 32) return false;
      r->begin = body;
      r->end = body + std::min<uint64_t>(size, total - body);
      r->choice.kind = Kind::kAudio;
      // Each byte of a sample frame becomes a channel: 16-bit stereo has frames of 4 bytes, so low
      // and high bytes are predicted separately.
      r->choice.param1 = block_align;
      return true;
    }
    // Chunks of odd size are followed by one padding byte: size 5 at offset 12 puts the next chunk
    // at 26.
    at = body + size + (size & 1);
  }
  return false;
}

// Gives the total bits for all symbols, not bits per symbol: four bytes of two equally frequent
// values give 4. Zero counts are skipped because their logarithm is not finite.
double Entropy(const uint32_t (&counts)[256], size_t total) {
  double e = 0;
  for (uint32_t c : counts) {
    if (c != 0) e -= c * std::log2(static_cast<double>(c) / static_cast<double>(total));
  }
  return e;
}

// Mostly printable text with enough capitals for the case filter to matter.
bool LooksLikeText(const std::vector<uint8_t>& d, size_t n) {
  size_t printable = 0, upper = 0;
  for (size_t i = 0; i < n; i++) {
    const uint8_t b = d[i];
    printable += (b >= 32 && b < 127) || b == '\n' || b == '\r' || b == '\t';
    upper += b >= 'A' && b <= 'Z';
  }
  return n > 0 && printable * 100 >= n * 97 && upper * 50 >= n;
}

// x86 code without an executable header: many E8 bytes followed by an address whose top byte
// says it is near (within 16 MiB either way), as relative call targets are.
bool LooksLikeX86(const std::vector<uint8_t>& d, size_t n) {
  size_t calls = 0;
  for (size_t i = 0; i + 5 <= n; i++) {
    if (d[i] == 0xE8 && (d[i + 4] == 0x00 || d[i + 4] == 0xFF)) calls++;
  }
  return calls * 250 >= n;  // one in 250 bytes
}

// A record width whose byte deltas are much more predictable than the bytes themselves.
uint32_t RecordWidth(const std::vector<uint8_t>& d, size_t n) {
  if (n < 4096) return 0;
  uint32_t raw[256] = {};
  for (size_t i = 0; i < n; i++) raw[d[i]]++;
  const double raw_bits = Entropy(raw, n);
  // A width has to bring the bits below 75% of the raw figure, then below the best so far; the
  // strict comparison keeps the smaller of two equal widths. Constant data has 0 raw bits, so no
  // width is returned for it.
  double best = raw_bits * 0.75;
  uint32_t width = 0;
  for (uint32_t w = 1; w <= 32; w++) {
    uint32_t delta[256] = {};
    for (size_t i = w; i < n; i++) delta[static_cast<uint8_t>(d[i] - d[i - w])]++;
    const double bits = Entropy(delta, n - w);
    if (bits < best) {
      best = bits;
      width = w;
    }
  }
  return width;
}

// Packs the stream with its filter records included, so the cost of describing the blocks counts
// against the gain. Encoder and record writer are new for each trial.
size_t TrialSize(const FilteredStream& s) {
  LzOptions options;
  options.level = 2;
  LzEncoder encoder(options);
  FilterRecordWriter writer;
  std::vector<LzFilterRecord> records;
  for (const FilterBlock& b : s.blocks) records.push_back({b.stream_offset, writer.Record(b)});
  std::vector<uint8_t> out;
  encoder.CompressEntry(s.bytes.data(), s.bytes.size(), false, &out, &records);
  return out.size();
}

void AppendPlain(const std::vector<uint8_t>& data, size_t begin, size_t end, FilteredStream* out) {
  out->bytes.insert(out->bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(begin),
                    data.begin() + static_cast<std::ptrdiff_t>(end));
}

// Whether filtering the region pays on a sample of at most 1 MiB from its start.
bool Pays(const std::vector<uint8_t>& data, const Region& r) {
  constexpr size_t kSample = 1 << 20;
  if (r.begin >= data.size()) return false;
  const size_t end = static_cast<size_t>(std::min<uint64_t>({r.end, r.begin + kSample, data.size()}));
  // The copy starts at offset 0, so x86 and IA-64 positions differ from those in the entry; only
  // the sizes are used here.
  std::vector<uint8_t> sample(data.begin() + static_cast<std::ptrdiff_t>(r.begin),
                              data.begin() + static_cast<std::ptrdiff_t>(end));
  FilteredStream plain, filtered;
  AppendPlain(sample, 0, sample.size(), &plain);
  if (!EncodeFilterRegion(sample, 0, sample.size(), r.choice, &filtered)) return false;
  // Filtering must save more than 1%: against 1000 plain bytes, 989 pass and 990 do not.
  return TrialSize(filtered) * 100 < TrialSize(plain) * 99;
}

}  // namespace

// Splits at the first colon: names without one take no arguments, and those with one need them.
// *choice is reset at the start and may be partly filled when false is returned.
bool ParseFilterChoice(const std::string& text, FilterChoice* choice, std::string* error) {
  *choice = FilterChoice();
  auto fail = [&] {
    *error = "bad --filter value \"" + text + "\" (auto, none, x86, x86jmp, ia64, delta:N, rgb:WIDTH:START, audio:N, case)";
    return false;
  };
  const size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  const std::string args = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (colon == std::string::npos) {
    if (name == "auto") choice->kind = Kind::kAuto;
    else if (name == "none") choice->kind = Kind::kNone;
    else if (name == "x86") choice->kind = Kind::kX86;
    else if (name == "x86jmp") choice->kind = Kind::kX86Jump;
    else if (name == "ia64") choice->kind = Kind::kIa64;
    else if (name == "case") choice->kind = Kind::kCase;
    else return fail();
    return true;
  }
  if (name == "delta" || name == "audio") {
    choice->kind = name == "delta" ? Kind::kDelta : Kind::kAudio;
    if (!ParseNumber(args, 1, 32, &choice->param1)) return fail();
    return true;
  }
  if (name == "rgb") {
    const size_t second = args.find(':');
    if (second == std::string::npos) return fail();
    choice->kind = Kind::kRgb;
    if (!ParseNumber(args.substr(0, second), 3, 0x1DFFF, &choice->param1) || choice->param1 % 3 != 0 ||
        !ParseNumber(args.substr(second + 1), 0, 2, &choice->param2)) {
      *error = "bad --filter value \"" + text +
               "\": rgb:WIDTH:START needs a row WIDTH in bytes that is a multiple of 3 and a START of 0, 1 or 2";
      return false;
    }
    return true;
  }
  return fail();
}

namespace {

// Whether a filter's parameters can encode data at all.
bool ChoiceEncodes(const FilterChoice& choice) {
  // A true result also means that BlockInput can divide by param1. An image row longer than
  // kMaxSplitBlock, which DetectBmp can report, is refused since not even one row would fit a
  // block.
  switch (choice.kind) {
    case Kind::kRgb:
      return choice.param1 >= 3 && choice.param1 % 3 == 0 && choice.param1 <= kMaxSplitBlock && choice.param2 <= 2;
    case Kind::kAudio:
    case Kind::kDelta:
      return choice.param1 >= 1 && choice.param1 <= kMaxSplitBlock;
    default:
      return true;
  }
}

// Input bytes of one filter block (the case filter's blocks end where their output is full,
// after at most this many).
uint32_t BlockInput(const FilterChoice& choice) {
  switch (choice.kind) {
    case Kind::kX86:
    case Kind::kX86Jump:
    case Kind::kIa64:
      // Bundles are 16 bytes: blocks of a multiple of 16 keep them aligned.
      return kMaxInPlaceBlock & ~15u;
    case Kind::kRgb:
    case Kind::kAudio:
    case Kind::kDelta:
      // Takes whole rows or frames only, so each block starts on channel 0: rows of 300 bytes give
      // 409 * 300 = 122700.
      return kMaxSplitBlock / choice.param1 * choice.param1;
    default:
      return kMaxSplitBlock;
  }
}

// Encodes data[0, n), the bytes at `position` of the entry, in blocks appended to *out;
// `stream_base` is the stream offset of out->bytes[0]. For the case filter only whole blocks
// are made unless `last`; returns the bytes consumed.
size_t EncodePiece(const uint8_t* data, size_t n, uint64_t position, uint64_t stream_base, const FilterChoice& choice,
                   bool last, FilteredStream* out) {
  auto add_block = [&](const std::vector<uint8_t>& encoded, uint32_t number, std::optional<uint32_t> r0,
                       std::optional<uint32_t> r1) {
    FilterBlock b;
    // The offset is taken before the bytes are appended, so it names the block's first byte in the
    // whole stream.
    b.stream_offset = stream_base + out->bytes.size();
    b.length = static_cast<uint32_t>(encoded.size());
    b.code = StandardProgramCode(number);
    b.registers[0] = r0;
    b.registers[1] = r1;
    out->blocks.push_back(b);
    out->bytes.insert(out->bytes.end(), encoded.begin(), encoded.end());
  };
  const uint32_t block_input = BlockInput(choice);
  size_t at = 0;
  switch (choice.kind) {
    case Kind::kX86:
    case Kind::kX86Jump:
    case Kind::kIa64:
      for (; at < n; at += block_input) {
        const uint32_t size = static_cast<uint32_t>(std::min<size_t>(block_input, n - at));
        std::vector<uint8_t> block(data + at, data + at + size);
        const uint32_t pos = static_cast<uint32_t>(position + at);
        if (choice.kind == Kind::kIa64) {
          EncodeIa64(block.data(), size, pos);
          add_block(block, 3, {}, {});
        } else if (EncodeX86(block.data(), size, pos, choice.kind == Kind::kX86Jump)) {
          add_block(block, choice.kind == Kind::kX86Jump ? 2 : 1, {}, {});
        } else {
          // No block is recorded for bytes that cannot be converted; they go out unchanged and the
          // next block is tried afresh.
          out->bytes.insert(out->bytes.end(), data + at, data + at + size);
        }
      }
      return n;
    case Kind::kRgb:
      for (; at < n; at += block_input) {
        const uint32_t size = static_cast<uint32_t>(std::min<size_t>(block_input, n - at));
        // Each block is encoded alone, so its first row has no row above to predict from. The
        // first register is the row length plus 3: 300 becomes 303.
        add_block(EncodeImage(data + at, size, choice.param1, choice.param2), 4, choice.param1 + 3, choice.param2);
      }
      return n;
    case Kind::kAudio:
    case Kind::kDelta:
      for (; at < n; at += block_input) {
        const uint32_t size = static_cast<uint32_t>(std::min<size_t>(block_input, n - at));
        if (choice.kind == Kind::kAudio) {
          add_block(EncodeSound(data + at, size, choice.param1), 5, choice.param1, {});
        } else {
          add_block(EncodeByteDelta(data + at, size, choice.param1), 6, choice.param1, {});
        }
      }
      return n;
    case Kind::kCase:
      // A block's output holds at most kMaxSplitBlock bytes, which never takes more input
      // than that: with that much input left a block is the same as with all of it.
      while (at < n && (last || n - at >= kMaxSplitBlock)) {
        uint32_t consumed = 0;
        const uint32_t size = static_cast<uint32_t>(std::min<size_t>(n - at, 0x40000000));
        // A block takes at least one byte, so the loop ends; input of capitals only fills it after
        // 61439 bytes.
        add_block(EncodeCase(data + at, size, kMaxSplitBlock, &consumed), 7, {}, {});
        at += consumed;
      }
      return at;
    default:
      out->bytes.insert(out->bytes.end(), data, data + n);
      return n;
  }
}

// The region of the entry a filter choice covers, from the entry's first bytes `head` and
// its size `total` (head is the whole entry when total == head.size()).
Region PlanRegion(const std::vector<uint8_t>& head, uint64_t total, const FilterChoice& choice) {
  Region region;
  region.end = total;
  region.choice = choice;
  if (choice.kind == Kind::kAuto) {
    constexpr size_t kMinSize = 1024;
    const size_t sample = std::min<size_t>(head.size(), 1 << 20);
    // Headers give exact bounds and are tried first; the guesses further down cover the entry from
    // 0 to total.
    bool found = total >= kMinSize && head.size() >= std::min<uint64_t>(total, kMinSize) &&
                 (DetectExecutable(head, total, &region) || DetectBmp(head, total, &region) ||
                  DetectPpm(head, total, &region) || DetectWav(head, total, &region));
    if (!found && total >= kMinSize) {
      if (LooksLikeText(head, sample)) {
        region.choice.kind = Kind::kCase;
        found = true;
      } else if (LooksLikeX86(head, sample)) {
        region.choice.kind = Kind::kX86Jump;
        found = true;
      } else if (uint32_t width = RecordWidth(head, sample); width != 0) {
        region.choice.kind = Kind::kDelta;
        region.choice.param1 = width;
        found = true;
      }
    }
    // Even a recognised header must pass the trial, and a region that loses it becomes kNone,
    // which EncodePiece copies as plain bytes.
    if (!found || !Pays(head, region)) region.choice.kind = Kind::kNone;
  } else if (choice.kind == Kind::kRgb) {
    // A forced image filter on a recognised image covers its pixels; elsewhere the whole entry.
    Region image;
    // Only the bounds are taken over: the start byte asked for stays, and a row length other than
    // the image's falls back to the whole entry.
    if ((DetectBmp(head, total, &image) || DetectPpm(head, total, &image)) && image.choice.param1 == choice.param1) {
      region.begin = image.begin;
      region.end = image.end;
    }
  }
  // Past this line the choice can be encoded, which is why BuildFilteredStream can ignore the
  // result of EncodeFilterRegion.
  if (!ChoiceEncodes(region.choice)) region.choice.kind = Kind::kNone;
  return region;
}

}  // namespace

bool EncodeFilterRegion(const std::vector<uint8_t>& data, size_t begin, size_t end, const FilterChoice& choice,
                        FilteredStream* out) {
  if (!ChoiceEncodes(choice)) return false;
  // Output position of the region: bytes of the entry's output before it. The filtered region
  // follows plain data only, whose output and stream bytes are the same.
  const size_t base = out->bytes.size();
  // EncodePiece adds the size of its output to stream_base, so encoding straight into *out would
  // count the earlier bytes twice; with an empty piece the first block starts at base.
  FilteredStream piece;
  EncodePiece(data.data() + begin, end - begin, begin, base, choice, true, &piece);
  out->bytes.insert(out->bytes.end(), piece.bytes.begin(), piece.bytes.end());
  out->blocks.insert(out->blocks.end(), piece.blocks.begin(), piece.blocks.end());
  return true;
}

FilteredStream BuildFilteredStream(const std::vector<uint8_t>& data, const FilterChoice& choice) {
  FilteredStream out;
  if (choice.kind == Kind::kProgram) {
    out.bytes = choice.stream;
    out.blocks = choice.blocks;
    return out;
  }
  const Region region = PlanRegion(data, data.size(), choice);
  const size_t begin = static_cast<size_t>(region.begin), end = static_cast<size_t>(region.end);
  // The three parts have to be appended in entry order, because the region's stream offsets are
  // derived from the plain bytes already in out.
  AppendPlain(data, 0, begin, &out);
  EncodeFilterRegion(data, begin, end, region.choice, &out);
  AppendPlain(data, end, data.size(), &out);
  return out;
}

// Plans once from head, which is not kept: its bytes have to be passed to Feed like the rest.
FilterStream::FilterStream(const FilterChoice& choice, const std::vector<uint8_t>& head, uint64_t total) {
  const Region region = PlanRegion(head, total, choice);
  choice_ = region.choice;
  begin_ = region.begin;
  end_ = region.end;
}

bool FilterStream::Filters() const { return choice_.kind != Kind::kNone && begin_ < end_; }

std::vector<FilterBlock> FilterStream::Codes() const {
  std::vector<FilterBlock> codes;
  if (!Filters()) return codes;
  // Indexed by the value of Kind, so its order has to follow the enum. The numbers match those
  // EncodePiece passes to add_block, and 0 means no standard program.
  static constexpr int kNumbers[] = {0, 0, 1, 2, 3, 6, 4, 5, 7, 0};
  const int number = kNumbers[static_cast<int>(choice_.kind)];
  if (number == 0) return codes;
  codes.emplace_back();
  codes.back().code = StandardProgramCode(static_cast<uint32_t>(number));
  return codes;
}

void FilterStream::Feed(const uint8_t* data, size_t size, FilteredStream* out) {
  // Each call replaces the output, so the caller has to take it before the next one. It may be
  // empty while region bytes wait in pending_.
  out->bytes.clear();
  out->blocks.clear();
  while (size > 0) {
    if (position_ < begin_ || position_ >= end_ || !Filters()) {
      // Plain bytes up to the region's start, or after its end.
      const uint64_t stop = position_ < begin_ ? begin_ : UINT64_MAX;
      // Input can cross a region edge: with begin_ at 54 and end_ far off, a first call of 100
      // bytes copies 54 and the next round queues 46.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, stop - position_));
      out->bytes.insert(out->bytes.end(), data, data + n);
      stream_pos_ += n;
      position_ += n;
      data += n;
      size -= n;
      continue;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, end_ - position_));
    pending_.insert(pending_.end(), data, data + n);
    position_ += n;
    data += n;
    size -= n;
    // position_ already includes the queued bytes, which Encode relies on to find where they
    // start; at the region's end the short last block goes out too.
    Encode(position_ == end_, out);
  }
}

void FilterStream::End(FilteredStream* out) {
  out->bytes.clear();
  out->blocks.clear();
  // Flushes what is left when the data stopped before end_; after a completed region pending_ is
  // empty and nothing is added.
  Encode(true, out);
}

// Encodes the whole blocks of the pending region bytes (all of them when `last`).
void FilterStream::Encode(bool last, FilteredStream* out) {
  const size_t block = BlockInput(choice_);
  // Fixed-size filters wait for whole blocks, so block bounds do not depend on how the input was
  // cut into calls. The case filter is given everything, since only EncodeCase finds where its
  // output is full.
  size_t n = last ? pending_.size() : pending_.size() / block * block;
  if (choice_.kind == Kind::kCase) n = pending_.size();
  if (n == 0) return;
  const size_t out_before = out->bytes.size();
  const uint64_t position = position_ - pending_.size();
  // stream_pos_ already counts the bytes in *out, so subtracting out_before gives the offset of
  // out->bytes[0]: at 54 with 54 plain bytes in *out the base is 0, and the first block starts at
  // 54.
  const size_t consumed =
      EncodePiece(pending_.data(), n, position, stream_pos_ - out_before, choice_, last, out);
  stream_pos_ += out->bytes.size() - out_before;
  // Unused bytes move to the front, so the next call's position is again that of the first waiting
  // byte.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
}

}  // namespace vyk
