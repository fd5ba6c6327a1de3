// Extraction and testing of stored entries through real self-extracting executables.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "e2e/sfx_runner.h"

namespace vyk::e2e {
namespace {

using Tree = std::map<std::string, std::string>;

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Seconds since the epoch of a DOS time read as local time, as the module restores it.
time_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return mktime(&t);
}

EntryBlock DosFile(std::string name, std::string content, uint32_t attributes) {
  EntryBlock e = StoredFile(std::move(name), content);
  e.host_os = kHostDos;
  e.attributes = attributes;
  return e;
}

TEST(ExtractE2e, ExtractsTheTreeWithTimesAndAttributes) {
  Scratch s;
  std::vector<uint8_t> big = RandomBytes(200000, 1);
  EntryBlock dated = StoredFile("docs\\readme.txt", "hello\n");
  dated.dos_time = DosTime(2011, 3, 4, 5, 6, 8);
  EntryBlock dated_dir = DirectoryEntry("docs");
  dated_dir.dos_time = DosTime(2001, 2, 3, 4, 5, 6);
  ASSERT_TRUE(s.MakeSfx({DirectoryEntry("docs"), dated, StoredFile("a\\b\\c\\deep.bin", big),
                         StoredFile("empty.txt", ""), DosFile("ro.txt", "locked", 0x21),
                         DirectoryEntry("emptydir"), dated_dir}));
  RunResult r = s.Run();
  EXPECT_EQ(r.exit_code, 0) << r.Both();
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"docs", "<dir>"},
                            {"docs/readme.txt", "hello\n"},
                            {"a", "<dir>"},
                            {"a/b", "<dir>"},
                            {"a/b/c", "<dir>"},
                            {"a/b/c/deep.bin", Str(big)},
                            {"empty.txt", ""},
                            {"ro.txt", "locked"},
                            {"emptydir", "<dir>"}})));
  EXPECT_NE(r.out.find("\nExtracting from " + s.exe() + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nCreating    docs"), std::string::npos);
  // Missing parents are made one by one, announced, before the file.
  size_t made_a = r.out.find("\nCreating    a  ");
  size_t made_b = r.out.find("\nCreating    a\\b  ");
  size_t made_c = r.out.find("\nCreating    a\\b\\c  ");
  size_t file = r.out.find("\nExtracting  a\\b\\c\\deep.bin");
  EXPECT_TRUE(made_a < made_b && made_b < made_c && made_c < file) << r.out;
  EXPECT_EQ(Count(r.out, "  OK"), 9) << r.out;  // six new entries and three made parents
  EXPECT_NE(r.out.find("\nAll OK"), std::string::npos);
  EXPECT_EQ(r.err, "");

  struct stat st;
  ASSERT_EQ(stat(s.Path("docs/readme.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, LocalSeconds(2011, 3, 4, 5, 6, 8));
  ASSERT_EQ(stat(s.Path("docs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, LocalSeconds(2001, 2, 3, 4, 5, 6));  // the existing directory restamped
  ASSERT_EQ(stat(s.Path("ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
  ASSERT_EQ(stat(s.Path("empty.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST(ExtractE2e, TestCommandChecksEverythingAndWritesNothing) {
  for (const char* sw : {"-t", "/T", "-test"}) {
    Scratch s;
    ASSERT_TRUE(s.MakeSfx({DirectoryEntry("d"), StoredFile("d\\x.txt", "x"), StoredFile("y.bin", Str(RandomBytes(70000, 2)))}));
    RunResult r = s.Run({sw});
    EXPECT_EQ(r.exit_code, 0) << sw << r.Both();
    EXPECT_TRUE(s.Tree().empty()) << sw;
    EXPECT_NE(r.out.find("\nTesting archive " + s.exe() + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nTesting     d\\x.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nTesting     y.bin"), std::string::npos) << r.out;
    EXPECT_EQ(Count(r.out, "  OK"), 3) << r.out;
    EXPECT_NE(r.out.find("\nAll OK"), std::string::npos);
  }
}

TEST(ExtractE2e, DamagedEntryIsRemovedAndCounted) {
  for (bool test : {false, true}) {
    Scratch s;
    EntryBlock bad = StoredFile("b.txt", Str(RandomBytes(100000, 3)));
    bad.data_crc_override = 0x12345678;
    ASSERT_TRUE(s.MakeSfx({StoredFile("a.txt", "a"), bad, StoredFile("c.txt", "c")}));
    RunResult r = s.Run(test ? std::vector<std::string>{"-t"} : std::vector<std::string>{});
    EXPECT_EQ(r.exit_code, 3) << r.Both();
    EXPECT_NE(r.err.find("\nb.txt                - CRC failed"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\nTotal errors: 1"), std::string::npos) << r.out;
    EXPECT_TRUE(SameTree(s.Tree(), test ? Tree{} : (Tree{{"a.txt", "a"}, {"c.txt", "c"}})));
  }
}

struct OverwriteCase {
  const char* input;
  int exit_code;
  int questions;
  Tree tree;  // beyond what is always there
};

TEST(ExtractE2e, EveryOverwriteAnswer) {
  const Tree old_files = {{"sub", "<dir>"}, {"sub/f.txt", "old f"}, {"g.txt", "old g"}};
  const OverwriteCase cases[] = {
      {"y\ny\n", 0, 2, {{"sub", "<dir>"}, {"sub/f.txt", "new f"}, {"g.txt", "new g"}}},
      {"Y\nn\n", 0, 2, {{"sub", "<dir>"}, {"sub/f.txt", "new f"}, {"g.txt", "old g"}}},
      {"n\nn\n", 1, 2, old_files},  // nothing extracted: "No files to extract"
      {"a\n", 0, 1, {{"sub", "<dir>"}, {"sub/f.txt", "new f"}, {"g.txt", "new g"}}},
      {"e\n", 1, 1, old_files},
      {"r\nf2.txt\ny\n", 0, 2,
       {{"sub", "<dir>"}, {"sub/f.txt", "old f"}, {"sub/f2.txt", "new f"}, {"g.txt", "new g"}}},
      // A renamed destination that exists too is asked about again.
      {"r\nf.txt\ny\nn\n", 0, 3, {{"sub", "<dir>"}, {"sub/f.txt", "new f"}, {"g.txt", "old g"}}},
      {"r\nother\\f3.txt\nn\n", 0, 2,
       {{"sub", "<dir>"}, {"sub/f.txt", "old f"}, {"other", "<dir>"}, {"other/f3.txt", "new f"},
        {"g.txt", "old g"}}},
      {"q\n", 255, 1, old_files},
      {"x\n\ny\nn\n", 0, 4, {{"sub", "<dir>"}, {"sub/f.txt", "new f"}, {"g.txt", "old g"}}},
      {"", 255, 1, old_files},
      {"y\n", 255, 2, {{"sub", "<dir>"}, {"sub/f.txt", "new f"}, {"g.txt", "old g"}}},
      {"r\n", 255, 1, old_files},  // end of input where the new name is awaited
  };
  for (const OverwriteCase& c : cases) {
    Scratch s;
    ASSERT_EQ(mkdir(s.Path("sub").c_str(), 0755), 0);
    ASSERT_TRUE(s.WriteText("sub/f.txt", "old f"));
    ASSERT_TRUE(s.WriteText("g.txt", "old g"));
    ASSERT_TRUE(s.MakeSfx({StoredFile("sub\\f.txt", "new f"), StoredFile("g.txt", "new g")}));
    RunResult r = s.Run({}, c.input);
    std::string label = std::string("input ") + c.input;
    EXPECT_EQ(r.exit_code, c.exit_code) << label << r.Both();
    EXPECT_EQ(Count(r.err, " already exists. Overwrite it ?"), c.questions) << label << r.err;
    EXPECT_EQ(Count(r.err, "\n[Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [Q]uit "), c.questions) << label;
    EXPECT_TRUE(SameTree(s.Tree(), c.tree)) << label;
    EXPECT_TRUE(s.Escaped().empty()) << label;
    if (c.exit_code == 1) {
      EXPECT_NE(r.out.find("\nNo files to extract"), std::string::npos) << label;
    }
  }
}

TEST(ExtractE2e, OverwriteQuestionNamesTheFileAndRenamePromptsForIt) {
  Scratch s;
  ASSERT_TRUE(s.WriteText("g.txt", "old"));
  ASSERT_TRUE(s.MakeSfx({StoredFile("g.txt", "new")}));
  RunResult r = s.Run({}, "r\nh.txt\n");
  EXPECT_EQ(r.exit_code, 0) << r.Both();
  EXPECT_NE(r.err.find("\n\ng.txt already exists. Overwrite it ?\n[Y]es"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\nEnter new name: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nExtracting  h.txt"), std::string::npos) << r.out;
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"g.txt", "old"}, {"h.txt", "new"}})));
}

TEST(ExtractE2e, DirectoryEntryBlockedByAFile) {
  struct Case {
    const char* input;
    int exit_code;
    Tree tree;
  } cases[] = {
      {"y\n", 0, {{"d", "<dir>"}, {"d/x.txt", "x"}}},
      // Kept file: neither the directory nor the file inside can be made.
      {"n\n", 9, {{"d", "blocker"}}},
  };
  for (const Case& c : cases) {
    Scratch s;
    ASSERT_TRUE(s.WriteText("d", "blocker"));
    ASSERT_TRUE(s.MakeSfx({DirectoryEntry("d"), StoredFile("d\\x.txt", "x")}));
    RunResult r = s.Run({}, c.input);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.input << r.Both();
    EXPECT_NE(r.err.find("\n\nd already exists. Overwrite it ?"), std::string::npos) << r.err;
    EXPECT_TRUE(SameTree(s.Tree(), c.tree)) << c.input;
    if (c.exit_code == 9) {
      EXPECT_NE(r.err.find("\nCannot create directory d"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("\nCannot create d\\x.txt"), std::string::npos) << r.err;
    }
  }
}

TEST(ExtractE2e, HostileNamesStayInsideTheExtractionDirectory) {
  Scratch s;
  // An absolute name that points into the scratch tree outside the extraction directory.
  std::string absolute = s.root() + "/box/abs.txt";
  struct Case {
    std::string name;
    std::string lands;  // where it must appear below the extraction directory
  } cases[] = {
      {"..\\..\\up2.txt", "up2.txt"},
      {"../../up2s.txt", "up2s.txt"},
      {"..\\box\\up1.txt", "box/up1.txt"},
      {"a\\..\\..\\mid.txt", "mid.txt"},
      {"C:\\drive.txt", "drive.txt"},
      {"C:..\\drivedots.txt", "drivedots.txt"},
      {"\\\\srv\\share\\net.txt", "net.txt"},
      {"\\lead.txt", "lead.txt"},
      {"//lead2.txt", "lead2.txt"},
      {absolute, absolute.substr(1)},
      {"/dev/null", "dev/null"},
      {"./dot.txt", "dot.txt"},
      {"CON", "CON"},
  };
  std::vector<EntryBlock> entries;
  // A DOS host, so that drive colons reach the extraction as they are.
  for (const Case& c : cases) entries.push_back(DosFile(c.name, "payload " + c.name, 0x20));
  EntryBlock dir = DirectoryEntry("..\\..\\evildir");
  entries.push_back(dir);
  entries.push_back(StoredFile("..", "lone parent"));  // nothing left of the name: not created
  ASSERT_TRUE(s.MakeSfx(entries));
  RunResult r = s.Run();
  EXPECT_TRUE(s.Escaped().empty()) << ::testing::PrintToString(s.Escaped()) << r.Both();
  Tree tree = s.Tree();
  for (const Case& c : cases) {
    EXPECT_EQ(tree[c.lands], "payload " + c.name) << c.name;
  }
  EXPECT_EQ(tree["evildir"], "<dir>");
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_NE(r.err.find("\nCannot create \n"), std::string::npos) << r.err;  // the lone ".."
  EXPECT_EQ(r.exit_code, 9) << r.Both();
}

// Names that StripUnsafePath keeps but that lead back to the extraction directory itself.
TEST(ExtractE2e, NamesReachingTheExtractionDirectoryLeaveItAlone) {
  {
    Scratch s;
    std::vector<EntryBlock> entries = {DirectoryEntry("A")};
    for (const char* name : {"A\\..", ".", "A\\.\\..", "A/../."}) {
      // Read-only directory attributes and an old time: neither may reach the directory.
      EntryBlock dir = DirectoryEntry(name);
      dir.host_os = kHostDos;
      dir.attributes = 0x11;
      dir.dos_time = DosTime(1990, 1, 2, 3, 4, 6);
      entries.push_back(dir);
    }
    // Inside A, so that the extraction directory's own time is not touched by the creation.
    entries.push_back(StoredFile("A\\after.txt", "after"));
    struct stat before;
    ASSERT_EQ(stat(s.work().c_str(), &before), 0);
    ASSERT_TRUE(s.MakeSfx(entries));
    RunResult r = s.Run();
    EXPECT_EQ(r.exit_code, 0) << r.Both();
    EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"A", "<dir>"}, {"A/after.txt", "after"}})));
    struct stat after;
    ASSERT_EQ(stat(s.work().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_GE(after.st_mtime, before.st_mtime);
  }
  {
    // Files whose names are directories: creation fails, and the directories keep their modes.
    Scratch s;
    ASSERT_EQ(mkdir(s.Path("A").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(s.Path("rodir").c_str(), 0555), 0);
    ASSERT_TRUE(s.MakeSfx({StoredFile("A\\..", "not a file"), StoredFile("rodir", "not a file")}));
    RunResult r = s.Run({}, "y\ny\n");
    EXPECT_EQ(r.exit_code, 9) << r.Both();
    EXPECT_NE(r.err.find("\nCannot create A\\..\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nCannot create rodir"), std::string::npos) << r.err;
    struct stat st;
    ASSERT_EQ(stat(s.Path("rodir").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u);
  }
}

TEST(ExtractE2e, HiddenAndVersionedEntriesAreSkippedSilently) {
  Scratch s;
  EntryBlock versioned = StoredFile("v.txt;2", "old version");
  versioned.versioned_name = true;
  EntryBlock continued = StoredFile("continued.txt", "second half");
  continued.split_before = true;  // begins in a volume that is not here
  ASSERT_TRUE(s.MakeSfx({StoredFile("__vyk_tmp.txt", "hidden"), StoredFile("d\\__VYK_x", "hidden"),
                         versioned, DosFile("LABEL", "", 0x08), continued, StoredFile("kept.txt", "kept")}));
  RunResult r = s.Run();
  EXPECT_EQ(r.exit_code, 0) << r.Both();
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"kept.txt", "kept"}})));
  EXPECT_EQ(r.Both().find("__vyk_"), std::string::npos) << r.Both();
  EXPECT_EQ(r.Both().find("__VYK_"), std::string::npos) << r.Both();
  EXPECT_EQ(r.Both().find("v.txt"), std::string::npos) << r.Both();
  EXPECT_EQ(r.Both().find("LABEL"), std::string::npos) << r.Both();
  EXPECT_EQ(r.Both().find("continued"), std::string::npos) << r.Both();
}

TEST(ExtractE2e, EntryContinuingInAMissingVolumeLeavesNoFileAndEndsTheWalk) {
  Scratch s;
  EntryBlock first_half = StoredFile("split.bin", Str(RandomBytes(100000, 6)));
  first_half.split_after = true;
  ASSERT_TRUE(s.MakeSfx({StoredFile("before.txt", "b"), first_half, StoredFile("after.txt", "a")}));
  RunResult r = s.Run();
  EXPECT_EQ(r.exit_code, 3) << r.Both();
  EXPECT_NE(r.err.find("\nsplit.bin            - CRC failed"), std::string::npos) << r.err;
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"before.txt", "b"}})));
}

TEST(ExtractE2e, UnknownMethodIsAWarning) {
  Scratch s;
  EntryBlock odd = StoredFile("old.bin", "whatever");
  odd.unp_ver = 20;
  odd.method = '3';
  odd.packed_data = Bytes("not decodable here");
  ASSERT_TRUE(s.MakeSfx({odd, StoredFile("next.txt", "next")}));
  RunResult r = s.Run();
  EXPECT_EQ(r.exit_code, 1) << r.Both();
  EXPECT_NE(r.err.find("\nUnknown method in old.bin"), std::string::npos) << r.err;
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"next.txt", "next"}})));
  EXPECT_NE(r.out.find("\nTotal errors: 1"), std::string::npos) << r.out;
}

// A name the file system refuses (a component longer than it allows) is reported; when the name
// also holds refused characters, one corrected name is tried and reported in its turn.
TEST(ExtractE2e, UncreatableNamesAreReportedAndCorrectedOnce) {
  Scratch s;
  const std::string plain(300, 'p');
  const std::string odd = "odd?" + std::string(300, 'q');
  const std::string corrected = "odd_" + std::string(300, 'q');
  ASSERT_TRUE(s.MakeSfx({StoredFile(plain, "1"), StoredFile(odd, "2"), StoredFile("next.txt", "next")}));
  RunResult r = s.Run();
  EXPECT_EQ(r.exit_code, 9) << r.Both();
  EXPECT_EQ(r.err, "\nCannot create " + plain + "\nCannot create " + odd +
                       "\nWARNING: Attempting to correct the invalid file name\nCannot create " + corrected);
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"next.txt", "next"}})));
  EXPECT_NE(r.out.find("\nTotal errors: 2"), std::string::npos) << r.out;
}

TEST(ExtractE2e, AuthenticityBlocksEndTheWalk) {
  for (int variant = 0; variant < 3; variant++) {
    Scratch s;
    ArchiveWriter w;
    ASSERT_TRUE(w.AddFile(StoredFile("before.txt", "b")));
    if (variant == 0) {
      ASSERT_TRUE(w.Add(AvBlock(Bytes("sig"))));
    } else if (variant == 1) {
      w.AddRawBlock(kAvHead, 0, {1, 2, 3, 4});
    } else {
      w.AddRawBlock(kSignHead, kLongBlock, {}, {9, 9, 9});
    }
    ASSERT_TRUE(w.AddFile(StoredFile("after.txt", "a")));
    w.AddEnd();
    ASSERT_TRUE(s.MakeSfx(w.Finish()));
    RunResult r = s.Run();
    EXPECT_EQ(r.exit_code, 0) << variant << r.Both();
    EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"before.txt", "b"}}))) << variant;
    EXPECT_NE(r.out.find("\nAll OK"), std::string::npos);
  }
}

TEST(ExtractE2e, OtherBlocksArePassedOver) {
  Scratch s;
  ArchiveWriter w;
  ASSERT_TRUE(w.Add(CommentBlock("a comment")));
  w.AddRawBlock(0x7C, kLongBlock, {0, 0}, {1, 2, 3, 4, 5});
  ASSERT_TRUE(w.AddFile(StoredFile("x.txt", "x")));
  w.AddEnd();
  ASSERT_TRUE(s.MakeSfx(w.Finish()));
  RunResult r = s.Run();
  EXPECT_EQ(r.exit_code, 0) << r.Both();
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"x.txt", "x"}})));
}

TEST(ExtractE2e, SolidArchiveSkipsADeclinedEntryAndGoesOn) {
  Scratch s;
  ASSERT_TRUE(s.WriteText("a.txt", "old a"));
  MainHeaderBlock solid;
  solid.flags = kMainSolid;
  ASSERT_TRUE(s.MakeSfx({StoredFile("a.txt", "new a"), StoredFile("b.txt", "new b")}, solid));
  RunResult r = s.Run({}, "n\n");
  EXPECT_EQ(r.exit_code, 0) << r.Both();
  EXPECT_NE(r.out.find("\nSkipping    a.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nExtracting  b.txt"), std::string::npos) << r.out;
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"a.txt", "old a"}, {"b.txt", "new b"}})));
  EXPECT_NE(r.out.find("\nAll OK"), std::string::npos);
}

TEST(ExtractE2e, DestinationOnACharacterDeviceEndsTheRun) {
  // A device reached by a name the user typed at the rename question.
  Scratch s;
  ASSERT_TRUE(s.WriteText("null.txt", "old"));
  ASSERT_TRUE(s.MakeSfx({StoredFile("null.txt", "data"), StoredFile("later.txt", "later")}));
  RunResult r = s.Run({}, "r\n/dev/null\ny\n");
  EXPECT_EQ(r.exit_code, 5) << r.Both();
  EXPECT_NE(r.err.find("\nERROR: Invalid file name /dev/null"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Write error in the file /dev/null"), std::string::npos) << r.err;
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"null.txt", "old"}})));
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Links that are already in the extraction directory lead nowhere: entries below a linked
// directory are refused, and a linked directory entry does not pass its attributes or time on
// to what the link points to.
TEST(ExtractE2e, LinksInTheExtractionDirectoryAreNotFollowedOutward) {
  Scratch s;
  const std::string outside = s.root() + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  struct stat before;
  ASSERT_EQ(stat(outside.c_str(), &before), 0);
  ASSERT_EQ(symlink(outside.c_str(), s.Path("out").c_str()), 0);
  EntryBlock dir = DirectoryEntry("out");
  dir.host_os = kHostDos;
  dir.attributes = 0x11;
  dir.dos_time = DosTime(1990, 1, 2, 3, 4, 6);
  ASSERT_TRUE(s.MakeSfx({StoredFile("out\\new.txt", "escaped"), DirectoryEntry("out\\sub"), dir,
                         StoredFile("inside.txt", "stays")}));
  // The link at the directory entry's own name is a name in the way, not a directory: the
  // overwrite question is asked for it, and "Yes" puts a real directory in its place.
  RunResult r = s.Run({}, "y\n");
  EXPECT_EQ(r.exit_code, 9) << r.Both();
  EXPECT_NE(r.err.find("\nCannot create out\\new.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nCannot create directory out\\sub"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nout already exists. Overwrite it ?"), std::string::npos) << r.err;
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"out", "<dir>"}, {"inside.txt", "stays"}})));
  EXPECT_TRUE(s.Tree(outside).empty()) << ::testing::PrintToString(s.Tree(outside));
  struct stat after;
  ASSERT_EQ(stat(outside.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
}

// In the child: files may not grow past 64 KiB. SIGXFSZ keeps its default action (ending the
// process): the module itself must turn exceeding the limit into a failed write.
void LimitFileSize() {
  signal(SIGXFSZ, SIG_DFL);
  struct rlimit limit = {65536, 65536};
  setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(ExtractE2e, WriteFailureAnsweredAbortLeavesNoFile) {
  Scratch s;
  ASSERT_TRUE(s.MakeSfx({StoredFile("small.txt", "fits"), StoredFile("big.bin", Str(RandomBytes(300000, 4)))}));
  RunResult r = s.Run({}, "a\n", LimitFileSize);
  EXPECT_EQ(r.exit_code, 5) << r.Both();
  EXPECT_NE(r.err.find("Write error in the file big.bin [R]etry, [A]bort "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nWrite error in the file big.bin"), std::string::npos) << r.err;
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"small.txt", "fits"}})));
}

// The child is stopped as soon as the big file exists and gets the break while it is stopped,
// so the break lands while that file is being written, however loaded the machine. A child that
// had written the whole file before it could be stopped proves nothing: the run is repeated
// with a file twice as large.
TEST(ExtractE2e, UserBreakDuringALargeExtractionRemovesThePartialFile) {
  bool interrupted_midway = false;
  for (size_t size = size_t{16} << 20; size <= (size_t{256} << 20) && !interrupted_midway; size *= 2) {
    Scratch s;
    ASSERT_TRUE(s.MakeSfx({StoredFile("first.txt", "done"), StoredFile("big.bin", std::vector<uint8_t>(size, 0x5A))}));
    const std::string big_path = s.Path("big.bin");
    RunResult r = s.Run({}, "", nullptr, [&](pid_t pid, const Scratch::OutputWaiter& wait) {
      if (!wait("\nExtracting  big.bin")) return;
      struct stat st;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (stat(big_path.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > give_up) return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      kill(pid, SIGSTOP);
      siginfo_t info = {};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
          info.si_code != CLD_STOPPED) {
        return;  // it ended before it could be stopped
      }
      interrupted_midway = stat(big_path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) < size;
      kill(pid, SIGINT);  // pending until the child runs again
      kill(pid, SIGCONT);
    });
    if (!interrupted_midway) continue;
    EXPECT_EQ(r.exit_code, 255) << size << r.Both();
    EXPECT_NE(r.out.find("\nUser break\n"), std::string::npos) << r.out;
    EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"first.txt", "done"}})));
  }
  EXPECT_TRUE(interrupted_midway) << "every extraction ended before it could be stopped";
}

TEST(ExtractE2e, UserBreakAtAPromptKeepsFinishedFilesAndRemovesTheUnfinishedOne) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* prompt;
    Tree tree;
  } cases[] = {
      {"overwrite question", nullptr, "Overwrite it ?", {{"done.txt", "done"}, {"big.bin", "old"}}},
      // Waiting at the retry question of a failed write: the partly written file goes.
      {"write retry", LimitFileSize, "[R]etry, [A]bort", {{"done.txt", "done"}}},
  };
  for (const Case& c : cases) {
    Scratch s;
    if (c.prepare == nullptr) {
      ASSERT_TRUE(s.WriteText("big.bin", "old"));
    }
    ASSERT_TRUE(s.MakeSfx({StoredFile("done.txt", "done"), StoredFile("big.bin", Str(RandomBytes(300000, 5)))}));
    s.keep_input_open = true;
    RunResult r = s.Run({}, "", c.prepare, [&](pid_t pid, const Scratch::OutputWaiter& wait) {
      EXPECT_TRUE(wait(c.prompt)) << c.name;
      // Give the child time to block in its read of the answer.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(pid, SIGINT);
    });
    EXPECT_EQ(r.exit_code, 255) << c.name << r.Both();
    EXPECT_NE(r.out.find("\nUser break\n"), std::string::npos) << c.name << r.out;
    EXPECT_TRUE(SameTree(s.Tree(), c.tree)) << c.name;
  }
}

TEST(ExtractE2e, NothingToExtract) {
  {
    Scratch s;
    ArchiveWriter w;
    w.AddEnd();
    ASSERT_TRUE(s.MakeSfx(w.Finish()));
    RunResult r = s.Run();
    EXPECT_EQ(r.exit_code, 1) << r.Both();
    EXPECT_NE(r.out.find("\nNo files to extract"), std::string::npos) << r.out;
  }
  {
    // The module without an archive behind it.
    Scratch s;
    ASSERT_TRUE(WriteFile(s.exe(), ReadFileBytes(ModulePath()), true));
    RunResult r = s.Run();
    EXPECT_EQ(r.exit_code, 1) << r.Both();
    EXPECT_NE(r.out.find("\n" + s.exe() + " is not VYK archive"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nNo files to extract"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace vyk::e2e
