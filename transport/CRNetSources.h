// Unit CRNetSources: the system's sources of machine names and services for
// the network manager. Linux has no network server list and no remote
// service manager, so:
//   machines  = names configured in VERSALUME_SERVERS ("host" or "host:port",
//               separated by blanks, commas or semicolons) and hosts that
//               announce a registered kind's DNS-SD type or
//               "_workstation._tcp", browsed through the Avahi client
//               library (dlopen; skipped when absent or no daemon answers)
//               until the daemon knows no more, for at most the wait, and
//               reported by the address they resolve to;
//   services  = on localhost, the kinds' systemd units over D-Bus (libsystemd
//               through dlopen) when the system bus answers, else the kinds'
//               server processes in /proc; on every machine, one entry per
//               kind whose greeting probe succeeds on the machine's port;
//   control   = start/stop/status through systemd on localhost only; anything
//               else raises "Function is not linked".
// Address ranges are never swept: only named or announced hosts are probed.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transport/CRServerEnumerator.h"

namespace vl {

inline constexpr char16_t SUnitNotLoaded[] = u"Unit %s is not loaded";
inline constexpr char16_t SProcessServiceName[] = u"%s (process %d, port %d)";
inline constexpr char16_t SProbedServiceName[] = u"%s on port %d";

// A kind of server the system sources know how to find.
struct TCRServiceKind {
  String ServiceName;                  // name of the probe's service entry
  int DefaultPort = 0;
  std::vector<String> DnsSdTypes;      // "_mysql._tcp"
  std::vector<String> UnitNames;       // systemd units without ".service"
  std::vector<String> ProcessNames;    // /proc/<pid>/comm of its servers
  // The server's self-description when a server of the kind answers on
  // host:port within the time-out, else nothing.
  std::function<std::optional<String>(const String& host, int port, std::chrono::milliseconds timeout)> Probe;
};

// Adds a kind once (a second registration with the same service name is
// ignored).
void RegisterServiceKind(const TCRServiceKind& kind);

// A configured machine: its name and the port it names (0: the kind's default).
struct TConfiguredServer {
  String Host;
  int Port = 0;
};
// Parses a VERSALUME_SERVERS text; entries with a bad port are skipped.
std::vector<TConfiguredServer> ParseConfiguredServers(StringView text);
// The text of an address a DNS-SD resolution reports (protocol 0: 4 bytes of
// IPv4, 1: 16 bytes of IPv6), with "%interface" after a link-local IPv6
// address; nothing for another protocol, a wrong length or a link-local
// address without an interface name.
std::optional<std::string> DnsSdAddressText(int protocol, std::span<const std::uint8_t> address,
                                            std::string_view interfaceName);
// The port a server command line names with --port=N, --port N or -P N
// (arguments separated by NULs as in /proc/<pid>/cmdline), or 0.
int PortOfCommandLine(std::string_view cmdline);

// The sources above. Invariant: FKnownPorts (under FLock) holds the ports
// learnt from configuration and DNS-SD per host name (case-insensitive).
class TCRSystemNetSources : public TCRNetSources {
 public:
  void ListMachines(std::chrono::milliseconds wait, const std::function<void(const String&)>& found) override;
  std::vector<TCRServiceInfo> ListServices(const String& server) override;
  TCRServiceStatus QueryServiceStatus(const String& server, const String& serviceName) override;
  void StartService(const String& server, const String& serviceName, const std::vector<String>& args) override;
  void StopService(const String& server, const String& serviceName) override;

 private:
  std::vector<int> PortsOf(const String& server, const TCRServiceKind& kind, const std::vector<int>& localPorts);
  void RememberPort(const String& host, int port);

  std::mutex FLock;
  std::map<String, std::vector<int>, TNameLess> FKnownPorts;
};

std::shared_ptr<TCRNetSources> SystemNetSources();

}  // namespace vl
