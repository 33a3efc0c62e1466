// Variant conversions.
#include "platform/Variant.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/Exception.h"
#include "platform/NumberText.h"

namespace vl {

namespace {

// CannotConvert fills the two %s slots with the source and the target type names.
constexpr char16_t kCannotConvert[] = u"Could not convert variant of type (%s) into type (%s)";

// Variant texts are read as decimal numerals with "." as the point, never
// through the process locale and never as "nan" or "inf".
bool ParseDouble(const String& s, double& out) {
  // Trimmed first because the numeral grammar accepts no blanks. A non-ASCII character becomes
  // UTF-8 bytes that no numeral matches.
  const std::string a = StringToUtf8(Trim(s));
  return TryParseDouble(a, out);
}

bool ParseInt64(const String& s, std::int64_t& out) {
  const std::string a = StringToUtf8(Trim(s));
  return TryParseInt64(a, out);
}

// 15 significant digits, shortest form (as "%.15g"), whatever the locale.
String FormatDouble(double d) {
  char buf[64];
  // Uses at most 15 significant digits with trailing zeros dropped. For example, 0.1 gives "0.1",
  // 1.0/3 gives "0.333333333333333" and 1e20 gives "1e+20".
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
  return String(buf, r.ptr);
}

}  // namespace

String Variant::TypeName(VarType type) {
  // Indexed by the VarType value, so this order must match the enumeration: twelve names for
  // twelve types.
  static const char16_t* names[] = {u"Empty", u"Null", u"Boolean", u"Integer", u"Int64", u"UInt64",
                                    u"Double", u"Currency", u"Date", u"String", u"Array Byte",
                                    u"SharedObject"};
  return names[static_cast<int>(type)];
}

void Variant::CannotConvert(VarType to) const {
  throw EVariantError(kCannotConvert, {TypeName(Type()), TypeName(to)});
}

std::int64_t Variant::AsInt64() const {
  switch (Type()) {
    // True converts to -1 (all bits set) and false to 0. AsDouble uses the same values.
    case VarType::vtBoolean: return std::get<bool>(FValue) ? -1 : 0;
    case VarType::vtInteger: return std::get<std::int32_t>(FValue);
    case VarType::vtInt64: return std::get<std::int64_t>(FValue);
    case VarType::vtUInt64: {
      auto u = std::get<std::uint64_t>(FValue);
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) CannotConvert(VarType::vtInt64);
      return static_cast<std::int64_t>(u);
    }
    case VarType::vtDouble: case VarType::vtDate: {
      double d = Type() == VarType::vtDouble ? std::get<double>(FValue) : std::get<DateTime>(FValue).Value;
      // 9.2233720368547758e18 is 2^63. A value at or above it cannot fit, while -2^63 itself still
      // can. Under the default rounding mode, nearbyint rounds halves to even: 2.5 gives 2 and 3.5
      // gives 4.
      if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18) CannotConvert(VarType::vtInt64);
      return static_cast<std::int64_t>(std::nearbyint(d));
    }
    // Integer division truncates toward zero. For example, Scaled 15000 (1.5) gives 1 and -15000
    // gives -1.
    case VarType::vtCurrency: return std::get<Currency>(FValue).Scaled / 10000;
    case VarType::vtString: {
      std::int64_t v;
      // The integer parse comes first, so an integer text keeps all 64 bits that a double would
      // lose. A text like "2.5" falls through to the decimal parse.
      if (ParseInt64(std::get<String>(FValue), v)) return v;
      double d;
      if (ParseDouble(std::get<String>(FValue), d) && std::isfinite(d) && std::fabs(d) < 9.2e18)
        return static_cast<std::int64_t>(std::nearbyint(d));
      break;
    }
    default: break;
  }
  // Reached for Empty, Null, Bytes, SharedObject and any text that parses as neither kind of
  // number.
  CannotConvert(VarType::vtInt64);
}

std::int32_t Variant::AsInteger() const {
  // The range check happens after the 64-bit conversion, so the error names Integer only when the
  // value fits in Int64.
  std::int64_t v = AsInt64();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    CannotConvert(VarType::vtInteger);
  return static_cast<std::int32_t>(v);
}

bool Variant::AsBoolean() const {
  if (Type() == VarType::vtBoolean) return std::get<bool>(FValue);
  if (Type() == VarType::vtString) {
    const String& s = std::get<String>(FValue);
    // "True" and "False" match with ASCII case ignored. Any other text must parse as a number, or
    // AsDouble throws with Double as the target.
    if (SameText(s, u"True")) return true;
    if (SameText(s, u"False")) return false;
  }
  if (IsClear() || Type() == VarType::vtBytes) CannotConvert(VarType::vtBoolean);
  // Any nonzero value is true. For example, "0.5" gives true and Currency 0 gives false.
  return AsDouble() != 0;
}

double Variant::AsDouble() const {
  switch (Type()) {
    case VarType::vtDouble: return std::get<double>(FValue);
    case VarType::vtDate: return std::get<DateTime>(FValue).Value;
    case VarType::vtCurrency: return static_cast<double>(std::get<Currency>(FValue).Scaled) / 10000.0;
    case VarType::vtUInt64: return static_cast<double>(std::get<std::uint64_t>(FValue));
    case VarType::vtString: {
      double d;
      if (ParseDouble(std::get<String>(FValue), d)) return d;
      break;
    }
    case VarType::vtBoolean: case VarType::vtInteger: case VarType::vtInt64: return static_cast<double>(AsInt64());
    default: break;
  }
  CannotConvert(VarType::vtDouble);
}

String Variant::AsString() const {
  switch (Type()) {
    case VarType::vtString: return std::get<String>(FValue);
    case VarType::vtNull: case VarType::vtEmpty: return String();
    case VarType::vtBoolean: return std::get<bool>(FValue) ? u"True" : u"False";
    case VarType::vtInteger: case VarType::vtInt64: return IntToStr(AsInt64());
    case VarType::vtUInt64: {
      auto s = std::to_string(std::get<std::uint64_t>(FValue));
      return String(s.begin(), s.end());
    }
    case VarType::vtDouble: return FormatDouble(std::get<double>(FValue));
    case VarType::vtDate: return FormatDouble(std::get<DateTime>(FValue).Value);
    // Goes through the double value, so Scaled 12345 shows as "1.2345".
    case VarType::vtCurrency: return FormatDouble(AsDouble());
    case VarType::vtBytes: {
      const Bytes& b = std::get<Bytes>(FValue);
      // Each byte becomes one character in the configured code page.
      return AnsiToString(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    case VarType::vtSharedObject: break;
  }
  CannotConvert(VarType::vtString);
}

Bytes Variant::AsBytes() const {
  if (Type() == VarType::vtBytes) return std::get<Bytes>(FValue);
  if (Type() == VarType::vtString) {
    // Characters the code page cannot hold become "?", so this can lose information that AsString
    // would keep.
    AnsiString a = StringToAnsi(std::get<String>(FValue));
    return Bytes(a.begin(), a.end());
  }
  CannotConvert(VarType::vtBytes);
}

DateTime Variant::AsDateTime() const {
  if (Type() == VarType::vtDate) return std::get<DateTime>(FValue);
  // Text is refused here even when it holds a number. Other kinds go through their double value.
  if (IsClear() || Type() == VarType::vtString || Type() == VarType::vtBytes) CannotConvert(VarType::vtDate);
  return DateTime{AsDouble()};
}

Currency Variant::AsCurrency() const {
  if (Type() == VarType::vtCurrency) return std::get<Currency>(FValue);
  double d = AsDouble();
  // 922337203685477 is about INT64_MAX / 10000, so d * 10000 still fits in the scaled integer. For
  // example, 1.23456 becomes 12345.6, which rounds to Scaled 12346.
  if (!std::isfinite(d) || std::fabs(d) > 922337203685477.0) CannotConvert(VarType::vtCurrency);
  return Currency{static_cast<std::int64_t>(std::nearbyint(d * 10000.0))};
}

SharedObjectRef Variant::AsSharedObject() const {
  if (Type() != VarType::vtSharedObject) CannotConvert(VarType::vtSharedObject);
  return std::get<SharedObjectRef>(FValue);
}

DateTimeParts DecodeDateTime(DateTime Value) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  constexpr std::int64_t kDaysTo1970 = 25569;  // 1899-12-30 to 1970-01-01
  // The day is the whole part; the time is the fraction's magnitude, also
  // for dates before the origin.
  const double whole = std::trunc(Value.Value);
  std::int64_t days = static_cast<std::int64_t>(whole);
  // Example: -1.25 gives whole -1 and fraction magnitude 0.25, which is 21600 s (06:00) on day -1
  // (1899-12-29).
  std::int64_t seconds = std::llround(std::fabs(Value.Value - whole) * kSecondsPerDay);
  // A fraction that rounds up to a full day moves to the next day, away from the origin.
  if (seconds == kSecondsPerDay) {
    seconds = 0;
    days += Value.Value < 0 ? -1 : 1;
  }
  // Days since 1970-01-01 to a civil date.
  const std::int64_t z = days - kDaysTo1970 + 719468;
  // Floor division, so negative day counts fall into the era before rather than rounding toward
  // zero.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  DateTimeParts parts;
  parts.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  parts.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  parts.Year = yoe + era * 400 + (parts.Month <= 2 ? 1 : 0);
  parts.Hour = static_cast<int>(seconds / 3600);
  parts.Minute = static_cast<int>(seconds / 60 % 60);
  parts.Second = static_cast<int>(seconds % 60);
  return parts;
}

}  // namespace vl
