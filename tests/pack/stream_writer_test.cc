// The streaming writer that vykpack uses: the same bytes as the in-memory writer for inputs
// that fit, and memory well below the input's size for one that does not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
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
#include "pack/mini_reader.h"
#include "pack/packed_stream.h"
#include "pack/ppm_encoder.h"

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
      {"m1 solid", 1, true, PackOptions::Codec::kByLevel, nullptr, "", false, 0},
      {"m3 solid", 3, true, PackOptions::Codec::kByLevel, nullptr, "", false, 0},
      {"m4 trial", 4, false, PackOptions::Codec::kByLevel, nullptr, "", false, 0},
      {"m5 solid by content", 5, true, PackOptions::Codec::kByLevel, nullptr, "", false, 0},
      {"ppm solid", 2, true, PackOptions::Codec::kPpm, nullptr, "", false, 0},
      {"forced x86", 3, false, PackOptions::Codec::kLz, "x86jmp", "", false, 0},
      {"case filter solid", 2, true, PackOptions::Codec::kLz, "case", "", false, 0},
      {"encrypted data", 3, false, PackOptions::Codec::kByLevel, nullptr, "pw", false, 0},
      {"encrypted headers solid", 2, true, PackOptions::Codec::kByLevel, nullptr, "pw", true, 0},
      {"volumes", 2, false, PackOptions::Codec::kByLevel, nullptr, "", false, 400000},
      {"an entry stored again across volumes", 1, false, PackOptions::Codec::kByLevel, nullptr, "", false, 90000},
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

const std::string kModule = std::string(VYK_BUILD_DIR) + "/vyksfx";

// The module to put in front of an archive: the built one, or in sanitized builds (whose
// module is not run here) a stub with the program mark.
std::vector<uint8_t> Module() {
#ifndef VYK_SANITIZED_BUILD
  return ReadFileBytes(kModule);
#else
  std::vector<uint8_t> stub(8192, 0);
  stub[0] = 'M';
  stub[1] = 'Z';
  return stub;
#endif
}

// vykpack's option for a self-extracting file that RunSfx can run. A sanitized module is too
// large to carry an archive, so there the file starts with a small stand-in and the module
// runs on it by name (it opens the file its first argument names).
std::string SfxOption(const std::string& dir) {
#ifdef VYK_SANITIZED_BUILD
  EXPECT_TRUE(WriteFile(dir + "/stand-in", Module(), false));
  return "--sfx=" + dir + "/stand-in";
#else
  (void)dir;
  return "--sfx";
#endif
}

// Extracts the self-extracting file `sfx` into `dir` (created), answering prompts from `input`.
int RunSfx(const std::string& dir, const std::string& sfx, const std::string& input = "") {
  if (mkdir(dir.c_str(), 0755) != 0) return -1;
  const std::string answers = dir + "/../.answers";
  std::ofstream(answers) << input;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(answers.c_str(), O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || chdir(dir.c_str()) != 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
#ifdef VYK_SANITIZED_BUILD
    setenv("ASAN_OPTIONS", "exitcode=86", 1);
    execl(kModule.c_str(), sfx.c_str(), static_cast<char*>(nullptr));
#else
    execl(sfx.c_str(), sfx.c_str(), static_cast<char*>(nullptr));
#endif
    _exit(121);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(StreamWriterTest, ALargeFilePacksInLittleMemoryAndExtractsIdentically) {
  // Repeated text with random bytes every few KiB, quick to pack at -m1: 160 MiB, or 24 MiB
  // in sanitized builds, where the figures say nothing.
#ifdef VYK_SANITIZED_BUILD
  constexpr size_t kSize = size_t{24} << 20;
#else
  constexpr size_t kSize = size_t{160} << 20;
#endif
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
  // -m1 holds the match finder's window and its input once (about 21 MB): a second copy of
  // either (a staging buffer, a history kept for another coding) goes past the limit.
  for (const Level& level : {Level{"-m0", 32 << 10}, Level{"-m1", 36 << 10}}) {
    SCOPED_TRACE(level.options);
    long rss = 0;
    ASSERT_EQ(RunMeasured(dir_, pack + " -q " + level.options + " " + SfxOption(dir_) + " big.sfx big.dat", &rss), 0);
    EXPECT_GT(rss, 0);
#ifndef VYK_SANITIZED_BUILD
    EXPECT_LT(rss, level.limit_kb) << "peak " << rss << " KB";
#endif
    ASSERT_EQ(RunSfx(dir_ + "/x", dir_ + "/big.sfx"), 0);
    EXPECT_EQ(std::system(("cmp -s '" + dir_ + "/big.dat' '" + dir_ + "/x/big.dat'").c_str()), 0);
    std::system(("rm -rf '" + dir_ + "/x' '" + dir_ + "/big.sfx'").c_str());
  }
}

// Text and x86-looking code a little longer than the first bytes the writer decides from.
void MakeSampleSizedFiles(const std::string& dir, std::vector<uint8_t>* text, std::vector<uint8_t>* code) {
  std::mt19937 rng(5);
  const size_t size = (size_t{9} << 20) + 12345;
  while (text->size() < size) {
    const std::string word = "Word" + std::to_string(rng() % 5000) + (rng() % 11 == 0 ? ".\n" : " ");
    text->insert(text->end(), word.begin(), word.end());
  }
  while (code->size() < size) {
    const uint8_t op[] = {0x55, 0x48, 0x89, 0xE5, 0xE8, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng() % 8),
                          0x00, 0x00, 0x48, 0x83, 0xC4, static_cast<uint8_t>(rng() % 64), 0xC3};
    code->insert(code->end(), op, op + sizeof op);
  }
  ASSERT_EQ(mkdir((dir + "/in").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(dir + "/in/a.txt", *text, false));
  ASSERT_TRUE(WriteFile(dir + "/in/b.bin", *code, false));
  // Solid: matches into a.txt.
  ASSERT_TRUE(WriteFile(dir + "/in/c.txt", std::vector<uint8_t>(text->begin(), text->begin() + 300000), false));
}

TEST_F(StreamWriterTest, EntriesLongerThanTheDecidingSampleExtract) {
  std::vector<uint8_t> text, code;
  MakeSampleSizedFiles(dir_, &text, &code);
  const std::string pack = std::string(VYK_BUILD_DIR) + "/vykpack -q " + SfxOption(dir_);
  for (const char* options : {"-m4", "-s -m4", "-m3 --filter=x86jmp -ppw", "-s -m2 --ppm=8:16 -v 5m"}) {
    SCOPED_TRACE(options);
    const bool volumes = std::strstr(options, "-v") != nullptr;
    long rss = 0;
    ASSERT_EQ(RunMeasured(dir_, pack + " " + options + " out.sfx in", &rss), 0);
    const std::string sfx = dir_ + (volumes ? "/out.part1.sfx" : "/out.sfx");
    ASSERT_EQ(RunSfx(dir_ + "/x", sfx, "pw\na\n"), 0);
    EXPECT_TRUE(ReadFileBytes(dir_ + "/x/in/a.txt") == text);
    EXPECT_TRUE(ReadFileBytes(dir_ + "/x/in/b.bin") == code);
    EXPECT_TRUE(ReadFileBytes(dir_ + "/x/in/c.txt") == std::vector<uint8_t>(text.begin(), text.begin() + 300000));
    std::system(("rm -rf '" + dir_ + "/x' '" + dir_ + "'/out.*").c_str());
  }
}

// Entries coded by trial, then solid entries that go on from them: the coding that lost the
// trial must hold what the decoder holds, the other coding's entry as window contents and no
// model of its own (short entries and ones longer than the deciding sample).
TEST_F(StreamWriterTest, SolidEntriesAfterATrialExtract) {
  std::vector<uint8_t> text, code;
  MakeSampleSizedFiles(dir_, &text, &code);
  const std::vector<uint8_t> short_text(text.begin(), text.begin() + 200000);
  // Random bytes: the PPM model spends more than a byte on each, LZ hardly more.
  auto noise = [](size_t size) {
    std::mt19937 rng(9);
    std::vector<uint8_t> all(size);
    for (uint8_t& b : all) b = static_cast<uint8_t>(rng());
    return all;
  };
  const std::vector<uint8_t> short_code = noise(200000);
  code = noise(text.size());
  auto entry = [](const char* name, const std::vector<uint8_t>& data, EntryBlock::Codec codec, bool solid) {
    EntryBlock e = StoredFile(name, data);
    e.method = '4';
    e.codec = codec;
    e.solid = solid;
    e.dict_class = 6;
    e.ppm_order = 3;  // quicker on noise
    return e;
  };
  using Codec = EntryBlock::Codec;
  struct Case {
    const char* label;
    const std::vector<uint8_t>& first;
    Codec then;
    bool ppm_wins;
  };
  const Case cases[] = {
      {"short noise, LZ wins, then PPM", short_code, Codec::kPpm, false},
      {"short text, PPM wins, then LZ", short_text, Codec::kLz, true},
      {"long noise, LZ wins, then PPM", code, Codec::kPpm, false},
      {"long text, PPM wins, then LZ", text, Codec::kLz, true},
  };
  MainHeaderBlock solid;
  solid.flags = kMainSolid;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The start of the first entry again: matches reach back into it.
    const std::vector<uint8_t> second(c.first.begin(), c.first.begin() + 150000);
    const std::vector<uint8_t> archive =
        BuildArchive({entry("first", c.first, Codec::kChooseByTrial, false), entry("second", second, c.then, true),
                      entry("third", short_text, Codec::kPpm, true)},
                     solid);
    ASSERT_FALSE(archive.empty());
    // A PPM block header has its top bit set, an LZ one not.
    const test::ParsedArchive parsed = test::ParseArchive(archive);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const test::ParsedBlock& first = *test::Entries(parsed).front();
    ASSERT_FALSE(first.data.empty());
    EXPECT_EQ((first.data[0] & 0x80) != 0, c.ppm_wins);
    const std::vector<uint8_t> module = Module();
    ASSERT_TRUE(WriteFile(dir_ + "/t.sfx", MakeSfx(module, archive), true));
    ASSERT_EQ(RunSfx(dir_ + "/x", dir_ + "/t.sfx"), 0);
    EXPECT_TRUE(ReadFileBytes(dir_ + "/x/first") == c.first);
    EXPECT_TRUE(ReadFileBytes(dir_ + "/x/second") == second);
    EXPECT_TRUE(ReadFileBytes(dir_ + "/x/third") == short_text);
    std::system(("rm -rf '" + dir_ + "/x'").c_str());
  }
}

// LZ entries, then solid PPM ones: the PPM compressor, made only when the first PPM entry
// comes, codes exactly as one that took in every LZ entry as history (copies reach back into
// the last window, not beyond it).
TEST_F(StreamWriterTest, PpmAfterLzEntriesCodesAsIfItHadSeenThemAll) {
  std::vector<uint8_t> text, code;
  MakeSampleSizedFiles(dir_, &text, &code);
  // More than a window: the start is out of reach when the PPM entry comes.
  const std::vector<uint8_t> first(text.begin(), text.begin() + (5 << 20));
  const std::vector<uint8_t> second(code.begin(), code.begin() + 300000);
  std::vector<uint8_t> third;
  third.reserve(350000);
  third.insert(third.end(), first.begin(), first.begin() + 100000);  // too far back
  third.insert(third.end(), first.end() - 200000, first.end());      // within reach
  third.insert(third.end(), second.begin(), second.begin() + 50000);
  const std::vector<uint8_t> fourth(first.end() - 100000, first.end());
  struct Step {
    const std::vector<uint8_t>& data;
    EntryBlock::Codec codec;
    bool solid;
  };
  using Codec = EntryBlock::Codec;
  const Step steps[] = {{first, Codec::kLz, false}, {second, Codec::kLz, true}, {third, Codec::kPpm, true},
                        {fourth, Codec::kPpm, true}};

  LzOptions lz_options;
  lz_options.level = 2;
  LzEncoder lz(lz_options);
  PpmEncoderOptions ppm_options;
  ppm_options.order = 6;
  ppm_options.megabytes = 16;
  PpmEncoder ppm(ppm_options);
  PackedStream stream;
  for (const Step& step : steps) {
    std::vector<uint8_t> expected;
    if (step.codec == Codec::kLz) {
      lz.CompressEntry(step.data.data(), step.data.size(), step.solid, &expected);
      ppm.AppendHistory(step.data.data(), step.data.size(), step.solid);
    } else {
      lz.WriteNewBlockMark(&expected);
      ppm.CompressEntry(step.data.data(), step.data.size(), step.solid, &expected);
      lz.AppendHistory(step.data.data(), step.data.size(), step.solid);
    }
    EntryBlock e = StoredFile("x", "");
    e.method = '2';
    e.codec = step.codec;
    e.solid = step.solid;
    e.ppm_order = ppm_options.order;
    e.ppm_megabytes = ppm_options.megabytes;
    stream.Begin(e, step.data.size(), nullptr);
    std::vector<uint8_t> out;
    for (size_t at = 0; at < step.data.size(); at += 1 << 20) {
      stream.Feed(step.data.data() + at, std::min<size_t>(1 << 20, step.data.size() - at), &out);
    }
    stream.End(&out);
    EXPECT_TRUE(out == expected) << out.size() << " bytes against " << expected.size();
  }
  EXPECT_GT(ppm.stats().matches, 0u);
}

// A trial that PPM wins with an escape character of its own, then a solid PPM entry whose
// sample gives no reason to change it: the decoder still holds the trial's escape character,
// so the encoder must too (the entry has bytes equal to it, which must come out as bytes).
TEST_F(StreamWriterTest, ASolidEntryAfterATrialKeepsTheTrialsEscapeCharacter) {
  std::mt19937 rng(4);
  std::vector<uint8_t> first, second;
  while (first.size() < 200000) {
    const std::string word = "Word" + std::to_string(rng() % 3000) + (rng() % 9 == 0 ? "\x02\n" : " ");
    first.insert(first.end(), word.begin(), word.end());
  }
  while (second.size() < 100000) {
    const std::string word = "Term" + std::to_string(rng() % 3000) + " ";
    second.insert(second.end(), word.begin(), word.end());
    if (rng() % 7 == 0) second.push_back(0);
  }
  EntryBlock a = StoredFile("first", first);
  a.method = '4';
  a.codec = EntryBlock::Codec::kChooseByTrial;
  a.dict_class = 6;
  EntryBlock b = StoredFile("second", second);
  b.method = '4';
  b.codec = EntryBlock::Codec::kPpm;
  b.solid = true;
  b.dict_class = 6;
  MainHeaderBlock solid;
  solid.flags = kMainSolid;
  const std::vector<uint8_t> archive = BuildArchive({a, b}, solid);
  ASSERT_FALSE(archive.empty());
  const test::ParsedArchive parsed = test::ParseArchive(archive);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const test::ParsedBlock& packed = *test::Entries(parsed).front();
  ASSERT_FALSE(packed.data.empty());
  ASSERT_NE(packed.data[0] & 0x80, 0) << "PPM should win the trial";
  const std::vector<uint8_t> module = Module();
  ASSERT_TRUE(WriteFile(dir_ + "/t.sfx", MakeSfx(module, archive), true));
  ASSERT_EQ(RunSfx(dir_ + "/x", dir_ + "/t.sfx"), 0);
  EXPECT_TRUE(ReadFileBytes(dir_ + "/x/first") == first);
  EXPECT_TRUE(ReadFileBytes(dir_ + "/x/second") == second);
}

// A file read as it shrinks or grows: the entry holds the bytes read, with their size and
// checksum, whatever size the file had when it was opened.
TEST_F(StreamWriterTest, AFileThatChangesWhileReadGivesAValidEntry) {
  std::vector<uint8_t> text, code;
  MakeSampleSizedFiles(dir_, &text, &code);
  const std::vector<uint8_t> part(text.begin(), text.begin() + 300000);
  ASSERT_TRUE(WriteFile(dir_ + "/part.txt", part, false));
  struct Case {
    const char* label;
    char method;
    uint64_t limit;      // what the reader is allowed to take
    uint64_t expected;   // the size the file had when opened
    size_t kept;         // bytes that make the entry
  };
  const Case cases[] = {
      {"shrunk, packed", '3', 1 << 20, 1 << 20, part.size()},
      {"shrunk, stored", '0', 1 << 20, 1 << 20, part.size()},
      {"grown, packed", '3', 100000, 100000, 100000},
      {"grown, stored", '0', 100000, 100000, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<uint8_t> module = Module();
    std::string error;
    {
      ArchiveStreamWriter writer(MainHeaderBlock{}, StreamDestination{dir_ + "/t.sfx", 0, false, &module});
      ASSERT_TRUE(writer.Open(&error)) << error;
      EntryBlock e = StoredFile("f.txt", "");
      e.method = c.method;
      e.filter.kind = FilterChoice::Kind::kAuto;
      e.store_if_larger = true;
      FileSource source(open((dir_ + "/part.txt").c_str(), O_RDONLY), c.limit);
      ASSERT_TRUE(writer.Add(e, &source, c.expected, nullptr, &error)) << error;
      ASSERT_TRUE(writer.Finish(&error)) << error;
    }
    ASSERT_EQ(RunSfx(dir_ + "/x", dir_ + "/t.sfx"), 0);
    EXPECT_TRUE(ReadFileBytes(dir_ + "/x/f.txt") == std::vector<uint8_t>(part.begin(), part.begin() + c.kept));
    std::system(("rm -rf '" + dir_ + "/x'").c_str());
  }
}

// An entry of the deciding sample's size, in whatever pieces it comes, is what coding it both
// ways and keeping the smaller gives.
TEST_F(StreamWriterTest, ATrialKeepsTheSmallerCodingWhateverThePieces) {
  std::mt19937 rng(1);
  std::vector<uint8_t> data(PackedStream::kSample);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 61 == 0 ? rng() : 'a' + i % 7);
  EntryBlock e = StoredFile("x", "");
  e.method = '4';
  e.codec = EntryBlock::Codec::kChooseByTrial;
  e.ppm_order = 3;
  std::vector<uint8_t> lz, ppm;
  LzOptions lz_options;
  lz_options.level = 4;
  LzEncoder(lz_options).CompressEntry(data.data(), data.size(), false, &lz);
  PpmEncoderOptions ppm_options;
  ppm_options.order = 3;
  PpmEncoder(ppm_options).CompressEntry(data.data(), data.size(), false, &ppm);
  const std::vector<uint8_t>& best = ppm.size() < lz.size() ? ppm : lz;
  for (size_t piece : {data.size(), size_t{1} << 20, size_t{99999}}) {
    SCOPED_TRACE(piece);
    PackedStream stream;
    stream.Begin(e, data.size(), nullptr);
    std::vector<uint8_t> out;
    for (size_t at = 0; at < data.size(); at += piece) {
      stream.Feed(data.data() + at, std::min(piece, data.size() - at), &out);
    }
    stream.End(&out);
    EXPECT_TRUE(out == best) << out.size() << " bytes, LZ " << lz.size() << ", PPM " << ppm.size();
  }
}

}  // namespace
}  // namespace vyk
