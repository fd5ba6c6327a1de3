// Writer -> reader round trips: every header variant the writer can produce must come back
// field for field from ReadNextHeader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "archive/archive_fixture.h"

namespace vyk {
namespace {

using testing_support::Capture;
using testing_support::Captured;
using testing_support::OpenedArchive;

// Copies up to the terminating zero, which must be present. The cast makes the result comparable
// with u"" literals.
std::u16string Wide(const WideChar* w) {
  std::u16string s;
  while (*w != 0) s.push_back(static_cast<char16_t>(*w++));
  return s;
}

// One variant of the round trip. make changes the prepared entry, or replaces it entirely, before
// the archive is built; check looks at the archive right after that entry's header has been read.
struct HeaderCase {
  const char* label;
  std::function<void(EntryBlock&)> make;
  std::function<void(const Archive&)> check;
};

// GoogleTest finds this overload by argument type and prints the label instead of the bytes of the
// struct.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

class FileHeaderRoundTrip : public ::testing::TestWithParam<HeaderCase> {};

// Builds an archive from the altered entry and a plain follower, reads the first header, lets the
// case check it, then skips ahead to the follower. A wrong header or data size would make the
// second read miss "after".
TEST_P(FileHeaderRoundTrip, FieldsComeBack) {
  const HeaderCase& c = GetParam();
  EntryBlock entry = StoredFile("dir/file.txt", "hello world");
  c.make(entry);
  // A second entry behind the first shows that the next position was right.
  OpenedArchive a(BuildArchive({entry, StoredFile("after", "x")}));
  // A failed ASSERT in this lambda leaves only the lambda, so the checks on the error text and
  // exit code below still run.
  Captured io = Capture([&] {
    ASSERT_TRUE(a.archive.LocateArchive(false));
    ASSERT_GT(a.archive.ReadNextHeader(), 0);
    // Compared with the entry's own type because some cases turn the file into a data block.
    ASSERT_EQ(a.archive.current_block_type, entry.block_type);
    EXPECT_FALSE(a.archive.damaged_header);
    c.check(a.archive);
    a.archive.SkipToNextBlock();
    ASSERT_GT(a.archive.ReadNextHeader(), 0);
    EXPECT_STREQ(a.archive.file_header.file_name, "after");
  });
  EXPECT_EQ(io.err, "");
  EXPECT_EQ(Errors().exit_code(), RC_SUCCESS);
}

const HeaderCase kHeaderCases[] = {
    {"plain",
     [](EntryBlock& e) {
       e.host_os = 2;
       e.attributes = 0x21;
       // DOS times count seconds in steps of two, so the even value 22 comes back exactly.
       e.dos_time = DosTime(2001, 3, 5, 14, 7, 22);
     },
     [](const Archive& a) {
       const FileHeader& h = a.file_header;
       EXPECT_STREQ(h.file_name, "dir\\file.txt");
       // A name stored only in narrow form leaves the wide name empty.
       EXPECT_EQ(h.file_name_w[0], 0);
       EXPECT_EQ(h.full_pack_size, 11u);
       EXPECT_EQ(h.full_unp_size, 11u);
       EXPECT_EQ(h.file_crc, 0x0D4A1185u);  // CRC-32 of "hello world"
       EXPECT_EQ(h.host_os, 2);
       EXPECT_EQ(h.file_attr, 0x21u);
       EXPECT_EQ(h.method, '0');
       EXPECT_EQ(h.unp_ver, 29);
       EXPECT_EQ(h.mtime.year, 2001);
       EXPECT_EQ(h.mtime.month, 3);
       EXPECT_EQ(h.mtime.day, 5);
       EXPECT_EQ(h.mtime.hour, 14);
       EXPECT_EQ(h.mtime.minute, 7);
       EXPECT_EQ(h.mtime.second, 22);
       EXPECT_FALSE(h.ctime.IsSet());
       EXPECT_FALSE(h.atime.IsSet());
       EXPECT_FALSE(h.arctime.IsSet());
     }},
    {"large_sizes",
     [](EntryBlock& e) {
       e.large_sizes = true;
       // Does not fit in 32 bits: the header carries 5 in the high half and 7 in the low half.
       // Only the unpacked size is overridden, so the packed size stays at the 11 bytes of "hello
       // world".
       e.unp_size_override = (5ull << 32) + 7;
     },
     [](const Archive& a) {
       EXPECT_EQ(a.file_header.high_unp_size, 5u);
       EXPECT_EQ(a.file_header.unp_size, 7u);
       EXPECT_EQ(a.file_header.full_unp_size, (5ull << 32) + 7);
       EXPECT_EQ(a.file_header.full_pack_size, 11u);
     }},
    {"unknown_size",
     [](EntryBlock& e) { e.unknown_unpacked_size = true; },
     [](const Archive& a) {
       // An unknown size is recognised by this pair of halves, a zero low part under 0x7FFFFFFF,
       // and the full size is simply their combination.
       EXPECT_EQ(a.file_header.unp_size, 0u);
       EXPECT_EQ(a.file_header.high_unp_size, 0x7FFFFFFFu);
       EXPECT_EQ(a.file_header.full_unp_size, 0x7FFFFFFFull << 32);
     }},
    {"utf8_name",
     [](EntryBlock& e) {
       e.name = "";
       e.name_form = EntryBlock::NameForm::kUtf8;
       // Holds both characters that are rewritten for host 3: the slash becomes a backslash and
       // the colon an underscore.
       e.wide_name = u"\u0416\u0443\u043B/b:c";
       e.host_os = 3;
     },
     [](const Archive& a) {
       EXPECT_EQ(Wide(a.file_header.file_name_w), u"\u0416\u0443\u043B\\b_c");
       // The name used everywhere is the wide name in UTF-8.
       EXPECT_STREQ(a.file_header.file_name, "\xD0\x96\xD1\x83\xD0\xBB\\b_c");
       EXPECT_TRUE(a.file_header.flags & kFileUnicode);
     }},
    {"encoded_name",
     [](EntryBlock& e) {
       // The question mark stands where the narrow name cannot hold the accented letter. The
       // reader must restore it from the encoded wide form, so file_name ends up with the bytes C3
       // A9 and no question mark.
       e.name = "caf?/x";
       e.name_form = EntryBlock::NameForm::kEncoded;
       e.wide_name = u"caf\u00E9/x";
     },
     [](const Archive& a) {
       EXPECT_STREQ(a.file_header.file_name, "caf\xC3\xA9\\x");
       EXPECT_EQ(Wide(a.file_header.file_name_w), u"caf\u00E9\\x");
       EXPECT_TRUE(a.file_header.flags & kFileUnicode);
     }},
    {"unix_colon",
     [](EntryBlock& e) {
       e.name = "a/b:c";
       e.host_os = 3;
     },
     [](const Archive& a) { EXPECT_STREQ(a.file_header.file_name, "a\\b_c"); }},
    {"windows_colon_kept",
     [](EntryBlock& e) {
       // Same name as in unix_colon; only the host differs, and with host 2 the colon survives
       // while the slash is still converted.
       e.name = "a/b:c";
       e.host_os = 2;
     },
     [](const Archive& a) { EXPECT_STREQ(a.file_header.file_name, "a\\b:c"); }},
    {"salt",
     [](EntryBlock& e) { e.salt = std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}; },
     [](const Archive& a) {
       const uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
       EXPECT_EQ(memcmp(a.file_header.salt, expected, 8), 0);
       EXPECT_TRUE(a.file_header.flags & kFileSalt);
     }},
    {"extended_times",
     [](EntryBlock& e) {
       e.dos_time = DosTime(2020, 1, 2, 3, 4, 58);
       ExtTimes t;
       t.mtime.present = true;
       // Adds the second that the DOS time cannot express: 58 becomes 59.
       t.mtime.odd_second = true;
       t.mtime.fraction = 0x030201;
       t.mtime.fraction_bytes = 3;
       t.ctime.present = true;
       t.ctime.dos_time = DosTime(2019, 12, 31, 23, 59, 0);
       // With one fraction byte only the top 8 of the 24 bits are stored, so the value must have
       // zeros below them to come back unchanged.
       t.ctime.fraction = 0x120000;
       t.ctime.fraction_bytes = 1;
       t.arctime.present = true;
       t.arctime.dos_time = DosTime(2021, 6, 7, 8, 9, 10);
       e.ext_times = t;
     },
     [](const Archive& a) {
       const FileHeader& h = a.file_header;
       EXPECT_EQ(h.mtime.second, 59);  // no carry into the minutes
       EXPECT_EQ(h.mtime.minute, 4);
       EXPECT_EQ(h.mtime.fraction, 0x030201);
       EXPECT_EQ(h.ctime.year, 2019);
       EXPECT_EQ(h.ctime.second, 0);
       EXPECT_EQ(h.ctime.fraction, 0x120000);
       // The access time was never marked present, so it must stay unset although the times on
       // either side of it are read.
       EXPECT_FALSE(h.atime.IsSet());
       EXPECT_EQ(h.arctime.year, 2021);
       EXPECT_EQ(h.arctime.second, 10);
       EXPECT_EQ(h.arctime.fraction, 0);
     }},
    {"directory",
     [](EntryBlock& e) { e = DirectoryEntry("some/dir"); },
     [](const Archive& a) {
       EXPECT_TRUE(a.IsDirectory());
       EXPECT_STREQ(a.file_header.file_name, "some\\dir");
       EXPECT_EQ(a.file_header.full_pack_size, 0u);
     }},
    {"old_version_directory_attribute",
     [](EntryBlock& e) {
       e.unp_ver = 15;
       e.host_os = 0;
       // With version 15 the directory is recognised from this attribute bit; the entry is
       // otherwise still the stored file.
       e.attributes = 0x10;
     },
     [](const Archive& a) { EXPECT_TRUE(a.IsDirectory()); }},
    {"unknown_host_attributes",
     [](EntryBlock& e) {
       e.host_os = 6;
       e.attributes = 0xFFFF;
     },
     [](const Archive& a) { EXPECT_EQ(a.file_header.file_attr, 0x20u); }},
    {"partial_checksum_trailing_bytes",
     [](EntryBlock& e) {
       e.partial_checksum = true;
       // Extra bytes after the known fields must be counted in the header size without disturbing
       // the salt before them.
       e.trailing_header_bytes = {9, 9, 9};
       e.salt = std::array<uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1};
     },
     [](const Archive& a) {
       EXPECT_EQ(a.file_header.salt[0], 8);
       // 32 fixed bytes, 12 for "dir/file.txt", 8 of salt and 3 trailing bytes make 55.
       EXPECT_EQ(a.file_header.head_size, 32 + 12 + 8 + 3);
     }},
    {"stream_data_block",
     [](EntryBlock& e) { e = StreamBlock(u"Zone:x"); },
     [](const Archive& a) {
       const DataHeader& h = a.data_header;
       EXPECT_STREQ(h.file_name, "STM");
       // Six characters of two bytes each, low byte first, so 'x' lies at index 10. The size is
       // asserted because the indexing below depends on it.
       ASSERT_EQ(h.sub_data.Size(), 12u);
       EXPECT_EQ(h.sub_data[0], 'Z');
       EXPECT_EQ(h.sub_data[1], 0);
       EXPECT_EQ(h.sub_data[10], 'x');
     }},
    {"data_block_name_not_normalised",
     [](EntryBlock& e) {
       e = CommentBlock("text");
       e.name = "a/b:c";
       e.host_os = 3;
     },
     [](const Archive& a) {
       // Host 3 would turn this into a\b_c for a file, but names of data blocks are kept as
       // stored.
       EXPECT_STREQ(a.data_header.file_name, "a/b:c");
       // The comment's four bytes are packed data behind the header, so nothing lands in sub_data.
       EXPECT_EQ(a.data_header.sub_data.Size(), 0u);
       EXPECT_EQ(a.data_header.full_pack_size, 4u);
     }},
};

// The labels become part of the test names, so each must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Variants, FileHeaderRoundTrip, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(BlockRoundTrip, UnknownBlocksAreSkippedWithAndWithoutAddedData) {
  ArchiveWriter w;
  w.AddRawBlock(0x7C, 0, {1, 2, 3, 4, 5});
  // The 300 bytes follow the header as added data; if the skip missed them, the next read would
  // start inside the 0x55 filler.
  w.AddRawBlock(0x7D, 0x8000, {0xAA}, std::vector<uint8_t>(300, 0x55));
  w.AddRawBlock(0x76, 0, {});  // authenticity information, generic
  w.AddFile(StoredFile("last", "z"));
  w.AddEnd();
  OpenedArchive a(w.Finish());
  ASSERT_TRUE(a.archive.LocateArchive(false));
  const uint32_t expected_types[] = {0x7C, 0x7D, 0x76, 0x74, 0x7B};
  for (uint32_t type : expected_types) {
    ASSERT_GT(a.archive.ReadNextHeader(), 0) << type;
    EXPECT_EQ(a.archive.current_block_type, type);
    a.archive.SkipToNextBlock();
  }
  // Reading the end block leaves file_header alone, so it still describes the last file.
  EXPECT_STREQ(a.archive.file_header.file_name, "last");
  EXPECT_EQ(Errors().exit_code(), RC_SUCCESS);
}

TEST(BlockRoundTrip, EndBlockFields) {
  ArchiveWriter w;
  EndBlock end;
  end.flags = 0x0001 | 0x0004;
  end.data_crc = 0xDEADBEEF;
  end.vol_number = 7;
  w.AddEnd(end);
  OpenedArchive a(w.Finish());
  ASSERT_TRUE(a.archive.LocateArchive(false));
  ASSERT_GT(a.archive.ReadNextHeader(), 0);
  EXPECT_EQ(a.archive.current_block_type, kEndArcHead);
  // Only 0x0001 and 0x0004 were requested; 0x0002 and 0x0008 come back as well in a block that
  // carries a data checksum and a volume number.
  EXPECT_EQ(a.archive.end_header.flags, 0x0001 | 0x0002 | 0x0004 | 0x0008);
  EXPECT_EQ(a.archive.end_header.arc_data_crc, 0xDEADBEEFu);
  EXPECT_EQ(a.archive.end_header.vol_number, 7);
  EXPECT_EQ(a.archive.computed_header_crc, a.archive.end_header.head_crc);
}

TEST(BlockRoundTrip, MainHeaderFlagsAndEncryptionVersion) {
  MainHeaderBlock main;
  main.flags = kMainSolid | kMainLock | kMainProtect | kMainVolume | kMainFirstVolume;
  main.encrypt_version = 29;
  main.high_pos_av = 0x1234;
  main.pos_av = 0x89ABCDEF;
  OpenedArchive a(BuildArchive({StoredFile("a", "1")}, main));
  // LocateArchive reads the main header too, so the fields below are filled without a call to
  // ReadNextHeader.
  ASSERT_TRUE(a.archive.LocateArchive(false));
  EXPECT_TRUE(a.archive.solid);
  EXPECT_TRUE(a.archive.locked);
  EXPECT_TRUE(a.archive.recovery_present);
  EXPECT_TRUE(a.archive.volume);
  // False because kMainFirstVolume was set together with kMainVolume.
  EXPECT_FALSE(a.archive.not_first_volume);
  EXPECT_FALSE(a.archive.headers_encrypted);
  EXPECT_EQ(a.archive.main_header.head_size, 14);
  EXPECT_EQ(a.archive.main_header.encrypt_version, 29);
  EXPECT_EQ(a.archive.main_header.high_pos_av, 0x1234);
  EXPECT_EQ(a.archive.main_header.pos_av, 0x89ABCDEFu);
  EXPECT_STREQ(a.archive.first_volume_name, a.file.path().c_str());
  // The 7-byte marker and the 14-byte main header put the position at 21, where the first entry
  // begins.
  EXPECT_EQ(a.archive.Tell(), 7 + 14);
}

}  // namespace
}  // namespace vyk
