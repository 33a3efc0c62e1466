// versalume-sql's SQL monitoring: the target option and the traced calls.
#include "tools/versalume-sql/SessionMonitor.h"

#include <charconv>

#include "monitor/DASQLMonitor.h"

namespace vl::tools {

namespace {

constexpr char16_t kLocalhost[] = u"localhost";
constexpr char16_t kSessionName[] = u"versalume-sql";
constexpr char16_t kSessionClass[] = u"TMySqlSession";

}  // namespace

// The text is split at its last colon. Without a colon, the whole text is the host and the default
// port stays. ":3306" gives localhost:3306, while "db:" or "db:70000" give nullopt.
std::optional<TDBMonitorOptions> ParseMonitorTarget(std::string_view Text) {
  TDBMonitorOptions options;
  options.Port = DefaultToolMonitorPort();
  const std::size_t colon = Text.rfind(':');
  const std::string_view host = Text.substr(0, colon);
  options.Host = host.empty() ? String(kLocalhost) : Utf8ToString(host);
  if (colon != std::string_view::npos) {
    const std::string_view port = Text.substr(colon + 1);
    int value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) return std::nullopt;
    options.Port = value;
  }
  return options;
}

struct TSessionMonitor::TState {
  TCustomDASQLMonitor Monitor;
  TMonitoredObject Session;
};

// The session object names this monitor as its owner, under kSessionName and kSessionClass, as a
// connection. The monitor is switched on with moDBMonitor only.
TSessionMonitor::TSessionMonitor(const TDBMonitorOptions& Options, String User, String Server)
    : FState(new TState{{}, {this, kSessionName, kSessionClass, mkConnection}}),
      FUser(std::move(User)),
      FServer(std::move(Server)) {
  FState->Monitor.SetOptions({moDBMonitor});
  FState->Monitor.DBMonitorOptions = Options;
  FState->Monitor.SetActive(true);
}

TSessionMonitor::~TSessionMonitor() = default;

// Connect, execute and disconnect each report through one call, true before the operation and
// false after it, both with FEventID.
void TSessionMonitor::BeforeConnect() { TCustomDASQLMonitor::DBConnect(FState->Session, FUser, FServer, true, FEventID); }

void TSessionMonitor::AfterConnect() { TCustomDASQLMonitor::DBConnect(FState->Session, FUser, FServer, false, FEventID); }

// The SQL is kept so that AfterExecute reports the same text; no parameters are passed.
void TSessionMonitor::BeforeExecute(const std::string& SQL) {
  FSQL = Utf8ToString(SQL);
  TCustomDASQLMonitor::SQLExecute(FState->Session, FSQL, {}, 0, true, FEventID);
}

void TSessionMonitor::AfterExecute() { TCustomDASQLMonitor::SQLExecute(FState->Session, FSQL, {}, 0, false, FEventID); }

void TSessionMonitor::BeforeDisconnect() {
  TCustomDASQLMonitor::DBDisconnect(FState->Session, FUser, FServer, true, FEventID);
}

void TSessionMonitor::AfterDisconnect() {
  TCustomDASQLMonitor::DBDisconnect(FState->Session, FUser, FServer, false, FEventID);
}

// The error is reported on the session object.
void TSessionMonitor::Failed(const String& Message) { TCustomDASQLMonitor::DBError(FState->Session, Message); }

}  // namespace vl::tools
