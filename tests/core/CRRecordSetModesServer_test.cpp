// Record sets against the test server beyond the plain fetch cycle: smart
// fetch (keys first, values by key a window at a time), encrypted fields,
// backward fetching, and metadata read from the server.
#include <gtest/gtest.h>

#include "core/CRServerFixture.h"

namespace vl {
namespace {

using test::Connect;
using test::CountBlocks;
using test::CRServer;
using test::NewRecordSet;
using test::Scalar;
using test::TTestCommand;
using test::TTestConnection;
using test::TTestRecordSet;

// ---------------------------------------------------------------- smart fetch

// The statements of smart fetch for "SELECT <list> FROM <from> ORDER BY
// <order>", as the data-set layer would build them; key values are written
// as the dialect's literals. Every text handed out is kept.
class TTestSQLGenerator : public TSQLGenerator {
 public:
  TTestSQLGenerator(TCRRecordSet& rs, String list, String from, String order)
      : FRecordSet(rs), FList(std::move(list)), FFrom(std::move(from)), FOrder(std::move(order)) {}

  String UserSQL() const { return u"SELECT " + FList + u" FROM " + FFrom + u" ORDER BY " + FOrder; }
  std::size_t DataByKeyCount() const { return FDataByKey; }

  String GenerateTableSQL(const String& table, const String&) override { return u"SELECT * FROM " + table; }
  String GenerateRecCountSQL(bool) override { return u"SELECT COUNT(*) FROM " + FFrom; }
  String GenerateSelectValues(const String& values) override { return u"SELECT " + values; }
  String GenerateEmptyTableSQL(const String& table) override { return u"SELECT * FROM " + table + u" WHERE 1=0"; }
  String GenerateSmartFetchMetaInfoSQL() override {
    return Keep(EmptyMetaInfo ? String() : u"SELECT " + FList + u" FROM " + FFrom + u" WHERE 1=0");
  }
  String GenerateSmartFetchKeyOnlySQL(const std::vector<TCRFieldDesc*>& fields) override {
    String list;
    for (TCRFieldDesc* f : fields) list += (list.empty() ? u"" : u", ") + f->FActualName;
    return Keep(u"SELECT " + list + u" FROM " + FFrom + u" ORDER BY " + FOrder);
  }
  String PrepareSmartFetchDataByKeySQL(const String&, TSmartFetchInfo&) override {
    return u"SELECT " + (DataList.empty() ? FList : DataList) + u" FROM " + FFrom + u" WHERE ";
  }
  // (k1 <=> v1 AND k2 <=> v2) OR … for the records of the window.
  String GenerateSmartFetchDataByKeySQL(const TSmartFetchInfo& info, TDAParamsInfo&, PItemHeader first,
                                        std::int32_t count) override {
    String where;
    PItemHeader item = first;
    for (std::int32_t i = 0; i < count; ++i, item = item->Next) {
      String one;
      for (TCRFieldDesc* k : info.KeyFields) {
        Variant v;
        FRecordSet.GetFieldAsVariant(k, FRecordSet.BlockManager().GetRecordPtr(item), v);
        String literal = v.IsNull() ? String(u"NULL")
                         : v.Type() == VarType::vtString
                             ? FRecordSet.GetCommand()->GetSQLInfo()->ToStringConst(v.AsString())
                             : v.AsString();
        one += (one.empty() ? u"" : u" AND ") + k->FActualName + u" <=> " + literal;
      }
      where += (where.empty() ? u"(" : u" OR (") + one + u")";
    }
    ++FDataByKey;
    return Keep(info.DataByKeySQL + where);
  }

  bool EmptyMetaInfo = false;
  String DataList;  // another select list for the data-by-key statement
  std::vector<String> Statements;

 private:
  String Keep(String sql) {
    Statements.push_back(sql);
    return sql;
  }

  TCRRecordSet& FRecordSet;
  String FList, FFrom, FOrder;
  std::size_t FDataByKey = 0;
};

// 60 rows; the key is (id, part) and part is NULL on every seventh row.
void CreateSmartTable(TTestConnection& c) {
  c.ExecCommand(u"CREATE TEMPORARY TABLE sf_t (id INT, part INT NULL, name VARCHAR(20), note VARCHAR(40))");
  c.ExecCommand(
      u"INSERT INTO sf_t SELECT seq, IF(seq % 7 = 0, NULL, seq % 3), CONCAT('n', seq), CONCAT('note ', seq) "
      u"FROM seq_1_to_60");
}

struct SmartSet {
  std::unique_ptr<TTestRecordSet> Rs;
  std::unique_ptr<TTestSQLGenerator> Gen;
  std::unique_ptr<std::uint8_t[]> Rec;

  TFieldDesc* Field(const char16_t* name) const { return Rs->FieldByName(name); }
  // Moves to record `no` and copies it out.
  void Go(std::int32_t no) {
    Rs->SetRecordNo(no);
    Rs->GetRecord(Rec.get());
  }
  String Text(const char16_t* name) {
    Variant v;
    Rs->GetFieldAsVariant(Field(name), Rec.get(), v);
    return v.IsNull() ? String(u"<null>") : v.AsString();
  }
  // Record numbers whose values are in memory.
  std::vector<std::int32_t> Fetched() {
    std::vector<std::int32_t> out;
    for (PItemHeader it = Rs->GetFirstItem(); it; it = it->Next)
      if (Rs->GetFetchState(Rs->BlockManager().GetRecordPtr(it)) == fsFetched) out.push_back(std::int32_t{it->Order});
    return out;
  }
};

SmartSet OpenSmart(TTestConnection& c, const String& keyFields = u"id;part") {
  SmartSet s;
  s.Rs = std::make_unique<TTestRecordSet>();
  s.Gen = std::make_unique<TTestSQLGenerator>(*s.Rs, u"id, part, name, note", u"sf_t", u"id");
  s.Rs->SetConnection(&c);
  s.Rs->SetSQL(s.Gen->UserSQL());
  s.Rs->SetProp(prFetchRows, 10);
  s.Rs->SetProp(prKeyFields, keyFields);
  s.Rs->SetProp(prPrefetchedFields, u"name");
  s.Rs->FSQLGenerator = s.Gen.get();
  s.Rs->SetSmartFetchState(sfMetaInfo);
  return s;
}

std::vector<std::int32_t> Range(std::int32_t from, std::int32_t to) {
  std::vector<std::int32_t> out;
  for (std::int32_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

TEST_F(CRServer, SmartFetchLoadsValuesByKeyAWindowAtATime) {
  auto c = Connect();
  CreateSmartTable(*c);
  SmartSet s = OpenSmart(*c);
  s.Rs->Open();
  s.Rec.reset(s.Rs->AllocRecBuf());
  EXPECT_EQ(s.Rs->SmartFetchState(), sfDataByKey);
  EXPECT_EQ(s.Rs->RecordCount(), 60);
  ASSERT_EQ(s.Gen->Statements.size(), 2u);  // meta-information, keys
  EXPECT_EQ(s.Gen->Statements[1], u"SELECT id, part, name FROM sf_t ORDER BY id");
  const std::int32_t blocks = CountBlocks(*s.Rs);

  // Keys and prefetched values are there from the start.
  s.Go(30);
  EXPECT_EQ(s.Text(u"id"), u"30");
  EXPECT_EQ(s.Text(u"name"), u"n30");
  EXPECT_EQ(s.Gen->DataByKeyCount(), 0u);
  EXPECT_TRUE(s.Fetched().empty());

  // A value by key loads the record and the unfetched ones after it.
  s.Go(14);  // part is NULL: null matches null
  EXPECT_EQ(s.Text(u"note"), u"note 14");
  EXPECT_EQ(s.Text(u"part"), u"<null>");
  EXPECT_EQ(s.Gen->DataByKeyCount(), 1u);
  EXPECT_EQ(s.Fetched(), Range(14, 23));
  EXPECT_EQ(CountBlocks(*s.Rs), blocks);  // the stand-alone block is not in the list
  s.Go(15);
  EXPECT_EQ(s.Text(u"note"), u"note 15");
  EXPECT_EQ(s.Gen->DataByKeyCount(), 1u);

  // The window moves: the previous records give their values back unless
  // someone holds them.
  s.Go(16);
  s.Rs->AddRef(s.Rec.get());
  s.Go(40);
  EXPECT_EQ(s.Text(u"note"), u"note 40");
  std::vector<std::int32_t> expected = {16};
  for (std::int32_t i : Range(40, 49)) expected.push_back(i);
  EXPECT_EQ(s.Fetched(), expected);
  // Backwards from a record whose successor is fetched.
  s.Go(39);
  EXPECT_EQ(s.Text(u"note"), u"note 39");
  EXPECT_EQ(s.Fetched(), (std::vector<std::int32_t>{16, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}));
  EXPECT_EQ(s.Gen->DataByKeyCount(), 3u);

  // Every statement ran on the server; the connection is free between windows.
  EXPECT_EQ(Scalar(*c, u"SELECT COUNT(*) FROM sf_t"), 60);
  s.Rs->Close();
  EXPECT_EQ(s.Rs->GetCommand()->UserSQL(), s.Gen->UserSQL());
  EXPECT_EQ(s.Rs->SmartFetchState(), sfMetaInfo);
  // Again from the start; without the live window loaded records stay.
  s.Rs->SetProp(prLiveBlockOnSmartFetch, false);
  s.Rs->Open();
  EXPECT_EQ(s.Rs->RecordCount(), 60);
  EXPECT_TRUE(s.Fetched().empty());
  s.Go(14);
  s.Text(u"note");
  s.Go(40);
  s.Text(u"note");
  expected = Range(14, 23);
  for (std::int32_t i : Range(40, 49)) expected.push_back(i);
  EXPECT_EQ(s.Fetched(), expected);
  s.Rs->Close();
}

TEST_F(CRServer, SmartFetchRemovesRecordsThatVanished) {
  auto c = Connect();
  CreateSmartTable(*c);
  SmartSet s = OpenSmart(*c);
  int changed = 0;
  s.Rs->FOnDataChanged = [&] { ++changed; };
  s.Rs->Open();
  s.Rec.reset(s.Rs->AllocRecBuf());
  c->ExecCommand(u"DELETE FROM sf_t WHERE id BETWEEN 20 AND 22");

  s.Go(18);
  EXPECT_EQ(s.Text(u"note"), u"note 18");
  EXPECT_EQ(s.Rs->RecordCount(), 57);
  EXPECT_EQ(changed, 1);
  s.Go(20);
  EXPECT_EQ(s.Text(u"id"), u"23");
  EXPECT_EQ(s.Text(u"note"), u"note 23");

  // The record being read is the one that vanished.
  c->ExecCommand(u"DELETE FROM sf_t WHERE id = 50");
  s.Go(47);  // id 50 after the renumbering
  ASSERT_EQ(s.Text(u"id"), u"50");
  try {
    s.Text(u"note");
    ADD_FAILURE() << "a vanished record read";
  } catch (const ESmartFetchError& e) {
    EXPECT_EQ(e.Message(), SRecordNotFound);
  }
  EXPECT_EQ(s.Rs->RecordCount(), 56);
  EXPECT_EQ(changed, 2);
  // A copy of it stays unreadable.
  try {
    s.Text(u"note");
    ADD_FAILURE() << "a stale copy read";
  } catch (const ESmartFetchError& e) {
    EXPECT_EQ(e.Message(), SRecordNotFound);
  }
  s.Rs->Close();
}

TEST_F(CRServer, SmartFetchFailures) {
  auto c = Connect();
  CreateSmartTable(*c);
  struct Case {
    const char16_t* KeyFields;
    bool EmptyMetaInfo;
    const char16_t* DataList;
    const char16_t* Message;
    bool OnRead;  // fails when a value by key is read, not at open
  };
  const Case cases[] = {
      {u"", false, u"", SKeyFieldsNotFound, false},
      {u"id;nosuch", false, u"", SKeyFieldsNotFound, false},
      {u"id", true, u"", SOnlySelectAllowed, false},
      {u"id", false, u"id, part, name", SFieldsNotCorrespond, true},
      {u"id", false, u"id, part, name, id + 0 AS note", SFieldsNotCorrespond, true},
  };
  for (const Case& k : cases) {
    SmartSet s = OpenSmart(*c, k.KeyFields);
    s.Gen->EmptyMetaInfo = k.EmptyMetaInfo;
    s.Gen->DataList = k.DataList;
    String message;
    try {
      s.Rs->Open();
      s.Rec.reset(s.Rs->AllocRecBuf());
      s.Go(1);
      s.Text(u"note");
    } catch (const Exception& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, k.Message) << StringToUtf8(k.KeyFields) << " " << StringToUtf8(k.DataList);
    EXPECT_EQ(s.Rs->Active(), k.OnRead);
    s.Rs->Close();
    EXPECT_EQ(s.Rs->GetCommand()->UserSQL(), s.Gen->UserSQL());
    EXPECT_EQ(s.Rs->SmartFetchState(), sfMetaInfo);
  }
  EXPECT_EQ(Scalar(*c, u"SELECT 4"), 4);
}

// ---------------------------------------------------------------- backward fetch

TEST_F(CRServer, BackwardFetchRefillsTheOneBlock) {
  auto c = Connect();
  test::TTestScrollRecordSet rs;
  rs.SetConnection(c.get());
  rs.SetSQL(u"SELECT seq FROM seq_1_to_35");
  rs.SetProp(prFetchRows, 10);
  rs.Open();
  std::unique_ptr<std::uint8_t[]> rec(rs.AllocRecBuf());
  // Each step: the value read and its record number agree, one block at most.
  auto step = [&](bool forward) -> std::int64_t {
    if (forward) rs.GetNextRecord(rec.get());
    else rs.GetPriorRecord(rec.get());
    if (rs.GetEOF() || rs.GetBOF()) return 0;
    std::int64_t v = test::IntValue(rs, rec.get(), 0);
    EXPECT_EQ(rs.GetRecordNo(), v);
    EXPECT_LE(CountBlocks(rs), 1);
    return v;
  };
  std::vector<std::int64_t> seen;
  rs.SetToBegin();
  while (std::int64_t v = step(true)) seen.push_back(v);
  EXPECT_EQ(seen.size(), 35u);
  EXPECT_EQ(seen.back(), 35);
  EXPECT_EQ(rs.RecordCount(), 35);
  seen.clear();
  while (std::int64_t v = step(false)) seen.push_back(v);
  ASSERT_EQ(seen.size(), 35u);
  EXPECT_EQ(seen.front(), 35);
  EXPECT_EQ(seen.back(), 1);
  EXPECT_TRUE(rs.GetBOF());

  // Turning inside the result crosses block edges both ways.
  std::vector<std::int64_t> path;
  for (int i = 0; i < 15; ++i) path.push_back(step(true));
  for (int i = 0; i < 7; ++i) path.push_back(step(false));
  for (int i = 0; i < 4; ++i) path.push_back(step(true));
  EXPECT_EQ(path[14], 15);
  EXPECT_EQ(path[21], 8);
  EXPECT_EQ(path[25], 12);
  EXPECT_EQ(rs.RecordCount(), 35);
  // Every window was a statement of its own on the server.
  EXPECT_EQ(rs.Windows.front(), u"SELECT * FROM (SELECT seq FROM seq_1_to_35) w LIMIT 0, 10");
  EXPECT_NE(std::find(rs.Windows.begin(), rs.Windows.end(),  // backward from the end
                      u"SELECT * FROM (SELECT seq FROM seq_1_to_35) w LIMIT 25, 10"),
            rs.Windows.end());
  rs.Close();
  EXPECT_EQ(Scalar(*c, u"SELECT 8"), 8);
}

// The ends of a set that fetches backwards are the ends of the whole
// result, wherever its window stands. A script is a list of steps: 'B'
// SetToBegin, 'E' SetToEnd, 'n' next, 'p' prior; each move yields the row
// read (0 at BOF or EOF).
TEST_F(CRServer, BackwardFetchEndsAreTheResultsEnds) {
  auto c = Connect();
  struct Case {
    const char16_t* Sql;
    const char* Script;
    std::vector<std::int64_t> Rows;
  };
  const String rows35 = u"SELECT seq FROM seq_1_to_35";
  const Case cases[] = {
      {rows35.c_str(), "Ep", {35}},                          // from the first window
      {rows35.c_str(), "EppppppppppBn", {35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 1}},
      {rows35.c_str(), "nnnnnnnnnnnnnnnBnnp", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2, 1}},
      {rows35.c_str(), "EpBpEn", {35, 0, 0}},                // nothing before the first, after the last
      {rows35.c_str(), "EBEBnEp", {1, 35}},                  // repeated jumps
      {u"SELECT seq FROM seq_1_to_20", "Epppppppppppn", {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 11}},
      {u"SELECT seq FROM seq_1_to_5 WHERE seq > 9", "EpBn", {0, 0}},
  };
  for (const Case& k : cases) {
    test::TTestScrollRecordSet rs;
    rs.SetConnection(c.get());
    rs.SetSQL(k.Sql);
    rs.SetProp(prFetchRows, 10);
    rs.Open();
    std::unique_ptr<std::uint8_t[]> rec(rs.AllocRecBuf());
    std::vector<std::int64_t> seen;
    for (const char* op = k.Script; *op; ++op) {
      switch (*op) {
        case 'B': rs.SetToBegin(); continue;
        case 'E': rs.SetToEnd(); continue;
        case 'n': rs.GetNextRecord(rec.get()); break;
        default: rs.GetPriorRecord(rec.get()); break;
      }
      std::int64_t v = rs.GetEOF() || rs.GetBOF() ? 0 : test::IntValue(rs, rec.get(), 0);
      if (v) EXPECT_EQ(rs.GetRecordNo(), v) << k.Script;
      EXPECT_LE(CountBlocks(rs), 1) << k.Script;
      seen.push_back(v);
    }
    EXPECT_EQ(seen, k.Rows) << k.Script;
    rs.Close();
  }
  EXPECT_EQ(Scalar(*c, u"SELECT 9"), 9);
}

// ---------------------------------------------------------------- field encryption

// Values are "encrypted" by reversing them; a value starting with "!" is
// one the decryptor refuses.
class TReversingEncryptor : public TFieldEncryptor {
 public:
  TCRFieldDesc::TCodec GetEncryptor(const TCRFieldDesc&) override { return Reverse; }
  TCRFieldDesc::TCodec GetDecryptor(const TCRFieldDesc&) override {
    return [](const Variant& v) {
      if (v.AsString().starts_with(u"!")) throw Exception(String(u"bad key"));
      return Reverse(v);
    };
  }
  static Variant Reverse(const Variant& v) {
    String s = v.AsString();
    return Variant(String(s.rbegin(), s.rend()));
  }
};

TEST_F(CRServer, EncryptedFieldsAreDecryptedOnFetch) {
  auto c = Connect();
  c->ExecCommand(u"CREATE TEMPORARY TABLE enc_t (id INT, secret VARCHAR(40), other VARCHAR(40), n INT)");
  c->ExecCommand(u"INSERT INTO enc_t VALUES (1, REVERSE('alpha'), REVERSE('beta'), 1), (2, '!x', NULL, 2)");
  TReversingEncryptor encryptor;

  // Written through a parameter with the field's encryptor, stored encrypted.
  auto rs = NewRecordSet(*c, u"SELECT id, secret, other, n FROM enc_t ORDER BY id", 10, true);
  rs->FEncryptor = &encryptor;
  rs->SetProp(prEncryptedFields, u"secret; OTHER");
  rs->Open();
  auto* secret = static_cast<TCRFieldDesc*>(rs->FieldByName(u"secret"));
  auto* other = static_cast<TCRFieldDesc*>(rs->FieldByName(u"other"));
  EXPECT_EQ(secret->FEncryptState, 0);
  EXPECT_EQ(other->FEncryptState, 1);
  TTestCommand insert;
  insert.SetConnection(c.get());
  insert.SetSQL(u"INSERT INTO enc_t VALUES (3, :s, NULL, 3)");
  insert.Params()[0]->FEncryptor = secret->FEncryptor;
  insert.Params()[0]->SetValue(u"gamma");
  insert.Execute();
  EXPECT_EQ(Scalar(*c, u"SELECT COUNT(*) FROM enc_t WHERE secret = 'ammag'"), 1);
  rs->Close();

  rs->Open();
  secret = static_cast<TCRFieldDesc*>(rs->FieldByName(u"secret"));
  std::unique_ptr<std::uint8_t[]> rec(rs->AllocRecBuf());
  std::vector<String> seen;
  rs->SetToBegin();
  for (rs->GetNextRecord(rec.get()); !rs->GetEOF(); rs->GetNextRecord(rec.get())) {
    Variant v;
    rs->GetFieldAsVariant(secret, rec.get(), v);
    seen.push_back(v.AsString() + (rs->IsDecrypted(secret, rec.get()) ? u"" : u" (encrypted)"));
  }
  EXPECT_EQ(seen, (std::vector<String>{u"alpha", u"!x (encrypted)", u"gamma"}));
  rs->Close();

  struct Case {
    const char16_t* Fields;
    const char16_t* Message;
  };
  const Case refused[] = {
      {u"n", u"Data type cannot be encrypted: dtInt64"},
      {u"secret,nosuch", u"Field nosuch not found"},
  };
  for (const Case& k : refused) {
    rs->SetProp(prEncryptedFields, k.Fields);
    try {
      rs->Open();
      ADD_FAILURE() << StringToUtf8(k.Fields);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), k.Message);
    }
    EXPECT_FALSE(rs->Active());
  }
  EXPECT_EQ(Scalar(*c, u"SELECT 6"), 6);
}

}  // namespace
}  // namespace vl
