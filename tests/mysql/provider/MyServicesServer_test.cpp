// The update SQL of an edited MySQL data set, executed on the test server:
// each generated statement is compared with its text and then run through
// cached updates, and the table is checked afterwards. Also the record
// count, HANDLER, TRUNCATE, refresh, lock and the dialect object.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "mysql/protocol/SessionHelpers.h"
#include "mysql/provider/MyServicesRud.h"
#include "platform/Calendar.h"
#include "sql/MyParserRud.h"

namespace vl::test {
namespace {

// Builds a midnight DateTime from the year, month and day through the day number, with a time part
// of zero; it is used for the DATE column edit and as the base of the lock-compare times.
DateTime EncodeDate(int year, int month, int day) {
  return DayAndTimeToDateTime(DateToDayNumber(year, month, day), 0);
}

// Reads every connection setting from the environment so that FConn and the second session of the
// lock test reach the same server and database; std::stoi throws when VL_MYSQL_PORT is not a
// number.
void Configure(TMySQLConnection& c) {
  c.SetServer(S(Env("VL_MYSQL_HOST")));
  c.SetUsername(S(Env("VL_MYSQL_USER")));
  c.SetPassword(S(Env("VL_MYSQL_PASSWORD")));
  c.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
  c.SetProp(prDatabase, S(Env("VL_MYSQL_DATABASE")));
  c.SetProp(prUseUnicode, true);
}

class MyUpdateSQL : public ::testing::Test {
 protected:
  // The test-server requirement is checked before anything is configured or connected, so each
  // test starts with FConn open.
  void SetUp() override {
    VL_REQUIRE_TEST_SERVER();
    Configure(FConn);
    FConn.Connect(String());
  }

  void Exec(const String& sql) { FConn.ExecCommand(sql); }

  // The first column of the first row as text ("NULL" for none).
  String Scalar(const String& sql) {
    // Runs the query on FConn itself, so session values such as LAST_INSERT_ID() are the ones the
    // data set's statements left; no record set, an empty result and a cleared value all give
    // "NULL".
    std::unique_ptr<TCRRecordSet> rs = FConn.OpenRecordSet(sql);
    if (!rs) return u"NULL";
    std::unique_ptr<std::uint8_t[]> rec(rs->AllocRecBuf());
    rs->SetToBegin();
    rs->GetNextRecord(rec.get());
    if (rs->GetEOF()) return u"NULL";
    Variant v;
    rs->GetFieldAsVariant(rs->Fields()[0], rec.get(), v);
    return v.IsClear() ? String(u"NULL") : v.AsString();
  }

  // vl_upd: a primary key, names that need quotes, a plain column.
  void CreateTable() {
    Exec(u"DROP TABLE IF EXISTS vl_upd");
    Exec(S("CREATE TABLE vl_upd (id INT PRIMARY KEY, name VARCHAR(20), `order` INT, `order date` DATE, "
           "`peça` VARCHAR(10))"));
    Exec(u"INSERT INTO vl_upd VALUES (1, 'one', 10, '2020-01-01', 'a'), (2, 'two', 20, NULL, 'b'), "
         u"(3, NULL, 30, '2020-03-03', NULL)");
  }

  std::unique_ptr<TMyDataSet> Open(const String& sql) {
    auto ds = std::make_unique<TMyDataSet>(FConn);
    ds->SetSQL(sql);
    ds->Open();
    return ds;
  }

  // Applies the pending edits, keeping each statement text as generated.
  std::vector<String> Apply(TMyDataSet& ds) {
    std::vector<String> texts;
    TMySQLCommand& cmd = ds.Service().Updater().UpdateQuery();
    cmd.FOnExecute = [&](const String&) { texts.push_back(cmd.SQL()); };
    ds.ApplyUpdates();
    // The hook captures the local vector by reference and must be cleared before it goes out of
    // scope, or a later apply would write into a dead vector.
    cmd.FOnExecute = nullptr;
    return texts;
  }

  // The first record is read before the EOF check, so an empty result counts 0 and a three-row
  // result counts 3.
  static std::int32_t FetchedRows(TMySQLRecordSet& rs) {
    std::unique_ptr<std::uint8_t[]> rec(rs.AllocRecBuf());
    std::int32_t rows = 0;
    rs.SetToBegin();
    for (rs.GetNextRecord(rec.get()); !rs.GetEOF(); rs.GetNextRecord(rec.get())) ++rows;
    return rows;
  }

  // prRowsProcessed of the update query holds the affected rows of its most recent execution, so
  // after a one-statement apply it is that statement's count.
  std::int32_t RowsOfLastStatement(TMyDataSet& ds) {
    Variant rows;
    ds.Service().Updater().UpdateQuery().GetProp(prRowsProcessed, rows);
    return rows.AsInteger();
  }

  // One connection per test, opened in SetUp and shared by every helper.
  TMySQLConnection FConn;
};

// ---------------------------------------------------------------- write-back

struct TEditCase {
  const char* Name;
  std::function<void(TMyDataSet&)> Edit;
  // Checked at the loop as *Expected == 0, so an empty text means no statement may be executed.
  const char* Expected;     // the statement text as generated ("" : none)
  const char* CheckSQL;     // a query whose first value shows the effect
  const char* CheckValue;
};

// Record numbers are 1-based in query order, so record 2 is id 2: the first case sets name to TWO
// and id to 22, the WHERE matches the old key 2, and the check finds CONCAT(22, 'TWO') = "22TWO".
TEST_F(MyUpdateSQL, EditsAreWrittenBackByTheGeneratedStatements) {
  const TEditCase cases[] = {
      {"update of one column matches the old key",
       [](TMyDataSet& ds) { ds.Edit(2, {{u"name", Variant(String(u"TWO"))}, {u"id", Variant(std::int32_t(22))}}); },
       "UPDATE vl_upd\r\nSET\r\n  id = ?, name = ?\r\nWHERE\r\n  id = ?",
       "SELECT CONCAT(id, name) FROM vl_upd WHERE id = 22", "22TWO"},
      {"nothing changed: no statement",
       [](TMyDataSet& ds) { ds.Edit(1, {{u"name", Variant(String(u"one"))}}); }, "",
       "SELECT COUNT(*) FROM vl_upd WHERE name = 'one'", "1"},
      {"reserved words, blanks and accents are quoted",
       [](TMyDataSet& ds) {
         ds.Edit(3, {{u"order", Variant(std::int32_t(33))},
                     {u"order date", Variant(EncodeDate(2021, 4, 5))},
                     {S("peça"), Variant(S("ção"))}});
       },
       "UPDATE vl_upd\r\nSET\r\n  `order` = ?, `order date` = ?, `peça` = ?\r\nWHERE\r\n  id = ?",
       "SELECT CONCAT(`order`, ' ', `order date`, ' ', `peça`) FROM vl_upd WHERE id = 3", "33 2021-04-05 ção"},
      {"insert lists the columns set",
       [](TMyDataSet& ds) {
         ds.Append({{u"id", Variant(std::int32_t(4))}, {u"name", Variant(String(u"it's"))},
                    {u"order", Variant(std::int32_t(40))}});
       },
       "INSERT INTO vl_upd\r\n  (id, name, `order`)\r\nVALUES\r\n  (?, ?, ?)",
       "SELECT CONCAT(name, `order`) FROM vl_upd WHERE id = 4", "it's40"},
      {"delete matches the key", [](TMyDataSet& ds) { ds.Delete(1); },
       "DELETE FROM vl_upd\r\nWHERE\r\n  id = ?", "SELECT COUNT(*) FROM vl_upd WHERE id = 1", "0"},
  };
  for (const TEditCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The table is rebuilt for every case so that each edit starts from the same three rows.
    CreateTable();
    auto ds = Open(u"SELECT * FROM vl_upd ORDER BY id");
    c.Edit(*ds);
    const std::vector<String> texts = Apply(*ds);
    if (*c.Expected == 0) {
      EXPECT_TRUE(texts.empty());
    } else {
      // Exactly one statement was run and it touched exactly one row.
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0], S(c.Expected));
      EXPECT_EQ(RowsOfLastStatement(*ds), 1);
    }
    // A successful apply leaves nothing pending.
    EXPECT_FALSE(ds->UpdatesPending());
    EXPECT_EQ(Scalar(S(c.CheckSQL)), S(c.CheckValue));
  }
  Exec(u"DROP TABLE vl_upd");
}

// Without a primary key the key fields are named; a NULL old key value is
// matched with IS NULL (no parameter).
TEST_F(MyUpdateSQL, NullOldKeyIsMatchedWithIsNull) {
  Exec(u"DROP TABLE IF EXISTS vl_upd_nk");
  Exec(u"CREATE TABLE vl_upd_nk (id INT NULL, name VARCHAR(20))");
  Exec(u"INSERT INTO vl_upd_nk VALUES (NULL, 'a'), (1, 'b')");
  TMyDataSet ds(FConn);
  ds.SetSQL(u"SELECT * FROM vl_upd_nk ORDER BY id");
  // The table has no primary key, so the key column is named for the generated WHERE.
  ds.SetKeyFields(u"id");
  ds.Open();
  // ORDER BY id puts the NULL id first, so record 1 is the row (NULL, 'a'); after the apply the
  // names are b and z.
  ds.Edit(1, {{u"name", Variant(String(u"z"))}});
  // The text is inspected before the apply: the NULL old key becomes IS NULL and adds no
  // parameter.
  EXPECT_EQ(ds.GeneratedSQL(1, _stUpdate), u"UPDATE vl_upd_nk\r\nSET\r\n  name = ?\r\nWHERE\r\n  id IS NULL");
  const std::vector<String> texts = Apply(ds);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(RowsOfLastStatement(ds), 1);
  EXPECT_EQ(Scalar(u"SELECT GROUP_CONCAT(name ORDER BY name) FROM vl_upd_nk"), u"b,z");
  Exec(u"DROP TABLE vl_upd_nk");
}

// The auto-increment value comes back into the new record; it is the
// session's LAST_INSERT_ID().
TEST_F(MyUpdateSQL, InsertReadsTheAutoIncrementValueBack) {
  Exec(u"DROP TABLE IF EXISTS vl_upd_ai");
  // Starting the counter at 41 makes the read-back value distinguishable from a default of 1.
  Exec(u"CREATE TABLE vl_upd_ai (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20)) AUTO_INCREMENT = 41");
  auto ds = Open(u"SELECT * FROM vl_upd_ai");
  ds->Append({{u"name", Variant(String(u"x"))}});
  const std::vector<String> texts = Apply(*ds);
  ASSERT_EQ(texts.size(), 1u);
  // id is left out of the column list because only name was set.
  EXPECT_EQ(texts[0], u"INSERT INTO vl_upd_ai\r\n  (name)\r\nVALUES\r\n  (?)");
  EXPECT_EQ(ds->Value(1, u"id").AsString(), Scalar(u"SELECT LAST_INSERT_ID()"));
  EXPECT_EQ(ds->Value(1, u"id").AsInteger(), 41);
  Exec(u"DROP TABLE vl_upd_ai");
}

// With the row-version check an update matches the key and the TIMESTAMP
// column; once someone else changed the row it finds nothing, fails, and
// the edit stays pending.
TEST_F(MyUpdateSQL, RowVersionCheckUsesTheTimestampColumn) {
  Exec(u"DROP TABLE IF EXISTS vl_upd_ts");
  // The fixed default makes every fetched stamp '2020-01-01 00:00:00'; ON UPDATE moves a row's
  // stamp whenever the row changes.
  Exec(u"CREATE TABLE vl_upd_ts (id INT PRIMARY KEY, name VARCHAR(20), ts TIMESTAMP NOT NULL DEFAULT "
       u"'2020-01-01 00:00:00' ON UPDATE CURRENT_TIMESTAMP)");
  Exec(u"INSERT INTO vl_upd_ts (id, name) VALUES (1, 'a'), (2, 'b')");
  TMyDataSet ds(FConn);
  // Set on the service before Open, so the generated WHERE includes the TIMESTAMP column.
  ds.Service().SetProp(prCheckRowVersion, true);
  ds.SetSQL(u"SELECT * FROM vl_upd_ts ORDER BY id");
  ds.Open();
  ds.Edit(1, {{u"name", Variant(String(u"A"))}});
  ds.Delete(2);
  const std::vector<String> texts = Apply(ds);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], u"UPDATE vl_upd_ts\r\nSET\r\n  name = ?\r\nWHERE\r\n  id = ? AND ts = ?");
  EXPECT_EQ(texts[1], u"DELETE FROM vl_upd_ts\r\nWHERE\r\n  id = ? AND ts = ?");
  EXPECT_EQ(Scalar(u"SELECT GROUP_CONCAT(name) FROM vl_upd_ts"), u"A");
  // Quick refresh: the rows stamped at or after the newest stamp fetched.
  const String quick = ds.GeneratedSQL(1, _stRefreshQuick);
  EXPECT_NE(quick.find(u"ts >= '2020-01-01 00:00:00'"), String::npos) << StringToUtf8(quick);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM (" + quick + u") r"), u"1");
  // The row moves on behind the data set's back.
  Exec(u"UPDATE vl_upd_ts SET name = 'other', ts = '2021-01-01 00:00:00' WHERE id = 1");
  ds.Edit(1, {{u"name", Variant(String(u"mine"))}});
  // The zero-row update raises an exception, the edit stays pending and the server keeps the other
  // session's name.
  EXPECT_THROW(ds.ApplyUpdates(), Exception);
  EXPECT_TRUE(ds.UpdatesPending());
  EXPECT_EQ(Scalar(u"SELECT name FROM vl_upd_ts"), u"other");
  Exec(u"DROP TABLE vl_upd_ts");
}

// Several edits at once; the result is compared with a table built by hand.
// A duplicate key stops the apply at that record: what went before stays
// applied, that record and the ones after it stay pending.
TEST_F(MyUpdateSQL, CachedUpdatesEndToEndAndAFailingRecord) {
  CreateTable();
  auto ds = Open(u"SELECT * FROM vl_upd ORDER BY id");
  ds->Edit(1, {{u"name", Variant(String(u"uno"))}});
  ds->Delete(2);
  ds->Append({{u"id", Variant(std::int32_t(5))}, {u"name", Variant(String(u"five"))}});
  // Edit, delete and append are applied together in one call.
  Apply(*ds);
  Exec(u"DROP TABLE IF EXISTS vl_upd_expected");
  // LIKE copies the definition, so both tables checksum the same only when their rows are equal;
  // columns the append did not set are NULL in the hand-built row.
  Exec(u"CREATE TABLE vl_upd_expected LIKE vl_upd");
  Exec(u"INSERT INTO vl_upd_expected VALUES (1, 'uno', 10, '2020-01-01', 'a'), (3, NULL, 30, '2020-03-03', NULL), "
       u"(5, 'five', NULL, NULL, NULL)");
  // CHECKSUM TABLE returns the table name and the checksum; column index 1 is the checksum.
  auto checksum = [&](const char16_t* table) {
    std::unique_ptr<TCRRecordSet> rs = FConn.OpenRecordSet(String(u"CHECKSUM TABLE ") + table);
    std::unique_ptr<std::uint8_t[]> rec(rs->AllocRecBuf());
    rs->SetToBegin();
    rs->GetNextRecord(rec.get());
    Variant v;
    rs->GetFieldAsVariant(rs->Fields()[1], rec.get(), v);
    return v.AsString();
  };
  EXPECT_EQ(checksum(u"vl_upd"), checksum(u"vl_upd_expected"));

  ds->Append({{u"id", Variant(std::int32_t(6))}, {u"name", Variant(String(u"six"))}});
  // id 3 already exists: 6 is inserted, 3 fails with a key violation and 7 is never attempted,
  // which gives "1,3,5,6".
  ds->Append({{u"id", Variant(std::int32_t(3))}, {u"name", Variant(String(u"dup"))}});
  ds->Append({{u"id", Variant(std::int32_t(7))}, {u"name", Variant(String(u"seven"))}});
  try {
    ds->ApplyUpdates();
    FAIL() << "the duplicate key was accepted";
  } catch (const EMyError& e) {
    EXPECT_TRUE(e.IsKeyViolation());
  }
  EXPECT_EQ(Scalar(u"SELECT GROUP_CONCAT(id ORDER BY id) FROM vl_upd"), u"1,3,5,6");
  EXPECT_TRUE(ds->UpdatesPending());
  // The pending appends are 3 and 7 at the end, so RecordCount() - 1 is the duplicate; the next
  // apply inserts only 7.
  ds->Delete(ds->RecordCount() - 1);  // the duplicate goes
  Apply(*ds);
  EXPECT_FALSE(ds->UpdatesPending());
  EXPECT_EQ(Scalar(u"SELECT GROUP_CONCAT(id ORDER BY id) FROM vl_upd"), u"1,3,5,6,7");
  Exec(u"DROP TABLE vl_upd_expected");
  Exec(u"DROP TABLE vl_upd");
}

// ---------------------------------------------------------------- refresh and lock

TEST_F(MyUpdateSQL, RefreshReadsTheRowAgain) {
  CreateTable();
  auto ds = Open(u"SELECT id, name FROM vl_upd ORDER BY id");
  // Columns are aliased _0, _1 in select order and the row is found by its key.
  EXPECT_EQ(ds->GeneratedSQL(2, _stRefresh), u"SELECT id AS _0, name AS _1 FROM vl_upd\r\nWHERE\r\n  id = ?");
  Exec(u"UPDATE vl_upd SET name = 'changed' WHERE id = 2");
  ds->RefreshRecord(2);
  EXPECT_EQ(ds->Value(2, u"name").AsString(), u"changed");
  // A refresh changes the record buffer without creating a pending update.
  EXPECT_FALSE(ds->UpdatesPending());
  // Check-deleted lists the keys of the query's rows.
  const String check = ds->GeneratedSQL(1, _stRefreshCheckDeleted);
  // Lists the keys of all rows of the query; all three ids are present, so the count is 3.
  EXPECT_EQ(check, u"SELECT vl_upd.id FROM vl_upd ORDER BY vl_upd.id");
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM (" + check + u") k"), u"3");
  // A quick refresh needs a TIMESTAMP column.
  try {
    // This query has no TIMESTAMP column, so generating a quick refresh throws the quoted message.
    ds->GeneratedSQL(1, _stRefreshQuick);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Timestamp field required");
  }
  Exec(u"DELETE FROM vl_upd WHERE id = 2");
  // The row is gone on the server, so refreshing it throws.
  EXPECT_THROW(ds->RefreshRecord(2), Exception);
  Exec(u"DROP TABLE vl_upd");
}

TEST_F(MyUpdateSQL, ImmediateLockHoldsTheRowAgainstASecondSession) {
  CreateTable();
  auto ds = Open(u"SELECT * FROM vl_upd ORDER BY id");
  EXPECT_EQ(ds->GeneratedSQL(2, _stLock), u"SELECT * FROM vl_upd\r\nWHERE\r\n  id = ?\r\nFOR UPDATE");
  // A FOR UPDATE row lock lasts until the transaction ends, here at the Rollback.
  FConn.GetInternalTransaction()->StartTransaction();
  ds->LockRecord(2);
  TMySQLConnection other;
  Configure(other);
  other.Connect(String());
  // NOWAIT makes the second session fail at once on the locked row instead of waiting for it.
  EXPECT_THROW(other.ExecCommand(u"SELECT * FROM vl_upd WHERE id = 2 FOR UPDATE NOWAIT"), EMyError);
  other.ExecCommand(u"SELECT * FROM vl_upd WHERE id = 1 FOR UPDATE NOWAIT");  // another row is free
  FConn.GetInternalTransaction()->Rollback();
  // After the rollback the same row can be locked by the other session.
  other.ExecCommand(u"SELECT * FROM vl_upd WHERE id = 2 FOR UPDATE NOWAIT");
  // Delayed: a shared lock.
  ds->Service().SetProp(prLockRecordType, std::int32_t(ilrDelayed));
  EXPECT_EQ(ds->GeneratedSQL(2, _stLock), u"SELECT * FROM vl_upd\r\nWHERE\r\n  id = ?\r\nLOCK IN SHARE MODE");
  ds->LockRecord(2);
  // The row changed since it was read: the lock reports it.
  Exec(u"UPDATE vl_upd SET name = 'x' WHERE id = 2");
  // The row's name no longer matches the data set's copy, so the lock reports the change by
  // throwing.
  EXPECT_THROW(ds->LockRecord(2), Exception);
  Exec(u"DROP TABLE vl_upd");
}

// ---------------------------------------------------------------- whole-query statements

TEST_F(MyUpdateSQL, RecordCountEqualsTheRowsFetched) {
  Exec(u"DROP TABLE IF EXISTS vl_upd_cnt");
  Exec(u"CREATE TABLE vl_upd_cnt (a INT, b INT)");
  Exec(u"INSERT INTO vl_upd_cnt VALUES (1, 1), (1, 2), (2, 2), (NULL, 3), (NULL, 4), (3, NULL)");
  struct TCountCase {
    const char16_t* SQL;
    const char16_t* Expected;  // the count statement, when checked as text
  };
  // A nullptr text means only the count's result is checked, not its wording; ORDER BY is dropped,
  // while LIMIT and DISTINCT are wrapped in a subquery.
  const TCountCase cases[] = {
      {u"SELECT a FROM vl_upd_cnt ORDER BY a", u"SELECT COUNT(*) FROM vl_upd_cnt"},
      {u"SELECT a FROM vl_upd_cnt LIMIT 5", u"SELECT COUNT(*) FROM (SELECT a FROM vl_upd_cnt LIMIT 5) q"},
      {u"SELECT DISTINCT a FROM vl_upd_cnt", u"SELECT COUNT(*) FROM (SELECT DISTINCT a FROM vl_upd_cnt) q"},
      {u"SELECT DISTINCT a, b > 1 AS big FROM vl_upd_cnt", nullptr},
      {u"SELECT a, COUNT(*) FROM vl_upd_cnt GROUP BY a", nullptr},
      {u"SELECT a FROM vl_upd_cnt GROUP BY a HAVING COUNT(*) > 1", nullptr},
      {u"SELECT a FROM vl_upd_cnt UNION SELECT b FROM vl_upd_cnt", nullptr},
      {u"SELECT x.a FROM (SELECT a FROM vl_upd_cnt LIMIT 4) x ORDER BY 1",
       u"SELECT COUNT(*) FROM (SELECT a FROM vl_upd_cnt LIMIT 4) x"},
      {u"SELECT 1", nullptr},
  };
  for (const TCountCase& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.SQL));
    auto ds = Open(c.SQL);
    const String count = ds->Service().SQLGenerator().GenerateRecCountSQL(false);
    if (c.Expected != nullptr) {
      EXPECT_EQ(count, c.Expected);
    }
    // Whatever the statement, the count must match the rows fetched: for example DISTINCT a over
    // 1, 1, 2, NULL, NULL, 3 gives 4 rows, and HAVING COUNT(*) > 1 keeps only 1 and NULL, giving
    // 2.
    EXPECT_EQ(ds->Service().GetRecCount(), FetchedRows(ds->RecordSet())) << StringToUtf8(count);
  }
  Exec(u"DROP TABLE vl_upd_cnt");
}

TEST_F(MyUpdateSQL, TableHandlerAndTruncateStatements) {
  Exec(u"DROP TABLE IF EXISTS `vl upd order`");
  Exec(u"CREATE TABLE `vl upd order` (id INT PRIMARY KEY, `order` INT)");
  Exec(u"INSERT INTO `vl upd order` VALUES (1, 1), (2, 2), (3, 3)");
  auto ds = Open(u"SELECT * FROM `vl upd order`");
  TCustomMySQLGenerator& gen = ds->Service().SQLGenerator();
  // A separate record set with prFetchAll reads every row, so RecordCount is the full result size.
  auto rows = [&](const String& sql) {
    TMySQLRecordSet rs;
    rs.SetConnection(&FConn);
    rs.SetSQL(sql);
    rs.SetProp(prFetchAll, true);
    rs.Open();
    return rs.RecordCount();
  };
  gen.FLimit = 2;
  gen.FOffset = 1;
  // FOffset 1 and FLimit 2 become LIMIT 1, 2 (offset first); of three rows that leaves 2.
  String sql = gen.GenerateTableSQL(u"vl upd order", u"`order` DESC");
  EXPECT_EQ(sql, u"SELECT * FROM `vl upd order` ORDER BY `order` DESC LIMIT 1, 2");
  EXPECT_EQ(rows(sql), 2);
  gen.FUseHandler = true;
  // With FLimit -1 the handler read gets LIMIT 0, 2147483647, the largest int32; the index text is
  // trimmed of its blanks.
  gen.FLimit = -1;
  gen.FOffset = 0;
  gen.FHandlerIndex = u" `PRIMARY` = (2) ";
  sql = gen.GenerateTableSQL(u"vl upd order", String());
  EXPECT_EQ(sql, u"HANDLER `vl upd order` OPEN; HANDLER `vl upd order` READ `PRIMARY` = (2) LIMIT 0, 2147483647; "
                 u"HANDLER `vl upd order` CLOSE");
  {
    TMySQLCommand cmd;
    cmd.SetConnection(&FConn);
    cmd.SetSQL(sql);
    cmd.FRequestResultset = true;
    cmd.Execute();
    std::int32_t fetched = 0;
    // The text holds three statements; each result is visited in turn, and only those with a
    // result set are counted, so the READ of key 2 gives 1 row.
    for (bool more = true; more; more = cmd.OpenNextResult())
      if (PMYSQL_RES res = cmd.SQLResult())
        while (FConn.MySQLAPI().mysql_fetch_row(res) != nullptr) ++fetched;
    cmd.Close();
    EXPECT_EQ(fetched, 1);
  }
  // A bare index name reads from FIRST.
  gen.FHandlerIndex = u"`PRIMARY`";
  EXPECT_EQ(gen.GenerateTableSQL(u"vl upd order", String()),
            u"HANDLER `vl upd order` OPEN; HANDLER `vl upd order` READ `PRIMARY` FIRST LIMIT 0, 2147483647; "
            u"HANDLER `vl upd order` CLOSE");
  // The handler is turned off so the lock and write-back below use ordinary statements.
  gen.FUseHandler = false;
  // A table name with a blank in the lock and the write-back statements.
  EXPECT_EQ(ds->GeneratedSQL(1, _stLock), u"SELECT * FROM `vl upd order`\r\nWHERE\r\n  id = ?\r\nFOR UPDATE");
  EXPECT_NO_THROW(ds->LockRecord(1));
  ds->Edit(1, {{u"order", Variant(std::int32_t(7))}});
  EXPECT_EQ(Apply(*ds), (std::vector<String>{u"UPDATE `vl upd order`\r\nSET\r\n  `order` = ?\r\nWHERE\r\n  id = ?"}));
  EXPECT_EQ(Scalar(u"SELECT `order` FROM `vl upd order` WHERE id = 1"), u"7");
  sql = gen.GenerateEmptyTableSQL(u"vl upd order");
  EXPECT_EQ(sql, u"TRUNCATE TABLE `vl upd order`");
  // The data set is closed before the table it reads is truncated.
  ds->Close();
  Exec(sql);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM `vl upd order`"), u"0");
  Exec(u"DROP TABLE `vl upd order`");
}

// Column defaults from the catalogue; number ranges by column type.
TEST_F(MyUpdateSQL, DefaultsAndNumberRanges) {
  Exec(u"DROP TABLE IF EXISTS vl_upd_def");
  // Defaults cover a doubled quote, a BOOL, CURRENT_TIMESTAMP, a DECIMAL and a column without one;
  // n and u have no default.
  Exec(u"CREATE TABLE vl_upd_def (id INT PRIMARY KEY, s VARCHAR(10) DEFAULT 'it''s', flag BOOL DEFAULT 0, "
       u"t TIMESTAMP DEFAULT CURRENT_TIMESTAMP, d DECIMAL(5,2) DEFAULT 1.50, n INT, u TINYINT UNSIGNED)");
  TMyDataSet ds(FConn);
  ds.SetSQL(u"SELECT * FROM vl_upd_def");
  ds.SetDefaultValues(true);
  ds.SetNumberRange(true);
  ds.Open();
  // The doubled quote of 'it''s' is undone, BOOL DEFAULT 0 becomes "False" and CURRENT_TIMESTAMP
  // becomes "Now".
  EXPECT_EQ(ds.Field(u"s")->FDefaultExpr, u"it's");
  EXPECT_EQ(ds.Field(u"flag")->FDefaultExpr, u"False");
  EXPECT_EQ(ds.Field(u"t")->FDefaultExpr, u"Now");
  EXPECT_EQ(ds.Field(u"d")->FDefaultExpr, u"1.50");
  EXPECT_TRUE(ds.Field(u"n")->FDefaultExpr.empty());
  const auto& ranges = ds.Service().NumberRanges();
  ASSERT_TRUE(ranges.count(u"n"));
  EXPECT_EQ(ranges.at(u"n").Min, -2147483648.0);
  EXPECT_EQ(ranges.at(u"n").Max, 2147483647.0);
  // DECIMAL(5,2) has three integer digits and two decimals, so the range is -999.99 to 999.99.
  EXPECT_DOUBLE_EQ(ranges.at(u"d").Max, 999.99);
  EXPECT_DOUBLE_EQ(ranges.at(u"d").Min, -999.99);
  EXPECT_EQ(ranges.at(u"u").Max, 255);
  ds.Close();
  Exec(u"DROP TABLE vl_upd_def");
}

// The catalogue is asked about the table by its exact name: a line break in
// it adds no condition.
TEST_F(MyUpdateSQL, DefaultsOfTablesWithOddNames) {
  // The second name has table_name after a line break; the single default 'x' shows the catalogue
  // query took the whole name as one value.
  for (const String& name : {String(u"vl upd\ndef"), String(u"vl_upd_def\ntable_name")}) {
    const String quoted = u"`" + name + u"`";
    Exec(u"DROP TABLE IF EXISTS " + quoted);
    Exec(u"CREATE TABLE " + quoted + u" (id INT PRIMARY KEY, s VARCHAR(10) DEFAULT 'x')");
    TMyDataSet ds(FConn);
    ds.SetSQL(u"SELECT * FROM " + quoted);
    ds.SetDefaultValues(true);
    ds.Open();
    EXPECT_EQ(ds.Field(u"s")->FDefaultExpr, u"x") << StringToUtf8(name);
    ds.Close();
    Exec(u"DROP TABLE " + quoted);
  }
}

// ---------------------------------------------------------------- pure parts

TEST(MySQLInfo, QuotingAndNames) {
  const TMySQLInfo& info = MySQLInfo();
  struct TQuoteCase {
    const char* In;
    bool NeedsQuotes;
    const char* Quoted;
  };
  // Quote always adds backquotes, even where none are needed; the keyword check ignores case, an
  // inner backquote is doubled, a leading digit, $ or accent needs quotes while an inner $ does
  // not, and text already in backquotes or double quotes is returned as it is.
  const TQuoteCase cases[] = {
      {"name", false, "`name`"},        {"order", true, "`order`"},       {"ORDER", true, "`ORDER`"},
      {"order date", true, "`order date`"}, {"1st", true, "`1st`"},    {"peça", true, "`peça`"},
      {"a`b", true, "`a``b`"},          {"$x_1", true, "`$x_1`"},         {"x$1", false, "`x$1`"},
      {"status", false, "`status`"},    {"`q`", true, "`q`"},            {"\"dq\"", true, "\"dq\""},
  };
  for (const TQuoteCase& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(info.QuotesNeeded(S(c.In)), c.NeedsQuotes);
    EXPECT_EQ(info.Quote(S(c.In)), S(c.Quoted));
    // Quoting and unquoting again gives back the plain name, or the unquoted form when the input
    // was already quoted.
    EXPECT_EQ(info.UnQuote(info.Quote(S(c.In))), info.IsQuoted(S(c.In)) ? info.UnQuote(S(c.In)) : S(c.In));
  }
  EXPECT_EQ(info.UnQuote(u"'it''s'"), u"it's");
  EXPECT_TRUE(info.IsCursorSQLType(lxSHOW));
  String db, obj;
  // The split keeps the quotes of each part; a name without a dot leaves the database part empty.
  info.SplitObjectName(u"`my-db`.`it's`", db, obj);
  EXPECT_EQ(db, u"`my-db`");
  EXPECT_EQ(obj, u"`it's`");
  info.SplitObjectName(u"t", db, obj);
  EXPECT_TRUE(db.empty());
  std::vector<String> list;
  // Semicolons and commas both separate, blanks are trimmed, empty entries are dropped and
  // backquotes are removed.
  info.NamesToList(u" a; `b c` ,, d ", list);
  EXPECT_EQ(list, (std::vector<String>{u"a", u"b c", u"d"}));
  EXPECT_EQ(info.NamesFromList({u"a", u"b c", u"order"}), u"a, `b c`, `order`");
}

TEST(MyUpdater, LockCompareToleratesMilliseconds) {
  const DateTime noon = EncodeDate(2020, 1, 1);
  // Each value is twelve hours plus ms milliseconds after midnight, as a fraction of a day of
  // 86400000 ms.
  auto at = [&](int ms) { return Variant(DateTime{noon.Value + (12 * 3600000.0 + ms) / 86400000.0}); };
  // 400 and 900 ms fall in the same second and compare equal; 900 and 1100 fall in different
  // seconds and do not.
  EXPECT_TRUE(TCustomMyDataSetUpdater::LockCompare(at(400), at(900)));
  EXPECT_FALSE(TCustomMyDataSetUpdater::LockCompare(at(900), at(1100)));
  EXPECT_TRUE(TCustomMyDataSetUpdater::LockCompare(Variant(std::int32_t(1)), Variant(std::int32_t(1))));
  // An empty value never matches a set one.
  EXPECT_FALSE(TCustomMyDataSetUpdater::LockCompare(Variant(), Variant(std::int32_t(1))));
}

TEST(MyNumberRange, ByColumnType) {
  struct TRangeCase {
    std::uint8_t Type;
    bool Unsigned;
    TDataType DataType;
    std::int32_t Length, Scale;
    std::optional<std::pair<double, double>> Range;
  };
  const TRangeCase cases[] = {
      {MYSQL_TYPE_TINY, false, dtInt8, 4, 0, std::pair{-128.0, 127.0}},
      {MYSQL_TYPE_TINY, true, dtUInt8, 3, 0, std::pair{0.0, 255.0}},
      {MYSQL_TYPE_SHORT, false, dtInt16, 6, 0, std::pair{-32768.0, 32767.0}},
      {MYSQL_TYPE_INT24, true, dtInt32, 8, 0, std::pair{0.0, 16777215.0}},
      {MYSQL_TYPE_LONG, false, dtInt32, 11, 0, std::pair{-2147483648.0, 2147483647.0}},
      {MYSQL_TYPE_LONG, true, dtInt32, 10, 0, std::pair{0.0, 0.0}},
      {MYSQL_TYPE_LONGLONG, false, dtInt64, 20, 0, std::nullopt},
      {MYSQL_TYPE_YEAR, true, dtWord, 2, 0, std::pair{0.0, 99.0}},
      {MYSQL_TYPE_YEAR, true, dtWord, 4, 0, std::pair{0.0, 2155.0}},
      {MYSQL_TYPE_NEWDECIMAL, false, dtBCD, 12, 2, std::pair{-99999999.99, 99999999.99}},
      {MYSQL_TYPE_VAR_STRING, false, dtString, 10, 0, std::nullopt},
  };
  for (const TRangeCase& c : cases) {
    SCOPED_TRACE(int(c.Type));
    // A bare field description, with its type members set by hand and no record set behind it.
    TMySQLFieldDesc f(nullptr);
    f.FMySQLType = c.Type;
    f.FIsUnsigned = c.Unsigned;
    f.SetDataType(c.DataType);
    f.FDBLength = c.Length;
    f.FDBScale = c.Scale;
    // YEAR(2) gives 0 to 99 and YEAR(4) gives 0 to 2155; the decimal case pairs length 12 with
    // eight integer digits and two decimals.
    const auto range = NumberRangeOf(f);
    ASSERT_EQ(range.has_value(), c.Range.has_value());
    if (!range) continue;
    EXPECT_DOUBLE_EQ(range->Min, c.Range->first);
    EXPECT_DOUBLE_EQ(range->Max, c.Range->second);
  }
}

}  // namespace
}  // namespace vl::test
