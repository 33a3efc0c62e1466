// Unit DBAccess: connecting, disconnected mode, the operation stack and the
// error handler that reconnects and re-runs, and the transaction, statement
// and data-set components executing their final SQL through the connection.
#include "components/DBAccess.h"

#include "components/RudProvider.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <thread>

namespace vl {

namespace {

// Keys of the list handed to OnLogin; LoginValue reads them back after the handler has run.
constexpr char16_t kLoginUsername[] = u"Username";
constexpr char16_t kLoginPassword[] = u"Password";
constexpr char16_t kLoginServer[] = u"Server";
// The operation stack grows by this many entries when full.
constexpr std::size_t kStackGrowth = 50;

// Gives the value of the first key equal to `name` ignoring case, or null when the handler removed
// it, so the caller then keeps its current setting.
const String* LoginValue(const TLoginParams& params, StringView name) {
  for (const auto& [key, value] : params)
    if (SameText(key, name)) return &value;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- connection

TCustomDAConnection::TCustomDAConnection(const TDAProviderClasses& classes)
    : FClasses(classes), FMonitorObject{this, String(), u"TCustomDAConnection", mkConnection, nullptr} {
  // The connection factory is required: CreateIConnection and SQLDialect both call it.
  assert(FClasses.Connection != nullptr);
  // The default transaction adds itself to FTransactions in its constructor, so it takes part in
  // disconnect, reset and restore.
  FInternalDefTransaction = std::make_unique<TDATransaction>(this);
  // The builder reads and writes settings through GetConnectionParam and SetConnectionParam, so
  // parsing a connection string sets the same fields as setting the properties.
  auto getProp = [this](std::int32_t code) { return GetConnectionParam(code); };
  auto setProp = [this](std::int32_t code, const Variant& value) { SetConnectionParam(code, value); };
  FConnectionStringBuilder = FClasses.ConnectionStringBuilder
                                 ? FClasses.ConnectionStringBuilder(getProp, setProp)
                                 : std::make_unique<TCRConnectionStringBuilder>(getProp, setProp);
}

TCustomDAConnection::TCustomDAConnection(const TDAProviderClasses& classes, const String& connectString)
    : TCustomDAConnection(classes) {
  SetConnectionString(connectString);
}

TCustomDAConnection::TCustomDAConnection(StringView providerName, const String& connectString)
    : TCustomDAConnection(ProviderClassesByName(providerName)) {
  // An empty string leaves the default settings here, while the other overload applies even an
  // empty string.
  if (!connectString.empty()) SetConnectionString(connectString);
}

void TCustomDAConnection::Connect(const String& connectString) {
  SetConnectionString(connectString);
  Connect();
}

TCustomDAConnection::~TCustomDAConnection() {
  try {
    // A destructor must not throw, so disconnect errors are swallowed before the core connection
    // is released.
    Disconnect();
  } catch (const std::exception&) {
    // a connection being destroyed closes as far as it can
  }
  FreeIConnection();
  // Every registered data set and statement is detached from this connection and its macros are
  // connected again without one, so none keeps a dangling pointer.
  for (TCustomDADataSet* dataSet : FDataSets) {
    dataSet->FConnection = nullptr;
    dataSet->FCommand->ConnectMacros();
  }
  for (TCustomDASQL* sql : FSQLs) {
    sql->FConnection = nullptr;
    sql->ConnectMacros();
  }
  // The default transaction's destructor removes itself from FTransactions, so it must go while
  // this object's members still exist.
  FInternalDefTransaction.reset();
  TCustomDASQLMonitor::ObjectDestroyed(FMonitorObject);
}

void TCustomDAConnection::SetProp(TPropId prop, const Variant& value) {
  // FProps holds one entry per property; setting it again replaces the value, so ApplyProps
  // applies the latest one. A live core connection gets the value at once.
  auto it = std::find_if(FProps.begin(), FProps.end(), [&](const auto& p) { return p.first == prop; });
  if (it != FProps.end()) it->second = value;
  else FProps.emplace_back(prop, value);
  if (FIConnection) FIConnection->SetProp(prop, value);
}

// The component's own fields answer first, then values stored through SetProp, then the provider's
// connection; a setting none of them holds reads as a clear variant.
Variant TCustomDAConnection::GetConnectionParam(std::int32_t code) {
  switch (code) {
    case cpLoginPrompt: return LoginPrompt;
    case cpPooling: return Pooling;
    case cpConnectionLifetime: return PoolingOptions.ConnectionLifetime;
    case cpMaxPoolSize: return PoolingOptions.MaxPoolSize;
    case cpMinPoolSize: return PoolingOptions.MinPoolSize;
    case cpValidateConnection: return PoolingOptions.Validate;
    case prUsername: return Username;
    case prPassword: return Password;
    case prServer: return Server;
    default: break;
  }
  for (const auto& [prop, value] : FProps)
    if (prop == code) return value;
  // Not set here: what the provider's connection holds (nothing is written
  // for a setting it does not report).
  Variant value;
  // Negative codes never reach the provider.
  if (code >= 0 && SQLDialect().GetProp(code, value)) return value;
  return Variant();
}

void TCustomDAConnection::SetConnectionParam(std::int32_t code, const Variant& value) {
  switch (code) {
    case cpLoginPrompt: LoginPrompt = value.AsBoolean(); return;
    case cpPooling: Pooling = value.AsBoolean(); return;
    case cpConnectionLifetime: PoolingOptions.ConnectionLifetime = value.AsInteger(); return;
    case cpMaxPoolSize: PoolingOptions.MaxPoolSize = value.AsInteger(); return;
    case cpMinPoolSize: PoolingOptions.MinPoolSize = value.AsInteger(); return;
    case cpValidateConnection: PoolingOptions.Validate = value.AsBoolean(); return;
    case prUsername: Username = value.AsString(); return;
    case prPassword: Password = value.AsString(); return;
    case prServer: Server = value.AsString(); return;
    default: break;
  }
  // The provider's connection knows its own settings.
  if (code < 0 || !SQLDialect().SetProp(code, value)) throw EConnectionStringError(String(SConnectParamUnknown));
  SetProp(code, value);
}

void TCustomDAConnection::SetDisconnectedMode(bool value) {
  // Changing the mode disconnects first, so the new mode never applies to a session that is
  // already open.
  if (value == FOptions.DisconnectedMode) return;
  Disconnect();
  FOptions.DisconnectedMode = value;
  if (FIConnection) FIConnection->SetProp(prDisconnectedMode, value);
}

// ---- obtaining the core connection

void TCustomDAConnection::ApplyProps(TCRConnection& connection) {
  // FProps come first, so the component options set after them win for the same property.
  for (const auto& [prop, value] : FProps) connection.SetProp(prop, value);
  connection.SetProp(prAutoCommit, AutoCommit);
  connection.SetProp(prDisconnectedMode, FOptions.DisconnectedMode);
  connection.SetProp(prEnableBCD, FOptions.EnableBCD);
  connection.SetProp(prEnableFmtBCD, FOptions.EnableFMTBCD);
}

TCRConnection* TCustomDAConnection::TakePooledConnection() {
  // The pool is chosen from these parameters, which also carry every stored property; OnError
  // routes errors of a pooled connection to DoError.
  std::unique_ptr<TCRConnectionParameters> p = FClasses.Parameters();
  p->MinPoolSize = PoolingOptions.MinPoolSize;
  p->MaxPoolSize = PoolingOptions.MaxPoolSize;
  p->ConnectionLifeTime = PoolingOptions.ConnectionLifetime;
  p->Validate = PoolingOptions.Validate;
  p->Username = Username;
  p->Password = Password;
  p->Server = Server;
  p->Component = this;
  p->OnError = [this](Exception& e, bool& fail, bool& reconnect, bool& reexecute, std::int32_t attempt,
                      TConnLostCause& cause) { DoError(e, fail, reconnect, reexecute, attempt, cause); };
  for (const auto& [prop, value] : FProps) p->SetProp(prop, value);
  return TCRConnectionPoolManager::GetConnection(FClasses.PoolManager, *p);
}

TCRConnection* TCustomDAConnection::CreateIConnection() {
  // Pooling needs both provider factories; otherwise a plain connection is made, which this
  // component owns and deletes in FreeIConnection.
  if (Pooling && FClasses.PoolManager && FClasses.Parameters) {
    TCRConnection* pooled = TakePooledConnection();
    ApplyProps(*pooled);
    return pooled;
  }
  std::unique_ptr<TCRConnection> connection(FClasses.Connection());
  ApplyProps(*connection);
  // Ownership passes to the raw FIConnection pointer.
  return connection.release();
}

TCRConnection* TCustomDAConnection::GetIConnection() {
  // The core connection is created on first use.
  if (!FIConnection) SetIConnection(CreateIConnection());
  return FIConnection;
}

void TCustomDAConnection::SetIConnection(TCRConnection* value) {
  {
    // Before the switch, every statement and data set drops the command made on the old
    // connection, under the same lock that guards registration.
    std::lock_guard<std::recursive_mutex> lock(hRegisterClient);
    for (TCustomDASQL* sql : FSQLs) sql->ConnectionChanged();
    for (TCustomDADataSet* dataSet : FDataSets) dataSet->ConnectionChanged();
  }
  FIConnection = value;
  if (!value) return;
  value->FComponent = this;
  value->FOnError = [this](Exception& e, bool& fail, bool& reconnect, bool& reexecute, std::int32_t attempt,
                           TConnLostCause& cause) { DoError(e, fail, reconnect, reexecute, attempt, cause); };
  // A failed reconnect closes the component through DisconnectAfterError.
  value->FOnReconnectError = [this] { DisconnectAfterError(); };
}

void TCustomDAConnection::FreeIConnection() {
  TCRConnection* connection = FIConnection;
  if (!connection) return;
  // Detaching first makes the clients drop their commands before the connection is handed back or
  // deleted.
  SetIConnection(nullptr);
  if (PoolOf(*connection)) {
    if (!connection->GetConnected()) connection->FIsValid = false;  // the pool destroys it
    ReturnToPool(connection);
  } else {
    delete connection;
  }
}

TCRConnection& TCustomDAConnection::SQLDialect() {
  if (FIConnection) return *FIConnection;
  // Without a core connection, one spare provider connection is made once and kept; it is never
  // connected here and only answers dialect questions such as the command class and settings.
  if (!FDialect) FDialect.reset(FClasses.Connection());
  return *FDialect;
}

TSQLParserClass TCustomDAConnection::SQLParserClass() {
  // The command is made only to ask for its parser class and is destroyed at return.
  const std::unique_ptr<TCRCommand> command(SQLDialect().GetCommandClass()());
  return command->GetParserClass();
}

// ---- connecting

void TCustomDAConnection::SetConnected(bool value) {
  if (value) {
    if (Connected()) return;
    // FConnectCount counts the holds on the session; an explicit connect is one hold and is taken
    // back if the connect throws or a cancelled dialog leaves it closed. std::max keeps the count
    // from going below 0.
    ++FConnectCount;
    try {
      ConnectWithLogin(false);
    } catch (...) {
      if (!Connected()) FConnectCount = std::max(0, FConnectCount - 1);
      throw;
    }
    if (!Connected()) FConnectCount = std::max(0, FConnectCount - 1);  // the dialog was cancelled
    return;
  }
  if (!Connected()) return;
  // An explicit disconnect drops every hold and arms the login prompt again.
  FConnectCount = 0;
  FShouldShowPrompt = true;
  if (BeforeDisconnect) BeforeDisconnect(*this);
  {
    std::unique_lock<std::recursive_mutex> lock(hRegisterClient);
    // A nested disconnect, for example from a handler, returns here instead of closing twice.
    if (FInProcessDisconnecting) return;
    FInProcessDisconnecting = true;
    // Server-side statements go with the session.
    for (TCustomDASQL* sql : FSQLs) sql->ConnectionChanged();
    for (TCustomDADataSet* dataSet : FDataSets) dataSet->ConnectionChanged();
  }
  try {
    try {
      DoDisconnect();
    } catch (const EDAError& e) {
      // A non-fatal error goes to the caller; only a fatal one is closed a second time.
      if (!e.IsFatalError()) throw;
      DoDisconnect();  // the server is gone: closing again only drops the handle
    }
  } catch (...) {
    // The flag is cleared on every exit, otherwise every later disconnect would return early.
    FInProcessDisconnecting = false;
    throw;
  }
  FInProcessDisconnecting = false;
  if (AfterDisconnect) AfterDisconnect(*this);
}

void TCustomDAConnection::ConnectWithLogin(bool implicit) {
  // OnLogin takes precedence over ConnectDialog; a cancelled dialog raises only for an implicit
  // connect, while an explicit one just stays closed.
  if (LoginPrompt && OnLogin) {
    TLoginParams params{{kLoginUsername, Username}, {kLoginPassword, Password}, {kLoginServer, Server}};
    OnLogin(*this, params);
    if (const String* v = LoginValue(params, kLoginUsername)) Username = *v;
    if (const String* v = LoginValue(params, kLoginPassword)) Password = *v;
    if (const String* v = LoginValue(params, kLoginServer)) Server = *v;
  } else if (LoginPrompt && ConnectDialog) {
    if (!ConnectDialog(*this)) {
      if (implicit) throw EDatabaseError(String(SCannotConnect));
      return;
    }
  }
  PerformConnect(false);
}

void TCustomDAConnection::PerformConnect(bool retry) {
  if (Connected()) return;
  // A retry skips BeforeConnect, so a reconnect after a lost session does not fire it again;
  // AfterConnect fires each time.
  if (!retry && BeforeConnect) BeforeConnect(*this);
  DoConnect();
  if (AfterConnect) AfterConnect(*this);
}

void TCustomDAConnection::DoConnect() {
  std::uint32_t messageId = 0;
  // The monitor gets a start call and an end call with the same message id; when the connect
  // throws, the end call is not made.
  TCustomDASQLMonitor::DBConnect(FMonitorObject, Username, Server, true, messageId);
  // A pool of other login values must not serve this connect.
  if (FIConnection && PoolOf(*FIConnection) && !FIConnection->GetConnected()) FreeIConnection();
  TCRConnection* connection = GetIConnection();
  // The connect is recorded on the operation stack so that a loss during it is seen as clConnect
  // by DetectConnLostCause.
  PushOperation(clConnect, true);
  try {
    // Login values are set on every connect, so values changed since the last one are used.
    connection->SetUsername(Username);
    connection->SetPassword(Password);
    connection->SetServer(Server);
    connection->Connect(String());
  } catch (...) {
    PopOperation();
    throw;
  }
  PopOperation();
  TCustomDASQLMonitor::DBConnect(FMonitorObject, Username, Server, false, messageId);
}

void TCustomDAConnection::ReturnOrDisconnectIConnection() {
  TCRConnection* connection = FIConnection;
  // A valid pooled connection is detached and handed back to the pool; any other core connection
  // is kept and only disconnected, ready to connect again.
  if (PoolOf(*connection) && connection->FIsValid) {
    SetIConnection(nullptr);
    ReturnToPool(connection);
  } else {
    connection->Disconnect();
  }
}

void TCustomDAConnection::DoDisconnect() {
  // Active transactions end with their default action; if that throws, the core transaction is
  // reset so the disconnect still goes on.
  for (TDATransaction* transaction : FTransactions) {
    if (!transaction->Active()) continue;
    try {
      transaction->Finish(transaction->DefaultCloseAction);
    } catch (const std::exception&) {
      transaction->ITransaction()->Reset();
    }
  }
  if (!Connected()) return;
  std::uint32_t messageId = 0;
  TCustomDASQLMonitor::DBDisconnect(FMonitorObject, Username, Server, true, messageId);
  ReturnOrDisconnectIConnection();
  TCustomDASQLMonitor::DBDisconnect(FMonitorObject, Username, Server, false, messageId);
}

void TCustomDAConnection::InternalConnect() {
  // Each call takes one hold that InternalDisconnect must release. The prompt is shown only while
  // FShouldShowPrompt is set, and LoginPrompt is restored on every exit.
  ++FConnectCount;
  const bool savedPrompt = LoginPrompt;
  LoginPrompt = LoginPrompt && FShouldShowPrompt;
  try {
    if (!Connected()) ConnectWithLogin(true);
  } catch (const EFailOver&) {
    // the connect itself was restored
  } catch (...) {
    LoginPrompt = savedPrompt;
    if (!Connected()) FConnectCount = std::max(0, FConnectCount - 1);
    // The prompt is offered again next time only when the connect left the session closed.
    FShouldShowPrompt = !Connected();
    throw;
  }
  LoginPrompt = savedPrompt;
  FShouldShowPrompt = !Connected();
}

void TCustomDAConnection::InternalDisconnect() {
  // Releasing the last hold closes the session only in disconnected mode and outside a
  // transaction. Example: holds 2 to 1 keeps it open; 1 to 0 disconnects it.
  FConnectCount = std::max(0, FConnectCount - 1);
  if (FConnectCount == 0 && FOptions.DisconnectedMode && !InTransaction()) Disconnect();
  FShouldShowPrompt = false;
}

void TCustomDAConnection::Ping() {
  // The hold is released on both paths, so a failed ping does not keep the session open.
  InternalConnect();
  try {
    FIConnection->Ping();
  } catch (...) {
    InternalDisconnect();
    throw;
  }
  InternalDisconnect();
}

// ---- registration

void TCustomDAConnection::RegisterDataSet(TCustomDADataSet* dataSet, bool add) {
  // This is the lock also taken by SetIConnection, SetConnected and DataSetsAllowReconnect.
  std::lock_guard<std::recursive_mutex> lock(hRegisterClient);
  if (add) FDataSets.push_back(dataSet);
  else std::erase(FDataSets, dataSet);
}

void TCustomDAConnection::RegisterSQL(TCustomDASQL* sql, bool add) {
  std::lock_guard<std::recursive_mutex> lock(hRegisterClient);
  if (add) FSQLs.push_back(sql);
  else std::erase(FSQLs, sql);
}

// ---- the operation stack

std::int32_t TCustomDAConnection::PushOperation(TConnLostCause cause, bool allowFailOver) {
  // Without local failover nothing is recorded: push gives 0 and pop gives clUnknown.
  if (!FOptions.LocalFailover) return 0;
  // The stack grows by kStackGrowth entries: 0 to 50 on the first push, 50 to 100 on the 51st.
  if (std::size_t(FOperationsStackLen) == FOperationsStack.size())
    FOperationsStack.resize(FOperationsStack.size() + kStackGrowth);
  FOperationsStack[std::size_t(FOperationsStackLen)] = TOperation{cause, allowFailOver};
  // The index of the new entry is returned.
  return FOperationsStackLen++;
}

TConnLostCause TCustomDAConnection::PopOperation() {
  if (!FOptions.LocalFailover || FOperationsStackLen == 0) return clUnknown;
  return FOperationsStack[std::size_t(--FOperationsStackLen)].Cause;
}

void TCustomDAConnection::RunOperation(TConnLostCause cause, bool allowFailOver, TConnLostCause retryOn,
                                       const std::function<void()>& body) {
  // The body runs inside a pushed operation that is popped on every exit.
  PushOperation(cause, allowFailOver);
  try {
    for (std::int32_t run = 1;; ++run) {
      try {
        body();
        break;
      } catch (const EFailOver& e) {
        // When retryOn is set, a loss of another cause goes on to the outer operation. Otherwise
        // the transactions are restored and the body runs again, up to MaxFailOverRuns runs.
        if (retryOn != clUnknown && e.FConnLostCause != retryOn) throw;
        // Every new session was lost as well: report why the last one was.
        if (run == MaxFailOverRuns) {
          if (e.FError) std::rethrow_exception(e.FError);
          throw;
        }
        RestoreAfterFailOver();
      }
    }
  } catch (...) {
    PopOperation();
    throw;
  }
  PopOperation();
}

TConnLostCause TCustomDAConnection::DetectConnLostCause(void*) {
  TConnLostCause result = clUnknown;
  bool allow = true;
  // The stack is scanned from the innermost operation outwards, keeping the greatest cause value
  // seen and that entry's AllowFailOver; reaching clConnect ends the scan.
  for (std::int32_t i = FOperationsStackLen - 1; i >= 0; --i) {
    const TOperation& op = FOperationsStack[std::size_t(i)];
    if (op.Cause > result) {
      result = op.Cause;
      allow = op.AllowFailOver;
    }
    if (result == clConnect) {
      if (LoginPrompt && FShouldShowPrompt) result = clUnknown;  // the login is still to be asked
      break;
    }
  }
  // An operation that disallows failover turns the whole loss into clUnknown, so nothing is
  // retried.
  if (!allow) result = clUnknown;
  const bool needsFreeTransaction =
      result == clExecute || result == clOpen || result == clServiceQuery || result == clTransStart;
  if (needsFreeTransaction && !IsFailOverAllowed()) result = clUnknown;
  return result;
}

bool TCustomDAConnection::IsFailOverAllowed() {
  // Any active transaction that cannot be restored after failover forbids it; with none active,
  // failover is allowed.
  for (TDATransaction* transaction : FTransactions)
    if (transaction->Active() && !transaction->ITransaction()->CanRestoreAfterFailover()) return false;
  return true;
}

void TCustomDAConnection::ResetOnFatalError() {
  // Each transaction records whether it can be restored before it is ended.
  for (TDATransaction* transaction : FTransactions) transaction->Reset();
}

void TCustomDAConnection::RestoreAfterFailOver() {
  for (TDATransaction* transaction : FTransactions) transaction->Restore();
}

// ---- the error handler

bool TCustomDAConnection::DataSetsAllowReconnect(void* component, TConnLostCause cause) {
  // A reconnect is refused when any data set vetoes it, or when a prepared statement is not
  // executing, since its server statement would be lost.
  std::lock_guard<std::recursive_mutex> lock(hRegisterClient);
  for (TCustomDADataSet* dataSet : FDataSets)
    if (dataSet->VetoesReconnect(component, cause)) return false;
  for (TCustomDASQL* sql : FSQLs)
    if (sql->Prepared() && !sql->Executing()) return false;
  return true;
}

void TCustomDAConnection::DisconnectAfterError() {
  // The flag stops re-entry when the Disconnect below reports errors through DoError again.
  if (FInProcessError) return;
  FInProcessError = true;
  try {
    Disconnect();
  } catch (const std::exception&) {
    // the connection is lost; closing it is all that is left to do
  }
  FInProcessError = false;
}

void TCustomDAConnection::DoError(Exception& e, bool& fail, bool& reconnect, bool& reexecute,
                                  std::int32_t reconnectAttempt, TConnLostCause& connLostCause) {
  // The core connection reads the flags back: reconnect and reexecute ask it to retry, and fail
  // says whether the error is raised.
  connLostCause = clUnknown;
  TCustomDASQLMonitor::DBError(FMonitorObject, e.Message());
  // Only an EDAError can be fatal or name the component that failed.
  auto* error = dynamic_cast<EDAError*>(&e);
  const bool fatal = error != nullptr && error->IsFatalError();
  void* component = error ? error->FComponent : nullptr;
  if (fatal) {
    connLostCause = DetectConnLostCause(component);
    // Reconnecting is part of local failover: without it a lost
    // connection is reported and the component disconnects.
    reconnect = FOptions.LocalFailover &&
                ((Connected() && reconnectAttempt == 0) || reconnectAttempt > 0 ||
                 (FOptions.DisconnectedMode && connLostCause == clConnect)) &&
                (IsFailOverAllowed() || connLostCause == clConnectionApply);
    if (reconnect) reconnect = DataSetsAllowReconnect(component, connLostCause);
  }
  if (reconnect && FOptions.LocalFailover) {
    // By default a known cause other than clExecute reconnects and runs again, and anything else
    // raises; OnConnectionLost may change the mode.
    TRetryMode retryMode = connLostCause != clUnknown && connLostCause != clExecute ? rmReconnectExecute : rmRaise;
    if (OnConnectionLost) OnConnectionLost(*this, component, connLostCause, retryMode);
    reconnect = retryMode != rmRaise;
    // Running again needs a known cause; a lost connect is retried for any mode other than
    // rmRaise.
    reexecute = (retryMode == rmReconnectExecute && connLostCause != clUnknown) ||
                (connLostCause == clConnect && retryMode != rmRaise);
    // When the work runs again the error is not raised.
    fail = !reexecute;
  }
  // OnError is not called for an error whose work is run again.
  if (!reexecute && OnError && error) OnError(*this, *error, fail);
  if (fatal && FIConnection) {
    // A fatal error marks the connection invalid and invalidates its pool; transactions are reset
    // only on the first attempt, so their restore counts describe the session before the loss.
    FIConnection->FIsValid = false;
    if (TCRConnectionPool* pool = PoolOf(*FIConnection)) pool->Invalidate();
    if (reconnectAttempt == 0) ResetOnFatalError();
  }
  // A first fatal error that is not retried closes the component.
  if (fatal && reconnectAttempt == 0 && !reconnect) DisconnectAfterError();
  // A server that is still away gets a moment before the next attempt.
  if (fatal && reconnect && reconnectAttempt > 0 && ReconnectPauseMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ReconnectPauseMs));
}

// ---- work on the connection

bool TCustomDAConnection::InTransaction() { return FIConnection && FInternalDefTransaction->Active(); }
void TCustomDAConnection::StartTransaction() { FInternalDefTransaction->StartTransaction(); }
void TCustomDAConnection::Commit() { FInternalDefTransaction->Commit(); }
void TCustomDAConnection::Rollback() { FInternalDefTransaction->Rollback(); }

std::int32_t TCustomDAConnection::ExecSQL(const String& sql, const std::vector<std::pair<String, Variant>>& params) {
  // A temporary statement on this connection; Execute connects when needed, and the statement
  // unregisters when it goes out of scope.
  TCustomDASQL statement(this);
  statement.SetSQL(sql);
  for (const auto& [name, value] : params) statement.SetParam(name, value);
  statement.Execute();
  return statement.RowsAffected();
}

std::unique_ptr<TCustomDADataSet> TCustomDAConnection::CreateDataSet(const String& sql) {
  // The caller owns the data set, which is bound to this connection.
  auto dataSet = std::make_unique<TCustomDADataSet>(this);
  if (!sql.empty()) dataSet->SetSQL(sql);
  return dataSet;
}

std::vector<String> TCustomDAConnection::GetTableNames() {
  std::vector<String> names;
  // The session is held only while the metadata is read.
  InternalConnect();
  try {
    TCRConnection& connection = *GetIConnection();
    std::unique_ptr<TCRMetaData> metaData(connection.GetMetaDataClass()());
    Variant database;
    TCRMetaData::TRestrictions restrictions;
    // When the connection reports a non-empty database, only that schema's tables are listed.
    if (connection.GetProp(prDatabase, database) && !database.IsClear() && !database.AsString().empty())
      restrictions.push_back({u"TABLE_SCHEMA", database.AsString()});
    std::unique_ptr<TMemData> tables = metaData->GetMetaData(&connection, connection.GetInternalTransaction(),
                                                             u"Tables", restrictions);
    TFieldDesc* name = tables->FieldByName(u"TABLE_NAME");
    std::unique_ptr<std::uint8_t[]> rec(tables->AllocRecBuf());
    tables->SetToBegin();
    // A record is fetched before the first EOF test, so an empty result gives no names.
    for (tables->GetNextRecord(rec.get()); !tables->GetEOF(); tables->GetNextRecord(rec.get())) {
      Variant v;
      tables->GetFieldAsVariant(name, rec.get(), v);
      names.push_back(v.AsString());
    }
  } catch (...) {
    InternalDisconnect();
    throw;
  }
  InternalDisconnect();
  // The names are returned in sorted order, not in the server's order.
  std::sort(names.begin(), names.end());
  return names;
}

void TCustomDAConnection::ApplyUpdatesOnce(const std::vector<TCustomDADataSet*>& dataSets) {
  // A transaction is started only when none is active; one the caller started is left open for the
  // caller.
  const bool ownTransaction = !InTransaction();
  if (ownTransaction) StartTransaction();
  try {
    for (TCustomDADataSet* dataSet : dataSets) dataSet->ApplyPending();
    if (ownTransaction) {
      // A session lost during the COMMIT may have committed: running the
      // apply again could store its rows twice, so that loss is raised.
      PushOperation(clConnectionApply, false);
      try {
        Commit();
      } catch (...) {
        PopOperation();
        throw;
      }
      PopOperation();
    }
  } catch (const EFailOver&) {
    // the transaction went with the connection; the whole apply runs again
    for (TCustomDADataSet* dataSet : dataSets) dataSet->AfterApplyFailed();
    throw;
  } catch (...) {
    // Only this call's own transaction is rolled back, and only while it is still active.
    if (ownTransaction && InTransaction()) {
      try {
        Rollback();
      } catch (const std::exception&) {
        // the first error is the one to report
      }
    }
    for (TCustomDADataSet* dataSet : dataSets) dataSet->AfterApplyFailed();
    throw;
  }
}

void TCustomDAConnection::ApplyUpdates(const std::vector<TCustomDADataSet*>& dataSets) {
  InternalConnect();
  try {
    // The whole apply runs as one operation; after failover RunOperation runs ApplyUpdatesOnce
    // again for every data set.
    RunOperation(clConnectionApply, IsFailOverAllowed(), clUnknown, [&] { ApplyUpdatesOnce(dataSets); });
  } catch (...) {
    InternalDisconnect();
    throw;
  }
  // Data sets hear of success only after the commit and the whole run succeeded.
  for (TCustomDADataSet* dataSet : dataSets) dataSet->AfterApplySucceeded();
  InternalDisconnect();
}

// ---------------------------------------------------------------- transaction

TDATransaction::TDATransaction(TCustomDAConnection* connection) : FConnection(connection) {
  assert(FConnection != nullptr);
  // Registered so the connection can finish, reset and restore every transaction.
  FConnection->FTransactions.push_back(this);
}

TDATransaction::~TDATransaction() { std::erase(FConnection->FTransactions, this); }

TCRTransaction* TDATransaction::ITransaction() const {
  // This goes through GetIConnection, so it may create a core connection; Active does not.
  return FConnection->GetIConnection()->GetInternalTransaction();
}

bool TDATransaction::Active() const {
  return FConnection->FIConnection != nullptr && FConnection->FIConnection->GetInternalTransaction()->GetInTransaction();
}

void TDATransaction::StartTransaction() {
  // Only one transaction may have a start count at a time.
  for (TDATransaction* other : FConnection->FTransactions)
    if (other != this && other->FTrStartCount > 0) throw EDatabaseError(String(SMultipleTransactionsNotSupported));
  // The hold taken here is kept after success and released by Finish.
  FConnection->InternalConnect();
  try {
    FConnection->RunOperation(clTransStart, FConnection->IsFailOverAllowed(), clTransStart,
                              [&] { ITransaction()->StartTransaction(); });
  } catch (...) {
    FConnection->InternalDisconnect();
    throw;
  }
  FTrStartCount = 1;
  FExplicitlyStarted = true;
}

void TDATransaction::Finish(TCRTransactionAction action) {
  if (action == taCommit) ITransaction()->Commit();
  else ITransaction()->Rollback();
  // The hold is released only when this transaction had started one; if the commit or rollback
  // throws, the counts are not changed.
  const bool started = FTrStartCount > 0;
  FTrStartCount = 0;
  FExplicitlyStarted = false;
  if (started) FConnection->InternalDisconnect();
}

void TDATransaction::Commit() { Finish(taCommit); }
void TDATransaction::Rollback() { Finish(taRollback); }

void TDATransaction::Reset() {
  if (Active()) {
    // FRestoreCount keeps the start count for Restore, or 0 when the core transaction cannot be
    // restored after failover.
    FRestoreCount = ITransaction()->CanRestoreAfterFailover() ? FTrStartCount : 0;
    // Prepared statements are dropped first, since their server statements belong to the lost
    // session.
    for (TCustomDASQL* sql : FConnection->FSQLs) sql->UnPrepare();
    try {
      if (DefaultCloseAction == taCommit) ITransaction()->Commit();
      else ITransaction()->Rollback();
    } catch (const std::exception&) {
      ITransaction()->Reset();
    }
    if (FTrStartCount == 1) FConnection->InternalDisconnect();
  } else {
    FRestoreCount = 0;
  }
  FTrStartCount = 0;
  FExplicitlyStarted = false;
}

void TDATransaction::Restore() {
  // Only a transaction Reset marked restorable is started again on the new session, with its old
  // start count.
  if (FRestoreCount <= 0) return;
  if (!ITransaction()->GetInTransaction()) ITransaction()->StartTransaction();
  FTrStartCount = FRestoreCount;
  FRestoreCount = 0;
}

// ---------------------------------------------------------------- statement

TCustomDASQL::TCustomDASQL(TCustomDAConnection* connection) : FConnection(connection), FMacros(this) {
  // Macros are connected to the connection, which may be null, before the statement is registered.
  ConnectMacros();
  if (FConnection) FConnection->RegisterSQL(this, true);
}

TCustomDASQL::~TCustomDASQL() {
  // The command is dropped before the statement unregisters.
  FCommand.reset();
  if (FConnection) FConnection->RegisterSQL(this, false);
}

void TCustomDASQL::SetStoredProcName(const String& name) {
  FStoredProcName = name;
  FParamsRead = false;
  ProcessSQLChanged(true);
}

void TCustomDASQL::ReadParamNames() {
  // Names are read once, and never for a stored procedure, whose parameters come from the
  // procedure call in NewCommand.
  if (FParamsRead || FStoredProcName.size() > 0) return;
  TCustomDAConnection* connection = Connection();
  if (!connection) return;
  // A dialect command parses the final SQL without connecting.
  const std::unique_ptr<TCRCommand> command(connection->SQLDialect().GetCommandClass()());
  command->SetConnection(&connection->SQLDialect());
  command->SetSQL(GetFinalSQL());
  FParams.Reconcile(command->Params());
  FParamsRead = true;
}

TDAParams& TCustomDASQL::Params() {
  ReadParamNames();
  return FParams;
}

void TCustomDASQL::ConnectionChanged() {
  if (!FCommand) return;
  // The command is dropped even when Unprepare throws.
  std::unique_ptr<TCRCommand> command = std::move(FCommand);
  try {
    command->Unprepare();
  } catch (const std::exception&) {
    // the server's statement went with a lost connection
  }
}

std::unique_ptr<TCRCommand> TCustomDASQL::NewCommand() {
  TCRConnection* connection = FConnection->GetIConnection();
  std::unique_ptr<TCRCommand> command(connection->GetCommandClass()());
  command->SetConnection(connection);
  connection->InitCommandProp(command.get());
  command->FComponent = this;
  // For a stored procedure the list is reconciled from the procedure call; then the current values
  // are copied into the markers.
  if (!FStoredProcName.empty()) {
    command->CreateProcCall(FStoredProcName, true);
    FParams.Reconcile(command->Params());
  } else {
    command->SetSQL(GetFinalSQL());
  }
  FParams.AssignTo(command->Params());
  return command;
}

void TCustomDASQL::Prepare() {
  assert(FDataSet == nullptr || FConnection == nullptr);  // a data set's statement runs through its data set
  if (!FConnection) throw EDatabaseError(String(SConnectionNotDefined));
  // A successful prepare keeps its hold until UnPrepare releases it.
  FConnection->InternalConnect();
  try {
    auto command = NewCommand();
    command->Prepare();
    FCommand = std::move(command);
  } catch (...) {
    FConnection->InternalDisconnect();
    throw;
  }
}

void TCustomDASQL::UnPrepare() {
  if (!FCommand) return;
  std::unique_ptr<TCRCommand> command = std::move(FCommand);
  try {
    command->Unprepare();
  } catch (const std::exception&) {
    // the server's statement went with a lost connection
  }
  // This releases the hold Prepare took.
  FConnection->InternalDisconnect();
}

void TCustomDASQL::InternalExecute(std::int32_t iters, std::int32_t offset) {
  std::unique_ptr<TCRCommand> fresh;
  TCRCommand* command = FCommand.get();
  // Without a prepared command a fresh one serves this run only and is destroyed at return; a
  // prepared one only gets the current values.
  if (!command) {
    fresh = NewCommand();
    command = fresh.get();
  } else {
    FParams.AssignTo(command->Params());
  }
  const std::int32_t arraySize = FParams.ArraySize();
  FExecuting = true;
  try {
    // With iters 0 the batch runs the items left from offset: an array of 10 with offset 4 runs 6.
    if (arraySize > 0) command->ExecuteBatch(iters > 0 ? iters : arraySize - offset, offset);
    else command->Execute();
  } catch (...) {
    FExecuting = false;
    throw;
  }
  FExecuting = false;
  Variant rows;
  command->GetProp(arraySize > 0 ? prParamsProcessed : prRowsProcessed, rows);
  if (arraySize > 0) command->GetProp(prRowsProcessed, rows);
  // A count the command does not report reads as 0.
  FRowsAffected = rows.IsClear() ? 0 : rows.AsInteger();
  FParams.ReadOutput(command->Params());
}

void TCustomDASQL::Execute(std::int32_t iters, std::int32_t offset) {
  if (!FConnection) throw EDatabaseError(String(SConnectionNotDefined));
  // A closed connection is opened only when implicit connects are allowed and no disconnect is in
  // progress.
  if (!FConnection->Connected() && (!FConnection->Options().AllowImplicitConnect || FConnection->InProcessDisconnecting()))
    throw EDatabaseError(String(SConnectionIsClosed));
  FConnection->InternalConnect();
  try {
    // Only a loss during execution is retried here; other causes go to the outer operation.
    FConnection->RunOperation(clExecute, true, clExecute, [&] { InternalExecute(iters, offset); });
  } catch (...) {
    FConnection->InternalDisconnect();
    throw;
  }
  FConnection->InternalDisconnect();
}

}  // namespace vl

namespace vl {

TDAProviderClasses ProviderClassesByName(StringView providerName) {
  // The factories come from the provider registered under this name; an unknown name raises.
  TRudProvider* provider = RudProviders().GetProvider(providerName);
  if (!provider) throw Exception(SInvalidProviderName, {String(providerName)});
  TDAProviderClasses classes;
  classes.Connection = provider->GetConnectionClass();
  classes.Parameters = provider->GetConnectionParametersFactory();
  classes.PoolManager = provider->GetConnectionPoolManagerFactory();
  classes.ConnectionStringBuilder = provider->GetConnectionStringClass().Create;
  classes.SQLGenerator = provider->GetSQLGeneratorClass();
  return classes;
}

}  // namespace vl
