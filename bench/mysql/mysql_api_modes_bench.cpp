// The facade's modes on the same work: direct against the client library on
// SELECT 1 round trips and the million-row text result, and the embedded
// server (no network at all) on the million rows as a reference. Needs the
// test server (scripts/test-server.sh start; source <(scripts/test-server.sh
// env)); the embedded run also VL_EMBEDDED_DATADIR, a data folder no server
// uses (the script prepares one).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchMeasure.h"
#include "BenchServer.h"
#include "mysql/protocol/MySqlApiClientRud.h"
#include "mysql/protocol/MySqlApiDirectRud.h"
#include "mysql/protocol/MySqlApiEmbeddedRud.h"

namespace vl::bench {
namespace {

// A connection of one mode, closed at the end of the scope.
class TModeConnection {
 public:
  TModeConnection(TMySQLAPI& api, bool embedded) : FApi(api), FHandle(api.mysql_init(nullptr)) {
    if (embedded) {
      FOpen = api.mysql_real_connect(FHandle, u"", u"root", u"", u"test", 0, u"", 0) != nullptr;
      return;
    }
    api.mysql_options(FHandle, MYSQL_OPT_PROTOCOL, MYSQL_PROTOCOL_TCP);
    FOpen = api.mysql_real_connect(FHandle, S(Env("VL_MYSQL_HOST")), S(Env("VL_MYSQL_USER")),
                                   S(Env("VL_MYSQL_PASSWORD")), u"test", std::stoi(Env("VL_MYSQL_PORT")), u"",
                                   0) != nullptr;
  }
  ~TModeConnection() { FApi.mysql_close(FHandle); }
  bool Open() const { return FOpen; }

  // Runs sql and reads every row with its lengths; the row count.
  std::int64_t ReadAll(std::string_view sql, std::uint64_t& bytes) {
    if (FApi.mysql_real_query(FHandle, sql.data(), std::uint32_t(sql.size())) != 0) return -1;
    PMYSQL_RES res = FApi.mysql_use_result(FHandle);
    std::int64_t rows = 0;
    while (FApi.mysql_fetch_row(res) != nullptr) {
      FApi._mysql_fetch_lengths(res, FLengths);
      for (std::uint32_t n : FLengths) bytes += n;
      ++rows;
    }
    FApi.mysql_free_result(res);
    return rows;
  }

 private:
  TMySQLAPI& FApi;
  PMYSQL_CON FHandle;
  bool FOpen = false;
  std::vector<std::uint32_t> FLengths;
};

TMySQLAPI* ModeApi(benchmark::State& state, int mode) {
  try {
    if (mode == 0) return &MyAPIDirect();
    if (mode == 1) {
      MyAPIClient().CheckMySQLLib();
      return &MyAPIClient();
    }
    if (Env("VL_EMBEDDED_DATADIR").empty()) {
      state.SkipWithError("no VL_EMBEDDED_DATADIR");
      return nullptr;
    }
    MySQLEmbDisableEventLog = true;
    MyAPIEmbedded().Params() = {"--datadir=" + Env("VL_EMBEDDED_DATADIR")};
    MyAPIEmbedded().CheckMySQLLib();
    return &MyAPIEmbedded();
  } catch (const Exception& e) {
    state.SkipWithError(StringToUtf8(e.Message()).c_str());
    return nullptr;
  }
}

void Run(benchmark::State& state, int mode, const char* sql) {
  if (mode != 2 && !HaveServer(state)) return;
  TMySQLAPI* api = ModeApi(state, mode);
  if (api == nullptr) return;
  TModeConnection c(*api, mode == 2);
  if (!c.Open()) {
    state.SkipWithError("connect failed");
    return;
  }
  std::uint64_t bytes = 0;
  std::int64_t rows = 0;
  TCpuMeter cpu(state);
  for (auto _ : state) {
    auto timed = cpu.Span();
    rows += c.ReadAll(sql, bytes);
  }
  state.SetItemsProcessed(sql == kSelectOne ? state.iterations() : rows);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void Direct_SelectOne(benchmark::State& state) { Run(state, 0, kSelectOne); }
void Client_SelectOne(benchmark::State& state) { Run(state, 1, kSelectOne); }
void Direct_MillionRows(benchmark::State& state) { Run(state, 0, kMillionRows); }
void Client_MillionRows(benchmark::State& state) { Run(state, 1, kMillionRows); }
void Embedded_MillionRows(benchmark::State& state) { Run(state, 2, kMillionRows); }

BENCHMARK(Direct_SelectOne)->UseRealTime();
BENCHMARK(Client_SelectOne)->UseRealTime();
BENCHMARK(Direct_MillionRows)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(Client_MillionRows)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(Embedded_MillionRows)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
}  // namespace vl::bench
