// Backups and restores on the test server, judged by the data: CHECKSUM
// TABLE ... EXTENDED of every table and SHOW CREATE of every view before and
// after a round trip, for our backup restored by us and by the standard
// client, and for the standard dump tool's script restored by us, over a
// latin1 connection, a utf8mb4 connection and a Unicode (UTF-16) stream.
// Tests run side by side, so each names its own tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "mysql/protocol/SessionHelpers.h"
#include "mysql/services/MyDumpProcessorRud.h"

namespace vl::test {
namespace {

enum TMode { mdLatin1, mdUtf8mb4, mdUnicode };
const char* const kModeNames[] = {"latin1", "utf8mb4", "unicode"};

void Configure(TMySQLConnection& c, TMode mode) {
  c.SetServer(S(Env("VL_MYSQL_HOST")));
  c.SetUsername(S(Env("VL_MYSQL_USER")));
  c.SetPassword(S(Env("VL_MYSQL_PASSWORD")));
  c.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
  c.SetProp(prDatabase, S(Env("VL_MYSQL_DATABASE")));
  c.SetProp(prUseUnicode, mode == mdUnicode);
  c.SetProp(prCharset, mode == mdLatin1 ? String(u"latin1") : String(u"utf8mb4"));
}

std::vector<std::string> Column(TMySQLConnection& c, const String& sql, std::size_t column = 0) {
  TMyDumpQuery q(c);
  q.Open(sql);
  std::vector<std::string> values;
  while (q.Next()) values.push_back(q.IsNull(column) ? "NULL" : std::string(q.Value(column)));
  return values;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string ClientArgs() {
  return " --no-defaults -h" + Env("VL_MYSQL_HOST") + " -P" + Env("VL_MYSQL_PORT") + " -u" + Env("VL_MYSQL_USER") +
         " -p" + Env("VL_MYSQL_PASSWORD") + " ";
}

// The objects of one test: its prefix names them all.
class DumpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    VL_REQUIRE_TEST_SERVER();
    FPrefix = u"vl_dump_" + S(::testing::UnitTest::GetInstance()->current_test_info()->name()) + u"_";
    for (char16_t& ch : FPrefix)
      if (ch == u'/') ch = u'_';
    Open(FAdmin, mdUtf8mb4);
  }
  void TearDown() override {
    if (FAdmin.GetConnected()) DropAll(FAdmin);
  }
  String N(const String& name) const { return FPrefix + name; }
  String Q(const String& name) const { return u"`" + N(name) + u"`"; }
  void Open(TMySQLConnection& c, TMode mode) {
    Configure(c, mode);
    c.Connect(String());
  }
  // Tables in the order the test lists them (a child before its parent).
  std::vector<String> TableList() const {
    return {N(u"child"), N(u"parent"), N(u"bin"), N(u"txt"), N(u"dt"), N(u"peça t`x"), N(u"rows"), N(u"v2"),
            N(u"v1")};
  }
  void DropAll(TMySQLConnection& c) {
    for (const char16_t* v : {u"v2", u"v1"}) c.ExecCommand(u"DROP VIEW IF EXISTS " + Q(v));
    for (const String& t : TableList()) c.ExecCommand(u"DROP TABLE IF EXISTS `" + Escaped(t) + u"`");
    c.ExecCommand(u"DROP TABLE IF EXISTS test2." + Q(u"other"));
  }
  static String Escaped(const String& name) {
    String out;
    for (char16_t ch : name) out += ch == u'`' ? String(u"``") : String(1, ch);
    return out;
  }
  // The fixture data; 4-byte characters only when the connection can
  // carry them.
  void CreateData(TMySQLConnection& c, bool fourByte) {
    DropAll(c);
    c.ExecCommand(u"CREATE TABLE " + Q(u"parent") + u" (id INT PRIMARY KEY) ENGINE=InnoDB");
    c.ExecCommand(u"CREATE TABLE " + Q(u"child") + u" (id INT PRIMARY KEY, p INT, FOREIGN KEY (p) REFERENCES " +
                  Q(u"parent") + u"(id)) ENGINE=InnoDB");
    c.ExecCommand(u"INSERT INTO " + Q(u"parent") + u" VALUES (1),(2)");
    c.ExecCommand(u"INSERT INTO " + Q(u"child") + u" VALUES (10,1),(11,2)");
    c.ExecCommand(u"CREATE TABLE " + Q(u"bin") + u" (id INT PRIMARY KEY, vb VARBINARY(300), bl BLOB, bt BIT(9))");
    String all;
    for (int i = 0; i < 256; ++i) {
      const char16_t* hex = u"0123456789ABCDEF";
      all += hex[i >> 4];
      all += hex[i & 15];
    }
    c.ExecCommand(u"INSERT INTO " + Q(u"bin") + u" VALUES (1, 0x" + all + u", 0x" + all + u", b'101010101'), " +
                  u"(2, 0x005C27FF, 0x005C27FF, 0), (3, '', '', NULL), (4, NULL, NULL, b'1')");
    c.ExecCommand(u"CREATE TABLE " + Q(u"txt") +
                  u" (id INT PRIMARY KEY, v VARCHAR(20) CHARACTER SET utf8mb4, l VARCHAR(20) CHARACTER SET latin1, "
                  u"f FLOAT, tx TEXT) DEFAULT CHARSET=utf8mb4");
    c.ExecCommand(u"INSERT INTO " + Q(u"txt") +
                  u" VALUES (1, 'a\\0b', 'é', 0.5, 'C:\\\\temp\\\\new'), (2, NULL, NULL, NULL, NULL), "
                  u"(3, '', '', -1.25, ''), (4, 'NULL', 'NULL', 3, 'it''s \"q\" \\r\\n\\Z')");
    if (fourByte) c.ExecCommand(u"INSERT INTO " + Q(u"txt") + u" VALUES (5, 'smile \U0001F600', 'ç', 1, 'peça')");
    c.ExecCommand(u"CREATE TABLE " + Q(u"dt") +
                  u" (id INT AUTO_INCREMENT PRIMARY KEY, d DATETIME(6), t TIME, z DATE, ts TIMESTAMP NULL)");
    c.ExecCommand(u"SET SESSION sql_mode='NO_AUTO_VALUE_ON_ZERO', time_zone='+05:00'");
    c.ExecCommand(u"INSERT INTO " + Q(u"dt") +
                  u" VALUES (0, '2020-02-29 23:59:58.123456', '-838:59:59', '0000-00-00', '2021-06-01 01:30:00'),"
                  u" (5, '1000-01-01 00:00:00', '838:59:59', '9999-12-31', '1970-01-02 00:00:00')");
    c.ExecCommand(u"SET SESSION sql_mode=DEFAULT, time_zone=DEFAULT");
    c.ExecCommand(u"CREATE TABLE `" + Escaped(N(u"peça t`x")) + u"` (`select` INT, `a b` VARCHAR(5), `c``d` INT)");
    c.ExecCommand(u"INSERT INTO `" + Escaped(N(u"peça t`x")) + u"` VALUES (1, 'x', 2)");
    c.ExecCommand(u"CREATE TRIGGER " + Q(u"trg") + u" BEFORE INSERT ON `" + Escaped(N(u"peça t`x")) +
                  u"` FOR EACH ROW BEGIN IF NEW.`c``d` IS NULL THEN SET NEW.`c``d` = 7; END IF; END");
    // Rows that cross the 16 KB statement boundary several times.
    c.ExecCommand(u"CREATE TABLE " + Q(u"rows") + u" (id INT PRIMARY KEY, s VARCHAR(400))");
    c.ExecCommand(u"INSERT INTO " + Q(u"rows") +
                  u" WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                  u"SELECT i, REPEAT(CHAR(65 + i % 26), 1 + (i * 37) % 390) FROM n");
    c.ExecCommand(u"CREATE VIEW " + Q(u"v1") + u" AS SELECT id, v FROM " + Q(u"txt"));
    c.ExecCommand(u"CREATE VIEW " + Q(u"v2") + u" AS SELECT id FROM " + Q(u"v1") + u" WHERE id > 1");
  }
  // Checksums of the tables and the definitions of the views and trigger.
  std::vector<std::string> State(TMySQLConnection& c) {
    std::vector<std::string> state;
    for (const String& t : TableList()) {
      if (t == N(u"v1") || t == N(u"v2")) {
        auto def = Column(c, u"SHOW CREATE VIEW `" + Escaped(t) + u"`", 1);
        state.push_back(def.empty() ? "missing view" : def[0]);
        continue;
      }
      auto sum = Column(c, u"CHECKSUM TABLE `" + Escaped(t) + u"` EXTENDED", 1);
      state.push_back(StringToUtf8(t) + "=" + (sum.empty() ? "?" : sum[0]));
    }
    auto trg = Column(c, u"SELECT ACTION_STATEMENT FROM information_schema.TRIGGERS WHERE TRIGGER_NAME = '" + N(u"trg") +
                             u"'");
    state.push_back(trg.empty() ? "missing trigger" : trg[0]);
    return state;
  }
  // Our backup of the fixture's objects, to a file.
  void OurBackup(TMySQLConnection& c, const std::string& file) {
    TDADump dump(&typeid(TCustomMyDumpProcessor));
    dump.SetConnection(&c);
    dump.Tables() = TableList();
    for (TPropId p : {prBackupTables, prBackupViews, prUseExtSyntax}) dump.Processor().SetProp(p, true);
    dump.BackupToFile(file);
  }
  void OurRestore(TMySQLConnection& c, const std::string& file) {
    TDADump dump(&typeid(TCustomMyDumpProcessor));
    dump.SetConnection(&c);
    dump.RestoreFromFile(file);
  }
  std::string TempPath(const char* what) const {
    return ::testing::TempDir() + StringToUtf8(FPrefix) + what + ".sql";
  }

  String FPrefix;
  TMySQLConnection FAdmin;
};

// The round-trip matrix: each source of a script, each connection kind.
TEST_F(DumpServer, RoundTripsKeepEveryValue) {
  VL_NEEDS(std::system("command -v mariadb-dump > /dev/null && command -v mariadb > /dev/null") == 0,
           "the standard client and dump tool are not installed");
  for (TMode mode : {mdLatin1, mdUtf8mb4, mdUnicode}) {
    SCOPED_TRACE(kModeNames[mode]);
    TMySQLConnection c;
    Open(c, mode);
    CreateData(c, mode != mdLatin1);
    const std::vector<std::string> before = State(c);
    ASSERT_EQ(before.size(), TableList().size() + 1);
    const std::string ours = TempPath(kModeNames[mode]);
    OurBackup(c, ours);

    // ours -> ours
    DropAll(c);
    OurRestore(c, ours);
    EXPECT_EQ(State(c), before) << "our restore of our backup";

    // ours -> standard client (it cannot read UTF-16)
    if (mode != mdUnicode) {
      DropAll(c);
      ASSERT_EQ(std::system(("mariadb" + ClientArgs() + Env("VL_MYSQL_DATABASE") + " < '" + ours + "'").c_str()), 0);
      EXPECT_EQ(State(c), before) << "the standard client's restore of our backup";
    }

    // standard dump tool -> ours. Its script has no byte-order mark and may
    // hold raw binary bytes: it is read as 8-bit text, so it is restored
    // over an 8-bit connection (its own SET NAMES tells the server).
    std::string tables;
    // The names in the tool's character set.
    for (const String& t : TableList()) tables += " '" + (mode == mdLatin1 ? StringToAnsi(t) : StringToUtf8(t)) + "'";
    const std::string theirs = TempPath("theirs");
    ASSERT_EQ(std::system(("mariadb-dump" + ClientArgs() + "--default-character-set=" +
                           (mode == mdLatin1 ? "latin1 " : "utf8mb4 ") + Env("VL_MYSQL_DATABASE") + tables + " > '" +
                           theirs + "'")
                              .c_str()),
              0);
    DropAll(c);
    TMySQLConnection byteConnection;
    Open(byteConnection, mdLatin1);
    OurRestore(byteConnection, theirs);
    EXPECT_EQ(State(c), before) << "our restore of the standard dump tool's script";
  }
}

}  // namespace
}  // namespace vl::test

namespace vl::test {
namespace {

// The script's lines for a small table under a few option sets.
class DumpLines : public DumpServer {
 protected:
  void SetUp() override {
    DumpServer::SetUp();
    if (IsSkipped()) return;
    Open(FConn, mdLatin1);
    FConn.ExecCommand(u"DROP TABLE IF EXISTS " + Q(u"t"));
    FConn.ExecCommand(u"CREATE TABLE " + Q(u"t") + u" (a INT, b VARCHAR(5))");
  }
  void TearDown() override {
    if (FConn.GetConnected()) FConn.ExecCommand(u"DROP TABLE IF EXISTS " + Q(u"t"));
    DumpServer::TearDown();
  }
  // The lines from the data comment of t to the settings at the end.
  std::vector<String> Lines(const std::vector<std::pair<TPropId, Variant>>& props) {
    TDADump dump(&typeid(TCustomMyDumpProcessor));
    dump.SetConnection(&FConn);
    dump.Tables() = {N(u"t")};
    for (const auto& [id, value] : props) EXPECT_TRUE(dump.Processor().SetProp(id, value));
    dump.Backup();
    std::vector<String> lines;
    bool in = false;
    for (const String& line : dump.SQL()) {
      if (line.starts_with(u"-- Dumping data")) in = true;
      else if (line.starts_with(u"/*!40014 SET FOREIGN_KEY_CHECKS=@OLD")) in = false;
      else if (in && line != u"-- ") lines.push_back(line);
    }
    return lines;
  }
  TMySQLConnection FConn;
};

TEST_F(DumpLines, RowsAsTheOptionsAsk) {
  FConn.ExecCommand(u"INSERT INTO " + Q(u"t") + u" VALUES (1, 'x'), (2, NULL), (3, 'y')");
  const String t = N(u"t");
  struct TCase {
    const char* Name;
    std::vector<std::pair<TPropId, Variant>> Props;
    std::vector<String> Expected;
  };
  const TCase cases[] = {
      {"extended syntax",
       {{prUseExtSyntax, true}},
       {u"", u"TRUNCATE TABLE " + t + u";", u"INSERT INTO " + t + u" VALUES", u" (1,'x'),", u" (2,NULL),",
        u" (3,'y');", u""}},
      {"commit batches of 2",
       {{prCommitBatchSize, 2}},
       {u"", u"TRUNCATE TABLE " + t + u";", u"BEGIN;", u"INSERT INTO " + t + u" VALUES (1,'x');",
        u"INSERT INTO " + t + u" VALUES (2,NULL);", u"COMMIT;", u"BEGIN;", u"INSERT INTO " + t + u" VALUES (3,'y');",
        u"COMMIT;", u""}},
      {"lock, delayed, replace, keys",
       {{prAddLock, true}, {prUseDelayedIns, true}, {prInsertType, std::int32_t(_itReplaceInto)},
        {prDisableKeys, true}},
       {u"", u"TRUNCATE TABLE " + t + u";", u"/*!40000 ALTER TABLE " + t + u" DISABLE KEYS */;",
        u"REPLACE DELAYED INTO " + t + u" VALUES (1,'x');", u"REPLACE DELAYED INTO " + t + u" VALUES (2,NULL);",
        u"REPLACE DELAYED INTO " + t + u" VALUES (3,'y');", u"/*!40000 ALTER TABLE " + t + u" ENABLE KEYS */;",
        u""}},
      {"lock",
       {{prAddLock, true}, {prInsertType, std::int32_t(_itInsertIgnore)}},
       {u"", u"TRUNCATE TABLE " + t + u";", u"LOCK TABLES " + t + u" WRITE;",
        u"INSERT IGNORE INTO " + t + u" VALUES (1,'x');", u"INSERT IGNORE INTO " + t + u" VALUES (2,NULL);",
        u"INSERT IGNORE INTO " + t + u" VALUES (3,'y');", u"UNLOCK TABLES;", u""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Lines(c.Props), c.Expected);
  }
  // The rows of a query go to its table, with a column list.
  TDADump dump(&typeid(TCustomMyDumpProcessor));
  dump.SetConnection(&FConn);
  dump.Processor().SetProp(prUseExtSyntax, true);
  dump.BackupQuery(u"SELECT b, a FROM " + t + u" WHERE a > 1");
  const std::vector<String>& sql = dump.SQL();
  const auto head = std::find(sql.begin(), sql.end(), u"INSERT INTO " + t + u"(b, a) VALUES");
  ASSERT_NE(head, sql.end());
  EXPECT_EQ(std::vector<String>(head + 1, head + 3), (std::vector<String>{u" (NULL,2),", u" ('y',3);"}));

  FConn.ExecCommand(u"DELETE FROM " + Q(u"t"));
  EXPECT_EQ(Lines({}), (std::vector<String>{u"", u"TRUNCATE TABLE " + t + u";", u""})) << "an empty table";
}

// The settings name the character set the connection applied, and a
// Unicode stream is UTF-16 with its mark, an 8-bit one has none.
TEST_F(DumpLines, SettingsAndByteOrderMarks) {
  TDADump dump(&typeid(TCustomMyDumpProcessor));
  dump.SetConnection(&FConn);
  dump.Tables() = {N(u"t")};
  dump.Backup();
  const std::vector<String>& sql = dump.SQL();
  EXPECT_NE(std::find(sql.begin(), sql.end(), u"/*!40101 SET NAMES latin1 */;"), sql.end());
  EXPECT_NE(std::find(sql.begin(), sql.end(), u"/*!40103 SET TIME_ZONE='+00:00' */;"), sql.end());
  std::ostringstream latin1;
  dump.BackupToStream(latin1);
  EXPECT_TRUE(latin1.str().starts_with("-- ")) << "no mark";

  TMySQLConnection unicode;
  Open(unicode, mdUnicode);
  dump.SetConnection(&unicode);
  std::ostringstream wide;
  dump.BackupToStream(wide);
  ASSERT_GT(wide.str().size(), 4u);
  EXPECT_EQ(wide.str().substr(0, 4), std::string("\xFF\xFE-\0", 4));
  const String text = u"/*!40101 SET NAMES utf8mb4 */;";
  EXPECT_NE(wide.str().find(StringToUtf16LE(text)), std::string::npos) << "the set the connection applied";
}

// The backup session: SQL_MODE and TIME_ZONE come back as they were; rows
// read under NO_BACKSLASH_ESCAPES and '+05:00' restore with their
// backslashes and instants (restored under another zone).
TEST_F(DumpServer, SessionModeAndZoneDoNotChangeTheData) {
  TMySQLConnection c;
  Open(c, mdUtf8mb4);
  c.ExecCommand(u"CREATE OR REPLACE TABLE " + Q(u"dt") + u" (s VARCHAR(20), ts TIMESTAMP NULL)");
  c.ExecCommand(u"SET SESSION time_zone='+05:00'");
  c.ExecCommand(u"INSERT INTO " + Q(u"dt") + u" VALUES ('C:\\\\temp\\\\new', '2021-06-01 01:30:00')");
  const auto before = Column(c, u"SELECT CONCAT(HEX(s), ' ', UNIX_TIMESTAMP(ts)) FROM " + Q(u"dt"));
  c.ExecCommand(u"SET SESSION sql_mode='NO_BACKSLASH_ESCAPES,ANSI_QUOTES'");
  const auto mode = Column(c, u"SELECT @@SESSION.sql_mode");
  TDADump dump(&typeid(TCustomMyDumpProcessor));
  dump.SetConnection(&c);
  dump.Tables() = {N(u"dt")};
  dump.Processor().SetProp(prBackupTables, true);
  dump.Backup();
  EXPECT_EQ(Column(c, u"SELECT @@SESSION.sql_mode"), mode);
  EXPECT_EQ(Column(c, u"SELECT @@SESSION.time_zone"), std::vector<std::string>{"+05:00"});
  c.ExecCommand(u"DROP TABLE " + Q(u"dt"));
  c.ExecCommand(u"SET SESSION time_zone='-03:00'");
  dump.Restore();
  EXPECT_EQ(Column(c, u"SELECT CONCAT(HEX(s), ' ', UNIX_TIMESTAMP(ts)) FROM " + Q(u"dt")), before);
}

// A failed backup to a file leaves the last good file and no temporary.
TEST_F(DumpServer, FailedBackupKeepsTheOldFile) {
  TMySQLConnection c;
  Open(c, mdLatin1);
  const std::string path = TempPath("keep");
  std::ofstream(path, std::ios::binary) << "good";
  TDADump dump(&typeid(TCustomMyDumpProcessor));
  dump.SetConnection(&c);
  dump.Tables() = {N(u"missing")};
  EXPECT_THROW(dump.BackupToFile(path), EMyError);
  EXPECT_EQ(Slurp(path), "good");
  EXPECT_FALSE(std::ifstream(path + ".tmp").good());
}

// Executable comments run: a script of nothing else sets its variables.
TEST_F(DumpServer, RestoreRunsExecutableComments) {
  TMySQLConnection c;
  Open(c, mdLatin1);
  TDADump dump(&typeid(TCustomMyDumpProcessor));
  dump.SetConnection(&c);
  dump.SQL() = {u"/*!40101 SET @vl_a=5 */;", u"/*!40014 SET @vl_b=@vl_a+1 */;", u"/*!99999 SET @vl_a=9 */;"};
  dump.Restore();
  EXPECT_EQ(Column(c, u"SELECT CONCAT(@vl_a, ',', @vl_b)"), std::vector<std::string>{"5,6"});
}

// A table of another database is named with it everywhere, and a 20 MB
// blob goes through in one statement.
TEST_F(DumpServer, OtherDatabaseAndLargeBlob) {
  TMySQLConnection c;
  Open(c, mdUtf8mb4);
  c.ExecCommand(u"CREATE OR REPLACE TABLE test2." + Q(u"other") + u" (id INT, b LONGBLOB)");
  c.ExecCommand(u"INSERT INTO test2." + Q(u"other") + u" VALUES (1, REPEAT(0x00FF5C27, 5 * 1024 * 1024)), (2, 'x')");
  const auto before = Column(c, u"CHECKSUM TABLE test2." + Q(u"other") + u" EXTENDED", 1);
  TDADump dump(&typeid(TCustomMyDumpProcessor));
  dump.SetConnection(&c);
  dump.Tables() = {u"test2." + N(u"other")};
  dump.Processor().SetProp(prBackupTables, true);
  dump.Processor().SetProp(prUseExtSyntax, true);
  const std::string path = TempPath("other");
  std::vector<std::int32_t> rowPercents;
  dump.FOnBackupProgress = [&](TDADump&, const String& name, std::int32_t num, std::int32_t count,
                               std::int32_t percent) {
    EXPECT_NE(name.find(N(u"other")), String::npos);
    EXPECT_EQ(num, 0);
    EXPECT_EQ(count, 1);
    rowPercents.push_back(percent);
  };
  dump.BackupToFile(path);
  EXPECT_EQ(rowPercents.back(), 100);
  const std::string script = Slurp(path);
  const std::string full = "`test2`.`" + StringToUtf8(N(u"other")) + "`";
  for (const std::string& head : {"DROP TABLE IF EXISTS ", "CREATE TABLE ", "INSERT INTO "})
    EXPECT_NE(script.find(head + full), std::string::npos) << head;
  c.ExecCommand(u"DROP TABLE test2." + Q(u"other"));
  std::vector<std::int32_t> percents;
  dump.FOnRestoreProgress = [&](TDADump&, std::int32_t percent) { percents.push_back(percent); };
  dump.RestoreFromFile(path);
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
  EXPECT_EQ(Column(c, u"CHECKSUM TABLE test2." + Q(u"other") + u" EXTENDED", 1), before);
}

}  // namespace
}  // namespace vl::test

namespace vl::test {
namespace {

// The generic processor (any provider): DELETE and one INSERT per row,
// values from the core record set; its script restores the rows.
TEST_F(DumpServer, GenericProcessorWritesPlainInserts) {
  TMySQLConnection c;
  Open(c, mdUtf8mb4);
  c.ExecCommand(u"CREATE OR REPLACE TABLE " + Q(u"g") + u" (a INT, b VARCHAR(10), d DATE, f DOUBLE)");
  c.ExecCommand(u"INSERT INTO " + Q(u"g") + u" VALUES (1, 'it''s', '2020-02-29', 0.5), (2, NULL, NULL, -3)");
  TDADump dump;
  dump.SetConnection(&c);
  dump.Tables() = {N(u"g")};
  dump.Backup();
  const String t = N(u"g");
  std::vector<String> rows;
  for (const String& line : dump.SQL())
    if (line.starts_with(u"INSERT") || line.starts_with(u"DELETE")) rows.push_back(line);
  EXPECT_EQ(rows, (std::vector<String>{u"DELETE FROM " + t + u";",
                                       u"INSERT INTO " + t + u" VALUES (1, 'it''s', '2020-02-29', 0.5);",
                                       u"INSERT INTO " + t + u" VALUES (2, NULL, NULL, -3);"}));
  const auto before = Column(c, u"CHECKSUM TABLE " + Q(u"g") + u" EXTENDED", 1);
  dump.Restore();
  EXPECT_EQ(Column(c, u"CHECKSUM TABLE " + Q(u"g") + u" EXTENDED", 1), before);
  c.ExecCommand(u"DROP TABLE " + Q(u"g"));
}

// Errors raised before anything is written for the object.
TEST_F(DumpServer, MisuseIsReported) {
  TDADump dump(&typeid(TCustomMyDumpProcessor));
  EXPECT_THROW(dump.Backup(), Exception) << "no connection";
  TMySQLConnection c;
  Open(c, mdLatin1);
  dump.SetConnection(&c);
  EXPECT_THROW(dump.BackupQuery(u"  "), Exception);
  dump.Tables() = {u"a", u"b"};
  try {
    dump.BackupToStream(std::cout, u"SELECT 1");
    ADD_FAILURE() << "two tables with a query";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), STableNamesForBackupQuery);
  }
  EXPECT_EQ(dump.Tables().size(), 2u);
}

// A statement whose later result fails: the reader reports the error at the
// end of the rows, and going out of scope while another error is in flight
// neither throws again nor aborts.
TEST_F(DumpServer, AFailingDrainIsReportedNotFatal) {
  const String failing = u"SELECT 1; SELECT * FROM " + Q(u"absent");
  {
    TMyDumpQuery q(FAdmin);
    q.Open(failing);
    EXPECT_THROW(while (q.Next()) {}, Exception);
  }
  try {
    TMyDumpQuery q(FAdmin);
    q.Open(failing);
    throw std::runtime_error("first");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_EQ(Column(FAdmin, u"SELECT 2"), std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace vl::test
