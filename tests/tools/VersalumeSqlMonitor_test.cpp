// versalume-sql --monitor: what a session does arrives at versalume-monitor.
#include <gtest/gtest.h>

#include <cstdlib>

#include "monitor/MonitorReceiver.h"
#include "mysql/protocol/SessionHelpers.h"

namespace vl {
namespace {

using test::Env;
using test::JsonField;
using test::TMonitorReceiver;

int RunSql(const std::string& Args) {
  const std::string program = (test::fs::read_symlink("/proc/self/exe").parent_path() / "versalume-sql").string();
  const std::string login = " -h" + Env("VL_MYSQL_HOST") + " -P" + Env("VL_MYSQL_PORT") + " -u" + Env("VL_MYSQL_USER") +
                            " --password=" + Env("VL_MYSQL_PASSWORD") + " -D test ";
  const int raw = std::system((program + login + Args + " > /dev/null 2>&1").c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(VersalumeSqlMonitor, ASessionsStatementsAndErrorsReachTheMonitor) {
  VL_REQUIRE_TEST_SERVER();
  TMonitorReceiver receiver;
  ASSERT_NE(receiver.Port(), 0);
  EXPECT_EQ(RunSql("--force --monitor=127.0.0.1:" + std::to_string(receiver.Port()) +
                   " -e 'SELECT 1; SELECT * FROM no_such_table; DO 2'"),
            1);
  const auto lines = receiver.WaitFor([](const auto& l) {
    return !l.empty() && JsonField(l.back(), "kind") == "appfinished";
  });
  const std::string login = "Username=" + Env("VL_MYSQL_USER") + "\r\nServer=" + Env("VL_MYSQL_HOST");
  const std::string expected[][3] = {
      {"startup", "", ""},
      {"connect", login, "false"},
      {"execute", "SELECT 1", "false"},
      {"execute", "SELECT * FROM no_such_table", "true"},
      // -e stops at the first error even with --force, as the standard client does.
      {"disconnect", login, "false"},
      {"appfinished", "", ""},
  };
  ASSERT_EQ(lines.size(), std::size(expected));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(JsonField(lines[i], "kind"), expected[i][0]) << lines[i];
    EXPECT_EQ(JsonField(lines[i], "sql"), expected[i][1]) << lines[i];
    EXPECT_EQ(JsonField(lines[i], "failed"), expected[i][2]) << lines[i];
  }
  EXPECT_NE(JsonField(lines[3], "error").find("no_such_table"), std::string::npos);
  EXPECT_EQ(JsonField(lines[1], "description"), "Connect: " + Env("VL_MYSQL_USER") + "@" + Env("VL_MYSQL_HOST"));
}

TEST(VersalumeSqlMonitor, ABadMonitorAddressIsAUsageError) {
  EXPECT_EQ(RunSql("--monitor=localhost:port -e 'DO 1'"), 2);
  EXPECT_EQ(RunSql("--monitor=localhost:70000 -e 'DO 1'"), 2);
}

}  // namespace
}  // namespace vl
