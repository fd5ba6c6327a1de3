// Multi-volume sets written by vykpack (or laid out with the writer library where a test needs an
// exact layout), extracted and tested from their self-extracting first volume: both naming
// schemes, stored, packed, solid and encrypted entries split over several volumes, and missing,
// damaged and foreign volumes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/sfx_runner.h"
#include "pack/volume_writer.h"

namespace vyk::e2e {
namespace {

using Tree = std::map<std::string, std::string>;

// Bytes from a 16-symbol alphabet: they compress to about half.
std::string Mixed(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, 0);
  for (char& c : s) c = static_cast<char>('a' + rng() % 16);
  return s;
}

std::string Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, 0);
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The tree every set holds: text and noise big enough to span volumes, and the small things.
const Tree& SourceTree() {
  static const Tree tree = {
      {"tree", "<dir>"},
      {"tree/big.txt", Mixed(200000, 1)},
      {"tree/noise.bin", Noise(300000, 2)},
      {"tree/small.txt", "small\n"},
      {"tree/empty", ""},
      {"tree/sub", "<dir>"},
      {"tree/sub/last.txt", Mixed(5000, 3)},
  };
  return tree;
}

bool WriteTree(const std::string& root) {
  for (const auto& [path, content] : SourceTree()) {
    const std::string full = root + "/" + path;
    if (content == "<dir>") {
      if (mkdir(full.c_str(), 0755) != 0) return false;
    } else if (!WriteFile(full, Bytes(content), false)) {
      return false;
    }
  }
  return true;
}

// A set written by vykpack into bin/, its first volume made the executable under test.
struct PackedSet {
  bool ok = false;
  std::string output;
  std::vector<std::string> names;  // file names in bin/, first volume first
  std::vector<std::string> outside;  // what lies outside the extraction directory before a run
};

// options: vykpack options besides --sfx and -v. room: bytes of the first volume beyond the
// module, so that the layout is alike whatever the module's size.
// Without sfx the set is plain and room is the whole volume size; the module then runs on the
// first volume as its own file.
PackedSet PackSet(Scratch& s, const std::string& options, size_t room, bool sfx = true) {
  PackedSet set;
  const std::vector<uint8_t> module = ModuleForSfx();
  const std::string module_path = s.root() + "/module";
  if (module.empty() || !WriteFile(module_path, module, false) || !WriteTree(s.root())) return set;
  const std::string out = s.root() + "/pack.out";
  const std::string sfx_option = sfx ? "--sfx='" + module_path + "' " : "";
  const size_t size = sfx ? module.size() + room : room;
  const std::string command = "cd '" + s.root() + "' && '" + VYK_BUILD_DIR + "/vykpack' " + sfx_option + "-v " +
                              std::to_string(size) + " " + options + " '" + s.bin() + "/set' tree >'" + out +
                              "' 2>&1 </dev/null";
  const int status = std::system(command.c_str());
  std::vector<uint8_t> text;
  ReadFileBytes(out, &text);
  set.output.assign(text.begin(), text.end());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return set;
  // Lines "PATH: N bytes" name the volumes.
  std::istringstream lines(set.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos || line.rfind(s.bin() + "/", 0) != 0) continue;
    set.names.push_back(line.substr(s.bin().size() + 1, colon - s.bin().size() - 1));
  }
  if (set.names.empty()) return set;
  s.UseExecutableName(set.names[0]);
  s.module_on_file = !sfx;
  for (size_t i = 1; i < set.names.size(); ++i) s.OwnFile(set.names[i]);
  set.outside = s.Escaped();  // the tree and the module packed
  set.ok = true;
  return set;
}

// The percentages printed, in order.
std::vector<int> Percentages(const std::string& out) {
  std::vector<int> values;
  for (size_t at = out.find("\b\b\b\b"); at != std::string::npos; at = out.find("\b\b\b\b", at + 4)) {
    const std::string field = out.substr(at + 4, 4);
    if (field.size() == 4 && field[3] == '%') values.push_back(std::atoi(field.c_str()));
  }
  return values;
}

std::string Bin(const Scratch& s, const std::string& name) { return s.bin() + "/" + name; }

// Volumes laid out by the writer library, the first volume's room beyond the module chosen
// exactly; the first volume becomes the executable under test.
bool WriteExactSet(Scratch& s, const std::vector<EntryBlock>& entries, size_t room, bool old_names,
                   std::vector<VolumeFile>* volumes) {
  const std::vector<uint8_t> module = ModuleForSfx();
  ArchiveWriter writer;
  for (const EntryBlock& e : entries) {
    if (!writer.AddFile(e)) return false;
  }
  std::string error;
  const std::string first = old_names ? "exact.exe" : "exact.part1.exe";
  if (!SplitIntoVolumes(&writer, VolumeSetOptions{module.size() + room, old_names, &module}, first, volumes, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  s.UseExecutableName(first);
  for (size_t i = 0; i < volumes->size(); ++i) {
    if (i > 0) s.OwnFile((*volumes)[i].name);
    if (!WriteFile(Bin(s, (*volumes)[i].name), (*volumes)[i].bytes, i == 0)) return false;
  }
  return true;
}

// Mark, main header and end block of a plain volume.
constexpr size_t kVolumeFrame = 7 + 13 + 9;
constexpr size_t kFileHeaderFixed = 32;

TEST(VolumeE2e, SetsFromVykpackExtractAndTestByteExactly) {
  struct Case {
    std::string options;
    size_t room;
    size_t min_volumes;
    std::string input;
    std::vector<std::string> names;  // the first volumes' names
  } cases[] = {
      {"-m0", 30000, 3, "", {"set.part1.sfx", "set.part2.vyk", "set.part3.vyk"}},
      {"-m0 --old-names", 30000, 3, "", {"set.sfx", "set.v00", "set.v01"}},
      {"-m3", 300000, 2, "", {"set.part1.sfx", "set.part2.vyk"}},
      {"-m3 --old-names", 30000, 3, "", {"set.sfx", "set.v00", "set.v01"}},
      {"-s -m3", 30000, 3, "", {"set.part1.sfx", "set.part2.vyk", "set.part3.vyk"}},
      {"-s -m3 --old-names", 300000, 2, "", {"set.sfx", "set.v00"}},
      {"-pSecret -m3", 30000, 3, "Secret\nA\n", {"set.part1.sfx", "set.part2.vyk", "set.part3.vyk"}},
      {"-pSecret -m0 --old-names --ver=36", 30000, 3, "Secret\nA\n", {"set.sfx", "set.v00", "set.v01"}},
      {"-hpSecret -s -m3", 30000, 3, "Secret\n", {"set.part1.sfx", "set.part2.vyk", "set.part3.vyk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + ", room " + std::to_string(c.room));
    Scratch s;
    const PackedSet set = PackSet(s, c.options, c.room);
    ASSERT_TRUE(set.ok) << set.output;
    ASSERT_GE(set.names.size(), c.min_volumes) << set.output;
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(set.names[i], c.names[i]);

    RunResult r = s.Run({}, c.input);
    EXPECT_EQ(r.exit_code, 0) << r.Both();
    EXPECT_TRUE(SameTree(s.Tree(), SourceTree())) << r.Both();
    EXPECT_NE(r.out.find("\nAll OK"), std::string::npos) << r.out;
    // Every further volume is announced, and entries that cross over show their continuation.
    for (size_t i = 1; i < set.names.size(); ++i) {
      EXPECT_NE(r.out.find("\n\nExtracting from " + Bin(s, set.names[i]) + "\n"), std::string::npos) << set.names[i];
    }
    EXPECT_GE(Count(r.out, "\n...         tree\\"), 1) << r.out;
    EXPECT_EQ(s.Escaped(), set.outside);

    Scratch t;
    ASSERT_TRUE(PackSet(t, c.options, c.room).ok);
    RunResult test = t.Run({"-t"}, c.input);
    EXPECT_EQ(test.exit_code, 0) << test.Both();
    EXPECT_NE(test.out.find("\n\nTesting archive " + Bin(t, set.names.back()) + "\n"), std::string::npos);
    EXPECT_TRUE(t.Tree().empty());
  }
}

TEST(VolumeE2e, PlainSetsExtractFromTheirFirstVolume) {
  struct Case {
    std::string options;
    std::string input;
    const char* first;
  } cases[] = {
      {"-s -m3", "", "set.part1.vyk"},
      {"-pSecret -m0 --old-names", "Secret\nA\n", "set.vyk"},
      {"-hpSecret -m3 --ver=36", "Secret\n", "set.part1.vyk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Scratch s;
    const PackedSet set = PackSet(s, c.options, 120000, false);
    ASSERT_TRUE(set.ok) << set.output;
    EXPECT_EQ(set.names[0], c.first);
    EXPECT_GE(set.names.size(), 4u);
    RunResult r = s.Run({}, c.input);
    EXPECT_EQ(r.exit_code, 0) << r.Both();
    EXPECT_TRUE(SameTree(s.Tree(), SourceTree())) << r.Both();
    EXPECT_EQ(s.Escaped(), set.outside);
    RunResult t = s.Run({"-t"}, c.input);
    EXPECT_EQ(t.exit_code, 0) << t.Both();
    EXPECT_NE(t.out.find("\nAll OK"), std::string::npos) << t.out;
  }
}

TEST(VolumeE2e, PercentageRunsOnceOverTheWholeSet) {
  Scratch s;
  const PackedSet set = PackSet(s, "-m0", 30000);
  ASSERT_TRUE(set.ok) << set.output;
  RunResult r = s.Run();
  ASSERT_EQ(r.exit_code, 0) << r.Both();
  const std::vector<int> all = Percentages(r.out);
  ASSERT_GT(all.size(), 5u);
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1], all[i]) << "at " << i;
  EXPECT_GE(all.back(), 99);
  // Two volumes in, the run is well short of its end: the total is the whole set's.
  ASSERT_GE(set.names.size(), 3u);
  const std::string third = "\n\nExtracting from " + Bin(s, set.names[2]);
  const std::vector<int> two = Percentages(r.out.substr(0, r.out.find(third)));
  ASSERT_FALSE(two.empty());
  EXPECT_LT(two.back(), 90);
  // The continuation line carries its own percentage.
  const size_t continuation = r.out.find("\n...         ");
  ASSERT_NE(continuation, std::string::npos);
  EXPECT_EQ(r.out.substr(continuation + 13 + 56 + 5, 4), "\b\b\b\b");

  // With a later volume missing from the start, the total covers the volumes up to the gap.
  Scratch gap;
  const PackedSet gapped = PackSet(gap, "-m0", 30000);
  ASSERT_TRUE(gapped.ok);
  ASSERT_GE(gapped.names.size(), 3u);
  ASSERT_EQ(unlink(Bin(gap, gapped.names[2]).c_str()), 0);
  RunResult g = gap.Run();
  EXPECT_EQ(g.exit_code, 3) << g.Both();
  const std::vector<int> gap_two = Percentages(g.out);
  ASSERT_FALSE(gap_two.empty());
  EXPECT_GT(gap_two.back(), two.back());  // the same bytes make a larger share of a smaller total
}

TEST(VolumeE2e, MissingVolumeInsideASplitEntryFailsItsCrcAndLeavesNoFile) {
  for (const char* options : {"-m0", "-m3", "-s -m3 --old-names"}) {
    SCOPED_TRACE(options);
    Scratch s;
    const PackedSet set = PackSet(s, options, 30000);
    ASSERT_TRUE(set.ok) << set.output;
    ASSERT_EQ(unlink(Bin(s, set.names[1]).c_str()), 0);
    RunResult r = s.Run();
    EXPECT_EQ(r.exit_code, 3) << r.Both();
    EXPECT_NE(r.err.find("\nCannot find volume " + Bin(s, set.names[1])), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" - CRC failed"), std::string::npos) << r.err;
    // The entry that crossed over is gone; what came before it in the first volume stays.
    const Tree tree = s.Tree();
    for (const auto& [path, content] : tree) {
      EXPECT_EQ(content, SourceTree().at(path)) << path;
    }
    EXPECT_LT(tree.size(), SourceTree().size());
    EXPECT_EQ(s.Escaped(), set.outside);
  }
}

TEST(VolumeE2e, PartThatEndsExactlyWhereARefillRequestEnds) {
  // Stored data is copied in requests of 65536 bytes: the first part is exactly one request.
  const std::string data = Noise(100000, 4);
  const EntryBlock entry = StoredFile("exact.bin", data);
  for (bool old_names : {false, true}) {
    Scratch s;
    std::vector<VolumeFile> volumes;
    ASSERT_TRUE(WriteExactSet(s, {entry}, kVolumeFrame + kFileHeaderFixed + 9 + 65536, old_names, &volumes));
    ASSERT_EQ(volumes.size(), 2u);
    RunResult r = s.Run();
    EXPECT_EQ(r.exit_code, 0) << r.Both();
    EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"exact.bin", data}})));
    // The switch happens within the request that used the part up, before anything else.
    EXPECT_NE(r.out.find("\n...         exact.bin"), std::string::npos) << r.out;
  }
}

TEST(VolumeE2e, MissingVolumeAtAnEntryBoundaryKeepsTheFilesBefore) {
  // The first volume holds a.txt whole and has no room for b.txt's header: b.txt opens volume 2.
  const EntryBlock a = StoredFile("a.txt", Mixed(3000, 5));
  const EntryBlock b = StoredFile("b.txt", Mixed(3000, 6));
  Scratch s;
  std::vector<VolumeFile> volumes;
  ASSERT_TRUE(WriteExactSet(s, {a, b}, kVolumeFrame + kFileHeaderFixed + 5 + 3000 + kFileHeaderFixed + 5, false, &volumes));
  ASSERT_EQ(volumes.size(), 2u);
  {
    RunResult r = s.Run();
    EXPECT_EQ(r.exit_code, 0) << r.Both();
    EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"a.txt", std::string(a.data.begin(), a.data.end())},
                                          {"b.txt", std::string(b.data.begin(), b.data.end())}})));
    EXPECT_EQ(Count(r.out, "\n...         "), 0) << "no entry crossed over";
  }
  ASSERT_EQ(unlink(Bin(s, volumes[1].name).c_str()), 0);
  ASSERT_EQ(unlink(s.Path("a.txt").c_str()), 0);
  ASSERT_EQ(unlink(s.Path("b.txt").c_str()), 0);
  RunResult r = s.Run();
  EXPECT_EQ(r.exit_code, 1) << r.Both();
  EXPECT_NE(r.err.find("\nCannot find volume " + Bin(s, "exact.part2.vyk")), std::string::npos) << r.err;
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"a.txt", std::string(a.data.begin(), a.data.end())}})));
  EXPECT_NE(r.out.find("\nTotal errors: 1"), std::string::npos) << r.out;
}

// A first volume without an end block that stops inside an entry which is not extracted (its
// method is unknown): the walk runs out of headers and follows the entry into the next volume.
TEST(VolumeE2e, WalkFollowsAnUnreadEntryIntoTheNextVolume) {
  const std::string data = Noise(2000, 8);
  EntryBlock unknown = StoredFile("old.bin", data);
  unknown.unp_ver = 20;
  unknown.method = '3';
  EntryBlock first_part = unknown;
  first_part.packed_data = std::vector<uint8_t>(data.begin(), data.begin() + 1200);
  first_part.split_after = true;
  EntryBlock second_part = unknown;
  second_part.packed_data = std::vector<uint8_t>(data.begin() + 1200, data.end());
  second_part.split_before = true;

  MainHeaderBlock main;
  main.flags = kMainVolume | kMainNewNumbering | kMainFirstVolume;
  ArchiveWriter first(main);
  ASSERT_TRUE(first.AddFile(first_part));  // and no end block
  main.flags = kMainVolume | kMainNewNumbering;
  ArchiveWriter second(main);
  ASSERT_TRUE(second.AddFile(second_part));
  ASSERT_TRUE(second.AddFile(StoredFile("after.txt", "after")));
  second.AddEnd();

  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "second volume present" : "second volume missing");
    Scratch s;
    s.UseExecutableName("hand.part1.exe");
    ASSERT_TRUE(s.MakeSfx(first.Finish()));
    if (present) {
      s.OwnFile("hand.part2.vyk");
      ASSERT_TRUE(WriteFile(Bin(s, "hand.part2.vyk"), second.Finish(), false));
    }
    RunResult r = s.Run();
    EXPECT_EQ(r.exit_code, 1) << r.Both();
    EXPECT_NE(r.err.find("\nUnknown method in old.bin"), std::string::npos) << r.err;
    // The part was never read, so nothing is said about its packed data.
    EXPECT_EQ(r.err.find("packed data CRC failed"), std::string::npos) << r.err;
    if (present) {
      EXPECT_NE(r.out.find("\n\nExtracting from " + Bin(s, "hand.part2.vyk") + "\n"), std::string::npos) << r.out;
      EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"after.txt", "after"}})));
    } else {
      EXPECT_NE(r.err.find("\nCannot find volume " + Bin(s, "hand.part2.vyk")), std::string::npos) << r.err;
      EXPECT_TRUE(s.Tree().empty());
    }
  }
}

// A first volume whose path is 1023 bytes long: the next name (part10) would be 1024 bytes, so
// there is no next volume to look for, and the entry that goes on fails safely.
TEST(VolumeE2e, NextNamePast1023BytesStopsSafely) {
  Scratch s;
  std::string dirs;
  const std::string name = "set.part9.exe";
  size_t left = 1023 - s.bin().size() - 1 - name.size();
  while (left > 0) {
    // Components of at most 200 bytes and a separator, never leaving a single byte behind.
    size_t component = std::min<size_t>(200, left - 1);
    if (left - (component + 1) == 1) --component;
    dirs += std::string(component, 'd') + "/";
    ASSERT_EQ(mkdir((s.bin() + "/" + dirs).c_str(), 0755), 0) << dirs.size();
    left -= component + 1;
  }
  const std::string relative = dirs + name;
  ASSERT_EQ(s.bin().size() + 1 + relative.size(), 1023u);

  const std::vector<uint8_t> module = ModuleForSfx();
  ArchiveWriter writer;
  const std::string data = Noise(50000, 9);
  ASSERT_TRUE(writer.AddFile(StoredFile("long.bin", data)));
  ASSERT_TRUE(writer.AddFile(StoredFile("never.txt", "never")));
  std::vector<VolumeFile> volumes;
  std::string error;
  ASSERT_TRUE(SplitIntoVolumes(&writer, VolumeSetOptions{module.size() + 20000, false, &module}, name, &volumes, &error))
      << error;
  ASSERT_GE(volumes.size(), 2u);
  s.UseExecutableName(relative);
  ASSERT_TRUE(WriteFile(s.exe(), volumes[0].bytes, true));
  const std::vector<std::string> outside = s.Escaped();

  RunResult r = s.Run();
  EXPECT_EQ(r.exit_code, 3) << r.Both();
  EXPECT_NE(r.err.find("\nCannot find volume " + s.exe()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("long.bin"), std::string::npos) << r.err;  // its CRC failure
  EXPECT_TRUE(s.Tree().empty());
  EXPECT_EQ(s.Escaped(), outside);
}

TEST(VolumeE2e, NewSchemeFallsBackToTheOldSchemeName) {
  Scratch s;
  const PackedSet set = PackSet(s, "-m0", 30000);
  ASSERT_TRUE(set.ok) << set.output;
  // set.part2.vyk is found as set.part1.v00, the old scheme's successor of the first volume.
  ASSERT_EQ(rename(Bin(s, set.names[1]).c_str(), Bin(s, "set.part1.v00").c_str()), 0);
  s.OwnFile("set.part1.v00");
  RunResult r = s.Run();
  // It continues the entry; the volume after it is looked for by its own name, set.part1.v01.
  EXPECT_NE(r.out.find("\n\nExtracting from " + Bin(s, "set.part1.v00") + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Insert disk"), std::string::npos);
  if (set.names.size() > 2) {
    EXPECT_NE(r.err.find("\nCannot find volume " + Bin(s, "set.part1.v01")), std::string::npos) << r.err;
  }
}

TEST(VolumeE2e, DamagedPartReportsItsPackedCrcThenTheEntryFails) {
  for (const char* options : {"-m0", "-m3"}) {
    SCOPED_TRACE(options);
    Scratch s;
    const PackedSet set = PackSet(s, options, 30000);
    ASSERT_TRUE(set.ok) << set.output;
    // The last bytes of the first volume before its end block belong to the part that crosses.
    std::vector<uint8_t> first;
    ASSERT_TRUE(ReadFileBytes(Bin(s, set.names[0]), &first));
    first[first.size() - 20] ^= 0x55;
    ASSERT_TRUE(WriteFile(Bin(s, set.names[0]), first, true));
    RunResult r = s.Run();
    EXPECT_EQ(r.exit_code, 3) << r.Both();
    const size_t packed_message = r.err.find(" : packed data CRC failed in volume " + Bin(s, set.names[0]));
    ASSERT_NE(packed_message, std::string::npos) << r.err;
    const size_t crc_message = r.err.find(" - CRC failed", packed_message);
    EXPECT_NE(crc_message, std::string::npos) << r.err;
    // Nothing damaged is left behind; the rest of the set extracts.
    for (const auto& [path, content] : s.Tree()) EXPECT_EQ(content, SourceTree().at(path)) << path;
    EXPECT_NE(r.out.find("\nTotal errors: 1"), std::string::npos) << r.out;
  }
}

TEST(VolumeE2e, ForeignNextVolumeEndsTheRun) {
  ArchiveWriter plain;
  ASSERT_TRUE(plain.AddFile(StoredFile("other.txt", "other")));
  plain.AddEnd();
  const std::vector<uint8_t> plain_archive = plain.Finish();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"not an archive", Bytes("just some text, no archive here\n")},
      {"a plain archive", plain_archive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    const PackedSet set = PackSet(s, "-m0", 30000);
    ASSERT_TRUE(set.ok) << set.output;
    ASSERT_TRUE(WriteFile(Bin(s, set.names[1]), c.bytes, false));
    RunResult r = s.Run();
    EXPECT_EQ(r.exit_code, 2) << r.Both();
    EXPECT_NE(r.err.find("\nERROR: Bad archive " + Bin(s, set.names[1]) + "\n"), std::string::npos) << r.err;
    for (const auto& [path, content] : s.Tree()) EXPECT_EQ(content, SourceTree().at(path)) << path;
    EXPECT_EQ(s.Tree().count("tree/other.txt"), 0u);
  }
  // A volume of another set, whose first entry does not continue the one that crosses over.
  Scratch s;
  const PackedSet set = PackSet(s, "-m0", 30000);
  ASSERT_TRUE(set.ok);
  Scratch other;
  std::vector<VolumeFile> other_volumes;
  ASSERT_TRUE(WriteExactSet(other, {StoredFile("other.bin", Noise(100000, 7))}, 30000, false, &other_volumes));
  ASSERT_GE(other_volumes.size(), 2u);
  ASSERT_TRUE(WriteFile(Bin(s, set.names[1]), other_volumes[1].bytes, false));
  RunResult r = s.Run();
  EXPECT_EQ(r.exit_code, 2) << r.Both();
  EXPECT_NE(r.err.find("\nERROR: Bad archive " + Bin(s, set.names[1]) + "\n"), std::string::npos) << r.err;
  for (const auto& [path, content] : s.Tree()) EXPECT_EQ(content, SourceTree().at(path)) << path;
}

TEST(VolumeE2e, ListingOfTheFirstVolumeStaysInIt) {
  Scratch s;
  const PackedSet set = PackSet(s, "-m0", 30000);
  ASSERT_TRUE(set.ok) << set.output;
  ASSERT_EQ(unlink(Bin(s, set.names[1]).c_str()), 0);  // never looked for
  RunResult r = s.Run({"-v"});
  EXPECT_EQ(r.exit_code, 0) << r.Both();
  EXPECT_NE(r.out.find("\nSFX Volume " + s.exe() + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" -->"), std::string::npos) << r.out;  // the entry that goes on
  EXPECT_EQ(r.out.find(" <--"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("tree\\sub\\last.txt"), std::string::npos) << r.out;  // in a later volume
  EXPECT_EQ(r.Both().find("volume"), std::string::npos) << r.Both();
  EXPECT_TRUE(s.Tree().empty());
}

}  // namespace
}  // namespace vyk::e2e
