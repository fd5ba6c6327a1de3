// A hostile archive meets a hostile extraction directory: links at and before the names, a
// racing process swapping directories for links, fatal signals, the file-size limit, names
// that would drive the terminal, and the end of input at the password prompt.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "e2e/sfx_runner.h"

namespace vyk::e2e {
namespace {

using Tree = std::map<std::string, std::string>;

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Names in the directory (not below it), so that a leftover temporary file shows.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HardeningE2e, ALinkAtTheNameIsReplacedAndNothingOutsideChanges) {
  struct Case {
    const char* label;
    const char* answer;
    const char* target;  // relative to the scratch root
    bool make_target_file;
    bool make_target_dir;
  } cases[] = {
      {"link to a file outside, Yes", "y\n", "outside.txt", true, false},
      {"link to a file outside, All", "a\n", "outside.txt", true, false},
      {"dangling link, Yes", "y\n", "nowhere.txt", false, false},
      {"dangling link, All", "a\n", "nowhere.txt", false, false},
      {"link to a directory outside, Yes", "y\n", "outdir", false, true},
      {"link to a directory outside, All", "a\n", "outdir", false, true},
  };
  for (const Case& c : cases) {
    Scratch s;
    const std::string target = s.root() + "/" + c.target;
    if (c.make_target_file) {
      ASSERT_TRUE(WriteFile(target, Bytes("outside data"), false));
    }
    if (c.make_target_dir) {
      ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    }
    ASSERT_EQ(symlink(target.c_str(), s.Path("f.txt").c_str()), 0);
    ASSERT_TRUE(s.MakeSfx({StoredFile("f.txt", "entry data"), StoredFile("g.txt", "g")}));
    RunResult r = s.Run({}, c.answer);
    EXPECT_EQ(r.exit_code, 0) << c.label << r.Both();
    EXPECT_NE(r.err.find("\nf.txt already exists. Overwrite it ?"), std::string::npos) << c.label;
    struct stat st;
    ASSERT_EQ(lstat(s.Path("f.txt").c_str(), &st), 0) << c.label;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.label;
    EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"f.txt", "entry data"}, {"g.txt", "g"}}))) << c.label;
    // Outside: the file keeps its data, the dangling target stays missing, the directory empty.
    std::vector<std::string> expected_outside;
    if (c.make_target_file || c.make_target_dir) expected_outside.push_back(c.target);
    EXPECT_EQ(s.Escaped(), expected_outside) << c.label;
    if (c.make_target_file) {
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(ReadFileBytes(target, &bytes));
      EXPECT_EQ(Str(bytes), "outside data") << c.label;
    }
  }
}

TEST(HardeningE2e, AReplacedHardLinkLeavesItsOtherNameAlone) {
  Scratch s;
  const std::string other = s.root() + "/other-name.txt";
  ASSERT_TRUE(WriteFile(other, Bytes("shared data"), false));
  ASSERT_EQ(link(other.c_str(), s.Path("f.txt").c_str()), 0);
  ASSERT_TRUE(s.MakeSfx({StoredFile("f.txt", "entry data")}));
  RunResult r = s.Run({}, "y\n");
  EXPECT_EQ(r.exit_code, 0) << r.Both();
  EXPECT_EQ(s.ReadText("f.txt"), "entry data");
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadFileBytes(other, &bytes));
  EXPECT_EQ(Str(bytes), "shared data");
}

TEST(HardeningE2e, ALinkAtAMiddleComponentIsNeverEntered) {
  Scratch s;
  const std::string outside = s.root() + "/outdir";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(s.Path("real").c_str(), 0755), 0);
  ASSERT_EQ(symlink(outside.c_str(), s.Path("real/hop").c_str()), 0);
  ASSERT_TRUE(s.MakeSfx({StoredFile("real\\hop\\deep\\f.txt", "escaped"), StoredFile("real\\hop\\g.txt", "escaped"),
                         StoredFile("inside.txt", "stays")}));
  RunResult r = s.Run({}, "");
  EXPECT_EQ(r.exit_code, 9) << r.Both();
  EXPECT_NE(r.err.find("\nCannot create real\\hop\\g.txt"), std::string::npos) << r.err;
  EXPECT_TRUE(s.Tree(outside).empty()) << ::testing::PrintToString(s.Tree(outside));
  EXPECT_EQ(s.ReadText("inside.txt"), "stays");
}

// A local user who can write into the extraction directory swaps the directory the entries go
// to for a link to elsewhere, and back, as fast as it can while the extraction runs. Entries
// may fail, but none may land outside.
TEST(HardeningE2e, ARacingSwapOfADirectoryForALinkWritesNothingOutside) {
  Scratch s;
  const std::string outside = s.root() + "/outdir";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  std::vector<EntryBlock> entries;
  for (int i = 0; i < 20000; ++i) entries.push_back(StoredFile("d\\f" + std::to_string(i) + ".txt", "x"));
  ASSERT_TRUE(s.MakeSfx(entries));
  entries.clear();
  ASSERT_EQ(mkdir(s.Path("d").c_str(), 0755), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  const std::string d = s.Path("d"), saved = s.Path("d.saved"), link_name = s.Path("d.link");
  RunResult r = s.Run({}, "", nullptr, [&](pid_t, const Scratch::OutputWaiter& wait) {
    std::thread racer([&] {
      int aside = 0;
      while (!stop.load()) {
        unlink(link_name.c_str());
        if (symlink(outside.c_str(), link_name.c_str()) != 0) continue;
        if (rename(d.c_str(), saved.c_str()) != 0) continue;
        rename(link_name.c_str(), d.c_str());  // d is now a link to the outside
        swaps.fetch_add(1);
        unlink(d.c_str());
        // The module may have made a fresh d meanwhile; it is moved aside, then d comes back.
        while (rename(saved.c_str(), d.c_str()) != 0) {
          if (rename(d.c_str(), (d + ".aside" + std::to_string(aside++)).c_str()) != 0) unlink(d.c_str());
        }
      }
    });
    wait("\nTotal errors") || wait("\nAll OK");
    stop.store(true);
    racer.join();
  });
  EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 9) << r.exit_code;
  EXPECT_GT(swaps.load(), 0);
  EXPECT_TRUE(s.Tree(outside).empty()) << s.Tree(outside).size() << " files escaped";
  EXPECT_EQ(s.Escaped(), std::vector<std::string>{"outdir"});
}

TEST(HardeningE2e, ADamagedEntryOverAnExistingFileKeepsTheOldFile) {
  Scratch s;
  ASSERT_TRUE(s.WriteText("b.txt", "old b"));
  ASSERT_EQ(chmod(s.Path("b.txt").c_str(), 0640), 0);
  EntryBlock bad = StoredFile("b.txt", Str(RandomBytes(100000, 3)));
  bad.data_crc_override = 0x12345678;
  ASSERT_TRUE(s.MakeSfx({bad, StoredFile("c.txt", "c")}));
  RunResult r = s.Run({}, "y\n");
  EXPECT_EQ(r.exit_code, 3) << r.Both();
  EXPECT_NE(r.err.find("\nb.txt                - CRC failed"), std::string::npos) << r.err;
  EXPECT_EQ(Names(s.work()), (std::vector<std::string>{"b.txt", "c.txt"}));
  EXPECT_EQ(s.ReadText("b.txt"), "old b");
  struct stat st;
  ASSERT_EQ(stat(s.Path("b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Stops the child once a file other than `finished` has data in the work directory and sends
// it the signal; returns whether the file was then still incomplete (below `full` bytes).
bool SignalMidway(pid_t pid, const Scratch& s, const std::string& finished, off_t full, int signal_number) {
  for (int i = 0; i < 200000; ++i) {
    for (const std::string& name : Names(s.work())) {
      struct stat st;
      if (name == finished || stat(s.Path(name).c_str(), &st) != 0 || st.st_size == 0) continue;
      kill(pid, SIGSTOP);
      stat(s.Path(name).c_str(), &st);
      const bool midway = st.st_size < full;
      kill(pid, signal_number);
      kill(pid, SIGCONT);
      return midway;
    }
    usleep(50);
  }
  return false;
}

TEST(HardeningE2e, FatalSignalsLeaveNoPartialOrTemporaryFile) {
  struct Case {
    int signal_number;
    bool replacing;  // big.bin exists and is being replaced
  } cases[] = {{SIGHUP, false}, {SIGQUIT, true}, {SIGUSR1, false}, {SIGALRM, true}};
  const std::vector<uint8_t> big(96u << 20, 0x5A);
  for (const Case& c : cases) {
    Scratch s;
    if (c.replacing) {
      ASSERT_TRUE(s.WriteText("big.bin", "old"));
    }
    ASSERT_TRUE(s.MakeSfx({StoredFile("first.txt", "done"), StoredFile("big.bin", big)}));
    bool midway = false;
    RunResult r = s.Run({}, c.replacing ? "y\n" : "", nullptr, [&](pid_t pid, const Scratch::OutputWaiter& wait) {
      if (!wait("\nExtracting  big.bin")) return;
      midway = SignalMidway(pid, s, c.replacing ? "big.bin" : "first.txt", static_cast<off_t>(big.size()),
                            c.signal_number);
    });
    ASSERT_TRUE(midway) << "signal " << c.signal_number << ": the extraction ended before it";
    EXPECT_EQ(r.signal, 0) << c.signal_number;
    EXPECT_EQ(r.exit_code, 255) << c.signal_number << r.Both();
    EXPECT_NE(r.out.find("\nUser break\n"), std::string::npos) << r.out;
    Tree expected{{"first.txt", "done"}};
    if (c.replacing) expected["big.bin"] = "old";
    EXPECT_TRUE(SameTree(s.Tree(), expected)) << c.signal_number;
  }
}

TEST(HardeningE2e, TheFileSizeLimitGivesTheWriteFailurePath) {
  for (bool replacing : {false, true}) {
    Scratch s;
    if (replacing) {
      ASSERT_TRUE(s.WriteText("big.bin", "old"));
    }
    ASSERT_TRUE(s.MakeSfx({StoredFile("small.txt", "fits"), StoredFile("big.bin", Str(RandomBytes(300000, 4)))}));
    RunResult r = s.Run({}, replacing ? "y\na\n" : "a\n", [] {
      signal(SIGXFSZ, SIG_DFL);
      struct rlimit limit = {65536, 65536};
      setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 5) << r.Both();
    EXPECT_NE(r.err.find("Write error in the file big.bin [R]etry, [A]bort "), std::string::npos) << r.err;
    Tree expected{{"small.txt", "fits"}};
    if (replacing) expected["big.bin"] = "old";
    EXPECT_TRUE(SameTree(s.Tree(), expected)) << replacing;
  }
}

TEST(HardeningE2e, ACharacterDeviceAtTheNameIsStillAnInvalidFileName) {
  Scratch s;
  // Only a privileged user can make a device node; elsewhere /dev/null is reached by renaming.
  if (mknod(s.Path("dev.txt").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here";
  }
  ASSERT_TRUE(s.MakeSfx({StoredFile("dev.txt", "data"), StoredFile("later.txt", "later")}));
  RunResult r = s.Run({}, "y\n");
  EXPECT_EQ(r.exit_code, 5) << r.Both();
  EXPECT_NE(r.err.find("\nERROR: Invalid file name dev.txt"), std::string::npos) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(s.Path("dev.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));  // the node itself is not removed either
  EXPECT_EQ(Names(s.work()), std::vector<std::string>{"dev.txt"});
}

TEST(HardeningE2e, ControlCharactersInNamesArePrintedAsQuestionMarks) {
  // ESC ] 0 ; t BEL (a window title), BS, CR, U+009B in UTF-8 and a raw 0x9B byte; an e acute
  // in UTF-8 is an ordinary character and stays.
  const std::string name = "a\x1b]0;t\x07" "b\x08" "c\rd\xc2\x9b" "e\x9b" "f\xc3\xa9.txt";
  const std::string shown = "a?]0;t?b?c?d?e?f\xc3\xa9.txt";
  Scratch s;
  ASSERT_TRUE(s.WriteText(name, "old"));
  ASSERT_TRUE(s.MakeSfx({StoredFile(name, "new")}));
  RunResult r = s.Run({}, "y\n");
  EXPECT_EQ(r.exit_code, 0) << r.Both();
  EXPECT_NE(r.err.find("\n\n" + shown + " already exists. Overwrite it ?"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\nExtracting  " + shown), std::string::npos) << r.out;
  EXPECT_EQ(s.ReadText(name), "new");  // the name on disk keeps its bytes

  RunResult listing = s.Run({"-v"});
  EXPECT_NE(listing.out.find("\n " + shown), std::string::npos) << listing.out;
  for (const RunResult* run : {&r, &listing}) {
    for (char c : run->Both()) {
      const unsigned char byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte != 0x1b && byte != 0x07 && byte != 0x9b) << static_cast<int>(byte);
    }
  }
}

TEST(HardeningE2e, EndOfInputAtThePasswordPromptIsAnEmptyAnswer) {
  EntryBlock secret = StoredFile("secret.txt", "hidden");
  secret.password = "pw";
  // The entry after it is large, so that a standard input left closed, whose descriptor the
  // archive would take, would read archive bytes as the password.
  const std::string large = Str(RandomBytes(300000, 9));
  for (bool closed : {false, true}) {
    Scratch s;
    ASSERT_TRUE(s.MakeSfx({secret, StoredFile("open.txt", large)}));
    RunResult r = s.Run({}, "", closed ? std::function<void()>([] { close(0); }) : nullptr);
    EXPECT_EQ(r.exit_code, 1) << closed << r.Both();
    EXPECT_NE(r.err.find("\nEnter password for secret.txt: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("CRC failed"), std::string::npos) << r.err;
    EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"open.txt", large}}))) << closed;
  }
}

}  // namespace
}  // namespace vyk::e2e
