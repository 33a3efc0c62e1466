// The SQL monitor calls of the MySQL connection, transaction and command: how
// each object and its parameters are described to the monitor component, and
// the trace of one operation (the before-call when it starts, the after-call
// when it succeeds, an error end when it fails).
//
// What is traced:
//   TMySQLConnection  Connect, Disconnect (tfConnect); its errors (tfError);
//                     its destruction (tfObjDestroy)
//   TMySQLTransaction StartTransaction, Commit, Rollback, Savepoint,
//                     ReleaseSavepoint, RollbackToSavepoint (tfTransact)
//   TMySQLCommand     Prepare, Unprepare (tfQPrepare), Execute (tfQExecute),
//                     with the parameters; its destruction (tfObjDestroy)
//   TMySQLRecordSet   the same as a data set (OT_DATAREADER, its connection
//                     the parent): its prepare, unprepare and the execute
//                     that opens it; the statements of its own command are
//                     part of these and are not traced on their own
// The statements a connect or a transaction operation runs for itself
// (SET NAMES, BEGIN, COMMIT, ...) are part of that operation and are not
// traced on their own; a connection marked additional (the one that sends
// KILL QUERY) is not traced at all.
#pragma once

#include <cstdint>
#include <optional>  // an operation traced only sometimes holds its trace in one
#include <string>
#include <vector>

#include "core/CRAccess.h"
#include "monitor/DASQLMonitor.h"

namespace vl {

class TMySQLConnection;
class TMySQLTransaction;
class TMySQLCommand;
class TMySQLRecordSet;

// The platform's field-type name of a data type: "String", "Integer", ...
StringView FieldTypeName(TDataType DataType);
// The parameters as the monitor shows them.
std::vector<TMonitorParamDesc> MonitorParamDescs(const TParamDescs& Params);

enum TMyTracedOperation : std::uint8_t {
  toConnect,
  toDisconnect,
  toStartTransaction,
  toCommit,
  toRollback,
  toSavepoint,
  toReleaseSavepoint,
  toRollbackToSavepoint,
  toPrepare,
  toUnprepare,
  toExecute,
};

// One traced operation, alive from its start to its end. A connect,
// disconnect or transaction operation marks the thread as doing its
// connection's own work, which silences the traces on that connection
// started inside it.
// Invariants: FTraced implies !FSilent; FMessageID is the start's
// identifier while FTraced and the end has not been sent.
class TMyMonitorTrace {
 public:
  TMyMonitorTrace(TMySQLConnection& Connection, TMyTracedOperation Operation);
  // SavepointName: the savepoint of a savepoint operation.
  TMyMonitorTrace(TMySQLTransaction& Transaction, TMyTracedOperation Operation,
                  const String* SavepointName = nullptr);
  // BatchText: a batch's statement in the connection's encoding (null or
  // empty for a plain statement, whose text is the command's SQL).
  TMyMonitorTrace(TMySQLCommand& Command, TMyTracedOperation Operation, const std::string* BatchText = nullptr);
  // A record set's prepare, unprepare or execute; its command's own traces
  // are silent meanwhile.
  TMyMonitorTrace(TMySQLRecordSet& RecordSet, TMyTracedOperation Operation);
  ~TMyMonitorTrace();
  TMyMonitorTrace(const TMyMonitorTrace&) = delete;
  TMyMonitorTrace& operator=(const TMyMonitorTrace&) = delete;

  // The operation succeeded: the after-call.
  void Done();
  // Called in the handler of the exception that ends the operation: reports
  // it as the operation's error unless the connection's error path already
  // reported one since the operation started.
  void Failed();

  // A link of the thread's own-work list, innermost first. A plain chain
  // through the traces themselves, so that nothing of it is destroyed at
  // thread exit before the static objects that still connect and
  // disconnect (a pool closing its connections at exit). A link with a
  // command silences that command's statements only; one without, the
  // connection's.
  struct TOwnWorkLink {
    const TMySQLConnection* Connection = nullptr;
    const TMySQLCommand* Command = nullptr;
    const TOwnWorkLink* Outer = nullptr;
  };

 private:
  // OwnWork: silence Connection's traces (Covered null) or Covered's only.
  void Start(TMySQLConnection* Connection, TDATraceFlag Flag, bool OwnWork, const TMySQLCommand* Covered = nullptr);
  void Call(bool BeforeEvent);
  TMonitoredObject Object(TMonitoredObject& Parent) const;
  // The statement's text; Decoded holds it when it had to be decoded.
  StringView StatementText(String& Decoded) const;

  TMyTracedOperation FOperation;
  TMySQLConnection* FConnection = nullptr;
  TMySQLTransaction* FTransaction = nullptr;
  TMySQLCommand* FCommand = nullptr;
  const TMySQLRecordSet* FRecordSet = nullptr;  // FCommand is its command
  const String* FSavepointName = nullptr;
  const std::string* FBatchText = nullptr;
  bool FOwnWork = false;  // FOwnWorkLink heads the thread's own-work list for this trace
  TOwnWorkLink FOwnWorkLink;
  bool FSilent = false;
  bool FTraced = false;
  bool FEnded = false;
  std::uint64_t FErrorsBefore = 0;
  std::uint32_t FMessageID = 0;
};

// The connection's error path: the error ends the thread's operation as
// failed (an additional connection's errors are not reported).
void MonitorError(const TMySQLConnection& Connection, const Exception& Error);
// Object destruction, unless it happens inside the connection's own work.
void MonitorDestroyed(const TMySQLConnection& Connection);
void MonitorDestroyed(const TMySQLTransaction& Transaction);
void MonitorDestroyed(const TMySQLCommand& Command);
void MonitorDestroyed(const TMySQLRecordSet& RecordSet);

}  // namespace vl
