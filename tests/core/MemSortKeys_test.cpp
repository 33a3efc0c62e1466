// Local sorting over extracted keys against the record comparison it stands
// in for: random tables of every keyed kind (and a float column that takes
// the record-comparison path), sorted by every sort type, direction and null
// placement, must come out in exactly the order a stable sort with
// CompareRecords gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/MemTestTable.h"

using namespace vl;
using namespace vl::test;

namespace {

// The table under test; nulls sort last when InvertNulls is set.
class TNullOrderTable : public TMemTable {
 public:
  using TMemTable::TMemTable;
  TCompareOptions GetSortOptions(const TSortColumn& column) const override {
    return TMemTable::GetSortOptions(column) | (InvertNulls ? coInvertNullOrder : 0);
  }
  bool InvertNulls = false;
};

const std::vector<TColumn> kColumns = {
    {u"Id", dtInt32},      {u"I8", dtInt8},         {u"I16", dtInt16},         {u"I64", dtInt64},
    {u"U8", dtUInt8},      {u"U32", dtUInt32},      {u"U64", dtUInt64},        {u"Bcd", dtBCD},
    {u"Flag", dtBoolean},  {u"Code", dtString, 16}, {u"Ext", dtExtString},    {u"Wide", dtWideString, 16},
    {u"ExtW", dtExtWideString}, {u"Flt", dtFloat}};

// Texts over letters of both cases, accents, blanks (also trailing) and
// punctuation, so that ties, case-only and accent-only differences occur:
// short ones, and longer ones that mostly share their first ten characters
// (beyond the leading part sorting compares first).
String RandomText(std::mt19937& rng, bool ansi) {
  static const char16_t wide[] = u"aAbBeEéÉzZ -.1";
  static const char16_t narrow[] = u"aAbBeEzZ -.1";
  const StringView pool = ansi ? StringView(narrow) : StringView(wide);
  const bool longText = rng() % 2 == 0;
  String s = longText ? String(u"aaaaabbbbb").substr(0, 10 - rng() % 2) : String();
  s.resize(s.size() + rng() % 5, u'a');
  for (std::size_t i = longText ? 9 : 0; i < s.size(); ++i) s[i] = pool[rng() % pool.size()];
  return s;
}

Variant RandomValue(std::mt19937& rng, TDataType type) {
  if (rng() % 6 == 0) return Nul;
  const int small = static_cast<int>(rng() % 7) - 3;
  switch (type) {
    case dtInt8: case dtInt16: return I(small);
    case dtInt64: return Variant(static_cast<std::int64_t>(small * 3000000000LL));
    case dtUInt8: case dtUInt32: return I(small + 3);
    case dtUInt64: return Variant(small < 0 ? std::uint64_t(18000000000000000000ull) : std::uint64_t(small));
    case dtBCD: case dtFloat: return Variant(small * 0.5);
    case dtBoolean: return Variant(small > 0);
    case dtString: case dtExtString: return Variant(RandomText(rng, true));
    default: return Variant(RandomText(rng, false));
  }
}

void Fill(TMemTable& t, std::mt19937& rng, int rows) {
  for (int id = 1; id <= rows; ++id) {
    std::vector<Variant> values{I(id)};
    for (std::size_t c = 1; c < kColumns.size(); ++c) values.push_back(RandomValue(rng, kColumns[c].Type));
    t.Append(values);
  }
}

std::vector<PItemHeader> ListItems(TMemData& t) {
  std::vector<PItemHeader> items;
  for (PItemHeader it = t.GetFirstItem(); it; it = it->Next) items.push_back(it);
  return items;
}

// Sorts by `names` both ways from the current list order and compares.
void ExpectSameOrder(TMemTable& t, const String& names) {
  std::vector<PItemHeader> reference = ListItems(t);
  t.SetIndexFieldNames(names);
  std::stable_sort(reference.begin(), reference.end(), [&](PItemHeader a, PItemHeader b) {
    return t.CompareRecords(TBlockManager::GetRecordPtr(a), TBlockManager::GetRecordPtr(b)) < 0;
  });
  ASSERT_EQ(ListItems(t), reference) << StringToUtf8(names);
}

class SortKeys : public ::testing::TestWithParam<int> {};

TEST_P(SortKeys, MatchRecordComparison) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()));
  TNullOrderTable t(kColumns);
  Fill(t, rng, 300);
  // Even seeds trim trailing blanks of texts and hide some records.
  if (GetParam() % 2 == 0) {
    t.SetTrimFixedChar(true);
    t.SetTrimVarChar(true);
    t.SetFilterText(u"I8 <> 0");
  }
  for (bool invert : {false, true}) {
    t.InvertNulls = invert;
    for (std::size_t c = 1; c < kColumns.size(); ++c)
      for (const char16_t* type : {u"", u" CS", u" CIS", u" BIN"})
        for (const char16_t* order : {u"", u" DESC"}) {
          const String column = String(kColumns[c].Name) + order + type;
          ExpectSameOrder(t, column);
          // A second column behind the first, and the first behind a tie-rich one.
          ExpectSameOrder(t, column + u"; Code CIS DESC");
          ExpectSameOrder(t, String(u"Flag; ") + column);
        }
  }
  // A sorted list stays sorted when a record is inserted or edited.
  t.SetIndexFieldNames(u"Wide CIS; I64 DESC");
  t.Insert({I(1000), I(1), I(1), I(1), I(1), I(1), I(1), Variant(1.0), Variant(true), Str("b"), Str("b"),
            Str("bé"), Str("b"), Variant(1.0)});
  t.Locate(7);
  t.Update({{11, Str("Zz")}});
  std::vector<PItemHeader> items = ListItems(t);
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), [&](PItemHeader a, PItemHeader b) {
    return t.CompareRecords(TBlockManager::GetRecordPtr(a), TBlockManager::GetRecordPtr(b)) < 0;
  }));
}

INSTANTIATE_TEST_SUITE_P(RandomTables, SortKeys, ::testing::Range(1, 7));

}  // namespace
