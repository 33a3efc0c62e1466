// Calendar arithmetic of the proleptic Gregorian calendar: the one
// days-from-date routine of the project and what is built on it (day
// numbers, date-time values, their parts).
//
// Day counts used here:
//   days since 1970-01-01 ........ DaysFromCivil / CivilFromDays
//   day number (0001-01-01 is 1) .. DateToDayNumber; 1899-12-30 is 693594
//   date-time (DateTime.Value) .... days since 1899-12-30, the time of day
//                                   as the fraction (negative days carry
//                                   the time with the opposite sign)
#pragma once

#include <cstdint>

#include "platform/Variant.h"

namespace vl {

inline constexpr std::int32_t kMSecsPerDay = 86400000;
// Day number of 1899-12-30, the date-time origin.
inline constexpr std::int32_t kDateTimeOriginDay = 693594;
// Day number of 9999-12-31, the last date a date-time may hold.
inline constexpr std::int32_t kMaxDayNumber = 3652059;

bool IsLeapYear(std::int32_t year);
// 28..31; month must be 1..12.
std::int32_t DaysInMonth(std::int32_t year, std::int32_t month);
bool IsValidDate(std::int32_t year, std::int32_t month, std::int32_t day);

// Days from 1970-01-01 to the date (negative before it); month 1..12,
// day 1..31, any year.
std::int64_t DaysFromCivil(std::int64_t year, std::int32_t month, std::int32_t day);
struct TCivilDate {
  std::int64_t Year;
  std::int32_t Month, Day;
};
TCivilDate CivilFromDays(std::int64_t days);

// Day number (0001-01-01 = 1) and back.
std::int64_t DateToDayNumber(std::int64_t year, std::int32_t month, std::int32_t day);
TCivilDate DayNumberToDate(std::int64_t dayNumber);

// A date-time split into its parts; Millisecond 0..999.
struct TDateTimeParts {
  std::int32_t Year = 0, Month = 0, Day = 0;
  std::int32_t Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
  bool HasTime() const { return Hour || Minute || Second || Millisecond; }
};

// Day number and milliseconds of the day <-> parts. Requires dayNumber
// >= 1 for a meaningful date and 0 <= msOfDay < kMSecsPerDay.
TDateTimeParts DecodeDayAndTime(std::int64_t dayNumber, std::int32_t msOfDay);
void EncodeDayAndTime(const TDateTimeParts& parts, std::int64_t& dayNumber, std::int32_t& msOfDay);

// Date-time value <-> day number and milliseconds (rounded to the
// millisecond). ToDayAndTime returns false for a value that is not finite or
// lies outside 0001-01-01 .. 9999-12-31.
bool DateTimeToDayAndTime(DateTime value, std::int64_t& dayNumber, std::int32_t& msOfDay);
DateTime DayAndTimeToDateTime(std::int64_t dayNumber, std::int32_t msOfDay);

// As DateTimeToDayAndTime, to the microsecond (rounded), so that a caller
// keeping milliseconds truncates a DATETIME(6) value instead of rounding it
// into the next second, day or year.
bool DateTimeToDayAndMicroseconds(DateTime value, std::int64_t& dayNumber, std::int64_t& usOfDay);

}  // namespace vl
