// Byte layouts of the headers the writer produces, checked with an independent reader.
#include <gtest/gtest.h>

#include <functional>

#include "crypto/crc32.h"
#include "pack/archive_writer.h"
#include "pack/mini_reader.h"

namespace vyk {
namespace {

using test::ParseArchive;
using test::ParsedArchive;
using test::ParsedBlock;

// Builds small archives with the writer and compares their headers, whole or field by field, with
// literal bytes and with what ParseArchive reads back. Single entries go through OnlyEntry, which
// puts the entry between a main header and an end block and returns it parsed. The other tests
// drive ArchiveWriter themselves: blocks are added in archive order, and Finish hands over the
// bytes. Expected checksums start from the seed and are inverted at the end; a header keeps only
// the low 16 bits, taken from behind its own two checksum bytes.
uint32_t Crc(const std::vector<uint8_t>& b) { return ~Crc32Update(kCrc32Seed, b.data(), b.size()); }
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The one entry of a one-entry archive, after checking the walk and the header checksum.
ParsedBlock OnlyEntry(const EntryBlock& e) {
  ArchiveWriter w;
  EXPECT_TRUE(w.Add(e)) << w.error();
  w.AddEnd();
  const ParsedArchive a = ParseArchive(w.Finish());
  EXPECT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.blocks.size(), 3u);
  // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value, so
  // this keeps the index below in range.
  if (a.blocks.size() != 3) return {};
  const ParsedBlock& b = a.blocks[1];
  EXPECT_EQ(b.stored_crc, b.computed_crc);
  EXPECT_EQ(b.head_size, b.header.size());
  return b;
}

TEST(ArchiveLayout, StoredFileIsByteExact) {
  EntryBlock e = StoredFile("a.txt", "hi");
  // Packs to 0x2A6570E0: the date word is 21 years after 1980, month 3, day 5 (0x2A65), the time
  // word 14 hours, 7 minutes, 0 seconds (0x70E0).
  e.dos_time = DosTime(2001, 3, 5, 14, 7, 0);
  const std::vector<uint8_t> arc = BuildArchive({e});
  // The fixed part is 32 bytes and the name 5, hence the 37 in the size field. Numbers are stored
  // low byte first.
  std::vector<uint8_t> header = {
      0, 0, 0x74, 0x00, 0x00, 37, 0,   // prefix; checksum filled below
      2, 0, 0, 0,                      // packed size
      2, 0, 0, 0,                      // unpacked size
      3,                               // host: Unix
      0, 0, 0, 0,                      // CRC of "hi", below
      0xE0, 0x70, 0x65, 0x2A,          // 2001-03-05 14:07:00
      29, '0',                         // version, method
      5, 0,                            // name size
      0xA4, 0x81, 0, 0,                // attributes 0100644
      'a', '.', 't', 'x', 't'};
  const uint32_t data_crc = Crc(Bytes("hi"));
  // Offset 16 is the 7-byte prefix, two 4-byte sizes and the host byte.
  for (int i = 0; i < 4; ++i) header[16 + i] = static_cast<uint8_t>(data_crc >> (8 * i));
  // Must come after the data CRC is filled in, because the header checksum covers those four bytes
  // too.
  const uint16_t head_crc = static_cast<uint16_t>(~Crc32Update(kCrc32Seed, header.data() + 2, header.size() - 2));
  header[0] = static_cast<uint8_t>(head_crc);
  header[1] = static_cast<uint8_t>(head_crc >> 8);

  std::vector<uint8_t> expected = {'V', 'y', 'k', '!', 0x1A, 0x07, 0x00};
  // 13 bytes: the 7-byte prefix and six zero bytes. The checksum covers the last 11.
  std::vector<uint8_t> main = {0, 0, 0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0};
  const uint16_t main_crc = static_cast<uint16_t>(~Crc32Update(kCrc32Seed, main.data() + 2, 11));
  main[0] = static_cast<uint8_t>(main_crc);
  main[1] = static_cast<uint8_t>(main_crc >> 8);
  expected.insert(expected.end(), main.begin(), main.end());
  expected.insert(expected.end(), header.begin(), header.end());
  expected.push_back('h');
  expected.push_back('i');
  std::vector<uint8_t> end = {0, 0, 0x7B, 0, 0, 7, 0};
  const uint16_t end_crc = static_cast<uint16_t>(~Crc32Update(kCrc32Seed, end.data() + 2, 5));
  end[0] = static_cast<uint8_t>(end_crc);
  end[1] = static_cast<uint8_t>(end_crc >> 8);
  expected.insert(expected.end(), end.begin(), end.end());
  // Comparing the whole archive also catches stray bytes between or behind the blocks.
  EXPECT_EQ(arc, expected);
}

// One row of the table below: make changes a fresh five-byte file "f.c", check looks at the header
// that comes back.
struct Variant {
  const char* what;
  std::function<void(EntryBlock&)> make;
  std::function<void(const ParsedBlock&)> check;
};

TEST(ArchiveLayout, FileHeaderVariants) {
  const std::array<uint8_t, 8> salt = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<Variant> variants = {
      {"plain sizes keep the name at 32",
       [](EntryBlock&) {},
       [](const ParsedBlock& b) {
         EXPECT_EQ(b.flags & kFileLarge, 0);
         EXPECT_EQ(b.header.size(), 32u + 3);
         EXPECT_EQ(b.pack_low, 5u);
         EXPECT_EQ(b.unp_low, 5u);
       }},
      {"64-bit sizes move the name to 40",
       [](EntryBlock& e) { e.large_sizes = true; },
       [](const ParsedBlock& b) {
         EXPECT_EQ(b.flags & kFileLarge, kFileLarge);
         // The high halves of both sizes add 8 bytes between the fixed part and the name.
         EXPECT_EQ(b.header.size(), 40u + 3);
         EXPECT_EQ(b.name_field, "f.c");
         EXPECT_EQ(b.pack_high, 0u);
         EXPECT_EQ(b.unp_low, 5u);
       }},
      {"sizes of 4 GiB and more switch 64-bit fields on",
       [](EntryBlock& e) { e.unp_size_override = 0x123456789ull; },
       [](const ParsedBlock& b) {
         EXPECT_EQ(b.flags & kFileLarge, kFileLarge);
         // 0x123456789 splits into 1 and 0x23456789. Only the unpacked size is overridden, so the
         // packed size stays at the real 5 bytes.
         EXPECT_EQ(b.unp_high, 1u);
         EXPECT_EQ(b.unp_low, 0x23456789u);
         EXPECT_EQ(b.pack_high, 0u);
         EXPECT_EQ(b.pack_low, 5u);
       }},
      {"unknown size without 64-bit fields is all ones",
       [](EntryBlock& e) { e.unknown_unpacked_size = true; },
       [](const ParsedBlock& b) {
         EXPECT_EQ(b.flags & kFileLarge, 0);
         EXPECT_EQ(b.unp_low, 0xFFFFFFFFu);
       }},
      {"unknown size with 64-bit fields is stored as the reader keeps it",
       [](EntryBlock& e) { e.unknown_unpacked_size = true; e.large_sizes = true; },
       [](const ParsedBlock& b) {
         // Together 0x7FFFFFFF00000000, which stays positive as a signed 64-bit number, unlike all
         // ones.
         EXPECT_EQ(b.unp_low, 0u);
         EXPECT_EQ(b.unp_high, 0x7FFFFFFFu);
       }},
      {"salt follows the name",
       [&](EntryBlock& e) { e.salt = salt; },
       [&](const ParsedBlock& b) {
         EXPECT_EQ(b.flags & kFileSalt, kFileSalt);
         ASSERT_EQ(b.header.size(), 32u + 3 + 8);
         // 35 is the fixed 32 bytes plus the three of "f.c".
         EXPECT_TRUE(std::equal(salt.begin(), salt.end(), b.header.begin() + 35));
       }},
      {"directory sets all dictionary bits and has no data",
       [](EntryBlock& e) { e = DirectoryEntry("d"); e.dict_class = 2; },
       [](const ParsedBlock& b) {
         // The dict_class of 2 set above must not show: in a directory the three bits serve as its
         // mark.
         EXPECT_EQ(b.flags & kFileDictionaryMask, kFileDirectory);
         // Octal 040755, a Unix directory with rwxr-xr-x.
         EXPECT_EQ(b.attributes, 0x41EDu);
         EXPECT_EQ(b.pack_low, 0u);
         EXPECT_EQ(b.unp_low, 0u);
         EXPECT_EQ(b.file_crc, 0u);
       }},
      {"dictionary class in bits 5-7",
       [](EntryBlock& e) { e.dict_class = 6; },
       [](const ParsedBlock& b) { EXPECT_EQ(b.flags & kFileDictionaryMask, 0xC0); }},
      {"solid, versioned, split before",
       [](EntryBlock& e) { e.solid = e.versioned_name = e.split_before = true; e.name = "f.c;2"; },
       [](const ParsedBlock& b) {
         // Compares the whole flag word, so a bit set by mistake fails as well.
         EXPECT_EQ(b.flags, kFileSolid | kFileVersion | kFileSplitBefore);
         EXPECT_EQ(b.name_field, "f.c;2");
       }},
      {"a part continued in the next volume carries the CRC of its packed bytes",
       [](EntryBlock& e) { e.split_after = true; e.packed_data = std::vector<uint8_t>{9, 8, 7}; },
       [](const ParsedBlock& b) {
         EXPECT_EQ(b.flags, kFileSplitAfter);
         // Taken over the three packed bytes, not over "hello"; the unpacked size still describes
         // the file.
         EXPECT_EQ(b.file_crc, ~Crc32Update(kCrc32Seed, "\x09\x08\x07", 3));
         EXPECT_EQ(b.pack_low, 3u);
         EXPECT_EQ(b.unp_low, 5u);
       }},
      {"UTF-8 name has no zero byte",
       [](EntryBlock& e) { e.name_form = EntryBlock::NameForm::kUtf8; e.wide_name = u"\u00e9\u4e2d\U0001F600"; },
       [](const ParsedBlock& b) {
         EXPECT_EQ(b.flags & kFileUnicode, kFileUnicode);
         // Two, three and four bytes, 9 in all; the last character is a surrogate pair in the wide
         // name and must become one sequence.
         EXPECT_EQ(b.name_field, "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
         EXPECT_EQ(b.name_size, 9);
       }},
      {"encoded name: 8-bit name, zero byte, encoding",
       [](EntryBlock& e) { e.name = "ab_"; e.name_form = EntryBlock::NameForm::kEncoded; e.wide_name = u"ab\u0416"; },
       [](const ParsedBlock& b) {
         const std::vector<uint8_t> enc = EncodeWideName("ab_", u"ab\u0416");
         // The explicit length keeps the zero byte, which would otherwise end the literal.
         std::string expected("ab_\0", 4);
         expected.append(enc.begin(), enc.end());
         EXPECT_EQ(b.name_field, expected);
         EXPECT_EQ(b.flags & kFileUnicode, kFileUnicode);
       }},
      {"host, attributes, version, method are stored as given",
       [](EntryBlock& e) { e.host_os = kHostDos; e.attributes = 0x21; e.unp_ver = 36; e.method = '7'; },
       [](const ParsedBlock& b) {
         EXPECT_EQ(b.host, 0);
         EXPECT_EQ(b.attributes, 0x21u);
         EXPECT_EQ(b.unp_ver, 36);
         EXPECT_EQ(b.method, '7');
         EXPECT_EQ(b.data, Bytes("hello"));  // an unknown method is stored verbatim
       }},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    EntryBlock e = StoredFile("f.c", "hello");
    // May replace the entry altogether, as the directory row does, so later checks use e and not
    // the initial values.
    v.make(e);
    const ParsedBlock b = OnlyEntry(e);
    // A part that continues in the next volume carries another CRC, checked in its own row. For
    // the directory the data is empty and the CRC is 0.
    if (!(b.flags & kFileSplitAfter)) {
      EXPECT_EQ(b.file_crc, Crc(e.data));
    }
    v.check(b);
  }
}

TEST(ArchiveLayout, ExtendedTimes) {
  // Odd second and three fraction bytes on the modification time: group 0xF, bytes lowest first.
  EntryBlock e = StoredFile("t", "x");
  ExtTimes t;
  // The group is 8 for present, 4 for the odd second and 3 for the count of fraction bytes, which
  // makes 0xF. It sits in the top four bits of a 16-bit word, stored as 00 F0. No DOS value
  // follows, since the fixed header already has it.
  t.mtime = {true, 0, true, 0x030201, -1};
  e.ext_times = t;
  ParsedBlock b = OnlyEntry(e);
  ASSERT_EQ(b.header.size(), 32u + 1 + 5);
  EXPECT_EQ(std::vector<uint8_t>(b.header.begin() + 33, b.header.end()),
            (std::vector<uint8_t>{0x00, 0xF0, 0x01, 0x02, 0x03}));

  // Fractions with zero low bytes take fewer bytes; the other times carry their DOS value.
  t = {};
  t.mtime = {true, 0, false, 0x120000, -1};       // 1 byte
  t.ctime = {true, 0x11223344, false, 0x123400, -1};  // 2 bytes
  t.atime = {false, 0, false, 0, -1};
  t.arctime = {true, 0x55667788, true, 0, -1};     // no fraction
  e.ext_times = t;
  b = OnlyEntry(e);
  EXPECT_EQ(b.flags & kFileExtTime, kFileExtTime);
  // The flag word is 0x9A0C: 9 is present with one byte, A present with two, 0 absent, C present
  // with an odd second. Then come 12 for the first time, a DOS value and 34 12 for the second, and
  // a DOS value alone for the last.
  EXPECT_EQ(std::vector<uint8_t>(b.header.begin() + 33, b.header.end()),
            (std::vector<uint8_t>{0x0C, 0x9A, 0x12, 0x44, 0x33, 0x22, 0x11, 0x34, 0x12, 0x88, 0x77, 0x66, 0x55}));
  // The dropped bytes were the low ones, so the reader must put the stored byte back at the top.
  EXPECT_EQ(b.times[0].fraction, 0x120000u);
  EXPECT_EQ(b.times[1].fraction, 0x123400u);
  EXPECT_EQ(b.times[1].dos_time, 0x11223344u);
  EXPECT_FALSE(b.times[2].present);
  EXPECT_TRUE(b.times[3].odd_second);
}

TEST(ArchiveLayout, PartialChecksumLeavesTrailingBytesOut) {
  EntryBlock e = StoredFile("p", "x");
  e.trailing_header_bytes = {0xAA, 0xBB};
  e.ext_times = ExtTimes{{true, 0, false, 0x01, -1}, {}, {}, {}};
  const ParsedBlock whole = OnlyEntry(e);
  // Fixed part, name, flag word, fraction and trailing bytes. The fraction 0x000001 needs all
  // three bytes because its lowest one is not zero.
  EXPECT_EQ(whole.header.size(), 32u + 1 + 2 + 3 + 2);

  e.partial_checksum = true;
  ParsedBlock partial = OnlyEntry(e);  // the reader's rule: up to the end of the extended times
  EXPECT_EQ(partial.flags & kFilePartialCrc, kFilePartialCrc);
  const uint16_t whole_crc = static_cast<uint16_t>(
      ~Crc32Update(kCrc32Seed, partial.header.data() + 2, partial.header.size() - 2));
  // The checksum over everything differs, so the stored one leaves something out; the next step
  // shows that it is the trailing bytes.
  EXPECT_NE(partial.stored_crc, whole_crc);

  e.trailing_header_bytes = {0x11, 0x22};
  const ParsedBlock other = OnlyEntry(e);
  EXPECT_EQ(other.stored_crc, partial.stored_crc);
}

TEST(ArchiveLayout, DataBlocks) {
  ArchiveWriter w;
  ASSERT_TRUE(w.Add(CommentBlock("Hello\x1A more")));
  ASSERT_TRUE(w.Add(WideCommentBlock(u"Hi")));
  ASSERT_TRUE(w.Add(StreamBlock(u"s1")));
  ASSERT_TRUE(w.Add(AvBlock({1, 2, 3})));
  w.AddEnd();
  const ParsedArchive a = ParseArchive(w.Finish());
  ASSERT_TRUE(a.ok) << a.error;
  // Main header, the four data blocks and the end block.
  ASSERT_EQ(a.blocks.size(), 6u);
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(a.blocks[i].type, kNewSubHead);
    EXPECT_EQ(a.blocks[i].stored_crc, a.blocks[i].computed_crc);
  }
  EXPECT_EQ(a.blocks[1].name_field, "CMT");
  EXPECT_EQ(a.blocks[1].data, Bytes("Hello\x1A more"));
  EXPECT_EQ(a.blocks[1].attributes & 1, 0u);
  // Bit 0 of the attributes tells a 16-bit comment from an 8-bit one; its characters are stored
  // low byte first.
  EXPECT_EQ(a.blocks[2].attributes & 1, 1u);
  EXPECT_EQ(a.blocks[2].data, (std::vector<uint8_t>{'H', 0, 'i', 0}));
  EXPECT_EQ(a.blocks[3].name_field, "STM");
  // The stream name travels in the header behind "STM", two 16-bit characters in 4 bytes, and not
  // in the data area.
  EXPECT_EQ(a.blocks[3].head_size, 32 + 3 + 4);
  EXPECT_EQ(a.blocks[3].sub_data, (std::vector<uint8_t>{'s', 0, '1', 0}));
  EXPECT_TRUE(a.blocks[3].data.empty());
  EXPECT_EQ(a.blocks[4].name_field, "AV");
  EXPECT_EQ(a.blocks[4].head_size, 32 + 2);  // no data-block bytes
  EXPECT_TRUE(a.blocks[4].sub_data.empty());
  EXPECT_EQ(a.blocks[4].file_crc, Crc({1, 2, 3}));
}

TEST(ArchiveLayout, MainHeaderVariants) {
  {
    MainHeaderBlock m;
    m.flags = kMainSolid | kMainLock;
    m.encrypt_version = 36;
    m.high_pos_av = 0x1234;
    m.pos_av = 0x89ABCDEF;
    const ParsedArchive a = ParseArchive(BuildArchive({}, m));
    ASSERT_TRUE(a.ok);
    const ParsedBlock& b = a.blocks[0];
    // The version adds one byte to the usual 13. Its flag is set by the writer, as m.flags does
    // not contain it.
    EXPECT_EQ(b.head_size, 14);
    EXPECT_EQ(b.flags, kMainSolid | kMainLock | kMainEncryptVersion);
    EXPECT_EQ(b.encrypt_version, 36);
    EXPECT_EQ(b.high_pos_av, 0x1234);
    EXPECT_EQ(b.pos_av, 0x89ABCDEFu);
    EXPECT_EQ(b.stored_crc, b.computed_crc);
    // The next block starts behind the 7 signature bytes and this header.
    EXPECT_EQ(a.blocks[1].offset, 7u + 14);
  }
  {
    // An embedded old-style comment: the header size covers it, the checksum only 13 bytes.
    MainHeaderBlock m;
    m.flags = kMainComment;
    m.embedded = OldCommentBlock("note");
    ArchiveWriter w(m);
    w.AddFile(StoredFile("x", "1"));
    // There is no AddEnd here: the reader accepts an archive that stops after its last entry.
    const std::vector<uint8_t> bytes = w.Finish();
    const ParsedArchive a = ParseArchive(bytes);
    ASSERT_TRUE(a.ok) << a.error;
    // The main header's 13 bytes, the comment's own 13-byte header and the 4 bytes of "note".
    EXPECT_EQ(a.blocks[0].head_size, 13 + 13 + 4);
    EXPECT_EQ(a.blocks[0].stored_crc, a.blocks[0].computed_crc);
    // The comment starts at 20, after the signature (7) and the plain main header (13); its type
    // follows two checksum bytes.
    EXPECT_EQ(bytes[20 + 2], kCommHead);
    EXPECT_EQ(a.blocks[1].name_field, "x");
  }
}

TEST(ArchiveLayout, EndAndRawBlocks) {
  ArchiveWriter w;
  w.AddRawBlock(0x79, 0, {1, 2});
  w.AddRawBlock(0x77, kLongBlock, {5}, {7, 7, 7});
  EndBlock end;
  end.flags = kEndNextVolume;
  end.data_crc = 0xDEADBEEF;
  end.vol_number = 3;
  w.AddEnd(end);
  const std::vector<uint8_t> bytes = w.Finish();
  const ParsedArchive a = ParseArchive(bytes);
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_EQ(a.blocks.size(), 4u);
  // The 7-byte prefix and a body of two; without kLongBlock there is no size field for added data.
  EXPECT_EQ(a.blocks[1].head_size, 9);
  EXPECT_EQ(a.blocks[2].head_size, 12);  // prefix, added size, body
  EXPECT_EQ(a.blocks[2].added_size, 3u);
  EXPECT_EQ(a.blocks[2].data, (std::vector<uint8_t>{7, 7, 7}));
  // Only kEndNextVolume was asked for; setting the CRC and the volume number brings in the other
  // two flags, with 4 and 2 bytes behind the 7-byte prefix.
  EXPECT_EQ(a.blocks[3].flags, kEndNextVolume | kEndDataCrc | kEndVolumeNumber);
  EXPECT_EQ(a.blocks[3].head_size, 13);
  EXPECT_EQ(a.blocks[3].arc_data_crc, 0xDEADBEEFu);
  EXPECT_EQ(a.blocks[3].vol_number, 3);
  for (const ParsedBlock& b : a.blocks) EXPECT_EQ(b.stored_crc, b.computed_crc);
  // The block table points where the reader found the blocks.
  ASSERT_EQ(w.blocks().size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(w.blocks()[i].offset, a.blocks[i].offset);
  // Counted from the back: the end block takes 13 bytes and the data in front of it 3.
  EXPECT_EQ(w.blocks()[2].data_offset, bytes.size() - 13 - 3);
}

TEST(ArchiveLayout, OverridesMakeBrokenHeaders) {
  EntryBlock e = StoredFile("b", "data");
  e.header_crc_override = 0x1234;
  e.data_crc_override = 0x55555555;
  ArchiveWriter w;
  ASSERT_TRUE(w.Add(e));
  EntryBlock tiny = StoredFile("c", "");
  // Less than the 7 bytes of the prefix, so no reader can step over this block.
  tiny.head_size_override = 5;
  ASSERT_TRUE(w.Add(tiny));
  const std::vector<uint8_t> bytes = w.Finish();
  const ParsedArchive a = ParseArchive(bytes);
  // The main header and the first entry must still be reported although the walk fails at the
  // second.
  ASSERT_GE(a.blocks.size(), 2u);
  EXPECT_EQ(a.blocks[1].stored_crc, 0x1234);
  EXPECT_NE(a.blocks[1].computed_crc, 0x1234);
  EXPECT_EQ(a.blocks[1].file_crc, 0x55555555u);
  EXPECT_FALSE(a.ok);  // the second header claims 5 bytes
  const BlockInfo& second = w.blocks()[2];
  // The size field begins at offset 5, after checksum, type and flags. Index 2 is right because
  // the main header is entry 0 of the table.
  EXPECT_EQ(bytes[second.offset + 5], 5);
}

TEST(ArchiveLayout, SaltsAreFreshPerHeaderUnlessSeeded) {
  auto build = [](bool seeded) {
    // kMainPassword with a password encrypts the headers, which is what brings salts into the
    // archive.
    ArchiveWriter w(MainHeaderBlock{kMainPassword, 0, 0, 29, "pw", {}, {}, {}});
    if (seeded) w.SetSaltSeed(42);
    w.AddFile(StoredFile("a", "1"));
    w.AddEnd();
    return w.Finish();
  };
  // A fixed seed must repeat the whole archive byte for byte; without one, two builds of the same
  // input must differ.
  EXPECT_EQ(build(true), build(true));
  EXPECT_NE(build(false), build(false));
}

}  // namespace
}  // namespace vyk
