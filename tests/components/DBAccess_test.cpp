// The connection component against the real server: connecting with login
// handling, pooling, disconnected mode, and local failover after
// "KILL CONNECTION" from a second session during an open, a refresh, an
// execute and an apply: the operation runs again on a new session, without
// a lost or doubled row, or the error is raised and the component
// disconnects where a re-run would not be safe. A script run through a data
// set.
#include <gtest/gtest.h>

#include "mysql/protocol/MySqlErrorsRud.h"
#include "mysql/services/MyScriptProcessorRud.h"
#include "tests/components/ComponentFixture.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

// Sleeps a second before its rows come, long enough to be killed.
constexpr char16_t kSlowQuery[] = u"SELECT SLEEP(1) AS s, 'a' AS v UNION ALL SELECT 0, 'b'";

void ExpectSlowQueryRows(TCustomDADataSet& ds) {
  ASSERT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ValueAt(ds, 0, u"v").AsString(), u"a");
  EXPECT_EQ(ValueAt(ds, 1, u"V").AsString(), u"b");
}

TEST_F(ComponentTest, LoginThroughOnLoginAndTheEventsAroundConnecting) {
  std::vector<std::string> events;
  FConn.BeforeConnect = [&](TCustomDAConnection&) { events.push_back("before connect"); };
  FConn.AfterConnect = [&](TCustomDAConnection&) { events.push_back("after connect"); };
  FConn.BeforeDisconnect = [&](TCustomDAConnection&) { events.push_back("before disconnect"); };
  FConn.AfterDisconnect = [&](TCustomDAConnection&) { events.push_back("after disconnect"); };
  const String right = FConn.Password;
  FConn.Password = u"wrong";

  // No prompt: the stored password fails and nothing stays half-connected.
  EXPECT_THROW(FConn.Connect(), EMyError);
  EXPECT_FALSE(FConn.Connected());

  FConn.LoginPrompt = true;
  int asked = 0;
  FConn.OnLogin = [&](TCustomDAConnection&, TLoginParams& params) {
    ++asked;
    for (auto& [name, value] : params)
      if (name == u"Password") value = right;
  };
  events.clear();
  FConn.Connect();
  EXPECT_TRUE(FConn.Connected());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(FConn.Password, right);
  FConn.Disconnect();
  EXPECT_FALSE(FConn.Connected());
  EXPECT_EQ(events, (std::vector<std::string>{"before connect", "after connect", "before disconnect",
                                              "after disconnect"}));
}

TEST_F(ComponentTest, MisuseGetsTheComponentMessages) {
  TCustomDADataSet orphan(nullptr);
  orphan.SetSQL(u"SELECT 1");
  try {
    orphan.Open();
    ADD_FAILURE() << "opened without a connection";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SConnectionNotDefined);
  }

  FConn.SetAllowImplicitConnect(false);
  TCustomDASQL sql(&FConn);
  sql.SetSQL(u"SELECT 1");
  try {
    sql.Execute();
    ADD_FAILURE() << "an implicit connect although it is not allowed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SConnectionIsClosed);
  }

  FConn.Connect();
  TDATransaction second(&FConn);
  FConn.StartTransaction();
  try {
    second.StartTransaction();
    ADD_FAILURE() << "a second transaction on one connection";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SMultipleTransactionsNotSupported);
  }
  FConn.Rollback();
}

TEST_F(ComponentTest, AKilledOpenRunsOnceMoreOnANewSession) {
  FConn.SetLocalFailover(true);
  std::vector<TConnLostCause> causes;
  FConn.OnConnectionLost = [&](TCustomDAConnection&, void*, TConnLostCause cause, TRetryMode& mode) {
    causes.push_back(cause);
    EXPECT_EQ(mode, rmReconnectExecute);  // the default for an open
  };
  FConn.Connect();
  const std::uint32_t before = Thread();
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(kSlowQuery);
  {
    auto killer = KillLater(300ms);
    ds.Open();
  }
  ExpectSlowQueryRows(ds);
  EXPECT_TRUE(FConn.Connected());
  EXPECT_NE(Thread(), before);
  EXPECT_EQ(causes, std::vector<TConnLostCause>{clOpen});
  EXPECT_EQ(FConn.OperationsStackLen(), 0);
}

TEST_F(ComponentTest, ARefreshOnAConnectionKilledWhileIdleRunsAgain) {
  FConn.SetLocalFailover(true);
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT 1 AS n UNION ALL SELECT 2");
  ds.Open();
  const std::uint32_t before = Thread();
  FAdmin->Kill(before);
  std::this_thread::sleep_for(100ms);
  ds.Refresh();
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_NE(Thread(), before);
  EXPECT_EQ(FConn.OperationsStackLen(), 0);
}

// A table of the running test's own (ctest runs tests side by side).
String TestTable(const char* prefix) {
  return S(std::string(prefix) + ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

TEST_F(ComponentTest, ATransactionStartOnAKilledSessionRunsAgain) {
  FConn.SetLocalFailover(true);
  std::vector<TConnLostCause> causes;
  FConn.OnConnectionLost = [&](TCustomDAConnection&, void*, TConnLostCause cause, TRetryMode&) {
    causes.push_back(cause);
  };
  FConn.Connect();
  const std::uint32_t before = Thread();
  FAdmin->Kill(before);
  std::this_thread::sleep_for(100ms);
  FConn.StartTransaction();
  EXPECT_TRUE(FConn.InTransaction());
  EXPECT_NE(Thread(), before);
  EXPECT_EQ(causes, std::vector<TConnLostCause>{clTransStart});
  FConn.Rollback();
  EXPECT_EQ(FConn.OperationsStackLen(), 0);
}

class ExecuteTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    if (IsSkipped()) return;
    FAdmin->Connection().ExecCommand(u"CREATE OR REPLACE TABLE " + FTable + u" (n INT) ENGINE=InnoDB");
    FConn.SetLocalFailover(true);
    FConn.Connect();
  }
  void TearDown() override {
    if (FAdmin) FAdmin->Connection().ExecCommand(u"DROP TABLE IF EXISTS " + FTable);
  }
  // Inserts one row after a second's sleep: killed, it inserts nothing.
  void SlowInsert() {
    TCustomDASQL sql(&FConn);
    sql.SetSQL(u"INSERT INTO " + FTable + u" (n) SELECT 1 FROM DUAL WHERE SLEEP(1) = 0");
    auto killer = KillLater(300ms);
    sql.Execute();
  }
  const String FTable = TestTable("comp_exec_");
};

TEST_F(ExecuteTest, AKilledExecuteIsAnErrorByDefault) {
  try {
    SlowInsert();
    ADD_FAILURE() << "the killed statement succeeded";
  } catch (const EMyError& e) {
    EXPECT_TRUE(e.IsFatalError()) << e.ErrorCode();
  }
  EXPECT_FALSE(FConn.Connected());
  EXPECT_EQ(FConn.OperationsStackLen(), 0);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM " + FTable), "0");
}

TEST_F(ExecuteTest, AHandlerAnsweringReconnectExecuteGetsExactlyOneRow) {
  FConn.OnConnectionLost = [](TCustomDAConnection&, void*, TConnLostCause cause, TRetryMode& mode) {
    EXPECT_EQ(cause, clExecute);
    EXPECT_EQ(mode, rmRaise);
    mode = rmReconnectExecute;
  };
  SlowInsert();
  EXPECT_TRUE(FConn.Connected());
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM " + FTable), "1");
}

TEST_F(ComponentTest, WhatKeepsALostOpenFromRunningAgain) {
  struct Case {
    const char* Name;
    bool LocalFailover;
    bool PrepareAnother;
    bool InTransaction;
  } cases[] = {
      {"local failover off", false, false, false},
      {"a prepared data set", true, true, false},
      {"an active transaction", true, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TCustomDAConnection conn(TestProviderClasses());
    ConfigureComponent(conn);
    conn.SetLocalFailover(k.LocalFailover);
    bool asked = false;
    conn.OnConnectionLost = [&](TCustomDAConnection&, void*, TConnLostCause, TRetryMode&) { asked = true; };
    conn.Connect();
    TCustomDADataSet prepared(&conn);
    prepared.SetSQL(u"SELECT 1");
    if (k.PrepareAnother) prepared.Prepare();
    if (k.InTransaction) conn.StartTransaction();
    TCustomDADataSet ds(&conn);
    ds.SetSQL(kSlowQuery);
    {
      const std::uint32_t victim = ThreadOf(conn.IConnection());
      TLater killer(300ms, [&] { FAdmin->Kill(victim); });
      EXPECT_THROW(ds.Open(), EMyError);
    }
    EXPECT_FALSE(asked);
    EXPECT_FALSE(ds.Active());
    EXPECT_FALSE(conn.Connected());
    EXPECT_FALSE(conn.InTransaction());
    EXPECT_EQ(conn.OperationsStackLen(), 0);
    // The component connects again on demand.
    ds.SetSQL(u"SELECT 5 AS n");
    ds.Open();
    EXPECT_EQ(ValueAt(ds, 0, u"n").AsString(), u"5");
  }
}

class ApplyTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    if (IsSkipped()) return;
    FAdmin->Connection().ExecCommand(u"CREATE OR REPLACE TABLE " + FTable +
                                     u" (id INT PRIMARY KEY, v VARCHAR(10), pause DOUBLE) ENGINE=InnoDB");
    FConn.SetLocalFailover(true);
    FConn.Connect();
    FData.SetSQL(u"SELECT id, v, pause FROM " + FTable);
    // The pause column lets one insert wait long enough to be killed.
    FData.SetSQLInsert(u"INSERT INTO " + FTable +
                       u" (id, v, pause) SELECT :id, :v, :pause FROM DUAL WHERE SLEEP(:pause) = 0");
    FData.SetCachedUpdates(true);
    FData.Open();
    FData.AppendRecord({1, u"a", 0.0});
    FData.AppendRecord({2, u"b", 1.0});
    FData.AppendRecord({3, u"c", 0.0});
  }
  void TearDown() override {
    if (FAdmin) FAdmin->Connection().ExecCommand(u"DROP TABLE IF EXISTS " + FTable);
  }
  void ExpectEachRowOnce() {
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM " + FTable), "3");
    EXPECT_EQ(Scalar(u"SELECT GROUP_CONCAT(v ORDER BY id SEPARATOR '') FROM " + FTable), "abc");
  }
  const String FTable = TestTable("comp_apply_");
  TCustomDADataSet FData{&FConn};
};

TEST_F(ApplyTest, AKilledConnectionApplyRunsAgainWithEveryRowOnce) {
  const std::uint32_t before = Thread();
  {
    auto killer = KillLater(300ms);  // during the second insert
    FConn.ApplyUpdates({&FData});
  }
  EXPECT_NE(Thread(), before);
  EXPECT_FALSE(FData.UpdatesPending());
  EXPECT_FALSE(FConn.InTransaction());
  EXPECT_EQ(FConn.OperationsStackLen(), 0);
  ExpectEachRowOnce();
}

TEST_F(ApplyTest, AKilledDataSetApplyLosesNothingAndCanBeAppliedAgain) {
  // With auto-commit the data set's own apply is not re-run; its transaction
  // went with the connection, so nothing is half-applied.
  {
    auto killer = KillLater(300ms);
    EXPECT_THROW(FData.ApplyUpdates(), EMyError);
  }
  EXPECT_TRUE(FData.UpdatesPending());
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM " + FTable), "0");
  FData.ApplyUpdates();
  EXPECT_FALSE(FData.UpdatesPending());
  ExpectEachRowOnce();
}

TEST_F(ComponentTest, DisconnectedModeHoldsTheServerOnlyWhileWorking) {
  FConn.SetDisconnectedMode(true);
  TestLogins = TestLogouts = 0;
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT 1 AS n");
  for (int round = 1; round <= 2; ++round) {
    ds.Open();
    EXPECT_FALSE(FConn.Connected());
    EXPECT_EQ(ValueAt(ds, 0, u"n").AsString(), u"1");  // the rows stay
    ds.Close();
    EXPECT_EQ(TestLogins, round);
    EXPECT_EQ(TestLogouts, round);
  }
  // A ping is a piece of work too.
  FConn.Ping();
  EXPECT_FALSE(FConn.Connected());
  EXPECT_EQ(TestLogins, 3);
  EXPECT_EQ(TestLogouts, 3);
  // Inside a transaction the connection stays open.
  FConn.StartTransaction();
  ds.Open();
  ds.Close();
  FConn.ExecSQL(u"SELECT 2");
  EXPECT_TRUE(FConn.Connected());
  EXPECT_EQ(TestLogins, 4);
  FConn.Commit();
  EXPECT_FALSE(FConn.Connected());
  EXPECT_EQ(TestLogouts, 4);
  EXPECT_EQ(FConn.ConnectCount(), 0);
}

// The application's own Connect holds the connection in disconnected mode:
// the work in between neither disconnects it nor logs in again.
TEST_F(ComponentTest, DisconnectedModeLeavesTheApplicationsOwnConnectOpen) {
  FConn.SetDisconnectedMode(true);
  TestLogins = TestLogouts = 0;
  FConn.Connect();
  EXPECT_EQ(FConn.ConnectCount(), 1);
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT 1 AS n");
  ds.Open();
  ds.Close();
  FConn.ExecSQL(u"SELECT 2");
  FConn.Ping();
  FConn.StartTransaction();
  FConn.Commit();
  EXPECT_TRUE(FConn.Connected());
  EXPECT_EQ(TestLogins, 1);
  EXPECT_EQ(TestLogouts, 0);
  EXPECT_EQ(FConn.ConnectCount(), 1);
  FConn.Disconnect();
  EXPECT_EQ(TestLogouts, 1);
  EXPECT_EQ(FConn.ConnectCount(), 0);
  // Then work holds it only while it runs again; a failed Connect holds nothing.
  ds.Open();
  ds.Close();
  EXPECT_FALSE(FConn.Connected());
  EXPECT_EQ(TestLogouts, 2);
  FConn.Password = u"wrong";
  EXPECT_THROW(FConn.Connect(), EMyError);
  EXPECT_EQ(FConn.ConnectCount(), 0);
}

// The connect dialog: cancelled by the application's Connect, the component
// stays disconnected without an error; cancelled when a data set needs the
// server, the open fails with "Cannot connect to database"; confirmed, the
// dialog's values connect (once, also when the dialog connected itself).
TEST_F(ComponentTest, TheConnectDialogConnectsOrIsCancelled) {
  const String right = FConn.Password;
  FConn.Password = u"wrong";
  FConn.LoginPrompt = true;
  int shown = 0;
  bool confirm = false, connectItself = false;
  FConn.ConnectDialog = [&](TCustomDAConnection& c) {
    ++shown;
    if (!confirm) return false;
    c.Password = right;
    if (connectItself) c.PerformConnect(false);
    return true;
  };
  FConn.Connect();
  EXPECT_FALSE(FConn.Connected());
  EXPECT_EQ(FConn.ConnectCount(), 0);
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT 1 AS n");
  try {
    ds.Open();
    ADD_FAILURE() << "opened without a connection";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), SCannotConnect);
  }
  EXPECT_EQ(FConn.ConnectCount(), 0);
  confirm = true;
  for (bool itself : {false, true}) {
    connectItself = itself;
    TestLogins = 0;
    FConn.Password = u"wrong";
    ds.Open();
    EXPECT_EQ(ValueAt(ds, 0, u"n").AsString(), u"1");
    EXPECT_TRUE(FConn.Connected());
    EXPECT_EQ(TestLogins, 1);
    ds.Close();
    FConn.Disconnect();
  }
  EXPECT_EQ(shown, 4);
}

// A core connection whose every session is killed right after its login.
class TDoomedMyConnection : public TTestMyConnection {
 public:
  static inline TServerAdmin* Killer = nullptr;
  void Connect(const String& connectString) override {
    TTestMyConnection::Connect(connectString);
    if (Killer != nullptr) Killer->Kill(GetThreadId());
  }
};

// When every new session is lost at once, an open runs a bounded number of
// times and then raises the error that lost the last session; once the
// server keeps sessions again the component recovers.
TEST_F(ComponentTest, AnOpenWhoseEveryNewSessionIsLostGivesUp) {
  TDAProviderClasses classes = TestProviderClasses();
  classes.Connection = &NewOf<TDoomedMyConnection, TCRConnection>;
  TCustomDAConnection conn(classes);
  ConfigureComponent(conn);
  conn.ReconnectPauseMs = 0;
  conn.SetLocalFailover(true);
  conn.Connect();
  FAdmin->Kill(ThreadOf(conn.IConnection()));
  TDoomedMyConnection::Killer = FAdmin.get();
  TestLogins = 0;
  TCustomDADataSet ds(&conn);
  ds.SetSQL(u"SELECT 1 AS n");
  try {
    ds.Open();
    ADD_FAILURE() << "opened on a lost session";
  } catch (const EMyError& e) {
    EXPECT_TRUE(e.IsFatalError()) << StringToUtf8(e.Message());
  }
  TDoomedMyConnection::Killer = nullptr;
  EXPECT_EQ(TestLogins, TCustomDAConnection::MaxFailOverRuns);
  EXPECT_EQ(conn.OperationsStackLen(), 0);
  ds.Open();
  EXPECT_EQ(ValueAt(ds, 0, u"n").AsString(), u"1");
}

TEST_F(ComponentTest, DisconnectedModeSurvivesALostConnection) {
  FConn.SetDisconnectedMode(true);
  FConn.SetLocalFailover(true);
  TCustomDADataSet ds(&FConn);
  ds.SetSQL(u"SELECT SLEEP(1) AS s, 'a' AS v, 'disconnected mode' AS t UNION ALL SELECT 0, 'b', ''");
  std::thread killer([&] {
    // the session exists only while the open runs: find it by its statement
    for (int i = 0; i < 300; ++i) {
      const std::string id = Scalar(
          u"SELECT MAX(ID) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%''disconnected mode''%' "
          u"AND ID <> CONNECTION_ID()");
      if (id != "NULL") {
        std::this_thread::sleep_for(200ms);
        FAdmin->Kill(std::uint32_t(std::stoul(id)));
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  ds.Open();
  killer.join();
  ExpectSlowQueryRows(ds);
  EXPECT_FALSE(FConn.Connected());
  EXPECT_EQ(FConn.ConnectCount(), 0);
}

TEST_F(ComponentTest, PooledConnectionsComeBackAndAreInvalidatedWhenLost) {
  FConn.Pooling = true;
  FConn.PoolingOptions.MaxPoolSize = 2;
  FConn.Connect();
  const std::uint32_t first = Thread();
  FConn.Disconnect();
  FConn.Connect();
  EXPECT_EQ(Thread(), first);  // the same session, from the pool

  // Pooled connections are the provider's own class: a statement stands
  // for the interrupted work here.
  FConn.SetLocalFailover(true);
  FConn.OnConnectionLost = [](TCustomDAConnection&, void*, TConnLostCause, TRetryMode& mode) {
    mode = rmReconnectExecute;
  };
  {
    TCustomDASQL sql(&FConn);
    sql.SetSQL(u"DO SLEEP(1)");
    auto killer = KillLater(300ms);
    sql.Execute();
  }
  const std::uint32_t second = Thread();
  EXPECT_NE(second, first);
  FConn.Disconnect();
  FConn.Connect();
  EXPECT_EQ(Thread(), second);
  FConn.Disconnect();
}

// The statements go through the data set with the script's parameter values
// and macros: the rows of the last statement that returns any are the data
// set's; a statement without rows leaves it closed.
TEST_F(ComponentTest, AScriptRunsThroughADataSet) {
  const String table = TestTable("comp_script_");
  TCustomDADataSet ds(&FConn);
  TDAScript script(&TMyScriptProcessor::Create);
  script.SetDataSet(&ds);
  script.SetSQL(
      u"CREATE OR REPLACE TABLE &t (id INT, v VARCHAR(10));\n"
      u"INSERT INTO &t VALUES (1, 'a'), (2, 'b'), (3, :v);\n"
      u"SELECT id, v FROM &t WHERE id >= :lo ORDER BY id;");
  script.MacroByName(u"t").SetValue(table);
  script.ParamByName(u"v").SetValue(String(u"c"));
  script.ParamByName(u"lo").SetValue(std::int32_t(2));
  script.Execute();  // connects implicitly
  EXPECT_EQ(script.RowsAffected(), 3);
  ASSERT_TRUE(ds.Active());
  ASSERT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ValueAt(ds, 0, u"v").AsString(), u"b");
  EXPECT_EQ(ValueAt(ds, 1, u"v").AsString(), u"c");

  script.SetSQL(u"SELECT 1 AS one;\nDROP TABLE &t");
  script.Execute();
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_NAME = '" + table + u"'"), "0");

  // A failed statement goes to the error handler as with a command.
  script.SetSQL(u"SELECT * FROM vl_no_such_table;\nSELECT 5 AS five");
  std::vector<String> failed;
  script.FOnError = [&](TDAScript&, Exception&, const String& sql, TErrorAction& action) {
    failed.push_back(sql);
    action = eaContinue;
  };
  script.Execute();
  EXPECT_EQ(failed, std::vector<String>{u"SELECT * FROM vl_no_such_table"});
  ASSERT_TRUE(ds.Active());
  EXPECT_EQ(ValueAt(ds, 0, u"five").AsInteger(), 5);
  script.FOnError = nullptr;

  // A break cancels the data set's statement on the server.
  script.SetSQL(u"SELECT SLEEP(4) AS s;\nSELECT 2 AS two");
  const auto start = std::chrono::steady_clock::now();
  {
    TLater breaker(300ms, [&] { script.BreakExec(); });
    EXPECT_NO_THROW(script.Execute());
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
  EXPECT_FALSE(ds.Active() && ds.FieldNames() == std::vector<String>{u"two"});

  // A listed statement's own values (its markers parsed by the data set's
  // connection).
  script.SetSQL(u"SELECT :x AS x, :y AS y");
  script.ParamByName(u"y").SetValue(String(u"script"));
  script.GetStatements()[0].Params().FindParam(u"x")->SetValue(String(u"own"));
  script.Execute();
  ASSERT_TRUE(ds.Active());
  EXPECT_EQ(ValueAt(ds, 0, u"x").AsString(), u"own");
  EXPECT_EQ(ValueAt(ds, 0, u"y").AsString(), u"script");

  TCustomDADataSet alone;
  script.SetDataSet(&alone);
  try {
    script.Execute();
    ADD_FAILURE() << "ran without a connection";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SConnectionNotDefined);
  }
}

}  // namespace
}  // namespace vl::test
