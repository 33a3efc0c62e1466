// versalume-dump: a backup to a file and to standard output, restored by the
// standard client and by --restore, judged by CHECKSUM TABLE; no progress
// line when standard error is not a terminal; a failed backup keeps the
// result file it would have replaced.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    if (Env("VL_MYSQL_PORT").empty()) GTEST_SKIP() << "no test server";
    if (std::system("command -v mariadb > /dev/null") != 0) GTEST_SKIP() << "the mariadb client is not installed";
    FTool = "'" + (fs::read_symlink("/proc/self/exe").parent_path() / "versalume-dump").string() + "'" + Login();
    FClient = "mariadb --no-defaults --default-character-set=utf8mb4" + Login() + Env("VL_MYSQL_DATABASE");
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
  std::string FTool, FClient;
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

}  // namespace
}  // namespace vl::tools
