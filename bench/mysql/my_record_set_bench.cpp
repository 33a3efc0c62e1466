// The MySQL record set against its peers on the same server and the same
// million-row, ten-column result: open + fetch-all into the record storage
// + close (text rows and prepared binary rows) beside the client library's
// mysql_store_result (every row in its own memory, then freed), its
// mysql_use_result loop and its prepared-statement loop, which only touch
// each value, and beside Qt's MySQL driver reading the rows into QVariants.
// All connect over plain TCP; the client CPU of each is in the counters,
// with the record set's over the library's. The record set also reports its
// memory per row against the raw bytes.
// (scripts/test-server.sh start; source <(scripts/test-server.sh env)).
#include <algorithm>
#include <string>

#include "BenchMeasure.h"
#include "BenchServer.h"
#include "QtSqlClient.h"
#include "mysql/provider/MyClassesRud.h"

namespace vl::bench {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;

void Configure(TMySQLConnection& c) {
  c.SetServer(S(Env("VL_MYSQL_HOST")));
  c.SetUsername(S(Env("VL_MYSQL_USER")));
  c.SetPassword(S(Env("VL_MYSQL_PASSWORD")));
  c.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
  c.SetProp(prDatabase, u"test");
  c.SetProp(prUseUnicode, true);
}

// The raw bytes of the result's values (the client library's count).
double RawBytesPerRow(benchmark::State& state) {
  TLibConnection* lib = OpenLib(state);
  if (lib == nullptr) return 0;
  std::uint64_t bytes = 0;
  const std::int64_t rows = LibReadAll(lib, kMillionRows, bytes);
  LibClose(lib);
  return rows > 0 ? double(bytes) / double(rows) : 0;
}

void RecordSet(benchmark::State& state, bool prepared) {
  if (!HaveServer(state)) return;
  TMySQLConnection c;
  Configure(c);
  c.Connect(String());
  std::int64_t rows = 0;
  double perRow = 0;
  TCpuMeter cpu(state, prepared ? "prepared" : "text_stored");
  for (auto _ : state) {
    state.PauseTiming();
    const double before = ResidentBytes();
    state.ResumeTiming();
    auto timed = cpu.Span();
    TMySQLRecordSet rs;
    rs.SetConnection(&c);
    rs.SetSQL(S(kMillionRows));
    rs.SetProp(prFetchAll, true);
    if (prepared) rs.Prepare();
    rs.Open();
    rows += rs.RecordCount();
    // Only the first open grows the process; later ones reuse its memory.
    perRow = std::max(perRow, (ResidentBytes() - before) / double(rs.RecordCount()));
    state.counters["record_bytes"] = rs.RecordSize();
    rs.Close();
  }
  state.SetItemsProcessed(rows);
  state.counters["bytes_per_row"] = perRow;
  state.counters["raw_bytes_per_row"] = RawBytesPerRow(state);
}

void RecordSet_Text_OpenFetchAll(benchmark::State& state) { RecordSet(state, false); }
void RecordSet_Prepared_OpenFetchAll(benchmark::State& state) { RecordSet(state, true); }

// The library reading every row with read (mysql_use_result or
// mysql_store_result), measured as one side of pair.
void LibMariaDb_Rows(benchmark::State& state, decltype(&LibReadAll) read, const char* pair) {
  if (!HaveServer(state)) return;
  TLibConnection* c = OpenLib(state);
  if (c == nullptr) return;
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  TCpuMeter cpu(state, pair, sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    rows += read(c, kMillionRows, bytes);
  }
  state.SetItemsProcessed(rows);
  LibClose(c);
}

void LibMariaDb_StoreResult(benchmark::State& state) { LibMariaDb_Rows(state, &LibStoreAll, "text_stored"); }
void LibMariaDb_UseResult(benchmark::State& state) { LibMariaDb_Rows(state, &LibReadAll, ""); }

void LibMariaDb_Prepared(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = OpenLib(state);
  if (c == nullptr) return;
  TLibStatement* st = LibPrepare(c, kMillionRows);
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  TCpuMeter cpu(state, "prepared", sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    rows += LibExecuteReadAll(st, bytes);
  }
  state.SetItemsProcessed(rows);
  LibCloseStatement(st);
  LibClose(c);
}

void QtSql_ForwardOnly(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TQtOptions o;
  o.Host = Env("VL_MYSQL_HOST");
  o.Port = std::stoi(Env("VL_MYSQL_PORT"));
  o.User = Env("VL_MYSQL_USER");
  o.Password = Env("VL_MYSQL_PASSWORD");
  o.Database = "test";
  std::string error;
  if (!QtConnect(o, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::int64_t rows = 0;
  TCpuMeter cpu(state);
  for (auto _ : state) {
    auto timed = cpu.Span();
    rows += QtReadAll(kMillionRows);
  }
  state.SetItemsProcessed(rows);
  QtClose();
}

// Wall-clock rates: the client waits on the server much of the time.
BENCHMARK(RecordSet_Text_OpenFetchAll)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_StoreResult)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_UseResult)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(RecordSet_Prepared_OpenFetchAll)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_Prepared)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(QtSql_ForwardOnly)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();

}  // namespace
}  // namespace vl::bench
