// TMySQLMetaData: the statement each kind sends per server version (a table
// of expected texts), and every kind against the test server on a schema
// with a view, a sequence, a system-versioned table, indexes and foreign
// keys; restriction values that try to leave their literal find nothing.
#include <gtest/gtest.h>

#include <set>

#include "mysql/protocol/SessionHelpers.h"
#include "mysql/provider/MyClassesRud.h"
#include "mysql/provider/TablesLock.h"

namespace vl::test {
namespace {

using R = TCRMetaData::TRestrictions;

// Empty conditions give an empty string, so the format's placeholder stays empty, as in the
// unrestricted Tables case.
String Where(const String& conditions) { return conditions.empty() ? String() : u"WHERE " + conditions; }

// MetaDataSQL builds the text from the kind, the restrictions and the version passed in, without
// connecting. The unconnected connection only supplies the current database "db".
TEST(MyMetaDataSQL, StatementsPerKindAndVersion) {
  TMySQLConnection c;
  c.SetProp(prDatabase, u"db");
  TMySQLMetaData meta;
  meta.SetConnection(&c);
  // Type lists are trimmed, upper-cased, cleared of empty items and duplicates, and sorted. For
  // example, " view, table,,VIEW " becomes TABLE, VIEW, VIEW; TABLE expands to BASE TABLE and
  // SYSTEM VERSIONED; the result is ('BASE TABLE', 'SYSTEM VERSIONED', 'VIEW'). Schema values lose
  // spaces and backquotes, so " `s` " gives 's'. For Tables, SCOPE LOCAL replaces a TABLE_SCHEMA
  // with DATABASE(), while for Columns an explicit schema wins.
  struct Case {
    const char16_t* Kind;
    R Restrictions;
    std::int32_t Primary, Minor;
    // Empty means nothing is sent for that kind and version.
    String Expected;
  } cases[] = {
      {u"Tables", {{u"SCOPE", u"LOCAL"}, {u"TABLE_TYPE", u"TABLE"}}, 5, 7,
       Format(fmtGetTablesSQL,
              {Where(u"TABLE_SCHEMA = DATABASE() AND TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED')")})},
      {u"Tables", {{u"TABLE_TYPE", u" view, table,,VIEW "}}, 8, 0,
       Format(fmtGetTablesSQL, {Where(u"TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED', 'VIEW')")})},
      {u"Tables", {{u"SCOPE", u"local"}, {u"TABLE_SCHEMA", u"s"}}, 5, 0,
       Format(fmtGetTablesSQL, {Where(u"TABLE_SCHEMA = DATABASE()")})},
      {u"Tables", {{u"TABLE_SCHEMA", u" `s` "}, {u"TABLE_NAME", u"t"}}, 5, 0,
       Format(fmtGetTablesSQL, {Where(u"TABLE_SCHEMA = 's' AND TABLE_NAME = 't'")})},
      {u"Tables", {}, 5, 0, Format(fmtGetTablesSQL, {String()})},
      {u"Columns", {{u"TABLE_NAME", u"t"}}, 5, 7, Format(fmtGetColumnsSQL56, {Where(u"TABLE_NAME = 't'")})},
      {u"Columns", {{u"TABLE_NAME", u"t"}}, 8, 0, Format(fmtGetColumnsSQL, {Where(u"TABLE_NAME = 't'")})},
      {u"Columns", {{u"TABLE_NAME", u"t"}}, 5, 5, Format(fmtGetColumnsSQL, {Where(u"TABLE_NAME = 't'")})},
      {u"Columns", {{u"SCOPE", u"local"}, {u"TABLE_SCHEMA", u"s"}, {u"COLUMN_NAME", u"c"}}, 5, 7,
       Format(fmtGetColumnsSQL56, {Where(u"TABLE_SCHEMA = 's' AND COLUMN_NAME = 'c'")})},
      {u"Columns", {{u"SCOPE", u"LOCAL"}}, 5, 7, Format(fmtGetColumnsSQL56, {Where(u"TABLE_SCHEMA = DATABASE()")})},
      {u"Procedures", {{u"SCOPE", u"Local"}, {u"PROCEDURE_TYPE", u"procedure,FUNCTION"}}, 5, 0,
       Format(fmtGetProceduresSQL,
              {Where(u"ROUTINE_SCHEMA = DATABASE() AND ROUTINE_TYPE IN ('FUNCTION', 'PROCEDURE')")})},
      {u"Procedures", {{u"PROCEDURE_SCHEMA", u"s"}, {u"PROCEDURE_NAME", u"p"}}, 8, 0,
       Format(fmtGetProceduresSQL, {Where(u"ROUTINE_SCHEMA = 's' AND ROUTINE_NAME = 'p'")})},
      {u"Constraints", {{u"SCOPE", u"LOCAL"}, {u"TABLE_NAME", u"t"}, {u"CONSTRAINT_TYPE", u"foreign key"}}, 5, 7,
       Format(fmtGetConstraintsSQL, {Where(u"TABLE_NAME = 't' AND CONSTRAINT_TYPE IN ('FOREIGN KEY')")})},
      {u"ConstraintColumns", {{u"CONSTRAINT_NAME", u"fk"}, {u"COLUMN_NAME", u"c"}}, 8, 0,
       Format(fmtGetConstraintColumnsSQL, {Where(u"CONSTRAINT_NAME = 'fk' AND COLUMN_NAME = 'c'")})},
      // Values that try to leave the literal or the identifier stay inside.
      {u"Tables", {{u"TABLE_NAME", u"x\\' OR 1=1 -- "}}, 8, 0,
       Format(fmtGetTablesSQL, {Where(u"TABLE_NAME = 'x\\\\\\' OR 1=1 --'")})},
      {u"Tables", {{u"TABLE_TYPE", u"x') OR ('1"}}, 8, 0,
       Format(fmtGetTablesSQL, {Where(u"TABLE_TYPE IN ('X\\') OR (\\'1')")})},
      {u"Indexes", {{u"TABLE_NAME", u"a`b; DROP TABLE t"}}, 8, 0, u"SHOW INDEX FROM `a``b; DROP TABLE t`"},
      // Servers before 5: SHOW statements, or nothing.
      {u"Tables", {}, 4, 1, u"SHOW TABLES"},
      {u"Tables", {{u"TABLE_SCHEMA", u"`s`"}, {u"TABLE_TYPE", u"VIEW"}}, 4, 1, u"SHOW TABLES FROM `s`"},
      {u"Columns", {{u"TABLE_NAME", u"t"}, {u"TABLE_SCHEMA", u"s"}}, 4, 1, u"SHOW COLUMNS FROM `t` FROM `s`"},
      {u"Procedures", {}, 4, 1, u""},
      {u"Constraints", {}, 4, 1, u""},
      {u"ConstraintColumns", {}, 3, 23, u""},
      {u"Indexes", {{u"TABLE_NAME", u"t"}, {u"TABLE_SCHEMA", u"s"}}, 4, 1, u"SHOW INDEX FROM `t` FROM `s`"},
      {u"IndexColumns", {{u"TABLE_NAME", u"t"}, {u"INDEX_NAME", u"i"}}, 5, 7, u"SHOW INDEX FROM `t`"},
      {u"Databases", {}, 4, 1, u"SHOW DATABASES"},
  };
  // Each mismatch is reported with its kind, so a failing row of the table can be told apart.
  for (const Case& k : cases)
    EXPECT_EQ(meta.MetaDataSQL(k.Kind, k.Restrictions, k.Primary, k.Minor), k.Expected) << StringToUtf8(k.Kind);

  // Without a current database a 4.1 server is not asked for tables.
  TMySQLConnection none;
  meta.SetConnection(&none);
  // With no current database, a 4.1 server gets no statement for tables, whereas the connection
  // with "db" got SHOW TABLES.
  EXPECT_EQ(meta.MetaDataSQL(u"Tables", {}, 4, 1), u"");

  // Kinds whose statement cannot be built without a name raise an Exception with this message.
  // Each call passes only TABLE_SCHEMA, so the required restriction is always missing.
  struct Missing {
    const char16_t* Kind;
    std::int32_t Primary;
    const char16_t* Message;
  } missing[] = {{u"Columns", 4, u"TABLE_NAME restriction must be set"},
                 {u"Indexes", 8, u"TABLE_NAME restriction must be set"},
                 {u"IndexColumns", 5, u"TABLE_NAME restriction must be set"},
                 {u"ProcedureParameters", 5, u"PROCEDURE_NAME restriction must be set"}};
  for (const Missing& k : missing) {
    try {
      meta.MetaDataSQL(k.Kind, {{u"TABLE_SCHEMA", u"s"}}, k.Primary, 0);
      // Reached only when no exception was thrown.
      ADD_FAILURE() << StringToUtf8(k.Kind);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), k.Message);
    }
  }
}

// ---------------------------------------------------------------- the server

void Configure(TMySQLConnection& c) {
  // Reads the server settings the test-server script exports; SetUp checks the port with
  // VL_REQUIRE_TEST_SERVER before this runs.
  c.SetServer(S(Env("VL_MYSQL_HOST")));
  c.SetUsername(S(Env("VL_MYSQL_USER")));
  c.SetPassword(S(Env("VL_MYSQL_PASSWORD")));
  c.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
  c.SetProp(prDatabase, S(Env("VL_MYSQL_DATABASE")));
  c.SetProp(prUseUnicode, true);
}

// Runs a statement without asking for a result set; used for the fixture's DDL.
void Exec(TMySQLConnection& c, const String& sql) {
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  cmd.SetSQL(sql);
  cmd.Execute();
}

class MyMetaData : public ::testing::Test {
 protected:
  void SetUp() override {
    VL_REQUIRE_TEST_SERVER();
    // Acquire is given the lock name and Configure, and the lock lives as a member until the
    // fixture is destroyed, covering the md_ objects rebuilt below.
    FTablesLock.Acquire(u"vl_metadata_tables", Configure);
    Configure(FConn);
    FConn.Connect(String());
    // Drops run before creates, with the view and md_child ahead of md_parent, which both depend
    // on. md_parent is created before md_child for the foreign key. Index ab's b DESC supplies the
    // DESC row in IndexColumns.
    for (const char16_t* sql : {
             u"DROP VIEW IF EXISTS md_view", u"DROP TABLE IF EXISTS md_child, md_parent, md_hist",
             u"DROP SEQUENCE IF EXISTS md_seq", u"DROP PROCEDURE IF EXISTS md_proc", u"DROP PROCEDURE IF EXISTS md_proc2", u"DROP FUNCTION IF EXISTS md_func",
             u"CREATE TABLE md_parent (id INT PRIMARY KEY, a INT NOT NULL DEFAULT 4, b VARCHAR(20), "
             u"KEY ab (a, b DESC)) ENGINE=InnoDB",
             u"CREATE TABLE md_child (id INT PRIMARY KEY, pid INT, CONSTRAINT fk_p FOREIGN KEY (pid) "
             u"REFERENCES md_parent (id)) ENGINE=InnoDB",
             u"CREATE VIEW md_view AS SELECT id FROM md_parent", u"CREATE SEQUENCE md_seq",
             u"CREATE TABLE md_hist (x INT) WITH SYSTEM VERSIONING",
             u"CREATE PROCEDURE md_proc(IN a INT) SELECT a",
             u"CREATE FUNCTION md_func(a INT) RETURNS INT RETURN a + 1",
             u"CREATE PROCEDURE md_proc2(a VARCHAR(10), OUT b DECIMAL(10,2), INOUT c INT) SET b = 1"})
      Exec(FConn, sql);
  }
  // The rows of a kind as texts, "NULL" for NULL, fields joined by "|".
  std::vector<std::string> Get(const char16_t* kind, const R& restrictions) {
    // GetMetaDataClass returns a factory; calling it creates the metadata object, owned here by
    // unique_ptr.
    std::unique_ptr<TCRMetaData> meta(FConn.GetMetaDataClass()());
    auto data = meta->GetMetaData(&FConn, nullptr, kind, restrictions);
    std::vector<std::string> rows;
    // The data set allocates the record buffer, which must go back through TData::FreeRecBuf; the
    // deleter makes sure it does on every return path.
    std::unique_ptr<std::uint8_t[], void (*)(std::uint8_t*)> rec(data->AllocRecBuf(), [](std::uint8_t* p) {
      TData::FreeRecBuf(p);
    });
    // The first record is fetched before EOF is tested, so an empty result yields no rows.
    for (data->GetNextRecord(rec.get()); !data->GetEOF(); data->GetNextRecord(rec.get())) {
      std::string row;
      for (std::size_t i = 0; i < data->Fields().Count(); ++i) {
        Variant v;
        data->GetFieldAsVariant(data->Fields()[i], rec.get(), v);
        if (i) row += '|';
        // Only a cleared variant prints as NULL; an empty string stays empty, which is why
        // expected rows like "|test|md_view|VIEW" start with "|".
        row += v.IsClear() ? std::string("NULL") : StringToUtf8(v.AsString());
      }
      rows.push_back(row);
    }
    return rows;
  }
  // Picks field number column (0-based) by skipping that many separators. For column 2 of
  // "|test|md_view|VIEW": start goes 0 to 1, then to 6, and the text up to the "|" at 13 is
  // "md_view". Only names this fixture creates are kept, so other objects in the schema do not
  // change the sets.
  std::set<std::string> Names(const char16_t* kind, const R& restrictions, std::size_t column) {
    std::set<std::string> names;
    for (const std::string& row : Get(kind, restrictions)) {
      std::size_t start = 0;
      for (std::size_t i = 0; i < column; ++i) start = row.find('|', start) + 1;
      const std::string name = row.substr(start, row.find('|', start) - start);
      if (name.starts_with("md_") || name.starts_with("fk_") || name == "PRIMARY" || name == "ab") names.insert(name);
    }
    return names;
  }
  TTablesLock FTablesLock;
  TMySQLConnection FConn;
};

TEST_F(MyMetaData, EveryKindOnTheServer) {
  using N = std::set<std::string>;
  // Tables: a system-versioned table is a table; a sequence and a view are not.
  EXPECT_EQ(Names(u"Tables", {{u"SCOPE", u"LOCAL"}, {u"TABLE_TYPE", u"TABLE"}}, 2),
            (N{"md_child", "md_hist", "md_parent"}));
  // The type value is matched without regard to case, as "view" shows.
  EXPECT_EQ(Names(u"Tables", {{u"SCOPE", u"LOCAL"}, {u"TABLE_TYPE", u"view"}}, 2), (N{"md_view"}));
  EXPECT_EQ(Names(u"Tables", {{u"SCOPE", u"LOCAL"}, {u"TABLE_TYPE", u"sequence"}}, 2), (N{"md_seq"}));
  EXPECT_EQ(Names(u"Tables", {{u"SCOPE", u"LOCAL"}}, 2),
            (N{"md_child", "md_hist", "md_parent", "md_seq", "md_view"}));
  // The expected rows name the schema test, so they match only when VL_MYSQL_DATABASE is test.
  EXPECT_EQ(Get(u"Tables", {{u"TABLE_SCHEMA", u"test"}, {u"TABLE_NAME", u"md_view"}}),
            (std::vector<std::string>{"|test|md_view|VIEW"}));

  // Rows follow column order with positions 1 to 3. The NOT NULL id and a show 0 where the
  // nullable b shows 1, and only a has its default 4 in the last field.
  EXPECT_EQ(Get(u"Columns", {{u"SCOPE", u"LOCAL"}, {u"TABLE_NAME", u"md_parent"}}),
            (std::vector<std::string>{"|test|md_parent|id|1|int|NULL|10|0|0|NULL",
                                      "|test|md_parent|a|2|int|NULL|10|0|0|4",
                                      "|test|md_parent|b|3|varchar|20|NULL|NULL|1|NULL"}));

  // An index on two columns: one index row, two column rows.
  EXPECT_EQ(Get(u"Indexes", {{u"TABLE_NAME", u"md_parent"}}),
            (std::vector<std::string>{"NULL|test|md_parent|NULL|test|PRIMARY|1", "NULL|test|md_parent|NULL|test|ab|0"}));
  // The two rows of ab keep their position in the index and their declared order, so b shows DESC.
  EXPECT_EQ(Get(u"IndexColumns", {{u"TABLE_NAME", u"md_parent"}, {u"TABLE_SCHEMA", u"test"}}),
            (std::vector<std::string>{"NULL|test|md_parent|NULL|test|PRIMARY|id|1|ASC",
                                      "NULL|test|md_parent|NULL|test|ab|a|1|ASC",
                                      "NULL|test|md_parent|NULL|test|ab|b|2|DESC"}));

  EXPECT_EQ(Get(u"Constraints", {{u"TABLE_SCHEMA", u"test"}, {u"TABLE_NAME", u"md_child"}}),
            (std::vector<std::string>{"|test|md_child|fk_p|FOREIGN KEY||NULL|", "|test|md_child|PRIMARY|PRIMARY KEY||NULL|"}));
  // The lower-case type filter leaves only fk_p out of md_child's two constraints.
  EXPECT_EQ(Get(u"Constraints", {{u"TABLE_NAME", u"md_child"}, {u"CONSTRAINT_TYPE", u"foreign key"}}).size(), 1u);
  EXPECT_EQ(Get(u"ConstraintColumns", {{u"TABLE_NAME", u"md_child"}, {u"CONSTRAINT_NAME", u"fk_p"}}),
            (std::vector<std::string>{"|test|md_child|fk_p|pid|1"}));

  // Lower-case "local" is accepted as the scope.
  EXPECT_EQ(Names(u"Procedures", {{u"SCOPE", u"local"}}, 2), (N{"md_func", "md_proc", "md_proc2"}));
  EXPECT_EQ(Get(u"Procedures", {{u"SCOPE", u"LOCAL"}, {u"PROCEDURE_TYPE", u"function"}, {u"PROCEDURE_NAME", u"md_func"}}),
            (std::vector<std::string>{"|test|md_func|FUNCTION"}));

  // A function's result comes first, at position 0 (the server keeps the
  // result type as "int(11)").
  EXPECT_EQ(Get(u"ProcedureParameters", {{u"PROCEDURE_NAME", u"md_func"}}),
            (std::vector<std::string>{"NULL|test|md_func|Result|0|OUT|INT|11|NULL|NULL",
                                      "NULL|test|md_func|a|1|IN|INT|NULL|NULL|NULL"}));
  // Backquotes around the schema are stripped. The INOUT parameter is reported as IN/OUT, and
  // DECIMAL keeps its precision in the type text.
  EXPECT_EQ(Get(u"ProcedureParameters", {{u"PROCEDURE_NAME", u"md_proc2"}, {u"PROCEDURE_SCHEMA", u"`test`"}}),
            (std::vector<std::string>{"NULL|test|md_proc2|a|1|IN|VARCHAR|10|NULL|NULL",
                                      "NULL|test|md_proc2|b|2|OUT|DECIMAL(10,2)|10|NULL|NULL",
                                      "NULL|test|md_proc2|c|3|IN/OUT|INT|NULL|NULL|NULL"}));

  bool hasTest = false;
  // Scanning for test, rather than comparing the whole list, keeps the check independent of other
  // databases on the server.
  for (const std::string& row : Get(u"Databases", {})) hasTest |= row == "test";
  EXPECT_TRUE(hasTest);
}

TEST_F(MyMetaData, RestrictionsCannotLeaveTheirLiteral) {
  // Each value is tried as a table name, a table type and a schema; all three must find nothing
  // because the value stays inside its quoted literal.
  for (const char16_t* value : {u"x\\' OR 1=1 -- ", u"x' OR '1'='1", u"x'; DROP TABLE md_child; -- "}) {
    EXPECT_TRUE(Get(u"Tables", {{u"TABLE_NAME", value}}).empty()) << StringToUtf8(value);
    EXPECT_TRUE(Get(u"Tables", {{u"TABLE_TYPE", value}}).empty()) << StringToUtf8(value);
    EXPECT_TRUE(Get(u"Columns", {{u"TABLE_SCHEMA", value}}).empty()) << StringToUtf8(value);
  }
  // For Indexes the value becomes an identifier with its backquote doubled, so the server looks
  // for a table by that whole name and the lookup fails with EMyError.
  EXPECT_THROW(Get(u"Indexes", {{u"TABLE_NAME", u"md_child`; DROP TABLE md_child; -- "}}), EMyError);
  // md_child is still listed, so the DROP inside the value never ran.
  EXPECT_EQ(Names(u"Tables", {{u"SCOPE", u"LOCAL"}, {u"TABLE_NAME", u"md_child"}}, 2), (std::set<std::string>{"md_child"}));
}

}  // namespace
}  // namespace vl::test
