// The core contract against the test server through the test provider:
// block fetch into the record list, unidirectional sets, a server error in
// the middle of a result, cancelling a long fetch from another thread,
// batches with their transaction or savepoint, and the reconnect loop.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "transport/LoopbackPeer.h"
#include "core/CRServerFixture.h"

namespace vl {
namespace {

using test::Configure;
using test::Connect;
using test::CountBlocks;
using test::CRServer;
using test::Env;
using test::IntValue;
using test::NewRecordSet;
using test::Scalar;
using test::TTestCommand;
using test::TTestConnection;
using test::TTestError;
using test::TTestRecordSet;

constexpr std::int32_t ER_SUBQUERY_NO_1_ROW_CODE = 1242;


// ---------------------------------------------------------------- fetching

TEST_F(CRServer, BlocksFetchedOnDemandAndAll) {
  auto c = Connect();
  // Every third row's n is NULL (seq 3, 6, 9 and so on), which IntValue reads as -1; s is "r"
  // followed by seq.
  const String sql = u"SELECT seq, CONCAT('r', seq) AS s, IF(seq % 3 = 0, NULL, seq) AS n FROM seq_1_to_100";
  // The same query runs twice with blocks of 7 rows. Without fetch-all, Open loads only the first
  // block of 7 records. With fetch-all, all 100 arrive at open. Iterating brings both runs to 100.
  for (bool fetchAll : {false, true}) {
    auto rs = NewRecordSet(*c, sql, 7, fetchAll);
    rs->Open();
    EXPECT_EQ(rs->RecordCount(), fetchAll ? 100 : 7);
    ASSERT_EQ(rs->Fields().Count(), 3u);
    EXPECT_EQ(rs->Fields()[0]->DataType(), dtInt64);
    EXPECT_EQ(rs->Fields()[1]->DataType(), dtString);
    std::unique_ptr<std::uint8_t[]> rec(rs->AllocRecBuf());
    rs->SetToBegin();
    std::int64_t n = 0;
    // GetNextRecord is called before each GetEOF test, so the body sees only records that were
    // actually read, and further blocks are pulled in as the cursor passes the last loaded one.
    for (rs->GetNextRecord(rec.get()); !rs->GetEOF(); rs->GetNextRecord(rec.get())) {
      ++n;
      ASSERT_EQ(IntValue(*rs, rec.get(), 0), n);
      Variant s;
      rs->GetFieldAsVariant(rs->Fields()[1], rec.get(), s);
      EXPECT_EQ(s.AsString(), u"r" + IntToStr(n));
      EXPECT_EQ(IntValue(*rs, rec.get(), 2), n % 3 == 0 ? -1 : n);
      // A freshly fetched row carries no changed flag for any of its fields.
      for (TFieldDesc* f : rs->Fields()) ASSERT_FALSE(rs->GetChanged(f, rec.get()));
    }
    // Changed indicators sit behind the values and null indicators.
    rs->SetChanged(rs->Fields()[2], rec.get(), true);
    // After the loop, rec still holds the last row, seq 100. Since 100 % 3 = 1, n is 100 and not
    // null. Setting field 2's flag leaves its value, field 0's value and field 1's flag untouched.
    EXPECT_TRUE(rs->GetChanged(rs->Fields()[2], rec.get()));
    EXPECT_FALSE(rs->GetChanged(rs->Fields()[1], rec.get()));
    EXPECT_EQ(IntValue(*rs, rec.get(), 2), 100);
    EXPECT_EQ(IntValue(*rs, rec.get(), 0), 100);
    EXPECT_EQ(n, 100);
    EXPECT_EQ(rs->RecordCount(), 100);
    // Once the result is read to its end, the command reports csFetched and the record set no
    // longer holds a fetch buffer.
    EXPECT_EQ(rs->GetCommand()->GetCursorState(), csFetched);
    EXPECT_FALSE(rs->FetchBufferAllocated());
    rs->Close();
  }
  // Neither result is left pending on the session, so the connection answers a new statement.
  EXPECT_EQ(Scalar(*c, u"SELECT 41 + 1"), 42);
}

TEST_F(CRServer, FetchBufferAndReopen) {
  auto c = Connect();
  // With :low bound to 20 the result is seq 21..50, which is 30 rows read in blocks of 10.
  auto rs = NewRecordSet(*c, u"SELECT seq FROM seq_1_to_50 WHERE seq > :low", 10, false);
  rs->GetCommand()->Params()[0]->SetValue(20);
  rs->Open();
  EXPECT_TRUE(rs->FetchBufferAllocated());
  rs->SetProp(prFetchRows, 10);  // the same value: nothing happens
  EXPECT_TRUE(rs->FetchBufferAllocated());
  // A different block size frees the fetch buffer, while the 10 records already loaded stay.
  rs->SetProp(prFetchRows, 5);
  EXPECT_FALSE(rs->FetchBufferAllocated());
  EXPECT_EQ(rs->RecordCount(), 10);
  int reopened = 0;
  rs->FOnReopen = [&] { ++reopened; };
  // Reopen calls FOnReopen once and reads afresh with the new block size of 5. FetchAll then loads
  // the other 25 rows, for 30 in all.
  rs->Reopen();
  EXPECT_EQ(reopened, 1);
  EXPECT_EQ(rs->RecordCount(), 5);
  rs->FetchAll();
  EXPECT_EQ(rs->RecordCount(), 30);
  rs->Close();
}

TEST_F(CRServer, UpdatingTableResolution) {
  auto c = Connect();
  c->ExecCommand(u"CREATE TEMPORARY TABLE upd_a (id INT)");
  c->ExecCommand(u"CREATE TEMPORARY TABLE upd_b (id INT)");
  auto rs = NewRecordSet(*c, u"SELECT a.id AS ident, b.id, 1 + 2 AS three FROM upd_a a JOIN upd_b b ON a.id = b.id",
                         10, true);
  rs->Open();
  // An empty name selects the first table of the FROM list, at index 0.
  rs->SetProp(prUpdatingTable, u"");
  EXPECT_EQ(rs->UpdatingTableIdx(), 0);
  // A full table name resolves to its position in the FROM list.
  rs->SetProp(prUpdatingTable, u"upd_b");
  EXPECT_EQ(rs->UpdatingTableIdx(), 1);
  rs->SetProp(prUpdatingTable, u"a");  // by alias
  EXPECT_EQ(rs->UpdatingTableIdx(), 0);
  // InitExtFieldsInfo ties each field to its table from the statement. ident is a.id, so its
  // actual name becomes the column id and not the alias.
  rs->InitExtFieldsInfo();
  auto* first = static_cast<TCRFieldDesc*>(rs->Fields()[0]);
  EXPECT_EQ(first->FTableInfo, rs->TablesInfo()[0]);
  EXPECT_EQ(first->FActualName, u"id");
  auto* second = static_cast<TCRFieldDesc*>(rs->Fields()[1]);
  EXPECT_EQ(second->FTableInfo, rs->TablesInfo()[1]);
  EXPECT_EQ(static_cast<TCRFieldDesc*>(rs->Fields()[2])->FTableInfo, nullptr);  // an expression
  // An unknown name throws, and the message names the table.
  try {
    rs->SetProp(prUpdatingTable, u"upd_c");
    ADD_FAILURE() << "unknown table accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Wrong UpdatingTable value - table upd_c is unknown");
  }
  rs->Close();
}

// The key and data field lists of each mode, kept until what they depend on
// changes. The test provider knows no key columns: the flags are set here.
TEST_F(CRServer, KeyAndDataFieldListsPerMode) {
  auto c = Connect();
  c->ExecCommand(u"CREATE TEMPORARY TABLE kd_a (id INT, name VARCHAR(10))");
  c->ExecCommand(u"CREATE TEMPORARY TABLE kd_b (id INT, v INT)");
  // b is chosen as the updating table before Open; the join has no ON clause because only field
  // resolution matters here.
  auto rs = NewRecordSet(*c, u"SELECT a.id, a.name, b.id AS bid, b.v, 1 + 2 AS three FROM kd_a a JOIN kd_b b", 10, true);
  rs->SetProp(prUpdatingTable, u"b");
  rs->Open();
  rs->InitExtFieldsInfo();
  // The provider marks no keys, so a.id and b.id (aliased bid) are flagged by hand.
  for (const char16_t* key : {u"id", u"bid"}) rs->FieldByName(key)->FIsKey = true;
  auto names = [](const std::vector<TCRFieldDesc*>& fields) {
    String out;
    for (TCRFieldDesc* f : fields) out += (out.empty() ? u"" : u",") + f->FName;
    return out;
  };
  std::vector<String> askedFor;  // the tables FGetDBKeyList was asked about
  struct Case {
    const char16_t* Step;  // what changes before the lists are read
    std::function<void()> Change;
    const char16_t *Key, *KeyAll, *Data, *DataAll;
  };
  // The cases run in order and each change stays in force for the later ones. Passing true asks
  // for the lists over all tables instead of only the updating table.
  const Case cases[] = {
      {u"flags, updating table b", [] {}, u"bid", u"id,bid", u"bid,v,three", u"id,name,bid,v,three"},
      {u"fields of no table read-only", [&] { rs->SetProp(prSetFieldsReadOnly, true); }, u"bid", u"id,bid",
       u"bid,v", u"id,name,bid,v"},
      {u"updating table a", [&] { rs->SetProp(prUpdatingTable, u"a"); }, u"id", u"id,bid", u"id,name",
       u"id,name,bid,v"},
      {u"key list of the database",
       [&] {
         // The callback is given the real table name (kd_a, not the alias a). It returns the key
         // column names separated by ";" with a space, and sets the index name.
         rs->SetGetDBKeyList([&](const String& table, String& index) {
           askedFor.push_back(table);
           index = u"PRIMARY";
           return String(u"name; id");
         });
       },
       u"name,id", u"name,id", u"id,name", u"id,name,bid,v"},
      {u"key names given", [&] { rs->SetProp(prKeyFields, u"v"); }, u"v", u"v", u"id,name", u"id,name,bid,v"},
  };
  // Each case applies its change, then reads all four lists and compares them with the expected
  // names.
  for (const Case& k : cases) {
    k.Change();
    const std::vector<TCRFieldDesc*>& key = rs->GetKeyFieldDescs();
    EXPECT_EQ(names(key), k.Key) << StringToUtf8(k.Step);
    EXPECT_EQ(names(rs->GetKeyFieldDescs(true)), k.KeyAll) << StringToUtf8(k.Step);
    EXPECT_EQ(names(rs->GetDataFieldDescs()), k.Data) << StringToUtf8(k.Step);
    EXPECT_EQ(names(rs->GetDataFieldDescs(true)), k.DataAll) << StringToUtf8(k.Step);
    // The list is cached: a second read returns the same vector object and not a rebuilt one.
    EXPECT_EQ(&rs->GetKeyFieldDescs(), &key) << StringToUtf8(k.Step);
  }
  // In the last case, explicit key names do not call the callback, so the count stays at the two
  // calls made in case four.
  EXPECT_EQ(askedFor, (std::vector<String>{u"kd_a", u"kd_a"}));  // once per mode
  // This is false for the two-table join; the statement without tables below gives true.
  EXPECT_FALSE(rs->CanUseAllKeyFields());

  rs->SetProp(prKeyFields, u"v;nosuch");  // a key narrower than asked for would touch too many rows
  try {
    // The list is rebuilt on this read. A name that matches no field throws SKeyFieldsNotFound,
    // and the fields that were found are not used.
    rs->GetKeyFieldDescs();
    ADD_FAILURE() << "unknown key field accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SKeyFieldsNotFound);
  }
  rs->Close();

  // Without tables every field's table is allowed.
  auto plain = NewRecordSet(*c, u"SELECT 1 AS one", 10, true);
  plain->Open();
  plain->FieldByName(u"one")->FIsKey = true;
  EXPECT_TRUE(plain->CanUseAllKeyFields());
  EXPECT_EQ(names(plain->GetKeyFieldDescs()), u"one");
  plain->Close();
}

TEST_F(CRServer, EmptyResultAndShortcut) {
  auto c = Connect();
  auto rs = NewRecordSet(*c, u"SELECT seq FROM seq_1_to_10 WHERE seq > 100", 5, false);
  rs->Open();
  EXPECT_EQ(rs->RecordCount(), 0);
  // An empty result leaves no block allocated.
  EXPECT_EQ(CountBlocks(*rs), 0);
  rs->Close();
  // OpenRecordSet returns nullptr for a statement that yields no rows, which Scalar checks for.
  EXPECT_EQ(c->OpenRecordSet(u"SELECT 1 FROM seq_1_to_2 WHERE 0"), nullptr);
  // Destroyed half-read, a record set reads the rest of its result first.
  NewRecordSet(*c, u"SELECT seq FROM seq_1_to_1000", 5, false)->Open();
  // The next statement gets its own answer, which shows that the abandoned 1000-row result was
  // drained.
  EXPECT_EQ(Scalar(*c, u"SELECT 9"), 9);
}

TEST_F(CRServer, UnidirectionalKeepsOneBlock) {
  auto c = Connect();
  // Fetch-all is requested, but the last argument makes the set unidirectional, and FetchAllMode
  // then reports false.
  auto rs = NewRecordSet(*c, u"SELECT seq FROM seq_1_to_1000", 16, true, true);
  EXPECT_FALSE(rs->FetchAllMode());
  rs->Open();
  std::unique_ptr<std::uint8_t[]> rec(rs->AllocRecBuf());
  rs->SetToBegin();
  std::int64_t n = 0;
  for (rs->GetNextRecord(rec.get()); !rs->GetEOF(); rs->GetNextRecord(rec.get())) {
    ASSERT_EQ(IntValue(*rs, rec.get(), 0), ++n);
    // Each new block replaces the previous one, so at most one block is held across 1000 rows read
    // in blocks of 16.
    ASSERT_LE(CountBlocks(*rs), 1);
  }
  EXPECT_EQ(n, 1000);
  // There is no way back: GetPriorRecord goes straight to BOF.
  rs->GetPriorRecord(rec.get());
  EXPECT_TRUE(rs->GetBOF());
  rs->Close();
}

TEST_F(CRServer, UnidirectionalDeleteOfTheLastFetchedRecordMovesToTheNextBlock) {
  auto c = Connect();
  auto rs = NewRecordSet(*c, u"SELECT seq FROM seq_1_to_10", 4, false, true);
  rs->Open();
  std::unique_ptr<std::uint8_t[]> rec(rs->AllocRecBuf());
  rs->SetToBegin();
  // Four reads use up the first block of 4, seq 1..4.
  for (int i = 0; i < 4; ++i) rs->GetNextRecord(rec.get());
  ASSERT_EQ(IntValue(*rs, rec.get(), 0), 4);
  // Record 4 is the last of its block, so deleting it moves the cursor onto a row that needs the
  // next block fetched. GetRecord then reads seq 5.
  rs->DeleteRecord();
  rs->GetRecord(rec.get());
  EXPECT_EQ(IntValue(*rs, rec.get(), 0), 5);
  std::vector<std::int64_t> rest;
  // rec already holds seq 5 from GetRecord, so it is collected before the first advance.
  for (; !rs->GetEOF(); rs->GetNextRecord(rec.get())) rest.push_back(IntValue(*rs, rec.get(), 0));
  EXPECT_EQ(rest, (std::vector<std::int64_t>{5, 6, 7, 8, 9, 10}));
  rs->Close();
}

// Rows 1..2000 arrive, then the subquery fails for every later row.
constexpr char16_t kFailsMidStream[] =
    u"SELECT a.seq, (SELECT b.seq FROM seq_1_to_2 b WHERE a.seq > 2000) FROM seq_1_to_4000 a";

TEST_F(CRServer, ServerErrorMidStream) {
  auto c = Connect();
  for (bool unidirectional : {true, false}) {
    // With fetch-all off and blocks of 10, Open reads only rows 1..10, so the error surfaces while
    // iterating.
    auto rs = NewRecordSet(*c, kFailsMidStream, 10, false, unidirectional);
    rs->Open();
    std::unique_ptr<std::uint8_t[]> rec(rs->AllocRecBuf());
    rs->SetToBegin();
    std::int64_t seen = 0;
    try {
      // Rows read before the failure are counted, and the error raised from FetchBlock ends the
      // loop.
      for (rs->GetNextRecord(rec.get()); !rs->GetEOF(); rs->GetNextRecord(rec.get())) ++seen;
      ADD_FAILURE() << "no error";
    } catch (const TTestError& e) {
      EXPECT_EQ(e.ErrorCode(), ER_SUBQUERY_NO_1_ROW_CODE);
    }
    EXPECT_GT(seen, 0);
    if (unidirectional) {
      // The refilled block went with the failure: nothing points into it.
      EXPECT_EQ(rs->GetFirstItem(), nullptr);
      EXPECT_EQ(CountBlocks(*rs), 0);
    } else {
      // When bidirectional, every block loaded before the failure stays, so the count equals the
      // rows seen and the set scrolls back to row 1.
      EXPECT_EQ(rs->RecordCount(), seen);
      rs->SetToBegin();
      rs->GetNextRecord(rec.get());
      EXPECT_EQ(IntValue(*rs, rec.get(), 0), 1);
    }
    rs->Close();
  }
  // The failed result was dropped from the session, so the connection still answers.
  EXPECT_EQ(Scalar(*c, u"SELECT 7"), 7);
}

TEST_F(CRServer, BreakFetchFromAnotherThread) {
  auto c = Connect();
  // A million rows with fetch-all make Open read long enough for the break to land during it.
  auto rs = NewRecordSet(*c,
                         u"SELECT seq, seq * 7, CONCAT('row-', seq), -seq, 'constant text' FROM seq_1_to_1000000",
                         100, true);
  std::mutex m;
  std::condition_variable cv;
  bool fetching = false;
  // Called from inside Open as fetching goes on; it raises the flag the breaker thread waits for.
  rs->FOnAfterFetch = [&] {
    std::lock_guard lock(m);
    fetching = true;
    cv.notify_one();
  };
  // The breaker waits on the flag under the mutex, so BreakFetch is issued only after fetching has
  // begun.
  std::thread breaker([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return fetching; });
    lock.unlock();
    // TTestRecordSet::BreakFetch calls the base and then kills the running query from a second
    // session. The failing fetch then surfaces as SFetchCanceled.
    rs->BreakFetch();
  });
  try {
    rs->Open();
    ADD_FAILURE() << "the fetch ran to its end";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SFetchCanceled);
  }
  breaker.join();
  // The failed Open leaves the set inactive, and the connection still runs statements.
  EXPECT_FALSE(rs->Active());
  EXPECT_EQ(Scalar(*c, u"SELECT 5"), 5);
}

// ---------------------------------------------------------------- batches

void Kill(TTestConnection& victim) {
  // A second connection ends the victim's session, found by its server thread id.
  auto killer = Connect();
  killer->ExecCommand(u"KILL " + IntToStr(victim.Session().threadId));
}


void CreateBatchTable(TTestConnection& c) {
  // The table is temporary, so it exists only in c's session; its id primary key is what the
  // duplicate tests run into.
  c.ExecCommand(u"CREATE TEMPORARY TABLE batch_t (id INT PRIMARY KEY, v VARCHAR(10))");
}

// Wraps the items as an array parameter value; iteration i of a batch binds item i.
std::shared_ptr<TParamDesc::TValueArray> Values(std::initializer_list<Variant> v) {
  return std::make_shared<TParamDesc::TValueArray>(v);
}

TEST_F(CRServer, BatchDuplicateRollsBackToSavepoint) {
  auto c = Connect();
  CreateBatchTable(*c);
  TCRTransaction* tr = c->GetInternalTransaction();
  // With an explicit transaction open, the batch protects its rows with a savepoint instead of its
  // own transaction.
  tr->StartTransaction();
  c->ExecCommand(u"INSERT INTO batch_t VALUES (1, 'before')");
  TTestCommand cmd;
  cmd.SetConnection(c.get());
  cmd.SetSQL(u"INSERT INTO batch_t VALUES (:id, :v)");
  // Item 1 (id 1) duplicates the row inserted before the batch, so id 10 goes in and then the
  // second row fails.
  cmd.Params()[0]->SetValue(Values({10, 1, 12}));
  cmd.Params()[1]->SetValue(Values({u"a", u"dup", u"c"}));
  std::vector<bool> after;
  cmd.FAfterExecute = [&](bool ok) { after.push_back(ok); };
  try {
    cmd.ExecuteBatch(3, 0);
    ADD_FAILURE() << "no duplicate key error";
  } catch (const TTestError& e) {
    EXPECT_TRUE(e.IsKeyViolation());
  }
  // The after-execute callback runs once for the whole batch, with false, and not once per row.
  EXPECT_EQ(after, std::vector<bool>{false});
  // The outer transaction survives the batch's failure.
  EXPECT_TRUE(tr->DetectInTransaction(false));
  // The batch's first row went with the savepoint; the earlier row stays.
  EXPECT_EQ(Scalar(*c, u"SELECT COUNT(*) FROM batch_t"), 1);
  tr->Commit();
  EXPECT_EQ(Scalar(*c, u"SELECT COUNT(*) FROM batch_t WHERE id = 1"), 1);

  // Outside a transaction the batch starts and commits its own.
  cmd.Params()[0]->SetValue(Values({20, 21, 22}));
  cmd.ExecuteBatch(2, 1);
  EXPECT_EQ(after.back(), true);
  // The batch's own transaction was committed, so none is left open.
  EXPECT_FALSE(tr->DetectInTransaction(false));
  // One row from before plus 21 and 22 gives 3.
  EXPECT_EQ(Scalar(*c, u"SELECT COUNT(*) FROM batch_t"), 3);
  EXPECT_EQ(Scalar(*c, u"SELECT COUNT(*) FROM batch_t WHERE id = 20"), 0);
}

TEST_F(CRServer, BatchInsideTransactionStartedBySqlText) {
  auto c = Connect();
  CreateBatchTable(*c);
  // This transaction is begun by SQL text, so the transaction object knows nothing of it.
  // DetectInTransaction still sees it through the server status flag.
  c->ExecCommand(u"BEGIN");
  TTestCommand cmd;
  cmd.SetConnection(c.get());
  cmd.SetSQL(u"INSERT INTO batch_t VALUES (:id, :v)");
  cmd.Params()[0]->SetValue(Values({1, 2}));
  cmd.Params()[1]->SetValue(Values({u"a", u"b"}));
  cmd.ExecuteBatch(2, 0);
  // FParamsProcessed counts each row sent to the server.
  EXPECT_EQ(cmd.FParamsProcessed, 2);
  c->ExecCommand(u"ROLLBACK");
  // ROLLBACK removes both rows, which shows the batch did not commit on its own.
  EXPECT_EQ(Scalar(*c, u"SELECT COUNT(*) FROM batch_t"), 0);
}

// The connection dies during the batch: the rollback to the savepoint fails
// too, and the caller still gets the batch's own error, after the
// after-execute callback.
TEST_F(CRServer, BatchErrorSurvivesAFailedRollback) {
  // It kills its own connection and then throws a key violation, so the rollback to the savepoint
  // that follows meets a dead session.
  class TDyingBatch : public TTestCommand {
   public:
    void InternalExecuteBatch(std::int32_t, std::int32_t) override {
      Kill(*Connection());
      throw TTestError(test::ER_DUP_ENTRY_CODE, u"duplicate");
    }
  };
  auto c = Connect();
  CreateBatchTable(*c);
  c->ExecCommand(u"BEGIN");
  TDyingBatch cmd;
  cmd.SetConnection(c.get());
  cmd.SetSQL(u"INSERT INTO batch_t VALUES (:id, 'x')");
  cmd.Params()[0]->SetValue(Values({1}));
  std::vector<bool> after;
  cmd.FAfterExecute = [&](bool ok) { after.push_back(ok); };
  try {
    cmd.ExecuteBatch(1, 0);
    ADD_FAILURE() << "no error";
  } catch (const TTestError& e) {
    EXPECT_EQ(e.ErrorCode(), test::ER_DUP_ENTRY_CODE);
  }
  EXPECT_EQ(after, std::vector<bool>{false});
}

TEST_F(CRServer, BatchRefusedBeforeSending) {
  auto c = Connect();
  TTestCommand cmd;
  cmd.SetConnection(c.get());
  // A SELECT is not accepted as batch SQL.
  cmd.SetSQL(u"SELECT :a");
  cmd.Params()[0]->SetValue(Values({1, 2, 3, 4, 5}));
  const String questions =
      u"SELECT CAST(VARIABLE_VALUE AS SIGNED) FROM information_schema.SESSION_STATUS "
      u"WHERE VARIABLE_NAME = 'QUESTIONS'";
  // The server counts each statement it receives; reading the counter is itself one.
  std::int64_t before = Scalar(*c, questions);
  EXPECT_THROW(
      try { cmd.ExecuteBatch(5, 0); } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), SInvalidBatchSQL);
        throw;
      },
      Exception);
  EXPECT_EQ(Scalar(*c, questions), before + 1);  // only the second look at the counter
  // Offset 1 with 3 iterations needs items 1..3, one more than the 3 items given.
  cmd.SetSQL(u"INSERT INTO t VALUES (:a)");
  cmd.Params()[0]->SetValue(Values({1, 2, 3}));
  EXPECT_THROW(
      try { cmd.ExecuteBatch(3, 1); } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), SInvalidBatchParams);
        throw;
      },
      Exception);
}

// ---------------------------------------------------------------- loader

TEST_F(CRServer, SimpleLoaderInsertsRowByRow) {
  auto c = Connect();
  CreateBatchTable(*c);
  // GetLoaderClass returns a factory, and calling it builds a TCRSimpleLoader.
  std::unique_ptr<TCRLoader> loader(c->GetLoaderClass()());
  loader->FConnection = c.get();
  EXPECT_THROW(loader->CreateColumns(), Exception);  // no table name
  loader->FTableName = u"batch_t";
  // Reads the table's columns. Name lookup ignores case, so "V" finds v.
  loader->CreateColumns();
  ASSERT_EQ(loader->FColumns.size(), 2u);
  EXPECT_EQ(loader->GetColumnByName(u"V").FName, u"v");
  EXPECT_THROW(loader->GetColumnByName(u"w"), Exception);
  EXPECT_THROW(loader->PutColumnData(0, 1, 1), Exception);  // outside the put-data event
  // PutColumnData is accepted only inside this callback. Rows are numbered from 1 and go in order.
  loader->DoLoad([](TCRLoader& l) {
    for (int row = 1; row <= 3; ++row) {
      l.PutColumnData(0, row, row * 10);
      l.PutColumnData(1, row, u"v" + IntToStr(row));
    }
    EXPECT_THROW(l.PutColumnData(2, 3, 0), Exception);  // no such column
    EXPECT_THROW(l.PutColumnData(0, 6, 0), Exception);  // skips rows
  });
  // Three rows: ids 10, 20 and 30 sum to 60, and v1..v3 each match 'v_'.
  EXPECT_EQ(loader->FLoadedRows, 3);
  EXPECT_EQ(Scalar(*c, u"SELECT SUM(id) FROM batch_t WHERE v LIKE 'v_'"), 60);
}

// ---------------------------------------------------------------- metadata restrictions

TEST_F(CRServer, RestrictionConditionRunsOnTheServer) {
  auto c = Connect();
  std::unique_ptr<TCRMetaData> meta(c->GetMetaDataClass()());
  const TCRMetaData::TRestrictions r = {{u"TABLE_SCHEMA", u"information_schema"}, {u"TABLE_NAME", u"TABLES"}};
  // AddWhere appends "name = literal" for the restriction of that name and joins it to the
  // existing text with AND.
  String where = meta->AddWhere(u"", u"TABLE_SCHEMA", r, *c->GetSQLInfo());
  where = meta->AddWhere(where, u"TABLE_NAME", r, *c->GetSQLInfo());
  EXPECT_EQ(where, u"TABLE_SCHEMA = 'information_schema' AND TABLE_NAME = 'TABLES'");
  // The condition runs as it is on the server and matches exactly one table.
  EXPECT_EQ(Scalar(*c, u"SELECT COUNT(*) FROM information_schema.TABLES WHERE " + where), 1);
}

// Every kind the base reads from the server, on a table and a function of
// this test's own (temporary tables are not in information_schema).
TEST_F(CRServer, MetaDataKindsFromTheServer) {
  auto c = Connect();
  // Both objects are dropped first so that the CREATE statements succeed even if they already
  // exist.
  c->ExecCommand(u"DROP TABLE IF EXISTS md_t");
  c->ExecCommand(u"DROP FUNCTION IF EXISTS md_f");
  c->ExecCommand(u"CREATE TABLE md_t (id INT PRIMARY KEY, name VARCHAR(30) NOT NULL, note TEXT)");
  c->ExecCommand(u"CREATE FUNCTION md_f(a INT) RETURNS INT RETURN a + 1");
  std::unique_ptr<TCRMetaData> meta(c->GetMetaDataClass()());
  // One column of every row, as text ("-" for null).
  auto column = [&](const String& kind, const String& restrictions, const char16_t* name) {
    // ParseRestrictions reads NAME=value lines separated by newlines.
    auto data = meta->GetMetaData(c.get(), nullptr, kind, TCRMetaData::ParseRestrictions(restrictions));
    std::unique_ptr<std::uint8_t[]> rec(data->AllocRecBuf());
    std::vector<String> out;
    for (data->GetNextRecord(rec.get()); !data->GetEOF(); data->GetNextRecord(rec.get())) {
      Variant v;
      data->GetFieldAsVariant(data->FieldByName(name), rec.get(), v);
      out.push_back(v.IsNull() ? String(u"-") : v.AsString());
    }
    return out;
  };
  using V = std::vector<String>;
  const String table = u"TABLE_SCHEMA=test\nTABLE_NAME=md_t";
  EXPECT_EQ(column(u"Tables", table, u"TABLE_TYPE"), V{u"BASE TABLE"});
  EXPECT_EQ(column(u"Columns", table, u"COLUMN_NAME"), (V{u"id", u"name", u"note"}));
  EXPECT_EQ(column(u"Columns", table, u"POSITION"), (V{u"1", u"2", u"3"}));
  EXPECT_EQ(column(u"Columns", table, u"NULLABLE"), (V{u"0", u"0", u"1"}));
  // INT reports no DATA_LENGTH; TEXT reports 65535.
  EXPECT_EQ(column(u"Columns", table, u"DATA_LENGTH"), (V{u"-", u"30", u"65535"}));
  EXPECT_EQ(column(u"Columns", table + u"\nCOLUMN_NAME=name", u"DATA_TYPE"), V{u"varchar"});
  EXPECT_EQ(column(u"Procedures", u"PROCEDURE_NAME=md_f", u"PROCEDURE_TYPE"), V{u"FUNCTION"});
  const String function = u"PROCEDURE_SCHEMA=test\nPROCEDURE_NAME=md_f";
  // A function's return value comes first, as parameter Result with direction OUT.
  EXPECT_EQ(column(u"ProcedureParameters", function, u"PARAMETER_NAME"), (V{u"Result", u"a"}));
  EXPECT_EQ(column(u"ProcedureParameters", function, u"DIRECTION"), (V{u"OUT", u"IN"}));
  // Adding a bare PARAMETER_NAME line leaves one row, at position 0.
  EXPECT_EQ(column(u"ProcedureParameters", function + u"\nPARAMETER_NAME", u"POSITION"), V{u"0"});
  EXPECT_EQ(column(u"Constraints", table, u"CONSTRAINT_TYPE"), V{u"PRIMARY KEY"});
  EXPECT_EQ(column(u"ConstraintColumns", table, u"COLUMN_NAME"), V{u"id"});
  EXPECT_EQ(column(u"Databases", u"DATABASE_NAME=test", u"DATABASE_NAME"), V{u"test"});
  EXPECT_EQ(column(u"Indexes", table, u"INDEX_NAME"), V{});  // no standard view
  c->ExecCommand(u"DROP TABLE md_t");
  c->ExecCommand(u"DROP FUNCTION md_f");
}

// ---------------------------------------------------------------- reconnect loop

TEST_F(CRServer, KilledConnectionReconnectsAndReexecutes) {
  auto c = Connect();
  std::vector<std::int32_t> attempts;
  bool restored = false;
  c->FOnReconnectSuccess = [&] { restored = true; };
  // The handler asks for a reconnect only on fatal errors, always asks for re-execution, and marks
  // the loss as happening during execution.
  c->FOnError = [&](Exception& e, bool&, bool& reconnect, bool& reexecute, std::int32_t attempt,
                    TConnLostCause& cause) {
    attempts.push_back(attempt);
    auto* da = dynamic_cast<EDAError*>(&e);
    reconnect = da && da->IsFatalError();
    reexecute = true;
    cause = clExecute;
  };
  std::uint32_t oldThread = c->Session().threadId;
  // With its session killed, the next statement on c fails with a fatal error.
  Kill(*c);
  try {
    // The handler is called at attempt 0 and the reconnect succeeds. EFailOver is then thrown with
    // the cause the handler set.
    c->ExecCommand(u"SELECT 1");
    ADD_FAILURE() << "the killed connection answered";
  } catch (const EFailOver& e) {
    EXPECT_EQ(e.FConnLostCause, clExecute);
  }
  EXPECT_EQ(attempts, std::vector<std::int32_t>{0});
  EXPECT_TRUE(restored);
  EXPECT_TRUE(c->Reconnected());
  EXPECT_EQ(c->ConnectionTimeout(), 15);  // restored after the quick disconnect
  // The new session has a new server thread id.
  EXPECT_NE(c->Session().threadId, oldThread);
  EXPECT_EQ(Scalar(*c, u"SELECT 3"), 3);
}

TEST_F(CRServer, ReconnectLoopEndsWhenServerStaysDown) {
  TTestConnection c;
  // Nothing listens on this port, so every connect attempt fails.
  Configure(c, test::ClosedPort());
  std::int32_t asked = 0, reconnectErrors = 0;
  c.FOnReconnectError = [&] { ++reconnectErrors; };
  c.FOnError = [&](Exception&, bool&, bool& reconnect, bool&, std::int32_t, TConnLostCause&) {
    ++asked;
    reconnect = true;  // never gives up by itself
  };
  EXPECT_THROW(c.Connect(u""), TTestError);
  // The handler is asked once per attempt until MaxReconnectAttempts is reached, and then the
  // error escapes.
  EXPECT_EQ(asked, TCRConnection::MaxReconnectAttempts);
  // FOnReconnectError fires once, when the loop gives up.
  EXPECT_EQ(reconnectErrors, 1);
  // Error processing has finished.
  EXPECT_FALSE(c.InProcessError());
}

}  // namespace
}  // namespace vl
