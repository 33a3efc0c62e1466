// Packed decimals: text in and out, precision and scale, cutting, the
// largest value of a precision, and records read leniently.
#include <gtest/gtest.h>

#include <string>

#include "platform/Bcd.h"

using namespace vl;

namespace {

std::string Text(const TBcd& b) {
  char out[kBcdTextSize];
  return std::string(out, BcdToStr(b, out));
}

TEST(Bcd, TextRoundTrip) {
  struct Case {
    const char* In;
    const char* Out;
    std::int32_t Precision, Scale;
  };
  const Case cases[] = {
      {"0", "0", 1, 0},          {"-0.000", "0", 1, 0},      {"100", "100", 3, 0},
      {"12.50", "12.5", 3, 1},   {"-0.05", "-0.05", 2, 2},   {"+007.25", "7.25", 3, 2},
      {".5", "0.5", 1, 1},       {"5.", "5", 1, 0},          {"1.5e3", "1500", 4, 0},
      {"125e-5", "0.00125", 5, 5}, {"-1E+2", "-100", 3, 0},
      {"1234567890123456789012345678901234567890.123456789012345678901234",
       "1234567890123456789012345678901234567890.123456789012345678901234", 64, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    TBcd b;
    ASSERT_TRUE(TryStrToBcd(c.In, b));
    EXPECT_EQ(Text(b), c.Out);
    EXPECT_EQ(GetBcdPrecision(b), c.Precision);
    EXPECT_EQ(GetBcdScale(b), c.Scale);
  }
}

TEST(Bcd, RefusedTexts) {
  TBcd b;
  for (const char* s : {"", "-", ".", "1..2", "1e", "nan", "inf", "0x10", "1 2", "1,5",
                        "12345678901234567890123456789012345678901234567890123456789012345",
                        "1e-70", "1e2000"})
    EXPECT_FALSE(TryStrToBcd(s, b)) << s;
}

TEST(Bcd, CutAndLargest) {
  TBcd b;
  ASSERT_TRUE(TryStrToBcd("-123456.789", b));
  EXPECT_EQ(Text(NormalizeBcd(b, 2)), "-123456.78");
  EXPECT_EQ(Text(NormalizeBcd(b, 0)), "-123456");
  EXPECT_FALSE(IsBcdInt(b));
  EXPECT_TRUE(IsBcdInt(NormalizeBcd(b, 0)));
  EXPECT_EQ(Text(MaxBcd(5, 2, false)), "999.99");
  EXPECT_EQ(Text(MaxBcd(2, 2, true)), "-0.99");
  EXPECT_EQ(Text(MaxBcd(3, 0, true)), "-999");
}

// Stored records are read as they are: an oversized precision, places
// beyond the precision and nibbles above 9 do not read outside the record.
TEST(Bcd, LenientRecords) {
  TBcd b;
  b.Precision = 200;
  b.SignSpecialPlaces = 0x80 | 0x3F;
  for (auto& f : b.Fraction) f = 0xFA;
  const TBcdDigits d = BcdToDigits(b);
  EXPECT_EQ(d.IntLen + d.FracLen <= kMaxBcdDigits, true);
  EXPECT_EQ(d.IntLen, 0);
  TBcd zero;
  zero.Precision = 0;
  EXPECT_EQ(Text(zero), "0");
}

}  // namespace
