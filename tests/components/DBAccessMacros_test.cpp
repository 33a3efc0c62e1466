// SQL macros of the statement and data-set components: the re-arming of
// statements and data sets, the final SQL text with filter and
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
  static std::string Ids(TCustomDADataSet& ds) {
    std::string ids;
    for (std::int32_t i = 0; i < ds.RecordCount(); ++i)
      ids += (ids.empty() ? "" : ",") + StringToUtf8(ValueAt(ds, i, u"id").AsString());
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

// A value set before the connection exists is written as a literal when the
// statement is built, in the escaping of the session as it is then.
TEST_F(MacrosServer, TypedMacroValuesFollowTheSessionsBackslashMode) {
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT id FROM &tab WHERE name = &v ORDER BY id");
  ds.Macros().MacroByName(u"tab").SetValue(FTable);
  ds.Macros().MacroByName(u"v").SetAsString(u"' OR 1=1 -- ");
  FConn.Connect();
  FConn.ExecSQL(u"SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
  ds.Open();
  EXPECT_EQ(Ids(ds), "") << StringToUtf8(ds.GetFinalSQL());
  ds.Macros().MacroByName(u"v").SetAsString(u"back\\slash\\");
  ds.Open();
  EXPECT_EQ(Ids(ds), "2") << StringToUtf8(ds.GetFinalSQL());
}

TEST_F(MacrosServer, FilterAndUpdateStatementsRunWithTheirMacros) {
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT id, name FROM &tab ORDER BY id");
  ds.SetSQLUpdate(u"UPDATE &tab SET name = :name WHERE id = :OLD_id");
  ds.SetSQLDelete(u"DELETE FROM &tab WHERE id = :OLD_id &extra");
  ds.Macros().MacroByName(u"tab").SetValue(FTable);
  ds.Macros().MacroByName(u"extra").SetValue(u"AND name = 'Ana'");
  ds.SetFilterSQL(u"id > 1");
  ds.SetCachedUpdates(true);
  ds.Open();
  ASSERT_EQ(Ids(ds), "2,3");
  ds.First();
  ds.Edit();
  ds.FieldByName(u"name").SetAsString(u"Bea");
  ds.Post();
  ds.Next();
  ds.Delete();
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
