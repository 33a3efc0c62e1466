// Packed-decimal values: record form <-> digit strings <-> text.
#include "platform/Bcd.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/NumberText.h"

namespace vl {

namespace {

constexpr std::uint8_t kSignBit = 0x80;
// Only bits 0..5 count as places, so a stored count reads as at most 63 and bit 6 is ignored.
constexpr std::uint8_t kPlacesMask = 0x3F;

// Digit i sits in byte i / 2, with an even i in the high nibble: for Fraction[0] = 0x12, digit 0
// is 1 and digit 1 is 2.
std::uint8_t Nibble(const TBcd& v, std::int32_t i) {
  const std::uint8_t b = v.Fraction[i / 2];
  const std::uint8_t d = i % 2 == 0 ? b >> 4 : b & 0x0F;
  return d > 9 ? 0 : d;
}

// Drops leading integer zeros and trailing fraction zeros; clears the sign
// of zero.
void Tidy(TBcdDigits& d) {
  // The memmove is needed because source and destination overlap within Int.
  std::int32_t lead = 0;
  while (lead < d.IntLen && d.Int[lead] == '0') ++lead;
  if (lead) {
    std::memmove(d.Int, d.Int + lead, static_cast<std::size_t>(d.IntLen - lead));
    d.IntLen -= lead;
  }
  while (d.FracLen > 0 && d.Frac[d.FracLen - 1] == '0') --d.FracLen;
  // Clearing the sign makes -0 and 0 yield identical digits, so equal values compare equal part by
  // part.
  if (d.IntLen == 0 && d.FracLen == 0) d.Negative = false;
}

// Mantissa digits of a canonical numeral with the decimal point moved by the
// exponent, into integer and fraction parts. False beyond 64 digits.
bool SplitNumeral(std::string_view s, TBcdDigits& d) {
  // The mantissa may hold up to 256 characters, counting zeros that stripping or the exponent
  // removes; one more returns false.
  constexpr std::int32_t kMaxMantissa = 4 * kMaxBcdDigits;
  char m[kMaxMantissa];
  // pointAt stays -1 until a '.' is seen; it counts the mantissa digits read before the point.
  std::int32_t count = 0, pointAt = -1;
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') d.Negative = s[i++] == '-';
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      pointAt = count;
      continue;
    }
    if (count == kMaxMantissa) return false;
    m[count++] = s[i];
  }
  if (pointAt < 0) pointAt = count;
  std::int64_t exponent = 0;
  // The text after 'e' must parse as an integer within ±1000, or the numeral is rejected.
  if (i < s.size() && (!TryParseInt64(s.substr(i + 1), exponent) || exponent > 1000 || exponent < -1000))
    return false;
  // [first, last) spans the mantissa without its leading and trailing zeros.
  std::int32_t first = 0, last = count;
  while (first < count && m[first] == '0') ++first;
  while (last > first && m[last - 1] == '0') --last;
  // Mantissa index of the first fractional digit; indexes outside
  // [first, last) are zeros.
  const std::int64_t intLen = pointAt + exponent;
  auto digitAt = [&](std::int64_t idx) { return idx >= first && idx < last ? m[idx] : '0'; };
  // For "1.5e3": m = "15", pointAt 1, intLen 4, so the integer digits are digitAt(0..3) = "1500"
  // and there is no fraction.
  if (intLen > first) {
    // Each part is checked against 64 before filling, so Int and Frac cannot be overrun.
    if (intLen - first > kMaxBcdDigits) return false;
    d.IntLen = static_cast<std::int32_t>(intLen - first);
    for (std::int32_t k = 0; k < d.IntLen; ++k) d.Int[k] = digitAt(first + k);
  }
  // For "12.5e-3": m = "125", intLen -1, so FracLen = 3 - (-1) = 4 and the digits read "0125",
  // giving 0.0125.
  if (last > intLen && last > first) {
    if (last - intLen > kMaxBcdDigits) return false;
    d.FracLen = static_cast<std::int32_t>(last - intLen);
    for (std::int32_t k = 0; k < d.FracLen; ++k) d.Frac[k] = digitAt(intLen + k);
  }
  // Tidy here mainly drops the sign of a zero such as "-0.0".
  Tidy(d);
  // Each part may fit on its own while their sum still exceeds 64 digits.
  return d.IntLen + d.FracLen <= kMaxBcdDigits;
}

}  // namespace

TBcdDigits BcdToDigits(const TBcd& value) {
  TBcdDigits d;
  const std::int32_t precision = std::clamp<std::int32_t>(value.Precision, 0, kMaxBcdDigits);
  const std::int32_t places = std::min<std::int32_t>(value.SignSpecialPlaces & kPlacesMask, precision);
  // The leading precision - places nibbles are the integer digits. For 12.5 stored as 03 01, this
  // gives "12" and "5".
  d.IntLen = precision - places;
  for (std::int32_t i = 0; i < d.IntLen; ++i) d.Int[i] = static_cast<char>('0' + Nibble(value, i));
  d.FracLen = places;
  for (std::int32_t i = 0; i < places; ++i) d.Frac[i] = static_cast<char>('0' + Nibble(value, d.IntLen + i));
  d.Negative = (value.SignSpecialPlaces & kSignBit) != 0;
  // Tidy strips stored padding, so 0012.50 reads as "12" and "5".
  Tidy(d);
  return d;
}

TBcd DigitsToBcd(const TBcdDigits& digits) {
  assert(digits.IntLen + digits.FracLen <= kMaxBcdDigits);
  TBcd v;
  // The extra slot, set to '0', pairs with the last digit of an odd count.
  char all[kMaxBcdDigits + 1];
  std::memcpy(all, digits.Int, static_cast<std::size_t>(digits.IntLen));
  std::memcpy(all + digits.IntLen, digits.Frac, static_cast<std::size_t>(digits.FracLen));
  const std::int32_t n = digits.IntLen + digits.FracLen;
  all[n] = '0';  // the low nibble of an odd count
  // Digits pair into bytes, high nibble first: "125" plus the pad '0' becomes 0x12 0x50, with
  // precision 3.
  for (std::int32_t i = 0; i < n; i += 2)
    v.Fraction[i / 2] = static_cast<std::uint8_t>(((all[i] - '0') << 4) | (all[i + 1] - '0'));
  // A zero has no digits but is still stored with precision 1, over an all-zero Fraction.
  v.Precision = static_cast<std::uint8_t>(std::max(n, 1));
  v.SignSpecialPlaces = static_cast<std::uint8_t>(digits.FracLen | (digits.Negative ? kSignBit : 0));
  return v;
}

bool TryStrToBcd(std::string_view numeral, TBcd& value) {
  if (!IsDecimalNumeral(numeral)) return false;
  TBcdDigits d;
  if (!SplitNumeral(numeral, d)) return false;
  value = DigitsToBcd(d);
  return true;
}

// out needs kBcdTextSize bytes. The returned length does not include a terminator, and none is
// written.
std::size_t BcdToStr(const TBcd& value, char* out) {
  const TBcdDigits d = BcdToDigits(value);
  std::size_t n = 0;
  if (d.Negative) out[n++] = '-';
  // A value below 1 gets a leading "0", so -0.05 prints as "-0.05".
  if (d.IntLen == 0) out[n++] = '0';
  std::memcpy(out + n, d.Int, static_cast<std::size_t>(d.IntLen));
  n += static_cast<std::size_t>(d.IntLen);
  if (d.FracLen > 0) {
    out[n++] = '.';
    std::memcpy(out + n, d.Frac, static_cast<std::size_t>(d.FracLen));
    n += static_cast<std::size_t>(d.FracLen);
  }
  return n;
}

std::int32_t GetBcdPrecision(const TBcd& value) {
  const TBcdDigits d = BcdToDigits(value);
  return std::max(d.IntLen + d.FracLen, 1);
}

std::int32_t GetBcdScale(const TBcd& value) { return BcdToDigits(value).FracLen; }

bool IsBcdInt(const TBcd& value) { return GetBcdScale(value) == 0; }

TBcd NormalizeBcd(const TBcd& value, std::int32_t scale) {
  TBcdDigits d = BcdToDigits(value);
  // Dropping fractional digits beyond scale cuts the magnitude, so it truncates toward zero; a
  // negative scale counts as 0. For 12.345 at scale 2 the result is 12.34; -0.004 becomes "00",
  // and Tidy turns that into a non-negative zero.
  d.FracLen = std::min(d.FracLen, std::max(scale, 0));
  Tidy(d);
  return DigitsToBcd(d);
}

TBcd MaxBcd(std::int32_t precision, std::int32_t scale, bool negative) {
  TBcdDigits d;
  scale = std::clamp(scale, 0, kMaxBcdDigits);
  // Precision 5 with scale 2 gives 999.99; precision 2 with scale 3 gives IntLen 0, i.e. 0.999.
  // IntLen is capped so the total stays within 64.
  d.IntLen = std::clamp(precision - scale, 0, kMaxBcdDigits - scale);
  std::fill(d.Int, d.Int + d.IntLen, '9');
  d.FracLen = scale;
  std::fill(d.Frac, d.Frac + d.FracLen, '9');
  d.Negative = negative;
  // When there are no digits left, as with scale 0 and precision 0, Tidy clears the requested
  // sign.
  Tidy(d);
  return DigitsToBcd(d);
}

}  // namespace vl
