// Filters, record numbers, bookmarks, field comparison and local sorting on
// a real TMemData.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "core/MemTestTable.h"

using namespace vl;
using namespace vl::test;

namespace {

// Date variant from text; a parse failure is reported against the test with the text.
Variant Day(const char* text) {
  DateTime dt;
  EXPECT_TRUE(TryStrToDateTime(S(text), dt)) << text;
  return Variant(dt);
}

// Makes a byte variant without the terminator, so Raw("") is an empty value, not a null.
Variant Raw(const char* bytes) { return Variant(Bytes(bytes, bytes + std::strlen(bytes))); }

// One column of every kind a filter reads, and a row of nulls.
class AllTypes : public ::testing::Test {
 protected:
  // Ids equal positions. Row 3 supplies only Id, leaving every other column null. Row 4 holds
  // zeros, empty strings and empty bytes, so each empty-against-null case has a row on both sides.
  // Var holds an integer, a string and a double in rows 1, 2 and 4.
  AllTypes()
      : T({{u"Id", dtInt32},         {u"Name", dtString, 20},    {u"Ext", dtExtString},
           {u"Wide", dtWideString, 20}, {u"ExtW", dtExtWideString}, {u"I8", dtInt8},
           {u"U8", dtUInt8},         {u"I64", dtInt64},          {u"U64", dtUInt64},
           {u"Sgl", dtSingle},       {u"Flt", dtFloat},          {u"Cur", dtCurrency},
           {u"Bcd", dtBCD},          {u"Day", dtDate},           {u"Tm", dtTime},
           {u"Stamp", dtDateTime},   {u"Flag", dtBoolean},       {u"Raw", dtVarBytes, 10},
           {u"Memo", dtMemo},        {u"WMemo", dtWideMemo},     {u"Var", dtVariant},
           {u"Guid", dtGuid},        {u"Full Name", dtExtWideString}, {u"XRaw", dtExtVarBytes}}) {
    T.Append({I(1), Str("abc"), Str("alpha"), Str("Ärger"), Str("zeta"), I(-5), I(200),
              Variant(std::int64_t(9000000000)), Variant(std::uint64_t(18000000000000000000ull)), Variant(1.5),
              Variant(2.25), Variant(10.5), Variant(3.5), Day("2020-01-01"), Day("12:00"),
              Day("2020-01-01 10:30"), Variant(true), Raw("xy"), Str("hello memo"), Str("wide ü"), I(42),
              Str("{00000000-0000-0000-0000-000000000001}"), Str("Ann Lee"), Raw("q1")});
    T.Append({I(2), Str("aXc"), Str("beta"), Str("Zoë"), Str("eta"), I(7), I(1), Variant(std::int64_t(-1)),
              Variant(std::uint64_t(5)), Variant(-0.5), Variant(3.75), Variant(0.25), Variant(-1.25),
              Day("2021-06-15"), Day("18:00"), Day("2021-06-15 08:00"), Variant(false), Raw("ab"), Str("other"),
              Str("x"), Str("text"), Str("{00000000-0000-0000-0000-000000000002}"), Str("Bob"), Raw("q2")});
    T.Append({I(3)});
    T.Append({I(4), Str("ABC"), Str(""), Str("ärger"), Str(""), I(0), I(0), Variant(std::int64_t(0)),
              Variant(std::uint64_t(0)), Variant(0.0), Variant(0.0), Variant(0.0), Variant(0.0),
              Day("1899-12-29"), Day("00:00"), Day("1899-12-30"), Variant(true), Raw(""), Str(""), Str(""),
              Variant(0.5), Str("{00000000-0000-0000-0000-000000000004}"), Str("a_b"), Raw("")});
  }

  // Ids come back in the table's current visible order, so the vectors below fix the order as well
  // as the membership.
  std::vector<int> Filter(const char* text) {
    T.SetFilterText(S(text));
    return T.Ids();
  }

  TMemTable T;
};

// Notes on the cases: Ext = '' takes row 4 but not the null row 3. ExtW > 'f' keeps zeta but not
// eta. The U64 literal is beyond the Int64 range. Tm compares times of day, and both 12:00 and
// 18:00 are after 11:00. Stamp < '2020-01-02' also takes row 4's day 0. Byte columns compare
// against text. The last case passes only row 3, where every listed column is null.
TEST_F(AllTypes, FilterExpressions) {
  const std::pair<const char*, std::vector<int>> cases[] = {
      {"", {1, 2, 3, 4}},
      {"Name LIKE 'a_c'", {1, 2}},
      {"Name = 'A%'", {4}},
      {"Name <> 'abc'", {2, 3, 4}},
      {"Ext = 'alpha'", {1}},
      {"Ext = ''", {4}},
      {"Ext IS NULL", {3}},
      {"Wide = 'Ärger'", {1}},
      {"ExtW > 'f'", {1}},
      {"I8 < 0", {1}},
      {"U8 >= 200", {1}},
      {"I64 = 9000000000", {1}},
      {"I64 < 0", {2}},
      {"U64 > 10000000000000000000", {1}},
      {"Sgl = 1.5", {1}},
      {"Sgl < 0", {2}},
      {"Flt BETWEEN 2 AND 3", {1}},
      {"Flt NOT BETWEEN 2 AND 3", {2, 4}},
      {"Flt > 0 OR Flt < 0", {1, 2}},
      {"Cur = 10.5", {1}},
      {"Bcd > 3", {1}},
      {"Bcd = -1.25", {2}},
      {"Day = '2020-01-01'", {1}},
      {"Day < '1900-01-01'", {4}},
      {"Tm > '11:00'", {1, 2}},
      {"Stamp < '2020-01-02'", {1, 4}},
      {"Flag = TRUE", {1, 4}},
      {"Flag = FALSE", {2}},
      {"Flag IS NULL", {3}},
      {"Raw = 'xy'", {1}},
      {"XRaw = 'q2'", {2}},
      {"Memo LIKE 'hello%'", {1}},
      {"WMemo = 'wide ü'", {1}},
      {"Var = 42", {1}},
      {"Var = 'text'", {2}},
      {"Guid = '{00000000-0000-0000-0000-000000000002}'", {2}},
      {"[Full Name] = 'Ann Lee'", {1}},
      {"[Full Name] LIKE 'a\\_b'", {4}},
      {"Id IN (1, 'a', -2.5)", {1}},
      {"Name IS NULL AND Wide IS NULL AND Flt IS NULL AND Day IS NULL AND Raw IS NULL AND Memo IS NULL AND "
       "Var IS NULL AND Guid IS NULL",
       {3}},
  };
  for (const auto& [text, ids] : cases) EXPECT_EQ(Filter(text), ids) << text;
}

TEST_F(AllTypes, CaseInsensitiveAndWholeValueSwitches) {
  // Case folding covers Ä and ä as well as ASCII.
  T.SetFilterCaseInsensitive(true);
  EXPECT_EQ(Filter("Name = 'abc'"), (std::vector<int>{1, 4}));
  EXPECT_EQ(Filter("Wide = 'ärger'"), (std::vector<int>{1, 4}));
  T.SetFilterCaseInsensitive(false);
  // Case-insensitivity is off again, so LIKE 'a%' drops row 4's ABC. NoPartialCompare leaves LIKE
  // wildcards working while = 'a%' turns literal.
  T.SetFilterNoPartialCompare(true);
  EXPECT_EQ(Filter("Name = 'a%'"), std::vector<int>{});
  EXPECT_EQ(Filter("Name LIKE 'a%'"), (std::vector<int>{1, 2}));
}

// A rejected filter is not rolled back to the previous one. The table ends unfiltered, with empty
// text and all four records, and the second bad text starts from that state.
TEST_F(AllTypes, BadFilterLeavesRecordsAndNoFilter) {
  Filter("Id > 1");
  EXPECT_EQ(T.RecordCount(), 3);
  for (const char* bad : {"Id >", "Nope = 1"}) {
    EXPECT_THROW(T.SetFilterText(S(bad)), Exception) << bad;
    EXPECT_FALSE(T.Filtered());
    EXPECT_EQ(T.FilterText(), u"");
    EXPECT_EQ(T.RecordCount(), 4);
    EXPECT_EQ(T.Ids(), (std::vector<int>{1, 2, 3, 4}));
  }
  // The message names the field without its brackets.
  try {
    T.SetFilterText(u"[No Such] = 1");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Field No Such not found");
  }
}

// Record numbers, counts and positions count visible records only. With rows 1 and 4 visible,
// record number 2 is Id 4 and number 3 does not exist.
TEST_F(AllTypes, CountsNumbersAndBookmarksFollowTheFilter) {
  Filter("Flag = TRUE");
  EXPECT_EQ(T.RecordCount(), 2);
  EXPECT_EQ(T.RecordNumbers(), (std::vector<int>{1, 2}));
  T.SetRecordNo(2);
  // The test takes ownership of the buffer AllocRecBuf returns, and unique_ptr<[]> frees it with
  // delete[].
  std::unique_ptr<std::uint8_t[]> buf(T.AllocRecBuf());
  T.GetRecord(buf.get());
  EXPECT_EQ(T.Value(buf.get(), 0).AsInteger(), 4);
  std::int32_t count = 0;
  // Reports the visible count through its argument.
  T.PrepareRecNoCache(count);
  EXPECT_EQ(count, 2);
  T.SetRecordNo(1);
  EXPECT_EQ(T.GetRecordNo(), 1);
  T.SetRecordNo(3);  // beyond the visible records: no current record
  EXPECT_EQ(T.GetRecordNo(), 0);

  // A bookmark to Id 4 is invalid while a filter hides that record and valid again once the filter
  // is cleared. Moving to it then restores record number 4.
  T.Locate(4);
  TRecBookmark mark;
  T.GetBookmark(&mark);
  EXPECT_TRUE(T.BookmarkValid(&mark));
  Filter("Flag = FALSE");
  EXPECT_FALSE(T.BookmarkValid(&mark));
  Filter("");
  EXPECT_TRUE(T.BookmarkValid(&mark));
  T.SetToBegin();
  T.SetToBookmark(&mark);
  EXPECT_EQ(T.GetRecordNo(), 4);

  // A filter that hides everything leaves a count of zero and the table at EOF.
  Filter("Id > 100");
  EXPECT_EQ(T.RecordCount(), 0);
  EXPECT_TRUE(T.GetEOF());
}

TEST_F(AllTypes, FilterCallbacksCombineWithTheExpression) {
  // The callback and the expression must both pass. The callback hides Id 1 and Flag = TRUE keeps
  // 1 and 4, leaving only 4. FilterUpdated is called after setting a callback so that the new rule
  // is applied.
  T.SetFilterFunc([&](std::uint8_t* rec) { return T.Value(rec, 0).AsInteger() != 1; });
  T.FilterUpdated();
  EXPECT_EQ(T.Ids(), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(Filter("Flag = TRUE"), std::vector<int>{4});
  // A range callback that refuses every record hides all of them, even Id 4, which the other two
  // rules pass.
  T.SetFilterRangeFunc([](std::uint8_t*) { return false; });
  T.FilterUpdated();
  EXPECT_EQ(T.Ids(), std::vector<int>{});
}

// Filter text set on a closed table is parsed when the table opens. A bad text makes Open throw
// and the table stays inactive. A good one filters the records appended afterwards.
TEST(FilterOnOpen, TextSetBeforeOpenIsAppliedAndCheckedAtOpen) {
  TMemTable t({{u"Id", dtInt32}});
  t.Close();
  t.SetFilterText(u"Id >");
  t.InitFields();
  EXPECT_THROW(t.Open(), Exception);
  EXPECT_FALSE(t.Active());
  t.SetFilterText(u"Id > 1");
  t.Open();
  for (int i = 1; i <= 3; ++i) t.Append({I(i)});
  EXPECT_EQ(t.Ids(), (std::vector<int>{2, 3}));
}

// Insert puts the new record before the current one, Id 2. Record numbers stay 1..4, while Order
// on the item chain counts from 0 at the first item, so the last of four items has Order 3.
TEST(RecordNumbers, InsertNearTheFrontUsesTheOffset) {
  TMemTable t({{u"Id", dtInt32}});
  for (int i = 1; i <= 3; ++i) t.Append({I(i)});
  t.Locate(2);
  t.Insert({I(9)});
  EXPECT_EQ(t.Ids(), (std::vector<int>{1, 9, 2, 3}));
  EXPECT_EQ(t.RecordNumbers(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(+t.GetFirstItem()->Order, 0);
  EXPECT_EQ(+t.GetFirstItem()->Next->Order, 1);
  EXPECT_EQ(+t.GetLastItem()->Order, 3);
}

// FOnGetCachedBuffer fills the calculated part, with Twice = Id × -2, so Ids 3, 1, 2 give -6, -2,
// -4. Twice < -2 keeps 3 and 2 in stored order. The ascending sort gives -6, -4, -2, which is Ids
// 3, 2, 1. calls > 0 shows that filtering drove the callback.
TEST(CalculatedFields, FilterAndSortSeeTheCalculatedPart) {
  TMemTable t({{u"Id", dtInt32}, {u"Twice", dtInt32, 0, fdkCalculated}});
  int calls = 0;
  t.FOnGetCachedBuffer = [&](std::uint8_t* rec) {
    ++calls;
    t.PutFieldAsVariant(t.Fields()[1], rec, I(t.Value(rec, 0).AsInteger() * -2));
  };
  for (int id : {3, 1, 2}) t.Append({I(id)});
  t.SetFilterText(u"Twice < -2");
  EXPECT_EQ(t.Ids(), (std::vector<int>{3, 2}));
  EXPECT_GT(calls, 0);
  t.SetFilterText(u"");
  t.SetIndexFieldNames(u"Twice");
  EXPECT_EQ(t.Ids(), (std::vector<int>{3, 2, 1}));
  t.SetIndexFieldNames(u"Twice DESC");
  EXPECT_EQ(t.Ids(), (std::vector<int>{1, 2, 3}));
}

// ---------------------------------------------------------------- comparison

TEST(FieldCompare, EveryStoredKind) {
  // One record pair covers every kind. expected holds the sign of a against b for each column, in
  // declaration order.
  TMemTable t({{u"I8", dtInt8},      {u"U16", dtUInt16},   {u"U64", dtUInt64},     {u"Sgl", dtSingle},
               {u"Cur", dtCurrency}, {u"Bcd", dtBCD},      {u"Day", dtDateTime},   {u"Flag", dtBoolean},
               {u"Raw", dtBytes, 3}, {u"VRaw", dtVarBytes, 5}, {u"Var", dtVariant}, {u"Memo", dtMemo},
               {u"Guid", dtGuid},    {u"Fmt", dtFMTBCD},   {u"Ts", dtSQLTimeStamp}, {u"Tso", dtSQLTimeStampOffset},
               {u"Ext", dtExtString}, {u"W", dtWideString, 8}});
  // Walking expected: -1 < 1; 65535 > 2; the large unsigned > 1; 1.25 < 1.5; equal currency; 1.5 >
  // -1.5. Two stamps 0.5e-8 of a day apart count as equal. Then false < true, abc < abd, and ab <
  // abc as a shorter prefix; the integer 3 ranks below the text x; apple comes before Banana in
  // locale order, and Guid ...1 before ...2. After the three raw-written columns, b comes before B
  // and é before f in locale order.
  auto a = t.Record({I(-1), I(65535), Variant(std::uint64_t(18000000000000000000ull)), Variant(1.25), Variant(2.5),
                     Variant(1.5), Day("2020-01-01 00:00:00"), Variant(false), Raw("abc"), Raw("ab"), I(3),
                     Str("apple"), Str("{00000000-0000-0000-0000-000000000001}"), Nul, Nul, Nul, Str("b"),
                     Str("é")});
  auto b = t.Record({I(1), I(2), Variant(std::uint64_t(1)), Variant(1.5), Variant(2.5), Variant(-1.5),
                     Variant(DateTime{43831.0 + 0.5e-8}), Variant(true), Raw("abd"), Raw("abc"), Str("x"),
                     Str("Banana"), Str("{00000000-0000-0000-0000-000000000002}"), Nul, Nul, Nul, Str("B"),
                     Str("f")});
  // Packed BCD 12.5 against 12.50 and -3; time stamps with and without zone.
  auto putRaw = [&](std::uint8_t* rec, std::size_t field, const void* data, std::size_t n) {
    // These fields were built from Nul, so their null flag is cleared before the bytes are copied
    // to the field's offset.
    t.SetNull(t.Fields()[field], rec, false);
    std::memcpy(rec + t.Fields()[field]->FOffset, data, n);
  };
  std::uint8_t bcdA[34] = {3, 1, 0x12, 0x50}, bcdB[34] = {4, 2, 0x12, 0x50};
  putRaw(a.get(), 13, bcdA, 34);
  putRaw(b.get(), 13, bcdB, 34);
  // Stamp a is 10:00:00 and b is 09:59:59.999 on the same day, so Ts ranks a above b.
  TSQLTimeStamp tsA{2020, 1, 1, 10, 0, 0, 0}, tsB{2020, 1, 1, 9, 59, 59, 999};
  putRaw(a.get(), 14, &tsA, sizeof tsA);
  putRaw(b.get(), 14, &tsB, sizeof tsB);
  std::uint8_t tsoA[20], tsoB[20];
  std::int16_t zoneA[2] = {2, 0}, zoneB[2] = {0, 0};  // 10:00 at +02:00 is 08:00 UTC
  // Each offset-stamp buffer holds the first 16 bytes of the plain stamp followed by the 4 bytes
  // of zone, 20 bytes in all.
  std::memcpy(tsoA, &tsA, 16);
  std::memcpy(tsoA + 16, zoneA, 4);
  std::memcpy(tsoB, &tsB, 16);
  std::memcpy(tsoB + 16, zoneB, 4);
  putRaw(a.get(), 15, tsoA, 20);
  putRaw(b.get(), 15, tsoB, 20);

  // With its zone applied, a is 08:00 UTC and falls below b's 09:59:59.999. That gives -1 for Tso,
  // while Ts gives 1.
  const int expected[] = {-1, 1, 1, -1, 0, 1, 0, -1, -1, -1, -1, -1, -1, 0, 1, -1, -1, -1};
  for (std::size_t i = 0; i < t.Fields().Count(); ++i)
    EXPECT_EQ(t.CompareFields(a.get(), b.get(), false, 0, t.Fields()[i]), expected[i]) << StringToUtf8(t.Fields()[i]->FName);
  // Options: case-insensitive text, ordinal order, partial keys, nulls.
  TFieldDesc* ext = t.Fields()[16];
  // Case-insensitive comparison makes b equal B.
  EXPECT_EQ(t.CompareFields(a.get(), b.get(), false, coCaseInsensitive, ext), 0);
  TFieldDesc* wide = t.Fields()[17];
  // Ordinal order puts é (0xE9) above f.
  EXPECT_GT(t.CompareFields(a.get(), b.get(), false, coOrdinalCompare, wide), 0);
  TFieldDesc* memo = t.Fields()[11];
  EXPECT_LT(t.CompareFields(a.get(), b.get(), false, 0, memo), 0);
  // A record built from no values is null in every field. Nulls rank first unless
  // coInvertNullOrder moves them last, and two nulls are equal.
  auto n = t.Record({});
  EXPECT_EQ(t.CompareFields(n.get(), a.get(), false, 0, ext), -1);
  EXPECT_EQ(t.CompareFields(n.get(), a.get(), false, coInvertNullOrder, ext), 1);
  EXPECT_EQ(t.CompareFields(a.get(), n.get(), false, coInvertNullOrder, ext), -1);
  EXPECT_EQ(t.CompareFields(n.get(), n.get(), false, 0, ext), 0);
  // Releases the storage held by the complex fields of these three standalone records.
  for (auto* rec : {a.get(), b.get(), n.get()}) t.FreeComplexFields(rec, true);
}

// ---------------------------------------------------------------- sorting

class Sorting : public ::testing::Test {
 protected:
  // There are eight rows. Id 4 has a null Name but an empty Full Name. beta appears twice (1 and
  // 6) beside Beta (8), and Alpha (2) sits beside alpha (3). Code is y for odd Ids and x for even
  // ones.
  Sorting() : T({{u"Id", dtInt32}, {u"Name", dtWideString, 20}, {u"Code", dtString, 10}, {u"Full Name", dtExtString}}) {
    const char* names[] = {"beta", "Alpha", "alpha", nullptr, "Émile", "beta", "zoë", "Beta"};
    for (int i = 0; i < 8; ++i)
      T.Append({I(i + 1), names[i] ? Str(names[i]) : Nul, Str(i % 2 ? "x" : "y"), Str(names[i] ? names[i] : "")});
  }
  std::vector<int> Sort(const char* names) {
    T.SetIndexFieldNames(S(names));
    return T.Ids();
  }
  TMemTable T;
};

TEST_F(Sorting, ColumnsModifiersAndNulls) {
  // Locale order puts lower case before upper case and É with E; nulls first.
  EXPECT_EQ(Sort("Name"), (std::vector<int>{4, 3, 2, 1, 6, 8, 5, 7}));
  // DESC reverses the locale order, with Id breaking ties. Beta (8) comes above beta (1, 6), Alpha
  // (2) above alpha (3), and the null comes last.
  EXPECT_EQ(Sort("Name DESC; Id"), (std::vector<int>{7, 5, 8, 1, 6, 2, 3, 4}));
  // CIS ties Alpha with alpha and the three betas, so Id DESC decides: 3 before 2, then 8, 6, 1.
  EXPECT_EQ(Sort("Name CIS, Id DESC"), (std::vector<int>{4, 3, 2, 8, 6, 1, 5, 7}));
  // In ordinal order upper case comes first and Émile comes after zoë. Equal keys keep the order
  // the previous sort left, which had 6 before 1.
  EXPECT_EQ(Sort("Name BIN"), (std::vector<int>{4, 2, 8, 3, 6, 1, 7, 5}));  // stable: 6 stays before 1
  EXPECT_EQ(Sort("Code; Id DESC"), (std::vector<int>{8, 6, 4, 2, 7, 5, 3, 1}));
  // The empty Full Name of Id 4 sorts first. Tied names keep the order from the Code sort: 2
  // before 3, and 8, 6, 1.
  EXPECT_EQ(Sort("[Full Name] CIS"), (std::vector<int>{4, 2, 3, 8, 6, 1, 5, 7}));
  EXPECT_EQ(T.IndexFieldCount(), 1);
  // Record numbers follow the sorted order, so they read 1..8 whatever the Ids are.
  EXPECT_EQ(T.RecordNumbers(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(Sorting, EqualKeysKeepTheirOrder) {
  // Ties keep the order of the preceding sort rather than insertion order, so after the Code sort
  // the betas come out 6, 8, 1.
  EXPECT_EQ(Sort("Code"), (std::vector<int>{2, 4, 6, 8, 1, 3, 5, 7}));
  EXPECT_EQ(Sort("Name CIS"), (std::vector<int>{4, 2, 3, 6, 8, 1, 5, 7}));
}

TEST_F(Sorting, ClearingRestoresTheOrderAndLaterRecordsGoLast) {
  // Id 3 stays hidden during both the sort and the append.
  T.SetFilterText(u"Id <> 3");  // a hidden record keeps its place too
  Sort("Name DESC");
  T.Append({I(9), Str("m"), Str("z"), Str("m")});
  T.SetFilterText(u"");
  // Clearing the sort restores insertion order with the hidden record in its place, and the record
  // appended under the sort comes last.
  EXPECT_EQ(Sort(""), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(T.RecordNumbers(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(Sorting, InsertsAndUpdatesStaySorted) {
  // Records inserted into a sorted table are placed by their key, not at the cursor. delta lands
  // between the betas and Émile, aaa right after the null, and zz at the end.
  Sort("Name CIS; Id");
  T.SetToBegin();
  T.Insert({I(20), Str("delta"), Str("q"), Str("")});  // at the front, belongs in the middle
  T.Locate(7);
  T.Insert({I(21), Str("aaa"), Str("q"), Str("")});  // before the last, belongs near the front
  T.SetToEnd();
  T.Insert({I(22), Str("zz"), Str("q"), Str("")});
  EXPECT_EQ(T.Ids(), (std::vector<int>{4, 21, 2, 3, 1, 6, 8, 20, 5, 7, 22}));
  EXPECT_EQ(T.RecordNumbers(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  T.Locate(21);
  // Changing a key moves the record. éz sorts after Émile and before zoë, and the cursor follows
  // it to number 9.
  T.Update({{1, Str("éz")}});
  EXPECT_EQ(T.GetRecordNo(), 9);
  EXPECT_EQ(T.Ids(), (std::vector<int>{4, 2, 3, 1, 6, 8, 20, 5, 21, 7, 22}));
  EXPECT_EQ(T.RecordNumbers(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// A rejected index text keeps both the previous IndexFieldNames and the existing order.
TEST_F(Sorting, BadNamesKeepTheSort) {
  Sort("Name");
  for (const char* bad : {"Name DESC ASC", "Name CIS BIN", "Nope"}) {
    EXPECT_THROW(T.SetIndexFieldNames(S(bad)), Exception) << bad;
    EXPECT_EQ(T.IndexFieldNames(), u"Name");
  }
  EXPECT_EQ(T.Ids(), (std::vector<int>{4, 3, 2, 1, 6, 8, 5, 7}));
}

// Filters answer integer and UTF-16 text comparisons from the stored values;
// every verdict must be the one the variants give. Random tables (nulls,
// trailing blanks, case-only and accent differences, wildcard characters
// inside the data, integers at the ends of their ranges) are filtered both
// ways under every switch.
class TVariantRecord : public TFilterRecord {
 public:
  // Reads each field through the table's variant conversion, which is the reference the table's
  // own filtering is checked against.
  TVariantRecord(TMemData& data, std::uint8_t* rec) : FData(data), FRec(rec) {}
  Variant GetFilterFieldValue(const TFilterField& field) override {
    Variant v;
    FData.GetMappedFieldAsVariant(field.Desc, FRec, v);
    return v;
  }

 private:
  TMemData& FData;
  std::uint8_t* FRec;
};

// Adds 0 to 4 characters after an optional ab, drawn from mixed-case letters, a blank, é, and the
// wildcard and escape characters. size - 1 leaves out the literal's terminating null.
String RandomFilterText(std::mt19937& rng) {
  static const char16_t pool[] = u"aAbBn \u00e9%_\\*";
  String s(rng() % 2 ? u"ab" : u"");
  for (std::size_t n = rng() % 5; n > 0; --n) s += pool[rng() % (std::size(pool) - 1)];
  return s;
}

// Returns null one time in seven. Otherwise integer columns get small numbers from -5 to 5,
// shifted to 0..10 for the unsigned ones, with INT64_MIN, UINT64_MAX and 255 mixed in; text
// columns get random text.
Variant RandomFilterValue(std::mt19937& rng, TDataType type) {
  if (rng() % 7 == 0) return Nul;
  const int small = static_cast<int>(rng() % 11) - 5;
  switch (type) {
    case dtInt64: return Variant(rng() % 9 == 0 ? INT64_MIN : std::int64_t(small));
    case dtUInt64: return Variant(rng() % 5 == 0 ? std::uint64_t(UINT64_MAX) : std::uint64_t(small + 5));
    case dtUInt8: return I(rng() % 3 == 0 ? 255 : small + 5);
    case dtInt32: return I(small);
    default: return Variant(RandomFilterText(rng));
  }
}

// Parses its own copy of the expression, resolving names through FindField, and collects the Ids
// of the items on the table's chain whose variant values pass.
std::set<int> VisibleByVariants(TMemTable& t, const String& text, const TFilterOptions& options) {
  TFilterExpression expr(text, [&](const String& name, TFilterField& field) {
    field.Desc = t.FindField(name);
    return field.Desc != nullptr;
  });
  std::set<int> visible;
  for (PItemHeader it = t.GetFirstItem(); it; it = it->Next) {
    std::uint8_t* rec = TBlockManager::GetRecordPtr(it);
    TVariantRecord values(t, rec);
    if (Eval(expr.Root(), values, options)) visible.insert(t.Value(rec, 0).AsInteger());
  }
  return visible;
}

// Three seeds give three tables of 150 rows each. Every filter runs under each combination of
// trimming and the two switches, and the table's result as a set must equal the variant-based one.
TEST(StoredValueFilters, AnswerAsTheVariants) {
  const std::vector<TColumn> columns = {{u"Id", dtInt32},       {u"I", dtInt32},          {u"I64", dtInt64},
                                        {u"U64", dtUInt64},     {u"U8", dtUInt8},         {u"W", dtWideString, 6},
                                        {u"EW", dtExtWideString}, {u"C", dtString, 6}};
  const char* filters[] = {
      "I > 2", "I >= -3 AND I < 4", "2 < I", "-2.5 < I", "I < 2.5", "I = 2.0", "I IN (1, -2, 3.5)",
      "I NOT IN (1, 2)", "I BETWEEN -1 AND 3", "I NOT BETWEEN -1 AND 3", "I IS NULL", "I IS NOT NULL", "I <> 3",
      "I = '3'", "I IN ('3', 4)", "I > '2'", "I = TRUE", "I64 < -9223372036854775807", "I64 > -1",
      "U64 > 5", "U64 >= 9223372036854775807", "U64 = 18446744073709551615", "U64 < 18000000000000000000", "U8 IN (255, 3)",
      "U8 > 200", "W > 'n'", "W < 'B'", "'b' <= W", "W >= 'ab'", "W = 'ab'", "W = 'ab*'", "W = 'ab%'",
      "W LIKE 'a%'", "W LIKE '%\\_%'", "W LIKE '%\\%'", "W LIKE 'a_'", "W NOT LIKE '%b'", "W LIKE 'ab*'",
      "W IN ('ab', 'Ab', '\u00e9', 'ab ')", "W IS NULL", "W <> ''", "W = ''", "W > '\u00c9'", "W = 5", "W > 5",
      "LOWER(W) = 'ab'", "UPPER(W) LIKE 'AB%'", "W = EW", "EW LIKE 'A%'", "EW >= 'a b'", "EW < 'abn'",
      "C LIKE 'a%'", "C > 'b'"};
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    TMemTable t(columns);
    for (int id = 1; id <= 150; ++id) {
      std::vector<Variant> values{I(id)};
      for (std::size_t c = 1; c < columns.size(); ++c) values.push_back(RandomFilterValue(rng, columns[c].Type));
      t.Append(values);
    }
    for (bool trim : {false, true}) {
      // Trimming is set on the table, which both paths read from.
      t.SetTrimFixedChar(trim);
      t.SetTrimVarChar(trim);
      for (bool caseInsensitive : {false, true})
        for (bool whole : {false, true}) {
          t.SetFilterCaseInsensitive(caseInsensitive);
          t.SetFilterNoPartialCompare(whole);
          // These options mirror the switches just set on the table, so both paths judge under the
          // same rules.
          TFilterOptions options;
          options.CaseInsensitive = caseInsensitive;
          options.NoPartialCompare = whole;
          for (const char* filter : filters) {
            t.SetFilterText(S(filter));
            const std::vector<int> ids = t.Ids();
            EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), VisibleByVariants(t, S(filter), options))
                << filter << " seed " << seed << (trim ? " trimmed" : "") << (caseInsensitive ? " CI" : "")
                << (whole ? " whole" : "");
          }
        }
    }
  }
}

}  // namespace
