// Unit CRAccess: the provider-neutral contract every server provider derives
// from. Connection side: TCRConnection, TCRTransaction, TCRCommand with its
// parameter descriptors, the shared enumerations and errors (CRAccess.cpp).
// Result side: TCRFieldDesc, table and column information, the dialect
// object TSQLInfo (CRSQLInfo.cpp), TCRRecordSet fetching block by block into
// the record list of TMemData (CRRecordSet.cpp), and the metadata reader,
// bulk loader and event alerter (CRMetaData.cpp).
//
// Ownership: a connection owns its internal transaction and its dialect
// object; a command owns its parameter list, its occurrence list and its
// batch command; a record set owns its command, its field descriptors, its
// blocks and its table list. Settings travel through SetProp / GetProp with
// the identifiers of CRProps.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/CRDataTypeMap.h"
#include "core/CRProps.h"
#include "core/MemRecordList.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "platform/Variant.h"
#include "sql/CRParser.h"

namespace vl {

// ---------------------------------------------------------------- enumerations

enum TCommandType : std::uint8_t { ctUnknown, ctStatement, ctCursor };
enum TParsedSQLType : std::uint8_t {
  qtUnparsed, qtUnknown, qtSelect, qtCursor, qtInsert, qtUpdate, qtDelete, qtInsertReturning, qtUpdateReturning,
  qtExecuteBlock, qtCreate, qtDrop
};
enum TCursorState : std::uint8_t {
  csInactive, csOpen, csParsed, csPrepared, csBound, csExecuteFetchAll, csExecuting, csExecuted, csFetching,
  csFetchingAll, csFetched
};
enum TCRIsolationLevel : std::uint8_t {
  ilReadCommitted, ilReadUnCommitted, ilRepeatableRead, ilIsolated, ilSnapshot, ilCustom
};
enum TCRTransactionAction : std::uint8_t { taCommit, taRollback };
enum TSmartFetchState : std::uint8_t { sfNone, sfMetaInfo, sfKeyOnly, sfDataByKey };
enum TFetchedStatus : std::uint8_t { fsNotFetched, fsFetched, fsFree };
enum TIdentCase : std::uint8_t { icUpper, icLower, icMixed, icMixedCaseSensitive };
enum TParamDirection : std::uint8_t { pdUnknown, pdInput, pdOutput, pdInputOutput, pdResult };
enum TConnLostCause : std::uint8_t {
  clUnknown, clExecute, clOpen, clRefresh, clApply, clServiceQuery, clTransStart, clConnectionApply, clConnect
};

// ---------------------------------------------------------------- messages

inline constexpr char16_t SMTSNotSupported[] = u"MS DTC transactions not supported";
inline constexpr char16_t SOperationNotSupported[] = u"Operation is not supported by the database";
inline constexpr char16_t SConnectionNotDefined[] = u"Connection is not defined";
inline constexpr char16_t STransactionInactive[] = u"Can't perform operation on inactive transaction";
inline constexpr char16_t STransactionActive[] = u"Can't perform operation on active transaction";
inline constexpr char16_t SMTSIsolationLevel[] = u"Transaction isolation level is not supported with MTS";
inline constexpr char16_t SMTSConnectionInactive[] = u"One of the connections in the transaction is not active";
inline constexpr char16_t SInvalidBatchSQL[] = u"The SQL statement is not allowable for a bulk operation";
inline constexpr char16_t SInvalidBatchParams[] = u"Invalid batch parameters count";
inline constexpr char16_t SArrayIndexOutOfRange[] = u"Array index out of range";
inline constexpr char16_t SFetchCanceled[] = u"Query opening was canceled during data fetching";
inline constexpr char16_t SUnknownSmartFetchMode[] = u"Unknown smart fetch mode";
inline constexpr char16_t SKeyFieldsNotFound[] = u"Key fields not found";
inline constexpr char16_t SNoDataToFetch[] = u"There is no data to fetch";
inline constexpr char16_t SNoRows[] = u"SQL statement doesn't return rows";
inline constexpr char16_t SOnlySelectAllowed[] = u"Only SELECT statement is allowed";
inline constexpr char16_t SRecordNotFound[] = u"Record is not found";
inline constexpr char16_t SFieldsNotCorrespond[] =
    u"Fields of received result set do not correspond to fields of source dataset";
inline constexpr char16_t SDataTypeCannotBeEncrypted[] = u"Data type cannot be encrypted: %s";
inline constexpr char16_t SNoSQLGenerator[] = u"Smart fetch needs an SQL generator";
inline constexpr char16_t SWrongUpdatingTable[] = u"Wrong UpdatingTable value - table %s is unknown";
inline constexpr char16_t SUnsupportedMetaDataKind[] = u"Unsupported metadata kind";
inline constexpr char16_t STableNameNotDefined[] = u"TableName must be defined";
inline constexpr char16_t SInvalidColumnNumber[] = u"Invalid column number";
inline constexpr char16_t SInvalidRowNumber[] = u"Invalid row number";
inline constexpr char16_t SPutDataOutsideEvent[] =
    u"The PutColumnData method must be called from the OnPutData event only";
inline constexpr char16_t SInvalidColumnName[] = u"Invalid column name";
inline constexpr char16_t SListIndexOutOfBounds[] = u"List index out of bounds (%d)";
// The savepoint a batch sets inside a running transaction.
inline constexpr char16_t SBulkSavepoint[] = u"bulk_savepoint";

// The character that starts a macro reference in SQL text ("&"; process-wide).
extern char16_t MacroChar;

// ---------------------------------------------------------------- errors

// A server error as a provider reports it. Invariant: FErrorCode is the
// server's (or client library's) number, 0 when none.
class EDAError : public Exception {
 public:
  EDAError(std::int32_t errorCode, String msg) : Exception(std::move(msg)), FErrorCode(errorCode) {}
  String ClassName() const override { return u"EDAError"; }
  std::int32_t ErrorCode() const { return FErrorCode; }
  // A fatal error means the connection is lost.
  virtual bool IsFatalError() const { return false; }
  virtual bool IsKeyViolation() const { return false; }

  void* FComponent = nullptr;

 private:
  std::int32_t FErrorCode;
};

// Raised by the reconnect loop: the connection was restored and the
// interrupted operation (FConnLostCause) may run again. FError is the error
// that lost the connection (null when unknown), for an operation that gives
// up running again.
class EFailOver : public Exception {
 public:
  explicit EFailOver(TConnLostCause cause, std::exception_ptr error = nullptr)
      : Exception(String(u"Fail over")), FConnLostCause(cause), FError(std::move(error)) {}
  String ClassName() const override { return u"EFailOver"; }
  TConnLostCause FConnLostCause;
  std::exception_ptr FError;
};

// Raised by a record set's open when its statement ran without a result
// set: the statement has run, so a caller that only wanted it run carries on.
// Error boxes name it a plain Exception.
class ENoRowsReturned : public Exception {
 public:
  ENoRowsReturned() : Exception(String(SNoRows)) {}
};

VL_DECLARE_EXCEPTION(ESmartFetchError, Exception);
// "Array index out of range" of a parameter item.
VL_DECLARE_EXCEPTION(ERangeError, Exception);

// An identifier that no class of a SetProp / GetProp chain handles: an
// internal error that does not abort (the call returns false). The text is
// the identifier; the last one is kept per thread for inspection.
void ReportUnhandledProp(TPropId prop);
const String& LastUnhandledProp();
void ClearLastUnhandledProp();

// ---------------------------------------------------------------- forward

class TCRConnection;
class TCRTransaction;
class TCRCommand;
class TCRRecordSet;
class TCRLoader;
class TCRMetaData;
class TSQLInfo;
class TParamDesc;

using TCRConnectionClass = TCRConnection* (*)();
using TCRTransactionClass = TCRTransaction* (*)();
using TCRCommandClass = TCRCommand* (*)();
using TCRRecordSetClass = TCRRecordSet* (*)();
using TCRLoaderClass = TCRLoader* (*)();
using TCRMetaDataClass = TCRMetaData* (*)();
using TParamDescClass = TParamDesc* (*)();

template <class T, class Base>
Base* NewOf() {
  return new T();
}

// ---------------------------------------------------------------- dialect

class TCRTablesInfo;
class TCRColumnsInfo;

// One object name split into its parts.
struct TSQLObjectInfo {
  String Name, Schema, Catalog, DBLink, Synonym;
  std::uint8_t Flag = 0;
};

// What one SQL dialect knows: quoting, name case, statement kinds, and how
// to split and normalise object names. One per connection. Invariant:
// FParserClass is the lexer of the dialect.
class TSQLInfo {
 public:
  explicit TSQLInfo(const TSQLParserClass& parserClass) : FParserClass(parserClass) {}
  virtual ~TSQLInfo() = default;

  virtual bool FirstCharQuotesNeed(char16_t ch, TIdentCase identCase) const;
  virtual bool NextCharQuotesNeed(char16_t ch, TIdentCase identCase) const;
  virtual char16_t LeftQuote() const { return u'"'; }
  virtual char16_t RightQuote() const { return u'"'; }
  virtual TIdentCase IdentCase() const { return icMixed; }
  virtual bool ParamQuoteAllowed() const { return true; }
  virtual char16_t ProcedureOverloadSeparator() const { return u':'; }
  virtual bool IsCursorSQLType(int /*code*/) const { return false; }
  virtual bool DetectReturningSQLType() const { return false; }
  // Encloses in the quotes, an embedded closing quote doubled; a value that
  // is already quoted is returned unchanged (for names a caller typed).
  virtual String Quote(const String& value, char16_t leftQ, char16_t rightQ) const;
  // Always encloses, every embedded closing quote doubled: whatever the
  // name holds it cannot leave its quotes. For names read from a server.
  static String QuoteIdentifier(const String& name, char16_t leftQ, char16_t rightQ);
  // Undoes Quote (the doubled closing quotes become single again).
  virtual String UnQuote(const String& value) const;
  virtual bool IsQuoted(const String& value) const;
  virtual bool QuotesNeeded(const String& value) const;
  virtual String NormalizeName(const String& value, bool quoteNames = false, bool unQuoteNames = false) const;
  virtual String NormalizeName(const String& value, char16_t leftQ, char16_t rightQ, bool quoteNames,
                               bool unQuoteNames) const;
  virtual void SplitObjectName(const String& name, TSQLObjectInfo& info) const;
  // The FROM list's tables with their aliases.
  virtual void ParseTablesInfo(const String& sql, TCRTablesInfo& tablesInfo) const;
  // The select list's columns (qualifier, name, alias, expression).
  virtual void ParseColumnsInfo(const String& sql, TCRColumnsInfo& columnsInfo) const;
  virtual String NamesFromList(const std::vector<String>& list) const;
  virtual void NamesToList(const String& value, std::vector<String>& list) const;
  // A string literal of the dialect: "'" doubled inside, enclosed in "'".
  virtual String ToStringConst(const String& value) const;

  String Quote(const String& value) const { return Quote(value, LeftQuote(), RightQuote()); }
  String QuoteIdentifier(const String& name) const { return QuoteIdentifier(name, LeftQuote(), RightQuote()); }
  String QuoteIfNeed(const String& value) const { return QuotesNeeded(value) ? Quote(value) : value; }
  const TSQLParserClass& ParserClass() const { return FParserClass; }

 protected:
  // One part of a dotted name.
  String NormalizePart(const String& value, char16_t leftQ, char16_t rightQ, bool quoteNames,
                       bool unQuoteNames) const;

  TSQLParserClass FParserClass;
};

// ---------------------------------------------------------------- parameters

// One parameter. Invariants: FArraySize == 0 for a scalar; for an array
// FArray is empty (no buffer yet: every item null) or holds FArraySize
// items, shared with the caller that supplied it, never a reference to the
// caller's storage. FBuffer is null or the array this parameter allocated
// itself (FArray points to it); items are written only into an own buffer
// that nobody else shares (copy on first write). FItemObjects is empty or
// FArraySize long, each entry holding one reference. FIsNull is true when
// the scalar value is empty or null.
class TParamDesc {
 public:
  using TEncryptor = std::function<Variant(const Variant&)>;
  using TValueArray = std::vector<Variant>;

  TParamDesc() = default;
  virtual ~TParamDesc();
  TParamDesc(const TParamDesc&) = delete;
  TParamDesc& operator=(const TParamDesc&) = delete;

  // The item buffer of an array parameter: an own copy of the items (null
  // items when none were set), so that item writes go in place.
  virtual void AllocBuffer();
  // Drops the items and the item objects' references.
  virtual void FreeBuffer();
  virtual bool GetItemNull(std::int32_t index) const;
  virtual void SetItemNull(std::int32_t index, bool value);
  // The shared object of an item (a scalar: the parameter's object);
  // nullptr for a null item.
  virtual TSharedObject* GetItemObject(std::int32_t index) const;
  // Stores the object in the item, holding one reference.
  virtual void SetItemObject(std::int32_t index, TSharedObject* value);
  virtual Variant GetItemValue(std::int32_t index) const;
  virtual void SetItemValue(std::int32_t index, const Variant& value);
  virtual void Assign(const TParamDesc& source);
  virtual void Clear();
  // The connection's prMaxStringSize (0: no limit).
  virtual std::int32_t GetMaxStringSize(TCRConnection* connection) const;
  virtual void SetDataType(TDataType value) { FDataType = value; }
  virtual void SetSubDataType(TDataType value) { FSubDataType = value; }
  virtual void SetParamType(TParamDirection value) { FParamType = value; }
  // Frees the buffer when the size changes.
  virtual void SetArraySize(std::int32_t value);
  virtual void SetSize(std::int32_t value) { FSize = value; }
  virtual Variant GetValue() const { return FData; }
  // A scalar: a copy, encrypted first when an encryptor is set.
  virtual void SetValue(const Variant& value);
  // An array of values for array DML: shares the caller's array.
  virtual void SetValue(std::shared_ptr<const TValueArray> values);
  // The writable slot of an item (a scalar: the value itself), in an own
  // buffer; valid until the buffer is freed or the array replaced.
  virtual Variant* GetItemPtr(std::int32_t index);
  virtual TSharedObject* GetObject() const;
  // Stores the object as a shared-object variant, holding one reference.
  virtual void SetObject(TSharedObject* value);
  virtual bool GetNull() const { return FIsNull; }
  virtual void SetNull(bool value);
  virtual void SetIsBound(bool value) { FIsBound = value; }
  virtual bool GetNational() const { return FNational; }
  virtual void SetNational(bool value) { FNational = value; }
  // Whether Assign copies the scalar value / the parameter object (a
  // provider whose parameters are bound by reference may refuse).
  virtual bool NeedAssignScalarValues() const { return true; }
  virtual bool NeedAssignObjectValues() const { return true; }

  TCRCommand* FCommand = nullptr;
  String FName;
  TDataType FDataType = dtUnknown;
  TDataType FSubDataType = dtUnknown;
  TParamDirection FParamType = pdUnknown;
  std::int32_t FSize = 0;
  std::int32_t FScale = 0;
  bool FIsBound = true;
  bool FConvertEOL = false;
  TEncryptor FEncryptor;

  std::int32_t ArraySize() const { return FArraySize; }
  const std::shared_ptr<const TValueArray>& Array() const { return FArray; }

 protected:
  void CheckIndex(std::int32_t index) const;
  void ReleaseObject();
  // An own, unshared buffer for an item write.
  TValueArray& WritableItems();
  void ReleaseItemObjects();

  Variant FData;
  bool FIsNull = true;
  bool FNational = false;
  TSharedObject* FParamObject = nullptr;
  std::int32_t FArraySize = 0;
  std::shared_ptr<const TValueArray> FArray;
  TValueArray* FBuffer = nullptr;
  std::vector<TSharedObject*> FItemObjects;
};

// Owning list of parameters. Invariant: every item is owned by the list.
class TParamDescs {
 public:
  TParamDescs() = default;
  TParamDescs(const TParamDescs&) = delete;
  TParamDescs& operator=(const TParamDescs&) = delete;

  std::size_t Count() const { return FItems.size(); }
  TParamDesc* operator[](std::size_t i) const { return FItems[i].get(); }
  void Add(TParamDesc* param) { FItems.emplace_back(param); }
  void Clear() { FItems.clear(); }
  // By name, case-insensitively; nullptr when absent.
  TParamDesc* FindParam(StringView name) const;
  // The parameter must exist: absence is an internal error.
  TParamDesc* ParamByName(StringView name) const;

 private:
  std::vector<std::unique_ptr<TParamDesc>> FItems;
};

// One parameter occurrence in the native SQL: positions are 1-based
// character positions of the "?" placeholder.
struct TDAParamInfo {
  TFieldDesc* FieldDesc = nullptr;
  bool Old = false;
  String ParamName;
  TParamDirection ParamType = pdUnknown;
  TParamDesc* ParamRef = nullptr;
  std::int32_t StartPosition = 0;
  std::int32_t EndPosition = 0;
};
using TDAParamsInfo = std::vector<TDAParamInfo>;

// ---------------------------------------------------------------- transport settings

// The HTTP-tunnel settings a connection keeps for its provider.
struct TCRHttpSettings {
  bool Enabled = false;
  String Url, Username, Password;
  bool TrustServerCertificate = false;
  String ProxyHostname;
  std::int32_t ProxyPort = 0;
  String ProxyUsername, ProxyPassword;
};

// The SSL settings a connection keeps for its provider.
struct TCRSSLSettings {
  bool Enabled = false;
  String CA, Cert, Key, Cipher;
  bool IgnoreServerCertificateValidity = false;
  bool IgnoreServerCertificateConstraints = false;
  bool TrustServerCertificate = false;
};

// Routes an HTTP-tunnel value (prHttpUrl..prProxyPassword) or an SSL value
// (prSSLCA..prSSLTrustServerCertificate) into its field; false, and nothing
// changed, for any other identifier. The switches prUseHttp and prUseSSL are
// left to the owner: a connection keeps them as set, a pool key leaves them
// out (its protocol decides them).
bool SetTransportSetting(TCRHttpSettings& http, TCRSSLSettings& ssl, TPropId prop, const Variant& value);
// The value of one of those settings; false for any other identifier.
bool GetTransportSetting(const TCRHttpSettings& http, const TCRSSLSettings& ssl, TPropId prop, Variant& value);
// The identifiers of those settings, HTTP first.
inline constexpr TPropId kTransportSettingProps[] = {
    prHttpUrl, prHttpUsername, prHttpPassword, prHttpTrustServerCertificate,
    prProxyHostname, prProxyPort, prProxyUsername, prProxyPassword,
    prSSLCA, prSSLCert, prSSLKey, prSSLCipher,
    prSSLIgnoreServerCertificateValidity, prSSLIgnoreServerCertificateConstraints, prSSLTrustServerCertificate};

// ---------------------------------------------------------------- connection

// A connection to a server. Invariants: FInternalTransaction exists and lists
// this connection; FInProcessError is set only while the error callback or a
// reconnection runs; FSQLInfo is created on first use.
class TCRConnection {
 public:
  using TErrorProc = std::function<void(Exception& e, bool& fail, bool& reconnect, bool& reexecute,
                                        std::int32_t reconnectAttempt, TConnLostCause& connLostCause)>;
  using TNotify = std::function<void()>;

  // The reconnect loop gives up after this many failed attempts even when
  // the error callback keeps asking.
  static constexpr std::int32_t MaxReconnectAttempts = 10;

  TCRConnection() = default;
  virtual ~TCRConnection();
  TCRConnection(const TCRConnection&) = delete;
  TCRConnection& operator=(const TCRConnection&) = delete;

  virtual TSQLInfo* CreateSQLInfo();
  virtual void Enlist(void* transaction);
  virtual void UnEnlist(void* transaction);
  virtual TCRCommandClass GetCommandClass() const = 0;
  virtual TCRRecordSetClass GetRecordSetClass() const = 0;
  virtual TCRTransactionClass GetTransactionClass() const = 0;
  virtual TCRLoaderClass GetLoaderClass() const = 0;
  virtual TCRMetaDataClass GetMetaDataClass() const = 0;
  // The rule collection class of this provider (the core one has no
  // converter manager).
  virtual std::unique_ptr<TCRMapRules> GetMapRulesClass() const { return std::make_unique<TCRMapRules>(); }
  virtual void CreateObject(TDataType dataType, TCRTransaction* transaction);
  // Runs the error callback and the reconnect loop (below). Called by a
  // provider from inside its handler of `e`.
  virtual void DoError(Exception& e, bool& fail);
  virtual void Connect(const String& connectString) = 0;
  virtual void Disconnect() = 0;
  virtual void Ping() = 0;
  virtual void Assign(const TCRConnection& source);
  virtual void AssignConnect(TCRConnection* source) = 0;
  virtual void InitCommandProp(TCRCommand* command);
  virtual void InitRecordSetProp(TCRRecordSet* recordSet);
  virtual TCRTransaction* GetInternalTransaction();
  virtual void SetIsolationLevel(TCRIsolationLevel value) { FIsolationLevel = value; }
  virtual void SetUsername(const String& value) { FUsername = value; }
  virtual void SetPassword(const String& value) { FPassword = value; }
  virtual void SetServer(const String& value) { FServer = value; }
  virtual bool CheckIsValid() = 0;
  virtual String GetServerVersion() const = 0;
  virtual String GetServerVersionFull() const = 0;
  virtual String GetClientVersion() const = 0;
  virtual bool CanChangeDatabase() const { return true; }
  // A value as a literal of the session as it is now (quotes included),
  // written by the provider's own escaper; nothing when the provider has
  // none and the dialect's standard form applies.
  virtual std::optional<String> SessionLiteral(TDataType /*dataType*/, const Variant& /*value*/) const {
    return std::nullopt;
  }
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value);

  // Creates the internal transaction; a provider's constructor calls it once
  // its transaction class is known.
  void CreateInternalTransaction();
  bool GetConnected() const { return FConnected; }
  void SetConnected(bool value);
  TSQLInfo* GetSQLInfo();
  // The connection's mapping rules, created on first use through
  // GetMapRulesClass (a virtual call cannot reach a provider's override
  // from the constructor).
  TCRMapRules& DataTypeMap();
  bool HasDataTypeMap() const { return FDataTypeMap != nullptr; }
  // Creates a command of this connection's class, runs sql and frees it.
  void ExecCommand(const String& sql);
  // Opens sql as a record set; nullptr when it holds no records.
  std::unique_ptr<TCRRecordSet> OpenRecordSet(const String& sql);

  const String& Username() const { return FUsername; }
  const String& Password() const { return FPassword; }
  const String& Server() const { return FServer; }
  bool AutoCommit() const { return FAutoCommit; }
  bool ConvertEOL() const { return FConvertEOL; }
  bool InProcessError() const { return FInProcessError; }
  bool Reconnected() const { return FReconnected; }
  TCRIsolationLevel IsolationLevel() const { return FIsolationLevel; }
  const TCRHttpSettings& HttpSettings() const { return FHttpOptions; }
  const TCRSSLSettings& SSLSettings() const { return FSSLOptions; }

  TErrorProc FOnError;
  TNotify FOnReconnectError;
  TNotify FOnReconnectSuccess;
  std::int64_t FConnectionTime = 0;
  void* FComponent = nullptr;
  void* FIOHandler = nullptr;
  bool FIsValid = true;
  bool FNativeConnection = true;
  void* FPool = nullptr;
  std::int32_t FPoolVersion = 0;

 protected:
  // One pass of the loop: asks the callback, reconnects when asked.
  bool ReconnectOnce(Exception& e, bool& fail, std::int32_t attempt, bool& reexecute, TConnLostCause& cause);
  void QuickDisconnect();
  void NotifyReconnectError();

  std::unique_ptr<TSQLInfo> FSQLInfo;
  std::unique_ptr<TCRMapRules> FDataTypeMap;
  std::unique_ptr<TCRTransaction> FInternalTransaction;
  bool FConnected = false;
  String FUsername, FPassword, FServer;
  bool FAutoCommit = true;
  bool FConvertEOL = false;
  bool FDisconnectedMode = false;
  TCRIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  bool FInProcessError = false;
  bool FReconnected = false;
  TSortType FDefaultSortType = stCaseSensitive;
  TCRHttpSettings FHttpOptions;
  TCRSSLSettings FSSLOptions;
};

// ---------------------------------------------------------------- transaction

// Transaction state; providers implement start, commit and rollback.
// Invariant: FConnections holds distinct connections (not owned).
class TCRTransaction {
 public:
  TCRTransaction() = default;
  virtual ~TCRTransaction() = default;
  TCRTransaction(const TCRTransaction&) = delete;
  TCRTransaction& operator=(const TCRTransaction&) = delete;

  virtual bool AddConnection(TCRConnection* connection);
  virtual bool RemoveConnection(TCRConnection* connection);
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value);
  virtual bool GetInTransaction() const { return FActive; }
  // Whether the session is in a transaction; a provider asks its server,
  // so that one started by SQL text counts too.
  virtual bool DetectInTransaction(bool /*canActivate*/) { return GetInTransaction(); }
  virtual void AssignConnect(TCRTransaction* source);
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual std::int64_t GetMultiTransactionID() const { return 0; }
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  virtual void Savepoint(const String& name);
  virtual void ReleaseSavepoint(const String& name);
  virtual void RollbackToSavepoint(const String& name);
  virtual void Reset() { FActive = false; }
  virtual bool CanRestoreAfterFailover() const { return false; }

  void CheckActive() const;
  void CheckInactive() const;
  const std::vector<TCRConnection*>& Connections() const { return FConnections; }
  TCRConnection* Connection(std::size_t i = 0) const { return i < FConnections.size() ? FConnections[i] : nullptr; }

  bool FActive = false;
  void* FComponent = nullptr;
  TCRIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FReadOnly = false;
  bool FNativeTransaction = true;

 protected:
  std::vector<TCRConnection*> FConnections;
};

// A transaction coordinated by the platform's distributed transaction
// service: every member connection is enlisted (providers that support it
// override Enlist / UnEnlist; the base refuses).
class TMTSTransaction : public TCRTransaction {
 public:
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;

 private:
  void Finish();
};

// ---------------------------------------------------------------- command

// One SQL statement with parameters. Invariants: FSQL is FUserSQL with each
// parameter marker replaced by "?" (unchanged when FDisableParamScan);
// FParamsInfo holds one entry per "?" written, in text order; FBatchCommand
// is owned and links back through FBatchOwner.
class TCRCommand {
  // Smart fetch sets its generated texts without touching the parameters.
  friend class TCRRecordSet;

 public:
  using TAfterExecute = std::function<void(bool succeeded)>;
  using TReadParams = std::function<void()>;

  TCRCommand() = default;
  virtual ~TCRCommand();
  TCRCommand(const TCRCommand&) = delete;
  TCRCommand& operator=(const TCRCommand&) = delete;

  virtual TSQLInfo* CreateSQLInfo();
  // A provider may consume a type suffix behind a parameter name.
  virtual void CheckSQLParamType(TParser& /*parser*/, TParamDesc* /*param*/) {}
  virtual bool IsValidBatchSQL();
  virtual void CreateBatchCommand();
  virtual String GetBatchSQL(std::int32_t iters, std::int32_t offset);
  virtual bool NeedBatchTransaction() const { return true; }
  virtual void InternalExecuteBatch(std::int32_t iters, std::int32_t offset);
  virtual const TSQLParserClass& GetParserClass() const;
  virtual TParamDescClass GetParamDescClass() const { return &NewOf<TParamDesc, TParamDesc>; }
  virtual std::unique_ptr<TCRMapRules> GetMapRulesClass() const { return std::make_unique<TCRMapRules>(); }
  virtual void Prepare() { SetCursorState(csPrepared); }
  virtual void Unprepare();
  virtual bool GetPrepared() const = 0;
  virtual void Execute() = 0;
  virtual void ExecuteBatch(std::int32_t iters, std::int32_t offset);
  virtual void Close() {}
  virtual void SetConnection(TCRConnection* value) { FConnection = value; }
  virtual void SetTransaction(TCRTransaction* /*value*/) {}
  virtual TCRTransaction* GetTransaction() const { return nullptr; }
  virtual TCursorState GetCursorState() const = 0;
  virtual void SetCursorState(TCursorState value) = 0;
  virtual void SetSQL(const String& value);
  // Replaces parameter markers (below); with a list, fills it.
  virtual String ParseSQL(const String& sql, TParamDescs* params, const String& renamePrefix = String());
  virtual TParsedSQLType ParseSQLType();
  // Builds the call of a stored routine (providers).
  virtual void CreateProcCall(const String& name, bool needDescribe);
  virtual bool ForceCreateSPParams() const { return false; }
  virtual bool IsAllowedArrayType(TDataType dataType) const { return dataType < dtVariant; }
  virtual TParamDesc* AddParam();
  virtual TSharedObject* GetCursor() const { return nullptr; }
  virtual void SetCursor(TSharedObject* value);
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value);
  // Cancels a running execution or fetch; may be called from another thread.
  virtual void BreakExec() {}

  TCRConnection* GetConnection() const { return FConnection; }
  TSQLInfo* GetSQLInfo();
  void ClearParams() { FParams.Clear(); }
  void ParseSQL() { FSQL = ParseSQL(FUserSQL, &FParams); }
  TCRCommand* GetBatchCommand() const { return FBatchCommand.get(); }
  const String& SQL() const { return FSQL; }
  const String& UserSQL() const { return FUserSQL; }
  TParsedSQLType ParsedSQLType() const { return FParsedSQLType; }
  TParamDescs& Params() { return FParams; }
  const TDAParamsInfo& ParamsInfo() const { return FParamsInfo; }
  // Where each "?" of a text generated with its parameters stands (set
  // after SetSQL with parameter scanning off), so the text is not scanned.
  void SetParamsInfo(TDAParamsInfo value) { FParamsInfo = std::move(value); }
  bool ScanParams() const { return FScanParams; }
  bool DisableParamScan() const { return FDisableParamScan; }
  std::int32_t BatchIters() const { return FBatchIters; }
  std::int32_t BatchOffset() const { return FBatchOffset; }

  void* FComponent = nullptr;
  TCommandType FCommandType = ctUnknown;
  TAfterExecute FAfterExecute;
  // Called when a provider has copied OUT values back into FParams.
  TReadParams FReadParams;
  bool FAutoCommit = true;
  bool FTrimFixedChar = false;
  bool FCompressBlob = false;
  bool FQuoteNames = false;
  std::int32_t FParamsProcessed = 0;
  TCRCommand* FBatchOwner = nullptr;

 protected:
  // ParseSQL's steps.
  void NoteStatementToken(int code, TParsedSQLType& type);
  void WriteParam(const String& name, TParser& parser, TParamDescs* params, std::size_t occurrence,
                  const String& renamePrefix, String& out);
  // Rolls the batch's own work back after a failure, keeping the first error.
  void UndoBatch(TCRTransaction* transaction, bool startedHere);

  std::unique_ptr<TSQLInfo> FSQLInfo;
  std::unique_ptr<TCRCommand> FBatchCommand;
  TCRConnection* FConnection = nullptr;
  String FSQL;
  String FUserSQL;
  TParsedSQLType FParsedSQLType = qtUnparsed;
  TParamDescs FParams;
  TDAParamsInfo FParamsInfo;
  bool FScanParams = true;
  bool FDisableParamScan = false;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  std::int32_t FBatchIters = 1;
  std::int32_t FBatchOffset = 0;
  bool FExecuting = false;
};

// ---------------------------------------------------------------- tables and columns

class TCRTableInfo {
 public:
  explicit TCRTableInfo(TCRTablesInfo* owner) : FOwner(owner) {}
  virtual ~TCRTableInfo() = default;
  virtual String GetTableNameFull() const { return FTableName; }
  virtual void SetTableNameFull(const String& value) { FTableName = value; }

  TCRTablesInfo* FOwner;
  std::int32_t FIndex = -1;
  String FTableName;
  String FTableAlias;
  bool FIsView = false;
};

// The tables of a statement. Invariant: FByName and FByAlias hold the
// indexes of FList sorted by name and by alias (rebuilt after every change
// unless inside BeginUpdate / EndUpdate); FIndex of each item is its place.
class TCRTablesInfo {
 public:
  // Makes the entries Add appends (a provider's subclass of TCRTableInfo).
  using TTableInfoClass = TCRTableInfo* (*)(TCRTablesInfo* owner);

  explicit TCRTablesInfo(bool caseSensitive = false) : FCaseSensitive(caseSensitive) {}
  TCRTablesInfo(const TCRTablesInfo&) = delete;
  TCRTablesInfo& operator=(const TCRTablesInfo&) = delete;

  void SetTableInfoClass(TTableInfoClass value) { FTableInfoClass = value; }

  TCRTableInfo* Add();
  void Clear();
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  std::int32_t Count() const { return static_cast<std::int32_t>(FList.size()); }
  TCRTableInfo* operator[](std::int32_t index) const;
  TCRTableInfo* FindByName(StringView name) const;
  std::int32_t IndexOf(const TCRTableInfo* info) const;
  std::int32_t IndexByName(StringView name) const;
  std::int32_t IndexByAlias(StringView alias) const;
  TCRTableInfo* FindByNameAndAlias(StringView name, StringView alias) const;
  // Call after changing an item's name or alias.
  void Changed();

 private:
  int CompareNames(StringView a, StringView b) const;
  std::int32_t Search(const std::vector<std::int32_t>& index, StringView key, bool byAlias) const;

  bool FCaseSensitive;
  TTableInfoClass FTableInfoClass = nullptr;
  std::vector<std::unique_ptr<TCRTableInfo>> FList;
  std::int32_t FUpdateCount = 0;
  std::vector<std::int32_t> FByName, FByAlias;
};

struct TCRColumnInfo {
  String Name, Table;
  std::int32_t TableIndex = -1;
  String Expr, Alias;
  bool Used = false, Described = false, Required = false;
};
class TCRColumnsInfo : public std::vector<TCRColumnInfo> {};

// ---------------------------------------------------------------- field descriptor

class TCRFieldDesc : public TFieldDesc {
 public:
  using TCodec = std::function<Variant(const Variant&)>;
  explicit TCRFieldDesc(const TData* recordSetClass) : TFieldDesc(recordSetClass) {}

  void Assign(const TFieldDesc& source) override;
  // The type the user sees: the on-demand converter's destination, else
  // the stored type.
  TDataType GetMappedDataType() const override {
    return FOnDemandConverter ? FOnDemandConverter->FDestDataType : FDataType;
  }
  // FActualName quoted when quoteNames is set or the name needs quotes,
  // cached per mode.
  virtual const String& ActualNameQuoted(const TSQLInfo& sqlInfo, bool quoteNames);

  std::uint16_t FDBType = 0;
  std::int32_t FDBLength = 0;
  std::int32_t FDBScale = 0;
  bool FIsImplicityPrefetched = false;
  bool FIsPrefetched = false;
  TCRMapRule* FMapRule = nullptr;  // not owned (the rule collection's)
  std::int32_t FMapLength = -1;
  std::int32_t FMapScale = -1;
  TOnDemandConverter* FOnDemandConverter = nullptr;  // not owned (the manager's)
  TCodec FEncryptor, FDecryptor;
  std::int32_t FEncryptState = -1;
  bool FIsNational = false;
  TCRTableInfo* FTableInfo = nullptr;
  String FDefaultExpr;

 private:
  String FActualNameQuoted[2];
  bool FActualNameQuotedSet[2] = {false, false};
};

// ---------------------------------------------------------------- smart fetch SQL

// What smart fetch knows of the record set between its phases: the key
// fields (in key order) and the prefetched ones, which the key-only
// statement reads, and the data-by-key template the generator prepared.
struct TSmartFetchInfo {
  std::vector<TCRFieldDesc*> KeyFields;
  std::vector<TCRFieldDesc*> PrefetchedFields;
  String DataByKeySQL;
};

// Builds the SQL texts of smart fetch; supplied by the data-set layer.
class TSQLGenerator {
 public:
  virtual ~TSQLGenerator() = default;
  virtual String GenerateTableSQL(const String& tableName, const String& orderFields) = 0;
  virtual String GenerateRecCountSQL(bool useBaseSQL) = 0;
  virtual String GenerateSelectValues(const String& valuesList) = 0;
  virtual String GenerateEmptyTableSQL(const String& tableName) = 0;
  virtual String GenerateSmartFetchMetaInfoSQL() = 0;
  virtual String GenerateSmartFetchKeyOnlySQL(const std::vector<TCRFieldDesc*>& keyFields) = 0;
  virtual String GenerateSmartFetchDataByKeySQL(const TSmartFetchInfo& info, TDAParamsInfo& paramsInfo,
                                                PItemHeader firstItem, std::int32_t count) = 0;
  virtual String PrepareSmartFetchDataByKeySQL(const String& sql, TSmartFetchInfo& info) = 0;
};

// A server cursor returned by a parameter.
class TCRCursor : public TSharedObject {
 public:
  String ClassName() const override { return u"TCRCursor"; }
  virtual bool CanFetch() const = 0;

 protected:
  ~TCRCursor() override = default;
};

// ---------------------------------------------------------------- field encryption

// Hands out the codec of each encrypted field (the field-encryption module
// implements it).
class TFieldEncryptor {
 public:
  virtual ~TFieldEncryptor() = default;
  virtual TCRFieldDesc::TCodec GetEncryptor(const TCRFieldDesc& field) = 0;
  virtual TCRFieldDesc::TCodec GetDecryptor(const TCRFieldDesc& field) = 0;
};

// One reference-count slot of a record fetched by key (smart fetch).
struct TItemRefCount {
  std::uint8_t Used = 0;
  std::uint8_t Count = 0;
};

// ---------------------------------------------------------------- record set

// A command's result fetched into the record list of TMemData, block by
// block. Invariants: FCommand is owned and never null; FFetchAll is false
// whenever FRudDirectional is set; FFetchRows >= 1; FInFetching is set only
// inside FetchBlock; a unidirectional set, and one that fetches backwards,
// holds at most one block of rows (a window of the result for the latter);
// FChangedIndicatorOffset + FChangedIndicatorCount <= FRecordSize; the
// encrypt-state, fetch-state, reference-index and item-pointer slots
// follow the changed indicators inside the record (offset -1: absent; the
// last three exist only in smart fetch). In smart fetch's data-by-key
// phase a record whose fetch state is fsFetched holds its item's address.
//
//   record: | values | null ind. | changed ind. | encrypt bits | fetch state (1) | ref index (4) | item (ptr) |
class TCRRecordSet : public TMemData {
 public:
  using TBeforeFetch = std::function<void(bool& cancel)>;
  using TNotify = std::function<void()>;
  using TAfterExecFetch = std::function<void(bool succeeded)>;
  using TGetSQL = std::function<String()>;

  TCRRecordSet();
  ~TCRRecordSet() override;

  // ---- added slots
  // Called by a provider's constructor: makes the record set's command.
  virtual TCRCommand* CreateCommand() = 0;
  virtual void SetCommand(TCRCommand* value);
  virtual void AllocFetchBuffer() {}
  virtual void FreeFetchBuffer() {}
  // The provider writes up to block->ItemCount records into the item slots
  // (BlockMan.ItemAt) and reports how many.
  virtual void FetchBlock(PBlockHeader block, bool fetchBack, std::int32_t& rowsObtained) = 0;
  virtual void ProcessFetchedBlock(PBlockHeader /*block*/, bool /*fetchBack*/) {}
  virtual void ProcessNoResult(bool /*fetchBack*/) {}
  // Whether a failed fetch's error is swallowed (false: it propagates).
  virtual bool ProcessFetchedException(const std::exception& /*e*/) { return false; }
  virtual bool FetchingAccessible(bool fetchBack) const { return !fetchBack || CanFetchBack(); }
  virtual bool InternalFetch(bool fetchBack);
  virtual void InitBlock(PBlockHeader block);
  virtual bool CanFetchBack() const { return false; }
  virtual void DoBeforeFetch(bool& cancel);
  virtual void DoAfterFetch();
  virtual bool NeedInitFieldsOnFetch() const { return FForceInitFieldsOnFetch || FFields.Count() == 0; }
  virtual bool NeedInitFieldsOnPrepare() const { return FCommand->FCommandType == ctCursor; }
  virtual bool NeedUnPrepareAfterFetch() const { return false; }
  virtual void Disconnect();
  virtual void ExecCommand(std::int32_t iters = 1, std::int32_t offset = 0);
  virtual void DetectIdentityField() {}
  virtual void ExecFetch(bool disableInitFields);
  virtual void FetchAll();
  // May be called from another thread: the next fetch fails with
  // "Query opening was canceled during data fetching".
  virtual void BreakFetch();
  virtual void WaitForFetch() {}
  virtual bool CanDisconnect() const;
  virtual bool RowsReturn() const { return true; }
  virtual void SetConnection(TCRConnection* value) { FCommand->SetConnection(value); }
  virtual void SetTransaction(TCRTransaction* value) { FCommand->SetTransaction(value); }
  virtual void SetSQL(const String& value);
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value);
  virtual bool IsCaseSensitive() const { return false; }
  // Whether a column of the type can hold encrypted values, and the type a
  // decrypted value is written back as.
  virtual bool IsEncryptableDataType(TDataType dataType) const;
  virtual TDataType GetDecryptDataType(TDataType dataType) const { return dataType; }
  // Whether a statement about the result may use the key fields of every
  // table (callers pass it as the mode of GetKeyFieldDescs).
  virtual bool CanUseAllKeyFields() const { return FUpdatingTableInfoIdx < 0; }
  // The key fields: the names of prKeyFields, else the names FGetDBKeyList
  // gives for the updating table, else the visible fields flagged as key
  // that belong to the updating table (any table with forceUseAllKeyFields,
  // a field without table unless fields are set read-only). A listed name
  // that is no data field raises "Key fields not found".
  virtual void FillKeyFieldDescs(std::vector<TCRFieldDesc*>& keyFields, bool forceUseAllKeyFields);
  // The visible, writable data fields with a column name, under the same
  // table test.
  virtual void FillDataFieldDescs(std::vector<TCRFieldDesc*>& dataFields, bool forceUseAllKeyFields);
  // Smart fetch: the reconciliation of a key-only / data-by-key result's
  // fields with the record set's (each field's FActualFieldNo becomes its
  // column in the new result, -1 when absent).
  virtual void SyncKeyFields(TFieldDescs& resultFields);
  virtual void SyncDataFields(TFieldDescs& resultFields);
  virtual void RequestFieldsInfo(TCRTablesInfo& /*tablesInfo*/, TCRColumnsInfo& /*columnsInfo*/) {}
  // Whether a field whose column names no table takes the default table.
  virtual bool ChangeEmptyTableInfoToDefault() const { return false; }
  virtual TCRTableInfo* FindTableInfoBySimpleName(const String& /*name*/) { return nullptr; }

  // ---- overrides of the containers
  void SetTrimFixedChar(bool value) override;
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen() override { InternalOpen(false); }
  virtual void InternalOpen(bool disableInitFields);
  void InternalClose() override;
  void FreeData() override;
  // Decrypts the encrypted fields of the new records, then counts them.
  void InitFetchedBlock(PItemHeader firstNew, std::int32_t rowsObtained, bool fetchBack) override;
  // Smart fetch: a record read before its data arrived loads its window.
  void CheckFetched(std::uint8_t* recBuf, TFieldDesc* field) override;
  bool GetNull(TFieldDesc* field, std::uint8_t* recBuf) override;
  void InitItem(PItemHeader item) override;
  void AddRef(std::uint8_t* recBuf) override;
  void ReleaseRef(std::uint8_t* recBuf, bool isResync, bool withBlob) override;
  void Prepare() override;
  void UnPrepare() override;
  bool IsFullReopen() const override { return FSmartFetchState != sfNone; }
  void Reopen() override;
  bool NeedConvertEOL() const override;
  TFieldDesc* GetFieldDescType() const override { return new TCRFieldDesc(this); }
  // Record layout: TData's values and null indicators, then one changed
  // indicator byte per data field (FChangedIndicatorOffset), padded to even.
  void InitRecordSize() override;
  void InitRecord(std::uint8_t* recBuf) override;
  bool GetChanged(TFieldDesc* field, std::uint8_t* recBuf) override;
  void SetChanged(TFieldDesc* field, std::uint8_t* recBuf, bool value) override;
  void GetPriorRecord(std::uint8_t* recBuf) override;
  // A set that fetches backwards moves its window to that end of the whole
  // result first (the window is then empty, before the first row or after
  // the last); other sets as TMemData.
  void SetToBegin() override;
  void SetToEnd() override;
  // Unidirectional: the last fetched record goes first, then the next block
  // is fetched and its first record becomes current.
  void DeleteRecord() override;
  bool Fetch(bool fetchBack = false) override;
  void SortItems() override;

  // ---- data type mapping (CRRecordSetMap.cpp)
  // Sets up the fields, then gives each its rule and on-demand converter,
  // and the encrypted ones their codecs.
  void InternalInitFieldDescs() override;
  void ClearFields() override;
  // A mapped field converts between its stored value and the caller's value
  // in the mapped type when needConvert is set; a failed conversion raises
  // EDataMappingError unless the rule ignores errors.
  void GetFieldData(TFieldDesc* field, std::uint8_t* fieldBuf, void* dest, bool needConvert) override;
  void PutFieldData(TFieldDesc* field, std::uint8_t* fieldBuf, const void* source, bool needConvert,
                    bool isDatabaseValue) override;
  // The value in its mapped type. For a converted field the buffer is a new
  // one (record form of the mapped type, FMapLength long) reported with
  // hasParent true, the flag that tells callers to delete[] it.
  std::uint8_t* GetMappedFieldBuf(std::uint8_t* recBuf, TFieldDesc* field, bool& isBlank, TDataType& dataType,
                                  bool& isFixed, bool& hasParent, std::int32_t& fieldLength) override;
  void GetMappedFieldAsVariant(TFieldDesc* field, std::uint8_t* recBuf, Variant& value,
                               bool useRollback = false) override;
  virtual TOnDemandConverter* GetMapOnDemandConverter(TDataType dataType, std::uint16_t dbType,
                                                      std::int32_t dbLength, std::int32_t dbScale,
                                                      TCRMapRule*& mapRule);
  virtual TOnDemandConverter* GetMapOnDemandConverter(StringView fieldName, TDataType dataType,
                                                      std::uint16_t dbType, std::int32_t dbLength,
                                                      std::int32_t dbScale, TCRMapRule*& mapRule);
  TOnDemandConverter* GetMapOnDemandConverter(TCRFieldDesc* field, TCRMapRule*& mapRule);
  // Name rules of the record set, then of the connection, then type rules
  // of the record set, then of the connection.
  TCRMapRule* GetMapRule(StringView fieldName, std::uint16_t dbType, std::int32_t dbLength, std::int32_t dbScale);
  TCRMapRule* GetMapRule(TCRFieldDesc* field);
  TFetchConverter* GetMapFetchConverter(std::uint16_t dbType, std::int32_t dbLength, std::int32_t dbScale);
  TFetchConverter* GetMapFetchConverter(StringView fieldName, std::uint16_t dbType, std::int32_t dbLength,
                                        std::int32_t dbScale);
  bool IsEqualDataTypes(TCRFieldDesc* field, TCRMapRule* mapRule) const;
  // Whether the column is listed in the encrypted fields (names separated
  // by "," or ";", any letter case).
  bool FieldIsEncrypted(StringView fieldName) const;

  // ---- key and data fields
  // FillKeyFieldDescs / FillDataFieldDescs, computed once per mode until the
  // fields, the key names, the updating table or the callback change.
  const std::vector<TCRFieldDesc*>& GetKeyFieldDescs(bool forceUseAllKeyFields = false);
  const std::vector<TCRFieldDesc*>& GetDataFieldDescs(bool forceUseAllKeyFields = false);
  // The key column names of a table (and the index they come from), read
  // from the database by the layer above.
  using TGetDBKeyList = std::function<String(const String& tableName, String& indexName)>;
  void SetGetDBKeyList(TGetDBKeyList value);
  void ClearCachedFieldDescs();
  // The record set's rules, created on first use through the command's
  // GetMapRulesClass.
  TCRMapRules& DataTypeMap();

  // ---- smart fetch
  // sfMetaInfo turns smart fetch on (from the next open), sfNone off; the
  // other states are the open record set's.
  void SetSmartFetchState(TSmartFetchState value);
  TSmartFetchState SmartFetchState() const { return FSmartFetchState; }
  TFetchedStatus GetFetchState(const std::uint8_t* recBuf) const;
  const TSmartFetchInfo& SmartFetchInfo() const { return FSmartFetchInfo; }
  TGetSQL FGetKeyValuesSQL;
  TNotify FFillExtFieldsInfo;

  // ---- field encryption
  // Not owned; set before the fields are built.
  TFieldEncryptor* FEncryptor = nullptr;
  // Whether the encrypted field's value in the record was decrypted.
  bool IsDecrypted(const TCRFieldDesc* field, const std::uint8_t* recBuf) const;

  // ---- non-virtual
  TCRCommand* GetCommand() const { return FCommand.get(); }
  void CloseCommand();
  void CheckFieldDescs();
  bool RudDirectional() const { return FRudDirectional; }
  bool FetchAllMode() const { return FFetchAll; }
  std::int32_t FetchRows() const { return FFetchRows; }
  bool FetchBufferAllocated() const { return FFetchBufferAllocated; }
  bool InFetching() const { return FInFetching; }
  TCRTablesInfo& TablesInfo() { return FTablesInfo; }
  // The index of the updating table in TablesInfo (-1: none).
  std::int32_t UpdatingTableIdx() const { return FUpdatingTableInfoIdx; }
  void InitUpdatingTableIdx();
  // Once per open: each data field's table (TCRFieldDesc::FTableInfo) and
  // column name from the statement's FROM and select lists, then
  // DetectIdentityField.
  void InitExtFieldsInfo();

  TSQLGenerator* FSQLGenerator = nullptr;
  TBeforeFetch FOnBeforeFetch;
  TNotify FOnAfterFetch;
  TNotify FOnDataChanged;
  TNotify FOnReopen;
  TAfterExecFetch FAfterExecFetch;
  TNotify FAfterFetchAll;

 protected:
  // InternalFetch's steps.
  PBlockHeader ChooseFetchBlock(bool& reused);
  void ReleaseBlockValues(PBlockHeader block, std::int32_t count);
  void DropFetchedBlock(PBlockHeader block, bool reused, PItemHeader firstItem, PItemHeader lastItem);
  void FreeFetchBufferOnce();
  void SetFetchRows(std::int32_t value);
  // A set that fetches backwards keeps one window of the result.
  bool IsWindow() const { return !FRudDirectional && CanFetchBack(); }
  void NumberWindow(PBlockHeader block, std::int32_t rowsObtained, bool fetchBack);
  // A date value travels through a temporary in the converters' form (day
  // number, milliseconds, milliseconds since 0001-01-01): filled from the
  // record for a read, empty for a write; other types use buf itself.
  std::uint8_t* GetBufForDataMappingConverter(std::uint8_t* buf, TDataType dataType, bool needConvert,
                                              bool hasParent);
  // Stores a date temporary into the record form at dest and frees it.
  void PutBufAfterDataMappingConverter(std::uint8_t* source, std::uint8_t* dest, bool hasParent,
                                       TDataType dataType);
  [[noreturn]] void RaiseDataMappingError(TCRFieldDesc* field, std::uint8_t* fieldBuf, TConvertStatus status);
  void FillConvertInfo(TCRFieldDesc* field, const void* source, void* dest, bool read);
  // The data fields named in a list ("," or ";" separated) into `fields`;
  // false when a name is no data field.
  bool FieldsByNames(const String& names, std::vector<TCRFieldDesc*>& fields) const;
  // Whether a field belongs to the updating table (see FillKeyFieldDescs).
  bool IsFieldOfUpdatingTable(const TCRFieldDesc* field, bool allTables) const;
  // InitExtFieldsInfo's steps.
  void NormalizeTablesInfo();
  bool ResolveColumnTables(TCRColumnsInfo& columns);
  void MatchFieldsToColumns(TCRColumnsInfo& columns);
  // The statement the table and column lists come from: the user's, also
  // while smart fetch runs its own.
  const String& BaseSQL() const;
  // Encryption setup and the decryption of fetched records.
  void InitEncryption();
  void DecryptRecord(std::uint8_t* recBuf);
  // Bytes of the encrypt bits, which follow the changed indicators.
  std::int32_t EncryptStateSize() const { return FEncryptStateOffset < 0 ? 0 : (FEncryptedCount + 7) / 8; }
  // Smart fetch's steps (CRSmartFetch.cpp).
  void OpenSmartFetch();
  void InitSmartFetchFields();
  void SetSmartFetchSQL(const String& sql);
  void RestoreUserSQL();
  void ReadResultFields(TFieldDescs& resultFields);
  PBlockHeader SmartFetchBlock();
  bool LoadsOnDemand(const TFieldDesc* field) const;
  void FetchDataByKey(PItemHeader item);
  void TakeFetchedRows(PItemHeader first, std::int32_t count, PItemHeader wanted);
  void ReleaseWindow();
  void ReleaseFetchedItem(PItemHeader item);
  std::int32_t AllocRefSlot();
  PItemHeader GetItemPtr(const std::uint8_t* recBuf) const;
  std::int32_t GetRefIndex(const std::uint8_t* recBuf) const;
  void SetRefIndex(std::uint8_t* recBuf, std::int32_t value) const;

  std::unique_ptr<TCRCommand> FCommand;
  std::int32_t FFetchRows = 25;
  bool FLockFetchAll = false;
  bool FLongStrings = true;
  bool FFlatBuffers = true;
  bool FExtendedFieldsInfo = false;
  bool FDefaultValues = false;
  bool FFieldsOrigin = false;
  bool FReadOnly = false;
  bool FFullRefresh = false;
  bool FSetFieldsReadOnly = false;
  bool FInsertAllSetFields = false;
  bool FForceInitFieldsOnFetch = false;
  bool FLiveBlockOnSmartFetch = true;
  String FKeyFields;
  String FUpdatingTable;
  String FPrefetchedFields;
  String FEncryptedFields;
  std::atomic<bool> FWaitForFetchBreak{false};
  bool FInFetching = false;
  bool FFetchBufferAllocated = false;
  std::int32_t FLastRowsObtained = 0;
  bool FExtFieldsInfoInited = false;
  std::int32_t FChangedIndicatorOffset = 0;
  std::int32_t FChangedIndicatorCount = 0;
  bool FHoldFetch = false;  // DeleteRecord of a unidirectional set fetches itself
  // The result rows the window holds (FWindowFirstOrder..FWindowLastOrder,
  // empty when last < first), for a set that fetches backwards.
  std::int32_t FWindowFirstOrder = 1;
  std::int32_t FWindowLastOrder = 0;
  std::int32_t FEncryptStateOffset = -1;
  std::int32_t FEncryptedCount = 0;
  std::int32_t FFetchStateOffset = -1;
  std::int32_t FRefCountOffset = -1;
  std::int32_t FItemPtrOffset = -1;
  TSmartFetchState FSmartFetchState = sfNone;
  TSmartFetchInfo FSmartFetchInfo;
  String FOriginalSQL;        // the user's text while smart fetch runs its own
  String FOriginalNativeSQL;  // and its native form
  bool FIsFetchingDataByKey = false;
  bool FDataFieldsWasSynchronized = false;
  PBlockHeader FSmartFetchBlock = nullptr;  // stand-alone, FFetchRows items
  std::vector<TItemRefCount> FItemRefCounts;
  std::int32_t FLastItemRefInd = 0;
  std::vector<PItemHeader> FLiveWindow;  // the records of the last window loaded
  TCRTablesInfo FTablesInfo;
  std::unique_ptr<TCRMapRules> FDataTypeMap;
  TConvertInfo FConvertInfo;  // scratch of every mapped read and write
  bool FUpdTableIsArtificial = false;
  std::int32_t FUpdatingTableInfoIdx = -1;
  TGetDBKeyList FGetDBKeyList;
  // Indexed by the mode (forceUseAllKeyFields).
  std::vector<TCRFieldDesc*> FCachedKeyFieldDescs[2];
  bool FKeyFieldDescsIsCached[2] = {false, false};
  std::vector<TCRFieldDesc*> FCachedDataFieldDescs[2];
  bool FDataFieldDescsIsCached[2] = {false, false};
};

// ---------------------------------------------------------------- loader, alerter

struct TCRLoaderColumn {
  std::int32_t FActualFieldNo = -1;
  String FName;
  TDataType FDataType = dtUnknown;
  TDataType FSubDataType = dtUnknown;
  std::int32_t FSize = 0, FDataSize = 0, FPrecision = 0, FScale = 0;
};

// Bulk loading. Invariant: FLastRow is the highest row put so far (-1: none).
class TCRLoader {
 public:
  virtual ~TCRLoader() = default;
  // The columns of the table, from "SELECT * FROM <table> WHERE 1=0".
  virtual void CreateColumns();
  virtual void Reset();
  virtual void PutColumnData(std::int32_t col, std::int32_t row, const Variant& value);
  virtual bool IsPutColumnDataAllowed() const { return FPutDataAllowed; }
  // The generic loader knows prQuoteNames; a provider's adds its own.
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value) const;
  // Runs `putData` (the OnPutData event) and loads what it put.
  virtual void DoLoad(const std::function<void(TCRLoader&)>& putData) = 0;
  TCRLoaderColumn& GetColumnByName(StringView name);

  TCRConnection* FConnection = nullptr;
  TCRTransaction* FTransaction = nullptr;
  String FTableName;
  std::vector<TCRLoaderColumn> FColumns;
  std::int32_t FLastRow = -1;
  std::int32_t FLoadedRows = 0;
  bool FSkipReadOnlyFieldDescs = true;
  bool FQuoteNames = false;

 protected:
  bool FPutDataAllowed = false;
};

// Loads row by row through an INSERT command with one parameter per column.
class TCRSimpleLoader : public TCRLoader {
 public:
  void DoLoad(const std::function<void(TCRLoader&)>& putData) override;
  void PutColumnData(std::int32_t col, std::int32_t row, const Variant& value) override;

 protected:
  void FlushRow();
  std::unique_ptr<TCRCommand> FCommand;
  std::vector<Variant> FRow;
};

// Server event notifications; a provider implements them.
class TCRAlerter {
 public:
  using TEvent = std::function<void(const String& name, const String& message)>;
  using TError = std::function<void(Exception& e)>;
  virtual ~TCRAlerter() = default;
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value);
  virtual void SendEvent(const String& name, const String& message) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool IsActive() const { return FActive; }

  TCRConnection* FConnection = nullptr;
  TCRTransaction* FTransaction = nullptr;
  std::vector<String> FEventNames;
  TEvent FOnEvent;
  TError FOnError;

 protected:
  bool FActive = false;
};

// ---------------------------------------------------------------- metadata

// A metadata record set under construction: an in-memory table whose
// columns and rows the reader fills.
class TDataHelper {
 public:
  explicit TDataHelper(TMemData& data);
  ~TDataHelper();
  TDataHelper(const TDataHelper&) = delete;
  TDataHelper& operator=(const TDataHelper&) = delete;
  void InitRecord();
  void AppendRecord();
  void FieldValue(std::int32_t index, const Variant& value);

 private:
  TMemData& FData;
  std::uint8_t* FRecBuf;
};

// Builds metadata record sets. Invariant: FOperator is the comparison used by
// restrictions (the provider's choice; "=" in the base).
//
// The base answers the server-backed kinds from the standard
// information_schema views through a record set of the connection's class,
// copied into the kind's column layout; indexes have no standard view, so
// the base answers them empty. A provider overrides the kind's slot.
class TCRMetaData {
 public:
  // One restriction: a column and the value it must have, or null.
  struct TRestriction {
    String Name;
    String Value;
    bool AskNull = false;  // "<column> IS NULL" (only when Value is empty)
  };
  using TRestrictions = std::vector<TRestriction>;

  virtual ~TCRMetaData() = default;
  // Restrictions from name=value lines: the value is trimmed; a line that
  // is only a name (no "=") asks for null; blank lines and lines without a
  // name are skipped.
  static TRestrictions ParseRestrictions(const String& lines);
  // The kind is trimmed and compared case-insensitively.
  std::unique_ptr<TMemData> GetMetaData(TCRConnection* connection, TCRTransaction* transaction,
                                        const String& metaDataKind, const TRestrictions& restrictions);
  // The names of the kinds this reader serves, in order.
  virtual std::vector<String> MetaDataKinds() const;
  // The conditions of `restrictions` named `column` appended to `where`
  // (joined with " AND ").
  String AddWhere(const String& where, const String& column, const TRestrictions& restrictions,
                  TSQLInfo& sqlInfo) const;
  // The same for the restriction `name` on the statement's column `column`.
  String AddWhere(const String& where, const String& name, const String& column, const TRestrictions& restrictions,
                  TSQLInfo& sqlInfo) const;

 protected:
  // A record set of the connection's class, in its transaction, fetching all.
  virtual std::unique_ptr<TCRRecordSet> CreateRecordSet();
  virtual std::unique_ptr<TMemData> GetTables(const TRestrictions& restrictions);
  virtual std::unique_ptr<TMemData> GetColumns(const TRestrictions& restrictions);
  virtual std::unique_ptr<TMemData> GetProcedures(const TRestrictions& restrictions);
  virtual std::unique_ptr<TMemData> GetProcedureParameters(const TRestrictions& restrictions);
  virtual std::unique_ptr<TMemData> GetIndexes(const TRestrictions& restrictions);
  virtual std::unique_ptr<TMemData> GetIndexColumns(const TRestrictions& restrictions);
  virtual std::unique_ptr<TMemData> GetConstraints(const TRestrictions& restrictions);
  virtual std::unique_ptr<TMemData> GetConstraintColumns(const TRestrictions& restrictions);
  virtual std::unique_ptr<TMemData> GetDatabases(const TRestrictions& restrictions);
  // An empty result with the kind's columns.
  static std::unique_ptr<TMemData> CreateResult(const String& kind);
  // Runs the kind's information_schema statement and copies its rows.
  std::unique_ptr<TMemData> QueryServer(const String& kind, const TRestrictions& restrictions);

  TCRConnection* FConnection = nullptr;
  TCRTransaction* FTransaction = nullptr;
  String FOperator = u"=";
};

}  // namespace vl
