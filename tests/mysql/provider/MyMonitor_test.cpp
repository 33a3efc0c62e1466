// The SQL monitor calls of TMySQLConnection, TMySQLTransaction,
// TMySQLCommand and TMySQLRecordSet, end to end: real connections to the test server, the
// monitor component sending to versalume-monitor --json, and the lines it
// prints checked for kinds, texts, parameters, order and start/end pairing.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <thread>

#include "core/MemBlob.h"
#include "monitor/MonitorReceiver.h"
#include "mysql/protocol/SessionHelpers.h"
#include "mysql/provider/MyClassesRud.h"
#include "mysql/provider/MyMonitorRud.h"

namespace vl::test {
namespace {

// The monitor component sending to Receiver while alive.
class TTracing {
 public:
  // Sets the target, flags and reconnect timeout before SetActive, so monitoring starts already
  // pointed at the receiver's local port with the chosen trace flags.
  TTracing(const TMonitorReceiver& Receiver, TDATraceFlags Flags = DefaultTraceFlags) {
    FMonitor.SetOptions({moDBMonitor});
    FMonitor.SetTraceFlags(Flags);
    FMonitor.DBMonitorOptions.Host = u"127.0.0.1";
    FMonitor.DBMonitorOptions.Port = Receiver.Port();
    FMonitor.DBMonitorOptions.ReconnectTimeout = 200;
    FMonitor.SetActive(true);
  }

 private:
  // Lives exactly as long as the TTracing; each test closes the tracing scope before waiting for
  // the appfinished line, so that line arrives only after all traced work is done.
  TCustomDASQLMonitor FMonitor;
};

// Reads the test server from the VL_MYSQL_* environment variables; std::stoi throws if
// VL_MYSQL_PORT is not a number. Password defaults to the environment's, and the failed-connect
// test passes a wrong one instead.
void Configure(TMySQLConnection& C, const String& Password = S(Env("VL_MYSQL_PASSWORD"))) {
  C.SetServer(S(Env("VL_MYSQL_HOST")));
  C.SetUsername(S(Env("VL_MYSQL_USER")));
  C.SetPassword(Password);
  C.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
  C.SetProp(prDatabase, S(Env("VL_MYSQL_DATABASE")));
  C.SetProp(prUseUnicode, true);
}

// Runs Sql on C; false when the server refused it.
bool Exec(TMySQLConnection& C, const String& Sql) {
  // A fresh command per call; only EMyError is turned into false, and any other exception still
  // reaches the test.
  TMySQLCommand cmd;
  cmd.SetConnection(&C);
  cmd.SetSQL(Sql);
  try {
    cmd.Execute();
    return true;
  } catch (const EMyError&) {
    return false;
  }
}

// Predicate for WaitFor: an empty list is never finished, otherwise only a last line of kind
// appfinished ends the wait.
bool Finished(const std::vector<std::string>& Lines) {
  return !Lines.empty() && JsonField(Lines.back(), "kind") == "appfinished";
}

// Used both for comparing whole sessions by kind and for printing what arrived when a count does
// not match.
std::vector<std::string> Kinds(const std::vector<std::string>& Lines) {
  std::vector<std::string> kinds;
  for (const std::string& line : Lines) kinds.push_back(JsonField(line, "kind"));
  return kinds;
}

// ---------------------------------------------------------------- parameters

TEST(MyMonitorParams, EachKindOfParameterHasItsText) {
  // Seven bytes are written, which is why the blob parameter is expected to show as <BLOB:7>.
  TBlob* blob = new TBlob();
  blob->Write(0, 7, "1234567");
  TParamDescs params;
  // Appends a new description to params, names it and sets its type and direction, then returns it
  // so the caller can give it a value, a null or an object.
  auto add = [&](const char16_t* name, TDataType type, TParamDirection dir) {
    auto* p = new TParamDesc();
    params.Add(p);
    p->FName = name;
    p->SetDataType(type);
    p->SetParamType(dir);
    return p;
  };
  // Each parameter covers a different data type, direction or value form: plain, wide, null,
  // negative integer, bytes, blob object, array, cursor with no value, date, and unknown.
  add(u"s", dtString, pdInput)->SetValue(Variant(u"abc"));
  add(u"w", dtWideString, pdInputOutput)->SetValue(Variant(u"Ação"));
  add(u"n", dtInteger, pdUnknown)->SetNull(true);
  add(u"i", dtLargeint, pdOutput)->SetValue(Variant(std::int64_t(-12)));
  add(u"b", dtVarBytes, pdInput)->SetValue(Variant(Bytes{1, 2, 3}));
  add(u"m", dtBlob, pdInput)->SetObject(blob);
  blob->Release();
  using TValues = TParamDesc::TValueArray;
  // A two-element array value is shown by its count, as <ARRAY[2]>, rather than by its elements.
  add(u"a", dtInteger, pdInput)->SetValue(std::make_shared<const TValues>(TValues{Variant(1), Variant(2)}));
  add(u"c", dtCursor, pdResult);
  add(u"d", dtDate, pdInput)->SetValue(Variant(DateTime{45000}));
  add(u"e", dtUnknown, pdUnknown);

  // The bracketed length counts characters: 'Ação' is 4 characters, so WideString[4]. pdUnknown
  // leaves the direction text empty, and an unknown parameter with no value shows as <NULL>.
  const std::vector<TMsgSQLParam> expected{
      {u"s", u"String[3]", u"IN", u"'abc'"},   {u"w", u"WideString[4]", u"IN/OUT", u"'Ação'"},
      {u"n", u"Integer", u"", u"<NULL>"},      {u"i", u"Largeint", u"OUT", u"-12"},
      {u"b", u"VarBytes", u"IN", u"<BLOB:3>"}, {u"m", u"Blob", u"IN", u"<BLOB:7>"},
      {u"a", u"Integer", u"IN", u"<ARRAY[2]>"}, {u"c", u"Cursor", u"RESULT", u"<CURSOR>"},
      {u"d", u"Date", u"IN", u"2023-03-15"},   {u"e", u"Unknown", u"", u"<NULL>"},
  };
  // Descriptions are converted, then formatted; each field is compared on its own with its index
  // in the message, so a mismatch names the parameter.
  const std::vector<TMsgSQLParam> got = MonitorParams(MonitorParamDescs(params));
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Name, expected[i].Name);
    EXPECT_EQ(got[i].DataType, expected[i].DataType) << i;
    EXPECT_EQ(got[i].ParamType, expected[i].ParamType) << i;
    EXPECT_EQ(got[i].Value, expected[i].Value) << i;
  }
}

// With no monitor active, a statement is still shown to the debug hook before
// it runs, with its parameters (here it then fails: there is no connection).
TEST(MyMonitorParams, TheDebugHookSeesAStatementBeforeItRuns) {
  // The hook records caption, class name, SQL and parameter text joined with '|', so one string
  // holds everything the hook was given.
  std::vector<String> seen;
  ShowDebugFormProc = [&](const TMonitoredObject& Obj, const String& SQL, const std::vector<TMsgSQLParam>& Params,
                          const String& Caption) {
    seen.push_back(Caption + u"|" + String(Obj.ClassName) + u"|" + SQL + u"|" + MonitorParamsText(Params));
  };
  TMySQLCommand cmd;
  // The named :p is sent to the hook already rewritten as '?', and its name comes back only in the
  // parameter text.
  cmd.SetSQL(u"SELECT :p");
  cmd.Params()[0]->SetDataType(dtString);
  cmd.Params()[0]->SetParamType(pdInput);
  cmd.Params()[0]->SetValue(Variant(u"abc"));
  // No connection is set, so Execute throws; the hook has already been called by then.
  EXPECT_THROW(cmd.Execute(), EMyError);
  // Cleared before the checks: the lambda holds `seen` by reference and must not outlive it or
  // fire in later tests.
  ShowDebugFormProc = nullptr;
  EXPECT_EQ(seen, (std::vector<String>{u"SQL Execute|TMySQLCommand|SELECT ?|:p(String[3],IN)='abc'"}));
}

// ---------------------------------------------------------------- a session

TEST(MyMonitor, ASessionArrivesInOrderWithItsTextsAndPairs) {
  // Skips the test when no test server is configured.
  VL_REQUIRE_TEST_SERVER();
  TMonitorReceiver receiver;
  // A zero port means the receiver could not listen, and nothing could arrive.
  ASSERT_NE(receiver.Port(), 0);
  {
    TTracing tracing(receiver);
    TMySQLConnection c;
    Configure(c);
    c.Connect(String());
    // A temporary table belongs to this session, so it vanishes at disconnect and needs no
    // cleanup.
    ASSERT_TRUE(Exec(c, u"CREATE TEMPORARY TABLE mon_t (s VARCHAR(10), n INT, b BLOB)"));
    {
      TMySQLCommand insert;
      insert.SetConnection(&c);
      insert.SetSQL(u"INSERT INTO mon_t VALUES (:p, :q, :b)");
      insert.Params()[0]->SetDataType(dtString);
      insert.Params()[0]->SetParamType(pdInput);
      insert.Params()[0]->SetValue(Variant(u"abc"));
      insert.Params()[1]->SetDataType(dtInteger);
      // :q and :b get no direction, which is why their expected texts read (Integer) and (Blob)
      // with no IN.
      insert.Params()[1]->SetNull(true);
      insert.Params()[2]->SetDataType(dtBlob);
      // Five bytes, so the parameter is shown as <BLOB:5>.
      insert.Params()[2]->SetValue(Variant(Bytes{0, 1, 2, 3, 4}));
      insert.Execute();
    }
    // A refused statement still produces a single paired execute event, marked failed.
    EXPECT_FALSE(Exec(c, u"SELECT * FROM mon_missing"));
    TCRTransaction& t = *c.GetInternalTransaction();
    t.StartTransaction();
    t.Savepoint(u"sp1");
    // The delete reports one row, and rolling back to sp1 afterwards restores it before the
    // commit.
    ASSERT_TRUE(Exec(c, u"DELETE FROM mon_t"));
    t.RollbackToSavepoint(u"sp1");
    t.ReleaseSavepoint(u"sp1");
    t.Commit();
    {
      TMySQLCommand select;
      select.SetConnection(&c);
      select.SetSQL(u"SELECT :v + 1");
      select.Params()[0]->SetDataType(dtInteger);
      select.Params()[0]->SetParamType(pdInput);
      select.Params()[0]->SetValue(Variant(41));
      // Prepare, Execute and Unprepare each give their own event carrying the parameter text;
      // Close adds no line of its own.
      select.FRequestResultset = true;
      select.Prepare();
      select.Execute();
      select.Close();
      select.Unprepare();
    }
    c.Disconnect();
  }
  // Blocks until Finished holds, then returns every line received so far.
  const auto lines = receiver.WaitFor(Finished);
  // A null Rows marks the startup and appfinished lines, which are not paired events and skip the
  // per-event checks.
  struct Expected {
    const char* Kind;
    const char* Description;
    const char* Rows;
    bool Failed;
  } expected[] = {
      {"startup", "DadoReride monitoring is started", nullptr, false},
      {"connect", "Connect: vl_native@127.0.0.1", "0", false},
      {"execute", "SQL Execute: CREATE TEMPORARY TABLE mon_t (s VARCHAR(10), n INT, b BLOB)\r\n", "0", false},
      {"execute",
       "SQL Execute: INSERT INTO mon_t VALUES (?, ?, ?)\r\n:p(String[3],IN)='abc' \r\n:q(Integer)=<NULL> \r\n"
       ":b(Blob)=<BLOB:5>",
       "1", false},
      {"execute", "SQL Execute: SELECT * FROM mon_missing\r\n", "0", true},
      {"begin_trans", "Start: ", "0", false},
      {"savepoint", "Savepoint sp1 ", "0", false},
      {"execute", "SQL Execute: DELETE FROM mon_t\r\n", "1", false},
      {"savepoint", "Rollback to savepoint sp1 ", "0", false},
      {"savepoint", "Release savepoint sp1 ", "0", false},
      {"commit", "Commit: ", "0", false},
      {"prepare", "SQL Prepare: SELECT ? + 1\r\n:v(Integer,IN)=41", "0", false},
      {"execute", "SQL Execute: SELECT ? + 1\r\n:v(Integer,IN)=41", "0", false},
      {"unprepare", "SQL Unprepare: SELECT ? + 1\r\n:v(Integer,IN)=41", "0", false},
      {"disconnect", "Disconnect: vl_native@127.0.0.1", "0", false},
      {"appfinished", "DadoReride monitoring is finished", nullptr, false},
  };
  // On a count mismatch the kinds that did arrive are printed, so a missing or extra event is easy
  // to spot.
  ASSERT_EQ(lines.size(), std::size(expected)) << ::testing::PrintToString(Kinds(lines));
  std::set<std::string> ids;
  // The connect line's object is the identifier every later event refers back to; it must begin
  // with the class name and " ($".
  const std::string connection = JsonField(lines[1], "object");
  EXPECT_EQ(connection.rfind("TMySQLConnection ($", 0), 0u) << connection;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const std::string& line = lines[i];
    EXPECT_EQ(JsonField(line, "kind"), expected[i].Kind) << line;
    EXPECT_EQ(JsonField(line, "description"), expected[i].Description) << line;
    if (!expected[i].Rows) continue;
    EXPECT_EQ(JsonField(line, "paired"), "true") << line;
    // Each paired event must carry an identifier not seen before in the session.
    EXPECT_TRUE(ids.insert(JsonField(line, "id")).second) << line;
    EXPECT_EQ(JsonField(line, "rows"), expected[i].Rows) << line;
    EXPECT_EQ(JsonField(line, "failed"), expected[i].Failed ? "true" : "false") << line;
    const std::string kind = expected[i].Kind;
    // A statement's and a transaction's parent is the connection.
    if (kind != "connect" && kind != "disconnect") {
      EXPECT_EQ(JsonField(line, "parent"), connection) << line;
    } else {
      // Connect and disconnect are events of the connection itself, so it appears as their object
      // rather than their parent.
      EXPECT_EQ(JsonField(line, "object"), connection) << line;
    }
  }
  // The connect event's sql field holds the login details, one per line.
  EXPECT_EQ(JsonField(lines[1], "sql"), "Username=vl_native\r\nServer=127.0.0.1");
  // Besides the description text, parameters are also sent as structured JSON objects.
  EXPECT_NE(lines[3].find(R"({"name":"p","type":"String[3]","dir":"IN","value":"'abc'"})"), std::string::npos);
  EXPECT_NE(JsonField(lines[4], "error").find("mon_missing"), std::string::npos) << lines[4];
  // A failed statement's object is the command that ran it, while its parent stays the connection.
  EXPECT_EQ(JsonField(lines[4], "object").rfind("TMySQLCommand ($", 0), 0u) << lines[4];
}

TEST(MyMonitor, AFailedConnectEndsItsOwnEventWithTheServersError) {
  VL_REQUIRE_TEST_SERVER();
  TMonitorReceiver receiver;
  ASSERT_NE(receiver.Port(), 0);
  {
    TTracing tracing(receiver);
    TMySQLConnection c;
    // A wrong password makes the server refuse the login during Connect.
    Configure(c, u"not the password");
    EXPECT_THROW(c.Connect(String()), EMyError);
  }
  const auto lines = receiver.WaitFor(Finished);
  // No disconnect: closing the half-open handle is part of the connect.
  ASSERT_EQ(Kinds(lines), (std::vector<std::string>{"startup", "connect", "appfinished"}));
  // The refused connect is still closed as a paired event, carrying the server's message as its
  // error.
  EXPECT_EQ(JsonField(lines[1], "paired"), "true");
  EXPECT_EQ(JsonField(lines[1], "failed"), "true");
  EXPECT_NE(JsonField(lines[1], "error").find("Access denied"), std::string::npos) << lines[1];
}

// A statement refused before it reaches a server still ends its own event.
TEST(MyMonitor, AStatementOnAClosedConnectionEndsAsFailed) {
  VL_REQUIRE_TEST_SERVER();
  TMonitorReceiver receiver;
  ASSERT_NE(receiver.Port(), 0);
  {
    TTracing tracing(receiver);
    TMySQLConnection c;
    Configure(c);
    c.Connect(String());
    c.Disconnect();
    // After Disconnect the statement is refused by the client, and Exec returns false.
    EXPECT_FALSE(Exec(c, u"SELECT 1"));
  }
  const auto lines = receiver.WaitFor(Finished);
  ASSERT_EQ(Kinds(lines), (std::vector<std::string>{"startup", "connect", "disconnect", "execute", "appfinished"}));
  EXPECT_EQ(JsonField(lines[3], "paired"), "true");
  EXPECT_EQ(JsonField(lines[3], "failed"), "true");
  EXPECT_EQ(JsonField(lines[3], "error"), "MySQL server has gone away");
}

// Which kinds a fixed piece of work shows under each set of trace flags.
TEST(MyMonitor, TraceFlagsChooseWhatIsSent) {
  VL_REQUIRE_TEST_SERVER();
  // Kinds is a multiset because one run can produce the same kind more than once.
  struct Case {
    const char* Name;
    TDATraceFlags Flags;
    std::multiset<std::string> Kinds;  // besides startup and appfinished
  } cases[] = {
      {"connect", {tfConnect}, {"connect", "disconnect"}},
      // The failed statement's start waits for an error end that is not sent.
      {"execute", {tfQExecute}, {"execute"}},
      {"error alone", {tfError}, {"misc"}},
      {"transactions", {tfTransact}, {"begin_trans", "commit"}},
      {"destruction", {tfObjDestroy}, {"obj_destroy", "obj_destroy", "obj_destroy", "obj_destroy"}},
      {"defaults", DefaultTraceFlags, {"connect", "execute", "execute", "begin_trans", "commit", "disconnect"}},
  };
  // Each case gets a fresh receiver and monitor, so lines from one case never mix with the next.
  for (const Case& test : cases) {
    TMonitorReceiver receiver;
    ASSERT_NE(receiver.Port(), 0);
    {
      TTracing tracing(receiver, test.Flags);
      // The same work in every case: a connect, a good select, a transaction around a failing
      // select, a commit and a disconnect.
      TMySQLConnection c;
      Configure(c);
      c.Connect(String());
      EXPECT_TRUE(Exec(c, u"SELECT 1"));
      c.GetInternalTransaction()->StartTransaction();
      EXPECT_FALSE(Exec(c, u"SELECT * FROM mon_flags_missing"));
      c.GetInternalTransaction()->Commit();
      c.Disconnect();
    }
    const auto lines = receiver.WaitFor(Finished);
    std::multiset<std::string> kinds;
    for (const std::string& kind : Kinds(lines))
      if (kind != "startup" && kind != "appfinished") kinds.insert(kind);
    EXPECT_EQ(kinds, test.Kinds) << test.Name << ": " << ::testing::PrintToString(Kinds(lines));
  }
}

TEST(MyMonitor, TheConnectionThatBreaksAStatementIsNotTraced) {
  VL_REQUIRE_TEST_SERVER();
  TMonitorReceiver receiver;
  ASSERT_NE(receiver.Port(), 0);
  {
    TTracing tracing(receiver);
    TMySQLConnection c;
    Configure(c);
    c.Connect(String());
    TMySQLCommand sleep;
    sleep.SetConnection(&c);
    sleep.SetSQL(u"SELECT SLEEP(10)");
    // Execute blocks inside SLEEP(10); after 300 ms this thread breaks it from outside through the
    // same command object.
    std::thread breaker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      sleep.BreakExec();
    });
    // Whether the broken statement throws or returns is not checked; only the traced lines matter.
    try {
      sleep.Execute();
    } catch (const EMyError&) {
    }
    // Joined before Close, so the breaker has stopped using the command before it is closed.
    breaker.join();
    sleep.Close();
  }
  const auto lines = receiver.WaitFor(Finished);
  // The connection and the statement; the KILL QUERY connection is silent.
  EXPECT_EQ(Kinds(lines), (std::vector<std::string>{"startup", "connect", "execute", "disconnect", "appfinished"}));
}

// ---------------------------------------------------------------- record sets

std::size_t CountRows(TMySQLRecordSet& Rs) {
  // The first fetch comes before the EOF check, so an empty set counts 0 and three rows count 3.
  std::size_t n = 0;
  std::unique_ptr<std::uint8_t[]> rec(Rs.AllocRecBuf());
  Rs.SetToBegin();
  for (Rs.GetNextRecord(rec.get()); !Rs.GetEOF(); Rs.GetNextRecord(rec.get())) ++n;
  return n;
}

void NewRecordSet(TMySQLRecordSet& Rs, TMySQLConnection& C, const String& Sql, bool FetchAll) {
  // FetchAll true reads every row at open; false fetches on demand, in batches of the record set's
  // fetch-row size.
  Rs.SetConnection(&C);
  Rs.SetSQL(Sql);
  Rs.SetProp(prFetchAll, FetchAll);
}

// A record set is described to the monitor as a data set, its connection the
// parent: its prepare, each open's execute and its unprepare are its own
// events, not told again by its command, and a failed open ends its own
// event. Fetched on demand, its prepared statement lives on an additional
// connection that is not traced; the parent stays the connection it was
// given.
TEST(MyMonitor, ARecordSetIsTracedAsADataSet) {
  VL_REQUIRE_TEST_SERVER();
  TMonitorReceiver receiver;
  ASSERT_NE(receiver.Port(), 0);
  {
    TTracing tracing(receiver);
    TMySQLConnection c;
    Configure(c);
    c.Connect(String());
    // Held in a unique_ptr so reset destroys this record set before the on-demand part begins.
    auto text = std::make_unique<TMySQLRecordSet>();
    NewRecordSet(*text, c, u"SELECT seq FROM seq_1_to_3 WHERE seq >= :low", true);
    text->Command()->Params()[0]->SetDataType(dtInteger);
    text->Command()->Params()[0]->SetParamType(pdInput);
    // With :low = 2 over the sequence 1 to 3, rows 2 and 3 remain, hence two counted rows.
    text->Command()->Params()[0]->SetValue(Variant(2));
    text->Open();
    EXPECT_EQ(CountRows(*text), 2u);
    text->Close();
    text.reset();
    {
      TMySQLRecordSet onDemand;
      NewRecordSet(onDemand, c, u"SELECT seq FROM seq_1_to_100", false);
      // One hundred rows fetched ten at a time, over an additional connection.
      onDemand.SetProp(prFetchRows, 10);
      onDemand.Prepare();
      // Two opens of one prepared record set give two execute events between a single prepare and
      // unprepare.
      for (int open = 0; open < 2; ++open) {
        onDemand.Open();
        EXPECT_NE(onDemand.Command()->Connection(), &c);
        EXPECT_EQ(CountRows(onDemand), 100u);
        onDemand.Close();
      }
      onDemand.UnPrepare();
    }
    TMySQLRecordSet missing;
    NewRecordSet(missing, c, u"SELECT * FROM mon_rs_missing", true);
    // The failed open throws here and ends its own execute event as failed.
    EXPECT_THROW(missing.Open(), EMyError);
    c.Disconnect();
  }
  const auto lines = receiver.WaitFor(Finished);
  struct Expected {
    const char* Kind;
    const char* Description;
    const char* Rows;
    bool Failed;
  } expected[] = {
      {"startup", "DadoReride monitoring is started", nullptr, false},
      {"connect", "Connect: vl_native@127.0.0.1", nullptr, false},
      {"execute", "SQL Execute: SELECT seq FROM seq_1_to_3 WHERE seq >= ?\r\n:low(Integer,IN)=2", "0", false},
      {"prepare", "SQL Prepare: SELECT seq FROM seq_1_to_100\r\n", "0", false},
      {"execute", "SQL Execute: SELECT seq FROM seq_1_to_100\r\n", nullptr, false},
      {"execute", "SQL Execute: SELECT seq FROM seq_1_to_100\r\n", nullptr, false},
      {"unprepare", "SQL Unprepare: SELECT seq FROM seq_1_to_100\r\n", "0", false},
      {"execute", "SQL Execute: SELECT * FROM mon_rs_missing\r\n", nullptr, true},
      {"disconnect", "Disconnect: vl_native@127.0.0.1", nullptr, false},
      {"appfinished", "DadoReride monitoring is finished", nullptr, false},
  };
  ASSERT_EQ(lines.size(), std::size(expected)) << ::testing::PrintToString(Kinds(lines));
  const std::string connection = JsonField(lines[1], "object");
  std::set<std::string> ids, dataSets;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const std::string& line = lines[i];
    const std::string kind = expected[i].Kind;
    EXPECT_EQ(JsonField(line, "kind"), kind) << line;
    EXPECT_EQ(JsonField(line, "description"), expected[i].Description) << line;
    // Row counts are checked only where the expected value is not null.
    if (expected[i].Rows) {
      EXPECT_EQ(JsonField(line, "rows"), expected[i].Rows) << line;
    }
    if (kind == "startup" || kind == "appfinished") continue;
    EXPECT_EQ(JsonField(line, "paired"), "true") << line;
    EXPECT_TRUE(ids.insert(JsonField(line, "id")).second) << line;
    EXPECT_EQ(JsonField(line, "failed"), expected[i].Failed ? "true" : "false") << line;
    if (kind == "connect" || kind == "disconnect") continue;
    // Every statement is the data set's, none its command's.
    EXPECT_EQ(JsonField(line, "object_type"), "4") << line;
    EXPECT_EQ(JsonField(line, "object").rfind("TMySQLRecordSet ($", 0), 0u) << line;
    EXPECT_EQ(JsonField(line, "parent"), connection) << line;
    dataSets.insert(JsonField(line, "object"));
  }
  // Three distinct record sets sent statements: the parameterised one, the on-demand one and the
  // failing one.
  EXPECT_EQ(dataSets.size(), 3u);
  // The eighth line is the failed open, and its error names the missing table.
  EXPECT_NE(JsonField(lines[7], "error").find("mon_rs_missing"), std::string::npos) << lines[7];
}

// A record set's destruction is told as a data set's, then its command's.
TEST(MyMonitor, ARecordSetsDestructionIsADataSets) {
  TMonitorReceiver receiver;
  ASSERT_NE(receiver.Port(), 0);
  {
    TTracing tracing(receiver, {tfObjDestroy});
    // Only construction and destruction: with tfObjDestroy alone no server is needed, so this test
    // does not require one.
    TMySQLRecordSet rs;
  }
  const auto lines = receiver.WaitFor(Finished);
  // Two destruction events arrive: the record set's first, then its command's.
  ASSERT_EQ(Kinds(lines), (std::vector<std::string>{"startup", "obj_destroy", "obj_destroy", "appfinished"}));
  EXPECT_EQ(JsonField(lines[1], "object_type"), "4") << lines[1];
  EXPECT_EQ(JsonField(lines[1], "description").rfind("Object destroyed: TMySQLRecordSet ($", 0), 0u) << lines[1];
  EXPECT_EQ(JsonField(lines[2], "object_type"), "3") << lines[2];
}

// Eight threads, each with its own connection: every start has its end under
// one identifier, and each error ends its own thread's statement.
TEST(MyMonitor, EightConnectionsOnEightThreadsKeepTheirIdsApart) {
  VL_REQUIRE_TEST_SERVER();
  TMonitorReceiver receiver;
  ASSERT_NE(receiver.Port(), 0);
  // Statements with i % 3 == 0 fail: i = 0, 3, 6 and 9, so four failures, which equals kStatements
  // / 3.
  constexpr int kThreads = 8, kStatements = 12;
  {
    TTracing tracing(receiver);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread owns its connection; t is captured by value so every thread keeps its own
      // index.
      threads.emplace_back([t] {
        TMySQLConnection c;
        Configure(c);
        c.Connect(String());
        for (int i = 0; i < kStatements; ++i) {
          const std::string tag = "t" + std::to_string(t) + "_" + std::to_string(i);
          // The tag makes each missing table name unique, so an error can be matched to the very
          // statement that caused it.
          Exec(c, S(i % 3 == 0 ? "SELECT * FROM missing_" + tag : "SELECT '" + tag + "'"));
        }
        c.Disconnect();
      });
    }
    for (auto& th : threads) th.join();
  }
  const auto lines = receiver.WaitFor(Finished);
  ASSERT_TRUE(Finished(lines));
  // Counted per connection identifier: an execute's parent, and a connect's or disconnect's
  // object.
  std::map<std::string, int> executes, failures, connects;
  std::set<std::string> ids;
  for (const std::string& line : lines) {
    const std::string kind = JsonField(line, "kind");
    if (kind != "execute" && kind != "connect" && kind != "disconnect") continue;
    EXPECT_EQ(JsonField(line, "paired"), "true") << line;
    EXPECT_TRUE(ids.insert(JsonField(line, "id")).second) << line;
    if (kind != "execute") {
      ++connects[JsonField(line, "object")];
      continue;
    }
    ++executes[JsonField(line, "parent")];
    if (JsonField(line, "failed") == "true") {
      ++failures[JsonField(line, "parent")];
      const std::string sql = JsonField(line, "sql");
      // Takes the text from "missing_" to the end, e.g. missing_t3_6, which that statement's error
      // must contain.
      const std::string table = sql.substr(sql.find("missing_"));
      EXPECT_NE(JsonField(line, "error").find(table), std::string::npos) << line;
    }
  }
  // Exactly one parent per thread, so no statement was filed under another thread's connection.
  ASSERT_EQ(executes.size(), std::size_t(kThreads));
  for (const auto& [connection, count] : executes) {
    EXPECT_EQ(count, kStatements) << connection;
    EXPECT_EQ(failures[connection], kStatements / 3) << connection;
    // Two per connection: its connect and its disconnect.
    EXPECT_EQ(connects[connection], 2) << connection;
  }
}

}  // namespace
}  // namespace vl::test
