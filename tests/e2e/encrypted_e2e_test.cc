// Password-protected entries and archives with encrypted headers, through real executables.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "e2e/sfx_runner.h"

namespace vyk::e2e {
namespace {

using Tree = std::map<std::string, std::string>;

const char kWrongPasswordMessage[] = "\nEncrypted file:  CRC failed in %s (password incorrect ?)";

// Puts name in place of the template's %s, so a test can search stderr for the exact text. For
// "secret.txt" it returns "\nEncrypted file:  CRC failed in secret.txt (password incorrect ?)".
// The name must be spelled as the module prints it, such as tree\a.txt with a backslash.
std::string WrongPassword(const std::string& name) {
  std::string m = kWrongPasswordMessage;
  return m.replace(m.find("%s"), 2, name);
}

// Repeats a phrase built from the name until it is long enough, then cuts it to exactly size
// bytes. The result depends on nothing but the arguments, so tests call it again to get the
// expected file text. Content("secret.txt", 5) is "secre".
std::string Content(const std::string& name, size_t size) {
  std::string s;
  while (s.size() < size) s += name + " holds some text that compresses; ";
  s.resize(size);
  return s;
}

// The default size matters to callers: tests that leave it out compare the extracted files with
// Content(name, 40000), so both numbers must change together.
EntryBlock Encrypted(std::string name, const std::string& password, char method, int version,
                     size_t size = 40000) {
  EntryBlock e = StoredFile(name, Content(name, size));
  e.password = password;
  e.method = method;
  e.unp_ver = static_cast<uint8_t>(version);
  // The last salt byte is the name's length, so names of equal length, such as a.txt and b.txt,
  // get the same salt. SaltedEntries replaces it where the salts have to differ.
  e.salt = std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(name.size())};
  return e;
}

TEST(EncryptedE2e, RightPasswordExtractsAndAWrongOneLeavesNothing) {
  struct Case {
    char method;
    int version;
    size_t size;
  } cases[] = {{'0', 29, 40000}, {'0', 36, 1000}, {'3', 29, 40000}, {'3', 36, 70000}, {'0', 29, 5}};
  for (const Case& c : cases) {
    std::string label = std::string("method ") + c.method + " version " + std::to_string(c.version) +
                        " size " + std::to_string(c.size);
    EntryBlock entry = Encrypted("secret.txt", "pass word", c.method, c.version, c.size);
    {
      // Both halves of a case use the same entry but separate Scratch objects. A file left by the
      // successful run would otherwise spoil the check that a wrong password leaves nothing.
      Scratch s;
      ASSERT_TRUE(s.MakeSfx({entry}));
      RunResult r = s.Run({}, "pass word\n");
      EXPECT_EQ(r.exit_code, 0) << label << r.Both();
      EXPECT_NE(r.err.find("\nEnter password for secret.txt: "), std::string::npos) << r.err;
      // The parentheses around Tree{...} are needed: the preprocessor splits macro arguments at
      // commas that stand inside braces alone.
      EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"secret.txt", Content("secret.txt", c.size)}}))) << label;
      // The password contains a space, so the prompt's own word "password" cannot match this
      // search.
      EXPECT_EQ(r.Both().find("pass word"), std::string::npos) << "the password was shown";
    }
    {
      Scratch s;
      ASSERT_TRUE(s.MakeSfx({entry}));
      // Differs from the right password in the case of one letter, which must be enough to fail.
      RunResult r = s.Run({}, "Pass word\n");
      EXPECT_EQ(r.exit_code, 3) << label << r.Both();
      EXPECT_NE(r.err.find(WrongPassword("secret.txt")), std::string::npos) << label << r.err;
      EXPECT_TRUE(s.Tree().empty()) << label;
      RunResult t = s.Run({"-t"}, "Pass word\n");
      EXPECT_EQ(t.exit_code, 3) << label << t.Both();
    }
  }
}

TEST(EncryptedE2e, EmptyPasswordSkipsTheEntryWithAWarning) {
  Scratch s;
  ASSERT_TRUE(s.MakeSfx({Encrypted("a.txt", "pw", '0', 29), StoredFile("plain.txt", "plain")}));
  // The bare newline is an empty password for a.txt. That entry is left out and counted as one
  // error, while plain.txt, which needs no password, is still extracted.
  RunResult r = s.Run({}, "\n");
  EXPECT_EQ(r.exit_code, 1) << r.Both();
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"plain.txt", "plain"}})));
  EXPECT_NE(r.out.find("\nTotal errors: 1"), std::string::npos) << r.out;
}

TEST(EncryptedE2e, ReuseQuestionAnswers) {
  // Each row is a dialogue over three entries that share the password "pw". The first entry brings
  // a prompt, the later ones the reuse question. In "pw\nn\nbad\na\n", a.txt opens with pw, "n" at
  // b.txt brings a second prompt answered "bad", and "a" at c.txt keeps "bad", so a.txt alone is
  // extracted and the exit code is 3.
  struct Case {
    const char* input;
    int questions;
    // One for the first entry plus one for each "n" answered to the reuse question.
    int prompts;
    int exit_code;
    std::vector<std::string> extracted;
  } cases[] = {
      {"pw\ny\ny\n", 2, 1, 0, {"a.txt", "b.txt", "c.txt"}},
      {"pw\na\n", 1, 1, 0, {"a.txt", "b.txt", "c.txt"}},
      {"pw\nx\n\n", 2, 1, 0, {"a.txt", "b.txt", "c.txt"}},  // unmatched answers keep it
      {"pw\nn\npw\ny\n", 2, 2, 0, {"a.txt", "b.txt", "c.txt"}},
      {"pw\nn\nbad\na\n", 2, 2, 3, {"a.txt"}},  // the new, wrong password is kept for the rest
      {"bad\nn\npw\ny\n", 2, 2, 3, {"b.txt", "c.txt"}},
      {"pw\ny\n", 2, 1, 255, {"a.txt", "b.txt"}},  // end of input at the last question
  };
  for (const Case& c : cases) {
    Scratch s;
    ASSERT_TRUE(s.MakeSfx({Encrypted("a.txt", "pw", '3', 29), Encrypted("b.txt", "pw", '0', 29),
                           Encrypted("c.txt", "pw", '3', 36)}));
    RunResult r = s.Run({}, c.input);
    std::string label = std::string("input ") + c.input;
    EXPECT_EQ(r.exit_code, c.exit_code) << label << r.Both();
    EXPECT_EQ(Count(r.err, " - use current password ? [Y]es, [N]o, [A]ll "), c.questions) << label << r.err;
    EXPECT_EQ(Count(r.err, "\nEnter password for "), c.prompts) << label << r.err;
    Tree expected;
    for (const std::string& name : c.extracted) expected[name] = Content(name, 40000);
    EXPECT_TRUE(SameTree(s.Tree(), expected)) << label;
  }
  // The question names the entry.
  Scratch s;
  ASSERT_TRUE(s.MakeSfx({Encrypted("a.txt", "pw", '0', 29), Encrypted("b.txt", "pw", '0', 29)}));
  RunResult r = s.Run({}, "pw\ny\n");
  EXPECT_NE(r.err.find("\nb.txt - use current password ?"), std::string::npos) << r.err;
}

TEST(EncryptedE2e, EntriesWithDifferentPasswords) {
  Scratch s;
  ASSERT_TRUE(s.MakeSfx({Encrypted("a.txt", "one", '3', 29), Encrypted("b.txt", "two", '3', 29)}));
  // The "n" line is needed before "two": without it "two" would be read as the answer to the reuse
  // question, and an unmatched answer keeps the current password.
  RunResult r = s.Run({}, "one\nn\ntwo\n");
  EXPECT_EQ(r.exit_code, 0) << r.Both();
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"a.txt", Content("a.txt", 40000)}, {"b.txt", Content("b.txt", 40000)}})));
}

TEST(EncryptedE2e, SolidArchiveAsksOncePerSolidGroup) {
  MainHeaderBlock main;
  main.flags = kMainSolid;
  std::vector<EntryBlock> entries = {Encrypted("a.txt", "pw", '3', 29), Encrypted("b.txt", "pw", '3', 29),
                                     Encrypted("c.txt", "pw", '3', 29)};
  entries[1].solid = true;
  entries[2].solid = true;
  Tree all = {{"a.txt", Content("a.txt", 40000)}, {"b.txt", Content("b.txt", 40000)},
              {"c.txt", Content("c.txt", 40000)}};
  {
    Scratch s;
    ASSERT_TRUE(s.MakeSfx(entries, main));
    // The input holds the password and nothing more. A reuse question would meet the end of input
    // and end the run with 255, as the last row in ReuseQuestionAnswers shows.
    RunResult r = s.Run({}, "pw\n");
    EXPECT_EQ(r.exit_code, 0) << r.Both();
    EXPECT_EQ(Count(r.err, "use current password"), 0) << r.err;
    EXPECT_EQ(Count(r.err, "\nEnter password for "), 1) << r.err;
    EXPECT_TRUE(SameTree(s.Tree(), all));
  }
  {
    // A new solid group (the solid flag clear again) is asked about.
    entries[2].solid = false;
    Scratch s;
    ASSERT_TRUE(s.MakeSfx(entries, main));
    RunResult r = s.Run({"-t"}, "pw\ny\n");
    EXPECT_EQ(r.exit_code, 0) << r.Both();
    // Together with the next check this proves that the single question belongs to c.txt: b.txt
    // still continues the group of a.txt and is not asked about.
    EXPECT_EQ(Count(r.err, "\nc.txt - use current password ?"), 1) << r.err;
    EXPECT_EQ(Count(r.err, "use current password"), 1) << r.err;
  }
}

TEST(EncryptedE2e, EncryptedHeaders) {
  for (int version : {29, 36}) {
    MainHeaderBlock main;
    main.flags = kMainPassword;
    main.header_password = "hpw";
    main.encrypt_version = static_cast<uint8_t>(version);
    std::vector<EntryBlock> entries = {StoredFile("plain.txt", "plain"), Encrypted("enc.txt", "hpw", '3', version)};
    {
      // The header password also opens the entries, without a further question.
      Scratch s;
      ASSERT_TRUE(s.MakeSfx(entries, main));
      RunResult r = s.Run({}, "hpw\n");
      EXPECT_EQ(r.exit_code, 0) << version << r.Both();
      // The prompt is expected with the bare file name, whereas the wrong-password message further
      // down is expected with the text of s.exe().
      EXPECT_NE(r.err.find("\nEnter password for sfx.exe: "), std::string::npos) << r.err;
      EXPECT_EQ(Count(r.err, "\nEnter password for "), 1) << r.err;
      EXPECT_EQ(r.err.find("use current password"), std::string::npos) << r.err;
      EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"plain.txt", "plain"}, {"enc.txt", Content("enc.txt", 40000)}}))) << version;
    }
    {
      Scratch s;
      ASSERT_TRUE(s.MakeSfx(entries, main));
      RunResult r = s.Run({}, "nope\n");
      EXPECT_EQ(r.exit_code, 3) << version << r.Both();
      EXPECT_NE(r.err.find(WrongPassword(s.exe())), std::string::npos) << r.err;
      // Even plain.txt, which has no password of its own, must be missing, because its header
      // cannot be read without the header password.
      EXPECT_TRUE(s.Tree().empty()) << version;
    }
  }
}


// Many salted entries: the keys of coming entries derive on other cores. Everything the user
// sees must be as on a single core, where nothing is derived ahead: the same prompts, messages,
// order, exit code and files, for right and wrong passwords, a quit at a question, a truncated
// archive and encrypted headers.
void RunOnOneCore() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  // Process id 0 means the caller. Run gets this function as its preparation step for the child,
  // so the test process keeps its own cores. On Linux the affinity mask survives exec and is
  // inherited by new threads, so it also holds for threads the module starts.
  sched_setaffinity(0, sizeof(one), &one);
}

// Methods repeat every three entries and versions every two, so six entries in a row cover the
// four combinations. Entry 5, for example, is e5.txt with method '0', version 29 and 100 + 37 * 5
// = 285 bytes.
std::vector<EntryBlock> SaltedEntries(int count, const std::string& password) {
  std::vector<EntryBlock> entries;
  for (int i = 0; i < count; ++i) {
    const std::string name = "e" + std::to_string(i) + ".txt";
    EntryBlock e = Encrypted(name, password, i % 3 == 0 ? '3' : '0', i % 2 == 0 ? 36 : 29, 100 + 37 * i);
    // The index in the first two bytes makes the salts distinct, so no entry can reuse the key of
    // another. With the salt from Encrypted, e10.txt to e39.txt would share one.
    e.salt = std::array<uint8_t, 8>{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0xA5, 3, 4, 5, 6, 7};
    entries.push_back(e);
  }
  return entries;
}

TEST(EncryptedE2e, KeysDerivedAheadChangeNothingTheUserSees) {
  const std::vector<uint8_t> plain = BuildArchive(SaltedEntries(40, "pw"));
  ArchiveWriter cut_writer;
  for (const EntryBlock& e : SaltedEntries(40, "pw")) cut_writer.AddFile(e);
  cut_writer.AddEnd();
  std::vector<uint8_t> truncated = cut_writer.Finish();
  // One block comes before the entries, so index 25 is e24.txt. The cut keeps that entry's header
  // and 8 bytes of its data, and leaves e0.txt to e23.txt whole.
  truncated.resize(cut_writer.blocks()[25].data_offset + 8);  // inside entry 24's data
  MainHeaderBlock main;
  main.flags = kMainPassword;
  main.header_password = "pw";
  main.encrypt_version = 36;
  const std::vector<uint8_t> headers_encrypted = BuildArchive(SaltedEntries(20, "pw"), main);
  // Hostile archives: thousands of salted entries whose keys are never needed (the data is not
  // even encrypted), behind a question answered "Quit" or behind an authenticity block.
  std::vector<EntryBlock> many = SaltedEntries(4, "pw");
  for (int i = 0; i < 3000; ++i) {
    EntryBlock e = StoredFile("x" + std::to_string(i), "x");
    e.password = "pw";
    // The index needs two bytes here, since 3000 exceeds 255. The third byte, 0x3C, keeps these
    // salts apart from those of SaltedEntries, which have 0xA5 there.
    e.salt = std::array<uint8_t, 8>{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x3C, 0, 0, 0, 0, 1};
    e.packed_data = std::vector<uint8_t>(16, 0x77);
    many.push_back(e);
  }
  const std::vector<uint8_t> many_salts = BuildArchive(many);
  // Changes the list in place, so many_salts has to be built before this. Position 4 is directly
  // behind the four real entries and ahead of the 3000 others.
  many.insert(many.begin() + 4, AvBlock());
  const std::vector<uint8_t> many_behind_av = BuildArchive(many);
  std::vector<EntryBlock> with_damage = SaltedEntries(12, "pw");
  with_damage[5].header_crc_override = 0x1234;
  const std::vector<uint8_t> damaged = BuildArchive(with_damage);
  struct Case {
    const char* label;
    // A reference, so the vectors above must stay alive and unchanged while the cases run.
    const std::vector<uint8_t>& archive;
    std::vector<std::string> args;
    // Answers in the order they are asked for. In "pw\ny\nn\nbad\na\n", pw opens e0.txt, "y" keeps
    // it for e1.txt, "n" at e2.txt brings a new prompt, "bad" is entered there and "a" keeps it
    // for the rest, hence exit code 3.
    const char* input;
    const char* existing;  // a file in the way, or nullptr
    int exit_code;
  } cases[] = {
      {"extract", plain, {}, "pw\na\n", nullptr, 0},
      {"test", plain, {"-t"}, "pw\na\n", nullptr, 0},
      {"wrong password", plain, {}, "bad\na\n", nullptr, 3},
      {"asked each time, a new password at the third", plain, {"-t"}, "pw\ny\nn\nbad\na\n", nullptr, 3},
      {"quit at the overwrite question", plain, {}, "pw\na\nq\n", "e7.txt", 255},
      {"truncated", truncated, {}, "pw\na\n", nullptr, 3},
      {"a damaged header", damaged, {}, "pw\na\n", nullptr, 1},
      {"quit before thousands of salts", many_salts, {}, "pw\na\nq\n", "e3.txt", 255},
      {"an authenticity block before thousands of salts", many_behind_av, {"-t"}, "pw\na\n", nullptr, 0},
      {"encrypted headers", headers_encrypted, {}, "pw\n", nullptr, 0},
      {"encrypted headers, wrong password", headers_encrypted, {}, "bad\n", nullptr, 3},
  };
  for (const Case& c : cases) {
    RunResult results[2];
    Tree trees[2];
    // Pass 0 runs with the cores as they are, pass 1 pinned to one. Results are kept outside the
    // loop because each Scratch ends with its pass.
    for (int one_core = 0; one_core < 2; ++one_core) {
      Scratch s;
      ASSERT_TRUE(s.MakeSfx(c.archive));
      if (c.existing != nullptr) {
        ASSERT_TRUE(s.WriteText(c.existing, "old"));
      }
      results[one_core] = s.Run(c.args, c.input, one_core ? RunOnOneCore : nullptr);
      trees[one_core] = s.Tree();
      // Messages may name the executable, whose scratch directory differs between the runs.
      for (std::string* text : {&results[one_core].out, &results[one_core].err}) {
        // Replaces each occurrence, as the path may appear several times in one output. Without
        // this the comparison of the two runs would fail on the directory name alone.
        for (size_t at = text->find(s.root()); at != std::string::npos; at = text->find(s.root())) {
          text->replace(at, s.root().size(), "<root>");
        }
      }
    }
    // The table's exit code is checked against the first run; the second is tied to it by the
    // equality checks below. The trees are compared with each other, not with a fixed listing.
    EXPECT_EQ(results[0].exit_code, c.exit_code) << c.label << results[0].Both();
    EXPECT_EQ(results[0].signal, 0) << c.label;
    EXPECT_EQ(results[0].exit_code, results[1].exit_code) << c.label;
    EXPECT_EQ(results[0].out, results[1].out) << c.label;
    EXPECT_EQ(results[0].err, results[1].err) << c.label;
    EXPECT_TRUE(SameTree(trees[0], trees[1])) << c.label;
  }
}

TEST(EncryptedE2e, UserBreakWhileKeysDeriveAhead) {
  Scratch s;
  ASSERT_TRUE(s.MakeSfx(SaltedEntries(200, "pw")));
  RunResult r = s.Run({"-t"}, "pw\na\n", nullptr, [](pid_t pid, const Scratch::OutputWaiter& wait) {
    // By the time e3.txt is tested, "a" has settled the reuse question, so the signal arrives
    // during work and not at a prompt. Most of the 200 entries are still to come.
    if (wait("\nTesting     e3.txt")) kill(pid, SIGINT);
  });
  EXPECT_EQ(r.exit_code, 255) << r.Both();
  EXPECT_NE(r.out.find("\nUser break\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("All OK"), std::string::npos) << r.out;
}

// The writer's command line and the module agree: a tree packed with vykpack's -p and -hp, in
// both versions and solid or not, extracts with the right password and leaves nothing with a
// wrong one.
TEST(EncryptedE2e, ArchivesFromTheCommandLineWriter) {
  struct Case {
    const char* options;
    bool headers_encrypted;
  } cases[] = {
      {"-pSecret7 -m3", false}, {"-pSecret7 -m0 --ver=36", false},
      {"-hpSecret7 -s -m3", true}, {"-hpSecret7 -m5 --ver=36", true},
  };
  for (const Case& c : cases) {
    Scratch s;
    // The source tree and the archive lie outside the directory that s.Tree() lists; otherwise
    // they would show up in the comparison and stand in the way of the extraction.
    const std::string tree = s.root() + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(tree + "/a.txt", Bytes(Content("a.txt", 70000)), false));
    ASSERT_TRUE(WriteFile(tree + "/sub/b.txt", Bytes(Content("b.txt", 300)), false));
    const std::string archive = s.root() + "/tree.vyk";
    // The paths are quoted for the shell, but the options are not, so that "-pSecret7 -m3" splits
    // into two arguments. Input from /dev/null keeps the writer from waiting for an answer.
    const std::string command = std::string("'") + VYK_BUILD_DIR + "/vykpack' " + c.options + " '" + archive +
                                "' '" + tree + "' >/dev/null 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, so WEXITSTATUS has a meaning only after WIFEXITED has
    // held.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.options;
    ASSERT_TRUE(s.MakeSfx(ReadFileBytes(archive))) << c.options;
    const Tree expected = {{"tree", "<dir>"}, {"tree/a.txt", Content("a.txt", 70000)},
                           {"tree/sub", "<dir>"}, {"tree/sub/b.txt", Content("b.txt", 300)}};
    {
      // One password for everything: asked once (for the headers or the first entry), then the
      // reuse question is answered "All".
      RunResult r = s.Run({}, "Secret7\nA\n");
      EXPECT_EQ(r.exit_code, 0) << c.options << r.Both();
      EXPECT_TRUE(SameTree(s.Tree(), expected)) << c.options << r.Both();
    }
    // A second Scratch, since s now holds the extracted files. The archive itself still lies under
    // the root of s, so s has to outlive this step.
    Scratch wrong;
    ASSERT_TRUE(wrong.MakeSfx(ReadFileBytes(archive)));
    RunResult r = wrong.Run({}, "secret7\nA\n");
    EXPECT_EQ(r.exit_code, 3) << c.options << r.Both();
    if (c.headers_encrypted) {
      EXPECT_NE(r.err.find(WrongPassword(wrong.exe())), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(WrongPassword("tree\\a.txt")), std::string::npos) << r.err;
    }
    // Directory entries carry no data and are not encrypted: only they may appear.
    const Tree left = c.headers_encrypted ? Tree{} : Tree{{"tree", "<dir>"}, {"tree/sub", "<dir>"}};
    EXPECT_TRUE(SameTree(wrong.Tree(), left)) << c.options << r.Both();
  }
}

}  // namespace
}  // namespace vyk::e2e
