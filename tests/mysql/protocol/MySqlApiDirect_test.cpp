// The direct facade against the MariaDB test server: one table of cases for
// connect errors, out-of-sync commands, results and errors in the middle of
// rows; prepared statements through the facade; a prepare blocked by a
// metadata lock holding up no other connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "transport/LoopbackPeer.h"
#include "mysql/protocol/MySqlApiDirectRud.h"
#include "mysql/protocol/SessionHelpers.h"
#include "platform/SystemErrors.h"

namespace vl {
namespace {

using test::Env;

// Every test reaches the facade through this accessor, so each call works on the object that
// MyAPIDirect returns by reference.
TMySQLAPIDirect& Api() { return MyAPIDirect(); }

// A port on 127.0.0.1 nobody listens on.
// A connection handle closed by the facade at the end of the scope.
class Connection {
 public:
  // The protocol option is set on the fresh handle before any connect, so every Open in these
  // tests uses the same setting.
  Connection() : FHandle(Api().mysql_init(nullptr)) { Api().mysql_options(FHandle, MYSQL_OPT_PROTOCOL, 1); }
  // Runs even when Open failed, as in the closed-port case, so a handle is closed on every path
  // out of a case's scope.
  ~Connection() { Api().mysql_close(FHandle); }
  PMYSQL_CON Handle() const { return FHandle; }

  // Port 0 means the port from VL_MYSQL_PORT, and std::stoi throws if that is not a number. The
  // database is "test", and CLIENT_MULTI_STATEMENTS is what lets the "next_result values" case
  // send three statements in one query. The result is true only when the facade returns a non-null
  // handle.
  bool Open(int port = 0) {
    return Api().mysql_real_connect(FHandle, S(Env("VL_MYSQL_HOST")), S(Env("VL_MYSQL_USER")),
                                    S(Env("VL_MYSQL_PASSWORD")), u"test",
                                    port ? port : std::stoi(Env("VL_MYSQL_PORT")), u"",
                                    CLIENT_MULTI_STATEMENTS) != nullptr;
  }
  // The facade's code is returned as it is: 0 on success, otherwise the error number, such as 2014
  // when earlier rows are still unread.
  int Query(std::string_view sql) {
    return Api().mysql_real_query(FHandle, sql.data(), static_cast<std::uint32_t>(sql.size()));
  }
  // Runs sql and returns every row of its single result, one text per row
  // (values joined by ",", NULL as "N").
  std::vector<std::string> Rows(std::string_view sql) {
    // EXPECT rather than ASSERT, so a failed query is reported with the server's message and the
    // method still goes on to return an empty vector.
    EXPECT_EQ(Query(sql), 0) << StringToUtf8(Api().mysql_error(FHandle));
    // A null result, from a statement without a result set or after a failed query, gives an empty
    // vector.
    PMYSQL_RES res = Api().mysql_use_result(FHandle);
    std::vector<std::string> rows;
    if (res == nullptr) return rows;
    while (PMYSQL_ROW row = Api().mysql_fetch_row(res)) rows.push_back(Text(res, row));
    // Freeing only after every row was fetched leaves the connection ready for its next command.
    // The unread-rows case shows that a query sent earlier is refused.
    Api().mysql_free_result(res);
    return rows;
  }
  // For example, a row (1, NULL, x) becomes "1,N,x". A real value "N" reads the same as NULL.
  static std::string Text(PMYSQL_RES res, PMYSQL_ROW row) {
    std::string out;
    for (std::uint32_t i = 0; i < Api().mysql_num_fields(res); ++i) {
      if (i > 0) out += ",";
      out += Api()._mysql_fetch_value_is_null(row, i) ? std::string("N") : Api()._mysql_fetch_value_str(row, i);
    }
    return out;
  }

 private:
  PMYSQL_CON FHandle;
};

class ApiDirect : public ::testing::Test {
 protected:
  // Only the fixture tests need the MariaDB server. The ApiDirectBase tests use plain TEST and run
  // without it.
  void SetUp() override { VL_REQUIRE_TEST_SERVER(); }
};

// CorrectFieldLen caps lengths at 65535: 65535 stays, and 70000 or 2^32 become 65535. The bare
// base class has no fetch_field_direct of its own and throws EAbstractError.
TEST(ApiDirectBase, ClientVersionAndFieldLengths) {
  EXPECT_EQ(Api().mysql_get_client_info(), u"8.0.0 Direct");
  EXPECT_EQ(Api().ClientStructVer(), cvDirect);
  EXPECT_TRUE(Api().LoadedMySQLLib());
  EXPECT_EQ(TMySQLAPI::CorrectFieldLen(65535), 65535u);
  EXPECT_EQ(TMySQLAPI::CorrectFieldLen(70000), 65535u);
  EXPECT_EQ(TMySQLAPI::CorrectFieldLen(1ull << 32), 65535u);
  TMySQLAPI base;
  EXPECT_THROW(base.mysql_fetch_field_direct(nullptr, 0), EAbstractError);
}

// A mode whose every value is "abcdef": the base's copies on their own.
class TFixedValueApi : public TMySQLAPI {
 public:
  // Every row and column yields "abcdef", so the base class's copy helpers can be checked without
  // any server.
  std::string_view _mysql_fetch_value(PMYSQL_ROW, std::uint32_t) override { return "abcdef"; }
};

TEST(ApiDirectBase, ValueCopiesTakeAtMostLenBytes) {
  TFixedValueApi api;
  Bytes buff{9};
  // With length 3 and offset 2, buff {9} grows to {9, 0, 'a', 'b', 'c'}. The gap byte is
  // zero-filled and only the first three value bytes are copied.
  api._mysql_fetch_value_to_buff(nullptr, 0, 3, 2, buff);
  EXPECT_EQ(buff, (Bytes{9, 0, 'a', 'b', 'c'}));
  char raw[8] = "xxxxxxx";
  // The raw-buffer form copies exactly 2 bytes and writes no terminator, so the rest of the x's
  // stay.
  api._mysql_fetch_value_to_buff(nullptr, 0, 2, raw);
  EXPECT_STREQ(raw, "abxxxxx");
  // The string form stops at the limit and terminates: a limit of 100 copies all 6 bytes, and a
  // limit of 2 gives "ab".
  api._mysql_fetch_value_to_str(nullptr, 0, 100, raw);
  EXPECT_STREQ(raw, "abcdef");
  api._mysql_fetch_value_to_str(nullptr, 0, 2, raw);
  EXPECT_STREQ(raw, "ab");
  EXPECT_EQ(api._mysql_fetch_value_str(nullptr, 0), "abcdef");
  // The call must raise EAssertionFailed with this exact message. If it returns normally,
  // ADD_FAILURE records the miss.
  try {
    Api().mysql_server_end();
    ADD_FAILURE() << "mysql_server_end in direct mode";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"mysql_server_end is not available in direct mode");
  }
}

TEST(ApiDirectBase, SetTimeoutZeroMeansOneYear) {
  // In direct mode the handle is a TMySqlSession, so the stored timeout can be read back without
  // connecting.
  PMYSQL_CON h = Api().mysql_init(nullptr);
  Api().SetTimeout(h, 0);
  EXPECT_EQ(reinterpret_cast<TMySqlSession*>(h)->commandTimeout, CLIENT_NET_READ_TIMEOUT);
  Api().SetTimeout(h, 15);
  EXPECT_EQ(reinterpret_cast<TMySqlSession*>(h)->commandTimeout, 15);
  Api().mysql_close(h);
}

TEST_F(ApiDirect, CaseTable) {
  struct Case {
    const char* Name;
    std::function<void()> Body;
  };
  // Each case builds its own Connection inside its lambda. An ASSERT failure returns only from
  // that lambda, so the later cases still run, and SCOPED_TRACE names the failing case.
  const Case cases[] = {
      {"closed port",
       [] {
         Connection c;
         EXPECT_FALSE(c.Open(test::ClosedPort()));
         EXPECT_EQ(Api().mysql_errno(c.Handle()), 2003u);
         const std::string message = StringToUtf8(Api().mysql_error(c.Handle()));
         EXPECT_NE(message.find("Socket Error Code"), std::string::npos) << message;
       }},
      {"query while rows are unread",
       [] {
         Connection c;
         ASSERT_TRUE(c.Open());
         ASSERT_EQ(c.Query("SELECT 1 UNION SELECT 2"), 0);
         PMYSQL_RES res = Api().mysql_use_result(c.Handle());
         ASSERT_NE(res, nullptr);
         // With the UNION's two rows still unread, a new query is refused with 2014, but the open
         // result stays fetchable. Once it is freed, the next query works.
         EXPECT_EQ(c.Query("SELECT 3"), 2014);
         EXPECT_EQ(Api().mysql_errno(c.Handle()), 2014u);
         std::vector<std::string> rows;
         while (PMYSQL_ROW row = Api().mysql_fetch_row(res)) rows.push_back(Connection::Text(res, row));
         EXPECT_EQ(rows, (std::vector<std::string>{"1", "2"}));
         Api().mysql_free_result(res);
         EXPECT_EQ(c.Rows("SELECT 3"), std::vector<std::string>{"3"});
       }},
      {"use_result after an INSERT",
       [] {
         Connection c;
         ASSERT_TRUE(c.Open());
         ASSERT_EQ(c.Query("DO 1"), 0);
         // DO returns no result set: a null result together with errno 0 is what tells it apart
         // from a failure.
         EXPECT_EQ(Api().mysql_use_result(c.Handle()), nullptr);
         EXPECT_EQ(Api().mysql_errno(c.Handle()), 0u);
       }},
      {"next_result values",
       [] {
         Connection c;
         ASSERT_TRUE(c.Open());
         // After the first result is drained and freed, next_result steps to DO 2, which has no
         // fields, and then to SELECT 3. While SELECT 3's rows are unread it refuses with 2014.
         // Once they are drained, -1 means no results are left.
         ASSERT_EQ(c.Query("SELECT 1; DO 2; SELECT 3"), 0);
         PMYSQL_RES res = Api().mysql_use_result(c.Handle());
         while (Api().mysql_fetch_row(res)) {
         }
         Api().mysql_free_result(res);
         EXPECT_TRUE(Api().mysql_more_results(c.Handle()));
         EXPECT_EQ(Api().mysql_next_result(c.Handle()), 0);  // DO 2
         EXPECT_EQ(Api().mysql_field_count(c.Handle()), 0u);
         EXPECT_EQ(Api().mysql_next_result(c.Handle()), 0);  // SELECT 3
         res = Api().mysql_use_result(c.Handle());
         EXPECT_EQ(Api().mysql_next_result(c.Handle()), 2014);  // rows unread
         while (Api().mysql_fetch_row(res)) {
         }
         Api().mysql_free_result(res);
         EXPECT_EQ(Api().mysql_next_result(c.Handle()), -1);
       }},
      {"error in the middle of the rows",
       [] {
         Connection c;
         ASSERT_TRUE(c.Open());
         // For seq 1 and 2 the subquery yields only 1. At seq 3 it yields both 1 and 3, so the
         // third row fails with 1242 after two rows were delivered.
         ASSERT_EQ(c.Query("SELECT seq, (SELECT 1 UNION SELECT seq FROM DUAL WHERE seq > 2) FROM seq_1_to_5; "
                           "SELECT 'next'"),
                   0);
         PMYSQL_RES res = Api().mysql_use_result(c.Handle());
         int rows = 0;
         while (Api().mysql_fetch_row(res)) ++rows;
         EXPECT_EQ(rows, 2);
         EXPECT_EQ(Api().mysql_errno(c.Handle()), 1242u);
         Api().mysql_free_result(res);
         // The error ended the whole reply: no more results, the connection is ready.
         EXPECT_FALSE(Api().mysql_more_results(c.Handle()));
         EXPECT_EQ(c.Rows("SELECT 4"), std::vector<std::string>{"4"});
       }},
      {"reported length of a MEDIUMTEXT column",
       [] {
         Connection c;
         ASSERT_TRUE(c.Open());
         // A temporary table with no rows is enough, because only the column metadata is read.
         ASSERT_EQ(c.Query("CREATE TEMPORARY TABLE api_len (m MEDIUMTEXT, v VARCHAR(10))"), 0);
         ASSERT_EQ(c.Query("SELECT m, v FROM api_len"), 0);
         PMYSQL_RES res = Api().mysql_use_result(c.Handle());
         TMYSQL_FIELD m, v;
         Api()._mysql_fetch_field_direct(res, 0, m, true);
         Api()._mysql_fetch_field_direct(res, 1, v, true);
         // With the last argument true, the MEDIUMTEXT length is reported capped at 65535, while
         // the VARCHAR(10) stays below that cap.
         EXPECT_EQ(m.LengthInBytes, 65535u);
         EXPECT_EQ(m.Name, "m");
         EXPECT_EQ(m.OrgTable, "api_len");
         EXPECT_LT(v.LengthInBytes, 65535u);
         Api().mysql_free_result(res);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Body();
  }
}

TEST_F(ApiDirect, PreparedStatementsThroughTheFacade) {
  Connection c;
  ASSERT_TRUE(c.Open());
  PMYSQL_STMT st = Api().mysql_stmt_init(c.Handle());
  const std::string sql = "SELECT ? + 1, ?";
  // Two placeholders and two select items give a parameter count of 2 and a field count of 2.
  ASSERT_EQ(Api().mysql_stmt_prepare(st, sql.data(), std::uint32_t(sql.size())), 0);
  EXPECT_EQ(Api().mysql_stmt_param_count(st), 2u);
  EXPECT_EQ(Api().mysql_stmt_field_count(st), 2u);
  TStmtParam params[2];
  params[0].DataType = dtInt32;
  params[0].IsNull = false;
  params[0].Value = std::int32_t(41);
  params[1].DataType = dtString;  // NULL
  ASSERT_EQ(Api()._mysql_stmt_execute(st, params, true), 0);
  ASSERT_EQ(Api()._mysql_stmt_bind_result(st, nullptr), 0);
  PMYSQL_ROW row;
  ASSERT_EQ(Api()._mysql_stmt_fetch(st, row), 0);
  PMYSQL_RES meta = Api().mysql_stmt_result_metadata(st);
  TMYSQL_FIELD f;
  Api()._mysql_fetch_field_direct(meta, 0, f, true);
  EXPECT_EQ(f.MyType, MYSQL_TYPE_LONGLONG);
  // 41 + 1 comes back as LONGLONG, so its value is read as 8 little-endian bytes giving 42.
  EXPECT_EQ(LoadLittleEndian(reinterpret_cast<const std::uint8_t*>(Api()._mysql_stmt_fetch_value_ptr(st, 0)), 8), 42u);
  // The second column is NULL, so its value pointer is null.
  EXPECT_EQ(Api()._mysql_stmt_fetch_value_ptr(st, 1), nullptr);
  EXPECT_EQ(Api()._mysql_stmt_fetch(st, row), MYSQL_NO_DATA);
  // A server error is kept on the statement, not raised.
  const std::string bad = "SELECT * FROM no_such_table_here";
  // Preparing a missing table on the same statement returns 1146, which stays readable on the
  // statement. The connection can still run queries afterwards.
  EXPECT_EQ(Api().mysql_stmt_prepare(st, bad.data(), std::uint32_t(bad.size())), 1146);
  EXPECT_EQ(Api().mysql_stmt_errno(st), 1146u);
  EXPECT_TRUE(Api().mysql_stmt_isservererror(st));
  EXPECT_EQ(Api().mysql_stmt_close(st), 0);
  EXPECT_EQ(c.Rows("SELECT 'after'"), std::vector<std::string>{"after"});
}

// Three connections: a transaction that has read a table, an ALTER TABLE
// waiting for its metadata lock, and a prepare waiting behind the ALTER. The
// first connection must still be able to commit, which releases both; were
// the process-wide lock held while the prepare waits, the commit would wait
// for the prepare and nothing would ever move.
TEST_F(ApiDirect, PrepareWaitingOnAMetadataLockHoldsUpNoOtherConnection) {
  Connection reader, alter, waiter;
  ASSERT_TRUE(reader.Open());
  ASSERT_TRUE(alter.Open());
  ASSERT_TRUE(waiter.Open());
  ASSERT_EQ(reader.Query("DROP TABLE IF EXISTS api_mdl"), 0);
  ASSERT_EQ(reader.Query("CREATE TABLE api_mdl (a INT)"), 0);
  // Bounded waits, so that a fault shows as a failure rather than a hang.
  ASSERT_EQ(alter.Query("SET SESSION lock_wait_timeout = 15"), 0);
  // The SELECT inside the open transaction holds the table's metadata lock until COMMIT, which is
  // what makes the ALTER wait.
  ASSERT_EQ(reader.Query("START TRANSACTION"), 0);
  EXPECT_TRUE(reader.Rows("SELECT a FROM api_mdl").empty());
  auto altered = std::async(std::launch::async, [&] { return alter.Query("ALTER TABLE api_mdl ADD COLUMN b INT"); });
  // Polls the processlist through the reader every 20 ms, for up to 10 seconds, until a statement
  // with this exact text shows a metadata-lock state.
  auto waitingFor = [&](const char* sql) {
    const std::string probe = std::string("SELECT 1 FROM information_schema.processlist WHERE state LIKE "
                                          "'%metadata lock%' AND info = '") + sql + "'";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!reader.Rows(probe).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  ASSERT_TRUE(waitingFor("ALTER TABLE api_mdl ADD COLUMN b INT"));
  // The statement is initialised on the main thread. Only the prepare, which blocks behind the
  // ALTER, runs asynchronously.
  PMYSQL_STMT st = Api().mysql_stmt_init(waiter.Handle());
  auto prepared = std::async(std::launch::async, [&] {
    const std::string sql = "SELECT a FROM api_mdl";
    return Api().mysql_stmt_prepare(st, sql.data(), std::uint32_t(sql.size()));
  });
  ASSERT_TRUE(waitingFor("SELECT a FROM api_mdl"));
  // COMMIT runs asynchronously so that a deadlock shows up as the 10-second wait failing rather
  // than as a hung test.
  auto committed = std::async(std::launch::async, [&] { return reader.Query("COMMIT"); });
  ASSERT_EQ(committed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(committed.get(), 0);
  // Once the commit releases the lock, the ALTER finishes first and then the queued prepare.
  EXPECT_EQ(altered.get(), 0);
  EXPECT_EQ(prepared.get(), 0);
  EXPECT_EQ(Api().mysql_stmt_field_count(st), 1u);
  Api().mysql_stmt_close(st);
  // The table is a real one, not temporary, so it has to be dropped explicitly.
  ASSERT_EQ(reader.Query("DROP TABLE api_mdl"), 0);
}

}  // namespace
}  // namespace vl
