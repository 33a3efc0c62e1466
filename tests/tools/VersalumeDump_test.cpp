// versalume-dump: a backup to a file and to standard output, restored by the
// standard client and by --restore, judged by CHECKSUM TABLE; the standard
// dump tool's script restored by --restore; a --databases script restored
// without naming a database; versalume-sql's connection flags; no progress
// line when standard error is not a terminal; a failed backup keeps the
// result file it would have replaced.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "monitor/MonitorReceiver.h"
#include "tests/TestEnv.h"

namespace vl::tools {
namespace {

namespace fs = std::filesystem;

using vl::test::Env;

// Runs a shell command; its exit status and what it wrote to standard error.
int Shell(const std::string& command, std::string* errors = nullptr) {
  const fs::path err = fs::path(::testing::TempDir()) / "vl_dump_tool.err";
  const int raw = std::system((command + " 2> '" + err.string() + "'").c_str());
  if (errors != nullptr) {
    std::ifstream in(err);
    std::ostringstream text;
    text << in.rdbuf();
    *errors = text.str();
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string Login() {
  return " -h" + Env("VL_MYSQL_HOST") + " -P" + Env("VL_MYSQL_PORT") + " -u" + Env("VL_MYSQL_USER") + " -p" +
         Env("VL_MYSQL_PASSWORD") + " ";
}

class VersalumeDump : public ::testing::Test {
 protected:
  void SetUp() override {
    VL_NEEDS(!Env("VL_MYSQL_PORT").empty(), "no test server");
    VL_NEEDS(std::system("command -v mariadb > /dev/null") == 0, "the mariadb client is not installed");
    FLock.emplace("dump_tool");  // the cases share the table and the files
    FTool = "'" + (fs::read_symlink("/proc/self/exe").parent_path() / "versalume-dump").string() + "'" + Login();
    FClientNoDatabase = "mariadb --no-defaults --default-character-set=utf8mb4" + Login();
    FClient = FClientNoDatabase + Env("VL_MYSQL_DATABASE");
    ASSERT_EQ(Shell(FClient + " -e \"CREATE OR REPLACE TABLE vl_dump_tool (id INT PRIMARY KEY, s VARCHAR(20) "
                            "CHARACTER SET utf8mb4, b BLOB); INSERT INTO vl_dump_tool VALUES (1, 'pe\xC3\xA7" "a "
                            "\xF0\x9F\x98\x80', 0x00FF5C27), (2, NULL, '')\""),
              0);
  }
  void TearDown() override {
    if (!FClient.empty()) Shell(FClient + " -e 'DROP TABLE IF EXISTS vl_dump_tool'");
  }
  std::string Checksum() {
    const fs::path out = fs::path(::testing::TempDir()) / "vl_dump_tool.sum";
    Shell(FClient + " -N -e 'CHECKSUM TABLE vl_dump_tool EXTENDED' > '" + out.string() + "'");
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    return line;
  }
  std::string File(const char* name) const { return (fs::path(::testing::TempDir()) / name).string(); }
  std::optional<test::TServerLock> FLock;
  std::string FTool, FClient, FClientNoDatabase;
};

TEST_F(VersalumeDump, BackupRestoresByBothClients) {
  const std::string before = Checksum();
  const std::string file = (fs::path(::testing::TempDir()) / "vl_dump_tool.sql").string();
  std::string errors;
  ASSERT_EQ(Shell(FTool + "--result-file=" + file + " " + Env("VL_MYSQL_DATABASE") + " vl_dump_tool", &errors), 0);
  EXPECT_EQ(errors, "") << "no progress line off a terminal";
  Shell(FClient + " -e 'DROP TABLE vl_dump_tool'");
  ASSERT_EQ(Shell(FClient + " < '" + file + "'"), 0);
  EXPECT_EQ(Checksum(), before) << "the standard client's restore";
  Shell(FClient + " -e 'DROP TABLE vl_dump_tool'");
  ASSERT_EQ(Shell(FTool + "--restore " + file + " " + Env("VL_MYSQL_DATABASE"), &errors), 0) << errors;
  EXPECT_EQ(Checksum(), before) << "--restore";

  // Standard output carries the same script; a failed backup keeps the file.
  const std::string piped = file + ".out";
  ASSERT_EQ(Shell(FTool + Env("VL_MYSQL_DATABASE") + " vl_dump_tool > '" + piped + "'"), 0);
  EXPECT_EQ(Shell("cmp -s '" + file + "' '" + piped + "'"), 0);
  EXPECT_EQ(Shell(FTool + "--result-file=" + file + " " + Env("VL_MYSQL_DATABASE") + " vl_dump_no_such_table"), 1);
  EXPECT_EQ(Shell("cmp -s '" + file + "' '" + piped + "'"), 0) << "the last good file is kept";
}

// The standard dump tool's script has no byte-order mark: its UTF-8 text,
// 4-byte characters included, reaches the table unchanged.
TEST_F(VersalumeDump, RestoresTheStandardDumpToolsScript) {
  VL_NEEDS(std::system("command -v mariadb-dump > /dev/null") == 0, "mariadb-dump is not installed");
  const std::string before = Checksum();
  const std::string file = File("vl_dump_standard.sql");
  ASSERT_EQ(Shell("mariadb-dump --no-defaults --default-character-set=utf8mb4" + Login() +
                  Env("VL_MYSQL_DATABASE") + " vl_dump_tool > '" + file + "'"),
            0);
  Shell(FClient + " -e 'DROP TABLE vl_dump_tool'");
  std::string errors;
  ASSERT_EQ(Shell(FTool + "--restore " + file + " " + Env("VL_MYSQL_DATABASE"), &errors), 0) << errors;
  EXPECT_EQ(Checksum(), before);
}

// With --databases the script creates and selects its database, so neither
// client needs one to restore it. (The test user may create and drop the
// databases named vl_hostile...)
TEST_F(VersalumeDump, DatabasesScriptCreatesItsDatabase) {
  const std::string db = "vl_hostile_dump_tool";
  const std::string table = db + ".vl_dump_tool";
  ASSERT_EQ(Shell(FClient + " -e 'DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db +
                  "; CREATE TABLE " + table + " AS SELECT * FROM vl_dump_tool'"),
            0);
  const std::string sum = FClient + " -N -e 'CHECKSUM TABLE " + table + " EXTENDED'";
  auto checksum = [&] {
    Shell(sum + " > '" + File("vl_dump_databases.sum") + "'");
    std::ifstream in(File("vl_dump_databases.sum"));
    std::string line;
    std::getline(in, line);
    return line;
  };
  const std::string before = checksum();
  ASSERT_NE(before, "");
  const std::string file = File("vl_dump_databases.sql");
  std::string errors;
  ASSERT_EQ(Shell(FTool + "--databases " + db + " --result-file " + file, &errors), 0) << errors;
  std::ifstream in(file, std::ios::binary);
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(script.find("CREATE DATABASE /*!32312 IF NOT EXISTS*/ `" + db + "`;"), std::string::npos);
  EXPECT_NE(script.find("USE `" + db + "`;"), std::string::npos);
  const std::string drop = FClient + " -e 'DROP DATABASE " + db + "'";
  Shell(drop);
  ASSERT_EQ(Shell(FClientNoDatabase + " < '" + file + "'", &errors), 0) << errors;
  EXPECT_EQ(checksum(), before) << "the standard client's restore";
  Shell(drop);
  ASSERT_EQ(Shell(FTool + "--restore " + file, &errors), 0) << errors;
  EXPECT_EQ(checksum(), before) << "--restore";
  Shell(drop);
}

// The connection flags come from the parser versalume-sql uses: a
// connection string in place of the separate options, the monitor, and the
// same usage errors.
TEST_F(VersalumeDump, TakesTheSharedConnectionFlags) {
  const std::string program = FTool.substr(0, FTool.find(' '));
  const std::string separate = File("vl_dump_separate.sql"), fromString = File("vl_dump_string.sql");
  ASSERT_EQ(Shell(FTool + Env("VL_MYSQL_DATABASE") + " vl_dump_tool > '" + separate + "'"), 0);
  const std::string connection = "Data Source=" + Env("VL_MYSQL_HOST") + ";Port=" + Env("VL_MYSQL_PORT") +
                                 ";User ID=" + Env("VL_MYSQL_USER") + ";Password=" + Env("VL_MYSQL_PASSWORD");
  std::string errors;
  ASSERT_EQ(Shell(program + " --connection-string '" + connection + "' " + Env("VL_MYSQL_DATABASE") +
                      " vl_dump_tool > '" + fromString + "'",
                  &errors),
            0)
      << errors;
  EXPECT_EQ(Shell("cmp -s '" + separate + "' '" + fromString + "'"), 0);

  test::TMonitorReceiver receiver;
  ASSERT_NE(receiver.Port(), 0);
  ASSERT_EQ(Shell(FTool + "--monitor=127.0.0.1:" + std::to_string(receiver.Port()) + " " +
                  Env("VL_MYSQL_DATABASE") + " vl_dump_tool > /dev/null"),
            0);
  const auto lines = receiver.WaitFor([](const auto& l) {
    return !l.empty() && test::JsonField(l.back(), "kind") == "appfinished";
  });
  bool selected = false;
  for (const std::string& line : lines)
    selected = selected || test::JsonField(line, "sql").find("vl_dump_tool") != std::string::npos;
  EXPECT_TRUE(selected) << "the dump's statements reach the monitor";

  const std::pair<std::string, std::string> refused[] = {
      {"--api=other test", "unknown api 'other'"},
      {"--protocol=http test", "--protocol=http needs --http-url"},
      {"--port=x test", "invalid port 'x'"},
      {"--no-such-flag test", "unknown option '--no-such-flag'"},
  };
  for (const auto& [args, message] : refused) {
    EXPECT_EQ(Shell(program + " " + args, &errors), 2) << args;
    EXPECT_NE(errors.find("versalume-dump: " + message), std::string::npos) << errors;
  }
}

}  // namespace
}  // namespace vl::tools
