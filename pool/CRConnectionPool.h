// Unit CRConnectionPool: pools of connected TCRConnection objects, keyed by
// their connection parameters, one pool manager per provider and one
// validation thread per manager that re-checks and trims idle connections.
//
// The idle connections of a pool sit in a fixed ring of MaxPoolSize slots,
// taken at the head and filled at the tail (first returned, first reused):
//
//   FPooledConnections  [ . | c3 | c4 | c5 | . | . ]      FVersions: the
//                              ^FHead        ^FTail        return stamp of
//                        FPooledConnectionsCount == 3      each slot
//
// A connection is idle (in the ring), taken (counted in
// FTakenConnectionsCount, its FPool set) or destroyed. Lock order when nested:
// the manager's FLockList before FLockGet; a pool's FLockPooled before
// FLockTaken.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/CRAccess.h"
#include "monitor/DASQLMonitor.h"

namespace vl {

class TCRConnectionPool;
class TCRConnectionPoolManager;

// ---------------------------------------------------------------- messages

inline constexpr char16_t SMaxConnectionsReached[] = u"Maximum connections reached in pool";
inline constexpr char16_t SPoolCreated[] = u"Connection pool created";
inline constexpr char16_t SPoolDestroyed[] = u"Connection pool destroyed";
inline constexpr char16_t SConnectionCreatedInPool[] = u"Connection created in pool";
inline constexpr char16_t SConnectionTakenFromPool[] = u"Connection taken from pool";
inline constexpr char16_t SConnectionReturnedToPool[] = u"Connection returned to pool";
inline constexpr char16_t SConnectionDestroyedInPool[] = u"Connection destroyed in pool";

// Milliseconds a request waits for a free slot of a full pool.
extern std::atomic<std::int32_t> Timeout;
// Milliseconds between two validation passes.
inline constexpr std::int32_t ValidateInterval = 30000;

// Where pool events are reported (the SQL monitor's entry point).
using TPoolMessageProc = void (*)(const TMonitoredObject& Obj, StringView Message, std::optional<int> ConnectionCount,
                                  std::optional<String> ConnectionParams);

// ---------------------------------------------------------------- parameters

// The key of a pool: the settings a pooled connection is made with.
// Invariant: 0 <= MinPoolSize and 1 <= MaxPoolSize once a pool uses it.
class TCRConnectionParameters {
 public:
  TCRConnectionParameters() = default;
  virtual ~TCRConnectionParameters() = default;
  TCRConnectionParameters(const TCRConnectionParameters&) = default;
  TCRConnectionParameters& operator=(const TCRConnectionParameters&) = default;

  // A copy of the same class.
  virtual std::unique_ptr<TCRConnectionParameters> Clone() const {
    return std::make_unique<TCRConnectionParameters>(*this);
  }
  virtual String ConnectParamsToString() const;
  virtual String PoolParamsToString() const;
  // Whether both name the same pool (user names compared exactly, the server
  // name in any letter case).
  virtual bool Equals(const TCRConnectionParameters& other) const;
  // The generic class accepts no identifier (reported as unhandled).
  virtual bool SetProp(TPropId prop, const Variant& value);
  String AsString() const { return ConnectParamsToString() + PoolParamsToString(); }

  std::int32_t MinPoolSize = 0;
  std::int32_t MaxPoolSize = 100;
  String Username, Server, Password;
  std::int32_t ConnectionLifeTime = 0;  // milliseconds, 0: unlimited
  bool Validate = false;
  void* IOHandler = nullptr;
  TCRConnection::TErrorProc OnError;
  void* Component = nullptr;  // the component a pooled connection reports errors for
  TCRHttpSettings FHttpOptions;
};

using TCRConnectionParametersClass = std::unique_ptr<TCRConnectionParameters> (*)();

// ---------------------------------------------------------------- events

// A manual-reset event (stays signalled until reset) or, with autoReset, one
// that releases one waiter and resets itself.
class TPoolEvent {
 public:
  explicit TPoolEvent(bool autoReset, bool signalled) : FAutoReset(autoReset), FSignalled(signalled) {}
  void Set();
  void Reset();
  // False when the deadline passed before the event was signalled.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  const bool FAutoReset;
  bool FSignalled;
};

// ---------------------------------------------------------------- pools

// A pool. Invariants: FConnectionParameters is the pool's own copy of its
// key; 0 <= FTakenConnectionsCount <= MaxPoolSize.
class TCRConnectionPool {
 public:
  TCRConnectionPool(TCRConnectionPoolManager* manager, const TCRConnectionParameters& parameters);
  virtual ~TCRConnectionPool() = default;
  TCRConnectionPool(const TCRConnectionPool&) = delete;
  TCRConnectionPool& operator=(const TCRConnectionPool&) = delete;

  // One trimming pass (the validation thread's work).
  virtual void Validate() = 0;
  // Every idle connection is closed and freed.
  virtual void Clear() = 0;
  // Every current connection is replaced instead of reused.
  virtual void AsyncClear() = 0;
  virtual std::int32_t GetTotalConnectionsCount() = 0;
  virtual TCRConnection* GetConnection() = 0;
  // Every connection is examined on its next use or return.
  virtual void Invalidate() = 0;

  // Hands a taken connection back; it must have been taken from this pool.
  void PutConnection(TCRConnection* connection);
  // The latest requester's error callback and component serve the
  // connections made from now on.
  void SetErrorHandler(const TCRConnection::TErrorProc& onError, void* component);
  const TCRConnectionParameters& ConnectionParameters() const { return *FConnectionParameters; }
  TCRConnectionPoolManager* Manager() const { return FManager; }
  std::int32_t TakenConnectionsCount();

 protected:
  virtual void InternalPutConnection(TCRConnection* connection) = 0;

  std::unique_ptr<TCRConnectionParameters> FConnectionParameters;
  TCRConnectionPoolManager* FManager;
  std::mutex FLockParameters;  // the error callback and component of the key
  std::mutex FLockTaken;
  std::int32_t FTakenConnectionsCount = 0;  // under FLockTaken
};

// The pool of one process. Invariants (under FLockPooled):
// FPooledConnectionsCount slots from FHead (modulo MaxPoolSize) hold idle
// connections, the others are null; FTail == (FHead + count) mod MaxPoolSize;
// FStatistics holds the return counter at the last eight validations, newest
// first; FClearVersion <= FInvalidateVersion.
class TCRLocalConnectionPool : public TCRConnectionPool {
 public:
  TCRLocalConnectionPool(TCRConnectionPoolManager* manager, const TCRConnectionParameters& parameters);
  ~TCRLocalConnectionPool() override;

  void Validate() override;
  void Clear() override;
  void AsyncClear() override;
  std::int32_t GetTotalConnectionsCount() override;
  TCRConnection* GetConnection() override;
  void Invalidate() override;

  std::int32_t PooledConnectionsCount();
  // The monitor's view of this pool.
  const TMonitoredObject& MonitorObject() const { return FMonitorObject; }

 protected:
  // A new connection object of the provider's class.
  virtual TCRConnection* GetConnectorClass() = 0;
  // Makes a connection: configured, connected; reported to the monitor.
  virtual TCRConnection* OpenConnector();
  // Hands the pool's parameters to a new connection (the generic part sets
  // server, user name and password).
  virtual void InitConnectorParams(TCRConnection& connection);
  // Puts a connection into the ring with the given stamp.
  virtual void InternalReturnConnection(TCRConnection* connection, std::int32_t version);
  void InternalPutConnection(TCRConnection* connection) override;

  void Report(StringView message);

 private:
  // GetConnection's steps.
  void ReserveSlot();
  void ReleaseSlot();
  // The idle connection at the head (null when none), optionally counted
  // as taken in the same step.
  TCRConnection* TakeIdle(std::int32_t* version = nullptr, bool countAsTaken = false);
  bool UsableIdle(TCRConnection& connection);
  // PutConnection's and Validate's tests.
  bool IsAlive(const TCRConnection& connection) const;
  bool PassesCheck(TCRConnection& connection);
  // Closes and frees a connection, ignoring errors; the slot is released
  // when it was a taken one.
  void DestroyConnection(TCRConnection* connection, bool releaseSlot);
  // Validate's single examination of one idle connection: whether it stays.
  bool KeepOnValidate(TCRConnection& connection, std::int32_t stamp, std::int32_t newest, std::int32_t oldest);

  std::mutex FLockPooled, FLockVersion;
  std::vector<TCRConnection*> FPooledConnections;
  std::vector<std::int32_t> FVersions;
  std::int32_t FPooledConnectionsCount = 0;
  std::int32_t FHead = 0, FTail = 0;
  std::int32_t FVersion = 0;  // under FLockVersion
  std::array<std::int32_t, 8> FStatistics{};
  std::int32_t FDoomedConnectionsCount = 0;
  std::atomic<std::int32_t> FInvalidateVersion{0};
  std::atomic<std::int32_t> FClearVersion{0};
  TPoolEvent hBusy{false, true};
  TMonitoredObject FMonitorObject;
};

// ---------------------------------------------------------------- manager

class TValidateThread;

// A manager class: its process-wide manager, created on first demand with
// the given monitor entry point.
using TCRConnectionPoolManagerClass = TCRConnectionPoolManager& (*)(TPoolMessageProc monitor);

// The pools of one provider. Invariants: FPools holds distinct keys; a pool
// in FRetired was cleared while connections were out and is freed once the
// last of them is back; FValidateThread runs from construction to
// destruction.
class TCRConnectionPoolManager {
 public:
  explicit TCRConnectionPoolManager(TPoolMessageProc monitor);
  virtual ~TCRConnectionPoolManager();
  TCRConnectionPoolManager(const TCRConnectionPoolManager&) = delete;
  TCRConnectionPoolManager& operator=(const TCRConnectionPoolManager&) = delete;

  // A connected connection from the pool of these parameters.
  static TCRConnection* GetConnection(TCRConnectionPoolManagerClass managerClass,
                                      const TCRConnectionParameters& parameters,
                                      TPoolMessageProc monitor = &TCustomDASQLMonitor::PoolMessage);
  // Closes every pool of the manager at once.
  void Clear();
  // Marks every pool's connections for replacement.
  void AsyncClear();
  // One pass of the validation thread: validate every pool, free empty ones.
  void ValidatePools();
  std::size_t PoolCount();
  TPoolMessageProc SQLMonitor() const { return FSQLMonitorClass; }
  const TMonitoredObject& MonitorObject() const { return FMonitorObject; }

  // The manager of a class index, created by create when the index is -1;
  // managers live in one process-wide list until FreePoolManagers.
  static TCRConnectionPoolManager& Find(std::int32_t& index, TCRConnectionPoolManager* (*create)(TPoolMessageProc),
                                        TPoolMessageProc monitor);
  // Destroys every manager (their threads stop, their pools are cleared).
  static void FreePoolManagers();

  // This manager's connection of these parameters; the pool named by them,
  // created when missing.
  TCRConnection* InternalGetConnection(const TCRConnectionParameters& parameters);
  TCRConnectionPool* GetConnectionPool(const TCRConnectionParameters& parameters);

 protected:
  virtual std::unique_ptr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& parameters) = 0;

 private:
  void FreeEmptyPool(std::vector<std::unique_ptr<TCRConnectionPool>>& list, std::size_t i);

  std::mutex FLockGet, FLockList;
  std::vector<std::unique_ptr<TCRConnectionPool>> FPools;    // under FLockGet
  std::vector<std::unique_ptr<TCRConnectionPool>> FRetired;  // under FLockGet
  TPoolMessageProc FSQLMonitorClass;
  TMonitoredObject FMonitorObject;
  std::atomic<bool> FStopping{false};  // set before the thread is stopped
  std::unique_ptr<TValidateThread> FValidateThread;
};

// Wakes every ValidateInterval ms (less the time the last pass took) and
// runs the manager's pass; Terminate ends it at once.
class TValidateThread {
 public:
  explicit TValidateThread(TCRConnectionPoolManager* manager);
  ~TValidateThread();
  void Terminate();

 private:
  void Execute();

  TCRConnectionPoolManager* FManager;
  TPoolEvent FEvent{true, false};
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

// Hands a pooled connection back to its pool: the error callback and the
// component are forgotten first. A connection that is not pooled is left
// alone (false).
bool ReturnToPool(TCRConnection* connection);
// The pool a connection was taken from, or null.
TCRConnectionPool* PoolOf(const TCRConnection& connection);

}  // namespace vl
