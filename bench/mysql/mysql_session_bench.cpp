// Round trips and row throughput of the session and text result sets, side by
// side with the MySQL client library, against the test server
// (scripts/test-server.sh start; source <(scripts/test-server.sh env)).
#include "BenchServer.h"

namespace vl::bench {
namespace {

constexpr char kSelectOne[] = "SELECT 1";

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
