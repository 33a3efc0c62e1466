// Object names that spell SQL: a database, table, column, view, trigger or
// routine named with backticks, quotes, semicolons, "#", "--", line breaks,
// 64 UTF-8 characters or a reserved word goes through versalume-dump and
// --restore (and the standard client's dump and restore both ways), the
// loader of versalume-sql --load, the metadata reader and the UPDATE the
// data-set service generates. Each path must give back the objects and rows
// it was given, and run nothing the name spells: a canary table in a
// database of its own must survive, and no table "pwned" may appear.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mysql/provider/MyServicesRud.h"
#include "tests/mysql/provider/MyPoolHelpers.h"
#include "tests/TestEnv.h"

namespace vl::tools {
namespace {

namespace fs = std::filesystem;
using vl::test::ConfigureForServer;

constexpr char kCanary[] = "vl_hostile_canary";

using vl::test::Env;

// A shell word: the text in single quotes.
std::string Word(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Login() {
  return " -h" + Env("VL_MYSQL_HOST") + " -P" + Env("VL_MYSQL_PORT") + " -u" + Env("VL_MYSQL_USER") + " -p" +
         Word(Env("VL_MYSQL_PASSWORD")) + " ";
}

// A name as it appears in a statement.
std::string Id(const std::string& name) { return StringToUtf8(MySQLInfo().QuoteIdentifier(Utf8ToString(name))); }

fs::path Temp(const std::string& file) { return fs::path(::testing::TempDir()) / ("vl_hostile_" + file); }

int Shell(const std::string& command) {
  const int raw = std::system((command + " 2>> " + Word(Temp("errors").string())).c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// 64 characters of two bytes each: the longest name the server takes.
std::string LongName() {
  std::string s;
  for (int i = 0; i < 64; ++i) s += "\xC3\xA7";
  return s;
}

// The test user may create only databases whose names start with
// "vl_hostile": a hostile database name carries the prefix, within the
// server's 64 characters.
std::string DatabaseName(const std::string& name) {
  std::string out = "vl_hostile";
  std::size_t characters = out.size();
  for (const char ch : name) {
    const bool starts = (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    if (starts && characters == 64) break;
    characters += starts ? 1 : 0;
    out += ch;
  }
  return out;
}

struct Names {
  std::string Database = "vl_hostile", Table = "t", Column = "c", View = "v", Trigger = "g", Routine = "r";
};

class HostileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    VL_NEEDS(!Env("VL_MYSQL_PORT").empty(), "no test server");
    VL_NEEDS(std::system("command -v mariadb > /dev/null") == 0, "the mariadb client is not installed");
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    FDump = Word((bin / "versalume-dump").string()) + Login();
    FSql = Word((bin / "versalume-sql").string()) + Login();
    FClient = "mariadb --no-defaults --comments --default-character-set=utf8mb4" + Login();
    ASSERT_EQ(Run(std::string("CREATE OR REPLACE DATABASE ") + kCanary + "; CREATE TABLE " + kCanary +
                  ".canary (i INT); INSERT INTO " + kCanary + ".canary VALUES (1);"),
              "");
  }
  void TearDown() override {
    if (!FClient.empty()) Run(std::string("DROP DATABASE IF EXISTS ") + kCanary + ";");
  }
  // Runs a script through the standard client; its batch output.
  std::string Run(const std::string& sql, const std::string& database = std::string()) {
    std::ofstream(Temp("script.sql"), std::ios::binary) << (database.empty() ? "" : "USE " + Id(database) + ";\n") << sql;
    const fs::path out = Temp("out");
    Shell(FClient + "-N -B < " + Word(Temp("script.sql").string()) + " > " + Word(out.string()));
    return ReadFile(out);
  }
  // Nothing ran that the names spell: the canary is there with its row, no
  // table "pwned" anywhere.
  std::string SideEffects() {
    return Run(std::string("SELECT (SELECT COUNT(*) FROM ") + kCanary +
               ".canary), (SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_NAME = 'pwned');");
  }
  // The objects of the database and the table's rows, as the client lists them.
  std::string Contents(const Names& n) {
    return Run("SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
               "ORDER BY 1;\n"
               "SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
               "DATABASE() ORDER BY 1, 2;\n"
               "SELECT TRIGGER_NAME, ACTION_STATEMENT FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = "
               "DATABASE();\n"
               "SELECT VIEW_DEFINITION FROM information_schema.VIEWS WHERE TABLE_SCHEMA = DATABASE();\n"
               "SELECT * FROM " + Id(n.Table) + " ORDER BY id;\n",
               n.Database);
  }
  void Recreate(const Names& n) {
    Run("DROP DATABASE IF EXISTS " + Id(n.Database) + "; CREATE DATABASE " + Id(n.Database) + ";");
  }
  std::string FDump, FSql, FClient;
};

TEST_F(HostileNames, EveryPathKeepsTheNamesAndRunsNothingElse) {
  const std::string canary = std::string(kCanary) + ".canary";
  const std::string hostile[] = {
      "`v`;CREATE TABLE " + std::string(kCanary) + ".pwned(i int);SELECT 1 `a`",
      "`a`)VALUES(1);DROP TABLE " + canary + ";#",
      "x\nDROP TABLE " + canary + ";#",
      "x\rDROP TABLE " + canary + ";-- x",  // (the client's scripts read CR LF as LF)
      "o'k\"; DROP TABLE " + canary + "; -- x",
      "#h -- d /* c",
      "a.b`.c",
      "select",
      LongName(),
  };
  const bool standardDump = std::system("command -v mariadb-dump > /dev/null") == 0;
  const std::pair<const char*, std::string Names::*> kinds[] = {
      {"database", &Names::Database}, {"table", &Names::Table},     {"column", &Names::Column},
      {"view", &Names::View},         {"trigger", &Names::Trigger}, {"routine", &Names::Routine}};
  for (const auto& [kind, member] : kinds) {
    for (const std::string& name : hostile) {
      SCOPED_TRACE(std::string(kind) + " named " + name);
      Names n;
      n.*member = member == &Names::Database ? DatabaseName(name) : name;
      Recreate(n);
      // The trigger's body ends in a comment: its delimiter must still be read.
      ASSERT_EQ(Run("CREATE TABLE " + Id(n.Table) + " (id INT PRIMARY KEY, " + Id(n.Column) +
                        " VARCHAR(64));\nINSERT INTO " + Id(n.Table) + " VALUES (1, 'a'), (2, 'b\\\\n''c');\n"
                        "CREATE VIEW " + Id(n.View) + " AS SELECT id, " + Id(n.Column) + " FROM " + Id(n.Table) +
                        ";\nDELIMITER ;;\nCREATE TRIGGER " + Id(n.Trigger) + " BEFORE INSERT ON " + Id(n.Table) +
                        " FOR EACH ROW SET NEW." + Id(n.Column) + " = NEW." + Id(n.Column) + " # bump\n;;\n"
                        "CREATE PROCEDURE " + Id(n.Routine) + "() SELECT 1;;\nDELIMITER ;\n",
                    n.Database),
                "");
      const std::string contents = Contents(n);
      ASSERT_NE(contents, "");

      // The metadata reader finds each object by its name (routines are not
      // dumped: asked before the round trips).
      TMySQLConnection c;
      ConfigureForServer(c);
      c.Connect(String());
      std::unique_ptr<TCRMetaData> meta(c.GetMetaDataClass()());
      const auto count = [&](const char16_t* what, const TCRMetaData::TRestrictions& r) {
        auto data = meta->GetMetaData(&c, nullptr, what, r);
        return data->RecordCount();
      };
      const String db = Utf8ToString(Id(n.Database)), table = Utf8ToString(Id(n.Table));
      EXPECT_EQ(count(u"Columns", {{u"TABLE_SCHEMA", db}, {u"TABLE_NAME", table},
                                   {u"COLUMN_NAME", Utf8ToString(Id(n.Column))}}),
                1);
      EXPECT_EQ(count(u"Tables", {{u"TABLE_SCHEMA", db}, {u"TABLE_NAME", Utf8ToString(Id(n.View))}}), 1);
      EXPECT_EQ(count(u"Procedures", {{u"PROCEDURE_SCHEMA", db}, {u"PROCEDURE_NAME", Utf8ToString(Id(n.Routine))}}),
                1);
      EXPECT_EQ(SideEffects(), "1\t0\n") << "metadata";

      // Ours, restored by ours and by the standard client.
      const std::string file = Temp("dump.sql").string();
      EXPECT_EQ(Shell(FDump + "--result-file=" + Word(file) + " " + Word(n.Database)), 0);
      EXPECT_EQ(SideEffects(), "1\t0\n") << "while dumping";
      Recreate(n);
      EXPECT_EQ(Shell(FDump + "--restore " + Word(file) + " " + Word(n.Database)), 0);
      EXPECT_EQ(Contents(n), contents) << "--restore of our dump";
      EXPECT_EQ(SideEffects(), "1\t0\n") << "--restore of our dump";
      Recreate(n);
      EXPECT_EQ(Shell(FClient + Word(n.Database) + " < " + Word(file)), 0);
      EXPECT_EQ(Contents(n), contents) << "the standard client's restore of our dump";
      EXPECT_EQ(SideEffects(), "1\t0\n") << "the standard client's restore of our dump";
      if (standardDump) {
        EXPECT_EQ(Shell("mariadb-dump --no-defaults --triggers" + Login() + Word(n.Database) + " > " + Word(file)), 0);
        Recreate(n);
        EXPECT_EQ(Shell(FDump + "--restore " + Word(file) + " " + Word(n.Database)), 0);
        EXPECT_EQ(Contents(n), contents) << "--restore of the standard dump";
        EXPECT_EQ(SideEffects(), "1\t0\n") << "--restore of the standard dump";
      }

      // The loader names the columns the server reports.
      const std::string rows = Temp("rows.tsv").string();
      std::ofstream(rows, std::ios::binary) << "3\tz\n";
      EXPECT_EQ(Shell(FSql + Word(n.Database) + " --load " + Word(Id(n.Table)) + " " + Word(rows)), 0);
      EXPECT_EQ(Run("SELECT " + Id(n.Column) + " FROM " + Id(n.Table) + " WHERE id = 3;", n.Database), "z\n");
      EXPECT_EQ(SideEffects(), "1\t0\n") << "--load";

      // The data-set service's UPDATE names the columns the server reports.
      {
        TMySQLConnection c;
        ConfigureForServer(c);
        c.SetProp(prDatabase, Utf8ToString(n.Database));
        c.Connect(String());
        TMyDataSet ds(c);
        ds.SetSQL(Utf8ToString("SELECT id, " + Id(n.Column) + " FROM " + Id(n.Table) + " ORDER BY id"));
        ds.Open();
        ds.Edit(1, {{Utf8ToString(n.Column), Variant(String(u"u"))}});
        ds.ApplyUpdates();
      }
      EXPECT_EQ(Run("SELECT " + Id(n.Column) + " FROM " + Id(n.Table) + " WHERE id = 1;", n.Database), "u\n");
      EXPECT_EQ(SideEffects(), "1\t0\n") << "data set update";

      Run("DROP DATABASE " + Id(n.Database) + ";");
      if (HasFailure()) return;  // one failing name is enough to read
    }
  }
}

}  // namespace
}  // namespace vl::tools
