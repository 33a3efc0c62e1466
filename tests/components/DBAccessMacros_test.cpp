// SQL macros: what the scan finds (and what string literals, comments and
// quoted names hide), expansion, typed values written as literals, the
// re-arming of statements and data sets, the final SQL text with filter and
// master/detail conditions; on the test server through the connection
// component: a macro query finds O'Neil, statements, filters and update
// statements run with their macros, and a changed macro re-arms.
#include <gtest/gtest.h>

#include "components/DBAccess.h"
#include "mysql/provider/MyClassesRud.h"
#include "platform/FormatSettings.h"
#include "sql/MyParserRud.h"
#include "tests/components/ComponentFixture.h"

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

// ---------------------------------------------------------------- components

TEST(DASQL, FinalSQLTrimsTrailingControlCharactersBeforeExpanding) {
  TCustomDASQL sql;
  sql.SetSQL(u"SELECT 1 &m \r\n\t ");
  sql.Macros().MacroByName(u"m").SetActive(false);
  EXPECT_EQ(sql.GetFinalSQL(), u"SELECT 1 ");
  sql.SetSQL(u"SELECT 1\n");
  EXPECT_EQ(sql.Macros().Count(), 0u);
  EXPECT_EQ(sql.GetFinalSQL(), u"SELECT 1");
}

TEST(DADataSet, ScanIncludesTheUpdateStatements) {
  TCustomDADataSet ds;
  ds.SetSQL(u"SELECT * FROM &tab");
  ds.SetUpdateSQL(stUpdate, u"UPDATE &tab SET a = 1 WHERE &cond");
  ds.SetUpdateSQL(stRecCount, u"SELECT COUNT(*) FROM &counted");
  EXPECT_EQ(Names(ds.Macros()), (std::vector<String>{u"tab", u"cond", u"counted"}));
  // The named accessors are the same store, and scan it too.
  EXPECT_EQ(ds.SQLUpdate(), u"UPDATE &tab SET a = 1 WHERE &cond");
  ds.SetSQLDelete(u"DELETE FROM &gone");
  EXPECT_EQ(ds.UpdateSQL(stDelete), u"DELETE FROM &gone");
  EXPECT_EQ(Names(ds.Macros()), (std::vector<String>{u"tab", u"cond", u"gone", u"counted"}));
  ds.Macros().MacroByName(u"gone").SetValue(u"t");
  EXPECT_EQ(ds.GetFinalUpdateSQL(stDelete), u"DELETE FROM t");
}

TEST(DADataSet, FinalSQLAddsFilterAndMasterDetailConditions) {
  TCustomDADataSet master, detail;
  detail.SetSQL(u"SELECT * FROM &t ORDER BY id");
  detail.Macros().MacroByName(u"t").SetValue(u"orders");
  EXPECT_EQ(detail.GetFinalSQL(), u"SELECT * FROM orders ORDER BY id");

  detail.SetFilterSQL(u"total > 10");
  detail.SetMaster(&master);
  detail.SetMasterFields(u"id;region;extra");
  detail.SetDetailFields(u"customer_id; region");
  EXPECT_EQ(detail.GetFinalSQL(),
            u"SELECT * FROM orders \r\nWHERE( total > 10 ) AND customer_id = :id AND region = :region ORDER BY id");

  detail.SetMasterFieldsNullable(true);
  detail.SetMasterFields(u"id");
  EXPECT_EQ(detail.GetFinalSQL(),
            u"SELECT * FROM orders \r\nWHERE( total > 10 ) AND  ( ( customer_id = :id ) OR ( ( customer_id IS NULL ) "
            u"AND ( :id IS NULL ) ) ) ORDER BY id");

  detail.SetLocalMasterDetail(true);
  EXPECT_EQ(detail.GetFinalSQL(), u"SELECT * FROM orders \r\nWHERE total > 10 ORDER BY id");
}

// ---------------------------------------------------------------- on the server

// The component connection of the test server and a table of three names.
class MacrosServer : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    if (IsSkipped()) return;
    FAdmin->Connection().ExecCommand(u"CREATE OR REPLACE TABLE " + FTable + u" (id INT PRIMARY KEY, name VARCHAR(40))");
    FAdmin->Connection().ExecCommand(u"INSERT INTO " + FTable +
                                     u" VALUES (1, 'O''Neil'), (2, 'back\\\\slash\\\\'), (3, 'Ana')");
  }
  void TearDown() override {
    if (FAdmin) FAdmin->Connection().ExecCommand(u"DROP TABLE IF EXISTS " + FTable);
  }
  // The ids an open data set holds, comma-separated.
  static std::string Ids(const TCustomDADataSet& ds) {
    std::string ids;
    for (std::int32_t i = 0; i < ds.RecordCount(); ++i)
      ids += (ids.empty() ? "" : ",") + StringToUtf8(ds.Value(i, u"id").AsString());
    return ids;
  }
  // A table of the running test's own (ctest runs tests side by side).
  const String FTable = S(std::string("vl_macro_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(MacrosServer, TypedMacroValuesAreEscapedByTheConnection) {
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT id FROM &tab WHERE name = &v ORDER BY id");
  ds.Macros().MacroByName(u"tab").SetValue(FTable);
  struct Case {
    const char16_t* Name;
    const char* Ids;
  } cases[] = {
      {u"O'Neil", "1"},
      {u"back\\slash\\", "2"},          // a trailing backslash must not escape the closing quote
      {u"x' OR '1'='1", ""},            // no injection
  };
  // Written by the provider's escaper also before the first connect.
  ds.Macros().MacroByName(u"v").SetAsString(u"O'Neil");
  EXPECT_EQ(ds.Macros().MacroByName(u"v").Value(), u"'O\\'Neil'");  // the server's escape, not doubling
  for (const auto& c : cases) {
    ds.Macros().MacroByName(u"v").SetAsString(c.Name);
    EXPECT_EQ(ds.Macros().MacroByName(u"v").AsString(), c.Name);
    SCOPED_TRACE(StringToUtf8(ds.GetFinalSQL()));
    ds.Open();  // the final text is what runs
    EXPECT_EQ(Ids(ds), c.Ids);
  }

  // A date-time macro in the server's form.
  TCustomDADataSet check(&FConn);
  check.SetSQL(u"SELECT CAST(&d AS DATETIME) = '2024-12-25 10:30:00' AS id");
  check.Macros().MacroByName(u"d").SetAsDateTime(
      DayAndTimeToDateTime(DateToDayNumber(2024, 12, 25), (10 * 3600 + 30 * 60) * 1000));
  check.Open();
  EXPECT_EQ(Ids(check), "1");
}

TEST_F(MacrosServer, FilterAndUpdateStatementsRunWithTheirMacros) {
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT id, name FROM &tab ORDER BY id");
  ds.SetSQLUpdate(u"UPDATE &tab SET name = :name WHERE id = :OLD_id");
  ds.SetSQLDelete(u"DELETE FROM &tab WHERE id = :OLD_id &extra");
  ds.Macros().MacroByName(u"tab").SetValue(FTable);
  ds.Macros().MacroByName(u"extra").SetValue(u"AND name = 'Ana'");
  ds.SetFilterSQL(u"id > 1");
  ds.Open();
  ASSERT_EQ(Ids(ds), "2,3");
  ds.SetValue(0, u"name", u"Bea");
  ds.DeleteRecord(1);
  ds.ApplyUpdates();
  EXPECT_EQ(Scalar(u"SELECT GROUP_CONCAT(id, name ORDER BY id) FROM " + FTable), "1O'Neil,2Bea");
}

TEST_F(MacrosServer, AChangedMacroUnpreparesTheStatement) {
  TCustomDASQL sql(&FConn);
  sql.SetSQL(u"UPDATE " + FTable + u" SET name = 'x' WHERE id = 3 &f");
  sql.Prepare();
  sql.SetSQLModified(false);
  TMacro& f = sql.Macros().MacroByName(u"f");
  f.SetValue(u"");  // unchanged: nothing happens
  EXPECT_TRUE(sql.Prepared());
  f.SetValue(u"AND name = 'nobody'");
  EXPECT_FALSE(sql.Prepared());
  EXPECT_TRUE(sql.SQLModified());
  EXPECT_EQ(sql.Macros().Count(), 1u);
  EXPECT_EQ(sql.GetFinalSQL(), u"UPDATE " + FTable + u" SET name = 'x' WHERE id = 3 AND name = 'nobody'");
  sql.Execute();
  EXPECT_EQ(sql.RowsAffected(), 0);  // the condition went to the server

  sql.Prepare();
  sql.Macros().BeginUpdate();
  f.SetValue(u"");
  EXPECT_TRUE(sql.Prepared());  // inside the bracket
  sql.Macros().EndUpdate();
  EXPECT_FALSE(sql.Prepared());
  sql.Execute();
  EXPECT_EQ(sql.RowsAffected(), 1);
  EXPECT_EQ(Scalar(u"SELECT name FROM " + FTable + u" WHERE id = 3"), "x");
}

TEST_F(MacrosServer, AnOpenDataSetRearmsOnlyForMacrosOfItsQuery) {
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT id FROM &tab ORDER BY id");
  ds.SetSQLDelete(u"DELETE FROM " + FTable + u" WHERE &cond");
  ds.Macros().MacroByName(u"tab").SetValue(FTable);
  ds.Open();
  ds.Prepare();  // a statement on the server
  ds.FTableName = FTable;
  ds.FKeyFields = u"id";
  ds.Macros().MacroByName(u"cond").SetValue(u"id = :OLD_id");
  EXPECT_TRUE(ds.Active());
  EXPECT_TRUE(ds.Prepared());
  EXPECT_FALSE(ds.FieldDefsStale());
  EXPECT_EQ(Ids(ds), "1,2,3");

  ds.Macros().MacroByName(u"TAB").SetValue(FTable + u" WHERE id < 3");
  EXPECT_FALSE(ds.Active());
  EXPECT_FALSE(ds.Prepared());
  EXPECT_TRUE(ds.FieldDefsStale());
  EXPECT_EQ(ds.FTableName, u"");
  EXPECT_EQ(ds.FKeyFields, u"");
  EXPECT_TRUE(ds.Command().SQLModified());
  EXPECT_EQ(ds.Macros().Count(), 2u);  // not scanned again
  ds.Open();
  EXPECT_EQ(Ids(ds), "1,2");

  // Closed: any macro re-arms.
  ds.Close();
  ds.SetFieldDefsStale(false);
  ds.Macros().MacroByName(u"cond").SetValue(u"1=1");
  EXPECT_TRUE(ds.FieldDefsStale());
}

}  // namespace
}  // namespace vl::test
