// Unit CRNetSources: configured names, DNS-SD browsing (Avahi client, loaded
// at run time), systemd units over D-Bus (libsystemd, loaded at run time),
// the process table, and the kinds' greeting probes.
#include "transport/CRNetSources.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <net/if.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/Exception.h"

namespace vl {

namespace {

// Guards the registered kinds; it is function-local so it is constructed on first use, whatever
// the order of static initialisation.
std::mutex& KindsLock() {
  static std::mutex lock;
  return lock;
}
std::vector<TCRServiceKind>& Kinds() {
  static std::vector<TCRServiceKind> kinds;
  return kinds;
}
// Returns a copy taken under the lock, so callers can browse or probe for seconds without holding
// the lock and blocking RegisterServiceKind.
std::vector<TCRServiceKind> KindsSnapshot() {
  std::lock_guard lock(KindsLock());
  return Kinds();
}

constexpr char kWorkstationType[] = "_workstation._tcp";
constexpr char kServersVariable[] = "VERSALUME_SERVERS";
// The time each greeting probe in ListServices may take; several ports per kind can add up to
// several seconds.
constexpr std::chrono::milliseconds kProbeTimeout{1000};

// Used wherever an operation cannot be carried out here, such as a remote server, a missing
// systemd bus or start arguments, so the caller gets an exception instead of a partial result.
[[noreturn]] void NotLinked() { throw Exception(String(SFunctionNotLinked)); }

// ---------------------------------------------------------------- DNS-SD (Avahi)

struct TAvahiHost {
  String Address;  // numeric: announced ".local" names resolve only where mDNS name lookup is set up
  int Port;
};

// The entry points of the Avahi client library; null members when absent.
struct TAvahiApi {
  using ClientCallback = void (*)(void*, int, void*);
  using BrowseCallback = void (*)(void*, int, int, int, const char*, const char*, const char*, int, void*);
  using ResolveCallback = void (*)(void*, int, int, int, const char*, const char*, const char*, const char*,
                                   const void*, std::uint16_t, void*, int, void*);
  void* (*SimplePollNew)() = nullptr;
  const void* (*SimplePollGet)(void*) = nullptr;
  int (*SimplePollIterate)(void*, int) = nullptr;
  void (*SimplePollFree)(void*) = nullptr;
  void* (*ClientNew)(const void*, int, ClientCallback, void*, int*) = nullptr;
  void (*ClientFree)(void*) = nullptr;
  void* (*BrowserNew)(void*, int, int, const char*, const char*, int, BrowseCallback, void*) = nullptr;
  void* (*ResolverNew)(void*, int, int, const char*, const char*, const char*, int, int, ResolveCallback,
                       void*) = nullptr;
  void* (*ResolverFree)(void*) = nullptr;

  // Only these four are needed to browse and resolve; the free functions are checked or called
  // separately.
  bool Loaded() const { return SimplePollNew && ClientNew && BrowserNew && ResolverNew; }
};

template <class F>
void Bind(void* lib, const char* name, F& fn) {
  // A library that failed to open leaves every one of its entry points null, which makes Loaded
  // false instead of crashing.
  fn = lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}

const TAvahiApi& AvahiApi() {
  // The libraries are opened once, on the first call, and the result is shared by every later
  // browse; without them DNS-SD browsing silently reports nothing.
  static const TAvahiApi api = [] {
    TAvahiApi a;
    void* common = dlopen("libavahi-common.so.3", RTLD_NOW | RTLD_LOCAL);
    void* client = dlopen("libavahi-client.so.3", RTLD_NOW | RTLD_LOCAL);
    Bind(common, "avahi_simple_poll_new", a.SimplePollNew);
    Bind(common, "avahi_simple_poll_get", a.SimplePollGet);
    Bind(common, "avahi_simple_poll_iterate", a.SimplePollIterate);
    Bind(common, "avahi_simple_poll_free", a.SimplePollFree);
    Bind(client, "avahi_client_new", a.ClientNew);
    Bind(client, "avahi_client_free", a.ClientFree);
    Bind(client, "avahi_service_browser_new", a.BrowserNew);
    Bind(client, "avahi_service_resolver_new", a.ResolverNew);
    Bind(client, "avahi_service_resolver_free", a.ResolverFree);
    return a;
  }();
  return api;
}

// One browse. Invariant: Pending counts the resolvers started and not yet
// answered; Settled counts the browsers that reported all-for-now or failed.
struct TBrowseState {
  const TAvahiApi* Api = nullptr;
  void* Client = nullptr;
  // Points at the caller's callback; it stays valid because callbacks only run inside
  // SimplePollIterate while BrowseDnsSd is still on the stack.
  const std::function<void(const TAvahiHost&)>* Found = nullptr;
  int Pending = 0;
  int Settled = 0;
};

// Values of the client library's enumerations.
constexpr int kAvahiUnspec = -1;        // AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC
constexpr int kAvahiFound = 0;          // AVAHI_BROWSER_NEW, AVAHI_RESOLVER_FOUND
constexpr int kAvahiAllForNow = 3;      // AVAHI_BROWSER_ALL_FOR_NOW
constexpr int kAvahiBrowseFailed = 4;   // AVAHI_BROWSER_FAILURE
constexpr std::size_t kAvahiAddressOffset = 4;  // AvahiAddress: int proto, then the address bytes

// Called once per resolver started in OnBrowsed, so Pending is decremented exactly once for each
// increment, whether resolving succeeded or not.
void OnResolved(void* resolver, int iface, int, int event, const char*, const char*, const char*, const char*,
                const void* address, std::uint16_t port, void*, int, void* user) {
  auto* state = static_cast<TBrowseState*>(user);
  --state->Pending;
  if (event == kAvahiFound && address) {
    int protocol;
    // The address starts with its protocol as an int; memcpy reads it without assuming the buffer
    // is aligned for int.
    std::memcpy(&protocol, address, sizeof protocol);
    char name[IF_NAMESIZE] = {};
    // The interface name is needed only for IPv6 link-local addresses; if the index has no name,
    // an empty name is passed and such an address is dropped.
    const bool named = if_indextoname(static_cast<unsigned>(iface), name) != nullptr;
    const std::optional<std::string> text = DnsSdAddressText(
        protocol, {static_cast<const std::uint8_t*>(address) + kAvahiAddressOffset, protocol == 1 ? 16u : 4u},
        named ? name : "");
    // Only addresses that DnsSdAddressText could turn into text are reported, converted to the
    // program's String type together with the announced port.
    if (text) (*state->Found)({Utf8ToString(*text), port});
  }
  // Each resolver is freed by the callback that finished it, so one announcement holds one
  // resolver only until it answers.
  if (state->Api->ResolverFree) state->Api->ResolverFree(resolver);
}

void OnBrowsed(void*, int iface, int protocol, int event, const char* name, const char* type, const char* domain,
               int, void* user) {
  auto* state = static_cast<TBrowseState*>(user);
  // Each browser counts toward Settled once it has no more for now or has failed; BrowseDnsSd
  // waits until Settled reaches the number of browsers.
  if (event == kAvahiAllForNow || event == kAvahiBrowseFailed) ++state->Settled;
  if (event != kAvahiFound) return;
  // The address of the protocol the announcement came over: a host heard
  // over IPv4 is reached over IPv4.
  if (state->Api->ResolverNew(state->Client, iface, protocol, name, type, domain, protocol, 0, OnResolved, state))
    ++state->Pending;
}

// The client's state changes are ignored; a client that fails shows up as browsers reporting
// failure or as the wait running out.
void OnClientState(void*, int, void*) {}

// Reports the hosts announcing one of `types` to `found` until every browser
// said it knows no more and every announcement was resolved, or `wait` ends.
void BrowseDnsSd(const std::vector<std::string>& types, std::chrono::milliseconds wait,
                 const std::function<void(const TAvahiHost&)>& found) {
  const TAvahiApi& api = AvahiApi();
  if (!api.Loaded()) return;
  TBrowseState state;
  state.Api = &api;
  state.Found = &found;
  // Avahi's simple poll drives all callbacks on this thread, so TBrowseState needs no lock.
  void* poll = api.SimplePollNew();
  if (!poll) return;
  int error = 0;
  // A null client (no daemon running, for example) skips browsing; the poll is still freed below.
  state.Client = api.ClientNew(api.SimplePollGet(poll), 0, OnClientState, nullptr, &error);
  if (state.Client) {
    int browsers = 0;
    for (const std::string& type : types)
      if (api.BrowserNew(state.Client, kAvahiUnspec, kAvahiUnspec, type.c_str(), nullptr, 0, OnBrowsed, &state))
        ++browsers;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Example: with two types, both browsers must settle and every pending resolve must answer;
    // with a 3000 ms wait, the loop stops at 3 s even if some never do.
    while ((state.Settled < browsers || state.Pending > 0) && std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The remaining time is clamped to at least 1 ms so a rounding to zero does not turn into a
      // non-blocking spin; a non-zero return means the poll quit or failed, which ends the browse.
      if (api.SimplePollIterate(poll, static_cast<int>(std::max<std::int64_t>(left.count(), 1))) != 0) break;
    }
    api.ClientFree(state.Client);  // frees its browsers and resolvers
  }
  api.SimplePollFree(poll);
}

// ---------------------------------------------------------------- systemd (sd-bus)

struct TSdBusError {
  // Mirrors sd_bus_error's layout so the library can fill it in; the zero initialisers match an
  // unset error.
  const char* Name = nullptr;
  const char* Message = nullptr;
  int NeedFree = 0;
};

struct TSdBusApi {
  int (*OpenSystem)(void**) = nullptr;
  void* (*FlushCloseUnref)(void*) = nullptr;
  int (*CallMethod)(void*, const char*, const char*, const char*, const char*, TSdBusError*, void**, const char*,
                    ...) = nullptr;
  int (*MessageRead)(void*, const char*, ...) = nullptr;
  void* (*MessageUnref)(void*) = nullptr;
  int (*GetPropertyString)(void*, const char*, const char*, const char*, const char*, TSdBusError*,
                           char**) = nullptr;
  void (*ErrorFree)(TSdBusError*) = nullptr;

  bool Loaded() const {
    return OpenSystem && FlushCloseUnref && CallMethod && MessageRead && MessageUnref && GetPropertyString &&
           ErrorFree;
  }
};

const TSdBusApi& SdBusApi() {
  static const TSdBusApi api = [] {
    TSdBusApi a;
    // A missing libsystemd makes Loaded false, and TSystemBus then reports the bus as not open.
    void* lib = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    Bind(lib, "sd_bus_open_system", a.OpenSystem);
    Bind(lib, "sd_bus_flush_close_unref", a.FlushCloseUnref);
    Bind(lib, "sd_bus_call_method", a.CallMethod);
    Bind(lib, "sd_bus_message_read", a.MessageRead);
    Bind(lib, "sd_bus_message_unref", a.MessageUnref);
    Bind(lib, "sd_bus_get_property_string", a.GetPropertyString);
    Bind(lib, "sd_bus_error_free", a.ErrorFree);
    return a;
  }();
  return api;
}

constexpr char kSystemd[] = "org.freedesktop.systemd1";
constexpr char kSystemdPath[] = "/org/freedesktop/systemd1";
constexpr char kManager[] = "org.freedesktop.systemd1.Manager";
constexpr char kUnit[] = "org.freedesktop.systemd1.Unit";

constexpr char kBusDaemon[] = "org.freedesktop.DBus";
constexpr char kBusDaemonPath[] = "/org/freedesktop/DBus";

// One connection to the system bus on which systemd answers. Invariant:
// FBus is null exactly when the library or the bus is missing or nobody
// owns systemd's name on it (a system bus without systemd, as in a
// container: the process table stands in then).
class TSystemBus {
 public:
  TSystemBus() {
    // FBus is reset because a failed open may have written to it, which keeps the class invariant.
    if (!SdBusApi().Loaded() || SdBusApi().OpenSystem(&FBus) < 0) {
      FBus = nullptr;
      return;
    }
    // sd_bus_flush_close_unref returns null, so this both closes the connection and nulls FBus.
    if (!SystemdOnBus()) FBus = SdBusApi().FlushCloseUnref(FBus);
  }
  ~TSystemBus() {
    if (FBus) SdBusApi().FlushCloseUnref(FBus);
  }
  TSystemBus(const TSystemBus&) = delete;
  TSystemBus& operator=(const TSystemBus&) = delete;
  bool Open() const { return FBus != nullptr; }

  // The loaded unit's object path, or nothing (not loaded, no such unit).
  std::optional<std::string> UnitPath(const std::string& unit) {
    // The error is default-constructed unset, so ErrorFree below is valid whether or not the call
    // set it.
    TSdBusError error;
    void* reply = nullptr;
    std::optional<std::string> path;
    if (SdBusApi().CallMethod(FBus, kSystemd, kSystemdPath, kManager, "GetUnit", &error, &reply, "s",
                              unit.c_str()) >= 0) {
      const char* p = nullptr;
      // The reply owns the string p points into, so it is copied into path before the reply is
      // released.
      if (SdBusApi().MessageRead(reply, "o", &p) >= 0 && p) path = p;
    }
    if (reply) SdBusApi().MessageUnref(reply);
    SdBusApi().ErrorFree(&error);
    return path;
  }

  // Returns an empty string on any failure, which callers pass on as an unknown state or an empty
  // description.
  std::string UnitProperty(const std::string& path, const char* name) {
    TSdBusError error;
    char* value = nullptr;
    std::string result;
    if (SdBusApi().GetPropertyString(FBus, kSystemd, path.c_str(), kUnit, name, &error, &value) >= 0 && value)
      result = value;
    // The library allocates the value with malloc; free on null is harmless when the call failed.
    std::free(value);
    SdBusApi().ErrorFree(&error);
    return result;
  }

  // StartUnit / StopUnit with mode "replace"; raises the bus's error.
  void Control(const char* method, const std::string& unit) {
    TSdBusError error;
    void* reply = nullptr;
    const int rc = SdBusApi().CallMethod(FBus, kSystemd, kSystemdPath, kManager, method, &error, &reply, "ss",
                                         unit.c_str(), "replace");
    if (reply) SdBusApi().MessageUnref(reply);
    // The message is copied before ErrorFree releases the error's strings; without a bus message
    // the negative return code is used as the text.
    const String message = error.Message ? Utf8ToString(error.Message) : IntToStr(rc);
    SdBusApi().ErrorFree(&error);
    if (rc < 0) throw Exception(message);
  }

 private:
  bool SystemdOnBus() {
    TSdBusError error;
    void* reply = nullptr;
    int owned = 0;
    // The name is treated as unowned if the call fails or its reply cannot be read as a boolean.
    if (SdBusApi().CallMethod(FBus, kBusDaemon, kBusDaemonPath, kBusDaemon, "NameHasOwner", &error, &reply, "s",
                              kSystemd) >= 0 &&
        SdBusApi().MessageRead(reply, "b", &owned) < 0)
      owned = 0;
    if (reply) SdBusApi().MessageUnref(reply);
    SdBusApi().ErrorFree(&error);
    return owned != 0;
  }

  void* FBus = nullptr;
};

std::string UnitFileName(const String& name) {
  std::string unit = StringToUtf8(name);
  // Example: "nginx" becomes "nginx.service", while "backup.timer" is used as it stands.
  if (unit.find('.') == std::string::npos) unit += ".service";
  return unit;
}

std::vector<TCRServiceInfo> SystemdServices(TSystemBus& bus, const std::vector<TCRServiceKind>& kinds) {
  std::vector<TCRServiceInfo> services;
  for (const TCRServiceKind& kind : kinds)
    for (const String& name : kind.UnitNames) {
      const std::string unit = UnitFileName(name);
      const std::optional<std::string> path = bus.UnitPath(unit);
      // Units systemd does not have loaded are left out of the list instead of being reported as
      // stopped.
      if (!path) continue;
      const std::uint32_t state = ServiceStateOfActiveState(Utf8ToString(bus.UnitProperty(*path, "ActiveState")));
      // Each loaded unit of each kind yields one entry: the unit file name, its Description and
      // the status converted from ActiveState.
      services.push_back({Utf8ToString(unit), Utf8ToString(bus.UnitProperty(*path, "Description")),
                          ConvertServiceStatus(state)});
    }
  return services;
}

// ---------------------------------------------------------------- process table

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[4096];
  // Reading stops once 64 KiB are held, so a file can be cut at up to 64 KiB plus one 4096-byte
  // buffer; a file that cannot be opened gives an empty string.
  while (in && text.size() < 65536) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

struct TServerProcess {
  String Name;
  long Pid;
  int Port;
};

std::vector<TServerProcess> ServerProcesses(const std::vector<TCRServiceKind>& kinds) {
  std::vector<TServerProcess> found;
  DIR* dir = opendir("/proc");
  if (!dir) return found;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only the numeric directories of /proc are processes; entries such as "self" leave end on a
    // letter and are skipped.
    if (*end || pid <= 0) continue;
    std::string comm = ReadSmallFile("/proc/" + std::string(entry->d_name) + "/comm");
    // The kernel ends comm with a newline, which would otherwise prevent every match.
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    for (const TCRServiceKind& kind : kinds)
      for (const String& name : kind.ProcessNames)
        if (StringToUtf8(name) == comm) {
          const int port = PortOfCommandLine(ReadSmallFile("/proc/" + std::string(entry->d_name) + "/cmdline"));
          // A command line without a port option gives 0, so the kind's default port is used; a
          // process matching several kinds yields one entry per match.
          found.push_back({name, pid, port ? port : kind.DefaultPort});
        }
  }
  closedir(dir);
  return found;
}

std::optional<int> ParsePort(std::string_view text) {
  // At most five digits, so the sum cannot overflow; "65536" passes this check but fails the range
  // check below, as does "0".
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

// ---------------------------------------------------------------- public helpers

void RegisterServiceKind(const TCRServiceKind& kind) {
  std::lock_guard lock(KindsLock());
  for (const TCRServiceKind& k : Kinds())
    if (SameText(k.ServiceName, kind.ServiceName)) return;
  Kinds().push_back(kind);
}

std::optional<std::string> DnsSdAddressText(int protocol, std::span<const std::uint8_t> address,
                                            std::string_view interfaceName) {
  constexpr int kInet = 0, kInet6 = 1;  // AVAHI_PROTO_INET, AVAHI_PROTO_INET6
  char text[INET6_ADDRSTRLEN] = {};
  if (protocol == kInet && address.size() == 4) {
    if (!inet_ntop(AF_INET, address.data(), text, sizeof text)) return std::nullopt;
    return std::string(text);
  }
  if (protocol != kInet6 || address.size() != 16) return std::nullopt;
  if (!inet_ntop(AF_INET6, address.data(), text, sizeof text)) return std::nullopt;
  // A link-local address means nothing without its interface.
  const bool linkLocal = address[0] == 0xFE && (address[1] & 0xC0) == 0x80;
  if (!linkLocal) return std::string(text);
  if (interfaceName.empty()) return std::nullopt;
  return std::string(text) + "%" + std::string(interfaceName);
}

std::vector<TConfiguredServer> ParseConfiguredServers(StringView text) {
  std::vector<TConfiguredServer> servers;
  String entry;
  auto flush = [&] {
    if (entry.empty()) return;
    TConfiguredServer server{entry, 0};
    // A fully bracketed entry such as "[::1]" is kept with its brackets removed and port 0.
    if (entry.size() > 2 && entry.front() == u'[' && entry.back() == u']') server.Host = entry.substr(1, entry.size() - 2);
    const std::size_t colon = entry.rfind(u':');
    // One colon: host:port; several: an IPv6 address, unless bracketed.
    if (colon != String::npos && (entry.find(u':') == colon || entry.front() == u'[') && entry.back() != u']') {
      const std::optional<int> port = ParsePort(StringToUtf8(StringView(entry).substr(colon + 1)));
      String host = entry.substr(0, colon);
      if (host.size() >= 2 && host.front() == u'[' && host.back() == u']') host = host.substr(1, host.size() - 2);
      // An entry with an unparsable port or an empty host is dropped, not kept with port 0.
      if (port && !host.empty()) servers.push_back({host, *port});
    } else {
      servers.push_back(server);
    }
    entry.clear();
  };
  for (char16_t c : text) {
    // Control characters, spaces, commas and semicolons all separate entries, so "a:1, b;c" gives
    // three servers.
    if (c <= u' ' || c == u',' || c == u';')
      flush();
    else
      entry += c;
  }
  // The last entry has no separator after it and is flushed here.
  flush();
  return servers;
}

int PortOfCommandLine(std::string_view cmdline) {
  std::vector<std::string_view> args;
  // Arguments in /proc cmdline end in NUL; a trailing NUL adds no empty argument because the loop
  // ends when start reaches the size.
  for (std::size_t start = 0; start < cmdline.size();) {
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string_view::npos) end = cmdline.size();
    args.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  int port = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::optional<int> p;
    if (args[i].starts_with("--port="))
      p = ParsePort(args[i].substr(7));
    else if ((args[i] == "--port" || args[i] == "-P") && i + 1 < args.size())
      p = ParsePort(args[i + 1]);
    else if (args[i].starts_with("-P") && args[i].size() > 2)
      p = ParsePort(args[i].substr(2));
    // Example: "server -P 7000 --port=7100" yields 7100.
    if (p) port = *p;  // the last one wins, as for the server itself
  }
  return port;
}

// ---------------------------------------------------------------- sources

void TCRSystemNetSources::RememberPort(const String& host, int port) {
  std::lock_guard lock(FLock);
  // operator[] creates the host's list on first sight; each port is kept once per host.
  std::vector<int>& ports = FKnownPorts[host];
  if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
}

void TCRSystemNetSources::ListMachines(std::chrono::milliseconds wait,
                                       const std::function<void(const String&)>& found) {
  // The port is known before the machine is reported: its probe may start at once.
  auto report = [&](const String& host, int port) {
    // Port 0 means none was announced or configured, so nothing is remembered and probing falls
    // back to the kinds' own ports.
    if (port) RememberPort(host, port);
    if (!IsLocalServer(host)) found(host);
  };
  // Configured servers are reported first and at once, before the DNS-SD wait begins.
  if (const char* configured = std::getenv(kServersVariable))
    for (const TConfiguredServer& s : ParseConfiguredServers(Utf8ToString(configured))) report(s.Host, s.Port);
  // Workstation announcements are always browsed in addition to each kind's own service types.
  std::vector<std::string> types{kWorkstationType};
  for (const TCRServiceKind& kind : KindsSnapshot())
    for (const String& type : kind.DnsSdTypes) types.push_back(StringToUtf8(type));
  BrowseDnsSd(types, wait, [&](const TAvahiHost& host) { report(host.Address, host.Port); });
}

std::vector<int> TCRSystemNetSources::PortsOf(const String& server, const TCRServiceKind& kind,
                                              const std::vector<int>& localPorts) {
  // Example: default 5000, remembered {7000}, local {0, 5000} sorts and dedups to {0, 5000, 7000}
  // and ends as {5000, 7000}; ports are tried in ascending order, not default first.
  std::vector<int> ports{kind.DefaultPort};
  {
    std::lock_guard lock(FLock);
    auto it = FKnownPorts.find(server);
    if (it != FKnownPorts.end()) ports.insert(ports.end(), it->second.begin(), it->second.end());
  }
  ports.insert(ports.end(), localPorts.begin(), localPorts.end());
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  // Zero comes from a kind without a default port or a process without one and is never probed.
  ports.erase(std::remove(ports.begin(), ports.end(), 0), ports.end());
  return ports;
}

std::vector<TCRServiceInfo> TCRSystemNetSources::ListServices(const String& server) {
  const std::vector<TCRServiceKind> kinds = KindsSnapshot();
  std::vector<TCRServiceInfo> services;
  std::vector<TServerProcess> processes;
  const bool local = IsLocalServer(server);
  // Systemd units and the process table are only consulted for the local machine; a remote server
  // gets probe results only.
  if (local) {
    TSystemBus bus;
    if (bus.Open()) services = SystemdServices(bus, kinds);
    processes = ServerProcesses(kinds);
    // Processes are listed as services only when systemd is not reachable; otherwise they serve
    // only as port hints for probing.
    if (!bus.Open())
      for (const TServerProcess& p : processes)
        services.push_back({p.Name, Format(SProcessServiceName, {p.Name, p.Pid, p.Port}), ssRunning});
  }
  // The local machine is probed on the loopback address, but its remembered ports are looked up
  // under SLocalHost.
  const String host = local ? String(u"127.0.0.1") : Trim(server);
  for (const TCRServiceKind& kind : kinds) {
    std::vector<int> localPorts;
    for (const TServerProcess& p : processes)
      if (std::find(kind.ProcessNames.begin(), kind.ProcessNames.end(), p.Name) != kind.ProcessNames.end())
        localPorts.push_back(p.Port);
    for (int port : PortsOf(local ? String(SLocalHost) : server, kind, localPorts))
      if (const std::optional<String> version = kind.Probe(host, port, kProbeTimeout)) {
        services.push_back({kind.ServiceName, Format(SProbedServiceName, {*version, port}), ssRunning});
        break;
      }
  }
  return services;
}

TCRServiceStatus TCRSystemNetSources::QueryServiceStatus(const String& server, const String& serviceName) {
  // Status can only be read for the local machine and only through systemd; both other cases
  // throw.
  if (!IsLocalServer(server)) NotLinked();
  TSystemBus bus;
  if (!bus.Open()) NotLinked();
  // The service name is mapped as in UnitFileName, so "nginx" is looked up as "nginx.service".
  const std::optional<std::string> path = bus.UnitPath(UnitFileName(serviceName));
  if (!path) throw Exception(Format(SUnitNotLoaded, {serviceName}));
  return ConvertServiceStatus(ServiceStateOfActiveState(Utf8ToString(bus.UnitProperty(*path, "ActiveState"))));
}

void TCRSystemNetSources::StartService(const String& server, const String& serviceName,
                                       const std::vector<String>& args) {
  // systemd takes no start arguments: a unit with arguments cannot be started here.
  if (!IsLocalServer(server) || !args.empty()) NotLinked();
  TSystemBus bus;
  if (!bus.Open()) NotLinked();
  // Any error the bus returns is raised as an Exception by Control.
  bus.Control("StartUnit", UnitFileName(serviceName));
}

void TCRSystemNetSources::StopService(const String& server, const String& serviceName) {
  if (!IsLocalServer(server)) NotLinked();
  TSystemBus bus;
  if (!bus.Open()) NotLinked();
  // Uses mode "replace" like StartService; a bus error raises an Exception.
  bus.Control("StopUnit", UnitFileName(serviceName));
}

std::shared_ptr<TCRNetSources> SystemNetSources() {
  // Every caller shares one instance, so the ports remembered while listing machines are seen by
  // later ListServices calls.
  static const std::shared_ptr<TCRNetSources> sources = std::make_shared<TCRSystemNetSources>();
  return sources;
}

}  // namespace vl
