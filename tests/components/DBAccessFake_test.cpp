// Local failover where only a scripted server can show the drop point: a
// "server shutdown" error after the first row of a result, and a reconnect
// that is refused once before the server takes the connection again. The
// open runs again and keeps each row once.
#include <gtest/gtest.h>

#include "mysql/protocol/FakeMySqlServer.h"
#include "tests/components/ComponentFixture.h"

namespace vl::test {
namespace {

constexpr std::uint16_t kServerShutdown = 1053;

Packet TextRow(std::string_view value) {
  Packet p;
  AppendLenStr(p, value);
  return p;
}

// Greeting and login (the character set is asked for in the login).
void Login(FakeMySqlServer& server, std::uint32_t threadId) {
  GreetingOptions g;
  g.ThreadId = threadId;
  server.Send(0, Greeting(g)).Receive().Send(2, OkPacket());
}

// The head of a one-column result ("v").
void ResultHead(FakeMySqlServer& server) {
  server.Receive().Send(1, {1}).Send(2, ColumnDef41("v")).Send(3, EofPacket());
}

void WholeResult(FakeMySqlServer& server) {
  ResultHead(server);
  server.Send(4, TextRow("a")).Send(5, TextRow("b")).Send(6, EofPacket());
}

class FakeFailover : public ::testing::Test {
 protected:
  void Run(FakeMySqlServer& server) {
    server.Receive();  // the quit of the last connection
    server.Start();
    {
      TCustomDAConnection conn(TestProviderClasses());
      conn.Server = u"127.0.0.1";
      conn.Username = u"u";
      conn.SetProp(prPort, std::int32_t(server.Port()));
      conn.SetProp(prUseUnicode, true);
      conn.SetLocalFailover(true);
      conn.ReconnectPauseMs = 10;
      conn.OnConnectionLost = [&](TCustomDAConnection&, void*, TConnLostCause cause, TRetryMode&) {
        FCauses.push_back(cause);
      };
      TCustomDADataSet ds(&conn);
      ds.SetSQL(u"SELECT v FROM t");
      ds.Open();
      ASSERT_EQ(ds.RecordCount(), 2);
      EXPECT_EQ(ValueAt(ds, 0, u"v").AsString(), u"a");
      EXPECT_EQ(ValueAt(ds, 1, u"v").AsString(), u"b");
      EXPECT_EQ(ThreadOf(conn.IConnection()), FLastThread);
      EXPECT_EQ(conn.OperationsStackLen(), 0);
    }
    server.Join();
    EXPECT_EQ(server.Failure(), "");
  }
  std::vector<TConnLostCause> FCauses;
  std::uint32_t FLastThread = 0;
};

TEST_F(FakeFailover, AShutdownErrorInTheMiddleOfAResultReRunsTheOpen) {
  FakeMySqlServer server;
  Login(server, 1);
  ResultHead(server);
  server.Send(4, TextRow("a")).Send(5, ErrorPacket(kServerShutdown, "Server shutdown in progress"));
  server.Accept();
  Login(server, FLastThread = 2);
  WholeResult(server);
  Run(server);
  EXPECT_EQ(FCauses, std::vector<TConnLostCause>{clOpen});
}

TEST_F(FakeFailover, AReconnectRefusedOnceIsTriedAgain) {
  FakeMySqlServer server;
  Login(server, 1);
  ResultHead(server);
  server.Send(4, ErrorPacket(kServerShutdown, "Server shutdown in progress"));
  server.Accept().Accept();  // the first reconnect is closed before the greeting
  Login(server, FLastThread = 3);
  WholeResult(server);
  Run(server);
  EXPECT_EQ(FCauses, (std::vector<TConnLostCause>{clOpen, clOpen}));
}

}  // namespace
}  // namespace vl::test
