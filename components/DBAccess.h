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

#include "core/CRAccess.h"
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
// connection, of its pool key, of its pool manager (null: no pooling) and
// of its connection-string builder (null: only the keys every provider
// shares). The provider registry's entries supply them.
struct TDAProviderClasses {
  TCRConnectionClass Connection = nullptr;
  TCRConnectionParametersClass Parameters = nullptr;
  TCRConnectionPoolManagerClass PoolManager = nullptr;
  TConnectionStringBuilder::TBuilderClass ConnectionStringBuilder;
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
  // Runs a statement on the connection (its own statement component).
  void ExecSQL(const String& sql);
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
// final SQL text. Invariants: FMacros lists the macros of the text it scans
// (its own, or its data set's texts when it serves one); FCommand exists
// only while prepared and belongs to the connection's current core
// connection; a statement serving a data set has no connection of its own
// and is never prepared.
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

  // Values by parameter name (any letter case).
  void SetParam(const String& name, const Variant& value);
  void Execute();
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
  void InternalExecute();
  std::unique_ptr<TCRCommand> NewCommand();

  TCustomDAConnection* FConnection;
  TCustomDADataSet* FDataSet = nullptr;  // the data set this statement serves
  String FSQL;
  TMacros FMacros;
  bool FSQLModified = false;
  std::vector<std::pair<String, Variant>> FParams;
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

// A query's rows, fetched whole into the component from its final SQL
// text, with cached edits that ApplyUpdates turns into the insert, update
// and delete statements of its update statement store (":field" for new
// values, ":OLD_field" for the values as fetched; macros expanded). A script
// can run its statements through it (TDAScriptDataSet).
// Invariants: FCommand serves this data set; FRows rows have
// FFieldNames.size() values; FUpdates lists the edits not applied yet, in
// order; FRunning is the core command of a running Execute, else null.
class TCustomDADataSet : public TMacrosOwner, public TDAScriptDataSet {
 public:
  using TRow = std::vector<Variant>;
  enum TUpdateKind : std::uint8_t { ukInsert, ukUpdate, ukDelete };

  explicit TCustomDADataSet(TCustomDAConnection* connection = nullptr);
  ~TCustomDADataSet() override;
  TCustomDADataSet(const TCustomDADataSet&) = delete;
  TCustomDADataSet& operator=(const TCustomDADataSet&) = delete;

  TCustomDAConnection* Connection() const { return FConnection; }
  const String& SQL() const { return FCommand->SQL(); }
  void SetSQL(const String& value) { FCommand->SetSQL(value); }
  TMacros& Macros() { return FCommand->Macros(); }
  TCustomDASQL& Command() { return *FCommand; }

  // The update statement store, kind < kStatementKindCount.
  const String& UpdateSQL(std::size_t kind) const { return FUpdateSQL[kind]; }
  void SetUpdateSQL(std::size_t kind, const String& value);
  const String& SQLInsert() const { return FUpdateSQL[stInsert]; }
  void SetSQLInsert(const String& value) { SetUpdateSQL(stInsert, value); }
  const String& SQLUpdate() const { return FUpdateSQL[stUpdate]; }
  void SetSQLUpdate(const String& value) { SetUpdateSQL(stUpdate, value); }
  const String& SQLDelete() const { return FUpdateSQL[stDelete]; }
  void SetSQLDelete(const String& value) { SetUpdateSQL(stDelete, value); }
  const String& FilterSQL() const { return FFilterSQL; }
  void SetFilterSQL(const String& value) { FFilterSQL = value; }

  // Master/detail: field lists separated by ";".
  void SetMaster(TCustomDADataSet* master) { FMaster = master; }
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

  void Open();
  void Close();
  void Refresh();
  // Runs the final SQL text: a statement that returns rows opens the data
  // set with them, any other leaves it closed with its rows affected.
  void Execute();
  std::int64_t RowsAffected() const { return FRowsAffected; }
  // Parameter values by name (any letter case) for the query's markers.
  void SetParam(const String& name, const Variant& value) { FCommand->SetParam(name, value); }
  bool Active() const { return FActive; }
  void Prepare();
  void UnPrepare();
  bool Prepared() const { return FRecordSet != nullptr && FRecordSet->Prepared(); }
  bool IsQuery() const { return true; }
  bool FieldDefsStale() const { return FFieldDefsStale; }
  void SetFieldDefsStale(bool value) { FFieldDefsStale = value; }
  String FTableName;
  String FKeyFields;

  std::int32_t RecordCount() const { return std::int32_t(FRows.size()); }
  const std::vector<String>& FieldNames() const { return FFieldNames; }
  Variant Value(std::int32_t row, StringView field) const;
  void AppendRecord(const TRow& values);
  void SetValue(std::int32_t row, StringView field, const Variant& value);
  void DeleteRecord(std::int32_t row);
  bool UpdatesPending() const { return !FUpdates.empty(); }
  // Applies the pending edits in one transaction of its own (when none is
  // active); on failure nothing is half-applied and the edits stay pending.
  void ApplyUpdates();
  void CancelUpdates() { FUpdates.clear(); }

  void MacroChanged(const TMacro* macro) override;

  // TDAScriptDataSet: a script's statements run as the data set's query.
  bool ScriptHasConnection() const override { return FConnection != nullptr; }
  TCRConnection* ScriptIConnection() const override;
  void BeginScriptRun(bool connect) override;
  void EndScriptRun(bool connected) override;
  void ExecuteScriptStatement(const String& sql, const TParamValues& values, bool scanParams) override;
  std::int64_t ScriptRowsAffected() const override { return FRowsAffected; }
  void BreakScriptStatement() override;

 private:
  friend class TCustomDAConnection;
  friend class TCustomDASQL;
  struct TUpdate {
    TUpdateKind Kind;
    TRow Old, New;
  };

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
  // An operation of the data set on its connection, connected implicitly
  // for it; an execute may always run again after a failover, anything
  // else when the connection allows it.
  void RunImplicit(TConnLostCause cause, TConnLostCause retryOn, const std::function<void()>& body);
  void ApplyPending(TCRConnection& connection);
  void ExecuteUpdate(TCRConnection& connection, const TUpdate& update);
  std::int32_t FieldIndex(StringView field) const;
  bool VetoesReconnect(void* component, TConnLostCause cause) const;

  TCustomDAConnection* FConnection;
  std::unique_ptr<TCustomDASQL> FCommand;
  std::array<String, kStatementKindCount> FUpdateSQL;
  String FFilterSQL;
  TCustomDADataSet* FMaster = nullptr;
  String FMasterFields, FDetailFields;
  bool FLocalMasterDetail = false;
  bool FMasterFieldsNullable = false;
  bool FQuoteNames = false;
  bool FFieldDefsStale = false;
  std::unique_ptr<TSQLInfo> FOwnSQLInfo;  // without a connection
  std::unique_ptr<TCRRecordSet> FRecordSet;
  bool FActive = false;
  std::vector<String> FFieldNames;
  std::vector<TRow> FRows;
  std::vector<TUpdate> FUpdates;
  std::int64_t FRowsAffected = 0;
  bool FParamCheck = true;  // ":name" markers are parameters
  std::mutex FRunningLock;
  TCRCommand* FRunning = nullptr;
};

}  // namespace vl
