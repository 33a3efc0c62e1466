// Unit MySqlApiEmbeddedRud: TMySQLAPIEmbedded, the facade over the embedded
// server library: the server starts inside the process with the first
// connection (mysql_init) and its parameters, later connections with the
// same parameters share it, the data folder is locked against a second
// process, and the server's log files are tailed to registered listeners.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mysql/protocol/MySqlApiClientRud.h"

namespace vl {

inline constexpr char kDefaultEmbeddedLibrary[] = "libmariadbd.so.19";
inline constexpr char16_t SEmbSecondInstance[] =
    u"Cannot run second Embedded server instance for single data folder. Please see details in Tolvane help or MySQL "
    u"Reference manual";
inline constexpr char16_t SEmbServerInitFailed[] = u"A call to an mysql_server_init failed";
inline constexpr char16_t SEmbFuncNotLinked[] =
    u"MySQL API function is not linked. You should update MySQL Embedded Server library (%s)";

// Overrides the embedded library's file name.
extern std::string MySQLEmbeddedLibrary;
// Leaves the server's log files alone: no general log, no error log capture.
extern bool MySQLEmbDisableEventLog;
// Frees the library (and stops the server) when the last connection closes.
extern bool UnloadEmbLibraryOnDisconnect;
// The server's messages collected during the last start-up.
extern std::string MySQLEmbServerInitMessage;

// A log listener: Code(Data, text) for each piece of log text.
struct TEmbLogListener {
  void (*Code)(void* Data, const String& Text) = nullptr;
  void* Data = nullptr;
  bool operator==(const TEmbLogListener&) const = default;
};

// Invariants: FServerInited implies the library is loaded, FCurrentParams
// holds the start-up parameter text and FLockFd is the data folder's locked
// file (or -1 without a data folder); FClientsCount counts the connections
// opened by mysql_init and not yet closed; the tail thread runs exactly
// while the server is up with its logs captured.
class TMySQLAPIEmbedded : public TMySQLAPIClient {
 public:
  TMySQLAPIEmbedded();
  ~TMySQLAPIEmbedded() override;

  // Start-up parameters, one "--name=value" per entry; empty entries and
  // those starting with "#" are dropped.
  std::vector<std::string>& Params() { return FParams; }

  // Starts the server on the first connection, counts each one.
  PMYSQL_CON mysql_init(PMYSQL_CON pmysql) override;
  void mysql_close(PMYSQL_CON pmysql) override;
  void LoadMySQLLib() override;
  void FreeMySQLLib() override;
  std::string GetLibraryName() const override;
  String GetNotLinkedMessage() const override;

  void RegisterOnLogEvent(TEmbLogListener listener);
  void UnRegisterOnLogEvent(TEmbLogListener listener);
  void RegisterOnLogErrorEvent(TEmbLogListener listener);
  void UnRegisterOnLogErrorEvent(TEmbLogListener listener);

  int ClientsCount() const { return FClientsCount; }

 private:
  std::string ParamsText() const;
  void StartServer();
  static void EndRunningServer();
  // After the server ended: the lock released, the parameters and logs dropped.
  void ForgetServer();
  void LockDataFolder(const std::vector<std::string>& params);
  void StartTail();
  void StopTail();
  void TailOnce();
  void Notify(std::vector<TEmbLogListener>& list, const std::string& text);

  std::vector<std::string> FParams;
  std::string FCurrentParams;
  bool FServerInited = false;
  int FClientsCount = 0;
  int FLockFd = -1;
  std::string FLogDir;  // temporary folder of the two log files
  std::string FLogFile, FLogErrorFile;
  long FLogPos = 0, FLogErrorPos = 0;
  std::mutex FListenersCS;
  std::vector<TEmbLogListener> FListOnLog, FListOnLogError;
  std::atomic<bool> FTailing{false};
  std::thread FTail;
};

// The process-wide embedded facade, created on first use.
TMySQLAPIEmbedded& MyAPIEmbedded();

}  // namespace vl
