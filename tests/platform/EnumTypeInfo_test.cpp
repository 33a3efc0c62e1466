// Enumeration names: by value in and out of range, by name in any letter case.
#include <gtest/gtest.h>

#include "platform/EnumTypeInfo.h"

using namespace vl;

namespace {

constexpr const char16_t* kNames[] = {u"ilReadCommitted", u"ilReadUnCommitted", u"ilSnapshot"};
constexpr TEnumTypeInfo kType{u"TIsolationLevel", kNames};

TEST(EnumTypeInfo, NamesAndValues) {
  EXPECT_EQ(EnumValueName(kType, 1), u"ilReadUnCommitted");
  EXPECT_TRUE(EnumValueName(kType, 3).empty());
  EXPECT_TRUE(EnumValueName(kType, -1).empty());
  EXPECT_EQ(EnumValueByName(kType, u"ILSNAPSHOT"), 2);
  EXPECT_EQ(EnumValueByName(kType, u"ilSnap"), std::nullopt);
  EXPECT_EQ(EnumValueByName(kType, u""), std::nullopt);
}

}  // namespace
