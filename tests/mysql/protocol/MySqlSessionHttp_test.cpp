// The session through the HTTP tunnel: the relay script under nginx and
// php-fpm (scripts/test-web.sh) in front of the MariaDB test server. Large
// values both ways, write requests as the web server logged them, leases and
// a killed client, refused targets, a web server that is down, a killed
// server connection, HTTPS with certificate checks, the proxy with Basic
// authentication.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "mysql/protocol/SessionHelpers.h"
#include "transport/CRVioHttp.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::Env;
using test::Query;
using test::RunAll;
using test::Scalar;

// The options a session points to live as long as the session.
struct HttpSession {
  THttpOptions Options;
  TMySqlSession Session;
};

std::unique_ptr<THttpOptions> Tunnel(const std::string& url = Env("VL_WEB_URL")) {
  auto o = std::make_unique<THttpOptions>();
  o->FEnabled = true;
  o->FUrl = S(url);
  return o;
}

std::unique_ptr<HttpSession> OpenHttp(const THttpOptions& options, int port = std::stoi(Env("VL_MYSQL_PORT")),
                                      const std::string& host = Env("VL_MYSQL_HOST")) {
  auto h = std::make_unique<HttpSession>();
  h->Options.Assign(options);
  h->Session.SetHttpOptions(&h->Options);
  h->Session.Connect(S(host), S(Env("VL_MYSQL_USER")), S(Env("VL_MYSQL_PASSWORD")), u"test", port, u"", 0);
  return h;
}

// The web server's access log lines ("METHOD URI LENGTH STATUS") that contain Part.
std::vector<std::string> LogLines(const std::string& Part) {
  std::ifstream in(Env("VL_WEB_ACCESS_LOG"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.find(Part) != std::string::npos) lines.push_back(line);
  return lines;
}

std::string RelayPart(const HttpSession& h) {
  return "port=" + std::to_string(dynamic_cast<TCRVioHttp&>(*h.Session.net->vio()).PortID()) + " ";
}

// Message and code of a failed connect.
std::pair<std::int32_t, std::string> ConnectFailure(const THttpOptions& options, int port) {
  try {
    OpenHttp(options, port);
  } catch (const EMySqlException& e) {
    return {e.ErrorCode(), e.what()};
  }
  return {0, ""};
}

bool ThreadAlive(TMySqlSession& observer, std::uint32_t id) {
  return Scalar(observer, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(id)) == "1";
}

class SessionHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    VL_REQUIRE_TEST_SERVER();
    VL_NEEDS(!Env("VL_WEB_URL").empty(), "no web server: run scripts/test-web.sh start and source its env");
  }
};

TEST_F(SessionHttp, LargeValuesAndWriteRequests) {
  auto h = OpenHttp(*Tunnel());
  EXPECT_NE(h->Session.hostInfo.find(u" via HTTP"), String::npos);
  const std::string big = Scalar(h->Session, "SELECT REPEAT('x', 20000000)");
  EXPECT_EQ(big.size(), 20000000u);
  EXPECT_EQ(big.find_first_not_of('x'), std::string::npos);

  RunAll(h->Session, "CREATE TEMPORARY TABLE http_big (b LONGBLOB)");
  const std::string head = "INSERT INTO http_big VALUES ('", tail = "')";
  // 4 bytes of packet header and 1 of command: 5,000,000 bytes on the stream.
  const std::string sql = head + std::string(5000000 - 5 - head.size() - tail.size(), 'y') + tail;
  const auto before = LogLines("POST").size();
  RunAll(h->Session, sql);
  const auto posts = LogLines("POST");
  std::vector<std::string> sizes;
  for (auto i = before; i < posts.size(); ++i)
    if (posts[i].find(RelayPart(*h)) != std::string::npos) {
      std::istringstream fields(posts[i]);
      std::string method, uri, length;
      fields >> method >> uri >> length;
      sizes.push_back(length);
    }
  // The packet goes to the stream in one write, which leaves in 2 MiB requests.
  EXPECT_EQ(sizes, (std::vector<std::string>{"2097152", "2097152", "805696"}));
  EXPECT_EQ(Scalar(h->Session, "SELECT LENGTH(b) FROM http_big"), std::to_string(sql.size() - head.size() - tail.size()));
  test::ExpectBigValueRoundTrip(h->Session, "big_http");
}

TEST_F(SessionHttp, IdleConnectionSendsLeases) {
  auto h = OpenHttp(*Tunnel());
  auto& vio = dynamic_cast<TCRVioHttp&>(*h->Session.net->vio());
  const int interval = vio.ScriptNotificationTime();
  EXPECT_EQ(interval, LeaseInterval(std::stoi(Env("VL_WEB_LEASE")), vio.GetReceiveTimeout()));
  const auto before = LogLines("a=l&" + RelayPart(*h)).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(interval * 2 + interval / 2));
  EXPECT_GE(LogLines("a=l&" + RelayPart(*h)).size() - before, 2u);
  EXPECT_EQ(Scalar(h->Session, "SELECT 1"), "1");  // the relay is still there
}

// A client killed without a word: its relay ends after the lease period and
// the server connection with it.
TEST_F(SessionHttp, KilledClientsRelayEndsWithinTheLease) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    std::uint32_t id = 0;
    try {
      id = OpenHttp(*Tunnel()).release()->Session.threadId;
    } catch (...) {
    }
    (void)!::write(pipeFds[1], &id, sizeof id);
    ::pause();
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::uint32_t id = 0;
  ASSERT_EQ(::read(pipeFds[0], &id, sizeof id), static_cast<ssize_t>(sizeof id));
  ::close(pipeFds[0]);
  ASSERT_NE(id, 0u);
  auto observer = OpenHttp(*Tunnel());
  EXPECT_TRUE(ThreadAlive(observer->Session, id));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(Env("VL_WEB_LEASE")) + 4);
  while (ThreadAlive(observer->Session, id) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(250ms);
  EXPECT_FALSE(ThreadAlive(observer->Session, id));
}

TEST_F(SessionHttp, RefusedTargetsAndAbsentWebServer) {
  const auto [code, message] = ConnectFailure(*Tunnel(), 3306);
  EXPECT_EQ(code, CR_CONN_HOST_ERROR);
  EXPECT_NE(message.find("The relay does not connect to '127.0.0.1:3306'"), std::string::npos) << message;

  const auto [code2, message2] = ConnectFailure(*Tunnel("http://127.0.0.1:1/relay.php"), std::stoi(Env("VL_MYSQL_PORT")));
  EXPECT_EQ(code2, CR_CONN_HOST_ERROR);
  EXPECT_EQ(message2, "Cannot establish HTTP connection");
}

TEST_F(SessionHttp, SslOverHttpIsRefusedBeforeSending) {
  auto h = std::make_unique<HttpSession>();
  h->Options.Assign(*Tunnel());
  h->Session.SetHttpOptions(&h->Options);
  h->Session.protocolType = MYSQL_PROTOCOL_SSL;
  // A host name of its own: the web server's log must never see it.
  try {
    h->Session.Connect(u"ssl-over-http.invalid", S(Env("VL_MYSQL_USER")), S(Env("VL_MYSQL_PASSWORD")), u"test",
                       std::stoi(Env("VL_MYSQL_PORT")), u"", 0);
    ADD_FAILURE();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_SSL_CONNECTION_ERROR);
  }
  EXPECT_TRUE(LogLines("s=ssl-over-http.invalid").empty());
}

TEST_F(SessionHttp, KilledServerConnectionIsLost) {
  auto h = OpenHttp(*Tunnel());
  auto killer = OpenHttp(*Tunnel());
  h->Session.SendQuery("SELECT SLEEP(20)");
  std::this_thread::sleep_for(300ms);
  RunAll(killer->Session, "KILL CONNECTION " + std::to_string(h->Session.threadId));
  const auto start = std::chrono::steady_clock::now();
  try {
    h->Session.ReadQueryResult();
    ADD_FAILURE() << "the killed query answered";
  } catch (const EMySqlException& e) {
    EXPECT_TRUE(e.ErrorCode() == CR_SERVER_LOST || e.ErrorCode() == 1927) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// HTTPS: the web server's certificate is checked against the system's
// authorities (SSL_CERT_FILE names the test CA) unless trusted outright.
TEST_F(SessionHttp, HttpsVerifiesTheWebServer) {
  const int port = std::stoi(Env("VL_MYSQL_PORT"));
  ::unsetenv("SSL_CERT_FILE");
  const auto [code, message] = ConnectFailure(*Tunnel(Env("VL_WEB_HTTPS_URL")), port);
  EXPECT_EQ(code, CR_CONN_HOST_ERROR) << message;

  auto trusted = Tunnel(Env("VL_WEB_HTTPS_URL"));
  trusted->FTrustServerCertificate = true;
  EXPECT_EQ(Scalar(OpenHttp(*trusted)->Session, "SELECT 2"), "2");

  ::setenv("SSL_CERT_FILE", Env("VL_WEB_CA").c_str(), 1);
  EXPECT_EQ(Scalar(OpenHttp(*Tunnel(Env("VL_WEB_HTTPS_URL")))->Session, "SELECT 3"), "3");
  ::unsetenv("SSL_CERT_FILE");
}

TEST_F(SessionHttp, ThroughTheProxy) {
  for (const std::string& url : {Env("VL_WEB_URL"), Env("VL_WEB_HTTPS_URL")}) {
    auto o = Tunnel(url);
    o->FTrustServerCertificate = true;
    o->FProxyOptions->FHostname = S(Env("VL_PROXY_HOST"));
    o->FProxyOptions->FPort = std::stoi(Env("VL_PROXY_PORT"));
    o->FProxyOptions->FUsername = S(Env("VL_PROXY_USER"));
    o->FProxyOptions->FPassword = S(Env("VL_PROXY_PASSWORD"));
    EXPECT_EQ(Scalar(OpenHttp(*o)->Session, "SELECT 4"), "4") << url;
    o->FProxyOptions->FPassword = u"wrong";
    const auto [code, message] = ConnectFailure(*o, std::stoi(Env("VL_MYSQL_PORT")));
    EXPECT_EQ(code, CR_CONN_HOST_ERROR);
    // tinyproxy refuses with 401 where 407 is the rule; either is the proxy's word.
    EXPECT_TRUE(message.starts_with("407 ") || message.starts_with("401 ")) << message;
  }
}

// The relay refuses a second relay for a connection id whose relay is alive.
TEST_F(SessionHttp, RelayRefusesALiveDuplicateId) {
  const String start = S(Env("VL_WEB_URL") + "?a=c&s=" + Env("VL_MYSQL_HOST") + "&p=" + Env("VL_MYSQL_PORT") +
                         "&id=4242_" + std::to_string(::getpid() % 1000000) + "&port=0");
  const AnsiString key = NewTunnelKey();
  TCRHttpWebRequest first(start);
  first.FHeaders.Add(TunnelKeyHeader, key);
  std::thread holder([&first] {
    try {
      first.GetResponse();
    } catch (const Exception&) {
    }
  });
  std::this_thread::sleep_for(500ms);
  TCRHttpWebRequest second(start);
  second.FHeaders.Add(TunnelKeyHeader, NewTunnelKey());
  auto response = second.GetResponse();
  std::uint8_t body[64];
  const int n = response->ReadBuffer(body, 0, sizeof body);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(body), n), "ER:Connection id is in use");
  first.Abort();
  holder.join();
}

}  // namespace
}  // namespace vl
