// The data set against the real server, in the direct and the client-library
// mode: cursor scripts over a real table (empty, one row, block boundaries,
// unidirectional), Locate, Lookup and bookmarks, field values of every
// column type including NULL, the local filter and index, blobs through
// streams, editing written at once and through the update cache with the
// rows read back by the server, locking, an apply failing in the middle,
// the update-error answers, master/detail following the master, parameters
// and batches, and a post on a killed connection.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "mysql/protocol/MySqlErrorsRud.h"
#include "tests/components/ComponentFixture.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

// The two modes every test here runs in; DataSetTest::SetUp turns mDirect into prDirect true and
// mClient into prDirect false on the shared connection.
enum TMode { mDirect, mClient };

// Builds a per-test table name from the prefix and the running test's name. A parameterised name
// such as "CursorScriptsOverARealTable/Direct" has its '/' turned into '_', so each mode gets its
// own table and the name can be used unquoted in SQL.
String TestTable(const char* prefix) {
  std::string name = std::string(prefix) + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return S(name);
}

// Fixture parameterised by TMode. Tables made through Table are recorded in FTables and dropped
// again in TearDown.
class DataSetTest : public ComponentTest, public ::testing::WithParamInterface<TMode> {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    // When the base SetUp skipped the test because there is no test server, stop before touching
    // the connection.
    if (IsSkipped()) return;
    FConn.SetProp(prDirect, GetParam() == mDirect);
  }
  // Drops every recorded table through the admin session, so a failing test still cleans up. A
  // skipped test has an empty FTables, so FAdmin is never used then. IF EXISTS tolerates a name
  // recorded twice.
  void TearDown() override {
    for (const String& t : FTables) FAdmin->Connection().ExecCommand(u"DROP TABLE IF EXISTS " + t);
  }
  // A table of the test's own, created by the admin session.
  String Table(const char* prefix, const String& columns) {
    // Calling this twice in one test with the same prefix gives the same name. CREATE OR REPLACE
    // then replaces the table, as the loop in FieldValuesOfEveryColumnTypeAndNull relies on.
    const String t = TestTable(prefix);
    FAdmin->Connection().ExecCommand(u"CREATE OR REPLACE TABLE " + t + u" (" + columns + u") ENGINE=InnoDB");
    FTables.push_back(t);
    return t;
  }
  // Runs on the admin session, not on FConn, so the data sets see these changes as work done by
  // another session.
  void Run(const String& sql) { FAdmin->Connection().ExecCommand(sql); }
  std::vector<String> FTables;
};

// Returns -1 when there is no current record, since the id field then reads NULL; this matches
// TExpect's -1.
std::int32_t CurrentId(TCustomDADataSet& ds) {
  TDAField& id = ds.FieldByName(u"id");
  return id.IsNull() ? -1 : id.AsInteger();
}

// ---------------------------------------------------------------- cursor

enum TStep : std::uint8_t { sFirst, sNext, sPrior, sLast, sForward3 };
// One cursor step, followed by the id and Bof/Eof flags expected right after it.
struct TExpect {
  TStep Step;
  std::int32_t Id;  // -1: no record
  bool Bof, Eof;
};

TEST_P(DataSetTest, CursorScriptsOverARealTable) {
  const String t = Table("ds_cursor_", u"id INT PRIMARY KEY");
  Run(u"INSERT INTO " + t + u" VALUES (1),(2),(3),(4),(5),(6),(7)");
  // Rows is bound to :n, so the query returns ids 1..Rows. FinalCount -1 skips the record-count
  // check, as for the unidirectional case.
  struct Case {
    const char* Name;
    std::int32_t Rows;  // rows of the table the query takes
    bool FetchAll, UniDirectional;
    std::vector<TExpect> Script;
    std::int32_t FinalCount;
  } cases[] = {
      {"empty", 0, true, false, {{sFirst, -1, true, true}, {sNext, -1, true, true}, {sLast, -1, true, true}}, 0},
      {"one row",
       1,
       true,
       false,
       {{sFirst, 1, true, false}, {sNext, 1, false, true}, {sPrior, 1, true, false}, {sLast, 1, false, true}},
       1},
      {"block boundaries",
       7,
       false,
       false,
       {{sFirst, 1, true, false},
        {sNext, 2, false, false},
        {sNext, 3, false, false},
        {sNext, 4, false, false},
        {sForward3, 7, false, false},
        {sNext, 7, false, true},
        {sPrior, 6, false, false},
        {sLast, 7, false, true},
        {sFirst, 1, true, false}},
       7},
      {"unidirectional",
       7,
       false,
       true,
       {{sFirst, 1, true, false},
        {sNext, 2, false, false},
        {sForward3, 5, false, false},
        {sNext, 6, false, false},
        {sNext, 7, false, false},
        {sNext, -1, false, true}},
       -1},
  };
  // With FetchRows 3 and FetchAll off, the seven rows arrive in blocks 1-3, 4-6 and 7. The "block
  // boundaries" script steps from 3 to 4 and jumps 4 to 7, crossing both block edges. The
  // following Next stays on 7 and only sets Eof.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TCustomDADataSet ds(&FConn);
    ds.SetSQL(u"SELECT id FROM " + t + u" WHERE id <= :n ORDER BY id");
    ds.SetParam(u"n", k.Rows);
    ds.SetFetchAll(k.FetchAll);
    ds.SetFetchRows(3);
    ds.SetUniDirectional(k.UniDirectional);
    ds.Open();
    for (const TExpect& e : k.Script) {
      SCOPED_TRACE(int(e.Step));
      switch (e.Step) {
        case sFirst: ds.First(); break;
        case sNext: ds.Next(); break;
        case sPrior: ds.Prior(); break;
        case sLast: ds.Last(); break;
        // MoveBy returns how many records it actually moved; all 3 are expected here.
        case sForward3: EXPECT_EQ(ds.MoveBy(3), 3); break;
      }
      EXPECT_EQ(CurrentId(ds), e.Id);
      EXPECT_EQ(ds.Bof(), e.Bof);
      EXPECT_EQ(ds.Eof(), e.Eof);
      // RecNo counts from 1 and the ids run 1..7 in order, so RecNo equals the id. This is not
      // checked for unidirectional sets.
      if (e.Id > 0 && !k.UniDirectional) EXPECT_EQ(ds.RecNo(), e.Id);
    }
    if (k.FinalCount >= 0) EXPECT_EQ(ds.RecordCount(), k.FinalCount);
    // A unidirectional data set cannot move backwards, so both Prior and Last must raise.
    if (k.UniDirectional) {
      EXPECT_THROW(ds.Prior(), EDatabaseError);
      EXPECT_THROW(ds.Last(), EDatabaseError);
    }
  }
}

TEST_P(DataSetTest, LocateLookupAndBookmarks) {
  const String t = Table("ds_locate_", u"id INT PRIMARY KEY, name VARCHAR(10), grp INT");
  Run(u"INSERT INTO " + t + u" VALUES (1,'Alpha',1),(2,'beta',1),(3,'Beta',2),(4,'gamma',2),(5,NULL,2)");
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT id, name, grp FROM " + t + u" ORDER BY id");
  ds.Open();
  struct Case {
    const char* Fields;
    std::vector<Variant> Values;
    TLocateOptions Options;
    std::int32_t Found;  // -1: not found
  } cases[] = {
      {"name", {u"Beta"}, 0, 3},
      {"name", {u"BETA"}, loCaseInsensitive, 2},
      {"name", {u"Ga"}, loCaseInsensitive | loPartialKey, 4},
      {"name", {u"Ga"}, loPartialKey, -1},
      {"grp;name", {2, u"beta"}, loCaseInsensitive, 3},
      {"name", {Variant()}, 0, 5},
      {"id", {std::int64_t(4)}, 0, 4},
      {"name", {u"delta"}, 0, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Fields);
    ds.First();
    // Every case starts on id 2, so a failed Locate shows up as a cursor still on 2. For example,
    // case-sensitive "Beta" finds 3, while case-insensitive "BETA" stops at the first match, 2.
    ds.Next();  // a failed search stays here
    // Of the cases, "grp;name" with {2, "beta"} skips id 2 (grp 1) and finds 3. A clear Variant
    // finds 5, whose name is NULL. An int64 value still matches the INT id.
    EXPECT_EQ(ds.Locate(S(k.Fields), k.Values, k.Options), k.Found > 0);
    EXPECT_EQ(CurrentId(ds), k.Found > 0 ? k.Found : 2);
  }
  ds.First();
  // Lookup returns the result field of the matching record, and a clear Variant when no record
  // matches.
  EXPECT_EQ(ds.Lookup(u"name", {u"gamma"}, u"id").AsInteger(), 4);
  EXPECT_TRUE(ds.Lookup(u"name", {u"nobody"}, u"id").IsClear());
  EXPECT_EQ(CurrentId(ds), 1);  // Lookup does not move
  ds.Next();
  ds.Next();
  // The bookmark is taken on id 3, two steps after First.
  const TDABookmark mark = ds.Bookmark();
  ds.Last();
  ds.GotoBookmark(mark);
  EXPECT_EQ(CurrentId(ds), 3);
  EXPECT_THROW(ds.FieldByName(u"nope"), EDatabaseError);
}

// ---------------------------------------------------------------- fields

TEST_P(DataSetTest, FieldValuesOfEveryColumnTypeAndNull) {
  // Each case fills row 1 with the literal and row 2 with NULL. The field reference v is read
  // again after Next, so it must follow the cursor to the NULL row.
  struct Case {
    const char* Type;
    const char* Literal;
    const char* Text;  // DisplayText of the value
  } cases[] = {
      {"TINYINT", "-5", "-5"},
      {"TINYINT UNSIGNED", "250", "250"},
      {"SMALLINT", "-30000", "-30000"},
      {"MEDIUMINT", "8000000", "8000000"},
      {"INT", "-2147483648", "-2147483648"},
      {"INT UNSIGNED", "4294967295", "4294967295"},
      {"BIGINT", "-9223372036854775808", "-9223372036854775808"},
      {"BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615"},
      {"FLOAT", "1.5", "1.5"},
      {"DOUBLE", "-2.25", "-2.25"},
      {"DECIMAL(12,4)", "1234.5678", "1234.5678"},
      {"DATE", "'2021-03-04'", "2021-03-04"},
      {"TIME", "'12:34:56'", "12:34:56"},
      {"DATETIME", "'2021-03-04 05:06:07'", "2021-03-04 05:06:07"},
      {"TIMESTAMP NULL", "'2021-03-04 05:06:07'", "2021-03-04 05:06:07"},
      {"YEAR", "2024", "2024"},
      {"CHAR(5)", "'ab'", "ab"},
      {"VARCHAR(40)", "'Grüße'", "Grüße"},
      {"TEXT", "'long text'", "long text"},
      {"ENUM('a','b')", "'b'", "b"},
      {"SET('x','y')", "'x,y'", "x,y"},
      {"BOOL", "1", "True"},
      {"JSON", "'{\"k\": 1}'", "{\"k\": 1}"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Type);
    // The same prefix yields the same table name on every pass, so each case replaces the previous
    // table. FTables gets the name once per case.
    const String t = Table("ds_types_", u"id INT PRIMARY KEY, v " + S(k.Type));
    Run(u"INSERT INTO " + t + u" VALUES (1, " + S(k.Literal) + u"), (2, NULL)");
    TCustomDADataSet ds(&FConn);
    ds.SetSQL(u"SELECT id, v FROM " + t + u" ORDER BY id");
    ds.Open();
    TDAField& v = ds.FieldByName(u"v");
    EXPECT_FALSE(v.IsNull());
    // Compared as UTF-8 because the expected texts are narrow strings; the VARCHAR case holds
    // non-ASCII characters. BOOL is stored as TINYINT(1), and 1 is expected to display as "True".
    EXPECT_EQ(StringToUtf8(v.DisplayText()), k.Text);
    ds.Next();
    // A NULL value reads as empty text, 0 and an empty string, without raising.
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.DisplayText(), u"");
    EXPECT_EQ(v.AsInteger(), 0);
    EXPECT_EQ(v.AsString(), u"");
  }
}

TEST_P(DataSetTest, TypedGettersDecimalsBytesAndGuids) {
  const String t = Table("ds_typed_",
                         u"id INT PRIMARY KEY, d DECIMAL(12,4), big DECIMAL(30,10), b TINYBLOB, bit8 BIT(8), "
                         u"g CHAR(38), dt DATETIME, n BIGINT");
  Run(u"INSERT INTO " + t +
      u" VALUES (1, 12.3456, 12345678901234567890.0123456789, x'00ff10', b'101', "
      u"'{6F9619FF-8B86-D011-B42D-00C04FC964FF}', '2000-01-02 03:04:05', 1234567890123)");
  // With BCD enabled, DECIMAL columns read as currency or BCD values instead of floating point.
  FConn.SetEnableBCD(true);
  FConn.SetEnableFMTBCD(true);
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT * FROM " + t);
  ds.Open();
  // 12.3456 with four decimals gives the scaled integer 123456.
  EXPECT_EQ(ds.FieldByName(u"d").AsCurrency().Scaled, 123456);
  // DECIMAL(30,10) holds more digits than a currency value or a double can keep, so it is read as
  // BCD text with all 30 digits intact.
  EXPECT_EQ(ds.FieldByName(u"big").AsBCDText(), u"12345678901234567890.0123456789");
  EXPECT_EQ(ds.FieldByName(u"b").AsBytes(), (Bytes{0x00, 0xff, 0x10}));
  // CHAR(38) gives Size 38, the length of the braced GUID text read back just below.
  EXPECT_EQ(ds.FieldByName(u"g").Size(), 38);
  // b'101' is binary for 5.
  EXPECT_EQ(ds.FieldByName(u"bit8").AsInteger(), 5);
  EXPECT_EQ(ds.FieldByName(u"g").AsGUID(), u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  EXPECT_EQ(ds.FieldByName(u"n").AsLargeInt(), 1234567890123);
  const DateTime dt = ds.FieldByName(u"dt").AsDateTime();
  // The whole part counts days; the fraction is the time of day. Here 03:04:05 is 11045 seconds,
  // and 11045/86400 ≈ 0.12784.
  EXPECT_NEAR(dt.Value, 36527.0 + (3 * 3600 + 4 * 60 + 5) / 86400.0, 1e-9);
  // id is the primary key and so NOT NULL, which makes it Required. d allows NULL.
  EXPECT_TRUE(ds.FieldByName(u"id").Required());
  EXPECT_FALSE(ds.FieldByName(u"d").Required());
}

// ---------------------------------------------------------------- filter and index

TEST_P(DataSetTest, LocalFilterAndIndex) {
  const String t = Table("ds_filter_", u"id INT PRIMARY KEY, name VARCHAR(10), n INT");
  Run(u"INSERT INTO " + t + u" VALUES (1,'apple',5),(2,'Banana',2),(3,'cherry',9),(4,'banana',7),(5,'Apricot',1)");
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT id, name, n FROM " + t + u" ORDER BY id");
  ds.Open();
  // Lists the ids of the visible records in order, moving the cursor from First to Eof.
  auto ids = [&] {
    std::string out;
    for (ds.First(); !ds.Eof(); ds.Next()) out += std::to_string(CurrentId(ds));
    return out;
  };
  struct Case {
    const char* Filter;
    bool CaseInsensitive;
    const char* Index;
    const char* Ids;
  } cases[] = {
      {"", false, "", "12345"},
      {"n > 4", false, "", "134"},
      {"name = 'banana'", true, "", "24"},
      {"name = 'a*'", false, "", "1"},
      {"name = 'a*'", true, "n", "51"},
      {"", false, "name CIS", "15243"},
      {"", false, "name DESC CIS; id", "32451"},
      {"n < 8", false, "n DESC", "4125"},
  };
  // Tracing the n values 5,2,9,7,1: "n > 4" keeps 1,3,4. Case-sensitive 'a*' keeps only apple,
  // since Apricot starts with a capital. "n < 8" under "n DESC" orders n 7,5,2,1, which gives ids
  // 4,1,2,5.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.Filter) + " / " + k.Index);
    ds.SetFilterCaseInsensitive(k.CaseInsensitive);
    ds.SetFilter(S(k.Filter));
    ds.SetFiltered(true);
    // "name CIS" sorts without regard to case. Banana and banana tie and appear as 2 then 4. "name
    // DESC CIS; id" sorts cherry, then the tied bananas by id, then Apricot before apple.
    ds.SetIndexFieldNames(S(k.Index));
    EXPECT_EQ(ids(), k.Ids);
    // RecordCount counts only the records that pass the filter.
    EXPECT_EQ(ds.RecordCount(), std::int32_t(std::strlen(k.Ids)));
  }
  ds.SetFilter(u"");
  ds.SetIndexFieldNames(u"");
  // The callback accepts odd n (5, 9, 7 and 1), so ids 1, 3, 4 and 5 pass.
  ds.OnFilterRecord = [](TCustomDADataSet& d, bool& accept) { accept = d.FieldByName(u"n").AsInteger() % 2 == 1; };
  ds.SetFiltered(true);
  EXPECT_EQ(ids(), "1345");
  ds.SetFiltered(false);
  EXPECT_EQ(ids(), "12345");
  ds.OnFilterRecord = nullptr;
  ds.SetFiltered(true);
  // With Filtered on, a filter naming an unknown field raises as soon as it is set.
  EXPECT_THROW(ds.SetFilter(u"nosuch = 1"), Exception);
}

// ---------------------------------------------------------------- blobs

TEST_P(DataSetTest, BlobsAreWrittenAndReadInChunks) {
  const String t = Table("ds_blob_", u"id INT PRIMARY KEY, b LONGBLOB, m LONGTEXT");
  Run(u"INSERT INTO " + t + u" VALUES (1, NULL, NULL)");
  Bytes data(100000);
  // Fills 100000 bytes with a pattern computed from the index, truncated to 8 bits, so a misplaced
  // chunk shows up as a byte mismatch.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7 + i / 251);
  // Runs once with compressed blob mode off and once with it on.
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    TCustomDADataSet ds(&FConn);
    ds.SetSQL(u"SELECT id, b, m FROM " + t);
    ds.SetRecordSetProp(prCompressBlobMode, compressed);
    ds.Open();
    ds.Edit();
    {
      auto out = ds.FieldByName(u"b").CreateBlobStream(bmWrite);
      // 4096-byte chunks: 24 full ones plus a last chunk of 1696 bytes.
      for (std::size_t at = 0; at < data.size(); at += 4096)
        out->Write(data.data() + at, std::uint32_t(std::min<std::size_t>(4096, data.size() - at)));
    }
    ds.FieldByName(u"m").SetAsString(u"memo text");
    ds.Post();
    EXPECT_EQ(Scalar(u"SELECT LENGTH(b) FROM " + t), "100000");
    char hex[9];
    // SQL SUBSTRING counts from 1, so position 70001 is data[70000]. The four bytes are printed as
    // uppercase hex to match HEX(); the buffer holds 8 digits plus the terminator.
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", data[70000], data[70001], data[70002], data[70003]);
    EXPECT_EQ(Scalar(u"SELECT HEX(SUBSTRING(b, 70001, 4)) FROM " + t), hex);
    ds.Close();
    // Reopening makes the blob come back from the server rather than from the edit buffer.
    ds.Open();
    auto in = ds.FieldByName(u"b").CreateBlobStream(bmRead);
    EXPECT_EQ(in->Size(), data.size());
    Bytes back;
    std::uint8_t chunk[3000];
    while (std::uint32_t n = in->Read(chunk, sizeof chunk)) back.insert(back.end(), chunk, chunk + n);
    EXPECT_EQ(back, data);
    EXPECT_EQ(ds.FieldByName(u"m").AsString(), u"memo text");
    // The data set is browsing, not editing, so writing to the blob must raise.
    EXPECT_THROW(in->Write(chunk, 1), EDatabaseError);  // not in edit mode
    // Clears the row so the next mode starts from the same NULL values.
    Run(u"UPDATE " + t + u" SET b = NULL, m = NULL");
  }
}

// ---------------------------------------------------------------- editing

class EditTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    if (IsSkipped()) return;
    // The table has an auto-increment id, a NOT NULL name limited to 10 characters, a note
    // defaulting to 'dflt' and a nullable n, which the tests below exercise.
    FTable = Table("ds_edit_",
                   u"id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(10) NOT NULL, note VARCHAR(20) DEFAULT 'dflt', "
                   u"n INT");
    Run(u"INSERT INTO " + FTable + u" (name, n) VALUES ('one', 1), ('two', 2)");
  }
  std::string Rows() {
    // A server-side snapshot as "id:name:note:n" per row, ordered by id and joined by commas, with
    // '-' standing for NULL.
    return Scalar(u"SELECT GROUP_CONCAT(id, ':', name, ':', COALESCE(note, '-'), ':', COALESCE(n, '-') ORDER BY id) FROM " +
                  FTable);
  }
  String FTable;
};

TEST_P(EditTest, PostWritesAtOnceOrThroughTheCache) {
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "at once");
    Run(u"DELETE FROM " + FTable);
    // Explicit ids restore rows 1 and 2. The auto-increment counter is not reset, so the appended
    // row's id differs between passes and is read back instead of hard-coded.
    Run(u"INSERT INTO " + FTable + u" (id, name, n) VALUES (1, 'one', 1), (2, 'two', 2)");
    TCustomDADataSet ds(&FConn);
    ds.SetSQL(u"SELECT id, name, note, n FROM " + FTable + u" ORDER BY id");
    ds.SetCachedUpdates(cached);
    // Rereads an inserted row, so the server-made id and the 'dflt' default show up in the data
    // set.
    ds.RefreshOptions = roAfterInsert;
    std::vector<std::string> events;
    ds.BeforePost = [&](TCustomDADataSet&) { events.push_back("before post"); };
    ds.AfterPost = [&](TCustomDADataSet&) { events.push_back("after post"); };
    ds.BeforeDelete = [&](TCustomDADataSet&) { events.push_back("before delete"); };
    ds.AfterDelete = [&](TCustomDADataSet&) { events.push_back("after delete"); };
    ds.Open();
    const std::string before = Rows();

    // Checks before anything is sent.
    ds.Append();
    EXPECT_EQ(ds.State(), dsInsert);
    // "elevenchars" is 11 characters, one more than VARCHAR(10) allows, so the field itself
    // refuses it.
    EXPECT_THROW(ds.FieldByName(u"name").SetAsString(u"elevenchars"), EDatabaseError);
    // This failed Post still fires BeforePost but not AfterPost. That is why the event list starts
    // with two "before post" entries.
    try {
      ds.Post();
      ADD_FAILURE() << "posted without the required name";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), u"Field 'name' must have a value");
    }
    ds.FieldByName(u"name").SetAsString(u"three");
    ds.FieldByName(u"n").SetAsInteger(3);
    ds.Post();
    EXPECT_EQ(ds.State(), dsBrowse);
    ds.First();
    ds.Edit();
    ds.FieldByName(u"name").SetAsString(u"uno");
    ds.Post();
    ds.Next();
    ds.Delete();
    // Delete of id 2 moves the cursor to the appended record. Uncached, the server has already
    // given it an id (3 in this first pass); cached, it has none yet.
    EXPECT_EQ(CurrentId(ds), cached ? -1 : 3);  // the new record, its id still to come in the cache
    // Row 2 is gone and the new row is in, so the count is two.
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(events, (std::vector<std::string>{"before post", "before post", "after post", "before post",
                                                "after post", "before delete", "after delete"}));
    if (cached) {
      EXPECT_EQ(Rows(), before);  // nothing on the server yet
      EXPECT_TRUE(ds.UpdatesPending());
      ds.First();
      // The first record carries the cached rename to 'uno'.
      EXPECT_EQ(ds.UpdateStatus(), isUpdated);
      ds.ApplyUpdates();
      EXPECT_FALSE(ds.UpdatesPending());
    }
    // The new row's id and default came back.
    ds.Last();
    EXPECT_GT(ds.FieldByName(u"id").AsInteger(), 2);
    EXPECT_EQ(ds.FieldByName(u"note").AsString(), u"dflt");
    const std::string id = std::to_string(ds.FieldByName(u"id").AsInteger());
    EXPECT_EQ(Rows(), "1:uno:dflt:1," + id + ":three:dflt:3");
  }
}

TEST_P(EditTest, CancelRevertAndRefreshRecord) {
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT id, name, note, n FROM " + FTable + u" ORDER BY id");
  ds.SetCachedUpdates(true);
  ds.Open();
  ds.Edit();
  ds.FieldByName(u"name").SetAsString(u"x");
  // Cancel throws away the unposted change.
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName(u"name").AsString(), u"one");
  ds.Edit();
  ds.FieldByName(u"name").SetAsString(u"x");
  ds.Post();
  // RevertRecord undoes the posted but unapplied change of the current record, leaving nothing
  // pending.
  ds.RevertRecord();
  EXPECT_EQ(ds.FieldByName(u"name").AsString(), u"one");
  EXPECT_FALSE(ds.UpdatesPending());
  ds.Delete();
  // CancelUpdates brings the cached delete back.
  ds.CancelUpdates();
  EXPECT_EQ(ds.RecordCount(), 2);
  Run(u"UPDATE " + FTable + u" SET note = 'changed' WHERE id = 1");
  ds.First();
  // RefreshRecord rereads the current row from the server; the result does not count as a pending
  // update.
  ds.RefreshRecord();
  EXPECT_EQ(ds.FieldByName(u"note").AsString(), u"changed");
  EXPECT_FALSE(ds.UpdatesPending());
}

TEST_P(EditTest, OptimisticAndPessimisticLocks) {
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT id, name, note, n FROM " + FTable + u" ORDER BY id");
  ds.Open();
  // Optimistic: the row changed behind the data set's back.
  ds.LockMode = lmOptimistic;
  // The admin session changes the row after the data set read it.
  Run(u"UPDATE " + FTable + u" SET n = 10 WHERE id = 1");
  ds.Edit();
  ds.FieldByName(u"name").SetAsString(u"mine");
  // The optimistic Post raises because the server row no longer matches, and the record stays in
  // edit state.
  EXPECT_THROW(ds.Post(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsEdit);
  ds.Cancel();
  EXPECT_EQ(Rows(), "1:one:dflt:10,2:two:dflt:2");
  // Pessimistic: Edit takes the row in a transaction that Post commits.
  ds.LockMode = lmPessimistic;
  ds.Next();
  // A pessimistic Edit opens a transaction that stays open until Post.
  ds.Edit();
  EXPECT_TRUE(FConn.InTransaction());
  ds.FieldByName(u"name").SetAsString(u"locked");
  ds.Post();
  EXPECT_FALSE(FConn.InTransaction());
  EXPECT_EQ(Rows(), "1:one:dflt:10,2:locked:dflt:2");
  ds.First();
  // The data set still holds n = 1 for row 1 while the server has 10, so the pessimistic Edit
  // raises and leaves no transaction and no edit state behind.
  EXPECT_THROW(ds.Edit(), EDatabaseError);  // still the old n = 1 in the data set
  EXPECT_FALSE(FConn.InTransaction());
  EXPECT_EQ(ds.State(), dsBrowse);
}

// An apply that fails on its second record writes nothing; the update-error
// callback's answers decide what happens to the failing record.
TEST_P(EditTest, AnApplyFailingInTheMiddleIsNotHalfApplied) {
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT id, name, note, n FROM " + FTable + u" ORDER BY id");
  ds.SetCachedUpdates(true);
  ds.Open();
  const std::string before = Rows();
  // Only id and name are given; note and n stay unset.
  ds.AppendRecord({10, u"ten"});
  ds.AppendRecord({2, u"dup"});  // the key of an existing row
  ds.AppendRecord({11, u"eleven"});
  // The duplicate key fails the apply. Row 10 is not kept either, and no transaction is left open.
  EXPECT_THROW(ds.ApplyUpdates(), EMyError);
  EXPECT_EQ(Rows(), before);
  EXPECT_TRUE(ds.UpdatesPending());
  EXPECT_FALSE(FConn.InTransaction());

  std::vector<TUpdateAction> answers;
  int asked = 0;
  // asked keeps counting across applies, so each vector below repeats the earlier answers. The
  // first apply uses answer 0, the second answer 1, and the third answers 2 and 3.
  ds.OnUpdateError = [&](TCustomDADataSet&, Exception&, TUpdateRecKind kind, TUpdateAction& action) {
    EXPECT_EQ(kind, ukInsert);
    action = answers[std::size_t(asked++)];
  };
  answers = {uaAbort};
  EXPECT_THROW(ds.ApplyUpdates(), EApplyAborted);
  EXPECT_EQ(Rows(), before);
  answers = {uaAbort, uaSkip};
  // uaSkip leaves the duplicate pending while 10 and 11 are written.
  ds.ApplyUpdates();  // the duplicate stays pending, the others are written
  EXPECT_TRUE(ds.UpdatesPending());
  EXPECT_EQ(Scalar(u"SELECT GROUP_CONCAT(id ORDER BY id) FROM " + FTable), "1,2,10,11");
  // The retry fails again, which is why a second answer, uaSkip, is needed in this apply.
  answers = {uaAbort, uaSkip, uaRetry, uaSkip};  // the retry runs the statement again, and fails again
  ds.ApplyUpdates();
  EXPECT_EQ(asked, 4);
  EXPECT_TRUE(ds.UpdatesPending());
  ASSERT_TRUE(ds.Locate(u"name", {u"dup"}));
  EXPECT_EQ(ds.UpdateStatus(), isAppended);
  // An appended record that never reached the server just drops out of the cache.
  ds.Delete();  // never written: it just goes
  EXPECT_FALSE(ds.UpdatesPending());
  EXPECT_EQ(Scalar(u"SELECT GROUP_CONCAT(id, name ORDER BY id) FROM " + FTable), "1one,2two,10ten,11eleven");
}

// With local failover a killed session during an uncached Post raises (with
// auto-commit the write is not run again); the record stays in the edit
// buffer, and posting it again stores it once.
TEST_P(EditTest, APostOnAKilledConnectionStoresTheRowOnce) {
  // Connecting first gives Thread(), used by KillLater, a session to read.
  FConn.SetLocalFailover(true);
  FConn.Connect();
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT id, name, note, n FROM " + FTable + u" ORDER BY id");
  // SLEEP(:n) keeps the insert running for n seconds. n = 1 lets the kill at 300 ms land while the
  // statement is still running.
  ds.SetSQLInsert(u"INSERT INTO " + FTable + u" (id, name, n) SELECT :id, :name, :n FROM DUAL WHERE SLEEP(:n) = 0");
  ds.Open();
  ds.Append();
  ds.FieldByName(u"id").SetAsInteger(7);
  ds.FieldByName(u"name").SetAsString(u"seven");
  ds.FieldByName(u"n").SetAsInteger(1);
  {
    // The block end destroys the killer, which joins its thread, so the kill has happened before
    // the checks below.
    auto killer = KillLater(300ms);
    EXPECT_THROW(ds.Post(), EMyError);
  }
  EXPECT_EQ(ds.State(), dsInsert);
  // n = 0 removes the wait, so this Post completes.
  ds.FieldByName(u"n").SetAsInteger(0);
  ds.Post();
  // Exactly one row must exist: the killed insert did not store one and was not repeated.
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM " + FTable + u" WHERE id = 7"), "1");
  EXPECT_EQ(FConn.OperationsStackLen(), 0);
}

// ---------------------------------------------------------------- master/detail

TEST_P(DataSetTest, TheDetailFollowsTheMastersCursor) {
  const String customers = Table("ds_cust_", u"id INT PRIMARY KEY, name VARCHAR(10)");
  const String orders = Table("ds_ord_", u"id INT PRIMARY KEY, customer INT, total INT");
  Run(u"INSERT INTO " + customers + u" VALUES (1,'a'),(2,'b'),(3,'c')");
  Run(u"INSERT INTO " + orders + u" VALUES (10,1,5),(11,1,6),(12,3,7),(13,1,8)");
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "server-side");
    TCustomDADataSet master(&FConn), detail(&FConn);
    master.SetSQL(u"SELECT id, name FROM " + customers + u" ORDER BY id");
    detail.SetSQL(u"SELECT id, customer, total FROM " + orders + u" ORDER BY id");
    // Links detail.customer to master.id, so the detail shows only the current customer's orders.
    detail.SetMaster(&master);
    detail.SetMasterFields(u"id");
    detail.SetDetailFields(u"customer");
    detail.SetLocalMasterDetail(local);
    master.Open();
    detail.Open();
    std::string walk;
    for (master.First(); !master.Eof(); master.Next()) {
      walk += StringToUtf8(master.FieldByName(u"name").AsString()) + ":";
      for (detail.First(); !detail.Eof(); detail.Next()) walk += std::to_string(detail.FieldByName(u"id").AsInteger());
      walk += ";";
    }
    // Customer a owns orders 10, 11 and 13, b owns none and c owns 12. Both the local and the
    // server-side mode must produce this walk.
    EXPECT_EQ(walk, "a:101113;b:;c:12;");
  }
}

// ---------------------------------------------------------------- parameters

TEST_P(DataSetTest, ParametersBatchesAndConnectionHelpers) {
  const String t = Table("ds_params_", u"id INT PRIMARY KEY, name VARCHAR(10)");
  TCustomDASQL insert(&FConn);
  insert.SetSQL(u"INSERT INTO " + t + u" VALUES (:id, :name)");
  ASSERT_EQ(insert.Params().Count(), 2u);
  EXPECT_EQ(insert.Params()[1].Name(), u"name");
  // Array parameters send all three rows in one Execute. The second name is NULL.
  insert.ParamByName(u"id").SetArray({1, 2, 3});
  insert.ParamByName(u"name").SetArray({u"a", Variant(), u"c"});
  insert.Execute();
  EXPECT_EQ(insert.RowsAffected(), 3);
  EXPECT_EQ(Scalar(u"SELECT GROUP_CONCAT(id, COALESCE(name, '-') ORDER BY id) FROM " + t), "1a,2-,3c");
  // Named parameters bound by ExecSQL; ids 2 and 3 satisfy id >= 2, so 2 rows are affected.
  EXPECT_EQ(FConn.ExecSQL(u"UPDATE " + t + u" SET name = :n WHERE id >= :lo", {{u"n", u"z"}, {u"lo", 2}}), 2);
  // The returned data set is owned by the caller through the unique_ptr.
  std::unique_ptr<TCustomDADataSet> ds = FConn.CreateDataSet(u"SELECT name FROM " + t + u" WHERE id = :id");
  ds->ParamByName(u"id").SetAsInteger(3);
  ds->Open();
  EXPECT_EQ(ds->FieldByName(u"name").AsString(), u"z");
  const std::vector<String> tables = FConn.GetTableNames();
  EXPECT_NE(std::find(tables.begin(), tables.end(), t), tables.end());
  // An unknown parameter name raises.
  EXPECT_THROW(insert.ParamByName(u"nope"), Exception);
}

TEST_P(DataSetTest, CalculatedFieldsAndEventsAroundOpen) {
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT 2 AS a, 3 AS b UNION ALL SELECT 4, 5");
  ds.AddCalculatedField(u"product", dtInt32);
  // Runs for each record: 2*3 = 6 on the first row and 4*5 = 20 on the second.
  ds.OnCalcFields = [](TCustomDADataSet& d) {
    d.FieldByName(u"product").SetAsInteger(d.FieldByName(u"a").AsInteger() * d.FieldByName(u"b").AsInteger());
  };
  std::vector<std::string> events;
  ds.BeforeOpen = [&](TCustomDADataSet&) { events.push_back("before open"); };
  ds.AfterOpen = [&](TCustomDADataSet&) { events.push_back("after open"); };
  ds.BeforeClose = [&](TCustomDADataSet&) { events.push_back("before close"); };
  ds.AfterClose = [&](TCustomDADataSet&) { events.push_back("after close"); };
  ds.Open();
  EXPECT_EQ(ds.FieldByName(u"product").AsInteger(), 6);
  ds.Next();
  EXPECT_EQ(ds.FieldByName(u"product").AsInteger(), 20);
  EXPECT_TRUE(ds.FieldByName(u"product").Calculated());
  ds.Close();
  EXPECT_EQ(events, (std::vector<std::string>{"before open", "after open", "before close", "after close"}));
}

// The name generator appends "/Direct" or "/Client" to each test name, which TestTable turns into
// "_Direct" or "_Client".
INSTANTIATE_TEST_SUITE_P(Modes, DataSetTest, ::testing::Values(mDirect, mClient),
                         [](const auto& info) { return info.param == mDirect ? "Direct" : "Client"; });
INSTANTIATE_TEST_SUITE_P(Modes, EditTest, ::testing::Values(mDirect, mClient),
                         [](const auto& info) { return info.param == mDirect ? "Direct" : "Client"; });

}  // namespace
}  // namespace vl::test
