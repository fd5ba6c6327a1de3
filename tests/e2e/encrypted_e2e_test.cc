// Password-protected entries and archives with encrypted headers, through real executables.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "e2e/sfx_runner.h"

namespace vyk::e2e {
namespace {

using Tree = std::map<std::string, std::string>;

const char kWrongPasswordMessage[] = "\nEncrypted file:  CRC failed in %s (password incorrect ?)";

std::string WrongPassword(const std::string& name) {
  std::string m = kWrongPasswordMessage;
  return m.replace(m.find("%s"), 2, name);
}

std::string Content(const std::string& name, size_t size) {
  std::string s;
  while (s.size() < size) s += name + " holds some text that compresses; ";
  s.resize(size);
  return s;
}

EntryBlock Encrypted(std::string name, const std::string& password, char method, int version,
                     size_t size = 40000) {
  EntryBlock e = StoredFile(name, Content(name, size));
  e.password = password;
  e.method = method;
  e.unp_ver = static_cast<uint8_t>(version);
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
      Scratch s;
      ASSERT_TRUE(s.MakeSfx({entry}));
      RunResult r = s.Run({}, "pass word\n");
      EXPECT_EQ(r.exit_code, 0) << label << r.Both();
      EXPECT_NE(r.err.find("\nEnter password for secret.txt: "), std::string::npos) << r.err;
      EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"secret.txt", Content("secret.txt", c.size)}}))) << label;
      EXPECT_EQ(r.Both().find("pass word"), std::string::npos) << "the password was shown";
    }
    {
      Scratch s;
      ASSERT_TRUE(s.MakeSfx({entry}));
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
  RunResult r = s.Run({}, "\n");
  EXPECT_EQ(r.exit_code, 1) << r.Both();
  EXPECT_TRUE(SameTree(s.Tree(), (Tree{{"plain.txt", "plain"}})));
  EXPECT_NE(r.out.find("\nTotal errors: 1"), std::string::npos) << r.out;
}

TEST(EncryptedE2e, ReuseQuestionAnswers) {
  struct Case {
    const char* input;
    int questions;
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
      EXPECT_TRUE(s.Tree().empty()) << version;
    }
  }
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
    const std::string tree = s.root() + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(tree + "/a.txt", Bytes(Content("a.txt", 70000)), false));
    ASSERT_TRUE(WriteFile(tree + "/sub/b.txt", Bytes(Content("b.txt", 300)), false));
    const std::string archive = s.root() + "/tree.vyk";
    const std::string command = std::string("'") + VYK_BUILD_DIR + "/vykpack' " + c.options + " '" + archive +
                                "' '" + tree + "' >/dev/null 2>&1 </dev/null";
    const int status = std::system(command.c_str());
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
