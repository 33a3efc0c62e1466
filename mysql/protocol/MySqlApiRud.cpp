// The facade's base: every virtual operation raises "Abstract Error" until a
// mode provides it; the value copies, the time-out helper and the refusal of
// an unavailable operation, shared by the modes.
#include "mysql/protocol/MySqlApiRud.h"

#include <algorithm>
#include <cstring>

#include "platform/SystemErrors.h"

namespace vl {

namespace {

// The first %s takes the operation and the second the mode name. With the default FModeName
// u"this" and operation u"mysql_kill", the text reads "mysql_kill is not available in this mode".
constexpr char16_t kNotAvailable[] = u"%s is not available in %s mode";

// Because this is noreturn, each value-returning stub below can end in this call with no return
// statement. Every such stub throws EAbstractError with the text "Abstract Error".
[[noreturn]] void Abstract() { throw EAbstractError(String(SAbstractError)); }

}  // namespace

// Every base slot from here down raises until a mode overrides it. The only exceptions are
// _mysql_reset_connection and _mysql_row_binds, which return a value instead.
std::uint32_t TMySQLAPI::mysql_num_fields(PMYSQL_RES) { Abstract(); }
std::uint32_t TMySQLAPI::_mysql_server_status(PMYSQL_CON) { Abstract(); }
void TMySQLAPI::_mysql_set_skip_packet(PMYSQL_CON, bool) { Abstract(); }
// Returns nonzero without raising, so in a mode that does not override it a reset reads as
// refused, the same result as a server refusal.
int TMySQLAPI::_mysql_reset_connection(PMYSQL_CON) { return 1; }
void* TMySQLAPI::mysql_fetch_field_direct(PMYSQL_RES, std::uint32_t) { Abstract(); }
std::uint32_t TMySQLAPI::mysql_field_count(PMYSQL_CON) { Abstract(); }
std::int64_t TMySQLAPI::mysql_affected_rows(PMYSQL_CON) { Abstract(); }
std::int64_t TMySQLAPI::mysql_insert_id(PMYSQL_CON) { Abstract(); }
std::uint32_t TMySQLAPI::mysql_errno(PMYSQL_CON) { Abstract(); }
String TMySQLAPI::mysql_error(PMYSQL_CON) { Abstract(); }
bool TMySQLAPI::mysql_isservererror(PMYSQL_CON) { Abstract(); }
String TMySQLAPI::mysql_info(PMYSQL_CON) { Abstract(); }
std::uint32_t TMySQLAPI::mysql_thread_id(PMYSQL_CON) { Abstract(); }
String TMySQLAPI::mysql_character_set_name(PMYSQL_CON) { Abstract(); }
PMYSQL_CON TMySQLAPI::mysql_init(PMYSQL_CON) { Abstract(); }
int TMySQLAPI::mysql_ssl_set(PMYSQL_CON, const String&, const String&, const String&, const String&, const String&) { Abstract(); }
PMYSQL_CON TMySQLAPI::mysql_real_connect(PMYSQL_CON, const String&, const String&, const String&, const String&, std::uint32_t, const String&, std::uint32_t) { Abstract(); }
void TMySQLAPI::mysql_close(PMYSQL_CON) { Abstract(); }
int TMySQLAPI::mysql_select_db(PMYSQL_CON, const String&) { Abstract(); }
int TMySQLAPI::mysql_real_query(PMYSQL_CON, const char*, std::uint32_t) { Abstract(); }
int TMySQLAPI::mysql_kill(PMYSQL_CON, std::uint32_t) { Abstract(); }
int TMySQLAPI::mysql_ping(PMYSQL_CON) { Abstract(); }
String TMySQLAPI::mysql_get_server_info(PMYSQL_CON) { Abstract(); }
String TMySQLAPI::mysql_get_client_info() { Abstract(); }
String TMySQLAPI::mysql_get_host_info(PMYSQL_CON) { Abstract(); }
PMYSQL_RES TMySQLAPI::mysql_use_result(PMYSQL_CON) { Abstract(); }
int TMySQLAPI::mysql_options(PMYSQL_CON, TMySqlOption, int) { Abstract(); }
int TMySQLAPI::mysql_options(PMYSQL_CON, TMySqlOption, const String&) { Abstract(); }
void TMySQLAPI::mysql_free_result(PMYSQL_RES) { Abstract(); }
PMYSQL_ROW TMySQLAPI::mysql_fetch_row(PMYSQL_RES) { Abstract(); }
unsigned long* TMySQLAPI::mysql_fetch_lengths(PMYSQL_RES) { Abstract(); }
int TMySQLAPI::mysql_server_init(int, char**, char**) { Abstract(); }
void TMySQLAPI::mysql_server_end() { Abstract(); }
PMYSQL_STMT TMySQLAPI::mysql_stmt_init(PMYSQL_CON) { Abstract(); }
int TMySQLAPI::mysql_stmt_prepare(PMYSQL_STMT, const char*, std::uint32_t) { Abstract(); }
int TMySQLAPI::mysql_stmt_execute(PMYSQL_STMT) { Abstract(); }
std::uint32_t TMySQLAPI::mysql_stmt_param_count(PMYSQL_STMT) { Abstract(); }
int TMySQLAPI::mysql_stmt_bind_param(PMYSQL_STMT, void*) { Abstract(); }
int TMySQLAPI::mysql_stmt_bind_result(PMYSQL_STMT, void*) { Abstract(); }
std::uint32_t TMySQLAPI::mysql_stmt_field_count(PMYSQL_STMT) { Abstract(); }
int TMySQLAPI::mysql_stmt_close(PMYSQL_STMT) { Abstract(); }
int TMySQLAPI::mysql_stmt_free_result(PMYSQL_STMT) { Abstract(); }
std::uint32_t TMySQLAPI::mysql_stmt_errno(PMYSQL_STMT) { Abstract(); }
String TMySQLAPI::mysql_stmt_error(PMYSQL_STMT) { Abstract(); }
bool TMySQLAPI::mysql_stmt_isservererror(PMYSQL_STMT) { Abstract(); }
int TMySQLAPI::mysql_stmt_fetch(PMYSQL_STMT) { Abstract(); }
int TMySQLAPI::mysql_stmt_fetch_column(PMYSQL_STMT, void*, std::uint32_t, std::uint32_t) { Abstract(); }
int TMySQLAPI::mysql_stmt_send_long_data(PMYSQL_STMT, std::uint32_t, const char*, std::uint32_t) { Abstract(); }
PMYSQL_RES TMySQLAPI::mysql_stmt_result_metadata(PMYSQL_STMT) { Abstract(); }
PMYSQL_RES TMySQLAPI::mysql_stmt_param_metadata(PMYSQL_STMT) { Abstract(); }
std::int64_t TMySQLAPI::mysql_stmt_affected_rows(PMYSQL_STMT) { Abstract(); }
bool TMySQLAPI::mysql_more_results(PMYSQL_CON) { Abstract(); }
int TMySQLAPI::mysql_next_result(PMYSQL_CON) { Abstract(); }
bool TMySQLAPI::LoadedMySQLLib() { Abstract(); }
void TMySQLAPI::LoadMySQLLib() { Abstract(); }
void TMySQLAPI::FreeMySQLLib() { Abstract(); }
void TMySQLAPI::CheckMySQLLib() { Abstract(); }
PMYSQL_ROW TMySQLAPI::_mysql_read_row(PMYSQL_RES, int) { Abstract(); }
int TMySQLAPI::_mysql_fetch_options(PMYSQL_RES, TMySqlFetchOption, int) { Abstract(); }
void TMySQLAPI::_mysql_fetch_field_direct(PMYSQL_RES, std::uint32_t, TMYSQL_FIELD&, bool) { Abstract(); }
void TMySQLAPI::_mysql_fetch_lengths(PMYSQL_RES, std::vector<std::uint32_t>&) { Abstract(); }
bool TMySQLAPI::_mysql_fetch_value_is_null(PMYSQL_ROW, std::uint32_t) { Abstract(); }
const char* TMySQLAPI::_mysql_fetch_value_ptr(PMYSQL_RES, PMYSQL_ROW, std::uint32_t) { Abstract(); }
std::string_view TMySQLAPI::_mysql_fetch_value(PMYSQL_ROW, std::uint32_t) { Abstract(); }
const std::uint8_t* TMySQLAPI::_mysql_fetch_value_arr(PMYSQL_ROW, std::uint32_t, std::uint32_t&) { Abstract(); }
int TMySQLAPI::_mysql_stmt_fetch(PMYSQL_STMT, PMYSQL_ROW&) { Abstract(); }
int TMySQLAPI::_mysql_stmt_execute(PMYSQL_STMT, std::span<const TStmtParam>, bool) { Abstract(); }
int TMySQLAPI::_mysql_stmt_bind_param(PMYSQL_STMT, void*) { Abstract(); }
int TMySQLAPI::_mysql_stmt_bind_result(PMYSQL_STMT, void*) { Abstract(); }
int TMySQLAPI::_mysql_stmt_fetch_column(PMYSQL_STMT, void*, std::uint32_t, std::uint32_t) { Abstract(); }
void TMySQLAPI::_mysql_stmt_fetch_lengths(PMYSQL_ROW, std::vector<std::uint32_t>&) { Abstract(); }
// Returning null without raising tells the caller the rows carry no TMySqlBinds. Values are then
// read one call per value through _mysql_fetch_value and the helpers below.
const TMySqlBinds* TMySQLAPI::_mysql_row_binds(PMYSQL_ROW) { return nullptr; }
const char* TMySQLAPI::_mysql_stmt_fetch_value_ptr(PMYSQL_STMT, std::uint32_t) { Abstract(); }

void TMySQLAPI::_mysql_fetch_value_to_buff(PMYSQL_ROW prow, std::uint32_t fieldnr, std::uint32_t Len,
                                           std::uint32_t Off, Bytes& Buff) {
  const std::string_view v = _mysql_fetch_value(prow, fieldnr);
  const std::size_t n = std::min<std::size_t>(Len, v.size());
  if (Buff.size() < Off + n) Buff.resize(Off + n);
  if (n > 0) std::memcpy(Buff.data() + Off, v.data(), n);
}

// pBuff must hold min(Len, value size) bytes. No terminator is written, and a NULL or empty value
// leaves pBuff untouched.
void TMySQLAPI::_mysql_fetch_value_to_buff(PMYSQL_ROW prow, std::uint32_t fieldnr, std::uint32_t Len, void* pBuff) {
  const std::string_view v = _mysql_fetch_value(prow, fieldnr);
  const std::size_t n = std::min<std::size_t>(Len, v.size());
  if (n > 0) std::memcpy(pBuff, v.data(), n);
}

// pBuff needs room for Len + 1 bytes, because the zero lands right after the n copied bytes even
// when n equals Len. Example: value "abcdef" with Len 4 leaves "abcd" plus a zero in 5 bytes; a
// NULL value leaves pBuff[0] = 0.
void TMySQLAPI::_mysql_fetch_value_to_str(PMYSQL_ROW prow, std::uint32_t fieldnr, std::uint32_t Len, char* pBuff) {
  const std::string_view v = _mysql_fetch_value(prow, fieldnr);
  const std::size_t n = std::min<std::size_t>(Len, v.size());
  if (n > 0) std::memcpy(pBuff, v.data(), n);
  pBuff[n] = '\0';
}

// Returns the whole value with no length cap; a NULL value and an empty value both come back as an
// empty AnsiString.
AnsiString TMySQLAPI::_mysql_fetch_value_str(PMYSQL_ROW prow, std::uint32_t fieldnr) {
  return AnsiString(_mysql_fetch_value(prow, fieldnr));
}

// Raises EAssertionFailed, not the EAbstractError of an unoverridden slot.
void TMySQLAPI::NotAvailable(const char16_t* operation) const {
  throw EAssertionFailed(kNotAvailable, {operation, FModeName});
}

void TMySQLAPI::SetTimeout(PMYSQL_CON pmysql, int Timeout) {
  // Layouts cv3 and cv4 make no call, so the time-outs are silently skipped there; cvDirect, cv410
  // and cv411 go on.
  if (FClientStructVer == cv3 || FClientStructVer == cv4) return;
  // Example: 0 becomes 31536000 seconds; any other value, negative ones included, passes through
  // unchanged.
  const int value = Timeout == 0 ? CLIENT_NET_READ_TIMEOUT : Timeout;
  // Both directions get the same value through the int overload, which the mode must override. The
  // return values are ignored.
  mysql_options(pmysql, MYSQL_OPT_READ_TIMEOUT, value);
  mysql_options(pmysql, MYSQL_OPT_WRITE_TIMEOUT, value);
}

}  // namespace vl
