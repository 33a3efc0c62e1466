// versalume-sql --load: the tab-separated reader on its own, and a whole
// load compared with the standard client's LOAD DATA LOCAL INFILE of the
// same file by CHECKSUM TABLE.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/TestEnv.h"
#include "tools/versalume-sql/LoadCommand.h"
#include "tools/versalume-sql/TsvReader.h"

namespace vl::tools {
namespace {

namespace fs = std::filesystem;

std::vector<std::vector<TTsvField>> Rows(std::string_view text) {
  std::vector<std::vector<TTsvField>> rows;
  std::vector<TTsvField> fields;
  std::size_t pos = 0;
  while (NextTsvRow(text, pos, fields)) rows.push_back(fields);
  return rows;
}

TEST(TsvReader, SplitsAndUnescapesAsLoadData) {
  using R = std::vector<std::vector<TTsvField>>;
  const TTsvField null;
  struct Case {
    std::string Text;
    R Expected;
  } cases[] = {
      {"", {}},
      {"a\tb\n", {{"a", "b"}}},
      {"a\tb", {{"a", "b"}}},                                       // no final line feed
      {"\n\n", {{""}, {""}}},                                       // empty lines: one empty field
      {"\\N\t\\\\N\tx\\N\t\\n\n", {{null, "\\N", "xN", "\n"}}},     // only a whole \N is NULL
      {std::string("\\0\\b\\r\\t\\Z\\q\t\t", 14), {{std::string("\0\b\r\t\x1Aq", 6), "", ""}}},
      {"a\\\nb\n", {{"a\nb"}}},                                     // escaped line feed stays in the field
      {"end\\", {{"end\\"}}},                                       // a lone final backslash
  };
  for (const Case& k : cases) EXPECT_EQ(Rows(k.Text), k.Expected) << k.Text;
  // Storage is reused: a NULL field of one row is a value again in the next.
  EXPECT_EQ(Rows("\\N\nx\n"), (R{{null}, {"x"}}));
}

TEST(LoadProgress, Line) {
  EXPECT_EQ(LoadProgressLine(1500, 0.5, 25, 100), "\r1500 rows, 3000 rows/s, 25%");
  EXPECT_EQ(LoadProgressLine(0, 0, 0, 0), "\r0 rows, 0 rows/s, 100%");
}

using vl::test::Env;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Capture(const std::string& command) {
  const fs::path out = fs::temp_directory_path() / ("vl_load_" + std::to_string(getpid()) + ".out");
  const int raw = std::system((command + " > " + Quote(out.string()) + " 2>&1").c_str());
  std::ifstream in(out, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  fs::remove(out);
  return (WIFEXITED(raw) && WEXITSTATUS(raw) == 0 ? "" : "FAILED: ") + text.str();
}

TEST(VersalumeSqlLoad, SameTableAsLoadDataLocalInfile) {
  VL_NEEDS(!Env("VL_MYSQL_PORT").empty(), "no test server");
  VL_NEEDS(std::system("command -v mariadb > /dev/null") == 0, "the mariadb client is not installed");
  const std::string login = "-h" + Env("VL_MYSQL_HOST") + " -P" + Env("VL_MYSQL_PORT") + " -u" +
                            Env("VL_MYSQL_USER") + " --password=" + Quote(Env("VL_MYSQL_PASSWORD")) +
                            " -D test --default-character-set=utf8mb4";
  const std::string theirs = "mariadb --no-defaults --local-infile=1 " + login;
  const std::string ours =
      Quote((fs::read_symlink("/proc/self/exe").parent_path() / "versalume-sql").string()) + " " + login;
  const fs::path file = fs::temp_directory_path() / ("vl_load_" + std::to_string(getpid()) + ".tsv");
  {
    std::ofstream out(file, std::ios::binary);
    out << "1\tcaf\xC3\xA9 \xF0\x9F\x98\x80\t\\0\\\\\\t'\"\n"
           "2\t\\N\t\\N\n"
           "3\t\t\n"
           "4\n";
    for (int i = 5; i < 3000; ++i) out << i << "\tline " << i << "\t" << std::string(i % 300, 'x') << "\n";
  }
  ASSERT_EQ(Capture(theirs + " -e " + Quote("DROP TABLE IF EXISTS vl_load_a, vl_load_b; " +
                                            std::string("CREATE TABLE vl_load_a (id INT, t VARCHAR(50), b BLOB) "
                                                        "CHARACTER SET utf8mb4; CREATE TABLE vl_load_b LIKE vl_load_a"))),
            "");
  // Not a terminal: no progress line.
  EXPECT_EQ(Capture(ours + " --load vl_load_a " + Quote(file.string())), "");
  ASSERT_EQ(Capture(theirs + " -e " + Quote("LOAD DATA LOCAL INFILE '" + file.string() + "' INTO TABLE vl_load_b CHARACTER SET utf8mb4")), "");
  const std::string sums =
      Capture(theirs + " -N -e 'CHECKSUM TABLE vl_load_a; CHECKSUM TABLE vl_load_b; SELECT COUNT(*) FROM vl_load_a'");
  std::istringstream lines(sums);
  std::string a, b, count, name;
  lines >> name >> a >> name >> b >> count;
  EXPECT_EQ(a, b) << sums;
  EXPECT_EQ(count, "2999");
  // A row with more fields than columns is refused with its line number.
  std::ofstream(file, std::ios::binary) << "1\ta\tb\tc\n";
  EXPECT_NE(Capture(ours + " --load vl_load_a " + Quote(file.string())).find("line 1 has 4 fields"),
            std::string::npos);
  EXPECT_NE(Capture(ours + " --load vl_load_a /nonexistent/file").find("cannot read file"), std::string::npos);
  fs::remove(file);
  if (!HasFailure()) Capture(theirs + " -e 'DROP TABLE vl_load_a, vl_load_b'");
}

}  // namespace
}  // namespace vl::tools
