// Finding the archive, the main header checks, the leading-block scan, and every damaged-header
// path of the reader.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "archive/archive_fixture.h"
#include "archive/position_guard.h"

namespace vyk {
namespace {

using testing_support::Capture;
using testing_support::Captured;
using testing_support::Concat;
using testing_support::FakeModule;
using testing_support::OpenedArchive;

// The first file block of this archive starts at 20, behind the 7-byte mark and the 13-byte main
// header. The fixed positions in the tests below rest on that sum.
std::vector<uint8_t> SmallArchive() { return BuildArchive({StoredFile("one", "1"), StoredFile("two", "22")}); }

TEST(LocateArchive, MarkAtStart) {
  OpenedArchive a(SmallArchive());
  ASSERT_TRUE(a.archive.LocateArchive(false));
  EXPECT_EQ(a.archive.start_offset, 0u);
  EXPECT_EQ(a.archive.current_block_pos, 7);  // the main header
  // Locating reads the main header and leaves the file at the block behind it, while
  // current_block_pos still names the main header until ReadNextHeader moves it on.
  EXPECT_EQ(a.archive.Tell(), 20);
  ASSERT_GT(a.archive.ReadNextHeader(), 0);
  EXPECT_EQ(a.archive.current_block_pos, 20);
  EXPECT_STREQ(a.archive.file_header.file_name, "one");
}

TEST(LocateArchive, MarkBehindModule) {
  // The first and last sizes are the edges of the range: 6 and 0x80000 - 15, one step outside on
  // either side, must fail in the next test.
  const size_t module_sizes[] = {7, 1000, 0x80000 - 16};
  for (size_t n : module_sizes) {
    OpenedArchive a(MakeSfx(FakeModule(n), SmallArchive()));
    ASSERT_TRUE(a.archive.LocateArchive(false)) << n;
    EXPECT_EQ(a.archive.start_offset, n);
    ASSERT_GT(a.archive.ReadNextHeader(), 0);
    // Block positions count from the start of the file, not from the mark: with a module of 1000
    // bytes the first entry is at 1020.
    EXPECT_EQ(a.archive.current_block_pos, static_cast<int64_t>(n + 20));
    EXPECT_STREQ(a.archive.file_header.file_name, "one");
  }
}

TEST(LocateArchive, MarkOutsideTheSearchIsNotFound) {
  // Offsets 1 to 6 lie inside the first seven bytes; past the window's last full position the
  // mark is cut off by the single read.
  const size_t module_sizes[] = {1, 6, 0x80000 - 15, 0x80000 + 100};
  for (size_t n : module_sizes) {
    // The archive behind the module is intact, so only the offset of its mark can make the search
    // fail.
    OpenedArchive a(Concat(FakeModule(n), SmallArchive()));
    EXPECT_FALSE(a.archive.LocateArchive(false)) << n;
  }
}

TEST(LocateArchive, NoArchiveAtAll) {
  // An empty file, one shorter than the 7-byte mark, and a longer one that holds no mark.
  const std::vector<uint8_t> inputs[] = {{}, {0x56, 0x79, 0x6B}, FakeModule(5000)};
  for (const auto& bytes : inputs) {
    OpenedArchive a(bytes);
    // Finding nothing is an ordinary answer, even when corrupt headers are accepted: no message,
    // and the exit code stays at success. Reporting it as an error is left to RequireArchive.
    Captured io = Capture([&] { EXPECT_FALSE(a.archive.LocateArchive(true)); });
    EXPECT_EQ(io.err, "");
    EXPECT_EQ(Errors().exit_code(), RC_SUCCESS);
  }
}

TEST(LocateArchive, FirstMarkWins) {
  // A module that carries a second, later archive: the first occurrence is taken.
  std::vector<uint8_t> first = BuildArchive({StoredFile("first", "1")});
  std::vector<uint8_t> bytes = Concat(Concat(FakeModule(100), first), BuildArchive({StoredFile("second", "2")}));
  OpenedArchive a(bytes);
  ASSERT_TRUE(a.archive.LocateArchive(false));
  // The first mark follows 100 module bytes. The name check below shows that the walk, too, starts
  // from this archive and not the later one.
  EXPECT_EQ(a.archive.start_offset, 100u);
  ASSERT_GT(a.archive.ReadNextHeader(), 0);
  EXPECT_STREQ(a.archive.file_header.file_name, "first");
}

TEST(LocateArchive, CorruptMainHeader) {
  MainHeaderBlock main;
  main.header_crc_override = 0x1234;
  // The argument decides whether a main header with a bad checksum is tolerated. The message
  // appears in both cases, and the exit code stays at success in both.
  for (bool accept : {false, true}) {
    OpenedArchive a(BuildArchive({StoredFile("one", "1")}, main));
    Captured io = Capture([&] { EXPECT_EQ(a.archive.LocateArchive(accept), accept); });
    EXPECT_EQ(io.err, "\nThe archive header is corrupt");
    EXPECT_EQ(Errors().exit_code(), RC_SUCCESS);
    if (accept) {
      // Accepting the header must leave a usable position: its size is intact, so the first entry
      // is still found.
      ASSERT_GT(a.archive.ReadNextHeader(), 0);
      EXPECT_STREQ(a.archive.file_header.file_name, "one");
    }
  }
}

TEST(LocateArchive, NothingBehindTheMarkIsNoArchive) {
  // The file ends where the main header would begin. Accepting corrupt headers does not extend to
  // a header that is absent.
  std::vector<uint8_t> mark(kArchiveMark, kArchiveMark + 7);
  OpenedArchive a(mark);
  EXPECT_FALSE(a.archive.LocateArchive(true));
}

TEST(LocateArchive, EncryptionVersionAbove36) {
  MainHeaderBlock main;
  main.encrypt_version = 37;
  OpenedArchive a(BuildArchive({StoredFile("one", "1")}, main));
  // Unlike a bad checksum, this version is refused even with the argument true. Nothing is written
  // to standard error, yet the exit code becomes a warning.
  Captured io = Capture([&] { EXPECT_FALSE(a.archive.LocateArchive(true)); });
  EXPECT_EQ(io.err, "");
  EXPECT_EQ(Errors().exit_code(), RC_WARNING);
}

TEST(LocateArchive, OldCommentInsideMainHeader) {
  // The checksum covers the 13 fixed bytes only, and the walk resumes after the full header.
  MainHeaderBlock main;
  main.flags = kMainComment;
  main.embedded = OldCommentBlock("an old comment");
  OpenedArchive a(BuildArchive({StoredFile("one", "1")}, main));
  ASSERT_TRUE(a.archive.LocateArchive(false));
  EXPECT_TRUE(a.archive.comment_present);
  // The header size includes the embedded comment, so the first block lies at 7 + head_size and no
  // longer at 20. The next check makes sure the comment really was counted.
  EXPECT_EQ(a.archive.Tell(), 7 + a.archive.main_header.head_size);
  EXPECT_GT(a.archive.main_header.head_size, 13);
  ASSERT_GT(a.archive.ReadNextHeader(), 0);
  EXPECT_STREQ(a.archive.file_header.file_name, "one");
}

TEST(LocateArchive, LeadingBlocksScan) {
  struct Case {
    const char* label;
    std::vector<EntryBlock> entries;
    uint16_t main_flags;
    bool comment;
    bool not_first;
  };
  EntryBlock continued = StoredFile("cont", "abc");
  continued.split_before = true;
  EntryBlock old_entry = StoredFile("old", "abc");
  // Compare this entry's case with volume_without_first_flag: there the missing flag marks a later
  // volume, while with unpack version 20 it does not.
  old_entry.unp_ver = 20;
  EntryBlock split_stream = StreamBlock(u"s");
  split_stream.split_before = true;
  // Each row gives a label, the blocks, the main header flags, and the expected comment_present
  // and not_first_volume. The first two rows differ only in order: a comment counts when it stands
  // before the first file entry.
  const Case cases[] = {
      {"comment_block", {CommentBlock("hi"), StoredFile("a", "1")}, 0, true, false},
      {"comment_after_file_not_seen", {StoredFile("a", "1"), CommentBlock("hi")}, 0, false, false},
      {"continued_entry", {continued}, kMainVolume, false, true},
      {"volume_without_first_flag", {StoredFile("a", "1")}, kMainVolume, false, true},
      {"first_volume", {StoredFile("a", "1")}, kMainVolume | kMainFirstVolume, false, false},
      {"old_entry_in_volume", {old_entry}, kMainVolume, false, false},
      {"data_block_in_volume", {StreamBlock(u"s"), StoredFile("a", "1")}, kMainVolume, false, true},
      {"split_data_block", {split_stream, StoredFile("a", "1")}, 0, false, true},
  };
  for (const Case& c : cases) {
    MainHeaderBlock main;
    main.flags = c.main_flags;
    OpenedArchive a(BuildArchive(c.entries, main));
    ASSERT_TRUE(a.archive.LocateArchive(false)) << c.label;
    EXPECT_EQ(a.archive.comment_present, c.comment) << c.label;
    EXPECT_EQ(a.archive.not_first_volume, c.not_first) << c.label;
    // The name is expected to be empty only for a volume that is not the first. The
    // split_data_block row has main flags 0, so it expects a name although not_first is true.
    EXPECT_EQ(a.archive.first_volume_name[0] != 0, !(c.main_flags & kMainVolume) || !c.not_first) << c.label;
    // Positions and the file are back behind the main header.
    EXPECT_EQ(a.archive.Tell(), 20) << c.label;
    EXPECT_EQ(a.archive.current_block_pos, 7) << c.label;
    EXPECT_EQ(a.archive.next_block_pos, 20) << c.label;
  }
}

TEST(ReadNextHeader, CorruptFileHeaderNamesEntryAndWalkGoesOn) {
  EntryBlock bad = StoredFile("dir/bad.txt", "xyz");
  // Only the stored checksum is wrong; name and sizes are intact, which is why the reader can
  // still name the entry and step over it to the next.
  bad.header_crc_override = 0xBAD0;
  OpenedArchive a(BuildArchive({bad, StoredFile("good", "1")}));
  ASSERT_TRUE(a.archive.LocateArchive(false));
  Captured io = Capture([&] {
    ASSERT_GT(a.archive.ReadNextHeader(), 0);
    EXPECT_TRUE(a.archive.damaged_header);
    // The name written with a forward slash comes back with a backslash, and the message below
    // shows it in that form too.
    EXPECT_STREQ(a.archive.file_header.file_name, "dir\\bad.txt");
    // A damaged header still sets the next position, so the walk continues and the run ends with a
    // warning instead of stopping here.
    a.archive.SkipToNextBlock();
    ASSERT_GT(a.archive.ReadNextHeader(), 0);
    EXPECT_STREQ(a.archive.file_header.file_name, "good");
  });
  EXPECT_EQ(io.err, "\ndir\\bad.txt - the file header is corrupt");
  EXPECT_EQ(Errors().exit_code(), RC_WARNING);
}

TEST(ReadNextHeader, CorruptDataHeaderGetsMarkedName) {
  EntryBlock bad = CommentBlock("text");
  bad.header_crc_override = 0xBAD0;
  OpenedArchive a(BuildArchive({StoredFile("a", "1"), bad}));
  ASSERT_TRUE(a.archive.LocateArchive(false));
  // Locating has already left the file at the first block, so this skip stays in place. The second
  // one, after the entry has been read, is what moves on to the comment block.
  a.archive.SkipToNextBlock();
  ASSERT_GT(a.archive.ReadNextHeader(), 0);
  a.archive.SkipToNextBlock();
  Captured io = Capture([&] { ASSERT_GT(a.archive.ReadNextHeader(), 0); });
  // The block's own name is kept and marked, and the same marked text appears in the message.
  EXPECT_STREQ(a.archive.data_header.file_name, "CMT- ???");
  EXPECT_EQ(io.err, "\nCMT- ??? - the file header is corrupt");
  EXPECT_EQ(Errors().exit_code(), RC_WARNING);
}

TEST(ReadNextHeader, PartialChecksumLeavesTrailingBytesUncovered) {
  // Trailing bytes changed after writing do not matter with the partial flag, and do without it.
  for (bool partial : {true, false}) {
    EntryBlock e = StoredFile("p", "data");
    e.partial_checksum = partial;
    e.trailing_header_bytes = {1, 2, 3, 4};
    ArchiveWriter w;
    w.AddFile(e);
    w.AddEnd();
    std::vector<uint8_t> bytes = w.Finish();
    // Index 1 is the file block in the writer's list; the assertion below confirms it before its
    // bytes are changed.
    const BlockInfo& file = w.blocks()[1];
    ASSERT_EQ(file.type, kFileHead);
    // This hits the last of the four trailing bytes, turning 4 into 0xFB. The checksum was stored
    // earlier and is not recomputed, so only a reader that covers these bytes can notice.
    bytes[file.header_offset + file.header_size - 1] ^= 0xFF;
    OpenedArchive a(bytes);
    ASSERT_TRUE(a.archive.LocateArchive(false));
    Captured io = Capture([&] { ASSERT_GT(a.archive.ReadNextHeader(), 0); });
    EXPECT_EQ(a.archive.damaged_header, !partial) << partial;
    EXPECT_EQ(io.err.empty(), partial) << io.err;
  }
}

TEST(ReadNextHeader, HeaderSizeBelowSeven) {
  EntryBlock bad = StoredFile("x", "1");
  bad.head_size_override = 6;
  OpenedArchive a(BuildArchive({bad}));
  ASSERT_TRUE(a.archive.LocateArchive(false));
  Captured io = Capture([&] { EXPECT_EQ(a.archive.ReadNextHeader(), 0); });
  EXPECT_EQ(io.err, "\n??? - the file header is corrupt");
  EXPECT_TRUE(a.archive.damaged_header);
  EXPECT_EQ(Errors().exit_code(), RC_CRC);
}

TEST(ReadNextHeader, NextPositionThatWouldOverflowIsCorrupt) {
  EntryBlock bad = StoredFile("x", "1");
  // This is 2^64 - 16. Added to the block position 20 it wraps round to 4, so without a check the
  // walk could step backwards and read the same blocks again.
  bad.pack_size_override = 0xFFFFFFFFFFFFFFF0ull;
  OpenedArchive a(BuildArchive({bad}));
  ASSERT_TRUE(a.archive.LocateArchive(false));
  Captured io = Capture([&] { EXPECT_EQ(a.archive.ReadNextHeader(), 0); });
  EXPECT_EQ(io.err, "\n??? - the file header is corrupt");
  EXPECT_EQ(Errors().exit_code(), RC_CRC);
}

TEST(ReadNextHeader, TruncatedArchive) {
  std::vector<uint8_t> bytes = BuildArchive({StoredFile("a", "1"), StoredFile("big", std::string(1000, 'b'))});
  bytes.resize(bytes.size() - 500);  // cuts the data of "big" and the end block
  OpenedArchive a(bytes);
  ASSERT_TRUE(a.archive.LocateArchive(false));
  Captured io = Capture([&] {
    // The cut removes 500 bytes, fewer than the 1000 data bytes of "big", so both headers survive
    // and both entries are counted. The loss is reported once, as a warning.
    int names = 0;
    while (a.archive.ReadNextHeader() > 0) {
      ++names;
      a.archive.SkipToNextBlock();
    }
    EXPECT_EQ(names, 2);
  });
  EXPECT_EQ(io.err, "\nUnexpected end of archive");
  EXPECT_EQ(Errors().exit_code(), RC_WARNING);
}

TEST(ReadNextHeader, MissingEndBlockEndsQuietly) {
  ArchiveWriter w;
  w.AddFile(StoredFile("a", "1"));
  // Without AddEnd the file stops exactly behind the data of "a". Ending there is normal, unlike
  // in TruncatedArchive, where the next position lies beyond the end of the file.
  OpenedArchive a(w.Finish());
  ASSERT_TRUE(a.archive.LocateArchive(false));
  Captured io = Capture([&] {
    ASSERT_GT(a.archive.ReadNextHeader(), 0);
    a.archive.SkipToNextBlock();
    EXPECT_EQ(a.archive.ReadNextHeader(), 0);
  });
  EXPECT_EQ(io.err, "");
  EXPECT_EQ(Errors().exit_code(), RC_SUCCESS);
}

TEST(ReadNextHeader, ShortHeaderReadsAsZero) {
  // A header that claims more bytes than the file holds: the missing fields are zero.
  ArchiveWriter w;
  w.AddFile(StoredFile("name", ""));
  std::vector<uint8_t> bytes = w.Finish();
  ASSERT_EQ(w.blocks()[1].type, kFileHead);
  bytes.resize(w.blocks()[1].header_offset + 20);  // ends inside the fixed fields
  OpenedArchive a(bytes);
  ASSERT_TRUE(a.archive.LocateArchive(false));
  // The cut header is still returned as a block with a positive result; the damage shows only in
  // the message.
  Captured io = Capture([&] { EXPECT_GT(a.archive.ReadNextHeader(), 0); });
  EXPECT_EQ(a.archive.file_header.file_time, 0u);
  EXPECT_EQ(a.archive.file_header.name_size, 0u);
  EXPECT_STREQ(a.archive.file_header.file_name, "");
  // The name is empty because its size reads as zero, so the message starts with the space that
  // would follow a name.
  EXPECT_EQ(io.err, "\n - the file header is corrupt");
}

TEST(Walkers, FindBlockOfTypeAndNamedDataBlock) {
  std::vector<EntryBlock> entries = {StoredFile("a", "1"), StreamBlock(u"s1"), CommentBlock("c"),
                                     StoredFile("b", "2")};
  {
    OpenedArchive a(BuildArchive(entries));
    ASSERT_TRUE(a.archive.LocateArchive(false));
    EXPECT_GT(a.archive.FindNamedDataBlock("CMT"), 0);
    EXPECT_STREQ(a.archive.data_header.file_name, "CMT");
    // Steps over the block just found, data included, so that the next search starts with the one
    // behind it.
    a.archive.SkipToNextBlock();
    EXPECT_GT(a.archive.FindBlockOfType(kFileHead), 0);
    // Searches only go forward: "a" was passed on the way to the comment, so the next file entry
    // is "b".
    EXPECT_STREQ(a.archive.file_header.file_name, "b");
    a.archive.SkipToNextBlock();
    EXPECT_EQ(a.archive.FindBlockOfType(kFileHead), 0);  // stops at the end block
  }
  {
    OpenedArchive a(BuildArchive(entries));
    ASSERT_TRUE(a.archive.LocateArchive(false));
    // Each search in these separate scopes opens the archive afresh, because a failed one has
    // already walked to the end.
    EXPECT_EQ(a.archive.FindNamedDataBlock("cmt"), 0);  // names are case-sensitive
  }
  {
    OpenedArchive a(BuildArchive(entries));
    ASSERT_TRUE(a.archive.LocateArchive(false));
    // The end block stops a search for another type, but it counts as a match when it is the type
    // asked for.
    EXPECT_GT(a.archive.FindBlockOfType(kEndArcHead), 0);
    EXPECT_EQ(a.archive.current_block_type, kEndArcHead);
  }
}

TEST(Walkers, RequireArchiveEndsTheRun) {
  // The statement runs in a child process, so ending the run does not end the tests. The pattern
  // is matched against the child's standard error; vyk_arch_ is part of the name TempFile gives
  // the file.
  EXPECT_EXIT(
      {
        OpenedArchive a(FakeModule(100));
        a.archive.RequireArchive(true);
      },
      ::testing::ExitedWithCode(2), "\nERROR: Bad archive .*vyk_arch_.*\n");
}

TEST(Entries, DirectoryVolumeLabelAndNormalisedAttributes) {
  struct Case {
    uint8_t host;
    uint32_t attr;
    bool directory;
    bool label;
    uint32_t normalised;
  };
  // Columns are host, raw attributes, directory, label and normalised attributes. The value 0x08
  // is a label for host 0 but not for host 3, where it becomes 0x20. For hosts 3 and 5, 0x41ED of
  // a directory becomes 0x10 and 0x81A4 of a plain entry becomes 0x20.
  const Case cases[] = {
      {0, 0x08, false, true, 0x08},      {2, 0x28, false, true, 0x28},    {3, 0x08, false, false, 0x20},
      {3, 0x41ED, true, false, 0x10},    {5, 0x81A4, false, false, 0x20}, {0, 0x10, true, false, 0x10},
  };
  for (const Case& c : cases) {
    EntryBlock e = StoredFile("x", "");
    e.host_os = c.host;
    e.attributes = c.attr;
    e.directory = c.directory;
    OpenedArchive a(BuildArchive({e}));
    ASSERT_TRUE(a.archive.LocateArchive(false));
    ASSERT_GT(a.archive.ReadNextHeader(), 0);
    EXPECT_EQ(a.archive.IsDirectory(), c.directory);
    EXPECT_EQ(a.archive.IsVolumeLabel(), c.label);
    // Rewrites file_attr in place, so the two queries above are made while it still holds the raw
    // value.
    a.archive.NormaliseAttributes();
    EXPECT_EQ(a.archive.file_header.file_attr, c.normalised) << int(c.host);
  }
}

TEST(PositionGuardTest, RestoresUnlessClosed) {
  OpenedArchive a(SmallArchive());
  a.archive.Seek(5, kSeekSet);
  {
    PositionGuard guard(a.archive);
    // The guard was created at 5, so leaving the scope must undo this move.
    a.archive.Seek(30, kSeekSet);
  }
  EXPECT_EQ(a.archive.Tell(), 5);
  {
    PositionGuard guard(a.archive);
    // Closing cancels the restore for good: the archive is open again when the guard goes, yet the
    // position stays at 9 and is not put back to 5.
    a.archive.Close();
    ASSERT_TRUE(a.archive.Open(a.file.path().c_str()));
    a.archive.Seek(9, kSeekSet);
  }
  EXPECT_EQ(a.archive.Tell(), 9);
}

TEST(HostileInput, MutatedArchivesAlwaysEndTheWalk) {
  // Random byte damage anywhere behind the mark: the walk must end (every accepted header
  // advances) without touching memory outside the buffers, whatever the headers claim.
  EntryBlock utf = StoredFile("", "u");
  utf.name_form = EntryBlock::NameForm::kEncoded;
  utf.name = "ab";
  utf.wide_name = u"\u0430b";
  EntryBlock ext = StoredFile("e", "12345");
  ext.ext_times = ExtTimes{};
  ext.ext_times->mtime.present = true;
  ext.ext_times->mtime.fraction = 77;
  // The mix puts a comment, an encoded name, extended times, a stream and a directory within reach
  // of the damage, so that different header forms get hit.
  const std::vector<uint8_t> base =
      BuildArchive({CommentBlock("comment"), utf, ext, StreamBlock(u"stream"), DirectoryEntry("d")});
  // A fixed seed repeats the same 400 rounds in each run, so a failing round can be reproduced.
  // Plain remainders are used below because the results of the standard distributions differ
  // between libraries.
  std::mt19937 random(12345);
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> bytes = base;
    const int damage = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < damage; ++i) {
      // Offsets run from 7 to the last byte. The mark stays whole; otherwise many rounds would end
      // at the search without reading a header.
      const size_t at = 7 + random() % (bytes.size() - 7);
      bytes[at] = static_cast<uint8_t>(random());
    }
    // About one round in four is also cut short. At least 7 bytes remain, so the shortest case is
    // the bare mark.
    if (random() % 4 == 0) bytes.resize(7 + random() % (bytes.size() - 7));
    OpenedArchive a(bytes);
    // Damage may turn on header encryption; a known password keeps the test from prompting.
    strcpy(a.options.password, "pw");
    // A failed ASSERT inside the lambda leaves only the lambda, so the remaining rounds still run.
    Capture([&] {
      // Corrupt main headers are accepted here so that damage to that header does not keep the
      // walk from the blocks behind it.
      if (!a.archive.LocateArchive(true)) return;
      int blocks = 0;
      while (a.archive.IsOpened() && a.archive.ReadNextHeader() > 0 && a.archive.current_block_type != kEndArcHead) {
        // This is what makes the walk finite: each accepted block must lead strictly forward. The
        // count of 1000 below is a second bound on the loop.
        ASSERT_GT(a.archive.next_block_pos, a.archive.current_block_pos);
        // Measures the name up to its NUL, so a damaged name size that left the text unterminated
        // or too long would show here.
        ASSERT_LT(strlen(a.archive.file_header.file_name), 1024u);
        a.archive.SkipToNextBlock();
        ASSERT_LT(++blocks, 1000);
      }
    });
  }
}

}  // namespace
}  // namespace vyk
