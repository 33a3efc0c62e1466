// Writing edits back and calling routines against the client library on the
// same server: 10,000 edited rows applied through cached updates (the UPDATE
// of each generated, its values written by the escaper, sent) against the
// library sending the same 10,000 statement texts; 10,000 calls of a
// described procedure (SET, CALL, SELECT of the OUT values, results read)
// against the library sending the same three-statement texts. Both connect
// over plain TCP; the client CPU of each is in the counters, with ours over
// the library's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "BenchMeasure.h"
#include "LibMariaDbClient.h"
#include "mysql/provider/MyServicesRud.h"
#include "tests/TestEnv.h"

namespace vl::bench {
namespace {

constexpr int kRows = 10000;
constexpr int kCalls = 10000;

using vl::test::Env;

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

// The provider logs in with CLIENT_FOUND_ROWS and CLIENT_MULTI_STATEMENTS;
// the peer does the same.
TLibConnection* Lib() {
  TLibOptions o;
  o.ClientFlags = 2 | 65536;
  o.Host = Env("VL_MYSQL_HOST");
  o.Port = std::stoi(Env("VL_MYSQL_PORT"));
  o.User = Env("VL_MYSQL_USER");
  o.Password = Env("VL_MYSQL_PASSWORD");
  o.Database = Env("VL_MYSQL_DATABASE");
  std::string error;
  return LibConnect(o, error);
}

void CreateTable(TMySQLConnection& c) {
  c.ExecCommand(u"DROP TABLE IF EXISTS bench_upd");
  c.ExecCommand(u"CREATE TABLE bench_upd (id INT PRIMARY KEY, name VARCHAR(40), n INT) ENGINE=MEMORY");
  c.ExecCommand(u"INSERT INTO bench_upd SELECT seq, CONCAT('row ', seq), 0 FROM seq_1_to_10000");
  c.ExecCommand(u"DROP PROCEDURE IF EXISTS bench_proc");
  c.ExecCommand(u"CREATE PROCEDURE bench_proc(IN a INT, OUT b INT, INOUT c VARCHAR(20)) "
                u"BEGIN SET b = a * 2; SET c = CONCAT(c, '!'); END");
}

// Every row's n and name edited to a value of the round, then applied; the
// texts sent are kept when asked for; only the applying is timed.
void EditAndApply(TMySQLConnection& c, int round, std::vector<std::string>* sent, benchmark::State* state,
                  TCpuMeter* cpu = nullptr) {
  if (state) state->PauseTiming();
  TMyDataSet ds(c);
  ds.SetSQL(u"SELECT * FROM bench_upd ORDER BY id");
  ds.Open();
  for (int i = 1; i <= kRows; ++i)
    ds.Edit(i, {{u"n", Variant(std::int32_t(round * kRows + i))},
                {u"name", Variant(u"it's " + IntToStr(round) + u" " + IntToStr(i))}});
  TMySQLCommand& cmd = ds.Service().Updater().UpdateQuery();
  if (sent) cmd.FOnExecute = [&](const String& text) { sent->push_back(StringToUtf8(text)); };
  if (state) state->ResumeTiming();
  std::optional<TCpuMeter::TSpan> timed;
  if (cpu) timed.emplace(*cpu);
  ds.ApplyUpdates();
  cmd.FOnExecute = nullptr;
}

// Two rounds of statements alternate so that every UPDATE changes its row.
struct TUpdateTexts {
  std::vector<std::string> Rounds[2];
};

const TUpdateTexts& UpdateTexts() {
  static const TUpdateTexts texts = [] {
    TUpdateTexts t;
    TMySQLConnection c;
    Configure(c);
    c.Connect(String());
    CreateTable(c);
    EditAndApply(c, 0, &t.Rounds[0], nullptr);
    EditAndApply(c, 1, &t.Rounds[1], nullptr);
    return t;
  }();
  return texts;
}

void Provider_ApplyEditedRows(benchmark::State& state) {
  if (!HaveServer(state)) return;
  UpdateTexts();
  TMySQLConnection c;
  Configure(c);
  c.Connect(String());
  int round = 0;
  TCpuMeter cpu(state, "apply_edits");
  for (auto _ : state) EditAndApply(c, round++ % 2, nullptr, &state, &cpu);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void LibMariaDb_SameUpdateTexts(benchmark::State& state) {
  if (!HaveServer(state)) return;
  const TUpdateTexts& texts = UpdateTexts();
  TLibConnection* lib = Lib();
  int round = 0;
  TCpuMeter cpu(state, "apply_edits", sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    for (const std::string& sql : texts.Rounds[round++ % 2])
      if (!LibExec(lib, sql)) state.SkipWithError("the statement failed");
  }
  LibClose(lib);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void Provider_CallDescribedProcedure(benchmark::State& state) {
  if (!HaveServer(state)) return;
  UpdateTexts();
  TMySQLConnection c;
  Configure(c);
  c.Connect(String());
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  cmd.CreateProcCall(u"bench_proc", true, false);
  TMySQLAPI& api = c.MySQLAPI();
  TCpuMeter cpu(state, "call_procedure");
  for (auto _ : state) {
    auto timed = cpu.Span();
    for (int i = 0; i < kCalls; ++i) {
      cmd.Params()[0]->SetValue(Variant(std::int32_t(i)));
      cmd.Params()[2]->SetValue(Variant(String(u"v")));
      cmd.FRequestResultset = true;
      cmd.Execute();
      for (bool more = true; more; more = cmd.OpenNextResult())
        if (PMYSQL_RES res = cmd.SQLResult())
          while (api.mysql_fetch_row(res) != nullptr) {
          }
      cmd.Close();
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void LibMariaDb_SameCallTexts(benchmark::State& state) {
  if (!HaveServer(state)) return;
  UpdateTexts();
  TLibConnection* lib = Lib();
  std::vector<std::string> texts;
  for (int i = 0; i < kCalls; ++i)
    texts.push_back("SET @c = 'v'; CALL bench_proc(" + std::to_string(i) +
                    ", @b, @c); SELECT CAST(@b AS SIGNED) AS '@b', @c AS '@c'");
  TCpuMeter cpu(state, "call_procedure", sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    for (const std::string& sql : texts)
      if (!LibExec(lib, sql)) state.SkipWithError("the call failed");
  }
  LibClose(lib);
  state.SetItemsProcessed(state.iterations() * kCalls);
}

BENCHMARK(Provider_ApplyEditedRows)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(LibMariaDb_SameUpdateTexts)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(Provider_CallDescribedProcedure)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(LibMariaDb_SameCallTexts)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace vl::bench
