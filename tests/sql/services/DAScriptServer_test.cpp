// Scripts run on the test server through TDAScript: the same script gives the
// same tables and routines as the standard command-line client; files with a
// byte-order mark, or well-formed UTF-8 without one, store the right bytes
// over a latin1 connection, and a script's bytes reach the server unchanged
// whatever the connection's set, read by the script's own SET NAMES; each error
// action, with and without batches, seen through the rows of a log table; a
// break during long statements; macros and parameter values in statements.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "mysql/protocol/SessionHelpers.h"
#include "mysql/services/MyScriptProcessorRud.h"

namespace vl::test {
namespace {

void Configure(TMySQLConnection& c, bool unicode) {
  c.SetServer(S(Env("VL_MYSQL_HOST")));
  c.SetUsername(S(Env("VL_MYSQL_USER")));
  c.SetPassword(S(Env("VL_MYSQL_PASSWORD")));
  c.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
  c.SetProp(prDatabase, S(Env("VL_MYSQL_DATABASE")));
  c.SetProp(prUseUnicode, unicode);
}

// The first column of every row of a statement, as the server's bytes.
std::vector<std::string> Column(TMySQLConnection& c, const String& sql, std::uint32_t column = 0) {
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  cmd.SetSQL(sql);
  cmd.FRequestResultset = true;
  cmd.Execute();
  std::vector<std::string> values;
  TMySQLAPI& api = c.MySQLAPI();
  if (PMYSQL_RES res = cmd.SQLResult()) {
    while (PMYSQL_ROW row = api.mysql_fetch_row(res))
      values.push_back(api._mysql_fetch_value_is_null(row, column) ? "NULL"
                                                                      : api._mysql_fetch_value_str(row, column));
  }
  cmd.Close();
  return values;
}

std::string Joined(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) out += v + ",";
  return out;
}

std::string TempFile(const std::string& name, const std::string& bytes) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

class ScriptServer : public ::testing::Test {
 protected:
  void SetUp() override {
    VL_REQUIRE_TEST_SERVER();
    Configure(FConn, true);
    FConn.Connect(String());
    FScript.SetConnection(&FConn);
  }
  void Exec(const String& sql) { FConn.ExecCommand(sql); }
  // Each test has a log table of its own: ctest runs them side by side.
  String LogTable() const {
    return u"vl_script_log_" + S(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void NewLog() {
    Exec(u"DROP TABLE IF EXISTS " + LogTable());
    Exec(u"CREATE TABLE " + LogTable() + u" (n INT)");
  }
  // The script with "vl_script_log" naming this test's table.
  String WithLog(String sql) const {
    for (std::size_t at = 0; (at = sql.find(u"vl_script_log", at)) != String::npos; at += LogTable().size())
      sql.replace(at, 13, LogTable());
    return sql;
  }
  std::string Log() { return Joined(Column(FConn, u"SELECT n FROM " + LogTable() + u" ORDER BY n")); }

  TMySQLConnection FConn;
  TDAScript FScript{&TMyScriptProcessor::Create};
};

// Routines, triggers, views, DELIMITER blocks (also "/" as delimiter) and
// executable comments, valid for the command-line client too.
constexpr char kScript[] = R"(-- objects of the comparison
DROP VIEW IF EXISTS vl_script_v;
DROP TABLE IF EXISTS vl_script_t;
/*!40101 SET @saved_cs_client = @@character_set_client */;
CREATE TABLE vl_script_t (id INT PRIMARY KEY, v VARCHAR(40), n INT) /*!40101 ENGINE=InnoDB */;
/*!40000 ALTER TABLE vl_script_t DISABLE KEYS */;
INSERT INTO vl_script_t VALUES (1, 'a;b', 10), (2, 'it''s', 20);
INSERT INTO vl_script_t VALUES (3, "dq;\"", 30); # trailing comment
/*!40000 ALTER TABLE vl_script_t ENABLE KEYS */;
DROP PROCEDURE IF EXISTS vl_script_p;
DROP FUNCTION IF EXISTS vl_script_f;
DELIMITER $$
CREATE PROCEDURE vl_script_p(IN k INT)
BEGIN
  DECLARE x INT DEFAULT 0;
  SET x = CASE WHEN k > 1 THEN k ELSE 0 END;
  CASE k WHEN 5 THEN SET x = x + 1; ELSE SET x = x + 2; END CASE;
  IF x > 0 THEN
    INSERT INTO vl_script_t VALUES (100 + k, 'proc;', x);
  END IF;
END$$
DELIMITER /
CREATE FUNCTION vl_script_f(a INT) RETURNS INT DETERMINISTIC
BEGIN
  RETURN a + 1;
END
/
DELIMITER ;;
CREATE TRIGGER vl_script_tr BEFORE INSERT ON vl_script_t FOR EACH ROW BEGIN
  IF NEW.n IS NULL THEN SET NEW.n = 0; END IF;
  SET NEW.v = CONCAT(NEW.v, '!');
END ;;
DELIMITER ;
/*!50003 CREATE*/ /*!50003 TRIGGER vl_script_tr2 BEFORE UPDATE ON vl_script_t FOR EACH ROW SET NEW.n = NEW.n + 1 */;
/*!50001 CREATE VIEW vl_script_v AS SELECT id, v FROM vl_script_t WHERE id > 1 */;
CALL vl_script_p(5);
INSERT INTO vl_script_t (id, v) VALUES (vl_script_f(6), NULL), (8, 'x');
UPDATE vl_script_t SET v = CONCAT(v, '?') WHERE id < 3;
)";

struct Snapshot {
  std::vector<std::string> Values;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(TMySQLConnection& c) {
  Snapshot s;
  s.Values.push_back(Joined(Column(c, u"CHECKSUM TABLE vl_script_t", 1)));
  s.Values.push_back(Joined(Column(c, u"SELECT CONCAT_WS('|', id, v, n) FROM vl_script_t ORDER BY id")));
  s.Values.push_back(Joined(Column(c, u"SHOW CREATE PROCEDURE vl_script_p", 2)));
  s.Values.push_back(Joined(Column(c, u"SHOW CREATE FUNCTION vl_script_f", 2)));
  s.Values.push_back(Joined(Column(c, u"SHOW CREATE TRIGGER vl_script_tr", 2)));
  s.Values.push_back(Joined(Column(c, u"SHOW CREATE TRIGGER vl_script_tr2", 2)));
  s.Values.push_back(Joined(Column(c, u"SHOW CREATE VIEW vl_script_v", 1)));
  return s;
}

TEST_F(ScriptServer, SameResultAsTheCommandLineClient) {
  const std::string file = TempFile("vl_script_compare.sql", kScript);
  const std::string command = "mariadb --no-defaults --comments -h" + Env("VL_MYSQL_HOST") + " -P" +
                              Env("VL_MYSQL_PORT") + " -u" + Env("VL_MYSQL_USER") + " -p" +
                              Env("VL_MYSQL_PASSWORD") + " " + Env("VL_MYSQL_DATABASE") + " < " + file;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Snapshot byClient = Take(FConn);
  ASSERT_NE(byClient.Values[1], "");
  Exec(u"DROP VIEW vl_script_v");
  Exec(u"DROP TABLE vl_script_t");
  Exec(u"DROP PROCEDURE vl_script_p");
  Exec(u"DROP FUNCTION vl_script_f");

  std::int64_t rows = -1;
  for (bool batches : {false, true}) {
    FScript.SetUseOptimization(batches);
    FScript.ExecuteFile(file);
    EXPECT_EQ(Take(FConn), byClient) << "batches " << batches;
    if (rows < 0) rows = FScript.RowsAffected();
    EXPECT_EQ(FScript.RowsAffected(), rows) << "batches " << batches;
  }
  EXPECT_GE(rows, 7);
}

TEST_F(ScriptServer, ByteOrderMarkOverALatin1Connection) {
  Exec(u"DROP TABLE IF EXISTS vl_script_bom");
  Exec(u"CREATE TABLE vl_script_bom (k INT, l VARCHAR(20) CHARACTER SET latin1, u VARCHAR(20) CHARACTER SET utf8mb4)");
  TMySQLConnection latin1;
  Configure(latin1, false);
  latin1.Connect(String());
  ASSERT_FALSE(latin1.UseUnicode());
  const std::string before = Joined(Column(latin1, u"SELECT @@character_set_client"));
  ASSERT_EQ(before, "latin1,");
  FScript.SetConnection(&latin1);
  const String statement = S("INSERT INTO vl_script_bom VALUES (%d, 'ação', 'ação Ж');");
  std::string utf16;
  for (char16_t ch : String(u"\uFEFF") + Format(statement, {2})) {
    utf16.push_back(char(ch & 0xFF));
    utf16.push_back(char(ch >> 8));
  }
  const std::pair<int, std::string> files[] = {
      {1, "\xEF\xBB\xBF" + StringToUtf8(Format(statement, {1}))},
      {2, utf16},
  };
  for (const auto& [k, bytes] : files) {
    FScript.ExecuteFile(TempFile("vl_script_bom.sql", bytes));
    const String where = Format(u" FROM vl_script_bom WHERE k = %d", {k});
    EXPECT_EQ(Column(latin1, u"SELECT HEX(l)" + where), std::vector<std::string>{"61E7E36F"}) << k;
    EXPECT_EQ(Column(latin1, u"SELECT HEX(u)" + where), std::vector<std::string>{"61C3A7C3A36F20D096"}) << k;
    // The connection and the session are back where they were.
    EXPECT_FALSE(latin1.UseUnicode());
    EXPECT_FALSE(latin1.IsUtf8());
    EXPECT_EQ(Joined(Column(latin1, u"SELECT @@character_set_client")), before);
  }
  // Without a mark, well-formed UTF-8 is read as UTF-8; anything else is in
  // the 8-bit code page and nothing switches.
  FScript.ExecuteFile(TempFile("vl_script_bom.sql", StringToUtf8(Format(statement, {3}))));
  EXPECT_EQ(Column(latin1, u"SELECT HEX(u) FROM vl_script_bom WHERE k = 3"),
            std::vector<std::string>{"61C3A7C3A36F20D096"});
  FScript.ExecuteFile(TempFile("vl_script_bom.sql", "INSERT INTO vl_script_bom VALUES (4, 'a\xE7\xE3o', NULL);"));
  EXPECT_EQ(Column(latin1, u"SELECT HEX(l) FROM vl_script_bom WHERE k = 4"), std::vector<std::string>{"61E7E36F"});
  EXPECT_EQ(Joined(Column(latin1, u"SELECT @@character_set_client")), before);
  FScript.SetConnection(&FConn);
}

// A script's statements reach the server as the bytes of the file, whatever
// the connection's own set, and its SET NAMES tells the server what they
// are; the run ends with the connection's set again.
TEST_F(ScriptServer, ScriptBytesReadByTheScriptsSetNames) {
  Exec(u"DROP TABLE IF EXISTS vl_script_names");
  Exec(u"CREATE TABLE vl_script_names (k INT, l VARCHAR(20) CHARACTER SET latin1, u VARCHAR(20) CHARACTER SET utf8mb4)");
  TMySQLConnection latin1;
  Configure(latin1, false);
  latin1.Connect(String());
  struct Case {
    TMySQLConnection* Connection;
    std::string Script;
    const char* Column;
    const char* Hex;
  } const cases[] = {
      // A UTF-8 script naming utf8mb4 (4-byte characters) over a latin1 connection.
      {&latin1, "/*!40101 SET NAMES utf8mb4 */;\nINSERT INTO vl_script_names VALUES (1, NULL, 'a\xF0\x9F\x98\x80');",
       "u", "61F09F9880"},
      // An 8-bit script naming latin1 over a utf8 connection.
      {&FConn, "SET NAMES latin1;\nINSERT INTO vl_script_names VALUES (2, 'a\xE7\xE3o', NULL);", "l", "61E7E36F"},
      // The 'utf8mb4' of a quoted name, behind a comment.
      {&latin1, "-- names\nSET NAMES 'utf8mb4' COLLATE 'utf8mb4_bin';\nINSERT INTO vl_script_names VALUES (3, NULL, "
                "'\xC3\xA7\xF0\x9F\x98\x80');",
       "u", "C3A7F09F9880"},
  };
  for (const Case& c : cases) {
    const std::string before = Joined(Column(*c.Connection, u"SELECT @@character_set_client"));
    const bool wasUtf8 = c.Connection->IsUtf8();
    FScript.SetConnection(c.Connection);
    FScript.ExecuteFile(TempFile("vl_script_names.sql", c.Script));
    const std::string where = " FROM vl_script_names WHERE k = " + c.Script.substr(c.Script.find("VALUES (") + 8, 1);
    EXPECT_EQ(Column(*c.Connection, S(std::string("SELECT HEX(") + c.Column + ")" + where)),
              std::vector<std::string>{c.Hex})
        << c.Script;
    EXPECT_EQ(Joined(Column(*c.Connection, u"SELECT @@character_set_client")), before) << c.Script;
    EXPECT_EQ(c.Connection->IsUtf8(), wasUtf8) << c.Script;
  }
  FScript.SetConnection(&FConn);
}

constexpr char16_t kLogScript[] =
    u"INSERT INTO vl_script_log VALUES (1);\n"
    u"INSERT INTO vl_script_nosuch VALUES (0);\n"
    u"INSERT INTO vl_script_log VALUES (2);\n"
    u"INSERT INTO vl_script_log VALUES (3)";

TEST_F(ScriptServer, ErrorActions) {
  struct Row {
    std::optional<TErrorAction> Action;  // none: no handler
    bool Handler = false;                // an application exception handler is installed
    bool Raises;
    std::string Log;
  } rows[] = {
      {std::nullopt, false, true, "1,"}, {eaAbort, false, false, "1,"},   {eaFail, false, true, "1,"},
      {eaException, false, true, "1,"},  {eaException, true, false, "1,2,3,"}, {eaContinue, false, false, "1,2,3,"},
  };
  for (bool batches : {false, true}) {
    for (const Row& row : rows) {
      NewLog();
      FScript.SetSQL(WithLog(kLogScript));
      const auto failedAt = std::int64_t(FScript.SQL().find(u"INSERT INTO vl_script_nosuch"));
      FScript.SetUseOptimization(batches);
      std::vector<String> failed;
      std::vector<String> handled;
      FScript.FOnError = nullptr;
      if (row.Action)
        FScript.FOnError = [&](TDAScript& sender, Exception&, const String& sql, TErrorAction& action) {
          EXPECT_EQ(sender.ErrorOffset(), failedAt);  // where the failed statement starts
          failed.push_back(sql);
          action = *row.Action;
        };
      if (row.Handler) TDAScript::ApplicationHandleException = [&](Exception& e) { handled.push_back(e.Message()); };
      bool raised = false;
      try {
        FScript.Execute();
      } catch (const EMyError& e) {
        raised = true;
        EXPECT_EQ(e.ErrorCode(), 1146);
      }
      TDAScript::ApplicationHandleException = nullptr;
      const std::string label = "batches " + std::to_string(batches) + " action " +
                                std::to_string(row.Action ? int(*row.Action) : -1);
      EXPECT_EQ(raised, row.Raises) << label;
      EXPECT_EQ(Log(), row.Log) << label;
      if (raised) {
        EXPECT_EQ(FScript.ErrorOffset(), failedAt) << label;
      }
      if (row.Action) {
        EXPECT_EQ(failed, std::vector<String>{u"INSERT INTO vl_script_nosuch VALUES (0)"}) << label;
      }
      EXPECT_EQ(handled.size(), row.Handler ? 1u : 0u) << label;
    }
  }
}

TEST_F(ScriptServer, StatementByStatementAndTheList) {
  NewLog();
  FScript.SetSQL(WithLog(u"INSERT INTO vl_script_log VALUES (1);\nINSERT INTO vl_script_log VALUES (2)"));
  EXPECT_TRUE(FScript.ExecuteNext());
  EXPECT_EQ(Log(), "1,");
  EXPECT_TRUE(FScript.ExecuteNext());
  EXPECT_EQ(Log(), "1,2,");
  EXPECT_FALSE(FScript.ExecuteNext());
  // A new text (which breaks any run) still reports its errors.
  FScript.SetSQL(u"INSERT INTO vl_script_nosuch VALUES (1)");
  EXPECT_THROW(FScript.ExecuteNext(), EMyError);

  // The list: one statement alone, with a parameter value; the whole list.
  FScript.SetSQL(WithLog(u"INSERT INTO vl_script_log VALUES (:v);\nDELETE FROM vl_script_log WHERE n < 2;"));
  TDAStatements& list = FScript.GetStatements();
  ASSERT_EQ(list.Count(), 2u);
  list[0].Params().FindParam(u"v")->SetDataType(dtInteger);
  list[0].Params().FindParam(u"v")->SetValue(std::int32_t(7));
  list[0].Execute();
  EXPECT_EQ(Log(), "1,2,7,");
  FScript.Execute();  // the listed statements, with their parameter values
  EXPECT_EQ(Log(), "2,7,7,");
}

TEST_F(ScriptServer, MacrosAndParameterValues) {
  NewLog();
  // "&log" names the table; inside a string literal it stays text; a typed
  // text value is written by the connection's escaper.
  FScript.SetSQL(
      u"INSERT INTO &log VALUES (&n);\n"
      u"INSERT INTO &log SELECT LENGTH('&log');\n"
      u"INSERT INTO &log SELECT LENGTH(&s);\n"
      u"INSERT INTO &log VALUES (:v), (:v + :w), (LENGTH(:t))");
  ASSERT_EQ(FScript.Macros().Count(), 3u);
  FScript.MacroByName(u"LOG").SetValue(LogTable());
  FScript.MacroByName(u"n").SetAsInteger(10);
  FScript.MacroByName(u"s").SetAsString(u"it's\\");
  FScript.ParamByName(u"v").SetDataType(dtInteger);
  FScript.ParamByName(u"v").SetValue(std::int32_t(7));
  FScript.ParamByName(u"w").SetDataType(dtInteger);
  FScript.ParamByName(u"w").SetValue(std::int32_t(100));
  FScript.ParamByName(u"t").SetValue(String(u"three"));  // no data type: taken from the value
  FScript.Execute();
  EXPECT_EQ(Log(), "4,5,5,7,10,107,");
  EXPECT_THROW(FScript.MacroByName(u"nosuch"), EDatabaseError);

  // A new text keeps the macros' values and the script's parameters; a
  // listed statement's own value wins over the script's; an inactive macro
  // expands to nothing.
  NewLog();
  FScript.SetSQL(u"INSERT INTO &log VALUES (:v);\nINSERT INTO &log VALUES (:v &plus)");
  FScript.MacroByName(u"plus").SetValue(u"+ 1000");
  FScript.Execute();
  EXPECT_EQ(Log(), "7,1007,");
  FScript.MacroByName(u"plus").SetActive(false);
  TDAStatements& list = FScript.GetStatements();
  list[0].Params().FindParam(u"v")->SetDataType(dtInteger);
  list[0].Params().FindParam(u"v")->SetValue(std::int32_t(3));
  ASSERT_EQ(list[1].Params().Count(), 1u);  // given no value: the script's goes
  FScript.Execute();
  EXPECT_EQ(Log(), "3,7,7,1007,");
}

TEST_F(ScriptServer, QuotesFollowTheSessionsBackslashMode) {
  NewLog();
  FScript.SetSQL(WithLog(
      u"INSERT INTO vl_script_log VALUES (LENGTH('a\\';'));\n"
      u"SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES');\n"
      u"INSERT INTO vl_script_log VALUES (LENGTH('b\\'));\n"
      u"INSERT INTO vl_script_log VALUES (10);\n"
      u"SET SESSION sql_mode = REPLACE(@@sql_mode, 'NO_BACKSLASH_ESCAPES', '')"));
  FScript.Execute();
  EXPECT_EQ(Log(), "2,3,10,");
}

TEST_F(ScriptServer, BreakDuringLongStatements) {
  NewLog();
  FScript.SetSQL(WithLog(
      u"SELECT SLEEP(4);\nINSERT INTO vl_script_log VALUES (1);\nSELECT SLEEP(4);\nINSERT INTO vl_script_log VALUES (2);"));
  const auto start = std::chrono::steady_clock::now();
  std::thread breaker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    FScript.BreakExec();
  });
  EXPECT_NO_THROW(FScript.Execute());
  breaker.join();
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 3.0);
  EXPECT_EQ(Log(), "");
  // The script runs again afterwards.
  FScript.SetSQL(WithLog(u"INSERT INTO vl_script_log VALUES (5)"));
  FScript.Execute();
  EXPECT_EQ(Log(), "5,");
}

}  // namespace
}  // namespace vl::test
