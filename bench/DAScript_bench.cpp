// The script runner against its peers, measured in the same run:
// - statement cutting (the statement list of the lexer benchmark's 10 MB
//   script) against the lexer alone reading the same text with the runner's
//   switches, in bytes per second;
// - a file of 100,000 INSERT statements (about 10 MB) run on the test server
//   by TDAScript, one statement at a time and in batches, against the
//   standard command-line client reading the same file (`mariadb < file`).
// Both sides connect over plain TCP; the client CPU counted is that of the
// whole work (the client's process included), with ours over the peer's.
// The server benchmarks need scripts/test-server.sh's environment.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "BenchMeasure.h"
#include "SqlScriptCorpus.h"
#include "mysql/services/MyScriptProcessorRud.h"
#include "sql/MyParserRud.h"
#include "tests/TestEnv.h"

using namespace vl;

namespace {

const String& CorpusText() {
  static const String text = Utf8ToString(bench::MakeScript(10 * 1024 * 1024));
  return text;
}

void BM_Lexer_ScriptSwitches(benchmark::State& state) {
  std::int64_t tokens = 0;
  for (auto _ : state) {
    TMyParser parser(CorpusText());
    parser.SetOmitBlank(false);
    parser.SetOmitComment(false);
    parser.SetUppered(false);
    parser.SetQuotedString(true);
    tokens = 0;
    while (parser.GetNextToken() != lcEnd) ++tokens;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(CorpusText().size()) * state.iterations());
  state.counters["tokens"] = static_cast<double>(tokens);
}

void BM_Script_CutStatements(benchmark::State& state) {
  std::size_t statements = 0;
  for (auto _ : state) {
    TDAScript script(&TMyScriptProcessor::Create);
    script.SetSQL(CorpusText());
    statements = script.GetStatements().Count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(CorpusText().size()) * state.iterations());
  state.counters["statements"] = static_cast<double>(statements);
}

// ---- the 100,000-INSERT file

using vl::test::Env;

const std::string& InsertFile() {
  static const std::string path = [] {
    const std::string file = "/tmp/vl_bench_inserts_" + std::to_string(::getpid()) + ".sql";
    std::ofstream out(file, std::ios::binary);
    out << "DROP TABLE IF EXISTS vl_bench_script;\n"
           "CREATE TABLE vl_bench_script (id INT PRIMARY KEY, name VARCHAR(40), qty INT, note VARCHAR(40))"
           " ENGINE=MEMORY;\n";
    for (int i = 0; i < 100000; ++i)
      out << "INSERT INTO vl_bench_script (id, name, qty, note) VALUES (" << i << ", 'customer " << i % 977
          << "', " << i % 13 << ", 'it''s a note; with a delimiter');\n";
    return file;
  }();
  return path;
}

bool HaveServer(benchmark::State& state) {
  if (!Env("VL_MYSQL_PORT").empty()) return true;
  state.SkipWithError("no test server: source scripts/test-server.sh env");
  return false;
}

void Report(benchmark::State& state) {
  std::ifstream in(InsertFile(), std::ios::binary | std::ios::ate);
  state.SetBytesProcessed(static_cast<std::int64_t>(in.tellg()) * state.iterations());
}

void BM_Inserts_MariadbClient(benchmark::State& state) {
  if (!HaveServer(state)) return;
  const std::string command = "mariadb" + bench::PeerToolLogin() + Env("VL_MYSQL_DATABASE") + " < " + InsertFile();
  bench::TCpuMeter cpu(state, "inserts", bench::sdPeer);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto timed = cpu.Span();
    if (std::system(command.c_str()) != 0) state.SkipWithError("mariadb failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  Report(state);
}

void BM_Inserts_Script(benchmark::State& state) {
  if (!HaveServer(state)) return;
  const bool batches = state.range(0) != 0;
  bench::TCpuMeter cpu(state, batches ? "" : "inserts");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto timed = cpu.Span();
    TMySQLConnection c;
    c.SetServer(Utf8ToString(Env("VL_MYSQL_HOST")));
    c.SetUsername(Utf8ToString(Env("VL_MYSQL_USER")));
    c.SetPassword(Utf8ToString(Env("VL_MYSQL_PASSWORD")));
    c.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
    c.SetProp(prDatabase, Utf8ToString(Env("VL_MYSQL_DATABASE")));
    c.SetProp(prUseUnicode, true);
    c.Connect(String());
    TDAScript script(&TMyScriptProcessor::Create);
    script.SetConnection(&c);
    script.SetUseOptimization(batches);
    script.ExecuteFile(InsertFile());
    c.Disconnect();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (script.RowsAffected() != 100000) state.SkipWithError("rows affected are not 100000");
  }
  Report(state);
}

}  // namespace

BENCHMARK(BM_Lexer_ScriptSwitches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Script_CutStatements)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inserts_MariadbClient)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inserts_Script)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
