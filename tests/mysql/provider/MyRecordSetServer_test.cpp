// TMySQLRecordSet against the test server, in direct and client-library
// mode: the type of every column kind, the same values through text rows
// and through prepared (binary) rows, tables and keys, further results,
// OUT values, errors in the middle of a stream, the fast close of a large
// result and a break from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "mysql/protocol/MySqlApiClientRud.h"
#include "mysql/protocol/MySqlApiDirectRud.h"
#include "mysql/protocol/SessionHelpers.h"
#include "mysql/provider/MyClassesRud.h"
#include "mysql/provider/MyDataTypeMapRud.h"
#include "platform/Calendar.h"

namespace vl::test {
namespace {

enum TMode { mDirect, mClient };

using Row = std::vector<Variant>;

// The function-local static runs the lambda once per process, so the library probe is not repeated
// for every test. A throwing CheckMySQLLib counts as no library.
bool ClientLibraryAvailable() {
  static const bool available = [] {
    try {
      MyAPIClient().CheckMySQLLib();
      return true;
    } catch (const Exception&) {
      return false;
    }
  }();
  return available;
}

// Settings come from the VL_MYSQL_* environment variables, and std::stoi throws if the port text
// is not a number. prDirect selects the direct protocol or, when false, the client library.
void Configure(TMySQLConnection& c, TMode mode) {
  c.SetServer(S(Env("VL_MYSQL_HOST")));
  c.SetUsername(S(Env("VL_MYSQL_USER")));
  c.SetPassword(S(Env("VL_MYSQL_PASSWORD")));
  c.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
  c.SetProp(prDatabase, S(Env("VL_MYSQL_DATABASE")));
  c.SetProp(prUseUnicode, true);
  c.SetProp(prCharset, u"utf8mb4");
  c.SetProp(prDirect, mode == mDirect);
}

DateTime Dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return DayAndTimeToDateTime(DateToDayNumber(y, mo, d), ((h * 60 + mi) * 60 + s) * 1000 + ms);
}

class MyRecordSetTest : public ::testing::TestWithParam<TMode> {
 protected:
  // The environment checks come before Configure, so that Connect is only reached once they pass;
  // client mode also needs the library.
  void SetUp() override {
    VL_REQUIRE_TEST_SERVER();
    if (GetParam() == mClient) VL_NEEDS(ClientLibraryAvailable(), "no client library");
    Configure(FConn, GetParam());
    FConn.Connect(String());
  }

  // The two modes run side by side: each has tables of its own.
  String Sql(const String& sql) const {
    // Every "vl_rs_" becomes the mode's prefix. Skipping 5 plus the loop's ++i passes all six
    // characters, so "vl_rs_t1" becomes "vl_rs_d_t1". Names such as seq_1_to_100 or
    // vl_no_such_table stay as written.
    const String prefix = GetParam() == mDirect ? u"vl_rs_d_" : u"vl_rs_c_";
    String out;
    for (std::size_t i = 0; i < sql.size(); ++i) {
      if (sql.compare(i, 6, u"vl_rs_") == 0) {
        out += prefix;
        i += 5;
      } else {
        out += sql[i];
      }
    }
    return out;
  }

  void Exec(const String& sql) { FConn.ExecCommand(Sql(sql)); }

  // The first value of sql's first row, as text ("NULL" for none).
  String Scalar(const String& sql, TMySQLConnection* c = nullptr) {
    TMySQLRecordSet rs;
    rs.SetConnection(c != nullptr ? c : &FConn);
    rs.SetSQL(Sql(sql));
    rs.SetProp(prFetchAll, true);
    rs.Open();
    const auto rows = Rows(rs);
    // Both no rows and a NULL first value give the text "NULL".
    return rows.empty() || rows[0][0].IsClear() ? String(u"NULL") : rows[0][0].AsString();
  }

  // Not opened, so the caller can still set properties, the encryptor or map rules, or prepare
  // first.
  std::unique_ptr<TMySQLRecordSet> NewSet(const String& sql, bool fetchAll = true) {
    auto rs = std::make_unique<TMySQLRecordSet>();
    rs->SetConnection(&FConn);
    rs->SetSQL(Sql(sql));
    rs->SetProp(prFetchAll, fetchAll);
    return rs;
  }

  std::unique_ptr<TMySQLRecordSet> Open(const String& sql, bool prepared = false, bool fetchAll = true) {
    auto rs = NewSet(sql, fetchAll);
    if (prepared) rs->Prepare();
    rs->Open();
    return rs;
  }

  // Reading restarts from the beginning. GetNextRecord runs before each EOF test, so the loop
  // stops after the last record, and each row holds one Variant per field in field order.
  static std::vector<Row> Rows(TMySQLRecordSet& rs) {
    std::vector<Row> rows;
    std::unique_ptr<std::uint8_t[]> rec(rs.AllocRecBuf());
    rs.SetToBegin();
    for (rs.GetNextRecord(rec.get()); !rs.GetEOF(); rs.GetNextRecord(rec.get())) {
      Row row;
      for (TFieldDesc* f : rs.Fields()) {
        Variant v;
        rs.GetFieldAsVariant(f, rec.get(), v);
        row.push_back(v);
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  static TMySQLFieldDesc& Field(TMySQLRecordSet& rs, const char16_t* name) {
    // The named field must exist in the result, because the pointer is dereferenced as it comes
    // back.
    return *static_cast<TMySQLFieldDesc*>(rs.FieldByName(name));
  }

  // The main connection, opened in SetUp; each mode's tables are made through it.
  TMySQLConnection FConn;
};

// ---------------------------------------------------------------- column description

constexpr char16_t kTypesTable[] =
    u"CREATE OR REPLACE TABLE vl_rs_types ("
    u" id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, b1 TINYINT(1), t4 TINYINT(4), tu TINYINT UNSIGNED,"
    u" big11 BIGINT(11), big20 BIGINT(20), bigu BIGINT UNSIGNED, d10 DECIMAL(10,2), d20 DECIMAL(20,2),"
    u" d65 DECIMAL(65,30), v10 VARCHAR(10) CHARACTER SET utf8mb4, v40 VARCHAR(40) CHARACTER SET utf8mb4,"
    u" bin BINARY(4), vbin VARBINARY(8), tx TEXT CHARACTER SET utf8mb4, txb TEXT CHARACTER SET utf8mb4 COLLATE"
    u" utf8mb4_bin, bl BLOB, lb LONGBLOB, en ENUM('a','bb'), st SET('x','y'), bt5 BIT(5), bt10 BIT(10), yr YEAR,"
    u" tm3 TIME(3), mu MEDIUMINT UNSIGNED, dt DATETIME, dt6 DATETIME(6), dd DATE, ts TIMESTAMP NULL,"
    u" fl FLOAT, db DOUBLE, js JSON)";

struct TTypeCase {
  const char16_t* Column;
  TDataType DataType;
  int Length;  // -1: not checked
  std::uint16_t DBType;
};

// With BCD off, DECIMAL(10,2) is read as dtFloat. TINYINT(1) and TINYINT(4) differ (boolean
// against Int8), and VARCHAR(10) and VARCHAR(40) get different string types. JSON and the computed
// CONCAT both report myText.
TEST_P(MyRecordSetTest, EveryColumnKindGetsItsTypeLengthAndDatabaseType) {
  Exec(kTypesTable);
  FConn.SetProp(prEnableBCD, false);
  auto rs = Open(u"SELECT t.*, CONCAT(tx, tx) AS computed FROM vl_rs_types t");
  const TTypeCase cases[] = {
      {u"id", dtInt32, -1, myInt},
      {u"b1", dtBoolean, -1, myTiny},
      {u"t4", dtInt8, -1, myTiny},
      {u"tu", dtUInt8, -1, myTinyUnsigned},
      {u"big11", dtInt64, -1, myBigint},
      {u"big20", dtInt64, -1, myBigint},
      {u"bigu", dtUInt64, -1, myBigintUnsigned},
      {u"d10", dtFloat, -1, myDecimal},
      {u"v10", dtWideString, 10, myVarchar},
      {u"v40", dtExtWideString, 40, myVarchar},
      {u"bin", dtWideString, 4, myBinary},
      {u"vbin", dtWideString, 8, myVarbinary},
      {u"tx", dtWideMemo, -1, myText},
      {u"txb", dtWideMemo, -1, myText},
      {u"bl", dtBlob, -1, myBlob},
      {u"en", dtWideString, 2, myEnum},
      {u"st", dtWideString, 3, mySet},
      {u"bt5", dtInt64, -1, myBit},
      {u"yr", dtUInt16, -1, myYear},
      {u"tm3", dtTime, -1, myTime},
      {u"mu", dtInt32, -1, myMediumUnsigned},
      {u"dt6", dtDateTime, -1, myDatetime},
      {u"dd", dtDate, -1, myDate},
      {u"ts", dtDateTime, -1, myTimestamp},
      {u"fl", dtFloat, -1, myFloat},
      {u"db", dtFloat, -1, myDouble},
      {u"js", dtWideMemo, -1, myText},
      {u"computed", dtWideMemo, -1, myText},
  };
  for (const TTypeCase& c : cases) {
    SCOPED_TRACE(std::string(StringToUtf8(c.Column)));
    TMySQLFieldDesc& f = Field(*rs, c.Column);
    EXPECT_EQ(f.DataType(), c.DataType);
    if (c.Length >= 0) {
      EXPECT_EQ(f.FLength, c.Length);
    }
    EXPECT_EQ(f.FDBType, c.DBType);
  }
  EXPECT_EQ(Field(*rs, u"tm3").FScale, 3);
  EXPECT_EQ(Field(*rs, u"dt6").FScale, 6);
  EXPECT_EQ(Field(*rs, u"d10").FScale, 2);
  EXPECT_EQ(Field(*rs, u"fl").SubDataType(), dtSingle);
  EXPECT_EQ(Field(*rs, u"bin").SubDataType(), dtFixedChar);
  EXPECT_TRUE(Field(*rs, u"bin").FFixed);
  TMySQLFieldDesc& id = Field(*rs, u"id");
  // The auto-increment primary key is expected to be a key and a primary key, but not a required
  // field.
  EXPECT_TRUE(id.FIsAutoIncrement && id.FIsKey && id.FIsPrimaryKey && !id.FRequired);
  EXPECT_TRUE(Field(*rs, u"bigu").FIsUnsigned);
  EXPECT_TRUE(Field(*rs, u"bl").FIsBinary);
}

TEST_P(MyRecordSetTest, SettingsChangeTheChosenTypes) {
  Exec(kTypesTable);
  struct TCase {
    TPropId Prop;
    bool OnConnection;
    const char16_t* Column;
    TDataType DataType;
  };
  // With prOptimizedBigInt, BIGINT(11) narrows to Int32 while BIGINT(20) stays Int64.
  // prNumberFieldsAsString turns even the DATETIME column into text.
  const TCase cases[] = {
      {prOptimizedBigInt, true, u"big11", dtInt32},  {prOptimizedBigInt, true, u"big20", dtInt64},
      {prEnableBCD, true, u"d10", dtBCD},            {prEnableFmtBCD, true, u"d20", dtFMTBCD},
      {prEnableBoolean, false, u"b1", dtInt8},       {prBinaryAsString, false, u"vbin", dtVarBytes},
      {prFieldsAsString, false, u"id", dtWideString}, {prNumberFieldsAsString, false, u"dt", dtWideString},
  };
  // Each case opens a fresh connection so that no setting carries into the next. Connection
  // properties are set before Connect, and record-set properties before Open.
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(StringToUtf8(c.Column)));
    TMySQLConnection conn;
    Configure(conn, GetParam());
    // The two settings whose effect shows when turned off get false; the rest get true.
    const bool on = c.Prop != prEnableBoolean && c.Prop != prBinaryAsString;
    if (c.OnConnection) conn.SetProp(c.Prop, on);
    conn.Connect(String());
    TMySQLRecordSet rs;
    rs.SetConnection(&conn);
    rs.SetSQL(Sql(u"SELECT * FROM vl_rs_types"));
    rs.SetProp(prFetchAll, true);
    if (!c.OnConnection) rs.SetProp(c.Prop, on);
    rs.Open();
    EXPECT_EQ(Field(rs, c.Column).DataType(), c.DataType);
    rs.Close();
  }
}

// A rule with a fetch converter creates the field in the asked type; one
// without (INT to text) keeps the stored type and converts on demand.
TEST_P(MyRecordSetTest, MappingRulesWorkEndToEnd) {
  Exec(u"CREATE OR REPLACE TABLE vl_rs_map (v VARCHAR(10), t TIME, n INT, b BIT(1), d DECIMAL(8,2))");
  Exec(u"INSERT INTO vl_rs_map VALUES ('abc', '10:30:00', 42, b'1', 12.5)");
  // The rules are set on the connection's map after NewSet and before Open, and cleared at the end
  // of each pass so that the next pass and other tests start without them.
  for (bool prepared : {false, true}) {
    auto rs = NewSet(u"SELECT v, t, n, b, d FROM vl_rs_map");
    TCRMapRules& rules = FConn.DataTypeMap();
    rules.Clear();
    rules.AddRule(u"", myVarchar, -1, -1, -1, -1, dtVarBytes, -1, -1, false, u"");
    rules.AddRule(u"", myTime, -1, -1, -1, -1, dtDateTime, -1, -1, false, u"");
    // A rule by column name with database type 0 and no converter: the field stays Int32, its
    // mapped type becomes dtString, and GetMappedFieldAsVariant below gives "42".
    rules.AddRule(u"n", 0, -1, -1, -1, -1, dtString, -1, -1, false, u"");
    rules.AddRule(u"", myBit, -1, -1, -1, -1, dtBoolean, -1, -1, false, u"");
    rules.AddRule(u"", myDecimal, -1, -1, -1, -1, dtInt32, -1, -1, false, u"");
    if (prepared) rs->Prepare();
    rs->Open();
    EXPECT_EQ(Field(*rs, u"v").DataType(), dtVarBytes);
    EXPECT_EQ(Field(*rs, u"t").DataType(), dtDateTime);
    EXPECT_EQ(Field(*rs, u"t").SubDataType(), dtTime);
    EXPECT_EQ(Field(*rs, u"n").DataType(), dtInt32);
    EXPECT_EQ(Field(*rs, u"n").GetMappedDataType(), dtString);
    EXPECT_EQ(Field(*rs, u"b").DataType(), dtBoolean);
    EXPECT_EQ(Field(*rs, u"d").DataType(), dtInt32);
    const Row row = Rows(*rs)[0];
    EXPECT_EQ(row[0].AsBytes(), (Bytes{'a', 'b', 'c'}));
    // TIME 10:30:00 read as a DateTime is the day fraction 10.5/24, and the DECIMAL 12.5 under the
    // Int32 rule is expected as 12.
    EXPECT_NEAR(row[1].AsDateTime().Value, 10.5 / 24, 1e-9);
    EXPECT_TRUE(row[3].AsBoolean());
    EXPECT_EQ(row[4].AsInteger(), 12);
    std::unique_ptr<std::uint8_t[]> rec(rs->AllocRecBuf());
    rs->SetToBegin();
    rs->GetNextRecord(rec.get());
    Variant mapped;
    rs->GetMappedFieldAsVariant(&Field(*rs, u"n"), rec.get(), mapped);
    EXPECT_EQ(mapped.AsString(), u"42");
    rules.Clear();
  }
}

// Encrypted values are stored as bytes: a marker byte, then the value's
// image with every byte flipped. A value without the marker is refused.
class TFlippingEncryptor : public TFieldEncryptor {
 public:
  // Encrypt puts the marker first and complements every byte. The decryptor throws on a value
  // without the marker, which the test later expects to leave the value as fetched and not marked
  // decrypted.
  static constexpr std::uint8_t kMarker = 0xE5;
  static Bytes Encrypt(const Bytes& plain) {
    Bytes out{kMarker};
    for (std::uint8_t b : plain) out.push_back(std::uint8_t(~b));
    return out;
  }
  TCRFieldDesc::TCodec GetEncryptor(const TCRFieldDesc&) override {
    return [](const Variant& v) { return Variant(Encrypt(v.AsBytes())); };
  }
  TCRFieldDesc::TCodec GetDecryptor(const TCRFieldDesc&) override {
    return [](const Variant& v) {
      Bytes in = v.AsBytes();
      if (in.empty() || in[0] != kMarker) throw Exception(String(u"not encrypted"));
      Bytes out;
      for (std::size_t i = 1; i < in.size(); ++i) out.push_back(std::uint8_t(~in[i]));
      return Variant(out);
    };
  }
};

// Copies the value's in-memory bytes, in the host's byte order, which is the image the converters
// read back.
template <class T>
Bytes ImageOf(T value) {
  Bytes out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

// Writes a hex SQL literal, high nibble first, so that byte 0xE5 becomes "E5".
String HexLiteral(const Bytes& bytes) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  String out = u"X'";
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out + u"'";
}

// Integer, date-time and float values travel as the images of their mapped
// types in the converters' form (a date-time as milliseconds since
// 0001-01-01), a BLOB as its bytes; each is decrypted on fetch and read back in
// the type the rules give it, in text and binary rows alike.
TEST_P(MyRecordSetTest, EncryptedValuesOfEveryKindAreDecryptedOnFetch) {
  const DateTime when = Dt(2024, 2, 29, 13, 45, 10);
  // Shifts the DateTime by kDateTimeOriginDay days and scales it to milliseconds, giving the image
  // the comment above describes.
  const double whenImage = (when.Value + kDateTimeOriginDay) * double(kMSecsPerDay);
  // 70000 bytes of i*7 taken mod 256 make a pattern that repeats every 256 bytes and exceeds 65535
  // bytes, so the MEDIUMBLOB is needed.
  Bytes large(70000);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = std::uint8_t(i * 7);
  Exec(u"CREATE OR REPLACE TABLE vl_rs_enc (id INT, n VARBINARY(16), d VARBINARY(16), f VARBINARY(16), b MEDIUMBLOB)");
  Exec(u"INSERT INTO vl_rs_enc VALUES (1, " + HexLiteral(TFlippingEncryptor::Encrypt(ImageOf(std::int32_t{-42}))) +
       u", " + HexLiteral(TFlippingEncryptor::Encrypt(ImageOf(whenImage))) + u", " +
       HexLiteral(TFlippingEncryptor::Encrypt(ImageOf(2.5))) + u", " +
       HexLiteral(TFlippingEncryptor::Encrypt(large)) + u")");
  Exec(u"INSERT INTO vl_rs_enc VALUES (2, NULL, NULL, X'01', X'0203')");  // null, and values never encrypted
  TFlippingEncryptor encryptor;
  for (bool prepared : {false, true}) {
    auto rs = NewSet(u"SELECT id, n, d, f, b FROM vl_rs_enc ORDER BY id");
    // The encryptor is declared outside the loop, so it outlives every record set that points to
    // it. Here the rules go on the record set's own map, not the connection's.
    rs->FEncryptor = &encryptor;
    rs->SetProp(prEncryptedFields, u"n,d,f,b");
    rs->SetProp(prBinaryAsString, false);
    TCRMapRules& rules = rs->DataTypeMap();
    rules.Clear();
    rules.AddRule(u"n", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, u"");
    rules.AddRule(u"d", 0, -1, -1, -1, -1, dtDateTime, -1, -1, false, u"");
    rules.AddRule(u"f", 0, -1, -1, -1, -1, dtFloat, -1, -1, false, u"");
    if (prepared) rs->Prepare();
    rs->Open();
    std::unique_ptr<std::uint8_t[]> rec(rs->AllocRecBuf());
    rs->SetToBegin();
    rs->GetNextRecord(rec.get());
    auto mapped = [&](const char16_t* name) {
      Variant v;
      rs->GetMappedFieldAsVariant(&Field(*rs, name), rec.get(), v);
      return v;
    };
    auto decrypted = [&](const char16_t* name) { return rs->IsDecrypted(&Field(*rs, name), rec.get()); };
    EXPECT_EQ(Field(*rs, u"n").GetMappedDataType(), dtInt32);
    EXPECT_EQ(mapped(u"n").AsInteger(), -42);
    EXPECT_NEAR(mapped(u"d").AsDateTime().Value, when.Value, 1e-9);
    EXPECT_DOUBLE_EQ(mapped(u"f").AsDouble(), 2.5);
    EXPECT_EQ(mapped(u"b").AsBytes(), large);
    for (const char16_t* name : {u"n", u"d", u"f", u"b"}) EXPECT_TRUE(decrypted(name)) << StringToUtf8(name);

    // The second record is the row with NULL in n and d and unmarked bytes in f and b.
    rs->GetNextRecord(rec.get());
    EXPECT_TRUE(mapped(u"n").IsNull());
    EXPECT_FALSE(decrypted(u"n"));
    EXPECT_FALSE(decrypted(u"f"));  // refused: kept as fetched
    EXPECT_EQ(mapped(u"b").AsBytes(), (Bytes{2, 3}));
    EXPECT_FALSE(decrypted(u"b"));
    rs->Close();
  }
}

// Fetched on demand, a prepared statement lives on the additional
// connection across opens; the fields can be described before any open.
TEST_P(MyRecordSetTest, PreparedOnTheAdditionalConnectionAndFieldsBeforeOpen) {
  // Fetching on demand in blocks of 10 keeps the statement on a second connection, which the test
  // checks while open. Round 0 unprepares explicitly and round 1 leaves it to the destructor.
  // After each round, Scalar shows that the main connection still answers.
  for (int round = 0; round < 2; ++round) {
    auto rs = NewSet(u"SELECT seq FROM seq_1_to_100", false);
    rs->SetProp(prFetchRows, 10);
    rs->Prepare();
    for (int open = 0; open < 2; ++open) {
      rs->Open();
      EXPECT_NE(rs->Command()->Connection(), &FConn);
      EXPECT_EQ(Rows(*rs).size(), 100u);
      rs->Close();
    }
    if (round == 0) rs->UnPrepare();  // round 1: the destructor unprepares
    EXPECT_EQ(Scalar(u"SELECT 4"), u"4");
  }
  auto rs = NewSet(u"SELECT seq AS n, 'x' AS s FROM seq_1_to_5");
  // The fields are described without opening, and the command's SQL is left exactly as it was set.
  rs->ExplicitInitFields();
  ASSERT_EQ(rs->Fields().Count(), 2u);
  EXPECT_EQ(rs->Fields()[1]->FName, u"s");
  EXPECT_EQ(rs->Command()->SQL(), u"SELECT seq AS n, 'x' AS s FROM seq_1_to_5");
  rs->Open();
  EXPECT_EQ(Rows(*rs).size(), 5u);
}

// SHOW statements announce lengths too small for what they print.
TEST_P(MyRecordSetTest, ShowStatementColumnsAreWidened) {
  Exec(u"CREATE OR REPLACE TABLE vl_rs_show (a INT)");
  auto create = Open(u"SHOW CREATE TABLE vl_rs_show");
  // The server's announced widths are replaced: 65535 for the create text and 256 for the column
  // type.
  EXPECT_EQ(Field(*create, u"Create Table").FLength, 65535);
  EXPECT_NE(Rows(*create)[0][1].AsString().find(Sql(u"vl_rs_show")), String::npos);
  auto columns = Open(u"SHOW COLUMNS FROM vl_rs_show");
  EXPECT_EQ(Field(*columns, u"Type").FLength, 256);
  EXPECT_EQ(Rows(*columns)[0][1].AsString(), u"int(11)");
}

TEST_P(MyRecordSetTest, AStatementWithoutRowsIsRefused) {
  Exec(u"CREATE OR REPLACE TABLE vl_rs_norows (a INT)");
  auto rs = NewSet(u"UPDATE vl_rs_norows SET a = 1");
  try {
    rs->Open();
    FAIL() << "no error";
  } catch (const ENoRowsReturned& e) {  // what the data-set layer tells apart
    EXPECT_EQ(e.Message(), SNoRows);
  }
  EXPECT_EQ(Scalar(u"SELECT 7"), u"7");  // the connection still answers
}

// ---------------------------------------------------------------- values in both protocols

constexpr char16_t kValuesTable[] =
    u"CREATE OR REPLACE TABLE vl_rs_values (n INT PRIMARY KEY, dt DATETIME, dt6 DATETIME(6), tm TIME, tm3 TIME(3),"
    u" bt10 BIT(10), bigu BIGINT UNSIGNED, big BIGINT, v VARCHAR(20) CHARACTER SET utf8mb4, bl LONGBLOB,"
    u" fl FLOAT, db DOUBLE, d DECIMAL(12,3), dd DATE, yr YEAR, b1 TINYINT(1), en ENUM('a','bb'), tx TEXT)";

TEST_P(MyRecordSetTest, TextAndBinaryRowsGiveTheSameValues) {
  Exec(kValuesTable);
  // An empty sql_mode lets the zero DATETIME and the other edge values be inserted.
  Exec(u"SET @@session.sql_mode = ''");
  Exec(u"INSERT INTO vl_rs_values VALUES "
       u"(1, '0000-00-00 00:00:00', '2021-05-06 07:08:09.123456', '-838:59:59', '12:34:56.789', b'1000000001',"
       u" 18446744073709551615, -9223372036854775808, REPEAT('\U0001F600', 10), REPEAT('x', 1048576), 1.5,"
       u" 0.1, -123456789.125, '1999-12-31', 2024, 1, 'bb', 'plain'),"
       u"(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  auto text = Open(u"SELECT * FROM vl_rs_values ORDER BY n");
  auto binary = Open(u"SELECT * FROM vl_rs_values ORDER BY n", true);
  const auto t = Rows(*text), b = Rows(*binary);
  ASSERT_EQ(t.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  // Every value must be equal between text and prepared rows. In row 2, every column after n is
  // NULL.
  for (std::size_t r = 0; r < 2; ++r)
    for (std::size_t i = 0; i < t[r].size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(r) + " column " + StringToUtf8(text->Fields()[i]->FName));
      EXPECT_EQ(t[r][i], b[r][i]);
      if (r == 1 && i > 0) {
        EXPECT_TRUE(t[r][i].IsNull());
      }
    }
  const Row& row = t[0];
  // By default a zero DATETIME reads as NULL.
  EXPECT_TRUE(row[1].IsNull());  // zero DATETIME
  EXPECT_NEAR(row[2].AsDateTime().Value, Dt(2021, 5, 6, 7, 8, 9, 123).Value, 1e-9);
  EXPECT_NEAR(row[3].AsDateTime().Value, -(838 * 3600.0 + 59 * 60 + 59) / 86400.0, 1e-12);
  EXPECT_NEAR(row[4].AsDateTime().Value, (12 * 3600.0 + 34 * 60 + 56.789) / 86400.0, 1e-12);
  // b'1000000001' is 512 + 1 = 513.
  EXPECT_EQ(row[5].AsInt64(), 513);
  EXPECT_EQ(row[6], Variant(std::uint64_t(18446744073709551615ull)));
  EXPECT_EQ(row[7].AsInt64(), INT64_MIN);
  String emoji;
  for (int i = 0; i < 10; ++i) emoji += u"\U0001F600";
  EXPECT_EQ(row[8].AsString(), emoji);
  EXPECT_EQ(row[9].AsBytes().size(), 1048576u);
  EXPECT_EQ(row[10].AsDouble(), 1.5);
  EXPECT_EQ(row[11].AsDouble(), 0.1);
  EXPECT_EQ(row[12].AsDouble(), -123456789.125);
  EXPECT_EQ(row[14].AsInteger(), 2024);
  EXPECT_TRUE(row[15].AsBoolean());
  EXPECT_EQ(row[16].AsString(), u"bb");
}

// The record set with the row decoder's own steps on or off (off: every
// value through the general reader), and its first stored record.
class TDecoderProbe : public TMySQLRecordSet {
 public:
  // FFastDecode is set in the constructor, before any Open, so the whole fetch uses one decoder.
  explicit TDecoderProbe(bool fast) { FFastDecode = fast; }
  // Returns the stored record that FirstItem names, not a copy, so changes to its blob act on the
  // fetched data.
  std::uint8_t* FirstRecord() { return BlockMan.GetRecordPtr(FirstItem); }

  // Every record's values; a BCD value (which has no variant) as its slot's bytes.
  std::vector<Row> Values() {
    std::vector<Row> rows;
    std::unique_ptr<std::uint8_t[]> rec(AllocRecBuf());
    SetToBegin();
    for (GetNextRecord(rec.get()); !GetEOF(); GetNextRecord(rec.get())) {
      Row row;
      for (TFieldDesc* f : Fields()) {
        Variant v;
        // A BCD slot becomes its FSize raw bytes at FOffset, and a NULL one stays a clear Variant.
        if (f->DataType() != dtBCD && f->DataType() != dtFMTBCD) GetFieldAsVariant(f, rec.get(), v);
        else if (!GetNull(f, rec.get())) v = Bytes(rec.get() + f->FOffset, rec.get() + f->FOffset + f->FSize);
        row.push_back(v);
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }
};

// Every column kind at its bounds, typical and non-ASCII values, zero dates
// and NULLs, through text and binary rows and each decimal setting: the
// row decoder stores what the general reader stores.
TEST_P(MyRecordSetTest, RowDecoderAgreesWithTheGeneralReaderOnEveryColumnKind) {
  // The four rows are the lower bounds, the upper bounds with non-ASCII text, typical values with
  // zero dates, and all NULL. id is left out of the column list so that it auto-increments. The
  // computed columns add a division, the negation of an unsigned value and a concatenation.
  Exec(kTypesTable);
  Exec(u"SET @@session.sql_mode = ''");
  const String columns =
      u"(b1, t4, tu, big11, big20, bigu, d10, d20, d65, v10, v40, bin, vbin, tx, txb, bl, lb, en, st, bt5, bt10, yr,"
      u" tm3, mu, dt, dt6, dd, ts, fl, db, js)";
  Exec(u"INSERT INTO vl_rs_types " + columns + u" VALUES"
       u"(0, -128, 0, -9223372036854775808, -9223372036854775808, 0, -99999999.99, -999999999999999999.99,"
       u" -99999999999999999999999999999999.999999999999999999999999999999, '', '', 0x00, '', '', '', '', '',"
       u" 'a', '', b'0', b'0', 1901, '-838:59:59.999', 0, '1000-01-01 00:00:00', '1000-01-01 00:00:00.000000',"
       u" '1000-01-01', '1970-01-01 00:00:01', -3.40282e38, -1.7976931348623157e308, '[]'),"
       u"(1, 127, 255, 9223372036854775807, 9223372036854775807, 18446744073709551615, 99999999.99,"
       u" 999999999999999999.99, 0.000000000000000000000000000001, '\u00e9t\u00e9\U0001F600',"
       u" 'abcdefghijklmnopqrstuvwxyz0123456789ABCD', 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 'na\u00efve \u6f22\u5b57',"
       u" REPEAT('ascii ', 50), 0x00FF80, REPEAT('z', 70000), 'bb', 'x,y', b'11111', b'1111111111', 2155,"
       u" '838:59:59.999', 16777215, '9999-12-31 23:59:59', '9999-12-31 23:59:59.999999', '9999-12-31',"
       u" '2038-01-19 03:14:07', 3.40282e38, 1.7976931348623157e308, '{\"k\": \"\u00e9\"}'),"
       u"(0, 5, 7, 12345678901, -5, 42, 0.10, 1.00, 123.456, 'plain', 'ascii only', 'abcd', 'xy', 'text',"
       u" '', 'blob', '', 'bb', 'x', b'10101', b'1000000001', 0, '00:00:00', 1, '0000-00-00 00:00:00',"
       u" '0000-00-00 00:00:00', '0000-00-00', NULL, 0.5, 0.1, 'null'),"
       u"(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
       u" NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  const String sql = Sql(u"SELECT t.*, CONCAT(tx, tx) AS computed, d10 / 3 AS q, -mu AS neg,"
                         u" CONCAT('row-', mu) AS label FROM vl_rs_types t ORDER BY id");
  // Decimals as doubles; as scaled integers where they fit (the others as
  // doubles); as BCD records.
  const TPropId settings[] = {prEnableBCD, prCheckPrecision, prEnableFmtBCD};
  // The settings accumulate on FConn because none is reset. Step 0 has none, step 1 is skipped
  // after setting EnableBCD, step 2 adds CheckPrecision to it, and step 3 adds FmtBCD.
  for (std::size_t step = 0; step <= std::size(settings); ++step) {
    if (step > 0) FConn.SetProp(settings[step - 1], true);
    if (step == 1) continue;  // BCD without the precision check: the wide decimals do not fit
    for (bool prepared : {false, true}) {
      SCOPED_TRACE(std::string(prepared ? "binary rows" : "text rows") + ", step " + std::to_string(step));
      std::vector<Row> rows[2];
      for (bool fast : {false, true}) {
        TDecoderProbe rs(fast);
        rs.SetConnection(&FConn);
        rs.SetSQL(sql);
        rs.SetProp(prFetchAll, true);
        if (prepared) rs.Prepare();
        rs.Open();
        // rows[0] comes from the general reader and rows[1] from the fast decoder, and each value
        // must match.
        rows[fast] = rs.Values();
      }
      ASSERT_EQ(rows[0].size(), 4u);
      ASSERT_EQ(rows[1].size(), rows[0].size());
      for (std::size_t r = 0; r < rows[0].size(); ++r)
        for (std::size_t i = 0; i < rows[0][r].size(); ++i) {
          SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(i));
          EXPECT_EQ(rows[1][r][i], rows[0][r][i]);
        }
    }
  }
}

// A fetched blob holds its value as unchanged: an edit that is cancelled
// gives the fetched value back (not the empty blob it was made as).
TEST_P(MyRecordSetTest, AFetchedBlobRollsBackToItsFetchedValue) {
  Exec(u"CREATE OR REPLACE TABLE vl_rs_memo (memo TEXT CHARACTER SET utf8mb4)");
  Exec(u"INSERT INTO vl_rs_memo VALUES (CONCAT(REPEAT('x', 300), 'fetched'))");
  for (bool fast : {false, true}) {
    TDecoderProbe rs(fast);
    rs.SetConnection(&FConn);
    rs.SetSQL(Sql(u"SELECT memo FROM vl_rs_memo"));
    rs.SetProp(prFetchAll, true);
    rs.Open();
    // FirstRecord gives the stored record's own blob, whose fetched value (300 'x' plus "fetched",
    // 307 characters) must not count as a change.
    TBlob* blob = rs.GetBlob(rs.FieldByName(u"memo"), rs.FirstRecord());
    ASSERT_NE(blob, nullptr);
    EXPECT_FALSE(blob->CanRollback());
    const String fetched = blob->AsString();
    EXPECT_EQ(fetched.size(), 307u);
    blob->SetAsString(u"edited");
    EXPECT_TRUE(blob->CanRollback());
    blob->Cancel();
    EXPECT_EQ(blob->AsString(), fetched);
  }
}

// Ten emoji are twenty UTF-16 units: a slot of four characters takes two
// of them whole, never half of one and never more than the slot.
TEST_P(MyRecordSetTest, TextLongerThanItsSlotIsCutAtACharacter) {
  Exec(u"CREATE OR REPLACE TABLE vl_rs_cut (v VARCHAR(4) CHARACTER SET utf8mb4)");
  // Four emoji are eight UTF-16 units, and the expected value keeps the first two emoji, four
  // units.
  Exec(u"INSERT INTO vl_rs_cut VALUES ('\U0001F600\U0001F600\U0001F600\U0001F600')");
  for (bool prepared : {false, true}) {
    auto rs = Open(u"SELECT v FROM vl_rs_cut", prepared);
    EXPECT_EQ(Rows(*rs)[0][0].AsString(), u"\U0001F600\U0001F600");
  }
}

TEST_P(MyRecordSetTest, ZeroDateReadsAsZeroDateWhenAsked) {
  Exec(u"SET @@session.sql_mode = ''");
  Exec(u"CREATE OR REPLACE TABLE vl_rs_zero (dt DATETIME)");
  Exec(u"INSERT INTO vl_rs_zero VALUES ('0000-00-00 00:00:00')");
  for (bool prepared : {false, true}) {
    auto rs = NewSet(u"SELECT dt FROM vl_rs_zero");
    // With prNullForZeroDate off, the zero DATETIME comes back as ZeroDate instead of the NULL
    // seen in the values test.
    rs->SetProp(prNullForZeroDate, false);
    if (prepared) rs->Prepare();
    rs->Open();
    EXPECT_EQ(Rows(*rs)[0][0].AsDateTime(), ZeroDate);
  }
}

TEST_P(MyRecordSetTest, AValueTooLargeForTheChosenIntegerIsReported) {
  // This connection narrows BIGINT(11) to Int32, and 1099511627776 = 2^40 does not fit, so Open
  // must throw while fetching. Scalar on the same connection then checks that it still answers.
  TMySQLConnection conn;
  Configure(conn, GetParam());
  conn.SetProp(prOptimizedBigInt, true);
  conn.Connect(String());
  Exec(u"CREATE OR REPLACE TABLE vl_rs_big (b BIGINT(11))");
  Exec(u"INSERT INTO vl_rs_big VALUES (1099511627776)");
  for (bool prepared : {false, true}) {
    TMySQLRecordSet rs;
    rs.SetConnection(&conn);
    rs.SetSQL(Sql(u"SELECT b FROM vl_rs_big"));
    rs.SetProp(prFetchAll, true);
    if (prepared) rs.Prepare();
    EXPECT_THROW(rs.Open(), Exception);
    EXPECT_EQ(Scalar(u"SELECT 1", &conn), u"1");
  }
}

// ---------------------------------------------------------------- tables and keys

TEST_P(MyRecordSetTest, TablesAliasesAndKeys) {
  Exec(u"CREATE OR REPLACE TABLE vl_rs_t1 (id INT PRIMARY KEY, code INT UNIQUE, name VARCHAR(10))");
  Exec(u"CREATE OR REPLACE TABLE vl_rs_t2 (id INT PRIMARY KEY, t1 INT)");
  Exec(u"INSERT INTO vl_rs_t1 VALUES (1, 10, 'a')");
  Exec(u"INSERT INTO vl_rs_t2 VALUES (5, 1)");
  {
    // Aliases given with and without AS must both be recorded. The table name carries the mode
    // prefix, so the test compares it through Sql.
    auto rs = Open(u"SELECT a.name, b.t1 FROM vl_rs_t1 a JOIN vl_rs_t2 AS b ON a.id = b.t1 WHERE a.id > 0");
    ASSERT_EQ(rs->TablesInfo().Count(), 2);
    TCRTableInfo* b = Field(*rs, u"t1").FTableInfo;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->FTableName, Sql(u"vl_rs_t2"));
    EXPECT_EQ(b->FTableAlias, u"b");
    EXPECT_EQ(Field(*rs, u"name").FTableInfo->FTableAlias, u"a");
  }
  {
    auto rs = Open(u"SELECT * FROM vl_rs_t1");
    // Only the primary key id is expected as a key, not the UNIQUE code, and all three columns are
    // data fields.
    const std::vector<TCRFieldDesc*>& keys = rs->GetKeyFieldDescs();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]->FName, u"id");
    EXPECT_EQ(rs->GetDataFieldDescs().size(), 3u);
  }
  {
    auto rs = Open(u"SELECT x.c FROM (SELECT COUNT(*) AS c FROM vl_rs_t1) x");
    EXPECT_EQ(Rows(*rs)[0][0].AsInt64(), 1);
  }
  {
    auto rs = Open(u"SELECT id FROM vl_rs_t1 UNION SELECT id FROM vl_rs_t2 ORDER BY 1");
    EXPECT_EQ(Rows(*rs).size(), 2u);
    EXPECT_GE(rs->TablesInfo().Count(), 2);
  }
}

// ---------------------------------------------------------------- further results, OUT values

TEST_P(MyRecordSetTest, MultipleResults) {
  Exec(u"CREATE OR REPLACE TABLE vl_rs_multi (a INT)");
  {
    // Setting prOpenNext before Close keeps the second result pending. prIsCanOpenNext then
    // reports it, and the next Open reads SELECT 2.
    auto rs = NewSet(u"SELECT 1; SELECT 2");
    rs->Open();
    EXPECT_EQ(Rows(*rs)[0][0].AsInt64(), 1);
    rs->SetProp(prOpenNext, true);
    rs->Close();
    Variant more;
    rs->GetProp(prIsCanOpenNext, more);
    EXPECT_TRUE(more.AsBoolean());
    rs->Open();
    EXPECT_EQ(Rows(*rs)[0][0].AsInt64(), 2);
    rs->Close();
  }
  {
    // The row-less INSERT result is passed over, and Open reads the SELECT, where 4 + 1 = 5.
    auto rs = Open(u"INSERT INTO vl_rs_multi VALUES (4); SELECT a + 1 FROM vl_rs_multi");
    EXPECT_EQ(Rows(*rs)[0][0].AsInt64(), 5);
  }
  {
    // The error of the second result arrives when the first one ends.
    auto rs = NewSet(u"SELECT 1; SELECT * FROM vl_rs_missing");
    EXPECT_THROW(rs->Open(), EMyError);
  }
  EXPECT_EQ(Scalar(u"SELECT 3"), u"3");
}

TEST_P(MyRecordSetTest, CallWithOutParameters) {
  Exec(u"CREATE OR REPLACE PROCEDURE vl_rs_out(IN x INT, OUT y INT, OUT z VARCHAR(20)) "
       u"BEGIN SET y = x * 2; SET z = CONCAT('v', x); END");
  // :x is a command parameter, while @y and @z are session variables read back by the trailing
  // SELECT. The added output parameters are named after them without the @.
  auto rs = NewSet(u"CALL vl_rs_out(:x, @y, @z); SELECT @y AS `@y`, @z AS `@z`");
  TMySQLCommand* cmd = rs->Command();
  cmd->Params()[0]->SetParamType(pdInput);
  cmd->Params()[0]->SetDataType(dtInt32);
  cmd->Params()[0]->SetValue(21);
  for (const char16_t* name : {u"y", u"z"}) {
    TParamDesc* p = cmd->AddParam();
    p->FName = name;
    p->SetParamType(pdOutput);
  }
  cmd->SetProp(prIsStoredProc, true);
  // The callback comes once, when the OUT values are already in place.
  std::vector<Variant> seen;
  cmd->FReadParams = [&] { seen.push_back(cmd->Params()[1]->GetValue()); };
  rs->Open();
  // The test expects exactly one FReadParams call, with y already holding 21 * 2 = 42.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].AsInt64(), 42);
  EXPECT_EQ(cmd->Params()[1]->GetValue().AsInt64(), 42);
  EXPECT_EQ(cmd->Params()[2]->GetValue().AsString(), u"v21");
  Variant v;
  cmd->GetProp(prIsSelectParams, v);
  EXPECT_TRUE(v.AsBoolean());
  rs->Close();
  EXPECT_EQ(Scalar(u"SELECT 9"), u"9");
}

// A fetched blob is kept compressed in memory only when blob compression is
// on; either way it reads back whole, and a new record's blob follows too.
TEST_P(MyRecordSetTest, BlobsAreCompressedInMemoryOnlyWhenAsked) {
  // The TEXT column's blob holds 3000 UTF-16 units, 6000 bytes, and the BLOB holds 3000 bytes.
  const String text(3000, u'x');
  Exec(u"CREATE OR REPLACE TABLE vl_rs_blobs (m TEXT, b BLOB)");
  Exec(u"INSERT INTO vl_rs_blobs VALUES (REPEAT('x', 3000), REPEAT('y', 3000))");
  for (bool compress : {false, true}) {
    auto rs = NewSet(u"SELECT m, b FROM vl_rs_blobs");
    rs->SetProp(prCompressBlobMode, compress);
    rs->Open();
    std::unique_ptr<std::uint8_t[]> rec(rs->AllocRecBuf());
    rs->SetToBegin();
    rs->GetNextRecord(rec.get());
    for (TFieldDesc* f : rs->Fields()) {
      ASSERT_TRUE(f->IsBlob()) << StringToUtf8(f->FName);
      // GetRefSlot reads the blob object stored in the field's slot of the record.
      auto* blob = static_cast<TBlob*>(TData::GetRefSlot(rec.get() + f->FOffset));
      auto* compressed = dynamic_cast<TCompressedBlob*>(blob);
      EXPECT_EQ(compressed != nullptr && compressed->Compressed(), compress) << StringToUtf8(f->FName);
      EXPECT_EQ(blob->Size(), f->DataType() == dtWideMemo ? 6000u : 3000u);
    }
    EXPECT_EQ(Rows(*rs)[0][0].AsString(), text);
    std::unique_ptr<std::uint8_t[]> fresh(rs->AllocRecBuf());
    // A new record gets its blobs from CreateComplexFields after InitRecord, and FreeComplexFields
    // releases them before the buffer goes.
    rs->InitRecord(fresh.get());
    rs->CreateComplexFields(fresh.get(), true);
    auto* blob = static_cast<TBlob*>(TData::GetRefSlot(fresh.get() + rs->Fields()[0]->FOffset));
    EXPECT_EQ(dynamic_cast<TCompressedBlob*>(blob) != nullptr, compress);
    rs->FreeComplexFields(fresh.get(), true);
  }
}

// The record set's checks raise the connection's error with the record
// set's component, and pass a good status.
TEST_P(MyRecordSetTest, ChecksRaiseWithTheRecordSetsComponent) {
  auto rs = NewSet(u"SELECT 1");
  int component = 0;
  rs->GetCommand()->FComponent = &component;
  // With no error pending, each form of Check must return quietly.
  rs->Check(0);
  rs->Check(&component);
  rs->Check();
  TMySQLAPI& api = FConn.MySQLAPI();
  const std::string bad = "SELECT * FROM vl_no_such_table";
  // The query is sent through the raw API, so the record set has not seen the error when Check is
  // called.
  const int status = api.mysql_real_query(FConn.MySQL(), bad.data(), std::uint32_t(bad.size()));
  ASSERT_NE(status, 0);
  const std::function<void()> failing[] = {[&] { rs->Check(status); }, [&] { rs->Check(nullptr); },
                                           [&] { rs->Check(); }};
  for (const auto& check : failing) {
    try {
      check();
      ADD_FAILURE() << "no error";
    } catch (const EMyError& e) {
      // Each form must raise EMyError carrying the command's FComponent and the server's error
      // code the test expects.
      EXPECT_EQ(e.FComponent, &component);
      EXPECT_EQ(e.ErrorCode(), 1146);
    }
  }
}

// ---------------------------------------------------------------- streaming

TEST_P(MyRecordSetTest, ErrorInTheMiddleOfTheStream) {
  Exec(u"CREATE OR REPLACE TABLE vl_rs_err (n INT)");
  Exec(u"INSERT INTO vl_rs_err SELECT seq FROM seq_1_to_3000");
  for (bool fetchAll : {true, false}) {
    // From n > 2000 the scalar subquery yields two rows, so the server fails partway through. With
    // blocks of 100, the first blocks arrive before that. Either Open or FetchAll may throw, and
    // the connection must answer afterwards.
    auto rs = NewSet(u"SELECT n, (SELECT 1 UNION SELECT 2 FROM DUAL WHERE n > 2000) AS bad FROM vl_rs_err", fetchAll);
    rs->SetProp(prFetchRows, 100);
    EXPECT_THROW(
        {
          rs->Open();
          rs->FetchAll();
        },
        EMyError);
    rs->Close();
    EXPECT_EQ(Scalar(u"SELECT 11"), u"11");
  }
}

TEST_P(MyRecordSetTest, UnidirectionalKeepsOneBlock) {
  auto rs = NewSet(u"SELECT seq FROM seq_1_to_1000", false);
  // Unidirectional reading in blocks of 50 must still see every row once: the sum of 1..1000 is
  // 1000*1001/2 = 500500.
  rs->SetProp(prRudDirectional, true);
  rs->SetProp(prFetchRows, 50);
  rs->Open();
  std::int64_t sum = 0, count = 0;
  for (const Row& r : Rows(*rs)) {
    sum += r[0].AsInt64();
    ++count;
  }
  EXPECT_EQ(count, 1000);
  EXPECT_EQ(sum, 500500);
  rs->Close();
}

TEST_P(MyRecordSetTest, FastCloseKillsTheAdditionalConnection) {
  // A million rows fetched on demand: Close must not drain them, must finish within 5 s and must
  // hand the command back to FConn.
  auto rs = NewSet(u"SELECT seq, REPEAT('x', 50) FROM seq_1_to_1000000", false);
  rs->Open();
  ASSERT_TRUE(rs->IsCanFastClose());
  TMySQLConnection* additional = rs->Command()->Connection();
  ASSERT_NE(additional, &FConn);
  const std::uint32_t thread = additional->MySQLAPI().mysql_thread_id(additional->MySQL());
  const auto start = std::chrono::steady_clock::now();
  rs->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(rs->Command()->Connection(), &FConn);
  EXPECT_EQ(Scalar(u"SELECT 5"), u"5");
  // The killed thread leaves the process list.
  String left;
  // The processlist is polled up to 50 times, 20 ms apart, about one second in all, since the
  // killed thread may take time to leave.
  for (int i = 0; i < 50; ++i) {
    left = Scalar(u"SELECT COUNT(*) FROM information_schema.processlist WHERE id = " + IntToStr(thread));
    if (left == u"0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(left, u"0");
}

TEST_P(MyRecordSetTest, BreakFetchFromAnotherThread) {
  auto rs = NewSet(u"SELECT seq FROM seq_1_to_5000000", false);
  // With prCreateConnection off, the fetch runs on FConn itself, so the break must leave FConn
  // usable.
  rs->SetProp(prCreateConnection, false);
  rs->SetProp(prFetchRows, 1000);
  rs->Open();
  std::thread breaker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rs->BreakFetch();
  });
  const auto start = std::chrono::steady_clock::now();
  // FetchAll either ends early with SFetchCanceled or returns; the fewer-than-all record count
  // checks that the break took effect.
  try {
    rs->FetchAll();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SFetchCanceled);
  }
  // The breaker thread is joined before Close, so it cannot call BreakFetch on a closed or
  // destroyed record set.
  breaker.join();
  EXPECT_LT(rs->RecordCount(), 5000000);
  rs->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Scalar(u"SELECT 6"), u"6");
}

// Runs every fixture test once per mode, named Direct and Client.
INSTANTIATE_TEST_SUITE_P(Modes, MyRecordSetTest, ::testing::Values(mDirect, mClient),
                         [](const auto& info) { return info.param == mDirect ? "Direct" : "Client"; });

}  // namespace
}  // namespace vl::test
