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
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long v = std::strtoul(s.c_str(), nullptr, 10);
  if (v < min || v > max) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

uint32_t Le16(const std::vector<uint8_t>& d, size_t at) { return d[at] | d[at + 1] << 8; }
uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

// A region of the data that one filter suits.
struct Region {
  size_t begin = 0, end = 0;
  FilterChoice choice;
};

bool DetectExecutable(const std::vector<uint8_t>& d, Region* r) {
  uint32_t machine = 0;
  if (d.size() >= 64 && d[0] == 0x7F && d[1] == 'E' && d[2] == 'L' && d[3] == 'F') {
    machine = Le16(d, 18);
    if (machine == 3 || machine == 62) machine = 0x14C;  // i386, x86-64
    else if (machine == 50) machine = 0x200;             // IA-64
  } else if (d.size() >= 0x40 && d[0] == 'M' && d[1] == 'Z') {
    const uint32_t pe = Le32(d, 0x3C);
    if (pe > d.size() - 6 || std::memcmp(d.data() + pe, "PE\0\0", 4) != 0) return false;
    machine = Le16(d, pe + 4);
    if (machine == 0x8664) machine = 0x14C;
  }
  if (machine == 0x14C) r->choice.kind = Kind::kX86Jump;
  else if (machine == 0x200) r->choice.kind = Kind::kIa64;
  else return false;
  r->begin = 0;
  r->end = d.size();
  return true;
}

bool DetectBmp(const std::vector<uint8_t>& d, Region* r) {
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return false;
  const uint32_t offset = Le32(d, 10);
  const int32_t width = static_cast<int32_t>(Le32(d, 18));
  const int32_t height = static_cast<int32_t>(Le32(d, 22));
  if (Le16(d, 28) != 24 || Le32(d, 30) != 0 || width <= 0 || width > 0x10000 || height == 0) return false;
  const uint64_t stride = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
  const uint64_t rows = static_cast<uint64_t>(std::abs(static_cast<int64_t>(height)));
  if (stride % 3 != 0 || offset > d.size() || stride * rows > d.size() - offset) return false;
  r->begin = offset;
  r->end = offset + stride * rows;
  r->choice.kind = Kind::kRgb;
  r->choice.param1 = static_cast<uint32_t>(stride);
  r->choice.param2 = 0;
  return true;
}

bool DetectPpm(const std::vector<uint8_t>& d, Region* r) {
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
  if (at >= d.size() || values[2] == 0 || values[2] > 255 || values[0] == 0) return false;
  at++;  // the single whitespace before the pixels
  const uint64_t size = static_cast<uint64_t>(values[0]) * 3 * values[1];
  if (size > d.size() - at) return false;
  r->begin = at;
  r->end = at + size;
  r->choice.kind = Kind::kRgb;
  r->choice.param1 = values[0] * 3;
  r->choice.param2 = 0;
  return true;
}

bool DetectWav(const std::vector<uint8_t>& d, Region* r) {
  if (d.size() < 44 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  uint32_t block_align = 0;
  for (size_t at = 12; at + 8 <= d.size();) {
    const uint32_t size = Le32(d, at + 4);
    const size_t body = at + 8;
    if (std::memcmp(d.data() + at, "fmt ", 4) == 0 && size >= 16 && body + 16 <= d.size()) {
      if (Le16(d, body) != 1) return false;  // PCM only
      block_align = Le16(d, body + 12);
    } else if (std::memcmp(d.data() + at, "data", 4) == 0) {
      if (block_align == 0 || block_align > 32) return false;
      r->begin = body;
      r->end = body + std::min<uint64_t>(size, d.size() - body);
      r->choice.kind = Kind::kAudio;
      r->choice.param1 = block_align;
      return true;
    }
    at = body + size + (size & 1);
  }
  return false;
}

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
  const size_t end = std::min(r.end, r.begin + kSample);
  std::vector<uint8_t> sample(data.begin() + static_cast<std::ptrdiff_t>(r.begin),
                              data.begin() + static_cast<std::ptrdiff_t>(end));
  FilteredStream plain, filtered;
  AppendPlain(sample, 0, sample.size(), &plain);
  if (!EncodeFilterRegion(sample, 0, sample.size(), r.choice, &filtered)) return false;
  return TrialSize(filtered) * 100 < TrialSize(plain) * 99;
}

}  // namespace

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

bool EncodeFilterRegion(const std::vector<uint8_t>& data, size_t begin, size_t end, const FilterChoice& choice,
                        FilteredStream* out) {
  // Output position of the region: bytes of the entry's output before it. The filtered region
  // follows plain data only, whose output and stream bytes are the same.
  uint64_t position = begin;
  auto add_block = [&](const std::vector<uint8_t>& encoded, uint32_t number, std::optional<uint32_t> r0,
                       std::optional<uint32_t> r1) {
    FilterBlock b;
    b.stream_offset = out->bytes.size();
    b.length = static_cast<uint32_t>(encoded.size());
    b.code = StandardProgramCode(number);
    b.registers[0] = r0;
    b.registers[1] = r1;
    out->blocks.push_back(b);
    out->bytes.insert(out->bytes.end(), encoded.begin(), encoded.end());
  };
  size_t at = begin;
  switch (choice.kind) {
    case Kind::kX86:
    case Kind::kX86Jump:
    case Kind::kIa64: {
      // Bundles are 16 bytes: blocks of a multiple of 16 keep them aligned.
      constexpr uint32_t kBlock = kMaxInPlaceBlock & ~15u;
      for (; at < end; at += kBlock) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kBlock, end - at));
        std::vector<uint8_t> block(data.begin() + static_cast<std::ptrdiff_t>(at),
                                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
        const uint32_t pos = static_cast<uint32_t>(position + (at - begin));
        if (choice.kind == Kind::kIa64) {
          EncodeIa64(block.data(), n, pos);
          add_block(block, 3, {}, {});
        } else if (EncodeX86(block.data(), n, pos, choice.kind == Kind::kX86Jump)) {
          add_block(block, choice.kind == Kind::kX86Jump ? 2 : 1, {}, {});
        } else {
          AppendPlain(data, at, at + n, out);
        }
      }
      return true;
    }
    case Kind::kRgb: {
      const uint32_t row = choice.param1;
      if (row < 3 || row % 3 != 0 || row > kMaxSplitBlock || choice.param2 > 2) return false;
      const uint32_t block = kMaxSplitBlock / row * row;
      for (; at < end; at += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, end - at));
        add_block(EncodeImage(data.data() + at, n, row, choice.param2), 4, row + 3, choice.param2);
      }
      return true;
    }
    case Kind::kAudio:
    case Kind::kDelta: {
      const uint32_t channels = choice.param1;
      if (channels < 1 || channels > kMaxSplitBlock) return false;
      const uint32_t block = kMaxSplitBlock / channels * channels;
      for (; at < end; at += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, end - at));
        if (choice.kind == Kind::kAudio) {
          add_block(EncodeSound(data.data() + at, n, channels), 5, channels, {});
        } else {
          add_block(EncodeByteDelta(data.data() + at, n, channels), 6, channels, {});
        }
      }
      return true;
    }
    case Kind::kCase:
      while (at < end) {
        uint32_t consumed = 0;
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(end - at, 0x40000000));
        add_block(EncodeCase(data.data() + at, n, kMaxSplitBlock, &consumed), 7, {}, {});
        at += consumed;
      }
      return true;
    default:
      AppendPlain(data, begin, end, out);
      return true;
  }
}

FilteredStream BuildFilteredStream(const std::vector<uint8_t>& data, const FilterChoice& choice) {
  FilteredStream out;
  if (choice.kind == Kind::kProgram) {
    out.bytes = choice.stream;
    out.blocks = choice.blocks;
    return out;
  }
  Region region;
  region.end = data.size();
  region.choice = choice;
  if (choice.kind == Kind::kAuto) {
    constexpr size_t kMinSize = 1024;
    const size_t sample = std::min<size_t>(data.size(), 1 << 20);
    bool found = data.size() >= kMinSize &&
                 (DetectExecutable(data, &region) || DetectBmp(data, &region) || DetectPpm(data, &region) ||
                  DetectWav(data, &region));
    if (!found && data.size() >= kMinSize) {
      if (LooksLikeText(data, sample)) {
        region.choice.kind = Kind::kCase;
        found = true;
      } else if (LooksLikeX86(data, sample)) {
        region.choice.kind = Kind::kX86Jump;
        found = true;
      } else if (uint32_t width = RecordWidth(data, sample); width != 0) {
        region.choice.kind = Kind::kDelta;
        region.choice.param1 = width;
        found = true;
      }
    }
    if (!found || !Pays(data, region)) region.choice.kind = Kind::kNone;
  } else if (choice.kind == Kind::kRgb) {
    // A forced image filter on a recognised image covers its pixels; elsewhere the whole entry.
    Region image;
    if ((DetectBmp(data, &image) || DetectPpm(data, &image)) && image.choice.param1 == choice.param1) {
      region.begin = image.begin;
      region.end = image.end;
    }
  }
  AppendPlain(data, 0, region.begin, &out);
  if (!EncodeFilterRegion(data, region.begin, region.end, region.choice, &out)) {
    AppendPlain(data, region.begin, region.end, &out);
  }
  AppendPlain(data, region.end, data.size(), &out);
  return out;
}

}  // namespace vyk
