// failover-demo: an application's use of the connection component. It
// connects (asking for the password when none is given), opens a table,
// adds a row per round, applies the edits and refreshes, with local failover
// on: stop and start the server between rounds and it carries on, each row
// stored once.
//
//   failover-demo [--host H] [--port P] [--user U] [--password W]
//                 [--database D] [--rounds N] [--pause SECONDS]
//
// Defaults come from the test server's variables (VL_MYSQL_HOST, ...).
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "components/DBAccess.h"

namespace {

using namespace vl;

struct TSettings {
  std::string Host = "127.0.0.1", User = "root", Password, Database = "test";
  int Port = 3306, Rounds = 10, Pause = 2;
};

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

bool ReadSettings(int argc, char** argv, TSettings& s) {
  s.Host = EnvOr("VL_MYSQL_HOST", s.Host);
  s.Port = std::stoi(EnvOr("VL_MYSQL_PORT", std::to_string(s.Port)));
  s.User = EnvOr("VL_MYSQL_USER", s.User);
  s.Password = EnvOr("VL_MYSQL_PASSWORD", s.Password);
  s.Database = EnvOr("VL_MYSQL_DATABASE", s.Database);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--host") s.Host = value;
    else if (key == "--port") s.Port = std::stoi(value);
    else if (key == "--user") s.User = value;
    else if (key == "--password") s.Password = value;
    else if (key == "--database") s.Database = value;
    else if (key == "--rounds") s.Rounds = std::stoi(value);
    else if (key == "--pause") s.Pause = std::stoi(value);
    else return false;
  }
  return argc % 2 == 1;
}

const char* CauseName(TConnLostCause cause) {
  static const char* const names[] = {"unknown",     "execute",    "open",       "refresh", "apply",
                                      "service query", "transaction start", "connection apply", "connect"};
  return names[cause];
}

// The application's part: the component configured and its events wired.
void Configure(TCustomDAConnection& conn, const TSettings& s) {
  conn.Server = S(s.Host);
  conn.Username = S(s.User);
  conn.Password = S(s.Password);
  conn.SetProp(prPort, s.Port);
  conn.SetProp(prDatabase, S(s.Database));
  conn.SetProp(prUseUnicode, true);
  conn.SetLocalFailover(true);
  conn.ReconnectPauseMs = 1000;
  conn.LoginPrompt = s.Password.empty();
  conn.OnLogin = [](TCustomDAConnection&, TLoginParams& params) {
    for (auto& [name, value] : params) {
      if (name != u"Password") continue;
      std::cout << "password: " << std::flush;
      std::string line;
      std::getline(std::cin, line);
      value = S(line);
    }
  };
  conn.OnConnectionLost = [](TCustomDAConnection&, void*, TConnLostCause cause, TRetryMode& mode) {
    std::cout << "  connection lost during " << CauseName(cause) << ": "
              << StringToUtf8(EnumValueName(kRetryModeType, mode)) << std::endl;
  };
}

int Run(const TSettings& s) {
  TCustomDAConnection conn(u"MySQL", String());  // the provider found in the registry
  Configure(conn, s);
  conn.Connect();
  conn.ExecSQL(u"CREATE TABLE IF NOT EXISTS failover_demo (id INT PRIMARY KEY, note VARCHAR(40)) ENGINE=InnoDB");

  TCustomDADataSet items(&conn);
  items.SetSQL(u"SELECT id, note FROM failover_demo ORDER BY id");
  items.SetSQLInsert(u"INSERT INTO failover_demo (id, note) VALUES (:id, :note)");
  items.SetCachedUpdates(true);
  items.Open();
  int next = 1;
  for (items.First(); !items.Eof(); items.Next()) next = std::max(next, items.FieldByName(u"id").AsInteger() + 1);
  TCustomDADataSet session(&conn);
  session.SetSQL(u"SELECT CONNECTION_ID() AS id");

  for (int round = 1; round <= s.Rounds; ++round) {
    items.AppendRecord({next, S("round " + std::to_string(round))});
    conn.ApplyUpdates({&items});  // after a lost connection the whole apply runs again
    items.Refresh();
    session.Refresh();
    std::cout << "round " << round << ": " << items.RecordCount() << " rows, server session "
              << session.FieldByName(u"id").AsLargeInt() << std::endl;
    ++next;
    std::this_thread::sleep_for(std::chrono::seconds(s.Pause));
  }
  conn.Disconnect();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TSettings settings;
  if (!ReadSettings(argc, argv, settings)) {
    std::cerr << "usage: failover-demo [--host H] [--port P] [--user U] [--password W] [--database D]"
                 " [--rounds N] [--pause SECONDS]\n";
    return 2;
  }
  try {
    return Run(settings);
  } catch (const vl::Exception& e) {
    std::cerr << StringToUtf8(e.ClassName()) << ": " << StringToUtf8(e.Message()) << "\n";
    return 1;
  }
}
