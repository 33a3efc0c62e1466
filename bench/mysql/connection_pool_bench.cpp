// The connection pool against what it saves: a pooled get + return (each
// return resets the session: the server's reset and the key's database and
// character set again, or a new session for a key without a database) beside
// a fresh login (ours and the client library's), the same with validation on
// beside two raw pings, and the recovery of a killed session (reconnect and
// re-run of an open) beside a login plus the open.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "BenchMeasure.h"
#include "BenchServer.h"
#include "components/DBAccess.h"
#include "mysql/provider/MyConnectionPoolRud.h"
#include "mysql/services/MyConnectionStringRud.h"

namespace vl::bench {
namespace {

TMyConnectionParameters Parameters(bool validate) {
  TMyConnectionParameters p;
  p.Server = S(Env("VL_MYSQL_HOST"));
  p.Username = S(Env("VL_MYSQL_USER"));
  p.Password = S(Env("VL_MYSQL_PASSWORD"));
  p.Port = std::stoi(Env("VL_MYSQL_PORT"));
  p.Database = u"test";
  p.UseUnicode = true;
  p.Validate = validate;
  return p;
}

void Configure(TMySQLConnection& c) {
  const TMyConnectionParameters p = Parameters(false);
  c.SetServer(p.Server);
  c.SetUsername(p.Username);
  c.SetPassword(p.Password);
  c.SetProp(prPort, p.Port);
  c.SetProp(prDatabase, p.Database);
  c.SetProp(prUseUnicode, true);
}

void PooledGetReturn(benchmark::State& state, const TMyConnectionParameters& p) {
  if (!HaveServer(state)) return;
  TMyConnectionPoolManager manager(nullptr);
  ReturnToPool(manager.InternalGetConnection(p));  // the pool holds one idle connection
  for (auto _ : state) ReturnToPool(manager.InternalGetConnection(p));
}

void BM_PooledGetReturn(benchmark::State& state) { PooledGetReturn(state, Parameters(false)); }
void BM_PooledGetReturnValidated(benchmark::State& state) { PooledGetReturn(state, Parameters(true)); }

// A key without a database: each return begins a new session.
void BM_PooledGetReturnNoDatabase(benchmark::State& state) {
  TMyConnectionParameters p = Parameters(false);
  p.Database.clear();
  PooledGetReturn(state, p);
}

void BM_FreshConnect(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TCpuMeter cpu(state, "connect");
  for (auto _ : state) {
    auto timed = cpu.Span();
    TMySQLConnection c;
    Configure(c);
    c.Connect(String());
    c.Disconnect();
  }
}

void BM_LibMariaDbConnect(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TCpuMeter cpu(state, "connect", sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    TLibConnection* c = OpenLib(state);
    if (!c) return;
    LibClose(c);
  }
}

void BM_LibMariaDbTwoPings(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TLibConnection* c = OpenLib(state);
  if (!c) return;
  TCpuMeter cpu(state, "two_pings", sdPeer);
  for (auto _ : state) {
    auto timed = cpu.Span();
    LibPing(c);
    LibPing(c);
  }
  LibClose(c);
}

void BM_OurTwoPings(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TMySQLConnection c;
  Configure(c);
  c.Connect(String());
  TCpuMeter cpu(state, "two_pings");
  for (auto _ : state) {
    auto timed = cpu.Span();
    c.Ping();
    c.Ping();
  }
}

// ---- recovery

TDAProviderClasses Classes() {
  return TDAProviderClasses{&NewOf<TMySQLConnection, TCRConnection>, &NewMyConnectionParameters,
                            &TMyConnectionPoolManager::Instance,
                            ConnectionStringBuilderClassOf<TMyConnectionStringBuilder>().Create};
}

void ConfigureComponent(TCustomDAConnection& c) {
  const TMyConnectionParameters p = Parameters(false);
  c.Username = p.Username;
  c.Password = p.Password;
  c.Server = p.Server;
  c.SetProp(prPort, p.Port);
  c.SetProp(prDatabase, p.Database);
  c.SetProp(prUseUnicode, true);
}

// Opening "SELECT 1" on a session killed beforehand: the failed send or
// read, the reconnect and the open again.
void BM_OpenAfterKill(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TMySQLConnection admin;
  Configure(admin);
  admin.Connect(String());
  TCustomDAConnection conn(Classes());
  ConfigureComponent(conn);
  conn.SetLocalFailover(true);
  conn.Connect();
  TCustomDADataSet ds(&conn);
  ds.SetSQL(u"SELECT 1 AS n");
  for (auto _ : state) {
    state.PauseTiming();
    ds.Close();
    const auto thread = static_cast<TMySQLConnection*>(conn.IConnection())->GetThreadId();
    admin.ExecCommand(u"KILL CONNECTION " + S(std::to_string(thread)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.ResumeTiming();
    ds.Open();
  }
}

// The same open on a fresh component: one login plus the open.
void BM_ConnectAndOpen(benchmark::State& state) {
  if (!HaveServer(state)) return;
  for (auto _ : state) {
    TCustomDAConnection conn(Classes());
    ConfigureComponent(conn);
    conn.Connect();
    TCustomDADataSet ds(&conn);
    ds.SetSQL(u"SELECT 1 AS n");
    ds.Open();
    state.PauseTiming();
    conn.Disconnect();
    state.ResumeTiming();
  }
}

void BM_Open(benchmark::State& state) {
  if (!HaveServer(state)) return;
  TCustomDAConnection conn(Classes());
  ConfigureComponent(conn);
  conn.Connect();
  TCustomDADataSet ds(&conn);
  ds.SetSQL(u"SELECT 1 AS n");
  for (auto _ : state) {
    ds.Close();
    ds.Open();
  }
}

BENCHMARK(BM_PooledGetReturn);
BENCHMARK(BM_PooledGetReturnNoDatabase);
BENCHMARK(BM_FreshConnect);
BENCHMARK(BM_LibMariaDbConnect);
BENCHMARK(BM_PooledGetReturnValidated);
BENCHMARK(BM_OurTwoPings);
BENCHMARK(BM_LibMariaDbTwoPings);
BENCHMARK(BM_OpenAfterKill)->Iterations(200);
BENCHMARK(BM_ConnectAndOpen);
BENCHMARK(BM_Open);

}  // namespace
}  // namespace vl::bench
