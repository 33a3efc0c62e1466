// Locale-free number text: the numeral grammar (never "nan" or "inf"), the
// decimal separator of the format record, and shortest round-trip output.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/NumberText.h"

using namespace vl;

namespace {

// The grammar takes an optional sign, digits on either side of one point (at least one digit in
// all) and an optional signed exponent with digits. It refuses words such as nan or inf, hex
// floats, a trailing space, a comma and a doubled sign.
TEST(NumberText, Grammar) {
  for (const char* ok : {"0", "-1", "+2", "1.5", ".5", "5.", "1e5", "1E-5", "-1.5e+10"})
    EXPECT_TRUE(IsDecimalNumeral(ok)) << ok;
  for (const char* bad : {"", "+", ".", "e5", "1e", "nan", "inf", "-infinity", "0x1p3", "1 ", "1,5", "--1"})
    EXPECT_FALSE(IsDecimalNumeral(bad)) << bad;
  double d;
  // Besides the grammar, 1e999 is refused because it overflows, instead of becoming infinity.
  for (const char* bad : {"nan", "-inf", "infinity", "+-1", "0x10", "1e999", "", "+"})
    EXPECT_FALSE(TryParseDouble(bad, d)) << bad;
  EXPECT_TRUE(TryParseDouble("+.5", d));
  EXPECT_EQ(d, 0.5);
  std::int64_t i;
  // 9223372036854775808 is 2^63, one past the int64 maximum. With a minus sign it is exactly the
  // int64 minimum and is accepted.
  EXPECT_FALSE(TryParseInt64("9223372036854775808", i));
  EXPECT_TRUE(TryParseInt64("-9223372036854775808", i));
  std::uint64_t u;
  // The unsigned parser refuses any minus sign but allows an explicit plus up to 2^64 − 1.
  EXPECT_FALSE(TryParseUInt64("-1", u));
  EXPECT_TRUE(TryParseUInt64("+18446744073709551615", u));
}

TEST(NumberText, CanonicalWithCommaSeparator) {
  char out[16];
  // Surrounding spaces are dropped and the comma separator becomes a point, giving 5 characters.
  std::size_t n = CanonicalNumeral(std::u16string_view(u"  -12,5 "), u',', out, sizeof out);
  EXPECT_EQ(std::string(out, n), "-12.5");
  n = CanonicalNumeral(std::string_view("1.5"), u',', out, sizeof out);
  double d;
  EXPECT_FALSE(TryParseDouble(std::string_view(out, n), d));  // the point is no separator here
  // Seventeen digits do not fit the 16-byte buffer, so the result is npos instead of a cut
  // numeral.
  EXPECT_EQ(CanonicalNumeral(std::string_view("12345678901234567"), u'.', out, sizeof out),
            std::u16string_view::npos);
}

TEST(NumberText, ShortestRoundTrip) {
  char out[kNumeralBufferSize];
  // The output is the shortest text that reads back to the same double, so 0.1 stays "0.1". 1e20
  // comes out in exponent form. A float is formatted at float precision, so 0.1f is also "0.1".
  EXPECT_EQ(std::string(out, FormatDouble(0.1, out)), "0.1");
  EXPECT_EQ(std::string(out, FormatDouble(1e20, out)), "1e+20");
  EXPECT_EQ(std::string(out, FormatFloat(0.1f, out)), "0.1");
  EXPECT_EQ(std::string(out, FormatDouble(std::numeric_limits<double>::quiet_NaN(), out)), "NAN");
  EXPECT_EQ(std::string(out, FormatDouble(-std::numeric_limits<double>::infinity(), out)), "-INF");
  // Each value is formatted and parsed back through TryParseDouble, and must compare exactly
  // equal.
  for (double v : {1.0 / 3, -2.5e-300, 123456789.125, 0.30000000000000004}) {
    double back;
    ASSERT_TRUE(TryParseDouble(std::string_view(out, FormatDouble(v, out)), back));
    EXPECT_EQ(back, v);
  }
  // The int64 minimum, whose magnitude has no positive int64, must print in full.
  EXPECT_EQ(std::string(out, FormatInt64(std::numeric_limits<std::int64_t>::min(), out)), "-9223372036854775808");
}

}  // namespace
