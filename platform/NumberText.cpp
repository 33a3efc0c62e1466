// Locale-free number text over std::to_chars / std::from_chars.
#include "platform/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vl {

namespace {

// Stands for a character no numeral may contain.
constexpr char kInvalidMark = '\x01';

// Treats every control character and space as blank.
bool IsBlank(char16_t c) { return c <= u' '; }

// Trims blanks and copies the rest into out as ASCII for from_chars. decimalSeparator becomes '.',
// while a '.' that is not the separator and any non-ASCII character become kInvalidMark so that
// parsing fails. With separator ',' the text " 1,5 " yields "1.5", and "1.5" yields a text that is
// refused. When the separator is '.', a '.' passes through.
template <typename Ch>
std::size_t Canonical(std::basic_string_view<Ch> text, char16_t decimalSeparator, char* out, std::size_t capacity) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlank(static_cast<char16_t>(text[b]))) ++b;
  while (e > b && IsBlank(static_cast<char16_t>(text[e - 1]))) --e;
  // Checked before writing so that out never overflows; the result is npos when the trimmed text
  // exceeds capacity.
  if (e - b > capacity) return std::u16string_view::npos;
  for (std::size_t i = b; i < e; ++i) {
    const auto c = static_cast<char16_t>(static_cast<std::make_unsigned_t<Ch>>(text[i]));
    char mapped;
    if (c == decimalSeparator) mapped = '.';
    else if (c == u'.' || c >= 0x80) mapped = kInvalidMark;
    else mapped = static_cast<char>(c);
    out[i - b] = mapped;
  }
  return e - b;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t SkipDigits(std::string_view s, std::size_t i) {
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i;
}

// from_chars takes no leading "+".
std::string_view DropPlus(std::string_view s) { return !s.empty() && s[0] == '+' ? s.substr(1) : s; }

// Accepts one optional leading '+' and requires from_chars to consume the whole text; out-of-range
// values fail through ec.
template <typename T>
bool ParseWhole(std::string_view s, T& value) {
  s = DropPlus(s);
  // Refuses a leading '-' for unsigned types before from_chars runs.
  if (s.empty() || (s[0] == '-' && std::is_unsigned_v<T>)) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// from_chars in general format reads exactly the decimal numerals plus the
// words "inf", "infinity" and "nan", whose values are never finite: the
// finiteness test refuses them without a separate scan.
template <typename T>
bool ParseFloating(std::string_view s, T& value) {
  // "+-1" is refused because a sign remains after the '+' is dropped.
  const bool plus = !s.empty() && s[0] == '+';
  s = DropPlus(s);
  if (s.empty() || (plus && s[0] == '-')) return false;
  // General format reads fixed and exponent forms but not hexadecimal.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(value);
}

// NaN and the infinities are written "NAN", "INF" and "-INF". Other values use to_chars' shortest
// form that reads back to the same value. out must hold kNumeralBufferSize characters, and no
// terminator is written.
template <typename T>
std::size_t WriteFloating(T value, char* out) {
  if (std::isnan(value)) {
    std::memcpy(out, "NAN", 3);
    return 3;
  }
  if (std::isinf(value)) {
    const char* text = value < 0 ? "-INF" : "INF";
    std::memcpy(out, text, std::strlen(text));
    return std::strlen(text);
  }
  const auto r = std::to_chars(out, out + kNumeralBufferSize, value);
  return static_cast<std::size_t>(r.ptr - out);
}

// Returns the count written; out gets no terminator.
template <typename T>
std::size_t WriteWhole(T value, char* out) {
  const auto r = std::to_chars(out, out + kNumeralBufferSize, value);
  return static_cast<std::size_t>(r.ptr - out);
}

}  // namespace

std::size_t CanonicalNumeral(std::u16string_view text, char16_t decimalSeparator, char* out, std::size_t capacity) {
  return Canonical(text, decimalSeparator, out, capacity);
}

std::size_t CanonicalNumeral(std::string_view text, char16_t decimalSeparator, char* out, std::size_t capacity) {
  return Canonical(text, decimalSeparator, out, capacity);
}

// A syntax check only: optional sign, digits with an optional '.' fraction, at least one digit
// overall, and an optional exponent with at least one digit. ".5" and "5." pass, while "." and
// "1e" fail.
bool IsDecimalNumeral(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t intStart = i;
  i = SkipDigits(s, i);
  std::size_t mantissaDigits = i - intStart;
  if (i < s.size() && s[i] == '.') {
    const std::size_t fracStart = ++i;
    i = SkipDigits(s, i);
    mantissaDigits += i - fracStart;
  }
  // A sign or a '.' alone has no mantissa digit.
  if (mantissaDigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t expStart = i;
    i = SkipDigits(s, i);
    if (i == expStart) return false;
  }
  return i == s.size();
}

// Blanks are not trimmed here, so text with surrounding spaces fails.
bool TryParseInt64(std::string_view s, std::int64_t& value) { return ParseWhole(s, value); }
bool TryParseUInt64(std::string_view s, std::uint64_t& value) { return ParseWhole(s, value); }
bool TryParseDouble(std::string_view s, double& value) { return ParseFloating(s, value); }
bool TryParseExtended(std::string_view s, long double& value) { return ParseFloating(s, value); }

// Each writer returns the number of characters written, without a terminator.
std::size_t FormatInt64(std::int64_t value, char* out) { return WriteWhole(value, out); }
std::size_t FormatUInt64(std::uint64_t value, char* out) { return WriteWhole(value, out); }
std::size_t FormatFloat(float value, char* out) { return WriteFloating(value, out); }
std::size_t FormatDouble(double value, char* out) { return WriteFloating(value, out); }
std::size_t FormatExtended(long double value, char* out) { return WriteFloating(value, out); }

}  // namespace vl
