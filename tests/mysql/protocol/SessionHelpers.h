// Shared by the session tests: the test server's settings from the
// environment, and a query runner that collects every result of a statement
// text as texts.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "mysql/protocol/MySqlResultSetRud.h"
#include "mysql/protocol/MySqlSessionRud.h"
#include "tests/TestEnv.h"

namespace vl::test {

// Skips the calling test when scripts/test-server.sh has not exported the
// server's settings.
#define VL_REQUIRE_TEST_SERVER()                                                                    \
  VL_NEEDS(!::vl::test::Env("VL_MYSQL_PORT").empty(),                                                 \
           "no test server: run scripts/test-server.sh start and source scripts/test-server.sh env")

using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;

// One result of a statement text: an OK packet (no fields) or a result set.
struct Result {
  std::vector<TMySqlFieldInfo> Fields;
  Rows Data;
  std::int64_t AffectedRows = 0;
  std::int64_t InsertId = 0;
};

inline Rows FetchAll(TMySqlSession& session) {
  Rows rows;
  TMySqlResultSet rs(&session);
  session.status = msUseResult;
  TMySqlBinds binds(rs.FieldCount());
  while (rs.Fetch(&binds)) {
    std::vector<Cell> row;
    for (std::size_t i = 0; i < binds.Count(); ++i) {
      if (binds.IsNull(i))
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(std::string(binds.Value(i)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Runs sql and reads every result it produces.
inline std::vector<Result> RunAll(TMySqlSession& session, std::string_view sql) {
  std::vector<Result> results;
  session.SendQuery(sql);
  for (;;) {
    session.ReadQueryResult();
    Result r;
    if (session.status == msGetResult) {
      r.Fields = session.fields;
      r.Data = FetchAll(session);
    } else {
      r.AffectedRows = session.affectedRows;
      r.InsertId = session.insertId;
    }
    results.push_back(std::move(r));
    if (!(session.serverStatus & SERVER_MORE_RESULTS_EXISTS)) return results;
  }
}

// Runs sql and returns the rows of its single result.
inline Rows Query(TMySqlSession& session, std::string_view sql) {
  std::vector<Result> results = RunAll(session, sql);
  EXPECT_EQ(results.size(), 1u) << sql;
  return results.empty() ? Rows{} : results.front().Data;
}

inline std::string Scalar(TMySqlSession& session, std::string_view sql) {
  Rows rows = Query(session, sql);
  if (rows.size() != 1 || rows[0].size() != 1 || !rows[0][0]) {
    ADD_FAILURE() << "not a single value: " << sql;
    return {};
  }
  return *rows[0][0];
}

// Stores a 20 MB value in table and reads it back: packets past the 16 MB
// split, both ways.
inline void ExpectBigValueRoundTrip(TMySqlSession& session, const std::string& table) {
  std::string value(20 * 1024 * 1024, 'v');
  for (std::size_t i = 0; i < value.size(); i += 4093) value[i] = char('a' + i % 26);
  RunAll(session, "DROP TABLE IF EXISTS " + table);
  RunAll(session, "CREATE TABLE " + table + " (b LONGBLOB)");
  RunAll(session, "INSERT INTO " + table + " VALUES ('" + value + "')");
  EXPECT_EQ(Scalar(session, "SELECT b FROM " + table), value);
  EXPECT_EQ(Scalar(session, "SELECT LENGTH(b) FROM " + table), std::to_string(value.size()));
  RunAll(session, "DROP TABLE " + table);
}

}  // namespace vl::test
