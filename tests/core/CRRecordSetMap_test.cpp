// The data type map on the core record set: which rule a column takes, the
// mapped length and scale, reads and writes through the on-demand
// converters with their error texts, dates through temporaries, and the
// mapped buffer. A local record set of the test provider with fixed fields
// (no server), and one end-to-end read against the test server.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/CRTestProvider.h"
#include "mysql/protocol/SessionHelpers.h"

namespace vl {
namespace {

constexpr std::uint16_t kDBInt = 9911;      // no length or scale
constexpr std::uint16_t kDBVarChar = 9912;  // length

// Rules backed by one shared plain TConverterManager, so the record set's maps use the core
// on-demand table.
class TCoreRules : public TCRMapRules {
 public:
  TConverterManager& GetConverterManager() const override {
    static TConverterManager manager;
    return manager;
  }
};

// The command and the connection both hand out TCoreRules, so the record set's map and the
// connection's map draw on the same manager.
class TMapCommand : public test::TTestCommand {
 public:
  std::unique_ptr<TCRMapRules> GetMapRulesClass() const override { return std::make_unique<TCoreRules>(); }
};

class TMapConnection : public test::TTestConnection {
 public:
  std::unique_ptr<TCRMapRules> GetMapRulesClass() const override { return std::make_unique<TCoreRules>(); }
};

// Describes one fixed column; Length defaults to 0 for types without a length.
struct TColumn {
  const char16_t* Name;
  TDataType Type;
  std::uint16_t DBType;
  std::uint16_t Length = 0;
};

// The test provider's record set with the map rules of the core manager;
// with columns it describes them itself instead of asking a server.
class TMapRecordSet : public test::TTestRecordSet {
 public:
  explicit TMapRecordSet(std::vector<TColumn> columns = {}) : FColumns(std::move(columns)) {
    // Gives the record set a TMapCommand, so its rules come from TCoreRules.
    SetCommand(new TMapCommand());
  }
  void CreateFieldDescs() override {
    // Without columns the record set falls back to the provider's own field descriptions, as the
    // server test uses.
    if (FColumns.empty()) {
      test::TTestRecordSet::CreateFieldDescs();
      return;
    }
    std::uint16_t no = 0;
    for (const TColumn& c : FColumns) {
      auto* f = static_cast<TCRFieldDesc*>(CreateFieldDesc());
      f->FName = c.Name;
      f->SetDataType(c.Type);
      // The same value goes to the field length and to the database length, which the rules'
      // length ranges are checked against.
      f->FLength = c.Length;
      f->FDBType = c.DBType;
      f->FDBLength = c.Length;
      // Field numbers start at 1.
      f->FFieldNo = ++no;
      Fields().Add(f);
    }
  }
  TCRFieldDesc* Field(StringView name) { return static_cast<TCRFieldDesc*>(FieldByName(name)); }

 private:
  std::vector<TColumn> FColumns;
};

class RecordSetMapTest : public ::testing::Test {
 protected:
  // Registers the two test codes and sets the short date format that the date texts use; TearDown
  // undoes both.
  void SetUp() override {
    DBTypeInfos().Add(kDBInt, u"INT", false, false);
    DBTypeInfos().Add(kDBVarChar, u"VARCHAR", true, false);
    rs.SetConnection(&connection);
    TFormatSettings fs;
    fs.ShortDateFormat = u"yyyy-mm-dd";
    SetFormatSettings(fs);
  }
  void TearDown() override {
    // Releases complex fields before the buffer itself; rec stays nullptr when a test never
    // opened.
    if (rec) {
      rs.FreeComplexFields(rec, true);
      TData::FreeRecBuf(rec);
    }
    DBTypeInfos().Delete(kDBInt);
    DBTypeInfos().Delete(kDBVarChar);
    SetFormatSettings(TFormatSettings());
  }
  TCRMapRule* Rule(TCRMapRules& rules, const char16_t* name, std::uint16_t dbType, TDataType type,
                   std::int32_t length = -1, bool ignore = false) {
    return rules.AddRule(name, dbType, -1, -1, -1, -1, type, length, -1, ignore, u"");
  }
  // Tests add their rules before calling this, so InitFields sees them; the zeroed buffer is then
  // initialised and its complex fields are created.
  void Open() {
    rs.InitFields();
    rec = rs.AllocRecBuf();
    std::memset(rec, 0, std::size_t(rs.RecordSize()));
    rs.InitRecord(rec);
    rs.CreateComplexFields(rec, true);
  }
  template <typename T>
  void Store(StringView name, T value) {
    // Writes a value of the stored type; T must match it, as int32_t does for Id.
    rs.PutField(rs.Field(name), rec, &value);
  }
  String MappedText(StringView name) {
    char buf[64] = {};
    bool blank;
    // true asks for the mapped representation, which for text is a narrow string in buf.
    rs.GetField(rs.Field(name), rec, buf, true, blank);
    return AnsiToString(buf);
  }
  // Returns the message of the mapping error raised by the action, or "<no error>" if it raised
  // none.
  String MappingError(const std::function<void()>& action) {
    try {
      action();
    } catch (const EDataMappingError& e) {
      return e.Message();
    }
    return u"<no error>";
  }

  TMapConnection connection;
  // Born is a dtDate column on the INT code.
  TMapRecordSet rs{{{u"Id", dtInt32, kDBInt},
                    {u"Name", dtString, kDBVarChar, 10},
                    {u"Wide", dtWideString, kDBVarChar, 10},
                    {u"Ext", dtExtString, kDBVarChar, 10},
                    {u"Born", dtDate, kDBInt}}};
  std::uint8_t* rec = nullptr;
};

TEST_F(RecordSetMapTest, RuleOrder) {
  TCRMapRule* ownType = Rule(rs.DataTypeMap(), u"", kDBInt, dtInt64);
  TCRMapRule* sharedName = Rule(connection.DataTypeMap(), u"id", 0, dtString);
  // A connection type rule for INT that none of the lookups below return, because name rules and
  // the record set's own type rule come first.
  Rule(connection.DataTypeMap(), u"", kDBInt, dtFloat);
  EXPECT_EQ(rs.GetMapRule(u"Id", kDBInt, -1, -1), sharedName);  // a name rule of the connection first
  TCRMapRule* ownName = Rule(rs.DataTypeMap(), u"ID", 0, dtInt16);
  EXPECT_EQ(rs.GetMapRule(u"Id", kDBInt, -1, -1), ownName);
  EXPECT_EQ(rs.GetMapRule(u"Other", kDBInt, -1, -1), ownType);
  // No rule covers VARCHAR at all.
  EXPECT_EQ(rs.GetMapRule(u"Other", kDBVarChar, 5, -1), nullptr);
  rs.SetProp(prEncryptedFields, u"Secret; Id");
  // Id is now listed among the encrypted fields.
  EXPECT_EQ(rs.GetMapFetchConverter(u"id", kDBInt, -1, -1), nullptr);  // encrypted: never converted while fetching
}

TEST_F(RecordSetMapTest, MappedLengthsAndUnmappedFields) {
  Rule(rs.DataTypeMap(), u"Id", 0, dtString);
  Rule(rs.DataTypeMap(), u"Wide", 0, dtBytes);
  Rule(rs.DataTypeMap(), u"Name", 0, dtGuid);
  Rule(rs.DataTypeMap(), u"Ext", 0, dtString);  // the stored type already: nothing to map
  Rule(rs.DataTypeMap(), u"Born", 0, dtInt32);  // a rule without a converter pair
  Open();
  // INT as text gets a length of 20, the 10-character wide text as bytes gets 20, and text as a
  // GUID gets 38.
  EXPECT_EQ(rs.Field(u"Id")->FMapLength, 20);
  EXPECT_EQ(rs.Field(u"Id")->GetMappedDataType(), dtString);
  EXPECT_EQ(rs.Field(u"Wide")->FMapLength, 20);
  EXPECT_EQ(rs.Field(u"Name")->FMapLength, 38);
  // A rule to the stored type is dropped, leaving no rule and no converter.
  EXPECT_EQ(rs.Field(u"Ext")->FMapRule, nullptr);
  EXPECT_EQ(rs.Field(u"Ext")->FOnDemandConverter, nullptr);
  // A rule without a converter pair stays attached, but the field keeps its stored type.
  EXPECT_NE(rs.Field(u"Born")->FMapRule, nullptr);
  EXPECT_EQ(rs.Field(u"Born")->FOnDemandConverter, nullptr);
  EXPECT_EQ(rs.Field(u"Born")->GetMappedDataType(), dtDate);
}

TEST_F(RecordSetMapTest, DisabledRulesMapNothing) {
  Rule(connection.DataTypeMap(), u"Id", 0, dtString);
  // With the record set's map disabled, the connection's rule does not apply either.
  rs.DataTypeMap().FEnabled = false;
  Open();
  EXPECT_EQ(rs.Field(u"Id")->FOnDemandConverter, nullptr);
}

TEST_F(RecordSetMapTest, ReadingOutOfRange) {
  Rule(rs.DataTypeMap(), u"Id", 0, dtInt8);
  Open();
  // 300 does not fit dtInt8, so the read raises with the field name and value, and the target
  // stays untouched.
  Store(u"Id", std::int32_t(300));
  std::int8_t v = 0;
  bool blank;
  EXPECT_EQ(MappingError([&] { rs.GetField(rs.Field(u"Id"), rec, &v, true, blank); }),
            u"Field: Id\r\nValue is out of range: 300");
  EXPECT_EQ(v, 0);
}

TEST_F(RecordSetMapTest, ReadingClampedWhenIgnoring) {
  struct Case {
    TDataType Type;
    std::int32_t Stored;
    std::int32_t Expected;
  };
  // With ignore set, out-of-range values are clamped to the target's bounds: 300 becomes 127 as
  // dtInt8, and -5 becomes 0 as dtUInt8.
  for (const Case c : {Case{dtInt8, 300, 127}, Case{dtInt8, -300, -128}, Case{dtUInt8, 300, 255}, Case{dtUInt8, -5, 0}}) {
    // Only this case's rule is in force, and the record buffer is rebuilt for it.
    rs.DataTypeMap().Clear();
    Rule(rs.DataTypeMap(), u"Id", 0, c.Type, -1, true);
    if (rec) {
      rs.FreeComplexFields(rec, true);
      TData::FreeRecBuf(rec);
    }
    Open();
    Store(u"Id", c.Stored);
    // 0xAA reveals a read that wrote nothing.
    std::uint8_t v = 0xAA;
    bool blank;
    rs.GetField(rs.Field(u"Id"), rec, &v, true, blank);
    // For dtInt8 the byte is read as signed.
    EXPECT_EQ(c.Type == dtInt8 ? std::int32_t(static_cast<std::int8_t>(v)) : std::int32_t(v), c.Expected);
  }
}

TEST_F(RecordSetMapTest, IntegerAsTextBothWays) {
  Rule(rs.DataTypeMap(), u"Id", 0, dtString);
  Open();
  Store(u"Id", std::int32_t(-42));
  EXPECT_EQ(MappedText(u"Id"), u"-42");
  // Surrounding spaces in written text are accepted, and the stored int32 becomes 77.
  rs.PutField(rs.Field(u"Id"), rec, "  77 ", true);
  std::int32_t stored = 0;
  bool blank;
  // false reads the stored int32 itself, without conversion.
  rs.GetField(rs.Field(u"Id"), rec, &stored, false, blank);
  EXPECT_EQ(stored, 77);
  // Fractional text is refused, and the expected message names 77.
  EXPECT_EQ(MappingError([&] { rs.PutField(rs.Field(u"Id"), rec, "7.5", true); }),
            u"Field: Id\r\nFractional part was truncated: 77");
}

// A stored date goes to the converter as a day number and comes back as the
// record's date-time; a failed write releases its temporary (ASan).
TEST_F(RecordSetMapTest, DateThroughTemporaries) {
  Rule(rs.DataTypeMap(), u"Born", 0, dtString);
  Open();
  Store(u"Born", std::int32_t(737425));  // 2020-01-01 as a day number
  EXPECT_EQ(MappedText(u"Born"), u"2020-01-01");
  rs.PutField(rs.Field(u"Born"), rec, "2021-02-03", true);
  double stored = 0;
  // Reads the stored slot raw, because the record holds the date as an 8-byte double.
  std::memcpy(&stored, rec + rs.Field(u"Born")->FOffset, 8);
  EXPECT_EQ(stored, 44230.0);
  // An impossible day raises a mapping error for Born.
  EXPECT_EQ(MappingError([&] { rs.PutField(rs.Field(u"Born"), rec, "2021-02-30", true); }),
            u"Field: Born\r\n44230 is an invalid date or time value");
}

TEST_F(RecordSetMapTest, MappedBuffer) {
  Rule(rs.DataTypeMap(), u"Id", 0, dtString);
  Open();
  Store(u"Id", std::int32_t(1234));
  bool blank, fixed, hasParent;
  TDataType type;
  std::int32_t length;
  std::uint8_t* buf = rs.GetMappedFieldBuf(rec, rs.Field(u"Id"), blank, type, fixed, hasParent, length);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(type, dtString);
  // The length is 20, as for INT mapped to text.
  EXPECT_EQ(length, 20);
  EXPECT_TRUE(hasParent);  // a new buffer, the caller's to free
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "1234");
  // The mapped copy is freed with delete[].
  delete[] buf;
  // Name has no rule, so its buffer is the record slot itself, which the caller must not free.
  rs.PutField(rs.Field(u"Name"), rec, "abc");
  buf = rs.GetMappedFieldBuf(rec, rs.Field(u"Name"), blank, type, fixed, hasParent, length);
  EXPECT_EQ(buf, rec + rs.Field(u"Name")->FOffset);
  EXPECT_FALSE(hasParent);
}

// End to end: an integer column of the server read as text and as a
// narrower integer.
TEST(RecordSetMapServer, IntegerColumnMapped) {
  VL_REQUIRE_TEST_SERVER();
  TMapConnection c;
  // The server settings come from environment variables.
  c.SetProp(prServer, S(test::Env("VL_MYSQL_HOST")));
  c.SetProp(prUsername, S(test::Env("VL_MYSQL_USER")));
  c.SetProp(prPassword, S(test::Env("VL_MYSQL_PASSWORD")));
  c.SetProp(prDatabase, u"test");
  c.SetProp(prPort, std::stoi(test::Env("VL_MYSQL_PORT")));
  c.Connect(u"");
  // Rules by column name on the connection; the record set opened below picks them up through it,
  // and only x has ignore set.
  c.DataTypeMap().AddRule(u"v", 0, -1, -1, -1, -1, dtString, -1, -1, false, u"");
  c.DataTypeMap().AddRule(u"w", 0, -1, -1, -1, -1, dtInt8, -1, -1, false, u"");
  c.DataTypeMap().AddRule(u"x", 0, -1, -1, -1, -1, dtInt8, -1, -1, true, u"");
  // No fixed columns, so the field descriptions come from the server.
  TMapRecordSet rs;
  rs.SetConnection(&c);
  rs.SetSQL(u"SELECT 300 AS v, 300 AS w, -300 AS x");
  rs.Open();
  std::uint8_t* rec = rs.AllocRecBuf();
  rs.SetToBegin();
  rs.GetNextRecord(rec);
  char text[32] = {};
  bool blank;
  rs.GetField(rs.Field(u"v"), rec, text, true, blank);
  EXPECT_STREQ(text, "300");
  EXPECT_EQ(rs.Field(u"v")->FMapLength, 20);
  std::int8_t narrow = 0;
  try {
    rs.GetField(rs.Field(u"w"), rec, &narrow, true, blank);
    ADD_FAILURE() << "no error";
  } catch (const EDataMappingError& e) {
    EXPECT_EQ(e.Message(), u"Field: w\r\nValue is out of range: 300");
  }
  // -300 is clamped to -128 because x's rule ignores range errors.
  rs.GetField(rs.Field(u"x"), rec, &narrow, true, blank);
  EXPECT_EQ(narrow, -128);
  TData::FreeRecBuf(rec);
  rs.Close();
}

}  // namespace
}  // namespace vl
