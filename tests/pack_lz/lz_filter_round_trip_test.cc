// Entries packed with filters decode through the real decoder to their own bytes: every
// standard filter, blocks beyond one filter's limit, solid entries that reuse the decoder's
// filter codes, interpreted programs, and the choices of auto.
#include <gtest/gtest.h>

#include <cmath>

#include "pack/filter_encoders.h"
#include "pack/filter_plan.h"
#include "pack/filter_record.h"
#include "tests/decompress/vm_filter_programs.h"
#include "tests/pack_lz/lz_test_support.h"

namespace vyk {
namespace {

using Bytes = std::vector<uint8_t>;

// The writer's path of one LZ stream: filtered stream, records through one record writer,
// compression; then decoding with one decoder.
struct FilterRoundTrip {
  explicit FilterRoundTrip(int level = LzOptions{}.level) : encoder(LevelOptions(level)) {}
  static LzOptions LevelOptions(int level) {
    LzOptions options;
    options.level = level;
    return options;
  }

  LzEncoder encoder;
  FilterRecordWriter records;
  TestDecoder decoder;
  size_t blocks = 0;
  size_t packed = 0;

  Bytes Run(const Bytes& data, const FilterChoice& choice, bool solid) {
    if (!solid) records.Reset();
    const FilteredStream stream = BuildFilteredStream(data, choice);
    records.BeginEntry(stream.blocks);
    std::vector<LzFilterRecord> lz_records;
    for (const FilterBlock& b : stream.blocks) lz_records.push_back({b.stream_offset, records.Record(b)});
    blocks = stream.blocks.size();
    Bytes out;
    encoder.CompressEntry(stream.bytes.data(), stream.bytes.size(), solid, &out, &lz_records);
    packed = out.size();
    return decoder.Decode(out, data.size(), solid);
  }
};

FilterChoice Choice(FilterChoice::Kind kind, uint32_t a = 0, uint32_t b = 0) {
  FilterChoice s;
  s.kind = kind;
  s.param1 = a;
  s.param2 = b;
  return s;
}

// x86-like code: calls and jumps with targets near their sources, between other bytes.
Bytes CodeBytes(size_t size, uint64_t seed) {
  TestRandom r(seed);
  Bytes v;
  while (v.size() + 5 < size) {
    const uint32_t k = r.Below(10);
    if (k < 3) {
      v.push_back(k == 0 ? 0xE9 : 0xE8);
      const uint32_t target = 0x1000 + r.Below(64) * 32;
      const uint32_t rel = target - static_cast<uint32_t>(v.size() + 4);
      for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(rel >> (8 * i)));
    } else {
      const uint8_t ops[] = {0x55, 0x89, 0xE5, 0x8B, 0x45, 0x08, 0xC3, 0x90, 0x83, 0xEC};
      v.push_back(ops[r.Below(10)]);
    }
  }
  v.resize(size, 0x90);
  return v;
}

Bytes ImageBytes(uint32_t width, uint32_t height) {
  Bytes v;
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      v.push_back(static_cast<uint8_t>(x + y));
      v.push_back(static_cast<uint8_t>(2 * x + (y >> 1)));
      v.push_back(static_cast<uint8_t>(128 + 60 * std::sin(x * 0.05 + y * 0.02)));
    }
  }
  return v;
}

Bytes WaveBytes(size_t frames, uint32_t channels) {
  Bytes v;
  for (size_t i = 0; i < frames; i++) {
    for (uint32_t c = 0; c < channels; c++) {
      v.push_back(static_cast<uint8_t>(128 + 100 * std::sin(i * 0.013 * (c + 1)) + (i * 7 + c) % 3));
    }
  }
  return v;
}

TEST(LzFilterRoundTrip, EveryStandardFilterOverSeveralBlocks) {
  using K = FilterChoice::Kind;
  struct Case {
    const char* name;
    Bytes data;
    FilterChoice choice;
    size_t min_blocks;
  };
  Bytes text = TextBytes(300000, 5);
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<uint8_t>(std::toupper(text[i]));
  text[100] = 2;  // the escape byte itself
  const Case cases[] = {
      {"x86", CodeBytes(600000, 1), Choice(K::kX86), 3},
      {"x86jmp", CodeBytes(300000, 2), Choice(K::kX86Jump), 2},
      {"ia64", RandomBytes(250000, 3), Choice(K::kIa64), 2},
      {"rgb", ImageBytes(201, 300), Choice(K::kRgb, 603, 0), 2},
      {"rgb-start-1", ImageBytes(64, 50), Choice(K::kRgb, 192, 1), 1},
      {"audio", WaveBytes(100000, 2), Choice(K::kAudio, 2), 2},
      {"delta", RecordBytes(200000, 4), Choice(K::kDelta, 16), 2},
      {"case", text, Choice(K::kCase), 3},
  };
  // The fast levels have a parser of their own, which must stop matches at records too.
  for (int level : {1, 2, 3}) {
    for (const Case& c : cases) {
      FilterRoundTrip rt(level);
      EXPECT_EQ(rt.Run(c.data, c.choice, false), c.data) << c.name << " at level " << level;
      EXPECT_GE(rt.blocks, c.min_blocks) << c.name;
    }
  }
}

TEST(LzFilterRoundTrip, SolidEntriesReuseCodesAndLengths) {
  FilterRoundTrip rt;
  const Bytes a = CodeBytes(70000, 7), b = CodeBytes(70000, 8), wave = WaveBytes(30000, 3);
  EXPECT_EQ(rt.Run(a, Choice(FilterChoice::Kind::kX86Jump), false), a);
  const size_t first = rt.packed;
  EXPECT_EQ(rt.Run(b, Choice(FilterChoice::Kind::kX86Jump), true), b);
  EXPECT_EQ(rt.Run(wave, Choice(FilterChoice::Kind::kAudio, 3), true), wave);
  EXPECT_EQ(rt.Run(a, Choice(FilterChoice::Kind::kX86Jump), true), a);  // back to code 0 by number
  EXPECT_LT(rt.packed, first);  // the same bytes again, now found in the window
  EXPECT_EQ(rt.Run(b, Choice(FilterChoice::Kind::kX86Jump), false), b);  // non-solid: codes defined anew
}

TEST(LzFilterRoundTrip, InterpretedProgramsFromTheLibrary) {
  // The writer takes any program with its stream: here the byte-delta and case filters
  // written in machine instructions, run by the interpreter instead of natively.
  const Bytes records = RecordBytes(50000, 9);
  FilterChoice delta;
  delta.kind = FilterChoice::Kind::kProgram;
  const uint32_t block = 0x1DFF0;
  for (size_t at = 0; at < records.size(); at += block) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, records.size() - at));
    FilterBlock b;
    b.stream_offset = delta.stream.size();
    b.length = n;
    b.code = test::ByteDeltaProgram();
    b.registers[0] = 16;
    delta.blocks.push_back(b);
    const Bytes encoded = EncodeByteDelta(records.data() + at, n, 16);
    delta.stream.insert(delta.stream.end(), encoded.begin(), encoded.end());
  }
  FilterRoundTrip rt;
  EXPECT_EQ(rt.Run(records, delta, false), records);

  const Bytes text = TextBytes(20000, 10);
  uint32_t consumed = 0;
  FilterChoice escaped;
  escaped.kind = FilterChoice::Kind::kProgram;
  escaped.stream = EncodeCase(text.data(), static_cast<uint32_t>(text.size()), kMaxSplitBlock, &consumed);
  ASSERT_EQ(consumed, text.size());
  FilterBlock b;
  b.length = static_cast<uint32_t>(escaped.stream.size());
  b.code = test::CaseEscapeProgram();
  escaped.blocks.push_back(b);
  EXPECT_EQ(rt.Run(text, escaped, true), text);
}

TEST(LzFilterRoundTrip, MoreProgramsThanTheDecoderHoldsAcrossSolidEntries) {
  // Programs that flip the bits of their 2-byte block with a mask of their own, each with its
  // own constant: distinct codes, and a block that lost its filter would show.
  auto mask = [](uint32_t k) { return static_cast<uint8_t>(k | 1); };
  auto program = [&](uint32_t k) {
    test::VmAssembler a;
    a.Op(test::MOV, test::R(0), test::Imm(k));
    a.OpB(test::XOR, test::Abs(0), test::Imm(mask(k)));
    a.OpB(test::XOR, test::Abs(1), test::Imm(mask(k)));
    return a.Assemble();
  };
  auto entry = [&](uint32_t first, uint32_t count, const Bytes& data) {
    FilterChoice choice;
    choice.kind = FilterChoice::Kind::kProgram;
    choice.stream = data;
    for (uint32_t i = 0; i < count; i++) {
      FilterBlock b;
      b.stream_offset = i * 2;
      b.length = 2;
      b.code = program(first + i);
      choice.blocks.push_back(b);
      choice.stream[2 * i] ^= mask(first + i);
      choice.stream[2 * i + 1] ^= mask(first + i);
    }
    return choice;
  };
  FilterRoundTrip rt;
  const Bytes a = RandomBytes(2000, 13), b = RandomBytes(200, 14);
  EXPECT_EQ(rt.Run(a, entry(0, 1000, a), false), a);
  EXPECT_EQ(rt.Run(b, entry(1000, 100, b), true), b);  // 1100 codes: the entry starts over
  EXPECT_EQ(rt.Run(b, entry(1000, 100, b), true), b);  // and those codes are known now
}

TEST(LzFilterRoundTrip, AutoFiltersWhatItRecognisesAndLeavesTheRest) {
  using K = FilterChoice::Kind;
  // A WAV file: header, then 16-bit stereo samples.
  Bytes wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
               1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a'};
  const Bytes samples = WaveBytes(60000, 4);
  const uint32_t n = static_cast<uint32_t>(samples.size());
  for (int i = 0; i < 4; i++) wav.push_back(static_cast<uint8_t>(n >> (8 * i)));
  wav.insert(wav.end(), samples.begin(), samples.end());
  // An ELF header for x86-64 in front of code.
  Bytes elf = CodeBytes(200000, 11);
  const uint8_t elf_head[20] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 62, 0};
  std::copy(elf_head, elf_head + 20, elf.begin());
  const Bytes noise = RandomBytes(100000, 12);
  struct Case {
    const char* name;
    const Bytes* data;
    bool filtered;
  };
  const Case cases[] = {{"wav", &wav, true}, {"elf", &elf, true}, {"noise", &noise, false}};
  for (const Case& c : cases) {
    FilterRoundTrip rt;
    EXPECT_EQ(rt.Run(*c.data, Choice(K::kAuto), false), *c.data) << c.name;
    EXPECT_EQ(rt.blocks > 0, c.filtered) << c.name;
  }
}

}  // namespace
}  // namespace vyk
