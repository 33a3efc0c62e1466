// The core record set over the test provider against the test server: open
// + fetch-all + close of the million-row, ten-column result into the record
// storage, side by side with the raw session loop and the client library's
// mysql_use_result loop on the same result, all over plain TCP, with the
// client CPU of each (the session's over the library's); and the resident
// memory of a
// unidirectional walk of one and ten million rows (it must stay flat).
// (scripts/test-server.sh start; source <(scripts/test-server.sh env)).
#include <string>

#include "BenchMeasure.h"
#include "BenchServer.h"
#include "core/CRTestProvider.h"

namespace vl::bench {
namespace {

constexpr std::int32_t kFetchRows = 100;
constexpr double kMiB = 1024.0 * 1024.0;

std::unique_ptr<test::TTestConnection> Connect() {
  auto c = std::make_unique<test::TTestConnection>();
  c->SetProp(prServer, S(Env("VL_MYSQL_HOST")));
  c->SetProp(prUsername, S(Env("VL_MYSQL_USER")));
  c->SetProp(prPassword, S(Env("VL_MYSQL_PASSWORD")));
  c->SetProp(prDatabase, u"test");
  c->SetProp(prPort, std::stoi(Env("VL_MYSQL_PORT")));
  c->Connect(u"");
  return c;
}

// The million-row statement over `rows` rows of the same ten columns.
String TenColumnRows(std::int64_t rows) {
  std::string sql = kMillionRows;
  sql.replace(sql.rfind("seq_1_to_"), std::string::npos, "seq_1_to_" + std::to_string(rows));
  return S(sql);
}

void RecordSet_OpenFetchAll(benchmark::State& state) {
  if (!HaveServer(state)) return;
  auto c = Connect();
  const String sql = S(kMillionRows);
  std::int64_t rows = 0;
  TCpuMeter cpu(state);
  for (auto _ : state) {
    auto timed = cpu.Span();
    test::TTestRecordSet rs;
    rs.SetConnection(c.get());
    rs.SetSQL(sql);
    rs.SetProp(prFetchRows, kFetchRows);
    rs.SetProp(prFetchAll, true);
    rs.Open();
    rows += rs.RecordCount();
    rs.Close();
  }
  state.SetItemsProcessed(rows);
}

void Session_ReadAll(benchmark::State& state) {
  if (!HaveServer(state)) return;
  auto session = OpenSession();
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  TCpuMeter cpu(state, "use_result");
  for (auto _ : state) {
    auto timed = cpu.Span();
    rows += ReadAll(*session, kMillionRows, bytes);
  }
  state.SetItemsProcessed(rows);
}

void LibMariaDb_UseResult(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = OpenLib(state);
  if (c == nullptr) return;
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  TCpuMeter cpu(state, "use_result", sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    rows += LibReadAll(c, kMillionRows, bytes);
  }
  state.SetItemsProcessed(rows);
  LibClose(c);
}

// Walks state.range(0) rows one by one through a unidirectional record set;
// reports the growth of the resident set over the walk.
void RecordSet_UnidirectionalWalk(benchmark::State& state) {
  if (!HaveServer(state)) return;
  auto c = Connect();
  const std::int64_t total = state.range(0);
  double before = 0, peak = 0;
  std::int64_t rows = 0;
  TCpuMeter cpu(state);
  for (auto _ : state) {
    auto timed = cpu.Span();
    test::TTestRecordSet rs;
    rs.SetConnection(c.get());
    rs.SetSQL(TenColumnRows(total));
    rs.SetProp(prFetchRows, kFetchRows);
    rs.SetProp(prRudDirectional, true);
    before = ResidentBytes();
    peak = before;
    rs.Open();
    std::unique_ptr<std::uint8_t[]> rec(rs.AllocRecBuf());
    rs.SetToBegin();
    for (rs.GetNextRecord(rec.get()); !rs.GetEOF(); rs.GetNextRecord(rec.get()))
      if ((++rows & 0xFFFF) == 0) peak = std::max(peak, ResidentBytes());
    peak = std::max(peak, ResidentBytes());
    rs.Close();
  }
  state.SetItemsProcessed(rows);
  state.counters["rss_start_MiB"] = before / kMiB;
  state.counters["rss_growth_MiB"] = (peak - before) / kMiB;
}

// Wall-clock rates: the client waits on the server much of the time.
BENCHMARK(RecordSet_OpenFetchAll)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(Session_ReadAll)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_UseResult)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(RecordSet_UnidirectionalWalk)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace vl::bench
