// Prepared statements against the MariaDB test server: every parameter type
// through "SELECT ?", binary rows of every column type read back as the text
// protocol prints them, a duplicate key on execute, a CALL with rows.
#include <gtest/gtest.h>

#include <memory>

#include "core/MemCompare.h"
#include "mysql/protocol/MySqlStmtRud.h"
#include "mysql/protocol/SessionHelpers.h"

namespace vl {
namespace {

using test::Env;
using test::Query;
using test::RunAll;

// Connects over TCP to the database "test" with host, user, password and port read by Env;
// std::stoi throws if VL_MYSQL_PORT is not a number, so a bad setting aborts the test.
std::unique_ptr<TMySqlSession> OpenSession() {
  auto session = std::make_unique<TMySqlSession>();
  session->protocolType = MYSQL_PROTOCOL_TCP;
  session->charset = u"utf8";
  session->Connect(S(Env("VL_MYSQL_HOST")), S(Env("VL_MYSQL_USER")), S(Env("VL_MYSQL_PASSWORD")), u"test",
                   std::stoi(Env("VL_MYSQL_PORT")), u"", 0);
  // utf8mb4 is set after connecting so that four-byte characters such as the emoji in the string
  // cases and in stmt_types come back whole.
  RunAll(*session, "SET NAMES utf8mb4");
  return session;
}

// IsNull is taken from value.IsClear() before the value is moved into the parameter; Size stays 0
// unless given, and only the dtBytes case passes one (100).
TStmtParam P(TDataType type, Variant value, std::int32_t size = 0) {
  TStmtParam p;
  p.DataType = type;
  p.IsNull = value.IsClear();
  p.Value = std::move(value);
  p.Size = size;
  return p;
}

// A failed parse adds a non-fatal failure and returns the default DateTime, so the case still runs
// and also fails on its text comparison.
DateTime At(const char16_t* text) {
  DateTime d;
  EXPECT_TRUE(TryStrToDateTime(text, d));
  return d;
}

// Runs a prepared statement and returns its rows as the text protocol would
// print them (nullopt for NULL).
test::Rows RunPrepared(TMySqlStmt& stmt, std::span<const TStmtParam> params, bool unicode = true) {
  stmt.Execute(params, unicode);
  test::Rows rows;
  // A statement without a result set, such as an INSERT, returns no rows, and BindResult is called
  // only when a result exists.
  if (stmt.Result() == nullptr) return rows;
  stmt.BindResult();
  TMySqlBinds& binds = stmt.Result()->Binds();
  // Fetch returns 0 while a row was read; any other value ends the loop.
  while (stmt.Fetch(binds) == 0) {
    std::vector<test::Cell> row;
    for (std::size_t i = 0; i < binds.Count(); ++i) {
      if (binds.IsNull(i))
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(BinaryValueToText(stmt.Result()->Fields()[i], binds.Value(i)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The length is passed explicitly because a string_view need not end in a null character.
void Prepare(TMySqlStmt& stmt, std::string_view sql) { stmt.Prepare(sql.data(), static_cast<int>(sql.size())); }

class StmtServer : public ::testing::Test {
 protected:
  void SetUp() override { VL_REQUIRE_TEST_SERVER(); }
};

TEST_F(StmtServer, EveryParameterTypeRoundTrips) {
  auto session = OpenSession();
  // Each case binds one parameter and names the text the server returns; Currency appears scaled
  // by 10000 (-25000 reads as "-2.5", 123456789 as "12345.6789"), and INT32_MIN is written as
  // -2147483647 - 1 because 2147483648 does not fit an int literal.
  const struct {
    const char* Sql;
    TStmtParam Param;
    const char* Text;
  } cases[] = {
      {"SELECT ?", P(dtInt8, std::int32_t(-128)), "-128"},
      {"SELECT ?", P(dtBoolean, true), "1"},
      {"SELECT ?", P(dtInt16, std::int32_t(-32768)), "-32768"},
      {"SELECT ?", P(dtUInt8, std::int32_t(255)), "255"},
      {"SELECT ?", P(dtInt32, std::int32_t(-2147483647 - 1)), "-2147483648"},
      {"SELECT ?", P(dtUInt16, std::int32_t(65535)), "65535"},
      {"SELECT ?", P(dtUInt32, std::int64_t(4000000000)), "4000000000"},
      {"SELECT ?", P(dtInt64, std::int64_t(INT64_MIN)), "-9223372036854775808"},
      {"SELECT ?", P(dtFloat, 0.1), "0.1"},
      {"SELECT ?", P(dtCurrency, Currency{-25000}), "-2.5"},
      {"SELECT ?", P(dtBCD, Currency{123456789}), "12345.6789"},
      {"SELECT ?", P(dtFMTBCD, String(u"12.5")), "12.5"},
      {"SELECT ?", P(dtDate, At(u"2021-03-04")), "2021-03-04"},
      {"SELECT ?", P(dtTime, At(u"05:06:07")), "05:06:07"},
      {"SELECT CAST(? AS DATETIME(6))", P(dtDateTime, At(u"2021-03-04 05:06:07.089")), "2021-03-04 05:06:07.089000"},
      {"SELECT CAST(? AS TIME)", P(dtString, String(u"-838:59:59")), "-838:59:59"},
      {"SELECT CAST(? AS UNSIGNED)", P(dtString, String(u"18446744073709551615")), "18446744073709551615"},
      {"SELECT ?", P(dtWideString, S("Ωmega 😀")), "Ωmega 😀"},
      {"SELECT ?", P(dtString, S("Ωmega 😀")), "Ωmega 😀"},
      {"SELECT ?", P(dtMemo, String(u"memo")), "memo"},
      {"SELECT HEX(?)", P(dtBytes, Bytes{0xDE, 0xAD, 0x00}, 100), "DEAD00"},
      {"SELECT ? IS NULL", P(dtInt32, Variant::Null()), "1"},
  };
  // One statement object is prepared again for every case.
  TMySqlStmt stmt(session.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql + std::string(" -> ") + c.Text);
    Prepare(stmt, c.Sql);
    // The span covers the single parameter of the case.
    const test::Rows rows = RunPrepared(stmt, {&c.Param, 1});
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0][0]);
    EXPECT_EQ(*rows[0][0], c.Text);
  }
}

// Every column type: the binary rows must read as the text protocol prints
// them, a NULL following a value in the same column included.
TEST_F(StmtServer, BinaryRowsOfEveryColumnTypeMatchTheTextProtocol) {
  auto session = OpenSession();
  // Dropping first clears a table left behind by a run that stopped early.
  RunAll(*session, "DROP TABLE IF EXISTS stmt_types");
  RunAll(*session,
         "CREATE TABLE stmt_types (ti TINYINT, tu TINYINT UNSIGNED, si SMALLINT, mi MEDIUMINT, i INT, iu INT UNSIGNED,"
         " iz INT(8) ZEROFILL, bi BIGINT, bu BIGINT UNSIGNED, f FLOAT, d DOUBLE, fd FLOAT(7,3), de DECIMAL(20,6),"
         " dt DATE, tm TIME, tm3 TIME(3), dtt DATETIME, dt6 DATETIME(6), ts TIMESTAMP NULL, y YEAR, c CHAR(5),"
         " vc VARCHAR(20), bn BINARY(3), vb VARBINARY(10), tx TEXT, bl BLOB, e ENUM('a','b'), st SET('x','y'),"
         " bt BIT(10), js JSON) DEFAULT CHARSET=utf8mb4");
  // Three rows follow: extreme values, all NULLs, then zeros and empty values, so each column also
  // shows a value followed by NULL.
  RunAll(*session,
         "INSERT INTO stmt_types VALUES (-128, 255, -32768, -8388608, -2147483648, 4294967295, 42,"
         " -9223372036854775808, 18446744073709551615, 3.14159, 2.718281828459045, 1.5, -12345.678901,"
         " '2021-03-04', '-838:59:59', '12:34:56.789', '2021-03-04 05:06:07', '2021-03-04 05:06:07.123456',"
         " '2021-03-04 05:06:07', 2021, 'ab', 'Ωmega 😀', 'x', 0x00FF, 'text', 0x0102, 'b', 'x,y', b'1010101010',"
         " '{\"a\": 1}'),"
         " (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
         " NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
         " (0, 0, 0, 0, 0, 0, 0, 0, 0, 1e20, 1e-7, 0, 0, '0000-00-00', '00:00:00', '00:00:00', '0000-00-00 00:00:00',"
         " '1000-01-01 00:00:00.000001', NULL, 0, '', '', '', '', '', '', 'a', '', b'0', 'null')");
  RunAll(*session, "DROP TABLE IF EXISTS stmt_floats");
  RunAll(*session, "CREATE TABLE stmt_floats (d DOUBLE, f FLOAT)");
  // The values cover tiny and huge exponents, the limits of DOUBLE and FLOAT, and repeating
  // fractions such as 2/3, where float text formatting differs most.
  RunAll(*session,
         "INSERT INTO stmt_floats VALUES (1e-15, 1e-15), (1.2345e-15, 1.2345e-15), (1e-16, 1e-16), (1e14, 1e14),"
         " (1e15, 1e15), (1.5e15, 1.5e15), (123456789012345678, 1234567), (1e100, 1e30), (0.000123456789, 0.00012345),"
         " (1.7976931348623157e308, 3.4e38), (2.2250738585072014e-308, 1.17e-38), (-1e-20, -1e-20),"
         " (12345678901234567890, 123456789), (2/3, 2/3), (-0.5, -0.5)");
  for (const std::string sql : {"SELECT * FROM stmt_types", "SELECT * FROM stmt_floats"}) {
    // The text protocol's rows serve as the reference for the binary ones.
    const test::Rows text = Query(*session, sql);
    TMySqlStmt stmt(session.get());
    Prepare(stmt, sql);
    const test::Rows binary = RunPrepared(stmt, {});
    // Cells are compared as optionals, so a NULL and an empty string count as different.
    ASSERT_EQ(binary.size(), text.size());
    for (std::size_t r = 0; r < text.size(); ++r)
      for (std::size_t c = 0; c < text[r].size(); ++c)
        EXPECT_EQ(binary[r][c], text[r][c]) << "row " << r << " column " << stmt.Result()->Fields()[c].Name;
  }
  RunAll(*session, "DROP TABLE stmt_types");
  RunAll(*session, "DROP TABLE stmt_floats");
}

TEST_F(StmtServer, DuplicateKeyOnExecuteLeavesTheStatementUsable) {
  auto session = OpenSession();
  RunAll(*session, "DROP TABLE IF EXISTS stmt_dup");
  RunAll(*session, "CREATE TABLE stmt_dup (id INT PRIMARY KEY)");
  TMySqlStmt stmt(session.get());
  Prepare(stmt, "INSERT INTO stmt_dup VALUES (?)");
  const TStmtParam one[] = {P(dtInt32, std::int32_t(1))};
  const TStmtParam two[] = {P(dtInt32, std::int32_t(2))};
  // The insert is run first to create key 1, so that the second run with the same value collides.
  stmt.Execute(one, false);
  EXPECT_EQ(stmt.AffectedRows(), 1);
  try {
    stmt.Execute(one, false);
    ADD_FAILURE() << "duplicate accepted";
  } catch (const EMySqlException& e) {
    // 1062 is the server's duplicate-entry error.
    EXPECT_EQ(e.ErrorCode(), 1062);
    EXPECT_TRUE(e.IsServerError());
  }
  // Running the same prepared statement after the server error shows that it still works.
  stmt.Execute(two, false);
  EXPECT_EQ(stmt.AffectedRows(), 1);
  // Only keys 1 and 2 were stored, which gives a count of 2.
  EXPECT_EQ(Query(*session, "SELECT COUNT(*) FROM stmt_dup")[0][0], "2");
  RunAll(*session, "DROP TABLE stmt_dup");
}

TEST_F(StmtServer, CallWithRowsThenAnotherStatement) {
  auto session = OpenSession();
  RunAll(*session, "DROP PROCEDURE IF EXISTS stmt_rows");
  RunAll(*session, "CREATE PROCEDURE stmt_rows() SELECT 1 AS a UNION SELECT 2");
  TMySqlStmt call(session.get());
  Prepare(call, "CALL stmt_rows()");
  const test::Rows rows = RunPrepared(call, {});
  // The UNION yields the two rows 1 and 2.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], "2");
  // The procedure's own status follows its rows.
  ASSERT_TRUE(session->serverStatus & SERVER_MORE_RESULTS_EXISTS);
  // The trailing status result of CALL is consumed here, so the session is back in msReady before
  // the next prepare.
  session->ReadQueryResult();
  EXPECT_EQ(session->status, msReady);
  TMySqlStmt select(session.get());
  Prepare(select, "SELECT 1");
  EXPECT_EQ(RunPrepared(select, {})[0][0], "1");
  RunAll(*session, "DROP PROCEDURE stmt_rows");
}

TEST_F(StmtServer, RePrepareWithTheSameTypesExecutesAndLeavesNoStatementBehind) {
  auto session = OpenSession();
  auto status = [&](const char* name) {
    // The second column of the SHOW STATUS row holds the counter value, which is parsed as an int.
    return std::stoi(*Query(*session, std::string("SHOW SESSION STATUS LIKE '") + name + "'")[0][1]);
  };
  // The baseline is taken first, because the counter covers the whole session.
  const int closedBefore = status("Com_stmt_close");
  TMySqlStmt stmt(session.get());
  const TStmtParam seven[] = {P(dtInt32, std::int32_t(7))};
  for (int i = 0; i < 3; ++i) {
    Prepare(stmt, "SELECT ? + 1");
    // 7 + 1 gives "8" on each of the three rounds.
    EXPECT_EQ(RunPrepared(stmt, seven)[0][0], "8");
  }
  // Each prepare after the first closed the statement before it.
  EXPECT_EQ(status("Com_stmt_close") - closedBefore, 2);
}

}  // namespace
}  // namespace vl
