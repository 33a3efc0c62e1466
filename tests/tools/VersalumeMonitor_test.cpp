// versalume-monitor as a program: clients that break the protocol are
// dropped while the others are served, the human-readable lines, and the
// summary it prints when stopped; what a hostile sender can make it hold or
// print.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "monitor/DBMonitorMessages.h"
#include "monitor/MonitorReceiver.h"

namespace vl {
namespace {

using test::TMonitorReceiver;

// A raw client connection to the receiver.
class TRawClient {
 public:
  explicit TRawClient(int Port) : FSd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(Port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(FSd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~TRawClient() { ::close(FSd); }
  void Send(const Bytes& Data) { EXPECT_EQ(::send(FSd, Data.data(), Data.size(), MSG_NOSIGNAL), ssize_t(Data.size())); }
  // Whether the receiver closed this connection within Ms milliseconds.
  bool ClosedWithin(int Ms) {
    pollfd p{FSd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, Ms) == 1 && ::recv(FSd, &c, 1, 0) == 0;
  }

 private:
  int FSd;
};

Bytes Event(std::int32_t Pid, const char* Description) {
  TEventMessage m;
  m.ProcessId = Pid;
  m.EventType = ET_MISC;
  m.Description = S(Description);
  return EncodeMonitorMessage(m);
}

TEST(VersalumeMonitor, ABrokenClientIsDroppedAndTheOthersAreStillServed) {
  TMonitorReceiver receiver(std::vector<std::string>{});
  ASSERT_NE(receiver.Port(), 0);
  TRawClient good(receiver.Port());
  struct Case {
    const char* Name;
    Bytes Data;
  } hostile[] = {
      {"unknown type", {0, 0, 0, 3, 0, 0, 0, 1}},
      {"absurd text length", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 16, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"negative count",
       {0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF,
        0xFF, 0xFF}},
  };
  for (const Case& c : hostile) {
    TRawClient bad(receiver.Port());
    bad.Send(c.Data);
  }
  // Half a message, then the rest in a second write.
  const Bytes whole = Event(42, "still here");
  good.Send(Bytes(whole.begin(), whole.begin() + 7));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  good.Send(Bytes(whole.begin() + 7, whole.end()));
  good.Send({0, 0, 0, 6});  // a ping prints nothing
  good.Send(Event(42, "twice"));
  const auto lines = receiver.WaitFor([](const auto& l) { return l.size() >= 2; });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[42] MISC still here"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("[42] MISC twice"), std::string::npos) << lines[1];
  const std::string err = receiver.Stop();
  EXPECT_NE(err.find("Unknown monitor message type 3"), std::string::npos) << err;
  EXPECT_NE(err.find("exceeds the limit"), std::string::npos) << err;
  EXPECT_NE(err.find("Negative length -1"), std::string::npos) << err;
  EXPECT_NE(err.find("misc: 2"), std::string::npos) << err;
}

TEST(VersalumeMonitor, PairsStartAndEndIntoOneLineAndSummarisesTheSlowest) {
  TMonitorReceiver receiver(std::vector<std::string>{});
  ASSERT_NE(receiver.Port(), 0);
  TRawClient client(receiver.Port());
  auto execute = [&client](std::int32_t Id, const char* SQL, std::uint32_t Ms, bool Failed) {
    TEventStartMessage start;
    start.ProcessId = 7;
    start.EventType = ET_EXECUTE;
    start.EventID = Id;
    start.StartTime = 0xFFFFFFF0;  // the tick counter wraps in between
    start.SQL = S(SQL);
    start.Params = {{u"p", u"Integer", u"IN", u"1"}};
    TEventEndMessage end;
    end.ProcessId = 7;
    end.EventType = ET_EXECUTE;
    end.EventID = Id;
    end.EndTime = start.StartTime + Ms;
    end.Failed = Failed;
    end.ErrorText = Failed ? u"went wrong" : u"";
    client.Send(EncodeMonitorMessage(start));
    client.Send(EncodeMonitorMessage(end));
  };
  execute(1, "SELECT\r\nfast", 2, false);
  execute(2, "SELECT slow", 900, true);
  TEventEndMessage orphan;
  orphan.ProcessId = 7;
  orphan.EventID = 99;
  orphan.Description = u"Error: alone";
  client.Send(EncodeMonitorMessage(orphan));
  const auto lines = receiver.WaitFor([](const auto& l) { return l.size() >= 3; });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("[7] #1 EXECUTE 2 ms SELECT\\r\\nfast  :p(Integer,IN)=1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("[7] #2 EXECUTE 900 ms SELECT slow  :p(Integer,IN)=1  FAILED: went wrong"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("[7] #99 MISC (no start) Error: alone"), std::string::npos) << lines[2];
  const std::string err = receiver.Stop();
  EXPECT_NE(err.find("execute: 2"), std::string::npos) << err;
  EXPECT_NE(err.find("failed: 1"), std::string::npos) << err;
  EXPECT_LT(err.find("900 ms [7] SELECT slow"), err.find("2 ms [7] SELECT\\r\\nfast")) << err;
}

// Text a sender controls cannot begin a line or reach the terminal: control
// characters and the backslash come out escaped, one line per event.
TEST(VersalumeMonitor, ControlCharactersAreEscaped) {
  TMonitorReceiver receiver(std::vector<std::string>{});
  ASSERT_NE(receiver.Port(), 0);
  TRawClient client(receiver.Port());
  TStartupMessage startup;
  startup.ProcessId = 3;
  startup.Description = u"red \x1b[31m \\ bell \a";
  startup.ExeName = u"app\n00:00:00.000 [1] FORGED\u009b";
  client.Send(EncodeMonitorMessage(startup));
  client.Send(Event(3, "after"));
  const auto lines = receiver.WaitFor([](const auto& l) { return l.size() >= 2; });
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("STARTUP red \\x1b[31m \\\\ bell \\x07 (app\\n00:00:00.000 [1] FORGED\\x9b)"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("[3] MISC after"), std::string::npos) << lines[1];
  receiver.Stop();
}

// Starts that never end are held within --max-pending-bytes: six of about
// 400 KB each against 1 MiB keep the last two; the ends of the others come
// without their start.
TEST(VersalumeMonitor, UnfinishedStartsAreBoundedInBytes) {
  TMonitorReceiver receiver(std::vector<std::string>{"--max-pending-bytes=1048576"});
  ASSERT_NE(receiver.Port(), 0);
  TRawClient client(receiver.Port());
  constexpr int kStarts = 6;
  for (int id = 1; id <= kStarts; ++id) {
    TEventStartMessage start;
    start.ProcessId = 8;
    start.EventType = ET_EXECUTE;
    start.EventID = id;
    start.SQL = String(200000, u'x');
    client.Send(EncodeMonitorMessage(start));
  }
  for (int id = 1; id <= kStarts; ++id) {
    TEventEndMessage end;
    end.ProcessId = 8;
    end.EventType = ET_EXECUTE;
    end.EventID = id;
    client.Send(EncodeMonitorMessage(end));
  }
  const auto lines = receiver.WaitFor([](const auto& l) { return l.size() >= kStarts; });
  ASSERT_EQ(lines.size(), std::size_t(kStarts));
  for (int id = 1; id <= kStarts; ++id)
    EXPECT_EQ(lines[id - 1].find("(no start)") != std::string::npos, id <= kStarts - 2) << id;
  EXPECT_NE(receiver.Stop().find("unfinished: 4"), std::string::npos);
}

// One address holds at most --max-per-address connections, and a connection
// that sends nothing for --idle-timeout seconds is closed: its slot serves a
// real sender again.
TEST(VersalumeMonitor, IdleAndCrowdingClientsAreClosed) {
  TMonitorReceiver receiver(std::vector<std::string>{"--idle-timeout=1", "--max-per-address=2"});
  ASSERT_NE(receiver.Port(), 0);
  TRawClient first(receiver.Port()), second(receiver.Port()), third(receiver.Port());
  EXPECT_TRUE(third.ClosedWithin(2000));
  EXPECT_TRUE(first.ClosedWithin(4000));
  EXPECT_TRUE(second.ClosedWithin(2000));
  TRawClient sender(receiver.Port());
  sender.Send(Event(5, "served"));
  const auto lines = receiver.WaitFor([](const auto& l) { return !l.empty(); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[5] MISC served"), std::string::npos) << lines[0];
  receiver.Stop();
}

}  // namespace
}  // namespace vl
