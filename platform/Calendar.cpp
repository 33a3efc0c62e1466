// Calendar arithmetic (proleptic Gregorian), after the era/day-of-era method:
// a year starts on March 1 so that the leap day is the last day of a year.
#include "platform/Calendar.h"

#include <cassert>
#include <cmath>

namespace vl {

namespace {

// Days from 0001-01-01 to 1970-01-01, plus one (day numbers start at 1).
constexpr std::int64_t kUnixEpochDayNumber = 719163;

}  // namespace

// 1900 is not a leap year, but 2000 is.
bool IsLeapYear(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::int32_t DaysInMonth(std::int32_t year, std::int32_t month) {
  static constexpr std::int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  assert(month >= 1 && month <= 12);
  // Only February varies, with 29 days in leap years.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidDate(std::int32_t year, std::int32_t month, std::int32_t day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

std::int64_t DaysFromCivil(std::int64_t year, std::int32_t month, std::int32_t day) {
  // January and February count as the last months of the previous year, so every year starts on
  // March 1.
  year -= month <= 2;
  // Floor division keeps era correct for negative years; each era is a 400-year cycle of 146097
  // days.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;                                    // [0, 399]
  // Months are indexed from March = 0 to February = 11, and (153 * m + 2) / 5 gives the days
  // before month m: March 1 is 0 and January 1 is 306.
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;               // [0, 146096]
  // For 1970-01-01, year 1969 gives era 4 and doe 135080, and 4 * 146097 + 135080 = 719468, so the
  // subtraction returns 0.
  return era * 146097 + doe - 719468;
}

TCivilDate CivilFromDays(std::int64_t days) {
  // This reverses the shift above, making day 0 the first March 1 of era 0.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // The correction terms remove leap days so that yoe stays within 0..399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<std::int32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<std::int32_t>(mp < 10 ? mp + 3 : mp - 9);
  // A month of 1 or 2 belongs to the next civil year, since the year began in March.
  return {yoe + era * 400 + (month <= 2), month, day};
}

std::int64_t DateToDayNumber(std::int64_t year, std::int32_t month, std::int32_t day) {
  return DaysFromCivil(year, month, day) + kUnixEpochDayNumber;
}

TCivilDate DayNumberToDate(std::int64_t dayNumber) { return CivilFromDays(dayNumber - kUnixEpochDayNumber); }

TDateTimeParts DecodeDayAndTime(std::int64_t dayNumber, std::int32_t msOfDay) {
  assert(msOfDay >= 0 && msOfDay < kMSecsPerDay);
  TCivilDate d = DayNumberToDate(dayNumber);
  TDateTimeParts p;
  p.Year = static_cast<std::int32_t>(d.Year);
  p.Month = d.Month;
  p.Day = d.Day;
  // For msOfDay = 45296789, the result is 12:34:56.789.
  p.Hour = msOfDay / 3600000;
  p.Minute = msOfDay / 60000 % 60;
  p.Second = msOfDay / 1000 % 60;
  p.Millisecond = msOfDay % 1000;
  return p;
}

void EncodeDayAndTime(const TDateTimeParts& parts, std::int64_t& dayNumber, std::int32_t& msOfDay) {
  dayNumber = DateToDayNumber(parts.Year, parts.Month, parts.Day);
  msOfDay = ((parts.Hour * 60 + parts.Minute) * 60 + parts.Second) * 1000 + parts.Millisecond;
}

namespace {

// Day number and time of day in units of 1/unitsPerDay, rounded to the unit.
bool SplitDateTime(DateTime value, std::int64_t unitsPerDay, std::int64_t& dayNumber, std::int64_t& unitsOfDay) {
  const double v = value.Value;
  // The value must be finite and fall between day number 1 and 9999-12-31; anything else returns
  // false.
  if (!std::isfinite(v) || v < 1.0 - kDateTimeOriginDay || v >= double(kMaxDayNumber - kDateTimeOriginDay + 1))
    return false;
  const double days = std::trunc(v);
  // fabs is needed because negative values carry the time with the opposite sign: -1.25 gives day
  // -1 with 0.25, i.e. 06:00 on 1899-12-29.
  auto units = static_cast<std::int64_t>(std::llround(std::fabs(v - days) * double(unitsPerDay)));
  auto day = static_cast<std::int64_t>(days) + kDateTimeOriginDay;
  // For example, 0.99999999999 rounds to a full day and becomes midnight of day 1; a negative
  // value moves one day further from the origin.
  if (units >= unitsPerDay) {  // rounded up to the next midnight
    units -= unitsPerDay;
    day += v >= 0 ? 1 : -1;
  }
  dayNumber = day;
  unitsOfDay = units;
  return true;
}

}  // namespace

bool DateTimeToDayAndTime(DateTime value, std::int64_t& dayNumber, std::int32_t& msOfDay) {
  std::int64_t ms = 0;
  if (!SplitDateTime(value, kMSecsPerDay, dayNumber, ms)) return false;
  msOfDay = static_cast<std::int32_t>(ms);
  return true;
}

bool DateTimeToDayAndMicroseconds(DateTime value, std::int64_t& dayNumber, std::int64_t& usOfDay) {
  // Microseconds per day: 86,400,000,000, which needs 64 bits.
  return SplitDateTime(value, std::int64_t(kMSecsPerDay) * 1000, dayNumber, usOfDay);
}

DateTime DayAndTimeToDateTime(std::int64_t dayNumber, std::int32_t msOfDay) {
  const double days = double(dayNumber - kDateTimeOriginDay);
  const double time = double(msOfDay) / kMSecsPerDay;
  // Negative days subtract the time, matching the sign convention: day -1 at 06:00 gives -1.25.
  return DateTime{days >= 0 ? days + time : days - time};
}

}  // namespace vl
