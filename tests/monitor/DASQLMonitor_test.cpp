// The monitor component: parameter texts, descriptions and suffixes, object
// identities, and sessions on the test server traced into versalume-monitor
// (connect, execute, error, disconnect; eight threads at once).
#include "monitor/DASQLMonitor.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "monitor/MonitorReceiver.h"
#include "mysql/protocol/SessionHelpers.h"
#include "platform/BobJenkinsHash.h"

namespace vl {
namespace {

using test::JsonField;
using test::TMonitorReceiver;

TEST(DASQLMonitor, ParameterTexts) {
  struct Case {
    const char* Name;
    TMonitorParamDesc Param;
    TMsgSQLParam Expected;
  } cases[] = {
      {"string", {u"p", u"String", pdInput, psValue, Variant(u"abc")}, {u"p", u"String[3]", u"IN", u"'abc'"}},
      {"null string", {u"p", u"String", pdInput, psValue, Variant::Null()}, {u"p", u"String", u"IN", u"<NULL>"}},
      {"integer", {u"n", u"Integer", pdOutput, psValue, Variant(42)}, {u"n", u"Integer", u"OUT", u"42"}},
      {"bytes", {u"b", u"Bytes", pdInputOutput, psValue, Variant(Bytes(5))}, {u"b", u"Bytes", u"IN/OUT", u"<BLOB:5>"}},
      {"large object", {u"m", u"Memo", pdInput, psLargeObject, Variant(), 1234}, {u"m", u"Memo", u"IN", u"<BLOB:1234>"}},
      {"array", {u"a", u"Integer", pdInput, psArray, Variant(), 7}, {u"a", u"Integer", u"IN", u"<ARRAY[7]>"}},
      {"cursor", {u"c", u"Cursor", pdResult, psCursor, Variant(), 0}, {u"c", u"Cursor", u"RESULT", u"<CURSOR>"}},
      {"date", {u"d", u"Date", pdInput, psValue, Variant(DateTime{45000})}, {u"d", u"Date", u"IN", u"2023-03-15"}},
      {"date-time", {u"t", u"DateTime", pdUnknown, psValue, Variant(DateTime{45000.75})},
       {u"t", u"DateTime", u"", u"2023-03-15 18:00:00"}},
      {"before the origin", {u"t", u"DateTime", pdUnknown, psValue, Variant(DateTime{-1.25})},
       {u"t", u"DateTime", u"", u"1899-12-29 06:00:00"}},
      {"no value", {u"e", u"", pdUnknown, psValue, Variant(), 0}, {u"e", u"", u"", u""}},
  };
  for (const Case& c : cases) EXPECT_EQ(MonitorParams({c.Param}).front(), c.Expected) << c.Name;
  const String text = MonitorParamsText(MonitorParams({cases[0].Param, cases[2].Param, cases[10].Param}));
  // Each parameter except the last ends with a space before the CRLF, and one whose type,
  // direction and value are all empty renders as just ":e()" with no "=" part.
  EXPECT_EQ(text, u":p(String[3],IN)='abc' \r\n:n(Integer,OUT)=42 \r\n:e()");
  EXPECT_EQ(MonitorParamsText({}), u"");
}

TEST(DASQLMonitor, ObjectIdentities) {
  // A named object's identity is a hash, so the expected value is rebuilt by hand from the pointer
  // and the name.
  const TMonitoredObject named{reinterpret_cast<const void*>(0x12AB), u"Conn1", u"TMySQLConnection", mkConnection};
  const String key = u"000012ABConn1";
  Bytes utf16;
  // Builds UTF-16LE bytes of the key: the pointer as eight uppercase hex digits followed by the
  // name, low byte of each character first, hashed with seed 0.
  for (char16_t c : key) utf16.insert(utf16.end(), {std::uint8_t(c), std::uint8_t(c >> 8)});
  EXPECT_EQ(static_cast<std::uint32_t>(MonitorObjectID(named)), BobJenkinsHash(utf16, 0));
  EXPECT_EQ(MonitorObjectName(named), u"Conn1");

  const TMonitoredObject unnamed{reinterpret_cast<const void*>(0x12AB), u"", u"TMySQLCommand", mkCommand};
  // Without a name, the identity is the pointer value itself, and the display name is the type
  // name followed by the pointer as "$" and eight hex digits.
  EXPECT_EQ(MonitorObjectID(unnamed), 0x12AB);
  EXPECT_EQ(MonitorObjectName(unnamed), u"TMySQLCommand ($000012AB)");
  EXPECT_EQ(MonitorObjectType(mkDataSet), OT_DATAREADER);
  EXPECT_EQ(MonitorObjectType(mkPool), OT_CONNPOOL);
}

// What OnSQL received, in order.
struct TSink {
  // Each text with its flag, in the order OnSQL delivered them.
  std::vector<std::pair<String, TDATraceFlag>> Texts;
  void Attach(TCustomDASQLMonitor& Monitor) {
    // The lambda captures this, so the sink must outlive every call the monitor can make to OnSQL.
    Monitor.OnSQL = [this](const TMonitoredObject*, const String& Text, TDATraceFlag Flag) {
      Texts.emplace_back(Text, Flag);
    };
  }
};

TEST(DASQLMonitor, CallbackTextsWithAndWithoutTheHandleSuffix) {
  const TMonitoredObject conn{reinterpret_cast<const void*>(0x10), u"", u"TMySQLConnection", mkConnection};
  const TMonitoredObject cmd{reinterpret_cast<const void*>(0x20), u"", u"TMySQLCommand", mkCommand, &conn};
  const std::vector<TMonitorParamDesc> params{{u"p", u"String", pdInput, psValue, Variant(u"abc")}};
  TCustomDASQLMonitor monitor;
  // moCustom is the option that routes the texts to OnSQL.
  monitor.SetOptions({moCustom});
  TDATraceFlags flags = DefaultTraceFlags;
  // Pool and object-destroyed events are outside DefaultTraceFlags, so they are added here or
  // their expected lines would not arrive.
  flags.Include(tfPool);
  flags.Include(tfObjDestroy);
  monitor.SetTraceFlags(flags);
  TSink sink;
  sink.Attach(monitor);
  // One id is passed by reference through every call, so a start call and its end call share the
  // identifier it holds.
  std::uint32_t id = 0;

  // The monitor is still inactive, so this call leaves no text; the expected list holds only one
  // parameterised execute.
  TCustomDASQLMonitor::SQLExecute(cmd, u"SELECT :p", params, 0, true, id);  // not active yet
  monitor.SetActive(true);
  // With tfParams set, the parameter text follows the SQL after a CRLF.
  TCustomDASQLMonitor::SQLExecute(cmd, u"SELECT :p", params, 0, true, id);
  // A call with false ends the event, and end calls add nothing to OnSQL, so no second execute
  // line appears.
  TCustomDASQLMonitor::SQLExecute(cmd, u"SELECT :p", params, 1, false, id);  // ends send no text
  TCustomDASQLMonitor::DBConnect(conn, u"root", u"db1", true, id);
  TCustomDASQLMonitor::TRCommit(conn, u"root", u"db1", std::nullopt, true, id);
  // The expected savepoint text keeps a trailing space.
  TCustomDASQLMonitor::TRSavepoint(conn, u"s1", true, id);
  // The count 3 is rendered as "Pool has 3 connection(s)" after the message and a full stop.
  TCustomDASQLMonitor::PoolMessage(conn, u"Connection taken", 3, std::nullopt);
  // The destroyed object is unnamed, so its text uses the "type ($handle)" form.
  TCustomDASQLMonitor::ObjectDestroyed(cmd);
  TCustomDASQLMonitor::DBError(conn, u"boom");
  // Dropping tfParams removes the parameter line from the next execute, and dropping tfConnect
  // silences the next DBConnect completely.
  flags.Exclude(tfParams);
  flags.Exclude(tfConnect);
  monitor.SetTraceFlags(flags);
  TCustomDASQLMonitor::SQLExecute(cmd, u"SELECT :p", params, 0, true, id);
  TCustomDASQLMonitor::DBConnect(conn, u"root", u"db1", true, id);  // not traced
  // moHandled adds a bracketed list of the object and its parent, each as its display name
  // followed by "$" and its handle, separated by "; ".
  monitor.SetOptions({moCustom, moHandled});
  TCustomDASQLMonitor::SQLPrepare(cmd, u"SELECT 1", {}, true, id);

  const std::vector<std::pair<String, TDATraceFlag>> expected{
      {u"SQL Execute: SELECT :p\r\n:p(String[3],IN)='abc'", tfQExecute},
      {u"Connect: root@db1", tfConnect},
      {u"Commit: root@db1", tfTransact},
      {u"Savepoint s1 ", tfTransact},
      {u"Connection taken. Pool has 3 connection(s)", tfPool},
      {u"Object destroyed: TMySQLCommand ($00000020)", tfObjDestroy},
      {u"Error: boom", tfError},
      {u"SQL Execute: SELECT :p", tfQExecute},
      {u"SQL Prepare [TMySQLCommand ($00000020)$00000020; TMySQLConnection ($00000010)$00000010] : SELECT 1",
       tfQPrepare},
  };
  EXPECT_EQ(sink.Texts, expected);
}

TEST(DASQLMonitor, TheDebugHookGetsBeforeCallsOfStatementsWhenNoMonitorIsActive) {
  std::vector<String> seen;
  // The hook is global and captures seen by reference, so it is reset below before seen goes out
  // of scope and before any later test could reach it.
  ShowDebugFormProc = [&seen](const TMonitoredObject&, const String& SQL, const std::vector<TMsgSQLParam>&,
                              const String& Caption) { seen.push_back(Caption + u": " + SQL); };
  const TMonitoredObject cmd{nullptr, u"Q", u"TMySQLCommand", mkCommand};
  std::uint32_t id = 0;
  // Only calls with true reach the hook; the execute end with false does not, so two captions are
  // expected.
  TCustomDASQLMonitor::SQLPrepare(cmd, u"a", {}, true, id);
  TCustomDASQLMonitor::SQLExecute(cmd, u"b", {}, 0, false, id);
  TCustomDASQLMonitor::SQLUnprepare(cmd, u"c", {}, true, id);
  ShowDebugFormProc = nullptr;
  EXPECT_EQ(seen, (std::vector<String>{u"SQL Prepare: a", u"SQL Unprepare: c"}));
}

// ---- Sessions traced into versalume-monitor ----

// The component on, sending to Receiver; off (finish message) when destroyed.
class TTracing {
 public:
  explicit TTracing(const TMonitorReceiver& Receiver) {
    // moDBMonitor sends the events over TCP to the receiver's port instead of to OnSQL.
    FMonitor.SetOptions({moDBMonitor});
    FMonitor.DBMonitorOptions.Host = u"127.0.0.1";
    FMonitor.DBMonitorOptions.Port = Receiver.Port();
    // A short reconnect time-out keeps a failed first connect from holding back the session's
    // messages for long.
    FMonitor.DBMonitorOptions.ReconnectTimeout = 200;
    FMonitor.SetActive(true);
  }

 private:
  TCustomDASQLMonitor FMonitor;
};

// A bare session traced by hand, the way versalume-sql traces its own.
struct TTracedSession {
  TMySqlSession Session;
  // Obj points at Session and carries a name, so its identity is the hash of that address and
  // name.
  TMonitoredObject Obj;
  // The server address doubles as the "@" part of the connect text, so the expected lines show the
  // user at the host.
  String User = S(test::Env("VL_MYSQL_USER")), Server = S(test::Env("VL_MYSQL_HOST"));

  explicit TTracedSession(String Name) : Obj{&Session, std::move(Name), u"TMySqlSession", mkConnection} {}

  void Connect() {
    std::uint32_t id = 0;
    // The real connect is bracketed by a start call and an end call sharing id, which the receiver
    // reports as one paired line.
    TCustomDASQLMonitor::DBConnect(Obj, User, Server, true, id);
    Session.protocolType = MYSQL_PROTOCOL_TCP;
    Session.Connect(Server, User, S(test::Env("VL_MYSQL_PASSWORD")), u"test", std::stoi(test::Env("VL_MYSQL_PORT")),
                    u"", 0);
    TCustomDASQLMonitor::DBConnect(Obj, User, Server, false, id);
  }
  // Returns false when the server refuses the statement; that event is then ended through DBError,
  // not through a second SQLExecute.
  bool Execute(const std::string& SQL) {
    std::uint32_t id = 0;
    TCustomDASQLMonitor::SQLExecute(Obj, S(SQL), {}, 0, true, id);
    try {
      const auto results = test::RunAll(Session, SQL);
      // The affected-row count of the last result of the run is what the end message reports as
      // rows.
      TCustomDASQLMonitor::SQLExecute(Obj, S(SQL), {}, static_cast<std::int32_t>(results.back().AffectedRows),
                                      false, id);
      return true;
    } catch (const EMySqlException& e) {
      // The status is reset so the same session can take the next statement after the error.
      Session.status = msReady;
      TCustomDASQLMonitor::DBError(Obj, e.Message());
      return false;
    }
  }
  void Disconnect() {
    std::uint32_t id = 0;
    TCustomDASQLMonitor::DBDisconnect(Obj, User, Server, true, id);
    Session.Close();
    TCustomDASQLMonitor::DBDisconnect(Obj, User, Server, false, id);
  }
};

// The receiver's stop condition: the last line received is the finish message sent when tracing is
// turned off.
bool Finished(const std::vector<std::string>& Lines) {
  return !Lines.empty() && JsonField(Lines.back(), "kind") == "appfinished";
}

TEST(DASQLMonitor, ASessionsConnectExecuteErrorAndDisconnectArriveInOrder) {
  VL_REQUIRE_TEST_SERVER();
  TMonitorReceiver receiver;
  ASSERT_NE(receiver.Port(), 0);
  {
    TTracing tracing(receiver);
    TTracedSession s(u"Conn1");
    s.Connect();
    EXPECT_TRUE(s.Execute("CREATE TEMPORARY TABLE t (a INT)"));
    EXPECT_TRUE(s.Execute("INSERT INTO t VALUES (1), (2)"));
    EXPECT_FALSE(s.Execute("SELECT * FROM no_such_table"));
    std::uint32_t id = 0;
    const std::vector<TMonitorParamDesc> params{{u"p", u"String", pdInput, psValue, Variant(u"abc")},
                                                {u"q", u"Integer", pdInput, psValue, Variant::Null()}};
    TCustomDASQLMonitor::SQLExecute(s.Obj, u"SELECT :p, :q", params, 0, true, id);
    TCustomDASQLMonitor::SQLExecute(s.Obj, u"SELECT :p, :q", params, 1, false, id);
    s.Disconnect();
  }
  const auto lines = receiver.WaitFor(Finished);
  // Eight lines: startup, connect, four executes, disconnect and finish, since each start and end
  // pair arrives merged into a single line.
  ASSERT_EQ(lines.size(), 8u);
  struct Expected {
    const char* Kind;
    const char* Description;
    const char* Failed;
  } expected[] = {
      {"startup", "DadoReride monitoring is started", nullptr},
      {"connect", "Connect: vl_native@127.0.0.1", "false"},
      {"execute", "SQL Execute: CREATE TEMPORARY TABLE t (a INT)\r\n", "false"},
      {"execute", "SQL Execute: INSERT INTO t VALUES (1), (2)\r\n", "false"},
      {"execute", "SQL Execute: SELECT * FROM no_such_table\r\n", "true"},
      {"execute", "SQL Execute: SELECT :p, :q\r\n:p(String[3],IN)='abc' \r\n:q(Integer,IN)=<NULL>", "false"},
      {"disconnect", "Disconnect: vl_native@127.0.0.1", "false"},
      {"appfinished", "DadoReride monitoring is finished", nullptr},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const std::string& line = lines[i];
    EXPECT_EQ(JsonField(line, "kind"), expected[i].Kind) << line;
    EXPECT_EQ(JsonField(line, "description"), expected[i].Description) << line;
    // Startup and finish carry no failed entry, so they skip the paired, failed and object checks.
    if (expected[i].Failed) {
      EXPECT_EQ(JsonField(line, "paired"), "true") << line;
      EXPECT_EQ(JsonField(line, "failed"), expected[i].Failed) << line;
      EXPECT_EQ(JsonField(line, "object"), "Conn1") << line;
    }
  }
  // The connect line's sql field holds the user and server, one per line.
  EXPECT_EQ(JsonField(lines[1], "sql"), "Username=vl_native\r\nServer=127.0.0.1");
  // Two rows come from the INSERT's affected-row count reported at its end.
  EXPECT_EQ(JsonField(lines[3], "rows"), "2");
  EXPECT_NE(JsonField(lines[4], "error").find("no_such_table"), std::string::npos) << lines[4];
  // Each parameter is sent as a JSON object with name, type, direction and value.
  EXPECT_NE(lines[5].find(R"({"name":"p","type":"String[3]","dir":"IN","value":"'abc'"})"), std::string::npos);
}

TEST(DASQLMonitor, EightSessionsOnEightThreadsKeepTheirIdsApart) {
  VL_REQUIRE_TEST_SERVER();
  TMonitorReceiver receiver;
  ASSERT_NE(receiver.Port(), 0);
  // Statements with i % 3 == 0 (0, 3, 6 and 9) name a missing table, so each thread expects 12 / 3
  // = 4 failures.
  constexpr int kThreads = 8, kStatements = 12;
  {
    TTracing tracing(receiver);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Each thread has its own session and name, so executes and failures are counted per
        // object name.
        TTracedSession s(S("Conn" + std::to_string(t)));
        s.Connect();
        for (int i = 0; i < kStatements; ++i) {
          const std::string tag = "t" + std::to_string(t) + "_" + std::to_string(i);
          s.Execute(i % 3 == 0 ? "SELECT * FROM missing_" + tag : "SELECT '" + tag + "'");
        }
        s.Disconnect();
      });
    }
    for (auto& th : threads) th.join();
  }
  const auto lines = receiver.WaitFor(Finished);
  ASSERT_TRUE(Finished(lines));
  std::map<std::string, int> executes, failures;
  std::map<std::string, std::string> ids;
  for (const std::string& line : lines) {
    const std::string kind = JsonField(line, "kind");
    // Only these three kinds come as start and end pairs with an id.
    if (kind != "execute" && kind != "connect" && kind != "disconnect") continue;
    EXPECT_EQ(JsonField(line, "paired"), "true") << line;
    // A second line with the same id makes emplace return false, which fails the check.
    EXPECT_TRUE(ids.emplace(JsonField(line, "id"), line).second) << line;
    if (kind != "execute") continue;
    ++executes[JsonField(line, "object")];
    if (JsonField(line, "failed") == "true") {
      ++failures[JsonField(line, "object")];
      // The error ends this thread's own statement: the same table in both.
      const std::string sql = JsonField(line, "sql");
      // The table name is cut from the thread's own SQL, from "missing_" to the end.
      const std::string table = sql.substr(sql.find("missing_"));
      EXPECT_NE(JsonField(line, "error").find(table), std::string::npos) << line;
    }
  }
  // One map entry per thread shows that no thread's executes went missing or were attributed to
  // another object.
  ASSERT_EQ(executes.size(), std::size_t(kThreads));
  for (const auto& [object, count] : executes) {
    EXPECT_EQ(count, kStatements) << object;
    EXPECT_EQ(failures[object], kStatements / 3) << object;
  }
}

}  // namespace
}  // namespace vl
