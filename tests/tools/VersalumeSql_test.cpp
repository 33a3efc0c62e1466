// versalume-sql against the standard client: the same statements through
// both, in batch mode, must print byte-identical output and errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestEnv.h"

namespace {

namespace fs = std::filesystem;

using vl::test::Env;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  std::string Out, Err;
  int Status = -1;
};

// Runs program with args, standard input from input (a file, or none).
Outcome RunProgram(const std::string& program, const std::string& args, const std::string& input) {
  const fs::path dir = fs::temp_directory_path();
  const std::string stem = "vl_vsql_" + std::to_string(getpid());
  const fs::path out = dir / (stem + ".out"), err = dir / (stem + ".err");
  const std::string command = program + " " + args + " < " + (input.empty() ? "/dev/null" : Quote(input)) +
                              " > " + Quote(out) + " 2> " + Quote(err);
  const int raw = std::system(command.c_str());
  Outcome o{ReadFile(out), ReadFile(err), WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
  fs::remove(out);
  fs::remove(err);
  return o;
}

class VersalumeSql : public ::testing::Test {
 protected:
  void SetUp() override {
    VL_NEEDS(!Env("VL_MYSQL_PORT").empty(), "no test server: run scripts/test-server.sh start and source its env");
    VL_NEEDS(std::system("command -v mariadb > /dev/null") == 0, "the mariadb client is not installed");
    FOurs = Quote((fs::read_symlink("/proc/self/exe").parent_path() / "versalume-sql").string());
    FCorpus = fs::path(Env("VL_SOURCE_DIR")) / "tests/tools/versalume-sql";
    FLogin = "-h" + Env("VL_MYSQL_HOST") + " -P" + Env("VL_MYSQL_PORT") + " -u" + Env("VL_MYSQL_USER") +
             " --password=" + Quote(Env("VL_MYSQL_PASSWORD")) + " -D test";
    FLock.emplace("vsql_corpus");  // the corpus files create and drop the same tables
  }

  // Runs both clients (ours with ourArgs added); compares output, errors and status.
  void ExpectSame(const std::string& args, const std::string& input, const std::string& ourArgs = "") {
    SCOPED_TRACE(args + " " + ourArgs + " < " + input);
    const Outcome theirs = RunProgram("mariadb --no-defaults", FLogin + " " + args, input);
    const Outcome ours = RunProgram(FOurs, FLogin + " " + args + " " + ourArgs, input);
    EXPECT_EQ(ours.Out, theirs.Out);
    EXPECT_EQ(ours.Err, theirs.Err);
    EXPECT_EQ(ours.Status, theirs.Status);
  }

  // Writes statements to a file for standard input.
  std::string Script(const std::string& name, const std::string& text) {
    const fs::path path = fs::temp_directory_path() / ("vl_vsql_" + std::to_string(getpid()) + "_" + name);
    std::ofstream(path, std::ios::binary) << text;
    FScripts.push_back(path);
    return path.string();
  }
  void TearDown() override {
    for (const fs::path& p : FScripts) fs::remove(p);
  }
  std::optional<vl::test::TServerLock> FLock;
  std::vector<fs::path> FScripts;

  std::string Corpus(const char* name) { return (FCorpus / name).string(); }

  std::string FOurs;
  fs::path FCorpus;
  std::string FLogin;
};

TEST_F(VersalumeSql, BatchOutputOfTypesNullsEscapesAndUnicode) {
  ExpectSame("--batch", Corpus("types.sql"));
  ExpectSame("-B -N", Corpus("types.sql"));
  ExpectSame("-B -C", Corpus("types.sql"));
  ExpectSame("-B --raw", Corpus("types.sql"));
  ExpectSame("-B -q", Corpus("types.sql"));
  // Every statement as a prepared statement: the binary rows print exactly
  // as the standard client prints the text protocol's. (Each corpus file is
  // run by one test only: the files create and drop their tables.)
  ExpectSame("--batch", Corpus("types.sql"), "--ps");
  ExpectSame("-B --raw", Corpus("types.sql"), "--ps");
}

TEST_F(VersalumeSql, MultiResultsDelimitersAndComments) {
  ExpectSame("--batch", Corpus("multi.sql"));
  ExpectSame("--batch", Corpus("multi.sql"), "--ps");
  // The boxed table and the vertical form (types.sql belongs to the test above).
  for (const char* form : {"-t", "--table", "-E", "--vertical", "-t -N", "-E -N"}) {
    ExpectSame(form, Corpus("multi.sql"));
    ExpectSame(form, Corpus("multi.sql"), "--ps");
  }
  ExpectSame("-t", Script("wide.sql", "SELECT 1 AS n, NULL AS z, 'é' AS `é_long_name`, 2.5, 'a\tb' t, '日本' j, "
                                      "CAST('2024-01-02' AS DATE) d, 'x' AS `日本語`;\nSELECT 1 FROM DUAL WHERE 0;\n"));
}

// The boxed table's widths on odd values, by the connection's set: NUL in a
// text, a 4-byte character (malformed for utf8), bytes that are no UTF-8 at
// all, BIT and binary values, and a value longer than the name's padding.
TEST_F(VersalumeSql, TableWidthsOfOddValues) {
  const std::string script = Script(
      "odd.sql",
      "CREATE OR REPLACE TABLE vl_vsql_odd (b BIT(10), b1 BIT(1), vb VARBINARY(10), bn BINARY(3), "
      "e VARCHAR(10) CHARACTER SET utf8mb4);\n"
      "INSERT INTO vl_vsql_odd VALUES (b'1', b'1', 0x41FF, 'a', 0x61F09F9880);\n"
      "SELECT b, b1, vb, bn, e, CAST(e AS BINARY) AS eb, CONCAT('a', CHAR(0), 'b') AS z FROM vl_vsql_odd;\n"
      "SELECT REPEAT('x', 1500) AS l, 1 AS n;\n"
      "DROP TABLE vl_vsql_odd;\n");
  for (const char* charset : {"utf8", "utf8mb4", "latin1"})
    ExpectSame(std::string("-t --default-character-set=") + charset, script);
}

TEST_F(VersalumeSql, ErrorsStopTheRunOrAreSkippedWithForce) {
  ExpectSame("--batch", Corpus("errors.sql"));
  ExpectSame("--batch --force", Corpus("errors.sql"));
  ExpectSame("--batch", Corpus("errors.sql"), "--ps");
  ExpectSame("--batch --force", Corpus("errors.sql"), "--ps");
}

TEST_F(VersalumeSql, ClientCommandsAndErrorsAsTheStandardClient) {
  // -e stops at the first error even with --force.
  ExpectSame("-B -f -e " + Quote("SELEC 1; SELECT 1"), "");
  // USE runs as a command of its own: a failure prints the error line only.
  ExpectSame("-B -f", Script("use.sql", "USE nosuchdb;\nSELECT 5;\nuse `test`;\nSELECT DATABASE();\n"));
  // An error in the middle of the rows: nothing of the result by default,
  // the rows before it with --quick; the connection goes on either way.
  const std::string midway = Script(
      "midway.sql", "SELECT seq, (SELECT 1 UNION SELECT seq FROM DUAL WHERE seq > 2) AS s FROM seq_1_to_5;\n"
                    "SELECT 9;\n");
  ExpectSame("-B -f", midway);
  ExpectSame("-B -f --quick", midway);
  ExpectSame("-B -f --quick", midway, "--ps");
}

TEST_F(VersalumeSql, AfterTheConnectionIsKilledTheServerIsGone) {
  const Outcome ours =
      RunProgram(FOurs, FLogin + " -B -f",
                 Script("kill.sql", "SELECT 1;\nKILL CONNECTION_ID();\nSELECT 2;\nSELECT 3;\n"));
  EXPECT_EQ(ours.Out, "1\n1\n");
  EXPECT_NE(ours.Err.find("ERROR 1927 (70100) at line 2: Connection was killed"), std::string::npos) << ours.Err;
  EXPECT_NE(ours.Err.find("ERROR 2013 (HY000) at line 3"), std::string::npos) << ours.Err;
  EXPECT_NE(ours.Err.find("ERROR 2006 (HY000) at line 4: MySQL server has gone away"), std::string::npos)
      << ours.Err;
  EXPECT_EQ(ours.Status, 0);
}

TEST_F(VersalumeSql, ConnectErrorsHaveNoCarriageReturns) {
  const Outcome ours = RunProgram(FOurs, "-h127.0.0.1 -P1 -uroot -B -e 'SELECT 1'", "");
  EXPECT_EQ(ours.Status, 1);
  EXPECT_EQ(ours.Err.rfind("ERROR 2003 (HY000): ", 0), 0u) << ours.Err;
  EXPECT_EQ(ours.Err.find('\r'), std::string::npos) << ours.Err;
}

TEST_F(VersalumeSql, StatementsFromTheCommandLine) {
  ExpectSame("-B -e " + Quote("SELECT 1 AS one; SELECT 'a\tb', NULL\n; SELECT no_such_column"), "");
  ExpectSame("-N -e " + Quote("SELECT 'x'; DO 1; SELECT 'y' AS y UNION SELECT 'z'"), "");
}

TEST_F(VersalumeSql, LoginFailureExitsWithOne) {
  const std::string login = "-h" + Env("VL_MYSQL_HOST") + " -P" + Env("VL_MYSQL_PORT") + " -u" + Env("VL_MYSQL_USER");
  const Outcome theirs = RunProgram("mariadb --no-defaults", login + " -pwrong -B -e 'SELECT 1'", "");
  const Outcome ours = RunProgram(FOurs, login + " -pwrong -B -e 'SELECT 1'", "");
  EXPECT_EQ(ours.Err, theirs.Err);
  EXPECT_EQ(ours.Status, 1);
  EXPECT_EQ(theirs.Status, 1);
}

TEST_F(VersalumeSql, TlsWithTheServersAuthority) {
  const std::string tls = "--ssl-ca=" + Quote(Env("VL_MYSQL_SSL_CA")) + " --ssl-verify-server-cert --batch";
  for (const char* file : {"types.sql", "multi.sql", "errors.sql"}) ExpectSame(tls, Corpus(file));
  ExpectSame(tls + " -e " + Quote("SELECT VARIABLE_VALUE <> '' FROM information_schema.SESSION_STATUS "
                                  "WHERE VARIABLE_NAME = 'SSL_VERSION'"), "");
}

TEST_F(VersalumeSql, SocketFile) {
  const std::string args = "-S " + Quote(Env("VL_MYSQL_SOCKET")) + " -u" + Env("VL_MYSQL_USER") +
                           " --password=" + Quote(Env("VL_MYSQL_PASSWORD")) + " -B -e 'SELECT 42'";
  const Outcome ours = RunProgram(FOurs, args, "");
  EXPECT_EQ(ours.Out, "42\n42\n");
  EXPECT_EQ(ours.Status, 0) << ours.Err;
}

TEST_F(VersalumeSql, ConnectionString) {
  // The connection from a string alone, with TLS through its keys.
  const std::string text = "Data Source=" + Env("VL_MYSQL_HOST") + ";Port=" + Env("VL_MYSQL_PORT") +
                           ";User ID=" + Env("VL_MYSQL_USER") + ";Password=\"" + Env("VL_MYSQL_PASSWORD") +
                           "\";Database=test;Protocol=mpSSL;SSL CA Cert=" + Env("VL_MYSQL_SSL_CA");
  const Outcome ours = RunProgram(FOurs, "--connection-string " + Quote(text) + " -N -e " +
                                             Quote("SELECT DATABASE(), VARIABLE_VALUE <> '' FROM "
                                                   "information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_VERSION'"),
                                  "");
  EXPECT_EQ(ours.Out, "test\t1\n");
  EXPECT_EQ(ours.Status, 0) << ours.Err;
  // Ignoring the validity period still checks the authority: the system's
  // authorities did not sign the test server's certificate.
  const std::string others = "Data Source=" + Env("VL_MYSQL_HOST") + ";Port=" + Env("VL_MYSQL_PORT") + ";User ID=" +
                             Env("VL_MYSQL_USER") + ";Password=\"" + Env("VL_MYSQL_PASSWORD") +
                             "\";Protocol=mpSSL;SSL CA Cert=/etc/ssl/certs/ca-certificates.crt";
  EXPECT_EQ(RunProgram(FOurs, "--connection-string " + Quote(others + ";Ignore Server Certificate Validity=True") +
                                  " -N -e 'SELECT 1'", "").Status,
            1);
  EXPECT_EQ(RunProgram(FOurs, "--connection-string " + Quote(others + ";Trust Server Certificate=True") +
                                  " -N -e 'SELECT 1'", "").Out,
            "1\n");
  // The separate options in canonical form, and a string read back.
  const Outcome printed = RunProgram(FOurs, "-h db1 -P 3307 -u bob --password='a;b' -D shop -C --print-connection-string", "");
  EXPECT_EQ(printed.Out, "User ID=bob;Password=\"a;b\";Data Source=db1;Database=shop;Port=3307;Compress=True\n");
  const Outcome again = RunProgram(FOurs, "--connection-string " + Quote(printed.Out.substr(0, printed.Out.size() - 1)) +
                                              " --print-connection-string", "");
  EXPECT_EQ(again.Out, printed.Out);
  // A key the builder does not know is a usage error.
  const Outcome bad = RunProgram(FOurs, "--connection-string 'Server=x;Colour=red' -e 'SELECT 1'", "");
  EXPECT_EQ(bad.Status, 2);
  EXPECT_EQ(bad.Err.rfind("versalume-sql: Connection parameter name is unknown: Colour\n", 0), 0u) << bad.Err;
}

// Through the relay script: the whole corpus gives what the standard client
// gives over TCP; also over HTTPS through the proxy.
TEST_F(VersalumeSql, HttpTunnelMatchesTheStandardClientOverTcp) {
  VL_NEEDS(!Env("VL_WEB_URL").empty(), "no web server: run scripts/test-web.sh start and source its env");
  const std::string http = "--protocol=http --http-url=" + Quote(Env("VL_WEB_URL"));
  for (const char* file : {"types.sql", "multi.sql", "errors.sql"}) ExpectSame("--batch", Corpus(file), http);
  const std::string viaProxy = "--protocol=http --http-url " + Quote(Env("VL_WEB_HTTPS_URL")) +
                               " --skip-ssl-verify-server-cert --proxy-host " + Env("VL_PROXY_HOST") +
                               " --proxy-port " + Env("VL_PROXY_PORT") + " --proxy-user " + Env("VL_PROXY_USER") +
                               " --proxy-password " + Quote(Env("VL_PROXY_PASSWORD"));
  ExpectSame("--batch", Corpus("types.sql"), viaProxy);
}

}  // namespace
