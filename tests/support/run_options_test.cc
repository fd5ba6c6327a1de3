// The settings of a run: their fixed defaults and the default file mask.
#include "support/run_options.h"

#include <gtest/gtest.h>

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
  FinishOptions(options);
  EXPECT_EQ(options.file_masks->Count(), 1);
  options.file_masks->ResetCursor();
  EXPECT_STREQ(options.file_masks->NextString(), "*");
}

}  // namespace
}  // namespace vyk
