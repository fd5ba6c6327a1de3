// Filter records in the LZ and PPM streams, through the real decoder: record bodies that
// arrive across input refills, filtered output written in full past the entry's size while
// plain data is clipped, truncated and rejected records, and filters kept across solid
// entries.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // optional record fields left empty
#include <gtest/gtest.h>

#include "tests/decompress/bit_writer.h"
#include "tests/decompress/filter_record_writer.h"
#include "tests/decompress/lz_test_util.h"
#include "tests/decompress/ppm_test_util.h"
#include "tests/decompress/vm_assembler.h"

namespace vyk::test {
namespace {

// Adds 1 to every byte of the block, in place.
std::vector<uint8_t> IncrementProgram() {
  VmAssembler a;
  Label loop = a.NewLabel(), end = a.NewLabel();
  a.Op(MOV, R(0), Imm(0));
  a.Bind(loop);
  a.Op(CMP, R(0), R(4));
  a.Jump(JAE, end);
  a.OpB(INC, Mem(0));
  a.Op(INC, R(0));
  a.Jump(JMP, loop);
  a.Bind(end);
  return a.Assemble();
}

// Outputs the block twice over (2 L bytes from offset L), and counts its runs in four bytes
// of kept global data, stored as the first output byte.
std::vector<uint8_t> DoublingCounterProgram() {
  VmAssembler a;
  Label loop = a.NewLabel(), end = a.NewLabel();
  a.Op(INC, Abs(0x3C040));
  a.Op(MOV, Abs(0x3C030), Imm(4));
  a.Op(MOV, R(0), Imm(0));
  a.Bind(loop);
  a.Op(CMP, R(0), R(4));
  a.Jump(JAE, end);
  a.Op(MOV, R(1), R(0));
  a.Op(ADD, R(1), R(4));
  a.OpB(MOV, Mem(1), Mem(0));
  a.Op(ADD, R(1), R(4));
  a.OpB(MOV, Mem(1), Mem(0));
  a.Op(INC, R(0));
  a.Jump(JMP, loop);
  a.Bind(end);
  a.OpB(MOV, Mem(4), Abs(0x3C040));
  a.Op(MOV, Abs(0x3C020), R(4));
  a.Op(SHL, R(4), Imm(1));
  a.Op(MOV, Abs(0x3C01C), R(4));
  return a.Assemble();
}

void Record(LzStreamBuilder& b, const FilterRecordFields& fields) {
  b.Symbol(Alphabet::kMain, 257);
  for (uint8_t x : MakeFilterRecord(fields).Bytes()) b.bits.Put(x, 8);
}
void Literals(LzStreamBuilder& b, const std::string& s) {
  for (char c : s) b.Literal(static_cast<uint8_t>(c));
}

TEST(LzFilters, RecordBodiesAcrossRefillsAndTheStartBonus) {
  for (int chunk : {1 << 30, 100, 16}) {
    LzStreamBuilder b;
    b.Header(LzLengths::Flat());
    Literals(b, "ab");
    // A body of well over 262 bytes (16-bit length prefix): code plus user global data.
    Record(b, {.filter_number = 1, .start = 1, .length = 3, .code = IncrementProgram(),
               .user_data = std::vector<uint8_t>(400, 7)});
    Literals(b, "cdefg");
    // 258 further on: the block starts 258 bytes after this record's position.
    Record(b, {.filter_number = 1, .start = 0, .start_bonus = true, .length = 2});
    std::string tail(300, 'x');
    Literals(b, tail);
    b.EndEntry();
    DecoderUnderTest d(chunk);
    const std::vector<uint8_t> out = d.Entry(b.bits.Finish(), 307);
    // d e f (positions 3..5) go up by one; the second block is at 7 + 258.
    std::string expect = "abcefgg" + tail;
    expect[7 + 258] = 'y';
    expect[7 + 259] = 'y';
    EXPECT_EQ(std::string(out.begin(), out.end()), expect) << chunk;
  }
}

TEST(LzFilters, FilteredOutputIsWrittenInFullPlainDataIsClipped) {
  LzStreamBuilder b;
  b.Header(LzLengths::Flat());
  Literals(b, "xy");
  Record(b, {.filter_number = 1, .start = 0, .length = 4, .code = DoublingCounterProgram()});
  Literals(b, "abcd" "tail");
  b.EndEntry();
  DecoderUnderTest d;
  // Expected size 5: "xy" plain, then 8 filtered bytes in full, then nothing of "tail".
  const std::vector<uint8_t> out = d.Entry(b.bits.Finish(), 5);
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string("xy") + "\x01" "bcdabcd");
  EXPECT_EQ(d.decoder->FilteredBytes(), 8);
}

TEST(LzFilters, NoFilteredOutputOnceTheEntryIsPastItsSize) {
  // Sixteen instances of a program that outputs 64 KiB whatever its block: each one's
  // output is written in full only while the entry has not gone past its size, so a few
  // bytes of records cannot make an entry of 3 bytes write a megabyte.
  VmAssembler a;
  a.Op(MOV, Abs(0x3C01C), Imm(0x10000));
  LzStreamBuilder b;
  b.Header(LzLengths::Flat());
  Literals(b, "xy");
  Record(b, {.filter_number = 1, .start = 0, .length = 0, .code = a.Assemble()});
  for (int i = 1; i < 16; i++) Record(b, {.start = 0});
  Literals(b, "tail");
  b.EndEntry();
  DecoderUnderTest d;
  const std::vector<uint8_t> out = d.Entry(b.bits.Finish(), 3);
  ASSERT_EQ(out.size(), 2u + 0x10000);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 2), "xy");
  EXPECT_EQ(d.decoder->FilteredBytes(), 0x10000);
}

TEST(LzFilters, FiltersAndKeptGlobalDataCarryAcrossSolidEntries) {
  LzStreamBuilder b;
  b.Header(LzLengths::Flat());
  Record(b, {.filter_number = 1, .start = 0, .length = 2, .code = DoublingCounterProgram()});
  Literals(b, "pq");
  b.EndEntry(false);
  DecoderUnderTest d;
  std::vector<uint8_t> out = d.Entry(b.bits.Finish(), 4);
  EXPECT_EQ(std::string(out.begin(), out.end()), "\x01qpq");
  // The next solid entry names no code and no length: the last filter's, defined before.
  LzStreamBuilder c;
  c.SetLengths(LzLengths::Flat());
  Record(c, {.start = 0});
  Literals(c, "rs");
  c.EndEntry(false);
  out = d.Entry(c.bits.Finish(), 4, true);
  EXPECT_EQ(std::string(out.begin(), out.end()), "\x02srs");
  // A non-solid entry drops the codes: the same record is rejected, and decoding stops there.
  LzStreamBuilder e;
  e.Header(LzLengths::Flat());
  Literals(e, "ok");
  Record(e, {.filter_number = 2, .start = 0});
  Literals(e, "lost");
  e.EndEntry();
  out = d.Entry(e.bits.Finish(), 6);
  EXPECT_EQ(std::string(out.begin(), out.end()), "ok");
}

TEST(LzFilters, TruncatedRecordStopsTheEntry) {
  LzStreamBuilder b;
  b.Header(LzLengths::Flat());
  Literals(b, "abc");
  b.Symbol(Alphabet::kMain, 257);
  const FilterRecord r = MakeFilterRecord({.filter_number = 1, .start = 0, .length = 3, .code = IncrementProgram()});
  std::vector<uint8_t> bytes = r.Bytes();
  for (size_t i = 0; i < bytes.size() / 2; i++) b.bits.Put(bytes[i], 8);
  b.bits.AlignToByte();
  DecoderUnderTest d(8);
  const std::vector<uint8_t> out = d.Entry(b.bits.bytes(), 100);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
}

TEST(LzFilters, EmptyRecordBodyIsRejected) {
  // A 16-bit length prefix of 0, as a fresh decoder's first record: no body to read a filter
  // number, block or code from.
  LzStreamBuilder b;
  b.Header(LzLengths::Flat());
  Literals(b, "ab");
  b.Symbol(Alphabet::kMain, 257);
  b.bits.Put(0x87, 8);
  b.bits.Put(0, 16);
  Literals(b, "cd");
  b.EndEntry();
  DecoderUnderTest d;
  const std::vector<uint8_t> out = d.Entry(b.bits.Finish(), 4);
  EXPECT_EQ(std::string(out.begin(), out.end()), "ab");
}


// A stream of one PPM block (order 6, 1 MiB, escape character 2) coding these values.
constexpr int kPpmEsc = 2;
std::vector<uint8_t> PpmStream(const std::vector<int>& values) {
  PpmModel model;
  model.Reset(6, 1);
  std::vector<uint8_t> bytes = {0xA0 | 5, 0};
  RangeEncoder coder(&bytes);
  coder.Start();
  for (int v : values) model.CodeSymbol(coder, v);
  coder.Flush();
  return bytes;
}
void PpmRecord(std::vector<int>& values, const FilterRecordFields& fields) {
  values.insert(values.end(), {kPpmEsc, 3});
  for (uint8_t x : MakeFilterRecord(fields).Bytes()) values.push_back(x);
}
void PpmText(std::vector<int>& values, const std::string& s) { values.insert(values.end(), s.begin(), s.end()); }

// The same records as in the LZ stream, each byte one decoded value: a body with a 16-bit
// length prefix whose bytes include the escape character (taken as they are, not as control
// codes), reuse of the code with the start bonus, and bodies across input refills.
TEST(PpmFilters, RecordsAfterEscapeAndCode3) {
  std::vector<int> v;
  PpmText(v, "ab");
  PpmRecord(v, {.filter_number = 1, .start = 1, .length = 3, .code = IncrementProgram(),
                .user_data = std::vector<uint8_t>(400, kPpmEsc)});
  PpmText(v, "cdefg");
  PpmRecord(v, {.filter_number = 1, .start = 0, .start_bonus = true, .length = 2});
  const std::string tail(300, 'x');
  PpmText(v, tail);
  v.insert(v.end(), {kPpmEsc, 2});
  const std::vector<uint8_t> stream = PpmStream(v);
  for (int chunk : {1 << 30, 100, 16}) {
    DecoderUnderTest d(chunk);
    const std::vector<uint8_t> out = d.Entry(stream, 307);
    std::string expect = "abcefgg" + tail;
    expect[7 + 258] = 'y';
    expect[7 + 259] = 'y';
    EXPECT_EQ(std::string(out.begin(), out.end()), expect) << chunk;
  }
}

// A rejected record (filter number 3 while no code exists), and a record cut short by the
// entry's end, end the entry's decoding: what came before is written, nothing after.
TEST(PpmFilters, RejectedOrCutRecordEndsTheEntry) {
  std::vector<int> rejected;
  PpmText(rejected, "ab");
  PpmRecord(rejected, {.filter_number = 3, .start = 0, .length = 2, .code = IncrementProgram()});
  PpmText(rejected, "cd");
  rejected.insert(rejected.end(), {kPpmEsc, 2});

  std::vector<int> cut;
  PpmText(cut, "ab");
  PpmRecord(cut, {.filter_number = 1, .start = 0, .length = 2, .code = IncrementProgram()});
  cut.resize(cut.size() - 3);  // the end of the code is missing: the body swallows the rest
  for (const auto& values : {rejected, cut}) {
    DecoderUnderTest d;
    const std::vector<uint8_t> out = d.Entry(PpmStream(values), 4);
    EXPECT_EQ(std::string(out.begin(), out.end()), "ab");
  }
}

}  // namespace
}  // namespace vyk::test
