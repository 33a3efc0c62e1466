// Shared by the pool and component tests: pool parameters and a plain
// connection for the test server, and the server-side views the tests check
// against (thread ids, live sessions, killing one).
#pragma once

#include <string>

#include "mysql/protocol/SessionHelpers.h"
#include "mysql/provider/MyConnectionPoolRud.h"

namespace vl::test {

inline TMyConnectionParameters ServerParameters() {
  TMyConnectionParameters p;
  p.Server = S(Env("VL_MYSQL_HOST"));
  p.Username = S(Env("VL_MYSQL_USER"));
  p.Password = S(Env("VL_MYSQL_PASSWORD"));
  p.Port = std::stoi(Env("VL_MYSQL_PORT"));
  p.Database = S(Env("VL_MYSQL_DATABASE"));
  p.UseUnicode = true;
  return p;
}

inline void ConfigureForServer(TCRConnection& c) {
  const TMyConnectionParameters p = ServerParameters();
  c.SetServer(p.Server);
  c.SetUsername(p.Username);
  c.SetPassword(p.Password);
  c.SetProp(prPort, p.Port);
  c.SetProp(prDatabase, p.Database);
  c.SetProp(prUseUnicode, true);
}

// The first column of the first row of sql, as text ("NULL" for none).
inline std::string ScalarOf(TMySQLConnection& c, const String& sql) {
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  cmd.SetSQL(sql);
  cmd.FRequestResultset = true;
  cmd.Execute();
  std::string out = "NULL";
  TMySQLAPI& api = c.MySQLAPI();
  if (PMYSQL_RES res = cmd.SQLResult()) {
    if (PMYSQL_ROW row = api.mysql_fetch_row(res); row && !api._mysql_fetch_value_is_null(row, 0))
      out = api._mysql_fetch_value_str(row, 0);
    while (api.mysql_fetch_row(res)) {
    }
  }
  cmd.Close();
  return out;
}

// A second session of the test user: it sees and kills the tests' sessions.
class TServerAdmin {
 public:
  TServerAdmin() {
    ConfigureForServer(FConn);
    FConn.Connect(String());
  }
  bool Alive(std::uint32_t threadId) {
    return ScalarOf(FConn, u"SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                               S(std::to_string(threadId))) == "1";
  }
  void Kill(std::uint32_t threadId) { FConn.ExecCommand(u"KILL CONNECTION " + S(std::to_string(threadId))); }
  TMySQLConnection& Connection() { return FConn; }

 private:
  TMySQLConnection FConn;
};

inline std::uint32_t ThreadOf(TCRConnection* c) { return static_cast<TMySQLConnection*>(c)->GetThreadId(); }

}  // namespace vl::test
