// Unit CRConnectionPool: parameters, the local pool with its ring and its
// trimming pass, the managers and their validation thread.
#include "pool/CRConnectionPool.h"

#include <cassert>

#include "platform/Format.h"

namespace vl {

// Milliseconds that ReserveSlot waits for a free slot before it throws. It is atomic so it can
// change while threads wait.
std::atomic<std::int32_t> Timeout{30000};

namespace {

// Pairs are separated by "\r"; these formats serve the parameter ToString methods.
constexpr char16_t kConnectParams[] = u"Username=%s\rServer=%s\r";
constexpr char16_t kPoolParams[] = u"MinPoolSize=%d\rMaxPoolSize=%d\rConnectionLifeTime=%d\rValidate=%s\r";

// Every field must be equal, compared exactly, including the URL and the passwords.
bool SameHttp(const TCRHttpSettings& a, const TCRHttpSettings& b) {
  return a.Enabled == b.Enabled && a.Url == b.Url && a.Username == b.Username && a.Password == b.Password &&
         a.TrustServerCertificate == b.TrustServerCertificate && a.ProxyHostname == b.ProxyHostname &&
         a.ProxyPort == b.ProxyPort && a.ProxyUsername == b.ProxyUsername && a.ProxyPassword == b.ProxyPassword;
}

// `ticks` is a steady_clock duration count, the form in which FConnectionTime is read here.
std::int64_t MillisecondsSince(std::int64_t ticks) {
  using namespace std::chrono;
  const auto then = steady_clock::time_point(steady_clock::duration(ticks));
  return duration_cast<milliseconds>(steady_clock::now() - then).count();
}

// Errors from Disconnect that derive from std::exception are ignored, so the object is still
// deleted.
void CloseQuietly(TCRConnection* connection) {
  try {
    connection->Disconnect();
  } catch (const std::exception&) {
    // the connection is being thrown away
  }
  delete connection;
}

}  // namespace

// ---------------------------------------------------------------- parameters

String TCRConnectionParameters::ConnectParamsToString() const { return Format(kConnectParams, {Username, Server}); }

String TCRConnectionParameters::PoolParamsToString() const {
  return Format(kPoolParams, {MinPoolSize, MaxPoolSize, ConnectionLifeTime, String(Validate ? u"True" : u"False")});
}

// Decides whether a pool is reused. Server matches with ASCII case ignored and the rest must match
// exactly. OnError and Component are not compared, so callers that differ only in handlers share a
// pool.
bool TCRConnectionParameters::Equals(const TCRConnectionParameters& other) const {
  return MinPoolSize == other.MinPoolSize && MaxPoolSize == other.MaxPoolSize &&
         ConnectionLifeTime == other.ConnectionLifeTime && Validate == other.Validate &&
         Username == other.Username && SameText(Server, other.Server) && Password == other.Password &&
         IOHandler == other.IOHandler && SameHttp(FHttpOptions, other.FHttpOptions);
}

bool TCRConnectionParameters::SetProp(TPropId prop, const Variant&) {
  // No property is accepted: each one is reported and refused.
  ReportUnhandledProp(prop);
  return false;
}

// ---------------------------------------------------------------- event

void TPoolEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // The flag is set under the lock and waiters are woken after it is released.
    FSignalled = true;
  }
  // An auto-reset event wakes one waiter, since that waiter clears the flag again. A manual one
  // wakes all.
  if (FAutoReset) FChanged.notify_one();
  else FChanged.notify_all();
}

void TPoolEvent::Reset() {
  std::lock_guard<std::mutex> lock(FLock);
  FSignalled = false;
}

bool TPoolEvent::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(FLock);
  // The predicate makes an event that is already set return at once and makes spurious wakeups
  // wait again.
  if (!FChanged.wait_until(lock, deadline, [&] { return FSignalled; })) return false;
  if (FAutoReset) FSignalled = false;
  return true;
}

// ---------------------------------------------------------------- pool

TCRConnectionPool::TCRConnectionPool(TCRConnectionPoolManager* manager, const TCRConnectionParameters& parameters)
    : FConnectionParameters(parameters.Clone()), FManager(manager) {
  // MaxPoolSize is both the ring's length and its modulus, so it must be at least 1.
  assert(FConnectionParameters->MaxPoolSize >= 1 && FConnectionParameters->MinPoolSize >= 0);
}

void TCRConnectionPool::PutConnection(TCRConnection* connection) {
  assert(connection->FPool == this);
  // The link is cleared before the connection is handled, so its owner is no longer this pool.
  connection->FPool = nullptr;
  InternalPutConnection(connection);
}

void TCRConnectionPool::SetErrorHandler(const TCRConnection::TErrorProc& onError, void* component) {
  // FLockParameters guards the handler because InitConnectorParams copies it on other threads.
  std::lock_guard<std::mutex> lock(FLockParameters);
  FConnectionParameters->OnError = onError;
  FConnectionParameters->Component = component;
}

std::int32_t TCRConnectionPool::TakenConnectionsCount() {
  std::lock_guard<std::mutex> lock(FLockTaken);
  return FTakenConnectionsCount;
}

TCRLocalConnectionPool::TCRLocalConnectionPool(TCRConnectionPoolManager* manager,
                                               const TCRConnectionParameters& parameters)
    : TCRConnectionPool(manager, parameters),
      FPooledConnections(std::size_t(FConnectionParameters->MaxPoolSize), nullptr),
      FVersions(std::size_t(FConnectionParameters->MaxPoolSize), 0) {
  // The monitor object's parent is the manager's monitor object when there is a manager, otherwise
  // none.
  FMonitorObject = TMonitoredObject{this, String(), u"TCRLocalConnectionPool", mkPool,
                                    manager ? &manager->MonitorObject() : nullptr};
}

// Only idle connections are closed. Connections still taken are not touched here.
TCRLocalConnectionPool::~TCRLocalConnectionPool() { Clear(); }

void TCRLocalConnectionPool::Report(StringView message) {
  if (FManager && FManager->SQLMonitor())
    FManager->SQLMonitor()(FMonitorObject, message, GetTotalConnectionsCount(), FConnectionParameters->AsString());
}

std::int32_t TCRLocalConnectionPool::PooledConnectionsCount() {
  std::lock_guard<std::mutex> lock(FLockPooled);
  return FPooledConnectionsCount;
}

std::int32_t TCRLocalConnectionPool::GetTotalConnectionsCount() {
  // FLockPooled is taken before FLockTaken, the same order as TakeIdle, so the sum is read
  // consistently.
  std::lock_guard<std::mutex> pooled(FLockPooled);
  std::lock_guard<std::mutex> taken(FLockTaken);
  return FPooledConnectionsCount + FTakenConnectionsCount;
}

// Waits for a free slot until the deadline; a waiter that wakes to find the
// pool full again waits on for the rest of its time.
void TCRLocalConnectionPool::ReserveSlot() {
  // The deadline is fixed once, so repeated waits share one budget. With Timeout 30000, a caller
  // gives up about 30 s after it first asked.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout.load());
  const std::int32_t max = FConnectionParameters->MaxPoolSize;
  for (;;) {
    if (!hBusy.WaitUntil(deadline)) throw Exception(String(SMaxConnectionsReached));
    std::lock_guard<std::mutex> lock(FLockTaken);
    // Another thread filled the last slot between the wakeup and the lock, so the caller waits
    // again until the same deadline.
    if (FTakenConnectionsCount >= max) continue;
    // The reservation that fills the last slot resets the event. For example, with MaxPoolSize 2
    // the second reservation makes the count 2, and later callers block.
    if (++FTakenConnectionsCount == max) hBusy.Reset();
    return;
  }
}

void TCRLocalConnectionPool::ReleaseSlot() {
  {
    std::lock_guard<std::mutex> lock(FLockTaken);
    assert(FTakenConnectionsCount > 0);
    --FTakenConnectionsCount;
  }
  // The event is set after the count drops, so a waiter that wakes always finds room, unless
  // another thread takes it first.
  hBusy.Set();
}

// Pops from the head and returns nothing when the ring is empty. When countAsTaken is set, the
// taken count rises under the same lock, so the pool's total never dips to zero while the
// connection is out of the ring.
TCRConnection* TCRLocalConnectionPool::TakeIdle(std::int32_t* version, bool countAsTaken) {
  std::lock_guard<std::mutex> lock(FLockPooled);
  if (FPooledConnectionsCount == 0) return nullptr;
  TCRConnection* connection = FPooledConnections[std::size_t(FHead)];
  assert(connection != nullptr);
  if (version) *version = FVersions[std::size_t(FHead)];
  FPooledConnections[std::size_t(FHead)] = nullptr;
  FHead = (FHead + 1) % FConnectionParameters->MaxPoolSize;
  --FPooledConnectionsCount;
  if (countAsTaken) {
    std::lock_guard<std::mutex> taken(FLockTaken);
    ++FTakenConnectionsCount;
  }
  return connection;
}

bool TCRLocalConnectionPool::PassesCheck(TCRConnection& connection) {
  // The connection is stamped before the check, so it counts as checked against the current
  // invalidation whatever the result. An exception counts as a failed check.
  connection.FPoolVersion = FInvalidateVersion;
  try {
    return connection.CheckIsValid();
  } catch (const std::exception&) {
    return false;
  }
}

bool TCRLocalConnectionPool::UsableIdle(TCRConnection& connection) {
  // A connection from before the last AsyncClear is dropped. One from before the last Invalidate,
  // or any connection when Validate is on, must pass a check.
  if (connection.FPoolVersion < FClearVersion) return false;
  if (FConnectionParameters->Validate || connection.FPoolVersion < FInvalidateVersion) return PassesCheck(connection);
  return true;
}

void TCRLocalConnectionPool::DestroyConnection(TCRConnection* connection, bool releaseSlot) {
  CloseQuietly(connection);
  if (releaseSlot) ReleaseSlot();
  Report(SConnectionDestroyedInPool);
}

// The slot is reserved first, so connections never exceed MaxPoolSize. The idle connection is
// taken without being counted again, because the slot already counts it. An unusable idle
// connection is destroyed without releasing the slot, which then holds the new connection.
TCRConnection* TCRLocalConnectionPool::GetConnection() {
  ReserveSlot();
  TCRConnection* connection = TakeIdle();
  if (connection && !UsableIdle(*connection)) {
    DestroyConnection(connection, false);
    connection = nullptr;
  }
  if (!connection) {
    try {
      connection = OpenConnector();
    } catch (...) {
      // A failed open frees the slot before the exception goes on.
      ReleaseSlot();
      throw;
    }
  }
  connection->FPool = this;
  // The connection is stamped now, so an Invalidate while it is out forces a check when it
  // returns.
  connection->FPoolVersion = FInvalidateVersion;
  Report(SConnectionTakenFromPool);
  return connection;
}

TCRConnection* TCRLocalConnectionPool::OpenConnector() {
  // The unique_ptr deletes the object if setup or Connect throws.
  std::unique_ptr<TCRConnection> connection(GetConnectorClass());
  InitConnectorParams(*connection);
  connection->Connect(String());
  Report(SConnectionCreatedInPool);
  return connection.release();
}

void TCRLocalConnectionPool::InitConnectorParams(TCRConnection& connection) {
  const TCRConnectionParameters& p = *FConnectionParameters;
  connection.FIOHandler = p.IOHandler;
  {
    std::lock_guard<std::mutex> lock(FLockParameters);
    connection.FOnError = p.OnError;
    connection.FComponent = p.Component;
  }
  connection.SetServer(p.Server);
  connection.SetUsername(p.Username);
  connection.SetPassword(p.Password);
}

bool TCRLocalConnectionPool::IsAlive(const TCRConnection& connection) const {
  const std::int32_t lifeTime = FConnectionParameters->ConnectionLifeTime;
  // A lifetime of 0 means no limit. For example, with 60000 a connection opened 61 s ago is no
  // longer alive.
  return lifeTime == 0 || MillisecondsSince(connection.FConnectionTime) <= lifeTime;
}

void TCRLocalConnectionPool::InternalPutConnection(TCRConnection* connection) {
  // Conditions are tested in order, so the costly check runs only for a live, valid connection
  // that predates the last Invalidate.
  const bool keep = IsAlive(*connection) && connection->FIsValid && connection->FPoolVersion >= FClearVersion &&
                    (connection->FPoolVersion >= FInvalidateVersion || PassesCheck(*connection));
  if (!keep) {
    DestroyConnection(connection, true);
    return;
  }
  std::int32_t version;
  {
    std::lock_guard<std::mutex> lock(FLockVersion);
    // Each return gets the next number. Validate compares these stamps with its history to tell
    // how long a connection has been idle.
    version = ++FVersion;
  }
  // The connection is put back before its slot is released, so it is never counted in neither
  // place and the pool never looks empty meanwhile.
  InternalReturnConnection(connection, version);
  ReleaseSlot();
  Report(SConnectionReturnedToPool);
}

void TCRLocalConnectionPool::InternalReturnConnection(TCRConnection* connection, std::int32_t version) {
  std::lock_guard<std::mutex> lock(FLockPooled);
  // There is room because idle plus taken never exceeds MaxPoolSize, and this connection still
  // holds a slot.
  assert(FPooledConnectionsCount < FConnectionParameters->MaxPoolSize);
  assert(FPooledConnections[std::size_t(FTail)] == nullptr);
  FPooledConnections[std::size_t(FTail)] = connection;
  FVersions[std::size_t(FTail)] = version;
  FTail = (FTail + 1) % FConnectionParameters->MaxPoolSize;
  ++FPooledConnectionsCount;
}

bool TCRLocalConnectionPool::KeepOnValidate(TCRConnection& connection, std::int32_t stamp, std::int32_t newest,
                                            std::int32_t oldest) {
  // A stamp at or below `oldest` means the connection was not returned since the oldest recorded
  // pass, so it goes. A connection that is dead or predates the last AsyncClear also goes.
  if (stamp <= oldest || !IsAlive(connection) || connection.FPoolVersion < FClearVersion) return false;
  // A connection idle since before the last pass is checked, as is one that predates the last
  // Invalidate. One returned since the last pass is kept unchecked.
  if (stamp <= newest || connection.FPoolVersion < FInvalidateVersion) return PassesCheck(connection);
  return true;
}

// One trimming pass: connections idle through eight passes go at once; the
// excess over MinPoolSize goes about one eighth per pass.
void TCRLocalConnectionPool::Validate() {
  const std::int32_t newest = FStatistics.front();
  const std::int32_t oldest = FStatistics.back();
  // The history shifts one place, dropping the oldest entry, and the front takes the current
  // return counter.
  for (std::size_t i = FStatistics.size() - 1; i > 0; --i) FStatistics[i] = FStatistics[i - 1];
  {
    std::lock_guard<std::mutex> lock(FLockVersion);
    FStatistics.front() = FVersion;
  }
  // The quota is the previous pass's excess plus 6, divided by 8. For example, an excess of 10
  // gives 2, 2 gives 1, and 1 or any negative gives 0.
  const std::int32_t quota = (FDoomedConnectionsCount + 6) / 8;
  // For example, 12 idle, MinPoolSize 2 and quota 1 give an excess of 9 for the next pass.
  FDoomedConnectionsCount = PooledConnectionsCount() - FConnectionParameters->MinPoolSize - quota;

  std::int32_t destroyed = 0;
  // The loop is bounded by the idle count at the start, because kept connections go back to the
  // tail and would otherwise be met again.
  for (std::int32_t idle = PooledConnectionsCount(); idle > 0; --idle) {
    std::int32_t stamp = 0;
    TCRConnection* connection = TakeIdle(&stamp, true);  // counted as taken while examined
    if (!connection) break;
    if (KeepOnValidate(*connection, stamp, newest, oldest)) {
      InternalReturnConnection(connection, stamp);
      ReleaseSlot();
    } else {
      DestroyConnection(connection, true);
      ++destroyed;
    }
  }
  // The quota counts connections already destroyed above. These are taken without a slot, so only
  // the event is set, to wake waiters.
  for (; destroyed < quota; ++destroyed) {
    TCRConnection* connection = TakeIdle();
    if (!connection) break;
    CloseQuietly(connection);
    hBusy.Set();
    Report(SConnectionDestroyedInPool);
  }
}

void TCRLocalConnectionPool::Clear() {
  // Only idle connections are closed. Taken ones are dealt with when they are returned.
  while (TCRConnection* connection = TakeIdle()) {
    CloseQuietly(connection);
    hBusy.Set();
    Report(SConnectionDestroyedInPool);
  }
}

// Existing connections are checked before their next use or return, not right away.
void TCRLocalConnectionPool::Invalidate() { ++FInvalidateVersion; }

// Connections stamped before this are destroyed when next taken, returned or validated, not right
// away.
void TCRLocalConnectionPool::AsyncClear() {
  ++FInvalidateVersion;
  ++FClearVersion;
}

// ---------------------------------------------------------------- return

TCRConnectionPool* PoolOf(const TCRConnection& connection) {
  return static_cast<TCRConnectionPool*>(connection.FPool);
}

bool ReturnToPool(TCRConnection* connection) {
  // FPool is null for a connection that did not come from a pool or was already returned.
  TCRConnectionPool* pool = PoolOf(*connection);
  if (!pool) return false;
  // The caller's handlers are dropped, so an idle connection does not call back into a component
  // that let it go.
  connection->FOnError = nullptr;
  connection->FComponent = nullptr;
  connection->FOnReconnectError = nullptr;
  connection->FOnReconnectSuccess = nullptr;
  pool->PutConnection(connection);
  return true;
}

// ---------------------------------------------------------------- manager

namespace {

struct TManagerList {
  std::mutex Lock;
  std::vector<std::unique_ptr<TCRConnectionPoolManager>> Items;
  // Managers are destroyed when the static list is, at program exit.
  ~TManagerList() { Items.clear(); }
};

TManagerList& Managers() {
  static TManagerList list;
  return list;
}

}  // namespace

TCRConnectionPoolManager::TCRConnectionPoolManager(TPoolMessageProc monitor)
    : FSQLMonitorClass(monitor),
      FMonitorObject{this, String(), u"TCRConnectionPoolManager", mkOther, nullptr},
      FValidateThread(std::make_unique<TValidateThread>(this)) {}

TCRConnectionPoolManager::~TCRConnectionPoolManager() {
  // The flag and the thread join come first, so no validation pass runs while the pools are freed.
  FStopping = true;
  FValidateThread.reset();  // stops and joins before the pools go
  Clear();
  std::lock_guard<std::mutex> lock(FLockGet);
  FRetired.clear();
}

TCRConnectionPoolManager& TCRConnectionPoolManager::Find(std::int32_t& index,
                                                         TCRConnectionPoolManager* (*create)(TPoolMessageProc),
                                                         TPoolMessageProc monitor) {
  TManagerList& list = Managers();
  std::lock_guard<std::mutex> lock(list.Lock);
  // An index that is out of range or names a freed manager creates a new manager at the end. The
  // new position is written back to the caller's index.
  if (index < 0 || std::size_t(index) >= list.Items.size() || !list.Items[std::size_t(index)]) {
    list.Items.emplace_back(create(monitor));
    index = std::int32_t(list.Items.size() - 1);
  }
  return *list.Items[std::size_t(index)];
}

void TCRConnectionPoolManager::FreePoolManagers() {
  TManagerList& list = Managers();
  std::lock_guard<std::mutex> lock(list.Lock);
  // Entries are reset, not erased, so indexes held by callers stay in range and Find replaces them
  // on next use.
  for (auto& manager : list.Items) manager.reset();
}

TCRConnection* TCRConnectionPoolManager::GetConnection(TCRConnectionPoolManagerClass managerClass,
                                                       const TCRConnectionParameters& parameters,
                                                       TPoolMessageProc monitor) {
  return managerClass(monitor).InternalGetConnection(parameters);
}

TCRConnectionPool* TCRConnectionPoolManager::GetConnectionPool(const TCRConnectionParameters& parameters) {
  std::lock_guard<std::mutex> lock(FLockGet);
  // Linear search by Equals. A match takes the caller's error handler, which Equals does not
  // compare.
  for (auto& pool : FPools) {
    if (pool->ConnectionParameters().Equals(parameters)) {
      pool->SetErrorHandler(parameters.OnError, parameters.Component);
      return pool.get();
    }
  }
  FPools.push_back(CreateConnectionPool(parameters));
  // Only local pools are reported to the monitor.
  if (auto* local = dynamic_cast<TCRLocalConnectionPool*>(FPools.back().get()); local && FSQLMonitorClass)
    FSQLMonitorClass(local->MonitorObject(), SPoolCreated, std::nullopt, parameters.AsString());
  return FPools.back().get();
}

TCRConnection* TCRConnectionPoolManager::InternalGetConnection(const TCRConnectionParameters& parameters) {
  return GetConnectionPool(parameters)->GetConnection();
}

std::size_t TCRConnectionPoolManager::PoolCount() {
  std::lock_guard<std::mutex> lock(FLockGet);
  return FPools.size();
}

// Under FLockGet: a pool with no connection left goes.
void TCRConnectionPoolManager::FreeEmptyPool(std::vector<std::unique_ptr<TCRConnectionPool>>& list, std::size_t i) {
  // GetTotalConnectionsCount includes connections that Validate is examining, so a pool is never
  // freed in the middle of a pass.
  if (list[i]->GetTotalConnectionsCount() != 0) return;
  if (auto* local = dynamic_cast<TCRLocalConnectionPool*>(list[i].get()); local && FSQLMonitorClass)
    FSQLMonitorClass(local->MonitorObject(), SPoolDestroyed, std::nullopt, list[i]->ConnectionParameters().AsString());
  list.erase(list.begin() + std::ptrdiff_t(i));
}

void TCRConnectionPoolManager::ValidatePools() {
  // FLockList is held for the whole pass, so Clear cannot move pools away. FLockGet is held only
  // briefly, so GetConnection is not blocked while a pool validates.
  std::lock_guard<std::mutex> listLock(FLockList);
  std::size_t count;
  {
    std::lock_guard<std::mutex> lock(FLockGet);
    count = FPools.size();
  }
  // Pools are removed only under FLockList, so the indexes below count
  // stay valid; pools appended meanwhile wait for the next pass.
  for (std::size_t i = count; i-- > 0;) {
    // The flag is checked between pools so a destroying manager is not held up by a full pass.
    if (FStopping) return;
    TCRConnectionPool* pool;
    {
      std::lock_guard<std::mutex> lock(FLockGet);
      pool = FPools[i].get();
    }
    pool->Validate();
    std::lock_guard<std::mutex> lock(FLockGet);
    FreeEmptyPool(FPools, i);
  }
  std::lock_guard<std::mutex> lock(FLockGet);
  // Retired pools are freed once every connection they lent has come back.
  for (std::size_t i = FRetired.size(); i-- > 0;) FreeEmptyPool(FRetired, i);
}

// Pools whose connections are all idle are freed; a pool with connections
// out is emptied and retired, so that those connections still find it when
// they come back (and are destroyed then).
void TCRConnectionPoolManager::Clear() {
  std::lock_guard<std::mutex> listLock(FLockList);
  // Lock order FLockList then FLockGet, the same as ValidatePools.
  std::lock_guard<std::mutex> lock(FLockGet);
  for (auto& pool : FPools) {
    // AsyncClear first, so connections still taken are destroyed on return. Moved-from entries are
    // null until FPools.clear() drops them.
    pool->AsyncClear();
    pool->Clear();
    if (pool->GetTotalConnectionsCount() != 0) FRetired.push_back(std::move(pool));
  }
  FPools.clear();
}

void TCRConnectionPoolManager::AsyncClear() {
  std::lock_guard<std::mutex> lock(FLockGet);
  for (auto& pool : FPools) pool->AsyncClear();
}

// ---------------------------------------------------------------- thread

TValidateThread::TValidateThread(TCRConnectionPoolManager* manager)
    : FManager(manager), FThread([this] { Execute(); }) {}

TValidateThread::~TValidateThread() {
  // Terminate sets the flag and the event, so an Execute that is waiting returns at once before
  // the join.
  Terminate();
  if (FThread.joinable()) FThread.join();
}

void TValidateThread::Terminate() {
  FTerminated = true;
  FEvent.Set();
}

void TValidateThread::Execute() {
  using namespace std::chrono;
  milliseconds lastPass{0};
  while (!FTerminated) {
    // The time of the last pass is subtracted from the interval. A pass longer than the interval
    // makes the next one start at once.
    const milliseconds wait = milliseconds(ValidateInterval) - lastPass;
    // A set event means Terminate was called, so the thread ends.
    if (wait.count() > 0 && FEvent.WaitUntil(steady_clock::now() + wait)) return;
    if (FTerminated) return;
    const auto start = steady_clock::now();
    FManager->ValidatePools();
    lastPass = duration_cast<milliseconds>(steady_clock::now() - start);
  }
}

}  // namespace vl
