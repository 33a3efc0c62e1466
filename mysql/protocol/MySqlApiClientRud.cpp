// The client-library facade: the library loaded with dlopen, every operation
// forwarded to the export of the same name, texts converted to and from the
// 8-bit code page, LOAD DATA LOCAL INFILE limited to the files the running
// statement names.
#include "mysql/protocol/MySqlApiClientRud.h"

#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mysql/protocol/MySqlNetRud.h"
#include "platform/SystemErrors.h"

namespace vl {

// The library path to load when set; when empty, GetLibraryName falls back to the path given to
// the constructor.
std::string MySQLClientLibrary;

namespace {

// Only its presence matters: CheckMySQLLib looks the export up, and a library that has it while
// reporting major version 3 is given the 4.1 field layout.
constexpr char kModernExport[] = "mariadb_get_infov";
// Error numbers from 1000 up count as the server's, except the client range 2000 to 2999; for
// example 1064 is a server error and 2013 a client error.
constexpr int kMinServerError = 1000;
constexpr int kMinClientError = 2000;
constexpr int kMaxClientError = 2999;

std::string Ansi(const String& s) { return StringToAnsi(s); }
// An empty text reaches the library as a null pointer rather than an empty string, so an option
// left blank counts as not given.
const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }
// A null text from the library becomes an empty String instead of failing the conversion.
String FromAnsi(const char* s) { return s == nullptr ? String() : AnsiToString(s); }

// A connection handle of this mode.
// Invariant: My is the library's MYSQL* for the handle's whole life.
struct TLibConnection {
  // Set once in mysql_init and passed to every export through LibConnection.
  void* My = nullptr;
  std::vector<AnsiString> InfileNames;  // files the running statement may send
  bool Utf8 = false;                    // MYSQL_SET_CHARSET_NAME named utf8 or utf8mb4
  bool SkipPacket = false;              // the running command is a procedure call
};

// The login texts and the server's messages of a UTF-8 connection are UTF-8;
// of any other connection the 8-bit code page.
std::string Encode(const TLibConnection& c, const String& s) { return c.Utf8 ? StringToUtf8(s) : StringToAnsi(s); }

// mariadb_get_info's code of the status flags of the last OK or EOF packet.
constexpr int MARIADB_CONNECTION_SERVER_STATUS = 30;

// A result handle: the library's MYSQL_RES* and the row last fetched.
struct TLibResult {
  // Freed together with this wrapper in mysql_free_result; a null result is never wrapped.
  void* Res = nullptr;
  // Overwritten by each mysql_fetch_row, so a row handle points into this result and stays valid
  // only until the next fetch or the free.
  TLibRow Row;
};

// Connection and result handles are pointers to the wrappers above; row handles point at a
// result's Row; statement handles are the library's own pointers with no wrapper.
TLibConnection* Con(PMYSQL_CON h) { return reinterpret_cast<TLibConnection*>(h); }
TLibResult* Res(PMYSQL_RES h) { return reinterpret_cast<TLibResult*>(h); }
TLibRow* Row(PMYSQL_ROW h) { return reinterpret_cast<TLibRow*>(h); }
void* Stmt(PMYSQL_STMT h) { return reinterpret_cast<void*>(h); }

// A null result from the library stays null, so callers can test the handle directly; a non-null
// one gets a wrapper that mysql_free_result deletes.
PMYSQL_RES WrapResult(void* res) {
  if (res == nullptr) return nullptr;
  auto* r = new TLibResult;
  r->Res = res;
  return reinterpret_cast<PMYSQL_RES>(r);
}

}  // namespace

// --- The library's exports (opaque pointers stand for its records)

struct TMySqlLibFunctions {
  // Every record is a void pointer here. The char-returning exports give zero on success, which is
  // what the wrappers test for.
  unsigned (*mysql_num_fields)(void*) = nullptr;
  void* (*mysql_fetch_field_direct)(void*, unsigned) = nullptr;
  unsigned (*mysql_field_count)(void*) = nullptr;
  unsigned long long (*mysql_affected_rows)(void*) = nullptr;
  unsigned long long (*mysql_insert_id)(void*) = nullptr;
  unsigned (*mysql_errno)(void*) = nullptr;
  const char* (*mysql_error)(void*) = nullptr;
  const char* (*mysql_info)(void*) = nullptr;
  unsigned long (*mysql_thread_id)(void*) = nullptr;
  const char* (*mysql_character_set_name)(void*) = nullptr;
  void* (*mysql_init)(void*) = nullptr;
  char (*mysql_ssl_set)(void*, const char*, const char*, const char*, const char*, const char*) = nullptr;
  void* (*mysql_real_connect)(void*, const char*, const char*, const char*, const char*, unsigned, const char*,
                              unsigned long) = nullptr;
  void (*mysql_close)(void*) = nullptr;
  int (*mysql_select_db)(void*, const char*) = nullptr;
  int (*mysql_real_query)(void*, const char*, unsigned long) = nullptr;
  int (*mysql_kill)(void*, unsigned long) = nullptr;
  int (*mysql_ping)(void*) = nullptr;
  const char* (*mysql_get_server_info)(void*) = nullptr;
  const char* (*mysql_get_client_info)() = nullptr;
  const char* (*mysql_get_host_info)(void*) = nullptr;
  void* (*mysql_use_result)(void*) = nullptr;
  // This slot and the next are bound to the same export. Both receive a pointer to the value: the
  // int overload passes the address of an unsigned copy, and the text overload passes the text's
  // bytes.
  int (*mysql_options_int)(void*, int, const void*) = nullptr;
  int (*mysql_options_text)(void*, int, const void*) = nullptr;
  void (*mysql_free_result)(void*) = nullptr;
  char** (*mysql_fetch_row)(void*) = nullptr;
  unsigned long* (*mysql_fetch_lengths)(void*) = nullptr;
  int (*mysql_server_init)(int, char**, char**) = nullptr;
  void (*mysql_server_end)() = nullptr;
  void* (*mysql_stmt_init)(void*) = nullptr;
  int (*mysql_stmt_prepare)(void*, const char*, unsigned long) = nullptr;
  int (*mysql_stmt_execute)(void*) = nullptr;
  unsigned long (*mysql_stmt_param_count)(void*) = nullptr;
  char (*mysql_stmt_bind_param)(void*, void*) = nullptr;
  char (*mysql_stmt_bind_result)(void*, void*) = nullptr;
  unsigned (*mysql_stmt_field_count)(void*) = nullptr;
  char (*mysql_stmt_close)(void*) = nullptr;
  char (*mysql_stmt_free_result)(void*) = nullptr;
  unsigned (*mysql_stmt_errno)(void*) = nullptr;
  const char* (*mysql_stmt_error)(void*) = nullptr;
  int (*mysql_stmt_fetch)(void*) = nullptr;
  int (*mysql_stmt_fetch_column)(void*, void*, unsigned, unsigned long) = nullptr;
  char (*mysql_stmt_send_long_data)(void*, unsigned, const char*, unsigned long) = nullptr;
  void* (*mysql_stmt_prepare_result)(void*) = nullptr;
  void* (*mysql_stmt_result_metadata)(void*) = nullptr;
  void* (*mysql_stmt_param_metadata)(void*) = nullptr;
  unsigned long long (*mysql_stmt_affected_rows)(void*) = nullptr;
  int (*mysql_stmt_store_result)(void*) = nullptr;
  int (*mysql_stmt_next_result)(void*) = nullptr;
  char (*mysql_more_results)(void*) = nullptr;
  int (*mysql_next_result)(void*) = nullptr;
  // Newer libraries only: facts about a connection by code.
  char (*mariadb_get_info)(void*, int, void*) = nullptr;
  // Not part of the forwarded list: the LOCAL INFILE guard installs it.
  void (*mysql_set_local_infile_handler)(void*, int (*)(void**, const char*, void*), int (*)(void*, char*, unsigned),
                                         void (*)(void*), int (*)(void*, char*, unsigned), void*) = nullptr;
};

namespace {

// The slot's own function-pointer type is deduced, so one template serves every export. An export
// the library lacks leaves the slot null.
template <typename F>
void Bind(void* lib, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(lib, name));
}

// The macro turns each field name into the export name, so a field must be named exactly like its
// export. Only mysql_options is bound by hand, because its two slots carry other names.
void LookUp(void* lib, TMySqlLibFunctions& f) {
#define VL_BIND(fn) Bind(lib, #fn, f.fn)
  VL_BIND(mysql_num_fields); VL_BIND(mysql_fetch_field_direct); VL_BIND(mysql_field_count);
  VL_BIND(mysql_affected_rows); VL_BIND(mysql_insert_id); VL_BIND(mysql_errno); VL_BIND(mysql_error);
  VL_BIND(mysql_info); VL_BIND(mysql_thread_id); VL_BIND(mysql_character_set_name); VL_BIND(mysql_init);
  VL_BIND(mysql_ssl_set); VL_BIND(mysql_real_connect); VL_BIND(mysql_close); VL_BIND(mysql_select_db);
  VL_BIND(mysql_real_query); VL_BIND(mysql_kill); VL_BIND(mysql_ping); VL_BIND(mysql_get_server_info);
  VL_BIND(mysql_get_client_info); VL_BIND(mysql_get_host_info); VL_BIND(mysql_use_result);
  Bind(lib, "mysql_options", f.mysql_options_int);
  Bind(lib, "mysql_options", f.mysql_options_text);
  VL_BIND(mysql_free_result); VL_BIND(mysql_fetch_row); VL_BIND(mysql_fetch_lengths); VL_BIND(mysql_server_init);
  VL_BIND(mysql_server_end); VL_BIND(mysql_stmt_init); VL_BIND(mysql_stmt_prepare); VL_BIND(mysql_stmt_execute);
  VL_BIND(mysql_stmt_param_count); VL_BIND(mysql_stmt_bind_param); VL_BIND(mysql_stmt_bind_result);
  VL_BIND(mysql_stmt_field_count); VL_BIND(mysql_stmt_close); VL_BIND(mysql_stmt_free_result);
  VL_BIND(mysql_stmt_errno); VL_BIND(mysql_stmt_error); VL_BIND(mysql_stmt_fetch); VL_BIND(mysql_stmt_fetch_column);
  VL_BIND(mysql_stmt_send_long_data); VL_BIND(mysql_stmt_prepare_result); VL_BIND(mysql_stmt_result_metadata);
  VL_BIND(mysql_stmt_param_metadata); VL_BIND(mysql_stmt_affected_rows); VL_BIND(mysql_stmt_store_result);
  VL_BIND(mysql_stmt_next_result); VL_BIND(mysql_more_results); VL_BIND(mysql_next_result); VL_BIND(mysql_set_local_infile_handler);
  VL_BIND(mariadb_get_info);
#undef VL_BIND
}

}  // namespace

// --- Versions and layouts (pure)

TLibVersion DecodeVersion(std::string_view version) {
  // Reads up to three runs of digits. After the major number only a dot is skipped; after the
  // minor number any single character is skipped. For example "10.4.12-x" gives 10, 4, 12, and
  // "5.7" gives 5, 7, 0.
  TLibVersion v;
  std::size_t i = 0;
  auto digits = [&](int& out) {
    while (i < version.size() && version[i] >= '0' && version[i] <= '9') out = out * 10 + (version[i++] - '0');
  };
  digits(v.Major);
  if (i < version.size() && version[i] == '.') ++i;
  digits(v.Minor);
  if (i < version.size()) ++i;
  digits(v.Release);
  return v;
}

// For example "4.0.18" gives cv4, "4.1.0" gives cv410, "4.1.1" and "5.7.31" give cv411, and
// "3.23.58" gives cv3, or cv411 when the export marks the library as modern; any other major
// version, such as 8, throws.
TClientStructVer ClientStructVerOf(std::string_view version, bool modern) {
  const TLibVersion v = DecodeVersion(version);
  if (modern && v.Major == 3) return cv411;
  switch (v.Major) {
    case 3: return cv3;
    case 4:
      if (v.Minor == 0) return cv4;
      return v.Release >= 1 ? cv411 : cv410;
    case 5:
    case 6:
    case 10: return cv411;
    default: throw EMySqlLibraryError(String(SInvalidClientVersion));
  }
}

// Only the two 4.1 layouts are read, and both use the offsets of kLibField41. Pointers and numbers
// are copied out with memcpy, so the record need not be aligned for these types.
void ReadLibField(const std::uint8_t* record, TClientStructVer version, TMYSQL_FIELD& field) {
  if (version != cv410 && version != cv411) throw EMySqlLibraryError(String(SInvalidClientVersion));
  const TLibFieldLayout& l = kLibField41;
  auto text = [&](std::size_t at) {
    const char* p;
    std::memcpy(&p, record + at, sizeof p);
    return p == nullptr ? AnsiString() : AnsiString(p);
  };
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, record + at, sizeof v);
    return v;
  };
  unsigned long length;
  std::memcpy(&length, record + l.Length, sizeof length);
  field.Name = text(l.Name);
  field.OrgName = text(l.OrgName);
  // When there is no original column name, for example for an expression column, the alias stands
  // in for it.
  if (field.OrgName.empty()) field.OrgName = field.Name;
  field.Table = text(l.Table);
  field.OrgTable = text(l.OrgTable);
  field.Flags = u32(l.Flags);
  // The type is stored as a 32-bit value in the record; only its low byte is the type code.
  field.MyType = static_cast<std::uint8_t>(u32(l.Type));
  field.LengthInBytes = TMySQLAPI::CorrectFieldLen(length);
  field.CharsetNr = static_cast<std::int32_t>(u32(l.CharsetNr));
  field.Decimals = u32(l.Decimals);
}

// --- LOAD DATA LOCAL INFILE: the library asks these callbacks for the file.

namespace {

// One transfer: the open file, or the refusal to report.
struct TInfileTransfer {
  // Null when the name was refused or the open failed, so InfileEnd knows whether there is
  // anything to close.
  std::FILE* File = nullptr;
  // Zero after a successful open; otherwise the client error number that InfileError returns.
  int Code = 0;
  String Message;
};

// The transfer is allocated before any check, so InfileEnd and InfileError always find a state to
// read or free. A nonzero return reports failure, and the code and message stored here are what
// InfileError hands back.
int InfileInit(void** state, const char* fileName, void* userdata) {
  auto* t = new TInfileTransfer;
  *state = t;
  const auto& allowed = static_cast<TLibConnection*>(userdata)->InfileNames;
  // The name must match one of the running statement's names byte for byte; a file the statement
  // does not name is refused without being opened.
  if (std::find(allowed.begin(), allowed.end(), AnsiString(fileName)) == allowed.end()) {
    t->Code = CR_LOAD_DATA_LOCAL_INFILE_REJECTED;
    t->Message = Format(SInfileRefused, {AnsiToString(fileName)});
    return 1;
  }
  t->File = std::fopen(fileName, "rb");
  if (t->File == nullptr) {
    t->Code = CR_FILE_NOT_FOUND;
    t->Message = Format(SInfileUnreadable, {AnsiToString(fileName), errno, AnsiToString(std::strerror(errno))});
    return 1;
  }
  return 0;
}

// Returns the number of bytes read, zero at the end of the file, or -1 once the stream reports a
// read error.
int InfileRead(void* state, char* buf, unsigned length) {
  auto* t = static_cast<TInfileTransfer*>(state);
  const std::size_t n = std::fread(buf, 1, length, t->File);
  return std::ferror(t->File) ? -1 : static_cast<int>(n);
}

// Works for a refused transfer, where no file was opened, and for a null state.
void InfileEnd(void* state) {
  auto* t = static_cast<TInfileTransfer*>(state);
  if (t != nullptr && t->File != nullptr) std::fclose(t->File);
  delete t;
}

// The message is cut to length minus one bytes and then terminated; for example, with a length of
// 5 four bytes are copied. With a length of zero nothing is written.
int InfileError(void* state, char* message, unsigned length) {
  auto* t = static_cast<TInfileTransfer*>(state);
  if (length > 0) {
    const std::string text = t != nullptr ? StringToAnsi(t->Message) : std::string();
    const std::size_t n = std::min<std::size_t>(text.size(), length - 1);
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
  }
  return t != nullptr ? t->Code : CR_LOAD_DATA_LOCAL_INFILE_REJECTED;
}

}  // namespace

// --- Loading

TMySQLAPIClient::TMySQLAPIClient(std::string defaultLibrary)
    : TMySQLAPI(u"client-library"), FDefaultLibrary(std::move(defaultLibrary)) {}

TMySQLAPIClient::~TMySQLAPIClient() {
  // Runs this class's own release, which unloads the library and resets both FLib and FFn.
  TMySQLAPIClient::FreeMySQLLib();
  delete FFn;  // left by a subclass that keeps its library to the end
}

TMySQLAPIClient& MyAPIClient() {
  // Created on first use and destroyed at program exit, so the library stays loaded until then
  // unless FreeMySQLLib is called.
  static TMySQLAPIClient instance;
  return instance;
}

std::string TMySQLAPIClient::GetLibraryName() const {
  return MySQLClientLibrary.empty() ? FDefaultLibrary : MySQLClientLibrary;
}

String TMySQLAPIClient::GetNotLinkedMessage() const {
  return Format(SClientFuncNotLinked, {AnsiToString(GetLibraryName())});
}

// Loading failures are not raised here: they are kept in FLastError, and CheckMySQLLib reports
// them.
void TMySQLAPIClient::LoadMySQLLib() { OpenLibrary(); }

// Repeated calls do nothing once the library is loaded. FLib and FFn are set together only after
// every lookup, so a failed load leaves both null.
void TMySQLAPIClient::OpenLibrary() {
  if (FLib != nullptr) return;
  FLastError.clear();
  // RTLD_NOW resolves every symbol at load time, so missing dependencies fail here rather than on
  // a later call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
  void* lib = ::dlopen(GetLibraryName().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    FLastError = why != nullptr ? why : "";
    return;
  }
  auto* fn = new TMySqlLibFunctions;
  LookUp(lib, *fn);
  FLib = lib;
  FFn = fn;
}

// The library's own end call releases what its initialisation allocated (and
// stops an embedded server) before it is unloaded.
void TMySQLAPIClient::FreeMySQLLib() {
  // FFn is not null whenever FLib is set, because OpenLibrary and this method set and clear the
  // two together.
  if (FLib == nullptr) return;
  if (FFn->mysql_server_end != nullptr) FFn->mysql_server_end();
  ::dlclose(FLib);
  FLib = nullptr;
  delete FFn;
  FFn = nullptr;
}

// Must run before any forwarded call, because Fn asserts that the exports were looked up. The
// client version is read again on each call, and an unsupported version throws from
// ClientStructVerOf.
void TMySQLAPIClient::CheckMySQLLib() {
  OpenLibrary();
  if (FLib == nullptr)
    throw EOSError(Format(SClientLibNotLoaded, {AnsiToString(GetLibraryName())}) + u"\n" + AnsiToString(FLastError));
  FClientVer = mysql_get_client_info();
  FClientStructVer = ClientStructVerOf(StringToAnsi(FClientVer), ::dlsym(FLib, kModernExport) != nullptr);
}

// The check exists only in debug builds; in a release build a call made before loading
// dereferences null.
const TMySqlLibFunctions& TMySQLAPIClient::Fn() const {
  assert(FFn != nullptr && "CheckMySQLLib first");
  return *FFn;
}

void* TMySQLAPIClient::LibConnection(PMYSQL_CON pmysql) { return Con(pmysql)->My; }

// The library reads the bind array as it is. The only requirement is that a 4.1 layout was
// detected.
void* TMySQLAPIClient::PinBinds(void* bnds) const {
  assert(FClientStructVer == cv410 || FClientStructVer == cv411);
  return bnds;
}

// Calls an export, or raises the "not linked" message when the library
// lacks it.
#define VL_CALL(fn, ...) (Fn().fn != nullptr ? Fn().fn(__VA_ARGS__) : throw EMySqlLibraryError(GetNotLinkedMessage()))

// --- Accessors

std::uint32_t TMySQLAPIClient::mysql_num_fields(PMYSQL_RES pres) { return VL_CALL(mysql_num_fields, Res(pres)->Res); }
void* TMySQLAPIClient::mysql_fetch_field_direct(PMYSQL_RES pres, std::uint32_t fieldnr) {
  return VL_CALL(mysql_fetch_field_direct, Res(pres)->Res, fieldnr);
}
std::uint32_t TMySQLAPIClient::mysql_field_count(PMYSQL_CON pmysql) {
  return VL_CALL(mysql_field_count, LibConnection(pmysql));
}
std::int64_t TMySQLAPIClient::mysql_affected_rows(PMYSQL_CON pmysql) {
  return static_cast<std::int64_t>(VL_CALL(mysql_affected_rows, LibConnection(pmysql)));
}
std::int64_t TMySQLAPIClient::mysql_insert_id(PMYSQL_CON pmysql) {
  return static_cast<std::int64_t>(VL_CALL(mysql_insert_id, LibConnection(pmysql)));
}
std::uint32_t TMySQLAPIClient::mysql_errno(PMYSQL_CON pmysql) { return VL_CALL(mysql_errno, LibConnection(pmysql)); }
// Only server messages on a UTF-8 connection are decoded as UTF-8; the library's own client
// messages are always read in the 8-bit code page.
String TMySQLAPIClient::mysql_error(PMYSQL_CON pmysql) {
  const char* message = VL_CALL(mysql_error, LibConnection(pmysql));
  if (Con(pmysql)->Utf8 && message != nullptr && mysql_isservererror(pmysql)) return Utf8ToString(message);
  return FromAnsi(message);
}
// For example 1146 gives true, while 2006 and anything below 1000 give false.
bool TMySQLAPIClient::mysql_isservererror(PMYSQL_CON pmysql) {
  const int code = static_cast<int>(mysql_errno(pmysql));
  return code >= kMinServerError && !(code >= kMinClientError && code <= kMaxClientError);
}
String TMySQLAPIClient::mysql_info(PMYSQL_CON pmysql) { return FromAnsi(VL_CALL(mysql_info, LibConnection(pmysql))); }
std::uint32_t TMySQLAPIClient::mysql_thread_id(PMYSQL_CON pmysql) {
  return static_cast<std::uint32_t>(VL_CALL(mysql_thread_id, LibConnection(pmysql)));
}
String TMySQLAPIClient::mysql_character_set_name(PMYSQL_CON pmysql) {
  return FromAnsi(VL_CALL(mysql_character_set_name, LibConnection(pmysql)));
}
String TMySQLAPIClient::mysql_get_server_info(PMYSQL_CON pmysql) {
  return FromAnsi(VL_CALL(mysql_get_server_info, LibConnection(pmysql)));
}
String TMySQLAPIClient::mysql_get_client_info() { return FromAnsi(VL_CALL(mysql_get_client_info)); }
String TMySQLAPIClient::mysql_get_host_info(PMYSQL_CON pmysql) {
  return FromAnsi(VL_CALL(mysql_get_host_info, LibConnection(pmysql)));
}
bool TMySQLAPIClient::mysql_more_results(PMYSQL_CON pmysql) {
  return VL_CALL(mysql_more_results, LibConnection(pmysql)) != 0;
}

// --- Connection

PMYSQL_CON TMySQLAPIClient::mysql_init(PMYSQL_CON) {
  // The argument is ignored, and the library always allocates a fresh handle. Null means the
  // library could not allocate one, and then no wrapper is created.
  void* my = VL_CALL(mysql_init, nullptr);
  if (my == nullptr) return nullptr;
  auto* c = new TLibConnection;
  c->My = my;
  // Without the export the library has no LOCAL INFILE of its own to guard.
  if (Fn().mysql_set_local_infile_handler != nullptr)
    Fn().mysql_set_local_infile_handler(my, InfileInit, InfileRead, InfileEnd, InfileError, c);
  return reinterpret_cast<PMYSQL_CON>(c);
}

int TMySQLAPIClient::mysql_ssl_set(PMYSQL_CON pmysql, const String& key, const String& cert, const String& ca,
                                   const String& capath, const String& cipher) {
  // All five texts use the 8-bit code page whatever the connection's character set, and each empty
  // one is passed to the library as null.
  const std::string k = Ansi(key), ce = Ansi(cert), a = Ansi(ca), p = Ansi(capath), ci = Ansi(cipher);
  return VL_CALL(mysql_ssl_set, LibConnection(pmysql), OrNull(k), OrNull(ce), OrNull(a), OrNull(p), OrNull(ci));
}

PMYSQL_CON TMySQLAPIClient::mysql_real_connect(PMYSQL_CON pmysql, const String& host, const String& user,
                                               const String& passwd, const String& db, std::uint32_t port,
                                               const String& unix_socket, std::uint32_t clientflag) {
  const TLibConnection& c = *Con(pmysql);
  // User, password and database follow the character set chosen before the connection through
  // mysql_options; host and socket always use the 8-bit code page.
  const std::string h = Ansi(host), u = Encode(c, user), p = Encode(c, passwd), d = Encode(c, db),
                    s = Ansi(unix_socket);
  // User and password are always passed as texts, even when empty; only the database, host and
  // socket become null when empty.
  void* my = VL_CALL(mysql_real_connect, LibConnection(pmysql), OrNull(h), u.c_str(), p.c_str(), OrNull(d), port,
                     OrNull(s), clientflag);
  // On success the caller keeps its own wrapper handle; the library's returned pointer is never
  // handed out.
  return my != nullptr ? pmysql : nullptr;
}

// The handle is invalid afterwards, because its wrapper is deleted right after the library closes
// the connection.
void TMySQLAPIClient::mysql_close(PMYSQL_CON pmysql) {
  if (pmysql == nullptr) return;
  VL_CALL(mysql_close, LibConnection(pmysql));
  delete Con(pmysql);
}

int TMySQLAPIClient::mysql_select_db(PMYSQL_CON pmysql, const String& db) {
  // The database name always goes in the 8-bit code page, even on a UTF-8 connection.
  return VL_CALL(mysql_select_db, LibConnection(pmysql), Ansi(db).c_str());
}

int TMySQLAPIClient::mysql_real_query(PMYSQL_CON pmysql, const char* q, std::uint32_t length) {
  // Backslashes are taken as escapes: under NO_BACKSLASH_ESCAPES a name that
  // holds one is refused, never widened.
  Con(pmysql)->InfileNames = LocalInfileNames({q, length});
  const int code = VL_CALL(mysql_real_query, LibConnection(pmysql), q, length);
  // Failure is reported as the library's error number, not as the raw return value, so callers can
  // compare the result with error codes.
  return code == 0 ? 0 : static_cast<int>(mysql_errno(pmysql));
}

int TMySQLAPIClient::mysql_kill(PMYSQL_CON pmysql, std::uint32_t pid) {
  return VL_CALL(mysql_kill, LibConnection(pmysql), pid);
}
int TMySQLAPIClient::mysql_ping(PMYSQL_CON pmysql) { return VL_CALL(mysql_ping, LibConnection(pmysql)); }

int TMySQLAPIClient::mysql_options(PMYSQL_CON pmysql, TMySqlOption option, int arg) {
  // The library reads the option through a pointer, so the value is passed as the address of an
  // unsigned local that lives for the duration of the call.
  const unsigned value = static_cast<unsigned>(arg);
  return VL_CALL(mysql_options_int, LibConnection(pmysql), int(option), &value);
}

int TMySQLAPIClient::mysql_options(PMYSQL_CON pmysql, TMySqlOption option, const String& arg) {
  // Case does not matter: "UTF8MB4" turns the flag on and "latin1" turns it off. It has to be set
  // before mysql_real_connect for the login texts to be encoded as UTF-8.
  if (option == MYSQL_SET_CHARSET_NAME) Con(pmysql)->Utf8 = SameText(arg, u"utf8") || SameText(arg, u"utf8mb4");
  return VL_CALL(mysql_options_text, LibConnection(pmysql), int(option), Ansi(arg).c_str());
}

std::uint32_t TMySQLAPIClient::_mysql_server_status(PMYSQL_CON pmysql) {
  // Only libraries that have the info export can report the status flags.
  if (Fn().mariadb_get_info == nullptr) throw EAbstractError(String(SAbstractError));
  // Stays 0 if the library does not write the value.
  unsigned status = 0;
  Fn().mariadb_get_info(LibConnection(pmysql), MARIADB_CONNECTION_SERVER_STATUS, &status);
  return status;
}

// --- Results

PMYSQL_RES TMySQLAPIClient::mysql_use_result(PMYSQL_CON pmysql) {
  // An unbuffered result: rows are read from the connection one fetch at a time. A statement
  // without rows gives null.
  return WrapResult(VL_CALL(mysql_use_result, LibConnection(pmysql)));
}

// A null handle is ignored; otherwise the library's result is freed first and then its wrapper.
void TMySQLAPIClient::mysql_free_result(PMYSQL_RES pres) {
  if (pres == nullptr) return;
  VL_CALL(mysql_free_result, Res(pres)->Res);
  delete Res(pres);
}

PMYSQL_ROW TMySQLAPIClient::mysql_fetch_row(PMYSQL_RES pres) {
  TLibResult& r = *Res(pres);
  char** values = VL_CALL(mysql_fetch_row, r.Res);
  if (values == nullptr) return nullptr;
  r.Row.Values = values;
  // The value and length arrays belong to the library and stay valid only until the next fetch on
  // this result.
  r.Row.Lengths = VL_CALL(mysql_fetch_lengths, r.Res);
  r.Row.Count = VL_CALL(mysql_num_fields, r.Res);
  return reinterpret_cast<PMYSQL_ROW>(&r.Row);
}

unsigned long* TMySQLAPIClient::mysql_fetch_lengths(PMYSQL_RES pres) { return VL_CALL(mysql_fetch_lengths, Res(pres)->Res); }

int TMySQLAPIClient::mysql_next_result(PMYSQL_CON pmysql) {
  void* my = LibConnection(pmysql);
  // Whether the current result has columns is checked before advancing, because advancing changes
  // what mysql_field_count reports.
  const bool afterRows = Con(pmysql)->SkipPacket && VL_CALL(mysql_field_count, my) > 0;
  int code = VL_CALL(mysql_next_result, my);
  // A call's closing status: the result after it, if any, is the next one.
  if (code == 0 && afterRows && VL_CALL(mysql_field_count, my) == 0)
    code = VL_CALL(mysql_more_results, my) != 0 ? VL_CALL(mysql_next_result, my) : -1;
  // Zero means another result is ready, -1 means there are no more, and a failure becomes the
  // library's error number.
  return code > 0 ? static_cast<int>(mysql_errno(pmysql)) : code;
}

// Set by the caller around a procedure call, so that mysql_next_result hides the call's closing
// status.
void TMySQLAPIClient::_mysql_set_skip_packet(PMYSQL_CON pmysql, bool Skip) { Con(pmysql)->SkipPacket = Skip; }

int TMySQLAPIClient::mysql_server_init(int argc, char** argv, char** groups) {
  return VL_CALL(mysql_server_init, argc, argv, groups);
}
void TMySQLAPIClient::mysql_server_end() { VL_CALL(mysql_server_end); }

PMYSQL_ROW TMySQLAPIClient::_mysql_read_row(PMYSQL_RES, int) { NotAvailable(u"_mysql_read_row"); }
// Fetch options have no effect in this mode; each one is accepted and reports 0.
int TMySQLAPIClient::_mysql_fetch_options(PMYSQL_RES, TMySqlFetchOption, int) { return 0; }

void TMySQLAPIClient::_mysql_fetch_field_direct(PMYSQL_RES pres, std::uint32_t fieldnr, TMYSQL_FIELD& field, bool) {
  assert(fieldnr < mysql_num_fields(pres));
  // The record is read with the layout chosen in CheckMySQLLib; the field number has to be below
  // the result's field count.
  ReadLibField(static_cast<const std::uint8_t*>(mysql_fetch_field_direct(pres, fieldnr)), FClientStructVer, field);
}

void TMySQLAPIClient::_mysql_fetch_lengths(PMYSQL_RES pres, std::vector<std::uint32_t>& Lens) {
  const TLibRow& row = Res(pres)->Row;
  // These are the lengths of the row last fetched from this result, narrowed to 32 bits.
  Lens.resize(row.Count);
  for (std::uint32_t i = 0; i < row.Count; ++i) Lens[i] = static_cast<std::uint32_t>(row.Lengths[i]);
}

bool TMySQLAPIClient::_mysql_fetch_value_is_null(PMYSQL_ROW prow, std::uint32_t fieldnr) {
  assert(fieldnr < Row(prow)->Count);
  // A NULL column shows up as a null pointer in the library's value array.
  return Row(prow)->Values[fieldnr] == nullptr;
}

const char* TMySQLAPIClient::_mysql_fetch_value_ptr(PMYSQL_RES, PMYSQL_ROW prow, std::uint32_t fieldnr) {
  assert(fieldnr < Row(prow)->Count);
  return Row(prow)->Values[fieldnr];
}

std::string_view TMySQLAPIClient::_mysql_fetch_value(PMYSQL_ROW prow, std::uint32_t fieldnr) {
  const TLibRow& row = *Row(prow);
  assert(fieldnr < row.Count);
  const char* p = row.Values[fieldnr];
  // Both NULL and an empty value give an empty view; use _mysql_fetch_value_is_null to tell them
  // apart. The view points into library memory and is valid only until the next fetch.
  return p == nullptr ? std::string_view() : std::string_view(p, row.Lengths[fieldnr]);
}

const std::uint8_t* TMySQLAPIClient::_mysql_fetch_value_arr(PMYSQL_ROW prow, std::uint32_t fieldnr,
                                                            std::uint32_t& Off) {
  // Each value is its own buffer, so the offset is always zero.
  Off = 0;
  assert(fieldnr < Row(prow)->Count);
  return reinterpret_cast<const std::uint8_t*>(Row(prow)->Values[fieldnr]);
}

// --- Statements

PMYSQL_STMT TMySQLAPIClient::mysql_stmt_init(PMYSQL_CON pmysql) {
  // Null when the library cannot create the statement.
  return reinterpret_cast<PMYSQL_STMT>(VL_CALL(mysql_stmt_init, LibConnection(pmysql)));
}
int TMySQLAPIClient::mysql_stmt_prepare(PMYSQL_STMT pstmt, const char* q, std::uint32_t length) {
  const int code = VL_CALL(mysql_stmt_prepare, Stmt(pstmt), q, length);
  // As with queries, a failure becomes the statement's error number.
  return code == 0 ? 0 : static_cast<int>(mysql_stmt_errno(pstmt));
}
int TMySQLAPIClient::mysql_stmt_execute(PMYSQL_STMT pstmt) {
  const int code = VL_CALL(mysql_stmt_execute, Stmt(pstmt));
  return code == 0 ? 0 : static_cast<int>(mysql_stmt_errno(pstmt));
}
std::uint32_t TMySQLAPIClient::mysql_stmt_param_count(PMYSQL_STMT pstmt) {
  return static_cast<std::uint32_t>(VL_CALL(mysql_stmt_param_count, Stmt(pstmt)));
}
int TMySQLAPIClient::mysql_stmt_bind_param(PMYSQL_STMT pstmt, void* bnds) {
  return VL_CALL(mysql_stmt_bind_param, Stmt(pstmt), bnds) == 0 ? 0 : static_cast<int>(mysql_stmt_errno(pstmt));
}
int TMySQLAPIClient::mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnds) {
  return VL_CALL(mysql_stmt_bind_result, Stmt(pstmt), bnds) == 0 ? 0 : static_cast<int>(mysql_stmt_errno(pstmt));
}
std::uint32_t TMySQLAPIClient::mysql_stmt_field_count(PMYSQL_STMT pstmt) {
  return VL_CALL(mysql_stmt_field_count, Stmt(pstmt));
}
int TMySQLAPIClient::mysql_stmt_close(PMYSQL_STMT pstmt) { return VL_CALL(mysql_stmt_close, Stmt(pstmt)); }
// A statement's further results (a procedure call's, closed by its status)
// go with its result: the provider reads only the first of a prepared
// statement, and the next command must find the connection ready.
int TMySQLAPIClient::mysql_stmt_free_result(PMYSQL_STMT pstmt) {
  // Only the first free's code is returned. The loop keeps going until the library reports that no
  // further result is left or that advancing failed, and without the export only the first result
  // is freed.
  const int code = VL_CALL(mysql_stmt_free_result, Stmt(pstmt));
  if (code == 0 && Fn().mysql_stmt_next_result != nullptr)
    while (Fn().mysql_stmt_next_result(Stmt(pstmt)) == 0) VL_CALL(mysql_stmt_free_result, Stmt(pstmt));
  return code;
}
std::uint32_t TMySQLAPIClient::mysql_stmt_errno(PMYSQL_STMT pstmt) { return VL_CALL(mysql_stmt_errno, Stmt(pstmt)); }
String TMySQLAPIClient::mysql_stmt_error(PMYSQL_STMT pstmt) { return FromAnsi(VL_CALL(mysql_stmt_error, Stmt(pstmt))); }
bool TMySQLAPIClient::mysql_stmt_isservererror(PMYSQL_STMT pstmt) {
  const int code = static_cast<int>(mysql_stmt_errno(pstmt));
  return code >= kMinServerError && !(code >= kMinClientError && code <= kMaxClientError);
}
// The library's code is returned unchanged; _mysql_stmt_fetch turns code 1 into an error number.
int TMySQLAPIClient::mysql_stmt_fetch(PMYSQL_STMT pstmt) { return VL_CALL(mysql_stmt_fetch, Stmt(pstmt)); }
int TMySQLAPIClient::mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnd, std::uint32_t column,
                                             std::uint32_t offset) {
  return VL_CALL(mysql_stmt_fetch_column, Stmt(pstmt), bnd, column, offset);
}
int TMySQLAPIClient::mysql_stmt_send_long_data(PMYSQL_STMT pstmt, std::uint32_t param_number, const char* data,
                                               std::uint32_t length) {
  return VL_CALL(mysql_stmt_send_long_data, Stmt(pstmt), param_number, data, length);
}
PMYSQL_RES TMySQLAPIClient::mysql_stmt_result_metadata(PMYSQL_STMT pstmt) {
  return WrapResult(VL_CALL(mysql_stmt_result_metadata, Stmt(pstmt)));
}
PMYSQL_RES TMySQLAPIClient::mysql_stmt_param_metadata(PMYSQL_STMT pstmt) {
  return WrapResult(VL_CALL(mysql_stmt_param_metadata, Stmt(pstmt)));
}
std::int64_t TMySQLAPIClient::mysql_stmt_affected_rows(PMYSQL_STMT pstmt) {
  return static_cast<std::int64_t>(VL_CALL(mysql_stmt_affected_rows, Stmt(pstmt)));
}

int TMySQLAPIClient::_mysql_stmt_bind_param(PMYSQL_STMT pstmt, void* bnds) {
  return mysql_stmt_bind_param(pstmt, PinBinds(bnds));
}
int TMySQLAPIClient::_mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnds) {
  return mysql_stmt_bind_result(pstmt, PinBinds(bnds));
}
int TMySQLAPIClient::_mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnds, std::uint32_t column,
                                              std::uint32_t offset) {
  return mysql_stmt_fetch_column(pstmt, PinBinds(bnds), column, offset);
}

// The library writes a statement's values into the caller's bound buffers:
// there is no row handle.
int TMySQLAPIClient::_mysql_stmt_fetch(PMYSQL_STMT pstmt, PMYSQL_ROW& prow) {
  prow = nullptr;
  const int code = mysql_stmt_fetch(pstmt);
  // Only code 1 becomes the statement's error number; other codes, such as no data or truncation,
  // pass through unchanged.
  return code == 1 ? static_cast<int>(mysql_stmt_errno(pstmt)) : code;
}
void TMySQLAPIClient::_mysql_stmt_fetch_lengths(PMYSQL_ROW, std::vector<std::uint32_t>&) {
  NotAvailable(u"_mysql_stmt_fetch_lengths");
}
const char* TMySQLAPIClient::_mysql_stmt_fetch_value_ptr(PMYSQL_STMT, std::uint32_t) {
  NotAvailable(u"_mysql_stmt_fetch_value_ptr");
}

namespace {

bool IsTimeType(TDataType t) { return t == dtDate || t == dtTime || t == dtDateTime; }

// The library's buffer for one non-NULL parameter, kept in `storage`:
// numbers as the execute packet has them (little-endian is native here),
// texts and bytes without their length prefix, dates as a MYSQL_TIME.
void FillParamBuffer(TLibBind& b, const TStmtParam& p, bool unicode, Bytes& storage) {
  // Numbers copied in native byte order then match the packet's little-endian order without any
  // conversion.
  static_assert(std::endian::native == std::endian::little);
  if (IsTimeType(p.DataType)) {
    const TDateTimeParts d = ParamDateTimeParts(p.Value);
    storage.assign(sizeof(TLibTime), 0);
    TLibTime t{};
    // A date leaves the time fields zero, and a time leaves the date fields zero.
    if (p.DataType != dtTime) t.year = d.Year, t.month = d.Month, t.day = d.Day;
    if (p.DataType != dtDate) t.hour = d.Hour, t.minute = d.Minute, t.second = d.Second;
    // The library counts in microseconds; for example 250 ms becomes 250000.
    t.second_part = static_cast<unsigned long>(d.Millisecond) * 1000;
    t.time_type = p.DataType == dtDate ? 0 : p.DataType == dtTime ? 2 : 1;  // DATE, DATETIME, TIME
    std::memcpy(storage.data(), &t, sizeof t);
    // The bind points into storage, which must stay alive until the statement has executed.
    b.buffer = storage.data();
    b.buffer_length = sizeof t;
    b.length_value = sizeof t;  // the embedded server reads the length even here
    return;
  }
  AppendParamValue(storage, p, unicode);
  b.buffer = storage.data();
  b.buffer_length = storage.size();
  b.length_value = b.buffer_length;
  if (ConvertInternalTypeMySQLFormat(p.DataType) != MYSQL_TYPE_VAR_STRING) return;
  std::size_t pos = 0;
  std::uint64_t size = 0;
  // Reads the length prefix that AppendParamValue put in front. For example "abc" is stored as one
  // prefix byte 3 followed by the three bytes, which gives pos 1 and size 3, so the buffer starts
  // one byte in.
  const bool ok = DecodeFieldLength(storage, pos, size);
  assert(ok && pos + size == storage.size());
  (void)ok;
  b.buffer = storage.data() + pos;
  b.buffer_length = static_cast<unsigned long>(size);
  b.length_value = b.buffer_length;
}

}  // namespace

int TMySQLAPIClient::_mysql_stmt_execute(PMYSQL_STMT pstmt, std::span<const TStmtParam> Params, bool Unicode) {
  // A leading result slot is not a placeholder of the statement, so it is dropped before binding.
  if (!Params.empty() && Params.front().IsResult) Params = Params.subspan(1);
  assert(mysql_stmt_param_count(pstmt) == Params.size());
  // The binds, storage and null flags all live in this function, so every pointer the library
  // keeps from binding remains valid through the execute below.
  std::vector<TLibBind> binds(Params.size());
  std::vector<Bytes> storage(Params.size());
  std::vector<char> nulls(Params.size());
  for (std::size_t i = 0; i < Params.size(); ++i) {
    const TStmtParam& p = Params[i];
    TLibBind& b = binds[i];
    std::memset(&b, 0, sizeof b);
    b.buffer_type = ConvertInternalTypeMySQLFormat(p.DataType);
    nulls[i] = p.IsNull ? 1 : 0;
    b.is_null = &nulls[i];
    // Each bind reads its length from its own length_value, which FillParamBuffer fills in; it
    // stays zero for a NULL parameter.
    b.length = &b.length_value;
    // Only dtUInt64 is sent as unsigned; all other numeric types are signed.
    b.is_unsigned = p.DataType == dtUInt64 ? 1 : 0;
    if (!p.IsNull) FillParamBuffer(b, p, Unicode, storage[i]);
  }
  // Binding is skipped when there are no parameters. A binding failure returns its error number
  // without executing.
  if (!binds.empty()) {
    if (const int code = _mysql_stmt_bind_param(pstmt, binds.data()); code != 0) return code;
  }
  return mysql_stmt_execute(pstmt);
}

}  // namespace vl
