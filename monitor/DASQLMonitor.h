// Unit DASQLMonitor: the SQL monitor component. The framework calls its
// class-level entry points before and after each operation; the active
// component turns them into monitor events (a start/end pair sharing one
// identifier), texts for the application's OnSQL callback and the debug hook.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "core/CRAccess.h"
#include "monitor/DBMonitorClient.h"
#include "platform/Variant.h"

namespace vl {

enum TDAMonitorOption : std::uint8_t { moDialog = 0, moSQLMonitor = 1, moDBMonitor = 2, moCustom = 3, moHandled = 4 };

enum TDATraceFlag : std::uint8_t {
  tfQPrepare = 0,
  tfQExecute = 1,
  tfQFetch = 2,
  tfError = 3,
  tfStmt = 4,
  tfConnect = 5,
  tfTransact = 6,
  tfBlob = 7,
  tfService = 8,
  tfMisc = 9,
  tfParams = 10,
  tfObjDestroy = 11,
  tfPool = 12,
};

// A set of a small enumeration, one bit per value.
template <typename E>
class TSmallSet {
 public:
  constexpr TSmallSet() = default;
  constexpr TSmallSet(std::initializer_list<E> Values) {
    for (E v : Values) Include(v);
  }
  constexpr bool Contains(E Value) const { return (FBits >> static_cast<unsigned>(Value)) & 1u; }
  constexpr void Include(E Value) { FBits |= 1u << static_cast<unsigned>(Value); }
  constexpr void Exclude(E Value) { FBits &= ~(1u << static_cast<unsigned>(Value)); }
  constexpr bool operator==(const TSmallSet&) const = default;

 private:
  std::uint32_t FBits = 0;
};

using TDAMonitorOptions = TSmallSet<TDAMonitorOption>;
using TDATraceFlags = TSmallSet<TDATraceFlag>;

inline constexpr TDAMonitorOptions DefaultMonitorOptions{moDialog, moSQLMonitor, moDBMonitor, moCustom};
inline constexpr TDATraceFlags DefaultTraceFlags{tfQPrepare, tfQExecute, tfError, tfConnect,
                                                 tfTransact, tfMisc,     tfParams};

// What the monitor is told about a traced object.
enum TMonitoredKind : std::uint8_t { mkOther, mkConnection, mkTransaction, mkCommand, mkDataSet, mkPool };

struct TMonitoredObject {
  const void* Address = nullptr;
  String Name;          // component name; empty for an unnamed object
  StringView ClassName; // static text (a literal): nothing is copied per call
  TMonitoredKind Kind = mkOther;
  // The owning connection (of a transaction, command or data set) or the
  // pool manager (of a pool); null when there is none.
  const TMonitoredObject* Parent = nullptr;
};

// The object's monitor identifier: for a named object the lookup3 hash of the
// UTF-16 bytes of its address (eight or more hex digits) and name, else its
// address (low 32 bits).
std::int32_t MonitorObjectID(const TMonitoredObject& Obj);
// The component name, or "<class> ($<hex id>)".
String MonitorObjectName(const TMonitoredObject& Obj);
TMonitorObjectType MonitorObjectType(TMonitoredKind Kind);

// A parameter as the framework describes it.
// The core's parameter directions (one enumeration for both layers).
using TMonitorParamDirection = TParamDirection;
enum TMonitorParamShape : std::uint8_t {
  psValue,        // Value holds the value (vtBytes counts as a blob)
  psArray,        // an array of Count values
  psLargeObject,  // a large object of Count bytes
  psCursor,       // a cursor
};

struct TMonitorParamDesc {
  String Name;
  String DataType;  // the field-type name: "String", "Integer", "Date", ...
  TMonitorParamDirection Direction = pdUnknown;
  TMonitorParamShape Shape = psValue;
  Variant Value;
  std::size_t Count = 0;
};

// The wire form of the parameters: ("p", "String[3]", "IN", "'abc'"), ...
std::vector<TMsgSQLParam> MonitorParams(const std::vector<TMonitorParamDesc>& Params);
// ":p(String[3],IN)='abc' \r\n:q(Integer,IN)=<NULL>", trimmed at its end.
String MonitorParamsText(const std::vector<TMsgSQLParam>& Params);
// The same, appended to Text (what Text held before is not trimmed).
void AppendMonitorParamsText(String& Text, const std::vector<TMsgSQLParam>& Params);

class TCustomDASQLMonitor;

// Receives the object, the text and the trace flag of each traced call.
using TOnSQLEvent = std::function<void(const TMonitoredObject* Sender, const String& Text, TDATraceFlag Flag)>;
// The debug hook for prepare, unprepare and execute before-calls.
using TShowDebugFormProc = std::function<void(const TMonitoredObject& Obj, const String& SQL,
                                              const std::vector<TMsgSQLParam>& Params, const String& Caption)>;
// Fills an event's call stack when installed.
using TGetCallStackProc = std::function<std::vector<String>()>;

extern TShowDebugFormProc ShowDebugFormProc;
extern TGetCallStackProc GetCallStackProc;

// The component. Activating it registers it as the one the entry points
// forward to; with moDBMonitor it also starts the process-wide client.
// Invariant: FActive is true exactly while this component is the registered
// one; the entry points and (de)activation are serialised by a process-wide
// reader/writer lock, so a registered component is never destroyed mid-call;
// the registered component's trace flags are mirrored, under that lock, in
// the word IsTracing reads (0 while none is registered).
class TCustomDASQLMonitor {
 public:
  static constexpr char16_t BaseCaption[] = u"DadoReride";

  TCustomDASQLMonitor() = default;
  TCustomDASQLMonitor(const TCustomDASQLMonitor&) = delete;
  TCustomDASQLMonitor& operator=(const TCustomDASQLMonitor&) = delete;
  ~TCustomDASQLMonitor();

  bool Active() const { return FActive; }
  void SetActive(bool Value);
  TDAMonitorOptions Options() const { return FOptions; }
  void SetOptions(TDAMonitorOptions Value);
  TDATraceFlags TraceFlags() const { return FTraceFlags; }
  void SetTraceFlags(TDATraceFlags Value);
  // Where the client sends; applied when the component next activates.
  TDBMonitorOptions DBMonitorOptions;
  TOnSQLEvent OnSQL;

  // Whether a call traced under Flag reaches any sink: the active component
  // traces Flag, or (prepare and execute) the debug hook is set. One atomic
  // load, so callers can skip describing an operation nobody watches.
  static bool IsTracing(TDATraceFlag Flag);

  // Entry points. BeforeEvent says which half of the operation this is;
  // MessageID carries the start's identifier to the end.
  static void SQLPrepare(const TMonitoredObject& Obj, StringView SQL, const std::vector<TMonitorParamDesc>& Params,
                         bool BeforeEvent, std::uint32_t& MessageID);
  static void SQLUnprepare(const TMonitoredObject& Obj, StringView SQL, const std::vector<TMonitorParamDesc>& Params,
                           bool BeforeEvent, std::uint32_t& MessageID);
  static void SQLExecute(const TMonitoredObject& Obj, StringView SQL, const std::vector<TMonitorParamDesc>& Params,
                         std::int32_t RowsAffected, bool BeforeEvent, std::uint32_t& MessageID);
  static void DBConnect(const TMonitoredObject& Obj, StringView Username, StringView Server, bool BeforeEvent,
                        std::uint32_t& MessageID);
  static void DBDisconnect(const TMonitoredObject& Obj, StringView Username, StringView Server, bool BeforeEvent,
                           std::uint32_t& MessageID);
  // Transactions: Username/Server are told for a connection; TransactionID
  // for a transaction that has its own identifier.
  static void TRStart(const TMonitoredObject& Obj, StringView Username, StringView Server,
                      std::optional<std::int64_t> TransactionID, bool BeforeEvent, std::uint32_t& MessageID);
  static void TRCommit(const TMonitoredObject& Obj, StringView Username, StringView Server,
                       std::optional<std::int64_t> TransactionID, bool BeforeEvent, std::uint32_t& MessageID);
  static void TRRollback(const TMonitoredObject& Obj, StringView Username, StringView Server,
                         std::optional<std::int64_t> TransactionID, bool BeforeEvent, std::uint32_t& MessageID);
  static void TRCommitRetaining(const TMonitoredObject& Obj, std::optional<std::int64_t> TransactionID,
                                bool BeforeEvent, std::uint32_t& MessageID);
  static void TRRollbackRetaining(const TMonitoredObject& Obj, std::optional<std::int64_t> TransactionID,
                                  bool BeforeEvent, std::uint32_t& MessageID);
  static void TRSavepoint(const TMonitoredObject& Obj, StringView Name, bool BeforeEvent, std::uint32_t& MessageID);
  static void TRRollbackToSavepoint(const TMonitoredObject& Obj, StringView Name, bool BeforeEvent,
                                    std::uint32_t& MessageID);
  static void TRReleaseSavepoint(const TMonitoredObject& Obj, StringView Name, bool BeforeEvent,
                                 std::uint32_t& MessageID);
  // An error ends the calling thread's last operation as failed.
  static void DBError(const TMonitoredObject& Obj, StringView Message);
  static void CustomMessage(const TMonitoredObject& Obj, StringView Message);
  static void ObjectDestroyed(const TMonitoredObject& Obj);
  // ConnectionCount adds ". Pool has %d connection(s)"; ConnectionParams
  // becomes the event's SQL.
  static void PoolMessage(const TMonitoredObject& Obj, StringView Message, std::optional<int> ConnectionCount,
                          std::optional<String> ConnectionParams);

 private:
  // One traced call as the component sends it.
  struct TTrace {
    TTrace(TDATraceFlag AFlag, TMonitorEventType AEventType, String ADescription = {})
        : Flag(AFlag), EventType(AEventType), Description(std::move(ADescription)) {}
    TDATraceFlag Flag;
    TMonitorEventType EventType;
    String Description;  // monitor form, suffix included
    std::optional<String> SinkText;  // what OnSQL gets when not the description
    String SQL;
    std::vector<TMsgSQLParam> Params;
    std::int32_t RowsAffected = 0;
    String ErrorText;         // the failure of an error end
    bool WithParent = true;   // the parent is described too
  };
  enum TTracePart : std::uint8_t { tpStart, tpEnd, tpBoth, tpErrorEnd };

  static void SQLEvent(const TMonitoredObject& Obj, StringView Verb, TMonitorEventType EventType, TDATraceFlag Flag,
                       StringView SQL, const std::vector<TMonitorParamDesc>& Params, std::int32_t RowsAffected,
                       bool BeforeEvent, std::uint32_t& MessageID);
  static void ConnectEvent(const TMonitoredObject& Obj, StringView Verb, TMonitorEventType EventType,
                           StringView Username, StringView Server, bool BeforeEvent, std::uint32_t& MessageID);
  static void TransactionEvent(const TMonitoredObject& Obj, StringView Verb, TMonitorEventType EventType,
                               StringView Username, StringView Server, std::optional<std::int64_t> TransactionID,
                               bool BeforeEvent, std::uint32_t& MessageID);
  static void SavepointEvent(const TMonitoredObject& Obj, StringView Verb, StringView Name, bool BeforeEvent,
                             std::uint32_t& MessageID);

  // The active component when it traces Flag, else null; Lock keeps it
  // registered while the caller uses it.
  static TCustomDASQLMonitor* Tracing(TDATraceFlag Flag, std::shared_lock<std::shared_mutex>& Lock);
  String Suffix(const TMonitoredObject& Obj) const;
  // Both take the trace's texts and parameters.
  void Send(const TMonitoredObject& Obj, TTrace&& Trace, TTracePart Part, std::uint32_t& MessageID);
  void SendMonitorEvent(const TMonitoredObject& Obj, TTrace&& Trace, TTracePart Part,
                        std::uint32_t& MessageID);
  void StartDBMonitor();
  void FinishDBMonitor();

  bool FActive = false;
  TDAMonitorOptions FOptions = DefaultMonitorOptions;
  TDATraceFlags FTraceFlags = DefaultTraceFlags;
};

}  // namespace vl
