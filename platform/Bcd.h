// The packed-decimal value (BCD): up to 64 decimal digits with a sign and a
// count of fractional digits, in the 34-byte record form that record
// buffers hold.
//
//   byte 0      Precision: number of digits in Fraction (1..64)
//   byte 1      SignSpecialPlaces: bit 7 = negative, bits 0..5 = places
//               (fractional digits among the Precision digits)
//   bytes 2..33 Fraction: digits as nibbles, high nibble first,
//               most significant digit first; unused nibbles are 0
//
//   12.5  ->  03 01 | 12 50 00 ...      -0.05  ->  02 82 | 05 00 ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vl {

#pragma pack(push, 1)
struct TBcd {
  std::uint8_t Precision = 1;
  std::uint8_t SignSpecialPlaces = 0;
  std::uint8_t Fraction[32] = {};
};
#pragma pack(pop)
static_assert(sizeof(TBcd) == 34);

inline constexpr std::int32_t kMaxBcdDigits = 64;
// Room for the text of any packed decimal: sign, 64 digits, point.
inline constexpr std::size_t kBcdTextSize = 68;

// The packed zero.
inline constexpr TBcd Bcd_0{};

// A packed decimal as sign and digit strings: integer digits without
// leading zeros, fractional digits without trailing zeros (so equal values
// have equal parts). Invariant: IntLen + FracLen <= kMaxBcdDigits; zero is
// never negative.
struct TBcdDigits {
  bool Negative = false;
  std::int32_t IntLen = 0, FracLen = 0;
  char Int[kMaxBcdDigits], Frac[kMaxBcdDigits];  // valid up to IntLen, FracLen
};

// Reads a record leniently (as stored values are): a precision above 64 is
// cut to 64, places beyond the precision are cut to it, a nibble above 9
// reads as 0.
TBcdDigits BcdToDigits(const TBcd& value);
TBcd DigitsToBcd(const TBcdDigits& digits);

// A canonical numeral (see NumberText.h; an exponent is allowed). False
// when it is not one or needs more than 64 digits.
bool TryStrToBcd(std::string_view numeral, TBcd& value);
// Canonical text: "-" for negative values, the integer digits ("0" when
// there are none), and "." with the fractional digits when there are any.
std::size_t BcdToStr(const TBcd& value, char* out);

// Digits from the first significant one to the last non-zero fractional
// one (integer digits + GetBcdScale; at least 1).
std::int32_t GetBcdPrecision(const TBcd& value);
// Fractional digits up to the last non-zero one.
std::int32_t GetBcdScale(const TBcd& value);
bool IsBcdInt(const TBcd& value);
// The value cut (toward zero) to at most `scale` fractional digits.
TBcd NormalizeBcd(const TBcd& value, std::int32_t scale);
// The largest magnitude of (precision, scale): (precision - scale) nines,
// or "0" when that is not positive, then `scale` fractional nines.
TBcd MaxBcd(std::int32_t precision, std::int32_t scale, bool negative);

}  // namespace vl
