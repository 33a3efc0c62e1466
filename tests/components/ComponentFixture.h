// The component tests' fixture: a connection component for the test server
// whose core connections count their logins, and helpers that kill its
// server session while an operation runs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "components/DBAccess.h"
#include "mysql/provider/MyClassesRud.h"
#include "mysql/provider/MySQLGeneratorRud.h"
#include "mysql/services/MyConnectionStringRud.h"
#include "tests/mysql/provider/MyPoolHelpers.h"

namespace vl::test {

// Logins and logouts of every TTestMyConnection, process-wide.
inline std::atomic<int> TestLogins{0};
inline std::atomic<int> TestLogouts{0};

// The provider's connection (and so its record set), counting its server
// logins and logouts.
class TTestMyConnection : public TMySQLConnection {
 public:
  void Connect(const String& connectString) override {
    const bool was = GetConnected();
    TMySQLConnection::Connect(connectString);
    if (!was && GetConnected()) ++TestLogins;
  }
  void Disconnect() override {
    if (GetConnected()) ++TestLogouts;
    TMySQLConnection::Disconnect();
  }
};

inline TDAProviderClasses TestProviderClasses() {
  return TDAProviderClasses{
      &NewOf<TTestMyConnection, TCRConnection>, &NewMyConnectionParameters, &TMyConnectionPoolManager::Instance,
      ConnectionStringBuilderClassOf<TMyConnectionStringBuilder>().Create,
      [](TDAGeneratorService& service, TCRRecordSet& rs) -> std::unique_ptr<TDASQLGenerator> {
        return std::make_unique<TCustomMySQLGenerator>(service, static_cast<TMySQLRecordSet&>(rs));
      }};
}

// A field of record `row` (from 0) of an open data set; the cursor moves there.
inline Variant ValueAt(TCustomDADataSet& ds, std::int32_t row, StringView field) {
  ds.SetRecNo(row + 1);
  return ds.FieldByName(field).AsVariant();
}

inline void ConfigureComponent(TCustomDAConnection& c, std::int32_t port = 0) {
  const TMyConnectionParameters p = ServerParameters();
  c.Username = p.Username;
  c.Password = p.Password;
  c.Server = p.Server;
  c.SetProp(prPort, port ? port : p.Port);
  c.SetProp(prDatabase, p.Database);
  c.SetProp(prUseUnicode, true);
}

// Runs action on a thread of its own after a delay; joined on destruction.
class TLater {
 public:
  TLater(std::chrono::milliseconds delay, std::function<void()> action)
      : FThread([delay, action = std::move(action)] {
          std::this_thread::sleep_for(delay);
          action();
        }) {}
  ~TLater() { FThread.join(); }

 private:
  std::thread FThread;
};

class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VL_REQUIRE_TEST_SERVER();
    FAdmin = std::make_unique<TServerAdmin>();
    ConfigureComponent(FConn);
    FConn.ReconnectPauseMs = 100;
  }
  std::uint32_t Thread() { return ThreadOf(FConn.IConnection()); }
  // Kills the component's current session after delay, while the caller
  // goes on with the operation to interrupt.
  std::unique_ptr<TLater> KillLater(std::chrono::milliseconds delay) {
    const std::uint32_t victim = Thread();
    return std::make_unique<TLater>(delay, [this, victim] { FAdmin->Kill(victim); });
  }
  std::string Scalar(const String& sql) { return ScalarOf(FAdmin->Connection(), sql); }

  std::unique_ptr<TServerAdmin> FAdmin;
  TCustomDAConnection FConn{TestProviderClasses()};
};

}  // namespace vl::test
