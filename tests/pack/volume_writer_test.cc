// Volume sets as the writer lays them out: sizes within the limit, flags of every volume and of
// every split part, per-part packed checksums, and parts that join up to the unsplit entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "crypto/crc32.h"
#include "pack/archive_writer.h"
#include "pack/mini_reader.h"
#include "pack/volume_writer.h"

namespace vyk {
namespace {

// Builds archives from a fixed mix of entries, cuts them into volume sets and checks the result by
// parsing every volume back. AddEntries fills an ArchiveWriter, SplitIntoVolumes cuts it up, and
// CheckAndJoin walks the volumes in order, carrying an open part from one to the next, so that its
// joined entries can be compared with those of the same archive parsed whole. Further tests cover
// a leading module, limits that are too small, volume naming and the parsing of sizes. Noise and
// Text use no outside input, so each run sees the same bytes.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// 7919 and 1000 share no factor, so the line numbers run through 1000 different values (0, 919,
// 838, ...) before they repeat. The shared wording still makes the data compress well. The final
// resize may cut the last line short.
std::vector<uint8_t> Text(size_t n) {
  std::vector<uint8_t> v;
  for (size_t i = 0; v.size() < n; ++i) {
    std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
    v.insert(v.end(), line.begin(), line.end());
  }
  v.resize(n);
  return v;
}

// Entries of every kind a set may carry: stored, compressed solid pair, encrypted, empty,
// directory.
void AddEntries(ArchiveWriter* w, bool solid) {
  EntryBlock stored = StoredFile("stored.bin", Noise(5000, 1));
  EntryBlock first = StoredFile("text1.txt", Text(30000));
  first.method = '3';
  EntryBlock second = StoredFile("text2.txt", Text(20000));
  second.method = '3';
  // Callers pass true only together with kMainSolid in the main header, so the entry and the
  // archive agree.
  second.solid = solid;
  EntryBlock secret = StoredFile("secret.bin", Noise(3000, 2));
  secret.password = "pw";
  secret.salt = std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8};
  for (const EntryBlock& e : {stored, first, second, secret, StoredFile("empty", ""), DirectoryEntry("dir")}) {
    // A failed ASSERT leaves only this helper, before AddEnd; the calling test carries on.
    ASSERT_TRUE(w->AddFile(e));
  }
  // The end block is added here, so callers go straight on to Finish or SplitIntoVolumes.
  w->AddEnd();
}

struct Joined {
  std::string name;
  std::vector<uint8_t> data;
  uint32_t crc = 0;
  int parts = 0;
};

// Walks the volumes as a reader does, checking every volume and every part on the way, and
// joins the parts of each entry.
std::vector<Joined> CheckAndJoin(const std::vector<VolumeFile>& volumes, uint64_t limit, bool old_names,
                                 bool sfx, const std::string& password = "") {
  std::vector<Joined> joined;
  // Outlives the volume loop: it says whether the last part seen goes on, and so whether the next
  // volume must open with a continuation.
  bool open_part = false;
  for (size_t v = 0; v < volumes.size(); ++v) {
    SCOPED_TRACE("volume " + std::to_string(v + 1));
    EXPECT_LE(volumes[v].bytes.size(), limit);
    // Only the first volume of a self-extracting set has the module in front of its mark; every
    // other volume must parse from offset 0.
    const test::ParsedArchive a = test::ParseArchive(volumes[v].bytes, password, v == 0 && sfx ? std::string::npos : 0);
    EXPECT_TRUE(a.ok) << a.error;
    // EXPECT does not stop the function, and the checks below index into blocks, so a failed parse
    // ends the walk with the entries joined so far.
    if (!a.ok) return joined;
    const uint16_t main_flags = a.blocks[0].flags;
    EXPECT_EQ(main_flags & kMainVolume, kMainVolume);
    EXPECT_EQ((main_flags & kMainNewNumbering) != 0, !old_names);
    EXPECT_EQ((main_flags & kMainFirstVolume) != 0, v == 0);
    const test::ParsedBlock& end = a.blocks.back();
    EXPECT_EQ(end.type, kEndArcHead);
    EXPECT_EQ((end.flags & kEndNextVolume) != 0, v + 1 < volumes.size());
    // Volume numbers count from 0, unlike the trace text above, which counts from 1.
    EXPECT_EQ(end.vol_number, v);
    const std::vector<const test::ParsedBlock*> entries = test::Entries(a);
    for (size_t i = 0; i < entries.size(); ++i) {
      const test::ParsedBlock& b = *entries[i];
      EXPECT_EQ(b.stored_crc, b.computed_crc) << b.name_field;
      const bool before = (b.flags & kFileSplitBefore) != 0;
      const bool after = (b.flags & kFileSplitAfter) != 0;
      // A continuation opens a volume; a part that goes on closes one.
      EXPECT_EQ(before, open_part && i == 0) << b.name_field;
      if (after) {
        EXPECT_EQ(i + 1, entries.size()) << b.name_field;
        // A part that goes on carries the checksum of its own packed bytes. The last part is left
        // out here because it carries the whole entry's value, which the caller compares with the
        // unsplit archive.
        EXPECT_EQ(b.file_crc, ~Crc32Update(kCrc32Seed, b.data.data(), b.data.size())) << b.name_field;
      }
      if (before) {
        EXPECT_EQ(joined.back().name, b.name_field);
      } else {
        joined.push_back(Joined{b.name_field, {}, 0, 0});
      }
      joined.back().data.insert(joined.back().data.end(), b.data.begin(), b.data.end());
      // Each part overwrites the value, so the last part's checksum remains.
      joined.back().crc = b.file_crc;
      joined.back().parts++;
      open_part = after;
    }
  }
  // The last volume must not end in the middle of an entry.
  EXPECT_FALSE(open_part);
  return joined;
}

TEST(VolumeWriter, PartsJoinUpToTheUnsplitEntries) {
  struct Case {
    uint64_t limit;
    bool old_names;
    bool solid;
    bool encrypt_headers;
  } cases[] = {
      {1000, false, false, false}, {1000, true, true, false},  {4096, false, true, false},
      {9000, true, false, false},  {100000, false, false, false}, {1500, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + (c.old_names ? " old" : " new") +
                 (c.solid ? " solid" : "") + (c.encrypt_headers ? " encrypted headers" : ""));
    MainHeaderBlock main;
    if (c.solid) main.flags |= kMainSolid;
    if (c.encrypt_headers) {
      main.flags |= kMainPassword;
      main.encrypt_version = 29;
      main.header_password = "hp";
    }
    ArchiveWriter w(main);
    AddEntries(&w, c.solid);
    // The reference archive comes from the same writer with header encryption switched off, so it
    // parses without a password. The real header must be put back before the split, or the
    // encrypted case would test plain headers.
    MainHeaderBlock plain = main;
    plain.flags &= static_cast<uint16_t>(~kMainPassword);
    w.SetMainHeader(plain);
    const test::ParsedArchive whole = test::ParseArchive(w.Finish());
    w.SetMainHeader(main);
    ASSERT_TRUE(whole.ok);

    std::vector<VolumeFile> volumes;
    std::string error;
    const std::string first = c.old_names ? "set.vyk" : "set.part1.vyk";
    ASSERT_TRUE(SplitIntoVolumes(&w, VolumeSetOptions{c.limit, c.old_names, nullptr}, first, &volumes, &error)) << error;
    std::vector<std::string> names;
    ASSERT_TRUE(VolumeNames(first, c.old_names, volumes.size(), &names, &error));
    for (size_t v = 0; v < volumes.size(); ++v) EXPECT_EQ(volumes[v].name, names[v]);
    // The two noise entries alone hold 8000 bytes that do not compress, which at 1500 bytes a
    // volume needs at least six volumes. At 100000 even the uncompressed 58000 bytes fit into one.
    if (c.limit <= 1500) {
      EXPECT_GT(volumes.size(), 3u);
    } else if (c.limit == 100000) {
      EXPECT_EQ(volumes.size(), 1u);
    }

    const std::vector<Joined> joined = CheckAndJoin(volumes, c.limit, c.old_names, false, c.encrypt_headers ? "hp" : "");
    const std::vector<const test::ParsedBlock*> originals = test::Entries(whole);
    // Must be an ASSERT, as the loop below indexes both lists with one counter.
    ASSERT_EQ(joined.size(), originals.size());
    int split = 0;
    for (size_t i = 0; i < joined.size(); ++i) {
      EXPECT_EQ(joined[i].name, originals[i]->name_field);
      // Splitting must only cut the packed bytes, so the joined parts equal the unsplit data
      // exactly.
      EXPECT_EQ(joined[i].data, originals[i]->data) << joined[i].name;
      EXPECT_EQ(joined[i].crc, originals[i]->file_crc) << joined[i].name;  // the last part's
      if (joined[i].parts > 1) ++split;
    }
    // stored.bin with its 5000 bytes cannot fit a volume of 4096, so it is split for certain; at
    // least one more entry has to be as well.
    if (c.limit <= 4096) {
      EXPECT_GE(split, 2);
    }
  }
}

TEST(VolumeWriter, SelfExtractingFirstVolumeHoldsTheModule) {
  const std::vector<uint8_t> module(3000, 0x90);
  ArchiveWriter w;
  AddEntries(&w, false);
  std::vector<VolumeFile> volumes;
  std::string error;
  // The limit covers the module too: of 8000 bytes in the first volume, 5000 are left for the
  // archive.
  ASSERT_TRUE(SplitIntoVolumes(&w, VolumeSetOptions{8000, false, &module}, "x.part1.sfx", &volumes, &error)) << error;
  ASSERT_GE(volumes.size(), 2u);
  EXPECT_TRUE(std::equal(module.begin(), module.end(), volumes[0].bytes.begin()));
  // Only the first volume keeps the .sfx extension.
  EXPECT_EQ(volumes[1].name, "x.part2.vyk");
  // The joined entries are not needed here; the checks made during the walk are the point.
  CheckAndJoin(volumes, 8000, false, true);
  for (size_t v = 1; v < volumes.size(); ++v) {
    EXPECT_TRUE(std::equal(kArchiveMark, kArchiveMark + 7, volumes[v].bytes.begin()));  // plain volumes
  }
}

TEST(VolumeWriter, SizesThatLeaveNoRoomAreRefused) {
  const std::vector<uint8_t> module(3000, 0x90);
  struct Case {
    uint64_t limit;
    // With the module, 3030 leaves just 30 bytes for the archive. At 70 the directory's name alone
    // takes 35.
    const std::vector<uint8_t>* module;
  } cases[] = {{40, nullptr}, {3030, &module}, {70, nullptr}};
  for (const Case& c : cases) {
    ArchiveWriter w;
    // A directory's header cannot be split: a volume must hold it whole.
    ASSERT_TRUE(w.AddFile(DirectoryEntry("a-directory-with-a-rather-long-name")));
    std::vector<VolumeFile> volumes;
    std::string error;
    EXPECT_FALSE(SplitIntoVolumes(&w, VolumeSetOptions{c.limit, false, c.module}, "x.part1.vyk", &volumes, &error)) << c.limit;
    // Checking the message keeps a refusal for some other reason from passing.
    EXPECT_NE(error.find("no room"), std::string::npos) << error;
  }
}

TEST(VolumeWriter, FirstVolumeNames) {
  struct Case {
    const char* given;
    bool old_names;
    bool sfx;
    const char* first;
  } cases[] = {
      {"out.vyk", false, false, "out.part1.vyk"},
      {"out", false, false, "out.part1.vyk"},
      {"out", false, true, "out.part1.sfx"},
      {"out.exe", false, true, "out.part1.exe"},
      {"out.part1.vyk", false, false, "out.part1.vyk"},
      {"out.PART01", false, false, "out.PART01.vyk"},
      {"dir.d/out", false, false, "dir.d/out.part1.vyk"},
      {"out.vyk", true, false, "out.vyk"},
      {"out", true, false, "out.vyk"},
      {"out", true, true, "out.sfx"},
      {"dir.d/out", true, false, "dir.d/out.vyk"},
  };
  // An existing part number keeps its case and digits, and a dot in a directory name is not taken
  // for an extension.
  for (const Case& c : cases) EXPECT_EQ(FirstVolumeName(c.given, c.old_names, c.sfx), c.first) << c.given;

  std::vector<std::string> names;
  std::string error;
  ASSERT_TRUE(VolumeNames("out.sfx", true, 3, &names, &error));
  // Old-style numbering starts at the second volume, with v00.
  EXPECT_EQ(names, (std::vector<std::string>{"out.sfx", "out.v00", "out.v01"}));
  // The first name is exactly 1012 + 11 = 1023 characters long. Its successor, .part100.vyk, needs
  // one digit more and passes the limit.
  EXPECT_FALSE(VolumeNames(std::string(1012, 'a') + ".part99.vyk", false, 2, &names, &error));
  EXPECT_NE(error.find("1023"), std::string::npos);
}

TEST(VolumeWriter, VolumeSizes) {
  // Suffixes multiply by powers of 1024 in either case. The twenty nines overflow 64 bits by
  // themselves, while 9000000000g, about 9.66e18, would fit an unsigned 64-bit value but exceeds
  // 2^63 - 1, and is refused as well.
  struct Case {
    const char* text;
    bool ok;
    uint64_t size;
  } cases[] = {
      {"100", true, 100},       {"64k", true, 65536},     {"2M", true, 2097152},
      {"1g", true, 1073741824}, {"0", false, 0},          {"", false, 0},
      {"k", false, 0},          {"10x", false, 0},        {"10kb", false, 0},
      {"-5", false, 0},         {"99999999999999999999", false, 0}, {"9000000000g", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t size = 0;
    EXPECT_EQ(ParseVolumeSize(c.text, &size), c.ok) << c.text;
    // For refused text only the return value is checked, not what size holds.
    if (c.ok) {
      EXPECT_EQ(size, c.size) << c.text;
    }
  }
}

}  // namespace
}  // namespace vyk
