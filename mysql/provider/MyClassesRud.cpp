// TMySQLConnection, TMySQLTransaction and EMyError: the connect sequence,
// the character-set decision, the property table, transactions by plain
// statements, and the escaper every MySQL literal goes through.
#include "mysql/provider/MyClassesRud.h"
#include "mysql/provider/MyMonitorRud.h"

#include <cassert>
#include <cmath>
#include <chrono>
#include <cstdlib>

#include "mysql/protocol/MyCallRud.h"
#include "mysql/protocol/MySqlApiDirectRud.h"
#include "mysql/protocol/MySqlApiEmbeddedRud.h"
#include "platform/Calendar.h"
#include "platform/DateTimeText.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/NumberText.h"
#include "sql/MyParserRud.h"

namespace vl {

// The instant of day 100-01-01 at midnight. AppendValueToSQL writes a vtDate variant equal to it
// as the all-zero literal '0000-00-00 00:00:00' for every date and time type except
// dtSQLTimeStamp.
DateTime ZeroDate = DayAndTimeToDateTime(DateToDayNumber(100, 1, 1), 0);
// When this is set and the server's primary version is above 4, AppendValueToSQL writes booleans
// as the bit literals b'1' and b'0' instead of 1 and 0.
bool UseNewBooleanParamType = false;
// SetEmbParamsStr puts this before a --basedir value that begins with "."; left empty, such a
// value stays relative.
String CurrentProjectOutputDir;

namespace {

// Server error numbers: shutdown counts as fatal in IsFatalError, a duplicate entry is the only
// key violation, and only a parse error has a line number taken from its message.
constexpr std::int32_t ER_SERVER_SHUTDOWN = 1053;
constexpr std::int32_t ER_DUP_ENTRY = 1062;
constexpr std::int32_t ER_PARSE_ERROR = 1064;
constexpr char16_t kUtf8[] = u"utf8";
constexpr char16_t kUtf8mb4[] = u"utf8mb4";
constexpr char16_t kLocalhost[] = u"localhost";
// Connect reads this for the socket path only when the protocol is mpPipe and no socket file was
// set.
constexpr char kUnixPortVariable[] = "MYSQL_UNIX_PORT";
// SetProtocolOptions passes these numbers with MYSQL_OPT_PROTOCOL; the pipe protocol goes as
// kProtocolPipe on the direct facade and as kProtocolSocket on the others.
constexpr int kProtocolTcp = 1, kProtocolSocket = 2, kProtocolPipe = 3, kProtocolMemory = 4;

// The last run of decimal digits of a message, 0 when none or too long.
std::int32_t LastNumber(StringView message) {
  std::size_t end = message.size();
  while (end > 0 && !(message[end - 1] >= u'0' && message[end - 1] <= u'9')) --end;
  std::size_t begin = end;
  while (begin > 0 && message[begin - 1] >= u'0' && message[begin - 1] <= u'9') --begin;
  std::int64_t n = 0;
  // Every unit copied is an ASCII digit, so narrowing each to char keeps its value.
  std::string digits(message.begin() + std::ptrdiff_t(begin), message.begin() + std::ptrdiff_t(end));
  // No sign can be in the run, so the result is never negative; a run above INT32_MAX gives 0, not
  // a truncated number.
  return TryParseInt64(digits, n) && n <= INT32_MAX ? std::int32_t(n) : 0;
}

// "5.7.3-log" → 5, 7, 3: each part the leading digits of a "."-separated piece.
void DecodeVersion(StringView version, std::int32_t& primary, std::int32_t& minor, std::int32_t& release) {
  // Parts the text lacks stay 0: "8.0" gives 8, 0, 0, and an empty text gives 0, 0, 0.
  std::int32_t parts[3] = {0, 0, 0};
  std::size_t i = 0;
  for (std::int32_t& part : parts) {
    std::int64_t n = 0;
    while (i < version.size() && version[i] >= u'0' && version[i] <= u'9' && n < 100000) n = n * 10 + (version[i++] - u'0');
    part = std::int32_t(n);
    while (i < version.size() && version[i] != u'.') ++i;
    // Steps over the dot so the next part starts on its first digit.
    if (i < version.size()) ++i;
  }
  primary = parts[0];
  minor = parts[1];
  release = parts[2];
}

// With session set, the statement changes the level for the rest of the session
// (SetIsolationLevel); without it, MySQL applies it to the next transaction only
// (StartTransaction). ilIsolated is written as SERIALIZABLE, and any level outside the four throws
// before anything is sent.
String IsolationStatement(TCRIsolationLevel level, bool session) {
  const char16_t* name = nullptr;
  switch (level) {
    case ilReadCommitted: name = u"READ COMMITTED"; break;
    case ilReadUnCommitted: name = u"READ UNCOMMITTED"; break;
    case ilRepeatableRead: name = u"REPEATABLE READ"; break;
    case ilIsolated: name = u"SERIALIZABLE"; break;
    default: throw Exception(String(SUnsupportedIsolationLevel));
  }
  return String(session ? u"SET SESSION TRANSACTION ISOLATION LEVEL " : u"SET TRANSACTION ISOLATION LEVEL ") + name;
}

// An identifier in back quotes, an embedded back quote doubled.
String BackQuoted(StringView name) {
  String out = u"`";
  for (char16_t c : name) {
    // Doubling keeps the name one identifier: a`b becomes `a``b`, so a back quote inside a
    // savepoint name cannot end the identifier.
    if (c == u'`') out += c;
    out += c;
  }
  return out + u"`";
}


}  // namespace

// ---------------------------------------------------------------- EMyError

EMyError::EMyError(std::int32_t errorCode, String msg, void* component) : EDAError(errorCode, std::move(msg)) {
  FComponent = component;
  // The line number is the last run of digits in the message, as LastNumber finds it; other errors
  // do not set it here.
  if (errorCode == ER_PARSE_ERROR) FLineNumber = LastNumber(Message());
}

// True for exactly five codes: the server's shutdown error and the client's connection, host,
// gone-away and lost codes.
bool EMyError::IsFatalError() const {
  const std::int32_t c = ErrorCode();
  // The client library reports a refused TCP connection as 2002 where the
  // direct mode reports 2003: both mean no connection.
  return c == ER_SERVER_SHUTDOWN || c == CR_CONNECTION_ERROR || c == CR_CONN_HOST_ERROR || c == CR_SERVER_GONE_ERROR ||
         c == CR_SERVER_LOST;
}

// Only ER_DUP_ENTRY counts; other constraint errors are not reported as key violations.
bool EMyError::IsKeyViolation() const { return ErrorCode() == ER_DUP_ENTRY; }

// ---------------------------------------------------------------- character sets

String DetectSystemEncoding(unsigned codePage) {
  struct Entry {
    unsigned CodePage;
    const char16_t* Name;
  };
  // Several code pages share one MySQL name. Each code page occurs once, so the linear search
  // finds at most one match.
  static constexpr Entry kTable[] = {
      {437, u"cp850"},     {850, u"cp850"},     {858, u"cp850"},    {852, u"cp852"},    {866, u"cp866"},
      {874, u"tis620"},    {10021, u"tis620"},  {932, u"cp932"},    {936, u"gbk"},      {949, u"euckr"},
      {20949, u"euckr"},   {51949, u"euckr"},   {950, u"big5"},     {10002, u"big5"},   {51950, u"big5"},
      {1250, u"latin2"},   {28592, u"latin2"},  {1251, u"cp1251"},  {1252, u"latin1"},  {28591, u"latin1"},
      {1253, u"greek"},    {28597, u"greek"},   {1254, u"latin5"},  {28599, u"latin5"}, {1255, u"hebrew"},
      {28598, u"hebrew"},  {38598, u"hebrew"},  {1256, u"cp1256"},  {1257, u"cp1257"},  {10000, u"macroman"},
      {10001, u"sjis"},    {10008, u"gb2312"},  {20936, u"gb2312"}, {51936, u"gb2312"}, {10029, u"macce"},
      {20107, u"swe7"},    {20127, u"ascii"},   {20866, u"koi8r"},  {20932, u"ujis"},   {51932, u"ujis"},
      {21866, u"koi8u"},   {28603, u"latin7"},  {65001, u"utf8"}};
  for (const Entry& e : kTable)
    if (e.CodePage == codePage) return e.Name;
  // An unknown code page gives an empty name. DetectUsedCharser passes it on, and
  // TryToApplyCharset then sends no SET NAMES and counts one byte per character.
  return String();
}

// Returns the largest number of bytes one character of the set can take, matched exactly and
// case-sensitively: "utf8mb4" gives 4, "utf8" 3, "big5" 2, and any set not listed, the empty name
// included, 1.
std::uint16_t GetDBCharLength(StringView charset) {
  for (StringView n : {u"utf32", u"utf16le", u"utf16", u"utf8mb4"})
    if (charset == n) return 4;
  for (StringView n : {u"eucjpms", u"utf8", u"ujis"})
    if (charset == n) return 3;
  for (StringView n : {u"cp932", u"ucs2", u"gbk", u"gb2312", u"euckr", u"sjis", u"big5"})
    if (charset == n) return 2;
  return 1;
}

// Only ASCII letters, digits and underscores pass, and an empty name fails; TryToApplyCharset
// checks this before formatting the name into SET NAMES.
bool IsSafeCharsetName(StringView name) {
  if (name.empty()) return false;
  for (char16_t c : name)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'))
      return false;
  return true;
}

// These multibyte sets, matched case-insensitively, have characters whose second byte can equal
// the backslash byte, so a backslash escape could be read as part of a character. SetOptions and
// TryToApplyCharset refuse them unless FUseUnicode is set.
bool IsBackslashTrailCharset(StringView name) {
  for (StringView n : {u"gbk", u"gb18030", u"big5", u"sjis", u"cp932"})
    if (SameText(name, n)) return true;
  return false;
}

// ---------------------------------------------------------------- connection

TMySQLConnection::TMySQLConnection() : FMySQLAPI(&MyAPIDirect()) { CreateInternalTransaction(); }

// Errors from Disconnect are swallowed so destruction always reaches MonitorDestroyed.
TMySQLConnection::~TMySQLConnection() {
  try {
    Disconnect();
  } catch (...) {
  }
  MonitorDestroyed(*this);
}

TSQLInfo* TMySQLConnection::CreateSQLInfo() { return new TMySQLInfo(); }
// Each class getter returns a factory that builds the MySQL type and hands it back as its base
// type.
TCRCommandClass TMySQLConnection::GetCommandClass() const { return &NewOf<TMySQLCommand, TCRCommand>; }
TCRRecordSetClass TMySQLConnection::GetRecordSetClass() const { return &NewOf<TMySQLRecordSet, TCRRecordSet>; }
TCRTransactionClass TMySQLConnection::GetTransactionClass() const { return &NewOf<TMySQLTransaction, TCRTransaction>; }
TCRLoaderClass TMySQLConnection::GetLoaderClass() const { return &NewOf<TMySQLLoader, TCRLoader>; }
TCRMetaDataClass TMySQLConnection::GetMetaDataClass() const { return &NewOf<TMySQLMetaData, TCRMetaData>; }

// These compare the facade in use with the objects MyAPIDirect and MyAPIEmbedded return, so they
// can differ from FDirect and FEmbedded until SetMySQLAPI runs again.
bool TMySQLConnection::IsDirect() const { return FMySQLAPI == &MyAPIDirect(); }
bool TMySQLConnection::IsEmbedded() const { return FMySQLAPI == &MyAPIEmbedded(); }

// The library of the client-library and embedded facades is loaded by
// Connect (CheckMySQLLib), so choosing a mode never fails.
void TMySQLConnection::SetMySQLAPI() {
  // FEmbedded wins over FDirect; with neither set, the client-library facade is used.
  if (FEmbedded)
    FMySQLAPI = &MyAPIEmbedded();
  else if (FDirect)
    FMySQLAPI = &MyAPIDirect();
  else
    FMySQLAPI = &MyAPIClient();
}

// True for the direct facade and the 4.1.0 and 4.1.1 client structures. It decides the
// multi-statement flag in ClientFlags and whether SetProtocolOptions can use MYSQL_OPT_PROTOCOL.
bool TMySQLConnection::IsClient41() const {
  const TClientStructVer v = FMySQLAPI->ClientStructVer();
  return v == cvDirect || v == cv410 || v == cv411;
}

bool TMySQLConnection::IsServer41() const {
  // 4.1 and 5.0 give true, 4.0 gives false, and the zero version held before login gives false.
  return FServerPrimaryVer > 4 || (FServerPrimaryVer == 4 && FServerMinorVer > 0);
}

std::uint32_t TMySQLConnection::GetThreadId() { return FMySQLAPI->mysql_thread_id(FMySQL); }

void TMySQLConnection::CheckMySQLLib() {
  // The embedded facade keeps one shared list: it is cleared and refilled with this connection's
  // parameters, as ANSI text, before the library is checked.
  if (IsEmbedded()) {
    std::vector<std::string>& params = MyAPIEmbedded().Params();
    params.clear();
    for (const String& line : FEmbParams) params.push_back(StringToAnsi(line));
  }
  FMySQLAPI->CheckMySQLLib();
}

String TMySQLConnection::DetectUsedCharser() const {
  // FUseUnicode wins: it gives utf8mb4 only when FCharset is exactly "utf8mb4" (SetProp lowercases
  // it) and utf8 for any other value. Without Unicode the chosen FCharset is used, and with none
  // the set of the ANSI code page, which may be empty.
  if (FUseUnicode) return FCharset == kUtf8mb4 ? String(kUtf8mb4) : String(kUtf8);
  if (!FCharset.empty()) return FCharset;
  return DetectSystemEncoding(AnsiCodePage());
}

void TMySQLConnection::SetProtocolOptions() {
  switch (FProtocol) {
    // The default protocol sets nothing, leaving the choice to the library.
    case mpDefault: return;
    case mpSSL:
    case mpSSLHttp: {
      // The lambda takes the string by value, so FSSLOptions keeps its backslashes. In the call,
      // the empty fourth argument is the CA path and the fifth is the cipher list.
      auto slashes = [](String s) {
        for (char16_t& c : s)
          if (c == u'\\') c = u'/';
        return s;
      };
      Check(FMySQLAPI->mysql_ssl_set(FMySQL, slashes(FSSLOptions.Key), slashes(FSSLOptions.Cert),
                                     slashes(FSSLOptions.CA), String(), FSSLOptions.Cipher),
            FComponent);
      return;
    }
    case mpHttp:
      // The HTTP tunnel exists only on the direct facade; the other facades throw SWrongProtocol.
      if (!IsDirect()) throw Exception(String(SWrongProtocol));
      return;
    case mpTCP:
    case mpPipe:
    case mpMemory: break;
  }
  // Other client structures have only the named-pipe switch, so for them mpTCP and mpMemory set
  // nothing.
  if (IsClient41()) {
    // The server's socket file stands in for a named pipe; the client
    // library numbers it MYSQL_PROTOCOL_SOCKET.
    const int pipe = IsDirect() ? kProtocolPipe : kProtocolSocket;
    const int code = FProtocol == mpTCP ? kProtocolTcp : FProtocol == mpPipe ? pipe : kProtocolMemory;
    Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_PROTOCOL, code), FComponent);
    const std::size_t comma = FServer.find(u',');
    // The shared-memory base name is whatever follows the first comma of FServer: "host,base"
    // gives host "host" in Connect and base "base" here.
    if (FProtocol == mpMemory && comma != String::npos)
      Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_SHARED_MEMORY_BASE_NAME, FServer.substr(comma + 1)), FComponent);
  } else if (FProtocol == mpPipe) {
    Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_NAMED_PIPE, 0), FComponent);
  }
}

// Step 5 of Connect: the options before login.
void TMySQLConnection::SetOptions() {
  // Runs after mysql_init and before mysql_real_connect; the timeout goes first so it holds for
  // the login itself.
  Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_CONNECT_TIMEOUT, FConnectionTimeout), FComponent);
  FUsedCharset = DetectUsedCharser();
  FIsUtf8 = FUsedCharset == kUtf8 || FUsedCharset == kUtf8mb4;
  // An unsafe set is refused before login, so no connection is made with it.
  if (!FUseUnicode && IsBackslashTrailCharset(FUsedCharset)) throw Exception(SUnsafeCharset, {FUsedCharset});
  // Only a UTF-8 set is named at login; TryToApplyCharset sends any other set after login as SET
  // NAMES.
  if (FIsUtf8) Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_SET_CHARSET_NAME, FUsedCharset), FComponent);
  // TLS on the direct facade needs an I/O handler and is off for the plain HTTP tunnel; mpSSLHttp
  // keeps both TLS and HTTP.
  FSSLOptions.Enabled = FIOHandler != nullptr && FProtocol != mpHttp;
  FHttpOptions.Enabled = FProtocol == mpHttp || FProtocol == mpSSLHttp;
  if (IsDirect()) SetDirectOptions();
  SetProtocolOptions();
}

// The I/O handler, the HTTP tunnel and the TLS settings go to the session of
// the direct facade; the other modes take TLS files through mysql_ssl_set.
void TMySQLConnection::SetDirectOptions() {
  // The settings are copied into FVioHttpOptions and FVioSSLOptions, which are members of the
  // connection, so the pointers given to SetOptions stay valid after this call. A later change to
  // FHttpOptions or FSSLOptions reaches the session only at the next Connect.
  TMySQLAPIDirect& direct = MyAPIDirect();
  FVioHttpOptions.FEnabled = FHttpOptions.Enabled;
  FVioHttpOptions.FUrl = FHttpOptions.Url;
  FVioHttpOptions.FUsername = FHttpOptions.Username;
  FVioHttpOptions.FPassword = FHttpOptions.Password;
  FVioHttpOptions.FTrustServerCertificate = FHttpOptions.TrustServerCertificate;
  // FProxyOptions is dereferenced without a check, so it must point to an object.
  TProxyOptions& proxy = *FVioHttpOptions.FProxyOptions;
  proxy.FHostname = FHttpOptions.ProxyHostname;
  proxy.FPort = FHttpOptions.ProxyPort;
  proxy.FUsername = FHttpOptions.ProxyUsername;
  proxy.FPassword = FHttpOptions.ProxyPassword;
  FVioSSLOptions.FEnabled = FSSLOptions.Enabled;
  FVioSSLOptions.FCA = FSSLOptions.CA;
  FVioSSLOptions.FCert = FSSLOptions.Cert;
  FVioSSLOptions.FKey = FSSLOptions.Key;
  FVioSSLOptions.FCipher = FSSLOptions.Cipher;
  FVioSSLOptions.FIgnoreServerCertificateValidity = FSSLOptions.IgnoreServerCertificateValidity;
  FVioSSLOptions.FIgnoreServerCertificateConstraints = FSSLOptions.IgnoreServerCertificateConstraints;
  FVioSSLOptions.FTrustServerCertificate = FSSLOptions.TrustServerCertificate;
  // A null FIOHandler is passed on as null.
  direct.SetIOHandler(FMySQL, static_cast<TCRIOHandler*>(FIOHandler));
  direct.SetOptions(FMySQL, &FVioHttpOptions, &FVioSSLOptions);
  direct.SetIPVersion(FMySQL, FIPVersion);
  direct.SetAuthOptions(FMySQL, FServerPublicKeyFile, FGetServerPublicKey, FEnableClearTextPlugin);
}

std::uint32_t TMySQLConnection::ClientFlags() const {
  // CLIENT_FOUND_ROWS makes affected-row counts include rows that matched but were left unchanged.
  // For example, a 4.1 client with FCompress gets FOUND_ROWS, MULTI_STATEMENTS and COMPRESS, and
  // FInteractive adds INTERACTIVE.
  std::uint32_t flags = CLIENT_FOUND_ROWS;
  if (IsClient41()) flags |= CLIENT_MULTI_STATEMENTS;
  if (FCompress) flags |= CLIENT_COMPRESS;
  if (FInteractive) flags |= CLIENT_INTERACTIVE;
  return flags;
}

void TMySQLConnection::Connect(const String&) {
  // The argument is not used. An open connection returns at once without checking that the session
  // is alive.
  if (FConnected) return;
  TMyMonitorTrace trace(*this, toConnect);
  try {
    // The version text and the primary and minor numbers are cleared first, so a failed attempt
    // keeps none of an earlier server's.
    FServerVer.clear();
    FServerPrimaryVer = FServerMinorVer = 0;
    // A handle still held is dropped first; Disconnect closes it only when this connection owns
    // it.
    if (FMySQL != nullptr) Disconnect();
    SetMySQLAPI();
    // The facade is chosen and its library loaded before mysql_init, since the handle must come
    // from the facade that will use it.
    CheckMySQLLib();
    FMySQL = FMySQLAPI->mysql_init(nullptr);
    // A null handle leaves FMySQL null, so MySQLError throws CR_SERVER_GONE_ERROR without calling
    // the error handler.
    Check(static_cast<const void*>(FMySQL), FComponent);
    FNativeConnection = true;  // this handle is ours to close, also after a failed login
    SetOptions();
    const std::size_t comma = FServer.find(u',');
    // The host is the text before the first comma, or the whole of FServer when there is none; an
    // empty host becomes localhost.
    String host = FServer.substr(0, comma);
    if (host.empty()) host = kLocalhost;
    // The facade converts the login texts: UTF-8 on a UTF-8 connection.
    String socket = FSocketFile;
    if (socket.empty() && FProtocol == mpPipe)
      if (const char* env = std::getenv(kUnixPortVariable)) socket = Utf8ToString(env);
    Check(static_cast<const void*>(FMySQLAPI->mysql_real_connect(FMySQL, host, FUsername, FPassword, FDatabase,
                                                                   std::uint32_t(FPort), socket, ClientFlags())),
          FComponent);
    FConnected = true;
    FNativeConnection = true;
    FIsValid = true;
    // This is a raw tick count of the steady clock in that clock's unit, useful for differences
    // only and not a wall time.
    FConnectionTime = std::int64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    FServerVer = FMySQLAPI->mysql_get_server_info(FMySQL);
    DecodeVersion(FServerVer, FServerPrimaryVer, FServerMinorVer, FServerReleaseVer);
    // Session settings run inside the try, so a refused character set or isolation level also
    // disconnects and rethrows.
    ApplySessionSettings(true);
  } catch (const EFailOver&) {
    // A failover is rethrown as is, with no failed trace and no disconnect.
    throw;
  } catch (...) {
    trace.Failed();
    try {
      Disconnect();
    } catch (...) {
    }
    // Any other error closes the half-made handle (FNativeConnection is already true) and is
    // rethrown unchanged.
    throw;
  }
  trace.Done();
}

void TMySQLConnection::ApplySessionSettings(bool afterLogin) {
  // The character set goes first so the statements that follow run under it; the isolation level
  // is sent only when it is not ilReadCommitted.
  TryToApplyCharset(afterLogin);
  CheckNoBackslashEscapesMode();
  if (FIsolationLevel != ilReadCommitted) SetIsolationLevel(FIsolationLevel);
}

void TMySQLConnection::ResetSession() {
  // A reset that returns 0 keeps the handle. A failed reset, a missing handle, an empty FDatabase,
  // or any Exception from reselecting the database or reapplying the settings falls through to a
  // full reconnect.
  if (FMySQL != nullptr && FMySQLAPI->_mysql_reset_connection(FMySQL) == 0) {
    try {
      // The reset keeps the current database: the one the session began with
      // is chosen again; a session that began with none is begun anew. The
      // character set goes back to the one of the login, as after a login.
      if (!FDatabase.empty()) {
        Check(FMySQLAPI->mysql_select_db(FMySQL, FDatabase), FComponent);
        ApplySessionSettings(true);
        return;
      }
    } catch (const Exception&) {
    }
  }
  Disconnect();
  Connect(String());
}

void TMySQLConnection::TryToApplyCharset(bool afterLogin) {
  // A server before 4.1 gets no character-set statement at all: Unicode is switched off and every
  // character counts as one byte.
  if (!IsServer41()) {
    FUseUnicode = false;
    FIsUtf8 = false;
    FDBCharLength = 1;
    return;
  }
  const String used = DetectUsedCharser();
  if (!FUseUnicode && IsBackslashTrailCharset(used)) throw Exception(SUnsafeCharset, {used});
  // An empty name (from an unknown code page) sends nothing and is stored as the used set.
  if (!used.empty()) {
    // The text is sent on a connection that allows several statements.
    if (!IsSafeCharsetName(used)) throw Exception(SInvalidCharsetName, {used});
    // After login the statement is skipped when the facade reports that the login already chose
    // this set, as SetOptions arranges for the UTF-8 sets. Otherwise SET NAMES is sent, for
    // example for latin1.
    if (!afterLogin || !LoginChoseCharset(used)) ExecCommand(Format(SSetNames, {used}));
  }
  // The fields change only after the statement succeeds, so a throw leaves FUsedCharset, FIsUtf8
  // and FDBCharLength as they were.
  FUsedCharset = used;
  FIsUtf8 = FUsedCharset == kUtf8 || FUsedCharset == kUtf8mb4;
  FDBCharLength = GetDBCharLength(FUsedCharset);
}

// The facade names the character set its login asked for; one it cannot
// name is not taken for granted.
bool TMySQLConnection::LoginChoseCharset(const String& charset) const {
  // The comparison ignores case. An Exception from the facade gives false, so TryToApplyCharset
  // sends SET NAMES.
  try {
    return SameText(FMySQLAPI->mysql_character_set_name(FMySQL), charset);
  } catch (const Exception&) {
    return false;
  }
}

// A refused character set leaves the connection as it was.
void TMySQLConnection::ReapplyCharset(const std::function<void()>& undo) {
  try {
    TryToApplyCharset();
  } catch (...) {
    // undo runs for any exception, restoring the property the caller had just changed, and the
    // exception is then rethrown.
    undo();
    throw;
  }
}

void TMySQLConnection::RefreshBackslashMode(bool canQuery) {
  // Returns at once when there is no handle or while ReadSqlMode runs, so the command ReadSqlMode
  // executes cannot start a second read.
  if (FMySQL == nullptr || FReadingSqlMode) return;
  try {
    // A clear NO_BACKSLASH_ESCAPES status flag means backslashes act as escapes.
    FNeedBackslashes = (FMySQLAPI->_mysql_server_status(FMySQL) & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
    FBackslashModeStale = false;
  } catch (const EAbstractError&) {
    // The facade cannot tell (the embedded server's library): the session's
    // mode is asked for once no result is streaming.
    FBackslashModeStale = true;
    // Only EAbstractError is taken as "cannot tell"; any other error from the facade propagates.
    if (canQuery) ReadSqlMode();
  }
}

void TMySQLConnection::CheckNoBackslashEscapesMode() {
  // Backslashes are assumed first, so an unreadable status still escapes them. Reading sql_mode,
  // when FCheckBackslashes asks for it or a stale status needs it, overrides the status.
  FNeedBackslashes = true;
  RefreshBackslashMode(false);
  if (FCheckBackslashes || FBackslashModeStale) ReadSqlMode();
}

void TMySQLConnection::ReadSqlMode() {
  // The guard sets FReadingSqlMode for the whole read and clears it in its destructor, also when
  // Execute throws.
  struct TGuard {
    bool& Flag;
    explicit TGuard(bool& f) : Flag(f) { Flag = true; }
    ~TGuard() { Flag = false; }
  } guard(FReadingSqlMode);
  TMySQLCommand command;
  command.SetConnection(this);
  command.SetSQL(SSelectSqlMode);
  command.FRequestResultset = true;
  command.Execute();
  if (PMYSQL_RES res = command.SQLResult()) {
    // A missing row or a NULL value leaves FNeedBackslashes as it was.
    if (PMYSQL_ROW row = FMySQLAPI->mysql_fetch_row(res); row && !FMySQLAPI->_mysql_fetch_value_is_null(row, 0)) {
      const String mode = UpperCase(DecodeSQL(FMySQLAPI->_mysql_fetch_value_str(row, 0)));
      // The mode list is upper-cased and searched for SNoBackslashEscapes. Finding it means quotes
      // are doubled instead of backslash-escaped.
      FNeedBackslashes = mode.find(SNoBackslashEscapes) == String::npos;
    }
  }
  command.Close();
  // Reached only when Execute did not throw; an exception leaves the stale flag as it was.
  FBackslashModeStale = false;
}

void TMySQLConnection::Disconnect() {
  std::optional<TMyMonitorTrace> trace;
  // A trace is made only for an open connection, so repeated calls on a closed one record nothing.
  if (FConnected) trace.emplace(*this, toDisconnect);
  // A handle shared by AssignConnect (FNativeConnection false) is dropped without closing; its
  // owner closes it.
  if (FMySQL != nullptr && FNativeConnection) FMySQLAPI->mysql_close(FMySQL);
  FMySQL = nullptr;
  FConnected = false;
  if (trace) trace->Done();
}

void TMySQLConnection::Ping() {
  // The connection timeout is given to the handle before the ping. A failed ping is raised through
  // MySQLError and the error handler.
  FMySQLAPI->SetTimeout(FMySQL, FConnectionTimeout);
  Check(FMySQLAPI->mysql_ping(FMySQL), FComponent);
}

bool TMySQLConnection::CheckIsValid() {
  // A null handle gives false without a ping; otherwise both pings must return 0.
  FIsValid = FMySQL != nullptr && FMySQLAPI->mysql_ping(FMySQL) == 0 && FMySQLAPI->mysql_ping(FMySQL) == 0;
  return FIsValid;
}

void TMySQLConnection::DoError(Exception& e, bool& fail) {
  // Without FAdditional the base handler runs. With it, only FOnError is called, and when there is
  // none, fail stays as the caller set it.
  if (!FAdditional) {
    TCRConnection::DoError(e, fail);
    return;
  }
  if (!FOnError) return;
  bool reconnect = false, reexecute = false;
  TConnLostCause cause = clUnknown;
  // The handler's reconnect and reexecute answers are discarded; the caller reads back only fail.
  FOnError(e, fail, reconnect, reexecute, 0, cause);
}

void TMySQLConnection::Assign(const TCRConnection& source) {
  // Only a MySQL source adds the fields below. The handle, the server version and the backslash
  // mode are not copied; AssignConnect adds those.
  TCRConnection::Assign(source);
  const auto* s = dynamic_cast<const TMySQLConnection*>(&source);
  if (s == nullptr) return;
  FConnectionTimeout = s->FConnectionTimeout;
  FDatabase = s->FDatabase;
  FPort = s->FPort;
  FCompress = s->FCompress;
  FUseUnicode = s->FUseUnicode;
  FCharset = s->FCharset;
  FUsedCharset = s->FUsedCharset;
  FIsUtf8 = s->FIsUtf8;
  FProtocol = s->FProtocol;
  FMySQLAPI = s->FMySQLAPI;
  FDirect = s->FDirect;
  FIPVersion = s->FIPVersion;
  FEmbedded = s->FEmbedded;
  FEmbParams = s->FEmbParams;
  FOptimizedBigInt = s->FOptimizedBigInt;
  FNullForZeroKelvarDate = s->FNullForZeroKelvarDate;
  FCheckPrecision = s->FCheckPrecision;
  FInteractive = s->FInteractive;
  FSocketFile = s->FSocketFile;
  FServerPublicKeyFile = s->FServerPublicKeyFile;
  FGetServerPublicKey = s->FGetServerPublicKey;
  FEnableClearTextPlugin = s->FEnableClearTextPlugin;
}

void TMySQLConnection::AssignConnect(TCRConnection* source) {
  // Sharing with itself would drop its own handle, so it returns first.
  if (source == this) return;
  Disconnect();
  auto* s = dynamic_cast<TMySQLConnection*>(source);
  // A source of another kind leaves this connection disconnected.
  if (s == nullptr) return;
  Assign(*s);
  // The handle is shared, not owned: FNativeConnection false keeps Disconnect here from closing
  // it, and the source still closes it.
  FMySQL = s->FMySQL;
  FServerVer = s->FServerVer;
  FServerPrimaryVer = s->FServerPrimaryVer;
  FServerMinorVer = s->FServerMinorVer;
  FServerReleaseVer = s->FServerReleaseVer;
  FNeedBackslashes = s->FNeedBackslashes;
  FDBCharLength = s->FDBCharLength;
  GetInternalTransaction()->AssignConnect(s->GetInternalTransaction());
  FConnected = FMySQL != nullptr;
  FNativeConnection = false;
}

void TMySQLConnection::InitCommandProp(TCRCommand* command) {
  TCRConnection::InitCommandProp(command);
  // A new command starts with the connection timeout as its command timeout, overriding whatever
  // the base set.
  command->SetProp(prCommandTimeout, Variant(FConnectionTimeout));
}

void TMySQLConnection::SetIsolationLevel(TCRIsolationLevel value) {
  // The statement runs first, so a refused level throws before the base stores it. Without a
  // connection the level is only stored, and ApplySessionSettings sends it at Connect unless it is
  // ilReadCommitted.
  if (FConnected) ExecCommand(IsolationStatement(value, true));
  TCRConnection::SetIsolationLevel(value);
}

String TMySQLConnection::GetServerVersion() const {
  // Only the numbers are returned: "5.7.3-log" gives "5.7.3", while GetServerVersionFull keeps the
  // suffix.
  return IntToStr(FServerPrimaryVer) + u"." + IntToStr(FServerMinorVer) + u"." + IntToStr(FServerReleaseVer);
}

String TMySQLConnection::GetServerVersionFull() const { return FServerVer; }

String TMySQLConnection::GetClientVersion() const {
  // The library is loaded only to read the version, and it is freed again only when this call
  // loaded it.
  const bool loaded = FMySQLAPI->LoadedMySQLLib();
  if (!loaded) FMySQLAPI->CheckMySQLLib();  // the library only: the embedded server stays down
  String version = FMySQLAPI->ClientVer();
  if (!loaded) FMySQLAPI->FreeMySQLLib();
  return version;
}

// The name is kept only once the server took it: a refused name leaves the
// connection on its current database.
void TMySQLConnection::SetDatabase(const String& value) {
  if (value == FDatabase) return;
  // An empty name on an open connection is only stored; the session stays on its current database.
  if (FConnected && !value.empty()) Check(FMySQLAPI->mysql_select_db(FMySQL, value), FComponent);
  FDatabase = value;
}

void TMySQLConnection::SetEmbParamsStr(const String& text) {
  // Lines are split at CR or LF; the empty piece between CR and LF and any blank lines are
  // dropped.
  FEmbParams.clear();
  const String trimmed = Trim(text);
  std::size_t start = 0;
  while (start < trimmed.size()) {
    std::size_t end = trimmed.find_first_of(u"\r\n", start);
    if (end == String::npos) end = trimmed.size();
    if (end > start) FEmbParams.push_back(trimmed.substr(start, end - start));
    start = end + 1;
  }
  // Only the six folder parameters are rewritten, matched case-insensitively on the trimmed name;
  // other lines stay as typed.
  for (String& line : FEmbParams) {
    const std::size_t eq = line.find(u'=');
    if (eq == String::npos) continue;
    const String name = Trim(StringView(line).substr(0, eq));
    String value = line.substr(eq + 1);
    bool dir = false;
    for (StringView n : {u"--basedir", u"--datadir", u"--character-sets-dir", u"--tmpdir", u"--log-bin",
                         u"--log-bin-index"})
      dir = dir || SameText(name, n);
    if (!dir) continue;
    // A leading backslash makes a folder relative to the server's base;
    // a leading "/" is a full path on this system and stays.
    if (!value.empty() && value[0] == u'\\') value.erase(0, 1);
    // For example, CurrentProjectOutputDir "out" and "--basedir=.\srv" give "out\.\srv", which
    // becomes "out/./srv" once the slashes are turned.
    if (SameText(name, u"--basedir") && !value.empty() && value[0] == u'.' && !CurrentProjectOutputDir.empty())
      value = CurrentProjectOutputDir + u"\\" + value;
    for (char16_t& c : value)
      if (c == u'\\') c = u'/';
    // The name part is kept as typed, spaces included; only the value is replaced.
    line = line.substr(0, eq + 1) + value;
  }
}

bool TMySQLConnection::SetProp(TPropId prop, const Variant& value) {
  // Each handled property returns true, and others go to the base. Port, compression, protocol,
  // socket file and the authentication options take effect at the next Connect.
  switch (prop) {
    case prConnectionTimeout:
      FConnectionTimeout = value.AsInteger();
      // An open handle gets the new timeout at once.
      if (FMySQL != nullptr) FMySQLAPI->SetTimeout(FMySQL, FConnectionTimeout);
      return true;
    case prDatabase: SetDatabase(value.AsString()); return true;
    case prPort: FPort = value.AsInteger(); return true;
    case prIPVersion: FIPVersion = static_cast<TIPVersion>(value.AsInteger()); return true;
    case prUseUnicode:
      if (value.AsBoolean() != FUseUnicode) {
        FUseUnicode = value.AsBoolean();
        // On an open connection the set is applied now; if that throws, undo flips FUseUnicode
        // back.
        if (FConnected) ReapplyCharset([&] { FUseUnicode = !FUseUnicode; });
      }
      return true;
    case prCompress: FCompress = value.AsBoolean(); return true;
    case prCharset: {
      // The name is lowercased so that "UTF8MB4" matches utf8mb4 in DetectUsedCharser.
      const String charset = LowerCase(value.AsString());
      if (charset != FCharset) {
        const String previous = FCharset;
        FCharset = charset;
        // With Unicode on, the set is not reapplied now, though it still decides between utf8 and
        // utf8mb4 the next time the set is applied. previous is captured by reference and lives
        // until ReapplyCharset returns.
        if (FConnected && !FUseUnicode) ReapplyCharset([&] { FCharset = previous; });
      }
      return true;
    }
    case prProtocol: FProtocol = static_cast<TMyProtocol>(value.AsInteger()); return true;
    case prEmbParams: SetEmbParamsStr(value.AsString()); return true;
    // A handle belongs to the facade that made it: an open connection takes
    // the new mode at its next Connect.
    case prEmbedded:
      FEmbedded = value.AsBoolean();
      if (FMySQL == nullptr) SetMySQLAPI();
      return true;
    case prDirect:
      FDirect = value.AsBoolean();
      if (FMySQL == nullptr) SetMySQLAPI();
      return true;
    case prCheckPrecision: FCheckPrecision = value.AsBoolean(); return true;
    case prOptimizedBigInt: FOptimizedBigInt = value.AsBoolean(); return true;
    case prCheckBackslashes:
      // The mode is read again only when the value changes on an open connection.
      if (value.AsBoolean() != FCheckBackslashes) {
        FCheckBackslashes = value.AsBoolean();
        if (FConnected) CheckNoBackslashEscapesMode();
      }
      return true;
    case prNullForZeroKelvarDate: FNullForZeroKelvarDate = value.AsBoolean(); return true;
    case prInteractive: FInteractive = value.AsBoolean(); return true;
    case prSocketFile: FSocketFile = value.AsString(); return true;
    case prServerPublicKeyFile: FServerPublicKeyFile = value.AsString(); return true;
    case prGetServerPublicKey: FGetServerPublicKey = value.AsBoolean(); return true;
    case prEnableClearTextPlugin: FEnableClearTextPlugin = value.AsBoolean(); return true;
    default: return TCRConnection::SetProp(prop, value);
  }
}

bool TMySQLConnection::GetProp(TPropId prop, Variant& value) {
  switch (prop) {
    case prConnectionTimeout: value = FConnectionTimeout; return true;
    case prDatabase: value = FDatabase; return true;
    case prPort: value = FPort; return true;
    // Read from the facade at each call; it is not stored on the connection.
    case prLastInsertId: value = FMySQLAPI->mysql_insert_id(FMySQL); return true;
    case prIPVersion: value = std::int32_t(FIPVersion); return true;
    case prUseUnicode: value = FUseUnicode; return true;
    case prCompress: value = FCompress; return true;
    // Returns the requested set, not FUsedCharset, so it is empty while the code page decides.
    case prCharset: value = FCharset; return true;
    case prProtocol: value = std::int32_t(FProtocol); return true;
    case prEmbedded: value = FEmbedded; return true;
    case prDirect: value = FDirect; return true;
    case prCheckBackslashes: value = FCheckBackslashes; return true;
    case prNeedBackslashes: value = FNeedBackslashes; return true;
    case prInteractive: value = FInteractive; return true;
    case prSocketFile: value = FSocketFile; return true;
    case prOptimizedBigInt: value = FOptimizedBigInt; return true;
    case prNullForZeroKelvarDate: value = FNullForZeroKelvarDate; return true;
    case prEmbParams: {
      // One line per parameter, as they are passed to the embedded server.
      String text;
      // Lines "a" and "b" give "a\r\nb", which SetEmbParamsStr splits back into the same two
      // lines.
      for (const String& line : FEmbParams) text += (text.empty() ? u"" : u"\r\n") + line;
      value = text;
      return true;
    }
    default: return TCRConnection::GetProp(prop, value);
  }
}

// ---------------------------------------------------------------- errors

void TMySQLConnection::Check(const void* status, void* component) {
  // For pointer results, null means failure.
  if (status == nullptr) MySQLError(component);
}

void TMySQLConnection::Check(int status, void* component) {
  // For integer results, nonzero means failure.
  if (status != 0) MySQLError(component);
}

void TMySQLConnection::Check(void* component) {
  // With no status to test, the handle's error number decides, and without a handle nothing is
  // raised.
  if (FMySQL != nullptr && FMySQLAPI->mysql_errno(FMySQL) != 0) MySQLError(component);
}

void TMySQLConnection::CheckStmt(PMYSQL_STMT stmt, int status, void* component) {
  // Statement errors come from the statement handle, not the connection.
  if (status != 0) MySQLStmtError(stmt, component);
}

namespace {
[[noreturn]] void RaiseThroughHandler(TMySQLConnection& connection, EMyError error) {
  // Throwing and catching gives MonitorError and the handler a live exception object. A handler
  // that keeps fail true rethrows the original EMyError; one that clears it ends in EMyAbort.
  try {
    throw error;
  } catch (EMyError& e) {
    MonitorError(connection, e);
    bool fail = true;
    connection.DoError(e, fail);
    if (fail) throw;
  }
  throw EMyAbort(String(SAbortedByHandler));
}
}  // namespace

// The facade hands the message over already decoded (UTF-8 for a server
// error on a UTF-8 connection, the code page otherwise).
void TMySQLConnection::MySQLError(void* component) {
  // Without a handle there is no error to read, so CR_SERVER_GONE_ERROR is thrown after
  // monitoring, without the error handler.
  if (FMySQL == nullptr) {
    EMyError gone(CR_SERVER_GONE_ERROR, GetError(CR_SERVER_GONE_ERROR), component);
    MonitorError(*this, gone);
    throw gone;
  }
  RaiseThroughHandler(*this, EMyError(std::int32_t(FMySQLAPI->mysql_errno(FMySQL)), FMySQLAPI->mysql_error(FMySQL),
                                      component));
}

void TMySQLConnection::MySQLStmtError(PMYSQL_STMT stmt, void* component) {
  RaiseThroughHandler(*this, EMyError(std::int32_t(FMySQLAPI->mysql_stmt_errno(stmt)),
                                      FMySQLAPI->mysql_stmt_error(stmt), component));
}

// ---------------------------------------------------------------- escaper

std::string TMySQLConnection::EncodeSQL(StringView text) const {
  // The text is encoded as UTF-8 on a UTF-8 connection and as ANSI otherwise; DecodeSQL reverses
  // it.
  std::string out;
  AppendSQL(out, text);
  return out;
}

void TMySQLConnection::AppendSQL(std::string& sql, StringView text) const {
  if (FIsUtf8)
    AppendStringAsUtf8(sql, text);
  else
    AppendStringAsAnsi(sql, text);
}

String TMySQLConnection::DecodeSQL(std::string_view text) const {
  return FIsUtf8 ? Utf8ToString(text) : AnsiToString(text);
}

namespace {

// The escape of one code unit with backslashes, nullptr when it stands as is.
const char* BackslashEscape(char32_t c) {
  // Seven characters have a backslash form; every other character returns nullptr.
  switch (c) {
    case 0: return "\\0";
    case u'\n': return "\\n";
    case u'\r': return "\\r";
    case 26: return "\\Z";
    case u'"': return "\\\"";
    case u'\'': return "\\'";
    case u'\\': return "\\\\";
    default: return nullptr;
  }
}

// The escape of a character, nullptr when it stands as is.
const char* EscapeOf(char32_t c, bool backslashes) {
  // Without backslash escapes only the single quote is doubled: O'Brien gives 'O''Brien' without
  // them and 'O\'Brien' with them. A double quote or a backslash then stands as is.
  return backslashes ? BackslashEscape(c) : (c == u'\'' ? "''" : nullptr);
}

// Runs of characters that stand as is go out whole, through `append`;
// each escape between them as its text. Text is scanned as code units (or
// bytes): every character with an escape is ASCII.
template <typename CharT, typename Append>
void AppendEscaped(std::string& out, std::basic_string_view<CharT> value, bool backslashes, Append append) {
  // Trace for a'b with backslashes: the quote at index 1 sends the run "a", then \', and run moves
  // to 2; the tail "b" and the closing quote follow, giving 'a\'b'. Empty text gives ''.
  out += '\'';
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The cast to unsigned keeps bytes above 127 positive, so they match no escape.
    const char* esc = EscapeOf(static_cast<std::make_unsigned_t<CharT>>(value[i]), backslashes);
    if (esc == nullptr) continue;
    append(value.substr(run, i - run));
    out += esc;
    run = i + 1;
  }
  append(value.substr(run));
  out += '\'';
}

}  // namespace

void TMySQLConnection::AppendQuotedStr(std::string& sql, std::string_view value) const {
  AppendEscapedStr(sql, value, false);
}

// Escaping the code units before encoding is escaping the encoded text:
// the encodings write every non-ASCII character as non-ASCII bytes (or "?").
void TMySQLConnection::AppendQuotedWideStr(std::string& sql, StringView value) const {
  // Each run is encoded through AppendSQL; the escapes are ASCII and come out the same in either
  // encoding.
  AppendEscaped(sql, value, FNeedBackslashes, [&](StringView run) { AppendSQL(sql, run); });
}

std::string TMySQLConnection::EscapeAndQuoteStr(std::string_view value) const {
  std::string out;
  AppendQuotedStr(out, value);
  return out;
}

void TMySQLConnection::AppendEscapedStr(std::string& sql, std::string_view value, bool alwaysBackslashes) const {
  // Reserves room for the text and its two quotes; escapes may still grow the string.
  sql.reserve(sql.size() + value.size() + 2);
  // alwaysBackslashes forces backslash escapes even when the session disables them;
  // AppendQuotedStr passes false and follows the session.
  AppendEscaped(sql, value, alwaysBackslashes || FNeedBackslashes, [&](std::string_view run) { sql.append(run); });
}

void TMySQLConnection::AppendHexLiteral(std::string& sql, std::string_view value) {
  // An empty value gives '' because 0x with no digits is not a literal.
  if (value.empty()) {
    sql += "''";
    return;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const std::size_t start = sql.size() + 2;
  // The string is grown once and filled in place with two digits per byte after "0x"; for example,
  // bytes 1F and A0 give 0x1FA0.
  sql.resize(start + value.size() * 2);
  sql[start - 2] = '0';
  sql[start - 1] = 'x';
  char* out = sql.data() + start;
  for (const char ch : value) {
    const auto b = static_cast<unsigned char>(ch);
    *out++ = kDigits[b >> 4];
    *out++ = kDigits[b & 15];
  }
}

std::optional<String> TMySQLConnection::SessionLiteral(TDataType dataType, const Variant& value) const {
  // The literal comes back as text: hexadecimal for dtBytes, dtVarBytes and dtBlob, the datetime
  // form for dtDateTime, and a quoted, escaped string for every other type.
  if (dataType == dtBytes || dataType == dtVarBytes || dataType == dtBlob) {
    // Bytes as a hexadecimal literal: no character set stands between them
    // and the column.
    const Bytes bytes = value.AsBytes();
    std::string literal;
    AppendHexLiteral(literal, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // A hex literal is ASCII, so decoding gives the same text in either encoding.
    return DecodeSQL(literal);
  }
  if (dataType != dtDateTime) return DecodeSQL(EscapeAndQuoteWideStr(value.AsString()));
  std::string literal;
  // A clear value yields NULL here, since AppendValueToSQL checks IsClear before the type.
  AppendValueToSQL(literal, dtDateTime, value, false, false, false);
  return DecodeSQL(literal);
}

std::string TMySQLConnection::EscapeAndQuoteWideStr(StringView value) const {
  std::string out;
  AppendQuotedWideStr(out, value);
  return out;
}

std::string TMySQLConnection::SendBlobAsIs(TBlob& blob, bool useUnicode) const {
  const std::uint32_t size = blob.GetSize();
  // An empty blob gives '' without reading.
  if (size == 0) return "''";
  if (useUnicode && blob.IsUnicode()) return EscapeAndQuoteWideStr(blob.AsWideString());
  std::string bytes(size, '\0');
  // The string is cut to the count Read returns.
  bytes.resize(blob.Read(0, size, bytes.data()));
  // On a UTF-8 connection with Unicode asked for, the stored bytes are taken as ANSI text and sent
  // as UTF-8; otherwise they go as stored.
  if (useUnicode && FIsUtf8) return EscapeAndQuoteStr(StringToUtf8(AnsiToString(bytes)));
  return EscapeAndQuoteStr(bytes);
}

// Blobs travel as stored (compression on the way is left to the loader of
// compressed blobs); text in the connection's encoding; bytes unchanged.
std::string TMySQLConnection::EscapeAndQuoteVar(const Variant& value, bool useUnicode, bool) const {
  // The third argument is ignored.
  std::string out;
  AppendQuotedVar(out, value, useUnicode);
  return out;
}

void TMySQLConnection::AppendQuotedVar(std::string& sql, const Variant& value, bool useUnicode) const {
  switch (value.Type()) {
    case VarType::vtSharedObject: {
      // A shared object must be a TBlob; anything else throws SOperationNotSupported.
      auto* object = static_cast<TSharedObject*>(value.AsSharedObject().Handle);
      auto* blob = dynamic_cast<TBlob*>(object);
      if (blob == nullptr) throw Exception(String(SOperationNotSupported));
      sql += SendBlobAsIs(*blob, useUnicode);
      return;
    }
    case VarType::vtBytes: {
      const Bytes b = value.AsBytes();
      // Bytes are escaped as they are, without encoding, so they reach the server unchanged.
      AppendQuotedStr(sql, {reinterpret_cast<const char*>(b.data()), b.size()});
      return;
    }
    default:
      // A variant already holding a String is used in place, and any other value is converted with
      // AsString first. useUnicode matters only for blobs.
      if (const String* text = value.StringIf())
        AppendQuotedWideStr(sql, *text);
      else
        AppendQuotedWideStr(sql, value.AsString());
      return;
  }
}

namespace {

// "." as the decimal separator whatever the locale: the canonical numeral of
// a text in the locale's form.
std::string CanonicalText(const String& text) {
  // Text that does not convert, or does not give a decimal numeral, throws SInvalidNumberLiteral,
  // so arbitrary text never reaches the SQL unquoted.
  char buf[kNumeralBufferSize];
  const std::size_t n = CanonicalNumeral(text, FormatSettings().DecimalSeparator, buf, sizeof buf);
  if (n == std::string_view::npos || !IsDecimalNumeral({buf, n})) throw Exception(SInvalidNumberLiteral, {text});
  return std::string(buf, n);
}

std::string CurrencyText(Currency c) {
  // Scaled holds the value times 10000. For -12345, magnitude 12345 gives "1" and the fraction
  // 2345 gives ".2345", so "-1.2345". 15000 gives "1.5" because the loop stops once the fraction
  // is 0, and 100 gives "0.01".
  const bool negative = c.Scaled < 0;
  // Negating in unsigned arithmetic keeps the lowest Scaled value from overflowing.
  const std::uint64_t magnitude = negative ? 0 - std::uint64_t(c.Scaled) : std::uint64_t(c.Scaled);
  char buf[kNumeralBufferSize];
  std::string out = negative ? "-" : "";
  out.append(buf, FormatUInt64(magnitude / 10000, buf));
  std::uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    out += '.';
    for (std::uint64_t div = 1000; div > 0 && fraction != 0; div /= 10) {
      out += char('0' + fraction / div);
      fraction %= div;
    }
  }
  return out;
}

void AppendTwoDigits(std::string& out, std::int64_t n) {
  // n must be 0 to 99; for example, 7 gives "07".
  out += char('0' + n / 10);
  out += char('0' + n % 10);
}

}  // namespace

void TMySQLConnection::AppendNumber(std::string& sql, TDataType dataType, const Variant& value) const {
  char buf[kNumeralBufferSize];
  switch (value.Type()) {
    // Booleans are written as 1 and 0, and integers in decimal.
    case VarType::vtBoolean: sql += value.AsBoolean() ? '1' : '0'; return;
    case VarType::vtInteger:
    case VarType::vtInt64: sql.append(buf, FormatInt64(value.AsInt64(), buf)); return;
    case VarType::vtCurrency: sql += CurrencyText(value.AsCurrency()); return;
    case VarType::vtDouble:
      // A double for a dtBCD column goes through the currency form, so at most four decimals are
      // written.
      if (dataType == dtBCD) {
        sql += CurrencyText(value.AsCurrency());
      } else {
        const double d = value.AsDouble();
        // Infinity and NaN have no SQL numeral and are refused.
        if (!std::isfinite(d)) throw Exception(SInvalidNumberLiteral, {value.AsString()});
        sql.append(buf, FormatDouble(d, buf));
      }
      return;
    // Strings, and every other type including vtUInt64, go through CanonicalText.
    case VarType::vtString: sql += CanonicalText(value.AsString()); return;
    default: sql += CanonicalText(value.AsString()); return;
  }
}

void TMySQLConnection::AppendDateTime(std::string& sql, TDataType dataType, const Variant& value) const {
  const DateTime dt = value.AsDateTime();
  if (dataType == dtTime) {
    // Rounded once to whole milliseconds, then split.
    const double total = std::round(dt.Value * kMSecsPerDay);
    // The 1e15 limit keeps the cast to 64 bits in range.
    if (!std::isfinite(total) || std::fabs(total) > 1e15) throw Exception(SInvalidDateLiteral, {value.AsString()});
    std::int64_t ms = std::int64_t(total);
    sql += ms < 0 ? "'-" : "'";
    if (ms < 0) ms = -ms;
    char buf[kNumeralBufferSize];
    // Hours have no padding and may have more than two digits.
    sql.append(buf, FormatInt64(ms / 3600000, buf));
    sql += ':';
    AppendTwoDigits(sql, ms / 60000 % 60);
    sql += ':';
    AppendTwoDigits(sql, ms / 1000 % 60);
    // Milliseconds are written as three digits, and only when nonzero; for example, 5 ms gives
    // .005.
    if (ms % 1000 != 0) {
      sql += '.';
      sql += char('0' + ms % 1000 / 100);
      AppendTwoDigits(sql, ms % 100);
    }
    sql += '\'';
    return;
  }
  std::int64_t day = 0;
  std::int32_t msOfDay = 0;
  // An instant outside the calendar's range throws instead of writing a literal.
  if (!DateTimeToDayAndTime(dt, day, msOfDay)) throw Exception(SInvalidDateLiteral, {value.AsString()});
  const TDateTimeParts parts = DecodeDayAndTime(day, msOfDay);
  // A time rounded up past 9999-12-31 has no literal.
  if (parts.Year > 9999) throw Exception(SInvalidDateLiteral, {value.AsString()});
  // 'yyyy-mm-dd[ hh:nn:ss[.zzz]]', digit by digit, appended at once.
  char text[] = "'0000-00-00 00:00:00.000'";
  // Writes width digits right to left, padding with zeros; for example, put(18, 2, 5) writes "05"
  // into the seconds.
  auto put = [&](std::size_t at, int width, std::int32_t n) {
    for (std::size_t k = at + std::size_t(width); k-- > at; n /= 10) text[k] = char('0' + n % 10);
  };
  put(1, 4, parts.Year);
  put(6, 2, parts.Month);
  put(9, 2, parts.Day);
  // text[0] is the opening quote, so 11 ends after the day, 20 after the seconds and 24 after the
  // milliseconds; the closing quote is then written at that index.
  std::size_t length = 11;  // through the day
  if (dataType != dtDate) {
    put(12, 2, parts.Hour);
    put(15, 2, parts.Minute);
    put(18, 2, parts.Second);
    length = 20;
    if (parts.Millisecond != 0) {
      put(21, 3, parts.Millisecond);
      length = 24;
    }
  }
  text[length] = '\'';
  sql.append(text, length + 1);
}

void TMySQLConnection::AppendValueToSQL(std::string& sql, TDataType dataType, const Variant& value, bool isNull,
                                        bool useUnicode, bool /*sendBlobCompressed*/) const {
  // NULL comes first, for every type.
  if (isNull || value.IsClear()) {
    sql += "NULL";
    return;
  }
  switch (dataType) {
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
      // Only a vtDate variant equal to ZeroDate is recognized; dtSQLTimeStamp values always go
      // through AppendDateTime.
      if (value.Type() == VarType::vtDate && value.AsDateTime() == ZeroDate && dataType != dtSQLTimeStamp) {
        sql += "'0000-00-00 00:00:00'";
        return;
      }
      AppendDateTime(sql, dataType, value);
      return;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    // Byte types never take the Unicode path.
    case dtBlob: AppendQuotedVar(sql, value, false); return;
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtMemo:
    case dtWideMemo: AppendQuotedVar(sql, value, useUnicode); return;
    case dtSingle:
    case dtFloat:
    case dtExtended:
    case dtCurrency:
    case dtBCD:
    case dtFMTBCD: AppendNumber(sql, dataType, value); return;
    case dtBoolean: {
      const bool b = value.AsBoolean();
      // Servers whose primary version is 4 or below always get 1 and 0.
      if (FServerPrimaryVer > 4 && UseNewBooleanParamType)
        sql += b ? "b'1'" : "b'0'";
      else
        sql += b ? '1' : '0';
      return;
    }
    default:
      // Integers as numbers; anything else (a GUID, a variant holding text)
      // as a quoted literal, never as raw text.
      switch (value.Type()) {
        // vtUInt64 is listed here, but AppendNumber writes it through CanonicalText.
        case VarType::vtBoolean:
        case VarType::vtInteger:
        case VarType::vtInt64:
        case VarType::vtUInt64:
        case VarType::vtDouble:
        case VarType::vtCurrency: AppendNumber(sql, dataType, value); return;
        // A date variant for any other type is written as a full datetime.
        case VarType::vtDate: AppendDateTime(sql, dtDateTime, value); return;
        default: AppendQuotedVar(sql, value, useUnicode); return;
      }
  }
}

// ---------------------------------------------------------------- transaction

TMySQLTransaction::~TMySQLTransaction() { MonitorDestroyed(*this); }

TMySQLConnection* TMySQLTransaction::GetConnection() const {
  // A transaction needs exactly one connection, which must be a MySQL one and open; each failing
  // case throws its own message.
  if (FConnections.empty()) throw Exception(String(SNoConnectionsInTransaction));
  if (FConnections.size() > 1) throw Exception(String(SMultiConnectionsInTransaction));
  auto* c = dynamic_cast<TMySQLConnection*>(FConnections[0]);
  if (c == nullptr || !c->GetConnected()) throw Exception(String(SMTSConnectionInactive));
  return c;
}

void TMySQLTransaction::StartTransaction() {
  // A read-only transaction is refused before any check of state.
  if (FReadOnly) throw Exception(String(SReadOnlyTransaction));
  CheckInactive();
  TMySQLConnection* c = GetConnection();
  // The statement is built before the trace, so an unsupported level throws before anything is
  // sent or traced.
  const String level = IsolationStatement(FIsolationLevel, false);
  TMyMonitorTrace trace(*this, toStartTransaction);
  if (c->IsServer41()) {
    // Servers from 4.1 on get one statement; older servers get the level and SBegin separately.
    c->ExecCommand(level + SBeginSuffix);
  } else {
    c->ExecCommand(level);
    c->ExecCommand(SBegin);
  }
  // The transaction is marked active only after the statements succeed.
  FActive = true;
  FNativeTransaction = true;
  trace.Done();
}

void TMySQLTransaction::Commit() {
  CheckActive();
  // A transaction not started here sends no statement; it is only marked inactive.
  TMySQLConnection* c = FNativeTransaction ? GetConnection() : nullptr;
  TMyMonitorTrace trace(*this, toCommit);
  if (c) c->ExecCommand(SCommit);
  // Reached only when the statement succeeded, so a failed COMMIT leaves the transaction active.
  FActive = false;
  trace.Done();
}

void TMySQLTransaction::Rollback() {
  CheckActive();
  TMySQLConnection* c = FNativeTransaction ? GetConnection() : nullptr;
  TMyMonitorTrace trace(*this, toRollback);
  // As in Commit, a failed ROLLBACK leaves the transaction active.
  if (c) c->ExecCommand(SRollback);
  FActive = false;
  trace.Done();
}

// Savepoint names are written as back-quoted identifiers.
void TMySQLTransaction::Savepoint(const String& name) {
  CheckActive();
  TMySQLConnection* c = GetConnection();
  TMyMonitorTrace trace(*this, toSavepoint, &name);
  // BackQuoted quotes the name, so any text forms one identifier.
  c->ExecCommand(SSavepointStmt + BackQuoted(name));
  trace.Done();
}

void TMySQLTransaction::ReleaseSavepoint(const String& name) {
  CheckActive();
  TMySQLConnection* c = GetConnection();
  TMyMonitorTrace trace(*this, toReleaseSavepoint, &name);
  // Releasing leaves the transaction active; only the savepoint goes.
  c->ExecCommand(SReleaseSavepointStmt + BackQuoted(name));
  trace.Done();
}

void TMySQLTransaction::RollbackToSavepoint(const String& name) {
  CheckActive();
  TMySQLConnection* c = GetConnection();
  TMyMonitorTrace trace(*this, toRollbackToSavepoint, &name);
  // FActive is not changed, so the transaction stays active after rolling back to a savepoint.
  c->ExecCommand(SRollbackToSavepointStmt + BackQuoted(name));
  trace.Done();
}

}  // namespace vl
