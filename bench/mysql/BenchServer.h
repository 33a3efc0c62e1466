// Shared by the benchmarks against the test server: its settings from the
// environment, the million-row result, a session and a client-library
// connection to it, and the raw session loop that reads a whole result.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "LibMariaDbClient.h"
#include "mysql/protocol/MySqlResultSetRud.h"
#include "mysql/protocol/MySqlSessionRud.h"

namespace vl::bench {

// A million rows of ten columns: numbers, texts, a date and a NULL-or-value.
inline constexpr char kMillionRows[] =
    "SELECT seq, seq * 7, seq / 3, CONCAT('row-', seq), REPEAT('x', seq % 20), '2024-01-01' + INTERVAL (seq % 365) DAY, "
    "IF(seq % 5 = 0, NULL, seq), -seq, 'constant text', seq % 2 FROM seq_1_to_1000000";

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline bool HaveServer(benchmark::State& state) {
  if (!Env("VL_MYSQL_PORT").empty()) return true;
  state.SkipWithError("no test server: run scripts/test-server.sh start and source its env");
  return false;
}

inline std::unique_ptr<TMySqlSession> OpenSession() {
  auto session = std::make_unique<TMySqlSession>();
  session->protocolType = MYSQL_PROTOCOL_TCP;
  session->Connect(S(Env("VL_MYSQL_HOST")), S(Env("VL_MYSQL_USER")), S(Env("VL_MYSQL_PASSWORD")), u"test",
                   std::stoi(Env("VL_MYSQL_PORT")), u"", 0);
  return session;
}

// Runs sql and reads every row; returns the row count, adds value lengths to bytes.
inline std::int64_t ReadAll(TMySqlSession& session, std::string_view sql, std::uint64_t& bytes) {
  session.SendQuery(sql);
  session.ReadQueryResult();
  TMySqlResultSet rs(&session);
  session.status = msUseResult;
  TMySqlBinds binds(rs.FieldCount());
  std::int64_t rows = 0;
  while (rs.Fetch(&binds)) {
    for (const TMySqlBind& item : binds.Items) bytes += item.Length;
    ++rows;
  }
  return rows;
}

inline TLibConnection* OpenLib(benchmark::State& state) {
  std::string error;
  TLibConnection* c = LibConnect(Env("VL_MYSQL_HOST"), std::stoi(Env("VL_MYSQL_PORT")), Env("VL_MYSQL_USER"),
                                 Env("VL_MYSQL_PASSWORD"), "test", error);
  if (c == nullptr) state.SkipWithError(error.c_str());
  return c;
}

}  // namespace vl::bench
