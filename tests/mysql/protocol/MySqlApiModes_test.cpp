// The facade's modes side by side: one table of cases run through the direct
// facade and the client library (and the embedded server in a child process
// per case, when its library is installed), so each mode must show the caller
// the same codes, rows and lengths; the library version table; a tiny fake
// client library for the "not linked" stub, the time-outs and the missing
// library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/MemCompare.h"
#include "transport/LoopbackPeer.h"
#include "mysql/protocol/MySqlApiClientRud.h"
#include "mysql/protocol/MySqlApiDirectRud.h"
#include "mysql/protocol/MySqlApiEmbeddedRud.h"
#include "mysql/protocol/FakeMySqlServer.h"
#include "mysql/protocol/SessionHelpers.h"
#include "platform/Calendar.h"

namespace vl {
namespace {

using test::Env;

// A connection handle of one mode, closed at the end of the scope. Embedded
// connections take no host or port.
class Connection {
 public:
  // Network handles get the protocol option between mysql_init and the connect, because options
  // set later would not apply to the connect. Embedded handles skip it.
  Connection(TMySQLAPI& api, bool embedded) : FApi(api), FEmbedded(embedded), FHandle(api.mysql_init(nullptr)) {
    if (!embedded) FApi.mysql_options(FHandle, MYSQL_OPT_PROTOCOL, 1);
  }
  // The handle is closed even when Open failed or was never called, so no case body closes its own
  // connection.
  ~Connection() { FApi.mysql_close(FHandle); }
  PMYSQL_CON Handle() const { return FHandle; }
  TMySQLAPI& Api() const { return FApi; }
  bool Embedded() const { return FEmbedded; }

  // Port 0 falls back to VL_MYSQL_PORT, and a nonzero port replaces it, as the closed-port case
  // does. The embedded branch passes empty host and socket, user root and no port, and asks only
  // for multi-statements. The network branch also asks for local files, which the LOCAL INFILE
  // case needs. Success is a non-null return from mysql_real_connect.
  bool Open(int port = 0) {
    if (FEmbedded)
      return FApi.mysql_real_connect(FHandle, u"", u"root", u"", u"test", 0, u"", CLIENT_MULTI_STATEMENTS) != nullptr;
    return FApi.mysql_real_connect(FHandle, S(Env("VL_MYSQL_HOST")), S(Env("VL_MYSQL_USER")),
                                   S(Env("VL_MYSQL_PASSWORD")), u"test",
                                   port ? port : std::stoi(Env("VL_MYSQL_PORT")), u"",
                                   CLIENT_MULTI_STATEMENTS | CLIENT_LOCAL_FILES) != nullptr;
  }
  // The cases compare this return directly with client error numbers such as 2014 and 2070, not
  // just with nonzero.
  int Query(std::string_view sql) {
    return FApi.mysql_real_query(FHandle, sql.data(), static_cast<std::uint32_t>(sql.size()));
  }
  // A failed query is recorded with the error text of the handle and then still drained. A
  // statement without a result set gives an empty vector through Drain's null check.
  std::vector<std::string> Rows(std::string_view sql) {
    EXPECT_EQ(Query(sql), 0) << StringToUtf8(FApi.mysql_error(FHandle));
    return Drain(FApi.mysql_use_result(FHandle));
  }
  // Reads every row of res (values joined by ",", NULL as "N") and frees it.
  std::vector<std::string> Drain(PMYSQL_RES res) {
    std::vector<std::string> rows;
    // No result set means nothing to free, so this return skips mysql_free_result.
    if (res == nullptr) return rows;
    while (PMYSQL_ROW row = FApi.mysql_fetch_row(res)) rows.push_back(Text(res, row));
    // The result is freed only after fetch_row has returned null. This also gives the network
    // modes the chance to report an error that arrives between rows.
    FApi.mysql_free_result(res);
    return rows;
  }
  // The column count is taken from res, so every row of one result has the same number of parts; a
  // row of 3 and NULL gives "3,N".
  std::string Text(PMYSQL_RES res, PMYSQL_ROW row) {
    std::string out;
    for (std::uint32_t i = 0; i < FApi.mysql_num_fields(res); ++i) {
      if (i > 0) out += ",";
      // The null test comes first, so a NULL value reads "N" while an empty string stays "".
      out += FApi._mysql_fetch_value_is_null(row, i) ? std::string("N") : FApi._mysql_fetch_value_str(row, i);
    }
    return out;
  }

 private:
  TMySQLAPI& FApi;
  bool FEmbedded;
  PMYSQL_CON FHandle;
};

// IsNull is computed before the value is moved into the parameter, so it reflects the caller's
// Variant and not what is left after the move.
TStmtParam P(TDataType type, Variant value) {
  TStmtParam p;
  p.DataType = type;
  p.IsNull = value.IsClear();
  p.Value = std::move(value);
  return p;
}

// A string that does not parse is only recorded as a test failure; the default DateTime is still
// returned and used.
DateTime At(const char16_t* text) {
  DateTime d;
  EXPECT_TRUE(TryStrToDateTime(text, d));
  return d;
}

struct Case {
  const char* Name;
  // Cases the embedded server cannot show: it has no port, and it hands over
  // a whole result when the query ends, so no rows are ever left unread and
  // no error arrives between rows.
  bool NeedsNetwork;
  // The body gets an unopened connection and opens it itself, so the closed-port case can choose
  // its own port.
  std::function<void(Connection&)> Body;
};

// The table is built once on first use and shared by every mode and every child process; no lambda
// captures anything, so a case carries no state from one run to the next.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"closed port", true,
       [](Connection& c) {
         EXPECT_FALSE(c.Open(test::ClosedPort()));
         // The client library of this platform reports its own code for
         // every failed connect (2002), the direct mode the TCP one.
         const std::uint32_t code = c.Api().mysql_errno(c.Handle());
         // Any mode may report 2003, but only a mode other than the direct one may report 2002.
         // The mode is told apart by comparing facade addresses: the client library giving 2002
         // passes, the direct facade giving 2002 fails.
         EXPECT_TRUE(code == 2003u || (code == 2002u && &c.Api() != &MyAPIDirect())) << code;
         EXPECT_FALSE(c.Api().mysql_error(c.Handle()).empty());
         // A refused TCP connect is a client-side failure, so the server-error flag must stay
         // false.
         EXPECT_FALSE(c.Api().mysql_isservererror(c.Handle()));
       }},
      {"query while rows are unread", true,
       [](Connection& c) {
         ASSERT_TRUE(c.Open());
         // The UNION yields two rows, and mysql_use_result leaves them unread on the connection.
         ASSERT_EQ(c.Query("SELECT 1 UNION SELECT 2"), 0);
         PMYSQL_RES res = c.Api().mysql_use_result(c.Handle());
         ASSERT_NE(res, nullptr);
         EXPECT_EQ(c.Query("SELECT 3"), 2014);
         EXPECT_EQ(c.Api().mysql_errno(c.Handle()), 2014u);
         // The refused query must not have thrown away the pending rows. Both rows still arrive,
         // and after that the connection takes new queries again.
         EXPECT_EQ(c.Drain(res), (std::vector<std::string>{"1", "2"}));
         EXPECT_EQ(c.Rows("SELECT 3"), std::vector<std::string>{"3"});
       }},
      {"use_result after an INSERT", false,
       [](Connection& c) {
         ASSERT_TRUE(c.Open());
         ASSERT_EQ(c.Query("CREATE TEMPORARY TABLE api_ins (i INT)"), 0);
         ASSERT_EQ(c.Query("INSERT INTO api_ins VALUES (1), (2)"), 0);
         // An INSERT has no result set, so use_result gives null. An errno of 0 is how the caller
         // tells this apart from a failure, and the two value lists give 2 affected rows.
         EXPECT_EQ(c.Api().mysql_use_result(c.Handle()), nullptr);
         EXPECT_EQ(c.Api().mysql_errno(c.Handle()), 0u);
         EXPECT_EQ(c.Api().mysql_affected_rows(c.Handle()), 2);
       }},
      {"next_result values", false,
       [](Connection& c) {
         ASSERT_TRUE(c.Open());
         // Three statements in one string depend on the CLIENT_MULTI_STATEMENTS flag that Open
         // passes.
         ASSERT_EQ(c.Query("SELECT 1; DO 2; SELECT 3"), 0);
         // The first result has to be consumed before next_result may move on.
         c.Drain(c.Api().mysql_use_result(c.Handle()));
         EXPECT_TRUE(c.Api().mysql_more_results(c.Handle()));
         EXPECT_EQ(c.Api().mysql_next_result(c.Handle()), 0);  // DO 2
         // DO returns no columns, so the field count of this result is 0.
         EXPECT_EQ(c.Api().mysql_field_count(c.Handle()), 0u);
         EXPECT_EQ(c.Api().mysql_next_result(c.Handle()), 0);  // SELECT 3
         PMYSQL_RES res = c.Api().mysql_use_result(c.Handle());
         // Only a network mode can still have rows of SELECT 3 unread at this point.
         if (!c.Embedded()) {
           EXPECT_EQ(c.Api().mysql_next_result(c.Handle()), 2014);  // rows unread
         }
         EXPECT_EQ(c.Drain(res), std::vector<std::string>{"3"});
         // Once the last result is consumed, next_result answers -1, meaning no more results.
         EXPECT_EQ(c.Api().mysql_next_result(c.Handle()), -1);
       }},
      {"error in the middle of the rows", true,
       [](Connection& c) {
         ASSERT_TRUE(c.Open());
         // For seq 1 and 2 the subquery yields only the row 1. From seq 3 on it yields 1 and seq,
         // two rows, so the server sends two rows and then error 1242 in the middle of the stream.
         ASSERT_EQ(c.Query("SELECT seq, (SELECT 1 UNION SELECT seq FROM DUAL WHERE seq > 2) FROM seq_1_to_5; "
                           "SELECT 'next'"),
                   0);
         PMYSQL_RES res = c.Api().mysql_use_result(c.Handle());
         int rows = 0;
         while (c.Api().mysql_fetch_row(res)) ++rows;
         EXPECT_EQ(rows, 2);
         c.Api().mysql_free_result(res);
         // The error is visible on the connection after the result is freed, and it cancels the
         // queued second statement. That is why more_results is false while the connection still
         // answers SELECT 4.
         EXPECT_EQ(c.Api().mysql_errno(c.Handle()), 1242u);
         EXPECT_TRUE(c.Api().mysql_isservererror(c.Handle()));
         EXPECT_FALSE(c.Api().mysql_more_results(c.Handle()));
         EXPECT_EQ(c.Rows("SELECT 4"), std::vector<std::string>{"4"});
       }},
      {"field lengths and copies", false,
       [](Connection& c) {
         ASSERT_TRUE(c.Open());
         ASSERT_EQ(c.Query("CREATE TEMPORARY TABLE api_len (m MEDIUMTEXT, v VARCHAR(10))"), 0);
         ASSERT_EQ(c.Query("INSERT INTO api_len VALUES ('abc', NULL)"), 0);
         ASSERT_EQ(c.Query("SELECT m, v FROM api_len"), 0);
         PMYSQL_RES res = c.Api().mysql_use_result(c.Handle());
         TMYSQL_FIELD m, v;
         c.Api()._mysql_fetch_field_direct(res, 0, m, true);
         c.Api()._mysql_fetch_field_direct(res, 1, v, true);
         // The test expects the MEDIUMTEXT column to report 65535 bytes, while the VARCHAR(10)
         // column reports less.
         EXPECT_EQ(m.LengthInBytes, 65535u);
         EXPECT_EQ(m.Name, "m");
         EXPECT_EQ(m.OrgTable, "api_len");
         EXPECT_EQ(v.MyType, MYSQL_TYPE_VAR_STRING);
         EXPECT_LT(v.LengthInBytes, 65535u);
         PMYSQL_ROW row = c.Api().mysql_fetch_row(res);
         ASSERT_NE(row, nullptr);
         std::vector<std::uint32_t> lens;
         // Lengths belong to the row fetched last: 'abc' gives 3, and the NULL gives 0.
         c.Api()._mysql_fetch_lengths(res, lens);
         EXPECT_EQ(lens, (std::vector<std::uint32_t>{3, 0}));
         // A caller asking for more than the value holds gets the value only.
         char buf[16];
         // Filling the buffer with '#' first makes EXPECT_STREQ prove that a terminator was
         // written right after "abc", although 10 characters were allowed.
         std::memset(buf, '#', sizeof buf);
         c.Api()._mysql_fetch_value_to_str(row, 0, 10, buf);
         EXPECT_STREQ(buf, "abc");
         Bytes bytes;
         c.Api()._mysql_fetch_value_to_buff(row, 0, 10, 2, bytes);
         EXPECT_EQ(bytes.size(), 5u);
         EXPECT_TRUE(c.Api()._mysql_fetch_value_is_null(row, 1));
         // A NULL value has no data pointer at all.
         EXPECT_EQ(c.Api()._mysql_fetch_value_ptr(res, row, 1), nullptr);
         // Only one row was inserted, so the second fetch ends the result.
         EXPECT_EQ(c.Api().mysql_fetch_row(res), nullptr);
         c.Api().mysql_free_result(res);
       }},
      {"prepared statements with every parameter type", false,
       [](Connection& c) {
         ASSERT_TRUE(c.Open());
         // utf8mb4 lets the four-byte emoji of the wide-string parameter come back unchanged.
         ASSERT_EQ(c.Query("SET NAMES utf8mb4"), 0);
         // Each parameter sits next to the text that SELECT @v must return. The values are the
         // edges of each type: the minimum of the signed ones and the maximum of the unsigned
         // ones. The Currency values come back at four decimals, so -25000 reads -2.5 and
         // 123456789 reads 12345.6789.
         const struct {
           TStmtParam Param;
           const char* Text;
         } params[] = {
             {P(dtInt8, std::int32_t(-128)), "-128"},
             {P(dtBoolean, true), "1"},
             {P(dtInt16, std::int32_t(-32768)), "-32768"},
             {P(dtUInt8, std::int32_t(255)), "255"},
             {P(dtInt32, std::int32_t(-2147483647 - 1)), "-2147483648"},
             {P(dtUInt16, std::int32_t(65535)), "65535"},
             {P(dtUInt32, std::int64_t(4000000000)), "4000000000"},
             {P(dtInt64, std::int64_t(INT64_MIN)), "-9223372036854775808"},
             {P(dtFloat, 0.5), "0.5"},
             {P(dtCurrency, Currency{-25000}), "-2.5"},
             {P(dtBCD, Currency{123456789}), "12345.6789"},
             {P(dtFMTBCD, String(u"12.5")), "12.5"},
             {P(dtDate, At(u"2021-03-04")), "2021-03-04"},
             {P(dtTime, At(u"05:06:07")), "05:06:07"},
             {P(dtDateTime, At(u"2021-03-04 05:06:07")), "2021-03-04 05:06:07"},
             {P(dtString, S("Ωmega")), "Ωmega"},
             {P(dtWideString, S("Ωmega 😀")), "Ωmega 😀"},
             {P(dtMemo, String(u"memo")), "memo"},
             {P(dtBytes, Bytes{0xDE, 0xAD, 0x00}), "DEAD00"},
             {P(dtInt32, Variant::Null()), "N"},
         };
         // One statement handle is prepared again for every parameter, which shows that
         // re-preparing replaces the earlier statement.
         PMYSQL_STMT st = c.Api().mysql_stmt_init(c.Handle());
         for (const auto& p : params) {
           SCOPED_TRACE(p.Text);
           // Bytes go through HEX, so 0xDE 0xAD 0x00 reads "DEAD00". The trailing zero byte must
           // survive, so the value is not cut off at the zero.
           const std::string sql = p.Param.DataType == dtBytes ? "SET @v = HEX(?)" : "SET @v = ?";
           ASSERT_EQ(c.Api().mysql_stmt_prepare(st, sql.data(), std::uint32_t(sql.size())), 0)
               << StringToUtf8(c.Api().mysql_stmt_error(st));
           EXPECT_EQ(c.Api().mysql_stmt_param_count(st), 1u);
           ASSERT_EQ(c.Api()._mysql_stmt_execute(st, {&p.Param, 1}, true), 0)
               << StringToUtf8(c.Api().mysql_stmt_error(st));
           // The value is read back through the plain query path of the same connection, so the
           // executed statement must leave that connection free.
           EXPECT_EQ(c.Rows("SELECT @v"), std::vector<std::string>{p.Text});
         }
         const std::string bad = "SELECT * FROM no_such_table_here";
         // A missing table fails at prepare with server error 1146, and the statement handle can
         // still be closed with 0 afterwards.
         EXPECT_EQ(c.Api().mysql_stmt_prepare(st, bad.data(), std::uint32_t(bad.size())), 1146);
         EXPECT_EQ(c.Api().mysql_stmt_errno(st), 1146u);
         EXPECT_TRUE(c.Api().mysql_stmt_isservererror(st));
         EXPECT_EQ(c.Api().mysql_stmt_close(st), 0);
       }},
      {"LOCAL INFILE of named files", true,
       [](Connection& c) {
         ASSERT_TRUE(c.Open());
         const std::string path = ::testing::TempDir() + "api_infile.txt";
         std::ofstream(path) << "1\n2\n";
         ASSERT_EQ(c.Query("CREATE TEMPORARY TABLE api_inf (i INT)"), 0);
         // The statement names the file itself, which is what lets the client send that file when
         // the server asks for it.
         const std::string load = "LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE api_inf";
         ASSERT_EQ(c.Query(load), 0) << StringToUtf8(c.Api().mysql_error(c.Handle()));
         EXPECT_EQ(c.Rows("SELECT COUNT(*) FROM api_inf"), std::vector<std::string>{"2"});
         std::filesystem::remove(path);
         // After the file is removed, the same statement fails with 2070, and the next query shows
         // the connection is still usable.
         EXPECT_EQ(c.Query(load), 2070);  // named but unreadable
         EXPECT_EQ(c.Rows("SELECT 'usable'"), std::vector<std::string>{"usable"});
       }},
  };
  return cases;
}

// Each case gets a fresh network connection, so unread rows and temporary tables end with that
// case's handle. Cases marked NeedsNetwork run here too.
void RunCases(TMySQLAPI& api) {
  for (const Case& k : Cases()) {
    SCOPED_TRACE(k.Name);
    Connection c(api, false);
    k.Body(c);
  }
}

class ApiModes : public ::testing::Test {
 protected:
  void SetUp() override { VL_REQUIRE_TEST_SERVER(); }
};

TEST_F(ApiModes, DirectFacadeRunsTheCaseTable) { RunCases(MyAPIDirect()); }

TEST_F(ApiModes, ClientLibraryRunsTheCaseTable) {
  // Loading the library comes first, because the struct layout it reports is what the rest of the
  // test relies on.
  MyAPIClient().CheckMySQLLib();
  EXPECT_EQ(MyAPIClient().ClientStructVer(), cv411);
  RunCases(MyAPIClient());
}

// --- The embedded server: one per process, so each case runs in a child.

std::string EmbeddedDataDir() { return Env("VL_EMBEDDED_DATADIR"); }

bool EmbeddedInstalled() {
  // The library is opened and closed again at once; this only asks whether the loader can find it.
  void* lib = ::dlopen(kDefaultEmbeddedLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib != nullptr) ::dlclose(lib);
  return lib != nullptr;
}

// Embedded tests are skipped unless both the library and the VL_EMBEDDED_DATADIR setting are
// present.
#define VL_REQUIRE_EMBEDDED()                                \
  VL_NEEDS(EmbeddedInstalled() && !EmbeddedDataDir().empty(), \
           "no embedded server: install libmariadbd19 and run scripts/test-server.sh start")

// Runs body in a child process and expects it to pass there.
void InChild(const std::function<void()>& body) {
  // The child's status tells only of its own failures, not of those the
  // test had recorded before the fork.
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  const int recordedBefore = result->total_part_count();
  // Buffered output is flushed before the fork, so the parent and the child do not both print the
  // same pending text.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  // If the fork fails, the assertion returns from InChild and the body never runs.
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only results recorded after recordedBefore count in the child. _exit ends the child without
    // running the exit handlers and destructors it copied from the parent.
    body();
    std::fflush(nullptr);
    bool failed = false;
    for (int i = recordedBefore; i < result->total_part_count(); ++i) failed |= result->GetTestPartResult(i).failed();
    ::_exit(failed ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal fails here as well, because WIFEXITED is then false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// Only the server arguments are stored here; the next mysql_init starts the server with them.
// Skipping the grant tables lets root log in without any accounts.
void StartEmbedded(TMySQLAPIEmbedded& api, const std::string& datadir) {
  api.Params() = {"--datadir=" + datadir, "--skip-grant-tables", "--innodb-buffer-pool-size=8M"};
}

// What a log listener received; the server's log thread appends while the
// test reads.
class TLogSink {
 public:
  void Append(const String& text) {
    // The server's log thread calls Append while the test thread reads, so both take the same
    // lock.
    std::lock_guard<std::mutex> guard(FLock);
    FText += StringToUtf8(text);
  }
  std::string Text() {
    std::lock_guard<std::mutex> guard(FLock);
    // A copy is returned, so the caller can search it without holding the lock.
    return FText;
  }

 private:
  std::mutex FLock;
  std::string FText;
};

// data is the TLogSink pointer that was registered together with this callback.
void OnLog(void* data, const String& text) { static_cast<TLogSink*>(data)->Append(text); }

// One test for every embedded check: they share one data folder, which only
// one server at a time may use.
TEST(ApiEmbedded, CaseTableSharingFoldersAndListeners) {
  VL_REQUIRE_EMBEDDED();
  for (const Case& k : Cases()) {
    // Cases that need a port or rows streamed between calls are left out of the embedded run.
    if (k.NeedsNetwork) continue;
    SCOPED_TRACE(k.Name);
    InChild([&] {
      MySQLEmbDisableEventLog = true;  // the cases need no log
      TMySQLAPIEmbedded api;
      StartEmbedded(api, EmbeddedDataDir());
      {
        // The inner scope closes the connection before FreeMySQLLib stops the server.
        Connection c(api, true);
        k.Body(c);
      }
      api.FreeMySQLLib();  // a clean stop: the next child's server recovers nothing
    });
  }
  {
    SCOPED_TRACE("two connections share the server; other parameters are refused while they are open");
    InChild([] {
      TMySQLAPIEmbedded api;
      StartEmbedded(api, EmbeddedDataDir());
      TLogSink log;
      api.RegisterOnLogEvent({OnLog, &log});
      // ClientsCount counts initialised handles, so it is already 2 before either connection
      // opens.
      Connection a(api, true), b(api, true);
      EXPECT_EQ(api.ClientsCount(), 2);
      ASSERT_TRUE(a.Open());
      ASSERT_TRUE(b.Open());
      // The temporary table lives only on connection a, so the shared check uses a real table that
      // b can read.
      ASSERT_EQ(a.Query("CREATE TEMPORARY TABLE IF NOT EXISTS x (i INT)"), 0);
      ASSERT_EQ(a.Query("CREATE OR REPLACE TABLE api_shared (i INT)"), 0);
      ASSERT_EQ(a.Query("INSERT INTO api_shared VALUES (7)"), 0);
      EXPECT_EQ(b.Rows("SELECT i FROM api_shared"), std::vector<std::string>{"7"});
      EXPECT_EQ(b.Query("DROP TABLE api_shared"), 0);
      // Changing the arguments while clients are open makes the next mysql_init refuse with
      // SEmbSecondInstance, and the count stays 2.
      api.Params() = {"--datadir=" + ::testing::TempDir()};
      try {
        api.mysql_init(nullptr);
        ADD_FAILURE() << "a second server started";
      } catch (const EMySqlLibraryError& e) {
        EXPECT_EQ(e.Message(), String(SEmbSecondInstance));
      }
      EXPECT_EQ(api.ClientsCount(), 2);
      // The general log reaches the listener, a line at a time.
      const std::string insert = "INSERT INTO api_shared VALUES (7)";
      // The log thread writes asynchronously, so the test polls up to 250 × 20 ms, about 5
      // seconds, for the INSERT line.
      for (int i = 0; i < 250 && log.Text().find(insert) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_NE(log.Text().find(insert), std::string::npos) << log.Text();
      // The listener is removed before log leaves scope, so no callback can reach a destroyed
      // sink.
      api.UnRegisterOnLogEvent({OnLog, &log});
    });
  }
  {
    SCOPED_TRACE("a bad data folder");
    InChild([] {
      TMySQLAPIEmbedded api;
      // A data folder that does not exist makes the first mysql_init throw. The message starts
      // with the init failure text and names the folder, and no client is counted.
      api.Params() = {"--datadir=/nonexistent/vl-embedded"};
      try {
        api.mysql_init(nullptr);
        ADD_FAILURE() << "started";
      } catch (const EMySqlLibraryError& e) {
        const std::string m = StringToUtf8(e.Message());
        EXPECT_EQ(m.rfind("A call to an mysql_server_init failed\r\n", 0), 0u) << m;
        EXPECT_NE(m.find("/nonexistent/vl-embedded"), std::string::npos) << m;
      }
      EXPECT_EQ(api.ClientsCount(), 0);
    });
  }
}

// A server that asks for a file the statement did not name: the client
// library must refuse it as the direct mode does (an empty packet, 2068).
TEST(ApiClientLocalInfile, FileTheStatementDidNotNameIsRefused) {
  MyAPIClient().CheckMySQLLib();
  // The same script runs against both modes, so they must refuse the request in the same way.
  for (TMySQLAPI* api : {static_cast<TMySQLAPI*>(&MyAPIDirect()), static_cast<TMySQLAPI*>(&MyAPIClient())}) {
    SCOPED_TRACE(api == &MyAPIDirect() ? "direct" : "client");
    test::FakeMySqlServer server;
    // After the 251 byte, the request packet carries the file name the fake server asks for, which
    // differs from the one the statement names.
    test::Packet request{251};
    test::Append(request, test::Bytes8("/etc/hostname"));
    // The scripted order is: greeting, login, OK at sequence 2; then the query, the file request
    // at sequence 1, the client's reply, and OK at sequence 3.
    server.Send(0, test::Greeting()).Receive().Send(2, test::OkPacket());
    server.Receive().Send(1, request).Receive().Send(3, test::OkPacket()).Start();
    PMYSQL_CON h = api->mysql_init(nullptr);
    api->mysql_options(h, MYSQL_OPT_PROTOCOL, 1);
    ASSERT_NE(api->mysql_real_connect(h, u"127.0.0.1", u"user", u"", u"", server.Port(), u"", CLIENT_LOCAL_FILES),
              nullptr)
        << StringToUtf8(api->mysql_error(h));
    const std::string sql = "LOAD DATA LOCAL INFILE '/tmp/other' INTO TABLE t";
    EXPECT_EQ(api->mysql_real_query(h, sql.data(), std::uint32_t(sql.size())), CR_LOAD_DATA_LOCAL_INFILE_REJECTED);
    EXPECT_EQ(StringToUtf8(api->mysql_error(h)),
              "LOAD DATA LOCAL INFILE file request rejected: the statement being run does not name the file "
              "'/etc/hostname'");
    api->mysql_close(h);
    server.Join();
    ASSERT_GE(server.Received().size(), 3u);
    // The packets received are the login, the query and the client's reply, in that order. An
    // empty third payload means the end-of-file packet was sent in place of the file.
    EXPECT_TRUE(server.Received()[2].Payload.empty());  // nothing of the file went out
  }
}

// --- Library versions and layouts (pure)

TEST(ApiClientVersions, LayoutByVersion) {
  // The Modern flag changes how a version is read. "3.3.20" marked modern gives cv411, while every
  // 10.x or 5.x version gets cv411 anyway.
  const struct {
    const char* Version;
    bool Modern;
    TClientStructVer Want;
  } cases[] = {
      {"3.23.58", false, cv3},   {"4.0.20", false, cv4},     {"4.1.0-alpha", false, cv410},
      {"4.1.22", false, cv411},  {"5.0.51", false, cv411},   {"10.11.6", false, cv411},
      {"3.3.20", true, cv411},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Version);
    EXPECT_EQ(ClientStructVerOf(c.Version, c.Modern), c.Want);
  }
  // "8.0.11", an empty string and a version that is not numeric are all refused with the same
  // message.
  for (const char* bad : {"8.0.11", "", "x.y"}) {
    SCOPED_TRACE(bad);
    try {
      ClientStructVerOf(bad, false);
      ADD_FAILURE() << "accepted";
    } catch (const EMySqlLibraryError& e) {
      EXPECT_EQ(e.Message(), u"Invalid client version");
    }
  }
  // Text after the release number is ignored, so "4.1.0-x" decodes as 4, 1, 0.
  const TLibVersion v = DecodeVersion("4.1.0-x");
  EXPECT_EQ(v.Major, 4);
  EXPECT_EQ(v.Minor, 1);
  EXPECT_EQ(v.Release, 0);
}

// --- The fake client library the tests build

class FakeLibrary : public ::testing::Test {
 protected:
  // The variable is overwritten before every test. The version is read no earlier than
  // CheckMySQLLib, because UnknownVersionIsRefused changes it after set-up and still expects a
  // refusal.
  void SetUp() override { ::setenv("VL_FAKE_CLIENT_VERSION", "5.0.51", 1); }
  TMySQLAPIClient FApi{VL_FAKE_CLIENT_LIBRARY};
};

TEST_F(FakeLibrary, MissingExportRaisesNotLinkedOnItsCall) {
  FApi.CheckMySQLLib();
  EXPECT_EQ(FApi.ClientVer(), u"5.0.51");
  EXPECT_EQ(FApi.ClientStructVer(), cv411);
  PMYSQL_CON h = FApi.mysql_init(nullptr);
  try {
    // The fake library has no mysql_ping export, so this call reaches the stub, which throws with
    // the library file named in its message.
    FApi.mysql_ping(h);
    ADD_FAILURE() << "no stub";
  } catch (const EMySqlLibraryError& e) {
    EXPECT_EQ(e.Message(), String(u"MySQL API function is not linked. You should update MySQL client library (") +
                               S(VL_FAKE_CLIENT_LIBRARY) + u")");
  }
  FApi.mysql_close(h);
}

TEST_F(FakeLibrary, SetTimeoutZeroSetsBothTimeoutsToOneYear) {
  FApi.CheckMySQLLib();
  PMYSQL_CON h = FApi.mysql_init(nullptr);
  // A time-out of 0 stands for no limit and becomes 31536000 seconds for both reads and writes,
  // that is 365 × 86400, one year.
  FApi.SetTimeout(h, 0);
  // RTLD_NOLOAD returns the copy FApi has already loaded, so fake_option_value reads the options
  // that FApi set.
  auto option = reinterpret_cast<unsigned (*)(int)>(::dlsym(::dlopen(VL_FAKE_CLIENT_LIBRARY, RTLD_NOW | RTLD_NOLOAD),
                                                             "fake_option_value"));
  ASSERT_NE(option, nullptr);
  EXPECT_EQ(option(MYSQL_OPT_READ_TIMEOUT), 31536000u);
  EXPECT_EQ(option(MYSQL_OPT_WRITE_TIMEOUT), 31536000u);
  FApi.mysql_close(h);
}

TEST_F(FakeLibrary, UnknownVersionIsRefused) {
  ::setenv("VL_FAKE_CLIENT_VERSION", "8.0.11", 1);
  EXPECT_THROW(FApi.CheckMySQLLib(), EMySqlLibraryError);
}

TEST(ApiClientLoad, MissingLibraryNamesTheFileAndTheLoaderText) {
  // A file name that cannot exist forces the loader to fail.
  TMySQLAPIClient api("libno-such-client.so.9");
  try {
    api.CheckMySQLLib();
    ADD_FAILURE() << "loaded";
  } catch (const EOSError& e) {
    const std::string m = StringToUtf8(e.Message());
    EXPECT_EQ(m.rfind("MySQL client library couldn't be loaded. Please place libno-such-client.so.9 file", 0), 0u)
        << m;
    EXPECT_NE(m.find("cannot open shared object file"), std::string::npos) << m;
  }
  // After a failed load the facade must not report the library as loaded.
  EXPECT_FALSE(api.LoadedMySQLLib());
}

}  // namespace
}  // namespace vl
