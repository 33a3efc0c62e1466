// Unit CRAccess, connection side: the property channel of the connection,
// transaction and command, the error callback with its reconnect loop,
// parameter descriptors, parameter-marker parsing and batch execution.
#include "core/CRAccess.h"

#include <cassert>

namespace vl {

char16_t MacroChar = u'&';

namespace {

// The last property id that a SetProp or GetProp in this thread did not handle, as decimal text.
// Being thread_local, each thread reads back only its own reports.
thread_local String UnhandledProp;

}  // namespace

// ---------------------------------------------------------------- property channel

void ReportUnhandledProp(TPropId prop) { UnhandledProp = S(std::to_string(prop)); }
// A reference to this thread's last report. Handled props never clear it, so it stays set until
// ClearLastUnhandledProp or the next unhandled id replaces it.
const String& LastUnhandledProp() { return UnhandledProp; }
void ClearLastUnhandledProp() { UnhandledProp.clear(); }

// ---------------------------------------------------------------- TParamDescs

TParamDesc* TParamDescs::FindParam(StringView name) const {
  // Linear, case-insensitive search. With duplicate names the first one added wins; returns
  // nullptr when nothing matches.
  for (const auto& p : FItems)
    if (SameText(p->FName, name)) return p.get();
  return nullptr;
}

// Same search as FindParam, but a missing name raises an internal error instead of returning null,
// so callers never receive nullptr.
TParamDesc* TParamDescs::ParamByName(StringView name) const {
  TParamDesc* p = FindParam(name);
  if (!p) RaiseInternalError(name);
  return p;
}

// ---------------------------------------------------------------- TParamDesc

TParamDesc::~TParamDesc() {
  // Each stored object was AddRef'd on the way in: the scalar one by SetObject, the per-item ones
  // by SetItemObject or Assign. Both groups are released here.
  ReleaseObject();
  ReleaseItemObjects();
}

void TParamDesc::ReleaseObject() {
  // Nulling after the Release makes a second call harmless, for example Clear followed by the
  // destructor.
  if (FParamObject) FParamObject->Release();
  FParamObject = nullptr;
}

void TParamDesc::ReleaseItemObjects() {
  // Entries can be null because the vector is filled with nullptr for items that never got an
  // object.
  for (TSharedObject* o : FItemObjects)
    if (o) o->Release();
  FItemObjects.clear();
}

void TParamDesc::CheckIndex(std::int32_t index) const {
  // Index 0 always passes, even in scalar mode (FArraySize 0). Other indices must be below
  // FArraySize. Example: with size 0, index 1 fails (1 > 0 and 1 >= 0); with size 3, indices 0..2
  // pass and 3 fails.
  if (index < 0 || (index > 0 && index >= FArraySize)) throw ERangeError(String(SArrayIndexOutOfRange));
}

void TParamDesc::AllocBuffer() {
  // Copies the current array, which may be shared or the caller's read-only one, into a private
  // vector. It is then resized to FArraySize: extra slots become Null and a longer array is cut.
  auto buffer = std::make_shared<TValueArray>(FArray ? *FArray : TValueArray());
  buffer->resize(std::size_t(FArraySize), Variant::Null());
  // FBuffer aliasing FArray marks the array as privately owned and writable by this descriptor.
  FBuffer = buffer.get();
  FArray = std::move(buffer);
}

// Drops only this side's hold on the array. A descriptor sharing it through Assign keeps its own
// reference, so the data stays alive there.
void TParamDesc::FreeBuffer() {
  FArray.reset();
  FBuffer = nullptr;
  ReleaseItemObjects();
}

// The buffer is shared once the caller's array or an Assign holds it too.
TParamDesc::TValueArray& TParamDesc::WritableItems() {
  assert(FArraySize > 0);
  // Copy-on-write. A null FBuffer means there is no array or only the read-only one from
  // SetValue(shared_ptr); a use count above 1 means another holder exists. Example: after
  // B.Assign(A) both share one array; B writing item 1 copies first, so A's item 1 is unchanged.
  if (!FBuffer || FArray.use_count() > 1) AllocBuffer();
  assert(FBuffer && FArray.get() == FBuffer && FBuffer->size() == std::size_t(FArraySize));
  return *FBuffer;
}

bool TParamDesc::GetItemNull(std::int32_t index) const {
  CheckIndex(index);
  // In array mode a missing array reads as all-null, and an item is null when its Variant is
  // clear.
  if (FArraySize == 0) return FIsNull;
  return !FArray || (*FArray)[std::size_t(index)].IsClear();
}

void TParamDesc::SetItemNull(std::int32_t index, bool value) {
  CheckIndex(index);
  if (FArraySize == 0) return SetNull(value);
  // SetItemNull(index, false) on an array item changes nothing. Only true writes Null.
  if (value) SetItemValue(index, Variant::Null());
}

TSharedObject* TParamDesc::GetItemObject(std::int32_t index) const {
  CheckIndex(index);
  if (FArraySize == 0) return FParamObject;
  // In array mode the object is recovered from the stored Variant rather than from FItemObjects.
  return TSharedObject::FromVariant(GetItemValue(index));
}

void TParamDesc::SetItemObject(std::int32_t index, TSharedObject* value) {
  CheckIndex(index);
  if (FArraySize == 0) return SetObject(value);
  TValueArray& items = WritableItems();
  // Created lazily with one slot per item, so each item's reference can be released by FreeBuffer
  // or the destructor.
  if (FItemObjects.empty()) FItemObjects.assign(std::size_t(FArraySize), nullptr);
  TSharedObject*& held = FItemObjects[std::size_t(index)];
  // AddRef before Release, so reassigning the object an item already holds never drops its last
  // reference in between.
  if (value) value->AddRef();
  if (held) held->Release();
  held = value;
  // The Variant is stored as well, so GetItemValue and GetItemObject see the object.
  items[std::size_t(index)] = value ? value->ToVariant() : Variant::Null();
}

Variant TParamDesc::GetItemValue(std::int32_t index) const {
  CheckIndex(index);
  if (FArraySize == 0) return FData;
  // An array that was never allocated reads Null for every index.
  return FArray ? (*FArray)[std::size_t(index)] : Variant::Null();
}

void TParamDesc::SetItemValue(std::int32_t index, const Variant& value) {
  CheckIndex(index);
  if (FArraySize == 0) return SetValue(value);
  WritableItems()[std::size_t(index)] = value;
}

Variant* TParamDesc::GetItemPtr(std::int32_t index) {
  CheckIndex(index);
  if (FArraySize == 0) return &FData;
  // Taking a pointer in array mode goes through WritableItems, so it forces a private copy. The
  // pointer is valid until the buffer is freed or reallocated.
  return &WritableItems()[std::size_t(index)];
}

void TParamDesc::Assign(const TParamDesc& source) {
  FName = source.FName;
  FDataType = source.FDataType;
  FSubDataType = source.FSubDataType;
  FParamType = source.FParamType;
  FSize = source.FSize;
  FScale = source.FScale;
  FIsBound = source.FIsBound;
  FConvertEOL = source.FConvertEOL;
  FNational = source.FNational;
  // The old array and item references are released before the source's are taken.
  FreeBuffer();
  FArraySize = source.FArraySize;
  FArray = source.FArray;  // shared: the first item write of either side copies
  // Each descriptor owns one reference per item object, so the copied pointers are AddRef'd to
  // balance this side's later Release.
  for (TSharedObject* o : source.FItemObjects)
    if (o) o->AddRef();
  FItemObjects = source.FItemObjects;
  // Scalar value and null flag are copied only when the source asks for it; otherwise this side
  // keeps its own. The object goes through SetObject, which takes a reference of its own.
  if (source.NeedAssignScalarValues()) {
    FData = source.FData;
    FIsNull = source.FIsNull;
  }
  if (source.NeedAssignObjectValues()) SetObject(source.FParamObject);
}

// Returns to scalar null state. Name, types and size are kept.
void TParamDesc::Clear() {
  FData = Variant();
  FIsNull = true;
  FreeBuffer();
  FArraySize = 0;
  ReleaseObject();
}

std::int32_t TParamDesc::GetMaxStringSize(TCRConnection* connection) const {
  Variant v;
  // Returns 0 without a connection or when the connection does not handle the property. The base
  // connection's GetProp answers 0 for prMaxStringSize.
  return connection && connection->GetProp(prMaxStringSize, v) ? v.AsInteger() : 0;
}

void TParamDesc::SetArraySize(std::int32_t value) {
  // Only an unchanged size keeps the items. Any change drops the array and the item objects
  // instead of resizing, and a negative size becomes 0, i.e. scalar mode.
  if (value == FArraySize) return;
  FreeBuffer();
  FArraySize = value < 0 ? 0 : value;
}

void TParamDesc::SetValue(const Variant& value) {
  FreeBuffer();
  FArraySize = 0;
  // Switches to scalar mode. The encryptor only sees non-clear values, and FIsNull follows the
  // original value, not the encrypted one.
  FData = FEncryptor && !value.IsClear() ? FEncryptor(value) : value;
  FIsNull = value.IsClear();
}

void TParamDesc::SetValue(std::shared_ptr<const TValueArray> values) {
  assert(values);
  // FreeBuffer leaves FBuffer null, so the const array is never written in place; the first item
  // write copies it. An empty vector gives size 0, i.e. scalar mode with FIsNull false.
  FreeBuffer();
  FArraySize = static_cast<std::int32_t>(values->size());
  FArray = std::move(values);
  FData = Variant();
  FIsNull = false;
}

TSharedObject* TParamDesc::GetObject() const { return FParamObject; }

void TParamDesc::SetObject(TSharedObject* value) {
  // Assigning the held object again does nothing, which also leaves FData unrefreshed.
  if (value == FParamObject) return;
  if (value) value->AddRef();
  ReleaseObject();
  FParamObject = value;
  FData = value ? value->ToVariant() : Variant();
  FIsNull = value == nullptr;
}

void TParamDesc::SetNull(bool value) {
  // SetNull(false) only clears the flag; FData keeps whatever it held.
  FIsNull = value;
  if (value) FData = Variant::Null();
}

// ---------------------------------------------------------------- TCRConnection

TCRConnection::~TCRConnection() = default;

void TCRConnection::CreateInternalTransaction() {
  // Precondition: called once. The new transaction is owned by the connection and registered with
  // it.
  assert(!FInternalTransaction);
  FInternalTransaction.reset(GetTransactionClass()());
  FInternalTransaction->AddConnection(this);
}

TSQLInfo* TCRConnection::CreateSQLInfo() {
  // A throwaway command is built only to learn its parser class and is destroyed on return.
  std::unique_ptr<TCRCommand> command(GetCommandClass()());
  return new TSQLInfo(command->GetParserClass());
}

TSQLInfo* TCRConnection::GetSQLInfo() {
  // Created on first use and cached. Commands with a connection also use this instance (see
  // TCRCommand::GetSQLInfo).
  if (!FSQLInfo) FSQLInfo.reset(CreateSQLInfo());
  return FSQLInfo.get();
}

// TMTSTransaction::StartTransaction calls Enlist on each connection, so the base connection makes
// that start fail.
void TCRConnection::Enlist(void*) { throw Exception(String(SMTSNotSupported)); }
void TCRConnection::UnEnlist(void*) { throw Exception(String(SMTSNotSupported)); }
void TCRConnection::CreateObject(TDataType, TCRTransaction*) { throw Exception(String(SOperationNotSupported)); }

void TCRConnection::SetConnected(bool value) {
  if (value) Connect(String());
  else Disconnect();
}

TCRTransaction* TCRConnection::GetInternalTransaction() {
  assert(FInternalTransaction);
  return FInternalTransaction.get();
}

// Copies settings and callbacks only, not connection state, auto-commit, isolation level or
// transactions.
void TCRConnection::Assign(const TCRConnection& source) {
  FServer = source.FServer;
  FUsername = source.FUsername;
  FPassword = source.FPassword;
  FEnableBCD = source.FEnableBCD;
  FEnableFMTBCD = source.FEnableFMTBCD;
  FOnError = source.FOnError;
  FIOHandler = source.FIOHandler;
  FHttpOptions = source.FHttpOptions;
  FSSLOptions = source.FSSLOptions;
}

// Commands the connection creates inherit its auto-commit setting.
void TCRConnection::InitCommandProp(TCRCommand* command) { command->FAutoCommit = FAutoCommit; }

void TCRConnection::InitRecordSetProp(TCRRecordSet* recordSet) {
  // Internal record sets fetch every row at once, with long strings and non-flat buffers.
  recordSet->SetProp(prFlatBuffers, false);
  recordSet->SetProp(prLongStrings, true);
  recordSet->SetProp(prFetchAll, true);
}

void TCRConnection::ExecCommand(const String& sql) {
  // A one-off command. The unique_ptr frees it even when Execute throws, and the exception
  // propagates.
  std::unique_ptr<TCRCommand> command(GetCommandClass()());
  command->SetConnection(this);
  command->FComponent = FComponent;
  command->SetSQL(sql);
  InitCommandProp(command.get());
  command->Execute();
}

std::unique_ptr<TCRRecordSet> TCRConnection::OpenRecordSet(const String& sql) {
  std::unique_ptr<TCRRecordSet> rs(GetRecordSetClass()());
  rs->SetConnection(this);
  rs->SetSQL(sql);
  InitRecordSetProp(rs.get());
  rs->Open();
  // An empty result gives nullptr rather than an empty set, so callers must check for null.
  if (rs->RecordCount() == 0) return nullptr;
  return rs;
}

// The loop: the callback decides (fail, reconnect, re-execute); a requested
// reconnect disconnects quickly on the first attempt and connects again;
// a restored connection with re-execution requested raises EFailOver. The
// loop ends when the callback stops asking, the connection is back, or after
// MaxReconnectAttempts attempts (the original error is then raised).
void TCRConnection::DoError(Exception& e, bool& fail) {
  // Re-entry guard. An error reaching DoError while the callback or a reconnect is running returns
  // at once, leaving fail untouched.
  if (FInProcessError) return;
  for (std::int32_t attempt = 0;; ++attempt) {
    bool reexecute = false;
    TConnLostCause cause = clUnknown;
    if (!ReconnectOnce(e, fail, attempt, reexecute, cause)) {
      // attempt > 0 means a reconnect was tried and failed before the callback declined. Trace:
      // attempt 0 asks to reconnect and Connect throws; at attempt 1 the callback declines, so the
      // failure is reported.
      if (attempt > 0 && !FReconnected) NotifyReconnectError();
      return;
    }
    if (FReconnected) {
      // EFailOver wraps the exception currently being handled (null when DoError is called outside
      // a catch block).
      if (reexecute) throw EFailOver(cause, std::current_exception());
      return;
    }
    // Attempts count from 0, so when every callback asks to reconnect and every connect fails, at
    // most MaxReconnectAttempts connects are tried.
    if (attempt + 1 == MaxReconnectAttempts) {
      NotifyReconnectError();
      fail = true;
      // Rethrows only when DoError runs inside a handler; otherwise it returns with fail set.
      if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
      return;
    }
  }
}

bool TCRConnection::ReconnectOnce(Exception& e, bool& fail, std::int32_t attempt, bool& reexecute,
                                  TConnLostCause& cause) {
  // From the second attempt on, reconnecting is the default the callback may override. Without a
  // callback, attempt 0 has reconnect false, so no reconnect is ever tried.
  bool reconnect = attempt > 0;
  if (FOnError) {
    // Set while the callback runs and reset on both the normal and the exception path.
    FInProcessError = true;
    try {
      FOnError(e, fail, reconnect, reexecute, attempt, cause);
    } catch (...) {
      FInProcessError = false;
      throw;
    }
    FInProcessError = false;
  }
  if (!reconnect) return false;
  FReconnected = false;
  FInProcessError = true;
  // Only the first attempt drops the old connection. Later attempts just retry Connect.
  if (attempt == 0) QuickDisconnect();
  try {
    Connect(String());
    if (FOnReconnectSuccess) FOnReconnectSuccess();
    // Set only after the success callback returns, so a throwing success callback counts as a
    // failed attempt.
    FReconnected = true;
  } catch (const std::exception&) {
    // a failed connect is the next attempt's business
  }
  FInProcessError = false;
  return true;
}

void TCRConnection::QuickDisconnect() {
  Variant savedTimeout;
  // The saved timeout is restored afterwards, so the 1-value timeout applies to this disconnect
  // only.
  GetProp(prConnectionTimeout, savedTimeout);
  SetProp(prConnectionTimeout, 1);
  try {
    Disconnect();
  } catch (const std::exception&) {
    // the connection is gone already
  }
  SetProp(prConnectionTimeout, savedTimeout);
}

void TCRConnection::NotifyReconnectError() {
  if (!FOnReconnectError) return;
  // FConnected reads true during the callback and is restored afterwards. FInProcessError keeps
  // DoError from nesting.
  bool connected = FConnected;
  FConnected = true;
  FInProcessError = true;
  try {
    FOnReconnectError();
  } catch (const std::exception&) {
    // ignored: the original error is what the caller sees
  }
  FInProcessError = false;
  FConnected = connected;
}

// ---------------------------------------------------------------- transport settings

bool SetTransportSetting(TCRHttpSettings& http, TCRSSLSettings& ssl, TPropId prop, const Variant& value) {
  // Unknown ids return false so the caller can report them. The Enabled flags are handled by the
  // caller's prUseHttp and prUseSSL cases.
  switch (prop) {
    case prHttpUrl: http.Url = value.AsString(); return true;
    case prHttpUsername: http.Username = value.AsString(); return true;
    case prHttpPassword: http.Password = value.AsString(); return true;
    case prHttpTrustServerCertificate: http.TrustServerCertificate = value.AsBoolean(); return true;
    case prProxyHostname: http.ProxyHostname = value.AsString(); return true;
    case prProxyPort: http.ProxyPort = value.AsInteger(); return true;
    case prProxyUsername: http.ProxyUsername = value.AsString(); return true;
    case prProxyPassword: http.ProxyPassword = value.AsString(); return true;
    case prSSLCA: ssl.CA = value.AsString(); return true;
    case prSSLCert: ssl.Cert = value.AsString(); return true;
    case prSSLKey: ssl.Key = value.AsString(); return true;
    case prSSLCipher: ssl.Cipher = value.AsString(); return true;
    case prSSLIgnoreServerCertificateValidity: ssl.IgnoreServerCertificateValidity = value.AsBoolean(); return true;
    case prSSLIgnoreServerCertificateConstraints:
      ssl.IgnoreServerCertificateConstraints = value.AsBoolean();
      return true;
    case prSSLTrustServerCertificate: ssl.TrustServerCertificate = value.AsBoolean(); return true;
    default: return false;
  }
}

// Mirrors SetTransportSetting case for case.
bool GetTransportSetting(const TCRHttpSettings& http, const TCRSSLSettings& ssl, TPropId prop, Variant& value) {
  switch (prop) {
    case prHttpUrl: value = http.Url; return true;
    case prHttpUsername: value = http.Username; return true;
    case prHttpPassword: value = http.Password; return true;
    case prHttpTrustServerCertificate: value = http.TrustServerCertificate; return true;
    case prProxyHostname: value = http.ProxyHostname; return true;
    case prProxyPort: value = http.ProxyPort; return true;
    case prProxyUsername: value = http.ProxyUsername; return true;
    case prProxyPassword: value = http.ProxyPassword; return true;
    case prSSLCA: value = ssl.CA; return true;
    case prSSLCert: value = ssl.Cert; return true;
    case prSSLKey: value = ssl.Key; return true;
    case prSSLCipher: value = ssl.Cipher; return true;
    case prSSLIgnoreServerCertificateValidity: value = ssl.IgnoreServerCertificateValidity; return true;
    case prSSLIgnoreServerCertificateConstraints: value = ssl.IgnoreServerCertificateConstraints; return true;
    case prSSLTrustServerCertificate: value = ssl.TrustServerCertificate; return true;
    default: return false;
  }
}

// ---------------------------------------------------------------- TCRConnection properties

bool TCRConnection::SetProp(TPropId prop, const Variant& value) {
  // Returns true when handled. Timeout, database and port are accepted and ignored at this level;
  // other unknown ids are reported through ReportUnhandledProp.
  switch (prop) {
    case prUsername: SetUsername(value.AsString()); return true;
    case prPassword: SetPassword(value.AsString()); return true;
    case prServer: SetServer(value.AsString()); return true;
    case prConnectionTimeout: case prDatabase: case prPort: return true;
    case prAutoCommit: FAutoCommit = value.AsBoolean(); return true;
    case prConvertEOL: FConvertEOL = value.AsBoolean(); return true;
    case prDisconnectedMode: FDisconnectedMode = value.AsBoolean(); return true;
    case prIsolationLevel: SetIsolationLevel(TCRIsolationLevel(value.AsInteger())); return true;
    case prEnableBCD: FEnableBCD = value.AsBoolean(); return true;
    case prEnableFmtBCD: FEnableFMTBCD = value.AsBoolean(); return true;
    case prDefaultSortType: FDefaultSortType = TSortType(value.AsInteger()); return true;
    case prUseHttp: FHttpOptions.Enabled = value.AsBoolean(); return true;
    case prUseSSL: FSSLOptions.Enabled = value.AsBoolean(); return true;
    default:
      if (SetTransportSetting(FHttpOptions, FSSLOptions, prop, value)) return true;
      ReportUnhandledProp(prop);
      return false;
  }
}

bool TCRConnection::GetProp(TPropId prop, Variant& value) {
  // Timeout, max string size and last insert id read as 0 here. Some settable props (ConvertEOL,
  // DisconnectedMode, the BCD flags, sort type) have no case and are reported as unhandled.
  switch (prop) {
    case prUsername: value = FUsername; return true;
    case prPassword: value = FPassword; return true;
    case prServer: value = FServer; return true;
    case prConnectionTimeout: case prMaxStringSize: case prLastInsertId: value = std::int32_t(0); return true;
    case prAutoCommit: value = FAutoCommit; return true;
    case prIsolationLevel: value = std::int32_t(FIsolationLevel); return true;
    case prUseHttp: value = FHttpOptions.Enabled; return true;
    case prUseSSL: value = FSSLOptions.Enabled; return true;
    default:
      if (GetTransportSetting(FHttpOptions, FSSLOptions, prop, value)) return true;
      ReportUnhandledProp(prop);
      return false;
  }
}

// ---------------------------------------------------------------- TCRTransaction

bool TCRTransaction::AddConnection(TCRConnection* connection) {
  // Compares pointers; a connection already registered is rejected with false.
  for (TCRConnection* c : FConnections)
    if (c == connection) return false;
  FConnections.push_back(connection);
  return true;
}

bool TCRTransaction::RemoveConnection(TCRConnection* connection) {
  // Erases the first match and returns false when the connection is absent.
  for (auto it = FConnections.begin(); it != FConnections.end(); ++it)
    if (*it == connection) {
      FConnections.erase(it);
      return true;
    }
  return false;
}

bool TCRTransaction::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prIsolationLevel: FIsolationLevel = TCRIsolationLevel(value.AsInteger()); return true;
    case prTransactionReadOnly: FReadOnly = value.AsBoolean(); return true;
    default: ReportUnhandledProp(prop); return false;
  }
}

bool TCRTransaction::GetProp(TPropId prop, Variant& value) {
  switch (prop) {
    case prIsolationLevel: value = std::int32_t(FIsolationLevel); return true;
    case prTransactionReadOnly: value = FReadOnly; return true;
    default: ReportUnhandledProp(prop); return false;
  }
}

void TCRTransaction::AssignConnect(TCRTransaction* source) {
  // The copy is native only when the source's transaction is not active.
  FActive = source->FActive;
  FNativeTransaction = !source->FActive;
}

// The core operations raise internal errors at this level, while the retaining and savepoint
// operations raise "not supported".
void TCRTransaction::StartTransaction() { RaiseInternalError(u"TCRTransaction.StartTransaction"); }
void TCRTransaction::Commit() { RaiseInternalError(u"TCRTransaction.Commit"); }
void TCRTransaction::Rollback() { RaiseInternalError(u"TCRTransaction.Rollback"); }
void TCRTransaction::CommitRetaining() { throw Exception(String(SOperationNotSupported)); }
void TCRTransaction::RollbackRetaining() { throw Exception(String(SOperationNotSupported)); }
void TCRTransaction::Savepoint(const String&) { throw Exception(String(SOperationNotSupported)); }
void TCRTransaction::ReleaseSavepoint(const String&) { throw Exception(String(SOperationNotSupported)); }
void TCRTransaction::RollbackToSavepoint(const String&) { throw Exception(String(SOperationNotSupported)); }

void TCRTransaction::CheckActive() const {
  if (!FActive) throw Exception(String(STransactionInactive));
}

void TCRTransaction::CheckInactive() const {
  if (FActive) throw Exception(String(STransactionActive));
}

// ---------------------------------------------------------------- TMTSTransaction

void TMTSTransaction::StartTransaction() {
  CheckInactive();
  if (FIsolationLevel != ilReadCommitted) throw Exception(String(SMTSIsolationLevel));
  // Every connection is checked before the first Enlist call.
  for (TCRConnection* c : FConnections)
    if (!c->GetConnected()) throw Exception(String(SMTSConnectionInactive));
  for (TCRConnection* c : FConnections) c->Enlist(this);
  FActive = true;
}

void TMTSTransaction::Finish() {
  CheckActive();
  // Commit and rollback both only unenlist. FActive turns false only after each UnEnlist returns.
  for (TCRConnection* c : FConnections) c->UnEnlist(this);
  FActive = false;
}

void TMTSTransaction::Commit() { Finish(); }
void TMTSTransaction::Rollback() { Finish(); }

// ---------------------------------------------------------------- TCRCommand

TCRCommand::~TCRCommand() = default;

TSQLInfo* TCRCommand::CreateSQLInfo() { return new TSQLInfo(GetParserClass()); }

TSQLInfo* TCRCommand::GetSQLInfo() {
  // With a connection, its cached info is used; a command without one keeps its own.
  if (FConnection) return FConnection->GetSQLInfo();
  if (!FSQLInfo) FSQLInfo.reset(CreateSQLInfo());
  return FSQLInfo.get();
}

const TSQLParserClass& TCRCommand::GetParserClass() const {
  RaiseInternalError(u"TCRCommand.GetParserClass");
}

void TCRCommand::Unprepare() {
  // The batch command is unprepared along with its owner.
  SetCursorState(csInactive);
  if (FBatchCommand) FBatchCommand->Unprepare();
}

void TCRCommand::CreateProcCall(const String&, bool) { RaiseInternalError(u"TCRCommand.CreateProcCall"); }

void TCRCommand::SetCursor(TSharedObject*) { throw Exception(String(SOperationNotSupported)); }

TParamDesc* TCRCommand::AddParam() {
  TParamDesc* p = GetParamDescClass()();
  p->FCommand = this;
  FParams.Add(p);
  return p;
}

void TCRCommand::SetSQL(const String& value) {
  // Resets the cached kind and the batch counters. With param scan disabled the text is used as is
  // and param info is dropped (the params too when scanning).
  FParsedSQLType = qtUnparsed;
  FBatchIters = 1;
  FBatchOffset = 0;
  FUserSQL = value;
  if (FDisableParamScan) {
    FSQL = value;
    FParamsInfo.clear();
    if (FScanParams) FParams.Clear();
  } else {
    ParseSQL();
  }
}

// Statement kind by one token; RETURNING upgrades an insert or update.
void TCRCommand::NoteStatementToken(int code, TParsedSQLType& type) {
  // While the kind is unknown, each token is tried, so in ParseSQL (which also feeds blanks) the
  // first recognised token decides, e.g. " SELECT" gives qtSelect. Once set, only RETURNING
  // matters.
  if (type == qtUnknown) {
    switch (code) {
      case lxDELETE: type = qtDelete; return;
      case lxINSERT: type = qtInsert; return;
      case lxSELECT: case lxWITH: type = qtSelect; return;
      case lxUPDATE: type = qtUpdate; return;
      default:
        if (GetSQLInfo()->IsCursorSQLType(code)) type = qtCursor;
        return;
    }
  }
  if (code == lxRETURNING && (type == qtInsert || type == qtUpdate) &&
      GetSQLInfo()->DetectReturningSQLType())
    type = type == qtInsert ? qtInsertReturning : qtUpdateReturning;
}

void TCRCommand::WriteParam(const String& name, TParser& parser, TParamDescs* params, std::size_t occurrence,
                            const String& renamePrefix, String& out) {
  // Without a params list the marker is rewritten as renamePrefix + name instead of "?", and no
  // param info is recorded.
  if (!params) {
    out += renamePrefix;
    out += name;
    return;
  }
  TParamDesc* param = nullptr;
  // When scanning, each occurrence adds a new descriptor, so a name used twice gives two.
  // Otherwise the occurrence-th existing descriptor is bound by position, or null if there are
  // fewer.
  if (FScanParams) {
    param = GetParamDescClass()();
    param->FCommand = this;
    param->FName = name;
    params->Add(param);
  } else if (occurrence < params->Count()) {
    param = (*params)[occurrence];
  }
  out += u'?';
  TDAParamInfo info;
  info.ParamName = name;
  info.ParamRef = param;
  // Both positions point just past the "?". Example: out "WHERE a=?" has size 9, so both are 9.
  info.StartPosition = info.EndPosition = static_cast<std::int32_t>(out.size());
  FParamsInfo.push_back(info);
  CheckSQLParamType(parser, param);
}

String TCRCommand::ParseSQL(const String& sql, TParamDescs* params, const String& renamePrefix) {
  FParamsInfo.clear();
  if (FScanParams && params) params->Clear();
  // Text without ':' returns unchanged (the params cleared just above) and leaves FParsedSQLType
  // untouched.
  if (sql.find(u':') == String::npos) return sql;
  TParsedSQLType type = qtUnknown;
  TSQLInfo* info = GetSQLInfo();
  std::unique_ptr<TSQLParser> parser = GetParserClass().CreateOverText(sql);
  parser->SetOmitBlank(false);
  // Quoted strings arrive as single tokens and comments are skipped, so a ':' inside either is
  // never a marker. Their text is still copied by position.
  parser->SetOmitComment(true);
  parser->SetQuotedString(true);
  parser->SetUppered(false);
  parser->SetDecSeparator(u'.');
  String out;
  out.reserve(sql.size() + sql.size() / 2);
  std::size_t copied = 0;
  std::size_t occurrence = 0;
  for (int code = parser->GetNextToken(); code != lcEnd; code = parser->GetNextToken()) {
    NoteStatementToken(code, type);
    if (code != lxColon) continue;
    // The ':' starts the marker. When ParseSQLParam finds no name, nothing is copied and the text
    // stays verbatim.
    std::size_t markerStart = static_cast<std::size_t>(parser->PrevPos());
    String name;
    if (!ParseSQLParam(*parser, info->LeftQuote(), info->RightQuote(), name)) continue;
    // Copies the unchanged text since the previous marker. Trace "a=:p": copied 0, ':' at 2 → "a="
    // then "?", and copied moves past "p".
    out.append(sql, copied, markerStart - copied);
    WriteParam(name, *parser, params, occurrence++, renamePrefix, out);
    copied = static_cast<std::size_t>(parser->CurrPos());
  }
  // Copies the rest of the text after the last marker.
  out.append(sql, copied, String::npos);
  FParsedSQLType = type;
  return out;
}

TParsedSQLType TCRCommand::ParseSQLType() {
  // Cached until SetSQL resets it.
  if (FParsedSQLType != qtUnparsed) return FParsedSQLType;
  std::unique_ptr<TSQLParser> parser = GetParserClass().CreateOverText(FSQL);
  // With blanks and comments omitted, the first token is the statement keyword. RETURNING is then
  // searched further on with ToLexem.
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  TParsedSQLType type = qtUnknown;
  NoteStatementToken(parser->GetNextToken(), type);
  if (type == qtInsert || type == qtUpdate) {
    if (GetSQLInfo()->DetectReturningSQLType() && parser->ToLexem(lxRETURNING) == lxRETURNING)
      NoteStatementToken(lxRETURNING, type);
  }
  FParsedSQLType = type;
  return type;
}

bool TCRCommand::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prAutoCommit: FAutoCommit = value.AsBoolean(); return true;
    case prScanParams: {
      // Turning scanning on re-parses the current text so FParams is rebuilt; turning it off keeps
      // the descriptors.
      bool old = FScanParams;
      FScanParams = value.AsBoolean();
      if (FScanParams && !old && !FUserSQL.empty()) ParseSQL();
      return true;
    }
    case prCompressBlobMode: FCompressBlob = value.AsBoolean(); return true;
    // Takes effect at the next SetSQL only.
    case prDisableParamScan: FDisableParamScan = value.AsBoolean(); return true;
    case prQuoteNames: FQuoteNames = value.AsBoolean(); return true;
    case prEnableBCD: FEnableBCD = value.AsBoolean(); return true;
    case prEnableFmtBCD: FEnableFMTBCD = value.AsBoolean(); return true;
    case prCanReadParams: case prIsStoredProc: case prParamsProcessed: case prNonBlocking: return true;
    default: ReportUnhandledProp(prop); return false;
  }
}

bool TCRCommand::GetProp(TPropId prop, Variant& value) {
  switch (prop) {
    case prScanParams: value = FScanParams; return true;
    case prDisableParamScan: value = FDisableParamScan; return true;
    case prQuoteNames: value = FQuoteNames; return true;
    case prCanReadParams: value = true; return true;
    case prIsSelectParams: case prUseDescribeParams: case prNonBlocking: value = false; return true;
    case prParamsProcessed: value = FParamsProcessed; return true;
    default: ReportUnhandledProp(prop); return false;
  }
}

// ---------------------------------------------------------------- batches

bool TCRCommand::IsValidBatchSQL() {
  // Valid kinds are those whose enum values lie from qtInsert to qtUpdateReturning inclusive.
  TParsedSQLType type = ParseSQLType();
  return type >= qtInsert && type <= qtUpdateReturning;
}

void TCRCommand::CreateBatchCommand() {
  // Created once and reused. It skips param scanning, so the SQL from GetBatchSQL is sent as is.
  if (FBatchCommand) return;
  assert(FConnection);
  FBatchCommand.reset(FConnection->GetCommandClass()());
  FBatchCommand->FBatchOwner = this;
  FBatchCommand->SetConnection(FConnection);
  FBatchCommand->FDisableParamScan = true;
  FBatchCommand->FTrimFixedChar = FTrimFixedChar;
}

// The base class ignores iters and offset and sends the parsed text.
String TCRCommand::GetBatchSQL(std::int32_t, std::int32_t) { return FSQL; }

void TCRCommand::InternalExecuteBatch(std::int32_t iters, std::int32_t offset) {
  // SetSQL resets FBatchIters and FBatchOffset to 1 and 0, so they must be set after it.
  FBatchCommand->SetSQL(GetBatchSQL(iters, offset));
  FBatchCommand->FBatchIters = iters;
  FBatchCommand->FBatchOffset = offset;
  FParamsProcessed = 0;
  FBatchCommand->Execute();
}

// A batch runs in a transaction of its own, or under "bulk_savepoint" when
// the session is already in one (also one begun by SQL text, which starting
// a transaction here would commit).
void TCRCommand::ExecuteBatch(std::int32_t iters, std::int32_t offset) {
  if (!IsValidBatchSQL()) throw Exception(String(SInvalidBatchSQL));
  // Only the first param's array is checked. Example: iters 10, offset 5 need ArraySize 15 or
  // more.
  if (FParams.Count() > 0 && FParams[0]->ArraySize() < iters + offset) throw Exception(String(SInvalidBatchParams));
  assert(FConnection);
  CreateBatchCommand();
  TCRTransaction* transaction = nullptr;
  bool startedHere = false;
  if (NeedBatchTransaction()) {
    transaction = FConnection->GetInternalTransaction();
    if (transaction->DetectInTransaction(false)) {
      transaction->Savepoint(SBulkSavepoint);
    } else {
      transaction->StartTransaction();
      startedHere = true;
    }
  }
  try {
    InternalExecuteBatch(iters, offset);
    // Commits only a transaction started here. The savepoint path leaves the outer transaction
    // open.
    if (startedHere) transaction->Commit();
  } catch (...) {
    UndoBatch(transaction, startedHere);
    // The after-execute callback hears false before the rethrow, and true on success below.
    if (FAfterExecute) FAfterExecute(false);
    throw;
  }
  if (FAfterExecute) FAfterExecute(true);
}

// A rollback that fails too (the connection is gone) must not hide the
// batch's own error: its error is dropped and the caller re-raises the first.
void TCRCommand::UndoBatch(TCRTransaction* transaction, bool startedHere) {
  if (!transaction) return;
  try {
    // Nothing is rolled back when the session is no longer in a transaction.
    if (!transaction->DetectInTransaction(false)) return;
    if (startedHere) transaction->Rollback();
    else transaction->RollbackToSavepoint(SBulkSavepoint);
  } catch (const std::exception&) {
    // Only a transaction this batch started is reset. In the savepoint case the outer transaction
    // is left alone.
    if (startedHere) transaction->Reset();
  }
}

}  // namespace vl
