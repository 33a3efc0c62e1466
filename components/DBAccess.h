// Unit DBAccess: the user-level components: the connection component and the
// transaction, statement and data-set components that work through it. The
// macros they expand are those of sql/services/DAMacros.
//
// TCustomDAConnection owns one core connection (made by its provider's
// connection class or taken from a pool), connects with login handling,
// can hold the server connection only while work is in progress
// (disconnected mode), and with local failover on reconnects after a lost
// connection and runs the interrupted operation again. Each operation that
// talks to the server pushes its cause on the operation stack for the
// duration:
//
//   FOperationsStack  [ (clConnectionApply, allow) | (clExecute, allow) | ... ]
//                       bottom                       top (FOperationsStackLen - 1)
//
// The error handler weighs the stack (the highest cause wins) to decide
// whether to reconnect and whether the operation may run again.
//
// A statement or data set sends its final SQL text: trailing blanks removed,
// macros expanded, and for a data set its filter and master/detail
// conditions added. A data set is also what a script (sql/services/DAScript)
// can run its statements through. The connection's settings can be given
// and read back as a connection string, through the builder its provider
// names.
//
// Sources: DBAccess.cpp (connection, transaction, execution),
// DBAccessMacros.cpp (macros and the final SQL text).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "components/DAFields.h"
#include "components/DAParams.h"
#include "core/CRAccess.h"
#include "core/DASQLGenerator.h"
#include "monitor/DASQLMonitor.h"
#include "platform/EnumTypeInfo.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "platform/Variant.h"
#include "pool/CRConnectionPool.h"
#include "sql/CRParser.h"
#include "sql/services/CRConnectionString.h"
#include "sql/services/DAMacros.h"
#include "sql/services/DAScript.h"

namespace vl {

class TCustomDAConnection;
class TCustomDADataSet;
class TCustomDASQL;
class TDATransaction;

// ---------------------------------------------------------------- enumerations

enum TRetryMode : std::uint8_t { rmRaise, rmReconnect, rmReconnectExecute };
inline constexpr const char16_t* kRetryModeNames[] = {u"rmRaise", u"rmReconnect", u"rmReconnectExecute"};
inline constexpr TEnumTypeInfo kRetryModeType{u"TRetryMode", kRetryModeNames};

// ---------------------------------------------------------------- messages

inline constexpr char16_t SCannotConnect[] = u"Cannot connect to database";
inline constexpr char16_t SConnectionIsClosed[] = u"Connection is not connected";
inline constexpr char16_t STransactionNotAssigned[] = u"Transaction not assigned";
inline constexpr char16_t SMultipleTransactionsNotSupported[] =
    u"Multiple transactions are not supported by the database";

// ---------------------------------------------------------------- options

struct TDAConnectionOptions {
  bool KeepDesignConnected = true;
  bool DisconnectedMode = false;
  bool LocalFailover = false;
  TSortType DefaultSortType = stCaseSensitive;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
  bool AllowImplicitConnect = true;
};

struct TPoolingOptions {
  std::int32_t MaxPoolSize = 100;
  std::int32_t MinPoolSize = 0;
  std::int32_t ConnectionLifetime = 0;
  bool Validate = false;
};

// What the component needs of its provider: the classes of its core
// connection, of its pool key, of its pool manager (null: no pooling), of
// its connection-string builder (null: only the keys every provider
// shares) and of the generator of its data sets' update statements (null:
// the neutral one). The provider registry's entries supply them
// (ProviderClassesByName).
struct TDAProviderClasses {
  TCRConnectionClass Connection = nullptr;
  TCRConnectionParametersClass Parameters = nullptr;
  TCRConnectionPoolManagerClass PoolManager = nullptr;
  TConnectionStringBuilder::TBuilderClass ConnectionStringBuilder;
  TSQLGeneratorClass SQLGenerator = nullptr;
};

// The login values handed to OnLogin: "Username", "Password", "Server".
using TLoginParams = std::vector<std::pair<String, String>>;

// ---------------------------------------------------------------- connection

// Invariants: FOperationsStackLen <= FOperationsStack.size() and is 0
// between operations; FConnectCount >= 0; FIConnection, when set, has this
// component as its owner and DoError as its error handler; a pooled
// FIConnection has FPool set until it is returned; FInProcessError and
// FInProcessDisconnecting are set only inside DoError and Disconnect.
class TCustomDAConnection {
 public:
  using TNotifyEvent = std::function<void(TCustomDAConnection& sender)>;
  using TLoginEvent = std::function<void(TCustomDAConnection& sender, TLoginParams& params)>;
  using TErrorEvent = std::function<void(TCustomDAConnection& sender, EDAError& e, bool& fail)>;
  using TConnectionLostEvent = std::function<void(TCustomDAConnection& sender, void* component,
                                                  TConnLostCause cause, TRetryMode& retryMode)>;
  // A connect dialog: lets the user edit the login values, usually connects
  // the component itself, and answers whether the user confirmed.
  using TConnectDialog = std::function<bool(TCustomDAConnection& sender)>;
  // An operation interrupted by lost connections runs at most this many
  // times in all; then the error that lost the last session is raised.
  static constexpr std::int32_t MaxFailOverRuns = 10;

  explicit TCustomDAConnection(const TDAProviderClasses& classes);
  // Configured by a connection string.
  TCustomDAConnection(const TDAProviderClasses& classes, const String& connectString);
  // The provider registered under the name ("MySQL"), configured by a
  // connection string (may be empty).
  TCustomDAConnection(StringView providerName, const String& connectString);
  virtual ~TCustomDAConnection();
  TCustomDAConnection(const TCustomDAConnection&) = delete;
  TCustomDAConnection& operator=(const TCustomDAConnection&) = delete;

  // The application's own connect: it counts in ConnectCount, so
  // disconnected mode leaves the connection open until Disconnect.
  void Connect() { SetConnected(true); }
  // Applies the connection string first.
  void Connect(const String& connectString);
  void Disconnect() { SetConnected(false); }
  bool Connected() const { return FIConnection != nullptr && FIConnection->GetConnected(); }
  void SetConnected(bool value);
  void PerformConnect(bool retry);
  // The implicit pair of data sets, statements, transactions and Ping.
  void InternalConnect();
  void InternalDisconnect();
  void Ping();

  TCRConnection* GetIConnection();
  TCRConnection* IConnection() const { return FIConnection; }
  void FreeIConnection();
  void SetIConnection(TCRConnection* value);

  // The operation stack (only with LocalFailover; otherwise 0 / clUnknown).
  std::int32_t PushOperation(TConnLostCause cause, bool allowFailOver = true);
  TConnLostCause PopOperation();
  std::int32_t OperationsStackLen() const { return FOperationsStackLen; }
  TConnLostCause DetectConnLostCause(void* component);
  bool IsFailOverAllowed();
  void ResetOnFatalError();
  void RestoreAfterFailOver();
  // The error handler installed in the core connection.
  void DoError(Exception& e, bool& fail, bool& reconnect, bool& reexecute, std::int32_t reconnectAttempt,
               TConnLostCause& connLostCause);

  // Applies the pending updates of the data sets in one transaction; after a
  // lost connection the whole apply runs again.
  void ApplyUpdates(const std::vector<TCustomDADataSet*>& dataSets);
  // Runs a statement on the connection (its own statement component) with
  // parameter values by name; returns the rows it affected.
  std::int32_t ExecSQL(const String& sql, const std::vector<std::pair<String, Variant>>& params = {});
  // A data set of this connection over the query (not yet open).
  std::unique_ptr<TCustomDADataSet> CreateDataSet(const String& sql = String());
  // The names of the tables (and views) of the current database, sorted.
  std::vector<String> GetTableNames();
  const TDAProviderClasses& ProviderClasses() const { return FClasses; }
  bool InTransaction();
  void StartTransaction();
  void Commit();
  void Rollback();

  // The settings as "Key=Value;..." text: login values, the component's
  // own settings (login prompt, pooling) and the provider's by property
  // identifier. A text that fails to apply leaves the settings as they were.
  String ConnectionString() { return FConnectionStringBuilder->GetConnectionString(); }
  void SetConnectionString(const String& value) { FConnectionStringBuilder->SetConnectionString(value); }

  // Login values and provider settings (handed to the core connection and
  // to the pool key by property identifier).
  String Username, Password, Server;
  void SetProp(TPropId prop, const Variant& value);
  bool AutoCommit = true;
  bool LoginPrompt = false;
  bool Pooling = false;
  TPoolingOptions PoolingOptions;
  const TDAConnectionOptions& Options() const { return FOptions; }
  // Changing DisconnectedMode disconnects first.
  void SetDisconnectedMode(bool value);
  void SetLocalFailover(bool value) { FOptions.LocalFailover = value; }
  void SetAllowImplicitConnect(bool value) { FOptions.AllowImplicitConnect = value; }
  // DECIMAL columns as BCD (4 decimal places, exact) or as FMTBCD (any
  // precision, exact); from the next connect.
  void SetEnableBCD(bool value) { FOptions.EnableBCD = value; }
  void SetEnableFMTBCD(bool value) { FOptions.EnableFMTBCD = value; }
  // Pause before each further reconnect attempt; the core gives up after
  // TCRConnection::MaxReconnectAttempts attempts.
  std::int32_t ReconnectPauseMs = 1000;

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TLoginEvent OnLogin;
  // Shown when the login prompt is on and OnLogin is not assigned. A
  // cancelled Connect leaves the component disconnected without an error;
  // a cancelled implicit connect (a data set, statement or transaction that
  // needs the server) raises "Cannot connect to database".
  TConnectDialog ConnectDialog;
  TErrorEvent OnError;
  TConnectionLostEvent OnConnectionLost;

  // The server's SQL as statements and data sets write it (their lexer and
  // macro literals): the core connection when there is one, otherwise an
  // unconnected connection of the provider's class.
  TCRConnection& SQLDialect();
  TSQLParserClass SQLParserClass();

  TDATransaction& DefaultTransaction() { return *FInternalDefTransaction; }
  std::int32_t ConnectCount() const { return FConnectCount; }
  bool InProcessDisconnecting() const { return FInProcessDisconnecting; }
  const TMonitoredObject& MonitorObject() const { return FMonitorObject; }

 protected:
  virtual void DoConnect();
  virtual void DoDisconnect();

 private:
  friend class TCustomDADataSet;
  friend class TCustomDASQL;
  friend class TDATransaction;

  struct TOperation {
    TConnLostCause Cause = clUnknown;
    bool AllowFailOver = true;
  };

  void ConnectWithLogin(bool implicit);
  TCRConnection* CreateIConnection();
  TCRConnection* TakePooledConnection();
  void ApplyProps(TCRConnection& connection);
  // The connection-string builder's getter and setter.
  Variant GetConnectionParam(std::int32_t code);
  void SetConnectionParam(std::int32_t code, const Variant& value);
  void RegisterDataSet(TCustomDADataSet* dataSet, bool add);
  void RegisterSQL(TCustomDASQL* sql, bool add);
  bool DataSetsAllowReconnect(void* component, TConnLostCause cause);
  void DisconnectAfterError();
  void ReturnOrDisconnectIConnection();
  void ApplyUpdatesOnce(const std::vector<TCustomDADataSet*>& dataSets);
  // Runs body with cause on the operation stack; an EFailOver whose cause
  // retryOn accepts (clUnknown: any) runs it again after
  // RestoreAfterFailOver, up to MaxFailOverRuns runs. The implicit
  // connection brackets every run.
  void RunOperation(TConnLostCause cause, bool allowFailOver, TConnLostCause retryOn,
                    const std::function<void()>& body);

  TDAProviderClasses FClasses;
  std::vector<std::pair<TPropId, Variant>> FProps;
  TDAConnectionOptions FOptions;
  bool FInProcessError = false;
  bool FInProcessDisconnecting = false;
  bool FShouldShowPrompt = true;
  std::recursive_mutex hRegisterClient;
  std::vector<TDATransaction*> FTransactions;
  std::unique_ptr<TDATransaction> FInternalDefTransaction;
  std::int32_t FConnectCount = 0;
  std::vector<TCustomDASQL*> FSQLs;
  std::vector<TCustomDADataSet*> FDataSets;
  TCRConnection* FIConnection = nullptr;
  std::unique_ptr<TCRConnection> FDialect;  // never connected
  std::vector<TOperation> FOperationsStack;
  std::int32_t FOperationsStackLen = 0;
  TMonitoredObject FMonitorObject;
  std::unique_ptr<TConnectionStringBuilder> FConnectionStringBuilder;
};

// ---------------------------------------------------------------- transaction

// The connection's transaction as a component. Invariants: FTrStartCount
// is 0 while the core transaction is inactive; FRestoreCount is set only
// between Reset and Restore.
class TDATransaction {
 public:
  explicit TDATransaction(TCustomDAConnection* connection);
  ~TDATransaction();
  TDATransaction(const TDATransaction&) = delete;
  TDATransaction& operator=(const TDATransaction&) = delete;

  void StartTransaction();
  void Commit();
  void Rollback();
  bool Active() const;
  // After a fatal error: ends the core transaction as DefaultCloseAction
  // says, remembering whether it can be restored.
  void Reset();
  void Restore();

  TCRTransactionAction DefaultCloseAction = taRollback;
  TCustomDAConnection* Connection() const { return FConnection; }

 private:
  friend class TCustomDAConnection;
  void Finish(TCRTransactionAction action);
  TCRTransaction* ITransaction() const;

  TCustomDAConnection* FConnection;
  std::int32_t FTrStartCount = 0;
  std::int32_t FRestoreCount = 0;
  bool FExplicitlyStarted = false;
};

// ---------------------------------------------------------------- statement

// One statement with ":name" parameters and "&name" macros; it executes its
// final SQL text, once or (parameters holding arrays) once per array item as
// the provider's batch, or calls a stored routine by name. Invariants:
// FMacros lists the macros of the text it scans (its own, or its data set's
// texts when it serves one); FCommand exists only while prepared and belongs
// to the connection's current core connection; a statement serving a data
// set has no connection of its own and is never prepared.
class TCustomDASQL : public TMacrosOwner {
 public:
  explicit TCustomDASQL(TCustomDAConnection* connection = nullptr);
  ~TCustomDASQL() override;
  TCustomDASQL(const TCustomDASQL&) = delete;
  TCustomDASQL& operator=(const TCustomDASQL&) = delete;

  const String& SQL() const { return FSQL; }
  void SetSQL(const String& value);
  TMacros& Macros() { return FMacros; }
  // The connection it works through (its data set's when it serves one).
  TCustomDAConnection* Connection() const;

  virtual void ScanMacros();
  // The text without trailing characters below 33, macros expanded.
  virtual String GetFinalSQL();
  // After a change of the text (lockMacros: the macros are not scanned
  // again, as after a change of a macro): unprepared, marked modified.
  void ProcessSQLChanged(bool lockMacros);
  bool SQLModified() const { return FSQLModified; }
  void SetSQLModified(bool value) { FSQLModified = value; }

  // The parameters of the text (listed once a connection can read the
  // markers; SetParam adds one by name otherwise).
  TDAParams& Params();
  TDAParam& ParamByName(StringView name) { return Params().ParamByName(name); }
  // Values by parameter name (any letter case).
  void SetParam(const String& name, const Variant& value) { FParams.Ensure(name).SetValue(value); }
  // A stored routine called by name in place of the text: its parameters
  // are read from the server's catalogue at the first run or Prepare.
  void SetStoredProcName(const String& name);
  const String& StoredProcName() const { return FStoredProcName; }
  // Runs the statement; with parameter arrays once per item (iters items
  // from offset; 0: all of them).
  void Execute(std::int32_t iters = 0, std::int32_t offset = 0);
  void Prepare();
  void UnPrepare();
  bool Prepared() const { return FCommand != nullptr; }
  bool Executing() const { return FExecuting; }
  std::int32_t RowsAffected() const { return FRowsAffected; }

  void MacroChanged(const TMacro* macro) override;

 private:
  friend class TCustomDAConnection;
  friend class TCustomDADataSet;
  // The macros' lexer and literals follow the connection's server.
  void ConnectMacros();
  void ConnectionChanged();
  void InternalExecute(std::int32_t iters, std::int32_t offset);
  std::unique_ptr<TCRCommand> NewCommand();
  // The markers of the text read with the connection's lexer.
  void ReadParamNames();

  TCustomDAConnection* FConnection;
  TCustomDADataSet* FDataSet = nullptr;  // the data set this statement serves
  String FSQL;
  String FStoredProcName;
  TMacros FMacros;
  bool FSQLModified = false;
  bool FParamsRead = false;
  TDAParams FParams;
  std::unique_ptr<TCRCommand> FCommand;
  bool FExecuting = false;
  std::int32_t FRowsAffected = 0;
};

// ---------------------------------------------------------------- data set

// The kinds of a data set's statements, the index of each text in its
// update statement store.
enum TStatementType : std::uint8_t {
  stQuery, stInsert, stUpdate, stDelete, stLock, stRefresh, stCustom, stRefreshQuick, stRefreshCheckDeleted,
  stBatchUpdate, stRecCount
};
inline constexpr const char16_t* kStatementTypeNames[] = {
    u"stQuery", u"stInsert", u"stUpdate", u"stDelete", u"stLock", u"stRefresh", u"stCustom", u"stRefreshQuick",
    u"stRefreshCheckDeleted", u"stBatchUpdate", u"stRecCount"};
inline constexpr TEnumTypeInfo kStatementTypeType{u"TStatementType", kStatementTypeNames};
inline constexpr std::size_t kStatementKindCount = std::size(kStatementTypeNames);

enum TDataSetState : std::uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };
inline constexpr const char16_t* kDataSetStateNames[] = {u"dsInactive", u"dsBrowse", u"dsEdit", u"dsInsert"};
inline constexpr TEnumTypeInfo kDataSetStateType{u"TDataSetState", kDataSetStateNames};

// Options of Locate and Lookup (bits).
using TLocateOptions = std::uint8_t;
inline constexpr TLocateOptions loCaseInsensitive = 1;
inline constexpr TLocateOptions loPartialKey = 2;

// What an update-error callback decides for the record that failed.
enum TUpdateAction : std::uint8_t { uaFail, uaAbort, uaSkip, uaRetry };
inline constexpr const char16_t* kUpdateActionNames[] = {u"uaFail", u"uaAbort", u"uaSkip", u"uaRetry"};
inline constexpr TEnumTypeInfo kUpdateActionType{u"TUpdateAction", kUpdateActionNames};

// When a posted record is read back from the server (bits).
using TRefreshOptions = std::uint8_t;
inline constexpr TRefreshOptions roAfterInsert = 1;
inline constexpr TRefreshOptions roAfterUpdate = 2;
inline constexpr TRefreshOptions roBeforeEdit = 4;

// lmOptimistic: Post checks first that the row still holds the values the
// record was read with; lmPessimistic: Edit locks the row (inside a
// transaction of its own when none runs, ended by Post or Cancel).
enum TLockMode : std::uint8_t { lmNone, lmOptimistic, lmPessimistic };

inline constexpr char16_t SDataSetClosed[] = u"Cannot perform this operation on a closed dataset";
inline constexpr char16_t SDataSetEditing[] = u"Dataset is in edit or insert mode";
inline constexpr char16_t SDataSetReadOnly[] = u"Cannot modify a read-only dataset";
inline constexpr char16_t SUnidirectional[] = u"Operation not allowed on a unidirectional dataset";
inline constexpr char16_t SBookmarkInvalid[] = u"Bookmark not found";
inline constexpr char16_t SFieldNotFoundInDataSet[] = u"Field '%s' not found";
inline constexpr char16_t SRecordChanged[] = u"Record was changed by another user";
inline constexpr char16_t SUpdateCountWrong[] = u"Update failed. Found %d records";
inline constexpr char16_t SRefreshCountWrong[] = u"Refresh failed. Found %d records";
inline constexpr char16_t SNoUpdateStatement[] = u"No SQL statement to write the record with";
inline constexpr char16_t SApplyAborted[] = u"Applying the updates was aborted";
inline constexpr char16_t SNeedsFetchAll[] = u"The detail needs FetchAll for local master/detail";

// A position in a data set (Bookmark / GotoBookmark).
struct TDABookmark {
  TRecBookmark Position{};
  bool Valid = false;
};

// Raised by an update-error callback's uaAbort: the apply stops, nothing
// stays written, the records stay pending.
VL_DECLARE_EXCEPTION(EApplyAborted, Exception);

// A query's rows in the core record set of the connection's provider,
// fetched block by block as the cursor moves (FetchAll: at open; a
// unidirectional set keeps one block), with field objects, a cursor,
// bookmarks, Locate and Lookup, a local filter and index, editing written at
// once (the provider's generated statements or the application's update
// texts) or kept in the core's update cache until ApplyUpdates, master/detail
// by field links and stored routines. A script can run its statements
// through it (TDAScriptDataSet).
//
// Invariants: FCommand serves this data set; while active FRecordSet is open
// and FFields lists its visible fields and then the calculated ones;
// FEditBuf is set exactly in dsEdit and dsInsert; FCurrent is null or an
// item of the record set's list, and the record set's cursor is on it while
// browsing; FRunning is the core command of a running Execute, else null.
class TCustomDADataSet : public TMacrosOwner, public TDAScriptDataSet, public TDAGeneratorService {
 public:
  using TNotifyEvent = std::function<void(TCustomDADataSet& sender)>;
  using TFilterRecordEvent = std::function<void(TCustomDADataSet& sender, bool& accept)>;
  using TUpdateErrorEvent =
      std::function<void(TCustomDADataSet& sender, Exception& e, TUpdateRecKind kind, TUpdateAction& action)>;

  explicit TCustomDADataSet(TCustomDAConnection* connection = nullptr);
  ~TCustomDADataSet() override;
  TCustomDADataSet(const TCustomDADataSet&) = delete;
  TCustomDADataSet& operator=(const TCustomDADataSet&) = delete;

  TCustomDAConnection* Connection() const { return FConnection; }
  const String& SQL() const { return FCommand->SQL(); }
  void SetSQL(const String& value) { FCommand->SetSQL(value); }
  TMacros& Macros() { return FCommand->Macros(); }
  TCustomDASQL& Command() { return *FCommand; }

  // ---- update objects: the application's own texts per kind (":field"
  // for new values, ":OLD_field" for the values as read; macros expanded);
  // an empty text leaves the kind to the provider's generated statement.
  const String& UpdateSQL(std::size_t kind) const { return FUpdateSQL[kind]; }
  void SetUpdateSQL(std::size_t kind, const String& value);
  const String& SQLInsert() const { return FUpdateSQL[stInsert]; }
  void SetSQLInsert(const String& value) { SetUpdateSQL(stInsert, value); }
  const String& SQLUpdate() const { return FUpdateSQL[stUpdate]; }
  void SetSQLUpdate(const String& value) { SetUpdateSQL(stUpdate, value); }
  const String& SQLDelete() const { return FUpdateSQL[stDelete]; }
  void SetSQLDelete(const String& value) { SetUpdateSQL(stDelete, value); }
  void SetSQLRefresh(const String& value) { SetUpdateSQL(stRefresh, value); }
  void SetSQLLock(const String& value) { SetUpdateSQL(stLock, value); }
  // The server-side filter condition added to the query's WHERE.
  const String& FilterSQL() const { return FFilterSQL; }
  void SetFilterSQL(const String& value) { FFilterSQL = value; }

  // ---- master/detail: field lists separated by ";". Server-side, the
  // detail's query takes the master's values as ":master_field"
  // parameters and opens again when the master's cursor moves; local, the
  // detail holds all its rows and shows those matching the master.
  void SetMaster(TCustomDADataSet* master);
  TCustomDADataSet* Master() const { return FMaster; }
  void SetMasterFields(const String& value) { FMasterFields = value; }
  void SetDetailFields(const String& value) { FDetailFields = value; }
  void SetLocalMasterDetail(bool value) { FLocalMasterDetail = value; }
  void SetMasterFieldsNullable(bool value) { FMasterFieldsNullable = value; }
  void SetQuoteNames(bool value) { FQuoteNames = value; }

  virtual void ScanMacros();
  // The query's final text with the filter and master/detail conditions.
  virtual String GetFinalSQL();
  // An update statement's text, trimmed, macros expanded.
  String GetFinalUpdateSQL(std::size_t kind);

  // ---- fetch options (take effect at the next open)
  // All rows at open (the default; a provider may stream the rest over a
  // connection of its own otherwise). Disconnected mode always fetches all.
  bool FetchAll() const { return FFetchAll; }
  void SetFetchAll(bool value) { FFetchAll = value; }
  // Rows per fetched block.
  void SetFetchRows(std::int32_t value) { FFetchRows = value; }
  // Forward only: the record set keeps one block; Prior, Last, bookmarks and
  // local filters and indexes are refused.
  bool UniDirectional() const { return FUniDirectional; }
  void SetUniDirectional(bool value) { FUniDirectional = value; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool ReadOnly() const { return FReadOnly; }
  // Key fields and updating table of the generated statements (empty: the
  // provider finds them).
  void SetKeyFields(const String& value) { FKeyFields = value; }
  void SetUpdatingTable(const String& value) { FUpdatingTable = value; }
  // Sets a provider option on the record set at open (property channel).
  void SetRecordSetProp(TPropId prop, const Variant& value);

  // ---- open and run
  void Open();
  void Close();
  // Runs the query again, keeping the cursor on the same record number.
  void Refresh();
  // Runs the final SQL text: a statement that returns rows opens the data
  // set with them, any other leaves it closed with its rows affected.
  void Execute();
  std::int64_t RowsAffected() const { return FRowsAffected; }
  TDAParams& Params() { return FCommand->Params(); }
  TDAParam& ParamByName(StringView name) { return FCommand->ParamByName(name); }
  // Parameter values by name (any letter case) for the query's markers.
  void SetParam(const String& name, const Variant& value) { FCommand->SetParam(name, value); }
  // A stored routine's result rows (OUT values in Params after the open).
  void SetStoredProcName(const String& name) { FCommand->SetStoredProcName(name); }
  bool Active() const { return FState != dsInactive; }
  TDataSetState State() const { return FState; }
  void Prepare();
  void UnPrepare();
  bool Prepared() const { return FPrepared != nullptr; }
  bool IsQuery() const { return true; }
  bool FieldDefsStale() const { return FFieldDefsStale; }
  void SetFieldDefsStale(bool value) { FFieldDefsStale = value; }
  // The core record set of the open data set (null while closed).
  TCRRecordSet* RecordSet() const { return FRecordSet.get(); }

  // ---- fields
  std::size_t FieldCount() const { return FFields.size(); }
  TDAField& Fields(std::size_t index) const { return *FFields[index]; }
  TDAField* FindField(StringView name) const;
  // As FindField; raises "Field '%s' not found".
  TDAField& FieldByName(StringView name) const;
  std::vector<String> FieldNames() const;
  // A calculated field, filled by OnCalcFields for each record; declared
  // before Open.
  void AddCalculatedField(const String& name, TDataType dataType, std::int32_t size = 0);

  // ---- cursor
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves by up to distance records; returns how far it moved.
  std::int32_t MoveBy(std::int32_t distance);
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  bool IsEmpty() const { return FCurrent == nullptr && FState == dsBrowse; }
  // The record number from 1 (0: none).
  std::int32_t RecNo() const;
  void SetRecNo(std::int32_t value);
  // The records of the set as the record set counts them (those fetched
  // so far, without the ones a filter hides).
  std::int32_t RecordCount() const;
  TDABookmark Bookmark() const;
  void GotoBookmark(const TDABookmark& bookmark);
  bool BookmarkValid(const TDABookmark& bookmark) const;
  // The first record whose fields (";"-separated) equal the values (one per
  // field); moves there and answers true, else stays and answers false.
  bool Locate(const String& keyFields, const std::vector<Variant>& keyValues, TLocateOptions options = 0);
  // The result field's value of the record Locate would find (null when
  // none), without moving the cursor.
  Variant Lookup(const String& keyFields, const std::vector<Variant>& keyValues, const String& resultField);

  // ---- local filter and index (core filter and sort machinery)
  // A filter expression ("name = 'A*' and n > 2"), applied while Filtered.
  void SetFilter(const String& value);
  const String& Filter() const { return FFilter; }
  void SetFiltered(bool value);
  bool Filtered() const { return FFiltered; }
  void SetFilterCaseInsensitive(bool value);
  // Per-record callback, asked while Filtered; fields read the record
  // under test.
  TFilterRecordEvent OnFilterRecord;
  // "name DESC CIS; id": fields with DESC / ASC and CIS / CS / BIN.
  void SetIndexFieldNames(const String& value);
  const String& IndexFieldNames() const { return FIndexFieldNames; }

  // ---- editing
  void Edit();
  void Insert();
  void Append();
  // Append, fields by position, Post.
  void AppendRecord(const std::vector<Variant>& values);
  void Delete();
  void Post();
  void Cancel();
  bool CanModify() const { return !FReadOnly; }
  // Off (the default): Post and Delete write at once. On: edits stay in the
  // update cache until ApplyUpdates.
  bool CachedUpdates() override { return FCachedUpdates; }
  void SetCachedUpdates(bool value);
  TRefreshOptions RefreshOptions = 0;
  TLockMode LockMode = lmNone;
  // Whether Post checks required fields (null after the edit).
  bool CheckRequired = true;
  // The current record's update status in the cache.
  TItemStatus UpdateStatus() const;
  bool UpdatesPending() const;
  // Applies the pending updates in one transaction of its own (when none is
  // active) and clears the cache; on failure the transaction is rolled
  // back, nothing is half-applied and the updates stay pending.
  void ApplyUpdates();
  // Forgets the updates an apply has written.
  void CommitUpdates();
  void CancelUpdates();
  // The current record back to its values before its pending update.
  void RevertRecord();
  // Reads the current record again from the server (refresh statement).
  void RefreshRecord();
  // Locks the current record's row (lock statement) in the running
  // transaction and checks that its values are those read.
  void Lock();
  TUpdateErrorEvent OnUpdateError;

  // ---- events
  TNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeEdit, AfterEdit, BeforeInsert, AfterInsert,
      BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeApplyUpdates,
      AfterApplyUpdates, AfterScroll, OnNewRecord, OnCalcFields;

  void MacroChanged(const TMacro* macro) override;

  // ---- TDAScriptDataSet: a script's statements run as the data set's query.
  bool ScriptHasConnection() const override { return FConnection != nullptr; }
  TCRConnection* ScriptIConnection() const override;
  void BeginScriptRun(bool connect) override;
  void EndScriptRun(bool connected) override;
  void ExecuteScriptStatement(const String& sql, const TParamValues& values, bool scanParams) override;
  std::int64_t ScriptRowsAffected() const override { return FRowsAffected; }
  void BreakScriptStatement() override;

  // ---- TDAGeneratorService: the record being written and the texts.
  std::uint8_t* OldRecBuf() override { return FApplyOld; }
  std::uint8_t* NewRecBuf() override { return FApplyNew; }
  String BaseSQL() override { return SQL(); }
  String FinalSQL() override { return GetFinalSQL(); }
  String FilterSQL() override { return FFilterSQL; }
  bool InCacheProcessing() override { return FRecordSet && FRecordSet->InCacheProcessing(); }
  bool FullRefresh() override { return FReadOnly; }

 private:
  friend class TCustomDAConnection;
  friend class TCustomDASQL;
  friend class TDAField;
  friend class TDABlobStream;

  // Closes and unprepares after a macro change, forgets what the last open
  // learned, and marks the text modified.
  void Rearm();
  String MasterDetailCondition();
  TSQLInfo& SQLInfo();
  void ConnectionChanged();
  std::unique_ptr<TCRRecordSet> NewRecordSet();
  // Runs the statement through a new record set; true when it returned
  // rows, which are then the data set's.
  bool RunOnce();
  void TakeRecordSet(std::unique_ptr<TCRRecordSet> rs);
  void DropRecordSet();
  // An operation of the data set on its connection, connected implicitly
  // for it; an execute may always run again after a failover, anything
  // else when the connection allows it.
  void RunImplicit(TConnLostCause cause, TConnLostCause retryOn, const std::function<void()>& body);
  bool VetoesReconnect(void* component, TConnLostCause cause) const;

  // ---- cursor internals
  void CheckActive() const;
  void CheckBrowse() const;
  void CheckBidirectional() const;
  // The record the fields read: the record under test, the edit buffer or
  // the cursor's record; null when there is none.
  std::uint8_t* ActiveRecord() const;
  void SyncCurrent();
  void Scrolled();
  void CalculateFields();
  // Master/detail: the detail follows a move of the master.
  void MasterScrolled();
  bool MatchesMaster(std::uint8_t* record);
  void AssignMasterParams();
  bool RecordMatches(std::uint8_t* record, const std::vector<TFieldDesc*>& fields,
                     const std::vector<Variant>& values, TLocateOptions options);
  std::vector<TFieldDesc*> KeyDescs(const String& keyFields) const;
  void ApplyLocalView();

  // ---- writing
  void RunWrite(const std::function<void()>& body);
  void CheckCanModify() const;
  void CheckRequiredFields();
  void EndEdit();
  // The statement of a kind for the record in FApplyOld / FApplyNew: the
  // application's text or the provider's generated one; rows affected.
  std::int32_t RunUpdateStatement(TStatementType kind);
  std::unique_ptr<TCRRecordSet> OpenUpdateQuery(TStatementType kind);
  void WriteRecord(TUpdateRecKind kind, std::uint8_t* oldRec, std::uint8_t* newRec);
  void ReadIdentity(std::uint8_t* newRec);
  void ReadBack(std::uint8_t* newRec);
  void LockRow(std::uint8_t* oldRec);
  TDASQLGenerator& Generator();
  // The cache into the transaction's statements (cached updates).
  void ApplyPending();
  void ApplyCachedRecord(TUpdateRecKind kind, TUpdateRecAction& action);
  void AfterApplyFailed();
  void AfterApplySucceeded();
  void BindUpdateParams(TCRCommand& command, TDAParamsInfo* infos);
  void EndPessimisticLock(bool commit);

  TCustomDAConnection* FConnection;
  std::unique_ptr<TCustomDASQL> FCommand;
  std::array<String, kStatementKindCount> FUpdateSQL;
  String FFilterSQL;
  TCustomDADataSet* FMaster = nullptr;
  std::vector<TCustomDADataSet*> FDetails;
  String FMasterFields, FDetailFields;
  bool FLocalMasterDetail = false;
  bool FMasterFieldsNullable = false;
  bool FQuoteNames = false;
  bool FFieldDefsStale = false;
  std::unique_ptr<TSQLInfo> FOwnSQLInfo;  // without a connection
  std::unique_ptr<TCRRecordSet> FPrepared;  // prepared, not yet opened
  std::unique_ptr<TCRRecordSet> FRecordSet;
  std::vector<std::pair<TPropId, Variant>> FRecordSetProps;
  TDataSetState FState = dsInactive;
  std::vector<std::unique_ptr<TDAField>> FFields;
  struct TCalcFieldDef {
    String Name;
    TDataType DataType;
    std::int32_t Size;
  };
  std::vector<TCalcFieldDef> FCalcDefs;
  std::vector<Variant> FCalcValues;
  PItemHeader FCurrent = nullptr;
  bool FBof = true, FEof = true;
  std::uint8_t* FScratch = nullptr;  // what a cursor step copies into
  std::uint8_t* FEditBuf = nullptr;
  std::uint8_t* FFilterRecord = nullptr;
  std::uint8_t* FApplyOld = nullptr;
  std::uint8_t* FApplyNew = nullptr;
  // The record set's buffers for the record being applied from the cache.
  std::uint8_t* FCacheNew = nullptr;
  std::uint8_t* FCacheOld = nullptr;
  bool FAppending = false;  // Insert came from Append: Post adds at the end
  std::unique_ptr<TDASQLGenerator> FGenerator;
  bool FFetchAll = true;
  std::int32_t FFetchRows = 0;
  bool FUniDirectional = false;
  bool FReadOnly = false;
  bool FCachedUpdates = false;
  String FUpdatingTable;
  String FFilter, FIndexFieldNames;
  bool FFiltered = false;
  bool FFilterCaseInsensitive = false;
  bool FLockTransaction = false;
  bool FCommitting = false;  // CommitUpdates runs: nothing is written  // a pessimistic lock's own transaction runs
  std::int64_t FRowsAffected = 0;
  bool FParamCheck = true;  // ":name" markers are parameters
  std::mutex FRunningLock;
  TCRCommand* FRunning = nullptr;

 public:
  // What the last open learned of its table and key (forgotten when the
  // text changes); FKeyFields also names the key of generated statements.
  String FTableName;
  String FKeyFields;
};

// ---------------------------------------------------------------- provider by name

// The classes of a provider registered under the name ("MySQL"): its
// connection, pooling, connection-string and SQL generator classes.
// Raises "%s is not a valid provider name" for an unknown name.
TDAProviderClasses ProviderClassesByName(StringView providerName);

}  // namespace vl
