// The monitor client against versalume-monitor: identifiers shared by start
// and end across threads, reconnect pacing, the start-up message on every new
// connection, a full ring and a bounded shutdown when the monitor stalls.
#include "monitor/DBMonitorClient.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <thread>

#include "monitor/MonitorReceiver.h"

namespace vl {
namespace {

using test::JsonField;
using test::TMonitorReceiver;
using Clock = std::chrono::steady_clock;

TDBMonitorOptions OptionsFor(int Port, int SendTimeout = DefaultSendTimeout) {
  TDBMonitorOptions o;
  o.Host = u"127.0.0.1";
  o.Port = Port;
  o.ReconnectTimeout = 200;
  o.SendTimeout = SendTimeout;
  return o;
}

std::size_t CountKind(const std::vector<std::string>& Lines, const std::string& Kind) {
  std::size_t n = 0;
  for (const std::string& l : Lines) n += JsonField(l, "kind") == Kind;
  return n;
}

// A port nothing listens on (bound once, then released).
int FreePort() {
  const int sd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(sd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(sd);
  return ntohs(addr.sin_port);
}

TEST(DBMonitorClient, EveryThreadsPairsShareOneIdAndErrorsEndTheirOwnThreadsEvent) {
  TMonitorReceiver receiver;
  ASSERT_NE(receiver.Port(), 0);
  constexpr int kThreads = 8, kEvents = 40;
  {
    TDBMonitor monitor;
    monitor.SetCaption(u"Test");
    monitor.SetOptions(OptionsFor(receiver.Port()));
    monitor.Startup();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&monitor, t] {
        for (int i = 0; i < kEvents; ++i) {
          TMonitorEvent event;
          event.EventType = ET_EXECUTE;
          event.SQL = S("thread " + std::to_string(t) + " op " + std::to_string(i));
          monitor.SendEventStart(event);
          std::this_thread::sleep_for(std::chrono::microseconds(300));  // the statement runs
          if (i % 4 == 0) {
            // An error knows no identifier: it ends this thread's last event.
            TMonitorEvent error;
            error.Failed = true;
            error.ErrorText = S("thread " + std::to_string(t));
            monitor.SendEventEnd(error);
          } else {
            monitor.SendEventEnd(event);
          }
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  const auto lines = receiver.WaitFor([](const auto& l) { return CountKind(l, "execute") == kThreads * kEvents; });
  ASSERT_EQ(CountKind(lines, "execute"), std::size_t(kThreads * kEvents));
  EXPECT_EQ(JsonField(lines.front(), "kind"), "startup");
  std::map<std::string, int> ids;
  for (const std::string& line : lines) {
    if (JsonField(line, "kind") != "execute") continue;
    EXPECT_EQ(JsonField(line, "paired"), "true") << line;
    EXPECT_TRUE(ids.emplace(JsonField(line, "id"), 0).second) << "id used twice: " << line;
    if (JsonField(line, "failed") == "true") {
      const std::string sql = JsonField(line, "sql");
      EXPECT_EQ(sql.substr(0, sql.find(" op ")), JsonField(line, "error")) << line;
    }
  }
}

TEST(DBMonitorClient, AfterAFailedConnectNoAttemptIsMadeUntilTheReconnectTimeOut) {
  const int port = FreePort();
  TSocketMessagePacker packer;
  packer.FHost = u"127.0.0.1";
  packer.FPort = port;
  packer.FReconnectTimeout = 2000;
  // The failure is marked somewhere between these two instants (a loaded
  // machine can make the attempt itself slow).
  const auto attempted = Clock::now();
  EXPECT_FALSE(packer.Open());
  const auto failed = Clock::now();
  TMonitorReceiver receiver({"--json"}, port);
  ASSERT_EQ(receiver.Port(), port);
  if (Clock::now() - attempted < std::chrono::milliseconds(1900)) {
    EXPECT_FALSE(packer.Open()) << "tried again within the reconnect time-out";
  }
  std::this_thread::sleep_until(failed + std::chrono::milliseconds(2050));
  EXPECT_TRUE(packer.Open());
}

TEST(DBMonitorClient, ARestartedMonitorGetsTheStartupMessageFirstAgain) {
  const int port = FreePort();
  TDBMonitor monitor;
  monitor.SetCaption(u"Test");
  monitor.SetOptions(OptionsFor(port));
  TMonitorEvent event;
  event.Description = u"one";
  {
    TMonitorReceiver first({"--json"}, port);
    ASSERT_EQ(first.Port(), port);
    monitor.Startup();
    monitor.SendEvent(event);
    const auto lines = first.WaitFor([](const auto& l) { return CountKind(l, "misc") == 1; });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(JsonField(lines[0], "kind"), "startup");
  }
  TMonitorReceiver second({"--json"}, port);
  ASSERT_EQ(second.Port(), port);
  // Sent until one arrives: a message written into the dead connection
  // before the client notices it is lost, as any in flight would be.
  std::vector<std::string> lines;
  for (int i = 0; i < 20 && lines.empty(); ++i) {
    event.EventID = 0;
    monitor.SendEvent(event);
    lines = second.WaitFor([](const auto& l) { return !l.empty(); }, 300);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(JsonField(lines[0], "kind"), "startup");
  EXPECT_NE(JsonField(lines[0], "description").find("Test monitoring is started"), std::string::npos);
}

// A message big enough to fill every socket buffer on the way, so the send
// thread blocks on it.
std::shared_ptr<TMonitorMessage> HugeMessage() {
  auto msg = std::make_shared<TEventStartMessage>();
  msg->SQL.assign(24u << 20, u'x');
  return msg;
}

// A monitor that stops reading still accepts connections: reconnecting at
// once would stall the next connection too, so a send that timed out counts
// as a failed connect.
TEST(DBMonitorClient, AfterASendTimedOutNoConnectIsMadeUntilTheReconnectTimeOut) {
  TMonitorReceiver receiver({"--stall"});
  ASSERT_NE(receiver.Port(), 0);
  TSocketMessagePacker packer;
  packer.FHost = u"127.0.0.1";
  packer.FPort = receiver.Port();
  packer.FSendTimeout = 200;
  packer.FReconnectTimeout = 2000;
  ASSERT_TRUE(packer.Open());
  const auto sent = Clock::now();
  packer.WriteMessage(*HugeMessage());
  EXPECT_FALSE(packer.IsActive());
  if (Clock::now() - sent < std::chrono::milliseconds(1900)) {
    EXPECT_FALSE(packer.Open()) << "reconnected to the stalled monitor within the reconnect time-out";
  }
  std::this_thread::sleep_until(Clock::now() + std::chrono::milliseconds(2050));
  EXPECT_TRUE(packer.Open());
}

TEST(DBMonitorClient, WhileTheMonitorStallsTheRingHoldsAThousandMessagesAndDropsTheRest) {
  TMonitorReceiver receiver({"--stall"});
  ASSERT_NE(receiver.Port(), 0);
  TDBMonitor monitor;
  monitor.SetOptions(OptionsFor(receiver.Port(), 2000));
  ASSERT_TRUE(monitor.AddEvent(HugeMessage()));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the send thread is now blocked on it
  // The blocked message keeps its slot; 999 more fill the ring.
  int accepted = 0;
  while (accepted < 2000 && monitor.AddEvent(std::make_shared<TEventMessage>())) ++accepted;
  EXPECT_EQ(accepted, EventCacheSize - 2);
}

TEST(DBMonitorClient, ASendBlockedByAStalledMonitorGivesUpAfterTheSendTimeOutInMilliseconds) {
  TMonitorReceiver receiver({"--stall"});
  ASSERT_NE(receiver.Port(), 0);
  TDBMonitor monitor;
  monitor.SetOptions(OptionsFor(receiver.Port(), 300));
  ASSERT_TRUE(monitor.AddEvent(HugeMessage()));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The huge message was dropped and the thread takes messages again: what
  // fills the ring now is drained into a new connection's buffers.
  auto fill = [&monitor] {
    int accepted = 0;
    while (monitor.AddEvent(std::make_shared<TEventMessage>())) ++accepted;
    return accepted;
  };
  fill();
  // On a loaded machine the huge message may take a while to encode; a send
  // that never timed out would leave the ring full for good.
  int accepted = 0;
  for (int i = 0; i < 50 && accepted == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    accepted = fill();
  }
  EXPECT_GT(accepted, 0);
}

TEST(DBMonitorClient, ShutdownEndsWithinAboutTheSendTimeOutWhenTheMonitorStalls) {
  TMonitorReceiver receiver({"--stall"});
  ASSERT_NE(receiver.Port(), 0);
  auto monitor = std::make_unique<TDBMonitor>();
  monitor->SetOptions(OptionsFor(receiver.Port(), 1000));
  monitor->Startup();
  monitor->AddEvent(HugeMessage());
  for (int i = 0; i < 500; ++i) monitor->AddEvent(std::make_shared<TEventMessage>());
  monitor->Finish();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = Clock::now();
  monitor.reset();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_LT(ms, 2500);  // the send time-out, and a margin for a loaded machine
}

TEST(DBMonitorClient, ShutdownIsQuickWhenNoMonitorListens) {
  auto monitor = std::make_unique<TDBMonitor>();
  monitor->SetOptions(OptionsFor(FreePort()));
  monitor->Startup();
  for (int i = 0; i < 100; ++i) monitor->AddEvent(std::make_shared<TEventMessage>());
  const auto start = Clock::now();
  monitor.reset();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 500);
}

}  // namespace
}  // namespace vl
