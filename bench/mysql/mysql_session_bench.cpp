// Round trips and row throughput of the session and text result sets, side by
// side with the MySQL client library, against the test server
// (scripts/test-server.sh start; source <(scripts/test-server.sh env)): over
// TCP, over TLS (both verify the server; the library uses the same OpenSSL)
// and over the socket file, and the cost of a TLS connect and login.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "LibMariaDbClient.h"
#include "mysql/protocol/MySqlResultSetRud.h"
#include "mysql/protocol/MySqlSessionRud.h"

namespace vl::bench {
namespace {

// A million rows of ten columns: numbers, texts, a date and a NULL-or-value.
constexpr char kMillionRows[] =
    "SELECT seq, seq * 7, seq / 3, CONCAT('row-', seq), REPEAT('x', seq % 20), '2024-01-01' + INTERVAL (seq % 365) DAY, "
    "IF(seq % 5 = 0, NULL, seq), -seq, 'constant text', seq % 2 FROM seq_1_to_1000000";
constexpr char kSelectOne[] = "SELECT 1";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool HaveServer(benchmark::State& state) {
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

std::unique_ptr<TBenchSession> OpenSession(TTransport transport = tpTcp) {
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

TLibConnection* OpenLib(benchmark::State& state, TTransport transport = tpTcp) {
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

void Ours_SelectOne(benchmark::State& state) {
  if (!HaveServer(state)) return;
  auto s = OpenSession();
  std::uint64_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ReadAll(s->Session, kSelectOne, bytes));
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

// The million rows over the transport the benchmark's argument names.
void Ours_MillionRows(benchmark::State& state) {
  if (!HaveServer(state)) return;
  auto s = OpenSession(TTransport(state.range(0)));
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  for (auto _ : state) rows += ReadAll(s->Session, kMillionRows, bytes);
  state.SetItemsProcessed(rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void LibMariaDb_MillionRows(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = OpenLib(state, TTransport(state.range(0)));
  if (c == nullptr) return;
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  for (auto _ : state) rows += LibReadAll(c, kMillionRows, bytes);
  state.SetItemsProcessed(rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  LibClose(c);
}

// Connect, TLS handshake with verification, login, quit.
void Ours_ConnectTls(benchmark::State& state) {
  if (!HaveServer(state)) return;
  for (auto _ : state) OpenSession(tpTls)->Session.Close();
  state.SetItemsProcessed(state.iterations());
}

void LibMariaDb_ConnectTls(benchmark::State& state) {
  if (!HaveServer(state)) return;
  for (auto _ : state) {
    TLibConnection* c = OpenLib(state, tpTls);
    if (c == nullptr) return;
    LibClose(c);
  }
  state.SetItemsProcessed(state.iterations());
}

// Wall-clock rates: the client waits on the server most of the time.
BENCHMARK(Ours_SelectOne)->MinTime(2.0)->UseRealTime();
BENCHMARK(LibMariaDb_SelectOne)->MinTime(2.0)->UseRealTime();
BENCHMARK(Ours_ConnectTls)->MinTime(3.0)->UseRealTime();
BENCHMARK(LibMariaDb_ConnectTls)->MinTime(3.0)->UseRealTime();
// Argument: 0 TCP, 1 TLS, 2 socket file.
BENCHMARK(Ours_MillionRows)->ArgName("transport")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_MillionRows)->ArgName("transport")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)
    ->Iterations(3)->Repetitions(3)->UseRealTime();

}  // namespace
}  // namespace vl::bench
