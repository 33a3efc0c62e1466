// How every benchmark that sets our code beside a peer measures, one way for
// all: the client's CPU is user + system time of this process and of the
// child processes it waited for (so a peer run as a program counts whole),
// every benchmark reports the load average it started at (figures taken on a
// loaded machine mean little), and when both sides of a comparison ran in
// the same program the later one reports ours over the peer's CPU.
// Peer programs run with the same transport as ours: TCP in plain text.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <array>
#include <map>
#include <string>
#include <utility>

#include "tests/TestEnv.h"

namespace vl::bench {

inline double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// User + system seconds of a usage record.
inline double CpuSeconds(const rusage& usage) { return Seconds(usage.ru_utime) + Seconds(usage.ru_stime); }

// User + system seconds of this process and of every child it has waited for.
inline double ProcessCpuSeconds() {
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return CpuSeconds(self) + CpuSeconds(children);
}

// The one-minute load average, -1 where the system does not tell.
inline double LoadAverage() {
  double load[1];
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Resident set size of this process in bytes.
inline double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      status >> kb;
      return kb * 1024.0;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

// The standard command-line tools' options for the test server: no option
// files, plain TCP without TLS (their default is TLS), as our tools connect.
inline std::string PeerToolLogin() {
  using vl::test::Env;
  return " --no-defaults --skip-ssl --protocol=TCP -h" + Env("VL_MYSQL_HOST") + " -P" + Env("VL_MYSQL_PORT") + " -u" +
         Env("VL_MYSQL_USER") + " --password='" + Env("VL_MYSQL_PASSWORD") + "' ";
}

enum TSide { sdOurs, sdPeer };

// Adds up the CPU of a benchmark's timed work, one Span per iteration, and
// reports it when the benchmark function returns: "load_at_start",
// "cpu_ms" per iteration and, once both sides of the comparison named by
// pair have run, "cpu_ratio" (ours / peer, per iteration). Only the first
// thread of a threaded benchmark measures; its CPU is the whole process's.
class TCpuMeter {
 public:
  // Adds the CPU used between its construction and its end to the meter.
  class TSpan {
   public:
    explicit TSpan(TCpuMeter& meter) : FMeter(meter), FStart(ProcessCpuSeconds()) {}
    ~TSpan() { FMeter.FSeconds += ProcessCpuSeconds() - FStart; }
    TSpan(const TSpan&) = delete;
    TSpan& operator=(const TSpan&) = delete;

   private:
    TCpuMeter& FMeter;
    double FStart;
  };

  explicit TCpuMeter(benchmark::State& state, std::string pair = {}, TSide side = sdOurs)
      : FState(state), FPair(std::move(pair)), FSide(side), FLoad(LoadAverage()) {}
  ~TCpuMeter() {
    if (FState.thread_index() != 0 || FState.iterations() == 0) return;
    const double perIteration = FSeconds / double(FState.iterations());
    FState.counters["load_at_start"] = FLoad;
    FState.counters["cpu_ms"] = perIteration * 1e3;
    if (FPair.empty()) return;
    auto& sides = Measured()[FPair];
    sides[FSide] = perIteration;
    if (sides[sdOurs] > 0 && sides[sdPeer] > 0) FState.counters["cpu_ratio"] = sides[sdOurs] / sides[sdPeer];
  }
  TCpuMeter(const TCpuMeter&) = delete;
  TCpuMeter& operator=(const TCpuMeter&) = delete;

  [[nodiscard]] TSpan Span() { return TSpan(*this); }

 private:
  // The last CPU per iteration of each side of each comparison in this run.
  static std::map<std::string, std::array<double, 2>>& Measured() {
    static std::map<std::string, std::array<double, 2>> measured;
    return measured;
  }

  benchmark::State& FState;
  std::string FPair;
  TSide FSide;
  double FLoad;
  double FSeconds = 0;
};

}  // namespace vl::bench
