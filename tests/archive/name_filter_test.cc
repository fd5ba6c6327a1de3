/*
 * Checks how SelectEntry picks an archive entry by name: it returns the one-based position of the
 * first file mask that accepts the name, or 0 when the entry is passed over. Each test builds a
 * RunOptions, adds its masks and then calls FinishOptions, which supplies "*" when the list is
 * empty. The first test passes narrow and wide names directly, the second takes them from a
 * FileHeader.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/name_filter.h"
#include "support/run_options.h"

namespace vyk {
namespace {

TEST(NameFilter, SelectsByTheFirstMatchingMask) {
  RunOptions options;
  FinishOptions(options);
  // Starts as true so that the EXPECT_FALSE below proves the call wrote it.
  bool exact = true;
  EXPECT_EQ(SelectEntry(options, "dir\\a.txt", nullptr, kMatchWildSubpath, &exact), 1);
  EXPECT_FALSE(exact);
  // Gives 0 although the "*" mask just took dir\a.txt; the last argument may be null.
  EXPECT_EQ(SelectEntry(options, "dir\\__vyk_tmp", nullptr, kMatchWildSubpath, nullptr), 0);
  EXPECT_EQ(SelectEntry(options, "__VYK", nullptr, kMatchWildSubpath, nullptr), 1);

  // Overlong or unterminated names are never selected.
  std::vector<char> long_name(1024, 'n');
  EXPECT_EQ(SelectEntry(options, long_name.data(), nullptr, kMatchWildSubpath, nullptr), 0);
  // The terminator now leaves 1023 characters, the longest name accepted here.
  long_name[1023] = 0;
  EXPECT_EQ(SelectEntry(options, long_name.data(), nullptr, kMatchWildSubpath, nullptr), 1);
  std::vector<WideChar> long_wide(1024, 'w');
  // A usable narrow name does not help when the wide one has no terminator.
  EXPECT_EQ(SelectEntry(options, "short", long_wide.data(), kMatchWildSubpath, nullptr), 0);
  long_wide[1023] = 0;
  EXPECT_EQ(SelectEntry(options, "short", long_wide.data(), kMatchWildSubpath, nullptr), 1);

  RunOptions several;
  several.file_masks->AppendString("*.c");
  several.file_masks->AppendString("README");
  several.file_masks->AppendString("*.h");
  FinishOptions(several);  // not empty: no "*" added
  EXPECT_EQ(SelectEntry(several, "src\\x.h", nullptr, kMatchWildSubpath, &exact), 3);
  EXPECT_EQ(SelectEntry(several, "readme", nullptr, kMatchWildSubpath, &exact), 2);
  // README has no wildcard, so the match counts as exact even though the case differs.
  EXPECT_TRUE(exact);
  EXPECT_EQ(SelectEntry(several, "x.txt", nullptr, kMatchWildSubpath, &exact), 0);
  EXPECT_EQ(SelectEntry(several, "a.c", nullptr, kMatchWildSubpath, &exact), 1);  // the cursor restarts
}

TEST(NameFilter, TakesTheNamesOfAFileHeader) {
  RunOptions options;
  FinishOptions(options);
  FileHeader header{};
  strcpy(header.file_name, "dir\\__vyk_x");
  EXPECT_EQ(SelectEntry(options, header, kMatchWildSubpath, nullptr), 0);
  strcpy(header.file_name, "dir\\x");
  EXPECT_EQ(SelectEntry(options, header, kMatchWildSubpath, nullptr), 1);
}

}  // namespace
}  // namespace vyk
