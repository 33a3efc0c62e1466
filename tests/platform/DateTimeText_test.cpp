// The calendar routine and date/time texts: day numbers over the whole
// range, format tokens, and parsing by the format record.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/DateTimeText.h"

using namespace vl;

namespace {

// Day 1 is 0001-01-01, and the framework's date origin 1899-12-30 and the last day 9999-12-31 must
// land on their constants. DaysFromCivil counts from 1970-01-01 instead, so that date is its 0.
TEST(Calendar, DayNumbersRoundTrip) {
  EXPECT_EQ(DateToDayNumber(1, 1, 1), 1);
  EXPECT_EQ(DateToDayNumber(1899, 12, 30), kDateTimeOriginDay);
  EXPECT_EQ(DateToDayNumber(9999, 12, 31), kMaxDayNumber);
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
  // A stride of 997, a prime, walks the whole range across varied months and days. Each sampled
  // day must convert to a valid date and back to the same number.
  for (std::int64_t day = 1; day <= kMaxDayNumber; day += 997) {
    const TCivilDate d = DayNumberToDate(day);
    ASSERT_TRUE(IsValidDate(static_cast<std::int32_t>(d.Year), d.Month, d.Day)) << day;
    ASSERT_EQ(DateToDayNumber(d.Year, d.Month, d.Day), day);
  }
  EXPECT_TRUE(IsValidDate(2000, 2, 29));
  // 2000 is divisible by 400 and so is a leap year. 1900 is divisible by 100 but not by 400, so it
  // has no 29 February. Year 0 is outside the calendar.
  EXPECT_FALSE(IsValidDate(1900, 2, 29));
  EXPECT_FALSE(IsValidDate(2023, 2, 30));
  EXPECT_FALSE(IsValidDate(0, 1, 1));
}

TEST(Calendar, DateTimeValues) {
  std::int64_t day;
  std::int32_t ms;
  // The whole part −1 selects the day before the origin. The fraction .25 still counts forward
  // from that midnight, as 6 hours, and is not subtracted.
  ASSERT_TRUE(DateTimeToDayAndTime(DateTime{-1.25}, day, ms));  // 1899-12-29 06:00
  EXPECT_EQ(day, kDateTimeOriginDay - 1);
  EXPECT_EQ(ms, 6 * 3600000);
  EXPECT_EQ(DayAndTimeToDateTime(day, ms).Value, -1.25);
  // 0.99999999999 of a day is about 0.0009 ms short of midnight. Rounding to milliseconds
  // therefore carries into the next day with 0 ms.
  ASSERT_TRUE(DateTimeToDayAndTime(DateTime{0.99999999999}, day, ms));  // rounds to the next midnight
  EXPECT_EQ(day, kDateTimeOriginDay + 1);
  EXPECT_EQ(ms, 0);
  // Values far outside the day range, and NaN, give false instead of a day.
  EXPECT_FALSE(DateTimeToDayAndTime(DateTime{1e300}, day, ms));
  EXPECT_FALSE(DateTimeToDayAndTime(DateTime{std::nan("")}, day, ms));
}

// The last microsecond of a day stays in that day at microsecond precision,
// where milliseconds round it into the next one.
TEST(Calendar, MicrosecondsOfTheDay) {
  const std::int64_t last = DateToDayNumber(1999, 12, 31);
  // The fraction 86399.999999 / 86400 is the start of the day's last microsecond.
  const DateTime value{double(last - kDateTimeOriginDay) + 86399.999999 / 86400.0};
  std::int64_t day = 0, us = 0;
  // At microseconds the value stays 86399999999 in the same day. At milliseconds 86399999.999
  // rounds to 86400000, a full day, so the day advances.
  ASSERT_TRUE(DateTimeToDayAndMicroseconds(value, day, us));
  EXPECT_EQ(day, last);
  EXPECT_EQ(us, std::int64_t(86399999999));
  std::int32_t ms = 0;
  ASSERT_TRUE(DateTimeToDayAndTime(value, day, ms));
  EXPECT_EQ(day, last + 1);
  // The microsecond form keeps the same convention as above: day −1 counted back from the origin,
  // then +6 h forward.
  ASSERT_TRUE(DateTimeToDayAndMicroseconds(DateTime{-1.25}, day, us));  // 1899-12-29 06:00
  EXPECT_EQ(day, kDateTimeOriginDay - 1);
  EXPECT_EQ(us, std::int64_t(6) * 3600000000);
  EXPECT_FALSE(DateTimeToDayAndMicroseconds(DateTime{std::nan("")}, day, us));
}

TEST(DateTimeText, Formats) {
  TFormatSettings fs;
  fs.DateSeparator = u'/';
  fs.ShortDateFormat = u"dd/mm/yyyy";
  fs.TimeAMString = u"da manhã";
  // The parts are 2023-02-05 09:07:03.045, in the order year, month, day, hour, minute, second,
  // millisecond.
  const TDateTimeParts p{2023, 2, 5, 9, 7, 3, 45};
  struct Case {
    const char16_t* Format;
    const char16_t* Expected;
  };
  // zzz pads 45 ms to "045". A single d or m is not padded. yy keeps the last two digits. AM/PM
  // keeps its letter case, am/pm is lower case and a/p is one letter. ampm uses TimeAMString. c is
  // the short date followed by the time. Quoted text is copied literally.
  const Case cases[] = {
      {u"yyyy-mm-dd hh:nn:ss.zzz", u"2023-02-05 09:07:03.045"},
      {u"d/m/yy", u"5/2/23"},
      {u"hh:mm", u"09:07"},  // m after h is minutes
      {u"h:nn AM/PM", u"9:07 AM"},
      {u"h:nn am/pm", u"9:07 am"},
      {u"h a/p", u"9 a"},
      {u"h ampm", u"9 da manhã"},
      {u"c", u"05/02/2023 09:07:03"},
      {u"'yyyy' yyyy \"at\" h", u"yyyy 2023 at 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.Format, p, fs), c.Expected) << StringToUtf8(c.Format);
  const TDateTimeParts noon{2023, 2, 5, 12, 0, 0, 0}, midnight{2023, 2, 5, 0, 0, 0, 0};
  // On the 12-hour clock, both noon and midnight read 12, never 0.
  EXPECT_EQ(FormatDateTime(u"h AM/PM", noon, fs), u"12 PM");
  EXPECT_EQ(FormatDateTime(u"h AM/PM", midnight, fs), u"12 AM");
  // A value with a zero time prints only the date part.
  EXPECT_EQ(DateTimeToStr(midnight, fs), u"05/02/2023");
}

TEST(DateTimeText, Parsing) {
  TFormatSettings fs;
  fs.ShortDateFormat = u"dd.mm.yyyy";
  fs.DateSeparator = u'.';
  fs.DecimalSeparator = u',';
  struct Case {
    const char* Text;
    bool Ok;
    std::int64_t Day;
    std::int32_t Ms;
  };
  // Two-digit years expand to a full year, so 03 becomes 2003 and 75 becomes 1975. The fraction
  // uses the comma separator: ",5" is 500 ms, so 23:59:58,5 is 86398500 ms. Digits past the
  // milliseconds are accepted. A time alone falls on the origin day. "12:30 pm" is 12.5 h =
  // 45000000 ms, and "12:30 AM" is 0:30 = 1800000 ms. An hour of 13 with PM, 24:00, a bare number,
  // trailing text and dashes instead of the '.' separator all fail.
  const Case cases[] = {
      {"31.12.1999", true, DateToDayNumber(1999, 12, 31), 0},
      {" 1.2.03 ", true, DateToDayNumber(2003, 2, 1), 0},
      {"1.2.75", true, DateToDayNumber(1975, 2, 1), 0},
      {"31.12.1999 23:59:58,5", true, DateToDayNumber(1999, 12, 31), 86398500},
      {"23:59:58,12345678901234567890", true, kDateTimeOriginDay, 86398123},
      {"29.02.2023", false, 0, 0},
      {"12:30 pm", true, kDateTimeOriginDay, 45000000},
      {"12:30 AM", true, kDateTimeOriginDay, 1800000},
      {"13:00 PM", false, 0, 0},
      {"24:00", false, 0, 0},
      {"12", false, 0, 0},
      {"31.12.1999x", false, 0, 0},
      {"1999-12-31", false, 0, 0},
  };
  for (const Case& c : cases) {
    std::int64_t day = 0;
    std::int32_t ms = 0;
    // hasTime is filled in by the parser but not compared here.
    bool hasTime;
    EXPECT_EQ(TryStrToDateTime(std::string_view(c.Text), fs, day, ms, hasTime), c.Ok) << c.Text;
    // A failed parse's outputs are not compared, only its false result.
    if (!c.Ok) continue;
    EXPECT_EQ(day, c.Day) << c.Text;
    EXPECT_EQ(ms, c.Ms) << c.Text;
  }
}

}  // namespace
