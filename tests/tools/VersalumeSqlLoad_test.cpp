// versalume-sql --load: the tab-separated reader on its own and read in
// chunks, and whole loads compared with the standard client's LOAD DATA
// LOCAL INFILE of the same file by CHECKSUM TABLE, a large file also by the
// tool's peak memory against a small one's.
#include <gtest/gtest.h>
#include <sys/resource.h>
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
  for (const Case& k : cases) {
    EXPECT_EQ(Rows(k.Text), k.Expected) << k.Text;
    // Read a few bytes at a time, every chunk boundary falls somewhere in a row.
    for (std::size_t chunk : {1, 2, 3, 5, 64}) {
      std::istringstream in(k.Text);
      TTsvStreamReader reader(in, chunk);
      R rows;
      std::vector<TTsvField> fields;
      while (reader.Next(fields)) rows.push_back(fields);
      EXPECT_EQ(rows, k.Expected) << k.Text << " in chunks of " << chunk;
      EXPECT_EQ(reader.Consumed(), k.Text.size());
    }
  }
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

class VersalumeSqlLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    VL_NEEDS(!Env("VL_MYSQL_PORT").empty(), "no test server");
    VL_NEEDS(std::system("command -v mariadb > /dev/null") == 0, "the mariadb client is not installed");
  }
  void TearDown() override { fs::remove(FFile); }

  // Empty tables vl_load_a (ours) and vl_load_b (the standard client's).
  void CreateTables() {
    ASSERT_EQ(Capture(FTheirs + " -e " + Quote("DROP TABLE IF EXISTS vl_load_a, vl_load_b; " +
                                               std::string("CREATE TABLE vl_load_a (id INT, t VARCHAR(50), b BLOB) "
                                                           "CHARACTER SET utf8mb4; CREATE TABLE vl_load_b LIKE vl_load_a"))),
              "");
  }
  // Rows from..to-1 of a file of numbered lines with escapes and texts of
  // varying length.
  static void WriteRows(std::ofstream& out, int from, int to) {
    for (int i = from; i < to; ++i)
      out << i << "\tline\\\\" << (i % 7 == 0 ? "\\\n" : "\\t") << i << "\t" << std::string(i % 300, 'x') << "\n";
  }
  // Loads the file into vl_load_b with LOAD DATA LOCAL INFILE; returns the
  // CHECKSUM TABLE of both tables and ours's row count.
  std::string LoadTheirsAndCompare(std::string& a, std::string& b) {
    EXPECT_EQ(Capture(FTheirs + " -e " + Quote("LOAD DATA LOCAL INFILE '" + FFile.string() +
                                               "' INTO TABLE vl_load_b CHARACTER SET utf8mb4")),
              "");
    const std::string sums = Capture(FTheirs + " -N -e 'CHECKSUM TABLE vl_load_a; CHECKSUM TABLE vl_load_b; "
                                               "SELECT COUNT(*) FROM vl_load_a'");
    std::istringstream lines(sums);
    std::string count, name;
    lines >> name >> a >> name >> b >> count;
    return count;
  }
  // Runs the tool on the file with the arguments; returns its peak resident
  // set in KiB, -1 if it failed. The sanitizer's quarantine, which would
  // hold every freed block, is off for the run.
  long OursPeakKiB(const std::string& arguments) {
    const std::string command = "ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0 exec " + FOurs + " " + arguments +
                                " > /dev/null 2>&1";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
  }

  const std::string FLogin = "--protocol=tcp -h" + Env("VL_MYSQL_HOST") + " -P" + Env("VL_MYSQL_PORT") + " -u" +
                             Env("VL_MYSQL_USER") + " --password=" + Quote(Env("VL_MYSQL_PASSWORD")) +
                             " -D test --default-character-set=utf8mb4";
  const std::string FTheirs = "mariadb --no-defaults --local-infile=1 " + FLogin;
  const std::string FOurs =
      Quote((fs::read_symlink("/proc/self/exe").parent_path() / "versalume-sql").string()) + " " + FLogin;
  const fs::path FFile = fs::temp_directory_path() / ("vl_load_" + std::to_string(getpid()) + ".tsv");
};

TEST_F(VersalumeSqlLoad, SameTableAsLoadDataLocalInfile) {
  const std::string& ours = FOurs;
  const std::string& theirs = FTheirs;
  const fs::path& file = FFile;
  {
    std::ofstream out(file, std::ios::binary);
    out << "1\tcaf\xC3\xA9 \xF0\x9F\x98\x80\t\\0\\\\\\t'\"\n"
           "2\t\\N\t\\N\n"
           "3\t\t\n"
           "4\n";
    WriteRows(out, 5, 3000);
  }
  CreateTables();
  // Not a terminal: no progress line.
  EXPECT_EQ(Capture(ours + " --load vl_load_a " + Quote(file.string())), "");
  std::string a, b;
  EXPECT_EQ(LoadTheirsAndCompare(a, b), "2999");
  EXPECT_EQ(a, b);
  // A row with more fields than columns is refused with its line number.
  std::ofstream(file, std::ios::binary) << "1\ta\tb\tc\n";
  EXPECT_NE(Capture(ours + " --load vl_load_a " + Quote(file.string())).find("line 1 has 4 fields"),
            std::string::npos);
  EXPECT_NE(Capture(ours + " --load vl_load_a /nonexistent/file").find("cannot read file"), std::string::npos);
  if (!HasFailure()) Capture(theirs + " -e 'DROP TABLE vl_load_a, vl_load_b'");
}

// The file is read as the rows go out: 24 MB cost the tool no more memory
// than 200 KB (reading it whole would add twice its size), and the rows
// that crossed its read chunks arrive as LOAD DATA reads them.
TEST_F(VersalumeSqlLoad, MemoryDoesNotGrowWithTheFile) {
  constexpr long kAllowedGrowthKiB = 12 * 1024;
  CreateTables();
  {
    std::ofstream out(FFile, std::ios::binary);
    WriteRows(out, 0, 1200);
  }
  const long small = OursPeakKiB("--load vl_load_a " + Quote(FFile.string()));
  ASSERT_GT(small, 0);
  CreateTables();
  {
    std::ofstream out(FFile, std::ios::binary);
    WriteRows(out, 0, 144000);
  }
  ASSERT_GT(fs::file_size(FFile), 24u * 1000 * 1000);
  const long large = OursPeakKiB("--load vl_load_a " + Quote(FFile.string()));
  ASSERT_GT(large, 0);
  EXPECT_LT(large - small, kAllowedGrowthKiB) << small << " KiB for the small file, " << large << " for the large";
  std::string a, b;
  EXPECT_EQ(LoadTheirsAndCompare(a, b), "144000");
  EXPECT_EQ(a, b);
  if (!HasFailure()) Capture(FTheirs + " -e 'DROP TABLE vl_load_a, vl_load_b'");
}

}  // namespace
}  // namespace vl::tools
