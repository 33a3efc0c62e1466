// The HTTP tunnel beside direct TCP in the same run, against the test server
// and the relay under the test web server (scripts/test-server.sh and
// scripts/test-web.sh started, their env sourced): 100 MB fetched, and the
// SELECT 1 round trip (median of the repetitions), with the client CPU of
// each and the tunnel's over direct TCP's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "BenchMeasure.h"
#include "mysql/protocol/MySqlResultSetRud.h"
#include "mysql/protocol/MySqlSessionRud.h"
#include "tests/TestEnv.h"

namespace vl::bench {
namespace {

// 100 rows of 1 MiB.
constexpr char kHundredMegabytes[] = "SELECT REPEAT('x', 1048576) FROM seq_1_to_100";
constexpr char kSelectOne[] = "SELECT 1";

using vl::test::Env;

// The session keeps a pointer to Http (SetHttpOptions(&s->Http)), so both live in one heap object
// whose address stays fixed while the unique_ptr is returned.
struct TBenchSession {
  THttpOptions Http;
  TMySqlSession Session;
};

// Skips the benchmark when either the server port or the web URL is missing; the URL is set in
// both modes, and FEnabled alone decides between tunnel and direct TCP.
std::unique_ptr<TBenchSession> Open(benchmark::State& state, bool tunnel) {
  if (Env("VL_MYSQL_PORT").empty() || Env("VL_WEB_URL").empty()) {
    state.SkipWithError("start scripts/test-server.sh and scripts/test-web.sh and source their env");
    return nullptr;
  }
  auto s = std::make_unique<TBenchSession>();
  s->Http.FEnabled = tunnel;
  s->Http.FUrl = S(Env("VL_WEB_URL"));
  s->Session.SetHttpOptions(&s->Http);
  s->Session.Connect(S(Env("VL_MYSQL_HOST")), S(Env("VL_MYSQL_USER")), S(Env("VL_MYSQL_PASSWORD")), u"test",
                     std::stoi(Env("VL_MYSQL_PORT")), u"", 0);
  return s;
}

// Sends sql, reads the result header, then fetches every row into binds and sums the value sizes;
// status must be msUseResult before the first Fetch.
std::uint64_t ReadAll(TMySqlSession& session, std::string_view sql) {
  session.SendQuery(sql);
  session.ReadQueryResult();
  TMySqlResultSet rs(&session);
  session.status = msUseResult;
  TMySqlBinds binds(rs.FieldCount());
  std::uint64_t bytes = 0;
  while (rs.Fetch(&binds))
    for (std::size_t i = 0; i < binds.Count(); ++i) bytes += binds.Value(i).size();
  return bytes;
}

void Fetch100MB(benchmark::State& state, bool tunnel) {
  auto s = Open(state, tunnel);
  if (!s) return;
  std::uint64_t bytes = 0;
  // The tunnel is counted as ours and direct TCP as the peer, so the meter's ratio is the tunnel's
  // CPU over TCP's.
  TCpuMeter cpu(state, "fetch_100mb", tunnel ? sdOurs : sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    bytes += ReadAll(s->Session, kHundredMegabytes);
  }
  // Summed over every iteration: 3 iterations of 100 rows × 1048576 bytes give 314572800.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void SelectOne(benchmark::State& state, bool tunnel) {
  auto s = Open(state, tunnel);
  if (!s) return;
  TCpuMeter cpu(state, "select_one", tunnel ? sdOurs : sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    // Keeps the result live so the read is not dropped as unused.
    benchmark::DoNotOptimize(ReadAll(s->Session, kSelectOne));
  }
}

void Tunnel_Fetch100MB(benchmark::State& state) { Fetch100MB(state, true); }
void Tcp_Fetch100MB(benchmark::State& state) { Fetch100MB(state, false); }
void Tunnel_SelectOne(benchmark::State& state) { SelectOne(state, true); }
void Tcp_SelectOne(benchmark::State& state) { SelectOne(state, false); }

}  // namespace

// A fixed three fetches timed by the wall clock, since the client mostly waits on the network.
BENCHMARK(Tunnel_Fetch100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Tcp_Fetch100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Five repetitions of 50 round trips each, reporting only the aggregates, from which the median is
// read.
BENCHMARK(Tunnel_SelectOne)->Unit(benchmark::kMicrosecond)->Iterations(50)->Repetitions(5)->UseRealTime()
    ->ReportAggregatesOnly(true);
BENCHMARK(Tcp_SelectOne)->Unit(benchmark::kMicrosecond)->Iterations(50)->Repetitions(5)->UseRealTime()
    ->ReportAggregatesOnly(true);

}  // namespace vl::bench
