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
#include "tests/TestEnv.h"

namespace vl::bench {

// A million rows of ten columns: numbers, texts, a date and a NULL-or-value.
inline constexpr char kMillionRows[] =
    "SELECT seq, seq * 7, seq / 3, CONCAT('row-', seq), REPEAT('x', seq % 20), '2024-01-01' + INTERVAL (seq % 365) DAY, "
    "IF(seq % 5 = 0, NULL, seq), -seq, 'constant text', seq % 2 FROM seq_1_to_1000000";
inline constexpr char kSelectOne[] = "SELECT 1";

// kMillionRows with VL_BENCH_ROWS rows instead of a million when that is set
// (instruction counts under a profiler need fewer rows than timings).
inline std::string RowsQuery() {
  std::string sql = kMillionRows;
  const char* rows = std::getenv("VL_BENCH_ROWS");
  if (rows == nullptr || *rows == 0) return sql;
  const std::string table = "seq_1_to_1000000";
  return sql.replace(sql.find(table), table.size(), "seq_1_to_" + std::to_string(std::stoll(rows)));
}

using vl::test::Env;

inline bool HaveServer(benchmark::State& state) {
  if (!Env("VL_MYSQL_PORT").empty()) return true;
  state.SkipWithError("no test server: run scripts/test-server.sh start and source its env");
  return false;
}

enum TTransport { tpTcp, tpTls, tpSocket };

// A session with the TLS options it points to.
struct TBenchSession {
  TSSLOptions Tls;
  TMySqlSession Session;
};

// A logged-in session over TCP (the default), TLS or the socket file.
inline std::unique_ptr<TBenchSession> OpenSessionOver(TTransport transport) {
  auto s = std::make_unique<TBenchSession>();
  TMySqlSession& session = s->Session;
  session.protocolType = transport == tpTls      ? MYSQL_PROTOCOL_SSL
                         : transport == tpSocket ? MYSQL_PROTOCOL_PIPE
                                                 : MYSQL_PROTOCOL_TCP;
  s->Tls.FCA = S(Env("VL_MYSQL_SSL_CA"));
  session.SetSSLOptions(&s->Tls);
  const String host = transport == tpSocket ? u"localhost" : S(Env("VL_MYSQL_HOST"));
  session.Connect(host, S(Env("VL_MYSQL_USER")), S(Env("VL_MYSQL_PASSWORD")), u"test",
                  std::stoi(Env("VL_MYSQL_PORT")), S(Env("VL_MYSQL_SOCKET")), 0);
  return s;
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

inline TLibConnection* OpenLib(benchmark::State& state, TTransport transport = tpTcp) {
  TLibOptions o;
  o.Host = Env("VL_MYSQL_HOST");
  o.Port = std::stoi(Env("VL_MYSQL_PORT"));
  o.User = Env("VL_MYSQL_USER");
  o.Password = Env("VL_MYSQL_PASSWORD");
  o.Database = "test";
  if (transport == tpSocket) o.Socket = Env("VL_MYSQL_SOCKET");
  if (transport == tpTls) o.SslCa = Env("VL_MYSQL_SSL_CA");
  std::string error;
  TLibConnection* c = LibConnect(o, error);
  if (c == nullptr) state.SkipWithError(error.c_str());
  return c;
}

}  // namespace vl::bench
