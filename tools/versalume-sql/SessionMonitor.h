// versalume-sql's SQL monitoring (--monitor): the session's connect, each
// statement, its errors and the disconnect, reported through the monitor
// component to a monitoring program such as versalume-monitor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "monitor/DBMonitorClient.h"

namespace vl::tools {

// "host:port", "host", ":port" or "" (localhost and the tools' default
// port); nullopt when the port is not a number from 1 to 65535.
std::optional<TDBMonitorOptions> ParseMonitorTarget(std::string_view Text);

// Invariant: the monitor component (in FState) is active from construction
// to destruction; FEventID holds the identifier of the operation under way
// between a Before* call and its After* or Failed.
class TSessionMonitor {
 public:
  TSessionMonitor(const TDBMonitorOptions& Options, String User, String Server);
  ~TSessionMonitor();

  void BeforeConnect();
  void AfterConnect();
  void BeforeExecute(const std::string& SQL);
  void AfterExecute();
  void BeforeDisconnect();
  void AfterDisconnect();
  // Ends the operation under way as failed.
  void Failed(const String& Message);

 private:
  // The monitor component and the session object it reports; kept out of
  // this header so that the program's units see the provider's names only.
  struct TState;
  std::unique_ptr<TState> FState;
  String FUser, FServer, FSQL;
  std::uint32_t FEventID = 0;
};

}  // namespace vl::tools
