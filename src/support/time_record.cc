/*
 * Converts broken-down local time to and from packed DOS values and calendar seconds, and orders
 * records by ticks built from those seconds. SetCurrent goes through SetUnix and GetTicks through
 * GetUnix, so the platform's local-time rules affect both. Equality compares the fields directly
 * and converts nothing.
 */
#include "support/time_record.h"

#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace vyk {

void TimeRecord::SetDos(uint32_t value) {
  second = static_cast<int32_t>((value & 0x1F) * 2);
  minute = static_cast<int32_t>((value >> 5) & 0x3F);
  hour = static_cast<int32_t>((value >> 11) & 0x1F);
  day = static_cast<int32_t>((value >> 16) & 0x1F);
  month = static_cast<int32_t>((value >> 21) & 0x0F);
  year = static_cast<int32_t>((value >> 25) + 1980);
  fraction = 0;
}

uint32_t TimeRecord::GetDos() const {
  // Halving drops an odd second: 59 is packed as 29 and unpacked as 58. No field is masked, so
  // each must already fit its bits, with year between 1980 and 2107, or it spills into its
  // neighbours.
  return (static_cast<uint32_t>(second) / 2) | (static_cast<uint32_t>(minute) << 5) |
         (static_cast<uint32_t>(hour) << 11) | (static_cast<uint32_t>(day) << 16) |
         (static_cast<uint32_t>(month) << 21) | (static_cast<uint32_t>(year - 1980) << 25);
}

void TimeRecord::SetUnix(int64_t seconds) {
  struct tm t = {};
  PlatformLocalTime(seconds, &t);
  // struct tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2.
  year = t.tm_year + 1900;
  month = t.tm_mon + 1;
  day = t.tm_mday;
  hour = t.tm_hour;
  minute = t.tm_min;
  second = t.tm_sec;
  weekday = t.tm_wday;
  year_day = t.tm_yday;
  fraction = 0;
}

int64_t TimeRecord::GetUnix() const {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return PlatformMakeTime(&t);
}

int64_t TimeRecord::GetTicks() const {
  // An unset record yields 0 without any conversion, whatever its other fields still hold after
  // Clear.
  if (year == 0) return 0;
  // One second is 10000000 units of 100 ns, so second 1 with fraction 5 gives 10000005.
  return static_cast<int64_t>(static_cast<uint32_t>(GetUnix())) * 10000000 + fraction;
}

void TimeRecord::SetCurrent() { SetUnix(PlatformNow()); }

void TimeRecord::Format(char* text, size_t size) const {
  snprintf(text, size, "%02u-%02u-%02u %02u:%02u", static_cast<unsigned>(day), static_cast<unsigned>(month),
           static_cast<unsigned>(year % 100), static_cast<unsigned>(hour), static_cast<unsigned>(minute));
}

bool operator==(const TimeRecord& a, const TimeRecord& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.fraction == b.fraction;
}

bool operator>(const TimeRecord& a, const TimeRecord& b) { return a.GetTicks() > b.GetTicks(); }

// Two records with equal ticks but different fields satisfy neither test, so the result is false.
bool operator>=(const TimeRecord& a, const TimeRecord& b) { return a > b || a == b; }

}  // namespace vyk
