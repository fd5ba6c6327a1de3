/*
 * Checks a calendar record against packed DOS times, Unix seconds and tick counts, then its
 * comparison operators. Each conversion is checked in both directions on the same moment,
 * 2001-03-05 14:07:42. The second test sets the process time zone before any Unix conversion, so
 * its results do not depend on the machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/time_record.h"

namespace vyk {
namespace {

// Leaves weekday and year_day at their defaults.
TimeRecord Make(int year, int month, int day, int hour, int minute, int second, int fraction = 0) {
  TimeRecord t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.fraction = fraction;
  return t;
}

TEST(TimeRecord, DosConversions) {
  TimeRecord t;
  t.weekday = 3;
  t.SetDos(0);
  EXPECT_EQ(t.year, 1980);
  EXPECT_EQ(t.month, 0);
  EXPECT_EQ(t.day, 0);
  EXPECT_EQ(t.hour + t.minute + t.second, 0);
  EXPECT_EQ(t.weekday, 3);  // untouched

  // 2001-03-05 14:07:42
  uint32_t dos = (21u << 25) | (3u << 21) | (5u << 16) | (14u << 11) | (7u << 5) | 21u;
  // Years count from 1980 and seconds are stored halved: 21 + 1980 = 2001 and 21 * 2 = 42.
  t.SetDos(dos);
  EXPECT_EQ(t, Make(2001, 3, 5, 14, 7, 42));
  EXPECT_EQ(t.GetDos(), dos);
  EXPECT_EQ(Make(2001, 3, 5, 14, 7, 43).GetDos(), dos);  // odd seconds are truncated
  EXPECT_EQ(Make(2107, 12, 31, 23, 59, 58).GetDos(), 0xFF9FBF7Du);

  char text[32];
  t.Format(text, sizeof(text));
  EXPECT_STREQ(text, "05-03-01 14:07");
}

TEST(TimeRecord, CalendarTicksAndOrdering) {
  setenv("TZ", "UTC", 1);
  tzset();
  TimeRecord t;
  t.SetUnix(983801262);  // 2001-03-05 14:07:42 UTC, a Monday, day 63 of the year
  EXPECT_EQ(t, Make(2001, 3, 5, 14, 7, 42));
  EXPECT_EQ(t.weekday, 1);
  // Counted from zero: 31 + 28 + 4 = 63.
  EXPECT_EQ(t.year_day, 63);
  EXPECT_EQ(t.GetUnix(), 983801262);
  t.fraction = 5;
  // A second has 10,000,000 ticks, and fraction is added as single ticks.
  EXPECT_EQ(t.GetTicks(), 983801262ll * 10000000 + 5);

  TimeRecord unset;
  EXPECT_EQ(unset.GetTicks(), 0);
  EXPECT_TRUE(t > unset);
  EXPECT_FALSE(unset > t);
  EXPECT_TRUE(t >= unset);

  TimeRecord other_unset;
  other_unset.month = 4;  // not set, but the fields differ
  EXPECT_FALSE(unset == other_unset);
  // For unset records >= also depends on the fields: it fails with month 4 and holds once month is
  // 0 again.
  EXPECT_FALSE(unset >= other_unset);
  other_unset.month = 0;
  EXPECT_TRUE(unset >= other_unset);

  TimeRecord later = t;
  later.fraction = 6;
  EXPECT_TRUE(later > t);
  EXPECT_FALSE(t >= later);
  TimeRecord same = t;
  same.weekday = 6;  // weekday and day of year do not take part
  EXPECT_TRUE(same == t);

  TimeRecord now;
  now.SetCurrent();
  EXPECT_GE(now.year, 2020);
  EXPECT_EQ(now.fraction, 0);
}

}  // namespace
}  // namespace vyk
