// Designated initializers leave the unnamed optional fields empty on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "decompress/filter_scheduler.h"

#include <gtest/gtest.h>

#include "tests/decompress/filter_record_writer.h"
#include "tests/decompress/vm_assembler.h"

namespace vyk::test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kWindow = 0x400000;

// Adds `add` to every byte of the block, in place.
Bytes AddProgram(uint32_t add) {
  VmAssembler a;
  Label loop = a.NewLabel(), end = a.NewLabel();
  a.Op(MOV, R(0), Imm(0));
  a.Bind(loop);
  a.Op(CMP, R(0), R(4));
  a.Jump(JAE, end);
  a.OpB(ADD, Mem(0), Imm(add));
  a.Op(INC, R(0));
  a.Jump(JMP, loop);
  a.Bind(end);
  return a.Assemble();
}

// Outputs 44 bytes: R0..R6 as the run starts, then the global words 0x24, 0x28, 0x2C, 0x1C.
Bytes ProbeProgram() {
  VmAssembler a;
  for (uint32_t i = 0; i < 7; i++) a.Op(MOV, Abs(0x30000 + 4 * i), R(i));
  const uint32_t words[4] = {0x24, 0x28, 0x2C, 0x1C};
  for (uint32_t i = 0; i < 4; i++) a.Op(MOV, Abs(0x3001C + 4 * i), Abs(0x3C000 + words[i]));
  a.Op(MOV, Abs(0x3C020), Imm(0x30000));
  a.Op(MOV, Abs(0x3C01C), Imm(44));
  return a.Assemble();
}

// Counts its runs in 4 bytes of kept global data and outputs the count.
Bytes CounterProgram() {
  VmAssembler a;
  a.Op(INC, Abs(0x3C040));
  a.Op(MOV, Abs(0x3C030), Imm(4));
  a.Op(MOV, Abs(0x3C020), Imm(0x3C040));
  a.Op(MOV, Abs(0x3C01C), Imm(4));
  return a.Assemble();
}

struct Rig : FilterSink {
  FilterScheduler scheduler;
  Bytes window = Bytes(kWindow, 0);
  uint32_t window_pos = 0, flush_pos = 0;
  Bytes out;
  int64_t written = 0;

  void WritePlain(uint32_t from, uint32_t to) override {
    for (uint32_t p = from; p != to; p = (p + 1) % kWindow) out.push_back(window[p]);
    written += (to - from) % kWindow;
  }
  void WriteFiltered(const uint8_t* data, uint32_t size) override {
    out.insert(out.end(), data, data + size);
    written += size;
  }
  int64_t Written() const override { return written; }

  void Put(const Bytes& bytes) {
    for (uint8_t b : bytes) {
      window[window_pos] = b;
      window_pos = (window_pos + 1) % kWindow;
    }
  }
  bool Define(const FilterRecordFields& fields) {
    const FilterRecord r = MakeFilterRecord(fields);
    return scheduler.DefineFilter(r.flags, r.body.data(), static_cast<uint32_t>(r.body.size()), window_pos, flush_pos);
  }
  void Flush() { flush_pos = scheduler.FlushWindow(window.data(), flush_pos, window_pos, *this); }
};

Bytes Words(const Bytes& out, size_t at, size_t n) {
  Bytes w(out.begin() + at, out.begin() + at + n);
  return w;
}
uint32_t Word(const Bytes& b, size_t i) { return GetLE32(b.data() + 4 * i); }

TEST(FilterScheduler, FiltersOnlyTheBlockAndWritesTheRestPlain) {
  Rig rig;
  rig.Put({1, 2, 3});
  ASSERT_TRUE(rig.Define({.filter_number = 1, .start = 2, .length = 4, .code = AddProgram(0x10)}));
  rig.Put({4, 5, 6, 7, 8, 9});
  rig.Flush();
  EXPECT_EQ(rig.out, (Bytes{1, 2, 3, 4, 5, 0x16, 0x17, 0x18, 0x19}));
  EXPECT_EQ(rig.flush_pos, rig.window_pos);
  EXPECT_FALSE(rig.scheduler.HasPending());
}

TEST(FilterScheduler, IncompleteBlockWaitsForTheNextFlush) {
  Rig rig;
  ASSERT_TRUE(rig.Define({.filter_number = 1, .start = 1, .length = 4, .code = AddProgram(1)}));
  rig.Put({10, 20, 30});
  rig.Flush();
  EXPECT_EQ(rig.out, (Bytes{10}));  // up to the block's start only
  EXPECT_EQ(rig.flush_pos, 1u);
  rig.Put({40, 50, 60});
  rig.Flush();
  EXPECT_EQ(rig.out, (Bytes{10, 21, 31, 41, 51, 60}));
}

TEST(FilterScheduler, ChainReusesLastCodeAndLengthAndSeesUseCount) {
  Rig rig;
  ASSERT_TRUE(rig.Define({.filter_number = 1, .start = 0, .length = 5, .code = AddProgram(1)}));
  // No filter number and no length: the last filter's code and block length.
  ASSERT_TRUE(rig.Define({.start = 0}));
  rig.Put({1, 2, 3, 4, 5, 6});
  rig.Flush();
  // Both ran on the block in turn; the window's bytes went out only through the second.
  EXPECT_EQ(rig.out, (Bytes{3, 4, 5, 6, 7, 6}));
  EXPECT_EQ(rig.scheduler.CodeCount(), 1u);
}

TEST(FilterScheduler, RegistersAndGlobalWordsOfARun) {
  Rig rig;
  rig.Put(Bytes(7, 0xAA));
  rig.Flush();  // 7 bytes written before the filters
  ASSERT_TRUE(rig.Define({.filter_number = 1, .start = 3, .length = 10, .code = ProbeProgram()}));
  ASSERT_TRUE(rig.Define({.filter_number = 1, .start = 20, .registers = {{{0, 77}, {4, 5}}}}));
  rig.Put(Bytes(40, 0x55));
  rig.Flush();
  ASSERT_EQ(rig.out.size(), 7u + 3 + 44 + 7 + 44 + 10);
  const Bytes first = Words(rig.out, 10, 44), second = Words(rig.out, 10 + 44 + 7, 44);
  // R3 = global area, R4 = length, R5 = use count, R6 = bytes written before the run.
  EXPECT_EQ(Word(first, 3), 0x3C000u);
  EXPECT_EQ(Word(first, 4), 10u);
  EXPECT_EQ(Word(first, 5), 0u);
  EXPECT_EQ(Word(first, 6), 10u);
  EXPECT_EQ(Word(first, 7), 10u);   // 0x24
  EXPECT_EQ(Word(first, 8), 0u);    // 0x28
  EXPECT_EQ(Word(first, 10), 10u);  // 0x1C
  // Second instance of the same code: registers from the record, use count 1; the block
  // length is the remembered one (10) even though R4 was given as 5; the output position
  // counts the first instance's 44 filtered bytes.
  EXPECT_EQ(Word(second, 0), 77u);
  EXPECT_EQ(Word(second, 4), 5u);
  EXPECT_EQ(Word(second, 5), 1u);
  EXPECT_EQ(Word(second, 9), 1u);  // 0x2C
  EXPECT_EQ(Word(second, 10), 10u);
  EXPECT_EQ(Word(second, 6), 7u + 3 + 44 + 7);
}

TEST(FilterScheduler, StartBonusAndWindowWrap) {
  Rig rig;
  rig.window_pos = rig.flush_pos = kWindow - 260;
  // 258 further on plus 0: the block starts 2 bytes before the window's end and wraps.
  ASSERT_TRUE(rig.Define({.filter_number = 1, .start = 0, .start_bonus = true, .length = 6, .code = AddProgram(1)}));
  Bytes data(270);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i);
  rig.Put(data);
  rig.Flush();
  Bytes want = data;
  for (size_t i = 258; i < 264; i++) want[i]++;
  EXPECT_EQ(rig.out, want);
}

TEST(FilterScheduler, NextWindowBlockIsPassedOverOnce) {
  Rig rig;
  // Unwritten data from the flush position on: the window position has wrapped behind it.
  rig.flush_pos = 5000;
  rig.window_pos = 1000;
  ASSERT_TRUE(rig.Define({.filter_number = 1, .start = 4500, .length = 8, .code = AddProgram(1)}));  // at 5500
  rig.Flush();  // writes 5000 .. end .. 1000 plain, passing over the block
  EXPECT_EQ(rig.out.size(), kWindow - 4000);
  EXPECT_TRUE(rig.scheduler.HasPending());
  rig.out.clear();
  for (uint32_t p = 5500; p < 5508; p++) rig.window[p] = 0x40;
  rig.window_pos = 6000;
  rig.Flush();
  ASSERT_EQ(rig.out.size(), 5000u);
  EXPECT_EQ(rig.out[4500], 0x41);
  EXPECT_EQ(rig.out[4507], 0x41);
  EXPECT_EQ(rig.out[4508], 0);
}

TEST(FilterScheduler, FilterNumbersAndTheirLimits) {
  Rig rig;
  ASSERT_TRUE(rig.Define({.filter_number = 1, .length = 1, .code = AddProgram(1)}));
  EXPECT_FALSE(rig.Define({.filter_number = 3, .length = 1, .code = AddProgram(2)}));  // code 2: two past
  ASSERT_TRUE(rig.Define({.filter_number = 2, .length = 1, .code = AddProgram(2)}));   // code 1: new
  EXPECT_EQ(rig.scheduler.CodeCount(), 2u);
  // Number 0 drops every code and pending instance and defines code 0 anew.
  ASSERT_TRUE(rig.Define({.filter_number = 0, .length = 1, .code = AddProgram(5)}));
  EXPECT_EQ(rig.scheduler.CodeCount(), 1u);
  rig.Put({1});
  rig.Flush();
  EXPECT_EQ(rig.out, (Bytes{6}));
  // New code must bring code of 1..65535 bytes.
  for (const std::optional<Bytes>& code : {std::optional<Bytes>(), std::optional<Bytes>(Bytes{})}) {
    Rig fresh;
    EXPECT_FALSE(fresh.Define({.filter_number = 1, .length = 1, .code = code}));
  }
}

TEST(FilterScheduler, RejectsWhatCouldGrowWithoutBound) {
  {
    Rig rig;
    const Bytes code = AddProgram(1);
    for (uint32_t i = 1; i <= FilterScheduler::kMaxCodes; i++) {
      ASSERT_TRUE(rig.Define({.filter_number = i, .length = 0, .code = code})) << i;
    }
    EXPECT_FALSE(rig.Define({.filter_number = FilterScheduler::kMaxCodes + 1, .length = 0, .code = code}));
  }
  {
    Rig rig;
    EXPECT_FALSE(rig.Define({.filter_number = 1, .code = AddProgram(1), .user_data = Bytes(8129, 1)}));
    EXPECT_TRUE(rig.Define({.filter_number = 1, .code = AddProgram(1), .user_data = Bytes(8128, 1)}));
  }
  {
    // A code size that runs past the body is rejected, not read from stale buffer bytes.
    Rig rig;
    FilterRecord r = MakeFilterRecord({.filter_number = 1, .length = 1, .code = AddProgram(1)});
    r.body.resize(r.body.size() - 2);
    EXPECT_FALSE(rig.scheduler.DefineFilter(r.flags, r.body.data(), static_cast<uint32_t>(r.body.size()), 0, 0));
  }
  {
    // Instances waiting for their blocks are limited: a stream of records whose blocks never
    // complete cannot pile them up (and with them memory and the time of every flush). The
    // limit counts waiting instances: once they have run, records are taken again, and a
    // record with filter number 0 drops the waiting ones before it is counted.
    Rig rig;
    ASSERT_TRUE(rig.Define({.filter_number = 1, .start = 0, .length = 1, .code = AddProgram(1)}));
    for (uint32_t i = 1; i < FilterScheduler::kMaxPending; i++) ASSERT_TRUE(rig.Define({.start = 0})) << i;
    EXPECT_FALSE(rig.Define({.start = 0}));
    rig.Put({1});
    rig.Flush();  // all of them, as one chain: 1 + 8192 (mod 256)
    EXPECT_EQ(rig.out, (Bytes{1}));
    EXPECT_FALSE(rig.scheduler.HasPending());
    for (uint32_t i = 0; i < FilterScheduler::kMaxPending; i++) ASSERT_TRUE(rig.Define({.start = 0})) << i;
    EXPECT_FALSE(rig.Define({.start = 0}));
    EXPECT_TRUE(rig.Define({.filter_number = 0, .start = 0, .length = 1, .code = AddProgram(3)}));
    rig.Put({1});
    rig.Flush();
    EXPECT_EQ(rig.out, (Bytes{1, 4}));
  }
  {
    // A block longer than the window can ever hold is never run and nothing breaks.
    Rig rig;
    ASSERT_TRUE(rig.Define({.filter_number = 1, .length = 0xFFFFFFFF, .code = AddProgram(1)}));
    rig.Put({1, 2, 3});
    rig.Flush();
    EXPECT_TRUE(rig.out.empty());
  }
}

TEST(FilterScheduler, KeptGlobalDataPassesFromRunToRun) {
  Rig rig;
  ASSERT_TRUE(rig.Define({.filter_number = 1, .start = 0, .length = 2, .code = CounterProgram()}));
  rig.Put({9, 9});
  rig.Flush();
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(rig.Define({.start = 0}));
    rig.Put({9, 9});
    rig.Flush();
  }
  ASSERT_EQ(rig.out.size(), 12u);
  EXPECT_EQ(Word(rig.out, 0), 1u);
  EXPECT_EQ(Word(rig.out, 1), 2u);
  EXPECT_EQ(Word(rig.out, 2), 3u);
}

}  // namespace
}  // namespace vyk::test
