// TMySQLRecordSet (unit MyClassesRud), fetching: executing the command
// (on an additional connection while rows stream on demand), reading text
// and binary rows block by block into the record slots, the further
// results of multi-statement texts, the fast close of an abandoned result,
// OUT values back into parameters; and the command's additional connection.
//
// Binary (prepared) values as the reader takes them, whatever the facade:
//   TINY 1 | SHORT, YEAR 2 | LONG, INT24, FLOAT 4 | LONGLONG, DOUBLE 8
//   (little-endian); DATE/DATETIME/TIMESTAMP: year(2) month day [hour min
//   sec [microseconds(4)]] in 0, 4, 7 or 11 bytes; TIME: negative(1)
//   days(4) hour min sec [microseconds(4)] in 0, 8 or 12 bytes; any other
//   column: its bytes as in a text row.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <optional>

#include "mysql/protocol/MyCallRud.h"
#include "mysql/protocol/MySqlApiClientRud.h"
#include "mysql/protocol/MySqlErrorsRud.h"
#include "mysql/provider/MyClassesRud.h"
#include "mysql/provider/MyDataTypeMapRud.h"
#include "mysql/provider/MyMonitorRud.h"
#include "platform/Calendar.h"
#include "platform/Format.h"
#include "platform/NumberText.h"

namespace vl {

namespace {

// Followed by the additional connection's thread id and sent over the main connection, it ends a
// result that is being abandoned (see FastCloseRest).
constexpr char16_t kKill[] = u"KILL ";
// Text TIME values with more hours than this are refused with SWrongTimeFormat.
constexpr std::int32_t kTimeMaxHours = 999;
// Starting size of the buffer bound for a variable-width column of a client-library prepared row.
// A longer value is fetched again into a buffer of its own size.
constexpr std::size_t kClientStringBuffer = 256;
// Digits kept after the point for a BCD slot, which holds the value times 10^4 as an integer.
constexpr std::int32_t kBcdScale = 4;

// ---------------------------------------------------------------- pure decoders

bool Digits(std::string_view s, std::size_t pos, std::size_t n, std::int32_t& out) {
  // Parses exactly n decimal digits at pos. Text that is too short, or any other character, gives
  // false and leaves out unchanged.
  if (pos + n > s.size()) return false;
  std::int32_t v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Two-digit years below 70 fall in the 2000s and the rest in the 1900s: 69 gives 2069, and 70
// gives 1970.
std::int32_t TwoDigitYear(std::int32_t yy) { return yy < 70 ? 2000 + yy : 1900 + yy; }

// Milliseconds of a fraction text (digits after the point).
bool FractionMs(std::string_view digits, std::int32_t& ms) {
  // Only the first three digits count; later ones are dropped, not rounded, but must still be
  // digits. "5" gives 500, "123999" gives 123, and an empty fraction gives 0.
  std::int32_t v = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    if (i < 3) v = v * 10 + (digits[i] - '0');
  }
  for (std::size_t i = digits.size(); i < 3; ++i) v *= 10;
  ms = v;
  return true;
}

bool MakeDateTime(const TDateTimeParts& p, double& value) {
  // Invalid calendar dates (a zero month or day included) and out-of-range times are refused, so a
  // zero date reaches the caller as false.
  if (!IsValidDate(p.Year, p.Month, p.Day) || p.Hour > 23 || p.Minute > 59 || p.Second > 59) return false;
  // Milliseconds of the day: 01:02:03.004 gives 3723 * 1000 + 4 = 3723004.
  const std::int32_t ms = ((p.Hour * 60 + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond;
  value = DayAndTimeToDateTime(DateToDayNumber(p.Year, p.Month, p.Day), ms).Value;
  return true;
}

std::uint32_t LittleEndian(std::string_view b, std::size_t pos, std::size_t n) {
  std::uint32_t v = 0;
  // Assembles up to four bytes, least significant first: 0x34 0x12 give 0x1234.
  for (std::size_t i = 0; i < n; ++i) v |= std::uint32_t(std::uint8_t(b[pos + i])) << (8 * i);
  return v;
}

bool IsFixedBinaryMyType(std::uint8_t t) {
  // Relies on the order of MySQL's enum_field_types. TINY to DOUBLE covers TINY, SHORT, LONG,
  // FLOAT and DOUBLE; TIMESTAMP to NEWDATE also takes LONGGLONG, INT24, YEAR and the date types.
  // These are the columns the header lists with a fixed binary form.
  return (t >= MYSQL_TYPE_TINY && t <= MYSQL_TYPE_DOUBLE) || (t >= MYSQL_TYPE_TIMESTAMP && t <= MYSQL_TYPE_NEWDATE);
}
bool IsIntegerMyType(std::uint8_t t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_INT24 ||
         t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_YEAR;
}
bool IsDateMyType(std::uint8_t t) {
  return t == MYSQL_TYPE_TIMESTAMP || t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_TIME || t == MYSQL_TYPE_DATETIME ||
         t == MYSQL_TYPE_NEWDATE;
}
bool IsIntegerType(TDataType t) { return (t >= dtInt8 && t <= dtUInt64) || t == dtBoolean; }
bool IsDateType(TDataType t) { return t == dtDate || t == dtTime || t == dtDateTime; }

std::size_t BinaryIntWidth(std::uint8_t t) {
  // 8 covers LONGLONG and DOUBLE, and is also what any other type gets.
  switch (t) {
    case MYSQL_TYPE_TINY: return 1;
    case MYSQL_TYPE_SHORT: case MYSQL_TYPE_YEAR: return 2;
    case MYSQL_TYPE_LONG: case MYSQL_TYPE_INT24: case MYSQL_TYPE_FLOAT: return 4;
    default: return 8;
  }
}

// Raised when a value is shorter than its binary form, or names a column the row does not have.
[[noreturn]] void Malformed() { throw EMySqlException(CR_MALFORMED_PACKET); }

// The length a UTF-8 text may be cut to without splitting a character.
std::size_t Utf8Boundary(std::string_view s, std::size_t limit) {
  // limit is a byte count. The cut moves back while the byte at it is a UTF-8 continuation byte
  // (10xxxxxx), so "é" (C3 A9) with limit 1 gives 0 rather than half a character.
  if (limit >= s.size()) return s.size();
  while (limit > 0 && (std::uint8_t(s[limit]) & 0xC0) == 0x80) --limit;
  return limit;
}

// "[-]digits[.digits]" as value * 10^4, rounded half away from zero.
bool ParseScaled(std::string_view s, std::int64_t& out) {
  bool neg = false;
  std::size_t i = 0;
  // A leading sign is accepted; only '-' makes the value negative.
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  // Digits accumulate in 128 bits, so the range checks can run after each step and at the end.
  __int128 v = 0;
  std::int32_t frac = -1;
  bool any = false, roundUp = false;
  for (; i < s.size(); ++i) {
    if (s[i] == '.' && frac < 0) {
      frac = 0;
      continue;
    }
    if (s[i] < '0' || s[i] > '9') return false;
    any = true;
    // Digits past the fourth after the point are not added: the fifth alone decides rounding, and
    // later ones are only checked. Example: "12.34567" accumulates 123456, and its 7 rounds that
    // to 123457, i.e. 12.3457.
    if (frac >= kBcdScale) {
      if (frac == kBcdScale) roundUp = s[i] >= '5';
      ++frac;
      continue;
    }
    v = v * 10 + (s[i] - '0');
    if (frac >= 0) ++frac;
    // Stops long before the 128-bit value could overflow; the final check narrows the value to
    // int64.
    if (v > (__int128(1) << 64)) return false;
  }
  if (!any) return false;
  // Pads the value to four fraction digits: "3" becomes 30000, and "1.5" becomes 15000.
  for (std::int32_t f = std::max(frac, 0); f < kBcdScale; ++f) v *= 10;
  // Rounding applies to the magnitude before the sign, so "-0.00005" gives -1: half away from
  // zero.
  if (roundUp) ++v;
  if (neg) v = -v;
  if (v > INT64_MAX || v < INT64_MIN) return false;
  out = static_cast<std::int64_t>(v);
  return true;
}

}  // namespace

// Reads a DATETIME or TIMESTAMP text by its length. 2, 4, 6, 8, 10, 12 and 14 are the compact
// forms YY, YYMM, YYMMDD, YYYYMMDD, YYMMDDHHMM[SS] and YYYYMMDDHHMMSS. 19 is YYYY-MM-DD HH:MM:SS,
// and 21 to 26 add a point and 1 to 6 fraction digits. Any other length throws; wrong content or
// an invalid date gives false. Missing parts stay month 1, day 1, midnight. scale is not read.
bool DecodeMyDateTimeText(std::string_view t, std::int32_t scale, double& value) {
  (void)scale;
  TDateTimeParts p;
  p.Month = p.Day = 1;
  std::int32_t yy = 0;
  bool ok = true;
  switch (t.size()) {
    case 2: ok = Digits(t, 0, 2, yy); p.Year = TwoDigitYear(yy); break;
    case 4: ok = Digits(t, 0, 2, yy) && Digits(t, 2, 2, p.Month); p.Year = TwoDigitYear(yy); break;
    case 6:
      ok = Digits(t, 0, 2, yy) && Digits(t, 2, 2, p.Month) && Digits(t, 4, 2, p.Day);
      p.Year = TwoDigitYear(yy);
      break;
    case 8: ok = Digits(t, 0, 4, p.Year) && Digits(t, 4, 2, p.Month) && Digits(t, 6, 2, p.Day); break;
    case 10: case 12:
      ok = Digits(t, 0, 2, yy) && Digits(t, 2, 2, p.Month) && Digits(t, 4, 2, p.Day) && Digits(t, 6, 2, p.Hour) &&
           Digits(t, 8, 2, p.Minute) && (t.size() == 10 || Digits(t, 10, 2, p.Second));
      p.Year = TwoDigitYear(yy);
      break;
    case 14:
      ok = Digits(t, 0, 4, p.Year) && Digits(t, 4, 2, p.Month) && Digits(t, 6, 2, p.Day) && Digits(t, 8, 2, p.Hour) &&
           Digits(t, 10, 2, p.Minute) && Digits(t, 12, 2, p.Second);
      break;
    case 19: case 21: case 22: case 23: case 24: case 25: case 26:
      // The fraction starts at offset 20, after a point at 19; FractionMs keeps its first three
      // digits.
      ok = Digits(t, 0, 4, p.Year) && Digits(t, 5, 2, p.Month) && Digits(t, 8, 2, p.Day) &&
           Digits(t, 11, 2, p.Hour) && Digits(t, 14, 2, p.Minute) && Digits(t, 17, 2, p.Second) &&
           (t.size() == 19 || (t[19] == '.' && FractionMs(t.substr(20), p.Millisecond)));
      break;
    default: throw Exception(SInvalidTimestampLength, {std::int64_t(t.size())});
  }
  return ok && MakeDateTime(p, value);
}

// Accepts only the 10-character YYYY-MM-DD form, with digits at offsets 0, 5 and 8. Anything else,
// including an invalid date such as 0000-00-00, gives false.
bool DecodeMyDateText(std::string_view t, double& value) {
  TDateTimeParts p;
  if (t.size() != 10 || !Digits(t, 0, 4, p.Year) || !Digits(t, 5, 2, p.Month) || !Digits(t, 8, 2, p.Day))
    return false;
  return MakeDateTime(p, value);
}

// Reads TIME text as [-]hours:MM:SS[.fraction], with hours up to 999 and minutes and seconds up to
// 59. Malformed text throws SWrongTimeFormat with the field name instead of returning false. The
// result is a fraction of a day, negative for a negative time, and it may exceed one day.
bool DecodeMyTimeText(std::string_view t, std::int32_t scale, StringView fieldName, double& value) {
  // Declared to return bool so that each check can write return wrong(); it never returns, it
  // throws.
  auto wrong = [&]() -> bool { throw Exception(SWrongTimeFormat, {String(fieldName)}); };
  std::size_t i = 0;
  const bool neg = !t.empty() && t[0] == '-';
  if (neg) ++i;
  std::int64_t hours = 0;
  const std::size_t start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    hours = hours * 10 + (t[i++] - '0');
    if (hours > kTimeMaxHours) return wrong();
  }
  std::int32_t minutes = 0, seconds = 0, ms = 0;
  // Needs at least one hour digit, then :MM:SS at fixed places after the hours. Example:
  // "-838:59:59.5" gives hours 838, minutes and seconds 59, and a fraction of 500 ms.
  if (i == start || i >= t.size() || t[i] != ':' || !Digits(t, i + 1, 2, minutes) || i + 3 >= t.size() ||
      t[i + 3] != ':' || !Digits(t, i + 4, 2, seconds) || minutes > 59 || seconds > 59)
    return wrong();
  i += 6;
  if (i < t.size()) {
    if (t[i] != '.' || !FractionMs(t.substr(i + 1), ms)) return wrong();
    // A fraction on a column declared without fractional seconds is dropped.
    if (scale <= 0) ms = 0;
  }
  const double total = double(((hours * 60 + minutes) * 60 + seconds) * 1000 + ms);
  value = (neg ? -total : total) / kMSecsPerDay;
  return true;
}

bool DecodeMyBinaryDate(std::string_view b, std::uint8_t myType, double& value) {
  const std::size_t n = b.size();
  // A binary TIME of 0 bytes is zero time. 8 bytes are sign, days, hours, minutes and seconds; 12
  // add microseconds, cut to milliseconds. Days count 24 hours each, so 1 day 02:00:00 gives 26
  // hours.
  if (myType == MYSQL_TYPE_TIME) {
    if (n != 0 && n != 8 && n != 12) throw Exception(SInvalidDatetimeLength, {std::int64_t(n)});
    if (n == 0) {
      value = 0;
      return true;
    }
    const bool neg = b[0] != 0;
    const std::int64_t days = LittleEndian(b, 1, 4);
    const std::int64_t h = std::uint8_t(b[5]), m = std::uint8_t(b[6]), s = std::uint8_t(b[7]);
    const std::int64_t us = n == 12 ? LittleEndian(b, 8, 4) : 0;
    const double total = double((((days * 24 + h) * 60 + m) * 60 + s) * 1000 + us / 1000);
    value = (neg ? -total : total) / kMSecsPerDay;
    return true;
  }
  if (n != 0 && n != 4 && n != 7 && n != 11) throw Exception(SInvalidDatetimeLength, {std::int64_t(n)});
  // A zero-length date is the zero date and gives false, as an invalid date does.
  if (n == 0) return false;
  TDateTimeParts p;
  p.Year = std::int32_t(LittleEndian(b, 0, 2));
  p.Month = std::uint8_t(b[2]);
  p.Day = std::uint8_t(b[3]);
  if (n >= 7) {
    p.Hour = std::uint8_t(b[4]);
    p.Minute = std::uint8_t(b[5]);
    p.Second = std::uint8_t(b[6]);
  }
  // Microseconds are cut to milliseconds: 1500 gives 1.
  if (n == 11) p.Millisecond = std::int32_t(LittleEndian(b, 7, 4) / 1000);
  return MakeDateTime(p, value);
}

// ---------------------------------------------------------------- the command's additional connection

std::unique_ptr<TCRMapRules> TMySQLCommand::GetMapRulesClass() const { return std::make_unique<TMyMapRules>(); }
std::unique_ptr<TCRMapRules> TMySQLConnection::GetMapRulesClass() const { return std::make_unique<TMyMapRules>(); }

// ---------------------------------------------------------------- the row decoder

namespace {

// The steps of the row decoder; dkGeneric is ReadFieldValue.
enum TDecodeKind : std::uint8_t {
  dkGeneric,
  dkInteger,       // an integer column into an integer slot
  dkFloat,         // a number into a double
  dkDecimal,       // a text number into a BCD slot
  dkDate,          // a date or time column into a date slot
  dkString,        // 8-bit text, in the record or the string heap
  dkWideString,    // UTF-16 text in the record
  dkExtWideString, // UTF-16 text in the string heap
  dkBlob,          // a blob or memo
};

// Digits with an optional minus sign, at most 19 of them (no overflow);
// anything else is left to the general reader.
bool ParseTextInteger(std::string_view s, bool& negative, std::uint64_t& magnitude) {
  const char* p = s.data();
  const char* end = p + s.size();
  negative = p != end && *p == '-';
  if (negative) ++p;
  constexpr std::ptrdiff_t kMaxDigits = 19;
  // No digits, a lone minus, a plus sign or more than 19 digits go to the general reader. Nineteen
  // digits always fit in 64 bits.
  if (p == end || end - p > kMaxDigits) return false;
  std::uint64_t v = 0;
  for (; p != end; ++p) {
    const unsigned digit = unsigned(std::uint8_t(*p)) - unsigned('0');
    if (digit > 9) return false;
    v = v * 10 + digit;
  }
  magnitude = v;
  return true;
}

// "[-]digits[.digits]" of at most 15 digits with at most 22 after the
// point: the digits are exact in a double and so is the power of ten, so
// their quotient is the correctly rounded value, as from_chars gives it.
// Anything else is left to the general reader.
bool ParseShortDecimal(std::string_view s, double& value) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::size_t kMaxDigits = 15;
  const char* p = s.data();
  const char* end = p + s.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  std::uint64_t mantissa = 0;
  std::size_t digits = 0, fraction = 0;
  bool point = false;
  for (; p != end; ++p) {
    const unsigned digit = unsigned(std::uint8_t(*p)) - unsigned('0');
    if (digit <= 9) {
      mantissa = mantissa * 10 + digit;
      ++digits;
      fraction += point ? 1 : 0;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // Example: "123.45" gives mantissa 12345 and fraction 2, so the value is 12345 / 1e2. An
  // exponent, a second point or a bare minus fails here.
  if (digits == 0 || digits > kMaxDigits || fraction >= std::size(kPowers)) return false;
  const double v = double(mantissa) / kPowers[fraction];
  value = negative ? -v : v;
  return true;
}

bool IsAscii(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = 0;
  // Checks eight bytes at a time, then the tail byte by byte; any byte with its high bit set
  // fails.
  for (; i + sizeof(std::uint64_t) <= s.size(); i += sizeof(std::uint64_t)) {
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + i, sizeof w);
    if (w & kHighBits) return false;
  }
  for (; i < s.size(); ++i)
    if (std::uint8_t(s[i]) >= 0x80) return false;
  return true;
}

// ASCII text as UTF-16 units (no terminator).
void WidenAscii(std::string_view s, char16_t* out) {
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = char16_t(std::uint8_t(s[i]));
}

// The range of an integer data type in the record.
void IntegerRange(TDataType dt, __int128& lo, __int128& hi) {
  switch (dt) {
    // A Boolean accepts any 64-bit value; StoreInteger then keeps only whether it is zero.
    case dtBoolean: lo = INT64_MIN, hi = INT64_MAX; return;
    case dtInt8: lo = INT8_MIN, hi = INT8_MAX; return;
    case dtUInt8: lo = 0, hi = UINT8_MAX; return;
    case dtInt16: lo = INT16_MIN, hi = INT16_MAX; return;
    case dtUInt16: lo = 0, hi = UINT16_MAX; return;
    case dtInt32: lo = INT32_MIN, hi = INT32_MAX; return;
    case dtUInt32: lo = 0, hi = UINT32_MAX; return;
    case dtInt64: lo = INT64_MIN, hi = INT64_MAX; return;
    default: lo = 0, hi = UINT64_MAX; return;
  }
}

// Stores a value known to fit: Boolean as -1 / 0, 8- and 16-bit types in two
// bytes, the others at their width.
void StoreInteger(TDataType dt, std::uint8_t* slot, __int128 v) {
  switch (dt) {
    case dtBoolean: {
      const std::int16_t b = v != 0 ? -1 : 0;
      std::memcpy(slot, &b, 2);
      return;
    }
    case dtInt8: case dtInt16: case dtUInt8: case dtUInt16: {
      // 8- and 16-bit values share a 2-byte slot, so Int8 -1 is stored as 0xFFFF.
      const auto x = static_cast<std::uint16_t>(v);
      std::memcpy(slot, &x, 2);
      return;
    }
    case dtInt32: case dtUInt32: {
      const auto x = static_cast<std::uint32_t>(v);
      std::memcpy(slot, &x, 4);
      return;
    }
    default: {
      const auto x = static_cast<std::uint64_t>(v);
      std::memcpy(slot, &x, 8);
      return;
    }
  }
}

}  // namespace

// The plan for reading one column into a record. PlanDecoders builds it once per open from the
// field's type and the MySQL column type, so a row needs no type checks beyond Kind.
struct TMySQLRecordSet::TColumnDecoder {
  TMySQLFieldDesc* Field = nullptr;
  std::uint32_t Column = 0;     // the value's place in the row
  std::uint32_t Offset = 0;     // the slot's place in the record
  std::uint32_t Indicator = 0;  // the null indicator's place in the record
  // Width of the null indicator in bytes; SetPresent clears all of them.
  std::uint32_t IndicatorSize = 1;
  TDecodeKind Kind = dkGeneric;
  TDataType DataType = dtUnknown;
  bool FixedBinary = false;  // binary rows carry the column in its own binary form
  std::uint8_t BinaryWidth = 0;
  // Whether a binary integer narrower than 8 bytes is sign-extended: true for signed columns
  // except YEAR.
  bool SignExtend = false;
  __int128 Low = 0, High = 0;  // an integer slot's range

  // Marks the value not NULL.
  void SetPresent(std::uint8_t* rec) const {
    rec[Indicator] = 0;
    if (IndicatorSize > 1) std::memset(rec + Indicator + 1, 0, IndicatorSize - 1);
  }
};

// ---------------------------------------------------------------- construction, properties

struct TMySQLRecordSet::TClientColumn {
  // The library writes into Buffer, and Length receives the value's full length, which exceeds the
  // buffer when the value was cut. The TLibBind entries point at these members, so FClientColumns
  // must not be reallocated without binding again.
  Bytes Buffer;
  unsigned long Length = 0;
  char IsNull = 0;
  char Error = 0;
};

namespace {
TCRTableInfo* NewMyTableInfo(TCRTablesInfo* owner) { return new TMyTableInfo(owner); }
}  // namespace

TMySQLRecordSet::TMySQLRecordSet() {
  SetCommand(CreateCommand());
  FFlatBuffers = false;
  // The table infos are made MySQL ones, which keep the latest TIMESTAMP read per table.
  FTablesInfo.SetTableInfoClass(&NewMyTableInfo);
  RegisterMyDBTypes();
}

// The prepared statement and the additional connection it lives on go
// before the command does.
TMySQLRecordSet::~TMySQLRecordSet() {
  try {
    // Errors while closing or unpreparing are swallowed, so the monitor is still told of the
    // destruction.
    Close();
    if (FPrepared) UnPrepare();
  } catch (...) {
  }
  MonitorDestroyed(*this);
}

TCRCommand* TMySQLRecordSet::CreateCommand() {
  auto* cmd = new TMySQLCommand();
  // A record set's command always asks for a result set.
  cmd->FRequestResultset = true;
  return cmd;
}

void TMySQLRecordSet::SetCommand(TCRCommand* value) {
  // Only MySQL commands are accepted: Command() treats the command as a TMySQLCommand throughout.
  assert(dynamic_cast<TMySQLCommand*>(value) != nullptr);
  TCRRecordSet::SetCommand(value);
}

void TMySQLRecordSet::RefreshConnectionFacts() {
  const TMySQLConnection* c = MyConnection();
  // Without a connection, the facts keep their last values.
  if (c == nullptr) return;
  // While rows stream on an additional connection, MyConnection is that connection and
  // SwapConnection is the main one (see FastCloseRest). The settings are read from the main one.
  const TMySQLConnection* main = Command()->SwapConnection() != nullptr ? Command()->SwapConnection() : c;
  FIsClient41 = main->IsClient41();
  FUseUnicode = main->UseUnicode();
  FIsUtf8 = main->IsUtf8();
  FOptimizedBigInt = main->FOptimizedBigInt;
  FNullForZeroKelvarDate = main->FNullForZeroKelvarDate;
  // The server version is read only while connected; otherwise the fields keep their previous
  // values.
  if (main->GetConnected()) DecodeServerVersion(main->GetServerVersionFull(), FServerPrimaryVer, FServerMinorVer,
                                                FServerReleaseVer);
}

bool TMySQLRecordSet::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prFieldsAsString: FFieldsAsString = value.AsBoolean(); return true;
    // The command timeout belongs to the command, so SetProp and GetProp both pass it on.
    case prCommandTimeout: return FCommand->SetProp(prop, value);
    case prNullForZeroDate: FNullForZeroDate = value.AsBoolean(); return true;
    case prNumberFieldsAsString: FNumberFieldsAsString = value.AsBoolean(); return true;
    case prEnableBoolean: FEnableBoolean = value.AsBoolean(); return true;
    case prCreateConnection: FCreateConnection = value.AsBoolean(); return true;
    // OpenNext is kept on the command, which ExecCommand, InternalClose and RowsReturn read from
    // there.
    case prOpenNext: Command()->FOpenNext = value.AsBoolean(); return true;
    case prUseHandler: FUseHandler = value.AsBoolean(); return true;
    case prBinaryAsString: FBinaryAsString = value.AsBoolean(); return true;
    default: return TCRRecordSet::SetProp(prop, value);
  }
}

bool TMySQLRecordSet::GetProp(TPropId prop, Variant& value) {
  switch (prop) {
    case prCommandTimeout: return FCommand->GetProp(prop, value);
    case prFieldsAsString: value = FFieldsAsString; return true;
    case prNullForZeroDate: value = FNullForZeroDate; return true;
    case prEnableBoolean: value = FEnableBoolean; return true;
    case prCreateConnection: value = FCreateConnection; return true;
    case prOpenNext: value = Command()->FOpenNext; return true;
    // True only while a further result of a multi-statement text is waiting.
    case prIsCanOpenNext: value = FOpenNextState == osMoreResults; return true;
    case prBinaryAsString: value = FBinaryAsString; return true;
    default: return TCRRecordSet::GetProp(prop, value);
  }
}

// ---------------------------------------------------------------- prepare, execute, close

void TMySQLRecordSet::InternalPrepare() {
  RefreshConnectionFacts();
  TMySQLCommand* cmd = Command();
  TMyMonitorTrace trace(*this, toPrepare);
  // When rows stream on demand and an additional connection is wanted, the command takes that
  // connection before the base prepare, so the statement is prepared on it.
  if (!FFetchAll && FCreateConnection) cmd->QuerySwapConnection();
  try {
    TCRRecordSet::InternalPrepare();
    TMySQLAPI& api = MyConnection()->MySQLAPI();
    // A statement with result columns is a cursor; its result metadata is kept in FSQLResult.
    cmd->FCommandType = api.mysql_stmt_field_count(cmd->Stmt()) > 0 ? ctCursor : ctStatement;
    cmd->FSQLResult = api.mysql_stmt_result_metadata(cmd->Stmt());
  } catch (...) {
    trace.Failed();
    // A failed prepare is undone, which also releases an additional connection, before the error
    // goes on.
    InternalUnPrepare();
    throw;
  }
  trace.Done();
}

void TMySQLRecordSet::InternalUnPrepare() {
  TMySQLCommand* cmd = Command();
  TMySQLConnection* c = MyConnection();
  std::optional<TMyMonitorTrace> trace;  // only a prepared statement is unprepared
  if (cmd->GetPrepared()) trace.emplace(*this, toUnprepare);
  if (cmd->FSQLResult != nullptr && c != nullptr && cmd->GetPrepared() && !c->IsDirect())
    c->MySQLAPI().mysql_free_result(cmd->FSQLResult);  // the library's copy of the metadata
  cmd->FSQLResult = nullptr;
  try {
    TCRRecordSet::InternalUnPrepare();
  } catch (...) {
    if (trace) trace->Failed();
    cmd->SetCursorState(csInactive);
    cmd->FCommandType = ctUnknown;
    // On failure the state is still reset and the additional connection released as failed, then
    // the error is rethrown.
    cmd->ReleaseSwapConnection(true);
    throw;
  }
  cmd->SetCursorState(csInactive);
  cmd->FCommandType = ctUnknown;
  cmd->ReleaseSwapConnection(false);
  if (trace) trace->Done();
}

void TMySQLRecordSet::ExecCommand(std::int32_t iters, std::int32_t offset) {
  RefreshConnectionFacts();
  TMySQLCommand* cmd = Command();
  // Results of a previous run that were never opened are read off first, unless OpenNext keeps
  // them for the next open.
  if (!cmd->FOpenNext && cmd->FSQLResultNext != nullptr && FOpenNextState == osMoreResults) DrainResults();
  FOpenNextState = osNotChecked;
  FKilled = false;
  TMyMonitorTrace trace(*this, toExecute);
  try {
    if (!FFetchAll && FCreateConnection) cmd->QuerySwapConnection();
    if (cmd->GetPrepared() && !MyConnection()->IsDirect() && cmd->FSQLResult != nullptr) {
      MyConnection()->MySQLAPI().mysql_free_result(cmd->FSQLResult);  // replaced by the execution's copy
      cmd->FSQLResult = nullptr;
    }
    TCRRecordSet::ExecCommand(iters, offset);
    // With OpenNext, a run whose type is still unknown moves on to the waiting further result
    // through UseNextResult.
    if (cmd->FOpenNext && cmd->FCommandType == ctUnknown) cmd->UseNextResult();
  } catch (...) {
    trace.Failed();
    try {
      // Errors while freeing are swallowed, so the original error is the one rethrown.
      FreeResult(false, false);
    } catch (...) {
    }
    ReleaseAdditional(true);
    if (cmd->FCommandType != ctCursor) cmd->SetCursorState(cmd->GetPrepared() ? csPrepared : csInactive);
    throw;
  }
  trace.Done();
  // A text result, or an executed prepared cursor, opens the cursor.
  if (cmd->SQLResult() != nullptr || (cmd->GetPrepared() && cmd->FCommandType == ctCursor)) {
    cmd->FCommandType = ctCursor;
    cmd->SetCursorState(csExecuted);
  } else if (!cmd->FOpenNext) {
    // A run with no rows, such as "UPDATE ...; SELECT ...": the statement result is freed while
    // FreeResult looks for the next one. If one follows, the command moves on to it and becomes a
    // cursor, so the SELECT's rows are read.
    cmd->FCommandType = ctStatement;
    FreeResult(true, true);
    if (cmd->FSQLResultNext != nullptr) {
      cmd->UseNextResult();
      cmd->FCommandType = ctCursor;
      cmd->SetCursorState(csExecuted);
    }
  }
  // Anything that is not a cursor goes back to prepared or inactive.
  if (cmd->FCommandType != ctCursor) cmd->SetCursorState(cmd->GetPrepared() ? csPrepared : csInactive);
}

// A prepared statement lives on the additional connection until it is
// unprepared: only a text result gives it back early.
void TMySQLRecordSet::ReleaseAdditional(bool error) {
  if (!Command()->GetPrepared()) Command()->ReleaseSwapConnection(error);
}

void TMySQLRecordSet::InternalOpen(bool disableInitFields) {
  // The column plan is rebuilt by the first fetch after this open.
  FColumnFields.clear();
  TCRRecordSet::InternalOpen(disableInitFields);
}

void TMySQLRecordSet::InternalClose() {
  TMySQLCommand* cmd = Command();
  const bool keepNext = cmd->FOpenNext;
  // With OpenNext or on-demand fetching, only the current result is freed and the next one looked
  // for. With all rows fetched, every waiting result is read off.
  if (keepNext || !FFetchAll) FreeResult(true, true);
  else DrainResults();
  // Without OpenNext nothing may remain, so further results are read off in either case.
  if (!keepNext) DrainResults();
  // The latest TIMESTAMP seen per table is forgotten with the data.
  for (std::int32_t i = 0; i < FTablesInfo.Count(); ++i) static_cast<TMyTableInfo*>(FTablesInfo[i])->FMaxTimestamp = 0;
  FNoCountData = false;
  FExtFieldsInfoInited = false;
  FreeFetchBufferOnce();
  // A killed additional connection has nothing more to say: it goes first,
  // so that nothing of the command's close reaches it.
  if (FKilled) ReleaseAdditional(true);
  // A further result taken by the next open must survive the command's close.
  if (FOpenNextState != osMoreResults) cmd->Close();
  cmd->SetCursorState(cmd->GetPrepared() ? csPrepared : csInactive);
  if (!cmd->GetPrepared()) cmd->FCommandType = ctUnknown;
  if (FOpenNextState != osMoreResults) ReleaseAdditional(FKilled);
  FColumnFields.clear();
}

void TMySQLRecordSet::Reopen() {
  // A partial reopen runs again on the same connection, so waiting results are read off first.
  if (!IsFullReopen()) DrainResults();
  TCRRecordSet::Reopen();
}

void TMySQLRecordSet::ExplicitInitFields() {
  // The state before the base call decides: a cursor that was not executed before goes back to
  // prepared or inactive, even if describing the fields ran it.
  const TCursorState state = FCommand->GetCursorState();
  TCRRecordSet::ExplicitInitFields();
  if (state <= csPrepared) {
    FCommand->SetCursorState(FCommand->GetPrepared() ? csPrepared : csInactive);
    if (!FCommand->GetPrepared()) FCommand->FCommandType = ctUnknown;
  }
}

void TMySQLRecordSet::SetToEnd() {
  // All rows are read before moving to the end.
  FetchAll();
  TCRRecordSet::SetToEnd();
}

void TMySQLRecordSet::Disconnect() {
  // A text result is freed before disconnecting; a prepared one is kept.
  if (!FCommand->GetPrepared()) FreeResult(false, false);
  RefreshConnectionFacts();
  TCRRecordSet::Disconnect();
}

// A break from another thread: the next fetch fails with "Query opening
// was canceled during data fetching"; the rows left are cancelled on the
// server when the result is freed.
void TMySQLRecordSet::BreakFetch() { TCRRecordSet::BreakFetch(); }

bool TMySQLRecordSet::CanDisconnect() const {
  // With a handler, disconnecting needs both a 4.1 client and a 4.1 server.
  if (FUseHandler) {
    const TMySQLConnection* c = Command()->Connection();
    if (c == nullptr || !c->IsClient41() || !c->IsServer41()) return false;
  }
  return TCRRecordSet::CanDisconnect();
}

bool TMySQLRecordSet::RowsReturn() const {
  const TMySQLCommand* cmd = Command();
  // Once the command type is known, it decides. Before that, a current result, or a waiting one
  // when OpenNext is on, means rows.
  if (cmd->FCommandType != ctUnknown) return cmd->FCommandType == ctCursor;
  return cmd->SQLResult() != nullptr || (cmd->FOpenNext && cmd->FSQLResultNext != nullptr);
}

// ---------------------------------------------------------------- results

// The rest of a result on the additional connection is not read: the main
// connection kills it, and what arrives before the connection drops is
// read off and its error swallowed.
void TMySQLRecordSet::FastCloseRest(TMySQLConnection* main, TMySQLConnection* additional) {
  // Called only while streaming on the additional connection: MyConnection is the additional one
  // and SwapConnection the main one.
  assert(Command()->SwapConnection() == main && MyConnection() == additional);
  TMySQLAPI& api = additional->MySQLAPI();
  char digits[kNumeralBufferSize];
  const std::uint32_t thread = api.mysql_thread_id(additional->MySQL());
  // Builds "KILL " plus the additional connection's thread id (thread 42 gives KILL 42) and runs
  // it on the main connection, whose status goes through Check.
  const std::string kill = StringToAnsi(kKill) + std::string(digits, FormatUInt64(thread, digits));
  TMySQLAPI& mainApi = main->MySQLAPI();
  main->Check(mainApi.mysql_real_query(main->MySQL(), kill.data(), std::uint32_t(kill.size())), FCommand->FComponent);
  // FKilled makes later frees skip fast close, next-result lookups and releasing. It also makes
  // InternalClose release the additional connection as failed.
  FKilled = true;
  PMYSQL_RES res = Command()->FSQLResult;
  // Whatever rows were already sent are read off until mysql_fetch_row returns null.
  while (api.mysql_fetch_row(res) != nullptr) {
  }
}

// Ends the current result. lookForNext also reads the header of the next result of a
// multi-statement text, and drain reads off the rows left. A prepared result is never followed by
// another here. For a text result the additional connection is released once nothing more follows.
void TMySQLRecordSet::FreeResult(bool lookForNext, bool drain) {
  TMySQLCommand* cmd = Command();
  TMySQLConnection* c = MyConnection();
  if (cmd->GetPrepared()) {
    // Remaining prepared rows are fetched until the library returns anything other than 0.
    if (c != nullptr && c->MySQL() != nullptr && cmd->GetCursorState() > csPrepared && drain) {
      TMySQLAPI& api = c->MySQLAPI();
      PMYSQL_ROW row = nullptr;
      for (int st = 0; st == 0;) st = api._mysql_stmt_fetch(cmd->Stmt(), row);
    }
    if (c != nullptr && !c->IsDirect() && cmd->FSQLResult != nullptr) c->MySQLAPI().mysql_free_result(cmd->FSQLResult);
    cmd->FSQLResult = nullptr;
    FOpenNextState = osNoMoreResults;
  } else if (c == nullptr || c->MySQL() == nullptr) {
    // Without a live connection there is nothing to read: the state is reset and the method
    // returns without looking for a next result.
    FOpenNextState = osNoMoreResults;
    cmd->FSQLResult = nullptr;
    cmd->FCommandType = ctUnknown;
    cmd->SetCursorState(csInactive);
    return;
  } else if (PMYSQL_RES res = cmd->FSQLResult) {
    TMySQLAPI& api = c->MySQLAPI();
    TMySQLConnection* main = cmd->SwapConnection();
    bool failed = false;
    // Fast close: up to FFetchRows more rows are simply read, and only if that many arrive is the
    // rest killed. Example: with FFetchRows 25 and 10 rows left, all 10 are read and no KILL is
    // sent.
    if (FIsCanFastClose && !FFetchAll && main != nullptr && !FKilled) {
      std::int32_t n = 0;
      while (n < FFetchRows && api.mysql_fetch_row(res) != nullptr) ++n;
      if (n == FFetchRows) FastCloseRest(main, c);
    } else if (drain) {
      // After a break, BreakExec is called before the rows left are read off, and the error they
      // end with is not reported.
      const bool broken = FWaitForFetchBreak;
      if (broken) cmd->BreakExec();
      while (api.mysql_fetch_row(res) != nullptr) {
      }
      // A read-off that ended with a server error is reported below.
      failed = !broken && api.mysql_errno(c->MySQL()) != 0;
    }
    if (failed) {
      // The error message is read before the result goes.
      try {
        // The error is read from the connection while the result still exists. If it raises, the
        // result is freed and the connection released as failed before the rethrow.
        c->MySQLError(cmd->FComponent);
      } catch (...) {
        cmd->FSQLResult = nullptr;
        api.mysql_free_result(res);
        FOpenNextState = osNoMoreResults;
        cmd->ReleaseSwapConnection(true);
        throw;
      }
    }
    cmd->FSQLResult = nullptr;
    api.mysql_free_result(res);
    // Further results are possible only with a 4.1 client and a connection that was not killed.
    if (FIsClient41 && !FKilled && api.mysql_more_results(c->MySQL())) {
      FOpenNextState = osMoreResults;
    } else {
      FOpenNextState = osNoMoreResults;
      // A killed additional connection is not released here; InternalClose releases it as failed.
      if (!FKilled) cmd->ReleaseSwapConnection(false);
    }
  } else if (FOpenNextState != osNoMoreResults) {
    // There is no current result, but further ones were not ruled out, so they are still taken as
    // waiting.
    FOpenNextState = osMoreResults;
  }
  // The next result's header is read only once; a waiting FSQLResultNext is not replaced.
  if (lookForNext && FOpenNextState == osMoreResults && FIsClient41 && cmd->FSQLResultNext == nullptr) NextResult();
  const TCursorState state = cmd->GetCursorState();
  if (state == csFetching || state == csFetchingAll) cmd->SetCursorState(csFetched);
}

// Moves to the next result that has rows; statements without rows in between are passed over.
// Their affected-row count lands in FRowsAffectedNext, while FRowsAffected keeps the current
// statement's count.
void TMySQLRecordSet::NextResult() {
  TMySQLCommand* cmd = Command();
  TMySQLConnection* c = MyConnection();
  TMySQLAPI& api = c->MySQLAPI();
  while (cmd->FSQLResultNext == nullptr) {
    // mysql_next_result returns -1 when no results remain, a positive value on error, and 0 when
    // another result follows.
    const int status = api.mysql_next_result(c->MySQL());
    if (status < 0) {
      FOpenNextState = osNoMoreResults;
      break;
    }
    if (status > 0) {
      FOpenNextState = osError;
      cmd->SetCursorState(csInactive);
      cmd->FCommandType = ctUnknown;
      try {
        c->MySQLError(cmd->FComponent);
      } catch (...) {
        cmd->ReleaseSwapConnection(true);
        throw;
      }
    }
    FOpenNextState = osMoreResults;
    const std::int32_t affected = cmd->FRowsAffected;
    cmd->FRowsAffectedNext = cmd->CalcRowsAffected();
    cmd->FRowsAffected = affected;
    // The further result is streamed with mysql_use_result, not stored. A null result without an
    // error is a statement with no rows, and the loop moves on.
    cmd->FSQLResultNext = api.mysql_use_result(c->MySQL());
    if (cmd->FSQLResultNext == nullptr && api.mysql_errno(c->MySQL()) != 0) {
      FOpenNextState = osError;
      // The message is read before the additional connection goes.
      try {
        c->MySQLError(cmd->FComponent);
      } catch (...) {
        cmd->ReleaseSwapConnection(true);
        throw;
      }
    }
  }
  // Without a further result, the additional connection is given back.
  if (FOpenNextState != osMoreResults) cmd->ReleaseSwapConnection(false);
}

void TMySQLRecordSet::DrainResults() {
  // Each round frees the current result while looking for the next, then makes the next one
  // current, until none waits.
  while (FOpenNextState == osMoreResults) {
    FreeResult(true, true);
    Command()->UseNextResult();
  }
}

// ---------------------------------------------------------------- fetching

void TMySQLRecordSet::AllocFetchBuffer() {
  FColumnFields.clear();
  // Only columns read from the server are planned: calculated fields, child fields and fields
  // without a server column are left out.
  for (TFieldDesc* f : FFields)
    if (!f->IsCalculated() && !f->HasParent() && f->FActualFieldNo >= 0)
      FColumnFields.push_back(static_cast<TMySQLFieldDesc*>(f));
  PlanDecoders();
}

void TMySQLRecordSet::FreeFetchBuffer() {
  // With the binds dropped, BindClientResult binds again on the next fetch.
  FClientColumns.clear();
  FFetchBnd.clear();
}

void TMySQLRecordSet::EndOfData() {
  TMySQLCommand* cmd = Command();
  // Only a text result can be followed by another, so only then is the next one looked for.
  FreeResult(!cmd->GetPrepared(), true);
  cmd->SetCursorState(csFetched);
}

void TMySQLRecordSet::FetchBlock(PBlockHeader block, bool, std::int32_t& rowsObtained) {
  rowsObtained = 0;
  TMySQLCommand* cmd = Command();
  TMySQLConnection* c = MyConnection();
  // The row readers use FMySQLAPI; it is set here to the API of this fetch's connection.
  FMySQLAPI = &c->MySQLAPI();
  const bool prepared = cmd->GetPrepared();
  PMYSQL_RES res = cmd->SQLResult();
  if (!prepared && res == nullptr) {
    cmd->SetCursorState(csFetched);
    return;
  }
  // The plan is built by the first block after an open.
  if (FColumnFields.empty()) AllocFetchBuffer();
  try {
    if (prepared && !c->IsDirect()) BindClientResult();
    while (rowsObtained < block->ItemCount) {
      // The block's records are filled in order. A block left short ends the data through
      // EndOfData.
      std::uint8_t* rec = BlockMan.GetRecordPtr(BlockMan.ItemAt(block, rowsObtained));
      if (!(prepared ? FetchPreparedRow(rec) : FetchTextRow(res, rec))) {
        EndOfData();
        return;
      }
      ++rowsObtained;
    }
    // In the sfDataByKey state, the result ends after this one block.
    if (FSmartFetchState == sfDataByKey) EndOfData();
  } catch (...) {
    // A value that cannot be stored leaves rows on the wire: they are read
    // off so that the connection stays usable (a server error ended them).
    try {
      FreeResult(false, true);
    } catch (...) {
    }
    cmd->SetCursorState(csFetched);
    if (FOpenNextState != osMoreResults) ReleaseAdditional(true);
    throw;
  }
}

bool TMySQLRecordSet::FetchTextRow(PMYSQL_RES res, std::uint8_t* rec) {
  PMYSQL_ROW row = FMySQLAPI->mysql_fetch_row(res);
  if (row == nullptr) {
    // A null row means either the end or an error; Check lets the connection raise the error if
    // there was one.
    Check();
    return false;
  }
  GetDataFromRow(rec, res, row, false);
  return true;
}

bool TMySQLRecordSet::FetchPreparedRow(std::uint8_t* rec) {
  TMySQLCommand* cmd = Command();
  TMySQLConnection* c = MyConnection();
  PMYSQL_ROW row = nullptr;
  // A direct connection binds no buffers before each fetch; its row is then decoded like a text
  // row, but in binary form.
  if (c->IsDirect()) c->CheckStmt(cmd->Stmt(), FMySQLAPI->_mysql_stmt_bind_result(cmd->Stmt(), nullptr), cmd->FComponent);
  const int status = FMySQLAPI->_mysql_stmt_fetch(cmd->Stmt(), row);
  if (status == MYSQL_NO_DATA) return false;
  // A truncated value is accepted here, because GetDataFromRowPrepClient fetches it again whole.
  if (status != 0 && status != MYSQL_DATA_TRUNCATED) c->MySQLStmtError(cmd->Stmt(), cmd->FComponent);
  if (c->IsDirect()) GetDataFromRow(rec, nullptr, row, true);
  else GetDataFromRowPrepClient(rec);
  return true;
}

// Builds one TColumnDecoder per column field, in FColumnFields order. Without FFastDecode every
// column stays dkGeneric and goes to ReadFieldValue.
void TMySQLRecordSet::PlanDecoders() {
  FDecoders.assign(FColumnFields.size(), TColumnDecoder());
  const std::int32_t indicatorSize = GetIndicatorItemSize();
  for (std::size_t k = 0; k < FColumnFields.size(); ++k) {
    TMySQLFieldDesc* f = FColumnFields[k];
    TColumnDecoder& d = FDecoders[k];
    const TDataType dt = f->DataType();
    const std::uint8_t my = f->FMySQLType;
    d.Field = f;
    d.Column = static_cast<std::uint32_t>(f->FActualFieldNo);
    d.Offset = static_cast<std::uint32_t>(f->FOffset);
    // Null indicators follow the data area, one per field number: with 1-byte indicators, field 3
    // lies at FDataSize + 2.
    d.Indicator = static_cast<std::uint32_t>(FDataSize + (f->FFieldNo - 1) * indicatorSize);
    d.IndicatorSize = static_cast<std::uint32_t>(indicatorSize);
    d.DataType = dt;
    d.FixedBinary = IsFixedBinaryMyType(my);
    if (!FFastDecode) continue;
    switch (dt) {
      case dtString: case dtExtString: d.Kind = dkString; break;
      case dtWideString: d.Kind = dkWideString; break;
      case dtExtWideString: d.Kind = dkExtWideString; break;
      case dtBlob: case dtMemo: case dtWideMemo: d.Kind = dkBlob; break;
      case dtFloat: d.Kind = dkFloat; break;
      case dtBCD: case dtFMTBCD: d.Kind = dkDecimal; break;
      // Dates take the fast path only from MySQL date and time columns; a date field fed by text
      // or a number stays generic.
      case dtDate: case dtTime: case dtDateTime: d.Kind = IsDateMyType(my) ? dkDate : dkGeneric; break;
      default:
        // Integer fields take the fast path only from MySQL integer columns, so not from BIT or
        // DECIMAL.
        if (IsIntegerType(dt) && IsIntegerMyType(my)) {
          d.Kind = dkInteger;
          d.BinaryWidth = static_cast<std::uint8_t>(BinaryIntWidth(my));
          // YEAR is read zero-extended, like an unsigned column.
          d.SignExtend = !f->FIsUnsigned && my != MYSQL_TYPE_YEAR;
          IntegerRange(dt, d.Low, d.High);
        }
        break;
    }
  }
}

// The step of d for one value that is not NULL. Whatever a step cannot take
// as it is (a value out of range, text that is no plain number, a column in
// another binary form) goes to ReadFieldValue, which stores or refuses it.
void TMySQLRecordSet::DecodeValue(const TColumnDecoder& d, std::uint8_t* rec, std::string_view value, bool binary) {
  std::uint8_t* slot = rec + d.Offset;
  const bool fixedBinary = binary && d.FixedBinary;
  switch (d.Kind) {
    case dkInteger: {
      __int128 v = 0;
      if (fixedBinary) {
        if (value.size() < d.BinaryWidth) Malformed();
        std::uint64_t raw = 0;
        static_assert(std::endian::native == std::endian::little, "binary integers are copied as they are");
        std::memcpy(&raw, value.data(), d.BinaryWidth);
        const unsigned shift = unsigned(64 - 8 * d.BinaryWidth);
        // Sign extension by shifting: a signed TINY byte 0xFF is moved to the top, shifted back
        // arithmetically and gives -1; unsigned, it gives 255.
        v = d.SignExtend ? __int128(static_cast<std::int64_t>(raw << shift) >> shift) : __int128(raw);
      } else {
        bool negative = false;
        std::uint64_t magnitude = 0;
        if (!ParseTextInteger(value, negative, magnitude)) break;
        v = negative ? -__int128(magnitude) : __int128(magnitude);
      }
      // A value out of the slot's range, such as 300 for an Int8 field, goes to ReadFieldValue,
      // which reports it.
      if (v < d.Low || v > d.High) break;
      d.SetPresent(rec);
      StoreInteger(d.DataType, slot, v);
      return;
    }
    case dkFloat: {
      double v = 0;
      if (fixedBinary) {
        // Only a DOUBLE is copied directly. A FLOAT goes to ReadFloatValue, which reads it through
        // its shortest text.
        if (d.Field->FMySQLType != MYSQL_TYPE_DOUBLE || value.size() < sizeof v) break;
        std::memcpy(&v, value.data(), sizeof v);
      } else if (!ParseShortDecimal(value, v) && !TryParseDouble(value, v)) {
        // Text that neither the short exact parse nor TryParseDouble accepts, such as an empty
        // value, goes to ReadFieldValue.
        break;
      }
      d.SetPresent(rec);
      std::memcpy(slot, &v, sizeof v);
      return;
    }
    case dkDecimal:
      // A decimal field fed by a fixed binary column, such as a DOUBLE, needs the value as text
      // first, which ReadFieldValue produces.
      if (fixedBinary) break;
      d.SetPresent(rec);
      return ReadDecimalValue(d.Field, slot, value, false);
    case dkDate:
      d.SetPresent(rec);
      return ReadDateValue(d.Field, rec, value, fixedBinary);
    case dkString:
      // A string field fed by a fixed binary column, such as an INT read as text, gets the value's
      // text from ReadFieldValue.
      if (fixedBinary) break;
      d.SetPresent(rec);
      return ReadStringValue(d.Field, slot, value);
    case dkWideString: case dkExtWideString:
      if (fixedBinary) break;
      d.SetPresent(rec);
      return WidenAsciiValue(d, slot, value);
    case dkBlob:
      if (fixedBinary) break;
      d.SetPresent(rec);
      return ReadBlobValue(d.Field, rec, value);
    case dkGeneric: break;
  }
  ReadFieldValue(d.Field, rec, value, false, binary);
}

// ASCII text widens unit by unit straight into its slot or its heap buffer;
// other text goes through ReadStringValue's conversions.
// A slot in the record takes the value's first FLength units: ASCII there
// decodes to itself whatever follows.
void TMySQLRecordSet::WidenAsciiValue(const TColumnDecoder& d, std::uint8_t* slot, std::string_view value) {
  char16_t* out = nullptr;
  if (d.Kind == dkExtWideString) {
    if (!IsAscii(value)) return ReadStringValue(d.Field, slot, value);
    // A heap buffer of two bytes per character plus a terminator.
    out = static_cast<char16_t*>(FStringHeap->NewBuf(static_cast<std::int32_t>(2 * value.size() + 2)));
    SetRefSlot(slot, out);
  } else {
    // The slot holds at most FLength characters. Only those are checked and widened, so the rest
    // of a long value may be anything.
    const std::string_view head = value.substr(0, d.Field->FLength);
    if (!IsAscii(head)) return ReadStringValue(d.Field, slot, value);
    value = head;
    out = reinterpret_cast<char16_t*>(slot);
  }
  WidenAscii(value, out);
  out[value.size()] = 0;
}

// A row of the protocol reader is walked once over its described values; a
// row of the client library value by value through the facade.
void TMySQLRecordSet::GetDataFromRow(std::uint8_t* rec, PMYSQL_RES res, PMYSQL_ROW row, bool binary) {
  assert(FDecoders.size() == FColumnFields.size());
  TMySQLAPI& api = *FMySQLAPI;
  // Each planned column is found by its index in the row's item list. A NULL goes to
  // ReadFieldValue as such; any other value goes to its decoder.
  if (const TMySqlBinds* binds = api._mysql_row_binds(row)) {
    const auto* base = reinterpret_cast<const char*>(binds->Buffer);
    const std::size_t count = binds->Items.size();
    for (const TColumnDecoder& d : FDecoders) {
      // A column index beyond the row means the packet does not match its description.
      if (d.Column >= count) Malformed();
      const TMySqlBind& item = binds->Items[d.Column];
      if (item.IsNull) ReadFieldValue(d.Field, rec, {}, true, binary);
      else DecodeValue(d, rec, std::string_view(base + item.Offset, item.Length), binary);
    }
    return;
  }
  // The facade path reads the lengths of the whole row first, in the binary or text form the
  // protocol used.
  if (binary) api._mysql_stmt_fetch_lengths(row, FValueLens);
  else api._mysql_fetch_lengths(res, FValueLens);
  for (const TColumnDecoder& d : FDecoders) {
    const std::uint32_t i = d.Column;
    if (i >= FValueLens.size()) Malformed();
    if (api._mysql_fetch_value_is_null(row, i)) {
      ReadFieldValue(d.Field, rec, {}, true, binary);
      continue;
    }
    std::uint32_t off = 0;
    const std::uint8_t* base = api._mysql_fetch_value_arr(row, i, off);
    DecodeValue(d, rec, std::string_view(reinterpret_cast<const char*>(base) + off, FValueLens[i]), binary);
  }
}

// ---------------------------------------------------------------- client-library prepared rows

// Numbers are bound at their own width, dates as the library's time
// record, everything else as bytes in a buffer that grows on truncation.
void TMySQLRecordSet::BindClientResult() {
  // Binds once per column set; the same binds serve every later row until FreeFetchBuffer drops
  // them.
  const std::size_t n = FColumnFields.size();
  if (FClientColumns.size() == n && !FFetchBnd.empty()) return;
  FClientColumns.assign(n, TClientColumn());
  FFetchBnd.assign(n * sizeof(TLibBind), 0);
  auto* binds = reinterpret_cast<TLibBind*>(FFetchBnd.data());
  for (std::size_t k = 0; k < n; ++k) {
    TMySQLFieldDesc* f = FColumnFields[k];
    TClientColumn& col = FClientColumns[k];
    TLibBind& b = binds[k];
    if (IsIntegerMyType(f->FMySQLType) || f->FMySQLType == MYSQL_TYPE_FLOAT || f->FMySQLType == MYSQL_TYPE_DOUBLE) {
      // INT24 is bound as LONG, so its value arrives in the 4 bytes BinaryIntWidth gives it.
      b.buffer_type = f->FMySQLType == MYSQL_TYPE_INT24 ? MYSQL_TYPE_LONG : f->FMySQLType;
      // Eight bytes hold any number bound here.
      col.Buffer.assign(8, 0);
      b.is_unsigned = f->FIsUnsigned ? 1 : 0;
    } else if (IsDateMyType(f->FMySQLType)) {
      b.buffer_type = f->FMySQLType;
      col.Buffer.assign(sizeof(TLibTime), 0);
    } else {
      // Every other column is fetched as bytes and then read the way a text row gives it.
      b.buffer_type = MYSQL_TYPE_BLOB;
      col.Buffer.assign(kClientStringBuffer, 0);
    }
    b.buffer = col.Buffer.data();
    b.buffer_length = col.Buffer.size();
    b.length = &col.Length;
    b.is_null = &col.IsNull;
    b.error = &col.Error;
  }
  TMySQLCommand* cmd = Command();
  MyConnection()->CheckStmt(cmd->Stmt(), FMySQLAPI->_mysql_stmt_bind_result(cmd->Stmt(), binds), cmd->FComponent);
}

namespace {

// The library's time record in the binary form of the server.
std::string TimeRecordToWire(const TLibTime& t, std::uint8_t myType) {
  // The result always carries microseconds, so it is 12 bytes for TIME and 11 for the others:
  // lengths that DecodeMyBinaryDate accepts.
  std::string out;
  auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  if (myType == MYSQL_TYPE_TIME) {
    out += char(t.neg ? 1 : 0);
    // Hours of a day or more are folded into days: hour 30 on day 0 becomes day 1, hour 6.
    put(t.day + t.hour / 24, 4);
    out += char(t.hour % 24);
    out += char(t.minute);
    out += char(t.second);
    put(std::uint32_t(t.second_part), 4);
    return out;
  }
  put(t.year, 2);
  out += char(t.month);
  out += char(t.day);
  out += char(t.hour);
  out += char(t.minute);
  out += char(t.second);
  put(std::uint32_t(t.second_part), 4);
  return out;
}

}  // namespace

void TMySQLRecordSet::GetDataFromRowPrepClient(std::uint8_t* rec) {
  TMySQLCommand* cmd = Command();
  auto* binds = reinterpret_cast<TLibBind*>(FFetchBnd.data());
  assert(FClientColumns.size() == FColumnFields.size());
  // Client-library rows go through ReadFieldValue column by column, not through the decoders.
  for (std::size_t k = 0; k < FColumnFields.size(); ++k) {
    TMySQLFieldDesc* f = FColumnFields[k];
    TClientColumn& col = FClientColumns[k];
    const bool isNull = col.IsNull != 0;
    std::string_view value;
    std::string wire;
    if (!isNull) {
      if (IsDateMyType(f->FMySQLType)) {
        TLibTime t;
        std::memcpy(&t, col.Buffer.data(), sizeof t);
        wire = TimeRecordToWire(t, f->FMySQLType);
        value = wire;
      } else if (binds[k].buffer_type == MYSQL_TYPE_BLOB) {
        // Length is the value's full length, so a length above the buffer size means the value was
        // cut. A 1000-byte text in the 256-byte buffer is fetched again, from offset 0, into a
        // 1000-byte buffer.
        if (col.Length > col.Buffer.size()) {
          // Truncated: fetch the whole value into a buffer of its size.
          col.Buffer.resize(col.Length);
          TLibBind one = binds[k];
          one.buffer = col.Buffer.data();
          one.buffer_length = col.Buffer.size();
          MyConnection()->CheckStmt(cmd->Stmt(), FMySQLAPI->_mysql_stmt_fetch_column(cmd->Stmt(), &one,
                                                                                   std::uint32_t(k), 0),
                                    cmd->FComponent);
          // The larger buffer is bound for the following rows, so a value of the same size needs
          // no second fetch.
          binds[k].buffer = col.Buffer.data();
          binds[k].buffer_length = col.Buffer.size();
          MyConnection()->CheckStmt(cmd->Stmt(), FMySQLAPI->_mysql_stmt_bind_result(cmd->Stmt(), binds),
                                    cmd->FComponent);
        }
        value = std::string_view(reinterpret_cast<const char*>(col.Buffer.data()), col.Length);
      } else {
        // Numbers are passed at their binary width: 1 for TINY, 2 for SHORT and YEAR, 4 for LONG,
        // INT24 and FLOAT, 8 otherwise.
        value = std::string_view(reinterpret_cast<const char*>(col.Buffer.data()), BinaryIntWidth(f->FMySQLType));
      }
    }
    ReadFieldValue(f, rec, value, isNull, true);
  }
}

// ---------------------------------------------------------------- reading one value

void TMySQLRecordSet::ReadFieldValue(TMySQLFieldDesc* field, std::uint8_t* rec, std::string_view value, bool isNull,
                                     bool binary) {
  // The general reader sets the indicator, then stores the value by the field's data type. A
  // binary value is turned into text first wherever the field cannot take its binary form.
  std::uint8_t* slot = rec + field->FOffset;
  SetIndicator(field, rec, isNull);
  const TDataType dt = field->DataType();
  if (isNull) {
    // A NULL blob still gets an empty blob object, so once a row is read its slot never holds a
    // null pointer.
    if (field->IsBlob() && GetRefSlot(slot) == nullptr) CreateComplexField(rec, field);
    return;
  }
  // Columns of variable width carry the same bytes in both protocols.
  if (binary && !IsFixedBinaryMyType(field->FMySQLType)) binary = false;
  std::string text;
  if (binary) {
    // Stored directly in binary form: integers from integer columns, doubles from FLOAT and
    // DOUBLE, dates from date columns. Anything else, such as an INT column read into a string
    // field, is first turned into text by BinaryValueToText.
    const bool direct = (IsIntegerType(dt) && IsIntegerMyType(field->FMySQLType)) ||
                        (dt == dtFloat && (field->FMySQLType == MYSQL_TYPE_FLOAT ||
                                           field->FMySQLType == MYSQL_TYPE_DOUBLE)) ||
                        (IsDateType(dt) && IsDateMyType(field->FMySQLType));
    if (!direct) {
      TMySqlFieldInfo info;
      info.MyType = field->FMySQLType;
      info.Flags = field->FIsUnsigned ? UNSIGNED_FLAG : 0;
      info.Scale = field->FScale;
      text = BinaryValueToText(info, value);
      value = text;
      binary = false;
    }
  }
  switch (dt) {
    case dtString: case dtExtString: case dtWideString: case dtExtWideString:
      ReadStringValue(field, slot, value);
      return;
    case dtBytes: case dtVarBytes: case dtExtVarBytes: ReadBytesValue(field, slot, value); return;
    case dtBlob: case dtMemo: case dtWideMemo: ReadBlobValue(field, rec, value); return;
    case dtFloat: ReadFloatValue(field, slot, value, binary); return;
    case dtBCD: case dtFMTBCD: ReadDecimalValue(field, slot, value, binary); return;
    case dtDate: case dtTime: case dtDateTime: ReadDateValue(field, rec, value, binary); return;
    default:
      if (IsIntegerType(dt)) return ReadIntegerValue(field, slot, value, binary);
      // A data type that no case handles is refused with the field name.
      throw Exception(SInvalidInternalFieldType, {std::int64_t(dt), std::int64_t(dt), field->FName});
  }
}

// The value as UTF-16 in FWsBuff: plain ASCII widens unit by unit into the
// reused buffer, anything else goes through the text conversions.
void TMySQLRecordSet::DecodeText(std::string_view value) {
  if (IsAscii(value)) {
    FWsBuff.resize(value.size());
    std::copy(value.begin(), value.end(), FWsBuff.begin());
  } else {
    // Non-ASCII text is decoded as UTF-8 on a UTF-8 connection and as ANSI otherwise.
    FWsBuff = FIsUtf8 ? Utf8ToString(value) : AnsiToString(value);
  }
}

// Text values are copied bounded by their slot: an 8-bit slot takes at most
// its length in bytes (cut at a character boundary of UTF-8), a wide slot
// its length in UTF-16 units (never half a surrogate pair); values kept
// outside the record take any length.
void TMySQLRecordSet::ReadStringValue(TMySQLFieldDesc* field, std::uint8_t* slot, std::string_view value) {
  const TDataType dt = field->DataType();
  if (dt == dtString || dt == dtExtString) {
    std::size_t n = value.size();
    // FSize includes the terminator, so FSize - 1 bytes are kept; on UTF-8 the cut moves back to a
    // character boundary.
    if (dt == dtString) n = FIsUtf8 ? Utf8Boundary(value, std::size_t(field->FSize - 1))
                                    : std::min<std::size_t>(n, std::size_t(field->FSize - 1));
    if (dt == dtExtString) {
      SetRefSlot(slot, FStringHeap->AllocStr(value.data(), false, std::int32_t(n)));
      return;
    }
    std::memcpy(slot, value.data(), n);
    slot[n] = 0;
    return;
  }
  DecodeText(value);
  if (dt == dtExtWideString) {
    SetRefSlot(slot, FStringHeap->AllocWideStr(FWsBuff.data(), false, std::int32_t(FWsBuff.size())));
    return;
  }
  std::size_t n = std::min<std::size_t>(FWsBuff.size(), field->FLength);
  // A cut right after a high surrogate drops it. With FLength 3, "ab" followed by one character
  // outside the BMP gives units a, b, high, low, so n becomes 2 instead of 3.
  if (n > 0 && n < FWsBuff.size() && FWsBuff[n - 1] >= 0xD800 && FWsBuff[n - 1] <= 0xDBFF) --n;
  std::memcpy(slot, FWsBuff.data(), n * 2);
  std::memset(slot + n * 2, 0, 2);
}

void TMySQLRecordSet::ReadBytesValue(TMySQLFieldDesc* field, std::uint8_t* slot, std::string_view value) {
  switch (field->DataType()) {
    case dtBytes: {
      // Fixed bytes keep at most FLength bytes and zero-fill the rest of the slot up to FSize.
      const std::size_t n = std::min<std::size_t>(value.size(), field->FLength);
      std::memcpy(slot, value.data(), n);
      std::memset(slot + n, 0, std::size_t(field->FSize) - n);
      return;
    }
    case dtVarBytes: {
      // Variable bytes store a 2-byte length, then at most FLength bytes.
      const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(value.size(), field->FLength));
      std::memcpy(slot, &n, 2);
      std::memcpy(slot + 2, value.data(), n);
      return;
    }
    default: {
      // Bytes kept outside the record are capped at 65535, the most their 2-byte length can state.
      const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(value.size(), 0xFFFF));
      auto* heap = static_cast<std::uint8_t*>(FStringHeap->NewBuf(n + 2));
      std::memcpy(heap, &n, 2);
      std::memcpy(heap + 2, value.data(), n);
      SetRefSlot(slot, heap);
      return;
    }
  }
}

// The value read is the blob's unchanged state: it is written without a
// rollback copy (an edit takes one of it later), ASCII text of a wide memo
// widened straight into the blob's one piece.
void TMySQLRecordSet::ReadBlobValue(TMySQLFieldDesc* field, std::uint8_t* rec, std::string_view value) {
  std::uint8_t* slot = rec + field->FOffset;
  if (GetRefSlot(slot) == nullptr) CreateComplexField(rec, field);
  auto* blob = static_cast<TBlob*>(GetRefSlot(slot));
  // Rollback is switched off only while the value is written, then set back as it was.
  const bool rollback = blob->RollbackEnabled();
  blob->SetRollbackEnabled(false);
  if (field->DataType() != dtWideMemo) {
    blob->Write(0, std::uint32_t(value.size()), value.data());
  } else if (value.empty() || FCommand->FCompressBlob || !IsAscii(value)) {
    // Compressed blobs, empty values and non-ASCII text go through DecodeText. ASCII widens into
    // one piece of exactly twice its length, marked as fully used.
    DecodeText(value);
    blob->Write(0, std::uint32_t(FWsBuff.size() * 2), FWsBuff.data());
  } else {
    PPieceHeader piece = nullptr;
    blob->AllocPiece(piece, std::int64_t(value.size()) * 2);
    WidenAscii(value, reinterpret_cast<char16_t*>(PieceData(piece)));
    piece->Used = piece->Size;
    blob->AppendPiece(piece);
  }
  blob->SetRollbackEnabled(rollback);
  if (FCommand->FCompressBlob) SetCompressed(blob);
}

// ---------------------------------------------------------------- blobs

void TMySQLRecordSet::CreateComplexField(std::uint8_t* recBuf, TFieldDesc* field) {
  if (field->IsBlob()) SetRefSlot(recBuf + field->FOffset, CreateBlob(field));
  else TCRRecordSet::CreateComplexField(recBuf, field);
}

TBlob* TMySQLRecordSet::CreateBlob(TFieldDesc* field) {
  const bool isUnicode = field->DataType() == dtWideMemo;
  // FCompressBlob selects a compressed blob; either kind is created with rollback enabled.
  TBlob* blob = FCommand->FCompressBlob ? new TCompressedBlob(isUnicode) : new TBlob(isUnicode);
  blob->EnableRollback();
  return blob;
}

void TMySQLRecordSet::SetCompressed(TBlob* blob) {
  // Only a compressed blob takes the setting; other blobs are left as they are.
  if (auto* compressed = dynamic_cast<TCompressedBlob*>(blob)) compressed->SetCompressed(FCommand->FCompressBlob);
}

// ---------------------------------------------------------------- errors

void TMySQLRecordSet::Check(const void* status) { MyConnection()->Check(status, FCommand->FComponent); }
void TMySQLRecordSet::Check(int status) { MyConnection()->Check(status, FCommand->FComponent); }
void TMySQLRecordSet::Check() { MyConnection()->Check(FCommand->FComponent); }

// An integer from a BIT column (bytes, most significant first), a binary
// integer of its column's width, or a text (a decimal's fraction dropped).
// A value out of the field type's range is reported, never wrapped.
void TMySQLRecordSet::ReadIntegerValue(TMySQLFieldDesc* field, std::uint8_t* slot, std::string_view value,
                                       bool binary) {
  __int128 v = 0;
  bool ok = true;
  // BIT values arrive as bytes, most significant first, so 01 00 gives 256. More than 8 bytes fail
  // the range check below.
  if (field->FMySQLType == MYSQL_TYPE_BIT) {
    std::uint64_t bits = 0;
    ok = value.size() <= 8;
    for (char ch : value) bits = (bits << 8) | std::uint8_t(ch);
    v = bits;
    // A Boolean from BIT takes only the last byte into account: 01 00 gives false, and 00 01 gives
    // true.
    if (field->DataType() == dtBoolean) v = !value.empty() && value.back() != 0;
  } else if (binary) {
    const std::size_t width = BinaryIntWidth(field->FMySQLType);
    if (value.size() < width) Malformed();
    std::uint64_t raw = 0;
    for (std::size_t i = 0; i < width; ++i) raw |= std::uint64_t(std::uint8_t(value[i])) << (8 * i);
    const unsigned shift = unsigned(64 - 8 * width);
    // Unsigned columns and YEAR are zero-extended; others are sign-extended from their width.
    if (field->FIsUnsigned || field->FMySQLType == MYSQL_TYPE_YEAR) v = raw;
    else v = static_cast<std::int64_t>(raw << shift) >> shift;
  } else {
    // Text is cut at the point, so "12.9" gives 12, truncated rather than rounded.
    const std::string_view digits = value.substr(0, value.find('.'));
    std::int64_t s = 0;
    std::uint64_t u = 0;
    // Signed comes first; a value above INT64_MAX, such as 18446744073709551615, is read as
    // unsigned.
    if (TryParseInt64(digits, s)) v = s;
    else if (TryParseUInt64(digits, u)) v = u;
    else ok = false;
  }
  __int128 lo = 0, hi = 0;
  IntegerRange(field->DataType(), lo, hi);
  if (!ok || v < lo || v > hi) {
    // The bytes of a BIT or binary value are not shown in the message; it prints ? instead.
    const bool printable = field->FMySQLType != MYSQL_TYPE_BIT && !binary;
    throw Exception(SValueOutOfRange, {printable ? AnsiToString(value) : String(u"?"), field->FName});
  }
  StoreInteger(field->DataType(), slot, v);
}

void TMySQLRecordSet::ReadFloatValue(TMySQLFieldDesc* field, std::uint8_t* slot, std::string_view value, bool binary) {
  double d = 0;
  if (binary && field->FMySQLType == MYSQL_TYPE_FLOAT) {
    if (value.size() < 4) Malformed();
    float f = 0;
    std::memcpy(&f, value.data(), 4);
    // The text protocol sends a FLOAT as its shortest text: read the binary
    // value the same way, so both protocols give one double.
    char buf[kNumeralBufferSize];
    // Example: a FLOAT holding 0.1 gives the double 0.1, as its text would, instead of
    // 0.100000001490116....
    TryParseDouble(std::string_view(buf, FormatFloat(f, buf)), d);
  } else if (binary && field->FMySQLType == MYSQL_TYPE_DOUBLE) {
    if (value.size() < 8) Malformed();
    std::memcpy(&d, value.data(), 8);
  } else if (!TryParseDouble(value, d)) {
    // Text that is not a number is reported as out of range, with the field name.
    throw Exception(SValueOutOfRange, {AnsiToString(value), field->FName});
  }
  std::memcpy(slot, &d, 8);
}

void TMySQLRecordSet::ReadDecimalValue(TMySQLFieldDesc* field, std::uint8_t* slot, std::string_view value, bool) {
  // A BCD slot stores the value times 10^4 as an int64, so "12.3456" is 123456, rounded at the
  // fifth fraction digit.
  if (field->DataType() == dtBCD) {
    std::int64_t scaled = 0;
    if (!ParseScaled(value, scaled)) throw Exception(SValueOutOfRange, {AnsiToString(value), field->FName});
    std::memcpy(slot, &scaled, 8);
    return;
  }
  TBcd bcd{};
  // Other decimal fields get a full TBcd parsed from the text.
  if (!TryStrToBcd(value, bcd)) throw Exception(SValueOutOfRange, {AnsiToString(value), field->FName});
  std::memcpy(slot, &bcd, sizeof bcd);
}

bool TMySQLRecordSet::ConvertToDateTime(TMySQLFieldDesc* field, std::string_view value, bool binary, double& result) {
  // Binary rows are decoded by their length. Text ones are decoded by column type: DATE, TIME, or
  // the DATETIME and TIMESTAMP forms.
  if (binary) return DecodeMyBinaryDate(value, field->FMySQLType, result);
  switch (field->FMySQLType) {
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: return DecodeMyDateText(value, result);
    case MYSQL_TYPE_TIME: return DecodeMyTimeText(value, field->FScale, field->FName, result);
    default: return DecodeMyDateTimeText(value, field->FScale, result);
  }
}

void TMySQLRecordSet::ReadDateValue(TMySQLFieldDesc* field, std::uint8_t* rec, std::string_view value, bool binary) {
  double v = 0;
  // A value that cannot be decoded, a zero date such as 0000-00-00 included, becomes NULL under
  // FNullForZeroDate and ZeroDate otherwise.
  if (!ConvertToDateTime(field, value, binary, v)) {
    if (FNullForZeroDate) {
      SetIndicator(field, rec, true);
      return;
    }
    v = ZeroDate.Value;
  } else if (v == 0 && FNullForZeroKelvarDate && field->FMySQLType != MYSQL_TYPE_TIME) {
    // A decoded value of 0 becomes NULL under FNullForZeroKelvarDate, except for TIME, where 0 is
    // midnight.
    SetIndicator(field, rec, true);
    return;
  }
  // Date fields drop the time of day.
  if (field->DataType() == dtDate) v = std::trunc(v);
  std::memcpy(rec + field->FOffset, &v, 8);
  // Each TIMESTAMP read updates its table's latest timestamp, which InternalClose resets.
  if (field->FMySQLType == MYSQL_TYPE_TIMESTAMP && field->FTableInfo != nullptr)
    static_cast<TMyTableInfo*>(field->FTableInfo)->SaveMaxTimestamp(v);
}

// ---------------------------------------------------------------- OUT parameters

void TMySQLRecordSet::ProcessFetchedBlock(PBlockHeader, bool) {
  TMySQLCommand* cmd = Command();
  // OUT values are read only from a single-row block of a routine call with parameters, once the
  // cursor state is csFetched.
  if (cmd->FStoredProc && cmd->Params().Count() > 0 && FLastRowsObtained == 1 && GetRecordCount() <= 1 &&
      cmd->GetCursorState() == csFetched)
    ReadParams();
}

void TMySQLRecordSet::ReadParamValue(TParamDesc* param, TMySQLFieldDesc* field, std::uint8_t* rec) {
  Variant v;
  GetFieldAsVariant(field, rec, v);
  // A blob or memo parameter can take its value only from a text, bytes or blob field.
  const bool large = param->FDataType == dtBlob || param->FDataType == dtMemo || param->FDataType == dtWideMemo;
  if (large) {
    const TDataType dt = field->DataType();
    const bool fits = dt == dtString || dt == dtExtString || dt == dtWideString || dt == dtExtWideString ||
                      dt == dtBytes || dt == dtVarBytes || dt == dtExtVarBytes || field->IsBlob();
    if (!fits) throw Exception(String(SDataTypeNotSupported));
  }
  // A field value that reads as clear sets the parameter to NULL.
  if (v.IsClear()) param->SetNull(true);
  else param->SetValue(v);
}

// The OUT values come only from the result that is exactly the call's
// closing SELECT: the last result of the text, one column per OUT or INOUT
// parameter, named "@" + its name (a function: its one result column). A
// procedure's own one-row result is never taken for it.
bool TMySQLRecordSet::IsParamsResult() const {
  TMySQLCommand* cmd = Command();
  // A result followed by another is never the closing SELECT, which comes last.
  if (FOpenNextState == osMoreResults) return false;
  std::size_t expected = 0;
  bool result = false;
  for (std::size_t i = 0; i < cmd->Params().Count(); ++i) {
    TParamDesc* p = cmd->Params()[i];
    if (p->FParamType == pdResult) result = true;
    if (p->FParamType != pdOutput && p->FParamType != pdInputOutput) continue;
    ++expected;
    if (FindField(u"@" + p->FName) == nullptr) return false;
  }
  // With no OUT or INOUT parameters, only a function's single result column qualifies. A call
  // SELECT f(?) gives one field, which becomes the Result parameter.
  if (expected == 0) return result && FFields.Count() == 1;
  // Every OUT or INOUT parameter was found as its "@name" column, and the result must have no
  // other column.
  return FFields.Count() == expected;
}

void TMySQLRecordSet::ReadParams() {
  TMySQLCommand* cmd = Command();
  // Without a record, or when the result is not the call's closing SELECT, the parameters stay
  // untouched.
  if (FirstItem == nullptr || !IsParamsResult()) return;
  std::uint8_t* rec = BlockMan.GetRecordPtr(FirstItem);
  for (std::size_t i = 0; i < cmd->Params().Count(); ++i) {
    TParamDesc* p = cmd->Params()[i];
    TMySQLFieldDesc* field = nullptr;
    if (p->FParamType == pdOutput || p->FParamType == pdInputOutput)
      field = static_cast<TMySQLFieldDesc*>(FindField(u"@" + p->FName));
    else if (p->FParamType == pdResult && FFields.Count() > 0)
      field = static_cast<TMySQLFieldDesc*>(FFields[0]);
    if (field != nullptr) ReadParamValue(p, field, rec);
  }
  // The flags mark the parameters as holding the call's values. FReadParams, if set, is called
  // last.
  cmd->FCanReadParams = true;
  cmd->FIsSelectParams = true;
  if (cmd->FReadParams) cmd->FReadParams();
}

}  // namespace vl
