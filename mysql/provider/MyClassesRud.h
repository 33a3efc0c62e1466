// Unit MyClassesRud: the MySQL implementations of the core connection,
// transaction and command. TMySQLConnection owns one connection handle of a
// TMySQLAPI facade, decides the character set, applies the statements that
// follow a login and holds the escaper, the one place that writes a MySQL
// literal. TMySQLCommand executes a statement as text (values written as
// literals) or as a server-side prepared statement, walks multi-statement
// results, folds batch rows into one statement, cancels a running
// statement from another thread with "KILL QUERY <id>", moves to an
// additional connection while rows stream, and writes the call texts of
// stored procedures and functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/CRAccess.h"
#include "platform/EnumTypeInfo.h"
#include "mysql/protocol/MySqlApiRud.h"
#include "transport/CRVio.h"

namespace vl {

// ---------------------------------------------------------------- properties

inline constexpr TPropId prMySQLBase = 1000;
inline constexpr TPropId prCompress = prMySQLBase + 2;
inline constexpr TPropId prCharset = prMySQLBase + 3;
inline constexpr TPropId prProtocol = prMySQLBase + 5;
inline constexpr TPropId prEmbParams = prMySQLBase + 13;
inline constexpr TPropId prEmbedded = prMySQLBase + 17;
inline constexpr TPropId prDirect = prMySQLBase + 18;
inline constexpr TPropId prCheckPrecision = prMySQLBase + 19;
inline constexpr TPropId prOptimizedBigInt = prMySQLBase + 20;
inline constexpr TPropId prCheckBackslashes = prMySQLBase + 22;
inline constexpr TPropId prNeedBackslashes = prMySQLBase + 23;
inline constexpr TPropId prNullForZeroKelvarDate = prMySQLBase + 28;
inline constexpr TPropId prInteractive = prMySQLBase + 29;
// The server's socket file of protocol "pipe" (else MYSQL_UNIX_PORT, else
// the system's default), and the plugin-login settings of the direct mode:
// the server's RSA public key file, whether that key may be fetched from the
// server, whether mysql_clear_password may send the password as it is.
inline constexpr TPropId prSocketFile = prMySQLBase + 50;
inline constexpr TPropId prServerPublicKeyFile = prMySQLBase + 51;
inline constexpr TPropId prGetServerPublicKey = prMySQLBase + 52;
inline constexpr TPropId prEnableClearTextPlugin = prMySQLBase + 53;

enum TMyProtocol : std::uint8_t { mpDefault, mpTCP, mpPipe, mpMemory, mpSSL, mpHttp, mpSSLHttp };
inline constexpr const char16_t* kMyProtocolNames[] = {u"mpDefault", u"mpTCP",  u"mpPipe",   u"mpMemory",
                                                       u"mpSSL",     u"mpHttp", u"mpSSLHttp"};
inline constexpr TEnumTypeInfo kMyProtocolType{u"TMyProtocol", kMyProtocolNames};

// ---------------------------------------------------------------- dialect

// MySQL's SQL syntax: back quotes around names (a name quoted with double
// or single quotes counts as quoted too), "database.object" names, SHOW as
// the statement that returns a cursor. A name needs quotes when its
// characters demand it (a Latin letter first, then letters, digits, "$"
// and "_") or when it is one of the server's reserved words, which the
// server refuses as bare names. Stateless: MySQLInfo() serves every MySQL
// object; a connection owns an instance only because the core contract has
// each connection own its dialect object.
class TMySQLInfo : public TSQLInfo {
 public:
  TMySQLInfo();
  char16_t LeftQuote() const override { return u'`'; }
  char16_t RightQuote() const override { return u'`'; }
  bool IsCursorSQLType(int code) const override;
  using TSQLInfo::Quote;
  // Unchanged when already quoted (any of the three quote kinds), else in
  // back quotes with inner back quotes doubled.
  String Quote(const String& value, char16_t leftQ, char16_t rightQ) const override;
  String UnQuote(const String& value) const override;
  bool IsQuoted(const String& value) const override;
  bool QuotesNeeded(const String& value) const override;
  // The part before the dot is the catalog (the database); no schema.
  void SplitObjectName(const String& name, TSQLObjectInfo& info) const override;
  // (database, object), each as written.
  void SplitObjectName(const String& name, String& database, String& objName) const;
  String NamesFromList(const std::vector<String>& list) const override;
  void NamesToList(const String& value, std::vector<String>& list) const override;

  // Whether the word is reserved by the server (any letter case).
  static bool IsReservedWord(StringView word);
};

// The process-wide MySQL dialect object.
const TMySQLInfo& MySQLInfo();

// ---------------------------------------------------------------- unit settings

// Stands for the MySQL zero date 0000-00-00 (0100-01-01).
extern DateTime ZeroDate;
// Boolean parameters as bit literals (b'1') on servers after 4.x.
extern bool UseNewBooleanParamType;
// Base folder of relative embedded-server folders.
extern String CurrentProjectOutputDir;

// ---------------------------------------------------------------- messages

inline constexpr char16_t SWrongProtocol[] = u"Wrong protocol";
inline constexpr char16_t SUnsupportedIsolationLevel[] = u"Unsupported transaction isolation level";
inline constexpr char16_t SReadOnlyTransaction[] = u"Readonly transactions are not supported by the database";
inline constexpr char16_t SNoConnectionsInTransaction[] = u"There are no connections in the transaction";
inline constexpr char16_t SMultiConnectionsInTransaction[] =
    u"There are more than one connection in the transaction";
inline constexpr char16_t SInvalidParamsCount[] = u"Incorrect parameter count. Expected: %d; Actual: %d";
inline constexpr char16_t SPrepareClientVersion[] = u"Prepare/UnPrepare is not supported by this MySQL client version";
inline constexpr char16_t SPrepareServerVersion[] = u"Prepare/UnPrepare is not supported by this MySQL server version";
inline constexpr char16_t SInvalidCharsetName[] = u"Invalid character set name: %s";
inline constexpr char16_t SUnsafeCharset[] =
    u"Character set %s cannot be escaped safely; use Unicode or another character set";
inline constexpr char16_t SAbortedByHandler[] = u"Operation aborted";
inline constexpr char16_t SInvalidNumberLiteral[] = u"'%s' is not a valid number";
inline constexpr char16_t SInvalidDateLiteral[] = u"'%s' is not a valid date and time";

inline constexpr char16_t SUnknownColumnType[] = u"Unknown column type \"%s\" in \"%s\"";

// The statements the connection and its transactions send.
inline constexpr char16_t SSetNames[] = u"SET NAMES '%s'";
inline constexpr char16_t SSelectSqlMode[] = u"SELECT @@session.sql_mode";
inline constexpr char16_t SNoBackslashEscapes[] = u"NO_BACKSLASH_ESCAPES";
inline constexpr char16_t SCommit[] = u"COMMIT";
inline constexpr char16_t SRollback[] = u"ROLLBACK";
inline constexpr char16_t SBegin[] = u"BEGIN";
inline constexpr char16_t SBeginSuffix[] = u"; BEGIN";
inline constexpr char16_t SSavepointStmt[] = u"SAVEPOINT ";
inline constexpr char16_t SReleaseSavepointStmt[] = u"RELEASE SAVEPOINT ";
inline constexpr char16_t SRollbackToSavepointStmt[] = u"ROLLBACK TO SAVEPOINT ";
inline constexpr char16_t SKillQuery[] = u"KILL QUERY ";

// ---------------------------------------------------------------- errors

// A server or client error. Invariant: FLineNumber is 0 unless the code is
// 1064, where it is the last run of digits of the message.
class EMyError : public EDAError {
 public:
  EMyError(std::int32_t errorCode, String msg, void* component = nullptr);
  String ClassName() const override { return u"EMyError"; }
  bool IsFatalError() const override;
  bool IsKeyViolation() const override;
  std::int32_t LineNumber() const { return FLineNumber; }

 private:
  std::int32_t FLineNumber = 0;
};

// The error an OnError handler chose to drop: the operation stops silently.
VL_DECLARE_EXCEPTION(EMyAbort, Exception);

class TMySQLCommand;
class TMySQLTransaction;
class TMySQLRecordSet;

// Character-set services (pure).
// The name derived from an ANSI code page; empty when unlisted.
String DetectSystemEncoding(unsigned codePage);
// The maximum bytes per character of a character-set name.
std::uint16_t GetDBCharLength(StringView charset);
// Whether name is letters, digits and "_" only (and not empty).
bool IsSafeCharsetName(StringView name);
// Multi-byte sets whose trail bytes can be a backslash.
bool IsBackslashTrailCharset(StringView name);

// ---------------------------------------------------------------- connection

// A MySQL connection. Invariants: FMySQLAPI is never null and made FMySQL;
// FMySQL is null while not connected; FIsUtf8 == (FUsedCharset is utf8 or
// utf8mb4), except false from SendTextAs8Bit to the next ApplyCharset; FCharset is lower case; FDBCharLength >= 1; FBackslashModeStale
// only when the facade cannot report the server's status flags.
class TMySQLConnection : public TCRConnection {
 public:
  using TGetMySQLConnection = std::function<TMySQLConnection*()>;

  TMySQLConnection();
  ~TMySQLConnection() override;

  TSQLInfo* CreateSQLInfo() override;
  TCRCommandClass GetCommandClass() const override;
  TCRRecordSetClass GetRecordSetClass() const override;
  TCRTransactionClass GetTransactionClass() const override;
  TCRLoaderClass GetLoaderClass() const override;
  TCRMetaDataClass GetMetaDataClass() const override;
  void DoError(Exception& e, bool& fail) override;
  void Connect(const String& connectString) override;
  void Disconnect() override;
  // Returns the session to the state Connect left it in, for the pool's next
  // borrower: the server's reset drops user variables, temporary tables,
  // prepared statements and session settings (sql_mode among them); the
  // database, character set, escaping mode and isolation level are then set
  // again. A server without the reset, or a session that began with no
  // database, gets a new session instead.
  void ResetSession();
  void Ping() override;
  void Assign(const TCRConnection& source) override;
  void AssignConnect(TCRConnection* source) override;
  void InitCommandProp(TCRCommand* command) override;
  void SetIsolationLevel(TCRIsolationLevel value) override;
  bool CheckIsValid() override;
  String GetServerVersion() const override;
  String GetServerVersionFull() const override;
  String GetClientVersion() const override;
  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) override;
  std::unique_ptr<TCRMapRules> GetMapRulesClass() const override;

  // Raise the connection's error (or a statement's) unless the status is
  // success.
  void Check(const void* status, void* component);
  void Check(int status, void* component);
  void Check(void* component);
  void CheckStmt(PMYSQL_STMT stmt, int status, void* component);
  [[noreturn]] void MySQLError(void* component);
  [[noreturn]] void MySQLStmtError(PMYSQL_STMT stmt, void* component);

  void SetDatabase(const String& value);
  void SetEmbParamsStr(const String& text);
  std::uint32_t GetThreadId();
  bool IsClient41() const;
  bool IsServer41() const;
  // Re-reads the backslash mode from the status of the last OK/EOF packet
  // (it follows a later SET sql_mode). A facade that cannot tell has the
  // session's sql_mode read instead: at once when canQuery (no result is
  // streaming), else by the next refresh that can.
  void RefreshBackslashMode(bool canQuery);
  // Reads the session's sql_mode when statements ran since the mode was
  // last known (called once no result is streaming).
  void SettleBackslashMode() {
    if (FBackslashModeStale && !FReadingSqlMode && FMySQL != nullptr) ReadSqlMode();
  }

  // ---- the escaper: every MySQL literal is written here. The 8-bit
  // builder holds the statement in the connection's encoding (UTF-8 when
  // IsUtf8, else the ANSI code page).
  void AppendValueToSQL(std::string& sql, TDataType dataType, const Variant& value, bool isNull, bool useUnicode,
                        bool sendBlobCompressed) const;
  // A quoted literal of bytes (no conversion).
  std::string EscapeAndQuoteStr(std::string_view value) const;
  // Appends a quoted literal of bytes; with alwaysBackslashes the special
  // characters are escaped with backslashes whatever the session's mode
  // (for scripts that set their own SQL_MODE before the literal is read).
  void AppendEscapedStr(std::string& sql, std::string_view value, bool alwaysBackslashes) const;
  // Appends the bytes as a hexadecimal literal 0x..., upper case; no bytes
  // are the empty literal ''.
  static void AppendHexLiteral(std::string& sql, std::string_view value);
  // A quoted literal of UTF-16 text, in the connection's encoding.
  std::string EscapeAndQuoteWideStr(StringView value) const;
  std::string EscapeAndQuoteVar(const Variant& value, bool useUnicode, bool sendBlobCompressed) const;
  // A text or date-time literal by the escaper, in the session's current
  // backslash mode.
  std::optional<String> SessionLiteral(TDataType dataType, const Variant& value) const override;
  std::string SendBlobAsIs(TBlob& blob, bool useUnicode) const;
  // The same literals written at the end of a statement being built.
  void AppendQuotedStr(std::string& sql, std::string_view value) const;
  void AppendQuotedWideStr(std::string& sql, StringView value) const;
  void AppendQuotedVar(std::string& sql, const Variant& value, bool useUnicode) const;
  // Statement text in the connection's encoding.
  std::string EncodeSQL(StringView text) const;
  void AppendSQL(std::string& sql, StringView text) const;
  String DecodeSQL(std::string_view text) const;

  TMySQLAPI& MySQLAPI() const { return *FMySQLAPI; }
  PMYSQL_CON MySQL() const { return FMySQL; }
  bool UseUnicode() const { return FUseUnicode; }
  bool IsUtf8() const { return FIsUtf8; }
  bool NeedBackslashes() const { return FNeedBackslashes; }
  const String& UsedCharset() const { return FUsedCharset; }
  std::uint16_t DBCharLength() const { return FDBCharLength; }
  // Sends the text of the statements in the 8-bit code page whatever the
  // session's character set, until ApplyCharset: a script read as 8-bit
  // text goes out as the bytes it was read from, and its own SET NAMES tells
  // the server what they are.
  void SendTextAs8Bit() { FIsUtf8 = false; }
  // Gives the session the connection's own character set again.
  void ApplyCharset() { TryToApplyCharset(); }
  std::int32_t ServerPrimaryVer() const { return FServerPrimaryVer; }
  std::int32_t ServerMinorVer() const { return FServerMinorVer; }
  std::int32_t ServerReleaseVer() const { return FServerReleaseVer; }
  const String& Database() const { return FDatabase; }
  std::int32_t Port() const { return FPort; }
  std::int32_t ConnectionTimeout() const { return FConnectionTimeout; }
  bool IsDirect() const;
  bool IsEmbedded() const;

  TGetMySQLConnection FGetMySQLConnection;
  bool FAdditional = false;

 private:
  void SetMySQLAPI();
  void CheckMySQLLib();
  void SetOptions();
  void SetProtocolOptions();
  void SetDirectOptions();
  std::uint32_t ClientFlags() const;
  // afterLogin: the session is fresh from the handshake, whose character
  // set needs no SET NAMES when it is the one wanted.
  void TryToApplyCharset(bool afterLogin = false);
  bool LoginChoseCharset(const String& charset) const;
  // What Connect sets on a new session: character set, escaping mode,
  // isolation level.
  void ApplySessionSettings(bool afterLogin);
  void ReapplyCharset(const std::function<void()>& undo);
  String DetectUsedCharser() const;
  void CheckNoBackslashEscapesMode();
  void ReadSqlMode();
  void AppendNumber(std::string& sql, TDataType dataType, const Variant& value) const;
  void AppendDateTime(std::string& sql, TDataType dataType, const Variant& value) const;

  TMySQLAPI* FMySQLAPI;
  PMYSQL_CON FMySQL = nullptr;
  String FDatabase;
  std::int32_t FPort = 3306;
  bool FCompress = false;
  bool FUseUnicode = false;
  String FCharset;
  String FUsedCharset;
  bool FIsUtf8 = false;
  std::int32_t FConnectionTimeout = 15;
  TMyProtocol FProtocol = mpDefault;
  bool FOptimizedBigInt = false;
  bool FNullForZeroKelvarDate = false;
  bool FEmbedded = false;
  bool FDirect = true;
  TIPVersion FIPVersion = ivIPv4;
  bool FCheckPrecision = false;
  bool FCheckBackslashes = false;
  bool FNeedBackslashes = true;
  bool FBackslashModeStale = false;  // statements ran since the mode was last known
  bool FReadingSqlMode = false;      // the sql_mode query itself is running
  bool FInteractive = false;
  std::vector<String> FEmbParams;
  std::uint16_t FDBCharLength = 1;
  String FSocketFile;
  String FServerPublicKeyFile;
  bool FGetServerPublicKey = false;
  bool FEnableClearTextPlugin = false;
  String FServerVer;
  std::int32_t FServerPrimaryVer = 0, FServerMinorVer = 0, FServerReleaseVer = 0;
  // The transport's copies of the core HTTP and SSL settings, made at
  // Connect; the direct facade's session points to them while it lives.
  THttpOptions FVioHttpOptions;
  TSSLOptions FVioSSLOptions;

  friend class TMySQLRecordSet;  // copies the settings it describes and fetches by
};

// ---------------------------------------------------------------- transaction

// Transactions and savepoints by plain statements on its single connection.
class TMySQLTransaction : public TCRTransaction {
 public:
  ~TMySQLTransaction() override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(const String& name) override;
  void ReleaseSavepoint(const String& name) override;
  void RollbackToSavepoint(const String& name) override;

 private:
  TMySQLConnection* GetConnection() const;
};

// ---------------------------------------------------------------- command

// One declared parameter of a stored routine. ParamType is the upper-cased
// type name (with its precision for DECIMAL and NUMERIC); Size is -1 when
// the declaration has no width.
struct TParamInfo {
  String Name;
  TParamDirection Direction = pdUnknown;
  String ParamType;
  bool Unsigned = false;
  std::int32_t Size = -1;
};

// Invariants: FSQLResult and Fstmt belong to FConnection's handle; FPrepared
// == (Fstmt != nullptr); FExecuting and FWaitForBreak change only under
// FBreakExecCS; FCachedSQL is empty or the pieces of FSQL cut at its "?";
// FConnectionSwap is null, or the main connection while FConnection is an
// additional one that this command owns.
class TMySQLCommand : public TCRCommand {
 public:
  using TOnExecute = std::function<void(const String& sql)>;

  TMySQLCommand() = default;
  ~TMySQLCommand() override;

  TSQLInfo* CreateSQLInfo() override;
  const TSQLParserClass& GetParserClass() const override;
  String GetBatchSQL(std::int32_t iters, std::int32_t offset) override;
  bool NeedBatchTransaction() const override { return false; }
  void InternalExecuteBatch(std::int32_t iters, std::int32_t offset) override;
  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() const override { return FPrepared; }
  void Execute() override;
  void Close() override;
  void SetConnection(TCRConnection* value) override;
  TCursorState GetCursorState() const override { return FCursorState; }
  void SetCursorState(TCursorState value) override { FCursorState = value; }
  void SetSQL(const String& value) override;
  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) override;
  // Any thread: stops the running statement with "KILL QUERY <id>" sent on
  // a connection of its own (the session and its transaction survive).
  void BreakExec() override;

  void UseNextResult();
  // Stored routines: the call text of a procedure or function, its
  // parameters described from the server's declaration when needDescribe.
  // Returns the user text (":name" markers); the command's text holds "?".
  String CreateProcCall(const String& name, bool needDescribe, bool isQuery);
  void CreateProcCall(const String& name, bool needDescribe) override;
  void CreateProcCallByParams(const String& name, bool isFunc, const std::vector<TParamInfo>& infos);
  // Whether the routine is a function; its parameter and returns texts.
  bool GetSPParams(const String& name, String& params, String& returns);
  void DescribeParams(const String& text, bool isResult, TParamDescs* params, std::vector<TParamInfo>& infos);
  String GetSelectForParam(const String& variable, const TParamInfo& info) const;
  static void GetParamBlock(const String& create, String& params, String& returns);
  // Moves the command to an additional connection (from the connection's
  // FGetMySQLConnection supplier, else a new one with its settings), so that
  // the main connection stays free while rows stream in; the additional
  // connection joins the main one's open transaction. Nothing while a result
  // is held or a swap is active.
  void QuerySwapConnection();
  // Back to the main connection: the additional one commits its
  // transaction unless error, and is freed (a supplied one is marked valid
  // or not and left to its pool when it has one).
  void ReleaseSwapConnection(bool error);
  bool SwapActive() const { return FConnectionSwap != nullptr; }
  TMySQLConnection* SwapConnection() const { return FConnectionSwap; }
  std::unique_ptr<TCRMapRules> GetMapRulesClass() const override;
  // Frees the current result and advances to the next result of the text
  // sent: FSQLResult becomes that result (nil for a statement without
  // columns), FRowsAffected its count. False when none follows; a failing
  // statement raises its error.
  bool OpenNextResult();
  // Rewrites a SELECT so that it returns no rows.
  void SetLimit0();
  std::int32_t CalcRowsAffected();
  std::int32_t RowsAffected() const { return FRowsAffected; }
  // Of the last text sent: the statements the server completed (a text of
  // several stops at the first that fails) and the rows they affected.
  std::int32_t StatementsDone() const { return FStatementsDone; }
  std::int64_t RowsAffectedAll() const { return FRowsAffectedAll; }
  PMYSQL_RES SQLResult() const { return FSQLResult; }
  PMYSQL_STMT Stmt() const { return Fstmt; }
  TMySQLConnection* Connection() const { return FMyConnection; }

  bool FRequestResultset = false;
  bool FOpenNext = false;
  bool FStoredProc = false;
  TOnExecute FOnExecute;

 private:
  std::vector<std::optional<String>> QueryRow(const String& sql, std::size_t columns);
  std::vector<std::vector<std::optional<String>>> QueryRows(const String& sql, std::size_t columns);
  void GetParamsFromCatalog(const String& routineLiteral, const String& schemaLiteral, String& params,
                            String& returns);
  void InternalExecute();
  void DoExecute();
  void DoExecutePrepared();
  void SendText();
  void TakeResults();
  void SkipResults(bool countRows);
  bool FindValuesGroup(const TDAParamsInfo& infos, std::size_t& open, std::size_t& close) const;
  std::string BuildBatchText(std::int32_t iters, std::int32_t offset);
  void RunBatch(std::int32_t iters, std::int32_t offset);
  bool IsBatch() const { return FBatchIters > 1 || FBatchOffset > 0; }
  std::string PlaceParamValues();
  void PlaceAtPositions(std::string& out, const TDAParamsInfo& infos, std::int32_t row);
  void PlaceAtQuestionMarks(std::string& out);
  TParamDesc* GetParam(std::size_t k) const;
  void AppendParamValue(std::string& out, TParamDesc* param, std::int32_t row);
  bool SendBlobCompressed() const;
  void CheckCommand(int status);
  void CheckCommand(const void* status);
  // Counts a statement result the server sent.
  void NoteStatementDone();

  TMySQLConnection* FMyConnection = nullptr;
  TMySQLConnection* FConnectionSwap = nullptr;  // the main connection while an additional one is current
  std::int32_t FCommandTimeout = 0;
  TCursorState FCursorState = csInactive;
  std::int32_t FRowsAffected = -1;
  std::int32_t FRowsAffectedPrev = 0;
  std::int32_t FRowsAffectedNext = 0;
  std::int32_t FStatementsDone = 0;
  std::int64_t FRowsAffectedAll = 0;
  PMYSQL_RES FSQLResult = nullptr;
  PMYSQL_RES FSQLResultNext = nullptr;
  bool FCanReadParams = false;
  bool FIsSelectParams = false;
  std::vector<String> FCachedSQL;
  bool FPrepared = false;
  PMYSQL_STMT Fstmt = nullptr;
  std::mutex FBreakExecCS;
  bool FWaitForBreak = false;
  std::string FBatchText;  // a batch's statement, already in the connection's encoding

  friend class TMySQLRecordSet;
};

// ================================================================ record set
// Column description (MyClassesFieldsRud.cpp) and fetching
// (MyClassesRecordSetRud.cpp): TMySQLFieldDesc, TMyTableInfo, TMySQLRecordSet.

inline constexpr TPropId prNullForZeroDate = prMySQLBase + 1;
inline constexpr TPropId prNumberFieldsAsString = prMySQLBase + 6;
inline constexpr TPropId prEnableBoolean = prMySQLBase + 7;
inline constexpr TPropId prCreateConnection = prMySQLBase + 8;
inline constexpr TPropId prUseHandler = prMySQLBase + 16;
inline constexpr TPropId prBinaryAsString = prMySQLBase + 21;

// A computed VAR_STRING column of 65535 bytes becomes a blob.
extern bool Strings65535ToMemo;
// The length given to out-of-record string columns the server sizes 0.
extern std::int32_t SizeForFieldsWithZeroLength;

inline constexpr char16_t STableNameEmpty[] = u"TableName cannot be empty";
inline constexpr char16_t SUnknownMySQLDatatype[] = u"Unknown MySQL datatype (";
inline constexpr char16_t SInvalidTimestampLength[] = u"Invalid FIELD_TYPE_TIMESTAMP Field.Length (%d)";
inline constexpr char16_t SWrongTimeFormat[] = u"Wrong time format at field %s";
inline constexpr char16_t SInvalidDatetimeLength[] = u"Invalid FIELD_TYPE_DATETIME Length = %d";
inline constexpr char16_t SInvalidInternalFieldType[] = u"Invalid internal field type $%X (%d) for field %s";
inline constexpr char16_t SDataTypeNotSupported[] = u"Data type is not supported";
inline constexpr char16_t SValueOutOfRange[] = u"Value %s of field %s does not fit its data type";

// A column with its MySQL facts.
class TMySQLFieldDesc : public TCRFieldDesc {
 public:
  using TCRFieldDesc::TCRFieldDesc;
  std::uint8_t FMySQLType = 0;
  bool FIsUnsigned = false;
  bool FIsPrimaryKey = false;
  bool FIsBinary = false;
  bool FIsCurrentTimestamp = false;
};

// A table of the query. Invariant: FTimestampField is null or a field of
// the owning record set that belongs to this table; FMaxTimestamp is the
// largest value fetched for it since the last close (0 when none).
class TMyTableInfo : public TCRTableInfo {
 public:
  using TCRTableInfo::TCRTableInfo;
  String GetTableNameFull() const override { return FTableNameFull; }
  void SetTableNameFull(const String& value) override { FTableNameFull = value; }
  void SaveMaxTimestamp(double value) {
    if (value > FMaxTimestamp) FMaxTimestamp = value;
  }

  String FTableNameFull;
  TMySQLFieldDesc* FTimestampField = nullptr;
  double FMaxTimestamp = 0;
};

// The server's version from its greeting text: MariaDB greets as
// "5.5.5-10.11.6-MariaDB", whose real version follows the "5.5.5-".
void DecodeServerVersion(StringView version, std::int32_t& primary, std::int32_t& minor, std::int32_t& release);

// Pure value decoders of the fetch path (tested and fuzzed on their own).
// Each returns false for a value that is no valid date (a zero date).
// TIMESTAMP / DATETIME text by length; raises "Invalid FIELD_TYPE_TIMESTAMP
// Field.Length (%d)" for a length no form has.
bool DecodeMyDateTimeText(std::string_view text, std::int32_t scale, double& value);
bool DecodeMyDateText(std::string_view text, double& value);
// TIME text, [-]H...H:MM:SS[.fraction]; more than 999 hours or a text of
// another shape raises "Wrong time format at field %s".
bool DecodeMyTimeText(std::string_view text, std::int32_t scale, StringView fieldName, double& value);
// The binary (prepared) forms: DATE/DATETIME/TIMESTAMP of 0, 4, 7 or 11
// bytes, TIME of 0, 8 or 12 bytes; any other length raises "Invalid
// FIELD_TYPE_DATETIME Length = %d".
bool DecodeMyBinaryDate(std::string_view bytes, std::uint8_t myType, double& value);

// The MySQL record set. Invariants: FCommand is a TMySQLCommand; while
// rows are read FColumnFields lists the fields that take a column and
// FNulls has one flag per entry of it; osMoreResults means the connection
// has announced a further result (or holds it in the command); the
// additional connection (when held) is the command's current connection
// and the main one is SwapConnection(); FKilled is set only between the
// KILL of the additional connection and the next execution.
class TMySQLRecordSet : public TCRRecordSet {
 public:
  enum TOpenNextState : std::uint8_t { osNotChecked, osMoreResults, osNoMoreResults, osError };

  TMySQLRecordSet();
  ~TMySQLRecordSet() override;

  // ---- overrides
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool disableInitFields) override;
  void InternalClose() override;
  void CreateFieldDescs() override;
  void Reopen() override;
  TFieldDesc* GetFieldDescType() const override { return new TMySQLFieldDesc(this); }
  void ExplicitInitFields() override;
  void SetToEnd() override;
  TCRCommand* CreateCommand() override;
  void SetCommand(TCRCommand* value) override;
  bool CanUseAllKeyFields() const override;
  bool IdentityFieldIsData() const { return true; }
  void FillKeyFieldDescs(std::vector<TCRFieldDesc*>& keyFields, bool forceUseAllKeyFields) override;
  void AllocFetchBuffer() override;
  void FreeFetchBuffer() override;
  void FetchBlock(PBlockHeader block, bool fetchBack, std::int32_t& rowsObtained) override;
  void ProcessFetchedBlock(PBlockHeader block, bool fetchBack) override;
  void Disconnect() override;
  void ExecCommand(std::int32_t iters = 1, std::int32_t offset = 0) override;
  void BreakFetch() override;
  bool CanDisconnect() const override;
  bool RowsReturn() const override;
  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) override;
  bool IsCaseSensitive() const override { return false; }
  using TCRRecordSet::GetMapOnDemandConverter;
  TOnDemandConverter* GetMapOnDemandConverter(StringView fieldName, TDataType dataType, std::uint16_t dbType,
                                              std::int32_t dbLength, std::int32_t dbScale,
                                              TCRMapRule*& mapRule) override;

  // ---- results
  // lookForNext: find out whether a further result follows; drain: read
  // off the rows of the current one.
  void FreeResult(bool lookForNext, bool drain);
  void DrainResults();
  void ReadParams();
  bool IsParamsResult() const;

  // ---- blobs
  // Blob fields get CreateBlob's objects.
  void CreateComplexField(std::uint8_t* recBuf, TFieldDesc* field) override;
  // A blob for a blob field (Unicode for a wide memo, with rollback): one
  // that keeps its value compressed in memory when the command compresses
  // blobs (prCompressBlobMode), a plain one otherwise.
  TBlob* CreateBlob(TFieldDesc* field);
  // Puts a blob's value into the form the blob compression setting asks
  // for: compressed in memory when it is on, plain when it is off.
  void SetCompressed(TBlob* blob);

  // ---- errors: the connection's checks, raised with this record set's component
  void Check(const void* status);
  void Check(int status);
  void Check();

  // ---- tables (MyClassesFieldsRud.cpp)
  std::int32_t GetSQLObjectIndex(const String& objName) const;
  std::int32_t AddSQLObjectIfNeed(const String& name, bool isView = false);
  TMySQLFieldDesc* GetTimestampField() const;
  TDataType GetCorrectedDataType(const TMySQLFieldDesc* field) const;

  TMySQLCommand* Command() const { return static_cast<TMySQLCommand*>(FCommand.get()); }
  TOpenNextState OpenNextState() const { return FOpenNextState; }
  bool IsCanFastClose() const { return FIsCanFastClose; }

 protected:
  // ---- column description steps
  void InternalCreateFieldDescs();
  void DescribeFieldDesc(TMySQLFieldDesc* field, const TMYSQL_FIELD& f);
  std::int32_t GetFieldLengthInChars(const TMYSQL_FIELD& f, const String& name) const;
  std::int32_t ShowStatementLength(const String& name, std::int32_t length) const;
  void ConvertMYSQL_FIELDToInternalFormat(TMySQLFieldDesc* field, const TMYSQL_FIELD& f, std::int32_t length,
                                          TDataType& dataType, TDataType& subDataType);
  TDataType ConvertMySQLTypeToInternalFormat(const TMYSQL_FIELD& f, std::int32_t length, TDataType& subDataType) const;
  void AssignFieldTable(TMySQLFieldDesc* field, const String& table, const String& orgTable);
  void SizeField(TMySQLFieldDesc* field, const TMYSQL_FIELD& f);
  void FillTablesAliases();
  void ReadTableList(TParser& parser);
  void RegisterTable(const String& name, const String& alias, const String& written);
  void DescribeWithoutRows();
  bool TextHolds(std::initializer_list<int> codes) const;
  String Decode(const AnsiString& text) const;

  // ---- fetching steps
  void RefreshConnectionFacts();
  void GetDataFromRow(std::uint8_t* rec, PMYSQL_RES res, PMYSQL_ROW row, bool binary);
  // The row decoder: one step per column, chosen from the column's type and
  // its field's data type when the fetch starts, so that a value goes from
  // the packet into its slot without a second look at either.
  struct TColumnDecoder;
  void PlanDecoders();
  void DecodeValue(const TColumnDecoder& d, std::uint8_t* rec, std::string_view value, bool binary);
  void WidenAsciiValue(const TColumnDecoder& d, std::uint8_t* slot, std::string_view value);
  void GetDataFromRowPrepClient(std::uint8_t* rec);
  void BindClientResult();
  bool FetchTextRow(PMYSQL_RES res, std::uint8_t* rec);
  bool FetchPreparedRow(std::uint8_t* rec);
  void EndOfData();
  void ReadFieldValue(TMySQLFieldDesc* field, std::uint8_t* rec, std::string_view value, bool isNull, bool binary);
  void DecodeText(std::string_view value);
  void ReadStringValue(TMySQLFieldDesc* field, std::uint8_t* slot, std::string_view value);
  void ReadBytesValue(TMySQLFieldDesc* field, std::uint8_t* slot, std::string_view value);
  void ReadBlobValue(TMySQLFieldDesc* field, std::uint8_t* rec, std::string_view value);
  void ReadIntegerValue(TMySQLFieldDesc* field, std::uint8_t* slot, std::string_view value, bool binary);
  void ReadFloatValue(TMySQLFieldDesc* field, std::uint8_t* slot, std::string_view value, bool binary);
  void ReadDecimalValue(TMySQLFieldDesc* field, std::uint8_t* slot, std::string_view value, bool binary);
  // False for a value that is no date (the caller decides NULL or ZeroDate).
  bool ConvertToDateTime(TMySQLFieldDesc* field, std::string_view value, bool binary, double& result);
  void ReadDateValue(TMySQLFieldDesc* field, std::uint8_t* rec, std::string_view value, bool binary);
  void FastCloseRest(TMySQLConnection* main, TMySQLConnection* additional);
  void ReleaseAdditional(bool error);
  void NextResult();
  void ReadParamValue(TParamDesc* param, TMySQLFieldDesc* field, std::uint8_t* rec);
  TMySQLConnection* MyConnection() const { return Command()->Connection(); }

  bool FIsClient41 = true, FUseUnicode = false, FIsUtf8 = false, FOptimizedBigInt = false,
       FNullForZeroKelvarDate = false;
  std::int32_t FServerPrimaryVer = 0, FServerMinorVer = 0, FServerReleaseVer = 0;
  TMySQLAPI* FMySQLAPI = nullptr;
  std::vector<std::uint32_t> FValueLens;
  std::string FUtf8Buff;
  String FWsBuff;
  bool FCreateConnection = true;
  bool FNullForZeroDate = true;
  bool FFieldsAsString = false;
  bool FNumberFieldsAsString = false;
  bool FEnableBoolean = true;
  bool FBinaryAsString = true;
  bool FUseHandler = false;
  TOpenNextState FOpenNextState = osNotChecked;
  bool FIsCanFastClose = false;
  // Describing: facts about the statement text.
  bool FIsShow = false;
  bool FIsExplain = false;
  // Client-library prepared fetching: one bind record per column with its
  // buffer, length and null flag.
  struct TClientColumn;
  std::vector<TClientColumn> FClientColumns;
  std::vector<std::uint8_t> FFetchBnd;
  // The fields that take a column, in column order.
  std::vector<TMySQLFieldDesc*> FColumnFields;
  // One decoder per item of FColumnFields (made with it).
  std::vector<TColumnDecoder> FDecoders;
  // False: every value goes through ReadFieldValue, the decoder the fast
  // steps must agree with (tests compare the two).
  bool FFastDecode = true;
  bool FKilled = false;  // the additional connection was killed: release it as invalid
};

// ---------------------------------------------------------------- loader

inline constexpr TPropId prLock = 1024;
inline constexpr TPropId prDelayed = 1025;
inline constexpr TPropId prRowsPerQuery = 1026;
inline constexpr TPropId prDuplicateKeys = 1027;

enum _TMyDuplicateKeys : std::uint8_t { _dkNone, _dkIgnore, _dkReplace };
inline constexpr const char16_t* kMyDuplicateKeysNames[] = {u"_dkNone", u"_dkIgnore", u"_dkReplace"};
inline constexpr TEnumTypeInfo kMyDuplicateKeysType{u"_TMyDuplicateKeys", kMyDuplicateKeysNames};

// The size a statement may grow to before it is sent (the capacity FBuffer
// gets at creation), and the first capacity of a row's value list.
inline constexpr std::size_t kLoaderBufferSize = 0x28000;
inline constexpr std::size_t kLoaderRowBufferSize = 1000;

inline constexpr char16_t SLockTables[] = u"LOCK TABLES %s WRITE";
inline constexpr char16_t SUnlockTables[] = u"UNLOCK TABLES";
inline constexpr char16_t SInvalidDuplicateKeys[] = u"Invalid duplicate keys value: %d";

// Bulk loading through multi-row INSERT (or REPLACE) statements sent as text.
// Calling order: Prepare, PutColumnData for rows 1, 2, ... (columns of a row
// in any order, rows strictly in order), DoLoad, Finish; DoLoad with an
// OnPutData event runs the whole sequence.
// Invariants: FInsHeader is empty exactly while idle (putting refused);
// while prepared FBuffer is the head (its first FInsHeaderLen bytes) followed
// by the rows collected since the last send, and FValues has one slot per
// column; FLastRow is the last started row minus one (-1: none) and
// FLoadedRows (rows moved into statements) <= FLastRow + 1.
class TMySQLLoader : public TCRLoader {
 public:
  TMySQLLoader();
  void SetConnection(TCRConnection* value);
  // Boolean columns are written as integers.
  static void FillColumn(TCRLoaderColumn& column);
  // The columns of the table, described by the server (a query that returns
  // no rows); Boolean columns as integers.
  void CreateColumns() override;
  bool IsPutColumnDataAllowed() const override { return !FInsHeader.empty(); }
  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) const override;
  void Prepare();
  void Reset() override;
  // Runs putData (the OnPutData event) between Prepare and Finish when it is
  // set; without it, sends what the caller has put since Prepare.
  void DoLoad(const std::function<void(TCRLoader&)>& putData) override;
  void Finish();
  void PutColumnData(std::int32_t col, std::int32_t row, const Variant& value) override;

  // The statement collected so far, in the connection's encoding.
  const std::string& Buffer() const { return FBuffer; }

 private:
  void ClearStatement();
  void Clear();
  void Flush();
  void ExecSQL(std::string_view text);
  void CalculateRowBuffer();
  void AppendRowBufferToBuffer();
  void MoveRowToStatement(std::int32_t row);
  void AppendRowBySize();
  void SendLoad();
  void CheckInvariants() const;

  TMySQLConnection* FMyConnection = nullptr;
  String FInsHeader;
  std::size_t FInsHeaderLen = 0;
  std::string FBuffer;
  std::string FRowBuffer;
  std::vector<Variant> FValues;
  bool FLock = false;
  bool FDelayed = false;
  std::int32_t FRowsPerQuery = 0;
  _TMyDuplicateKeys FDuplicateKeys = _dkNone;
};

// ---------------------------------------------------------------- metadata

inline constexpr char16_t fmtGetTablesSQL[] =
    u"SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES "
    u"%s ORDER BY TABLE_SCHEMA, TABLE_NAME ";
inline constexpr char16_t fmtGetColumnsSQL[] =
    u"SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION POSITION, "
    u"DATA_TYPE, CHARACTER_MAXIMUM_LENGTH DATA_LENGTH, NUMERIC_PRECISION DATA_PRECISION, NUMERIC_SCALE DATA_SCALE, "
    u"(case IS_NULLABLE when 'YES' then 1 else 0 end) NULLABLE, COLUMN_DEFAULT DEFAULT_VALUE FROM "
    u"information_schema.COLUMNS %s ORDER BY TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION ";
inline constexpr char16_t fmtGetColumnsSQL56[] =
    u"SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION POSITION, "
    u"DATA_TYPE, CHARACTER_MAXIMUM_LENGTH DATA_LENGTH, IF(DATETIME_PRECISION IS NULL, NUMERIC_PRECISION, "
    u"DATETIME_PRECISION) DATA_PRECISION, NUMERIC_SCALE DATA_SCALE, (case IS_NULLABLE when 'YES' then 1 else 0 end) "
    u"NULLABLE, COLUMN_DEFAULT DEFAULT_VALUE FROM information_schema.COLUMNS %s ORDER BY TABLE_SCHEMA, TABLE_NAME, "
    u"ORDINAL_POSITION ";
inline constexpr char16_t fmtGetProceduresSQL[] =
    u"SELECT cast('' as char(1)) PROCEDURE_CATALOG, ROUTINE_SCHEMA PROCEDURE_SCHEMA, ROUTINE_NAME PROCEDURE_NAME, "
    u"ROUTINE_TYPE PROCEDURE_TYPE FROM information_schema.ROUTINES %s ORDER BY ROUTINE_SCHEMA, ROUTINE_NAME ";
inline constexpr char16_t fmtGetConstraintsSQL[] =
    u"SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, CONSTRAINT_TYPE, "
    u"cast('' as char(1)) INDEX_CATALOG, cast('' as char(1)) INDEX_OWNER, cast('' as char(1)) INDEX_NAME FROM "
    u"information_schema.table_constraints %s ORDER BY TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME";
inline constexpr char16_t fmtGetConstraintColumnsSQL[] =
    u"SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME, "
    u"ORDINAL_POSITION AS COLUMN_POSITION FROM information_schema.KEY_COLUMN_USAGE %s ORDER BY TABLE_SCHEMA, "
    u"TABLE_NAME, CONSTRAINT_NAME";

inline constexpr char16_t SRestrictionMustBeSet[] = u"%s restriction must be set";

// Metadata from the server's catalogue: information_schema queries on
// servers of version 5 and later, SHOW statements before. Every literal of a
// restriction is written by the connection's escaper; every name in a SHOW
// statement is one backtick-quoted identifier.
class TMySQLMetaData : public TCRMetaData {
 public:
  // The statement a kind sends on a server of the given version; empty when
  // nothing is sent (the answer is empty).
  String MetaDataSQL(const String& kind, const TRestrictions& restrictions, std::int32_t primaryVer,
                     std::int32_t minorVer) const;
  // A restriction's comma list: items trimmed, upper-cased, empty and
  // duplicate items dropped, sorted, each a literal, joined by ", ".
  String GetTypesForSQL(const String& types) const;
  void SetConnection(TMySQLConnection* connection) { FConnection = connection; }

 protected:
  std::unique_ptr<TMemData> GetTables(const TRestrictions& restrictions) override;
  std::unique_ptr<TMemData> GetColumns(const TRestrictions& restrictions) override;
  std::unique_ptr<TMemData> GetProcedures(const TRestrictions& restrictions) override;
  std::unique_ptr<TMemData> GetProcedureParameters(const TRestrictions& restrictions) override;
  std::unique_ptr<TMemData> GetIndexes(const TRestrictions& restrictions) override;
  std::unique_ptr<TMemData> GetIndexColumns(const TRestrictions& restrictions) override;
  std::unique_ptr<TMemData> GetConstraints(const TRestrictions& restrictions) override;
  std::unique_ptr<TMemData> GetConstraintColumns(const TRestrictions& restrictions) override;
  std::unique_ptr<TMemData> GetDatabases(const TRestrictions& restrictions) override;

 private:
  // The kind's result: its statement run and its rows copied (empty when
  // the server is not asked).
  std::unique_ptr<TMemData> Answer(const String& kind, const TRestrictions& restrictions);
  TMySQLConnection& Connection() const;
  String Literal(const String& value) const;
  String Condition(const String& column, const String& value) const;
  String ScopeConditions(const TRestrictions& r, const char16_t* schemaColumn, bool upperScope,
                         std::int32_t primaryVer) const;
  String InformationSchemaSQL(const String& kind, const TRestrictions& r, std::int32_t primaryVer,
                              std::int32_t minorVer) const;
  String ShowSQL(const String& kind, const TRestrictions& r) const;
  String SchemaOf(const TRestrictions& r) const;
  void CopyRows(const String& kind, TMemData& data, const String& sql, const TRestrictions& r);
  // One row per parameter of the routine, a function's result first.
  void CopyProcedureParameters(TMemData& data, const TRestrictions& r);
};

}  // namespace vl
