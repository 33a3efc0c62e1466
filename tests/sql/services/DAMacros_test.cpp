// SQL macros: what the scan finds (and what string literals, comments and
// quoted names hide), expansion, rescans, and typed values written as
// literals whatever the platform's number and date forms.
#include "sql/services/DAMacros.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/Calendar.h"
#include "platform/FormatSettings.h"
#include "sql/MyParserRud.h"

namespace vl::test {
namespace {

std::vector<String> Names(const TMacros& macros) {
  std::vector<String> names;
  for (std::size_t i = 0; i < macros.Count(); ++i) names.push_back(macros.Items(i).Name());
  return names;
}

TEST(Macros, ScanFindsReferencesOutsideLiteralsCommentsAndQuotedNames) {
  struct Case {
    bool MySQLLexer;
    const char16_t* Sql;
    std::vector<String> Names;
  } cases[] = {
      {false, u"SELECT * FROM &tab WHERE s = '&notmacro'", {u"tab"}},
      {false, u"&a &B &a &b", {u"a", u"B"}},
      {false, u"SELECT 1 -- &x\n/* &y */ &z", {u"z"}},
      {false, u"&&x", {}},           // the second & cannot be a name
      {false, u"&1 &", {}},          // no numeric names in the base lexer
      {false, u"&select", {u"select"}},  // a keyword names a macro
      {true, u"SELECT `a&b` FROM &t", {u"t"}},
      {true, u"SELECT /*!40101 &x */ 1 # &y", {}},
      {false, u"no macro here", {}},
      // The scan ends at a character the lexer cannot read.
      {true, u"SELECT &a, &\0b, &c", {u"a"}},
      {true, u"SELECT &a &\x1A", {u"a"}},
  };
  for (const auto& c : cases) {
    TMacros macros;
    if (c.MySQLLexer) macros.SetParserClass(ParserClassOf<TMyParser>);
    macros.Scan(c.Sql);
    EXPECT_EQ(Names(macros), c.Names) << StringToUtf8(c.Sql);
  }
}

// A lexer that allows numeric macro names.
class TNumericMacroLexer : public TSQLParser {
 public:
  using TSQLParser::TSQLParser;
  bool IsNumericMacroNameAllowed() const override { return true; }
};

TEST(Macros, NumericNamesJoinAFollowingIdentifier) {
  TMacros macros;
  macros.SetParserClass(ParserClassOf<TNumericMacroLexer>);
  const String sql = u"&1a &2 x &3&4";
  macros.Scan(sql);
  EXPECT_EQ(Names(macros), (std::vector<String>{u"1a", u"2", u"3", u"4"}));
  for (std::size_t i = 0; i < macros.Count(); ++i) macros.Items(i).SetValue(u"<" + macros.Items(i).Name() + u">");
  String text = sql;
  macros.Expand(text);
  EXPECT_EQ(text, u"<1a> <2> x <3><4>");  // the token behind a number is read again
}

TEST(Macros, ExpandReplacesReferencesAndCopiesTheRest) {
  TMacros macros;
  macros.SetParserClass(ParserClassOf<TMyParser>);
  const String sql = u"SELECT * FROM &tab WHERE s = '&tab' AND `c&tab` = 1 /*! &tab */ &&tab &1 &gone &off";
  macros.Scan(sql);
  macros.MacroByName(u"TAB").SetValue(u"people");
  macros.MacroByName(u"off").SetValue(u"LIMIT 1");
  macros.MacroByName(u"off").SetActive(false);
  String text = sql;
  macros.Expand(text);
  // &gone has a macro with an empty value; &off is inactive.
  EXPECT_EQ(text, u"SELECT * FROM people WHERE s = '&tab' AND `c&tab` = 1 /*! &tab */ &&tab &1  ");

  TMacros empty;
  String other = u"SELECT &x";
  empty.Expand(other);
  EXPECT_EQ(other, u"SELECT ");  // a reference without macro is dropped
}

TEST(Macros, RescanKeepsValuesAndATextWithoutMacrosEmptiesTheCollection) {
  TMacros macros;
  macros.Scan(u"SELECT &a, &b");
  TMacro* a = &macros.MacroByName(u"a");
  a->SetValue(u"1");
  macros.Scan(u"SELECT &a, &b");
  EXPECT_EQ(&macros.MacroByName(u"a"), a);  // nothing changed: the same items
  macros.Scan(u"SELECT &b, &a, &c");
  EXPECT_EQ(Names(macros), (std::vector<String>{u"b", u"a", u"c"}));
  EXPECT_EQ(macros.MacroByName(u"A").Value(), u"1");
  macros.Scan(u"SELECT 1");
  EXPECT_EQ(macros.Count(), 0u);
  try {
    macros.MacroByName(u"a");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Macro a not found");
  }
}

TEST(Macros, AssignValuesAndIsEqual) {
  TMacros a, b;
  a.Scan(u"&x &y");
  b.Scan(u"&y &z");
  EXPECT_FALSE(a.IsEqual(b));
  b.MacroByName(u"y").SetValue(u"v");
  b.MacroByName(u"y").SetActive(false);
  a.AssignValues(b);
  EXPECT_EQ(a.MacroByName(u"y").Value(), u"v");
  EXPECT_FALSE(a.MacroByName(u"y").Active());
  EXPECT_EQ(a.MacroByName(u"x").Value(), u"");
  TMacros c;
  c.Scan(u"&x &y");
  c.AssignValues(a);
  EXPECT_TRUE(a.IsEqual(c));
  EXPECT_TRUE(a.IsEqual(a));
}

// Typed values: literals whatever the platform's number and date forms.
class TypedMacros : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved = FormatSettings();
    TFormatSettings ptBR;
    ptBR.DecimalSeparator = u',';
    ptBR.ThousandSeparator = u'.';
    ptBR.DateSeparator = u'/';
    ptBR.ShortDateFormat = u"dd/mm/yyyy";
    SetFormatSettings(ptBR);
  }
  void TearDown() override { SetFormatSettings(FSaved); }
  TFormatSettings FSaved;
};

TEST_F(TypedMacros, SettersWriteLiteralsAndGettersReadThemBack) {
  TMacros macros;
  macros.Scan(u"&m");
  TMacro& m = macros.MacroByName(u"m");

  m.SetAsString(u"O'Neil");
  EXPECT_EQ(m.Value(), u"'O''Neil'");  // the standard form without a connection
  EXPECT_EQ(m.AsString(), u"O'Neil");

  m.SetAsFloat(1.5);
  EXPECT_EQ(m.Value(), u"1.5");
  EXPECT_EQ(m.AsFloat(), 1.5);
  EXPECT_ANY_THROW(m.SetAsFloat(std::numeric_limits<double>::quiet_NaN()));

  m.SetAsDateTime(DayAndTimeToDateTime(DateToDayNumber(2024, 12, 25), (10 * 3600 + 30 * 60 + 5) * 1000));
  EXPECT_EQ(m.Value(), u"'2024-12-25 10:30:05'");
  m.SetValue(m.Value());  // same text: the raw value is read back from text
  EXPECT_EQ(m.AsDateTime(), DayAndTimeToDateTime(DateToDayNumber(2024, 12, 25), (10 * 3600 + 30 * 60 + 5) * 1000));

  m.SetAsInteger(-42);
  EXPECT_EQ(m.Value(), u"-42");
  EXPECT_EQ(m.AsInteger(), -42);

  // Raw values: verbatim in, one quote pair trimmed off by AsString.
  m.SetValue(u"  'abc'  ");
  EXPECT_EQ(m.AsString(), u"abc");
  m.SetValue(u"   ");
  EXPECT_EQ(m.AsString(), u"");
  m.SetValue(u"2,5");
  EXPECT_ANY_THROW(m.AsFloat());
  m.SetValue(u"'25/12/2024'");  // the platform's form is not the literal's
  try {
    m.AsDateTime();
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"'25/12/2024' is not a valid date and time for a macro");
  }

  // The collection's writer decides the literal.
  macros.SetLiteralWriter([](TDataType, const Variant& v) { return u"<" + v.AsString() + u">"; });
  m.SetAsString(u"x");
  EXPECT_EQ(m.Value(), u"<x>");
  EXPECT_EQ(m.AsString(), u"x");
}

}  // namespace
}  // namespace vl::test
