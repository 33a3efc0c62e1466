// Mapping rules against the database type catalogue, the converter
// dictionaries (hash table growth, duplicates, probe order) and the core
// converter manager's on-demand table.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "core/CRDataTypeMap.h"
#include "platform/SystemErrors.h"

using namespace vl;

namespace {

// Codes of a provider that exists only in these tests.
constexpr std::uint16_t kTestInt = 9901;      // no length or scale
constexpr std::uint16_t kTestVarChar = 9902;  // length
constexpr std::uint16_t kTestDecimal = 9903;  // length and scale

// Converter manager whose only change is a fixed date format, so date rules built through
// TTestRules get a known default.
class TTestManager : public TConverterManager {
 public:
  String GetDateFormat() const override { return u"dd.mm.yyyy"; }
};

class TTestRules : public TCRMapRules {
 public:
  // Every TTestRules instance shares this one function-local manager, built on first call;
  // DateRulesTakeTheManagersFormat relies on its format.
  TConverterManager& GetConverterManager() const override {
    static TTestManager manager;
    return manager;
  }
};

class MapRulesTest : public ::testing::Test {
 protected:
  // Registers the three test codes in the global catalogue before each test; the two flags after
  // the name match the notes on the constants, and the expected messages in
  // InvalidRulesRaiseOrAreSkipped depend on them.
  void SetUp() override {
    DBTypeInfos().Add(kTestInt, u"INT", false, false);
    DBTypeInfos().Add(kTestVarChar, u"VARCHAR", true, false);
    DBTypeInfos().Add(kTestDecimal, u"DECIMAL", true, true);
  }
  void TearDown() override {
    // Removes the codes again, so the shared catalogue holds none of the test types once a test
    // ends.
    for (std::uint16_t t : {kTestInt, kTestVarChar, kTestDecimal}) DBTypeInfos().Delete(t);
  }
  TTestRules rules;
};

TEST_F(MapRulesTest, InvalidRulesRaiseOrAreSkipped) {
  struct Case {
    const char16_t* Name;
    std::uint16_t DBType;
    std::int32_t LengthMin, ScaleMin;
    String Message;
  };
  // Each case is refused: an unknown code, a length on a type without length, a scale on a type
  // with length only, and a rule with neither a name nor a type (code 0).
  const Case cases[] = {
      {u"", 9999, -1, -1, u"Unsupported database type: 9999"},
      {u"", kTestInt, 0, -1, u"Length cannot be specified for the \"INT\" database type"},
      {u"", kTestVarChar, 1, 2, u"Scale cannot be specified for the \"VARCHAR\" database type"},
      {u"", 0, -1, -1, u"Database type is not defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Message));
    // Each case runs twice: first it raises because invalid rules are not ignored, then it returns
    // nullptr without raising because they are.
    rules.FIgnoreInvalidRules = false;
    try {
      rules.AddRule(c.Name, c.DBType, c.LengthMin, -1, c.ScaleMin, -1, dtString, -1, -1, false, u"");
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidDBTypeMapping& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    rules.FIgnoreInvalidRules = true;
    EXPECT_EQ(rules.AddRule(c.Name, c.DBType, c.LengthMin, -1, c.ScaleMin, -1, dtString, -1, -1, false, u""), nullptr);
  }
  // No refused rule was stored in either mode.
  EXPECT_EQ(rules.Count(), 0u);
  // A field name with no database type is a rule.
  EXPECT_NE(rules.AddRule(u"Price", 0, -1, -1, -1, -1, dtString, -1, -1, false, u""), nullptr);
  // DECIMAL accepts both a length range of 1 to 10 and a scale range of 0 to 2.
  EXPECT_NE(rules.AddRule(u"", kTestDecimal, 1, 10, 0, 2, dtFMTBCD, -1, -1, false, u""), nullptr);
}

TEST_F(MapRulesTest, DateRulesTakeTheManagersFormat) {
  // A dtDate rule with an empty format takes the manager's date format; a dtTime rule does not,
  // and an explicit format is kept as given.
  EXPECT_EQ(rules.AddRule(u"d", 0, -1, -1, -1, -1, dtDate, -1, -1, false, u"")->FFormat, u"dd.mm.yyyy");
  EXPECT_EQ(rules.AddRule(u"t", 0, -1, -1, -1, -1, dtTime, -1, -1, false, u"")->FFormat, u"");
  EXPECT_EQ(rules.AddRule(u"e", 0, -1, -1, -1, -1, dtDate, -1, -1, false, u"yyyy")->FFormat, u"yyyy");
  // A base TCRMapRules, which lacks TTestRules' manager override, fails an assertion when it has
  // to supply a date format.
  EXPECT_THROW(TCRMapRules().CheckFormat(dtDate, u""), EAssertionFailed);
}

TEST_F(MapRulesTest, MatchingColumns) {
  // Only an upper length bound is set; -1 for the minimum and for both scale bounds leaves them
  // open.
  TCRMapRule* upTo10 = rules.AddRule(u"", kTestVarChar, -1, 10, -1, -1, dtWideString, -1, -1, false, u"");
  EXPECT_TRUE(TCRMapRules::CheckSQLType(*upTo10, kTestVarChar, 10, -1));
  // A column length of -1 passes the bound check, 11 exceeds the maximum, and a different database
  // type never matches.
  EXPECT_TRUE(TCRMapRules::CheckSQLType(*upTo10, kTestVarChar, -1, -1));
  EXPECT_FALSE(TCRMapRules::CheckSQLType(*upTo10, kTestVarChar, 11, -1));
  EXPECT_FALSE(TCRMapRules::CheckSQLType(*upTo10, kTestInt, 5, -1));
  TCRMapRule* byName = rules.AddRule(u"Amount", 0, -1, -1, -1, -1, dtFloat, -1, -1, false, u"");
  TCRMapRule* byNameAndType = rules.AddRule(u"Code", kTestVarChar, 20, 30, -1, -1, dtInt32, -1, -1, false, u"");
  // Field names compare without regard to case, and a rule with database type 0 matches any type,
  // length and scale.
  EXPECT_EQ(rules.DetectFieldNameMapRule(u"AMOUNT", kTestInt, 4, 7), byName);
  EXPECT_EQ(rules.DetectFieldNameMapRule(u"code", kTestVarChar, 25, -1), byNameAndType);
  // A name rule that also names a type still needs its length range of 20 to 30, so length 5
  // misses it.
  EXPECT_EQ(rules.DetectFieldNameMapRule(u"code", kTestVarChar, 5, -1), nullptr);
  EXPECT_EQ(rules.DetectDBTypeMapRule(kTestVarChar, 5, -1), upTo10);
  // For length 25 only the named VARCHAR rule's range fits, and the type lookup returns it
  // regardless of its field name.
  EXPECT_EQ(rules.DetectDBTypeMapRule(kTestVarChar, 25, -1), byNameAndType);  // type rules include named ones
  EXPECT_EQ(rules.DetectDBTypeMapRule(kTestInt, 4, -1), nullptr);
}

TEST_F(MapRulesTest, CatalogueLookups) {
  // Add keeps the first entry for a code; the second name and flags are dropped.
  DBTypeInfos().Add(kTestInt, u"OTHER", true, true);  // already present: ignored
  ASSERT_NE(DBTypeInfos().FindTypeInfo(kTestInt), nullptr);
  EXPECT_EQ(DBTypeInfos().FindTypeInfo(kTestInt)->FName, u"INT");
  // Lookup by name trims spaces and ignores case; the second argument still filters, since 9900
  // and 0 find the VARCHAR entry but 200 does not.
  EXPECT_EQ(DBTypeInfos().FindTypeInfo(u" varchar ", 9900), DBTypeInfos().FindTypeInfo(kTestVarChar));
  EXPECT_EQ(DBTypeInfos().FindTypeInfo(u"varchar", 0), DBTypeInfos().FindTypeInfo(kTestVarChar));
  EXPECT_EQ(DBTypeInfos().FindTypeInfo(u"varchar", 200), nullptr);
}

TEST(ConverterDictionary, CapacityAndGrowth) {
  // Capacity is the smallest power of two above the requested size: 256 gives 512 and 3 gives 4,
  // while a negative size raises.
  TOnDemandConverterDictionary d(256);
  EXPECT_EQ(d.Capacity(), 512);
  TOnDemandConverterDictionary small(3);
  EXPECT_EQ(small.Capacity(), 4);
  EXPECT_THROW(TOnDemandConverterDictionary(-1), EDataTypeMappingError);
  // A default dictionary starts with no slots and allocates them on the first Add.
  TOnDemandConverterDictionary grows;
  EXPECT_EQ(grows.Capacity(), 0);
  for (TDataType t = 1; t <= 3; ++t) {
    auto c = std::make_unique<TOnDemandConverter>();
    c->FSourceDataType = t;
    c->FDestDataType = dtString;
    grows.Add(std::move(c));
  }
  EXPECT_EQ(grows.Capacity(), 8);  // 4 on the first add, 8 when two were in
  // The threshold is half the capacity: with 4 slots the threshold is 2, so the third Add doubles
  // the capacity to 8, and the threshold becomes 4.
  EXPECT_EQ(grows.GrowThreshold(), 4);
  try {
    // Shrinking below the three entries held is refused.
    grows.SetCapacity(2);
    ADD_FAILURE();
  } catch (const EDataTypeMappingError& e) {
    EXPECT_EQ(e.Message(), u"List capacity out of bounds");
  }
  // Same source and destination type as an entry already added, so Add raises.
  auto dup = std::make_unique<TOnDemandConverter>();
  dup->FSourceDataType = 2;
  dup->FDestDataType = dtString;
  try {
    grows.Add(std::move(dup));
    ADD_FAILURE();
  } catch (const EDataTypeMappingError& e) {
    EXPECT_EQ(e.Message(), u"List does not allow duplicates");
  }
  EXPECT_NE(grows.FindItem(3, dtString), nullptr);
  // Clear empties the dictionary, so lookups of earlier entries fail afterwards.
  grows.Clear();
  EXPECT_EQ(grows.Count(), 0);
  EXPECT_EQ(grows.FindItem(3, dtString), nullptr);
}

TEST(ConverterDictionary, HashOfTypePairs) {
  EXPECT_EQ(ConverterHashCode(0, 0), 43u);
  EXPECT_EQ(ConverterHashCode(1, 0), ((1u ^ 0) ^ (1u << 6) ^ (1u << 12)) + 1);
  // The hash is not symmetric, so swapping source and destination gives a different value for the
  // pair.
  EXPECT_NE(ConverterHashCode(dtString, dtInt32), ConverterHashCode(dtInt32, dtString));
}

// Overlapping ranges of one (database type, requested type) resolve to the
// entry met first along the probe sequence, here the first registered.
TEST(ConverterManager, FetchConverterRanges) {
  TConverterManager m;
  // Two overlapping length ranges for VARCHAR requested as dtString: 0 to 10 keeps dtString, while
  // 5 to 20 uses dtExtString with SizeX2 as its length function.
  m.AddFetchConverter(kTestVarChar, 0, 10, -1, -1, dtString, dtString);
  m.AddFetchConverter(kTestVarChar, 5, 20, -1, -1, dtString, dtExtString, &TSizeConverters::SizeX2);
  // No ranges are given, so this entry matches any length and scale of INT.
  m.AddFetchConverter(kTestInt, dtInt64);
  // Length 7 lies in both ranges and the earlier registration wins; 15 lies only in 5 to 20; an
  // unknown length of -1 matches the first.
  EXPECT_EQ(m.DetectFetchConverter(kTestVarChar, 7, -1, dtString)->FInternalDataType, dtString);
  EXPECT_EQ(m.DetectFetchConverter(kTestVarChar, 15, -1, dtString)->FInternalDataType, dtExtString);
  EXPECT_EQ(m.DetectFetchConverter(kTestVarChar, -1, -1, dtString)->FInternalDataType, dtString);
  // 25 is outside both ranges, and dtInt32 was never requested for VARCHAR, so neither lookup
  // finds a converter.
  EXPECT_EQ(m.DetectFetchConverter(kTestVarChar, 25, -1, dtString), nullptr);
  EXPECT_EQ(m.DetectFetchConverter(kTestVarChar, 7, -1, dtInt32), nullptr);
  EXPECT_EQ(m.DetectFetchConverter(kTestInt, 3, 9, dtInt64)->FInternalDataType, dtInt64);
  // The same type, range and requested type as the first entry count as a duplicate, even though
  // the internal type differs.
  EXPECT_THROW(m.AddFetchConverter(kTestVarChar, 0, 10, -1, -1, dtString, dtWideString), EDataTypeMappingError);
  m.ClearFetchMappers();
  EXPECT_EQ(m.DetectFetchConverter(kTestInt, 3, 9, dtInt64), nullptr);
}

// The whole table registers without the array growing, and each pair
// reads with the routine named stored -> mapped and writes with the reverse.
TEST(ConverterManager, OnDemandTable) {
  TConverterManager m;
  const TOnDemandConverterDictionary& table = m.OnDemandConverters();
  // 647 entries need 2048 slots because the table fills at most half its capacity; 1024 slots
  // would allow only 512 entries.
  EXPECT_EQ(table.Count(), 647);
  EXPECT_EQ(table.Capacity(), 2048);
  std::set<std::pair<TDataType, TDataType>> pairs;
  table.ForEach([&](const TOnDemandConverter& c) {
    // Every entry carries both a read and a write routine.
    EXPECT_TRUE(c.FGetDataConverter && c.FPutDataConverter);
    pairs.insert({c.FSourceDataType, c.FDestDataType});
  });
  // There are as many distinct pairs as entries, so no pair is registered twice.
  EXPECT_EQ(pairs.size(), 647u);
  using C = TDataConverters;
  struct Named {
    TDataType Stored, Mapped;
    TConverter Get, Put;
  };
  const Named named[] = {
      {dtString, dtInt32, &C::AStrToInt32, &C::Int32ToAStr},
      {dtExtWideString, dtGuid, &C::ExtWStrToGuid, &C::GuidToExtWStr},
      {dtCurrency, dtInt8, &C::FloatToInt8, &C::Int8ToFloat},
      {dtFloat, dtCurrency, &C::CopyInt64, &C::CopyInt64},
      {dtCurrency, dtFloat, &C::CopyInt64, &C::CopyInt64},
      {dtCurrency, dtBCD, &C::CurrencyToBCD, &C::BCDToFloat},
      {dtBlob, dtMemo, &C::CopyPtr, &C::CopyPtr},
      {dtWideMemo, dtMemo, &C::CopyPtr, &C::CopyPtr},
      {dtMemo, dtBytes, &C::BlobToBytes, &C::BytesToBlob},
      {dtBlob, dtExtWideString, &C::MemoToExtWStr, &C::ExtWStrToMemo},
      {dtWideMemo, dtString, &C::WideMemoToAStr, &C::AStrToWideMemo},
      {dtSQLTimeStamp, dtDate, &C::SQLTimeStampToDate, &C::DateToSQLTimeStamp},
      {dtBCD, dtBCD, &C::BCDToBCD, &C::BCDToBCD},
  };
  // Spot checks of the registered routines, including pairs that use one routine in both
  // directions.
  for (const Named& n : named) {
    SCOPED_TRACE(std::to_string(n.Stored) + " -> " + std::to_string(n.Mapped));
    const TOnDemandConverter* c = m.DetectOnDemandConverter(n.Stored, n.Mapped);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->FGetDataConverter, n.Get);
    EXPECT_EQ(c->FPutDataConverter, n.Put);
  }
  // Pairs absent from the table, among them a type onto itself and text onto large objects.
  for (auto [s, d] : {std::pair{dtString, dtBlob}, {dtString, dtMemo}, {dtSQLTimeStampOffset, dtString},
                      {dtInt32, dtInt32}, {dtDate, dtInt32}, {dtXML, dtString}})
    EXPECT_EQ(m.DetectOnDemandConverter(s, d), nullptr) << s << " -> " << d;
}

TEST(ConverterManager, PairSizes) {
  TConverterManager m;
  struct Case {
    TDataType Stored, Mapped;
    TSizeFunc Length, Scale;
  };
  using S = TSizeConverters;
  // A nullptr means the entry has no function for that length or scale.
  const Case cases[] = {
      {dtInt32, dtString, nullptr, nullptr},          {dtWideString, dtBytes, &S::SizeX2, nullptr},
      {dtVarBytes, dtExtWideString, &S::SizeDiv2, nullptr}, {dtString, dtVarBytes, &S::CopySize, nullptr},
      {dtString, dtGuid, &S::GuidSize, nullptr},      {dtGuid, dtBytes, &S::GuidSize, nullptr},
      {dtInt32, dtBCD, &S::Size0, &S::Size0},         {dtFMTBCD, dtBCD, &S::CopySize, &S::CopySize},
      {dtVariant, dtFMTBCD, nullptr, nullptr},        {dtDate, dtString, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const TOnDemandConverter* conv = m.DetectOnDemandConverter(c.Stored, c.Mapped);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->FCalcLength, c.Length) << c.Stored << " -> " << c.Mapped;
    EXPECT_EQ(conv->FCalcScale, c.Scale) << c.Stored << " -> " << c.Mapped;
  }
}

TEST(ConverterManager, CloneAndDuplicates) {
  TConverterManager m;
  // Copies the dtString entries with dtFixedChar as the stored type, so fixed-size text converts
  // like dtString; the count check below finds 28 added entries.
  m.CloneOnDemandConverters(dtString, dtFixedChar);
  const TOnDemandConverter* c = m.DetectOnDemandConverter(dtFixedChar, dtInt32);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->FGetDataConverter, &TDataConverters::AStrToInt32);
  EXPECT_EQ(m.OnDemandConverters().Count(), 647 + 28);
  try {
    // The original pair is still present, so adding it again raises.
    m.AddOnDemandConverter(dtString, dtInt32, &TDataConverters::AStrToInt32, &TDataConverters::Int32ToAStr);
    ADD_FAILURE();
  } catch (const EDataTypeMappingError& e) {
    EXPECT_EQ(e.Message(), u"List does not allow duplicates");
  }
  // Clearing removes the built-in pairs as well.
  m.ClearOnDemandConverters();
  EXPECT_EQ(m.DetectOnDemandConverter(dtString, dtInt32), nullptr);
}

}  // namespace
