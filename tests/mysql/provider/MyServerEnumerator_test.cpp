// The MySQL server enumerator: the greeting check on bytes, and against the
// test server the probe, the local services and the enumerator's list; with
// scripts/test-dnssd.sh running, the test server as a DNS-SD announcement.
#include "mysql/provider/MyServerEnumeratorRud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "mysql/protocol/SessionHelpers.h"
#include "transport/CRNetSources.h"
#include "transport/LoopbackPeer.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// One packet: 3-byte length, sequence 0, payload.
Bytes Packet(const Bytes& payload) {
  Bytes p{std::uint8_t(payload.size()), std::uint8_t(payload.size() >> 8), std::uint8_t(payload.size() >> 16), 0};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// A protocol-10 greeting of a 4.1 server announcing `version`.
Bytes Greeting(std::uint8_t protocol, const std::string& version) {
  Bytes g{protocol};
  g.insert(g.end(), version.begin(), version.end());
  g.push_back(0);
  for (std::uint8_t b : {7, 0, 0, 0}) g.push_back(b);           // thread id
  for (int i = 0; i < 8; ++i) g.push_back(std::uint8_t('a' + i));  // scramble, first part
  g.push_back(0);
  for (std::uint8_t b : {0xFF, 0xF7, 33, 2, 0, 0, 0}) g.push_back(b);  // flags, charset, status, ext flags
  g.resize(g.size() + 11, 0);
  for (int i = 0; i < 12; ++i) g.push_back(std::uint8_t('m' + i));  // scramble, second part
  g.push_back(0);
  return g;
}

TEST(MyGreetingProbe, TellsAGreetingFromOtherBytes) {
  const Bytes good = Packet(Greeting(10, "10.11.6-MariaDB"));
  const Bytes truncated(good.begin(), good.end() - 5);
  Bytes tooLong = Packet(Bytes(kMaxGreetingLength + 1, 10));
  const struct {
    const char* Name;
    Bytes Data;
    std::optional<AnsiString> Version;
  } cases[] = {
      {"protocol 10", good, AnsiString("10.11.6-MariaDB")},
      {"protocol 9", Packet(Greeting(9, "3.22")), std::nullopt},
      {"error packet", Packet({0xFF, 0x6A, 0x04, 'H', 'o', 's', 't'}), std::nullopt},
      {"packet cut short", truncated, std::nullopt},
      {"header only", Bytes{0x10, 0, 0, 0}, std::nullopt},
      {"empty packet", Bytes{0, 0, 0, 0}, std::nullopt},
      {"three bytes", Bytes{1, 0, 0}, std::nullopt},
      {"announces more than a greeting can be", tooLong, std::nullopt},
      {"protocol 10 but too short to decode", Packet({10, 'x', 0}), std::nullopt},
      {"HTTP answer", Bytes{'H', 'T', 'T', 'P', '/', '1', '.', '1'}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(GreetingServerVersion(c.Data), c.Version) << c.Name;
}

TEST(MyGreetingProbe, ClosedPortIsNoServer) {
  EXPECT_EQ(ProbeMySqlServer(u"127.0.0.1", ClosedPort(), 1000ms), std::nullopt);
}

TEST(MyServerEnumeratorServer, FindsTheTestServerOnLocalhost) {
  VL_REQUIRE_TEST_SERVER();
  const int port = std::stoi(Env("VL_MYSQL_PORT"));
  const std::optional<String> probed = ProbeMySqlServer(S(Env("VL_MYSQL_HOST")), port, 1000ms);
  ASSERT_TRUE(probed.has_value());
  EXPECT_EQ(probed->rfind(u"MySQL protocol 10 server ", 0), 0u) << StringToUtf8(*probed);

  // The server process is in the process table with its port, and the probe
  // on that port gives localhost its "mysql" entry.
  RegisterMySqlServiceKind();
  TCRSystemNetSources sources;
  const std::vector<TCRServiceInfo> services = sources.ListServices(u" LocalHost ");
  const String portText = IntToStr(port);
  EXPECT_TRUE(std::any_of(services.begin(), services.end(), [&](const TCRServiceInfo& s) {
    return s.ServiceName == u"mariadbd" && s.DisplayName.find(u"port " + portText) != String::npos;
  }));
  EXPECT_TRUE(std::any_of(services.begin(), services.end(), [&](const TCRServiceInfo& s) {
    return s.ServiceName == u"mysql" && s.Status == ssRunning;
  }));

  TMyServerEnumerator enumerator;
  std::vector<String> list;
  const auto start = std::chrono::steady_clock::now();
  enumerator.GetServerList(list);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  // The probes of every local server may outlast the first wait on a loaded
  // machine; the answer lands in the cache for the next call.
  for (int i = 0; i < 50 && std::find(list.begin(), list.end(), u"localhost") == list.end(); ++i) {
    std::this_thread::sleep_for(100ms);
    enumerator.GetServerList(list);
  }
  EXPECT_NE(std::find(list.begin(), list.end(), u"localhost"), list.end());
}

bool Contains(const std::vector<String>& list, const String& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The private system bus of scripts/test-dnssd.sh: an avahi-daemon announcing
// the test server and no systemd.
#define VL_REQUIRE_DNSSD()                                                                  \
  VL_REQUIRE_TEST_SERVER();                                                                 \
  VL_NEEDS(!Env("VL_DNSSD_BUS").empty(),                                                    \
           "no DNS-SD announcer: run scripts/test-dnssd.sh start and source its env");       \
  setenv("DBUS_SYSTEM_BUS_ADDRESS", Env("VL_DNSSD_BUS").c_str(), 1)

TEST(MyServerEnumeratorDnsSd, FindsTheAnnouncedServerByAddressAndPort) {
  VL_REQUIRE_DNSSD();
  unsetenv("VERSALUME_SERVERS");
  RegisterMySqlServiceKind();
  TCRSystemNetSources sources;
  std::vector<String> found;
  const auto start = std::chrono::steady_clock::now();
  sources.ListMachines(5s, [&](const String& m) { found.push_back(m); });
  // The browse ends when the daemon knows no more, well before the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  ASSERT_TRUE(Contains(found, u"127.0.0.1")) << found.size();

  // Nothing listens on the default port there: the announced port is probed.
  const String port = S(Env("VL_DNSSD_PORT"));
  const std::vector<TCRServiceInfo> services = sources.ListServices(u"127.0.0.1");
  EXPECT_TRUE(std::any_of(services.begin(), services.end(), [&](const TCRServiceInfo& s) {
    return s.ServiceName == u"mysql" && s.DisplayName.ends_with(u" on port " + port);
  }));

  // The enumerator lists it by its address, next to localhost.
  TMyServerEnumerator enumerator;
  std::vector<String> list;
  enumerator.GetServerList(list);
  for (int i = 0; i < 50 && !(Contains(list, u"127.0.0.1") && Contains(list, u"localhost")); ++i) {
    std::this_thread::sleep_for(100ms);
    enumerator.GetServerList(list);
  }
  EXPECT_TRUE(Contains(list, u"127.0.0.1"));
  EXPECT_TRUE(Contains(list, u"localhost"));
}

TEST(MyServerEnumeratorDnsSd, ASystemBusWithoutSystemdLeavesLocalServicesToTheProcessTable) {
  VL_REQUIRE_DNSSD();
  RegisterMySqlServiceKind();
  TCRSystemNetSources sources;
  const std::vector<TCRServiceInfo> services = sources.ListServices(SLocalHost);
  EXPECT_TRUE(std::any_of(services.begin(), services.end(),
                          [&](const TCRServiceInfo& s) { return s.ServiceName == u"mariadbd"; }));
  try {
    sources.QueryServiceStatus(SLocalHost, u"mariadb");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SFunctionNotLinked);
  }
  EXPECT_THROW(sources.StopService(SLocalHost, u"mariadb"), Exception);
}

}  // namespace
}  // namespace vl::test
