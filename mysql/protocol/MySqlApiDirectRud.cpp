// The direct facade: C-library-shaped operations over TMySqlSession,
// TMySqlResultSet and TMySqlStmt, with errors kept on the handles.
#include "mysql/protocol/MySqlApiDirectRud.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/SystemErrors.h"

namespace vl {

namespace {

// Appended to a CR_COMMANDS_OUT_OF_SYNC error by RequireStatus; the session's status is formatted
// as an int.
constexpr char16_t kStatusPart[] = u"mysql.status = %d";
// Column types whose reported length _mysql_fetch_field_direct multiplies by kUtf8BytesPerChar for
// servers before 4.1 when Unicode is asked for.
constexpr std::uint8_t kUtf8Tripled[] = {MYSQL_TYPE_VARCHAR, MYSQL_TYPE_ENUM, MYSQL_TYPE_SET, MYSQL_TYPE_VAR_STRING,
                                         MYSQL_TYPE_STRING};
constexpr int kUtf8BytesPerChar = 3;

// A handle of this mode is the object's own pointer reinterpreted. These casts do no checking, and
// each handle must be turned back with the cast of its own kind.
TMySqlSession* Session(PMYSQL_CON h) { return reinterpret_cast<TMySqlSession*>(h); }
TMySqlResultSet* Result(PMYSQL_RES h) { return reinterpret_cast<TMySqlResultSet*>(h); }
TMySqlStmt* Stmt(PMYSQL_STMT h) { return reinterpret_cast<TMySqlStmt*>(h); }
TMySqlBinds* Row(PMYSQL_ROW h) { return reinterpret_cast<TMySqlBinds*>(h); }
PMYSQL_RES ResHandle(TMySqlResultSet* r) { return reinterpret_cast<PMYSQL_RES>(r); }
PMYSQL_ROW RowHandle(TMySqlBinds* b) { return reinterpret_cast<PMYSQL_ROW>(b); }

// Clears the handle's error, runs body, and turns an EMySqlException into
// the handle's error and the returned code (0 on success). Other exceptions
// pass through.
template <typename THandle, typename TBody>
int Guarded(THandle& handle, TBody body) {
  // The error is cleared first, so a call that succeeds leaves no stale error from an earlier call
  // on the same handle.
  handle.SetLastError(0, String(), false);
  try {
    body();
    return 0;
  } catch (const EMySqlException& e) {
    // The error is stored on the handle for mysql_errno and mysql_error, and the same code is
    // returned to the caller.
    handle.SetLastError(static_cast<std::uint32_t>(e.ErrorCode()), e.Message(), e.IsServerError());
    return e.ErrorCode();
  }
}

// Through Guarded, a wrong status makes the call return CR_COMMANDS_OUT_OF_SYNC, with the status
// text as the handle's error.
void RequireStatus(const TMySqlSession& s, TMySqlStatus wanted) {
  if (s.status != wanted) throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC, {}, Format(kStatusPart, {int(s.status)}));
}

// There is one entry per column. A null column reads 0, the same as an empty value, so callers
// that need to tell them apart use _mysql_fetch_value_is_null.
void Lengths(const TMySqlBinds& binds, std::vector<std::uint32_t>& Lens) {
  Lens.resize(binds.Count());
  for (std::size_t i = 0; i < binds.Count(); ++i) Lens[i] = binds.IsNull(i) ? 0 : binds.Items[i].Length;
}

}  // namespace

// No library is loaded in this mode; CheckMySQLLib only fixes the layout version and version text,
// so the facade is usable as soon as it is constructed.
TMySQLAPIDirect::TMySQLAPIDirect() : TMySQLAPI(u"direct") { CheckMySQLLib(); }

// A function-local static, created on the first call; C++ makes that initialisation thread-safe.
TMySQLAPIDirect& MyAPIDirect() {
  static TMySQLAPIDirect instance;
  return instance;
}

namespace {
// Calling MyAPIDirect during this unit's static initialisation creates the facade at load time
// rather than on its first explicit use.
[[maybe_unused]] const bool DirectFacadeCreated = (MyAPIDirect(), true);
}  // namespace

// cvDirect is a layout with no library record behind it; ReadLibField raises "Invalid client
// version" for it.
void TMySQLAPIDirect::CheckMySQLLib() {
  FClientStructVer = cvDirect;
  FClientVer = SDirectClientVersion;
}

// --- Accessors

std::uint32_t TMySQLAPIDirect::mysql_num_fields(PMYSQL_RES pres) { return Result(pres)->FieldCount(); }
// The accessors read values the session kept from the last reply, with no round trip to the
// server.
std::uint32_t TMySQLAPIDirect::mysql_field_count(PMYSQL_CON pmysql) { return Session(pmysql)->fieldCount; }
std::int64_t TMySQLAPIDirect::mysql_affected_rows(PMYSQL_CON pmysql) { return Session(pmysql)->affectedRows; }
std::int64_t TMySQLAPIDirect::mysql_insert_id(PMYSQL_CON pmysql) { return Session(pmysql)->insertId; }
std::uint32_t TMySQLAPIDirect::mysql_errno(PMYSQL_CON pmysql) { return Session(pmysql)->errno_(); }
String TMySQLAPIDirect::mysql_error(PMYSQL_CON pmysql) { return Session(pmysql)->error(); }
bool TMySQLAPIDirect::mysql_isservererror(PMYSQL_CON pmysql) { return Session(pmysql)->IsServerError(); }
String TMySQLAPIDirect::mysql_info(PMYSQL_CON pmysql) { return Session(pmysql)->info; }
std::uint32_t TMySQLAPIDirect::mysql_thread_id(PMYSQL_CON pmysql) { return Session(pmysql)->threadId; }
String TMySQLAPIDirect::mysql_get_server_info(PMYSQL_CON pmysql) { return Session(pmysql)->serverVersion; }
String TMySQLAPIDirect::mysql_get_client_info() { return SDirectClientVersion; }
String TMySQLAPIDirect::mysql_get_host_info(PMYSQL_CON pmysql) { return Session(pmysql)->hostInfo; }

String TMySQLAPIDirect::mysql_character_set_name(PMYSQL_CON pmysql) { return Session(pmysql)->HandshakeCharset(); }

std::uint32_t TMySQLAPIDirect::_mysql_server_status(PMYSQL_CON pmysql) { return Session(pmysql)->serverStatus; }

void TMySQLAPIDirect::_mysql_set_skip_packet(PMYSQL_CON pmysql, bool Skip) { Session(pmysql)->SetSkipPacket(Skip); }

// Tests the more-results bit of the last server status the session recorded.
bool TMySQLAPIDirect::mysql_more_results(PMYSQL_CON pmysql) {
  return (Session(pmysql)->serverStatus & SERVER_MORE_RESULTS_EXISTS) != 0;
}

// --- Connection

PMYSQL_CON TMySQLAPIDirect::mysql_init(PMYSQL_CON) { return reinterpret_cast<PMYSQL_CON>(new TMySqlSession()); }

// Only the protocol is switched to SSL; the key, certificate and cipher arguments are ignored
// here, and the TLS settings reach the session through SetOptions.
int TMySQLAPIDirect::mysql_ssl_set(PMYSQL_CON pmysql, const String&, const String&, const String&, const String&,
                                   const String&) {
  Session(pmysql)->protocolType = MYSQL_PROTOCOL_SSL;
  return 0;
}

// On failure this returns null, leaves the error on the session, and leaves the session allocated,
// so mysql_close is still needed.
PMYSQL_CON TMySQLAPIDirect::mysql_real_connect(PMYSQL_CON pmysql, const String& host, const String& user,
                                               const String& passwd, const String& db, std::uint32_t port,
                                               const String& unix_socket, std::uint32_t clientflag) {
  TMySqlSession& s = *Session(pmysql);
  const int code = Guarded(s, [&] { s.Connect(host, user, passwd, db, int(port), unix_socket, clientflag); });
  return code == 0 ? pmysql : nullptr;
}

// Errors from Close are swallowed so that the session is always deleted. An open result set is
// detached first, so that a later mysql_free_result finds no session and skips unregistering.
void TMySQLAPIDirect::mysql_close(PMYSQL_CON pmysql) {
  if (pmysql == nullptr) return;
  TMySqlSession* s = Session(pmysql);
  try {
    s->Close();
  } catch (const Exception&) {
  }
  if (TMySqlResultSet* rs = s->ResultSet()) rs->DetachSession();
  try {
    delete s;
  } catch (const EMySqlException&) {
  }
}

int TMySQLAPIDirect::mysql_select_db(PMYSQL_CON pmysql, const String& db) {
  TMySqlSession& s = *Session(pmysql);
  return Guarded(s, [&] { s.SelectDb(db); });
}

// Sends the query and reads the first result header; field count, affected rows and status then
// sit on the session for the accessors and mysql_use_result.
int TMySQLAPIDirect::mysql_real_query(PMYSQL_CON pmysql, const char* q, std::uint32_t length) {
  TMySqlSession& s = *Session(pmysql);
  return Guarded(s, [&] {
    s.SendQuery({q, length}, &FQueryBufferCS);
    s.ReadQueryResult();
  });
}

// The thread id is sent as four little-endian bytes; for example, 0x01020304 goes as 04 03 02 01.
int TMySQLAPIDirect::mysql_kill(PMYSQL_CON pmysql, std::uint32_t pid) {
  TMySqlSession& s = *Session(pmysql);
  std::uint8_t args[4];
  for (int i = 0; i < 4; ++i) args[i] = static_cast<std::uint8_t>(pid >> (8 * i));
  return Guarded(s, [&] { s.SimpleCommand(scProcessKill, args, 4, false); });
}

int TMySQLAPIDirect::_mysql_reset_connection(PMYSQL_CON pmysql) {
  TMySqlSession& s = *Session(pmysql);
  return Guarded(s, [&] { s.SimpleCommand(scResetConnection, nullptr, 0, false); });
}

int TMySQLAPIDirect::mysql_ping(PMYSQL_CON pmysql) {
  TMySqlSession& s = *Session(pmysql);
  return Guarded(s, [&] { s.Ping(); });
}

// Unknown options are ignored, and 0 is returned in every case. The read and write timeouts share
// commandTimeout, so the one set last wins; the named-pipe option ignores arg.
int TMySQLAPIDirect::mysql_options(PMYSQL_CON pmysql, TMySqlOption option, int arg) {
  TMySqlSession& s = *Session(pmysql);
  switch (option) {
    case MYSQL_OPT_CONNECT_TIMEOUT: s.connectTimeout = arg; break;
    case MYSQL_OPT_NAMED_PIPE: s.protocolType = MYSQL_PROTOCOL_PIPE; break;
    case MYSQL_OPT_PROTOCOL: s.protocolType = static_cast<MYSQL_PROTOCOL_TYPE>(arg); break;
    case MYSQL_OPT_READ_TIMEOUT:
    case MYSQL_OPT_WRITE_TIMEOUT: s.commandTimeout = arg; break;
    default: break;
  }
  return 0;
}

// Only the charset name is taken; every other string option is ignored.
int TMySQLAPIDirect::mysql_options(PMYSQL_CON pmysql, TMySqlOption option, const String& arg) {
  if (option == MYSQL_SET_CHARSET_NAME) Session(pmysql)->charset = arg;
  return 0;
}

void TMySQLAPIDirect::SetIOHandler(PMYSQL_CON pmysql, TCRIOHandler* IOHandler) {
  Session(pmysql)->SetIOHandler(IOHandler);
}

void TMySQLAPIDirect::SetOptions(PMYSQL_CON pmysql, THttpOptions* HttpOptions, TSSLOptions* SSLOptions) {
  Session(pmysql)->SetHttpOptions(HttpOptions);
  Session(pmysql)->SetSSLOptions(SSLOptions);
}

void TMySQLAPIDirect::SetIPVersion(PMYSQL_CON pmysql, TIPVersion IPVersion) {
  Session(pmysql)->SetIPVersion(IPVersion);
}

// Stored on the session as given, for its authentication step.
void TMySQLAPIDirect::SetAuthOptions(PMYSQL_CON pmysql, const String& publicKeyFile, bool getServerPublicKey,
                                     bool enableClearText) {
  TMySqlSession& s = *Session(pmysql);
  s.serverPublicKeyFile = publicKeyFile;
  s.getServerPublicKey = getServerPublicKey;
  s.enableClearTextPlugin = enableClearText;
}

// --- Results

PMYSQL_RES TMySQLAPIDirect::mysql_use_result(PMYSQL_CON pmysql) {
  // A statement without columns yields null with no error. Otherwise the session must be in
  // msGetResult, or the call yields null with an out-of-sync error.
  TMySqlSession& s = *Session(pmysql);
  TMySqlResultSet* result = nullptr;
  Guarded(s, [&] {
    if (s.fieldCount == 0) return;
    RequireStatus(s, msGetResult);
    result = new TMySqlResultSet(&s);
    // The session records the result set so that mysql_close can detach it. The msUseResult status
    // marks rows as still streaming, so other commands fail RequireStatus until the rows are read.
    s.SetResultSet(result);
    s.fields.clear();
    s.status = msUseResult;
  });
  return ResHandle(result);
}

void TMySQLAPIDirect::mysql_free_result(PMYSQL_RES pres) {
  TMySqlResultSet* rs = Result(pres);
  if (rs == nullptr) return;
  // Unregisters the result set only if the session still points at this one. ClearBuffer errors
  // are swallowed so the delete always runs.
  if (TMySqlSession* s = rs->Session(); s != nullptr && s->ResultSet() == rs) s->SetResultSet(nullptr);
  try {
    rs->ClearBuffer();
  } catch (const EMySqlException&) {
  }
  delete rs;
}

// Each row is read into the one Binds object the result set owns, and the same handle comes back
// every time, so a row stays valid only until the next fetch. Null means either the end or an
// error; mysql_errno on the session tells which, unless the result set was detached, in which case
// the error is dropped.
PMYSQL_ROW TMySQLAPIDirect::mysql_fetch_row(PMYSQL_RES pres) {
  TMySqlResultSet* rs = Result(pres);
  TMySqlSession* s = rs->Session();
  bool any = false;
  try {
    any = rs->Fetch(&rs->Binds());
  } catch (const EMySqlException& e) {
    if (s != nullptr) s->SetLastError(static_cast<std::uint32_t>(e.ErrorCode()), e.Message(), e.IsServerError());
    return nullptr;
  }
  return any ? RowHandle(&rs->Binds()) : nullptr;
}

// Reads the row at Index into the same shared Binds; an error gives null and, when a session is
// attached, sets its error.
PMYSQL_ROW TMySQLAPIDirect::_mysql_read_row(PMYSQL_RES pres, int Index) {
  TMySqlResultSet* rs = Result(pres);
  try {
    rs->ReadRow(&rs->Binds(), Index);
  } catch (const EMySqlException& e) {
    if (TMySqlSession* s = rs->Session())
      s->SetLastError(static_cast<std::uint32_t>(e.ErrorCode()), e.Message(), e.IsServerError());
    return nullptr;
  }
  return RowHandle(&rs->Binds());
}

// Only foKeepRowCount is known. The network layer's row count is changed only when it differs from
// arg, and an attached session is assumed.
int TMySQLAPIDirect::_mysql_fetch_options(PMYSQL_RES pres, TMySqlFetchOption option, int arg) {
  if (option != foKeepRowCount) {
    assert(false && "unknown fetch option");
    return -1;
  }
  TMySqlNet& net = *Result(pres)->Session()->net;
  if (net.RowCount() != arg) net.SetRowCount(arg);
  return 0;
}

// The session must be in msReady. afterRows tells NextResult whether the previous result carried
// columns. Returns 0 when another result follows, -1 when none does, and otherwise the error code.
int TMySQLAPIDirect::mysql_next_result(PMYSQL_CON pmysql) {
  TMySqlSession& s = *Session(pmysql);
  bool more = false;
  const int code = Guarded(s, [&] {
    RequireStatus(s, msReady);
    const bool afterRows = s.fieldCount > 0;
    s.affectedRows = -1;
    more = s.NextResult(afterRows);
  });
  if (code != 0) return code;
  return more ? 0 : -1;
}

void TMySQLAPIDirect::_mysql_fetch_field_direct(PMYSQL_RES pres, std::uint32_t fieldnr, TMYSQL_FIELD& field,
                                                bool Unicode) {
  TMySqlResultSet* rs = Result(pres);
  assert(fieldnr < rs->Fields().size());
  const TMySqlFieldInfo& f = rs->Fields()[fieldnr];
  field.Name = f.Name;
  // An empty original name falls back to the column's alias.
  field.OrgName = f.OrgName.empty() ? f.Name : f.OrgName;
  field.Table = f.Table;
  field.OrgTable = f.OrgTable;
  field.Flags = f.Flags;
  field.MyType = f.MyType;
  field.Decimals = f.Scale;
  field.CharsetNr = static_cast<std::int32_t>(f.CharsetNr);
  field.LengthInBytes = CorrectFieldLen(f.Length);
  // Servers before 4.1 report characters; in UTF-8 a character takes up to three bytes.
  const TMySqlSession* s = rs->Session();
  // The length is tripled only for a column of a table, from a server before 4.1, of a string-like
  // type. For example, VARCHAR(10) reports 10, and its LengthInBytes becomes 30.
  if (Unicode && !f.Table.empty() && s != nullptr && !s->protocol41() &&
      std::find(std::begin(kUtf8Tripled), std::end(kUtf8Tripled), f.MyType) != std::end(kUtf8Tripled))
    field.LengthInBytes *= kUtf8BytesPerChar;
}

void TMySQLAPIDirect::_mysql_fetch_lengths(PMYSQL_RES pres, std::vector<std::uint32_t>& Lens) {
  Lengths(Result(pres)->Binds(), Lens);
}

bool TMySQLAPIDirect::_mysql_fetch_value_is_null(PMYSQL_ROW prow, std::uint32_t fieldnr) {
  assert(fieldnr < Row(prow)->Count());
  return Row(prow)->IsNull(fieldnr);
}

const char* TMySQLAPIDirect::_mysql_fetch_value_ptr(PMYSQL_RES, PMYSQL_ROW prow, std::uint32_t fieldnr) {
  const TMySqlBinds& binds = *Row(prow);
  assert(fieldnr < binds.Count());
  // A null value gives nullptr; any other value points into the shared row buffer at its column's
  // offset.
  if (binds.IsNull(fieldnr)) return nullptr;
  return reinterpret_cast<const char*>(binds.Buffer) + binds.Items[fieldnr].Offset;
}

std::string_view TMySQLAPIDirect::_mysql_fetch_value(PMYSQL_ROW prow, std::uint32_t fieldnr) {
  const TMySqlBinds& binds = *Row(prow);
  assert(fieldnr < binds.Count());
  return binds.Value(fieldnr);
}

const std::uint8_t* TMySQLAPIDirect::_mysql_fetch_value_arr(PMYSQL_ROW prow, std::uint32_t fieldnr,
                                                            std::uint32_t& Off) {
  const TMySqlBinds& binds = *Row(prow);
  assert(fieldnr < binds.Count());
  // The caller adds Off to the returned buffer base; a null column gets offset 0.
  Off = binds.IsNull(fieldnr) ? 0 : binds.Items[fieldnr].Offset;
  return binds.Buffer;
}


// These C library calls have no counterpart in this mode; each one hands its own name to
// NotAvailable.
unsigned long* TMySQLAPIDirect::mysql_fetch_lengths(PMYSQL_RES) { NotAvailable(u"mysql_fetch_lengths"); }
int TMySQLAPIDirect::mysql_server_init(int, char**, char**) { NotAvailable(u"mysql_server_init"); }
void TMySQLAPIDirect::mysql_server_end() { NotAvailable(u"mysql_server_end"); }

// --- Statements

PMYSQL_STMT TMySQLAPIDirect::mysql_stmt_init(PMYSQL_CON pmysql) {
  // The statement keeps the session pointer, so the session has to outlive the statement.
  return reinterpret_cast<PMYSQL_STMT>(new TMySqlStmt(Session(pmysql)));
}

int TMySQLAPIDirect::mysql_stmt_prepare(PMYSQL_STMT pstmt, const char* q, std::uint32_t length) {
  TMySqlStmt& st = *Stmt(pstmt);
  return Guarded(st, [&] {
    // The reply is awaited outside the lock: a prepare that waits (a
    // metadata lock, a slow server) holds up no other connection.
    st.SendPrepare(q, static_cast<int>(length), &FQueryBufferCS);
    st.ReadPrepare();
  });
}

// Like the connection accessors, these read state kept on the statement.
std::uint32_t TMySQLAPIDirect::mysql_stmt_param_count(PMYSQL_STMT pstmt) { return Stmt(pstmt)->ParamCount(); }
std::uint32_t TMySQLAPIDirect::mysql_stmt_field_count(PMYSQL_STMT pstmt) { return Stmt(pstmt)->FieldCount(); }
std::uint32_t TMySQLAPIDirect::mysql_stmt_errno(PMYSQL_STMT pstmt) { return Stmt(pstmt)->errno_(); }
String TMySQLAPIDirect::mysql_stmt_error(PMYSQL_STMT pstmt) { return Stmt(pstmt)->error(); }
bool TMySQLAPIDirect::mysql_stmt_isservererror(PMYSQL_STMT pstmt) { return Stmt(pstmt)->IsServerError(); }
std::int64_t TMySQLAPIDirect::mysql_stmt_affected_rows(PMYSQL_STMT pstmt) { return Stmt(pstmt)->AffectedRows(); }

PMYSQL_RES TMySQLAPIDirect::mysql_stmt_result_metadata(PMYSQL_STMT pstmt) {
  return ResHandle(Stmt(pstmt)->Result());
}

// Deletes the statement and always reports success.
int TMySQLAPIDirect::mysql_stmt_close(PMYSQL_STMT pstmt) {
  delete Stmt(pstmt);
  return 0;
}

// An error is left on the statement for mysql_stmt_errno, but 0 is returned regardless.
int TMySQLAPIDirect::mysql_stmt_free_result(PMYSQL_STMT pstmt) {
  TMySqlStmt& st = *Stmt(pstmt);
  Guarded(st, [&] { st.FreeResult(); });
  return 0;
}

// The parameters and the Unicode flag go straight to Execute; errors are kept on the statement
// handle, not on the session.
int TMySQLAPIDirect::_mysql_stmt_execute(PMYSQL_STMT pstmt, std::span<const TStmtParam> Params, bool Unicode) {
  TMySqlStmt& st = *Stmt(pstmt);
  return Guarded(st, [&] { st.Execute(Params, Unicode); });
}

// Uses the same 0 / -1 / error-code convention as mysql_next_result.
int TMySQLAPIDirect::_mysql_stmt_next_result(PMYSQL_STMT pstmt) {
  TMySqlStmt& st = *Stmt(pstmt);
  bool more = false;
  const int code = Guarded(st, [&] { more = st.NextResult(); });
  if (code != 0) return code;
  return more ? 0 : -1;
}

// The caller's binding records are ignored; the statement binds its own result record.
int TMySQLAPIDirect::_mysql_stmt_bind_result(PMYSQL_STMT pstmt, void*) {
  TMySqlStmt& st = *Stmt(pstmt);
  return Guarded(st, [&] { st.BindResult(); });
}

int TMySQLAPIDirect::_mysql_stmt_fetch(PMYSQL_STMT pstmt, PMYSQL_ROW& prow) {
  TMySqlStmt& st = *Stmt(pstmt);
  // With no result set, the default MYSQL_NO_DATA is returned. prow is set only when Fetch returns
  // 0, and an error code takes precedence over the fetch result.
  int result = MYSQL_NO_DATA;
  prow = nullptr;
  const int code = Guarded(st, [&] {
    if (st.Result() == nullptr) return;
    result = st.Fetch(st.Result()->Binds());
    if (result == 0) prow = RowHandle(&st.Result()->Binds());
  });
  return code != 0 ? code : result;
}

void TMySQLAPIDirect::_mysql_stmt_fetch_lengths(PMYSQL_ROW prow, std::vector<std::uint32_t>& Lens) {
  Lengths(*Row(prow), Lens);
}

// Exposes the Binds object behind a row handle.
const TMySqlBinds* TMySQLAPIDirect::_mysql_row_binds(PMYSQL_ROW prow) { return Row(prow); }

// Reads from the result set's shared Binds, so the value comes from the row fetched last.
const char* TMySQLAPIDirect::_mysql_stmt_fetch_value_ptr(PMYSQL_STMT pstmt, std::uint32_t fieldnr) {
  TMySqlResultSet* rs = Stmt(pstmt)->Result();
  assert(rs != nullptr);
  return _mysql_fetch_value_ptr(ResHandle(rs), RowHandle(&rs->Binds()), fieldnr);
}

// Like the calls above, these are unavailable in this mode and report their own names.
int TMySQLAPIDirect::mysql_stmt_fetch(PMYSQL_STMT) { NotAvailable(u"mysql_stmt_fetch"); }
int TMySQLAPIDirect::mysql_stmt_send_long_data(PMYSQL_STMT, std::uint32_t, const char*, std::uint32_t) {
  NotAvailable(u"mysql_stmt_send_long_data");
}
PMYSQL_RES TMySQLAPIDirect::mysql_stmt_param_metadata(PMYSQL_STMT) { NotAvailable(u"mysql_stmt_param_metadata"); }
int TMySQLAPIDirect::_mysql_stmt_fetch_column(PMYSQL_STMT, void*, std::uint32_t, std::uint32_t) {
  NotAvailable(u"_mysql_stmt_fetch_column");
}

}  // namespace vl
