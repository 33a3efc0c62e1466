// Round trips and row throughput of the session and text result sets, side by
// side with the MySQL client library, against the test server
// (scripts/test-server.sh start; source <(scripts/test-server.sh env)): over
// TCP, over TLS (both verify the server; the library uses the same OpenSSL)
// and over the socket file, and the cost of a TLS connect and login; the
// client CPU of each side is in the counters, with ours over the library's.
#include <string>

#include "BenchMeasure.h"
#include "BenchServer.h"

namespace vl::bench {
namespace {

void Ours_SelectOne(benchmark::State& state) {
  if (!HaveServer(state)) return;
  auto s = OpenSessionOver(tpTcp);
  std::uint64_t bytes = 0;
  TCpuMeter cpu(state, "select_one");
  for (auto _ : state) {
    auto timed = cpu.Span();
    benchmark::DoNotOptimize(ReadAll(s->Session, kSelectOne, bytes));
  }
  state.SetItemsProcessed(state.iterations());
}

void LibMariaDb_SelectOne(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = OpenLib(state);
  if (c == nullptr) return;
  std::uint64_t bytes = 0;
  TCpuMeter cpu(state, "select_one", sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    benchmark::DoNotOptimize(LibReadAll(c, kSelectOne, bytes));
  }
  state.SetItemsProcessed(state.iterations());
  LibClose(c);
}

// The million rows over the transport the benchmark's argument names.
std::string MillionRowsPair(const benchmark::State& state) { return "million_rows/" + std::to_string(state.range(0)); }

void Ours_MillionRows(benchmark::State& state) {
  if (!HaveServer(state)) return;
  auto s = OpenSessionOver(TTransport(state.range(0)));
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  TCpuMeter cpu(state, MillionRowsPair(state));
  for (auto _ : state) {
    auto timed = cpu.Span();
    rows += ReadAll(s->Session, kMillionRows, bytes);
  }
  state.SetItemsProcessed(rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void LibMariaDb_MillionRows(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = OpenLib(state, TTransport(state.range(0)));
  if (c == nullptr) return;
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  TCpuMeter cpu(state, MillionRowsPair(state), sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    rows += LibReadAll(c, kMillionRows, bytes);
  }
  state.SetItemsProcessed(rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  LibClose(c);
}

// Connect, TLS handshake with verification, login, quit.
void Ours_ConnectTls(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TCpuMeter cpu(state, "connect_tls");
  for (auto _ : state) {
    auto timed = cpu.Span();
    OpenSessionOver(tpTls)->Session.Close();
  }
  state.SetItemsProcessed(state.iterations());
}

void LibMariaDb_ConnectTls(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TCpuMeter cpu(state, "connect_tls", sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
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
