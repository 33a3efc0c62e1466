// Unit MySqlApiDirectRud: TMySQLAPIDirect, the facade over the system's own
// protocol classes. Handles are the objects themselves: a connection is a
// TMySqlSession, a result a TMySqlResultSet, a statement a TMySqlStmt and a
// row the TMySqlBinds that describe it. Errors become return codes and the
// handle's errno / error / IsServerError.
#pragma once

#include <mutex>

#include "mysql/protocol/MySqlApiRud.h"

namespace vl {

inline constexpr char16_t SDirectClientVersion[] = u"8.0.0 Direct";

// Invariant: FQueryBufferCS is held only while a query or prepare request is
// built in its connection's buffer: never across a socket write, never while
// a reply is awaited.
class TMySQLAPIDirect : public TMySQLAPI {
 public:
  TMySQLAPIDirect();

  std::uint32_t mysql_num_fields(PMYSQL_RES pres) override;
  std::uint32_t mysql_field_count(PMYSQL_CON pmysql) override;
  std::int64_t mysql_affected_rows(PMYSQL_CON pmysql) override;
  std::int64_t mysql_insert_id(PMYSQL_CON pmysql) override;
  std::uint32_t mysql_errno(PMYSQL_CON pmysql) override;
  String mysql_error(PMYSQL_CON pmysql) override;
  bool mysql_isservererror(PMYSQL_CON pmysql) override;
  String mysql_info(PMYSQL_CON pmysql) override;
  std::uint32_t mysql_thread_id(PMYSQL_CON pmysql) override;
  String mysql_character_set_name(PMYSQL_CON pmysql) override;
  PMYSQL_CON mysql_init(PMYSQL_CON pmysql) override;
  int mysql_ssl_set(PMYSQL_CON pmysql, const String& key, const String& cert, const String& ca, const String& capath,
                    const String& cipher) override;
  PMYSQL_CON mysql_real_connect(PMYSQL_CON pmysql, const String& host, const String& user, const String& passwd,
                                const String& db, std::uint32_t port, const String& unix_socket,
                                std::uint32_t clientflag) override;
  void mysql_close(PMYSQL_CON pmysql) override;
  int mysql_select_db(PMYSQL_CON pmysql, const String& db) override;
  int mysql_real_query(PMYSQL_CON pmysql, const char* q, std::uint32_t length) override;
  int mysql_kill(PMYSQL_CON pmysql, std::uint32_t pid) override;
  int mysql_ping(PMYSQL_CON pmysql) override;
  String mysql_get_server_info(PMYSQL_CON pmysql) override;
  String mysql_get_client_info() override;
  String mysql_get_host_info(PMYSQL_CON pmysql) override;
  PMYSQL_RES mysql_use_result(PMYSQL_CON pmysql) override;
  int mysql_options(PMYSQL_CON pmysql, TMySqlOption option, int arg) override;
  int mysql_options(PMYSQL_CON pmysql, TMySqlOption option, const String& arg) override;
  void mysql_free_result(PMYSQL_RES pres) override;
  PMYSQL_ROW mysql_fetch_row(PMYSQL_RES pres) override;
  unsigned long* mysql_fetch_lengths(PMYSQL_RES pres) override;
  int mysql_server_init(int argc, char** argv, char** groups) override;
  void mysql_server_end() override;
  PMYSQL_STMT mysql_stmt_init(PMYSQL_CON pmysql) override;
  int mysql_stmt_prepare(PMYSQL_STMT pstmt, const char* q, std::uint32_t length) override;
  std::uint32_t mysql_stmt_param_count(PMYSQL_STMT pstmt) override;
  std::uint32_t mysql_stmt_field_count(PMYSQL_STMT pstmt) override;
  int mysql_stmt_close(PMYSQL_STMT pstmt) override;
  int mysql_stmt_free_result(PMYSQL_STMT pstmt) override;
  std::uint32_t mysql_stmt_errno(PMYSQL_STMT pstmt) override;
  String mysql_stmt_error(PMYSQL_STMT pstmt) override;
  bool mysql_stmt_isservererror(PMYSQL_STMT pstmt) override;
  int mysql_stmt_fetch(PMYSQL_STMT pstmt) override;
  int mysql_stmt_send_long_data(PMYSQL_STMT pstmt, std::uint32_t param_number, const char* data,
                                std::uint32_t length) override;
  PMYSQL_RES mysql_stmt_result_metadata(PMYSQL_STMT pstmt) override;
  PMYSQL_RES mysql_stmt_param_metadata(PMYSQL_STMT pstmt) override;
  std::int64_t mysql_stmt_affected_rows(PMYSQL_STMT pstmt) override;
  bool mysql_more_results(PMYSQL_CON pmysql) override;
  int mysql_next_result(PMYSQL_CON pmysql) override;
  bool LoadedMySQLLib() override { return true; }
  void LoadMySQLLib() override {}
  void FreeMySQLLib() override {}
  void CheckMySQLLib() override;
  PMYSQL_ROW _mysql_read_row(PMYSQL_RES pres, int Index) override;
  int _mysql_fetch_options(PMYSQL_RES pres, TMySqlFetchOption option, int arg) override;
  void _mysql_fetch_field_direct(PMYSQL_RES pres, std::uint32_t fieldnr, TMYSQL_FIELD& field, bool Unicode) override;
  void _mysql_fetch_lengths(PMYSQL_RES pres, std::vector<std::uint32_t>& Lens) override;
  bool _mysql_fetch_value_is_null(PMYSQL_ROW prow, std::uint32_t fieldnr) override;
  const char* _mysql_fetch_value_ptr(PMYSQL_RES pres, PMYSQL_ROW prow, std::uint32_t fieldnr) override;
  std::string_view _mysql_fetch_value(PMYSQL_ROW prow, std::uint32_t fieldnr) override;
  const std::uint8_t* _mysql_fetch_value_arr(PMYSQL_ROW prow, std::uint32_t fieldnr, std::uint32_t& Off) override;
  int _mysql_stmt_fetch(PMYSQL_STMT pstmt, PMYSQL_ROW& prow) override;
  int _mysql_stmt_execute(PMYSQL_STMT pstmt, std::span<const TStmtParam> Params, bool Unicode) override;
  int _mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnds) override;
  int _mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnds, std::uint32_t column, std::uint32_t offset) override;
  void _mysql_stmt_fetch_lengths(PMYSQL_ROW prow, std::vector<std::uint32_t>& Lens) override;
  const TMySqlBinds* _mysql_row_binds(PMYSQL_ROW prow) override;
  const char* _mysql_stmt_fetch_value_ptr(PMYSQL_STMT pstmt, std::uint32_t fieldnr) override;
  std::uint32_t _mysql_server_status(PMYSQL_CON pmysql) override;
  void _mysql_set_skip_packet(PMYSQL_CON pmysql, bool Skip) override;
  int _mysql_reset_connection(PMYSQL_CON pmysql) override;

  // Settings stored in the session before mysql_real_connect.
  void SetIOHandler(PMYSQL_CON pmysql, TCRIOHandler* IOHandler);
  void SetOptions(PMYSQL_CON pmysql, THttpOptions* HttpOptions, TSSLOptions* SSLOptions);
  void SetIPVersion(PMYSQL_CON pmysql, TIPVersion IPVersion);
  // Plugin logins: the server's RSA public key file, whether the key may be
  // fetched from the server, whether mysql_clear_password may be used.
  void SetAuthOptions(PMYSQL_CON pmysql, const String& publicKeyFile, bool getServerPublicKey, bool enableClearText);
  // The next result of a statement that returns several (a CALL): 0 with the
  // next result read (binary rows when it has columns), -1 when none
  // follows, else the error code.
  int _mysql_stmt_next_result(PMYSQL_STMT pstmt);

 private:
  std::mutex FQueryBufferCS;
};

// The process-wide direct facade, created on first use.
TMySQLAPIDirect& MyAPIDirect();

}  // namespace vl
