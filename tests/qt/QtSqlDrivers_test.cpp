// The framework's Qt SQL driver (QVERSALUME) beside Qt's own MySQL driver
// (QMYSQL) on the test server: one table of cases, each run under both
// drivers with the same expected results (values and their Qt types, nulls,
// field descriptions, errors, rows affected, last insert ids), then the
// models editing a table whose rows the server reads back, and the places
// where QVERSALUME deliberately answers otherwise, tested as such.
// Both drivers are plugins: QT_PLUGIN_PATH names the build tree's plugin
// folder besides Qt's own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlRelationalTableModel>
#include <QSqlTableModel>
#include <QTime>
#include <QVariant>
#include <optional>
#include <vector>

#include "TestEnv.h"

namespace vl::test {
namespace {

// These names are the test parameters and also the plugin keys passed to
// QSqlDatabase::addDatabase.
constexpr char kOurs[] = "QVERSALUME";
constexpr char kQts[] = "QMYSQL";

// The application is created once and never destroyed. argc and argv are static because
// QCoreApplication keeps references to them for its whole life.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "QtSqlDrivers_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// A value as a case expects it: its Qt type and its value (null: `Value`
// is a null QVariant of the type).
struct TCell {
  // The QMetaType id the returned QVariant must carry, compared apart from the value.
  int Type;
  QVariant Value;
};
// A null QVariant that still carries a type, so a null cell checks both its type and its nullness.
TCell Null(int type) { return {type, QVariant(QMetaType(type))}; }
template <class T>
TCell Cell(int type, T value) {
  // fromValue keeps the argument's exact C++ type. Passing 200u, for example, stores a uint, which
  // must equal the driver's value under QVariant's ==.
  return {type, QVariant::fromValue(value)};
}

// One statement and what both drivers answer to it. Tables are named
// vl_qt_*; each driver runs on tables of its own (vl_qt_my_*, vl_qt_vl_*).
struct TCase {
  const char* Name;
  const char* Sql;
  // When set, the statement is prepared, the binds are added and only then is it executed.
  bool Prepared = false;
  std::vector<QVariant> Binds = {};                          // added in order
  std::vector<std::pair<const char*, QVariant>> Named = {};  // bound by name
  // Empty means no rows are expected. When ErrorCode is null, the statement must still succeed.
  std::vector<std::vector<TCell>> Rows = {};  // a SELECT's rows
  int RowsAffected = -2;                 // -2: not checked
  // When set, lastInsertId must equal this value as a qulonglong QVariant.
  std::optional<qulonglong> LastInsertId = std::nullopt;
  // Compared as text with QSqlError::nativeErrorCode. When set, the statement must fail and
  // nothing else in the case is checked.
  const char* ErrorCode = nullptr;       // the server's error number
};

// CREATE OR REPLACE gives each run an empty table, so AUTO_INCREMENT hands out ids 1, 2, 3 to the
// inserts that follow.
constexpr char kTypesTable[] =
    "CREATE OR REPLACE TABLE vl_qt_types (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, ti TINYINT, b1 TINYINT(1),"
    " tu TINYINT UNSIGNED, si SMALLINT, mi MEDIUMINT, iu INT UNSIGNED, bi BIGINT, bu BIGINT UNSIGNED,"
    " d DECIMAL(10,2), f FLOAT, db DOUBLE, v VARCHAR(20) NOT NULL DEFAULT 'x', c CHAR(3), bin BINARY(3),"
    " vb VARBINARY(8), tx TEXT, bl BLOB, en ENUM('a','bb'), st SET('x','y'), dd DATE, tm TIME(3), dt DATETIME,"
    " ts TIMESTAMP NULL, lb LONGBLOB) CHARACTER SET utf8mb4";
// "\\0" in the C++ text reaches the server as \0, which it stores as a NUL byte, so 'a\0b' is
// exactly the three bytes BINARY(3) holds. lb gets 100000 bytes, checked only by length further
// on.
constexpr char kTypesRow[] =
    "INSERT INTO vl_qt_types VALUES (NULL, -5, 1, 200, -300, 70000, 4000000000, -9000000000,"
    " 18000000000000000000, 12.34, 1.5, 2.25, 'h\xc3\xa9llo', 'ab', 'a\\0b', 'xyz', 'long text', 'blob\\0x', 'bb',"
    " 'x,y', '2024-02-29', '-12:34:56.789', '2024-01-02 03:04:05', '2020-05-06 07:08:09', REPEAT('z', 100000))";
// lb is left out, so the 24 selected columns line up with the 24 cells of each expected row.
constexpr char kTypesSelect[] =
    "SELECT id, ti, b1, tu, si, mi, iu, bi, bu, d, f, db, v, c, bin, vb, tx, bl, en, st, dd, tm, dt, ts"
    " FROM vl_qt_types ORDER BY id";

// Non-null small integers come back widened to Int or UInt, while the nulls of the same columns
// carry the narrower field type (Char, UChar, Short). TIME comes back as a QString of its text, as
// in "-12:34:56.789".
const std::vector<TCell> kTypesValues = {
    Cell(QMetaType::Int, 1),
    Cell(QMetaType::Int, -5),
    Cell(QMetaType::Int, 1),
    Cell(QMetaType::UInt, 200u),
    Cell(QMetaType::Int, -300),
    Cell(QMetaType::Int, 70000),
    Cell(QMetaType::UInt, 4000000000u),
    Cell(QMetaType::LongLong, -9000000000LL),
    Cell(QMetaType::ULongLong, 18000000000000000000ULL),
    Cell(QMetaType::Double, 12.34),
    Cell(QMetaType::Double, 1.5),
    Cell(QMetaType::Double, 2.25),
    Cell(QMetaType::QString, QString::fromUtf8("h\xc3\xa9llo")),
    Cell(QMetaType::QString, QStringLiteral("ab")),
    Cell(QMetaType::QByteArray, QByteArray("a\0b", 3)),
    Cell(QMetaType::QByteArray, QByteArray("xyz")),
    Cell(QMetaType::QString, QStringLiteral("long text")),
    Cell(QMetaType::QByteArray, QByteArray("blob\0x", 6)),
    Cell(QMetaType::QString, QStringLiteral("bb")),
    Cell(QMetaType::QString, QStringLiteral("x,y")),
    Cell(QMetaType::QDate, QDate(2024, 2, 29)),
    Cell(QMetaType::QString, QStringLiteral("-12:34:56.789")),
    Cell(QMetaType::QDateTime, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))),
    Cell(QMetaType::QDateTime, QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9))),
};
// The second row: every column NULL but the key and v, each a null of its
// field's type.
const std::vector<TCell> kTypesNulls = {
    Cell(QMetaType::Int, 2),       Null(QMetaType::Char),       Null(QMetaType::Char),
    Null(QMetaType::UChar),        Null(QMetaType::Short),      Null(QMetaType::Int),
    Null(QMetaType::UInt),         Null(QMetaType::LongLong),   Null(QMetaType::ULongLong),
    Null(QMetaType::Double),       Null(QMetaType::Double),     Null(QMetaType::Double),
    Cell(QMetaType::QString, QStringLiteral("n")),              Null(QMetaType::QString),
    Null(QMetaType::QByteArray),   Null(QMetaType::QByteArray), Null(QMetaType::QString),
    Null(QMetaType::QByteArray),   Null(QMetaType::QString),    Null(QMetaType::QString),
    Null(QMetaType::QDate),        Null(QMetaType::QString),    Null(QMetaType::QDateTime),
    Null(QMetaType::QDateTime),
};

// The cases run in order on one table and depend on each other. Ids 1–3 come from the three
// inserts. The named binds :a = 1 and :b = 1 match ids 1 and 1 + 1 = 2. The UPDATE of id >= 2
// touches ids 2 and 3, so 2 rows. The duplicate insert reuses id 1.
const std::vector<TCase>& Cases() {
  static const std::vector<TCase> cases = {
      {.Name = "create", .Sql = kTypesTable, .RowsAffected = 0},
      {.Name = "insert", .Sql = kTypesRow, .RowsAffected = 1, .LastInsertId = 1},
      {.Name = "insert with nulls", .Sql = "INSERT INTO vl_qt_types (v) VALUES ('n')", .RowsAffected = 1, .LastInsertId = 2},
      {.Name = "every column kind", .Sql = kTypesSelect, .Rows = {kTypesValues, kTypesNulls}},
      {.Name = "a long blob",
       .Sql = "SELECT LENGTH(lb), lb = REPEAT('z', 100000) FROM vl_qt_types WHERE id = 1",
       .Rows = {{Cell(QMetaType::Int, 100000), Cell(QMetaType::Int, 1)}}},
      {.Name = "prepared with positional binds",
       .Sql = "SELECT id, v, bi FROM vl_qt_types WHERE id = ? AND v = ?",
       .Prepared = true,
       .Binds = {1, QString::fromUtf8("h\xc3\xa9llo")},
       .Rows = {{Cell(QMetaType::Int, 1), Cell(QMetaType::QString, QString::fromUtf8("h\xc3\xa9llo")),
         Cell(QMetaType::LongLong, -9000000000LL)}}},
      {.Name = "prepared with named binds, one used twice",
       .Sql = "SELECT id FROM vl_qt_types WHERE id = :a OR id = :a + :b ORDER BY id",
       .Prepared = true,
       .Named = {{":a", 1}, {":b", 1}},
       .Rows = {{Cell(QMetaType::Int, 1)}, {Cell(QMetaType::Int, 2)}}},
      {.Name = "prepared insert of every bound kind",
       .Sql = "INSERT INTO vl_qt_types (bi, db, v, vb, dd, dt, tx) VALUES (?, ?, ?, ?, ?, ?, ?)",
       .Prepared = true,
       .Binds = {QVariant(qlonglong(-7)), 0.125, QStringLiteral("it's \\ \"q\""), QByteArray("\x00\xff\x27", 3),
        QDate(1999, 12, 31), QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)), QVariant(QMetaType(QMetaType::QString))},
       .RowsAffected = 1,
       .LastInsertId = 3},
      {.Name = "the bound values read back",
       .Sql = "SELECT bi, db, v, vb, dd, dt, tx IS NULL FROM vl_qt_types WHERE id = 3",
       .Rows = {{Cell(QMetaType::LongLong, -7LL), Cell(QMetaType::Double, 0.125),
         Cell(QMetaType::QString, QStringLiteral("it's \\ \"q\"")), Cell(QMetaType::QByteArray, QByteArray("\x00\xff\x27", 3)),
         Cell(QMetaType::QDate, QDate(1999, 12, 31)), Cell(QMetaType::QDateTime, QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6))),
         Cell(QMetaType::Int, 1)}}},
      {.Name = "update counts the rows it changed", .Sql = "UPDATE vl_qt_types SET c = 'zz' WHERE id >= 2", .RowsAffected = 2},
      {.Name = "prepared delete", .Sql = "DELETE FROM vl_qt_types WHERE id = ?", .Prepared = true, .Binds = {3}, .RowsAffected = 1},
      {.Name = "no rows", .Sql = "SELECT id FROM vl_qt_types WHERE id < 0"},
      {.Name = "missing table", .Sql = "SELECT * FROM vl_qt_missing", .ErrorCode = "1146"},
      {.Name = "syntax error", .Sql = "SELEC 1", .ErrorCode = "1064"},
      {.Name = "duplicate key, prepared",
       .Sql = "INSERT INTO vl_qt_types (id, v) VALUES (?, ?)",
       .Prepared = true,
       .Binds = {1, QStringLiteral("d")},
       .ErrorCode = "1062"},
      {.Name = "expressions",
       .Sql = "SELECT 1 + 1, 'a', NULL, 2.5e0, CAST(3 AS UNSIGNED)",
       .Rows = {{Cell(QMetaType::Int, 2), Cell(QMetaType::QString, QStringLiteral("a")), Null(QMetaType::QString),
         Cell(QMetaType::Double, 2.5), Cell(QMetaType::UInt, 3u)}}},
  };
  return cases;
}

// Each test runs once per driver name given at instantiation, on its own connection and its own
// tables.
class QtSqlDriversTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The server settings come from the environment, and the driver plugin must be found. The
    // application object is made before the driver lookup and before any connection.
    VL_NEEDS(!Env("VL_MYSQL_PORT").empty(), "no test server: run scripts/test-server.sh start and source its env");
    App();
    VL_NEEDS(QSqlDatabase::isDriverAvailable(GetParam()), std::string("no Qt SQL driver ") + GetParam());
    // The connection takes the current test's name, so every test has its own entry in Qt's
    // connection registry.
    FDb = Open(GetParam(), ConnectionName());
    ASSERT_TRUE(FDb.isOpen()) << FDb.lastError().text().toStdString();
  }
  void TearDown() override {
    // FDb is reset to an empty handle before removeDatabase because Qt refuses to drop a
    // connection that a QSqlDatabase copy still uses.
    FDb.close();
    FDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(ConnectionName());
  }

  // For example: "Drivers/QtSqlDriversTest.Transactions/QMYSQL". The suite name carries the
  // instantiation prefix and the test name carries the parameter.
  QString ConnectionName() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name());
  }

  // The database is returned whether or not open succeeded, and callers check isOpen. The port
  // must be numeric text, or std::stoi throws.
  static QSqlDatabase Open(const char* driver, const QString& name, const QString& options = QString(),
                           const QString& host = QString::fromStdString(Env("VL_MYSQL_HOST"))) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromUtf8(driver), name);
    db.setHostName(host);
    db.setPort(std::stoi(Env("VL_MYSQL_PORT")));
    db.setUserName(QString::fromStdString(Env("VL_MYSQL_USER")));
    db.setPassword(QString::fromStdString(Env("VL_MYSQL_PASSWORD")));
    db.setDatabaseName(QString::fromStdString(Env("VL_MYSQL_DATABASE")));
    db.setConnectOptions(options);
    db.open();
    return db;
  }

  bool Ours() const { return qstrcmp(GetParam(), kOurs) == 0; }

  // The statement with this driver's tables.
  QString Sql(const char* sql) const {
    // Every "vl_qt_" becomes the driver's own prefix, so vl_qt_types becomes vl_qt_vl_types under
    // ours and vl_qt_my_types under Qt's. Procedure names are renamed the same way.
    return QString::fromUtf8(sql).replace(QStringLiteral("vl_qt_"), Ours() ? "vl_qt_vl_" : "vl_qt_my_");
  }

  // A failed ASSERT here returns only from Exec. The calling test goes on, with the failure
  // already recorded.
  void Exec(const char* sql) {
    QSqlQuery q(FDb);
    ASSERT_TRUE(q.exec(Sql(sql))) << sql << ": " << q.lastError().text().toStdString();
  }

  // Rows are counted as they are read. A surplus row stops the check at once, and a shortfall
  // shows in the final count. Each cell's type id and nullness are checked through both value()
  // and isNull(), and its value only when one is expected.
  static void ExpectRows(QSqlQuery& q, const std::vector<std::vector<TCell>>& rows) {
    std::size_t n = 0;
    while (q.next()) {
      ASSERT_LT(n, rows.size()) << "more rows than expected";
      const auto& want = rows[n];
      ASSERT_EQ(q.record().count(), int(want.size()));
      for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(n) + " column " + q.record().fieldName(int(i)).toStdString());
        const QVariant got = q.value(int(i));
        EXPECT_EQ(got.metaType().id(), want[i].Type) << got.metaType().name();
        EXPECT_EQ(got.isNull(), want[i].Value.isNull());
        EXPECT_EQ(q.isNull(int(i)), want[i].Value.isNull());
        if (!want[i].Value.isNull()) {
          EXPECT_EQ(got, want[i].Value) << got.toString().toStdString();
        }
      }
      ++n;
    }
    EXPECT_EQ(n, rows.size());
  }

  // Declared before FDb, so it is constructed first and destroyed last, spanning the connection's
  // whole life.
  TServerLock FLock{"qt_drivers"};
  QSqlDatabase FDb;
};

TEST_P(QtSqlDriversTest, EachCaseAnswersAsQtsOwnDriverDoes) {
  for (const TCase& c : Cases()) {
    for (const bool forwardOnly : {false, true}) {
      // The scrollable pass comes first. Statements without rows are not repeated, so inserts and
      // deletes run exactly once.
      if (forwardOnly && c.Rows.empty()) continue;  // a statement without rows runs once
      SCOPED_TRACE(std::string(c.Name) + (forwardOnly ? ", forward-only" : ""));
      QSqlQuery q(FDb);
      q.setForwardOnly(forwardOnly);
      bool ok = false;
      // Binds are added even if prepare failed. exec runs only after a successful prepare, and
      // either failure shows in lastError.
      if (c.Prepared) {
        ok = q.prepare(Sql(c.Sql));
        for (const QVariant& v : c.Binds) q.addBindValue(v);
        for (const auto& [name, v] : c.Named) q.bindValue(QString::fromUtf8(name), v);
        if (ok) ok = q.exec();
      } else {
        ok = q.exec(Sql(c.Sql));
      }
      // An error case must fail with the server's number, a non-empty server text and a set error
      // type. Nothing else is checked for it.
      if (c.ErrorCode != nullptr) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(q.lastError().nativeErrorCode().toStdString(), c.ErrorCode);
        EXPECT_FALSE(q.lastError().databaseText().isEmpty());
        EXPECT_NE(q.lastError().type(), QSqlError::NoError);
        continue;
      }
      ASSERT_TRUE(ok) << q.lastError().text().toStdString();
      // A case counts as a SELECT if it expects rows or its text starts with SELECT, as the empty
      // "no rows" case does.
      EXPECT_EQ(q.isSelect(), !c.Rows.empty() || QString::fromUtf8(c.Sql).startsWith(QLatin1String("SELECT")));
      if (c.RowsAffected != -2) {
        EXPECT_EQ(q.numRowsAffected(), c.RowsAffected);
      }
      if (c.LastInsertId) {
        EXPECT_EQ(q.lastInsertId(), QVariant(*c.LastInsertId));
      }
      // size() is compared only in the scrollable pass.
      if (!forwardOnly && q.isSelect()) {
        EXPECT_EQ(q.size(), int(c.Rows.size()));
      }
      ExpectRows(q, c.Rows);
    }
  }
}

// The field descriptions of a table's columns: types, lengths of the
// numeric kinds, decimals, required, auto-value, table; from a query and
// from QSqlDatabase::record, and the primary index.
TEST_P(QtSqlDriversTest, FieldDescriptionsAndCatalog) {
  // The table is created empty: only the descriptions matter here.
  Exec(kTypesTable);
  struct TField {
    const char* Name;
    int Type;
    bool Required;
    bool AutoValue;
  };
  // The listed columns are a subset with the types their fields describe. id is NOT NULL
  // AUTO_INCREMENT, so it is required and auto-valued. v is NOT NULL, so it is required despite
  // its default.
  const TField fields[] = {
      {"id", QMetaType::Int, true, true},           {"ti", QMetaType::Char, false, false},
      {"tu", QMetaType::UChar, false, false},       {"si", QMetaType::Short, false, false},
      {"bi", QMetaType::LongLong, false, false},    {"bu", QMetaType::ULongLong, false, false},
      {"d", QMetaType::Double, false, false},       {"v", QMetaType::QString, true, false},
      {"bin", QMetaType::QByteArray, false, false}, {"tx", QMetaType::QString, false, false},
      {"bl", QMetaType::QByteArray, false, false},  {"dd", QMetaType::QDate, false, false},
      {"tm", QMetaType::QString, false, false},     {"dt", QMetaType::QDateTime, false, false},
  };
  QSqlQuery q(FDb);
  ASSERT_TRUE(q.exec(Sql("SELECT * FROM vl_qt_types")));
  const QString table = Sql("vl_qt_types");
  // The same expectations hold for a query's record and for the catalog's record of the renamed
  // table.
  for (const QSqlRecord& record : {q.record(), FDb.record(table)}) {
    for (const TField& f : fields) {
      SCOPED_TRACE(f.Name);
      const QSqlField field = record.field(QString::fromUtf8(f.Name));
      EXPECT_EQ(field.metaType().id(), f.Type);
      EXPECT_EQ(field.requiredStatus(), f.Required ? QSqlField::Required : QSqlField::Optional);
      EXPECT_EQ(field.isAutoValue(), f.AutoValue);
      EXPECT_EQ(field.tableName(), table);
    }
    // DECIMAL(10,2) reports 2 decimals and TIME(3) reports 3.
    EXPECT_EQ(record.field(QStringLiteral("d")).precision(), 2);
    EXPECT_EQ(record.field(QStringLiteral("tm")).precision(), 3);
  }
  const QSqlIndex key = FDb.primaryIndex(table);
  ASSERT_EQ(key.count(), 1);
  EXPECT_EQ(key.fieldName(0), QStringLiteral("id"));
  EXPECT_TRUE(FDb.tables().contains(table));
  EXPECT_FALSE(FDb.tables(QSql::Views).contains(table));
  EXPECT_EQ(FDb.driver()->dbmsType(), QSqlDriver::MySqlServer);
  // Each of these features must be reported by both drivers.
  for (const auto feature : {QSqlDriver::Transactions, QSqlDriver::QuerySize, QSqlDriver::BLOB, QSqlDriver::Unicode,
                             QSqlDriver::PreparedQueries, QSqlDriver::PositionalPlaceholders,
                             QSqlDriver::LastInsertId, QSqlDriver::MultipleResultSets})
    EXPECT_TRUE(FDb.driver()->hasFeature(feature)) << feature;
}

// Scrolling a result both ways, and values written by formatValue read
// back by the server as they were.
TEST_P(QtSqlDriversTest, ScrollingAndFormattedValues) {
  QSqlQuery q(FDb);
  // MariaDB's sequence table seq_1_to_5 yields 1 to 5. The last row sits at index 4. seek(1) is
  // the second row. Moving back from the first row fails.
  ASSERT_TRUE(q.exec("SELECT seq FROM seq_1_to_5"));
  ASSERT_TRUE(q.last());
  EXPECT_EQ(q.at(), 4);
  EXPECT_EQ(q.value(0).toInt(), 5);
  ASSERT_TRUE(q.seek(1));
  EXPECT_EQ(q.value(0).toInt(), 2);
  ASSERT_TRUE(q.previous());
  EXPECT_EQ(q.value(0).toInt(), 1);
  EXPECT_FALSE(q.previous());
  ASSERT_TRUE(q.first());
  EXPECT_EQ(q.value(0).toInt(), 1);

  // A quote, a backslash, double quotes and a euro sign test the string escaping. Each literal
  // from formatValue is selected back and compared as text.
  const QVariant values[] = {QStringLiteral("it's \\ a \"test\" \xe2\x82\xac"), 42, 2.5, QDate(2024, 2, 29)};
  for (const QVariant& value : values) {
    QSqlField field(QStringLiteral("x"), value.metaType());
    field.setValue(value);
    QSqlQuery back(FDb);
    ASSERT_TRUE(back.exec("SELECT " + FDb.driver()->formatValue(field))) << back.lastError().text().toStdString();
    ASSERT_TRUE(back.next());
    EXPECT_EQ(back.value(0).toString(), value.toString());
  }
  // A field given a type but no value formats as NULL.
  QSqlField null(QStringLiteral("x"), QMetaType(QMetaType::Int));
  EXPECT_EQ(FDb.driver()->formatValue(null), QStringLiteral("NULL"));
  // An identifier with a space is wrapped in backticks.
  EXPECT_EQ(FDb.driver()->escapeIdentifier(QStringLiteral("a b"), QSqlDriver::FieldName), QStringLiteral("`a b`"));
}

// Transactions: a rolled-back insert is gone, a committed one stays.
TEST_P(QtSqlDriversTest, Transactions) {
  // InnoDB is chosen because it is the MySQL engine that honours rollback. Only the committed 2
  // may remain.
  Exec("CREATE OR REPLACE TABLE vl_qt_tx (a INT) ENGINE=InnoDB");
  ASSERT_TRUE(FDb.transaction());
  Exec("INSERT INTO vl_qt_tx VALUES (1)");
  ASSERT_TRUE(FDb.rollback());
  ASSERT_TRUE(FDb.transaction());
  Exec("INSERT INTO vl_qt_tx VALUES (2)");
  ASSERT_TRUE(FDb.commit());
  QSqlQuery q(FDb);
  ASSERT_TRUE(q.exec(Sql("SELECT GROUP_CONCAT(a) FROM vl_qt_tx")));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toString(), QStringLiteral("2"));
}

// The models: a table model selects, edits, inserts and deletes, and the
// server has what it submitted; a relational model shows the related text.
TEST_P(QtSqlDriversTest, ModelEditsReachTheServer) {
  Exec("CREATE OR REPLACE TABLE vl_qt_kind (id INT PRIMARY KEY, name VARCHAR(20))");
  Exec("INSERT INTO vl_qt_kind VALUES (1, 'one'), (2, 'two')");
  Exec("CREATE OR REPLACE TABLE vl_qt_item (id INT PRIMARY KEY, label VARCHAR(20), kind INT, price DECIMAL(8,2))");
  Exec("INSERT INTO vl_qt_item VALUES (1, 'a', 1, 1.50), (2, 'b', 2, 2.00), (3, 'c', 1, NULL)");
  {
    QSqlTableModel model(nullptr, FDb);
    model.setTable(Sql("vl_qt_item"));
    // Under OnManualSubmit, edits stay in the model until submitAll writes them all.
    model.setEditStrategy(QSqlTableModel::OnManualSubmit);
    // Sorting by id makes row indexes 0, 1, 2 the ids 1, 2, 3.
    model.setSort(0, Qt::AscendingOrder);
    ASSERT_TRUE(model.select()) << model.lastError().text().toStdString();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(1, 1)).toString(), QStringLiteral("b"));
    EXPECT_TRUE(model.data(model.index(2, 3)).isNull());
    ASSERT_TRUE(model.setData(model.index(0, 1), QStringLiteral("a2")));
    ASSERT_TRUE(model.setData(model.index(2, 3), 9.25));
    // Row 1, id 2 with label 'b', is marked for deletion.
    ASSERT_TRUE(model.removeRows(1, 1));
    // With no argument, record() gives the table's fields without values. price is left unset and
    // reaches the server as NULL.
    QSqlRecord row = model.record();
    row.setValue(QStringLiteral("id"), 4);
    row.setValue(QStringLiteral("label"), QStringLiteral("d"));
    row.setValue(QStringLiteral("kind"), 2);
    ASSERT_TRUE(model.insertRecord(-1, row));
    ASSERT_TRUE(model.submitAll()) << model.lastError().text().toStdString();
  }
  // The table model is gone by now, so what follows is read from the server alone.
  QSqlQuery q(FDb);
  // Each row is id, label, kind and price, with '-' for NULL. So id 1 gives "1a211.50", id 3 gives
  // "3c19.25" and id 4 gives "4d2-". Id 2 must be absent.
  ASSERT_TRUE(q.exec(Sql("SELECT GROUP_CONCAT(CONCAT(id, label, kind, IFNULL(price, '-')) ORDER BY id) FROM vl_qt_item")));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toString(), QStringLiteral("1a211.50,3c19.25,4d2-"));

  QSqlRelationalTableModel relational(nullptr, FDb);
  relational.setTable(Sql("vl_qt_item"));
  // Column 2 (kind) is shown as the matching name from the kind table.
  relational.setRelation(2, QSqlRelation(Sql("vl_qt_kind"), QStringLiteral("id"), QStringLiteral("name")));
  relational.setSort(0, Qt::AscendingOrder);
  ASSERT_TRUE(relational.select()) << relational.lastError().text().toStdString();
  ASSERT_EQ(relational.rowCount(), 3);
  // Row index 2 is id 4, whose kind 2 reads as "two".
  EXPECT_EQ(relational.data(relational.index(2, 2)).toString(), QStringLiteral("two"));
  // The relation column is written with the key 2, not a name, and the server must store kind = 2
  // for id 1.
  ASSERT_TRUE(relational.setData(relational.index(0, 2), 2));
  ASSERT_TRUE(relational.submitAll()) << relational.lastError().text().toStdString();
  ASSERT_TRUE(q.exec(Sql("SELECT kind FROM vl_qt_item WHERE id = 1")));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 2);
}

// The parameter becomes the name suffix, as in "Drivers/QtSqlDriversTest.Transactions/QMYSQL".
INSTANTIATE_TEST_SUITE_P(Drivers, QtSqlDriversTest, ::testing::Values(kQts, kOurs),
                         [](const auto& info) { return std::string(info.param); });

// ---------------------------------------------------------------- where we answer otherwise

class QtSqlOursTest : public QtSqlDriversTest {};

// Qt's driver rounds a DATETIME(6) of the last microsecond of 1999 into
// 2000 in text results, hands BIT out as a QString of its raw bytes, and a
// prepared SELECT of bound values of five kinds returns no row; ours
// truncates to the millisecond, hands out BIT as a number and returns the
// row.
TEST_P(QtSqlOursTest, SoundAnswersWhereQtsDriverIsWrong) {
  // DATETIME(6) holds the last microsecond of 1999, and BIT(5) holds b'10101'.
  Exec("CREATE OR REPLACE TABLE vl_qt_dev (dt6 DATETIME(6), bt BIT(5))");
  Exec("INSERT INTO vl_qt_dev VALUES ('1999-12-31 23:59:59.999999', b'10101')");
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "text");
    QSqlQuery q(FDb);
    if (prepared) {
      ASSERT_TRUE(q.prepare(Sql("SELECT dt6, bt FROM vl_qt_dev")));
      ASSERT_TRUE(q.exec());
    } else {
      ASSERT_TRUE(q.exec(Sql("SELECT dt6, bt FROM vl_qt_dev")));
    }
    ASSERT_TRUE(q.next());
    // 999999 µs is cut to 999 ms, which keeps the date in 1999 in both the text and the prepared
    // protocol.
    EXPECT_EQ(q.value(0).toDateTime(), QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)));
    // b'10101' is 16 + 4 + 1 = 21, returned as a qlonglong.
    EXPECT_EQ(q.value(1), QVariant(qlonglong(21)));
  }
  QSqlQuery p(FDb);
  // The placeholders take five kinds: int, double, string, a typed null and bytes with no
  // terminator.
  ASSERT_TRUE(p.prepare("SELECT ? AS a, ? AS b, ? AS c, ? AS d, ? AS e"));
  for (const QVariant& v : {QVariant(42), QVariant(2.5), QVariant(QStringLiteral("text")),
                            QVariant(QMetaType(QMetaType::Int)), QVariant(QByteArray("\x01\x02\x03", 3))})
    p.addBindValue(v);
  ASSERT_TRUE(p.exec()) << p.lastError().text().toStdString();
  ASSERT_TRUE(p.next());
  EXPECT_EQ(p.value(0).toInt(), 42);
  EXPECT_EQ(p.value(1).toDouble(), 2.5);
  EXPECT_EQ(p.value(2).toString(), QStringLiteral("text"));
  EXPECT_TRUE(p.value(3).isNull());
  EXPECT_EQ(p.value(4).toByteArray(), QByteArray("\x01\x02\x03", 3));
}

// Identifiers with the quote inside are escaped by doubling it; bytes are
// written as a hexadecimal literal; a date-time keeps its milliseconds.
TEST_P(QtSqlOursTest, LiteralsAndIdentifiers) {
  // A backtick inside the name is doubled, then the whole name is wrapped.
  EXPECT_EQ(FDb.driver()->escapeIdentifier(QStringLiteral("a`b"), QSqlDriver::TableName), QStringLiteral("`a``b`"));
  QSqlField bytes(QStringLiteral("x"), QMetaType(QMetaType::QByteArray));
  bytes.setValue(QByteArray("\x01\xff", 2));
  // The bytes 01 and FF become the hexadecimal literal 0x01FF.
  EXPECT_EQ(FDb.driver()->formatValue(bytes), QStringLiteral("0x01FF"));
  QSqlField when(QStringLiteral("x"), QMetaType(QMetaType::QDateTime));
  when.setValue(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5, 6)));
  QSqlQuery q(FDb);
  // Casting to DATETIME(3) keeps the 6 ms, so the value read back must match exactly.
  ASSERT_TRUE(q.exec("SELECT CAST(" + FDb.driver()->formatValue(when) + " AS DATETIME(3))"));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toDateTime(), when.value().toDateTime());
}

// A stored procedure's OUT and INOUT values come back into the bound
// values; a procedure's results are read one after the other; a statement
// text of several statements too.
TEST_P(QtSqlOursTest, ProceduresAndSeveralResults) {
  // b becomes a * 2, so 21 gives 42, and c gets "!" appended, so "hi" becomes "hi!".
  Exec("CREATE OR REPLACE PROCEDURE vl_qt_out(IN a INT, OUT b INT, INOUT c VARCHAR(10))"
       " BEGIN SET b = a * 2; SET c = CONCAT(c, '!'); END");
  QSqlQuery call(FDb);
  ASSERT_TRUE(call.prepare(Sql("CALL vl_qt_out(?, ?, ?)")));
  // Parameters are bound by index with their direction. The OUT and INOUT ones are read back
  // through boundValue after exec.
  call.bindValue(0, 21);
  call.bindValue(1, 0, QSql::Out);
  call.bindValue(2, QStringLiteral("hi"), QSql::InOut);
  ASSERT_TRUE(call.exec()) << call.lastError().text().toStdString();
  EXPECT_EQ(call.boundValue(1).toInt(), 42);
  EXPECT_EQ(call.boundValue(2).toString(), QStringLiteral("hi!"));

  // The procedure yields two result sets. nextResult moves from the first to the second and finds
  // no third.
  Exec("CREATE OR REPLACE PROCEDURE vl_qt_results() BEGIN SELECT 1 AS x; SELECT 'a' AS y, 2 AS z; END");
  QSqlQuery q(FDb);
  ASSERT_TRUE(q.exec(Sql("CALL vl_qt_results()"))) << q.lastError().text().toStdString();
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 1);
  ASSERT_TRUE(q.nextResult());
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toString(), QStringLiteral("a"));
  EXPECT_EQ(q.value(1).toInt(), 2);
  EXPECT_FALSE(q.nextResult());

  QSqlQuery two(FDb);
  // One text holding two statements gives two results, read in order.
  ASSERT_TRUE(two.exec("SELECT 1; SELECT 2")) << two.lastError().text().toStdString();
  ASSERT_TRUE(two.next());
  EXPECT_EQ(two.value(0).toInt(), 1);
  ASSERT_TRUE(two.nextResult());
  ASSERT_TRUE(two.next());
  EXPECT_EQ(two.value(0).toInt(), 2);
}

// Connect options: the provider's connection-string keys and options, Qt's
// MySQL driver's names, the socket file; an unknown name is refused.
TEST_P(QtSqlOursTest, ConnectOptions) {
  // The socket path may be empty, in which case the socket case is expected not to open.
  const std::string socket = Env("VL_MYSQL_SOCKET");
  struct TOptionCase {
    QString Options;
    bool Opens;
    QString Host = QString::fromStdString(Env("VL_MYSQL_HOST"));
  };
  // The cases cover the provider's connection-string keys, Qt's MySQL option names, and a socket
  // reached with host localhost. An unknown option name or an unknown provider must keep the
  // connection closed.
  const TOptionCase cases[] = {
      {QStringLiteral("Connection Timeout=5;Compress=True"), true},
      {QStringLiteral("CLIENT_COMPRESS;MYSQL_OPT_CONNECT_TIMEOUT=5"), true},
      {QStringLiteral("UNIX_SOCKET=") + QString::fromStdString(socket), !socket.empty(), QStringLiteral("localhost")},
      {QStringLiteral("NoSuchOption=1"), false},
      {QStringLiteral("Provider=NoSuchProvider"), false},
  };
  for (const TOptionCase& c : cases) {
    SCOPED_TRACE(c.Options.toStdString());
    // Each case reuses one extra connection name, freed at the end of the loop body.
    const QString name = ConnectionName() + QStringLiteral(".options");
    {
      // db lives in this inner block, so no copy of it remains when removeDatabase runs.
      QSqlDatabase db = Open(kOurs, name, c.Options, c.Host);
      EXPECT_EQ(db.isOpen(), c.Opens) << db.lastError().text().toStdString();
      if (db.isOpen()) {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("SELECT 1"));
        ASSERT_TRUE(q.next());
      }
      db.close();
    }
    QSqlDatabase::removeDatabase(name);
  }
  // A user the server does not know must fail as a connection error with the server's
  // access-denied number 1045.
  QSqlDatabase bad = QSqlDatabase::addDatabase(kOurs, ConnectionName() + ".bad");
  bad.setHostName(QString::fromStdString(Env("VL_MYSQL_HOST")));
  bad.setPort(std::stoi(Env("VL_MYSQL_PORT")));
  bad.setUserName(QStringLiteral("vl_no_such_user"));
  EXPECT_FALSE(bad.open());
  EXPECT_EQ(bad.lastError().type(), QSqlError::ConnectionError);
  EXPECT_EQ(bad.lastError().nativeErrorCode(), QStringLiteral("1045"));
  // The handle is dropped first so that removeDatabase finds the connection unused.
  bad = QSqlDatabase();
  QSqlDatabase::removeDatabase(ConnectionName() + ".bad");
}

// These tests cover answers only this framework's driver gives, so they run under it alone.
INSTANTIATE_TEST_SUITE_P(Ours, QtSqlOursTest, ::testing::Values(kOurs),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vl::test
