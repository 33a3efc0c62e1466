// The session and the text-protocol result sets against the MariaDB test
// server (scripts/test-server.sh): logins of every kind, commands, every
// column type's text form, multi-statement results, packets over 16 MB,
// freeing unread results, LOCAL INFILE.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "mysql/protocol/MySqlAuthRud.h"
#include "mysql/protocol/SessionHelpers.h"

namespace vl {
namespace {

using test::Env;
using test::Query;
using test::RunAll;
using test::Scalar;

struct Login {
  const char* UserVar;
  const char* PasswordVar;  // null: empty password
};

// Connects a new session over the given protocol and returns it, or lets Connect's EMySqlException
// escape when the login fails. Port and socket path both come from the environment and are passed
// for every protocol; std::stoi throws if VL_MYSQL_PORT is not a number.
std::unique_ptr<TMySqlSession> Open(const std::string& user, const std::string& password,
                                    const std::string& db = "test", std::uint32_t flags = 0,
                                    MYSQL_PROTOCOL_TYPE protocol = MYSQL_PROTOCOL_TCP) {
  auto session = std::make_unique<TMySqlSession>();
  // The protocol is set before Connect is called.
  session->protocolType = protocol;
  // The socket file serves this machine only: its host is "localhost".
  const std::string host = protocol == MYSQL_PROTOCOL_PIPE ? "localhost" : Env("VL_MYSQL_HOST");
  session->Connect(S(host), S(user), S(password), S(db), std::stoi(Env("VL_MYSQL_PORT")),
                   S(Env("VL_MYSQL_SOCKET")), flags);
  return session;
}

// Logs in as the main test user to the test database; flags such as CLIENT_COMPRESS or
// CLIENT_MULTI_STATEMENTS go straight to Connect.
std::unique_ptr<TMySqlSession> OpenNative(std::uint32_t flags = 0) {
  return Open(Env("VL_MYSQL_USER"), Env("VL_MYSQL_PASSWORD"), "test", flags);
}

// Expects body to raise EMySqlException with the given code and message.
template <typename F>
void ExpectMySqlError(F body, std::int32_t code, const std::u16string& message, bool serverError) {
  // Any other exception type escapes to gtest and fails the test; a body that returns normally is
  // reported as a failure instead.
  try {
    body();
    ADD_FAILURE() << "no exception, expected " << code;
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), code) << e.what();
    EXPECT_EQ(e.Message(), message) << e.what();
    // Server errors carry the SQLSTATE after '#' at the head of the message, as in '#28000Access
    // denied'; client-side errors such as 2014 have no such prefix and report false here.
    EXPECT_EQ(e.IsServerError(), serverError);
  }
}

class SessionServer : public ::testing::Test {
 protected:
  void SetUp() override { VL_REQUIRE_TEST_SERVER(); }
};

// Each case logs in with one kind of account and transport, then checks the same session facts;
// the expected CURRENT_USER is the user name with the host part '%'.
TEST_F(SessionServer, LogsInWithEachPasswordKind) {
  const struct {
    const char* User;
    const char* Password;
    MYSQL_PROTOCOL_TYPE Protocol;
  } cases[] = {
      {"VL_MYSQL_USER", "VL_MYSQL_PASSWORD", MYSQL_PROTOCOL_TCP},
      {"VL_MYSQL_EMPTY_USER", nullptr, MYSQL_PROTOCOL_TCP},
      {"VL_MYSQL_OLD_USER", "VL_MYSQL_OLD_PASSWORD", MYSQL_PROTOCOL_TCP},  // switched to the pre-4.1 scramble
      {"VL_MYSQL_ED25519_USER", "VL_MYSQL_ED25519_PASSWORD", MYSQL_PROTOCOL_TCP},  // switched to client_ed25519
      {"VL_MYSQL_USER", "VL_MYSQL_PASSWORD", MYSQL_PROTOCOL_PIPE},         // through the socket file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.User);
    // A null password variable stands for an empty password, as for VL_MYSQL_EMPTY_USER.
    auto session = Open(Env(c.User), c.Password ? Env(c.Password) : "", "test", 0, c.Protocol);
    EXPECT_EQ(Scalar(*session, "SELECT CURRENT_USER()"), Env(c.User) + "@%");
    EXPECT_EQ(Scalar(*session, "SELECT DATABASE()"), "test");
    EXPECT_TRUE(session->protocol41());
    EXPECT_TRUE(session->clientFlag() & CLIENT_PLUGIN_AUTH);  // the server offers plugin logins
    EXPECT_NE(session->threadId, 0u);
    EXPECT_NE(session->serverVersion.find(u"10.11"), String::npos);
    // The host text depends only on the transport: the socket file gives 'localhost via pipes',
    // TCP gives the configured host followed by ' via TCP/IP'.
    EXPECT_EQ(session->hostInfo, c.Protocol == MYSQL_PROTOCOL_PIPE ? u"localhost via pipes"
                                                                   : S(Env("VL_MYSQL_HOST")) + u" via TCP/IP");
  }
}

// Each rejected login must keep the server's code and full text; the host in the expected message
// is VL_MYSQL_HOST, so the server must see the client under that same name.
TEST_F(SessionServer, RejectedLoginsCarryTheServersError) {
  const std::string host = Env("VL_MYSQL_HOST");
  ExpectMySqlError([] { Open(Env("VL_MYSQL_USER"), "wrong"); }, 1045,
                   S("#28000Access denied for user '" + Env("VL_MYSQL_USER") + "'@'" + host +
                     "' (using password: YES)"),
                   true);
  // REQUIRE SSL refuses a clear-text login even with the right password.
  ExpectMySqlError([] { Open(Env("VL_MYSQL_SSL_USER"), Env("VL_MYSQL_SSL_PASSWORD")); }, 1045,
                   S("#28000Access denied for user '" + Env("VL_MYSQL_SSL_USER") + "'@'" + host +
                     "' (using password: YES)"),
                   true);
  ExpectMySqlError([] { Open(Env("VL_MYSQL_ED25519_USER"), "wrong"); }, 1045,
                   S("#28000Access denied for user '" + Env("VL_MYSQL_ED25519_USER") + "'@'" + host +
                     "' (using password: YES)"),
                   true);
  // A correct password with an unknown database still fails the login, with 1049 rather than 1045.
  ExpectMySqlError([] { Open(Env("VL_MYSQL_USER"), Env("VL_MYSQL_PASSWORD"), "no_such_db"); }, 1049,
                   u"#42000Unknown database 'no_such_db'", true);
}

// Nothing listens on port 1 of the loopback address, so the connect fails in the client with 2003;
// only the part of the message naming the host is checked.
TEST_F(SessionServer, ClosedPortIsError2003) {
  TMySqlSession session;
  try {
    session.Connect(u"127.0.0.1", u"u", u"p", u"", 1, u"", 0);
    ADD_FAILURE() << "connected to port 1";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), 2003);
    EXPECT_NE(e.Message().find(u"Cannot connect to server on host '127.0.0.1'"), String::npos) << e.what();
  }
}

// Runs the simple commands in order on one session; the failing SelectDb near the end raises 1049
// and leaves the session usable for Close.
TEST_F(SessionServer, SelectDbPingStatistics) {
  auto session = OpenNative();
  // SelectDb updates the session's own database field as well as the server's current database.
  session->SelectDb(u"information_schema");
  EXPECT_EQ(session->database, u"information_schema");
  EXPECT_EQ(Scalar(*session, "SELECT DATABASE()"), "information_schema");
  session->Ping();
  EXPECT_EQ(session->Statistics().substr(0, 7), "Uptime:");
  ExpectMySqlError([&] { session->SelectDb(u"no_such_db"); }, 1049, u"#42000Unknown database 'no_such_db'", true);
  session->Close();
  EXPECT_TRUE(session->IsClosed());
}

// Column types, NULLs and metadata, with and without compression.
class SessionTypes : public SessionServer, public ::testing::WithParamInterface<bool> {};

// Runs once plain and once with CLIENT_COMPRESS; the server's Compression status confirms which
// mode the login actually got.
TEST_P(SessionTypes, EveryColumnTypeInTextForm) {
  auto session = OpenNative(GetParam() ? CLIENT_COMPRESS : 0);
  // The status row is name then value, so column 1 holds ON or OFF.
  const test::Rows compression = Query(*session, "SHOW SESSION STATUS LIKE 'Compression'");
  EXPECT_EQ(*compression.at(0).at(1), GetParam() ? "ON" : "OFF");

  // ctest may run the parameters side by side: one table each.
  const std::string table = GetParam() ? "types_c" : "types_p";
  // Dropped first so a table left by an aborted run does not make CREATE TABLE fail.
  RunAll(*session, "DROP TABLE IF EXISTS " + table);
  RunAll(*session,
         "CREATE TABLE " + table + " (id INT NOT NULL PRIMARY KEY AUTO_INCREMENT, ti TINYINT, si SMALLINT UNSIGNED, "
         "mi MEDIUMINT, bi BIGINT, fl FLOAT, db DOUBLE, de DECIMAL(10,3), da DATE, tm TIME(2), dt DATETIME, "
         "ts TIMESTAMP NULL, yr YEAR, ch CHAR(3), vc VARCHAR(20), bn VARBINARY(8), tx TEXT, bl BLOB, "
         "en ENUM('a','b'), st SET('x','y'), bt BIT(9))");
  // Two rows in one statement: the first fills every column with an edge value, the second leaves
  // every column NULL except vc and st, which get empty strings to tell '' apart from NULL.
  std::vector<test::Result> inserted = RunAll(
      *session,
      "INSERT INTO " + table + " VALUES (NULL, -128, 65535, -8388608, -9223372036854775808, 1.5, -2.25e-300, "
      "1234567.891, '2024-02-29', '-838:59:58.99', '2001-02-03 04:05:06', '2038-01-19 03:14:07', 1999, 'ab', "
      "'x\\ty', x'00FF0A', 'long text', x'DEADBEEF', 'b', 'x,y', b'100000001'),"
      "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '', NULL, NULL, "
      "NULL, NULL, '', NULL)");
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0].AffectedRows, 2);
  // InsertId is the AUTO_INCREMENT value of the first row of a multi-row insert, here 1 on a fresh
  // table, while AffectedRows counts both rows.
  EXPECT_EQ(inserted[0].InsertId, 1);
  EXPECT_EQ(session->info, u"Records: 2  Duplicates: 0  Warnings: 0");

  std::vector<test::Result> results = RunAll(*session, "SELECT * FROM " + table + " ORDER BY id");
  ASSERT_EQ(results.size(), 1u);
  const test::Result& r = results[0];
  ASSERT_EQ(r.Fields.size(), 21u);
  ASSERT_EQ(r.Data.size(), 2u);
  // Text forms as the server sends them: the VARBINARY holds the raw bytes 00 FF 0A, and BIT(9)
  // b'100000001', which is 257, arrives as the two big-endian bytes 01 01.
  const char* expected[] = {"1",          "-128",        "65535",      "-8388608",
                            "-9223372036854775808", "1.5", "-2.25e-300", "1234567.891",
                            "2024-02-29", "-838:59:58.99", "2001-02-03 04:05:06", "2038-01-19 03:14:07",
                            "1999",       "ab",          "x\ty",       "\x00\xFF\n",
                            "long text",  "\xDE\xAD\xBE\xEF", "b",     "x,y",
                            "\x01\x01"};
  // Explicit lengths are needed because some values hold NUL bytes that a plain C string would cut
  // off; for example bn is 3 bytes, starting with 00.
  const std::size_t lengths[] = {1, 4, 5, 8, 20, 3, 10, 11, 10, 13, 19, 19, 4, 2, 3, 3, 9, 4, 1, 3, 2};
  for (std::size_t i = 0; i < 21; ++i) {
    SCOPED_TRACE(r.Fields[i].Name);
    ASSERT_TRUE(r.Data[0][i].has_value());
    EXPECT_EQ(*r.Data[0][i], std::string(expected[i], lengths[i]));
  }
  // Starts at 1 because id is NOT NULL AUTO_INCREMENT, so the second row has id 2 rather than
  // NULL.
  for (std::size_t i = 1; i < 21; ++i) {
    SCOPED_TRACE(r.Fields[i].Name);
    // An empty string is a present value of length zero, distinct from a missing optional.
    if (r.Fields[i].Name == "vc" || r.Fields[i].Name == "st")
      EXPECT_EQ(r.Data[1][i], std::string());
    else
      EXPECT_FALSE(r.Data[1][i].has_value());
  }

  // Metadata: names, tables, types and flags.
  const TMySqlFieldInfo& id = r.Fields[0];
  EXPECT_EQ(id.Name, "id");
  EXPECT_EQ(id.OrgName, "id");
  EXPECT_EQ(id.Table, table);
  EXPECT_EQ(id.OrgTable, table);
  EXPECT_EQ(id.Database, "test");
  EXPECT_EQ(id.MyType, MYSQL_TYPE_LONG);
  // Only these four bits are compared, so any further flags the server sets on the column do not
  // matter.
  EXPECT_EQ(id.Flags & (NOT_NULL_FLAG | PRI_KEY_FLAG | AUTO_INCREMENT_FLAG | NUM_FLAG),
            NOT_NULL_FLAG | PRI_KEY_FLAG | AUTO_INCREMENT_FLAG | NUM_FLAG);
  // Expected wire type per column in table order: CHAR, ENUM and SET all arrive as
  // MYSQL_TYPE_STRING, VARCHAR and VARBINARY as VAR_STRING, TEXT and BLOB both as BLOB.
  const std::uint8_t types[] = {MYSQL_TYPE_LONG,     MYSQL_TYPE_TINY,     MYSQL_TYPE_SHORT,    MYSQL_TYPE_INT24,
                                MYSQL_TYPE_LONGLONG, MYSQL_TYPE_FLOAT,    MYSQL_TYPE_DOUBLE,   MYSQL_TYPE_NEWDECIMAL,
                                MYSQL_TYPE_DATE,     MYSQL_TYPE_TIME,     MYSQL_TYPE_DATETIME, MYSQL_TYPE_TIMESTAMP,
                                MYSQL_TYPE_YEAR,     MYSQL_TYPE_STRING,   MYSQL_TYPE_VAR_STRING, MYSQL_TYPE_VAR_STRING,
                                MYSQL_TYPE_BLOB,     MYSQL_TYPE_BLOB,     MYSQL_TYPE_STRING,   MYSQL_TYPE_STRING,
                                MYSQL_TYPE_BIT};
  for (std::size_t i = 0; i < 21; ++i) EXPECT_EQ(r.Fields[i].MyType, types[i]) << r.Fields[i].Name;
  EXPECT_TRUE(r.Fields[2].Flags & UNSIGNED_FLAG);
  // Scale is the declared count of fraction digits: 3 for DECIMAL(10,3), 2 for TIME(2).
  EXPECT_EQ(r.Fields[7].Scale, 3u);
  EXPECT_EQ(r.Fields[9].Scale, 2u);
  EXPECT_TRUE(r.Fields[12].Flags & NUM_FLAG);      // YEAR counts as numeric
  EXPECT_FALSE(r.Fields[7].Flags & NUM_FLAG);      // NEWDECIMAL does not
  EXPECT_FALSE(r.Fields[11].Flags & NUM_FLAG);     // TIMESTAMP of length 19 does not
  EXPECT_TRUE(r.Fields[15].Flags & BINARY_FLAG);
  EXPECT_TRUE(r.Fields[18].Flags & ENUM_FLAG);
  EXPECT_TRUE(r.Fields[19].Flags & SET_FLAG);
  EXPECT_EQ(r.Fields[14].CharsetNr, 8u);            // latin1, asked for in the handshake
  // Dropped at the end so the per-parameter table does not outlive the test.
  RunAll(*session, "DROP TABLE " + table);
}

// With CLIENT_MULTI_STATEMENTS one query text yields one result per statement, and RunAll collects
// them in order.
TEST_P(SessionTypes, EmptyAndMultiStatementResults) {
  auto session = OpenNative(CLIENT_MULTI_STATEMENTS | (GetParam() ? CLIENT_COMPRESS : 0));
  std::vector<test::Result> empty = RunAll(*session, "SELECT 1 AS a, 'x' AS b FROM DUAL WHERE 1 = 0");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].Fields.size(), 2u);
  // A SELECT that matches nothing still has its two column definitions, just no rows.
  EXPECT_TRUE(empty[0].Data.empty());

  std::vector<test::Result> results =
      RunAll(*session, "SELECT 1; DO 0; SELECT NULL, 'b' UNION ALL SELECT 'c', NULL; SELECT seq FROM seq_1_to_3");
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].Data, (test::Rows{{"1"}}));
  // DO answers with an OK packet, so its result has no fields at all rather than an empty row set.
  EXPECT_TRUE(results[1].Fields.empty());
  EXPECT_EQ(results[2].Data, (test::Rows{{std::nullopt, "b"}, {"c", std::nullopt}}));
  EXPECT_EQ(results[3].Data, (test::Rows{{"1"}, {"2"}, {"3"}}));
  // After the last result the server clears SERVER_MORE_RESULTS_EXISTS, which is how the end of a
  // batch is known.
  EXPECT_FALSE(session->serverStatus & SERVER_MORE_RESULTS_EXISTS);

  // An error in the middle ends the batch with the server's error.
  session->SendQuery("SELECT 1; SELECT no_such_column; SELECT 3");
  // Read by hand: the first result and its rows are consumed, the flag says another result
  // follows, and reading it raises the server's 1054; the third SELECT never runs, and the session
  // still takes a new query afterwards.
  session->ReadQueryResult();
  test::FetchAll(*session);
  EXPECT_TRUE(session->serverStatus & SERVER_MORE_RESULTS_EXISTS);
  ExpectMySqlError([&] { session->ReadQueryResult(); }, 1054,
                   u"#42S22Unknown column 'no_such_column' in 'SELECT'", true);
  EXPECT_EQ(Scalar(*session, "SELECT 2"), "2");
}

TEST_P(SessionTypes, ValueOf20MegabytesBothWays) {
  auto session = OpenNative(GetParam() ? CLIENT_COMPRESS : 0);
  test::ExpectBigValueRoundTrip(*session, GetParam() ? "big_c" : "big_p");
}

// Test names end in /Compressed or /Plain instead of the parameter index.
INSTANTIATE_TEST_SUITE_P(Compression, SessionTypes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

// Checked without and with compression, so the unread rows are discarded from both the plain and
// the compressed stream.
TEST_F(SessionServer, FreeQueryDiscardsUnreadRowsAndPendingResultBlocksCommands) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    auto session = OpenNative(compress ? CLIENT_COMPRESS : 0);
    // 100000 rows of over 100 bytes each, while ReadQueryResult reads only the start of the result
    // and leaves the rows waiting on the connection.
    session->SendQuery("SELECT seq, REPEAT('r', 100) FROM seq_1_to_100000");
    session->ReadQueryResult();
    // msGetResult means a result is pending; every new command is then refused in the client with
    // 2014, flagged as a client error.
    ASSERT_EQ(session->status, msGetResult);
    ExpectMySqlError([&] { session->Ping(); }, 2014, u"Commands out of sync;  You can't run this command now", false);
    ExpectMySqlError([&] { session->SendQuery("SELECT 1"); }, 2014,
                     u"Commands out of sync;  You can't run this command now", false);
    // FreeQuery reads and drops the remaining rows, putting the connection back in step with the
    // server.
    session->FreeQuery();
    EXPECT_EQ(session->status, msReady);
    EXPECT_EQ(Scalar(*session, "SELECT 'after'"), "after");

    // A result set left part-way through is discarded the same way.
    session->SendQuery("SELECT seq FROM seq_1_to_1000");
    session->ReadQueryResult();
    {
      // Result set scoped to this block: once the session is in msUseResult it fetches rows one at
      // a time, and ClearBuffer discards the rows not fetched, so after the block the session is
      // ready again.
      TMySqlResultSet rs(session.get());
      session->status = msUseResult;
      TMySqlBinds binds(rs.FieldCount());
      ASSERT_TRUE(rs.Fetch(&binds));
      EXPECT_EQ(binds.Value(0), "1");
      rs.ClearBuffer();
    }
    EXPECT_EQ(session->status, msReady);
    EXPECT_EQ(Scalar(*session, "SELECT 'again'"), "again");
  }
}

// Writes a temporary file of numbered tab-separated lines, loads it with LOAD DATA LOCAL INFILE,
// then removes it and loads again to check the failure path.
TEST_F(SessionServer, LocalInfileSendsTheNamedFileOnly) {
  auto session = OpenNative();
  // mkstemp replaces the six X characters with a unique suffix and creates the file, so the array
  // must be writable.
  char path[] = "/tmp/vl_infile_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string content;
  // Lines like '0\tline 0' match LOAD DATA's default tab field separator and newline line
  // separator; the loop stops once the text reaches 20000 bytes.
  for (int i = 0; content.size() < 20000; ++i) content += std::to_string(i) + "\tline " + std::to_string(i) + "\n";
  ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
  close(fd);

  RunAll(*session, "DROP TABLE IF EXISTS infile_t");
  RunAll(*session, "CREATE TABLE infile_t (n INT, s VARCHAR(40))");
  std::vector<test::Result> loaded =
      RunAll(*session, std::string("LOAD DATA LOCAL INFILE '") + path + "' INTO TABLE infile_t");
  ASSERT_EQ(loaded.size(), 1u);
  // One row per newline, so the affected-row count must equal the line count.
  const std::size_t lines = std::count(content.begin(), content.end(), '\n');
  EXPECT_EQ(loaded[0].AffectedRows, std::int64_t(lines));
  EXPECT_EQ(Scalar(*session, "SELECT s FROM infile_t WHERE n = 7"), "line 7");

  // A file that cannot be read fails the statement; the session goes on.
  std::remove(path);
  // With the file gone the client raises CR_FILE_NOT_FOUND, and the message names the path.
  try {
    RunAll(*session, std::string("LOAD DATA LOCAL INFILE '") + path + "' INTO TABLE infile_t");
    ADD_FAILURE() << "missing file loaded";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_FILE_NOT_FOUND);
    EXPECT_NE(e.Message().find(S(path)), String::npos);
  }
  // The failed load added no rows, and the session still answers queries.
  EXPECT_EQ(Scalar(*session, "SELECT COUNT(*) FROM infile_t"), std::to_string(lines));
  RunAll(*session, "DROP TABLE infile_t");
}

// Wider than 65535 columns: the protocol allows it and the row reads whole.
TEST_F(SessionServer, ResultWiderThan65535Columns) {
  auto session = OpenNative();
  std::string sql = "SELECT 0";
  // The columns are 0, then i % 10 for i from 1 to 65999, giving 66000 columns; the last one is
  // 65999 % 10 = 9.
  for (int i = 1; i < 66000; ++i) sql += "," + std::to_string(i % 10);
  const test::Rows rows = Query(*session, sql);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 66000u);
  EXPECT_EQ(rows[0][65999], "9");
  // A following query proves the wide row was read to its end.
  EXPECT_EQ(Scalar(*session, "SELECT 'next'"), "next");
}

}  // namespace
}  // namespace vl
