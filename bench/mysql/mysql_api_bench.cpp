// The direct facade and prepared statements side by side with the MySQL
// client library's statement API, and versalume-sql against the standard
// command-line client, on the test server (scripts/test-server.sh start;
// source <(scripts/test-server.sh env)), both sides over plain TCP. Times
// are wall-clock rates (the client waits on the server most of the time);
// the client's own CPU is in the counters, with ours over the peer's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchMeasure.h"
#include "BenchServer.h"
#include "LibMariaDbClient.h"
#include "mysql/protocol/MySqlApiDirectRud.h"

namespace vl::bench {
namespace {

// Each side prepares this text once and binds a fresh 32-bit integer on every execution, so each
// timed round trip sends one parameter and reads back one row.
constexpr char kSelectPlusOne[] = "SELECT ? + 1";

// Every facade call in this file goes through the object MyAPIDirect returns.
TMySQLAPIDirect& Api() { return MyAPIDirect(); }

// A facade connection, closed at the end of the scope.
class TFacadeConnection {
 public:
  // The connection is forced onto TCP so that it matches the library side, which also connects
  // over plain TCP; a failed connect is recorded in FOpen rather than thrown.
  TFacadeConnection() : FHandle(Api().mysql_init(nullptr)) {
    Api().mysql_options(FHandle, MYSQL_OPT_PROTOCOL, MYSQL_PROTOCOL_TCP);
    // The database is always test, whatever VL_MYSQL_DATABASE says. The port is parsed from the
    // environment, the socket name is empty and the client flags are 0.
    FOpen = Api().mysql_real_connect(FHandle, S(Env("VL_MYSQL_HOST")), S(Env("VL_MYSQL_USER")),
                                     S(Env("VL_MYSQL_PASSWORD")), u"test", std::stoi(Env("VL_MYSQL_PORT")), u"",
                                     0) != nullptr;
  }
  // The handle from mysql_init is closed here whether or not the connect succeeded.
  ~TFacadeConnection() { Api().mysql_close(FHandle); }
  bool Open() const { return FOpen; }
  PMYSQL_CON Handle() const { return FHandle; }

 private:
  PMYSQL_CON FHandle;
  bool FOpen = false;
};

// On a failed prepare, the statement's own error text becomes the skip reason and the statement is
// closed before nullptr is returned; on success the caller owns the statement and must close it.
PMYSQL_STMT PrepareFacade(benchmark::State& state, const TFacadeConnection& c, std::string_view sql) {
  PMYSQL_STMT st = Api().mysql_stmt_init(c.Handle());
  if (Api().mysql_stmt_prepare(st, sql.data(), std::uint32_t(sql.size())) != 0) {
    state.SkipWithError(StringToUtf8(Api().mysql_stmt_error(st)).c_str());
    Api().mysql_stmt_close(st);
    return nullptr;
  }
  return st;
}

// Executes a prepared statement and reads every binary row; returns the rows.
std::int64_t ExecuteReadAll(PMYSQL_STMT st, std::span<const TStmtParam> params, std::uint64_t& bytes) {
  // Returning -1 on an execute or bind failure keeps it apart from an empty result, which returns
  // 0.
  if (Api()._mysql_stmt_execute(st, params, true) != 0) return -1;
  if (Api()._mysql_stmt_bind_result(st, nullptr) != 0) return -1;
  // The vector is refilled for every row, so its size follows the row's column count.
  std::vector<std::uint32_t> lengths;
  PMYSQL_ROW row;
  std::int64_t rows = 0;
  // Bytes counts the summed column lengths of the fetched values, not wire traffic; a row holding
  // 2 adds 1.
  while (Api()._mysql_stmt_fetch(st, row) == 0) {
    Api()._mysql_stmt_fetch_lengths(row, lengths);
    for (std::uint32_t n : lengths) bytes += n;
    ++rows;
  }
  return rows;
}

// --- SELECT ? + 1

void Facade_StmtSelectPlusOne(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TFacadeConnection c;
  PMYSQL_STMT st = PrepareFacade(state, c, kSelectPlusOne);
  if (st == nullptr) return;
  TStmtParam param;
  param.DataType = dtInt32;
  param.IsNull = false;
  std::uint64_t bytes = 0;
  std::int32_t n = 0;
  TCpuMeter cpu(state, "stmt_select_plus_one");
  for (auto _ : state) {
    auto timed = cpu.Span();
    // The bound value changes on every execution (0, 1, 2, …), and the server answers with n + 1.
    param.Value = n++;
    // DoNotOptimize keeps the row count alive, so the call is not dropped as unused.
    benchmark::DoNotOptimize(ExecuteReadAll(st, {&param, 1}, bytes));
  }
  // One item is one execute plus fetch round trip.
  state.SetItemsProcessed(state.iterations());
  Api().mysql_stmt_close(st);
}

void LibMariaDb_StmtSelectPlusOne(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = OpenLib(state);
  if (c == nullptr) return;
  TLibStatement* st = LibPrepare(c, kSelectPlusOne);
  std::int32_t n = 0;
  // sdPeer files this CPU under the same stmt_select_plus_one name as the facade run, so the two
  // can be set against each other in the counters.
  TCpuMeter cpu(state, "stmt_select_plus_one", sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    benchmark::DoNotOptimize(LibExecuteScalar(st, n++));
  }
  state.SetItemsProcessed(state.iterations());
  LibCloseStatement(st);
  LibClose(c);
}

// --- One million binary rows

void Facade_StmtMillionRows(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TFacadeConnection c;
  PMYSQL_STMT st = PrepareFacade(state, c, kMillionRows);
  if (st == nullptr) return;
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  TCpuMeter cpu(state, "stmt_million_rows");
  for (auto _ : state) {
    auto timed = cpu.Span();
    // Rows accumulate across iterations, so three iterations of the million-row statement report
    // about three million items.
    rows += ExecuteReadAll(st, {}, bytes);
  }
  state.SetItemsProcessed(rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  Api().mysql_stmt_close(st);
}

void LibMariaDb_StmtMillionRows(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = OpenLib(state);
  if (c == nullptr) return;
  TLibStatement* st = LibPrepare(c, kMillionRows);
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  TCpuMeter cpu(state, "stmt_million_rows", sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    rows += LibExecuteReadAll(st, bytes);
  }
  state.SetItemsProcessed(rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  LibCloseStatement(st);
  LibClose(c);
}

// --- What the facade adds to the session's own loop (text rows)

std::int64_t FacadeReadAll(PMYSQL_CON con, std::string_view sql, std::uint64_t& bytes) {
  // This is a text-protocol query. Rows are taken with mysql_fetch_row until it returns null, and
  // each row's lengths are summed as in ExecuteReadAll.
  if (Api().mysql_real_query(con, sql.data(), std::uint32_t(sql.size())) != 0) return -1;
  PMYSQL_RES res = Api().mysql_use_result(con);
  std::vector<std::uint32_t> lengths;
  std::int64_t rows = 0;
  while (Api().mysql_fetch_row(res) != nullptr) {
    Api()._mysql_fetch_lengths(res, lengths);
    for (std::uint32_t n : lengths) bytes += n;
    ++rows;
  }
  // The result is freed on every call, which leaves the connection ready for the next query in the
  // loop.
  Api().mysql_free_result(res);
  return rows;
}

void Facade_MillionRows(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TFacadeConnection c;
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  TCpuMeter cpu(state, "text_million_rows");
  for (auto _ : state) {
    auto timed = cpu.Span();
    rows += FacadeReadAll(c.Handle(), kMillionRows, bytes);
  }
  // Only rows are reported here; bytes is summed but never passed to SetBytesProcessed.
  state.SetItemsProcessed(rows);
}

void LibMariaDb_MillionRows(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = OpenLib(state);
  if (c == nullptr) return;
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  TCpuMeter cpu(state, "text_million_rows", sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    rows += LibReadAll(c, kMillionRows, bytes);
  }
  state.SetItemsProcessed(rows);
  LibClose(c);
}

void Session_MillionRows(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TFacadeConnection c;
  // The same rows are read through the session under the facade handle, bypassing the facade's
  // calls. The gap to Facade_MillionRows is then what the facade adds.
  auto& session = *reinterpret_cast<TMySqlSession*>(c.Handle());
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  // No pair name is given, so this CPU is not set against a peer.
  TCpuMeter cpu(state);
  for (auto _ : state) {
    auto timed = cpu.Span();
    rows += ReadAll(session, kMillionRows, bytes);
  }
  state.SetItemsProcessed(rows);
}

// --- Eight threads, each with its own connection

void Facade_SelectOneThreads(benchmark::State& state) {
  if (!HaveServer(state)) return;
  // With Threads(8), each thread runs this whole function, so each gets its own connection and
  // meter.
  TFacadeConnection c;
  std::uint64_t bytes = 0;
  TCpuMeter cpu(state, "select_one_threads");
  for (auto _ : state) {
    auto timed = cpu.Span();
    benchmark::DoNotOptimize(FacadeReadAll(c.Handle(), kSelectOne, bytes));
  }
  state.SetItemsProcessed(state.iterations());
}

void LibMariaDb_SelectOneThreads(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = OpenLib(state);
  if (c == nullptr) return;
  std::uint64_t bytes = 0;
  TCpuMeter cpu(state, "select_one_threads", sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    benchmark::DoNotOptimize(LibReadAll(c, kSelectOne, bytes));
  }
  state.SetItemsProcessed(state.iterations());
  LibClose(c);
}

// --- versalume-sql --batch against mariadb --batch --quick, whole processes

struct TRun {
  double Wall = 0;     // seconds
  double Cpu = 0;      // user + system seconds
  double PeakMiB = 0;  // maximum resident set
};

// Runs argv with standard output to /dev/null.
TRun RunProcess(const std::vector<std::string>& argv) {
  // The strings in argv must outlive args. The const_cast exists only because execvp takes
  // non-const char pointers.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The clock starts before fork, so Wall includes process creation and exec.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child sends stdout to /dev/null, so terminal output does not count toward the timing. If
    // the redirect or execvp fails, it exits with 127.
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 both reaps the child and returns its resource usage, which supplies the CPU and
  // peak-memory figures.
  wait4(pid, &status, 0, &usage);
  TRun run;
  run.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.Cpu = CpuSeconds(usage);
  // On Linux, ru_maxrss is in kilobytes, so dividing by 1024 gives MiB.
  run.PeakMiB = double(usage.ru_maxrss) / 1024.0;
  return run;
}

// The vector must not be empty. With an even count, this picks the upper of the two middle values;
// with seven samples, it takes index 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One iteration runs both programs, in alternating order; the counters are
// the medians and the ratio of ours to theirs.
void EndToEnd_VersalumeSqlAgainstMariadbQuick(benchmark::State& state) {
  if (!HaveServer(state)) return;
  // Our client is expected beside the running benchmark binary, found through /proc/self/exe.
  const std::string ours =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "versalume-sql").string();
  // Both programs get the same login and run the million-row statement with -e in batch mode.
  const std::vector<std::string> login = {"--protocol=tcp", "-h" + Env("VL_MYSQL_HOST"), "-P" + Env("VL_MYSQL_PORT"),
                                          "-u" + Env("VL_MYSQL_USER"), "--password=" + Env("VL_MYSQL_PASSWORD"),
                                          "-D", "test", "--batch", "-e", kMillionRows};
  std::vector<std::string> oursArgs = {ours};
  oursArgs.insert(oursArgs.end(), login.begin(), login.end());
  // Plain text on both sides: the standard client's default is TLS.
  std::vector<std::string> theirsArgs = {"mariadb", "--no-defaults", "--skip-ssl", "--quick"};
  theirsArgs.insert(theirsArgs.end(), login.begin(), login.end());
  // The load average is sampled once, before any run, as a note on how busy the machine was.
  const double load = LoadAverage();
  std::vector<double> wallOurs, wallTheirs, cpuOurs, cpuTheirs, memOurs, memTheirs;
  bool oursFirst = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      // When oursFirst is true, k=0 runs ours and k=1 runs theirs. The next iteration flips the
      // order, so each program goes first in alternate iterations.
      const bool runOurs = (k == 0) == oursFirst;
      const TRun r = RunProcess(runOurs ? oursArgs : theirsArgs);
      (runOurs ? wallOurs : wallTheirs).push_back(r.Wall);
      (runOurs ? cpuOurs : cpuTheirs).push_back(r.Cpu);
      (runOurs ? memOurs : memTheirs).push_back(r.PeakMiB);
    }
    oursFirst = !oursFirst;
  }
  state.counters["wall_ours_s"] = Median(wallOurs);
  state.counters["wall_mariadb_s"] = Median(wallTheirs);
  // This is a ratio of medians, not a median of per-pair ratios; a value above 1 means ours took
  // longer.
  state.counters["wall_ratio"] = Median(wallOurs) / Median(wallTheirs);
  state.counters["peak_ours_MiB"] = Median(memOurs);
  state.counters["peak_mariadb_MiB"] = Median(memTheirs);
  state.counters["cpu_ours_s"] = Median(cpuOurs);
  state.counters["cpu_mariadb_s"] = Median(cpuTheirs);
  state.counters["cpu_ratio"] = Median(cpuOurs) / Median(cpuTheirs);
  state.counters["load_at_start"] = load;
}

BENCHMARK(Facade_StmtSelectPlusOne)->MinTime(2.0)->UseRealTime();
BENCHMARK(LibMariaDb_StmtSelectPlusOne)->MinTime(2.0)->UseRealTime();
// Three iterations per repetition and three repetitions give nine full million-row reads per side.
BENCHMARK(Facade_StmtMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_StmtMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(Session_MillionRows)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(Facade_MillionRows)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(LibMariaDb_MillionRows)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
// Each of the eight threads does its own SELECT 1 round trips, and items add up across threads.
BENCHMARK(Facade_SelectOneThreads)->Threads(8)->MinTime(2.0)->UseRealTime();
BENCHMARK(LibMariaDb_SelectOneThreads)->Threads(8)->MinTime(2.0)->UseRealTime();
// Seven iterations give seven samples per program, so every Median call takes the fourth-smallest
// value.
BENCHMARK(EndToEnd_VersalumeSqlAgainstMariadbQuick)->Unit(benchmark::kSecond)->Iterations(7)->UseRealTime();

}  // namespace
}  // namespace vl::bench
