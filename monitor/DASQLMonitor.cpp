// Unit DASQLMonitor: descriptions, parameter texts and object identities of
// traced calls, and their delivery to the monitor client, the OnSQL callback
// and the debug hook.
#include "monitor/DASQLMonitor.h"

#include <atomic>
#include <cassert>
#include <mutex>
#include <utility>

#include "platform/BobJenkinsHash.h"

namespace vl {

// When set, SQLEvent calls it before a prepare, unprepare or execute if no component is active or
// the active one has moDialog. IsTracing then also reports tfQPrepare and tfQExecute as traced.
TShowDebugFormProc ShowDebugFormProc;
// When set, SendMonitorEvent calls it for the call stack of every start and single message; end
// messages carry none.
TGetCallStackProc GetCallStackProc;

namespace {

// Eight upper-case hex digits, used by Suffix after each "$".
constexpr char16_t kHex8[] = u"%.8X";
// SQL text of connect and disconnect events.
constexpr char16_t kConnectionSQL[] = u"Username=%s\r\nServer=%s";
// Ends in a space. It is appended to transaction descriptions and is also the whole text of the
// separate identifier message after a start.
constexpr char16_t kTransactionID[] = u"Transaction ID = %d ";
constexpr char16_t kPoolCount[] = u". Pool has %d connection(s)";
constexpr char16_t kLineBreak[] = u"\r\n";
constexpr char16_t kNullValue[] = u"<NULL>";
constexpr char16_t kArrayValue[] = u"<ARRAY[%d]>";
constexpr char16_t kBlobValue[] = u"<BLOB:%d>";
constexpr char16_t kCursorValue[] = u"<CURSOR>";
// DateTimeText pairs this with kTimeFormat, which begins with its own space.
constexpr char16_t kDateFormat[] = u"%.4d-%.2d-%.2d";
constexpr char16_t kTimeFormat[] = u" %.2d:%.2d:%.2d";

// The component the entry points forward to, and the lock that keeps it
// alive while they do.
std::shared_mutex& ActiveLock() {
  // SetActive, SetOptions and SetTraceFlags take this lock exclusively. Every entry point holds it
  // shared through Tracing until its message is sent, so the active component cannot be switched
  // or deactivated mid-delivery. That includes the destructor's SetActive(false), which waits.
  static std::shared_mutex lock;
  return lock;
}
// At most one component is active at a time; this pointer is read and written only under
// ActiveLock.
TCustomDASQLMonitor* gActiveMonitor = nullptr;
// The trace flags of the active component (0 without one); written under
// the lock, read without it by IsTracing.
std::atomic<std::uint32_t> gTracedFlags{0};

// Sets bit f for each flag f from tfQPrepare to tfPool, so the enumerators must stay contiguous
// and below 32. For example, {tfQPrepare, tfError} gives (1 << tfQPrepare) | (1 << tfError).
std::uint32_t FlagBits(TDATraceFlags Flags) {
  std::uint32_t bits = 0;
  for (unsigned f = tfQPrepare; f <= tfPool; ++f)
    if (Flags.Contains(static_cast<TDATraceFlag>(f))) bits |= 1u << f;
  return bits;
}

std::uintptr_t AddressOf(const TMonitoredObject& Obj) { return reinterpret_cast<std::uintptr_t>(Obj.Address); }

// pdUnknown gives an empty text, so AppendMonitorParamsText leaves out both the direction and its
// comma.
String DirectionText(TMonitorParamDirection Direction) {
  switch (Direction) {
    case pdInput: return u"IN";
    case pdOutput: return u"OUT";
    case pdInputOutput: return u"IN/OUT";
    case pdResult: return u"RESULT";
    case pdUnknown: break;
  }
  return String();
}

// "yyyy-mm-dd", with " hh:nn:ss" when there is a time of day.
String DateTimeText(DateTime Value) {
  // Only hour, minute and second are tested. A value with nothing but milliseconds past midnight
  // prints the date alone.
  const DateTimeParts p = DecodeDateTime(Value);
  String text = Format(kDateFormat, {p.Year, p.Month, p.Day});
  if (p.Hour != 0 || p.Minute != 0 || p.Second != 0) text += Format(kTimeFormat, {p.Hour, p.Minute, p.Second});
  return text;
}

// The shape is decided first: arrays and large objects show Count, and a cursor shows its mark.
// Only a plain value looks at the Variant. Strings are put in single quotes as they are. Empty
// values and shared objects give empty text, which makes AppendMonitorParamsText drop the "=".
String ValueText(const TMonitorParamDesc& Param) {
  switch (Param.Shape) {
    case psArray: return Format(kArrayValue, {Param.Count});
    case psLargeObject: return Format(kBlobValue, {Param.Count});
    case psCursor: return kCursorValue;
    case psValue: break;
  }
  switch (Param.Value.Type()) {
    case VarType::vtNull: return kNullValue;
    case VarType::vtEmpty: return String();
    case VarType::vtBytes: return Format(kBlobValue, {Param.Value.AsBytes().size()});
    case VarType::vtDate: return DateTimeText(Param.Value.AsDateTime());
    case VarType::vtString: return u"'" + Param.Value.AsString() + u"'";
    case VarType::vtSharedObject: return String();
    default: return Param.Value.AsString();
  }
}

// Only a plain string value gets its length in UTF-16 units appended. For example, DataType
// "VARCHAR" with value "abc" gives "VARCHAR[3]"; anything else returns DataType unchanged.
String DataTypeText(const TMonitorParamDesc& Param) {
  if (Param.Shape != psValue || Param.Value.Type() != VarType::vtString) return Param.DataType;
  const String length = IntToStr(static_cast<std::int64_t>(Param.Value.AsString().size()));
  String text;
  text.reserve(Param.DataType.size() + length.size() + 2);
  return text.append(Param.DataType).append(u"[").append(length).append(u"]");
}

}  // namespace

// ---- Object identity ----

std::int32_t MonitorObjectID(const TMonitoredObject& Obj) {
  // Without a name the ID is just the low 32 bits of the address, so MonitorObjectName then prints
  // those bits.
  const std::uintptr_t address = AddressOf(Obj);
  if (Obj.Name.empty()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(address));
  // The UTF-16 (little-endian) bytes of the address in upper-case hex, at
  // least eight digits, then of the name; built by hand, as every traced
  // call needs it.
  constexpr char kDigits[] = "0123456789ABCDEF";
  // Room for every hex digit of the address. The loop writes the least significant digit first and
  // pads with zeros to at least eight. For example, 0x1A3 is stored as "3A100000" and read back
  // below as "000001A3".
  char hex[2 * sizeof address];
  int n = 0;
  for (std::uintptr_t rest = address; n < 8 || rest != 0; rest >>= 4) hex[n++] = kDigits[rest & 0xF];
  Bytes utf16;
  utf16.reserve((n + Obj.Name.size()) * 2);
  while (n > 0) utf16.insert(utf16.end(), {static_cast<std::uint8_t>(hex[--n]), 0});
  for (char16_t c : Obj.Name) utf16.insert(utf16.end(), {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8)});
  // Seed 0. The same address and name always give the same ID, so start messages and suffixes
  // agree for one object.
  return static_cast<std::int32_t>(BobJenkinsHash(utf16, 0));
}

String MonitorObjectName(const TMonitoredObject& Obj) {
  if (!Obj.Name.empty()) return Obj.Name;
  // "<class> ($XXXXXXXX)", built by hand as every traced call needs it.
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  constexpr StringView kOpen = u" ($", kClose = u")";
  String name;
  name.reserve(Obj.ClassName.size() + kOpen.size() + 8 + kClose.size());
  name.append(Obj.ClassName).append(kOpen);
  // Unnamed objects only, so this is the low 32 bits of the address. Class "TQuery" at an address
  // ending in 0x1A3 gives "TQuery ($000001A3)".
  const auto id = static_cast<std::uint32_t>(MonitorObjectID(Obj));
  for (int shift = 28; shift >= 0; shift -= 4) name.push_back(kDigits[(id >> shift) & 0xF]);
  return name.append(kClose);
}

// mkOther and any kind not listed map to OT_UNKNOWN.
TMonitorObjectType MonitorObjectType(TMonitoredKind Kind) {
  switch (Kind) {
    case mkConnection: return OT_CONNECTION;
    case mkTransaction: return OT_TRANSACTION;
    case mkCommand: return OT_COMMAND;
    case mkDataSet: return OT_DATAREADER;
    case mkPool: return OT_CONNPOOL;
    case mkOther: break;
  }
  return OT_UNKNOWN;
}

// ---- Parameters ----

std::vector<TMsgSQLParam> MonitorParams(const std::vector<TMonitorParamDesc>& Params) {
  // One message parameter per description, in the same order.
  std::vector<TMsgSQLParam> result;
  result.reserve(Params.size());
  for (const TMonitorParamDesc& p : Params)
    result.push_back({p.Name, DataTypeText(p), DirectionText(p.Direction), ValueText(p)});
  return result;
}

String MonitorParamsText(const std::vector<TMsgSQLParam>& Params) {
  String text;
  AppendMonitorParamsText(text, Params);
  return text;
}

// Appends one line per parameter, ":Name(DataType,Direction)=Value \r\n", with the comma only when
// both parts are present and "=Value" only for a non-empty value. For example, id, INTEGER, IN and
// 5 give ":id(INTEGER,IN)=5". Trimming stops at start, so text already in Text stays, such as the
// line break SQLEvent puts before the parameters. With no parameters nothing is appended.
void AppendMonitorParamsText(String& Text, const std::vector<TMsgSQLParam>& Params) {
  const std::size_t start = Text.size();
  for (const TMsgSQLParam& p : Params) {
    Text.append(u":").append(p.Name).append(u"(").append(p.DataType);
    if (!p.DataType.empty() && !p.ParamType.empty()) Text.append(u",");
    Text.append(p.ParamType).append(u")");
    if (!p.Value.empty()) Text.append(u"=").append(p.Value);
    Text.append(u" \r\n");
  }
  // Trimmed at its end; a text starting with ":" needs no trimming in front.
  while (Text.size() > start && Text.back() <= u' ') Text.pop_back();
}

// ---- Activation ----

TCustomDASQLMonitor::~TCustomDASQLMonitor() { SetActive(false); }

// Activating another component marks the previous one inactive without finishing its monitor
// client. That component's later SetActive(false) then stops at the early return, so the assert
// only meets the active one. Deactivating zeroes gTracedFlags, leaving IsTracing true only for the
// debug-form case.
void TCustomDASQLMonitor::SetActive(bool Value) {
  std::unique_lock lock(ActiveLock());
  if (Value == FActive) return;
  if (Value) {
    if (gActiveMonitor) gActiveMonitor->FActive = false;
    gActiveMonitor = this;
    FActive = true;
    gTracedFlags = FlagBits(FTraceFlags);
    // The client is started and finished while the exclusive lock is held.
    if (FOptions.Contains(moDBMonitor)) StartDBMonitor();
  } else {
    assert(gActiveMonitor == this);
    gActiveMonitor = nullptr;
    FActive = false;
    gTracedFlags = 0;
    if (FOptions.Contains(moDBMonitor)) FinishDBMonitor();
  }
}

// The monitor client is started or finished only while active and only when moDBMonitor changes;
// otherwise the options are just stored.
void TCustomDASQLMonitor::SetOptions(TDAMonitorOptions Value) {
  std::unique_lock lock(ActiveLock());
  const bool was = FOptions.Contains(moDBMonitor), now = Value.Contains(moDBMonitor);
  FOptions = Value;
  if (FActive && was != now) now ? StartDBMonitor() : FinishDBMonitor();
}

// gTracedFlags mirrors the flags only of the active component.
void TCustomDASQLMonitor::SetTraceFlags(TDATraceFlags Value) {
  std::unique_lock lock(ActiveLock());
  FTraceFlags = Value;
  if (FActive) gTracedFlags = FlagBits(Value);
}

// Reads the atomic without the lock, so the answer may be briefly stale; Tracing checks again
// under the lock before anything is sent. Prepare and execute count as traced whenever the debug
// form hook is set, because SQLEvent may show the form with no monitor at all.
bool TCustomDASQLMonitor::IsTracing(TDATraceFlag Flag) {
  if ((gTracedFlags.load(std::memory_order_relaxed) >> static_cast<unsigned>(Flag)) & 1u) return true;
  return (Flag == tfQPrepare || Flag == tfQExecute) && ShowDebugFormProc;
}

// Caption and options are set before Startup.
void TCustomDASQLMonitor::StartDBMonitor() {
  TDBMonitor& monitor = GetDBMonitor();
  monitor.SetCaption(BaseCaption);
  monitor.SetOptions(DBMonitorOptions);
  monitor.Startup();
}

void TCustomDASQLMonitor::FinishDBMonitor() { GetDBMonitor().Finish(); }

// ---- Delivery ----

TCustomDASQLMonitor* TCustomDASQLMonitor::Tracing(TDATraceFlag Flag, std::shared_lock<std::shared_mutex>& Lock) {
  // The shared lock is moved into the caller's Lock and held until the caller returns, which keeps
  // the returned component alive while it sends. Returns null when nothing is active or the flag
  // is not among its trace flags.
  Lock = std::shared_lock(ActiveLock());
  TCustomDASQLMonitor* monitor = gActiveMonitor;
  return monitor && monitor->FTraceFlags.Contains(Flag) ? monitor : nullptr;
}

// Only with moHandled. It gives " [Name$ID" plus, for a command or data set with a parent, ";
// ParentName$ParentID", then "] ".
String TCustomDASQLMonitor::Suffix(const TMonitoredObject& Obj) const {
  if (!FOptions.Contains(moHandled)) return String();
  String text = u" [" + MonitorObjectName(Obj) + u"$" + Format(kHex8, {static_cast<std::uint32_t>(MonitorObjectID(Obj))});
  if ((Obj.Kind == mkCommand || Obj.Kind == mkDataSet) && Obj.Parent)
    text += u"; " + MonitorObjectName(*Obj.Parent) + u"$" +
            Format(kHex8, {static_cast<std::uint32_t>(MonitorObjectID(*Obj.Parent))});
  return text + u"] ";
}

// OnSQL runs first, before Trace is moved on, and gets the text without parameters when SinkText
// is set. It is skipped for tpEnd, so a start, single or error message reaches it but a plain end
// does not.
void TCustomDASQLMonitor::Send(const TMonitoredObject& Obj, TTrace&& Trace, TTracePart Part,
                               std::uint32_t& MessageID) {
  if (Part != tpEnd && FOptions.Contains(moCustom) && OnSQL)
    OnSQL(&Obj, Trace.SinkText ? *Trace.SinkText : Trace.Description, Trace.Flag);
  if (FOptions.Contains(moDBMonitor)) SendMonitorEvent(Obj, std::move(Trace), Part, MessageID);
}

// An end message carries no object, parent or call stack: they are described
// for a start only.
void TCustomDASQLMonitor::SendMonitorEvent(const TMonitoredObject& Obj, TTrace&& Trace, TTracePart Part,
                                           std::uint32_t& MessageID) {
  TMonitorEvent event;
  event.EventType = Trace.EventType;
  // Object, parent, SQL and call stack are filled only for tpStart and tpBoth; description,
  // parameters and rows affected go with every part.
  if (Part == tpStart || Part == tpBoth) {
    event.ObjectID = MonitorObjectID(Obj);
    event.ObjectName = MonitorObjectName(Obj);
    event.ObjectType = MonitorObjectType(Obj.Kind);
    event.ObjectTypeName = String(Obj.ClassName);
    if (Trace.WithParent && Obj.Parent) {
      event.ParentID = MonitorObjectID(*Obj.Parent);
      event.ParentName = MonitorObjectName(*Obj.Parent);
      event.ParentType = MonitorObjectType(Obj.Parent->Kind);
      event.ParentTypeName = String(Obj.Parent->ClassName);
    }
    event.SQL = std::move(Trace.SQL);
    if (GetCallStackProc) event.CallStack = GetCallStackProc();
  }
  event.Description = std::move(Trace.Description);
  event.Params = std::move(Trace.Params);
  event.RowsAffected = Trace.RowsAffected;
  TDBMonitor& monitor = GetDBMonitor();
  switch (Part) {
    case tpStart:
      monitor.SendEventStart(std::move(event));
      MessageID = event.EventID;
      break;
    case tpEnd:
      // The end reuses the ID stored at the start. The caller must pass the same MessageID
      // variable to the before and after calls.
      event.EventID = MessageID;
      monitor.SendEventEnd(std::move(event));
      break;
    // Sent without moving, as event is not read afterwards.
    case tpBoth: monitor.SendEvent(event); break;
    case tpErrorEnd:
      event.Failed = true;
      event.ErrorText = std::move(Trace.ErrorText);
      monitor.SendEventEnd(std::move(event));
      break;
  }
}

// ---- Entry points ----

void TCustomDASQLMonitor::SQLEvent(const TMonitoredObject& Obj, StringView Verb, TMonitorEventType EventType,
                                   TDATraceFlag Flag, StringView SQL, const std::vector<TMonitorParamDesc>& Params,
                                   std::int32_t RowsAffected, bool BeforeEvent, std::uint32_t& MessageID) {
  std::shared_lock<std::shared_mutex> lock;
  TCustomDASQLMonitor* monitor = Tracing(Flag, lock);
  // Read under the shared lock that Tracing took. The debug form is shown before the event
  // whatever the trace flags are.
  const bool dialog = !gActiveMonitor || gActiveMonitor->FOptions.Contains(moDialog);
  if (BeforeEvent && dialog && ShowDebugFormProc)
    ShowDebugFormProc(Obj, String(SQL), MonitorParams(Params), String(Verb));
  if (!monitor) return;
  TTrace trace(Flag, EventType);
  // Parameters and rows affected go with both parts.
  if (BeforeEvent) trace.SQL = String(SQL);  // an end message carries no SQL
  trace.Params = MonitorParams(Params);
  trace.RowsAffected = RowsAffected;
  // Built in place: verb, suffix, ": ", SQL, line break, parameters.
  const String suffix = monitor->Suffix(Obj);
  String& text = trace.Description;
  // Reserves room for the verb, suffix, ": " and SQL, plus about 32 characters per parameter.
  text.reserve(Verb.size() + suffix.size() + 4 + SQL.size() + 32 * trace.Params.size());
  text.append(Verb).append(suffix).append(u": ").append(SQL);
  const std::size_t head = text.size();
  text.append(kLineBreak);
  AppendMonitorParamsText(text, trace.Params);
  // Without tfParams the text cut at head (verb, suffix, ": " and SQL) goes to OnSQL. The monitor
  // client's Description still holds the parameter lines.
  if (!monitor->FTraceFlags.Contains(tfParams)) trace.SinkText = text.substr(0, head);
  monitor->Send(Obj, std::move(trace), BeforeEvent ? tpStart : tpEnd, MessageID);
}

void TCustomDASQLMonitor::SQLPrepare(const TMonitoredObject& Obj, StringView SQL,
                                     const std::vector<TMonitorParamDesc>& Params, bool BeforeEvent,
                                     std::uint32_t& MessageID) {
  SQLEvent(Obj, u"SQL Prepare", ET_PREPARE, tfQPrepare, SQL, Params, 0, BeforeEvent, MessageID);
}

void TCustomDASQLMonitor::SQLUnprepare(const TMonitoredObject& Obj, StringView SQL,
                                       const std::vector<TMonitorParamDesc>& Params, bool BeforeEvent,
                                       std::uint32_t& MessageID) {
  SQLEvent(Obj, u"SQL Unprepare", ET_UNPREPARE, tfQPrepare, SQL, Params, 0, BeforeEvent, MessageID);
}

void TCustomDASQLMonitor::SQLExecute(const TMonitoredObject& Obj, StringView SQL,
                                     const std::vector<TMonitorParamDesc>& Params, std::int32_t RowsAffected,
                                     bool BeforeEvent, std::uint32_t& MessageID) {
  SQLEvent(Obj, u"SQL Execute", ET_EXECUTE, tfQExecute, SQL, Params, RowsAffected, BeforeEvent, MessageID);
}

// The description reads like "Connect: user@server" followed by the suffix; the SQL holds the user
// name and server on two lines.
void TCustomDASQLMonitor::ConnectEvent(const TMonitoredObject& Obj, StringView Verb, TMonitorEventType EventType,
                                       StringView Username, StringView Server, bool BeforeEvent,
                                       std::uint32_t& MessageID) {
  std::shared_lock<std::shared_mutex> lock;
  TCustomDASQLMonitor* monitor = Tracing(tfConnect, lock);
  if (!monitor) return;
  TTrace trace(tfConnect, EventType);
  trace.SQL = Format(kConnectionSQL, {Username, Server});
  trace.Description = String(Verb) + String(Username) + u"@" + String(Server) + monitor->Suffix(Obj);
  monitor->Send(Obj, std::move(trace), BeforeEvent ? tpStart : tpEnd, MessageID);
}

void TCustomDASQLMonitor::DBConnect(const TMonitoredObject& Obj, StringView Username, StringView Server,
                                    bool BeforeEvent, std::uint32_t& MessageID) {
  ConnectEvent(Obj, u"Connect: ", ET_CONNECT, Username, Server, BeforeEvent, MessageID);
}

void TCustomDASQLMonitor::DBDisconnect(const TMonitoredObject& Obj, StringView Username, StringView Server,
                                       bool BeforeEvent, std::uint32_t& MessageID) {
  ConnectEvent(Obj, u"Disconnect: ", ET_DISCONNECT, Username, Server, BeforeEvent, MessageID);
}

void TCustomDASQLMonitor::TransactionEvent(const TMonitoredObject& Obj, StringView Verb, TMonitorEventType EventType,
                                           StringView Username, StringView Server,
                                           std::optional<std::int64_t> TransactionID, bool BeforeEvent,
                                           std::uint32_t& MessageID) {
  std::shared_lock<std::shared_mutex> lock;
  TCustomDASQLMonitor* monitor = Tracing(tfTransact, lock);
  if (!monitor) return;
  TTrace trace(tfTransact, EventType, String(Verb));
  // Connection objects describe user@server. Other objects show the transaction ID only when one
  // is given and the event is not a start.
  if (Obj.Kind == mkConnection)
    trace.Description += String(Username) + u"@" + String(Server);
  else if (TransactionID && EventType != ET_BEGIN_TRANS)
    trace.Description += Format(kTransactionID, {*TransactionID});
  trace.Description += monitor->Suffix(Obj);
  monitor->Send(Obj, std::move(trace), BeforeEvent ? tpStart : tpEnd, MessageID);
  // After a start that produced an ID, a separate single message of type ET_COMMIT reports it,
  // with its own throwaway message ID.
  if (EventType == ET_BEGIN_TRANS && !BeforeEvent && TransactionID) {
    // The identifier the new transaction got is reported on its own.
    TTrace id(tfTransact, ET_COMMIT, Format(kTransactionID, {*TransactionID}));
    std::uint32_t idMessage = 0;
    monitor->Send(Obj, std::move(id), tpBoth, idMessage);
  }
}

void TCustomDASQLMonitor::TRStart(const TMonitoredObject& Obj, StringView Username, StringView Server,
                                  std::optional<std::int64_t> TransactionID, bool BeforeEvent,
                                  std::uint32_t& MessageID) {
  TransactionEvent(Obj, u"Start: ", ET_BEGIN_TRANS, Username, Server, TransactionID, BeforeEvent, MessageID);
}

void TCustomDASQLMonitor::TRCommit(const TMonitoredObject& Obj, StringView Username, StringView Server,
                                   std::optional<std::int64_t> TransactionID, bool BeforeEvent,
                                   std::uint32_t& MessageID) {
  TransactionEvent(Obj, u"Commit: ", ET_COMMIT, Username, Server, TransactionID, BeforeEvent, MessageID);
}

void TCustomDASQLMonitor::TRRollback(const TMonitoredObject& Obj, StringView Username, StringView Server,
                                     std::optional<std::int64_t> TransactionID, bool BeforeEvent,
                                     std::uint32_t& MessageID) {
  TransactionEvent(Obj, u"Rollback: ", ET_ROLLBACK, Username, Server, TransactionID, BeforeEvent, MessageID);
}

void TCustomDASQLMonitor::TRCommitRetaining(const TMonitoredObject& Obj, std::optional<std::int64_t> TransactionID,
                                            bool BeforeEvent, std::uint32_t& MessageID) {
  TMonitoredObject transaction = Obj;
  // Demoting a connection to mkOther sends TransactionEvent down the transaction-ID branch instead
  // of the empty user@server. The object type in the event becomes OT_UNKNOWN as well.
  transaction.Kind = Obj.Kind == mkConnection ? mkOther : Obj.Kind;  // no user@server here
  TransactionEvent(transaction, u"CommitRetaining: ", ET_COMMIT, {}, {}, TransactionID, BeforeEvent, MessageID);
}

void TCustomDASQLMonitor::TRRollbackRetaining(const TMonitoredObject& Obj, std::optional<std::int64_t> TransactionID,
                                              bool BeforeEvent, std::uint32_t& MessageID) {
  TMonitoredObject transaction = Obj;
  transaction.Kind = Obj.Kind == mkConnection ? mkOther : Obj.Kind;
  TransactionEvent(transaction, u"RollbackRetaining: ", ET_ROLLBACK, {}, {}, TransactionID, BeforeEvent,
                   MessageID);
}

void TCustomDASQLMonitor::SavepointEvent(const TMonitoredObject& Obj, StringView Verb, StringView Name,
                                         bool BeforeEvent, std::uint32_t& MessageID) {
  std::shared_lock<std::shared_mutex> lock;
  TCustomDASQLMonitor* monitor = Tracing(tfTransact, lock);
  if (!monitor) return;
  // The description is the verb, the savepoint name, a space and the suffix.
  TTrace trace(tfTransact, ET_SAVEPOINT, String(Verb) + String(Name) + u" " + monitor->Suffix(Obj));
  monitor->Send(Obj, std::move(trace), BeforeEvent ? tpStart : tpEnd, MessageID);
}

void TCustomDASQLMonitor::TRSavepoint(const TMonitoredObject& Obj, StringView Name, bool BeforeEvent,
                                      std::uint32_t& MessageID) {
  SavepointEvent(Obj, u"Savepoint ", Name, BeforeEvent, MessageID);
}

void TCustomDASQLMonitor::TRRollbackToSavepoint(const TMonitoredObject& Obj, StringView Name, bool BeforeEvent,
                                                std::uint32_t& MessageID) {
  SavepointEvent(Obj, u"Rollback to savepoint ", Name, BeforeEvent, MessageID);
}

void TCustomDASQLMonitor::TRReleaseSavepoint(const TMonitoredObject& Obj, StringView Name, bool BeforeEvent,
                                             std::uint32_t& MessageID) {
  SavepointEvent(Obj, u"Release savepoint ", Name, BeforeEvent, MessageID);
}

// Sent as tpErrorEnd, so OnSQL receives "Error: message" and the monitor client gets an end marked
// failed, with message ID 0. The description carries no suffix.
void TCustomDASQLMonitor::DBError(const TMonitoredObject& Obj, StringView Message) {
  std::shared_lock<std::shared_mutex> lock;
  TCustomDASQLMonitor* monitor = Tracing(tfError, lock);
  if (!monitor) return;
  TTrace trace(tfError, ET_MISC, u"Error: " + String(Message));
  trace.ErrorText = String(Message);
  std::uint32_t none = 0;
  monitor->Send(Obj, std::move(trace), tpErrorEnd, none);
}

// One single message; the ID it gets is not kept.
void TCustomDASQLMonitor::CustomMessage(const TMonitoredObject& Obj, StringView Message) {
  std::shared_lock<std::shared_mutex> lock;
  TCustomDASQLMonitor* monitor = Tracing(tfMisc, lock);
  if (!monitor) return;
  TTrace trace(tfMisc, ET_MISC, String(Message) + monitor->Suffix(Obj));
  std::uint32_t id = 0;
  monitor->Send(Obj, std::move(trace), tpBoth, id);
}

void TCustomDASQLMonitor::ObjectDestroyed(const TMonitoredObject& Obj) {
  std::shared_lock<std::shared_mutex> lock;
  TCustomDASQLMonitor* monitor = Tracing(tfObjDestroy, lock);
  if (!monitor) return;
  TTrace trace(tfObjDestroy, ET_OBJ_DESTROY, u"Object destroyed: " + MonitorObjectName(Obj));
  // The object is named in the description; the event carries no parent.
  trace.WithParent = false;
  std::uint32_t id = 0;
  monitor->Send(Obj, std::move(trace), tpBoth, id);
}

void TCustomDASQLMonitor::PoolMessage(const TMonitoredObject& Obj, StringView Message,
                                      std::optional<int> ConnectionCount, std::optional<String> ConnectionParams) {
  std::shared_lock<std::shared_mutex> lock;
  TCustomDASQLMonitor* monitor = Tracing(tfPool, lock);
  if (!monitor) return;
  TTrace trace(tfPool, ET_CONN_POOL, String(Message));
  // The connection parameters go in the SQL field, and are empty when not given.
  trace.SQL = ConnectionParams.value_or(String());
  if (ConnectionCount) trace.Description += Format(kPoolCount, {*ConnectionCount});
  trace.Description += monitor->Suffix(Obj);
  std::uint32_t id = 0;
  monitor->Send(Obj, std::move(trace), tpBoth, id);
}

}  // namespace vl
