/*
 * Checks how the run options get their default mask and how SelectEntry picks archive entries by
 * mask. FinishOptions comes first, as it adds "*" to an empty mask list. SelectEntry then returns
 * the position of the first matching mask, counted from 1, or 0 when none matches or the name is
 * refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/name_filter.h"
#include "shell/run_options.h"

namespace vyk {
namespace {

TEST(RunOptions, DefaultsAndTheDefaultMask) {
  RunOptions options;
  EXPECT_STREQ(options.command, "");
  EXPECT_EQ(options.mtime_setting, 4);
  EXPECT_EQ(options.ctime_setting, 0);
  EXPECT_EQ(options.atime_setting, 0);
  EXPECT_EQ(options.overwrite_mode, 0);
  EXPECT_FALSE(options.test);
  EXPECT_STREQ(options.password, "");
  EXPECT_STREQ(options.destination_folder, "");
  ASSERT_NE(options.archive_names, nullptr);
  ASSERT_NE(options.file_masks, nullptr);
  EXPECT_EQ(options.file_masks->Count(), 0);
  FinishOptions(options);
  // A second call must find the list filled and not add another "*".
  FinishOptions(options);
  EXPECT_EQ(options.file_masks->Count(), 1);
  options.file_masks->ResetCursor();
  EXPECT_STREQ(options.file_masks->NextString(), "*");
}

TEST(NameFilter, SelectsByTheFirstMatchingMask) {
  RunOptions options;
  FinishOptions(options);
  // Starts as true so that the false below must come from the call.
  bool exact = true;
  EXPECT_EQ(SelectEntry(options, "dir\\a.txt", nullptr, kMatchWildSubpath, &exact), 1);
  EXPECT_FALSE(exact);
  // Refused although "*" matches it; the shorter "__VYK" on the next line is not. The last
  // argument may be null when exactness is of no interest.
  EXPECT_EQ(SelectEntry(options, "dir\\__vyk_tmp", nullptr, kMatchWildSubpath, nullptr), 0);
  EXPECT_EQ(SelectEntry(options, "__VYK", nullptr, kMatchWildSubpath, nullptr), 1);

  // Overlong or unterminated names are never selected.
  std::vector<char> long_name(1024, 'n');
  // No zero within 1024 characters: reading on would leave the vector. With the zero at index
  // 1023, a name of 1023 characters is the longest shown to pass.
  EXPECT_EQ(SelectEntry(options, long_name.data(), nullptr, kMatchWildSubpath, nullptr), 0);
  long_name[1023] = 0;
  EXPECT_EQ(SelectEntry(options, long_name.data(), nullptr, kMatchWildSubpath, nullptr), 1);
  std::vector<WideChar> long_wide(1024, 'w');
  // The wide name has the same limit and can rule out an entry whose narrow name is fine.
  EXPECT_EQ(SelectEntry(options, "short", long_wide.data(), kMatchWildSubpath, nullptr), 0);
  long_wide[1023] = 0;
  EXPECT_EQ(SelectEntry(options, "short", long_wide.data(), kMatchWildSubpath, nullptr), 1);

  RunOptions several;
  several.file_masks->AppendString("*.c");
  several.file_masks->AppendString("README");
  several.file_masks->AppendString("*.h");
  FinishOptions(several);  // not empty: no "*" added
  // The third mask matches despite the folder in front, so the result is 3.
  EXPECT_EQ(SelectEntry(several, "src\\x.h", nullptr, kMatchWildSubpath, &exact), 3);
  // Case is ignored, and a mask without wildcards counts as an exact match.
  EXPECT_EQ(SelectEntry(several, "readme", nullptr, kMatchWildSubpath, &exact), 2);
  EXPECT_TRUE(exact);
  EXPECT_EQ(SelectEntry(several, "x.txt", nullptr, kMatchWildSubpath, &exact), 0);
  EXPECT_EQ(SelectEntry(several, "a.c", nullptr, kMatchWildSubpath, &exact), 1);  // the cursor restarts
}

#if __has_include("archive/block_records.h")
TEST(NameFilter, TakesTheNamesOfAFileHeader) {
  RunOptions options;
  FinishOptions(options);
  // Zeroed, so that file_name is the only field with content.
  FileHeader header{};
  strcpy(header.file_name, "dir\\__vyk_x");
  EXPECT_EQ(SelectEntry(options, header, kMatchWildSubpath, nullptr), 0);
  strcpy(header.file_name, "dir\\x");
  EXPECT_EQ(SelectEntry(options, header, kMatchWildSubpath, nullptr), 1);
}
#endif

}  // namespace
}  // namespace vyk
