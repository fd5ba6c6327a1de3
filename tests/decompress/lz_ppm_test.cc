// PPM blocks inside LZ streams: hand-made symbol sequences coded with the model and range
// encoder, decoded by the LZ decoder.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fuzz/ppm_fuzz_input.h"

#include "tests/decompress/bit_writer.h"
#include "tests/decompress/lz_test_util.h"
#include "tests/decompress/ppm_test_util.h"

namespace vyk::test {
namespace {

constexpr int kEsc = 2;  // the escape character after a full reset

// The encoder's side of a stream's PPM blocks: one model for the whole sequence of entries,
// as the decoder keeps it.
struct PpmBlocks {
  PpmModel model;

  // A block with the reset flag: order field, memory byte, optional new escape character.
  void Reset(LzStreamBuilder& s, int order, int megabytes, int new_escape, const std::vector<int>& symbols) {
    int field = order <= 16 ? order - 1 : (order + 29) / 3;
    std::vector<uint8_t> header = {static_cast<uint8_t>(0xA0 | field | (new_escape >= 0 ? 0x40 : 0)),
                                   static_cast<uint8_t>(megabytes - 1)};
    if (new_escape >= 0) header.push_back(static_cast<uint8_t>(new_escape));
    model.Reset(order, static_cast<uint32_t>(megabytes));
    Write(s, header, symbols);
  }
  // A block that continues the model.
  void Continue(LzStreamBuilder& s, const std::vector<int>& symbols) { Write(s, {0x80}, symbols); }

  void Write(LzStreamBuilder& s, const std::vector<uint8_t>& header, const std::vector<int>& symbols) {
    std::vector<uint8_t> bytes = header;
    RangeEncoder coder(&bytes);
    coder.Start();
    for (int v : symbols) model.CodeSymbol(coder, v);
    coder.Flush();
    s.bits.AlignToByte();
    for (uint8_t b : bytes) s.bits.Put(b, 8);
  }
};

std::vector<int> Text(const std::string& t) { return std::vector<int>(t.begin(), t.end()); }
std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Streams that start with a PPM block (a non-solid entry reads its block header first).
TEST(LzDecoderPpm, ControlCodes) {
  struct Case {
    const char* name;
    int new_escape;
    std::vector<int> symbols;
    std::string expected;
  };
  const Case cases[] = {
      {"literals, then the end-of-entry code", -1, Join({Text("hello"), {kEsc, 2}, Text("lost")}), "hello"},
      {"the escape byte as a literal: code 1 and any code above 5", -1,
       Join({Text("a"), {kEsc, 1}, Text("b"), {kEsc, 7}, {kEsc, 255}, {kEsc, 2}}), "a\x02" "b\x02\x02"},
      {"a new escape character: the old one is a plain byte", '#',
       Join({Text("x"), {2}, {'#', 1}, {'#', 2}}), "x\x02#"},
      {"a run repeats the previous byte 4 + b times", -1, Join({Text("ab"), {kEsc, 5, 6}, Text("c"), {kEsc, 2}}),
       "a" + std::string(11, 'b') + "c"},
      {"a match: distance b1..b3 + 2, length b4 + 32", -1,
       Join({Text("0123456789"), {kEsc, 4, 0, 0, 8, 0}, {kEsc, 2}}),
       "0123456789" + std::string("0123456789012345678901234567890123456789").substr(0, 32)},
      {"a match and a run with values that look like control codes", -1,
       Join({Text("xyz"), {kEsc, 4, 0, 0, 1, 2}, {kEsc, 5, 0}, {kEsc, 2}}),
       "xyz" + std::string("xyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyz").substr(0, 34) + "xxxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LzStreamBuilder s;
    PpmBlocks ppm;
    ppm.Reset(s, 6, 1, c.new_escape, c.symbols);
    DecoderUnderTest t;
    std::vector<uint8_t> out = t.Entry(s.bits.Finish(), static_cast<int64_t>(c.expected.size()) + 100);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
  }
}

TEST(LzDecoderPpm, LzThenPpmThenLzInOneEntry) {
  LzStreamBuilder s;
  PpmBlocks ppm;
  s.Header(LzLengths::Flat());
  s.Literal('L'), s.Literal('Z');
  s.NextBlock();
  ppm.Reset(s, 4, 2, -1, Join({Text("ppm"), {kEsc, 0}}));
  s.Header(LzLengths::Flat());
  s.Literal('z');
  s.Match(4, 3);  // LZ matches reach into the PPM bytes
  s.EndEntry();
  DecoderUnderTest t;
  std::vector<uint8_t> out = t.Entry(s.bits.Finish(), 100);
  EXPECT_EQ(std::string(out.begin(), out.end()), "LZppmzpmzp");
}

// The model lives on across blocks and entries: a block without the reset flag continues
// it, in a solid entry and also in a following non-solid one.
TEST(LzDecoderPpm, ModelContinuesAcrossBlocksAndEntries) {
  PpmBlocks ppm;
  DecoderUnderTest t;
  LzStreamBuilder a;
  ppm.Reset(a, 5, 1, '@', Join({Text("first block "), {'@', 0}}));
  ppm.Continue(a, Join({Text("second block"), {'@', 2}}));
  std::vector<uint8_t> out = t.Entry(a.bits.Finish(), 100);
  EXPECT_EQ(std::string(out.begin(), out.end()), "first block second block");

  LzStreamBuilder b;  // solid: the escape character '@' is still in force
  ppm.Continue(b, Join({Text(" solid"), {'@', 2}}));
  out = t.Entry(b.bits.Finish(), 100, /*solid=*/true);
  EXPECT_EQ(std::string(out.begin(), out.end()), " solid");

  LzStreamBuilder c;  // not solid: escape character 2 again, the model goes on
  ppm.Continue(c, Join({Text("@ plain"), {kEsc, 2}}));
  out = t.Entry(c.bits.Finish(), 100);
  EXPECT_EQ(std::string(out.begin(), out.end()), "@ plain");
}

TEST(LzDecoderPpm, BlockStartFailuresEndTheEntry) {
  // No reset while no model exists.
  LzStreamBuilder none;
  none.bits.Put(0x80, 8);
  none.bits.Put(0x00, 8);
  DecoderUnderTest t;
  EXPECT_TRUE(t.Entry(none.bits.Finish(), 10).empty());

  // A model error for a first value: a fresh order-2 model of 1 MiB, LZ from here on (the
  // next block header decides), and the entry ends.
  LzStreamBuilder bad;
  bad.bits.Put(0xA0 | 5, 8);  // order 6, 1 MiB
  bad.bits.Put(0, 8);
  for (uint8_t b : {0xFF, 0xFF, 0xFF, 0x00}) bad.bits.Put(b, 8);  // escapes out of the root
  EXPECT_TRUE(t.Entry(bad.bits.Finish(), 10).empty());

  // The fallback model serves a later block without reset.
  LzStreamBuilder later;
  PpmModel fallback;
  fallback.Reset(2, 1);
  std::vector<uint8_t> bytes = {0x80};
  RangeEncoder coder(&bytes);
  coder.Start();
  for (int v : Join({Text("ok"), {kEsc, 2}})) fallback.CodeSymbol(coder, v);
  coder.Flush();
  std::vector<uint8_t> out = t.Entry(bytes, 10);
  EXPECT_EQ(std::string(out.begin(), out.end()), "ok");
}

// Copies longer than the flush margin, close to the window's end: unwritten bytes at the
// window's start must be written out before the copy overwrites them, and the copy wraps.
TEST(LzDecoderPpm, LongCopiesWrapAndNeverOverwriteUnwrittenBytes) {
  for (uint32_t before_end : {270u, 100u, 287u}) {
    SCOPED_TRACE(before_end);
    const uint32_t fill = LzDecoder::kWindowSize - before_end;
    OutputModel m;
    std::vector<int> symbols;
    auto literal = [&](uint8_t b) {
      symbols.push_back(b == kEsc ? 3 : b);  // keep clear of the escape character
      m.Literal(b == kEsc ? 3 : b);
    };
    for (int i = 0; i < 300; i++) literal(static_cast<uint8_t>(i * 7 + i / 13));
    while (m.out.size() + 259 + 300 < fill) {
      symbols.insert(symbols.end(), {kEsc, 5, 255});
      m.Copy(259, 1);
    }
    while (m.out.size() < fill) literal(static_cast<uint8_t>(m.out.size() * 31));
    symbols.insert(symbols.end(), {kEsc, 4, 0, 1, 0, 255});  // 287 bytes from 258 back
    m.Copy(287, 258);
    for (int i = 0; i < 50; i++) literal(static_cast<uint8_t>('a' + i % 26));
    symbols.insert(symbols.end(), {kEsc, 2});

    LzStreamBuilder s;
    PpmBlocks ppm;
    ppm.Reset(s, 3, 1, -1, symbols);
    DecoderUnderTest t;
    std::vector<uint8_t> out = t.Entry(s.bits.Finish(), static_cast<int64_t>(m.out.size()));
    ASSERT_EQ(out.size(), m.out.size());
    EXPECT_TRUE(out == m.out);
  }
}

// The PPM fuzz corpus: every input stays within its bounds; seeds made from valid streams
// keep their meaning.
TEST(PpmFuzzCorpus, ReplaysWithinBounds) {
  const std::string dir = std::string(VYK_SOURCE_DIR) + "/fuzz/corpus/ppm";
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  int files = 0;
  const std::string line = "a small text about models, contexts and escapes ";
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string name = e->d_name;
    std::ifstream f(dir + "/" + name, std::ios::binary);
    std::vector<uint8_t> input((std::istreambuf_iterator<char>(f)), {});
    PpmFuzzResult r = RunPpmFuzzInput(input.data(), input.size());
    // Filtered output is written in full; plain output never passes the expected size.
    for (int i = 0; i < 2; i++) {
      EXPECT_LE(static_cast<int64_t>(r.written[i] - r.filtered[i]), r.expected_size) << name;
    }
    std::string first(r.output[0].begin(), r.output[0].end());
    if (name == "text-controls" || name == "order64-text") {
      EXPECT_EQ(first.substr(0, line.size()), line) << name;
      EXPECT_NE(first.find("\x02"), std::string::npos) << name;  // the escaped escape byte
    }
    if (name == "new-escape") {
      // "x", escape + 'y' (a code above 5: the escape byte itself), escape + 1, a match,
      // a plain 2, a run.
      OutputModel m;
      for (char c : std::string("x##")) m.Literal(static_cast<uint8_t>(c));
      m.Copy(35, 3);
      m.Literal(2);
      m.Copy(11, 1);
      EXPECT_EQ(r.output[0], m.out) << name;
    }
    if (name == "filtered-past-size") {
      // A filter record whose filtered block reaches past the entry's size: written whole.
      EXPECT_GT(r.filtered[0] + r.filtered[1], 0u) << name;
    }
    if (name == "filter-record") {
      // Two records after escape + 3: a new code that adds 1 to "bcd", and its reuse (last
      // code, last length) two bytes after the second record's position.
      EXPECT_EQ(first, "a filter record in a PPM block: acdeefghijlmnn") << name;
    }
    if (name == "solid-continue") {
      EXPECT_EQ(first.substr(0, line.size()), line) << name;
      EXPECT_EQ(r.output[1].size(), 400u) << name;
    }
    files++;
  }
  closedir(d);
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace vyk::test
