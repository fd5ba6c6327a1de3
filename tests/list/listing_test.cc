// Pieces of the verbose listing, printed in process: attribute columns, entry lines, ratios.
#include <gtest/gtest.h>

#include <string>

#include "archive/archive_fixture.h"
#include "list/listing.h"

namespace vyk {
namespace {

using testing_support::Capture;

// Prints parts of the verbose listing in process and compares the text character for character,
// from a single attribute column up to a whole RunListing. Printed output is caught by passing a
// lambda to this helper. The entry-line tests need no archive: Header builds a FileHeader in
// memory and each case alters it. The RunListing tests write a temporary file and go through the
// options instead, and the full one also depends on the process-wide Errors() object.
std::string Out(const std::function<void()>& fn) { return Capture(fn, true).out; }

TEST(ListAttributes, HostStyles) {
  struct Case {
    uint32_t attributes;
    uint8_t host;
    // Both styles fill ten characters, which keeps the columns after them aligned. A host that
    // belongs to neither, 6 here, prints nothing.
    const char* expected;
  };
  const Case cases[] = {
      {0x00, 0, " .......  "},
      {0x21, 2, " ..R..A.  "},
      {0x83F, 1, " VDRHSAC  "},
      {0x10, 4, " .D.....  "},
      {0x81A4, 3, "-rw-r--r--"},
      {0x41ED, 3, "drwxr-xr-x"},
      {0xA1FF, 5, "lrwxrwxrwx"},
      {0x89ED, 3, "-rwsr-xr-x"},  // set-user-id with execute
      {0x8DA4, 3, "-rwSr-Sr--"},  // set-id bits without execute
      {0x85ED, 3, "-rwxr-sr-x"},
      {0x6000, 3, "----------"},  // a device: neither directory nor link
      {0x20, 6, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Out([&] { ListAttributes(c.attributes, c.host); }), c.expected) << std::hex << c.attributes;
  }
}

TEST(ListingRatio, TruncatedAndUncapped) {
  EXPECT_EQ(ListingRatio(250, 1000), 25);
  EXPECT_EQ(ListingRatio(0, 0), 0);
  // A zero unpacked size has to be caught before the division and gives 0, even when there are
  // packed bytes.
  EXPECT_EQ(ListingRatio(5, 0), 0);
  EXPECT_EQ(ListingRatio(1500, 1000), 150);
  EXPECT_EQ(ListingRatio(2, 3), 66);
  // Both sizes need more than 32 bits; cut to 32 they would be 0 and 0, and the result 0 instead
  // of 50.
  EXPECT_EQ(ListingRatio(1ull << 40, 1ull << 41), 50);
}

FileHeader Header(const char* name, uint64_t unpacked, uint64_t packed) {
  FileHeader h;
  strcpy(h.file_name, name);
  // The unpacked size is held whole and as two 32-bit halves, and the three must agree. For (5 <<
  // 32) + 7 the halves are 5 and 7.
  h.full_unp_size = unpacked;
  h.unp_size = static_cast<uint32_t>(unpacked);
  h.high_unp_size = static_cast<uint32_t>(unpacked >> 32);
  h.full_pack_size = packed;
  h.host_os = 0;
  h.file_attr = 0x20;
  h.file_crc = 0xABCDEF01;
  h.method = '3';
  h.unp_ver = 29;
  h.mtime.SetDos(DosTime(2001, 3, 5, 14, 7, 0));
  return h;
}

TEST(PrintEntryLines, TitleOnceThenTwoLinesPerEntry) {
  FileHeader h = Header("dir\\name.txt", 1000, 250);
  // The dictionary class counts in steps of 0x20, so 0x40 is class 2 and prints as the third
  // letter, "m3c"; 0xC0 is class 6 and prints "g".
  h.flags = 0x0040;  // dictionary class 2
  // The flag goes in and comes back: the first call finds it false, prints the heading and sets
  // it, so the second prints the entry alone.
  bool title = false;
  std::string out = Out([&] {
    PrintEntryLines(h, title);
    PrintEntryLines(h, title);
  });
  const std::string entry =
      "\n dir\\name.txt\n"
      "                  1000      250  25% 05-03-01 14:07  .....A.   ABCDEF01 m3c 2.9";
  EXPECT_EQ(out,
            "\nPathname/Comment\n"
            "                  Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n"
            "-------------------------------------------------------------------------------" +
                entry + entry);
  EXPECT_TRUE(title);
}

TEST(PrintEntryLines, Columns) {
  struct Case {
    const char* label;
    std::function<void(FileHeader&)> change;
    const char* expected;
  };
  // In ratio_beyond_int the percentage is 300000000000. Modulo 2^32 that is 3647256576, which read
  // as a signed int is -647710720.
  const Case cases[] = {
      {"empty_file", [](FileHeader& h) { h = Header("e", 0, 0); },
       "\n e\n                     0        0   0% 05-03-01 14:07  .....A.   ABCDEF01 m3a 2.9"},
      {"grown", [](FileHeader& h) { h = Header("g", 2, 3); },
       "\n g\n                     2        3 150% 05-03-01 14:07  .....A.   ABCDEF01 m3a 2.9"},
      {"encrypted", [](FileHeader& h) { h.flags |= 0x0004; },
       "\n*n\n                    10        5  50% 05-03-01 14:07  .....A.   ABCDEF01 m3a 2.9"},
      {"split_after", [](FileHeader& h) { h.flags |= 0x0002; },
       "\n n\n                    10        5  --> 05-03-01 14:07  .....A.   ABCDEF01 m3a 2.9"},
      {"split_before", [](FileHeader& h) { h.flags |= 0x0001; },
       "\n n\n                    10        5  <-- 05-03-01 14:07  .....A.   ABCDEF01 m3a 2.9"},
      {"split_both", [](FileHeader& h) { h.flags |= 0x0003; },
       "\n n\n                    10        5  <-> 05-03-01 14:07  .....A.   ABCDEF01 m3a 2.9"},
      {"unknown_size",
       [](FileHeader& h) {
         // A high half of 0x7FFFFFFF over a zero low half is the marker shown as "?". The whole
         // size is set to match.
         h.unp_size = 0;
         h.high_unp_size = 0x7FFFFFFF;
         h.full_unp_size = 0x7FFFFFFFull << 32;
       },
       "\n n\n                     ?        5   0% 05-03-01 14:07  .....A.   ABCDEF01 m3a 2.9"},
      {"large", [](FileHeader& h) { h = Header("n", (5ull << 32) + 7, 3); },
       "\n n\n              21474836487        3   0% 05-03-01 14:07  .....A.   ABCDEF01 m3a 2.9"},
      {"directory_unix",
       [](FileHeader& h) {
         // With all three dictionary bits set the entry is a directory, so a blank takes the place
         // of the letter after "m0".
         h.flags = 0x00E0;
         h.host_os = 3;
         h.file_attr = 0x41ED;
         h.method = '0';
         h.unp_ver = 36;
       },
       "\n n\n                    10        5  50% 05-03-01 14:07 drwxr-xr-x ABCDEF01 m0  3.6"},
      {"dictionary_g", [](FileHeader& h) { h.flags = 0x00C0; },
       "\n n\n                    10        5  50% 05-03-01 14:07  .....A.   ABCDEF01 m3g 2.9"},
      // The ratio is printed as an int, as it always was: one that does not fit comes out wrapped.
      {"ratio_beyond_int", [](FileHeader& h) { h = Header("n", 1, 3000000000ull); },
       "\n n\n                     1 3000000000 -647710720% 05-03-01 14:07  .....A.   ABCDEF01 m3a 2.9"},
      {"time_fields_out_of_range",
       [](FileHeader& h) {
         // Column widths are minimums, so nothing is cut: hour 123 takes three digits, and year -1
         // appears as its unsigned 32-bit value, 4294967295.
         h.mtime.hour = 123;
         h.mtime.year = -1;
       },
       "\n n\n                    10        5  50% 05-03-4294967295 123:07  .....A.   ABCDEF01 m3a 2.9"},
  };
  for (const Case& c : cases) {
    FileHeader h = Header("n", 10, 5);
    c.change(h);
    // Starting from true suppresses the heading, so the expected strings hold only the entry.
    bool title = true;
    EXPECT_EQ(Out([&] { PrintEntryLines(h, title); }), c.expected) << c.label;
  }
}

TEST(RunListing, WholeListingInProcess) {
  // The same walk as the module's "-v", over an archive behind a small stand-in module.
  EntryBlock a = StoredFile("a/x.txt", "0123456789");
  a.dos_time = DosTime(2001, 3, 5, 14, 7, 0);
  a.data_crc_override = 0xAAAAAAAA;
  EntryBlock part = StoredFile("y", "abc");
  // A part continued from before is neither counted as a file nor added to the unpacked total, but
  // its packed bytes are. The last line is therefore 1 file, 10 unpacked and 10 + 3 = 13 packed,
  // which makes 130%.
  part.split_before = true;
  part.dos_time = a.dos_time;
  part.data_crc_override = 0xBBBBBBBB;
  testing_support::TempFile file(
      MakeSfx(testing_support::FakeModule(1000), BuildArchive({a, StreamBlock(u"s:1"), part})));
  RunOptions options;
  options.archive_names->AppendString(file.path().c_str());
  FinishOptions(options);
  // The exit code outlives a single test; without the reset, an error left by an earlier one would
  // fail the check at the end.
  Errors().Reset();
  EXPECT_EQ(Out([&] { RunListing(options); }),
            "\nSFX Archive " + file.path() +
                "\n"
                "\nPathname/Comment\n"
                "                  Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n" +
                std::string(79, '-') +
                "\n a\\x.txt"
                "\n                    10       10 100% 05-03-01 14:07 -rw-r--r-- AAAAAAAA m0a 2.9"
                "\n s:1"
                "\n y"
                "\n                     3        3  <-- 05-03-01 14:07 -rw-r--r-- BBBBBBBB m0a 2.9"
                "\n" +
                std::string(79, '-') + "\n    1               10       13 130%\n");
  EXPECT_EQ(Errors().exit_code(), RC_SUCCESS);
}

TEST(RunListing, NotAnArchive) {
  testing_support::TempFile file(testing_support::FakeModule(3000));
  RunOptions options;
  options.archive_names->AppendString(file.path().c_str());
  FinishOptions(options);
  EXPECT_EQ(Out([&] { RunListing(options); }), "\n" + file.path() + " is not VYK archive");
}

}  // namespace
}  // namespace vyk
