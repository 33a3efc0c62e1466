// The connection pool over real MySQL connections: pool keys, the wait for a
// free slot, what is destroyed on return, clearing, the trimming sequence of
// the validation pass, replacement of a killed idle connection, returned
// transactions, and many threads on a small pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/mysql/provider/MyPoolHelpers.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

// Counts the connection objects alive and the server sessions they hold,
// and the most sessions seen at once.
std::atomic<int> LiveConnectors{0};
// LiveSessions goes up only when a Connect call turns a disconnected object into a connected one,
// and down only when a connected one disconnects, so it tracks open server sessions rather than
// objects.
std::atomic<int> LiveSessions{0};
// MostSessions is the high-water mark of LiveSessions, raised without a lock by the
// compare-exchange loop in Connect.
std::atomic<int> MostSessions{0};

// Wraps the real connection so the tests can compare what the pool thinks it holds with the
// objects and server sessions that actually exist.
class TCountedConnection : public TMySQLConnection {
 public:
  TCountedConnection() { ++LiveConnectors; }
  // Disconnect runs before the object count drops, so a pool that destroys a still-open connection
  // also brings LiveSessions back down.
  ~TCountedConnection() override {
    Disconnect();
    --LiveConnectors;
  }
  void Connect(const String& connectString) override {
    // Sampled before connecting, so reconnecting an already open object or a Connect that ends
    // unconnected adds no session.
    const bool was = GetConnected();
    TMySQLConnection::Connect(connectString);
    if (was || !GetConnected()) return;
    const int now = ++LiveSessions;
    int most = MostSessions;
    // On failure compare_exchange_weak reloads most with the stored value, so the loop ends once
    // the stored maximum is at least now. Example: now is 3, most was read as 2, and another
    // thread already stored 4; the exchange fails, most becomes 4 and the loop stops with 4 kept.
    while (now > most && !MostSessions.compare_exchange_weak(most, now)) {
    }
  }
  void Disconnect() override {
    // Counting only while connected keeps a second Disconnect, such as the one in the destructor
    // after the pool already closed the session, from counting a session twice.
    if (GetConnected()) --LiveSessions;
    TMySQLConnection::Disconnect();
  }
};

class TCountedPool : public TMyLocalConnectionPool {
 public:
  using TMyLocalConnectionPool::TMyLocalConnectionPool;

 protected:
  // The pool builds its connections through this call, so every pooled object in these tests is
  // counted.
  TCRConnection* GetConnectorClass() override { return new TCountedConnection(); }
};

class MyPool : public ::testing::Test {
 protected:
  // The counters are globals shared by all tests, and tests change the global Timeout, so both are
  // reset or saved here and Timeout is restored in TearDown.
  void SetUp() override {
    VL_REQUIRE_TEST_SERVER();
    FSavedTimeout = Timeout;
    LiveConnectors = LiveSessions = MostSessions = 0;
  }
  void TearDown() override { Timeout = FSavedTimeout; }
  std::int32_t FSavedTimeout = 0;
};

// Each case changes one field of a copy of the same key; Shared says whether the two keys must
// name one pool. Only the server name is compared without regard to letter case.
TEST(MyPoolParameters, KeysNameTheSamePoolOnlyWhenTheServerWouldTreatThemAlike) {
  struct Case {
    const char* Name;
    void (*Change)(TMyConnectionParameters&);
    bool Shared;
  } cases[] = {
      {"server name in another case", [](TMyConnectionParameters& p) { p.Server = u"LOCALHOST"; }, true},
      {"user name in another case", [](TMyConnectionParameters& p) { p.Username = u"Bob"; }, false},
      {"database in another case", [](TMyConnectionParameters& p) { p.Database = u"Test"; }, false},
      {"password", [](TMyConnectionParameters& p) { p.Password = u"pw2"; }, false},
      {"port", [](TMyConnectionParameters& p) { p.Port = 3307; }, false},
      {"SSL CA without the SSL protocol", [](TMyConnectionParameters& p) { p.SSL.CA = u"/other/ca.pem"; }, false},
      {"client certificate over HTTP", [](TMyConnectionParameters& p) {
         p.Protocol = mpHttp;
         p.SSL.Cert = u"/other/cert.pem";
       }, false},
      {"maximum size", [](TMyConnectionParameters& p) { p.MaxPoolSize = 5; }, false},
      {"validation", [](TMyConnectionParameters& p) { p.Validate = true; }, false},
      {"HTTP URL", [](TMyConnectionParameters& p) { p.FHttpOptions.Url = u"http://relay/"; }, false},
      {"charset letter case", [](TMyConnectionParameters& p) { p.Charset = u"UTF8"; }, false},
      {"socket file", [](TMyConnectionParameters& p) { p.SocketFile = u"/other/mysqld.sock"; }, false},
      {"embedded server parameters", [](TMyConnectionParameters& p) { p.FEmbParams = u"--datadir=/other"; }, false},
      {"protocol", [](TMyConnectionParameters& p) { p.Protocol = mpPipe; }, false},
      {"IP version", [](TMyConnectionParameters& p) { p.IPVersion = ivIPv6; }, false},
  };
  for (const Case& k : cases) {
    TMyConnectionParameters a;
    a.Server = u"localhost";
    a.Username = u"bob";
    a.Password = u"pw";
    a.Database = u"test";
    a.Charset = u"utf8";
    TMyConnectionParameters b = a;
    // Both keys get the HTTP protocol here so the URL is the only field that differs.
    if (k.Name == std::string("HTTP URL")) a.Protocol = b.Protocol = mpHttp;
    k.Change(b);
    // Checked in both directions so that Equals must agree whichever side is asked.
    EXPECT_EQ(a.Equals(b), k.Shared) << k.Name;
    EXPECT_EQ(b.Equals(a), k.Shared) << k.Name;
  }
  TCRConnectionParameters generic;
  TMyConnectionParameters my;
  // A generic parameters object never matches a MySQL key, even with every field at its default.
  EXPECT_FALSE(my.Equals(generic));
}

TEST(MyPoolParameters, TextsAndProperties) {
  TMyConnectionParameters p;
  p.Username = u"bob";
  p.Server = u"db";
  p.Database = u"shop";
  p.Validate = true;
  // The text lists fields separated by \r and includes default values, such as port 3306 and
  // MaxPoolSize 100.
  EXPECT_EQ(p.AsString(), u"Username=bob\rServer=db\rPort=3306\rDatabase=shop\r"
                          u"MinPoolSize=0\rMaxPoolSize=100\rConnectionLifeTime=0\rValidate=True\r");

  EXPECT_TRUE(p.SetProp(prPort, 3310));
  EXPECT_TRUE(p.SetProp(prSSLCA, u"/ca.pem"));
  // Leading and trailing blanks and line breaks are cut, while the inner one stays: "
  // --a=1\r\n--b=2 \n" becomes "--a=1\r\n--b=2".
  EXPECT_TRUE(p.SetProp(prEmbParams, u"  --a=1\r\n--b=2 \n"));
  EXPECT_TRUE(p.SetProp(prProtocol, std::int32_t(mpSSL)));
  EXPECT_EQ(p.Port, 3310);
  EXPECT_EQ(p.SSL.CA, u"/ca.pem");
  EXPECT_EQ(p.FEmbParams, u"--a=1\r\n--b=2");
  EXPECT_EQ(p.Protocol, mpSSL);
  // Not a pool setting: reported as unhandled by both classes.
  ClearLastUnhandledProp();
  // The earlier clear makes sure that an unhandled property recorded here, and not a stale one, is
  // what satisfies the next check.
  EXPECT_FALSE(p.SetProp(prAutoCommit, true));
  EXPECT_FALSE(LastUnhandledProp().empty());
  TCRConnectionParameters generic;
  // The base parameters class handles none of the MySQL settings.
  EXPECT_FALSE(generic.SetProp(prPort, 1));
}

TEST(MyPoolParameters, TakeTheConnectionsTransportSettingsButNotItsSwitches) {
  // Every HTTP and SSL value lands where the connection keeps it.
  TMyConnectionParameters p;
  TMySQLConnection connection;
  std::int32_t n = 0;
  // Each setting is read first only to learn its type, then given a value unique to its position:
  // true for booleans, n + 1000 for integers and the text of n otherwise. For example, an integer
  // in third place gets 1003.
  for (TPropId prop : kTransportSettingProps) {
    Variant probe;
    GetTransportSetting(p.FHttpOptions, p.SSL, prop, probe);
    ++n;
    const Variant value = probe.Type() == VarType::vtBoolean   ? Variant(true)
                          : probe.Type() == VarType::vtInteger ? Variant(n + 1000)
                                                               : Variant(IntToStr(n));
    EXPECT_TRUE(p.SetProp(prop, value)) << prop;
    EXPECT_TRUE(connection.SetProp(prop, value)) << prop;
  }
  // Both sides are compared as text, so a setting stored under another variant type on one side
  // still matches.
  for (TPropId prop : kTransportSettingProps) {
    Variant fromKey, fromConnection;
    GetTransportSetting(p.FHttpOptions, p.SSL, prop, fromKey);
    connection.GetProp(prop, fromConnection);
    EXPECT_EQ(fromKey.AsString(), fromConnection.AsString()) << prop;
  }

  // The switches are not pool settings: the protocol decides them when the
  // connection opens, and it is part of the key. They are refused, the key
  // keeps them off, and a key given them names the same pool.
  const TMyConnectionParameters before = p;
  // A refused switch is recorded as its property id written in decimal.
  for (TPropId sw : {prUseHttp, prUseSSL}) {
    ClearLastUnhandledProp();
    EXPECT_FALSE(p.SetProp(sw, true)) << sw;
    EXPECT_EQ(LastUnhandledProp(), IntToStr(sw));
  }
  EXPECT_FALSE(p.FHttpOptions.Enabled);
  EXPECT_FALSE(p.SSL.Enabled);
  // Refusing the switches leaves the key equal to the one taken before the attempt.
  EXPECT_TRUE(p.Equals(before));
}

// A pooled connection goes to the socket file its key names, and only there:
// not to the one the environment names when that file is absent.
TEST_F(MyPool, TheKeysSocketFileReachesThePooledConnection) {
  // Skips the test when the server has no socket file to point at.
  VL_NEEDS(!Env("VL_MYSQL_SOCKET").empty(), "the test server names no socket file");
  // The variable is pointed at the working socket so that the failing case below shows the key's
  // file is used without falling back to the environment; the old value is restored at the end.
  const std::string saved = Env("MYSQL_UNIX_PORT");
  ::setenv("MYSQL_UNIX_PORT", Env("VL_MYSQL_SOCKET").c_str(), 1);
  TMyConnectionParameters p = ServerParameters();
  p.Server = u"localhost";
  p.Protocol = mpPipe;
  p.SocketFile = S(Env("VL_MYSQL_SOCKET"));
  TCountedPool present(nullptr, p);
  TCRConnection* c = present.GetConnection();
  EXPECT_EQ(ScalarOf(static_cast<TMySQLConnection&>(*c), u"SELECT 1"), "1");
  present.PutConnection(c);

  // This file is missing, yet the environment still names a working one: connecting must fail.
  p.SocketFile = u"/nonexistent/mysqld.sock";
  TCountedPool absent(nullptr, p);
  EXPECT_THROW(absent.GetConnection(), Exception);
  if (saved.empty()) ::unsetenv("MYSQL_UNIX_PORT");
  else ::setenv("MYSQL_UNIX_PORT", saved.c_str(), 1);
}

// What one borrower did to its session does not reach the next one: the
// database and character set are the key's again (whether changed by SQL or
// through the connection's settings), user variables, sql_mode and temporary
// tables are gone. With a database in the key the server's
// reset keeps the session; without one it is begun anew.
TEST_F(MyPool, ASessionIsResetBeforeTheNextBorrower) {
  // Runs the same check once with a database in the key and once without one.
  for (const bool withDatabase : {true, false}) {
    TMyConnectionParameters p = ServerParameters();
    p.MaxPoolSize = 1;
    if (!withDatabase) p.Database.clear();
    TCountedPool pool(nullptr, p);
    auto* first = static_cast<TMySQLConnection*>(pool.GetConnection());
    // The server thread id identifies the session, so comparing it shows whether the next borrower
    // got the same session or a new one.
    const std::uint32_t thread = first->GetThreadId();
    const std::string database = ScalarOf(*first, u"SELECT DATABASE()");
    const std::string charset = ScalarOf(*first, u"SELECT @@character_set_client");
    // The database and the character set are changed both through connection settings and through
    // SQL, so a reset must undo both paths.
    first->SetProp(prUseUnicode, false);
    first->SetProp(prDatabase, u"mysql");
    first->ExecCommand(u"USE information_schema");
    for (const char16_t* sql : {u"SET @card = 42", u"SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'", u"SET NAMES latin1"})
      first->ExecCommand(sql);
    first->ExecCommand(u"CREATE TEMPORARY TABLE test.pool_leak (i INT)");
    pool.PutConnection(first);

    auto* next = static_cast<TMySQLConnection*>(pool.GetConnection());
    // The same session is kept only when the key names a database.
    EXPECT_EQ(next->GetThreadId() == thread, withDatabase);
    EXPECT_EQ(ScalarOf(*next, u"SELECT DATABASE()"), database);
    EXPECT_EQ(ScalarOf(*next, u"SELECT @card"), "NULL");
    EXPECT_EQ(ScalarOf(*next, u"SELECT @@SESSION.sql_mode = @@GLOBAL.sql_mode"), "1");
    EXPECT_EQ(ScalarOf(*next, u"SELECT @@character_set_client"), charset);
    // Creating the same temporary table again succeeds only if the earlier one went away with the
    // reset.
    EXPECT_NO_THROW(next->ExecCommand(u"CREATE TEMPORARY TABLE test.pool_leak (i INT)")) << withDatabase;
    pool.PutConnection(next);
  }
}

TEST_F(MyPool, ASecondRequestWaitsForTheOnlySlot) {
  TMyConnectionParameters p = ServerParameters();
  p.MaxPoolSize = 1;
  TCountedPool pool(nullptr, p);
  // The waits measured below are checked against this value in milliseconds.
  Timeout = 3000;
  TCRConnection* first = pool.GetConnection();
  const std::uint32_t firstThread = ThreadOf(first);

  // Served when the first comes back within the wait: the same session.
  std::thread giver([&] {
    std::this_thread::sleep_for(300ms);
    pool.PutConnection(first);
  });
  const auto start = std::chrono::steady_clock::now();
  TCRConnection* second = pool.GetConnection();
  giver.join();
  // Lower bound set 50ms below the giver's 300ms sleep to allow for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  // The waiter receives the returned connection itself, not a new session.
  EXPECT_EQ(ThreadOf(second), firstThread);

  // Not returned: the waiter fails at the deadline, not before.
  Timeout = 400;
  const auto waitStart = std::chrono::steady_clock::now();
  try {
    // The only slot is still held by second, so this call can only time out.
    pool.GetConnection();
    ADD_FAILURE() << "a second connection from a pool of one";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SMaxConnectionsReached);
  }
  // 380ms is the 400ms deadline less 20ms of slack; failing sooner would mean the waiter gave up
  // early.
  EXPECT_GE(std::chrono::steady_clock::now() - waitStart, 380ms);
  pool.PutConnection(second);
  // Across both waits the pool never held more than one server session.
  EXPECT_EQ(MostSessions, 1);
}

TEST_F(MyPool, AWaiterThatLosesTheRaceWaitsOnUntilItsDeadline) {
  // Two waiters, one slot freed twice: the loser of the first hand-over
  // must still get the second one instead of failing at once.
  TMyConnectionParameters p = ServerParameters();
  p.MaxPoolSize = 1;
  TCountedPool pool(nullptr, p);
  Timeout = 5000;
  TCRConnection* held = pool.GetConnection();
  std::atomic<int> served{0}, failed{0};
  auto waiter = [&] {
    try {
      TCRConnection* c = pool.GetConnection();
      ++served;
      // Holding the connection for a while keeps the slot busy, so the other waiter has to keep
      // waiting and cannot be served straight away.
      std::this_thread::sleep_for(100ms);
      pool.PutConnection(c);
    } catch (const Exception&) {
      ++failed;
    }
  };
  std::thread a(waiter), b(waiter);
  // The 200ms pause is there so that both threads are already waiting when the slot is freed.
  std::this_thread::sleep_for(200ms);
  pool.PutConnection(held);
  a.join();
  b.join();
  EXPECT_EQ(served, 2);
  EXPECT_EQ(failed, 0);
}

TEST_F(MyPool, ConnectionsPastTheirLifeOrInvalidAreDestroyedOnReturn) {
  TServerAdmin admin;
  TMyConnectionParameters p = ServerParameters();
  // With a 300ms life, the 500ms sleep below makes the connection expire while it is borrowed.
  p.ConnectionLifeTime = 300;
  TCountedPool pool(nullptr, p);

  TCRConnection* old = pool.GetConnection();
  const std::uint32_t oldThread = ThreadOf(old);
  std::this_thread::sleep_for(500ms);
  pool.PutConnection(old);
  EXPECT_EQ(pool.PooledConnectionsCount(), 0);
  // No live objects remain, so the expired connection was destroyed on return, not just dropped
  // from the idle list.
  EXPECT_EQ(LiveConnectors, 0);

  TCRConnection* fresh = pool.GetConnection();
  EXPECT_NE(ThreadOf(fresh), oldThread);
  pool.PutConnection(fresh);
  EXPECT_EQ(pool.PooledConnectionsCount(), 1);

  TCRConnection* invalid = pool.GetConnection();
  const std::uint32_t invalidThread = ThreadOf(invalid);
  invalid->FIsValid = false;
  pool.PutConnection(invalid);
  // An invalid connection is destroyed on return, leaving the pool with none at all.
  EXPECT_EQ(pool.GetTotalConnectionsCount(), 0);
  // Polled because the server may still list the session for a moment after the client
  // disconnects.
  EXPECT_TRUE(WaitUntil([&] { return !admin.Alive(invalidThread); }));
}

TEST_F(MyPool, AsyncClearReplacesEveryCurrentConnection) {
  TMyConnectionParameters p = ServerParameters();
  TCountedPool pool(nullptr, p);
  TCRConnection* idle = pool.GetConnection();
  TCRConnection* out = pool.GetConnection();
  const std::uint32_t idleThread = ThreadOf(idle);
  pool.PutConnection(idle);

  // One connection is idle and one is borrowed when the clear is requested; each case is checked
  // below.
  pool.AsyncClear();
  pool.PutConnection(out);  // handed out before: destroyed on return
  EXPECT_EQ(pool.PooledConnectionsCount(), 1);
  TCRConnection* next = pool.GetConnection();  // the idle one is replaced
  EXPECT_NE(ThreadOf(next), idleThread);
  // Only one object is alive, so the idle connection was destroyed when it was replaced, not kept
  // beside the new one.
  EXPECT_EQ(LiveConnectors, 1);
  pool.PutConnection(next);
  EXPECT_EQ(pool.PooledConnectionsCount(), 1);
}

TEST_F(MyPool, AKilledIdleConnectionIsReplacedWhenValidationIsOn) {
  TServerAdmin admin;
  TMyConnectionParameters p = ServerParameters();
  p.Validate = true;
  TCountedPool pool(nullptr, p);
  TCRConnection* c = pool.GetConnection();
  const std::uint32_t killed = ThreadOf(c);
  pool.PutConnection(c);
  // The session is killed from a separate admin connection while its pooled connection sits idle,
  // unaware of it.
  admin.Kill(killed);
  // Asserted so that the test stops if the session never ends, since the checks below depend on it
  // being gone.
  ASSERT_TRUE(WaitUntil([&] { return !admin.Alive(killed); }));

  TCRConnection* next = pool.GetConnection();
  EXPECT_NE(ThreadOf(next), killed);
  EXPECT_EQ(ScalarOf(*static_cast<TMySQLConnection*>(next), u"SELECT 1"), "1");
  // The dead connection was destroyed, not left beside its replacement.
  EXPECT_EQ(LiveConnectors, 1);
  pool.PutConnection(next);
}

// Validate is off in this key, so only the Invalidate call can make the pool notice the dead
// session.
TEST_F(MyPool, InvalidateChecksEachConnectionOnItsNextUse) {
  TServerAdmin admin;
  TCountedPool pool(nullptr, ServerParameters());
  TCRConnection* c = pool.GetConnection();
  const std::uint32_t killed = ThreadOf(c);
  pool.PutConnection(c);
  admin.Kill(killed);
  ASSERT_TRUE(WaitUntil([&] { return !admin.Alive(killed); }));
  pool.Invalidate();
  TCRConnection* next = pool.GetConnection();
  EXPECT_NE(ThreadOf(next), killed);
  pool.PutConnection(next);
}

TEST_F(MyPool, IdleConnectionsAreTrimmedAnEighthAtATimeAndAllAfterEightPasses) {
  TMyConnectionParameters p = ServerParameters();
  TCountedPool pool(nullptr, p);
  std::vector<TCRConnection*> out;
  for (int i = 0; i < 10; ++i) out.push_back(pool.GetConnection());
  for (TCRConnection* c : out) pool.PutConnection(c);

  // The count after each pass: the first removes none, the next seven remove 2, then 1 each, and
  // the ninth removes the last two.
  const int expectedAfter[] = {10, 8, 7, 6, 5, 4, 3, 2, 0};
  for (int pass = 0; pass < 9; ++pass) {
    pool.Validate();
    EXPECT_EQ(pool.PooledConnectionsCount(), expectedAfter[pass]) << "after pass " << pass + 1;
  }
  // Every trimmed connection was destroyed, not only taken out of the idle list.
  EXPECT_EQ(LiveConnectors, 0);
}

TEST_F(MyPool, GradualTrimmingStopsAboveMinPoolSizeWhileConnectionsAreUsed) {
  TMyConnectionParameters p = ServerParameters();
  p.MinPoolSize = 2;
  TCountedPool pool(nullptr, p);
  std::vector<TCRConnection*> out;
  for (int i = 0; i < 6; ++i) out.push_back(pool.GetConnection());
  for (TCRConnection* c : out) pool.PutConnection(c);
  // Light use between passes keeps every connection young; only the quota
  // of the excess over MinPoolSize trims, and it never reaches below it.
  const int expectedAfter[] = {6, 5, 4, 3, 3, 3, 3, 3, 3, 3};
  // Expected counts fall by one per pass to 3 and then stay there, one above MinPoolSize, while
  // the connections keep being used.
  for (int pass = 0; pass < 10; ++pass) {
    out.clear();
    // Borrowing every idle connection and returning it before each pass keeps all of them recently
    // used.
    for (int i = pool.PooledConnectionsCount(); i > 0; --i) out.push_back(pool.GetConnection());
    for (TCRConnection* c : out) pool.PutConnection(c);
    pool.Validate();
    EXPECT_EQ(pool.PooledConnectionsCount(), expectedAfter[pass]) << "after pass " << pass + 1;
  }
}

TEST_F(MyPool, AConnectionReturnedInsideATransactionIsRolledBack) {
  TMyConnectionParameters p = ServerParameters();
  p.MaxPoolSize = 1;
  TCountedPool pool(nullptr, p);
  auto* c = static_cast<TMySQLConnection*>(pool.GetConnection());
  c->ExecCommand(u"CREATE TABLE IF NOT EXISTS pool_tx (id INT PRIMARY KEY) ENGINE=InnoDB");
  c->ExecCommand(u"DELETE FROM pool_tx");
  c->ExecCommand(u"BEGIN");  // by SQL text: the internal transaction does not know
  c->ExecCommand(u"INSERT INTO pool_tx VALUES (1)");
  pool.PutConnection(c);

  auto* again = static_cast<TMySQLConnection*>(pool.GetConnection());
  // With MaxPoolSize 1 the same object must come back; without it the checks below would read a
  // different session and prove nothing.
  ASSERT_EQ(again, c);
  // The open transaction was ended, and the row inserted in it is gone, so the transaction was
  // rolled back rather than committed.
  EXPECT_EQ(ScalarOf(*again, u"SELECT @@in_transaction"), "0");
  EXPECT_EQ(ScalarOf(*again, u"SELECT COUNT(*) FROM pool_tx"), "0");
  again->ExecCommand(u"DROP TABLE pool_tx");
  pool.PutConnection(again);
}

TEST_F(MyPool, EightThreadsOnFourSlots) {
  TMyConnectionParameters p = ServerParameters();
  p.MaxPoolSize = 4;
  TCountedPool pool(nullptr, p);
  // A generous wait, so that under contention a borrower fails only if a slot is never freed at
  // all.
  Timeout = 30000;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      // 8 threads with 10000 rounds each make 80000 borrows and returns on four slots.
      for (int i = 0; i < 10000; ++i) {
        try {
          TCRConnection* c = pool.GetConnection();
          pool.PutConnection(c);
        } catch (const Exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures, 0);
  // Never more than four server sessions existed at once, so the size limit held under contention.
  EXPECT_LE(MostSessions, 4);
  EXPECT_GE(MostSessions, 1);
  EXPECT_EQ(pool.TakenConnectionsCount(), 0);
  EXPECT_LE(pool.PooledConnectionsCount(), 4);
  // Every open session is an idle pooled connection, so none was lost outside the pool.
  EXPECT_EQ(LiveSessions, pool.PooledConnectionsCount());
}

// ---------------------------------------------------------------- manager

TEST_F(MyPool, ManagerSharesPoolsByKeyAndFreesEmptyOnes) {
  // Built with no message callback, so the manager reports no pool events.
  TMyConnectionPoolManager manager(nullptr);
  TMyConnectionParameters p = ServerParameters();
  TMyConnectionParameters upper = p;
  // Only the server name changes letter case, and keys treat server names alike regardless of
  // case, so both requests must land in one pool.
  for (char16_t& ch : upper.Server) ch = char16_t(std::toupper(ch));
  TCRConnection* a = manager.InternalGetConnection(p);
  TCRConnection* b = manager.InternalGetConnection(upper);
  EXPECT_EQ(PoolOf(*a), PoolOf(*b));
  TMyConnectionParameters other = p;
  // A different MaxPoolSize makes a second key, so a second pool is created.
  other.MaxPoolSize = 7;
  TCRConnection* c = manager.InternalGetConnection(other);
  EXPECT_NE(PoolOf(*c), PoolOf(*a));
  EXPECT_EQ(manager.PoolCount(), 2u);

  // A connection given back by its owner reaches its pool with no callback.
  a->FOnError = [](Exception&, bool&, bool&, bool&, std::int32_t, TConnLostCause&) {};
  // Saved before the return, because the pool link is read from the connection and the connection
  // is no longer pooled once it has been returned.
  TCRConnectionPool* shared = PoolOf(*a);
  // The first return succeeds and clears the error handler; a second return of the same object is
  // refused.
  EXPECT_TRUE(ReturnToPool(a));
  EXPECT_FALSE(a->FOnError);
  EXPECT_FALSE(ReturnToPool(a));  // no longer pooled
  ReturnToPool(b);
  ReturnToPool(c);
  // a and b are now idle in the shared pool; c went back to the other pool.
  EXPECT_EQ(shared->GetTotalConnectionsCount(), 2);

  // Pools whose connections are all destroyed go at the next pass.
  manager.AsyncClear();
  TCRConnection* d = manager.InternalGetConnection(p);  // idle ones replaced
  ReturnToPool(d);
  // Nine passes, the number the trimming test needs to empty a pool, so both pools end with no
  // connections and are freed.
  for (int pass = 0; pass < 9; ++pass) manager.ValidatePools();
  EXPECT_EQ(manager.PoolCount(), 0u);
}

TEST_F(MyPool, ClearWithConnectionsOutKeepsTheirPoolUntilTheyReturn) {
  TServerAdmin admin;
  TMyConnectionPoolManager manager(nullptr);
  TMyConnectionParameters p = ServerParameters();
  TCRConnection* idle = manager.InternalGetConnection(p);
  TCRConnection* out = manager.InternalGetConnection(p);
  const std::uint32_t outThread = ThreadOf(out);
  ReturnToPool(idle);
  // The pools leave the manager at once, even with out still borrowed, and out stays usable.
  manager.Clear();
  EXPECT_EQ(manager.PoolCount(), 0u);
  EXPECT_EQ(ScalarOf(*static_cast<TMySQLConnection*>(out), u"SELECT 2"), "2");
  ReturnToPool(out);  // its pool is still there; the connection is destroyed
  EXPECT_TRUE(WaitUntil([&] { return !admin.Alive(outThread); }));
  manager.ValidatePools();  // frees the retired pool
}

TEST_F(MyPool, PoolEventsReachTheSQLMonitor) {
  std::vector<String> texts;
  TCustomDASQLMonitor monitor;
  monitor.SetOptions(TDAMonitorOptions{moCustom});
  monitor.SetTraceFlags(TDATraceFlags{tfPool});
  monitor.OnSQL = [&](const TMonitoredObject*, const String& text, TDATraceFlag flag) {
    if (flag == tfPool) texts.push_back(text);
  };
  monitor.SetActive(true);
  {
    // The monitor's PoolMessage is the manager's callback; the block ends the manager's life while
    // the monitor is still active.
    TMyConnectionPoolManager manager(&TCustomDASQLMonitor::PoolMessage);
    TMyConnectionParameters p = ServerParameters();
    // With a life of 1ms, the 10ms sleep makes the connection expire before it is returned.
    p.ConnectionLifeTime = 1;
    TCRConnection* c = manager.InternalGetConnection(p);
    std::this_thread::sleep_for(10ms);
    ReturnToPool(c);
    manager.ValidatePools();
  }
  monitor.SetActive(false);
  const char16_t* expected[] = {SPoolCreated, SConnectionCreatedInPool, SConnectionTakenFromPool,
                                SConnectionDestroyedInPool, SPoolDestroyed};
  // Asserted before indexing so that a count mismatch cannot read past the end of expected.
  ASSERT_EQ(texts.size(), std::size(expected));
  // rfind with position 0 tests for a prefix, so each message must begin with the expected text
  // and may carry more after it.
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(texts[i].rfind(expected[i], 0), 0u) << StringToUtf8(texts[i]);
}

}  // namespace
}  // namespace vl::test
