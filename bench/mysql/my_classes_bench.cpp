// TMySQLConnection / TMySQLCommand against the client library doing the same
// work on the same server: a UTF-8 login + disconnect, single-row
// INSERTs with five parameters (mysql_real_escape_string + mysql_real_query;
// also both in alternating turns within one run), and a 10,000-row batch
// against the same multi-row INSERT composed by hand (also in turns). The
// paired runs report wall and client CPU time ratios, the others their
// client CPU with ours over the library's. All connect over plain TCP.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "BenchMeasure.h"
#include "LibMariaDbClient.h"
#include "mysql/provider/MyClassesRud.h"
#include "platform/Calendar.h"
#include "tests/TestEnv.h"

namespace vl::bench {
namespace {

constexpr int kCycles = 200;
constexpr int kInserts = 20000;
constexpr int kBatchRows = 10000;
constexpr char16_t kCreate[] =
    u"CREATE TABLE IF NOT EXISTS bench_ins (a INT, b VARCHAR(40), c DOUBLE, d DATETIME, e VARCHAR(40)) "
    u"ENGINE=MEMORY CHARACTER SET utf8mb4";
constexpr char16_t kInsert[] = u"INSERT INTO bench_ins (a, b, c, d, e) VALUES (:a, :b, :c, :d, :e)";
constexpr char kText[] = "O'Neil row text";
constexpr char kOther[] = "second \\ value";
constexpr char kDate[] = "'2024-01-01 10:00:00'";

using vl::test::Env;

// Wall and client CPU time of the two clients, taken in alternating turns
// (the CPU is this process's: the client's own work, whatever the server,
// another process on the same two cores, costs).
struct TTurns {
  using Clock = std::chrono::steady_clock;
  Clock::duration Wall[2]{};
  double Cpu[2]{};
  double Load = LoadAverage();
  template <typename F>
  void Time(int side, F&& work) {
    const Clock::time_point start = Clock::now();
    const double cpu = ProcessCpuSeconds();
    work();
    Cpu[side] += ProcessCpuSeconds() - cpu;
    Wall[side] += Clock::now() - start;
  }
  // ours / peer of wall and CPU time (above 1: we are slower).
  void Report(benchmark::State& state) const {
    state.counters["wall_ratio"] = std::chrono::duration<double>(Wall[0]) / std::chrono::duration<double>(Wall[1]);
    state.counters["cpu_ratio"] = Cpu[0] / Cpu[1];
    state.counters["ours_cpu_ms"] = Cpu[0] * 1e3;
    state.counters["peer_cpu_ms"] = Cpu[1] * 1e3;
    state.counters["load_at_start"] = Load;
  }
};

bool HaveServer(benchmark::State& state) {
  if (!Env("VL_MYSQL_PORT").empty()) return true;
  state.SkipWithError("no test server: run scripts/test-server.sh start and source its env");
  return false;
}

void Configure(TMySQLConnection& c) {
  c.SetServer(Utf8ToString(Env("VL_MYSQL_HOST")));
  c.SetUsername(Utf8ToString(Env("VL_MYSQL_USER")));
  c.SetPassword(Utf8ToString(Env("VL_MYSQL_PASSWORD")));
  c.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
  c.SetProp(prDatabase, Utf8ToString(Env("VL_MYSQL_DATABASE")));
  c.SetProp(prUseUnicode, true);
}

// The connection logs in with CLIENT_FOUND_ROWS and CLIENT_MULTI_STATEMENTS;
// the peer does the same (a multi-statement session costs the server about
// a tenth more per single-row INSERT on this machine), and both ask for
// UTF-8 in the login.
constexpr unsigned long kProviderClientFlags = 2 | 65536;

TLibConnection* Lib() {
  TLibOptions o;
  o.ClientFlags = kProviderClientFlags;
  o.Charset = "utf8";
  o.Host = Env("VL_MYSQL_HOST");
  o.Port = std::stoi(Env("VL_MYSQL_PORT"));
  o.User = Env("VL_MYSQL_USER");
  o.Password = Env("VL_MYSQL_PASSWORD");
  o.Database = Env("VL_MYSQL_DATABASE");
  std::string error;
  return LibConnect(o, error);
}

void Provider_ConnectUtf8(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TCpuMeter cpu(state, "connect");
  for (auto _ : state) {
    auto timed = cpu.Span();
    for (int i = 0; i < kCycles; ++i) {
      TMySQLConnection c;
      Configure(c);
      c.Connect(String());  // logs in as UTF-8
      c.Disconnect();
    }
  }
}

void LibMariaDb_ConnectUtf8(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TCpuMeter cpu(state, "connect", sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    for (int i = 0; i < kCycles; ++i) {
      TLibConnection* c = Lib();
      LibClose(c);
    }
  }
}

// The five-parameter INSERT of row i through the command.
struct TProviderInserts {
  explicit TProviderInserts(TMySQLConnection& c) {
    cmd.SetConnection(&c);
    cmd.SetSQL(kInsert);
    const TDataType types[] = {dtInteger, dtString, dtFloat, dtDateTime, dtString};
    for (int p = 0; p < 5; ++p) cmd.Params()[std::size_t(p)]->SetDataType(types[p]);
    cmd.Params()[1]->SetValue(Variant(Utf8ToString(kText)));
    cmd.Params()[3]->SetValue(Variant(DayAndTimeToDateTime(DateToDayNumber(2024, 1, 1), 10 * 3600000)));
    cmd.Params()[4]->SetValue(Variant(Utf8ToString(kOther)));
  }
  void Rows(int from, int count) {
    for (int i = from; i < from + count; ++i) {
      cmd.Params()[0]->SetValue(Variant(std::int32_t(i)));
      cmd.Params()[2]->SetValue(Variant(i * 0.5));
      cmd.Execute();
    }
  }
  TMySQLCommand cmd;
};

// Row i's values composed by hand with mysql_real_escape_string, "(…)".
void LibAppendRow(TLibConnection* c, std::string& sql, int i) {
  sql += '(';
  sql += std::to_string(i);
  sql += ',';
  LibAppendQuoted(c, sql, kText);
  sql += ',';
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", i * 0.5);
  sql += buf;
  sql += ',';
  sql += kDate;
  sql += ',';
  LibAppendQuoted(c, sql, kOther);
  sql += ')';
}

// The same INSERT composed by hand: mysql_real_escape_string + mysql_real_query.
void LibInsertRows(TLibConnection* c, int from, int count) {
  std::string sql;
  for (int i = from; i < from + count; ++i) {
    sql = "INSERT INTO bench_ins (a, b, c, d, e) VALUES ";
    LibAppendRow(c, sql, i);
    LibExec(c, sql);
  }
}

void Provider_Insert5Params(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TMySQLConnection c;
  Configure(c);
  c.Connect(String());
  c.ExecCommand(kCreate);
  TCpuMeter cpu(state, "insert_5_params");
  for (auto _ : state) {
    c.ExecCommand(u"TRUNCATE TABLE bench_ins");
    auto timed = cpu.Span();
    TProviderInserts inserts(c);
    inserts.Rows(0, kInserts);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kInserts);
}

void LibMariaDb_Insert5Params(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = Lib();
  TCpuMeter cpu(state, "insert_5_params", sdPeer);
  for (auto _ : state) {
    LibExec(c, "TRUNCATE TABLE bench_ins");
    auto timed = cpu.Span();
    LibInsertRows(c, 0, kInserts);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kInserts);
  LibClose(c);
}

// Both clients in turns of kTurnRows rows, the order swapped every turn: a
// change of the machine's load (the server shares its two cores with every
// other program) falls on both alike, so the ratio is the clients' own.
// Counters: rows per second of each and ours / peer.
void Paired_Insert5Params(benchmark::State& state) {
  if (!HaveServer(state)) return;
  constexpr int kTurnRows = 500;
  TMySQLConnection c;
  Configure(c);
  c.Connect(String());
  c.ExecCommand(kCreate);
  TLibConnection* lib = Lib();
  TTurns turns;
  for (auto _ : state) {
    c.ExecCommand(u"TRUNCATE TABLE bench_ins");
    TProviderInserts inserts(c);
    for (int turn = 0; turn < kInserts / kTurnRows; ++turn) {
      const int from = turn * kTurnRows;
      for (int k = 0; k < 2; ++k) {
        if ((turn + k) % 2 == 0)
          turns.Time(0, [&] { inserts.Rows(from, kTurnRows); });
        else
          turns.Time(1, [&] { LibInsertRows(lib, from, kTurnRows); });
      }
    }
  }
  const double rows = double(state.iterations()) * kInserts;
  const double oursRate = rows / std::chrono::duration<double>(turns.Wall[0]).count();
  const double peerRate = rows / std::chrono::duration<double>(turns.Wall[1]).count();
  state.counters["ours_per_s"] = oursRate;
  state.counters["peer_per_s"] = peerRate;
  state.counters["ratio"] = oursRate / peerRate;
  turns.Report(state);
  LibClose(lib);
}

// The batch command over kBatchRows rows of the five columns.
struct TProviderBatch {
  TProviderBatch() {
    for (int i = 0; i < kBatchRows; ++i) {
      ints->push_back(Variant(std::int32_t(i)));
      doubles->push_back(Variant(i * 0.5));
    }
  }
  void Run(TMySQLConnection& c) {
    TMySQLCommand cmd;
    cmd.SetConnection(&c);
    cmd.SetSQL(kInsert);
    const TDataType types[] = {dtInteger, dtString, dtFloat, dtDateTime, dtString};
    const std::shared_ptr<TParamDesc::TValueArray> arrays[] = {ints, texts, doubles, dates, others};
    for (std::size_t p = 0; p < 5; ++p) {
      cmd.Params()[p]->SetDataType(types[p]);
      cmd.Params()[p]->SetValue(arrays[p]);
    }
    cmd.ExecuteBatch(kBatchRows, 0);
  }
  std::shared_ptr<TParamDesc::TValueArray> ints = std::make_shared<TParamDesc::TValueArray>();
  std::shared_ptr<TParamDesc::TValueArray> doubles = std::make_shared<TParamDesc::TValueArray>();
  std::shared_ptr<TParamDesc::TValueArray> texts =
      std::make_shared<TParamDesc::TValueArray>(kBatchRows, Variant(Utf8ToString(kText)));
  std::shared_ptr<TParamDesc::TValueArray> others =
      std::make_shared<TParamDesc::TValueArray>(kBatchRows, Variant(Utf8ToString(kOther)));
  std::shared_ptr<TParamDesc::TValueArray> dates = std::make_shared<TParamDesc::TValueArray>(
      kBatchRows, Variant(DayAndTimeToDateTime(DateToDayNumber(2024, 1, 1), 10 * 3600000)));
};

// The same rows as one multi-row INSERT composed by hand.
void LibMultiRowInsert(TLibConnection* c) {
  std::string sql = "INSERT INTO bench_ins (a, b, c, d, e) VALUES ";
  for (int i = 0; i < kBatchRows; ++i) {
    if (i > 0) sql += ',';
    LibAppendRow(c, sql, i);
  }
  LibExec(c, sql);
}

void Provider_Batch10000(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TMySQLConnection c;
  Configure(c);
  c.Connect(String());
  c.ExecCommand(kCreate);
  TProviderBatch batch;
  TCpuMeter cpu(state, "batch");
  for (auto _ : state) {
    c.ExecCommand(u"TRUNCATE TABLE bench_ins");
    auto timed = cpu.Span();
    batch.Run(c);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kBatchRows);
}

void LibMariaDb_MultiRowInsert10000(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = Lib();
  TCpuMeter cpu(state, "batch", sdPeer);
  for (auto _ : state) {
    LibExec(c, "TRUNCATE TABLE bench_ins");
    auto timed = cpu.Span();
    LibMultiRowInsert(c);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kBatchRows);
  LibClose(c);
}

// Both batches in alternating turns (the order swapped every turn), each
// into its own freshly emptied table; counters as Paired_Insert5Params.
void Paired_Batch10000(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TMySQLConnection c;
  Configure(c);
  c.Connect(String());
  c.ExecCommand(kCreate);
  TLibConnection* lib = Lib();
  TProviderBatch batch;
  TTurns turns;
  bool oursFirst = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      c.ExecCommand(u"TRUNCATE TABLE bench_ins");
      if ((k == 0) == oursFirst)
        turns.Time(0, [&] { batch.Run(c); });
      else
        turns.Time(1, [&] { LibMultiRowInsert(lib); });
    }
    oursFirst = !oursFirst;
  }
  turns.Report(state);
  LibClose(lib);
}

BENCHMARK(Provider_ConnectUtf8)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_ConnectUtf8)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(Provider_Insert5Params)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_Insert5Params)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(Paired_Insert5Params)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(Provider_Batch10000)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_MultiRowInsert10000)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->UseRealTime();
BENCHMARK(Paired_Batch10000)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->UseRealTime();

}  // namespace
}  // namespace vl::bench
