// versalume-sql's SQL monitoring: the target option and the monitor component.
#include "tools/common/SessionMonitor.h"

#include <charconv>

#include "monitor/DASQLMonitor.h"

namespace vl::tools {

namespace {

constexpr char16_t kLocalhost[] = u"localhost";

}  // namespace

// The last colon splits host from port: "db:4000" gives db and 4000, ":7" gives localhost and 7,
// and "db" has no colon, so substr keeps all of it and the default port stays. The port must be
// all digits from 1 to 65535, so "db:", "db:80x" and "db:0" give nullopt.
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
};

// The options are set before SetActive(true), so the component starts out with this target.
TSessionMonitor::TSessionMonitor(const TDBMonitorOptions& Options) : FState(new TState) {
  FState->Monitor.SetOptions({moDBMonitor});
  FState->Monitor.DBMonitorOptions = Options;
  FState->Monitor.SetActive(true);
}

// Defined here, where TState is complete, because unique_ptr needs the full type to delete it.
TSessionMonitor::~TSessionMonitor() = default;

}  // namespace vl::tools
