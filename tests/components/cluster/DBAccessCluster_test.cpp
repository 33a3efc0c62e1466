// Local failover on a database cluster (scripts/test-cluster.sh: three
// Galera nodes behind HAProxy): a component inserting numbered rows in a
// transaction loop loses the node it is connected to, carries on through
// another node, and the table holds every committed row exactly once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "tests/components/ComponentFixture.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each round appends kRowsPerTransaction rows and commits them with one ApplyUpdates call, so the
// 40 rounds write 200 rows with ids 1 to 200.
constexpr int kRowsPerTransaction = 5;
constexpr int kRounds = 40;

// Closes the data set before giving it new SQL, so one probe can run several queries in turn; it
// returns the named field of the first row as UTF-8 text.
std::string ValueOf(TCustomDADataSet& ds, const String& sql, StringView field) {
  ds.Close();
  ds.SetSQL(sql);
  ds.Open();
  return StringToUtf8(ValueAt(ds, 0, field).AsString());
}

TEST(Cluster, TheComponentCarriesOnThroughAnotherNodeWhenItsNodeDies) {
  // Skips the test unless the cluster script has exported its port and the source directory, which
  // the killer thread needs to find the script.
  VL_NEEDS(!Env("VL_CLUSTER_PORT").empty() && !Env("VL_SOURCE_DIR").empty(),
           "no cluster: run scripts/test-cluster.sh start and source scripts/test-cluster.sh env");
  TCustomDAConnection conn(TestProviderClasses());
  conn.Server = S(Env("VL_CLUSTER_HOST"));
  conn.Username = S(Env("VL_CLUSTER_USER"));
  conn.Password = S(Env("VL_CLUSTER_PASSWORD"));
  conn.SetProp(prPort, std::stoi(Env("VL_CLUSTER_PORT")));
  conn.SetProp(prDatabase, u"test");
  conn.SetProp(prUseUnicode, true);
  // Local failover plus the 500 ms reconnect pause let the connection reconnect and carry on after
  // its node dies, instead of failing the running ApplyUpdates.
  conn.SetLocalFailover(true);
  conn.ReconnectPauseMs = 500;
  // Each connection-lost callback records its cause and time; the list is read only after the
  // killer thread has joined.
  std::vector<std::pair<TConnLostCause, Clock::time_point>> lost;
  conn.OnConnectionLost = [&](TCustomDAConnection&, void*, TConnLostCause cause, TRetryMode&) {
    lost.emplace_back(cause, Clock::now());
  };
  conn.Connect();
  conn.ExecSQL(u"CREATE OR REPLACE TABLE cluster_rows (id INT PRIMARY KEY, round INT) ENGINE=InnoDB");

  TCustomDADataSet probe(&conn);
  const std::string nodeBefore = ValueOf(probe, u"SELECT @@wsrep_node_name AS n", u"n");
  // The node name must start with "node": substr(4) strips that prefix to get the argument for the
  // kill script, so "node2" becomes "2".
  ASSERT_EQ(nodeBefore.rfind("node", 0), 0u) << nodeBefore;

  TCustomDADataSet rows(&conn);
  // WHERE 1 = 0 opens the data set with the table's columns and no rows, so the only rows it holds
  // are the ones appended below.
  rows.SetSQL(u"SELECT id, round FROM cluster_rows WHERE 1 = 0");
  rows.SetSQLInsert(u"INSERT INTO cluster_rows (id, round) VALUES (:id, :round)");
  // With cached updates, appended rows wait in the data set until ApplyUpdates sends them as one
  // transaction.
  rows.SetCachedUpdates(true);
  rows.Open();

  Clock::time_point killedAt{};
  // The one-second wait lets some rounds commit on the first node before the kill lands in the
  // middle of the loop.
  std::thread killer([&] {
    std::this_thread::sleep_for(1s);
    killedAt = Clock::now();
    const std::string line = "VL_TEST_CLUSTER_PORT=" + Env("VL_CLUSTER_PORT") + " '" + Env("VL_SOURCE_DIR") +
                             "/scripts/test-cluster.sh' kill " + nodeBefore.substr(4) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0);
  });
  int committed = 0;
  Clock::duration longest{};
  for (int round = 1; round <= kRounds; ++round) {
    // Ids continue from the committed count: round 1 inserts 1 to 5, and round 2 inserts 6 to 10.
    for (int i = 1; i <= kRowsPerTransaction; ++i) rows.AppendRecord({committed + i, round});
    const auto start = Clock::now();
    conn.ApplyUpdates({&rows});
    longest = std::max(longest, Clock::now() - start);
    // The count grows only after ApplyUpdates returns, so it counts transactions that committed
    // despite the failover.
    committed += kRowsPerTransaction;
    std::this_thread::sleep_for(50ms);
  }
  killer.join();

  const std::string nodeAfter = ValueOf(probe, u"SELECT @@wsrep_node_name AS n", u"n");
  EXPECT_NE(nodeAfter, nodeBefore);
  ASSERT_FALSE(lost.empty()) << "the node's death went unnoticed";
  // Equal COUNT, COUNT DISTINCT and MAX, all equal to the committed count, mean ids 1 to committed
  // each appear exactly once: none lost and none written twice.
  EXPECT_EQ(ValueOf(probe, u"SELECT COUNT(*) AS n FROM cluster_rows", u"n"), std::to_string(committed));
  EXPECT_EQ(ValueOf(probe, u"SELECT COUNT(DISTINCT id) AS n FROM cluster_rows", u"n"), std::to_string(committed));
  EXPECT_EQ(ValueOf(probe, u"SELECT MAX(id) AS n FROM cluster_rows", u"n"), std::to_string(committed));
  conn.ExecSQL(u"DROP TABLE cluster_rows");

  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // lost.front() is safe here because the ASSERT above ends the test when the list is empty.
  std::cout << "failover: " << nodeBefore << " killed, carried on through " << nodeAfter << "; "
            << lost.size() << " connection-lost call(s), first cause " << int(lost.front().first) << " after "
            << duration_cast<milliseconds>(lost.front().second - killedAt).count() << " ms; longest apply "
            << duration_cast<milliseconds>(longest).count() << " ms; " << committed << " rows, each once\n";
}

}  // namespace
}  // namespace vl::test
