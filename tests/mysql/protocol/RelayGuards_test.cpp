// The relay's guards against other clients, run against the relay script
// under nginx and php-fpm (scripts/test-web.sh) in front of the MariaDB test
// server: a relay serves only the key its start request brought; the
// connection id is checked whole; relays are bounded in all and per client
// address; a relay whose client never asks ends well before its lease.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mysql/protocol/SessionHelpers.h"
#include "transport/CRVioHttp.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::Env;

// A relay request from the loopback address Source ("127.0.0.x") as any HTTP
// client sends it; Key empty sends no key. Returns the answer's body.
std::string Ask(const std::string& Url, const std::string& Query, const std::string& Key,
                const char* Source = "127.0.0.1") {
  const TCRUrl url = ParseUrl(S(Url));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, Source, &from.sin_addr);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  to.sin_port = htons(static_cast<std::uint16_t>(url.PortNo));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return "no connection";
  }
  std::string request = "GET " + StringToAnsi(url.Path + url.Resource) + Query + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  if (!Key.empty()) request += std::string(TunnelKeyHeader) + ": " + Key + "\r\n";
  request += "\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  const auto body = answer.find("\r\n\r\n");
  return body == std::string::npos ? answer : answer.substr(body + 4);
}

std::string StartQuery(const std::string& Id) {
  return "?a=c&s=127.0.0.1&p=" + Env("VL_MYSQL_PORT") + "&id=" + Id;
}

std::string UniqueId(int N) { return std::to_string(N) + "_" + std::to_string(::getpid() % 1000000); }

// A started relay: its "c" request waits on its own thread until the relay
// ends; a relay whose id was asked for is ended with the object.
struct StartedRelay {
  std::string Url, Id, Key, Source;
  std::string Port;   // the relay id, once WaitForId found it
  std::string Final;  // the "c" request's answer once the relay ended
  std::thread Holder;

  StartedRelay(std::string U, std::string I, std::string S = "127.0.0.1")
      : Url(std::move(U)), Id(std::move(I)), Key(NewTunnelKey()), Source(std::move(S)) {
    Holder = std::thread([this] { Final = Ask(Url, StartQuery(Id), Key, Source.c_str()); });
  }
  ~StartedRelay() {
    End();
    if (Holder.joinable()) Holder.join();
  }

  // The relay id from its "t" answer, asked until the relay runs (or 5 s passed).
  std::string WaitForId() {
    for (int i = 0; i < 100 && Port.empty(); ++i) {
      const std::string t = Ask(Url, "?a=t&id=" + Id, Key);
      if (t.starts_with("OK:")) Port = t.substr(3, t.find('\n') - 3);
      else std::this_thread::sleep_for(50ms);
    }
    return Port;
  }
  // "x" with the relay's key; its answer.
  std::string End() {
    const std::string answer = Port.empty() ? "" : Ask(Url, "?a=x&port=" + Port, Key);
    Port.clear();
    return answer;
  }
};

class RelayGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    VL_REQUIRE_TEST_SERVER();
    VL_NEEDS(!Env("VL_WEB_LIMITED_URL").empty(), "no web server: run scripts/test-web.sh start and source its env");
  }
};

// Knowing the ids is not enough: every command of another key is refused and
// leaves the relay as it was; an id followed by a line break is no id.
TEST_F(RelayGuards, RelayServesOnlyItsKey) {
  StartedRelay relay(Env("VL_WEB_URL"), UniqueId(101));
  const std::string port = relay.WaitForId();
  ASSERT_FALSE(port.empty()) << relay.Final;
  const std::string upper = StringToAnsi(UpperCase(AnsiToString(relay.Key)));
  for (const std::string& key : {std::string(), NewTunnelKey(), relay.Key.substr(1) + "0", upper}) {
    for (const char* command : {"l", "s", "x"})
      EXPECT_TRUE(Ask(relay.Url, std::string("?a=") + command + "&port=" + port, key).starts_with("ER:"))
          << command << " with key '" << key << "'";
    EXPECT_TRUE(Ask(relay.Url, "?a=t&id=" + relay.Id, key).starts_with("ER:")) << key;
  }
  EXPECT_EQ(Ask(relay.Url, "?a=t&id=" + relay.Id + "%0A", relay.Key), "ER:Invalid connection id");
  EXPECT_EQ(Ask(relay.Url, "?a=l&port=" + port, relay.Key), "OK:");
  EXPECT_EQ(relay.End(), "OK:");
}

// The limited relay admits VL_WEB_LIMITED_MAX_PER_CLIENT relays from one
// address and VL_WEB_LIMITED_MAX_RELAYS in all; a relay that ended frees its
// slot. A relay whose client never sends a request gives its worker back
// after VL_WEB_LIMITED_START_WAIT seconds, not after the lease. (One test:
// the cases share the limited relay's slots.)
TEST_F(RelayGuards, RelaysAreBoundedAndAnUnclaimedOneEndsSoon) {
  const std::string url = Env("VL_WEB_LIMITED_URL");
  const int perClient = std::stoi(Env("VL_WEB_LIMITED_MAX_PER_CLIENT"));
  const int total = std::stoi(Env("VL_WEB_LIMITED_MAX_RELAYS"));
  ASSERT_LT(perClient, total);
  std::vector<std::unique_ptr<StartedRelay>> relays;
  const auto start = [&](const char* source) {
    relays.push_back(std::make_unique<StartedRelay>(url, UniqueId(200 + static_cast<int>(relays.size())), source));
    return !relays.back()->WaitForId().empty();
  };
  for (int i = 0; i < perClient; ++i) ASSERT_TRUE(start("127.0.0.1"));
  EXPECT_EQ(Ask(url, StartQuery(UniqueId(300)), NewTunnelKey()), "ER:Too many relays for this client");
  for (int i = perClient; i < total; ++i) ASSERT_TRUE(start("127.0.0.2"));
  EXPECT_EQ(Ask(url, StartQuery(UniqueId(301)), NewTunnelKey(), "127.0.0.3"), "ER:The relay is busy");

  EXPECT_EQ(relays[0]->End(), "OK:");
  relays[0].reset();
  ASSERT_TRUE(start("127.0.0.1"));
  relays.clear();

  const auto began = std::chrono::steady_clock::now();
  StartedRelay unclaimed(url, UniqueId(400));
  unclaimed.Holder.join();
  EXPECT_EQ(unclaimed.Final, "OK:");
  EXPECT_LT(std::chrono::steady_clock::now() - began,
            std::chrono::seconds(std::stoi(Env("VL_WEB_LIMITED_START_WAIT")) + 4));
}

}  // namespace
}  // namespace vl
