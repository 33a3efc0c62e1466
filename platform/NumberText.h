// Numbers as text, written and read without the process locale: integers
// and floating-point values through std::to_chars / std::from_chars (the
// shortest text that reads back to the same value), and the strict numeral
// grammar that parsing accepts.
//
// The functions work on canonical numerals: ASCII with "." as the decimal
// point. CanonicalNumeral turns user text (with the format record's decimal
// separator) into that form; the caller puts the separator back on output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vl {

// Room for any numeral these functions write (long double included).
inline constexpr std::size_t kNumeralBufferSize = 64;

// Copies `text` without leading and trailing blanks into out[0..capacity),
// turning `decimalSeparator` into "." and a "." that is not the separator,
// or a non-ASCII character, into a character no numeral contains. Returns
// the length, or npos when the trimmed text does not fit.
std::size_t CanonicalNumeral(std::u16string_view text, char16_t decimalSeparator, char* out, std::size_t capacity);
std::size_t CanonicalNumeral(std::string_view text, char16_t decimalSeparator, char* out, std::size_t capacity);

// [+|-] digits [ "." digits ] [ (e|E) [+|-] digits ], with at least one
// mantissa digit ("5.", ".5" included); never "nan" or "inf".
bool IsDecimalNumeral(std::string_view s);

// Integers: [+|-] digits only; false on overflow.
bool TryParseInt64(std::string_view s, std::int64_t& value);
bool TryParseUInt64(std::string_view s, std::uint64_t& value);
// Decimal numerals; false for anything else and for values beyond the type.
bool TryParseDouble(std::string_view s, double& value);
bool TryParseExtended(std::string_view s, long double& value);

// Writers return the length written into out (kNumeralBufferSize bytes).
std::size_t FormatInt64(std::int64_t value, char* out);
std::size_t FormatUInt64(std::uint64_t value, char* out);
// Shortest round-trip text, plain or with an exponent, whichever is
// shorter ("0.1", "1e+20"); "NAN", "INF", "-INF" for non-finite values.
std::size_t FormatFloat(float value, char* out);
std::size_t FormatDouble(double value, char* out);
std::size_t FormatExtended(long double value, char* out);

}  // namespace vl
