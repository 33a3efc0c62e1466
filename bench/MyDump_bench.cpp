// The dump against the standard tools, measured in the same run on the test
// server, over a table of 100,000 rows (about 10 MB of script):
// - backup: TDADump with the MySQL processor to a file against
//   `mariadb-dump table > file`;
// - restore of our script: TDADump::RestoreFromFile against
//   `mariadb < the same file`;
// - restore of the standard dump tool's script (statements of up to 1 MB,
//   where ours keep to 16 KB) by us and by `mariadb`, for reference.
// Both sides connect over plain TCP; the client CPU counted is that of the
// whole work (the tools' processes included), with ours over the peer's.
// Needs scripts/test-server.sh's environment.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "BenchMeasure.h"
#include "mysql/services/MyDumpProcessorRud.h"
#include "tests/TestEnv.h"

using namespace vl;
using namespace vl::bench;

namespace {

constexpr char kTable[] = "vl_bench_dump";
constexpr int kRows = 100000;

using vl::test::Env;

std::string OurFile() { return "/tmp/vl_bench_dump_ours_" + std::to_string(::getpid()) + ".sql"; }
std::string TheirFile() { return "/tmp/vl_bench_dump_theirs_" + std::to_string(::getpid()) + ".sql"; }

void Configure(TMySQLConnection& c) {
  c.SetServer(Utf8ToString(Env("VL_MYSQL_HOST")));
  c.SetUsername(Utf8ToString(Env("VL_MYSQL_USER")));
  c.SetPassword(Utf8ToString(Env("VL_MYSQL_PASSWORD")));
  c.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
  c.SetProp(prDatabase, Utf8ToString(Env("VL_MYSQL_DATABASE")));
  c.SetProp(prCharset, String(u"utf8mb4"));
}

bool Prepare(benchmark::State& state) {
  if (Env("VL_MYSQL_PORT").empty()) {
    state.SkipWithError("no test server: source scripts/test-server.sh env");
    return false;
  }
  static const bool made = [] {
    TMySQLConnection c;
    Configure(c);
    c.Connect(String());
    c.ExecCommand(u"CREATE OR REPLACE TABLE vl_bench_dump (id INT PRIMARY KEY, name VARCHAR(40), qty INT, "
                  u"price DECIMAL(10,2), d DATETIME, note VARCHAR(60) CHARACTER SET utf8mb4, b VARBINARY(16))");
    c.ExecCommand(u"INSERT INTO vl_bench_dump SELECT seq, CONCAT('customer ', seq % 977), seq % 13, seq / 7, "
                  u"'2020-01-01' + INTERVAL seq MINUTE, CONCAT('it''s a note \\\\ ', seq, ' é'), UNHEX(MD5(seq)) "
                  u"FROM seq_1_to_" + IntToStr(kRows));
    return true;
  }();
  return made;
}

template <class F>
void Timed(benchmark::State& state, const char* pair, TSide side, F&& run) {
  TCpuMeter cpu(state, pair, side);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto timed = cpu.Span();
    run();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(std::int64_t(kRows) * state.iterations());
}

void BM_Backup_MariadbDump(benchmark::State& state) {
  if (!Prepare(state)) return;
  const std::string command = "mariadb-dump" + PeerToolLogin() + "--default-character-set=utf8mb4 " +
                              Env("VL_MYSQL_DATABASE") + " " + kTable + " > " + TheirFile();
  Timed(state, "backup", sdPeer, [&] {
    if (std::system(command.c_str()) != 0) state.SkipWithError("mariadb-dump failed");
  });
}

void BM_Backup_Ours(benchmark::State& state) {
  if (!Prepare(state)) return;
  Timed(state, "backup", sdOurs, [&] {
    TMySQLConnection c;
    Configure(c);
    c.Connect(String());
    TDADump dump(&typeid(TCustomMyDumpProcessor));
    dump.SetConnection(&c);
    dump.Tables() = {Utf8ToString(kTable)};
    for (TPropId p : {prBackupTables, prUseExtSyntax, prDisableKeys}) dump.Processor().SetProp(p, true);
    dump.BackupToFile(OurFile());
  });
}

void RestoreByClient(benchmark::State& state, const std::string& file, const char* pair) {
  if (!Prepare(state)) return;
  const std::string command = "mariadb" + PeerToolLogin() + Env("VL_MYSQL_DATABASE") + " < " + file;
  Timed(state, pair, sdPeer, [&] {
    if (std::system(command.c_str()) != 0) state.SkipWithError("mariadb failed");
  });
}

void RestoreByUs(benchmark::State& state, const std::string& file, const char* pair) {
  if (!Prepare(state)) return;
  Timed(state, pair, sdOurs, [&] {
    TMySQLConnection c;
    Configure(c);
    c.SetProp(prCharset, String(u"latin1"));  // the script is read as bytes
    c.Connect(String());
    TDADump dump(&typeid(TCustomMyDumpProcessor));
    dump.SetConnection(&c);
    dump.RestoreFromFile(file);
  });
}

void BM_RestoreOurs_MariadbClient(benchmark::State& state) { RestoreByClient(state, OurFile(), "restore_ours"); }
void BM_RestoreOurs_Ours(benchmark::State& state) { RestoreByUs(state, OurFile(), "restore_ours"); }
void BM_RestoreTheirs_MariadbClient(benchmark::State& state) {
  RestoreByClient(state, TheirFile(), "restore_theirs");
}
void BM_RestoreTheirs_Ours(benchmark::State& state) { RestoreByUs(state, TheirFile(), "restore_theirs"); }

}  // namespace

BENCHMARK(BM_Backup_MariadbDump)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Backup_Ours)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreOurs_MariadbClient)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreOurs_Ours)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreTheirs_MariadbClient)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreTheirs_Ours)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
