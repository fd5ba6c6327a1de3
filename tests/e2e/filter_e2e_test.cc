// Filtered entries through real self-extracting executables: trees packed by vykpack with
// --filter (auto and every forced filter), as LZ and as PPM entries, an entry written with an
// interpreted program from the writer library, and rejected filter records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <string>

#include "decompress/ppm_model.h"
#include "decompress/ppm_symbol_coding.h"
#include "e2e/sfx_runner.h"
#include "pack/filter_encoders.h"
#include "pack/range_encoder.h"
#include "tests/decompress/bit_writer.h"
#include "tests/decompress/filter_record_writer.h"
#include "tests/decompress/vm_filter_programs.h"

namespace vyk::e2e {
namespace {

using Tree = std::map<std::string, std::string>;

void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>(v >> (8 * i));
}

// x86-64 ELF-like file: a header, then code with calls and jumps to a few hundred targets.
std::string Executable(size_t size, uint32_t seed) {
  std::vector<uint8_t> r = RandomBytes(size, seed);
  std::string s(size, '\x90');
  const char head[20] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 62, 0};
  s.replace(0, 20, head, 20);
  for (size_t i = 64; i + 5 < size; i += 3 + r[i] % 9) {
    if (r[i + 1] % 3 == 0) {
      s[i] = static_cast<char>(r[i + 2] % 4 ? 0xE8 : 0xE9);
      Put32(s, i + 1, 0x2000 + (r[i + 3] % 200) * 48 - static_cast<uint32_t>(i + 5));
    } else {
      const char ops[] = {'\x55', '\x89', '\xE5', '\x8B', '\x45', '\xC3', '\x48', '\x83'};
      s[i] = ops[r[i + 2] % 8];
    }
  }
  return s;
}

// A 24-bit BMP of width x height (width a multiple of 4: rows without padding that a 3-byte
// pixel filter can cover).
std::string Bitmap(uint32_t width, uint32_t height) {
  std::string s(54, '\0');
  s[0] = 'B';
  s[1] = 'M';
  Put32(s, 10, 54);
  Put32(s, 14, 40);
  Put32(s, 18, width);
  Put32(s, 22, height);
  s[26] = 1;
  s[28] = 24;
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      s += static_cast<char>(x + y);
      s += static_cast<char>(128 + 100 * std::sin(x * 0.03) * std::cos(y * 0.02));
      s += static_cast<char>(x * 2 - y);
    }
  }
  Put32(s, 2, static_cast<uint32_t>(s.size()));
  return s;
}

std::string Wave(size_t frames) {
  std::string s = "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0data";
  s.resize(44);
  Put32(s, 40, static_cast<uint32_t>(frames * 4));
  for (size_t i = 0; i < frames; i++) {
    const int16_t l = static_cast<int16_t>(9000 * std::sin(i * 0.01)), r = static_cast<int16_t>(7000 * std::sin(i * 0.017));
    s += static_cast<char>(l & 0xFF);
    s += static_cast<char>(l >> 8);
    s += static_cast<char>(r & 0xFF);
    s += static_cast<char>(r >> 8);
  }
  return s;
}

std::string Records(size_t n) {
  std::string s;
  for (uint32_t i = 0; s.size() < n; i++) {
    std::string rec(12, '\0');
    Put32(rec, 0, 1000 + 3 * i);
    Put32(rec, 4, 0x400000 + 16 * (i % 50));
    Put32(rec, 8, i * i);
    s += rec;
  }
  s.resize(n);
  return s;
}

std::string Prose(size_t n) {
  static const char* const kWords[] = {"The ", "Archive ", "holds ", "Entries ", "and ", "Each ", "Name ",
                                       "is ", "Written ", "in ", "Capitals. ", "Then\n"};
  std::vector<uint8_t> r = RandomBytes(n, 77);
  std::string s;
  for (size_t i = 0; s.size() < n; i++) s += kWords[r[i % n] % 12];
  s.resize(n);
  return s;
}

struct Packed {
  std::string archive;
  size_t size = 0;
};

// Packs `tree` (relative name -> content) with vykpack and these options.
Packed PackTree(Scratch& s, const Tree& files, const std::string& options, const std::string& name) {
  const std::string tree = s.root() + "/" + name;
  mkdir(tree.c_str(), 0755);
  for (const auto& [file, content] : files) {
    EXPECT_TRUE(WriteFile(tree + "/" + file, Bytes(content), false));
  }
  Packed p;
  p.archive = s.root() + "/" + name + ".vyk";
  const std::string command = std::string("'") + VYK_BUILD_DIR + "/vykpack' " + options + " '" + p.archive + "' '" +
                              tree + "' >/dev/null 2>&1 </dev/null";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << options;
  p.size = ReadFileBytes(p.archive).size();
  return p;
}

Tree Expected(const std::string& dir, const Tree& files) {
  Tree t = {{dir, "<dir>"}};
  for (const auto& [file, content] : files) t[dir + "/" + file] = content;
  return t;
}

TEST(FilterE2e, TreesPackedWithEveryFilterExtractAndTest) {
  const Tree files = {{"prog", Executable(400000, 1)}, {"image.bmp", Bitmap(320, 240)},
                      {"sound.wav", Wave(80000)},     {"table.bin", Records(150000)},
                      {"notes.txt", Prose(120000)}};
  const char* const options[] = {
      "",  // -m3: auto
      "-s", "--filter=none", "-m5 --filter=auto", "--filter=x86", "-s --filter=x86jmp", "--filter=ia64",
      "--filter=delta:12", "--filter=rgb:960:0", "--filter=audio:4", "--filter=case", "-m1",
  };
  size_t none_size = 0, auto_size = 0;
  for (const char* o : options) {
    Scratch s;
    const Packed p = PackTree(s, files, std::string(o), "tree");
    if (std::string(o) == "--filter=none") none_size = p.size;
    if (std::string(o).empty()) auto_size = p.size;
    ASSERT_TRUE(s.MakeSfx(ReadFileBytes(p.archive))) << o;
    const RunResult t = s.Run({"-t"});
    EXPECT_EQ(t.exit_code, 0) << o << t.Both();
    const RunResult r = s.Run();
    EXPECT_EQ(r.exit_code, 0) << o << r.Both();
    EXPECT_TRUE(SameTree(s.Tree(), Expected("tree", files))) << o;
  }
  // The filters pay for this tree.
  EXPECT_LT(auto_size, none_size);
}

// PPM entries carry their filter records after the escape character and code 3. A filter
// that pays makes the archive smaller than the same PPM entries without it, which it can
// only do if the records travel with the filtered bytes.
TEST(FilterE2e, PpmEntriesWithFiltersExtractAndTest) {
  const Tree tree = {{"prog", Executable(150000, 2)}, {"table.bin", Records(100000)}, {"notes.txt", Prose(60000)}};
  const Tree table = {{"table.bin", Records(100000)}};
  struct Case {
    const Tree* files;
    const char* options;
    const char* smaller_than;  // options of a larger archive of the same files, or null
  };
  const Case cases[] = {
      {&table, "--ppm --filter=none", nullptr},
      {&table, "--ppm --filter=delta:12", "--ppm --filter=none"},
      {&tree, "--ppm --filter=x86", nullptr},
      {&tree, "--ppm -s --filter=x86jmp", nullptr},
      {&tree, "--ppm -s --filter=none", nullptr},
      {&tree, "--ppm -s --filter=auto", "--ppm -s --filter=none"},
      {&tree, "--ppm --filter=case", nullptr},
  };
  std::map<std::string, size_t> sizes;
  for (const Case& c : cases) {
    Scratch s;
    const Packed p = PackTree(s, *c.files, c.options, "tree");
    sizes[c.options] = p.size;
    ASSERT_TRUE(s.MakeSfx(ReadFileBytes(p.archive))) << c.options;
    const RunResult t = s.Run({"-t"});
    EXPECT_EQ(t.exit_code, 0) << c.options << t.Both();
    const RunResult r = s.Run();
    EXPECT_EQ(r.exit_code, 0) << c.options << r.Both();
    EXPECT_TRUE(SameTree(s.Tree(), Expected("tree", *c.files))) << c.options;
    if (c.smaller_than != nullptr) {
      EXPECT_LT(p.size, sizes[c.smaller_than]) << c.options;
    }
  }
}

TEST(FilterE2e, InterpretedProgramFromTheWriterLibrary) {
  // Two-channel byte deltas, decoded by the filter written in machine instructions.
  const std::string data = Records(60000);
  const std::vector<uint8_t> bytes = Bytes(data);
  EntryBlock e = StoredFile("deltas.bin", data);
  e.method = '3';
  e.filter.kind = FilterChoice::Kind::kProgram;
  for (size_t at = 0; at < bytes.size(); at += 0x10000) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(0x10000, bytes.size() - at));
    FilterBlock b;
    b.stream_offset = e.filter.stream.size();
    b.length = n;
    b.code = test::ByteDeltaProgram();
    b.registers[0] = 4;
    e.filter.blocks.push_back(b);
    const std::vector<uint8_t> encoded = EncodeByteDelta(bytes.data() + at, n, 4);
    e.filter.stream.insert(e.filter.stream.end(), encoded.begin(), encoded.end());
  }
  Scratch s;
  ASSERT_TRUE(s.MakeSfx({e}));
  const RunResult r = s.Run();
  EXPECT_EQ(r.exit_code, 0) << r.Both();
  EXPECT_TRUE(SameTree(s.Tree(), {{"deltas.bin", data}}));
}

TEST(FilterE2e, RejectedFilterRecordFailsTheEntryAndLeavesNoFile) {
  // A record that names code 3 while none exists ends the entry's decoding.
  test::LzStreamBuilder b;
  b.Header(test::LzLengths::Flat());
  for (char c : std::string("abc")) b.Literal(static_cast<uint8_t>(c));
  const test::FilterRecord record = test::MakeFilterRecord({.filter_number = 3, .start = 0, .length = 1,
                                                            .registers = {}, .code = std::vector<uint8_t>{1},
                                                            .user_data = {}});
  b.Symbol(test::Alphabet::kMain, 257);
  for (uint8_t x : record.Bytes()) b.bits.Put(x, 8);
  for (char c : std::string("def")) b.Literal(static_cast<uint8_t>(c));
  b.EndEntry();
  EntryBlock e = StoredFile("bad.txt", "abcdef");
  e.method = '3';
  e.packed_data = b.bits.Finish();
  EntryBlock good = StoredFile("good.txt", "fine");
  Scratch s;
  ASSERT_TRUE(s.MakeSfx({e, good}));
  const RunResult r = s.Run();
  EXPECT_EQ(r.exit_code, 3) << r.Both();
  EXPECT_NE(r.err.find("bad.txt              - CRC failed"), std::string::npos) << r.err;
  EXPECT_TRUE(SameTree(s.Tree(), {{"good.txt", "fine"}}));
}

TEST(FilterE2e, RejectedFilterRecordInPpmDataFailsTheEntry) {
  // A PPM block (order 6, 1 MiB, escape character 2): "abc", escape + 3 + a record that
  // names code 3 while none exists, "def", the end of the entry.
  const test::FilterRecord record = test::MakeFilterRecord({.filter_number = 3, .start = 0, .length = 1,
                                                            .registers = {}, .code = std::vector<uint8_t>{1},
                                                            .user_data = {}});
  std::vector<int> values = {'a', 'b', 'c', 2, 3};
  for (uint8_t x : record.Bytes()) values.push_back(x);
  values.insert(values.end(), {'d', 'e', 'f', 2, 2});
  PpmModel model;
  model.Reset(6, 1);
  std::vector<uint8_t> packed = {0xA0 | 5, 0};
  RangeEncoder coder(&packed);
  coder.Start();
  for (int v : values) model.CodeSymbol(coder, v);
  coder.Flush();
  EntryBlock e = StoredFile("bad.txt", "abcdef");
  e.method = '5';
  e.packed_data = packed;
  Scratch s;
  ASSERT_TRUE(s.MakeSfx({e, StoredFile("good.txt", "fine")}));
  const RunResult r = s.Run();
  EXPECT_EQ(r.exit_code, 3) << r.Both();
  EXPECT_NE(r.err.find("bad.txt              - CRC failed"), std::string::npos) << r.err;
  EXPECT_TRUE(SameTree(s.Tree(), {{"good.txt", "fine"}}));
}

}  // namespace
}  // namespace vyk::e2e
