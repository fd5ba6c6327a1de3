// Trees packed on Linux by vykpack come back with their names and permissions: non-ASCII names
// in UTF-8 as they were, scripts executable, read-only files read-only. Wide names cannot leave
// the extraction directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "e2e/sfx_runner.h"

namespace vyk::e2e {
namespace {

using Tree = std::map<std::string, std::string>;

// Packs `tree` with vykpack and makes the scratch executable of the archive (the module in
// front; in a sanitized build the stand-in, see Scratch::MakeSfx).
::testing::AssertionResult PackSfx(Scratch& s, const std::string& tree, const std::string& options = "") {
  const std::string archive = s.root() + "/packed.vyk";
  const std::string command = std::string("'") + VYK_BUILD_DIR + "/vykpack' " + options + " '" + archive +
                              "' '" + tree + "' >/dev/null 2>&1 </dev/null";
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << command << " failed";
  const bool made = s.MakeSfx(ReadFileBytes(archive));
  std::remove(archive.c_str());
  if (!made) return ::testing::AssertionFailure() << "no executable made";
  return ::testing::AssertionSuccess();
}

uint32_t ModeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0xFFFFFFFF;
  return st.st_mode & 07777;
}

void MakeTreeFile(const std::string& path, const std::string& content, mode_t mode) {
  ASSERT_TRUE(WriteFile(path, Bytes(content), false)) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

TEST(NamesModesE2e, NonAsciiNamesRoundTripThroughVykpack) {
  Scratch s;
  const std::string tree = s.root() + "/src";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  // Cyrillic, CJK and accented names; "ст" and "AB" agree in the low bytes of their characters.
  const char* const dirs[] = {"Привет", "日本語", "café"};
  for (const char* d : dirs) ASSERT_EQ(mkdir((tree + "/" + d).c_str(), 0755), 0);
  const Tree files = {{"Привет/мир.txt", "cyrillic"},
                      {"日本語/ファイル.txt", "cjk"},
                      {"café/naïve résumé.txt", "accented"},
                      {"ст", "two cyrillic letters"},
                      {"AB", "two latin letters"}};
  for (const auto& [name, content] : files) MakeTreeFile(tree + "/" + name, content, 0644);
  for (const char* options : {"-m0", "-m3 -s"}) {
    Scratch run;
    ASSERT_TRUE(PackSfx(run, tree, options));
    RunResult r = run.Run();
    EXPECT_EQ(r.exit_code, 0) << options << r.Both();
    Tree expected = {{"src", "<dir>"}};
    for (const char* d : dirs) expected[std::string("src/") + d] = "<dir>";
    for (const auto& [name, content] : files) expected["src/" + name] = content;
    EXPECT_TRUE(SameTree(run.Tree(), expected)) << options;
    // Messages and the listing show the names as they are.
    EXPECT_NE(r.out.find("\nExtracting  src\\Привет\\мир.txt"), std::string::npos) << r.out;
    RunResult v = run.Run({"-v"});
    EXPECT_EQ(v.exit_code, 0) << v.Both();
    EXPECT_NE(v.out.find("\n src\\日本語\\ファイル.txt\n"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("\n src\\café\\naïve résumé.txt\n"), std::string::npos) << v.out;
  }
}

TEST(NamesModesE2e, UnixPermissionsRoundTripThroughVykpack) {
  Scratch s;
  const std::string tree = s.root() + "/app";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree + "/locked").c_str(), 0755), 0);
  MakeTreeFile(tree + "/run.sh", "#!/bin/sh\necho script ran\n", 0755);
  MakeTreeFile(tree + "/readonly.txt", "do not change", 0444);
  MakeTreeFile(tree + "/private.txt", "mine", 0600);
  MakeTreeFile(tree + "/setid", "#!/bin/sh\n", 06755);
  MakeTreeFile(tree + "/locked/inside.txt", "inside", 0644);
  ASSERT_EQ(chmod((tree + "/locked").c_str(), 0555), 0);
  ASSERT_EQ(chmod((tree + "/setid").c_str(), 06755), 0);
  const bool setid_kept = (ModeOf(tree + "/setid") & 06000) != 0;

  struct Case {
    mode_t umask;
    uint32_t script, readonly, private_file, setid, locked;
  } cases[] = {{022, 0755, 0444, 0600, 0755, 0755}, {077, 0700, 0400, 0600, 0700, 0700}, {0, 0755, 0444, 0600, 0755, 0755}};
  Scratch run;
  ASSERT_TRUE(PackSfx(run, tree, "-m3"));
  ASSERT_EQ(chmod((tree + "/locked").c_str(), 0755), 0);  // so that the scratch tree can be removed
  for (const Case& c : cases) {
    const std::string work = run.work() + "/app";
    std::system(("chmod -R u+rwx '" + work + "' 2>/dev/null; rm -rf '" + work + "'").c_str());
    RunResult r = run.Run({}, "", [&] { umask(c.umask); });
    EXPECT_EQ(r.exit_code, 0) << r.Both();
    EXPECT_EQ(ModeOf(run.Path("app/run.sh")), c.script) << c.umask;
    EXPECT_EQ(ModeOf(run.Path("app/readonly.txt")), c.readonly) << c.umask;
    EXPECT_EQ(ModeOf(run.Path("app/private.txt")), c.private_file) << c.umask;
    // Set-id bits never come back, whatever the source had.
    EXPECT_EQ(ModeOf(run.Path("app/setid")), c.setid) << c.umask << (setid_kept ? "" : " (source lost its set-id bits)");
    // The read-only directory keeps its owner's write and search bits.
    EXPECT_EQ(ModeOf(run.Path("app/locked")), c.locked) << c.umask;
    EXPECT_EQ(run.ReadText("app/locked/inside.txt"), "inside");
  }
  // The script runs.
  const std::string output = run.Path("app/out.txt");
  ASSERT_EQ(std::system(("'" + run.Path("app/run.sh") + "' >'" + output + "'").c_str()), 0);
  EXPECT_EQ(run.ReadText("app/out.txt"), "script ran\n");
  // The listing still shows the stored modes.
  RunResult v = run.Run({"-v"});
  EXPECT_NE(v.out.find("-rwxr-xr-x"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("-r--r--r--"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("dr-xr-xr-x"), std::string::npos) << v.out;
}

// A read-only directory that comes before its contents still takes them; DOS and Windows
// entries keep the attribute handling they always had.
TEST(NamesModesE2e, DirectoryFirstAndDosHostEntries) {
  Scratch s;
  EntryBlock dir = DirectoryEntry("ro");
  dir.attributes = 040500;
  EntryBlock inside = StoredFile("ro\\f.txt", "f");
  inside.attributes = 0100400;
  EntryBlock tool = StoredFile("tool", "#!/bin/sh\n");
  tool.attributes = 0100751;
  EntryBlock link = StoredFile("link", "target");
  link.attributes = 0120777;  // a link entry comes out as a plain file, never executable
  EntryBlock dos = StoredFile("dos.txt", "dos");
  dos.host_os = kHostWin32;
  dos.attributes = 0x20;
  EntryBlock dos_ro = StoredFile("dosro.txt", "dos");
  dos_ro.host_os = kHostWin32;
  dos_ro.attributes = 0x21;
  ASSERT_TRUE(s.MakeSfx({dir, inside, tool, link, dos, dos_ro}));
  RunResult r = s.Run({}, "", [] { umask(022); });
  EXPECT_EQ(r.exit_code, 0) << r.Both();
  EXPECT_EQ(ModeOf(s.Path("ro")), 0700u);
  EXPECT_EQ(ModeOf(s.Path("ro/f.txt")), 0400u);
  EXPECT_EQ(ModeOf(s.Path("tool")), 0751u & ~022u);
  EXPECT_EQ(ModeOf(s.Path("link")), 0644u);
  EXPECT_EQ(ModeOf(s.Path("dos.txt")), 0644u);
  EXPECT_EQ(ModeOf(s.Path("dosro.txt")), 0444u);
}

// Wide names that climb, are absolute, are "..", or use look-alike slashes stay inside.
TEST(NamesModesE2e, WideNamesCannotEscape) {
  Scratch s;
  auto wide = [](std::string narrow, std::u16string name, const std::string& content) {
    EntryBlock e = StoredFile(std::move(narrow), content);
    e.name_form = EntryBlock::NameForm::kEncoded;
    e.wide_name = std::move(name);
    return e;
  };
  auto utf8_field = [](std::string bytes, const std::string& content) {
    EntryBlock e = StoredFile(std::move(bytes), content);
    e.extra_flags = kFileUnicode;
    return e;
  };
  ASSERT_TRUE(s.MakeSfx({wide("a.txt", u"../../escaped1", "1"), wide("b.txt", u"/tmp/escaped2", "2"),
                         wide("c.txt", u"..", "3"), wide("d.txt", u"..\u2215..\u2215escaped4", "4"),
                         wide("e.txt", u"..\uFF0F..\uFF0Fescaped5", "5"),
                         utf8_field("..\xC0\xAF..\xC0\xAF" "escaped6", "6"), wide("f.txt", u"x/../../escaped7", "7")}));
  RunResult r = s.Run();
  EXPECT_TRUE(s.Escaped().empty()) << ::testing::PrintToString(s.Escaped()) << r.Both();
  const Tree tree = s.Tree();
  EXPECT_EQ(tree.at("escaped1"), "1");
  EXPECT_EQ(tree.at("tmp/escaped2"), "2");
  EXPECT_EQ(tree.at("..\u2215..\u2215escaped4"), "4");
  EXPECT_EQ(tree.at("..\uFF0F..\uFF0Fescaped5"), "5");
  EXPECT_EQ(tree.at("..\xC0\xAF..\xC0\xAF" "escaped6"), "6");
  EXPECT_EQ(tree.at("escaped7"), "7");
  // The entry named ".." has no name left: it cannot be created, and says so.
  EXPECT_NE(r.err.find("\nCannot create "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vyk::e2e
