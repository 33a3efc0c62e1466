// The filter language, mask matching, string comparison primitives and
// IndexFieldNames parsing, over a small in-test record source.
#include "core/MemFilter.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace vl;

namespace {

// Fake descriptors: only their addresses are used, as field identities.
struct TFakeField {
  String Name;
  TFilterFieldClass Class;
};

// Column order here is the column order of every row in Rows(), and index i is the identity
// DescOf(i) hands out. Full Name contains a space, so filters must name it in brackets.
const TFakeField kFields[] = {{u"Id", fcOther},    {u"Name", fcOther}, {u"Price", fcFloat},
                              {u"Born", fcDateTime}, {u"Flag", fcBoolean}, {u"Full Name", fcOther}};
// Must equal the number of entries in kFields, since Lookup and TRowRecord scan exactly this many.
constexpr int kFieldCount = 6;

// Turns date text into a date variant. A parse failure is reported against the running test with
// the text, but a value is still returned so the rows can be built.
Variant D(const char* text) {
  DateTime dt;
  EXPECT_TRUE(TryStrToDateTime(S(text), dt)) << text;
  return Variant(dt);
}

const Variant N = Variant::Null();

// Rows 1..6; columns as in kFields.
std::vector<std::vector<Variant>> Rows() {
  // Expected results below are row positions 1..6, not Id values: row 5 has Id 0 and row 6 a null
  // Id. Row 3 is null in every column after Name, and row 5 holds an empty Full Name rather than a
  // null.
  return {
      {Variant(std::int32_t(1)), Variant(u"abc"), Variant(1.5), D("2020-01-01"), Variant(true), Variant(u"Ann Lee")},
      {Variant(std::int32_t(2)), Variant(u"aXc"), Variant(2.5), D("2021-06-15"), Variant(false), Variant(u"Bob")},
      {Variant(std::int32_t(3)), Variant(u"ac"), N, N, N, N},
      {Variant(std::int32_t(4)), Variant(u"ABC"), Variant(4.0), D("2022-12-31 12:00"), Variant(true), Variant(u"a_b")},
      {Variant(std::int32_t(0)), N, Variant(-2.5), D("2020-01-01"), Variant(false), Variant(u"")},
      {N, Variant(u"it's"), Variant(0.0), D("1899-12-29"), Variant(false), Variant(u"Zoë")},
  };
}

// The pointer is only compared, never read through. It stays the same for each index because
// kFields is a static array.
TFieldDesc* DescOf(int i) { return reinterpret_cast<TFieldDesc*>(const_cast<TFakeField*>(&kFields[i])); }

// Matching uses AnsiSameText, so a filter may write name for Name. Returning false is what makes
// the parser report Field X not found, as the Errors test checks.
bool Lookup(const String& name, TFilterField& field) {
  for (int i = 0; i < kFieldCount; ++i)
    if (AnsiSameText(kFields[i].Name, name)) {
      field.Desc = DescOf(i);
      field.Class = kFields[i].Class;
      return true;
    }
  return false;
}

// Answers each field read from the current row by finding the column whose DescOf address equals
// the descriptor the parser stored. Row must point at a row before each Eval.
class TRowRecord : public TFilterRecord {
 public:
  const std::vector<Variant>* Row = nullptr;
  Variant GetFilterFieldValue(const TFilterField& field) override {
    for (int i = 0; i < kFieldCount; ++i)
      if (DescOf(i) == field.Desc) return (*Row)[i];
    // Reached only if the parser stored a descriptor that Lookup never gave out.
    ADD_FAILURE() << "unknown field";
    return Variant();
  }
};

// Parses once, then evaluates the same tree against each row in turn and collects the 1-based
// positions of the rows that pass.
std::set<int> Visible(const String& text, TFilterOptions options = {}) {
  TFilterExpression expr(text, Lookup);
  std::set<int> result;
  auto rows = Rows();
  TRowRecord rec;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rec.Row = &rows[i];
    // Empty or blank text yields no tree, and then every row counts as visible, as the first two
    // cases expect.
    if (!expr.Root() || Eval(expr.Root(), rec, options)) result.insert(static_cast<int>(i + 1));
  }
  return result;
}

struct TFilterCase {
  const char* Text;
  std::set<int> Rows;
};

TEST(FilterLanguage, VisibleRows) {
  const TFilterCase cases[] = {
      {"", {1, 2, 3, 4, 5, 6}},
      {"   ", {1, 2, 3, 4, 5, 6}},
      {"Name LIKE 'a_c'", {1, 2}},
      {"Name = 'A%'", {4}},
      {"Name = 'a%'", {1, 2, 3}},
      {"Name LIKE '%c'", {1, 2, 3}},
      {"Name NOT LIKE 'a%'", {4, 5, 6}},
      {"Name = 'it''s'", {6}},
      {"Name = \"abc\"", {1}},
      {"Name <> 'abc'", {2, 3, 4, 5, 6}},
      {"name = 'abc'", {1}},
      {"Id BETWEEN 1 AND 3", {1, 2, 3}},
      {"Id NOT BETWEEN 1 AND 3", {4, 5}},
      {"Id BETWEEN 1 AND 3 AND Name LIKE 'a%'", {1, 2, 3}},
      {"Id > 2", {3, 4}},
      {"Id < 1", {5}},
      {"Id >= 4 OR Id <= 0", {4, 5}},
      {"Id = +4", {4}},
      {"Id = 4.0", {4}},
      {"Id <> 1", {2, 3, 4, 5, 6}},
      {"Name IS NULL", {5}},
      {"Name IS NOT NULL", {1, 2, 3, 4, 6}},
      {"[Full Name] IS NULL", {3}},  // an empty text is not null
      {"[Full Name] = ''", {5}},
      {"[Full Name] = 'Ann Lee'", {1}},
      {"[Full Name] LIKE 'a\\_b'", {4}},
      {"[Full Name] = 'Zoë'", {6}},
      {"Id IN (1, 'a', -2.5)", {1}},
      {"Price IN (1, 'a', -2.5)", {5}},
      {"Name IN ('abc', 'zz', 'ac')", {1, 3}},
      {"Id NOT IN (1, 2)", {3, 4, 5, 6}},
      {"Price = -2.5", {5}},
      {"Price >= 2.5", {2, 4}},
      {"Price > -3", {1, 2, 4, 5, 6}},
      {"Born = '2020-01-01'", {1, 5}},
      {"Born > '2021-01-01'", {2, 4}},
      {"Born < '1900-01-01'", {6}},
      {"Born BETWEEN '2020-01-01' AND '2021-12-31'", {1, 2, 5}},
      {"Flag = TRUE", {1, 4}},
      {"Flag = FALSE", {2, 5, 6}},
      {"Flag <> TRUE", {2, 3, 5, 6}},
      {"Flag IS NULL", {3}},
      {"TRUE", {1, 2, 3, 4, 5, 6}},
      {"FALSE", {}},
      {"TRUE = Flag", {1, 4}},
      {"NOT (Id = 1) AND Id < 3", {2, 5}},
      {"NOT Id = 1 AND NOT Id = 2", {3, 4, 5, 6}},
      {"Id = 1 OR Id = 4", {1, 4}},
      {"(Id = 1 OR Id = 2) AND (Name = 'aXc' OR FALSE)", {2}},
      {"Id = 1 OR Id = 2 AND Name = 'abc'", {1}},
      {"LOWER(Name) = 'abc'", {1, 4}},
      {"UPPER(Name) = UPPER('abc')", {1, 4}},
      {"Name = LOWER('ABC')", {1}},
      {"Name = 'abc' /* comment */ OR Id = 2 // rest", {1, 2}},
  };
  // Streaming the case text names the failing expression in the report.
  for (const auto& c : cases) EXPECT_EQ(Visible(S(c.Text)), c.Rows) << c.Text;
}

TEST(FilterLanguage, Switches) {
  TFilterOptions ci;
  ci.CaseInsensitive = true;
  // With CaseInsensitive set, row 4's ABC also equals abc.
  EXPECT_EQ(Visible(u"Name = 'abc'", ci), (std::set<int>{1, 4}));
  // Row 2's aXc fits a_C because only the middle position is free and case is ignored.
  EXPECT_EQ(Visible(u"Name LIKE 'a_C'", ci), (std::set<int>{1, 2, 4}));

  TFilterOptions whole;
  whole.NoPartialCompare = true;
  // NoPartialCompare stops = from reading % as a wildcard, so 'a%' is compared as plain text and
  // no row holds it.
  EXPECT_EQ(Visible(u"Name = 'a%'", whole), std::set<int>{});
  EXPECT_EQ(Visible(u"Name = 'abc'", whole), std::set<int>{1});
  // LIKE keeps its wildcards under the same switch.
  EXPECT_EQ(Visible(u"Name LIKE 'a%'", whole), (std::set<int>{1, 2, 3}));
  // A trailing * works as a wildcard only while partial compare is allowed: the next line, without
  // the switch, matches abc.
  EXPECT_EQ(Visible(u"Name LIKE 'ab*'", whole), std::set<int>{});
  EXPECT_EQ(Visible(u"Name LIKE 'ab*'"), std::set<int>{1});

  TFilterOptions delta;
  // Doubles within the delta count as equal. Price = 2 takes 1.5 and 2.5 (distance 0.5, within
  // 0.6) but not 4.0 (distance 2.0).
  delta.DoubleValueDelta = 0.6;
  EXPECT_EQ(Visible(u"Price = 2", delta), (std::set<int>{1, 2}));
}

// Every malformed text must fail while the expression is constructed, with the one generic
// message, whatever the fault: a dangling operator, an unbalanced bracket, an empty IN list, a
// control character, or a function applied to a number.
TEST(FilterLanguage, Errors) {
  const char* illegal[] = {"Id =",          "Id = 1 AND",        "(Id = 1",           "Id = 1)",
                           "Id 1",          "Id IN ()",          "Id IN (1,)",        "Id IN 1",
                           "Id BETWEEN 1",  "Id BETWEEN Name AND 3", "Id IS 1",       "Name NOT = 'a'",
                           "Id = 1 Id = 2", "[Id",               "Id = #",            "Id = \x01",
                           "Id = -'a'",     "LOWER(1) = Name",   "Id = (1, 2)",       "AND",
                           "NOT",           "Id.",               "Name LIKE",         "()"};
  for (const char* text : illegal) {
    try {
      TFilterExpression expr(S(text), Lookup);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Illegal filter expression") << text;
    }
  }
  // Unknown fields are reported during parsing under their own message. The message names the
  // field as written, without brackets, and keeps a dotted name whole. A bad field is caught on
  // the right of OR and inside LOWER as well.
  const std::pair<const char*, const char*> unknown[] = {
      {"Nope = 1", "Field Nope not found"},
      {"[No Field] = 1", "Field No Field not found"},
      {"Id = 1 OR a.b.c = 2", "Field a.b.c not found"},
      {"Id IN (1) AND LOWER(Other) = 'x'", "Field Other not found"}};
  for (const auto& [text, message] : unknown) {
    try {
      TFilterExpression expr(S(text), Lookup);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), S(message)) << text;
    }
  }
}

// A thousand nested brackets must be refused with an exception. A chain of 20001 OR terms, by
// contrast, must parse and evaluate, and its result is rows 1 and 2.
TEST(FilterLanguage, DeepNestingIsRefusedButLongChainsAreNot) {
  String deep(1000, u'(');
  EXPECT_THROW(TFilterExpression(deep + u"Id = 1", Lookup), Exception);
  String chain = u"Id = 1";
  for (int i = 0; i < 20000; ++i) chain += u" OR Id = 2";
  EXPECT_EQ(Visible(chain), (std::set<int>{1, 2}));
}

TEST(FilterLanguage, TreeShape) {
  // BETWEEN becomes an AND of >= and <=. Both comparisons point at the same field node, as the
  // pointer equality below checks.
  TFilterExpression between(u"Id BETWEEN 1 AND 3", Lookup);
  const TExpressionNode* r = between.Root();
  ASSERT_EQ(r->NodeType, ntAnd);
  EXPECT_EQ(r->LeftOperand->NodeType, ntMoreEqual);
  EXPECT_EQ(r->RightOperand->NodeType, ntLessEqual);
  EXPECT_EQ(r->LeftOperand->LeftOperand, r->RightOperand->LeftOperand);

  // NOT BETWEEN becomes an OR led by a < comparison. A null Id fails it, which is why row 6 was
  // missing from Id NOT BETWEEN 1 AND 3.
  TFilterExpression notBetween(u"Id NOT BETWEEN 1 AND 3", Lookup);
  EXPECT_EQ(notBetween.Root()->NodeType, ntOr);
  EXPECT_EQ(notBetween.Root()->LeftOperand->NodeType, ntLess);

  // IS NOT NULL is stored as a not-equal comparison against a null constant.
  TFilterExpression isNull(u"Id IS NOT NULL", Lookup);
  EXPECT_EQ(isNull.Root()->NodeType, ntNoEqual);
  EXPECT_TRUE(isNull.Root()->RightOperand->Value.IsNull());

  // IN items form a list linked through NextOperand. A whole number is kept as Int64, while 1.5
  // and a 20-digit number too big for Int64 are kept as doubles.
  TFilterExpression numbers(u"Id IN (7, 1.5, 99999999999999999999)", Lookup);
  const TExpressionNode* item = numbers.Root()->RightOperand;
  EXPECT_EQ(item->Value.Type(), VarType::vtInt64);
  EXPECT_EQ(item->NextOperand->Value.Type(), VarType::vtDouble);
  EXPECT_EQ(item->NextOperand->NextOperand->Value.Type(), VarType::vtDouble);
  EXPECT_FALSE(numbers.UseCalculatedFields());
}

// _ takes exactly one character and % any run, including none. A backslash makes the next _ or %
// literal, and a backslash with nothing after it stays itself. Matching is case-sensitive. With
// NoPartial set, a* matches only the literal a*, while *c still matches abc. %a%ab against aaab
// and %abd against abcabd need the matcher to retry later positions after a partial match.
TEST(MaskMatching, Rules) {
  struct {
    const char16_t* Text;
    const char16_t* Mask;
    bool NoPartial;
    bool Result;
  } cases[] = {
      {u"abc", u"a_c", false, true},   {u"ac", u"a_c", false, false},    {u"abc", u"abc_", false, false},
      {u"", u"", false, true},         {u"", u"%", false, true},         {u"", u"_", false, false},
      {u"abc", u"%", false, true},     {u"abc", u"a%", false, true},     {u"abc", u"%b%", false, true},
      {u"abc", u"%d%", false, false},  {u"abc", u"a*", false, true},     {u"a*", u"a*", true, true},
      {u"abc", u"a*", true, false},    {u"abc", u"*c", true, true},      {u"a_b", u"a\\_b", false, true},
      {u"axb", u"a\\_b", false, false}, {u"a%", u"a\\%", false, true},   {u"a\\", u"a\\", false, true},
      {u"ABC", u"abc", false, false},  {u"aaab", u"%a%ab", false, true}, {u"abcabd", u"%abd", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesMask(c.Text, c.Mask, c.NoPartial), c.Result)
        << StringToUtf8(c.Text) << " / " << StringToUtf8(c.Mask);
}

// This sets two thousand % wildcards against 20000 characters, with no final b. A matcher that
// tried every split for each % would need a vast number of tries. The answer must be false.
TEST(MaskMatching, ManyWildcardsStayFast) {
  String text(20000, u'a');
  String mask;
  for (int i = 0; i < 2000; ++i) mask += u"%a";
  mask += u"b";
  EXPECT_FALSE(MatchesMask(text, mask, false));
}

// Ordinal order compares code units: B (0x42) comes before a (0x61), and é (0xE9) comes after f
// (0x66). Locale order puts a before B, lower case before its upper case, and é before f.
// coCaseInsensitive makes a and A equal.
TEST(StringCompare, OrdinalLocaleAndPartial) {
  EXPECT_LT(WStrComp(u"B", u"a", coOrdinalCompare), 0);
  EXPECT_GT(WStrComp(u"B", u"a", 0), 0);  // the locale puts a before B
  EXPECT_LT(WStrComp(u"a", u"A", 0), 0);
  EXPECT_EQ(WStrComp(u"a", u"A", coCaseInsensitive), 0);
  EXPECT_LT(WStrComp(u"é", u"f", 0), 0);
  EXPECT_GT(WStrComp(u"é", u"f", coOrdinalCompare), 0);
  // The 8-bit comparison follows the same two orders for the single byte.
  EXPECT_LT(AnsiStrComp("\xe9", "f", 0), 0);  // é in Windows-1252
  EXPECT_GT(AnsiStrComp("\xe9", "f", coOrdinalCompare), 0);
  EXPECT_EQ(AnsiCompareText("ABC", "abc", 0), 0);

  // With coPartialCompare, the first value matches when it is found anywhere in the second (bc in
  // abcd gives 0); otherwise the result is 1. coPartialKey asks for a prefix: ab matches, abcde
  // does not, and an empty key ranks below rather than matching.
  EXPECT_EQ(CompareWideStrValues(u"bc", u"abcd", coPartialCompare), 0);
  EXPECT_EQ(CompareWideStrValues(u"BC", u"abcd", coPartialCompare), 1);
  EXPECT_EQ(CompareWideStrValues(u"BC", u"abcd", coPartialCompare | coCaseInsensitive), 0);
  EXPECT_EQ(CompareWideStrValues(u"ab", u"abcd", coPartialKey), 0);
  EXPECT_EQ(CompareWideStrValues(u"abcde", u"abcd", coPartialKey), 1);
  EXPECT_LT(CompareWideStrValues(u"", u"abcd", coPartialKey), 0);
  EXPECT_EQ(CompareStrValues("ab", "abcd", coPartialKey | coOrdinalCompare), 0);
  EXPECT_EQ(CompareStrValues("x", "abcd", coPartialCompare), 1);

  // Bytes compare in order, then by length, so {1,2} ranks below {1,2,3}. coPartialKey accepts
  // {1,2} as a prefix of {1,2,3}, and coPartialCompare finds {2,3} inside it. Each returns 1 when
  // the match fails.
  const std::uint8_t a[] = {1, 2, 3}, b[] = {1, 2}, c[] = {2, 3};
  EXPECT_GT(CompareBinValues(a, 3, b, 2, 0), 0);
  EXPECT_LT(CompareBinValues(b, 2, a, 3, 0), 0);
  EXPECT_EQ(CompareBinValues(b, 2, a, 3, coPartialKey), 0);
  EXPECT_EQ(CompareBinValues(a, 3, b, 2, coPartialKey), 1);
  EXPECT_EQ(CompareBinValues(c, 2, a, 3, coPartialCompare), 0);
  EXPECT_EQ(CompareBinValues(a, 3, c, 2, coPartialCompare), 1);
}

TEST(VariantCompare, MixedKinds) {
  // -1 must rank below the largest unsigned 64-bit value. Text against a number compares as
  // numbers, so 10 is above 9 even though the text 10 would sort first. In VarEquals, null equals
  // only null, text that is not a number is simply unequal to one, and ' 5' equals 5 despite its
  // leading blank.
  EXPECT_LT(VarCompare(Variant(std::int64_t(-1)), Variant(std::uint64_t(18446744073709551615ull))), 0);
  EXPECT_EQ(VarCompare(Variant(std::int32_t(2)), Variant(2.0)), 0);
  EXPECT_GT(VarCompare(Variant(u"10"), Variant(std::int32_t(9))), 0);
  EXPECT_TRUE(VarEquals(Variant::Null(), Variant::Null()));
  EXPECT_FALSE(VarEquals(Variant::Null(), Variant(u"")));
  EXPECT_FALSE(VarEquals(Variant(u"abc"), Variant(std::int32_t(1))));
  EXPECT_TRUE(VarEquals(Variant(u" 5"), Variant(std::int32_t(5))));
}

// Dates count days from 1899-12-30 as 0, with the time as a fraction: 2000-01-01 06:00 is day
// 36526 plus 0.25. Before day 0 the fraction takes the day's sign, so 06:00 on day -1 is -1.25,
// not -0.75. A bare time is day 0 plus its fraction. Impossible dates, impossible hours and words
// are refused.
TEST(DateText, Forms) {
  DateTime dt;
  ASSERT_TRUE(TryStrToDateTime(u"1899-12-30", dt));
  EXPECT_EQ(dt.Value, 0);
  ASSERT_TRUE(TryStrToDateTime(u"2000-01-01 06:00", dt));
  EXPECT_DOUBLE_EQ(dt.Value, 36526.25);
  ASSERT_TRUE(TryStrToDateTime(u"1899-12-29T06:00:00.000", dt));
  EXPECT_DOUBLE_EQ(dt.Value, -1.25);
  ASSERT_TRUE(TryStrToDateTime(u"12:00:00", dt));
  EXPECT_DOUBLE_EQ(dt.Value, 0.5);
  EXPECT_FALSE(TryStrToDateTime(u"2021-02-29", dt));
  EXPECT_FALSE(TryStrToDateTime(u"2021-01-01 25:00", dt));
  EXPECT_FALSE(TryStrToDateTime(u"tomorrow", dt));
}

// Adapts Lookup to the parser's descriptor-or-null form. The extra name keeps its quotes, and no
// plain field is called quoted. Getting DescOf(0) for 'quoted' therefore shows that the parser
// also asks for a quoted name as written.
TFieldDesc* IndexLookup(const String& name) {
  TFilterField f;
  if (Lookup(name, f)) return f.Desc;
  if (name == u"'quoted'") return DescOf(0);  // a field whose name carries quotes
  return nullptr;
}

TEST(IndexFieldNames, Parsing) {
  // defaults supplies the sort type of any column written without CIS, CS or BIN, as the
  // stCaseInsensitive case below shows.
  TSortColumn defaults;
  // Columns split at ; or , and are ascending unless marked.
  auto cols = ParseIndexFieldNames(u"Name DESC; Id", IndexLookup, defaults);
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[0].FieldDesc, DescOf(1));
  EXPECT_TRUE(cols[0].DescendingOrder);
  EXPECT_EQ(cols[1].FieldDesc, DescOf(0));
  EXPECT_FALSE(cols[1].DescendingOrder);

  // Names may be bracketed, single-quoted or double-quoted. Modifiers are read without regard to
  // case, and a trailing separator adds no column.
  cols = ParseIndexFieldNames(u"[Full Name] CIS, 'Price' bin asc,\"Born\" cs;", IndexLookup, defaults);
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0].FieldDesc, DescOf(5));
  EXPECT_EQ(cols[0].SortType, stCaseInsensitive);
  EXPECT_EQ(cols[1].FieldDesc, DescOf(2));
  EXPECT_EQ(cols[1].SortType, stBinary);
  EXPECT_EQ(cols[2].SortType, stCaseSensitive);
  // CIS maps to coCaseInsensitive, BIN to ordinal order, and CS to no option.
  EXPECT_EQ(GetSortOptions(cols[0]), coCaseInsensitive);
  EXPECT_EQ(GetSortOptions(cols[1]), coOrdinalCompare);
  EXPECT_EQ(GetSortOptions(cols[2]), 0);

  cols = ParseIndexFieldNames(u"'quoted'", IndexLookup, defaults);
  EXPECT_EQ(cols.at(0).FieldDesc, DescOf(0));

  TSortColumn ci;
  ci.SortType = stCaseInsensitive;
  EXPECT_EQ(ParseIndexFieldNames(u"Name", IndexLookup, ci).at(0).SortType, stCaseInsensitive);
  EXPECT_TRUE(ParseIndexFieldNames(u"  ", IndexLookup, defaults).empty());

  // Conflicting or repeated modifiers, operators, an unclosed bracket, a stray bracket and a
  // control character all share one message.
  for (const char* bad : {"Name DESC ASC", "Name CIS BIN", "Name = 1", "Name DESC DESC", "Name AND", "[Name",
                          "Name (", "Name \x02"}) {
    try {
      ParseIndexFieldNames(S(bad), IndexLookup, defaults);
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Invalid IndexFieldNames format!") << bad;
    }
  }
  // An unknown field is reported by name, even after a valid first column.
  try {
    ParseIndexFieldNames(u"Id; Nope DESC", IndexLookup, defaults);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Field Nope not found");
  }
}

}  // namespace
