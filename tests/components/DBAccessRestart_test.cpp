// Local failover across a real server stop: a second test server (port of
// the shared one + 100) is stopped during an open and resumed; the open
// runs again once the server is back within the reconnect attempts, and
// fails with the original error (the component disconnected) when it stays
// away.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/components/ComponentFixture.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

constexpr int kPortOffset = 100;

std::int32_t RestartPort() { return std::stoi(Env("VL_MYSQL_PORT")) + kPortOffset; }

// Runs scripts/test-server.sh for the second server; true on success.
bool ServerScript(const char* command) {
  const std::string line = "VL_TEST_SERVER_PORT=" + std::to_string(RestartPort()) + " '" +
                           Env("VL_SOURCE_DIR") + "/scripts/test-server.sh' " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

class ServerRestart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Env("VL_MYSQL_PORT").empty() || Env("VL_SOURCE_DIR").empty()) return;
    Started = ServerScript("start");
  }
  static void TearDownTestSuite() {
    if (Started) ServerScript("stop");
  }
  void SetUp() override {
    VL_REQUIRE_TEST_SERVER();
    VL_NEEDS(!Env("VL_SOURCE_DIR").empty(), "VL_SOURCE_DIR is not set (run through ctest)");
    ASSERT_TRUE(Started) << "the second test server did not start";
    ASSERT_TRUE(ServerScript("resume"));
    ConfigureComponent(FConn, RestartPort());
    FConn.SetLocalFailover(true);
    FConn.Connect();
    FDataSet.SetSQL(u"SELECT SLEEP(2) AS s, 'a' AS v UNION ALL SELECT 0, 'b'");
  }
  void TearDown() override { ServerScript("resume"); }

  static inline bool Started = false;
  TCustomDAConnection FConn{TestProviderClasses()};
  TCustomDADataSet FDataSet{&FConn};
};

// One test: the phases share the second server, which a parallel test
// must not stop under them.
TEST_F(ServerRestart, AnOpenRecoversWhenTheServerComesBackInTimeAndGivesUpWhenItStaysAway) {
  FConn.ReconnectPauseMs = 1000;  // ten attempts: about ten seconds
  int lost = 0;
  FConn.OnConnectionLost = [&](TCustomDAConnection&, void*, TConnLostCause, TRetryMode&) { ++lost; };
  {
    TLater restart(500ms, [] {
      EXPECT_TRUE(ServerScript("stop"));
      EXPECT_TRUE(ServerScript("resume"));
    });
    FDataSet.Open();
  }
  ASSERT_EQ(FDataSet.RecordCount(), 2);
  EXPECT_EQ(ValueAt(FDataSet, 1, u"v").AsString(), u"b");
  EXPECT_TRUE(FConn.Connected());
  EXPECT_GE(lost, 1);
  EXPECT_EQ(FConn.OperationsStackLen(), 0);

  // Now the server stays away.
  FDataSet.Close();
  FConn.ReconnectPauseMs = 100;
  ASSERT_TRUE(ServerScript("stop"));
  const auto start = std::chrono::steady_clock::now();
  try {
    FDataSet.Open();
    ADD_FAILURE() << "opened on a stopped server";
  } catch (const EMyError& e) {
    EXPECT_TRUE(e.IsFatalError()) << e.ErrorCode();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 10s);
  EXPECT_GE(took, 100ms * (TCRConnection::MaxReconnectAttempts - 2));  // it did pause between attempts
  EXPECT_FALSE(FConn.Connected());
  EXPECT_FALSE(FDataSet.Active());
  EXPECT_EQ(FConn.OperationsStackLen(), 0);
}

}  // namespace
}  // namespace vl::test
