// The SQL monitor calls of the MySQL classes: object descriptions, parameter
// descriptions, the per-thread own-work list and error count, and the
// before/after calls of one traced operation.
#include "mysql/provider/MyMonitorRud.h"

#include <cassert>
#include <exception>

#include "core/MemBlob.h"
#include "mysql/provider/MyClassesRud.h"

namespace vl {

namespace {

// Class names shown by the monitor for each kind of object; every TMonitoredObject built in this
// file takes one of these four.
constexpr char16_t kConnectionClass[] = u"TMySQLConnection";
constexpr char16_t kTransactionClass[] = u"TMySQLTransaction";
constexpr char16_t kCommandClass[] = u"TMySQLCommand";
constexpr char16_t kRecordSetClass[] = u"TMySQLRecordSet";

// The connections whose connect, disconnect or transaction operation this
// thread is inside, innermost last; their statements and objects handled
// meanwhile are part of that operation.
thread_local const TMyMonitorTrace::TOwnWorkLink* tOwnWork = nullptr;
// Errors this thread reported; an operation that fails compares it with the
// count at its start to know whether its error was told already.
thread_local std::uint64_t tErrorsReported = 0;

// The monitor object of a connection, with no parent. Callers may pass null when a transaction or
// record set has no single connection; such an object is then used only as a parent slot that the
// child leaves unset.
TMonitoredObject ConnectionObject(const TCRConnection* Connection) {
  return {Connection, String(), kConnectionClass, mkConnection, nullptr};
}

// A transaction belongs to one connection only when it holds exactly one. With none, with several,
// or when that one is not a TMySQLConnection, the result is null: its traces get no parent and no
// connection-level silencing.
TMySQLConnection* TransactionConnection(const TMySQLTransaction& Transaction) {
  const auto& connections = Transaction.Connections();
  return connections.size() == 1 ? dynamic_cast<TMySQLConnection*>(connections[0]) : nullptr;
}

// A null connection is never additional, so callers can pass the possibly-null result of
// TransactionConnection.
bool IsAdditional(const TMySQLConnection* Connection) { return Connection != nullptr && Connection->FAdditional; }

// Whether what happens on Connection (through Command, when not null) now is
// not to be traced on its own.
bool IsSilent(const TMySQLConnection* Connection, const TMySQLCommand* Command = nullptr) {
  // Additional connections are checked first and are silent whatever the own-work list holds.
  if (IsAdditional(Connection)) return true;
  // Walks the list from innermost outward. A link with a command matches only that command: a
  // record set's open silences its own command's statements, not other statements on the same
  // connection. A link without one matches every call on its connection; Command does not matter.
  for (const TMyMonitorTrace::TOwnWorkLink* link = tOwnWork; link; link = link->Outer)
    if (link->Command != nullptr ? link->Command == Command : link->Connection == Connection) return true;
  return false;
}

// The connection a record set works for: the main one while its statement
// lives on an additional connection.
TMySQLConnection* RecordSetConnection(const TMySQLRecordSet& RecordSet) {
  // Assumes the record set always has a command; a swapped-in connection takes precedence over the
  // command's own.
  TMySQLCommand* command = RecordSet.Command();
  return command->SwapConnection() != nullptr ? command->SwapConnection() : command->Connection();
}

void ReportError(const TMySQLConnection* Connection, StringView Message) {
  // The count grows even when error tracing is off, so Failed's comparison holds whether or not
  // the monitor is listening.
  ++tErrorsReported;
  if (!TCustomDASQLMonitor::IsTracing(tfError)) return;
  TCustomDASQLMonitor::DBError(ConnectionObject(Connection), Message);
}

// The text of the exception being handled.
String CurrentErrorText() {
  // Must run inside a catch block: the bare rethrow with no exception being handled ends the
  // program. Unknown exception types give an empty text.
  try {
    throw;
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return Utf8ToString(e.what());
  } catch (...) {
    return String();
  }
}

TMonitorParamDesc ParamDesc(const TParamDesc& Param) {
  TMonitorParamDesc desc;
  desc.Name = Param.FName;
  desc.DataType = String(FieldTypeName(Param.FDataType));
  desc.Direction = Param.FParamType;
  // The branches are tried in this order and only one applies: an array parameter reports only its
  // size, a cursor only its shape, a null only Null, and a blob only its byte count, never its
  // content.
  if (Param.ArraySize() > 0) {
    desc.Shape = psArray;
    desc.Count = static_cast<std::size_t>(Param.ArraySize());
  } else if (Param.FDataType == dtCursor) {
    desc.Shape = psCursor;
  } else if (Param.GetNull()) {
    desc.Value = Variant::Null();
  } else if (auto* blob = dynamic_cast<TBlob*>(Param.GetObject())) {
    desc.Shape = psLargeObject;
    desc.Count = blob->GetSize();
  } else {
    desc.Value = Param.GetValue();
  }
  return desc;
}

}  // namespace

StringView FieldTypeName(TDataType DataType) {
  // Indexed by TDataType, so the order must follow that enum exactly.
  static constexpr const char16_t* kNames[] = {
      u"Unknown",  u"String",   u"String",    u"WideString", u"WideString", u"FixedChar",  u"FixedWideChar",
      u"ShortInt", u"Smallint", u"Integer",   u"Largeint",   u"Byte",       u"Word",       u"LongWord",
      u"Largeint", u"Single",   u"Float",     u"Extended",   u"Currency",   u"BCD",        u"FMTBcd",
      u"Date",     u"Time",     u"DateTime",  u"TimeStamp",  u"TimeStampOffset", u"Boolean", u"Bytes",
      u"VarBytes", u"VarBytes", u"Blob",      u"Memo",       u"WideMemo",   u"Variant",    u"ADT",
      u"Reference", u"Array",   u"DataSet",   u"Guid",       u"Cursor",     u"WideMemo"};
  // Adding a data type past dtXML stops compilation until its name is added here.
  static_assert(std::size(kNames) == dtXML + 1);
  // Values outside the table map to "Unknown" instead of reading past it.
  return DataType < std::size(kNames) ? kNames[DataType] : kNames[dtUnknown];
}

std::vector<TMonitorParamDesc> MonitorParamDescs(const TParamDescs& Params) {
  std::vector<TMonitorParamDesc> descs;
  descs.reserve(Params.Count());
  for (std::size_t i = 0; i < Params.Count(); ++i) descs.push_back(ParamDesc(*Params[i]));
  return descs;
}

// ---------------------------------------------------------------- trace

TMyMonitorTrace::TMyMonitorTrace(TMySQLConnection& Connection, TMyTracedOperation Operation)
    : FOperation(Operation), FConnection(&Connection) {
  assert(Operation == toConnect || Operation == toDisconnect);
  // Connect and disconnect are own work over the whole connection, so SET NAMES and similar
  // statements they run are not traced separately.
  Start(&Connection, tfConnect, true);
}

TMyMonitorTrace::TMyMonitorTrace(TMySQLTransaction& Transaction, TMyTracedOperation Operation,
                                 const String* SavepointName)
    : FOperation(Operation), FTransaction(&Transaction), FSavepointName(SavepointName) {
  assert(Operation >= toStartTransaction && Operation <= toRollbackToSavepoint);
  // A savepoint name is given exactly for the three savepoint operations, which are the last ones
  // of the range checked above.
  assert((Operation >= toSavepoint) == (SavepointName != nullptr));
  // The connection may be null here; the trace then has no parent and silences nothing by
  // connection.
  Start(TransactionConnection(Transaction), tfTransact, true);
}

TMyMonitorTrace::TMyMonitorTrace(TMySQLCommand& Command, TMyTracedOperation Operation, const std::string* BatchText)
    : FOperation(Operation), FCommand(&Command), FBatchText(BatchText) {
  assert(Operation >= toPrepare);
  // A plain command's trace is not own work: it silences nothing started inside it. Unprepare
  // reports under tfQPrepare like prepare.
  Start(Command.Connection(), Operation == toExecute ? tfQExecute : tfQPrepare, false);
}

TMyMonitorTrace::TMyMonitorTrace(TMySQLRecordSet& RecordSet, TMyTracedOperation Operation)
    : FOperation(Operation), FCommand(RecordSet.Command()), FRecordSet(&RecordSet) {
  assert(Operation >= toPrepare);
  // Own work covering only FCommand, so the record set's statements stay silent while others on
  // the connection are still traced.
  Start(RecordSetConnection(RecordSet), Operation == toExecute ? tfQExecute : tfQPrepare, true, FCommand);
}

void TMyMonitorTrace::Start(TMySQLConnection* Connection, TDATraceFlag Flag, bool OwnWork,
                            const TMySQLCommand* Covered) {
  FConnection = Connection;
  FErrorsBefore = tErrorsReported;
  // Silence is decided before this trace pushes its own link; otherwise the link would match its
  // own connection and silence the trace itself.
  FSilent = IsSilent(Connection, FCommand);
  FOwnWork = OwnWork;
  if (FOwnWork) {
    FOwnWorkLink = {Connection, Covered, tOwnWork};
    // The list points into this object, which is why copying is deleted: the trace must stay where
    // it is and be destroyed before any trace started earlier on the thread.
    tOwnWork = &FOwnWorkLink;
  }
  // Silence wins over the trace flags; a silent trace sends neither call.
  FTraced = !FSilent && TCustomDASQLMonitor::IsTracing(Flag);
  assert(!(FTraced && FSilent));
  if (FTraced) Call(true);
}

TMyMonitorTrace::~TMyMonitorTrace() {
  if (!FOwnWork) return;
  // Traces must end in reverse order of their start on the same thread, or the list would be left
  // pointing at a destroyed link.
  assert(tOwnWork == &FOwnWorkLink && FOwnWorkLink.Connection == FConnection);
  tOwnWork = FOwnWorkLink.Outer;
}

void TMyMonitorTrace::Done() {
  // The after-call is sent at most once, and never after Failed.
  if (FTraced && !FEnded) Call(false);
  FEnded = true;
}

void TMyMonitorTrace::Failed() {
  if (FEnded) return;
  FEnded = true;
  // Unlike Done, this ignores FTraced and FSilent. Example: FErrorsBefore is 3 and MonitorError
  // raises the count to 4 while the operation runs; Failed sees 4 != 3 and reports nothing more.
  if (IsAdditional(FConnection) || tErrorsReported != FErrorsBefore) return;
  ReportError(FConnection, CurrentErrorText());
}

TMonitoredObject TMyMonitorTrace::Object(TMonitoredObject& Parent) const {
  // Parent is filled in the caller's frame, so the child's pointer to it stays valid for the
  // monitor call. A connection trace returns the connection object itself.
  Parent = ConnectionObject(FConnection);
  if (FTransaction) return {FTransaction, String(), kTransactionClass, mkTransaction, FConnection ? &Parent : nullptr};
  if (FRecordSet) return {FRecordSet, String(), kRecordSetClass, mkDataSet, FConnection ? &Parent : nullptr};
  if (FCommand) return {FCommand, String(), kCommandClass, mkCommand, FConnection ? &Parent : nullptr};
  return Parent;
}

StringView TMyMonitorTrace::StatementText(String& Decoded) const {
  // A plain statement returns the command's SQL as it is. A batch text is decoded with the
  // connection's encoding into Decoded, which the returned view refers to, so Decoded must outlive
  // it.
  if (FBatchText == nullptr || FBatchText->empty() || FConnection == nullptr) return FCommand->SQL();
  Decoded = FConnection->DecodeSQL(*FBatchText);
  return Decoded;
}

void TMyMonitorTrace::Call(bool BeforeEvent) {
  TMonitoredObject parent;
  const TMonitoredObject obj = Object(parent);
  // The before-call stores the message identifier here and the after-call passes it back, pairing
  // the two events.
  std::uint32_t& id = FMessageID;
  // Declared here so the view returned by StatementText stays valid through the monitor call
  // below.
  String decoded;  // a batch's statement
  using M = TCustomDASQLMonitor;
  switch (FOperation) {
    // FConnection is never null here: only the connection constructor creates these operations.
    case toConnect: M::DBConnect(obj, FConnection->Username(), FConnection->Server(), BeforeEvent, id); return;
    case toDisconnect: M::DBDisconnect(obj, FConnection->Username(), FConnection->Server(), BeforeEvent, id); return;
    case toStartTransaction: M::TRStart(obj, {}, {}, std::nullopt, BeforeEvent, id); return;
    case toCommit: M::TRCommit(obj, {}, {}, std::nullopt, BeforeEvent, id); return;
    case toRollback: M::TRRollback(obj, {}, {}, std::nullopt, BeforeEvent, id); return;
    case toSavepoint: M::TRSavepoint(obj, *FSavepointName, BeforeEvent, id); return;
    case toReleaseSavepoint: M::TRReleaseSavepoint(obj, *FSavepointName, BeforeEvent, id); return;
    case toRollbackToSavepoint: M::TRRollbackToSavepoint(obj, *FSavepointName, BeforeEvent, id); return;
    case toPrepare:
      M::SQLPrepare(obj, StatementText(decoded), MonitorParamDescs(FCommand->Params()), BeforeEvent, id);
      return;
    case toUnprepare:
      M::SQLUnprepare(obj, StatementText(decoded), MonitorParamDescs(FCommand->Params()), BeforeEvent, id);
      return;
    case toExecute: {
      Variant rows = 0;
      // Rows processed are read only after execution; the before-call reports 0.
      if (!BeforeEvent) FCommand->GetProp(prRowsProcessed, rows);
      M::SQLExecute(obj, StatementText(decoded), MonitorParamDescs(FCommand->Params()), rows.AsInteger(), BeforeEvent, id);
      return;
    }
  }
}

// ---------------------------------------------------------------- errors, destruction

void MonitorError(const TMySQLConnection& Connection, const Exception& Error) {
  // Counting the error lets a later Failed of the operation running on this thread skip reporting
  // it a second time.
  if (!IsAdditional(&Connection)) ReportError(&Connection, Error.Message());
}

namespace {
void Destroyed(const TMonitoredObject& Obj, const TMySQLConnection* Connection) {
  // Destruction is silent on an additional connection and inside the connection's own work, for
  // example objects freed during a disconnect.
  if (IsSilent(Connection) || !TCustomDASQLMonitor::IsTracing(tfObjDestroy)) return;
  TCustomDASQLMonitor::ObjectDestroyed(Obj);
}
}  // namespace

void MonitorDestroyed(const TMySQLConnection& Connection) {
  Destroyed(ConnectionObject(&Connection), &Connection);
}

void MonitorDestroyed(const TMySQLTransaction& Transaction) {
  TMySQLConnection* connection = TransactionConnection(Transaction);
  TMonitoredObject parent = ConnectionObject(connection);
  // The parent is a local, valid only for this call; without a connection the transaction is
  // reported with no parent.
  Destroyed({&Transaction, String(), kTransactionClass, mkTransaction, connection ? &parent : nullptr}, connection);
}

void MonitorDestroyed(const TMySQLCommand& Command) {
  TMonitoredObject parent = ConnectionObject(Command.Connection());
  Destroyed({&Command, String(), kCommandClass, mkCommand, Command.Connection() ? &parent : nullptr},
            Command.Connection());
}

void MonitorDestroyed(const TMySQLRecordSet& RecordSet) {
  // A record set's destruction is reported against the main connection even while its statement
  // lives on an additional one.
  TMySQLConnection* connection = RecordSetConnection(RecordSet);
  TMonitoredObject parent = ConnectionObject(connection);
  Destroyed({&RecordSet, String(), kRecordSetClass, mkDataSet, connection ? &parent : nullptr}, connection);
}

}  // namespace vl
