// Date and time texts: formatting with a format of tokens and parsing by the
// format record, never through the process locale.
//
// Format tokens (any letter case):
//   yyyy yy      year, four or two digits     mm m   month (minutes after h)
//   dd d         day                           hh h   hour (12-hour with AM/PM)
//   nn n         minute                        ss s   second
//   zzz z        milliseconds                  c      date, then time unless 0
//   AM/PM am/pm  "AM" / "PM" in the token's case
//   A/P a/p      "A" / "P" in the token's case
//   AMPM         the record's AM / PM texts
//   /  :         the record's date / time separator
//   "x" 'x'      literal text; any other character stands for itself
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Calendar.h"
#include "platform/FormatSettings.h"

namespace vl {

String FormatDateTime(StringView format, const TDateTimeParts& parts, const TFormatSettings& settings);
// "c" with the parts' own time presence.
String DateTimeToStr(const TDateTimeParts& parts, const TFormatSettings& settings);

// A date in the order of settings.ShortDateFormat (year, month and day as
// numbers separated by settings.DateSeparator; a one- or two-digit year is
// taken as 2000..2049 or 1950..1999), optionally followed by a time; or a
// time alone, dated 1899-12-30. A time is hours, minutes, optional seconds
// and an optional fraction after the decimal separator, separated by
// settings.TimeSeparator, with an optional AM/PM text (the record's or
// "AM"/"PM"/"A"/"P" in any case). Blanks around the text are ignored.
// hasTime reports whether the text had a time part.
bool TryStrToDateTime(std::u16string_view text, const TFormatSettings& settings, std::int64_t& dayNumber,
                      std::int32_t& msOfDay, bool& hasTime);
bool TryStrToDateTime(std::string_view text, const TFormatSettings& settings, std::int64_t& dayNumber,
                      std::int32_t& msOfDay, bool& hasTime);

}  // namespace vl
