// One point in time as the program exchanges it: broken-down local time with a sub-second
// fraction. Converts to and from the DOS packed date-and-time of the archive headers, calendar
// seconds, and a 64-bit tick count used for ordering.
//
// DOS packed value, from the least significant bit: second/2 (5 bits), minute (6), hour (5),
// day (5), month (4), year - 1980 (7).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyk {

struct TimeRecord {
  int32_t year = 0;  // 0: not set
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t fraction = 0;  // units of 100 ns, at most 24 bits
  int32_t weekday = 0;   // 0..6, filled only from calendar time
  int32_t year_day = 0;  // 0..365, likewise

  void Clear() { year = 0; }
  bool IsSet() const { return year != 0; }

  // Fields from the packed value without range checks; weekday and year_day unchanged.
  void SetDos(uint32_t value);
  uint32_t GetDos() const;
  // From calendar seconds through the local-time conversion; fraction 0.
  void SetUnix(int64_t seconds);
  // Local-time normalisation of the fields (daylight saving left to the run-time).
  int64_t GetUnix() const;
  // 0 when not set; else (calendar seconds as unsigned 32-bit) * 10000000 + fraction.
  int64_t GetTicks() const;
  void SetCurrent();

  // "DD-MM-YY HH:MM" (year modulo 100) into text of at least `size` bytes (16 suffice).
  void Format(char* text, size_t size) const;
};

// year..fraction equal; weekday and year_day are not compared.
bool operator==(const TimeRecord& a, const TimeRecord& b);
inline bool operator!=(const TimeRecord& a, const TimeRecord& b) { return !(a == b); }
bool operator>(const TimeRecord& a, const TimeRecord& b);  // by ticks
bool operator>=(const TimeRecord& a, const TimeRecord& b);  // greater, or equal field by field

}  // namespace vyk
