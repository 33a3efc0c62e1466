// Round trips and row throughput of the session and text result sets, side by
// side with the MySQL client library, against the test server
// (scripts/test-server.sh start; source <(scripts/test-server.sh env)).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "BenchServer.h"
#include "LibMariaDbClient.h"
#include "mysql/protocol/MySqlResultSetRud.h"
#include "mysql/protocol/MySqlSessionRud.h"

namespace vl::bench {
namespace {

std::unique_ptr<TMySqlSession> OpenSession() {
  auto session = std::make_unique<TMySqlSession>();
  session->protocolType = MYSQL_PROTOCOL_TCP;
  session->Connect(S(Env("VL_MYSQL_HOST")), S(Env("VL_MYSQL_USER")), S(Env("VL_MYSQL_PASSWORD")), u"test",
                   std::stoi(Env("VL_MYSQL_PORT")), u"", 0);
  return session;
}

// Runs sql and reads every row; returns the row count, adds value lengths to bytes.
std::int64_t ReadAll(TMySqlSession& session, std::string_view sql, std::uint64_t& bytes) {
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

TLibConnection* OpenLib(benchmark::State& state) {
  std::string error;
  TLibConnection* c = LibConnect(Env("VL_MYSQL_HOST"), std::stoi(Env("VL_MYSQL_PORT")), Env("VL_MYSQL_USER"),
                                 Env("VL_MYSQL_PASSWORD"), "test", error);
  if (c == nullptr) state.SkipWithError(error.c_str());
  return c;
}

void Ours_SelectOne(benchmark::State& state) {
  if (!HaveServer(state)) return;
  auto session = OpenSession();
  std::uint64_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ReadAll(*session, kSelectOne, bytes));
  state.SetItemsProcessed(state.iterations());
}

void LibMariaDb_SelectOne(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = OpenLib(state);
  if (c == nullptr) return;
  std::uint64_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(LibReadAll(c, kSelectOne, bytes));
  state.SetItemsProcessed(state.iterations());
  LibClose(c);
}

void Ours_MillionRows(benchmark::State& state) {
  if (!HaveServer(state)) return;
  auto session = OpenSession();
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  for (auto _ : state) rows += ReadAll(*session, kMillionRows, bytes);
  state.SetItemsProcessed(rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void LibMariaDb_MillionRows(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = OpenLib(state);
  if (c == nullptr) return;
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  for (auto _ : state) rows += LibReadAll(c, kMillionRows, bytes);
  state.SetItemsProcessed(rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  LibClose(c);
}

// Wall-clock rates: the client waits on the server most of the time.
BENCHMARK(Ours_SelectOne)->MinTime(2.0)->UseRealTime();
BENCHMARK(LibMariaDb_SelectOne)->MinTime(2.0)->UseRealTime();
BENCHMARK(Ours_MillionRows)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_MillionRows)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->UseRealTime();

}  // namespace
}  // namespace vl::bench
