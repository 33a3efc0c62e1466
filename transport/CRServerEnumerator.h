// Unit CRServerEnumerator: the generic server enumerator base, the network
// manager that finds the machines on which a service runs (per-keyword cache,
// bounded wait, one thread per machine) and the service records it reports.
//
// The manager learns machine names and services from a TCRNetSources; the
// process-wide manager uses the system's (CRNetSources: localhost, configured
// names, DNS-SD, systemd or the process table, greeting probes), tests inject
// their own together with a clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/EnumTypeInfo.h"
#include "platform/Text.h"
#include "platform/Variant.h"

namespace vl {

inline constexpr char16_t SFunctionNotLinked[] = u"Function is not linked";
inline constexpr char16_t SUnknownServiceStatus[] = u"Unknown service status $%X (%d)";
inline constexpr char16_t SLocalHost[] = u"localhost";

// ---------------------------------------------------------------- services

enum TCRServiceStatus : std::uint8_t {
  ssStopped, ssStartPending, ssStopPending, ssRunning, ssContinuePending, ssPausePending, ssPaused
};
inline constexpr const char16_t* kCRServiceStatusNames[] = {u"ssStopped",         u"ssStartPending",
                                                            u"ssStopPending",     u"ssRunning",
                                                            u"ssContinuePending", u"ssPausePending",
                                                            u"ssPaused"};
inline constexpr TEnumTypeInfo kCRServiceStatusType{u"TCRServiceStatus", kCRServiceStatusNames};

// A service manager's state word (1 stopped ... 7 paused) as a status; any
// other word raises "Unknown service status $%X (%d)".
TCRServiceStatus ConvertServiceStatus(std::uint32_t state);
// A systemd unit's ActiveState as a service manager's state word (0 for a
// state it does not know, which ConvertServiceStatus refuses).
std::uint32_t ServiceStateOfActiveState(StringView activeState);

struct TCRServiceInfo {
  String ServiceName;
  String DisplayName;
  TCRServiceStatus Status = ssStopped;
};

// "localhost" after trimming and lower-casing.
bool IsLocalServer(StringView server);
// A parameter text split like a command line: blanks separate, double quotes
// group (and are dropped).
std::vector<String> SplitCommandLine(StringView text);

// ---------------------------------------------------------------- sources

// Where the manager learns machine names and services. Every operation may
// be called from several threads at once.
class TCRNetSources {
 public:
  virtual ~TCRNetSources() = default;
  // Reports the machines of the network, "localhost" left out, to `found`
  // (on the calling thread, as each is found, possibly more than once) and
  // returns when the sources know no more or after `wait`.
  virtual void ListMachines(std::chrono::milliseconds wait, const std::function<void(const String&)>& found) = 0;
  // The services of one machine; raises when the machine cannot be asked.
  virtual std::vector<TCRServiceInfo> ListServices(const String& server) = 0;
  virtual TCRServiceStatus QueryServiceStatus(const String& server, const String& serviceName) = 0;
  virtual void StartService(const String& server, const String& serviceName, const std::vector<String>& args) = 0;
  virtual void StopService(const String& server, const String& serviceName) = 0;
};

// A millisecond tick counter (32 bits, wraps).
using TTickSource = std::function<std::uint32_t()>;
// Milliseconds of the steady clock, truncated to 32 bits.
std::uint32_t SteadyTickCount();

// ---------------------------------------------------------------- enumerators

// A provider's list of servers for a connect dialog. The base lists nothing
// and knows no property.
class TCRServerEnumerator {
 public:
  TCRServerEnumerator() = default;
  virtual ~TCRServerEnumerator() = default;
  virtual bool SetProp(std::int32_t prop, const Variant& value);
  virtual bool GetProp(std::int32_t prop, Variant& value);
  virtual void GetServerList(std::vector<String>& list);
};

class TCRNetManager;

// Looks at the services of one machine and caches it under the keyword text
// when one of them matches a keyword line. Errors are swallowed: a machine
// that cannot be asked contributes nothing.
class TCRServiceNamesThread {
 public:
  TCRServiceNamesThread(TCRNetManager& owner, String server, String keywords);
  void Join();

 private:
  void Execute();

  TCRNetManager& FOwner;
  String FServer;
  String FKeywords;
  std::vector<TCRServiceInfo> FServiceNames;
  std::thread FThread;
};

// Starts a TCRServiceNamesThread for localhost at once, then one per machine
// as the sources report it (within `wait`), and waits for them all; Done is
// signalled when the last one ended. Invariant: FThread runs until Done.
class TCRServicesThread {
 public:
  TCRServicesThread(TCRNetManager& owner, std::chrono::milliseconds wait, String keywords);
  // Waits at most `timeout`; true when the thread finished.
  bool WaitFor(std::chrono::milliseconds timeout);
  bool Finished();
  void Join();

 private:
  void Execute();

  TCRNetManager& FOwner;
  std::chrono::milliseconds FWait;
  String FKeywords;
  std::mutex FDoneLock;
  std::condition_variable FDoneSignal;
  bool FDone = false;
  std::thread FThread;
};

// Case-insensitive ordering of names.
struct TNameLess {
  bool operator()(const String& a, const String& b) const;
};
using TNameSet = std::set<String, TNameLess>;

// Machines with a matching service, cached per keyword text.
// Invariants: FCachedServerList and FKeywordTicks are touched only under
// FServicesCS; every services thread in FThreads refers to this manager and
// is joined before the manager goes (threads outliving their caller's wait
// finish into the cache and are reaped later).
class TCRNetManager {
 public:
  TCRNetManager(std::shared_ptr<TCRNetSources> sources, TTickSource ticks = SteadyTickCount);
  ~TCRNetManager();
  TCRNetManager(const TCRNetManager&) = delete;
  TCRNetManager& operator=(const TCRNetManager&) = delete;

  // The machines running a service whose name or display name contains one
  // of the keyword lines; a new enumeration only when the keyword's cache is
  // older than cacheTimeout seconds; waits at most timeout seconds.
  void GetServerList(std::vector<String>& list, const String& keywords, int cacheTimeout, int timeout);
  // All machines of the network.
  void GetServerList(std::vector<String>& list);
  std::vector<TCRServiceInfo> GetServiceNames(const String& server);
  TCRServiceStatus GetServiceStatus(const String& server, const String& serviceName);
  void ServiceStart(const String& server, const String& serviceName, const String& paramStr);
  void ServiceStop(const String& server, const String& serviceName);
  void ClearCachedServerList();

 private:
  friend class TCRServiceNamesThread;
  friend class TCRServicesThread;

  struct TKeywordCache {
    TNameSet Servers;
    std::uint32_t LastTickCount = 0;
    bool Enumerated = false;  // no enumeration yet: the tick count means nothing
  };

  bool CacheExpired(const String& keywords, int cacheTimeout);
  void StartEnumeration(const String& keywords, int timeout);
  void ReapFinishedThreads();
  void AddToCachedServerList(const String& keywords, const String& server);

  std::shared_ptr<TCRNetSources> FSources;
  TTickSource FTicks;
  std::mutex FServicesCS;
  std::map<String, TKeywordCache, TNameLess> FCachedServerList;
  std::mutex FThreadsLock;
  std::vector<std::unique_ptr<TCRServicesThread>> FThreads;
};

// The process-wide manager over the system's sources, created on first use
// and freed at exit after joining its threads.
TCRNetManager& NetManager();

}  // namespace vl
