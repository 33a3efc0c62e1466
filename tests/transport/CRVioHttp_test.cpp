// The HTTP tunnel stream against a scripted relay: the test answer and the
// lease arithmetic, 2 MiB write requests, kept read answers, "ER:" texts,
// busy answers retried only for the commands that may be repeated, the lease
// timer, and malformed answers.
#include "transport/CRVioHttp.h"

#include <gtest/gtest.h>

#include <map>

#include "transport/FakeHttpPeer.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeHttpPeer;
using test::SeenRequest;
using test::Send;

// Surrounding spaces are trimmed and a path ending in ".php", in any case, is kept as it stands;
// any other path gets a trailing slash unless it already has one.
TEST(CRVioHttpParts, ScriptUrls) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {{u" http://h/relay.php ", u"http://h/relay.php"},
                                                               {u"http://h/relay.PHP", u"http://h/relay.PHP"},
                                                               {u"http://h/tunnel", u"http://h/tunnel/"},
                                                               {u"http://h/tunnel/", u"http://h/tunnel/"}};
  for (auto [in, out] : cases) EXPECT_EQ(ScriptUrl(in), out);
}

TEST(CRVioHttpParts, LeaseIntervals) {
  struct Case {
    int Lease, Receive, Expected;
  };
  // Where the lease is longer than the receive time-out, the interval is their difference in
  // milliseconds: 100 and 30 give 70000. A result under one second becomes 1000, as for leases 1
  // and 0. A value past the int range is capped at 2147483647.
  const Case cases[] = {{60, 30, 30000}, {100, 30, 70000}, {1, 30, 1000}, {0, 30, 1000}, {20, 0, 13000},
                        {2147483, 1, 2147482000}, {2147483647, 1, 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(LeaseInterval(c.Lease, c.Receive), c.Expected) << c.Lease << "/" << c.Receive;
}

// The test answer is the port id on one line and the lease seconds on the next. Spaces and CR are
// trimmed. Anything other than two decimal lines that fit an int raises HttpException, as "4260"
// with no line break or "2147483648" just past the int range show.
TEST(CRVioHttpParts, TestAnswers) {
  const TRelayLease l = ParseTestAnswer(" 42 \r\n60\n");
  EXPECT_EQ(l.PortID, 42);
  EXPECT_EQ(l.LeaseSeconds, 60);
  EXPECT_EQ(ParseTestAnswer("7\n90").LeaseSeconds, 90);
  EXPECT_EQ(ParseTestAnswer("2147483647\n60\n").PortID, 2147483647);
  for (const char* bad : {"", "42\n", "4260", "x\n60\n", "42\n6x\n", "1\n99999999999\n", "2147483648\n60\n"})
    EXPECT_THROW(ParseTestAnswer(bad), HttpException) << bad;
}

// The first three bytes are the flag and the second argument is the rest of the answer. "OK:" in
// any case means no error. "ER:" yields its text, or a fixed text when that is empty. Any other
// flag is reported whole, flag and rest joined.
TEST(CRVioHttpParts, AnswerFlags) {
  EXPECT_EQ(ScriptAnswerError("OK:", ""), u"");
  EXPECT_EQ(ScriptAnswerError("ok:", ""), u"");
  EXPECT_EQ(ScriptAnswerError("ER:", "no such relay"), u"no such relay");
  EXPECT_EQ(ScriptAnswerError("ER:", ""), u"HTTP script reported error");
  EXPECT_EQ(ScriptAnswerError("<ht", "ml>"), u"HTTP script unknown error: <html>");
}

// Two ids made in a row must differ and carry an underscore.
TEST(CRVioHttpParts, ConnectionIdsDiffer) {
  const AnsiString a = NewConnectionId(), b = NewConnectionId();
  EXPECT_NE(a, b);
  EXPECT_NE(a.find('_'), std::string::npos);
}

// A relay as the script would be: "c" stays unanswered until the client hangs
// up; "t" gives relay id 7 and the lease; "w" collects the bytes, "r" answers
// them back. Answers can be replaced per command for a test.
class FakeRelay {
 public:
  // Every request the peer receives goes to Serve together with its socket, so all relay behaviour
  // lives in Serve and in the Custom table.
  FakeRelay()
      : Peer([this](int fd, const SeenRequest& r) { Serve(fd, r); }) {}

  // The command is the single character after the first "a=" in the target. A target without "a="
  // gives an empty command, which gets the default "OK:" answer.
  std::string Command(const SeenRequest& r) {
    const auto a = r.Target.find("a=");
    return a == std::string::npos ? std::string() : r.Target.substr(a + 2, 1);
  }

  // The custom handler is copied under the lock and run outside it, so a handler never holds Lock
  // while it answers. An empty custom answer sends nothing and leaves the request unanswered.
  void Serve(int fd, const SeenRequest& r) {
    const std::string c = Command(r);
    std::function<std::string(const SeenRequest&)> custom;
    {
      std::lock_guard lock(Lock);
      if (Custom.count(c)) custom = Custom[c];
    }
    if (custom) {
      const std::string answer = custom(r);
      if (!answer.empty()) Send(fd, answer);
      return;
    }
    // The start request is held open until the client hangs up, which stands for a relay that runs
    // as long as the tunnel does.
    if (c == "c") {
      test::WaitForHangUp(fd);
    } else if (c == "t") {
      Send(fd, Answer("OK:7\n" + std::to_string(LeaseSeconds) + "\n"));
    } else if (c == "w") {
      std::lock_guard lock(Lock);
      Echo += r.Body;
      Send(fd, Answer("OK:"));
    } else if (c == "r") {
      std::string data;
      {
        std::lock_guard lock(Lock);
        // Swapping empties Echo, so each read gets only the bytes written since the previous read.
        data.swap(Echo);
      }
      Send(fd, Answer("OK:" + data));
    } else {
      Send(fd, Answer("OK:"));
    }
  }

  void Replace(const std::string& Cmd, std::function<std::string(const SeenRequest&)> F) {
    std::lock_guard lock(Lock);
    Custom[Cmd] = std::move(F);
  }

  // This fills and returns the relay's own member, so the reference stays valid for the relay's
  // lifetime.
  const THttpOptions& Options() {
    FOptions.FEnabled = true;
    FOptions.FUrl = AnsiToString(Peer.Url());
    return FOptions;
  }

  THttpOptions FOptions;

  std::mutex Lock;
  std::string Echo;
  int LeaseSeconds = 60;
  std::map<std::string, std::function<std::string(const SeenRequest&)>> Custom;
  // Members are destroyed in reverse order, so Peer, declared last, goes first and stops calling
  // Serve before Lock, Echo and Custom are destroyed.
  FakeHttpPeer Peer;
};

TEST(CRVioHttp, ConnectWritesInChunksAndReadsBack) {
  FakeRelay relay;
  TCRVioHttp vio(relay.Options(), u"db.local", 3307, ivIPv4);
  // The test request carries host, port and a connection id. The start request below must carry
  // the same id.
  EXPECT_TRUE(vio.TestUrl().starts_with(AnsiToString(relay.Peer.Url() + "?a=t&s=db.local&p=3307&id=")));
  vio.Connect();
  EXPECT_TRUE(vio.GetConnected());
  EXPECT_EQ(vio.PortID(), 7);
  EXPECT_EQ(vio.ScriptNotificationTime(), 30000);
  const auto tests = relay.Peer.Requests("a=t");
  ASSERT_FALSE(tests.empty());
  EXPECT_TRUE(tests[0].Target.ends_with("&port=0"));
  const auto connects = relay.Peer.WaitForRequests("a=c", 1);
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].Target.substr(connects[0].Target.find("id=")),
            tests[0].Target.substr(tests[0].Target.find("id=")));

  std::vector<std::uint8_t> data(5000000);
  // The pattern i*7, truncated to a byte, makes a misordered or shifted chunk show up in the
  // comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(vio.Write(data.data(), 0, static_cast<int>(data.size())), 5000000);
  std::vector<std::size_t> sizes;
  for (const auto& w : relay.Peer.Requests("a=w")) {
    sizes.push_back(w.Body.size());
    EXPECT_EQ(w.Method, "POST");
    EXPECT_TRUE(w.Target.ends_with("?a=w&port=7"));
    EXPECT_TRUE(w.HasHeader("Content-Type: application/octet-stream"));
  }
  // 5000000 is 2 x 2097152 + 805696: two full 2 MiB requests and the remainder.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2097152, 2097152, 805696}));

  // Read back in small pieces: one read request, its answer kept.
  std::vector<std::uint8_t> back(data.size());
  EXPECT_EQ(vio.Read(back.data(), 0, static_cast<int>(back.size())), 5000000);
  EXPECT_EQ(back, data);
  // The fake relay returns all of Echo in one answer, so the whole 5000000 bytes come from this
  // single request.
  EXPECT_EQ(relay.Peer.Requests("a=r").size(), 1u);

  vio.Close();
  EXPECT_FALSE(vio.GetConnected());
  // Close sends exactly one "x" request.
  EXPECT_EQ(relay.Peer.Requests("a=x").size(), 1u);
  vio.SetIPVersion(ivIPv6);  // allowed while closed
}

TEST(CRVioHttp, ErrorAnswerOfAReadIsTheLastError) {
  FakeRelay relay;
  relay.Replace("r", [](const SeenRequest&) { return Answer("ER:MySQL closed the connection"); });
  TCRVioHttp vio(relay.Options(), u"db", 3306, ivIPv4);
  vio.Connect();
  // The IP version cannot change while the tunnel is open.
  EXPECT_THROW(vio.SetIPVersion(ivIPv6), HttpException);
  std::uint8_t b[4];
  // An "ER:" answer makes ReadNoWait return 0 and store the answer's text.
  EXPECT_EQ(vio.ReadNoWait(b, 0, 4), 0);
  EXPECT_EQ(vio.LastError(), u"MySQL closed the connection");
  EXPECT_FALSE(vio.GetConnected());  // a failed answer closes the tunnel
  EXPECT_EQ(relay.Peer.Requests("a=x").size(), 1u);
}

// A busy answer to a write is not repeated (the relay may have written the
// bytes already): the write fails. Idempotent commands are retried.
TEST(CRVioHttp, BusyAnswersRetriedOnlyForIdempotentCommands) {
  FakeRelay relay;
  std::atomic<int> tests{0};
  relay.Replace("t", [&](const SeenRequest&) {
    // The first two test requests get 503 and the third succeeds, so Connect makes three test
    // requests in all.
    return ++tests <= 2 ? Answer("", "503 Service Unavailable") : Answer("OK:7\n60\n");
  });
  relay.Replace("w", [](const SeenRequest&) { return Answer("", "504 Gateway Timeout"); });
  relay.Replace("r", [](const SeenRequest&) { return Answer("", "502 Bad Gateway"); });
  TCRVioHttp vio(relay.Options(), u"db", 3306, ivIPv4);
  vio.Connect();
  EXPECT_EQ(relay.Peer.Requests("a=t").size(), 3u);
  const std::uint8_t b[3] = {1, 2, 3};
  // The 504 answer makes Write return 0, with the status in LastError and no second "w" request.
  EXPECT_EQ(vio.Write(b, 0, 3), 0);
  EXPECT_NE(vio.LastError().find(u"504"), String::npos);
  EXPECT_EQ(relay.Peer.Requests("a=w").size(), 1u);
}

TEST(CRVioHttp, ReadIsNotRetried) {
  FakeRelay relay;
  relay.Replace("r", [](const SeenRequest&) { return Answer("", "503 Service Unavailable"); });
  TCRVioHttp vio(relay.Options(), u"db", 3306, ivIPv4);
  vio.Connect();
  std::uint8_t b[4];
  // A 503 to a read gets no second request.
  EXPECT_EQ(vio.ReadNoWait(b, 0, 4), 0);
  EXPECT_EQ(relay.Peer.Requests("a=r").size(), 1u);
}

TEST(CRVioHttp, MalformedTestAnswerFailsTheConnect) {
  FakeRelay relay;
  // "seven" is not a number, so parsing the test answer fails, and the connect gives the generic
  // message after its attempts.
  relay.Replace("t", [](const SeenRequest&) { return Answer("OK:seven\n"); });
  TCRVioHttp vio(relay.Options(), u"db", 3306, ivIPv4);
  vio.SetConnectionTimeout(1);
  try {
    vio.Connect();
    ADD_FAILURE();
  } catch (const HttpException& e) {
    EXPECT_EQ(e.Message(), u"Cannot establish HTTP connection");
  }
  EXPECT_EQ(relay.Peer.WaitForRequests("a=c", 3).size(), 3u);  // three attempts
  EXPECT_FALSE(vio.GetConnected());
}

// The relay answers its starting request at once with an error: that text
// is the connect error.
TEST(CRVioHttp, RelayStartErrorIsReported) {
  FakeRelay relay;
  // Both the start request and the test request fail; the start request's text is the one raised.
  relay.Replace("c", [](const SeenRequest&) { return Answer("ER:Host 'db' is not allowed"); });
  relay.Replace("t", [](const SeenRequest&) { return Answer("ER:No relay for this connection"); });
  TCRVioHttp vio(relay.Options(), u"db", 3306, ivIPv4);
  try {
    vio.Connect();
    ADD_FAILURE();
  } catch (const HttpException& e) {
    EXPECT_EQ(e.Message(), u"Host 'db' is not allowed");
  }
}

TEST(CRVioHttp, WebServerDown) {
  THttpOptions o;
  // Nothing listens on this port, so the failure is the same generic connect message.
  o.FUrl = u"http://127.0.0.1:" + IntToStr(test::ClosedPort()) + u"/relay.php";
  TCRVioHttp vio(o, u"db", 3306, ivIPv4);
  vio.SetConnectionTimeout(1);
  try {
    vio.Connect();
    ADD_FAILURE();
  } catch (const HttpException& e) {
    EXPECT_EQ(e.Message(), u"Cannot establish HTTP connection");
  }
}

// Lease 2 s, receive time-out 1 s: 2 x 1 is not below 2, so a lease request
// goes out after each second of idleness, and none while requests flow.
TEST(CRVioHttp, LeasesWhenIdle) {
  FakeRelay relay;
  relay.LeaseSeconds = 2;
  TCRVioHttp vio(relay.Options(), u"db", 3306, ivIPv4);
  vio.SetReceiveTimeout(1);
  vio.Connect();
  // 1000 is the interval the LeaseIntervals cases give for lease 2 with receive 1.
  EXPECT_EQ(vio.ScriptNotificationTime(), 1000);
  std::this_thread::sleep_for(2600ms);
  const auto leases = relay.Peer.Requests("a=l");
  // 2.6 s of idleness at one lease per second gives two or three, with room for timer jitter.
  EXPECT_GE(leases.size(), 2u);
  EXPECT_LE(leases.size(), 3u);
  for (const auto& l : leases) EXPECT_TRUE(l.Target.ends_with("?a=l&port=7"));

  // A failing lease is raised by the next request.
  relay.Replace("l", [](const SeenRequest&) { return Answer("ER:lease lost"); });
  // This waits long enough for at least one lease tick to get the failing answer; the write after
  // it returns 0 with the lease's text.
  std::this_thread::sleep_for(1300ms);
  const std::uint8_t b[1] = {1};
  EXPECT_EQ(vio.Write(b, 0, 1), 0);
  EXPECT_EQ(vio.LastError(), u"lease lost");
}

TEST(CRVioHttp, WaitForDataSelects) {
  FakeRelay relay;
  std::atomic<int> selects{0};
  // The first two selects answer "NO:" and the third "OK:". WaitForData(0) uses one select and
  // returns false. WaitForData(5) keeps asking until it gets "OK:", for three selects in total.
  relay.Replace("s", [&](const SeenRequest&) { return Answer(++selects < 3 ? "NO:" : "OK:"); });
  TCRVioHttp vio(relay.Options(), u"db", 3306, ivIPv4);
  vio.Connect();
  EXPECT_FALSE(vio.WaitForData(0));
  EXPECT_TRUE(vio.WaitForData(5));
  EXPECT_EQ(selects.load(), 3);
}

}  // namespace
}  // namespace vl
