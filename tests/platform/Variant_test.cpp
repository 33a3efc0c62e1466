// Variant: Empty and Null kept apart, conversions and their failures.
#include <gtest/gtest.h>

#include "platform/Variant.h"

using namespace vl;

// A default Variant is Empty and Variant::Null() is Null. They compare unequal, yet IsClear holds
// for both, and a Null has no integer value.
TEST(Variant, EmptyAndNullAreDistinct) {
  Variant empty, null = Variant::Null();
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.IsNull());
  EXPECT_TRUE(null.IsNull());
  EXPECT_FALSE(null.IsEmpty());
  EXPECT_NE(empty, null);
  EXPECT_TRUE(empty.IsClear() && null.IsClear());
  EXPECT_THROW(null.AsInteger(), EVariantError);
}

TEST(Variant, Conversions) {
  // The text " 42 " is trimmed before conversion. 1 << 40 prints as 1099511627776. true reads as
  // −1. Currency{12345} is 1.2345, four implied decimals. Each byte becomes one character. "ç"
  // becomes the single byte 0xE7.
  EXPECT_EQ(Variant(String(u" 42 ")).AsInteger(), 42);
  EXPECT_EQ(Variant(std::int64_t(1) << 40).AsString(), u"1099511627776");
  EXPECT_EQ(Variant(2.5).AsString(), u"2.5");
  EXPECT_EQ(Variant(true).AsInt64(), -1);
  EXPECT_DOUBLE_EQ(Variant(Currency{12345}).AsDouble(), 1.2345);
  EXPECT_EQ(Variant(Bytes{'a', 'b'}).AsString(), u"ab");
  EXPECT_EQ(Variant(String(u"ç")).AsBytes(), (Bytes{0xE7}));
}

TEST(Variant, OutOfRangeAndMalformedThrowWithTheTypeNames) {
  try {
    // The error message names both the source type and the target type.
    Variant(String(u"abc")).AsInteger();
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_EQ(e.Message(), u"Could not convert variant of type (String) into type (Int64)");
  }
  // 2^40 does not fit AsInteger's range. 1e300 and 2^64 − 1 do not fit Int64, so all three throw.
  EXPECT_THROW(Variant(std::int64_t(1) << 40).AsInteger(), EVariantError);
  EXPECT_THROW(Variant(1e300).AsInt64(), EVariantError);
  EXPECT_THROW(Variant(std::uint64_t(~0ull)).AsInt64(), EVariantError);
}
