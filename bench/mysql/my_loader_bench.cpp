// Bulk loading 500,000 rows (about 45 MB) into one table: versalume-sql
// --load (the provider's loader) against the standard client sending the
// same multi-row INSERT statements from a script, and against the standard
// client's LOAD DATA LOCAL INFILE of the same file. Each run starts from an
// empty table; run with --benchmark_repetitions=3 for medians. Both sides
// connect over plain TCP; the client CPU counted is that of the whole
// command (the client processes included), with ours over the peer's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchMeasure.h"
#include "tests/TestEnv.h"

namespace vl::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 500000;
constexpr std::size_t kStatementSize = 0x28000;  // the loader's statement size
constexpr char kHead[] = "INSERT INTO vl_bench_load (id, name, n, t) VALUES ";

using vl::test::Env;

std::string Login() {
  return "--protocol=tcp -h" + Env("VL_MYSQL_HOST") + " -P" + Env("VL_MYSQL_PORT") + " -u" + Env("VL_MYSQL_USER") +
         " --password='" + Env("VL_MYSQL_PASSWORD") + "' -D test";
}

std::string Client() { return "mariadb" + PeerToolLogin() + "--local-infile=1 -D test"; }

fs::path Dir() { return fs::temp_directory_path(); }
fs::path DataFile() { return Dir() / "vl_bench_load.tsv"; }
fs::path ScriptFile() { return Dir() / "vl_bench_load.sql"; }

// The file of rows and the script with the statements the loader sends for
// it (every value quoted, as the tool passes the file's bytes), built once.
void MakeFiles() {
  static bool made = false;
  if (made) return;
  std::ofstream tsv(DataFile(), std::ios::binary), sql(ScriptFile(), std::ios::binary);
  std::string statement = kHead;
  for (int i = 1; i <= kRows; ++i) {
    const std::string id = std::to_string(i), name = "row-" + id, n = std::to_string(i * 7 % 100003),
                      t = std::string(40 + i % 30, char('a' + i % 26));
    tsv << id << '\t' << name << '\t' << n << '\t' << t << '\n';
    const std::string row = "'" + id + "', '" + name + "', '" + n + "', '" + t + "'";
    if (row.size() + statement.size() + 10 > kStatementSize && statement.size() > sizeof kHead - 1) {
      sql << statement << ";\n";
      statement = kHead;
    }
    if (statement.size() > sizeof kHead - 1) statement += ", ";
    statement += "(" + row + ")";
  }
  sql << statement << ";\n";
  made = true;
}

bool Prepare(benchmark::State& state) {
  if (Env("VL_MYSQL_PORT").empty()) {
    state.SkipWithError("no test server: run scripts/test-server.sh start and source its env");
    return false;
  }
  MakeFiles();
  return std::system((Client() + " -e 'DROP TABLE IF EXISTS vl_bench_load; CREATE TABLE vl_bench_load "
                                 "(id INT, name VARCHAR(20), n INT, t VARCHAR(80))'")
                         .c_str()) == 0;
}

void Run(benchmark::State& state, const std::string& command, const char* pair, TSide side) {
  if (!Prepare(state)) return;
  TCpuMeter cpu(state, pair, side);
  for (auto _ : state) {
    state.PauseTiming();
    std::system((Client() + " -e 'TRUNCATE TABLE vl_bench_load'").c_str());
    state.ResumeTiming();
    auto timed = cpu.Span();
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kRows);
}

void Ours_LoaderTool(benchmark::State& state) {
  const std::string tool = (fs::read_symlink("/proc/self/exe").parent_path() / "versalume-sql").string();
  Run(state, tool + " " + Login() + " --load vl_bench_load " + DataFile().string() + " > /dev/null",
      "inserts", sdOurs);
}

void MariaDb_SameInserts(benchmark::State& state) {
  Run(state, Client() + " < " + ScriptFile().string(), "inserts", sdPeer);
}

void MariaDb_LoadDataLocalInfile(benchmark::State& state) {
  Run(state, Client() + " -e \"LOAD DATA LOCAL INFILE '" + DataFile().string() + "' INTO TABLE vl_bench_load\"",
      "load_data", sdPeer);
}

BENCHMARK(Ours_LoaderTool)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(MariaDb_SameInserts)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(MariaDb_LoadDataLocalInfile)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace
}  // namespace vl::bench
