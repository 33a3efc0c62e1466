// Date and time formatting and parsing.
#include "platform/DateTimeText.h"

#include <cassert>

namespace vl {

namespace {

// Folds only ASCII A–Z; other characters, non-ASCII letters included, compare exactly.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Case-insensitive prefix test at position at; callers pass at < s.size(), so the subtraction
// cannot wrap.
bool StartsWithText(StringView s, std::size_t at, std::u16string_view token) {
  if (s.size() - at < token.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i)
    if (Lower(s[at + i]) != Lower(token[i])) return false;
  return true;
}

// Digits are written least significant first, then emitted reversed after zero padding. For
// example, 7 with minDigits 2 gives "07", and 2024 with minDigits 2 stays "2024" because padding
// never truncates. A minus sign goes before the padding zeros.
void AppendNumber(String& out, std::int64_t v, std::size_t minDigits) {
  if (v < 0) {
    out.push_back(u'-');
    v = -v;
  }
  char16_t digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (std::size_t i = n; i < minDigits; ++i) out.push_back(u'0');
  while (n > 0) out.push_back(digits[--n]);
}

// Counts a run of one letter in any case, so "yyyy" and "YyyY" both give 4; separators repeat the
// same way ("//" gives 2).
std::size_t RunLength(StringView f, std::size_t at) {
  std::size_t n = 1;
  while (at + n < f.size() && Lower(f[at + n]) == Lower(f[at])) ++n;
  return n;
}

// Writes one format, recursively for "c".
class TDateFormatter {
 public:
  // Holds references only, so the formatter must not outlive the parts and settings passed in.
  TDateFormatter(const TDateTimeParts& parts, const TFormatSettings& settings) : P(parts), FS(settings) {}

  void Run(StringView f, String& out, int depth = 0);

 private:
  // An AM/PM token anywhere in the format switches every hour token of that format to the 12-hour
  // clock.
  bool HasAmPm(StringView f) const {
    for (std::size_t i = 0; i < f.size(); ++i)
      if (StartsWithText(f, i, u"am/pm") || StartsWithText(f, i, u"a/p") || StartsWithText(f, i, u"ampm")) return true;
    return false;
  }
  // On the 12-hour clock 0 becomes 12, 13 becomes 1 and 12 stays 12.
  std::int32_t Hour(bool twelve) const {
    if (!twelve) return P.Hour;
    const std::int32_t h = P.Hour % 12;
    return h == 0 ? 12 : h;
  }
  // The AM/PM tokens; returns the characters used, 0 when none starts here.
  std::size_t AmPm(StringView f, std::size_t i, String& out) const;

  const TDateTimeParts& P;
  const TFormatSettings& FS;
};

// The case of the token's first character chooses the output case: "Am/pm" gives "AM" or "PM". A
// lone 'a' matches nothing and returns 0, so Run copies it as literal text.
std::size_t TDateFormatter::AmPm(StringView f, std::size_t i, String& out) const {
  const bool pm = P.Hour >= 12;
  if (StartsWithText(f, i, u"am/pm")) {
    const bool upper = f[i] == u'A';
    out += pm ? (upper ? u"PM" : u"pm") : (upper ? u"AM" : u"am");
    return 5;
  }
  if (StartsWithText(f, i, u"a/p")) {
    const bool upper = f[i] == u'A';
    out.push_back(pm ? (upper ? u'P' : u'p') : (upper ? u'A' : u'a'));
    return 3;
  }
  if (StartsWithText(f, i, u"ampm")) {
    out += pm ? FS.TimePMString : FS.TimeAMString;
    return 4;
  }
  return 0;
}

void TDateFormatter::Run(StringView f, String& out, int depth) {
  // Decided per call, so the date and time formats that "c" expands each choose 12-hour use on
  // their own.
  const bool twelve = HasAmPm(f);
  bool afterHour = false;
  for (std::size_t i = 0; i < f.size();) {
    const char16_t c = Lower(f[i]);
    if (c == u'"' || c == u'\'') {
      // The closing quote must match the opening one. Without it, the rest of the format is
      // literal and i moves past the end, which ends the loop.
      std::size_t end = f.find(f[i], i + 1);
      if (end == StringView::npos) end = f.size();
      out.append(f.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (c == u'a') {
      if (const std::size_t used = AmPm(f, i, out)) {
        i += used;
        continue;
      }
    }
    const std::size_t n = RunLength(f, i);
    switch (c) {
      // Two or fewer y's print the year modulo 100 in two digits (2024 gives "24"); three or more
      // print at least four digits.
      case u'y': AppendNumber(out, n <= 2 ? P.Year % 100 : P.Year, n <= 2 ? 2 : 4); break;
      // An m after an hour token means minutes, so "hh:mm" shows minutes while "mm/dd" shows the
      // month.
      case u'm': AppendNumber(out, afterHour ? P.Minute : P.Month, n >= 2 ? 2 : 1); break;
      case u'd': AppendNumber(out, P.Day, n >= 2 ? 2 : 1); break;
      case u'h': AppendNumber(out, Hour(twelve), n >= 2 ? 2 : 1); break;
      case u'n': AppendNumber(out, P.Minute, n >= 2 ? 2 : 1); break;
      case u's': AppendNumber(out, P.Second, n >= 2 ? 2 : 1); break;
      // Any z run longer than one pads to three digits: 5 ms gives "005" for "zz" and "zzz", and
      // "5" for "z".
      case u'z': AppendNumber(out, P.Millisecond, n >= 2 ? 3 : 1); break;
      case u'c':
        // The depth check stops recursion, so a "c" inside ShortDateFormat or LongTimeFormat
        // writes nothing. The time is added only when the parts carry one.
        if (depth == 0) {
          Run(FS.ShortDateFormat, out, 1);
          if (P.HasTime()) {
            out.push_back(u' ');
            Run(FS.LongTimeFormat, out, 1);
          }
        }
        break;
      case u'/': out.append(n, FS.DateSeparator); break;
      case u':': out.append(n, FS.TimeSeparator); break;
      // Letters with no meaning, such as 'e', and all other characters are copied unchanged.
      default: out.append(f.substr(i, n)); break;
    }
    // 's' and separators leave afterHour as it is, so the ':' in "hh:mm" does not stop m from
    // meaning minutes; d, y and m itself clear it.
    if (c == u'h') afterHour = true;
    else if (c == u'm' || c == u'n' || c == u'd' || c == u'y') afterHour = false;
    i += n;
  }
}

// A cursor over date text of either character width.
template <typename Ch>
class TDateScanner {
 public:
  TDateScanner(std::basic_string_view<Ch> text, const TFormatSettings& settings) : S(text), FS(settings) {}

  bool DateTime(std::int64_t& dayNumber, std::int32_t& msOfDay, bool& hasTime);

 private:
  // Goes through the unsigned type so that a narrow byte of 0x80 or more becomes 0x0080..0x00FF
  // instead of a sign-extended value; bytes are never decoded as UTF-8.
  char16_t At(std::size_t i) const { return static_cast<char16_t>(static_cast<std::make_unsigned_t<Ch>>(S[i])); }
  bool AtEnd() const { return Pos >= S.size(); }
  void SkipBlanks() {
    while (!AtEnd() && At(Pos) <= u' ') ++Pos;
  }
  bool Take(char16_t c) {
    if (AtEnd() || At(Pos) != c) return false;
    ++Pos;
    return true;
  }
  // An empty text never matches, so an empty AM or PM string in the settings cannot succeed
  // without consuming input.
  bool TakeText(StringView t) {
    if (t.empty() || S.size() - Pos < t.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (Lower(At(Pos + i)) != Lower(t[i])) return false;
    Pos += t.size();
    return true;
  }
  // 1..maxDigits decimal digits.
  bool Number(std::size_t maxDigits, std::int32_t& value, std::size_t* digits = nullptr) {
    std::size_t n = 0;
    value = 0;
    // Stops after maxDigits and leaves any further digits for the next step; false when no digit
    // is present.
    while (!AtEnd() && n < maxDigits && At(Pos) >= u'0' && At(Pos) <= u'9') {
      value = value * 10 + (At(Pos) - u'0');
      ++Pos;
      ++n;
    }
    if (digits) *digits = n;
    return n > 0;
  }
  bool Date(std::int64_t& dayNumber);
  bool Time(std::int32_t& msOfDay);
  // 0 none, 1 AM, 2 PM.
  int AmPm();

  std::basic_string_view<Ch> S;
  const TFormatSettings& FS;
  std::size_t Pos = 0;
};

// The order of year, month and day in a date format ("ymd", "dmy", ...).
void DateOrder(StringView format, char16_t order[3]) {
  std::size_t n = 0;
  bool seenY = false, seenM = false, seenD = false;
  for (char16_t c : format) {
    bool* seen = nullptr;
    switch (Lower(c)) {
      case u'y': seen = &seenY; break;
      case u'm': seen = &seenM; break;
      case u'd': seen = &seenD; break;
      default: continue;
    }
    // Only the first occurrence of each letter counts, so "dd/mm/yyyy" gives d, m, y.
    if (*seen) continue;
    *seen = true;
    order[n++] = Lower(c);
    if (n == 3) return;
  }
  // An incomplete format: year, month, day.
  order[0] = u'y';
  order[1] = u'm';
  order[2] = u'd';
}

template <typename Ch>
bool TDateScanner<Ch>::Date(std::int64_t& dayNumber) {
  char16_t order[3];
  // Fields are read in the order of ShortDateFormat, but the text must separate them with
  // DateSeparator whatever the format shows.
  DateOrder(FS.ShortDateFormat, order);
  std::int32_t year = 0, month = 0, day = 0;
  std::size_t yearDigits = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0 && !Take(FS.DateSeparator)) return false;
    std::int32_t v;
    std::size_t digits;
    // The year takes up to four digits, month and day up to two; with the default settings
    // "2024-1-5" reads 2024, 1, 5.
    if (!Number(order[k] == u'y' ? 4 : 2, v, &digits)) return false;
    if (order[k] == u'y') {
      year = v;
      yearDigits = digits;
    } else if (order[k] == u'm') {
      month = v;
    } else {
      day = v;
    }
  }
  // Only a year written with one or two digits is windowed: 49 gives 2049 and 50 gives 1950, while
  // "0024" keeps year 24.
  if (yearDigits <= 2) year += year < 50 ? 2000 : 1900;
  // Nothing is written to dayNumber when the combination is refused.
  if (!IsValidDate(year, month, day)) return false;
  dayNumber = DateToDayNumber(year, month, day);
  return true;
}

template <typename Ch>
int TDateScanner<Ch>::AmPm() {
  SkipBlanks();
  // The settings' texts are tried first, then "AM" before "A" so that "AM" is consumed whole;
  // matching ignores ASCII case.
  if (TakeText(FS.TimeAMString) || TakeText(u"AM") || TakeText(u"A")) return 1;
  if (TakeText(FS.TimePMString) || TakeText(u"PM") || TakeText(u"P")) return 2;
  return 0;
}

template <typename Ch>
bool TDateScanner<Ch>::Time(std::int32_t& msOfDay) {
  std::int32_t hour, minute = 0, second = 0, ms = 0;
  if (!Number(2, hour)) return false;
  const bool hasMinute = Take(FS.TimeSeparator);
  if (hasMinute) {
    if (!Number(2, minute)) return false;
    if (Take(FS.TimeSeparator)) {
      if (!Number(2, second)) return false;
      // Either the settings' decimal separator or '.' starts the fraction.
      if (Take(FS.DecimalSeparator) || Take(u'.')) {
        std::int32_t fraction;
        std::size_t digits;
        if (!Number(3, fraction, &digits)) return false;
        // Fraction digits scale to milliseconds: ".5" gives 500, ".25" gives 250 and ".125" gives
        // 125. Further digits are skipped, which truncates instead of rounding.
        ms = digits == 1 ? fraction * 100 : digits == 2 ? fraction * 10 : fraction;
        while (!AtEnd() && At(Pos) >= u'0' && At(Pos) <= u'9') ++Pos;  // digits past the millisecond
      }
    }
  }
  const int ampm = AmPm();
  // A bare hour is refused unless AM/PM follows: "5" fails, while "5 pm" gives 17:00.
  if (!hasMinute && ampm == 0) return false;
  // With AM/PM the hour must be 1..12; 12 AM maps to 0, 12 PM to 12, and other PM hours get 12
  // added.
  if (ampm != 0) {
    if (hour < 1 || hour > 12) return false;
    hour = hour % 12 + (ampm == 2 ? 12 : 0);
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  // For example, 13:05:07.250 gives ((13*60+5)*60+7)*1000+250 = 47107250.
  msOfDay = ((hour * 60 + minute) * 60 + second) * 1000 + ms;
  return true;
}

template <typename Ch>
bool TDateScanner<Ch>::DateTime(std::int64_t& dayNumber, std::int32_t& msOfDay, bool& hasTime) {
  SkipBlanks();
  const std::size_t start = Pos;
  msOfDay = 0;
  hasTime = false;
  // Date may consume characters before it fails, so Pos is rewound to start before a time alone is
  // tried.
  if (Date(dayNumber)) {
    SkipBlanks();
    // A date alone succeeds with hasTime false and msOfDay 0.
    if (AtEnd()) return true;
    hasTime = true;
    if (!Time(msOfDay)) return false;
  } else {
    Pos = start;
    dayNumber = kDateTimeOriginDay;
    hasTime = true;
    if (!Time(msOfDay)) return false;
  }
  SkipBlanks();
  // Anything other than blanks left after the time makes the whole text fail.
  return AtEnd();
}

}  // namespace

String FormatDateTime(StringView format, const TDateTimeParts& parts, const TFormatSettings& settings) {
  String out;
  TDateFormatter(parts, settings).Run(format, out);
  return out;
}

// "c" writes the short date, then the long time when the parts have a time.
String DateTimeToStr(const TDateTimeParts& parts, const TFormatSettings& settings) {
  return FormatDateTime(u"c", parts, settings);
}

bool TryStrToDateTime(std::u16string_view text, const TFormatSettings& settings, std::int64_t& dayNumber,
                      std::int32_t& msOfDay, bool& hasTime) {
  return TDateScanner<char16_t>(text, settings).DateTime(dayNumber, msOfDay, hasTime);
}

// Each byte counts as one character, so ASCII text parses exactly as in the UTF-16 overload.
bool TryStrToDateTime(std::string_view text, const TFormatSettings& settings, std::int64_t& dayNumber,
                      std::int32_t& msOfDay, bool& hasTime) {
  return TDateScanner<char>(text, settings).DateTime(dayNumber, msOfDay, hasTime);
}

}  // namespace vl
