// The MySQL record set against its peers on the same server and the same
// million-row, ten-column result: open + fetch-all into the record storage
// + close (text rows and prepared binary rows) beside the client library's
// mysql_store_result (every row in its own memory, then freed) and its
// prepared-statement loop; a unidirectional walk (one reused block, every
// record copied out) beside its mysql_use_result loop, which only touches
// each value; and Qt's MySQL driver reading the rows into QVariants.
// VL_BENCH_ROWS sets fewer rows, for instruction counts under a profiler.
// All connect over plain TCP; the client CPU of each is in the counters,
// with the record set's over the library's. The record set also reports its
// memory per row against the raw bytes.
// (scripts/test-server.sh start; source <(scripts/test-server.sh env)).
#include <algorithm>
#include <memory>
#include <string>

#include "BenchMeasure.h"
#include "BenchServer.h"
#include "QtSqlClient.h"
#include "mysql/provider/MyClassesRud.h"

namespace vl::bench {
namespace {

void Configure(TMySQLConnection& c) {
  c.SetServer(S(Env("VL_MYSQL_HOST")));
  c.SetUsername(S(Env("VL_MYSQL_USER")));
  c.SetPassword(S(Env("VL_MYSQL_PASSWORD")));
  c.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
  c.SetProp(prDatabase, u"test");
  c.SetProp(prUseUnicode, true);
}

void RecordSet(benchmark::State& state, bool prepared, bool unidirectional) {
  if (!HaveServer(state)) return;
  TMySQLConnection c;
  Configure(c);
  c.Connect(String());
  const String sql = S(RowsQuery());
  std::int64_t rows = 0;
  double perRow = 0;
  TCpuMeter cpu(state, unidirectional ? (prepared ? "prepared_walk" : "text_walk")
                                      : (prepared ? "prepared" : "text_stored"));
  for (auto _ : state) {
    state.PauseTiming();
    const double before = ResidentBytes();
    state.ResumeTiming();
    auto timed = cpu.Span();
    TMySQLRecordSet rs;
    rs.SetConnection(&c);
    rs.SetSQL(sql);
    if (unidirectional) rs.SetProp(prRudDirectional, true);
    else rs.SetProp(prFetchAll, true);
    if (prepared) rs.Prepare();
    rs.Open();
    if (unidirectional) {
      // Every row passes through the one reused block into the caller's buffer.
      std::unique_ptr<std::uint8_t[]> rec(rs.AllocRecBuf());
      rs.SetToBegin();
      for (rs.GetNextRecord(rec.get()); !rs.GetEOF(); rs.GetNextRecord(rec.get())) ++rows;
    } else {
      rows += rs.RecordCount();
      // Only the first open grows the process; later ones reuse its memory.
      perRow = std::max(perRow, (ResidentBytes() - before) / double(rs.RecordCount()));
    }
    state.counters["record_bytes"] = rs.RecordSize();
    rs.Close();
  }
  state.SetItemsProcessed(rows);
  if (!unidirectional) state.counters["bytes_per_row"] = perRow;
}

void RecordSet_Text_OpenFetchAll(benchmark::State& state) { RecordSet(state, false, false); }
void RecordSet_Prepared_OpenFetchAll(benchmark::State& state) { RecordSet(state, true, false); }
void RecordSet_Text_Unidirectional(benchmark::State& state) { RecordSet(state, false, true); }
void RecordSet_Prepared_Unidirectional(benchmark::State& state) { RecordSet(state, true, true); }

// The library reading every row with read (mysql_use_result or
// mysql_store_result), measured as one side of pair; the raw bytes of the
// values per row are its count.
void LibMariaDb_Rows(benchmark::State& state, decltype(&LibReadAll) read, const char* pair) {
  if (!HaveServer(state)) return;
  TLibConnection* c = OpenLib(state);
  if (c == nullptr) return;
  const std::string sql = RowsQuery();
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  TCpuMeter cpu(state, pair, sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    rows += read(c, sql, bytes);
  }
  state.SetItemsProcessed(rows);
  state.counters["raw_bytes_per_row"] = rows > 0 ? double(bytes) / double(rows) : 0;
  LibClose(c);
}

void LibMariaDb_StoreResult(benchmark::State& state) { LibMariaDb_Rows(state, &LibStoreAll, "text_stored"); }
void LibMariaDb_UseResult(benchmark::State& state) { LibMariaDb_Rows(state, &LibReadAll, "text_walk"); }

// The library's statement loop: every value fetched into its bound buffer.
void LibMariaDb_Statement(benchmark::State& state, const char* pair) {
  if (!HaveServer(state)) return;
  TLibConnection* c = OpenLib(state);
  if (c == nullptr) return;
  TLibStatement* st = LibPrepare(c, RowsQuery());
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  TCpuMeter cpu(state, pair, sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    rows += LibExecuteReadAll(st, bytes);
  }
  state.SetItemsProcessed(rows);
  LibCloseStatement(st);
  LibClose(c);
}

void LibMariaDb_Prepared(benchmark::State& state) { LibMariaDb_Statement(state, "prepared"); }
void LibMariaDb_Prepared_Walk(benchmark::State& state) { LibMariaDb_Statement(state, "prepared_walk"); }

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
    rows += QtReadAll(RowsQuery());
  }
  state.SetItemsProcessed(rows);
  QtClose();
}

// Wall-clock rates: the client waits on the server much of the time.
BENCHMARK(RecordSet_Text_OpenFetchAll)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_StoreResult)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(RecordSet_Text_Unidirectional)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_UseResult)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(RecordSet_Prepared_OpenFetchAll)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_Prepared)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(RecordSet_Prepared_Unidirectional)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_Prepared_Walk)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(QtSql_ForwardOnly)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();

}  // namespace
}  // namespace vl::bench
