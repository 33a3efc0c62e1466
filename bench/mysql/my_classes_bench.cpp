// TMySQLConnection / TMySQLCommand against the client library doing the same
// work on the same server: connect + SET NAMES + disconnect, single-row
// INSERTs with five parameters (mysql_real_escape_string + mysql_real_query;
// also both in alternating turns within one run), and a 10,000-row batch
// against the same multi-row INSERT composed by hand.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "LibMariaDbClient.h"
#include "mysql/provider/MyClassesRud.h"
#include "platform/Calendar.h"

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

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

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
// a tenth more per single-row INSERT on this machine).
constexpr unsigned long kProviderClientFlags = 2 | 65536;

TLibConnection* Lib() {
  TLibOptions o;
  o.ClientFlags = kProviderClientFlags;
  o.Host = Env("VL_MYSQL_HOST");
  o.Port = std::stoi(Env("VL_MYSQL_PORT"));
  o.User = Env("VL_MYSQL_USER");
  o.Password = Env("VL_MYSQL_PASSWORD");
  o.Database = Env("VL_MYSQL_DATABASE");
  std::string error;
  return LibConnect(o, error);
}

void Provider_ConnectSetNames(benchmark::State& state) {
  if (!HaveServer(state)) return;
  for (auto _ : state) {
    for (int i = 0; i < kCycles; ++i) {
      TMySQLConnection c;
      Configure(c);
      c.Connect(String());  // logs in as UTF-8 and sends SET NAMES 'utf8'
      c.Disconnect();
    }
  }
}

void LibMariaDb_ConnectSetNames(benchmark::State& state) {
  if (!HaveServer(state)) return;
  for (auto _ : state) {
    for (int i = 0; i < kCycles; ++i) {
      TLibConnection* c = Lib();
      LibExec(c, "SET NAMES 'utf8'");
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

// The same INSERT composed by hand: mysql_real_escape_string + mysql_real_query.
void LibInsertRows(TLibConnection* c, int from, int count) {
  std::string sql;
  for (int i = from; i < from + count; ++i) {
    sql = "INSERT INTO bench_ins (a, b, c, d, e) VALUES (";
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
    LibExec(c, sql);
  }
}

void Provider_Insert5Params(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TMySQLConnection c;
  Configure(c);
  c.Connect(String());
  c.ExecCommand(kCreate);
  for (auto _ : state) {
    c.ExecCommand(u"TRUNCATE TABLE bench_ins");
    TProviderInserts inserts(c);
    inserts.Rows(0, kInserts);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kInserts);
}

void LibMariaDb_Insert5Params(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = Lib();
  LibExec(c, "SET NAMES 'utf8'");
  for (auto _ : state) {
    LibExec(c, "TRUNCATE TABLE bench_ins");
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
  LibExec(lib, "SET NAMES 'utf8'");
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, peer{};
  for (auto _ : state) {
    c.ExecCommand(u"TRUNCATE TABLE bench_ins");
    TProviderInserts inserts(c);
    for (int turn = 0; turn < kInserts / kTurnRows; ++turn) {
      const int from = turn * kTurnRows;
      for (int k = 0; k < 2; ++k) {
        const bool oursNow = (turn + k) % 2 == 0;
        const Clock::time_point start = Clock::now();
        if (oursNow)
          inserts.Rows(from, kTurnRows);
        else
          LibInsertRows(lib, from, kTurnRows);
        (oursNow ? ours : peer) += Clock::now() - start;
      }
    }
  }
  const double rows = double(state.iterations()) * kInserts;
  const double oursRate = rows / std::chrono::duration<double>(ours).count();
  const double peerRate = rows / std::chrono::duration<double>(peer).count();
  state.counters["ours_per_s"] = oursRate;
  state.counters["peer_per_s"] = peerRate;
  state.counters["ratio"] = oursRate / peerRate;
  LibClose(lib);
}

void Provider_Batch10000(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TMySQLConnection c;
  Configure(c);
  c.Connect(String());
  c.ExecCommand(kCreate);
  auto ints = std::make_shared<TParamDesc::TValueArray>();
  auto doubles = std::make_shared<TParamDesc::TValueArray>();
  for (int i = 0; i < kBatchRows; ++i) {
    ints->push_back(Variant(std::int32_t(i)));
    doubles->push_back(Variant(i * 0.5));
  }
  const DateTime date = DayAndTimeToDateTime(DateToDayNumber(2024, 1, 1), 10 * 3600000);
  auto texts = std::make_shared<TParamDesc::TValueArray>(kBatchRows, Variant(Utf8ToString(kText)));
  auto others = std::make_shared<TParamDesc::TValueArray>(kBatchRows, Variant(Utf8ToString(kOther)));
  auto dates = std::make_shared<TParamDesc::TValueArray>(kBatchRows, Variant(date));
  for (auto _ : state) {
    c.ExecCommand(u"TRUNCATE TABLE bench_ins");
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
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kBatchRows);
}

void LibMariaDb_MultiRowInsert10000(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = Lib();
  LibExec(c, "SET NAMES 'utf8'");
  for (auto _ : state) {
    LibExec(c, "TRUNCATE TABLE bench_ins");
    std::string sql = "INSERT INTO bench_ins (a, b, c, d, e) VALUES ";
    for (int i = 0; i < kBatchRows; ++i) {
      if (i > 0) sql += ',';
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
    LibExec(c, sql);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kBatchRows);
  LibClose(c);
}

BENCHMARK(Provider_ConnectSetNames)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_ConnectSetNames)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(Provider_Insert5Params)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_Insert5Params)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(Paired_Insert5Params)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(Provider_Batch10000)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_MultiRowInsert10000)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->UseRealTime();

}  // namespace
}  // namespace vl::bench
