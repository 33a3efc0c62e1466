// TMySQLConnection / TMySQLCommand against the test server, through the core
// contract (SetProp, Connect, ExecCommand, Execute): character sets, literal
// round trips, injection attempts, transactions, multi-statement texts,
// batches and the break of a running statement. Every case runs in direct
// mode, through the client library when it is installed, and on the
// embedded server when its library and data folder are there.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "mysql/protocol/MySqlApiEmbeddedRud.h"
#include "mysql/protocol/MySqlErrorsRud.h"
#include "mysql/protocol/SessionHelpers.h"
#include "mysql/provider/MyClassesRud.h"
#include "platform/Calendar.h"
#include "platform/FormatSettings.h"
#include "mysql/provider/EmbeddedDataFolder.h"

namespace vl::test {
namespace {

using Cells = std::vector<std::optional<std::string>>;

// The suite's parameter. Configure turns each value into properties: Client switches prDirect off,
// Embedded switches prEmbedded on and passes the embedded parameters, and Direct sets neither.
enum class TMode { Direct, Client, Embedded };
// gtest finds this overload by argument-dependent lookup and uses it when it prints a parameter
// value, as in a failure message. The case names come from the lambda given to
// INSTANTIATE_TEST_SUITE_P instead.
void PrintTo(TMode mode, std::ostream* out) {
  *out << (mode == TMode::Direct ? "direct" : mode == TMode::Client ? "client library" : "embedded");
}

// The mode of the running case; Configure applies it to every connection.
TMode CurrentMode = TMode::Direct;

// Probes whether a shared library can be loaded by loading it with dlopen and unloading it at
// once. RTLD_NOW resolves every symbol during the call, so a library with unresolved symbols fails
// the probe here. The handle is not kept.
bool LibraryInstalled(const char* name) {
  void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (lib != nullptr) ::dlclose(lib);
  // After dlclose only the pointer's null-ness is compared; the pointer is never dereferenced.
  return lib != nullptr;
}

// The client-library cases run in a database of their own, so that they and
// the direct cases (run at the same time by CTest) never share a table.
constexpr char kClientDatabase[] = "test_client_mode";

// Client cases use their own database; Direct and Embedded cases both use the one named by
// VL_MYSQL_DATABASE.
String DatabaseOfMode() {
  return CurrentMode == TMode::Client ? S(kClientDatabase) : S(Env("VL_MYSQL_DATABASE"));
}

// Sets every property a case needs before Connect: the mode first, then host, credentials, port,
// database, Unicode and charset, all read from the environment. prPort goes through std::stoi, so
// an empty or non-numeric VL_MYSQL_PORT throws std::invalid_argument here. An empty charset leaves
// prCharset at the connection's default.
void Configure(TMySQLConnection& c, bool unicode = true, const String& charset = String()) {
  // Direct mode sets no mode property at all and runs with the connection's defaults.
  if (CurrentMode == TMode::Client) c.SetProp(prDirect, false);
  if (CurrentMode == TMode::Embedded) {
    c.SetProp(prEmbedded, true);
    c.SetProp(prEmbParams, EmbeddedProviderParams());
  }
  c.SetServer(S(Env("VL_MYSQL_HOST")));
  c.SetUsername(S(Env("VL_MYSQL_USER")));
  c.SetPassword(S(Env("VL_MYSQL_PASSWORD")));
  c.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
  // DatabaseOfMode reads the global CurrentMode, so SetUp must assign the mode before any call to
  // Configure.
  c.SetProp(prDatabase, DatabaseOfMode());
  c.SetProp(prUseUnicode, unicode);
  if (!charset.empty()) c.SetProp(prCharset, charset);
}

// Root of the test server, through its socket file.
void ConnectRoot(TMySQLConnection& root) {
  // Only a user name is given: this login over the socket file sends no password.
  root.SetUsername(u"root");
  // mpPipe together with prSocketFile makes the connection go through the Unix socket file instead
  // of TCP.
  root.SetProp(prProtocol, std::int32_t(mpPipe));
  root.SetProp(prSocketFile, S(Env("VL_MYSQL_SOCKET")));
  root.SetProp(prUseUnicode, true);
  root.Connect(String());
}

// Every row of a statement's first result, as the server's text bytes.
std::vector<Cells> Select(TMySQLConnection& c, const String& sql) {
  // A fresh command for each call. Rows are read through the connection's API and copied into
  // std::string cells, and Close releases the result before the function returns. An exception
  // from Execute leaves the function before Close is reached.
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  cmd.SetSQL(sql);
  // Set before Execute so that the first result is kept and SQLResult can hand it over below.
  // Every command in this file that reads rows sets it in the same way.
  cmd.FRequestResultset = true;
  cmd.Execute();
  std::vector<Cells> rows;
  TMySQLAPI& api = c.MySQLAPI();
  // A statement with no result set, such as an INSERT, leaves SQLResult null, and the function
  // then returns no rows.
  if (PMYSQL_RES res = cmd.SQLResult()) {
    // The column count is read once per result and used for every row of it.
    const std::uint32_t n = api.mysql_num_fields(res);
    while (PMYSQL_ROW row = api.mysql_fetch_row(res)) {
      Cells cells;
      for (std::uint32_t i = 0; i < n; ++i) {
        // The null test is what tells SQL NULL from an empty string, so a NULL cell becomes
        // nullopt instead of "".
        if (api._mysql_fetch_value_is_null(row, i))
          cells.emplace_back(std::nullopt);
        else
          cells.emplace_back(api._mysql_fetch_value_str(row, i));
      }
      rows.push_back(std::move(cells));
    }
  }
  cmd.Close();
  return rows;
}

// Returns the first cell of the first row. Both a result with no rows and a NULL cell give the
// text NULL. For example, SELECT COUNT(*) over an empty table gives "0", and SELECT NULL gives
// "NULL".
std::string Scalar(TMySQLConnection& c, const String& sql) {
  const auto rows = Select(c, sql);
  return rows.empty() || !rows[0][0] ? std::string("NULL") : *rows[0][0];
}

// The fixture of the parametrized suite. Each TEST_P runs once for each TMode, and FConn is
// configured and connected for that mode before the body starts.
class MyServer : public ::testing::TestWithParam<TMode> {
 protected:
  // The order of steps matters. CurrentMode is set before anything that calls Configure. The
  // VL_NEEDS checks come before any connection is tried, so a case without its library, socket or
  // data folder stops there instead of failing on Connect.
  void SetUp() override {
    VL_REQUIRE_TEST_SERVER();
    CurrentMode = GetParam();
    if (CurrentMode == TMode::Client) {
      VL_NEEDS(LibraryInstalled(kDefaultClientLibrary), "the client library is not installed");
      VL_NEEDS(!Env("VL_MYSQL_SOCKET").empty(), "no socket file to create the database with");
      // A function-local static: the lambda runs only for the first Client case of the process,
      // and it creates the database and grants access over root's socket connection. If the lambda
      // throws, the static stays uninitialised, and the next Client case tries again.
      static const bool created = [] {
        TMySQLConnection root;
        ConnectRoot(root);
        root.ExecCommand(String(u"CREATE DATABASE IF NOT EXISTS ") + S(kClientDatabase));
        // The grant is for user@'%', the user from any host, which covers the TCP logins that
        // Configure sets up.
        root.ExecCommand(String(u"GRANT ALL ON ") + S(kClientDatabase) + u".* TO '" + S(Env("VL_MYSQL_USER")) +
                         u"'@'%'");
        return true;
      }();
      (void)created;
    }
    if (CurrentMode == TMode::Embedded) {
      VL_NEEDS(LibraryInstalled(kDefaultEmbeddedLibrary) && !Env("VL_EMBEDDED_PROVIDER_DATADIR").empty(),
               "no embedded server: install libmariadbd19 and run scripts/test-server.sh start");
      // A process-wide flag that stays set after the case, since TearDown resets only CurrentMode.
      MySQLEmbDisableEventLog = true;
    }
    Configure(FConn);
    // Configure comes first because it sets every property this connect uses.
    ConnectWaitingForTheDataFolder(FConn);
  }
  // Resets only the global mode, so code outside this suite that reads CurrentMode sees Direct
  // again.
  void TearDown() override { CurrentMode = TMode::Direct; }

  // Reads GetParam rather than CurrentMode, so the answer is right even after TearDown has reset
  // the global.
  bool Embedded() const { return GetParam() == TMode::Embedded; }
  // Runs sql with the given parameter values (":name" markers in order).
  std::int32_t Run(const String& sql, const std::vector<std::pair<TDataType, Variant>>& values = {}) {
    TMySQLCommand cmd;
    cmd.SetConnection(&FConn);
    // SetSQL is called before the loop because the loop indexes Params straight after it, one
    // entry per marker.
    cmd.SetSQL(sql);
    for (std::size_t i = 0; i < values.size(); ++i) {
      cmd.Params()[i]->SetDataType(values[i].first);
      cmd.Params()[i]->SetValue(values[i].second);
    }
    cmd.Execute();
    Variant rows;
    cmd.GetProp(prRowsProcessed, rows);
    return rows.AsInteger();
  }
  // The connection that every TEST_P uses. A new fixture is made for each case, so each case
  // starts with a new session.
  TMySQLConnection FConn;
};

// The session's client, connection and results character sets follow the
// settings; in direct mode the login's handshake names every one it can
// (utf8, utf8mb4, latin1), so only the others cost a SET NAMES.
TEST_P(MyServer, CharsetDecidesTheSessionCharacterSet) {
  // Each row gives the Unicode flag, the requested charset (empty for the default), the prefix
  // that all three session variables must start with, and the Com_set_option count that a direct
  // login must show. For example, no Unicode with CP1251 must give cp1251 and exactly one SET,
  // while Unicode with latin1 still gives utf8, because the Unicode flag overrides the charset.
  struct Case {
    bool Unicode;
    const char16_t* Charset;
    const char* Expected;
    int DirectSetNames;
  } cases[] = {{true, u"", "utf8", 0},          {true, u"utf8mb4", "utf8mb4", 0}, {true, u"latin1", "utf8", 0},
               {false, u"latin1", "latin1", 0}, {false, u"CP1251", "cp1251", 1},  {false, u"", "latin1", 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.Unicode ? "Unicode " : "no Unicode ") + StringToUtf8(k.Charset));
    TMySQLConnection c;
    Configure(c, k.Unicode, k.Charset);
    c.Connect(String());
    // Only direct mode is checked against the counter; the other modes log in through code whose
    // statements are not counted here.
    if (CurrentMode == TMode::Direct)
      EXPECT_EQ(Scalar(c, u"SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                          u"WHERE VARIABLE_NAME = 'COM_SET_OPTION'"),
                std::to_string(k.DirectSetNames));
    const auto sets = Select(c, u"SELECT @@character_set_client, @@character_set_connection, "
                                u"@@character_set_results");
    ASSERT_EQ(sets.size(), 1u);
    // The comparison uses only as many characters as Expected has, so an Expected of utf8 also
    // matches a value such as utf8mb3. A NULL variable becomes the text NULL and fails the
    // comparison.
    for (const auto& set : sets[0]) EXPECT_EQ(set.value_or("NULL").substr(0, std::strlen(k.Expected)), k.Expected);
    // IsUtf8 follows the Unicode flag alone, whatever charset was asked for.
    EXPECT_EQ(c.IsUtf8(), k.Unicode);
  }
}

// The connection is configured with Unicode off, so the requested name would be the session's
// character set; Connect must throw and leave nothing connected.
TEST_P(MyServer, UnsafeCharsetsAreRefusedBeforeAnythingIsSent) {
  // A name that would close the quotes of SET NAMES on a multi-statement connection.
  TMySQLConnection c;
  Configure(c, false, u"latin1'; DROP TABLE x; --");
  EXPECT_THROW(c.Connect(String()), Exception);
  EXPECT_FALSE(c.GetConnected());
  // Trail bytes that may be a backslash: escaping byte-wise could be injected.
  for (const char16_t* name : {u"gbk", u"gb18030", u"big5", u"sjis", u"cp932"}) {
    TMySQLConnection g;
    Configure(g, false, name);
    try {
      g.Connect(String());
      // Reached only when Connect did not throw. It records a failure that names the charset, and
      // the loop goes on with the next name.
      ADD_FAILURE() << StringToUtf8(name);
    } catch (const Exception& e) {  // refused here, not by a server that may not know the set
      EXPECT_EQ(e.Message(), Format(SUnsafeCharset, {String(name)})) << StringToUtf8(name);
    }
    // With Unicode on the connection is UTF-8 and safe.
    TMySQLConnection u;
    Configure(u, true, name);
    EXPECT_NO_THROW(u.Connect(String()));
  }
  // Changing the charset of an open connection is checked the same way and
  // leaves it as it was.
  FConn.SetProp(prCharset, u"gbk");
  EXPECT_THROW(FConn.SetProp(prUseUnicode, false), Exception);
  // The flag is read back through GetProp as well as IsUtf8, so both the stored property and the
  // live session are checked after the refusal.
  Variant unicode;
  FConn.GetProp(prUseUnicode, unicode);
  EXPECT_TRUE(unicode.AsBoolean());
  EXPECT_TRUE(FConn.IsUtf8());
}

TEST_P(MyServer, NonLatinLoginWithUnicode) {
  const std::string socket = Env("VL_MYSQL_SOCKET");
  VL_NEEDS(!socket.empty(), "no socket file");
  // Skipped before anything else runs, including the setenv below.
  if (Embedded()) GTEST_SKIP() << "the embedded server runs without logins";
  // Root logs in through the socket file (protocol "pipe", MYSQL_UNIX_PORT).
  ::setenv("MYSQL_UNIX_PORT", socket.c_str(), 1);
  TMySQLConnection root;
  root.SetUsername(u"root");
  root.SetProp(prProtocol, std::int32_t(mpPipe));
  root.SetProp(prUseUnicode, true);
  root.Connect(String());
  // A user and database per mode: the modes' cases may run at the same time.
  const String user = GetParam() == TMode::Client ? u"Пётр_к" : u"Пётр";
  const String database = GetParam() == TMode::Client ? u"база_к" : u"база";
  // Both are dropped first, so a user or database left by an interrupted run does not make the
  // CREATE statements fail.
  root.ExecCommand(u"DROP USER IF EXISTS '" + user + u"'@'%'");
  root.ExecCommand(u"DROP DATABASE IF EXISTS `" + database + u"`");
  root.ExecCommand(u"CREATE DATABASE `" + database + u"`");
  // Both the user name and the password are non-Latin, so the login must carry UTF-8 in the name
  // and in the password hashing.
  root.ExecCommand(u"CREATE USER '" + user + u"'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('пароль')");
  root.ExecCommand(u"GRANT ALL ON `" + database + u"`.* TO '" + user + u"'@'%'");
  TMySQLConnection c;
  Configure(c);
  c.SetUsername(user);
  c.SetPassword(u"пароль");
  // Called after Configure, so this database replaces the one Configure chose.
  c.SetProp(prDatabase, database);
  c.Connect(String());
  EXPECT_EQ(Utf8ToString(Scalar(c, u"SELECT DATABASE()")), database);
  // CURRENT_USER returns the matching account as user@host, here with the '%' host, so the
  // expected text is the name followed by @%.
  EXPECT_EQ(Utf8ToString(Scalar(c, u"SELECT CURRENT_USER()")), user + u"@%");
  // Any exception earlier in the case ends it before this cleanup. The DROP ... IF EXISTS
  // statements at the start deal with the leftovers on the next run.
  root.ExecCommand(u"DROP USER '" + user + u"'@'%'");
  root.ExecCommand(u"DROP DATABASE `" + database + u"`");
}

TEST_P(MyServer, LiteralsRoundTrip) {
  // The table is dropped and created again in every case. utf8mb4 is needed so the Cyrillic text
  // can be stored.
  Run(u"DROP TABLE IF EXISTS lit");
  Run(u"CREATE TABLE lit (id INT PRIMARY KEY, s VARCHAR(40), i INT, d DOUBLE, dt DATETIME(3), dd DATE, "
      u"t TIME(3), b BLOB, bo TINYINT) CHARACTER SET utf8mb4");
  // Noon on 2024-02-29 plus 345 ms. The time argument is in milliseconds: 12*3600000 + 345. The
  // DATETIME(3) and TIME(3) columns keep three fractional digits.
  const DateTime noon = DayAndTimeToDateTime(DateToDayNumber(2024, 2, 29), 12 * 3600000 + 345);
  // The first four rows write NULL with four different types and expect NULL back. Every other row
  // pairs a value with the exact text that SELECT must return for it.
  struct Case {
    const char16_t* Column;
    TDataType Type;
    Variant Value;
    const char* Expected;  // what SELECT returns as text
  } cases[] = {
      {u"s", dtString, Variant::Null(), nullptr},
      {u"i", dtInteger, Variant::Null(), nullptr},
      {u"dt", dtDateTime, Variant::Null(), nullptr},
      {u"b", dtBlob, Variant::Null(), nullptr},
      {u"s", dtString, Variant(String(u"O'Neil")), "O'Neil"},
      {u"s", dtWideString, Variant(String(u"Пётр \\ \" \n")), "Пётр \\ \" \n"},
      {u"s", dtString, Variant(String(u"x\\' OR 1=1 -- ")), "x\\' OR 1=1 -- "},
      {u"d", dtFloat, Variant(1.5), "1.5"},
      {u"d", dtFloat, Variant(0.1 + 0.2), "0.30000000000000004"},
      {u"i", dtInteger, Variant(std::int32_t(-7)), "-7"},
      {u"t", dtTime, Variant(DateTime{-90.0 / 86400}), "-00:01:30.000"},
      {u"t", dtTime, Variant(DateTime{(36 * 3600 + 0.005) / 86400}), "36:00:00.005"},
      {u"t", dtTime, Variant(DateTime{1.5 / 86400}), "00:00:01.500"},
      {u"dt", dtDateTime, Variant(noon), "2024-02-29 12:00:00.345"},
      {u"dd", dtDate, Variant(noon), "2024-02-29"},
      {u"dt", dtDateTime, Variant(DayAndTimeToDateTime(DateToDayNumber(999, 3, 4), (5 * 3600 + 6 * 60 + 7) * 1000)),
       "0999-03-04 05:06:07.000"},  // a short year, whole seconds
      {u"dt", dtDateTime, Variant(ZeroDate), "0000-00-00 00:00:00.000"},
      {u"b", dtBlob, Variant(Bytes{0x00, 0x0A, 0x0D, 0x1A, 0x27, 0x5C, 0x22, 0xFF}), "\x00\n\r\x1a'\\\"\xff"},
      {u"bo", dtBoolean, Variant(true), "1"},
  };
  // Each case runs twice: once with backslash escapes on (an empty sql_mode) and once with
  // NO_BACKSLASH_ESCAPES. The expected text is the same in both, so the literal builder must
  // follow the session's mode. The time rows are fractions of a day: -90/86400 is -90 s, read back
  // as -00:01:30.000, and (36*3600+0.005)/86400 reads back as 36:00:00.005, past a single day.
  for (const char* mode : {"", "NO_BACKSLASH_ESCAPES"}) {
    Run(String(u"SET SESSION sql_mode='") + S(mode) + u"'");
    // NeedBackslashes must follow the sql_mode that the statement just run has set, with no
    // reconnect.
    EXPECT_EQ(FConn.NeedBackslashes(), std::string(mode).empty());
    // id keeps counting across both modes: 1 to 19 in the first, then 20 to 38. The DELETE before
    // each INSERT keeps the table at one row.
    int id = 0;
    for (const Case& k : cases) {
      Run(u"DELETE FROM lit");
      Run(String(u"INSERT INTO lit (id, ") + k.Column + u") VALUES (:id, :v)",
          {{dtInteger, Variant(std::int32_t(++id))}, {k.Type, k.Value}});
      const std::string got = Scalar(FConn, String(u"SELECT ") + k.Column + u" FROM lit");
      // The blob's expected bytes contain a zero, so the string is built with an explicit length
      // of 8. Built from the bare pointer, it would stop at the first byte.
      const std::string expected =
          k.Expected == nullptr ? "NULL"
          : k.Type == dtBlob    ? std::string(k.Expected, 8)
                                : std::string(k.Expected);
      EXPECT_EQ(got, expected) << mode << " " << StringToUtf8(k.Column) << " #" << id;
    }
  }
}

TEST_P(MyServer, DecimalSeparatorOfTheLocaleDoesNotReachTheText) {
  // A copy of the current settings with only the decimal separator changed to a comma.
  TFormatSettings comma = FormatSettings();
  comma.DecimalSeparator = u',';
  SetFormatSettings(comma);
  Run(u"DROP TABLE IF EXISTS num");
  Run(u"CREATE TABLE num (d DOUBLE, c DECIMAL(10,4))");
  Run(u"INSERT INTO num VALUES (:d, :c)", {{dtFloat, Variant(1.5)}, {dtFMTBCD, Variant(String(u"2,25"))}});
  // Restored right after the INSERT, so only the building of that statement's text ran under the
  // comma.
  SetFormatSettings(TFormatSettings());
  // DECIMAL(10,4) shows four fractional digits. The string 2,25, read with the comma separator,
  // must reach the server as 2.25 and come back as 2.2500. The double 1.5 must not have been
  // written as 1,5.
  EXPECT_EQ(Scalar(FConn, u"SELECT CONCAT(d, '/', c) FROM num"), "1.5/2.2500");
}

TEST_P(MyServer, InjectionAttemptsStayLiterals) {
  Run(u"DROP TABLE IF EXISTS inj");
  // Two rows, 'a' and 'b': every attempt below is a string that matches neither.
  Run(u"CREATE TABLE inj (s VARCHAR(40))");
  Run(u"INSERT INTO inj VALUES ('a'), ('b')");
  for (const char* mode : {"", "NO_BACKSLASH_ESCAPES"}) {
    Run(String(u"SET SESSION sql_mode='") + S(mode) + u"'");
    // Three texts: one that tries to end the quote through a backslash, one with a bare quote, and
    // one that tries to add a second statement. A count of 0 shows that each stayed one string
    // literal. A count of 2 afterwards shows that no row was deleted.
    for (const char16_t* text : {u"x\\' OR 1=1 -- ", u"x' OR 1=1 -- ", u"x\\'; DELETE FROM inj; -- "}) {
      TMySQLCommand cmd;
      cmd.SetConnection(&FConn);
      cmd.SetSQL(u"SELECT COUNT(*) FROM inj WHERE s = :s");
      cmd.Params()[0]->SetDataType(dtString);
      cmd.Params()[0]->SetValue(Variant(String(text)));
      std::string sent;
      // FOnExecute receives the SQL text as sent. It is kept here only so that failure messages
      // can print it.
      cmd.FOnExecute = [&](const String& sql) { sent = StringToUtf8(sql); };
      cmd.FRequestResultset = true;
      cmd.Execute();
      TMySQLAPI& api = FConn.MySQLAPI();
      // COUNT(*) returns one row, so a null row means no result arrived at all.
      PMYSQL_ROW row = api.mysql_fetch_row(cmd.SQLResult());
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(api._mysql_fetch_value_str(row, 0), "0") << mode << " " << sent;
      cmd.Close();
      EXPECT_EQ(Scalar(FConn, u"SELECT COUNT(*) FROM inj"), "2") << sent;
    }
  }
  // A savepoint name cannot end the statement.
  FConn.GetInternalTransaction()->StartTransaction();
  EXPECT_NO_THROW(FConn.GetInternalTransaction()->Savepoint(u"a`; DELETE FROM inj; -- "));
  EXPECT_NO_THROW(FConn.GetInternalTransaction()->RollbackToSavepoint(u"a`; DELETE FROM inj; -- "));
  FConn.GetInternalTransaction()->Commit();
  EXPECT_EQ(Scalar(FConn, u"SELECT COUNT(*) FROM inj"), "2");
}

TEST_P(MyServer, TransactionsAndSavepoints) {
  Run(u"DROP TABLE IF EXISTS tr");
  Run(u"CREATE TABLE tr (i INT) ENGINE=InnoDB");
  TCRTransaction* t = FConn.GetInternalTransaction();
  t->StartTransaction();
  // @@in_transaction is already 1 before any statement runs, so StartTransaction opens the
  // transaction on the server itself.
  EXPECT_EQ(Scalar(FConn, u"SELECT @@in_transaction"), "1");
  Run(u"INSERT INTO tr VALUES (1)");
  // The name contains a space, so it has to be sent as a quoted identifier.
  t->Savepoint(u"first point");
  Run(u"INSERT INTO tr VALUES (2)");
  // Rolling back to the savepoint undoes the 2 and keeps the 1. The savepoint is then released,
  // and the commit leaves only 1.
  t->RollbackToSavepoint(u"first point");
  t->ReleaseSavepoint(u"first point");
  t->Commit();
  EXPECT_EQ(Scalar(FConn, u"SELECT GROUP_CONCAT(i) FROM tr"), "1");
  t->StartTransaction();
  Run(u"INSERT INTO tr VALUES (3)");
  t->Rollback();
  EXPECT_EQ(Scalar(FConn, u"SELECT COUNT(*) FROM tr"), "1");
  // StartTransaction must throw while FReadOnly is set, and the same goes for ilSnapshot. Each
  // field is put back before the next start.
  t->FReadOnly = true;
  EXPECT_THROW(t->StartTransaction(), Exception);
  t->FReadOnly = false;
  t->FIsolationLevel = ilSnapshot;
  EXPECT_THROW(t->StartTransaction(), Exception);
  t->FIsolationLevel = ilReadCommitted;
  // SetIsolationLevel acts on the open session, and ilIsolated shows up there as SERIALIZABLE.
  FConn.SetIsolationLevel(ilIsolated);
  EXPECT_EQ(Scalar(FConn, u"SELECT @@session.tx_isolation"), "SERIALIZABLE");
}

TEST_P(MyServer, ErrorsCarryTheirMeaning) {
  try {
    // The syntax error, 1064, is on the third line of the text, where the open parenthesis is.
    // LineNumber takes that line from the server's message.
    Run(u"SELECT 1\nFROM DUAL\nWHERE (");
    // Reached only if Run returned without throwing.
    FAIL();
  } catch (const EMyError& e) {
    EXPECT_EQ(e.ErrorCode(), 1064);
    EXPECT_EQ(e.LineNumber(), 3);
  }
  Run(u"DROP TABLE IF EXISTS dup");
  Run(u"CREATE TABLE dup (i INT PRIMARY KEY)");
  Run(u"INSERT INTO dup VALUES (1)");
  try {
    // A second 1 in the primary key; IsKeyViolation must classify the resulting error as a key
    // violation.
    Run(u"INSERT INTO dup VALUES (1)");
    FAIL();
  } catch (const EMyError& e) {
    EXPECT_TRUE(e.IsKeyViolation());
  }
  if (!Embedded()) {  // the embedded server has no network to fail
    // The client library reports a refused TCP connection as 2002.
    TMySQLConnection closed;
    Configure(closed);
    // Nothing listens on port 1, so the TCP connect is refused. The two network modes report this
    // under different codes.
    closed.SetProp(prPort, std::int32_t(1));
    try {
      closed.Connect(String());
      FAIL();
    } catch (const EMyError& e) {
      EXPECT_EQ(e.ErrorCode(), GetParam() == TMode::Client ? CR_CONNECTION_ERROR : CR_CONN_HOST_ERROR);
      // A refused connection counts as fatal, unlike a statement error such as the key violation
      // above.
      EXPECT_TRUE(e.IsFatalError());
    }
    EXPECT_FALSE(closed.GetConnected());
    // Shared memory has no stand-in: a clean error, nothing half open (the
    // library numbers its unknown-protocol error 2047).
    TMySQLConnection memory;
    Configure(memory);
    memory.SetProp(prProtocol, std::int32_t(mpMemory));
    try {
      memory.Connect(String());
      FAIL();
    } catch (const EMyError& e) {
      // Through the library the failure is reported as an invalid handle, while direct mode
      // reports an unknown protocol.
      EXPECT_EQ(e.ErrorCode(), GetParam() == TMode::Client ? CR_INVALID_CONN_HANDLE : CR_CONN_UNKNOW_PROTOCOL);
    }
    EXPECT_FALSE(memory.GetConnected());
  }
  // Three markers, two parameters: nothing is sent.
  TMySQLCommand cmd;
  cmd.SetConnection(&FConn);
  cmd.SetSQL(u"SELECT :a, :b, :c");
  // Params is emptied after SetSQL made its entries, so the markers outnumber the parameters and
  // Execute must throw.
  cmd.Params().Clear();
  EXPECT_THROW(cmd.Execute(), Exception);
}

TEST_P(MyServer, MultiStatementResults) {
  Run(u"DROP TABLE IF EXISTS ms");
  Run(u"CREATE TABLE ms (i INT)");
  TMySQLCommand cmd;
  cmd.SetConnection(&FConn);
  // Three statements in one text. RowsAffected adds up the two INSERTs, 1 + 2 = 3. SQLResult is
  // the result of the last statement, a count that is also 3.
  cmd.SetSQL(u"INSERT INTO ms VALUES (1); INSERT INTO ms VALUES (2), (3); SELECT COUNT(*) FROM ms");
  cmd.FRequestResultset = true;
  cmd.Execute();
  EXPECT_EQ(cmd.RowsAffected(), 3);
  ASSERT_NE(cmd.SQLResult(), nullptr);
  PMYSQL_ROW row = FConn.MySQLAPI().mysql_fetch_row(cmd.SQLResult());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(FConn.MySQLAPI()._mysql_fetch_value_str(row, 0), "3");
  cmd.Close();
  // A procedure's result, its status and the next command.
  Run(u"DROP PROCEDURE IF EXISTS p_rows");
  Run(u"CREATE PROCEDURE p_rows() SELECT i FROM ms ORDER BY i");
  // The procedure's rows come as the first result: three rows, since ms holds 1, 2 and 3 at this
  // point.
  EXPECT_EQ(Select(FConn, u"CALL p_rows()").size(), 3u);
  // A plain query right after the CALL must receive its own reply, which shows that the
  // procedure's closing status was already read.
  EXPECT_EQ(Scalar(FConn, u"SELECT 42"), "42");
  // Without a result wanted every statement is still read.
  Run(u"SELECT 1; SELECT 2; DELETE FROM ms");
  EXPECT_EQ(Scalar(FConn, u"SELECT COUNT(*) FROM ms"), "0");
}

// A procedure's results end with a status of their own: a call command takes
// it in stride, so its last result is the last one it reports and the next
// command reads its own reply. Text and prepared, one and two results.
TEST_P(MyServer, ProcedureCallStatusNeedsNoExtraResult) {
  Run(u"DROP PROCEDURE IF EXISTS p_one");
  // One result with one column and two rows, 7 and 8.
  Run(u"CREATE PROCEDURE p_one() SELECT 7 AS a UNION ALL SELECT 8");
  Run(u"DROP PROCEDURE IF EXISTS p_two");
  // Two results: one column, then two columns.
  Run(u"CREATE PROCEDURE p_two() BEGIN SELECT 1 AS a; SELECT 2 AS b, 3 AS c; END");
  TMySQLAPI& api = FConn.MySQLAPI();
  struct Case {
    const char16_t* Sql;
    bool Prepared;
    std::vector<std::uint32_t> Columns;  // of each result, in order
  };
  // Columns lists the column count of each result the command reports. For example, p_two gives
  // {1, 2}. The mixed text gives {1, 1}: the SET has no result, p_one gives one column and SELECT
  // 5 gives one, while the CALL's status adds nothing.
  const Case cases[] = {
      {u"CALL p_one()", false, {1}},
      {u"CALL p_two()", false, {1, 2}},
      {u"SET @x = 1; CALL p_one(); SELECT 5", false, {1, 1}},
      {u"CALL p_one()", true, {1}},
      {u"CALL p_two()", true, {1}},  // a prepared command reads the first result only
  };
  // Runs one case from start to end, then checks the session with SELECT 42, which fails if any
  // part of the call's reply is still unread.
  auto run = [&](const Case& k) {
    TMySQLCommand cmd;
    cmd.SetConnection(&FConn);
    cmd.SetSQL(k.Sql);
    // Set in every case, including the mixed text that has statements before and after its CALL.
    cmd.SetProp(prIsStoredProc, true);
    cmd.FRequestResultset = true;
    if (k.Prepared) cmd.Prepare();
    cmd.Execute();
    std::vector<std::uint32_t> columns;
    // A prepared call is read through _mysql_stmt_fetch until it returns non-zero: 2 rows for
    // p_one, and 1 row from the first result of p_two.
    if (k.Prepared) {
      ASSERT_NE(cmd.SQLResult(), nullptr);
      columns.push_back(api.mysql_num_fields(cmd.SQLResult()));
      PMYSQL_ROW row = nullptr;
      int rows = 0;
      while (api._mysql_stmt_fetch(cmd.Stmt(), row) == 0) ++rows;
      EXPECT_EQ(rows, k.Sql == std::u16string_view(u"CALL p_one()") ? 2 : 1);
    } else {
      // Text execution walks the results with OpenNextResult, and all rows of each result are
      // fetched before moving on to the next.
      do {
        ASSERT_NE(cmd.SQLResult(), nullptr) << "result " << columns.size() + 1;
        columns.push_back(api.mysql_num_fields(cmd.SQLResult()));
        while (api.mysql_fetch_row(cmd.SQLResult()) != nullptr) {
        }
      } while (cmd.OpenNextResult());
    }
    EXPECT_EQ(columns, k.Columns);
    cmd.Close();
    // Unprepare comes after Close, and only for the prepared cases.
    if (k.Prepared) cmd.Unprepare();
    EXPECT_EQ(Scalar(FConn, u"SELECT 42"), "42");
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << StringToUtf8(k.Sql) << (k.Prepared ? " prepared" : ""));
    // An exception from one case is recorded as a failure with its message, and the loop goes on
    // with the next case.
    try {
      run(k);
    } catch (const Exception& e) {
      ADD_FAILURE() << StringToUtf8(e.Message());
    }
  }
}

TEST_P(MyServer, BatchFoldsRowsIntoOneInsert) {
  Run(u"DROP TABLE IF EXISTS bt");
  Run(u"CREATE TABLE bt (i INT, s VARCHAR(20)) CHARACTER SET utf8mb4");
  TMySQLCommand cmd;
  cmd.SetConnection(&FConn);
  cmd.SetSQL(u"INSERT INTO bt (i, s) VALUES (:i, :s)");
  // One value array per parameter, shared: element k of each array makes up row k of the batch.
  auto ints = std::make_shared<TParamDesc::TValueArray>(
      TParamDesc::TValueArray{Variant(std::int32_t(1)), Variant(std::int32_t(2)), Variant(std::int32_t(3))});
  auto texts = std::make_shared<TParamDesc::TValueArray>(
      TParamDesc::TValueArray{Variant(String(u"Пётр")), Variant::Null(), Variant(String(u"O'Neil"))});
  cmd.Params()[0]->SetDataType(dtInteger);
  cmd.Params()[0]->SetValue(ints);
  cmd.Params()[1]->SetDataType(dtString);
  cmd.Params()[1]->SetValue(texts);
  // GetBatchSQL(3, 0) folds three rows, starting at offset 0, into one VALUES list. The NULL
  // element goes in unquoted as NULL, and the quote in the third text is escaped with a backslash.
  EXPECT_EQ(StringToUtf8(cmd.GetBatchSQL(3, 0)),
            "INSERT INTO bt (i, s) VALUES (1, 'Пётр'),(2, NULL),(3, 'O\\'Neil')");
  cmd.ExecuteBatch(3, 0);
  EXPECT_EQ(cmd.RowsAffected(), 3);
  // FParamsProcessed counts the parameter rows that were sent.
  EXPECT_EQ(cmd.FParamsProcessed, 3);
  EXPECT_EQ(Utf8ToString(Scalar(FConn, u"SELECT GROUP_CONCAT(IFNULL(s,'-') ORDER BY i) FROM bt")),
            u"Пётр,-,O'Neil");
  // UPDATE: one statement per row in one text, affected rows summed.
  TMySQLCommand upd;
  upd.SetConnection(&FConn);
  upd.SetSQL(u"UPDATE bt SET s = 'x' WHERE i = :i");
  upd.Params()[0]->SetDataType(dtInteger);
  upd.Params()[0]->SetValue(ints);
  // Two rows starting at offset 1, which are elements 1 and 2 of ints, so i = 2 and i = 3. Each
  // becomes its own UPDATE inside one text. RowsAffected adds their counts of 1 to make 2, and the
  // row with i = 1 keeps its text.
  upd.ExecuteBatch(2, 1);
  EXPECT_EQ(upd.RowsAffected(), 2);
  EXPECT_EQ(Scalar(FConn, u"SELECT GROUP_CONCAT(s ORDER BY i) FROM bt"), "Пётр,x,x");
}

TEST_P(MyServer, BatchWithParametersOutsideOneGroupRunsRowByRow) {
  Run(u"DROP TABLE IF EXISTS bg");
  Run(u"CREATE TABLE bg (i INT, j INT)");
  TMySQLCommand cmd;
  cmd.SetConnection(&FConn);
  // The markers are inside a SELECT rather than a VALUES list, so the rows cannot be folded
  // together and each one runs as its own statement.
  cmd.SetSQL(u"INSERT INTO bg (i, j) SELECT :i, :j FROM DUAL WHERE (1) = (1)");
  auto a = std::make_shared<TParamDesc::TValueArray>(
      TParamDesc::TValueArray{Variant(std::int32_t(1)), Variant(std::int32_t(2))});
  // Both parameters share one array, so each row has i equal to j: rows (1,1) and (2,2), whose
  // sums of 2 and 4 are checked below.
  for (std::size_t i = 0; i < 2; ++i) {
    cmd.Params()[i]->SetDataType(dtInteger);
    cmd.Params()[i]->SetValue(a);
  }
  cmd.ExecuteBatch(2, 0);
  EXPECT_EQ(Scalar(FConn, u"SELECT GROUP_CONCAT(i + j ORDER BY i) FROM bg"), "2,4");
}

TEST_P(MyServer, PreparedExecution) {
  Run(u"DROP TABLE IF EXISTS pr");
  Run(u"CREATE TABLE pr (i INT, s VARCHAR(20)) CHARACTER SET utf8mb4");
  TMySQLCommand cmd;
  cmd.SetConnection(&FConn);
  cmd.SetSQL(u"INSERT INTO pr VALUES (:i, :s)");
  cmd.Params()[0]->SetDataType(dtInteger);
  cmd.Params()[1]->SetDataType(dtString);
  // The types are set before Prepare. After that only the values change for each execution, with
  // no new prepare.
  cmd.Prepare();
  EXPECT_TRUE(cmd.GetPrepared());
  for (std::int32_t i = 1; i <= 2; ++i) {
    cmd.Params()[0]->SetValue(Variant(i));
    cmd.Params()[1]->SetValue(Variant(String(u"Пётр")));
    cmd.Execute();
    EXPECT_EQ(cmd.RowsAffected(), 1);
  }
  cmd.Unprepare();
  EXPECT_EQ(Utf8ToString(Scalar(FConn, u"SELECT GROUP_CONCAT(s) FROM pr")), u"Пётр,Пётр");
  // A prepared SELECT keeps its result's description until Close.
  TMySQLCommand sel;
  sel.SetConnection(&FConn);
  sel.SetSQL(u"SELECT s FROM pr WHERE i = :i");
  sel.Params()[0]->SetDataType(dtInteger);
  sel.Params()[0]->SetValue(Variant(std::int32_t(2)));
  sel.FRequestResultset = true;
  sel.Prepare();
  sel.Execute();
  ASSERT_NE(sel.SQLResult(), nullptr);
  EXPECT_EQ(FConn.MySQLAPI().mysql_num_fields(sel.SQLResult()), 1u);
  // The cursor stays in the executed state on the prepared result until Close.
  EXPECT_EQ(sel.GetCursorState(), csExecuted);
  sel.Close();
  sel.Unprepare();
  // A plain query after Unprepare must run, which shows that nothing of the prepared result was
  // left pending.
  EXPECT_EQ(Scalar(FConn, u"SELECT 5"), "5");
  TMySQLCommand bad;
  bad.SetConnection(&FConn);
  bad.SetSQL(u"SELEC 1");
  // SELEC is a syntax error that is found at prepare time, and afterwards the command must not
  // count as prepared.
  EXPECT_THROW(bad.Prepare(), EMyError);
  EXPECT_FALSE(bad.GetPrepared());
}

// Blob parameters of a prepared statement reach the server as their bytes:
// a compressed blob uncompressed and whole, a Unicode one as UTF-8.
TEST_P(MyServer, PreparedBlobParameters) {
  Run(u"DROP TABLE IF EXISTS prb");
  Run(u"CREATE TABLE prb (b BLOB, t TEXT) CHARACTER SET utf8mb4");
  // 3000 bytes: zero at each index that is a multiple of 7, and otherwise a, b or c by index
  // modulo 3. So bytes 0 to 3 are 0, 'b', 'c', 'a'.
  Bytes bytes(3000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = i % 7 == 0 ? 0 : std::uint8_t('a' + i % 3);
  auto* binary = new TCompressedBlob();
  binary->SetAsBytes(bytes);
  // Compressed after the bytes are set. The server must still receive all 3000 bytes,
  // uncompressed.
  binary->SetCompressed(true);
  auto* text = new TBlob(true);
  text->SetAsString(u"Пётр \\ '");
  TMySQLCommand cmd;
  cmd.SetConnection(&FConn);
  cmd.SetSQL(u"INSERT INTO prb VALUES (:b, :t)");
  cmd.Params()[0]->SetDataType(dtBlob);
  cmd.Params()[0]->SetObject(binary);
  cmd.Params()[1]->SetDataType(dtWideMemo);
  cmd.Params()[1]->SetObject(text);
  // Each object is released only after its parameter has been given it; the command then runs with
  // them.
  binary->Release();
  text->Release();
  cmd.Prepare();
  ASSERT_TRUE(cmd.GetPrepared());
  cmd.Execute();
  cmd.Unprepare();
  // The comparison is with the raw bytes, zeros included.
  EXPECT_EQ(Scalar(FConn, u"SELECT b FROM prb"), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(Utf8ToString(Scalar(FConn, u"SELECT t FROM prb")), u"Пётр \\ '");
}

TEST_P(MyServer, BreakExecStopsTheStatementNotTheSession) {
  Run(u"DROP TABLE IF EXISTS brk");
  Run(u"CREATE TABLE brk (i INT) ENGINE=InnoDB");
  // An open transaction holding one uncommitted row. After the break, this row must still be
  // visible in the same session.
  FConn.GetInternalTransaction()->StartTransaction();
  Run(u"INSERT INTO brk VALUES (1)");
  TMySQLCommand cmd;
  cmd.SetConnection(&FConn);
  cmd.SetSQL(u"SELECT SLEEP(10)");
  cmd.BreakExec();  // nothing runs: nothing is sent
  // A second thread breaks the 10-second SLEEP about 300 ms after it starts. The timing check
  // below only needs Execute to return within 2 seconds.
  std::thread breaker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cmd.BreakExec();
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    cmd.Execute();  // SLEEP reports 1 when interrupted, or the kill error
  } catch (const EMyError&) {
  }
  // Joined before any check, since the thread uses cmd by reference.
  breaker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(Scalar(FConn, u"SELECT COUNT(*) FROM brk"), "1");  // the transaction is alive
  FConn.GetInternalTransaction()->Rollback();
  // The rollback removes the row, which proves it was inside the transaction that survived the
  // break.
  EXPECT_EQ(Scalar(FConn, u"SELECT COUNT(*) FROM brk"), "0");
}

TEST_P(MyServer, ConnectionPropertiesAndAssignConnect) {
  {
    // GetClientVersion answers on a connection that is configured but not connected.
    TMySQLConnection idle;
    Configure(idle);
    EXPECT_FALSE(idle.GetClientVersion().empty());
  }
  EXPECT_TRUE(FConn.CheckIsValid());
  FConn.Ping();
  // The name is stored in lower case, so UTF8 reads back as utf8.
  FConn.SetProp(prCharset, u"UTF8");
  Variant v;
  FConn.GetProp(prCharset, v);
  EXPECT_EQ(v.AsString(), u"utf8");
  EXPECT_NE(FConn.GetServerVersion(), u"0.0.0");
  FConn.Connect(String());  // connected: nothing happens
  TMySQLConnection shared;
  // AssignConnect shares the open session of FConn. The shared object counts as connected at once,
  // and its Disconnect leaves FConn usable.
  shared.AssignConnect(&FConn);
  EXPECT_TRUE(shared.GetConnected());
  EXPECT_EQ(Scalar(shared, u"SELECT 7"), "7");
  shared.Disconnect();
  EXPECT_EQ(Scalar(FConn, u"SELECT 8"), "8");
  // With prCheckBackslashes on, prNeedBackslashes reports the session's escaping mode, which is
  // true here before sql_mode is changed.
  FConn.SetProp(prCheckBackslashes, true);
  FConn.GetProp(prNeedBackslashes, v);
  EXPECT_TRUE(v.AsBoolean());
  // sql_mode is changed by a statement, and NeedBackslashes must follow it at once.
  Run(u"SET SESSION sql_mode = 'no_backslash_escapes'");
  EXPECT_FALSE(FConn.NeedBackslashes());
  // Uses the table lit that LiteralsRoundTrip creates in the same database; this case creates no
  // table of its own.
  Run(u"INSERT INTO lit (id) VALUES (99) ON DUPLICATE KEY UPDATE id = 99");
  FConn.GetProp(prLastInsertId, v);
  if (Embedded()) return;
  // The other mode takes effect at the next Connect; the open handle stays
  // with the facade that made it.
  const bool direct = FConn.IsDirect();
  FConn.SetProp(prDirect, !direct);
  EXPECT_EQ(Scalar(FConn, u"SELECT 9"), "9");
  EXPECT_EQ(FConn.IsDirect(), direct);
  // Only a full Disconnect and Connect brings in the mode that was set above.
  FConn.Disconnect();
  FConn.Connect(String());
  EXPECT_EQ(FConn.IsDirect(), !direct);
  EXPECT_EQ(Scalar(FConn, u"SELECT 10"), "10");
}

// While a command streams rows on an additional connection the main one
// runs other statements; the additional connection sees the main one's
// open transaction only as a transaction of its own, committed on release.
TEST_P(MyServer, SwapConnectionKeepsTheMainOneFree) {
  Run(u"DROP TABLE IF EXISTS sw");
  Run(u"CREATE TABLE sw (i INT) ENGINE=InnoDB");
  Run(u"INSERT INTO sw VALUES (1), (2), (3)");
  // The main session's id, used to show that the rows below come from another session.
  const std::string mainId = Scalar(FConn, u"SELECT CONNECTION_ID()");
  FConn.GetInternalTransaction()->StartTransaction();
  TMySQLCommand cmd;
  cmd.SetConnection(&FConn);
  // Called while FConn is inside a transaction. The command moves to an additional connection of
  // its own, marked FAdditional.
  cmd.QuerySwapConnection();
  ASSERT_TRUE(cmd.SwapActive());
  EXPECT_NE(cmd.Connection(), &FConn);
  EXPECT_TRUE(cmd.Connection()->FAdditional);
  cmd.SetSQL(u"SELECT i, CONNECTION_ID(), @@in_transaction FROM sw ORDER BY i");
  cmd.FRequestResultset = true;
  cmd.Execute();
  TMySQLAPI& api = FConn.MySQLAPI();
  PMYSQL_ROW row = api.mysql_fetch_row(cmd.SQLResult());
  ASSERT_NE(row, nullptr);
  EXPECT_NE(api._mysql_fetch_value_str(row, 1), mainId);
  // in_transaction is 1 on the additional session as well, because it runs a transaction of its
  // own.
  EXPECT_EQ(api._mysql_fetch_value_str(row, 2), "1");
  // Rows are still streaming on the additional connection: the main one is free.
  Run(u"INSERT INTO sw VALUES (4)");
  cmd.QuerySwapConnection();  // a result is held: nothing happens
  // Starts at 1 because the first row was already fetched above. The uncommitted 4 from the main
  // transaction is not among the rows.
  int rows = 1;
  while (api.mysql_fetch_row(cmd.SQLResult()) != nullptr) ++rows;
  EXPECT_EQ(rows, 3);
  cmd.Close();
  cmd.ReleaseSwapConnection(false);
  EXPECT_FALSE(cmd.SwapActive());
  EXPECT_EQ(cmd.Connection(), &FConn);
  FConn.GetInternalTransaction()->Rollback();
  // The main rollback removes the 4, leaving three rows.
  EXPECT_EQ(Scalar(FConn, u"SELECT COUNT(*) FROM sw"), "3");
  // A supplier gives the additional connection.
  int supplied = 0;
  // The supplier is asked when the command needs an additional connection and returns a new,
  // configured one. The counter shows that it is called once for this swap.
  FConn.FGetMySQLConnection = [&] {
    ++supplied;
    auto* c = new TMySQLConnection;
    Configure(*c);
    return c;
  };
  cmd.QuerySwapConnection();
  EXPECT_EQ(Scalar(*cmd.Connection(), u"SELECT 6"), "6");
  cmd.ReleaseSwapConnection(true);
  EXPECT_EQ(supplied, 1);
  // Cleared because the lambda captures this case's local counter by reference, and FConn must not
  // call it after the case ends.
  FConn.FGetMySQLConnection = nullptr;
}

// Stored routines: the call text from the server's declaration, executed
// with the values in GetParam's order (INOUT first, then IN).
TEST_P(MyServer, StoredRoutineCalls) {
  Run(u"DROP PROCEDURE IF EXISTS sp_call");
  Run(u"CREATE PROCEDURE sp_call(IN a INT, OUT b DECIMAL(10,2), INOUT c VARCHAR(20) CHARACTER SET utf8mb4, OUT u BIGINT UNSIGNED) "
      u"BEGIN SET b = a / 4; SET c = CONCAT(c, '+', a); SET u = 18446744073709551615; END");
  Run(u"DROP FUNCTION IF EXISTS sp_twice");
  Run(u"CREATE FUNCTION sp_twice(x INT, flag TINYINT(4), wide INT(1)) RETURNS INT DETERMINISTIC RETURN x * 2");
  TMySQLCommand cmd;
  cmd.SetConnection(&FConn);
  // CreateProcCall reads the routine's declaration. It sets cmd's SQL with ? markers and returns
  // the same text with :name markers. INOUT c is assigned before the CALL, the OUT values go into
  // session variables, and the closing SELECT reads them with casts that match their declared
  // types.
  const String user = cmd.CreateProcCall(u"sp_call", true, false);
  EXPECT_EQ(cmd.SQL(), u"SET @c = ?; CALL sp_call(?, @b, @c, @u); SELECT CAST(@b AS DECIMAL(10,2)) AS '@b', "
                       u"@c AS '@c', CAST(@u AS UNSIGNED) AS '@u'");
  EXPECT_EQ(user, u"SET @c = :c; CALL sp_call(:a, @b, @c, @u); SELECT CAST(@b AS DECIMAL(10,2)) AS '@b', "
                  u"@c AS '@c', CAST(@u AS UNSIGNED) AS '@u'");
  ASSERT_EQ(cmd.Params().Count(), 4u);
  const TParamDirection directions[] = {pdInput, pdOutput, pdInputOutput, pdOutput};
  // The parameters keep the declaration's order a, b, c, u, each with its own direction.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(cmd.Params()[i]->FParamType, directions[i]) << i;
  EXPECT_EQ(cmd.Params()[2]->FDataType, dtWideString);  // a Unicode connection
  // Only the IN and INOUT parameters get values; the OUT ones are read back from the closing
  // SELECT.
  cmd.Params()[0]->SetValue(Variant(std::int32_t(10)));
  cmd.Params()[2]->SetValue(Variant(String(u"Пётр")));
  cmd.FRequestResultset = true;
  cmd.Execute();
  TMySQLAPI& api = FConn.MySQLAPI();
  ASSERT_NE(cmd.SQLResult(), nullptr);
  PMYSQL_ROW row = api.mysql_fetch_row(cmd.SQLResult());
  ASSERT_NE(row, nullptr);
  // b is 10 / 4 = 2.5, shown with the declared two decimals as 2.50. c has +10 appended. u is the
  // largest BIGINT UNSIGNED, kept whole by CAST AS UNSIGNED.
  EXPECT_EQ(api._mysql_fetch_value_str(row, 0), "2.50");
  EXPECT_EQ(Utf8ToString(api._mysql_fetch_value_str(row, 1)), u"Пётр+10");
  EXPECT_EQ(api._mysql_fetch_value_str(row, 2), "18446744073709551615");
  // Any remaining rows are fetched before Close.
  while (api.mysql_fetch_row(cmd.SQLResult()) != nullptr) {
  }
  cmd.Close();
  // A function: its result is the first parameter and is not in the call;
  // any width on a TINYINT makes a Boolean, a width on INT does not. The
  // database named in another letter case is found all the same.
  TMySQLCommand fn;
  fn.SetConnection(&FConn);
  // The database name is upper-cased and quoted in backticks, and the function must still be
  // found.
  fn.CreateProcCall(String(u"`") + UpperCase(DatabaseOfMode()) + u"`.sp_twice", true, false);
  ASSERT_EQ(fn.Params().Count(), 4u);
  // Parameter 0 is the function's result, so index 2 is flag, the TINYINT(4).
  EXPECT_EQ(fn.Params()[2]->FDataType, dtBoolean);
  fn.CreateProcCall(u"sp_twice", true, false);
  EXPECT_EQ(fn.SQL(), u"SELECT sp_twice(?, ?, ?)");
  ASSERT_EQ(fn.Params().Count(), 4u);
  EXPECT_EQ(fn.Params()[0]->FParamType, pdResult);
  EXPECT_EQ(fn.Params()[2]->FDataType, dtBoolean);
  EXPECT_EQ(fn.Params()[3]->FDataType, dtInt32);
  fn.Params()[1]->SetValue(Variant(std::int32_t(21)));
  fn.Params()[2]->SetValue(Variant(true));
  // A value is set for every input, although the function uses only x: 21 * 2 = 42.
  fn.Params()[3]->SetValue(Variant(std::int32_t(0)));
  fn.FRequestResultset = true;
  fn.Execute();
  row = api.mysql_fetch_row(fn.SQLResult());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(api._mysql_fetch_value_str(row, 0), "42");
  fn.Close();
  // A name that tries to leave its literal finds nothing and runs nothing.
  TMySQLCommand odd;
  odd.SetConnection(&FConn);
  // The quote and the OR must stay part of the name that is looked up. A count of 0 shows that no
  // routine matched and that the condition did not widen the search.
  odd.CreateProcCall(u"x') OR ('1' = '1", true, false);
  EXPECT_EQ(odd.Params().Count(), 0u);
}

// Names that need quotes and literals that need escaping, a user who may
// only execute (no CREATE text: the parameters come from the catalogue),
// and OUT values read from the call's closing SELECT, never from the
// procedure's own one-row result with the same column name.
TEST_P(MyServer, RoutineNamesPrivilegesAndOutValues) {
  // Runs in Direct mode only, as the skip message gives.
  if (GetParam() != TMode::Direct) GTEST_SKIP() << "names and privileges are the server's: checked once";
  VL_NEEDS(!Env("VL_MYSQL_SOCKET").empty(), "no socket file for root");
  TMySQLConnection root;
  ConnectRoot(root);
  // A database name with a space and a hyphen, and a procedure name with a quote, so every
  // generated text must quote them in backticks.
  root.ExecCommand(u"CREATE DATABASE IF NOT EXISTS `vl my-db`");
  root.ExecCommand(u"DROP PROCEDURE IF EXISTS `vl my-db`.`it's`");
  // The procedure's own result has a column named @b, the same alias that the closing SELECT of
  // the call uses.
  root.ExecCommand(u"CREATE PROCEDURE `vl my-db`.`it's`(IN a INT, OUT b VARCHAR(10)) "
                   u"BEGIN SELECT 'own' AS '@b'; SET b = CONCAT('v', a); END");
  root.ExecCommand(u"DROP FUNCTION IF EXISTS `vl my-db`.MixedCase");
  // Returns YEAR and takes BIGINT UNSIGNED, giving 2000 + 5 = 2005 below. It is called as
  // MIXEDCASE, so the lookup must ignore letter case.
  root.ExecCommand(u"CREATE FUNCTION `vl my-db`.MixedCase(x BIGINT UNSIGNED) RETURNS YEAR DETERMINISTIC "
                   u"RETURN 2000 + x");
  root.ExecCommand(String(u"GRANT ALL ON `vl my-db`.* TO '") + S(Env("VL_MYSQL_USER")) + u"'@'%'");
  // IF NOT EXISTS, because the user may remain from a run that stopped before the DROP at the end.
  root.ExecCommand(u"CREATE USER IF NOT EXISTS 'vl_exec'@'%' IDENTIFIED BY 'vl_exec_pw'");
  root.ExecCommand(u"GRANT EXECUTE ON PROCEDURE `vl my-db`.`it's` TO 'vl_exec'@'%'");
  root.ExecCommand(u"GRANT EXECUTE ON FUNCTION `vl my-db`.MixedCase TO 'vl_exec'@'%'");
  for (bool executeOnly : {false, true}) {
    SCOPED_TRACE(executeOnly ? "execute-only user" : "owner's privileges");
    TMySQLConnection c;
    Configure(c);
    if (executeOnly) {
      c.SetUsername(u"vl_exec");
      c.SetPassword(u"vl_exec_pw");
      // The execute-only user connects with no default database, so the routines are always named
      // with their database.
      c.SetProp(prDatabase, String());
    }
    c.Connect(String());
    TMySQLRecordSet rs;
    rs.SetConnection(&c);
    rs.SetProp(prFetchAll, true);
    TMySQLCommand& cmd = *rs.Command();
    cmd.CreateProcCall(u"`vl my-db`.`it's`", true, false);
    EXPECT_EQ(cmd.SQL(), u"CALL `vl my-db`.`it's`(?, @b); SELECT @b AS '@b'");
    ASSERT_EQ(cmd.Params().Count(), 2u);
    EXPECT_EQ(cmd.Params()[1]->FParamType, pdOutput);
    cmd.Params()[0]->SetValue(Variant(std::int32_t(7)));
    rs.Open();
    EXPECT_TRUE(cmd.Params()[1]->GetNull());  // the procedure's own row is no OUT value
    // With prOpenNext, each Close and Open moves on to the next result. The loop tries up to three
    // more results until the OUT parameter is filled, and it stops early when prIsCanOpenNext
    // reports that no result is left.
    rs.SetProp(prOpenNext, true);
    for (int i = 0; i < 3 && cmd.Params()[1]->GetNull(); ++i) {
      Variant more;
      rs.GetProp(prIsCanOpenNext, more);
      if (!more.AsBoolean()) break;
      rs.Close();
      rs.Open();
    }
    rs.SetProp(prOpenNext, false);
    // v7 is CONCAT('v', 7), taken from the call's closing SELECT.
    EXPECT_EQ(cmd.Params()[1]->GetValue().AsString(), u"v7");
    rs.Close();

    TMySQLRecordSet fn;
    fn.SetConnection(&c);
    fn.SetProp(prFetchAll, true);
    fn.Command()->CreateProcCall(u"`vl my-db`.MIXEDCASE", true, false);
    EXPECT_EQ(fn.Command()->SQL(), u"SELECT `vl my-db`.MIXEDCASE(?)");
    ASSERT_EQ(fn.Command()->Params().Count(), 2u);
    // The YEAR result maps to dtWord, and the BIGINT UNSIGNED parameter maps to dtInt64.
    EXPECT_EQ(fn.Command()->Params()[0]->FDataType, dtWord);
    EXPECT_EQ(fn.Command()->Params()[1]->FDataType, dtInt64);
    fn.Command()->Params()[1]->SetValue(Variant(std::int32_t(5)));
    fn.Open();
    EXPECT_EQ(fn.Command()->Params()[0]->GetValue().AsInteger(), 2005);
    fn.Close();
  }
  root.ExecCommand(u"DROP USER 'vl_exec'@'%'");
  root.ExecCommand(u"DROP DATABASE `vl my-db`");
}

// Declared types: the descriptor type, the width, UNSIGNED, and how an OUT
// value of the type is selected.
TEST(MyCommand, DescribedDeclarations) {
  // Never connected: the declarations are parsed and turned into select items from their text
  // alone.
  TMySQLConnection c;
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  struct TDeclCase {
    const char16_t* Declaration;
    TDataType DataType;
    std::int32_t Size;
    bool Unsigned;
    const char16_t* Select;
  };
  // Each row gives one OUT declaration, the expected descriptor type, the size (-1 where no width
  // is declared), UNSIGNED, and the select item for the OUT variable. TINYINT with a width becomes
  // dtBoolean while BOOL stays dtInt8, and DECIMAL(10,2) records its precision of 10 as the size.
  const TDeclCase cases[] = {
      {u"OUT p TINYINT(4)", dtBoolean, 4, false, u"CAST(@p AS SIGNED) AS '@p'"},
      {u"OUT p BOOL", dtInt8, -1, false, u"@p AS '@p'"},
      {u"OUT p INT(1)", dtInt32, 1, false, u"CAST(@p AS SIGNED) AS '@p'"},
      {u"OUT p BIGINT UNSIGNED", dtInt64, -1, true, u"CAST(@p AS UNSIGNED) AS '@p'"},
      {u"OUT p YEAR", dtWord, -1, true, u"CAST(@p AS UNSIGNED) AS '@p'"},
      {u"OUT p TIME", dtTime, -1, false, u"CAST(@p AS TIME) AS '@p'"},
      {u"OUT p BLOB", dtBlob, -1, false, u"CAST(@p AS BINARY) AS '@p'"},
      {u"OUT p TEXT", dtMemo, -1, false, u"@p AS '@p'"},
      {u"OUT p VARCHAR(20) CHARSET utf8mb4", dtString, 20, false, u"@p AS '@p'"},
      {u"OUT p DECIMAL(10,2)", dtFloat, 10, false, u"CAST(@p AS DECIMAL(10,2)) AS '@p'"},
      {u"OUT `it's` INT", dtInt32, -1, false, u"CAST(@`it's` AS SIGNED) AS '@it\\'s'"},
  };
  for (const TDeclCase& d : cases) {
    SCOPED_TRACE(StringToUtf8(d.Declaration));
    // Cleared before each declaration, so index 0 is always the parameter that was just parsed.
    cmd.ClearParams();
    std::vector<TParamInfo> infos;
    cmd.DescribeParams(d.Declaration, false, &cmd.Params(), infos);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(cmd.Params()[0]->FDataType, d.DataType);
    EXPECT_EQ(infos[0].Size, d.Size);
    EXPECT_EQ(infos[0].Unsigned, d.Unsigned);
    EXPECT_EQ(infos[0].Direction, pdOutput);
    // The variable as a call text would write it. NormalizeName quotes the name where needed, so
    // the last row gives @`it's`, while its alias escapes the quote inside single quotes.
    const String variable = u"@" + MySQLInfo().NormalizeName(infos[0].Name);
    EXPECT_EQ(cmd.GetSelectForParam(variable, infos[0]), d.Select);
  }
}

TEST(MyCommand, DescribeParamsRefusesUnknownTypes) {
  TMySQLConnection c;
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  std::vector<TParamInfo> infos;
  // With nullptr for the list, only infos is filled. A missing direction reads as IN, backticks
  // are stripped from names, $ counts as a name character, and NUMERIC(5, 1) is written without
  // the space as NUMERIC(5,1), with size 5.
  cmd.DescribeParams(u"IN `a b` SMALLINT, OUT $x YEAR, y NUMERIC(5, 1) UNSIGNED", false, nullptr, infos);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0].Name, u"a b");
  EXPECT_EQ(infos[1].Name, u"$x");
  EXPECT_TRUE(infos[1].Unsigned);
  EXPECT_EQ(infos[2].Direction, pdInput);
  EXPECT_EQ(infos[2].ParamType, u"NUMERIC(5,1)");
  EXPECT_EQ(infos[2].Size, 5);
  EXPECT_TRUE(infos[2].Unsigned);
  try {
    // The message names the unknown type and quotes the whole declaration.
    cmd.DescribeParams(u"IN a FOO(3)", false, nullptr, infos);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Unknown column type \"FOO\" in \"IN a FOO(3)\"");
  }
  String params, returns;
  // GetParamBlock is static. It splits a CREATE text into the parameter list inside the
  // parentheses and the RETURNS type as written, keeping its letter case.
  TMySQLCommand::GetParamBlock(u"CREATE FUNCTION f(a INT, b DECIMAL(4,2)) RETURNS decimal(10,2) RETURN 1", params,
                               returns);
  EXPECT_EQ(params, u"a INT, b DECIMAL(4,2)");
  EXPECT_EQ(returns, u"decimal(10,2)");
}

// TLS settings reach the transport through SetProp: the server's authority
// verifies it, a stranger's authority fails unless the certificate is
// trusted, a client certificate satisfies REQUIRE X509.
TEST_P(MyServer, TlsSettingsThroughProperties) {
  if (Embedded()) GTEST_SKIP() << "the embedded server has no network";
  VL_NEEDS(!Env("VL_MYSQL_SSL_CA").empty(), "no TLS files");
  struct Case {
    const char* Name;
    const char* User;
    const char* Password;
    const char* CA;  // the server's authority, or another one
    bool ClientCertificate, Trust, Connects;
  } cases[] = {
      {"authority of the server", "VL_MYSQL_SSL_USER", "VL_MYSQL_SSL_PASSWORD", "VL_MYSQL_SSL_CA", false, false, true},
      {"client certificate", "VL_MYSQL_X509_USER", "VL_MYSQL_X509_PASSWORD", "VL_MYSQL_SSL_CA", true, false, true},
      {"stranger's authority", "VL_MYSQL_SSL_USER", "VL_MYSQL_SSL_PASSWORD", "VL_WEB_CA", false, false, false},
      {"stranger's authority, certificate trusted", "VL_MYSQL_SSL_USER", "VL_MYSQL_SSL_PASSWORD", "VL_WEB_CA", false,
       true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // A case whose authority file is not configured in the environment is skipped.
    if (Env(k.CA).empty()) continue;
    // The library verifies by rules of its own: the direct mode's checks.
    if (GetParam() == TMode::Client && (!k.Connects || k.Trust)) continue;
    TMySQLConnection c;
    Configure(c);
    c.SetUsername(S(Env(k.User)));
    c.SetPassword(S(Env(k.Password)));
    // Replaces Configure's choice, so Client cases use VL_MYSQL_DATABASE here too.
    c.SetProp(prDatabase, S(Env("VL_MYSQL_DATABASE")));
    c.SetProp(prProtocol, std::int32_t(mpSSL));
    c.SetProp(prSSLCA, S(Env(k.CA)));
    if (k.ClientCertificate) {
      c.SetProp(prSSLCert, S(Env("VL_MYSQL_SSL_CERT")));
      c.SetProp(prSSLKey, S(Env("VL_MYSQL_SSL_KEY")));
    }
    c.SetProp(prSSLTrustServerCertificate, k.Trust);
    if (!k.Connects) {
      EXPECT_THROW(c.Connect(String()), EMyError);
      EXPECT_FALSE(c.GetConnected());
      continue;
    }
    c.Connect(String());
    // A non-empty SSL_VERSION status is taken as the sign of an encrypted session.
    EXPECT_NE(Scalar(c, u"SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                        u"WHERE VARIABLE_NAME = 'SSL_VERSION'"),
              "");
  }
}

// The HTTP tunnel's settings reach the transport through SetProp: plain
// HTTP, and HTTPS through the authenticated proxy; only the direct mode has
// a tunnel.
TEST_P(MyServer, HttpTunnelSettingsThroughProperties) {
  VL_NEEDS(!Env("VL_WEB_URL").empty(), "no web server: run scripts/test-web.sh start and source its env");
  // Every mode other than Direct must refuse the tunnel protocol with the SWrongProtocol message.
  if (GetParam() != TMode::Direct) {
    TMySQLConnection c;
    Configure(c);
    c.SetProp(prProtocol, std::int32_t(mpHttp));
    c.SetProp(prHttpUrl, S(Env("VL_WEB_URL")));
    try {
      c.Connect(String());
      FAIL() << "connected without a tunnel";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), String(SWrongProtocol));
    }
    return;
  }
  for (const bool viaProxy : {false, true}) {
    SCOPED_TRACE(viaProxy ? "https through the proxy" : "http");
    TMySQLConnection c;
    Configure(c);
    c.SetProp(prProtocol, std::int32_t(mpHttp));
    c.SetProp(prHttpUrl, S(Env(viaProxy ? "VL_WEB_HTTPS_URL" : "VL_WEB_URL")));
    if (viaProxy) {
      // Only the HTTPS case trusts the server certificate and sets the proxy's address and
      // credentials.
      c.SetProp(prHttpTrustServerCertificate, true);
      c.SetProp(prProxyHostname, S(Env("VL_PROXY_HOST")));
      c.SetProp(prProxyPort, std::int32_t(std::stoi(Env("VL_PROXY_PORT"))));
      c.SetProp(prProxyUsername, S(Env("VL_PROXY_USER")));
      c.SetProp(prProxyPassword, S(Env("VL_PROXY_PASSWORD")));
    }
    c.Connect(String());
    // A non-ASCII string must make the round trip through the tunnel unchanged.
    EXPECT_EQ(Utf8ToString(Scalar(c, u"SELECT CONCAT('tunnel ', 'Пётр')")), u"tunnel Пётр");
    TMySQLCommand cmd;
    cmd.SetConnection(&c);
    // A parameter through the tunnel: 41 + 1 comes back as 42.
    cmd.SetSQL(u"SELECT :a + 1");
    cmd.Params()[0]->SetDataType(dtInteger);
    cmd.Params()[0]->SetValue(Variant(std::int32_t(41)));
    cmd.FRequestResultset = true;
    cmd.Execute();
    PMYSQL_ROW row = c.MySQLAPI().mysql_fetch_row(cmd.SQLResult());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(c.MySQLAPI()._mysql_fetch_value_str(row, 0), "42");
    cmd.Close();
  }
  // A wrong proxy password is refused by the proxy, cleanly.
  TMySQLConnection refused;
  Configure(refused);
  refused.SetProp(prProtocol, std::int32_t(mpHttp));
  refused.SetProp(prHttpUrl, S(Env("VL_WEB_URL")));
  refused.SetProp(prProxyHostname, S(Env("VL_PROXY_HOST")));
  refused.SetProp(prProxyPort, std::int32_t(std::stoi(Env("VL_PROXY_PORT"))));
  refused.SetProp(prProxyUsername, S(Env("VL_PROXY_USER")));
  refused.SetProp(prProxyPassword, u"wrong");
  // The proxy rejects the wrong password; Connect must throw and leave the connection closed.
  EXPECT_THROW(refused.Connect(String()), Exception);
  EXPECT_FALSE(refused.GetConnected());
}

// Runs every TEST_P of MyServer in the three modes. The lambda supplies the suffix of each case
// name, for example Modes/MyServer.LiteralsRoundTrip/Embedded.
INSTANTIATE_TEST_SUITE_P(Modes, MyServer, ::testing::Values(TMode::Direct, TMode::Client, TMode::Embedded),
                         [](const ::testing::TestParamInfo<TMode>& info) {
                           return info.param == TMode::Direct   ? std::string("Direct")
                                  : info.param == TMode::Client ? std::string("ClientLibrary")
                                                                : std::string("Embedded");
                         });

// Asking for the library's version loads the library only.
TEST(MyEmbedded, ClientVersionLeavesTheServerDown) {
  VL_NEEDS(LibraryInstalled(kDefaultEmbeddedLibrary), "the embedded server's library is not installed");
  TMySQLConnection idle;
  idle.SetProp(prEmbedded, true);
  EXPECT_FALSE(idle.GetClientVersion().empty());
  // No client of the embedded server is counted after the version has been read.
  EXPECT_EQ(MyAPIEmbedded().ClientsCount(), 0);
}

TEST(MyCommand, SetLimit0) {
  // Each text paired with its form after SetLimit0. A trailing LIMIT is replaced; LIMIT 0 goes
  // before FOR UPDATE, leaving two spaces; a LIMIT inside a subquery is kept and a new one
  // appended; a text that is not a SELECT stays unchanged.
  struct Case {
    const char16_t* Sql;
    const char16_t* Expected;
  } cases[] = {
      {u"SELECT a FROM t LIMIT 10", u"SELECT a FROM t LIMIT 0"},
      {u"SELECT a FROM t FOR UPDATE", u"SELECT a FROM t  LIMIT 0 FOR UPDATE"},
      {u"SELECT a FROM t", u"SELECT a FROM t LIMIT 0"},
      {u"SELECT a FROM (SELECT b FROM u LIMIT 5) x", u"SELECT a FROM (SELECT b FROM u LIMIT 5) x LIMIT 0"},
      {u"SET @a = 1", u"SET @a = 1"},
  };
  for (const Case& k : cases) {
    TMySQLCommand cmd;
    cmd.SetSQL(k.Sql);
    cmd.SetLimit0();
    EXPECT_EQ(cmd.SQL(), k.Expected);
  }
}

TEST(MyConnection, CharsetTables) {
  // A Windows code page maps to a server charset name, and an unknown code page gives an empty
  // name.
  EXPECT_EQ(DetectSystemEncoding(1252), u"latin1");
  EXPECT_EQ(DetectSystemEncoding(936), u"gbk");
  EXPECT_EQ(DetectSystemEncoding(12345), u"");
  // The most bytes per character of each charset: 4, 3, 2 and 1.
  EXPECT_EQ(GetDBCharLength(u"utf8mb4"), 4);
  EXPECT_EQ(GetDBCharLength(u"utf8"), 3);
  EXPECT_EQ(GetDBCharLength(u"sjis"), 2);
  EXPECT_EQ(GetDBCharLength(u"latin1"), 1);
  EXPECT_TRUE(IsSafeCharsetName(u"utf8mb4"));
  EXPECT_FALSE(IsSafeCharsetName(u"latin1'"));
  EXPECT_FALSE(IsSafeCharsetName(u""));
  // LineNumber takes the last "at line" in the message, so it returns 3, not 12.
  EXPECT_EQ(EMyError(1064, u"near '' at line 12 ... at line 3").LineNumber(), 3);
  EXPECT_FALSE(EMyError(1062, u"x").IsFatalError());
  // These four codes count as fatal, while 1062, the duplicate key, does not.
  for (int code : {1053, 2003, 2006, 2013}) EXPECT_TRUE(EMyError(code, u"x").IsFatalError());
}

TEST(MyConnection, EscaperModes) {
  TMySQLConnection c;  // not connected: backslash mode and 8-bit text
  // Ten bytes including a zero. The quote, backslash, zero, newline, carriage return, Ctrl-Z and
  // double quote each get their backslash form (\0, \n, \r, \Z), and the whole value is put in
  // single quotes.
  EXPECT_EQ(c.EscapeAndQuoteStr(std::string("O'N\\e\0\n\r\x1a\"", 10)), "'O\\'N\\\\e\\0\\n\\r\\Z\\\"'");
  std::string sql;
  // -90.6 s is written as -0:01:30.600: the hour has no leading zero, and the fraction is printed
  // because one is present.
  c.AppendValueToSQL(sql, dtTime, Variant(DateTime{-(90.0 + 0.6) / 86400}), false, false, false);
  EXPECT_EQ(sql, "'-0:01:30.600'");
  sql.clear();
  // 59.9996 s rounds to a whole 60 s and carries into the minutes, giving 0:01:00 with no
  // fraction.
  c.AppendValueToSQL(sql, dtTime, Variant(DateTime{(59.9996) / 86400}), false, false, false);
  EXPECT_EQ(sql, "'0:01:00'");
  sql.clear();
  // Midnight is written with its full time and no fraction.
  c.AppendValueToSQL(sql, dtDateTime, Variant(DayAndTimeToDateTime(DateToDayNumber(2001, 2, 3), 0)), false, false,
                     false);
  EXPECT_EQ(sql, "'2001-02-03 00:00:00'");
  sql.clear();
  // A GUID string is quoted and escaped in the same way as text.
  c.AppendValueToSQL(sql, dtGuid, Variant(String(u"{1'}")), false, false, false);
  EXPECT_EQ(sql, "'{1\\'}'");
  sql.clear();
  // A BCD value that is not a number throws instead of being written into the text.
  EXPECT_THROW(c.AppendValueToSQL(sql, dtFMTBCD, Variant(String(u"1;DROP")), false, false, false), Exception);
  sql.clear();
  // Binary data as a hex literal, two upper-case digits per byte: 00 5C 27 FF.
  TMySQLConnection::AppendHexLiteral(sql, std::string("\0\x5C\x27\xFF", 4));
  EXPECT_EQ(sql, "0x005C27FF");
  sql.clear();
  // An empty value has no hex digits, so it becomes an empty string literal.
  TMySQLConnection::AppendHexLiteral(sql, "");
  EXPECT_EQ(sql, "''");
}

}  // namespace
}  // namespace vl::test
