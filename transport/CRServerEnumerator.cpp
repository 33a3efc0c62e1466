// Unit CRServerEnumerator: service states, the enumerator base, the network
// manager and its two thread classes.
#include "transport/CRServerEnumerator.h"

#include <algorithm>
#include <cassert>

#include "platform/Exception.h"
#include "platform/SystemErrors.h"
#include "transport/CRNetSources.h"

namespace vl {

// ---------------------------------------------------------------- services

TCRServiceStatus ConvertServiceStatus(std::uint32_t state) {
  // Maps state words 1 to 7 onto the enum in order, so 1 gives ssStopped and 4 gives ssRunning. A
  // 0, which ServiceStateOfActiveState returns for an unknown ActiveState, raises, as does any
  // word above 7; the message shows the word in hex and in decimal.
  if (state >= 1 && state <= 7) return static_cast<TCRServiceStatus>(state - 1);
  throw Exception(SUnknownServiceStatus, {state, static_cast<std::int32_t>(state)});
}

std::uint32_t ServiceStateOfActiveState(StringView activeState) {
  static constexpr struct {
    StringView Name;
    std::uint32_t State;
  } kStates[] = {{u"inactive", 1}, {u"failed", 1},     {u"activating", 2}, {u"deactivating", 3},
                 {u"active", 4},   {u"reloading", 5}, {u"maintenance", 6}};
  // Exact linear search over the seven names. "inactive" and "failed" both map to 1, so a failed
  // unit reports ssStopped, and any other spelling gives 0.
  for (const auto& s : kStates)
    if (s.Name == activeState) return s.State;
  return 0;
}

bool IsLocalServer(StringView server) { return LowerCase(Trim(String(server))) == SLocalHost; }

std::vector<String> SplitCommandLine(StringView text) {
  std::vector<String> args;
  String current;
  bool inQuotes = false, hasArg = false;
  // Outside quotes, any character at or below a blank separates arguments, so tabs and line ends
  // count as blanks. A quote toggles grouping and marks an argument even when nothing follows it,
  // so "" yields one empty argument and a"b c"d yields ab cd.
  for (char16_t c : text) {
    if (c == u'"') {
      inQuotes = !inQuotes;
      hasArg = true;
    } else if (c <= u' ' && !inQuotes) {
      if (hasArg) args.push_back(std::move(current));
      current.clear();
      hasArg = false;
    } else {
      current += c;
      hasArg = true;
    }
  }
  if (hasArg) args.push_back(std::move(current));
  return args;
}

std::uint32_t SteadyTickCount() {
  using namespace std::chrono;
  // Keeping only the low 32 bits makes the count wrap about every 49.7 days; CacheExpired's
  // unsigned subtraction tolerates the wrap.
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {
// How long the all-machines list waits for the network.
constexpr std::chrono::milliseconds kMachineListWait{1000};
}  // namespace

// Compares lower-cased copies, so "Host" and "host" are one key in every TNameSet and in the cache
// map.
bool TNameLess::operator()(const String& a, const String& b) const { return LowerCase(a) < LowerCase(b); }

// ---------------------------------------------------------------- enumerator base

bool TCRServerEnumerator::SetProp(std::int32_t prop, const Variant&) { throw EAssertionFailed(IntToStr(prop)); }
bool TCRServerEnumerator::GetProp(std::int32_t prop, Variant&) { throw EAssertionFailed(IntToStr(prop)); }
void TCRServerEnumerator::GetServerList(std::vector<String>& list) { list.clear(); }

// ---------------------------------------------------------------- threads

namespace {

// The lines of a keyword text (CR, LF or CR LF end a line).
std::vector<String> SplitLines(const String& text) {
  std::vector<String> lines;
  std::size_t start = 0;
  // The loop runs one step past the end so that a last line without a terminator is still emitted.
  // At the end, only a non-empty rest is added, so a trailing break adds no empty line, while
  // empty lines between breaks are kept; for example "a\r\nb\n" gives "a" and "b".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u'\r' && text[i] != u'\n') continue;
    if (i > start || (i < text.size())) lines.push_back(text.substr(start, i - start));
    if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  return lines;
}

}  // namespace

TCRServiceNamesThread::TCRServiceNamesThread(TCRNetManager& owner, String server, String keywords)
    : FOwner(owner), FServer(std::move(server)), FKeywords(std::move(keywords)) {
  // The thread starts in the constructor and captures this, so the object must not move and must
  // be joined through Join before it is destroyed.
  FThread = std::thread([this] { Execute(); });
}

void TCRServiceNamesThread::Join() {
  if (FThread.joinable()) FThread.join();
}

void TCRServiceNamesThread::Execute() {
  try {
    FServiceNames = FOwner.GetServiceNames(FServer);
    const std::vector<String> lines = SplitLines(FKeywords);
    for (const TCRServiceInfo& info : FServiceNames) {
      const String name = LowerCase(info.ServiceName), display = LowerCase(info.DisplayName);
      // A service matches when its lower-cased name or display name contains any non-empty keyword
      // line; the keywords "MySQL\nmaria" match "mysqld". The first match caches the server and
      // ends the thread.
      const bool matches = std::any_of(lines.begin(), lines.end(), [&](const String& line) {
        const String word = LowerCase(line);
        return !word.empty() && (name.find(word) != String::npos || display.find(word) != String::npos);
      });
      if (matches) {
        FOwner.AddToCachedServerList(FKeywords, FServer);
        return;
      }
    }
  } catch (...) {
    // A machine that cannot be asked contributes nothing.
  }
}

TCRServicesThread::TCRServicesThread(TCRNetManager& owner, std::chrono::milliseconds wait, String keywords)
    : FOwner(owner), FWait(wait), FKeywords(std::move(keywords)) {
  FThread = std::thread([this] { Execute(); });
}

void TCRServicesThread::Execute() {
  // Machines are asked as they are found: a slow network listing does not
  // hold back localhost or the machines already known.
  std::vector<std::unique_ptr<TCRServiceNamesThread>> threads;
  // TNameSet ignores case, so a machine reported twice, or in another case, gets a single thread.
  TNameSet asked;
  auto ask = [&](const String& server) {
    if (asked.insert(server).second)
      threads.push_back(std::make_unique<TCRServiceNamesThread>(FOwner, server, FKeywords));
  };
  ask(SLocalHost);
  try {
    FOwner.FSources->ListMachines(FWait, [&](const String& server) {
      if (!IsLocalServer(server)) ask(server);
    });
  } catch (...) {
    // A network that cannot be listed contributes nothing.
  }
  // Done is set only after every per-machine thread has joined, so a finished enumeration has made
  // all of its cache additions.
  for (auto& t : threads) t->Join();
  std::lock_guard lock(FDoneLock);
  FDone = true;
  FDoneSignal.notify_all();
}

bool TCRServicesThread::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(FDoneLock);
  return FDoneSignal.wait_for(lock, timeout, [this] { return FDone; });
}

bool TCRServicesThread::Finished() {
  std::lock_guard lock(FDoneLock);
  return FDone;
}

void TCRServicesThread::Join() {
  if (FThread.joinable()) FThread.join();
}

// ---------------------------------------------------------------- manager

TCRNetManager::TCRNetManager(std::shared_ptr<TCRNetSources> sources, TTickSource ticks)
    : FSources(std::move(sources)), FTicks(std::move(ticks)) {
  assert(FSources && FTicks);
}

// Joining under FThreadsLock blocks until every outstanding enumeration ends, which may take as
// long as the slowest ListServices call.
TCRNetManager::~TCRNetManager() {
  std::lock_guard lock(FThreadsLock);
  for (auto& t : FThreads) t->Join();
}

void TCRNetManager::GetServerList(std::vector<String>& list, const String& keywords, int cacheTimeout, int timeout) {
  // A zero timeout returns an empty list without touching the cache or starting a thread.
  if (timeout == 0) {
    list.clear();
    return;
  }
  ReapFinishedThreads();
  // On expiry, the caller blocks for at most timeout seconds. An enumeration that runs longer
  // keeps adding to the same cache entry, so its results show up in later calls.
  if (CacheExpired(keywords, cacheTimeout)) StartEnumeration(keywords, timeout);
  TNameSet working;
  {
    std::lock_guard lock(FServicesCS);
    auto it = FCachedServerList.find(keywords);
    if (it != FCachedServerList.end()) working = it->second.Servers;
  }
  list.assign(working.begin(), working.end());
}

bool TCRNetManager::CacheExpired(const String& keywords, int cacheTimeout) {
  std::lock_guard lock(FServicesCS);
  // operator[] creates an entry for a new keyword text; its Enumerated value of false forces a
  // first enumeration.
  const TKeywordCache& cache = FCachedServerList[keywords];
  // Unsigned difference: a wrap of the tick counter is harmless.
  const std::uint32_t elapsed = FTicks() - cache.LastTickCount;
  // With cacheTimeout 30 the limit is 30000 ms; LastTickCount 4294967000 and a current tick of 200
  // give elapsed 496, so the cache has not expired across the wrap.
  return !cache.Enumerated || elapsed > static_cast<std::uint32_t>(cacheTimeout) * 1000u;
}

void TCRNetManager::StartEnumeration(const String& keywords, int timeout) {
  // Converts seconds to milliseconds in 64 bits, so 5 becomes 5000 ms. The same wait bounds both
  // the machine listing and this call's blocking.
  const std::chrono::milliseconds wait(static_cast<std::int64_t>(timeout) * 1000);
  TCRServicesThread* thread;
  {
    std::lock_guard lock(FThreadsLock);
    FThreads.push_back(std::make_unique<TCRServicesThread>(*this, wait, keywords));
    thread = FThreads.back().get();
  }
  thread->WaitFor(wait);
  std::lock_guard lock(FServicesCS);
  TKeywordCache& cache = FCachedServerList[keywords];
  // The tick is stamped after the wait, and Enumerated is set even if the enumeration timed out,
  // so the cache age counts from the end of this call's wait.
  cache.LastTickCount = FTicks();
  cache.Enumerated = true;
}

void TCRNetManager::ReapFinishedThreads() {
  std::lock_guard lock(FThreadsLock);
  auto finished = [](const std::unique_ptr<TCRServicesThread>& t) {
    // Only threads that signalled Done are joined, so reaping never blocks on a running
    // enumeration.
    if (!t->Finished()) return false;
    t->Join();
    return true;
  };
  FThreads.erase(std::remove_if(FThreads.begin(), FThreads.end(), finished), FThreads.end());
}

void TCRNetManager::AddToCachedServerList(const String& keywords, const String& server) {
  std::lock_guard lock(FServicesCS);
  FCachedServerList[keywords].Servers.insert(server);
}

void TCRNetManager::GetServerList(std::vector<String>& list) {
  TNameSet sorted;
  // Unlike the keyword list, this uses a fixed one-second wait and no cache; names are sorted and
  // de-duplicated without regard to case.
  FSources->ListMachines(kMachineListWait, [&](const String& server) {
    if (!IsLocalServer(server)) sorted.insert(server);
  });
  list.assign(sorted.begin(), sorted.end());
}

std::vector<TCRServiceInfo> TCRNetManager::GetServiceNames(const String& server) {
  return FSources->ListServices(server);
}

TCRServiceStatus TCRNetManager::GetServiceStatus(const String& server, const String& serviceName) {
  return FSources->QueryServiceStatus(server, serviceName);
}

void TCRNetManager::ServiceStart(const String& server, const String& serviceName, const String& paramStr) {
  // The parameter text is split like a command line, so --port 3307 "a b" becomes three arguments.
  FSources->StartService(server, serviceName, SplitCommandLine(paramStr));
}

void TCRNetManager::ServiceStop(const String& server, const String& serviceName) {
  FSources->StopService(server, serviceName);
}

void TCRNetManager::ClearCachedServerList() {
  std::lock_guard lock(FServicesCS);
  FCachedServerList.clear();
}

TCRNetManager& NetManager() {
  // A function-local static, built on first call; its destructor at exit joins any enumerations
  // still running.
  static TCRNetManager manager(SystemNetSources());
  return manager;
}

}  // namespace vl
