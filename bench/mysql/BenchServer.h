// Shared by the MySQL benchmarks: the test server's settings and the result
// every throughput figure reads.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace vl::bench {

// A million rows of ten columns: numbers, texts, a date and a NULL-or-value.
inline constexpr char kMillionRows[] =
    "SELECT seq, seq * 7, seq / 3, CONCAT('row-', seq), REPEAT('x', seq % 20), '2024-01-01' + INTERVAL (seq % 365) DAY, "
    "IF(seq % 5 = 0, NULL, seq), -seq, 'constant text', seq % 2 FROM seq_1_to_1000000";
inline constexpr char kSelectOne[] = "SELECT 1";

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline bool HaveServer(benchmark::State& state) {
  if (!Env("VL_MYSQL_PORT").empty()) return true;
  state.SkipWithError("no test server: run scripts/test-server.sh start and source its env");
  return false;
}

}  // namespace vl::bench
