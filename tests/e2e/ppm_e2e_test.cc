// Entries coded as PPM blocks, alone and mixed with LZ entries, through real
// self-extracting executables.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <string>

#include "e2e/sfx_runner.h"

namespace vyk::e2e {
namespace {

using Tree = std::map<std::string, std::string>;

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Prose-like text: words made of random syllables with punctuation and numbers.
std::string Prose(size_t n, uint32_t seed) {
  static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo",
                                           "ze", "pa", "qu", "an", "el", "or", "is", "th"};
  std::vector<uint8_t> r = RandomBytes(n + 64, seed);
  std::string s;
  size_t i = 0;
  while (s.size() < n) {
    int syllables = 1 + r[i++ % r.size()] % 4;
    for (int k = 0; k < syllables; k++) s += kSyllables[r[i++ % r.size()] % 16];
    uint8_t p = r[i++ % r.size()];
    s += p < 20 ? ", " : p < 30 ? ".\n" : p < 33 ? " " + std::to_string(p * 131) + " " : " ";
  }
  s.resize(n);
  return s;
}

EntryBlock Ppm(std::string name, const std::string& content, int order, int mb, bool solid = false) {
  EntryBlock e = StoredFile(std::move(name), content);
  e.method = '5';
  e.codec = EntryBlock::Codec::kPpm;
  e.ppm_order = order;
  e.ppm_megabytes = mb;
  e.solid = solid;
  return e;
}

EntryBlock Lz(std::string name, const std::string& content, bool solid) {
  EntryBlock e = StoredFile(std::move(name), content);
  e.method = '3';
  e.solid = solid;
  return e;
}

const BlockInfo& FirstFileBlock(const ArchiveWriter& w) {
  for (const BlockInfo& b : w.blocks()) {
    if (b.type == kFileHead) return b;
  }
  return w.blocks().back();
}

void ExpectTestsAndExtracts(Scratch& s, const Tree& expected, const std::string& label) {
  RunResult t = s.Run({"-t"});
  EXPECT_EQ(t.exit_code, 0) << label << t.Both();
  EXPECT_TRUE(s.Tree().empty()) << label;
  RunResult r = s.Run();
  EXPECT_EQ(r.exit_code, 0) << label << r.Both();
  EXPECT_NE(r.out.find("\nAll OK"), std::string::npos) << label;
  EXPECT_TRUE(SameTree(s.Tree(), expected)) << label;
}

// Orders 2..64 and models of 1..16 MiB, plain and solid. The text of the 1 MiB models is
// long and varied enough to make them restart several times; the random bytes reach the
// root with all 256 symbols; every byte value appears, so the escape byte occurs as a
// literal; long runs and repeats make copies and rescales.
TEST(PpmE2e, OrdersAndModelSizesRoundTrip) {
  struct Config {
    int order, mb;
  } configs[] = {{2, 1}, {6, 16}, {16, 4}, {64, 1}};
  std::string every_byte;
  for (int i = 0; i < 4096; i++) every_byte.push_back(static_cast<char>(i * 37 % 256));
  const std::string prose = Prose(200000, 1);
  const std::string contents[][2] = {
      {"empty.txt", ""},
      {"one.txt", "x"},
      {"prose.txt", prose},
      {"random.bin", Str(RandomBytes(60000, 2))},
      {"bytes.bin", every_byte},
      {"runs.txt", std::string(5000, 'a') + prose.substr(0, 3000) + prose.substr(0, 3000) + std::string(700, '\n')},
  };
  for (const Config& c : configs) {
    for (bool solid : {false, true}) {
      std::vector<EntryBlock> entries;
      Tree expected;
      bool first = true;
      for (const auto& [name, data] : contents) {
        entries.push_back(Ppm(name, data, c.order, c.mb, solid && !first));
        expected[name] = data;
        first = false;
      }
      if (c.mb == 1) {
        std::string big = Prose(1500000, 3);
        entries.push_back(Ppm("big.txt", big, c.order, c.mb, solid));
        expected["big.txt"] = big;
      }
      MainHeaderBlock main;
      if (solid) main.flags = kMainSolid;
      std::string label = "order " + std::to_string(c.order) + ", " + std::to_string(c.mb) + " MiB" +
                          (solid ? " solid" : " plain");
      Scratch s;
      ASSERT_TRUE(s.MakeSfx(entries, main)) << label;
      ExpectTestsAndExtracts(s, expected, label);
    }
  }
}

// A solid stream that switches between LZ and PPM entries: LZ entries find matches in the
// bytes of PPM entries, PPM entries continue the model, and a declined entry is still
// decoded for the ones after it.
TEST(PpmE2e, SolidStreamMixesLzAndPpmEntries) {
  const std::string a = Prose(100000, 4), b = Prose(80000, 5), c = a.substr(5000, 60000) + b;
  const std::string bin = Str(RandomBytes(30000, 6));
  for (const char* declined : {"", "2.txt"}) {
    SCOPED_TRACE(declined);
    Scratch s;
    if (*declined) {
      ASSERT_TRUE(s.WriteText(declined, "keep me"));
    }
    MainHeaderBlock main;
    main.flags = kMainSolid;
    ASSERT_TRUE(s.MakeSfx({Lz("1.txt", a, false), Ppm("2.txt", b, 6, 8, true), Ppm("3.txt", a + b, 6, 8, true),
                           Lz("4.txt", c, true), Lz("5.bin", bin, true), Ppm("6.txt", c + a, 6, 8, true),
                           Lz("7.txt", b + c, true)},
                          main));
    Tree expected = {{"1.txt", a}, {"2.txt", b}, {"3.txt", a + b}, {"4.txt", c},
                     {"5.bin", bin}, {"6.txt", c + a}, {"7.txt", b + c}};
    if (*declined) {
      expected[declined] = "keep me";
      RunResult r = s.Run({}, "n\n");
      EXPECT_EQ(r.exit_code, 0) << r.Both();
      EXPECT_TRUE(SameTree(s.Tree(), expected));
    } else {
      ExpectTestsAndExtracts(s, expected, "mixed");
    }
  }
}

TEST(PpmE2e, DamagedPpmDataFailsItsCheckAndLeavesNoFile) {
  const std::string text = Prose(100000, 7);
  // The flags (order field), the first range-coder bytes, and inside the data. (The memory
  // byte alone changes nothing while the model never fills its memory.)
  for (size_t where : {size_t{0}, size_t{2}, size_t{3}, size_t{40}, size_t{5000}}) {
    ArchiveWriter w;
    ASSERT_TRUE(w.AddFile(Ppm("bad.txt", text, 6, 2)));
    ASSERT_TRUE(w.AddFile(StoredFile("good.txt", "good")));
    w.AddEnd();
    std::vector<uint8_t> archive = w.Finish();
    const BlockInfo& block = FirstFileBlock(w);
    ASSERT_GT(block.data_size, where);
    archive[block.data_offset + where] ^= where == 0 ? 0x1F : 0x5A;
    Scratch s;
    ASSERT_TRUE(s.MakeSfx(archive));
    RunResult r = s.Run();
    EXPECT_EQ(r.exit_code, 3) << where << r.Both();
    EXPECT_NE(r.err.find("\nbad.txt              - CRC failed"), std::string::npos) << where << r.err;
    EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"good.txt", "good"}}))) << where;
  }
  // Cut short inside the PPM data.
  ArchiveWriter w;
  ASSERT_TRUE(w.AddFile(Ppm("cut.txt", text, 6, 2)));
  std::vector<uint8_t> archive = w.Finish();
  archive.resize(FirstFileBlock(w).data_offset + 300);
  Scratch s;
  ASSERT_TRUE(s.MakeSfx(archive));
  RunResult r = s.Run();
  EXPECT_EQ(r.exit_code, 3) << r.Both();
  EXPECT_TRUE(s.Tree().empty());
}

// A model larger than the memory the process may have ends the run with the memory error.
TEST(PpmE2e, ModelMemoryThatCannotBeHadEndsTheRun) {
#ifdef VYK_SANITIZED_BUILD
  GTEST_SKIP() << "address-space limits do not mix with the sanitizers' shadow memory";
#else
  Scratch s;
  ASSERT_TRUE(s.MakeSfx({Ppm("huge.txt", "some text for a huge model", 6, 256), StoredFile("after.txt", "x")}));
  RunResult r = s.Run({}, "", [] {
    struct rlimit limit = {160u << 20, 160u << 20};
    setrlimit(RLIMIT_AS, &limit);
  });
  EXPECT_EQ(r.exit_code, 8) << r.Both();
  EXPECT_NE(r.err.find("Not enough memory"), std::string::npos) << r.err;
  EXPECT_TRUE(s.Tree().empty());
#endif
}

}  // namespace
}  // namespace vyk::e2e
