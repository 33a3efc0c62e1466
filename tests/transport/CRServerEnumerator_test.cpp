// The network manager over injected sources and an injected clock: caching
// per keyword, the bounded wait, machines that refuse, shutdown while an
// enumeration runs; and the small parsers of the system sources.
#include "transport/CRServerEnumerator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Exception.h"
#include "transport/CRNetSources.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

// Machines with scripted services; a machine named in FRefusing raises, one
// in FSlow answers after FDelay. FLateMachines are found FListDelay after
// FMachines, as a network browse finds hosts (the listing ignores the wait).
class TFakeSources : public TCRNetSources {
 public:
  std::vector<String> FMachines, FLateMachines;
  std::map<String, std::vector<TCRServiceInfo>> FServices;
  std::set<String> FRefusing, FSlow;
  std::chrono::milliseconds FDelay{0}, FListDelay{0};
  std::atomic<int> FListCalls{0}, FServiceCalls{0};

  void ListMachines(std::chrono::milliseconds, const std::function<void(const String&)>& found) override {
    ++FListCalls;
    for (const String& m : FMachines) found(m);
    if (FLateMachines.empty()) return;
    std::this_thread::sleep_for(FListDelay);
    for (const String& m : FLateMachines) found(m);
  }
  std::vector<TCRServiceInfo> ListServices(const String& server) override {
    ++FServiceCalls;
    if (FSlow.count(server)) std::this_thread::sleep_for(FDelay);
    if (FRefusing.count(server)) throw Exception(String(u"Access is denied"));
    auto it = FServices.find(server);
    return it == FServices.end() ? std::vector<TCRServiceInfo>{} : it->second;
  }
  TCRServiceStatus QueryServiceStatus(const String&, const String&) override { return ssRunning; }
  void StartService(const String&, const String&, const std::vector<String>&) override {}
  void StopService(const String&, const String&) override {}
};

struct TClock {
  std::atomic<std::uint32_t> Now{0};
  TTickSource Source() {
    return [this] { return Now.load(); };
  }
};

std::vector<String> List(TCRNetManager& m, int cacheTimeout = 120, int timeout = 1) {
  std::vector<String> list{u"stale"};
  m.GetServerList(list, u"mysql", cacheTimeout, timeout);
  return list;
}

TEST(NetManager, ListsMachinesWithAMatchingServiceSortedAndCachesThem) {
  auto sources = std::make_shared<TFakeSources>();
  sources->FMachines = {u"zeta", u"alpha", u"beta", u"gamma"};
  sources->FServices[u"zeta"] = {{u"MySQL", u"", ssRunning}};
  sources->FServices[u"alpha"] = {{u"w3svc", u"Runs a MYSQL gateway", ssStopped}};  // display name, any case
  sources->FServices[u"beta"] = {{u"postgres", u"PostgreSQL", ssRunning}};
  sources->FServices[u"localhost"] = {{u"MySQL80", u"MySQL80", ssRunning}};
  sources->FRefusing = {u"gamma"};  // refuses access: contributes nothing
  TClock clock;
  TCRNetManager m(sources, clock.Source());
  EXPECT_EQ(List(m), (std::vector<String>{u"alpha", u"localhost", u"zeta"}));
  EXPECT_EQ(sources->FListCalls, 1);

  // Within the cache time-out nothing is enumerated again.
  sources->FServices[u"beta"] = {{u"mysql", u"", ssRunning}};
  clock.Now = 120000;
  EXPECT_EQ(List(m), (std::vector<String>{u"alpha", u"localhost", u"zeta"}));
  EXPECT_EQ(sources->FListCalls, 1);
  // Past it the network is listed again; a machine found earlier stays.
  clock.Now = 120001;
  EXPECT_EQ(List(m), (std::vector<String>{u"alpha", u"beta", u"localhost", u"zeta"}));
  EXPECT_EQ(sources->FListCalls, 2);
}

TEST(NetManager, EnumeratesAtOnceWhateverTheClockSays) {
  // Ticks count from boot: a first call soon after boot must still look, and
  // a wrap of the counter must not look like a long time.
  auto sources = std::make_shared<TFakeSources>();
  sources->FServices[u"localhost"] = {{u"mysqld", u"", ssRunning}};
  TClock clock;
  clock.Now = 5;
  TCRNetManager m(sources, clock.Source());
  EXPECT_EQ(List(m), std::vector<String>{u"localhost"});
  EXPECT_EQ(sources->FListCalls, 1);

  TCRNetManager wrapped(sources, clock.Source());
  clock.Now = 0xFFFFFF00u;
  List(wrapped);
  clock.Now = 1000;  // 1256 ms later, across the wrap
  List(wrapped);
  EXPECT_EQ(sources->FListCalls, 2);
}

TEST(NetManager, CachesEachKeywordTextOnItsOwn) {
  auto sources = std::make_shared<TFakeSources>();
  sources->FMachines = {u"db1", u"pg1"};
  sources->FServices[u"db1"] = {{u"mysql", u"", ssRunning}};
  sources->FServices[u"pg1"] = {{u"postgresql", u"", ssRunning}};
  TClock clock;
  TCRNetManager m(sources, clock.Source());
  std::vector<String> list;
  m.GetServerList(list, u"mysql", 120, 1);
  EXPECT_EQ(list, std::vector<String>{u"db1"});
  m.GetServerList(list, u"postgres\r\nmysql", 120, 1);  // one keyword per line
  EXPECT_EQ(list, (std::vector<String>{u"db1", u"pg1"}));
  m.ClearCachedServerList();
  m.GetServerList(list, u"mysql", 120, 1);
  EXPECT_EQ(list, std::vector<String>{u"db1"});
  EXPECT_EQ(sources->FListCalls, 3);
}

TEST(NetManager, TimeoutZeroEmptiesTheListAndLooksNowhere) {
  auto sources = std::make_shared<TFakeSources>();
  TCRNetManager m(sources);
  EXPECT_TRUE(List(m, 120, 0).empty());
  EXPECT_EQ(sources->FListCalls, 0);
}

TEST(NetManager, ReturnsAfterTheWaitAndShowsLateMachinesNextTime) {
  auto sources = std::make_shared<TFakeSources>();
  sources->FMachines = {u"slow"};
  sources->FServices[u"slow"] = {{u"mysql", u"", ssRunning}};
  sources->FSlow = {u"slow"};
  sources->FDelay = 3s;
  TClock clock;
  TCRNetManager m(sources, clock.Source());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(List(m).empty());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2000ms);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(List(m), std::vector<String>{u"slow"});
  EXPECT_EQ(sources->FListCalls, 1);
}

TEST(NetManager, ASlowNetworkListingHoldsBackNeitherLocalhostNorKnownMachines) {
  // A browse that takes longer than the wait: what is known at once is
  // asked at once, the late machine lands in the cache for the next call.
  auto sources = std::make_shared<TFakeSources>();
  sources->FMachines = {u"configured", u"LOCALHOST"};  // localhost is asked once, under its own name
  sources->FLateMachines = {u"announced", u"configured"};
  sources->FListDelay = 2s;
  for (const char16_t* m : {u"localhost", u"configured", u"announced"}) sources->FServices[m] = {{u"mysql", u"", ssRunning}};
  TClock clock;
  TCRNetManager m(sources, clock.Source());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(List(m), (std::vector<String>{u"configured", u"localhost"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1800ms);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(List(m), (std::vector<String>{u"announced", u"configured", u"localhost"}));
  EXPECT_EQ(sources->FListCalls, 1);
  EXPECT_EQ(sources->FServiceCalls, 3);

  std::vector<String> all;
  m.GetServerList(all);  // every machine, localhost left out
  EXPECT_EQ(all, (std::vector<String>{u"announced", u"configured"}));
}

TEST(NetManager, ShutdownDuringAnEnumerationWaitsForItsThreads) {
  // The services thread writes into the manager when the machine answers;
  // freeing the manager first would be a write into freed memory.
  auto sources = std::make_shared<TFakeSources>();
  sources->FMachines = {u"slow"};
  sources->FServices[u"slow"] = {{u"mysql", u"", ssRunning}};
  sources->FSlow = {u"slow"};
  sources->FDelay = 1500ms;
  {
    TCRNetManager m(sources);
    List(m, 120, 1);
  }
  EXPECT_EQ(sources->FServiceCalls, 2);  // both machines were asked before the manager went
}

TEST(NetManager, ServiceCallsGoToTheSources) {
  auto sources = std::make_shared<TFakeSources>();
  sources->FServices[u"h"] = {{u"mysql", u"MySQL", ssPaused}};
  TCRNetManager m(sources);
  ASSERT_EQ(m.GetServiceNames(u"h").size(), 1u);
  EXPECT_EQ(m.GetServiceNames(u"h")[0].Status, ssPaused);
  EXPECT_EQ(m.GetServiceStatus(u"h", u"mysql"), ssRunning);
}

TEST(ServiceStatus, ConvertsTheSevenStatesAndRefusesOthers) {
  for (std::uint32_t state = 1; state <= 7; ++state)
    EXPECT_EQ(ConvertServiceStatus(state), static_cast<TCRServiceStatus>(state - 1));
  for (std::uint32_t state : {0u, 8u, 0xFFFFFFFFu}) {
    try {
      ConvertServiceStatus(state);
      ADD_FAILURE() << state;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), Format(SUnknownServiceStatus, {state, static_cast<std::int32_t>(state)}));
    }
  }
  try {
    ConvertServiceStatus(8);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Unknown service status $8 (8)");
  }
  const struct {
    const char16_t* ActiveState;
    std::uint32_t State;
  } cases[] = {{u"active", 4},      {u"inactive", 1},  {u"failed", 1}, {u"activating", 2},
               {u"deactivating", 3}, {u"reloading", 5}, {u"maintenance", 6}, {u"Active", 0}, {u"", 0}};
  for (const auto& c : cases) EXPECT_EQ(ServiceStateOfActiveState(c.ActiveState), c.State) << StringToUtf8(c.ActiveState);
}

TEST(ServiceStatus, BaseEnumeratorListsNothingAndKnowsNoProperty) {
  TCRServerEnumerator e;
  std::vector<String> list{u"x"};
  e.GetServerList(list);
  EXPECT_TRUE(list.empty());
  Variant v;
  EXPECT_THROW(e.SetProp(1, v), Exception);
  EXPECT_THROW(e.GetProp(1, v), Exception);
}

TEST(SystemSources, ParsesCommandLinesConfiguredNamesAndServerPorts) {
  EXPECT_EQ(SplitCommandLine(u"  --a \"b c\" d\"e f\" \"\" "), (std::vector<String>{u"--a", u"b c", u"de f", u""}));
  EXPECT_TRUE(SplitCommandLine(u"   ").empty());

  const auto servers = ParseConfiguredServers(u"db1, db2:3307;[::1]:3308 fe80::1 bad:99999 :3306 [::2]");
  ASSERT_EQ(servers.size(), 5u);
  EXPECT_EQ(servers[4].Host, u"::2");
  EXPECT_EQ(servers[4].Port, 0);
  EXPECT_EQ(servers[0].Host, u"db1");
  EXPECT_EQ(servers[0].Port, 0);
  EXPECT_EQ(servers[1].Host, u"db2");
  EXPECT_EQ(servers[1].Port, 3307);
  EXPECT_EQ(servers[2].Host, u"::1");
  EXPECT_EQ(servers[2].Port, 3308);
  EXPECT_EQ(servers[3].Host, u"fe80::1");
  EXPECT_EQ(servers[3].Port, 0);

  using namespace std::string_view_literals;
  EXPECT_EQ(PortOfCommandLine("mariadbd\0--port=33328\0--socket=/x\0"sv), 33328);
  EXPECT_EQ(PortOfCommandLine("mysqld\0--port\0""3307"sv), 3307);
  EXPECT_EQ(PortOfCommandLine("mysqld\0-P\0""3309\0-P3310"sv), 3310);
  EXPECT_EQ(PortOfCommandLine("mysqld\0--port=0\0--port=x"sv), 0);
  EXPECT_EQ(PortOfCommandLine("mysqld\0--port"sv), 0);
  EXPECT_EQ(PortOfCommandLine(""sv), 0);
}

TEST(SystemSources, WritesTheAddressesOfAnnouncements) {
  const std::uint8_t v4[] = {192, 168, 1, 20}, loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                     link6[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
  const struct {
    int Protocol;
    std::span<const std::uint8_t> Bytes;
    const char* Interface;
    std::optional<std::string> Text;
  } cases[] = {
      {0, v4, "", "192.168.1.20"},
      {1, loop6, "eth0", "::1"},
      {1, link6, "eth0", "fe80::211:22ff:fe33:4455%eth0"},
      {1, link6, "", std::nullopt},  // unusable without its interface
      {0, loop6, "", std::nullopt},  // length does not fit the protocol
      {1, v4, "", std::nullopt},
      {2, v4, "", std::nullopt},
      {-1, v4, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DnsSdAddressText(c.Protocol, c.Bytes, c.Interface), c.Text) << c.Protocol;
}

TEST(SystemSources, ServiceControlOffLocalhostIsNotLinked) {
  TCRSystemNetSources sources;
  try {
    sources.StopService(u"db1", u"mariadb");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Function is not linked");
  }
  EXPECT_THROW(sources.StartService(u"db1", u"mariadb", {}), Exception);
  EXPECT_THROW(sources.QueryServiceStatus(u"db1", u"mariadb"), Exception);
}

}  // namespace
}  // namespace vl
