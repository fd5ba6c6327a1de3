// The streaming writer that vykpack uses: the same bytes as the in-memory writer for inputs
// that fit, and memory well below the input's size for one that does not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pack/archive_pack.h"
#include "pack/archive_stream.h"
#include "pack/archive_writer.h"
#include "pack/build_config.h"
#include "pack/file_walk.h"
#include "pack/volume_writer.h"

namespace vyk {
namespace {

class StreamWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/vykpack-stream-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void MakeFile(const std::string& rel, const std::vector<uint8_t>& content) {
    std::ofstream(dir_ + "/" + rel, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                              static_cast<std::streamsize>(content.size()));
  }

  // tree/: text of 3 MiB (more than one read piece), x86-looking code, random bytes (stored
  // again after packing), an empty file and a directory.
  void MakeTree() {
    ASSERT_EQ(mkdir((dir_ + "/tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/tree/sub").c_str(), 0755), 0);
    std::mt19937 rng(7);
    std::vector<uint8_t> text;
    while (text.size() < (3u << 20)) {
      const std::string word = "Word" + std::to_string(rng() % 3000) + (rng() % 9 == 0 ? ".\n" : " ");
      text.insert(text.end(), word.begin(), word.end());
    }
    MakeFile("tree/text.txt", text);
    std::vector<uint8_t> code;
    for (int i = 0; i < 40000; ++i) {
      const uint8_t op[] = {0x55, 0x48, 0x89, 0xE5, 0xE8, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng() % 4),
                            0x00, 0x00, 0xC3};
      code.insert(code.end(), op, op + sizeof op);
    }
    MakeFile("tree/sub/code.bin", code);
    std::vector<uint8_t> noise(300000);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    MakeFile("tree/noise.bin", noise);
    MakeFile("tree/empty", {});
  }

  std::vector<WalkEntry> Walk() {
    std::vector<WalkEntry> entries;
    std::string error;
    EXPECT_TRUE(CollectEntries(dir_ + "/tree", 0, 0, &entries, &error, [](const std::string&) {})) << error;
    return entries;
  }

  std::string dir_;
};

std::vector<uint8_t> Read(const std::string& path) { return ReadFileBytes(path); }

TEST_F(StreamWriterTest, WritesWhatTheInMemoryWriterMakes) {
  MakeTree();
  const std::vector<WalkEntry> entries = Walk();
  struct Case {
    const char* label;
    int level;
    bool solid;
    PackOptions::Codec codec;
    const char* filter;  // nullptr: by level
    const char* password;
    bool headers;
    uint64_t volume_size;
  };
  const Case cases[] = {
      {"stored", 0, false, PackOptions::Codec::kByLevel, nullptr, "", false, 0},
      {"m1", 1, false, PackOptions::Codec::kByLevel, nullptr, "", false, 0},
      {"m3 solid", 3, true, PackOptions::Codec::kByLevel, nullptr, "", false, 0},
      {"m4 trial", 4, false, PackOptions::Codec::kByLevel, nullptr, "", false, 0},
      {"m5 solid by content", 5, true, PackOptions::Codec::kByLevel, nullptr, "", false, 0},
      {"ppm solid", 2, true, PackOptions::Codec::kPpm, nullptr, "", false, 0},
      {"forced x86", 3, false, PackOptions::Codec::kLz, "x86jmp", "", false, 0},
      {"case filter solid", 2, true, PackOptions::Codec::kLz, "case", "", false, 0},
      {"encrypted data", 3, false, PackOptions::Codec::kByLevel, nullptr, "pw", false, 0},
      {"encrypted headers solid", 2, true, PackOptions::Codec::kByLevel, nullptr, "pw", true, 0},
      {"volumes", 2, false, PackOptions::Codec::kByLevel, nullptr, "", false, 400000},
      {"solid encrypted volumes", 3, true, PackOptions::Codec::kByLevel, nullptr, "pw", false, 150000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PackOptions options;
    options.level = c.level;
    options.solid = c.solid;
    options.codec = c.codec;
    if (c.filter) {
      std::string error;
      FilterChoice filter;
      ASSERT_TRUE(ParseFilterChoice(c.filter, &filter, &error));
      options.filter = filter;
    }
    options.password = c.password;
    options.encrypt_headers = c.headers;
    options.salt_seed = 11;

    ArchiveWriter memory(MainHeaderFor(options));
    memory.SetSaltSeed(5);
    std::string error;
    ASSERT_TRUE(PackEntries(entries, options, &memory, &error)) << error;
    memory.AddEnd();
    std::vector<VolumeFile> expected;
    const std::string first = dir_ + "/out.part1.vyk";
    if (c.volume_size != 0) {
      ASSERT_TRUE(SplitIntoVolumes(&memory, VolumeSetOptions{c.volume_size, false, nullptr}, first, &expected, &error))
          << error;
      ASSERT_GT(expected.size(), 1u);
    } else {
      expected.push_back(VolumeFile{dir_ + "/out.vyk", memory.Finish()});
    }

    ArchiveStreamWriter stream(MainHeaderFor(options), StreamDestination{expected[0].name, c.volume_size, false, nullptr});
    stream.SetSaltSeed(5);
    ASSERT_TRUE(stream.Open(&error)) << error;
    ASSERT_TRUE(PackEntries(entries, options, &stream, &error)) << error;
    ASSERT_TRUE(stream.Finish(&error)) << error;
    ASSERT_EQ(stream.files().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(stream.files()[i].name, expected[i].name);
      EXPECT_EQ(stream.files()[i].size, expected[i].bytes.size());
      EXPECT_TRUE(Read(expected[i].name) == expected[i].bytes) << expected[i].name;
      unlink(expected[i].name.c_str());
    }
  }
}

TEST_F(StreamWriterTest, AFailedArchiveLeavesNoFiles) {
  MakeTree();
  const std::vector<WalkEntry> entries = Walk();
  PackOptions options;
  options.level = 1;
  std::string error;
  {
    // Volumes too small for the first entry's header.
    ArchiveStreamWriter stream(MainHeaderFor(options), StreamDestination{dir_ + "/x.part1.vyk", 60, false, nullptr});
    EXPECT_FALSE(stream.Open(&error) && PackEntries(entries, options, &stream, &error));
    EXPECT_NE(error.find("leaves no room"), std::string::npos) << error;
  }
  {
    std::vector<WalkEntry> gone = entries;
    gone.front().path = dir_ + "/missing";
    gone.front().st.st_mode = S_IFREG | 0644;
    ArchiveStreamWriter stream(MainHeaderFor(options), StreamDestination{dir_ + "/y.vyk", 0, false, nullptr});
    ASSERT_TRUE(stream.Open(&error)) << error;
    EXPECT_FALSE(PackEntries(gone, options, &stream, &error));
    EXPECT_EQ(error.rfind("cannot read " + dir_ + "/missing: ", 0), 0u) << error;
  }
  std::vector<WalkEntry> left;
  ASSERT_TRUE(CollectEntries(dir_, 0, 0, &left, &error, [](const std::string&) {}));
  for (const WalkEntry& w : left) EXPECT_EQ(w.stored_name.find(".vyk"), std::string::npos) << w.stored_name;
}

// Runs a command line in `dir` and returns its exit status and peak resident size, as
// /usr/bin/time measures it (a child of a fresh small process: a fork of the test would carry
// the test's own pages into the figure).
int RunMeasured(const std::string& dir, const std::string& command, long* max_rss_kb) {
  const std::string report = dir + "/.rss";
  const int rc = std::system(("cd '" + dir + "' && /usr/bin/time -f %M -o '" + report + "' " + command +
                              " >/dev/null 2>&1").c_str());
  std::ifstream in(report);
  *max_rss_kb = -1;
  in >> *max_rss_kb;
  unlink(report.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST_F(StreamWriterTest, ALargeFilePacksInLittleMemoryAndExtractsIdentically) {
  // 160 MiB: repeated text with random bytes every few KiB, quick to pack at -m1.
  constexpr size_t kSize = size_t{160} << 20;
  {
    std::mt19937 rng(3);
    std::vector<uint8_t> block(1 << 20);
    std::ofstream out(dir_ + "/big.dat", std::ios::binary);
    for (size_t done = 0; done < kSize; done += block.size()) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>("stream of words "[i % 16]);
      for (size_t i = 0; i < block.size(); i += 4096) block[i + rng() % 4000] = static_cast<uint8_t>(rng());
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string pack = std::string(VYK_BUILD_DIR) + "/vykpack";
  struct Level {
    const char* options;
    long limit_kb;
  };
  for (const Level& level : {Level{"-m0", 32 << 10}, Level{"-m1", 96 << 10}}) {
    SCOPED_TRACE(level.options);
    long rss = 0;
    ASSERT_EQ(RunMeasured(dir_, pack + " -q " + level.options + " --sfx big.sfx big.dat", &rss), 0);
    EXPECT_GT(rss, 0);
    EXPECT_LT(rss, level.limit_kb) << "peak " << rss << " KB";
    ASSERT_EQ(mkdir((dir_ + "/x").c_str(), 0755), 0);
    long ignored = 0;
    ASSERT_EQ(RunMeasured(dir_ + "/x", "../big.sfx", &ignored), 0);
    EXPECT_EQ(std::system(("cmp -s '" + dir_ + "/big.dat' '" + dir_ + "/x/big.dat'").c_str()), 0);
    std::system(("rm -rf '" + dir_ + "/x' '" + dir_ + "/big.sfx'").c_str());
  }
}

}  // namespace
}  // namespace vyk
