// Entries packed with the LZ methods, plain and solid, through real self-extracting executables.
#include <gtest/gtest.h>

#include <string>

#include "e2e/sfx_runner.h"

namespace vyk::e2e {
namespace {

using Tree = std::map<std::string, std::string>;

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Text-like data with long-range repetition, so that matches of every distance occur.
std::string Text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"archive ", "volume ", "entry ", "header ", "window ",
                                       "match ",   "literal ", "table\n", "solid ", "block "};
  // Each word has at least six characters, so n / 4 + 16 picks outlast the n characters wanted;
  // the 16 keeps r non-empty for a small n.
  std::vector<uint8_t> r = RandomBytes(n / 4 + 16, seed);
  std::string s;
  size_t i = 0;
  while (s.size() < n) s += kWords[r[i++ % r.size()] % 10];
  s.resize(n);
  return s;
}

// Overrides the method, unpack version and solid flag of a stored entry. The first entry of an
// archive is passed with solid false, having no earlier data to continue.
EntryBlock Packed(std::string name, const std::string& content, int version, bool solid = false) {
  EntryBlock e = StoredFile(std::move(name), content);
  e.method = '3';
  e.unp_ver = static_cast<uint8_t>(version);
  e.solid = solid;
  return e;
}

// Falls back on the last block when there is no file header, so the writer must already hold at
// least one block.
const BlockInfo& FirstFileBlock(const ArchiveWriter& w) {
  for (const BlockInfo& b : w.blocks()) {
    if (b.type == kFileHead) return b;
  }
  return w.blocks().back();
}

TEST(PackedE2e, EntriesRoundTripThroughExtractAndTest) {
  struct Content {
    const char* name;
    std::string data;
  } contents[] = {
      {"empty.txt", ""},
      {"one.txt", "x"},
      {"text.txt", Text(300000, 1)},
      {"random.bin", Str(RandomBytes(150000, 2))},
      {"run.bin", std::string(1 << 20, 'z')},
      {"wrap.txt", Text(5 << 20, 3)},  // longer than the decoder's window
  };
  // Two versions, each plain and solid, give four archives, each in its own scratch directory, so
  // no leftover file can raise an overwrite question.
  for (int version : {29, 36}) {
    for (bool solid : {false, true}) {
      std::vector<EntryBlock> entries;
      Tree expected;
      bool first = true;
      for (const Content& c : contents) {
        entries.push_back(Packed(c.name, c.data, version, solid && !first));
        expected[c.name] = c.data;
        first = false;
      }
      MainHeaderBlock main;
      if (solid) main.flags = kMainSolid;
      std::string label = "version " + std::to_string(version) + (solid ? " solid" : " plain");
      Scratch s;
      ASSERT_TRUE(s.MakeSfx(entries, main)) << label;
      // The test run has to come before the extraction: the empty tree checked next shows that -t
      // writes nothing.
      RunResult t = s.Run({"-t"});
      EXPECT_EQ(t.exit_code, 0) << label << t.Both();
      EXPECT_TRUE(s.Tree().empty()) << label;
      RunResult r = s.Run();
      EXPECT_EQ(r.exit_code, 0) << label << r.Both();
      EXPECT_NE(r.out.find("\nAll OK"), std::string::npos) << label;
      EXPECT_TRUE(SameTree(s.Tree(), expected)) << label;
    }
  }
}

TEST(PackedE2e, SolidArchiveWithADeclinedEntryStillDecodesTheRest) {
  // b begins with all of a, and c repeats both, so later entries can refer back to earlier ones. A
  // declined entry must still be decoded for the rest to come out right.
  const std::string a = Text(200000, 4), b = Text(200000, 4) + Text(50000, 5), c = b + a;
  for (const char* declined : {"a.txt", "b.txt"}) {
    Scratch s;
    // The planted file makes the run ask before overwriting; the single "n" on its input declines
    // that entry alone.
    ASSERT_TRUE(s.WriteText(declined, "keep me"));
    MainHeaderBlock main;
    main.flags = kMainSolid;
    ASSERT_TRUE(s.MakeSfx({Packed("a.txt", a, 29), Packed("b.txt", b, 29, true), Packed("c.txt", c, 29, true)}, main));
    RunResult r = s.Run({}, "n\n");
    EXPECT_EQ(r.exit_code, 0) << declined << r.Both();
    EXPECT_NE(r.out.find(std::string("\nSkipping    ") + declined), std::string::npos) << r.out;
    Tree expected = {{"a.txt", a}, {"b.txt", b}, {"c.txt", c}};
    expected[declined] = "keep me";
    EXPECT_TRUE(SameTree(s.Tree(), expected)) << declined;
  }
}

TEST(PackedE2e, DamagedPackedDataFailsItsCheckAndLeavesNoFile) {
  const std::string text = Text(100000, 6);
  for (size_t where : {size_t{0}, size_t{7}, size_t{500}}) {
    ArchiveWriter w;
    ASSERT_TRUE(w.AddFile(Packed("bad.txt", text, 29)));
    // A stored entry behind the damaged one shows that extraction goes on after a failed check,
    // though the exit code is 3.
    ASSERT_TRUE(w.AddFile(StoredFile("good.txt", "good")));
    w.AddEnd();
    std::vector<uint8_t> archive = w.Finish();
    const BlockInfo& block = FirstFileBlock(w);
    // Keeps the changed byte inside the packed data of bad.txt; further on, the damage would hit
    // what follows it.
    ASSERT_GT(block.data_size, where);
    archive[block.data_offset + where] ^= 0x5A;
    Scratch s;
    ASSERT_TRUE(s.MakeSfx(archive));
    RunResult r = s.Run();
    EXPECT_EQ(r.exit_code, 3) << where << r.Both();
    EXPECT_NE(r.err.find("\nbad.txt              - CRC failed"), std::string::npos) << r.err;
    EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"good.txt", "good"}}))) << where;
  }
}

TEST(PackedE2e, TruncatedStreamFailsItsCheck) {
  Scratch s;
  ArchiveWriter w;
  ASSERT_TRUE(w.AddFile(Packed("cut.txt", Text(100000, 7), 29)));
  std::vector<uint8_t> archive = w.Finish();
  // The file ends 100 bytes into the entry's packed data.
  archive.resize(FirstFileBlock(w).data_offset + 100);
  ASSERT_TRUE(s.MakeSfx(archive));
  RunResult r = s.Run();
  EXPECT_EQ(r.exit_code, 3) << r.Both();
  EXPECT_NE(r.err.find("cut.txt              - CRC failed"), std::string::npos) << r.err;
  // Nothing may be left of cut.txt, not even the part decoded before the data ran out.
  EXPECT_TRUE(s.Tree().empty());
}

}  // namespace
}  // namespace vyk::e2e
