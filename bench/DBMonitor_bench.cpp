// What SQL monitoring costs: 100,000 "SELECT 1" round trips on the test
// server, each traced as a start/end pair, against the same work with
// monitoring off (the peer), with versalume-monitor reading, with a
// versalume-monitor that never reads, and with nothing listening; once on a
// bare session with the calls made by hand (Monitoring*), once through
// TMySQLCommand, whose own hooks trace it (Provider*, with one parameter so
// that its description is built too). rss_growth_kb is the resident memory
// the run added. Hook* is the calling thread's cost of one traced execute
// alone (no statement, nothing listening), against the same hook with
// monitoring off. ProviderAlternating* switch monitoring off and on every
// thousand statements of one run, 100,000 statements each way, the fairest
// ratio on a loaded machine. Needs the test server (scripts/test-server.sh start; source
// <(scripts/test-server.sh env)) and versalume-monitor next to this program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "monitor/DASQLMonitor.h"
#include "mysql/protocol/MySqlResultSetRud.h"
#include "mysql/protocol/MySqlSessionRud.h"
#include "mysql/provider/MyClassesRud.h"
#include "mysql/provider/MyMonitorRud.h"
#include "tests/TestEnv.h"

namespace vl::bench {
namespace {

constexpr char kSelectOne[] = "SELECT 1";
constexpr int kExecutions = 100000;

using vl::test::Env;

long ResidentKB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

double Microseconds(const timeval& T) { return double(T.tv_sec) * 1e6 + double(T.tv_usec); }

// CPU time (user + system) of this process, all threads, in microseconds.
double ProcessCpuUs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return Microseconds(usage.ru_utime) + Microseconds(usage.ru_stime);
}

// CPU time of the test server, from its pid file next to its socket; 0 when
// it cannot be read.
double ServerCpuUs() {
  const std::string socket = Env("VL_MYSQL_SOCKET");
  std::ifstream pidFile(std::filesystem::path(socket).parent_path() / "mariadbd.pid");
  std::string pid;
  if (socket.empty() || !(pidFile >> pid)) return 0;
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i < 14 && fields >> field; ++i) {
  }
  double utime = 0, stime = 0;
  fields >> utime >> stime;  // fields 14 and 15, in clock ticks
  return (utime + stime) * 1e6 / double(::sysconf(_SC_CLK_TCK));
}

// versalume-monitor on a fixed free port, its output thrown away.
class TReceiverProcess {
 public:
  TReceiverProcess(int Port, bool Stall) {
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "versalume-monitor").string();
    std::string port = "--port=" + std::to_string(Port), stall = "--stall";
    std::vector<char*> argv{const_cast<char*>(program.c_str()), port.data()};
    if (Stall) argv.push_back(stall.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // until it listens
  }
  ~TReceiverProcess() { Stop(); }
  // Stops it; the CPU time it used, in microseconds.
  double Stop() {
    if (FPid <= 0) return 0;
    ::kill(FPid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(FPid, &status, 0, &usage);
    FPid = -1;
    return Microseconds(usage.ru_utime) + Microseconds(usage.ru_stime);
  }
  bool Running() const { return FPid > 0; }

 private:
  pid_t FPid = -1;
};

void SelectOne(TMySqlSession& Session, const TMonitoredObject& Obj) {
  std::uint32_t id = 0;
  TCustomDASQLMonitor::SQLExecute(Obj, u"SELECT 1", {}, 0, true, id);
  Session.SendQuery(kSelectOne);
  Session.ReadQueryResult();
  TMySqlResultSet rs(&Session);
  Session.status = msUseResult;
  TMySqlBinds binds(rs.FieldCount());
  while (rs.Fetch(&binds)) benchmark::DoNotOptimize(binds.Value(0));
  TCustomDASQLMonitor::SQLExecute(Obj, u"SELECT 1", {}, 0, false, id);
}

enum TMode { mOff, mReading, mStalled, mNoListener };

// The monitor component as a run of Mode needs it: inactive when off.
struct TBenchMonitor {
  TBenchMonitor(TMode Mode, int Port) {
    if (Mode == mOff) return;
    if (Mode != mNoListener) Receiver = std::make_unique<TReceiverProcess>(Port, Mode == mStalled);
    Monitor.SetOptions({moDBMonitor});
    Monitor.DBMonitorOptions.Host = u"127.0.0.1";
    Monitor.DBMonitorOptions.Port = Port;
    Monitor.SetActive(true);
  }
  std::unique_ptr<TReceiverProcess> Receiver;
  TCustomDASQLMonitor Monitor;
};

// The CPU the timed loop cost, per statement: this process (the calling
// thread and the send thread), the receiver and the server.
class TCpuMeter {
 public:
  TCpuMeter() : FProcess(ProcessCpuUs()), FServer(ServerCpuUs()) {}
  void Report(benchmark::State& State, TBenchMonitor& Monitor) {
    const double n = double(State.iterations());
    State.counters["cpu_us"] = (ProcessCpuUs() - FProcess) / n;
    State.counters["server_cpu_us"] = (ServerCpuUs() - FServer) / n;
    if (Monitor.Receiver) State.counters["receiver_cpu_us"] = Monitor.Receiver->Stop() / n;
  }

 private:
  double FProcess, FServer;
};

void Run(benchmark::State& State, TMode Mode) {
  if (Env("VL_MYSQL_PORT").empty()) {
    State.SkipWithError("no test server: run scripts/test-server.sh start and source its env");
    return;
  }
  TBenchMonitor monitor(Mode, 31000 + static_cast<int>(::getpid() % 20000) + Mode);
  TMySqlSession session;
  session.protocolType = MYSQL_PROTOCOL_TCP;
  session.Connect(S(Env("VL_MYSQL_HOST")), S(Env("VL_MYSQL_USER")), S(Env("VL_MYSQL_PASSWORD")), u"test",
                  std::stoi(Env("VL_MYSQL_PORT")), u"", 0);
  const TMonitoredObject obj{&session, u"Bench", u"TMySqlSession", mkConnection};
  for (int i = 0; i < 1000; ++i) SelectOne(session, obj);  // warm up
  const long before = ResidentKB();
  TCpuMeter cpu;
  for (auto _ : State) SelectOne(session, obj);
  State.counters["rss_growth_kb"] = static_cast<double>(ResidentKB() - before);
  cpu.Report(State, monitor);
  session.Close();
}

void ProviderSelectOne(TMySQLCommand& Command) {
  Command.Execute();
  TMySQLAPI& api = Command.Connection()->MySQLAPI();
  while (PMYSQL_ROW row = api.mysql_fetch_row(Command.SQLResult())) benchmark::DoNotOptimize(row);
  Command.Close();
}

void RunProvider(benchmark::State& State, TMode Mode) {
  if (Env("VL_MYSQL_PORT").empty()) {
    State.SkipWithError("no test server: run scripts/test-server.sh start and source its env");
    return;
  }
  TBenchMonitor monitor(Mode, 31000 + static_cast<int>(::getpid() % 20000) + 10 + Mode);
  TMySQLConnection connection;
  connection.SetServer(S(Env("VL_MYSQL_HOST")));
  connection.SetUsername(S(Env("VL_MYSQL_USER")));
  connection.SetPassword(S(Env("VL_MYSQL_PASSWORD")));
  connection.SetProp(prPort, std::stoi(Env("VL_MYSQL_PORT")));
  connection.SetProp(prDatabase, Variant(u"test"));
  connection.Connect(String());
  TMySQLCommand command;
  command.SetConnection(&connection);
  command.SetSQL(u"SELECT 1 WHERE :p IS NOT NULL");
  command.Params()[0]->SetDataType(dtString);
  command.Params()[0]->SetValue(Variant(u"abc"));
  command.FRequestResultset = true;
  for (int i = 0; i < 1000; ++i) ProviderSelectOne(command);  // warm up
  const long before = ResidentKB();
  TCpuMeter cpu;
  for (auto _ : State) ProviderSelectOne(command);
  State.counters["rss_growth_kb"] = static_cast<double>(ResidentKB() - before);
  cpu.Report(State, monitor);
}

// Monitoring switched off and on every kTurn statements of one run, the
// receiver and its connection staying, so that both halves meet the same
// load on a shared machine: off_us and on_us are each half's mean wall time
// per statement, ratio their quotient, off_cpu_us and on_cpu_us this
// process's CPU per statement (calling and send thread) in each half.
constexpr int kTurn = 1000;

void RunProviderAlternating(benchmark::State& State, TMode Mode) {
  if (Env("VL_MYSQL_PORT").empty()) {
    State.SkipWithError("no test server: run scripts/test-server.sh start and source its env");
    return;
  }
  TBenchMonitor monitor(Mode, 31000 + static_cast<int>(::getpid() % 20000) + 30 + Mode);
  TMySQLConnection connection;
  connection.SetServer(S(Env("VL_MYSQL_HOST")));
  connection.SetUsername(S(Env("VL_MYSQL_USER")));
  connection.SetPassword(S(Env("VL_MYSQL_PASSWORD")));
  connection.SetProp(prPort, std::stoi(Env("VL_MYSQL_PORT")));
  connection.SetProp(prDatabase, Variant(u"test"));
  connection.Connect(String());
  TMySQLCommand command;
  command.SetConnection(&connection);
  command.SetSQL(u"SELECT 1 WHERE :p IS NOT NULL");
  command.Params()[0]->SetDataType(dtString);
  command.Params()[0]->SetValue(Variant(u"abc"));
  command.FRequestResultset = true;
  for (int i = 0; i < 1000; ++i) ProviderSelectOne(command);  // warm up
  const TDATraceFlags traced = monitor.Monitor.TraceFlags();
  using Clock = std::chrono::steady_clock;
  double wall[2] = {}, cpu[2] = {}, count[2] = {};
  int on = 0, n = 0;
  monitor.Monitor.SetTraceFlags({});
  auto turnStart = Clock::now();
  double cpuStart = ProcessCpuUs();
  for (auto _ : State) {
    ProviderSelectOne(command);
    if (++n % kTurn != 0) continue;
    wall[on] += std::chrono::duration<double, std::micro>(Clock::now() - turnStart).count();
    cpu[on] += ProcessCpuUs() - cpuStart;
    count[on] += kTurn;
    on ^= 1;
    monitor.Monitor.SetTraceFlags(on ? traced : TDATraceFlags{});
    turnStart = Clock::now();
    cpuStart = ProcessCpuUs();
  }
  if (count[0] == 0 || count[1] == 0) return;
  State.counters["off_us"] = wall[0] / count[0];
  State.counters["on_us"] = wall[1] / count[1];
  State.counters["ratio"] = (wall[1] / count[1]) / (wall[0] / count[0]);
  State.counters["off_cpu_us"] = cpu[0] / count[0];
  State.counters["on_cpu_us"] = cpu[1] / count[1];
}

void RunHook(benchmark::State& State, TMode Mode) {
  TBenchMonitor monitor(Mode, 31000 + static_cast<int>(::getpid() % 20000) + 20 + Mode);
  TMySQLCommand command;
  command.SetSQL(u"SELECT 1 WHERE :p IS NOT NULL");
  command.Params()[0]->SetDataType(dtString);
  command.Params()[0]->SetValue(Variant(u"abc"));
  for (auto _ : State) {
    TMyMonitorTrace trace(command, toExecute);
    trace.Done();
  }
}

void MonitoringOff(benchmark::State& State) { Run(State, mOff); }
void MonitoringReading(benchmark::State& State) { Run(State, mReading); }
void MonitoringStalled(benchmark::State& State) { Run(State, mStalled); }
void MonitoringNoListener(benchmark::State& State) { Run(State, mNoListener); }

void HookOff(benchmark::State& State) { RunHook(State, mOff); }
void HookOn(benchmark::State& State) { RunHook(State, mNoListener); }
void ProviderOff(benchmark::State& State) { RunProvider(State, mOff); }
void ProviderReading(benchmark::State& State) { RunProvider(State, mReading); }
void ProviderStalled(benchmark::State& State) { RunProvider(State, mStalled); }
void ProviderAlternatingReading(benchmark::State& State) { RunProviderAlternating(State, mReading); }
void ProviderAlternatingStalled(benchmark::State& State) { RunProviderAlternating(State, mStalled); }

BENCHMARK(MonitoringOff)->Iterations(kExecutions)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(MonitoringReading)->Iterations(kExecutions)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(MonitoringStalled)->Iterations(kExecutions)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(MonitoringNoListener)->Iterations(kExecutions)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(HookOff);
BENCHMARK(HookOn);
BENCHMARK(ProviderOff)->Iterations(kExecutions)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ProviderReading)->Iterations(kExecutions)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ProviderStalled)->Iterations(kExecutions)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ProviderAlternatingReading)->Iterations(2 * kExecutions)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ProviderAlternatingStalled)->Iterations(2 * kExecutions)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace vl::bench
