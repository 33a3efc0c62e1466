// versalume-sql's SQL monitoring (--monitor): the session's connect, each
// statement, its errors and the disconnect, reported by the provider through
// the monitor component to a monitoring program such as versalume-monitor.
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

// The monitor component, active from construction to destruction: while it
// is, the provider's connection and commands report what they do.
class TSessionMonitor {
 public:
  explicit TSessionMonitor(const TDBMonitorOptions& Options);
  ~TSessionMonitor();

 private:
  // Kept out of this header so that the program's units see the provider's
  // names only.
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace vl::tools
