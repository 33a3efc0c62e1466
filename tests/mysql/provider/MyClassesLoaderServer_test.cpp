// TMySQLLoader against the test server: how many statements a load sends
// (the session's Com_insert counter), the statement heads, the row and
// column checks, the lock, and the loaded data compared by CHECKSUM TABLE
// with the same rows loaded by LOAD DATA LOCAL INFILE.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <unistd.h>

#include "mysql/protocol/SessionHelpers.h"
#include "mysql/provider/MyClassesRud.h"
#include "mysql/provider/TablesLock.h"

namespace vl::test {
namespace {

void Configure(TMySQLConnection& c) {
  c.SetServer(S(Env("VL_MYSQL_HOST")));
  c.SetUsername(S(Env("VL_MYSQL_USER")));
  c.SetPassword(S(Env("VL_MYSQL_PASSWORD")));
  c.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
  c.SetProp(prDatabase, S(Env("VL_MYSQL_DATABASE")));
  c.SetProp(prUseUnicode, true);
  c.SetProp(prCharset, u"utf8mb4");
}

std::string Scalar(TMySQLConnection& c, const String& sql, std::uint32_t column = 0) {
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  cmd.SetSQL(sql);
  cmd.FRequestResultset = true;
  cmd.Execute();
  std::string out = "NULL";
  TMySQLAPI& api = c.MySQLAPI();
  if (PMYSQL_RES res = cmd.SQLResult())
    if (PMYSQL_ROW row = api.mysql_fetch_row(res))
      if (!api._mysql_fetch_value_is_null(row, column)) out = api._mysql_fetch_value_str(row, column);
  cmd.Close();
  return out;
}

void Exec(TMySQLConnection& c, const String& sql) {
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  cmd.SetSQL(sql);
  cmd.Execute();
}

// One row of the fixture: what the loader is given, column by column
// (nullopt: the column is never put in that row).
using Row = std::vector<std::optional<Variant>>;

// A value in LOAD DATA's default text form: tab between fields, "\N" for
// NULL, backslash escapes for backslash, tab, newline and the zero byte.
void AppendFileField(std::string& out, const std::optional<Variant>& v) {
  if (!v || v->IsClear()) {
    out += "\\N";
    return;
  }
  std::string bytes;
  switch (v->Type()) {
    case VarType::vtBytes: {
      const Bytes b = v->AsBytes();
      bytes.assign(b.begin(), b.end());
      break;
    }
    case VarType::vtBoolean: bytes = v->AsBoolean() ? "1" : "0"; break;
    default: bytes = StringToUtf8(v->AsString());
  }
  for (char ch : bytes) switch (ch) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default: out += ch;
    }
}

class MyLoader : public ::testing::Test {
 protected:
  static constexpr const char16_t* kColumns = u"(id INT, flag BOOLEAN, b LONGBLOB, t TEXT, n INT)";

  void SetUp() override {
    VL_REQUIRE_TEST_SERVER();
    FTablesLock.Acquire(u"vl_loader_tables", Configure);
    Configure(FConn);
    FConn.Connect(String());
    Reset();
  }
  void Reset() {
    for (const char16_t* t : {u"ld_a", u"ld_b"}) {
      Exec(FConn, u"DROP TABLE IF EXISTS " + String(t));
      Exec(FConn, u"CREATE TABLE " + String(t) + kColumns + u" CHARACTER SET utf8mb4");
    }
  }
  std::int64_t ComInsert() { return std::stoll(Scalar(FConn, u"SHOW SESSION STATUS LIKE 'Com_insert'", 1)); }

  // Loads rows into ld_a and returns the number of INSERT statements sent.
  std::int64_t Load(const std::vector<Row>& rows, std::int32_t rowsPerQuery = 0) {
    TMySQLLoader loader;
    loader.SetConnection(&FConn);
    loader.FTableName = u"ld_a";
    loader.SetProp(prRowsPerQuery, rowsPerQuery);
    const std::int64_t before = ComInsert();
    loader.DoLoad([&](TCRLoader& l) { Put(l, rows); });
    EXPECT_EQ(loader.FLoadedRows, std::int32_t(rows.size()));
    return ComInsert() - before;
  }
  static void Put(TCRLoader& l, const std::vector<Row>& rows) {
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (std::size_t c = rows[r].size(); c-- > 0;)  // columns in any order
        if (rows[r][c]) l.PutColumnData(std::int32_t(c), std::int32_t(r + 1), *rows[r][c]);
  }
  // The same rows into ld_b by LOAD DATA LOCAL INFILE; the two tables'
  // checksums must agree.
  void ExpectSameAsLoadData(const std::vector<Row>& rows) {
    std::string text;
    for (const Row& row : rows) {
      for (std::size_t c = 0; c < 5; ++c) {
        if (c) text += '\t';
        AppendFileField(text, c < row.size() ? row[c] : std::nullopt);
      }
      text += '\n';
    }
    const std::string path = "/tmp/vl-loader-" + std::to_string(::getpid()) + ".tsv";
    std::ofstream(path, std::ios::binary) << text;
    Exec(FConn, u"LOAD DATA LOCAL INFILE '" + S(path) + u"' INTO TABLE ld_b CHARACTER SET utf8mb4");
    std::remove(path.c_str());
    EXPECT_EQ(Scalar(FConn, u"SELECT COUNT(*) FROM ld_a"), std::to_string(rows.size()));
    EXPECT_EQ(Scalar(FConn, u"CHECKSUM TABLE ld_a", 1), Scalar(FConn, u"CHECKSUM TABLE ld_b", 1));
  }
  static std::vector<Row> Numbered(std::int32_t count) {
    std::vector<Row> rows;
    for (std::int32_t i = 1; i <= count; ++i) rows.push_back({Variant(i), Variant(i % 2 == 0), std::nullopt,
                                                              Variant(String(100, u'x')), std::nullopt});
    return rows;
  }

  TTablesLock FTablesLock;
  TMySQLConnection FConn;
};

TEST_F(MyLoader, StatementsSentByRowCountAndBySize) {
  // A row of Numbered() takes 123 to 127 bytes in the statement: rows 1 to
  // 1,298 fit under 163,840 bytes with the head, row 1,299 starts a second
  // statement.
  struct Case {
    std::int32_t RowsPerQuery, Rows;
    std::int64_t Statements;
  } cases[] = {{2, 5, 3}, {1, 4, 4}, {5, 5, 1}, {0, 3, 1}, {-1, 3, 1}, {0, 1, 1},
               {0, 0, 0}, {0, 1298, 1}, {0, 1299, 2}, {1000, 1299, 2}};
  for (const Case& k : cases) {
    Reset();
    const auto rows = Numbered(k.Rows);
    EXPECT_EQ(Load(rows, k.RowsPerQuery), k.Statements) << k.RowsPerQuery << " / " << k.Rows;
    ExpectSameAsLoadData(rows);
  }
}

TEST_F(MyLoader, ValuesSurviveTheTripAsLoadDataStoresThem) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[std::size_t(i)] = std::uint8_t(i);
  const std::vector<Row> rows = {
      {Variant(1), Variant(true), Variant(all), Variant(u"\U0001F600 \u00e9 '\\\" ;--"), Variant(5)},
      // Column n never put: NULL, not row 1's 5; b put as NULL.
      {Variant(2), Variant(false), Variant::Null(), Variant(u"\U00010348"), std::nullopt},
      {Variant(3), std::nullopt, Variant(Bytes()), Variant(u""), Variant(-7)},
  };
  EXPECT_EQ(Load(rows), 1);
  EXPECT_EQ(Scalar(FConn, u"SELECT HEX(b) = HEX(UNHEX('" + S([&] {
                     std::string h;
                     for (int i = 0; i < 256; ++i) h += "0123456789ABCDEF"[i / 16], h += "0123456789ABCDEF"[i % 16];
                     return h;
                   }()) + u"')) FROM ld_a WHERE id = 1"),
            "1");
  EXPECT_EQ(Scalar(FConn, u"SELECT n FROM ld_a WHERE id = 2"), "NULL");
  EXPECT_EQ(Scalar(FConn, u"SELECT CHAR_LENGTH(t) FROM ld_a WHERE id = 2"), "1");
  ExpectSameAsLoadData(rows);
}

TEST_F(MyLoader, ValueLargerThanAStatementGoesAlone) {
  const std::vector<Row> rows = {{Variant(1)},
                                 {Variant(2), std::nullopt, Variant(Bytes(20u << 20, 'z'))},
                                 {Variant(3)}};
  EXPECT_EQ(Load(rows), 3);
  EXPECT_EQ(Scalar(FConn, u"SELECT LENGTH(b) FROM ld_a WHERE id = 2"), std::to_string(20u << 20));
  ExpectSameAsLoadData(rows);
}

TEST_F(MyLoader, StatementAboveMaxAllowedPacketFailsKeepingRowsSent) {
  const std::size_t limit = std::stoull(Scalar(FConn, u"SELECT @@max_allowed_packet"));
  TMySQLLoader loader;
  loader.SetConnection(&FConn);
  loader.FTableName = u"ld_a";
  EXPECT_THROW(loader.DoLoad([&](TCRLoader& l) {
    l.PutColumnData(0, 1, 1);
    l.PutColumnData(0, 2, 2);
    l.PutColumnData(0, 3, 3);
    l.PutColumnData(2, 3, Bytes(limit + 1, 'q'));
  }),
               EMyError);
  TMySQLConnection other;
  Configure(other);
  other.Connect(String());
  EXPECT_EQ(Scalar(other, u"SELECT GROUP_CONCAT(id ORDER BY id) FROM ld_a"), "1,2");
}

TEST_F(MyLoader, HeadsLockAndRowChecks) {
  struct Case {
    _TMyDuplicateKeys Keys;
    bool Delayed;
    const char* Head;
  } cases[] = {{_dkNone, false, "INSERT INTO "},          {_dkIgnore, false, "INSERT IGNORE INTO "},
               {_dkReplace, false, "REPLACE INTO "},      {_dkNone, true, "INSERT DELAYED INTO "},
               {_dkIgnore, true, "INSERT DELAYED IGNORE INTO "}, {_dkReplace, true, "REPLACE DELAYED INTO "}};
  for (const Case& k : cases) {
    TMySQLLoader loader;
    loader.SetConnection(&FConn);
    loader.FTableName = u"ld_a";
    loader.SetProp(prDuplicateKeys, std::int32_t(k.Keys));
    loader.SetProp(prDelayed, k.Delayed);
    loader.Prepare();
    EXPECT_EQ(loader.Buffer(), std::string(k.Head) + "ld_a (id, flag, b, t, n) VALUES ");
    loader.Finish();
  }
  EXPECT_THROW(TMySQLLoader().SetProp(prDuplicateKeys, 3), Exception);

  // Column names are quoted when asked; a Boolean column is written as 0/1.
  TMySQLLoader loader;
  loader.SetConnection(&FConn);
  loader.FTableName = u"ld_a";
  loader.FQuoteNames = true;
  EXPECT_THROW(loader.PutColumnData(0, 1, 1), Exception);  // before Prepare
  loader.Prepare();
  EXPECT_EQ(loader.Buffer(), "INSERT INTO ld_a (`id`, `flag`, `b`, `t`, `n`) VALUES ");
  EXPECT_EQ(loader.FColumns[1].FDataType, dtInt32);
  loader.PutColumnData(1, 1, true);
  loader.PutColumnData(0, 1, 1);
  EXPECT_THROW(loader.PutColumnData(0, 3, 3), Exception);  // row 2 skipped
  EXPECT_THROW(loader.PutColumnData(5, 1, 3), Exception);  // no such column
  loader.PutColumnData(0, 2, 2);
  EXPECT_THROW(loader.PutColumnData(0, 1, 1), Exception);  // backwards
  EXPECT_EQ(loader.FLoadedRows, 1);  // row 1 is in the statement
  loader.DoLoad(nullptr);
  loader.Finish();
  EXPECT_EQ(Scalar(FConn, u"SELECT GROUP_CONCAT(id, ':', IFNULL(flag, '-') ORDER BY id) FROM ld_a"), "1:1,2:-");

  // FLoadedRows moves while the event runs.
  Reset();
  std::vector<std::int32_t> seen;
  loader.SetProp(prRowsPerQuery, 2);
  loader.DoLoad([&](TCRLoader& l) {
    for (int r = 1; r <= 4; ++r) {
      l.PutColumnData(0, r, r);
      seen.push_back(l.FLoadedRows);
    }
  });
  EXPECT_EQ(seen, (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(loader.FLoadedRows, 4);  // still readable after Finish
}

TEST_F(MyLoader, LockNamesTheSameNonAsciiTableAsTheInsert) {
  Exec(FConn, u"DROP TABLE IF EXISTS `ld_ção`");
  Exec(FConn, u"CREATE TABLE `ld_ção` (id INT)");
  TMySQLLoader loader;
  loader.SetConnection(&FConn);
  loader.FTableName = u"`ld_ção`";
  loader.SetProp(prLock, true);
  loader.DoLoad([](TCRLoader& l) {
    l.PutColumnData(0, 1, 1);
    l.PutColumnData(0, 2, 2);
  });
  EXPECT_EQ(Scalar(FConn, u"SELECT COUNT(*) FROM `ld_ção`"), "2");
  // Unlocked afterwards: another table can be read.
  EXPECT_EQ(Scalar(FConn, u"SELECT COUNT(*) FROM ld_b"), "0");
  Exec(FConn, u"DROP TABLE `ld_ção`");
}

}  // namespace
}  // namespace vl::test
