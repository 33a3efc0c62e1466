// Unit MySqlApiRud: TMySQLAPI, the facade through which the MySQL provider
// reaches a server. Its virtual operations follow the MySQL C client library
// by name and meaning; each mode (direct, client library, embedded server)
// is one process-wide instance of a subclass. Handles are opaque to callers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "mysql/protocol/MySqlStmtRud.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace vl {

VL_DECLARE_EXCEPTION(EAbstractError, Exception);        // an operation the mode does not provide
VL_DECLARE_EXCEPTION(ENotSupportedException, Exception);  // an operation the mode refuses
inline constexpr char16_t SAbstractError[] = u"Abstract Error";
inline constexpr char16_t SNotSupported[] = u"Operation not supported";

// Opaque handles: a connection, a result, a statement and a row.
struct TMySqlConHandle;
struct TMySqlResHandle;
struct TMySqlStmtHandle;
struct TMySqlRowHandle;
using PMYSQL_CON = TMySqlConHandle*;
using PMYSQL_RES = TMySqlResHandle*;
using PMYSQL_STMT = TMySqlStmtHandle*;
using PMYSQL_ROW = TMySqlRowHandle*;

// Which record layouts the loaded library uses (cvDirect: no library).
enum TClientStructVer : std::uint8_t { cvDirect = 0, cv3 = 1, cv4 = 2, cv410 = 3, cv411 = 4 };

// Option codes of mysql_options (the C library's numbering).
enum TMySqlOption : int {
  MYSQL_OPT_CONNECT_TIMEOUT = 0, MYSQL_OPT_COMPRESS = 1, MYSQL_OPT_NAMED_PIPE = 2, MYSQL_INIT_COMMAND = 3,
  MYSQL_READ_DEFAULT_FILE = 4, MYSQL_READ_DEFAULT_GROUP = 5, MYSQL_SET_CHARSET_DIR = 6, MYSQL_SET_CHARSET_NAME = 7,
  MYSQL_OPT_LOCAL_INFILE = 8, MYSQL_OPT_PROTOCOL = 9, MYSQL_SHARED_MEMORY_BASE_NAME = 10,
  MYSQL_OPT_READ_TIMEOUT = 11, MYSQL_OPT_WRITE_TIMEOUT = 12, MYSQL_OPT_USE_RESULT = 13,
  MYSQL_OPT_USE_REMOTE_CONNECTION = 14, MYSQL_OPT_USE_EMBEDDED_CONNECTION = 15, MYSQL_OPT_GUESS_CONNECTION = 16,
  MYSQL_SET_CLIENT_IP = 17, MYSQL_SECURE_AUTH = 18
};

// Fetch option of _mysql_fetch_options.
enum TMySqlFetchOption : int { foKeepRowCount = 0 };

// A time-out of 0 means this long (one year, in seconds).
constexpr int CLIENT_NET_READ_TIMEOUT = 31536000;
// Reported column lengths are capped here.
constexpr std::uint32_t MAX_REPORTED_FIELD_LENGTH = 65535;

// A column as the provider sees it.
struct TMYSQL_FIELD {
  AnsiString Name, OrgName, Table, OrgTable;
  std::uint32_t Flags = 0;
  std::uint8_t MyType = 0;
  std::uint32_t LengthInBytes = 0;
  std::int32_t CharsetNr = 0;
  std::uint32_t Decimals = 0;
};

// The facade. What is the same in every mode (the value copies, the
// time-outs, the refusal of an operation a mode lacks) is written here once;
// every virtual operation of the base raises "Abstract Error", and a mode
// overrides what it provides. Slots are declared in their fixed order.
// Invariant: FClientVer and FClientStructVer describe the loaded library
// once CheckMySQLLib has run.
class TMySQLAPI {
 public:
  TMySQLAPI() = default;
  virtual ~TMySQLAPI() = default;

  virtual std::uint32_t mysql_num_fields(PMYSQL_RES pres);                            // 0
  virtual void* mysql_fetch_field_direct(PMYSQL_RES pres, std::uint32_t fieldnr);    // 1
  virtual std::uint32_t mysql_field_count(PMYSQL_CON pmysql);                         // 2
  virtual std::int64_t mysql_affected_rows(PMYSQL_CON pmysql);                        // 3
  virtual std::int64_t mysql_insert_id(PMYSQL_CON pmysql);                            // 4
  virtual std::uint32_t mysql_errno(PMYSQL_CON pmysql);                               // 5
  virtual String mysql_error(PMYSQL_CON pmysql);                                      // 6
  virtual bool mysql_isservererror(PMYSQL_CON pmysql);                                // 7
  virtual String mysql_info(PMYSQL_CON pmysql);                                       // 8
  virtual std::uint32_t mysql_thread_id(PMYSQL_CON pmysql);                           // 9
  virtual String mysql_character_set_name(PMYSQL_CON pmysql);                         // 10
  virtual PMYSQL_CON mysql_init(PMYSQL_CON pmysql);                                   // 11
  virtual int mysql_ssl_set(PMYSQL_CON pmysql, const String& key, const String& cert, const String& ca,
                            const String& capath, const String& cipher);              // 12
  virtual PMYSQL_CON mysql_real_connect(PMYSQL_CON pmysql, const String& host, const String& user,
                                        const String& passwd, const String& db, std::uint32_t port,
                                        const String& unix_socket, std::uint32_t clientflag);  // 13
  virtual void mysql_close(PMYSQL_CON pmysql);                                        // 14
  virtual int mysql_select_db(PMYSQL_CON pmysql, const String& db);                   // 15
  virtual int mysql_real_query(PMYSQL_CON pmysql, const char* q, std::uint32_t length);  // 16
  virtual int mysql_kill(PMYSQL_CON pmysql, std::uint32_t pid);                       // 17
  virtual int mysql_ping(PMYSQL_CON pmysql);                                          // 18
  virtual String mysql_get_server_info(PMYSQL_CON pmysql);                            // 19
  virtual String mysql_get_client_info();                                             // 20
  virtual String mysql_get_host_info(PMYSQL_CON pmysql);                              // 21
  virtual PMYSQL_RES mysql_use_result(PMYSQL_CON pmysql);                             // 22
  virtual int mysql_options(PMYSQL_CON pmysql, TMySqlOption option, int arg);         // 23
  virtual int mysql_options(PMYSQL_CON pmysql, TMySqlOption option, const String& arg);  // 24
  virtual void mysql_free_result(PMYSQL_RES pres);                                    // 25
  virtual PMYSQL_ROW mysql_fetch_row(PMYSQL_RES pres);                                // 26
  virtual unsigned long* mysql_fetch_lengths(PMYSQL_RES pres);                        // 27
  virtual int mysql_server_init(int argc, char** argv, char** groups);                // 28
  virtual void mysql_server_end();                                                    // 29
  virtual PMYSQL_STMT mysql_stmt_init(PMYSQL_CON pmysql);                             // 30
  virtual int mysql_stmt_prepare(PMYSQL_STMT pstmt, const char* q, std::uint32_t length);  // 31
  virtual int mysql_stmt_execute(PMYSQL_STMT pstmt);                                  // 32
  virtual std::uint32_t mysql_stmt_param_count(PMYSQL_STMT pstmt);                    // 33
  virtual int mysql_stmt_bind_param(PMYSQL_STMT pstmt, void* bnds);                   // 34
  virtual int mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnds);                  // 35
  virtual std::uint32_t mysql_stmt_field_count(PMYSQL_STMT pstmt);                    // 36
  virtual int mysql_stmt_close(PMYSQL_STMT pstmt);                                    // 37
  virtual int mysql_stmt_free_result(PMYSQL_STMT pstmt);                              // 38
  virtual std::uint32_t mysql_stmt_errno(PMYSQL_STMT pstmt);                          // 39
  virtual String mysql_stmt_error(PMYSQL_STMT pstmt);                                 // 40
  virtual bool mysql_stmt_isservererror(PMYSQL_STMT pstmt);                           // 41
  virtual int mysql_stmt_fetch(PMYSQL_STMT pstmt);                                    // 42
  virtual int mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnd, std::uint32_t column,
                                      std::uint32_t offset);                         // 43
  virtual int mysql_stmt_send_long_data(PMYSQL_STMT pstmt, std::uint32_t param_number, const char* data,
                                        std::uint32_t length);                       // 44
  virtual PMYSQL_RES mysql_stmt_result_metadata(PMYSQL_STMT pstmt);                   // 45
  virtual PMYSQL_RES mysql_stmt_param_metadata(PMYSQL_STMT pstmt);                    // 46
  virtual std::int64_t mysql_stmt_affected_rows(PMYSQL_STMT pstmt);                   // 47
  virtual bool mysql_more_results(PMYSQL_CON pmysql);                                 // 48
  virtual int mysql_next_result(PMYSQL_CON pmysql);                                   // 49
  virtual bool LoadedMySQLLib();                                                      // 50
  virtual void LoadMySQLLib();                                                        // 51
  virtual void FreeMySQLLib();                                                        // 52
  virtual void CheckMySQLLib();                                                       // 53
  virtual PMYSQL_ROW _mysql_read_row(PMYSQL_RES pres, int Index);                     // 54
  virtual int _mysql_fetch_options(PMYSQL_RES pres, TMySqlFetchOption option, int arg);  // 55
  virtual void _mysql_fetch_field_direct(PMYSQL_RES pres, std::uint32_t fieldnr, TMYSQL_FIELD& field,
                                         bool Unicode);                              // 56
  virtual void _mysql_fetch_lengths(PMYSQL_RES pres, std::vector<std::uint32_t>& Lens);  // 57
  virtual bool _mysql_fetch_value_is_null(PMYSQL_ROW prow, std::uint32_t fieldnr);    // 58
  virtual const char* _mysql_fetch_value_ptr(PMYSQL_RES pres, PMYSQL_ROW prow, std::uint32_t fieldnr);  // 59
  // The value's bytes in the row (empty for NULL); fieldnr must be a column.
  virtual std::string_view _mysql_fetch_value(PMYSQL_ROW prow, std::uint32_t fieldnr);  // 60
  virtual const std::uint8_t* _mysql_fetch_value_arr(PMYSQL_ROW prow, std::uint32_t fieldnr,
                                                     std::uint32_t& Off);            // 61
  virtual int _mysql_stmt_fetch(PMYSQL_STMT pstmt, PMYSQL_ROW& prow);                 // 62
  virtual int _mysql_stmt_execute(PMYSQL_STMT pstmt, std::span<const TStmtParam> Params, bool Unicode);  // 63
  virtual int _mysql_stmt_bind_param(PMYSQL_STMT pstmt, void* bnds);                  // 64
  virtual int _mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnds);                 // 65
  virtual int _mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnds, std::uint32_t column,
                                       std::uint32_t offset);                        // 66
  virtual void _mysql_stmt_fetch_lengths(PMYSQL_ROW prow, std::vector<std::uint32_t>& Lens);  // 67
  virtual const char* _mysql_stmt_fetch_value_ptr(PMYSQL_STMT pstmt, std::uint32_t fieldnr);  // 68
  // The values of a row described in place by this facade's own protocol
  // reader (one call per row where the calls above take one per value), or
  // null where the rows are the client library's.
  virtual const TMySqlBinds* _mysql_row_binds(PMYSQL_ROW prow);
  // The status flags (SERVER_STATUS_*) of the last OK or EOF packet; modes
  // that cannot tell raise "Abstract Error".
  virtual std::uint32_t _mysql_server_status(PMYSQL_CON pmysql);
  // Marks the connection's running command as a procedure call (or not):
  // the OK packet that closes a call's results, right after a result with
  // columns, is then no result of its own. mysql_next_result reads past it
  // (returning -1 when nothing follows) and freeing a prepared call's result
  // reads what is left of its reply.
  virtual void _mysql_set_skip_packet(PMYSQL_CON pmysql, bool Skip);
  // Resets the session's state on the server (scResetConnection); nonzero
  // when the server refused it or the mode has no such command.
  virtual int _mysql_reset_connection(PMYSQL_CON pmysql);

  // Copies of a value (_mysql_fetch_value), the same in every mode: at most
  // Len bytes into Buff at Off (grown to hold them), into pBuff, into pBuff
  // with a terminating zero, or as a whole.
  void _mysql_fetch_value_to_buff(PMYSQL_ROW prow, std::uint32_t fieldnr, std::uint32_t Len, std::uint32_t Off,
                                  Bytes& Buff);
  void _mysql_fetch_value_to_buff(PMYSQL_ROW prow, std::uint32_t fieldnr, std::uint32_t Len, void* pBuff);
  void _mysql_fetch_value_to_str(PMYSQL_ROW prow, std::uint32_t fieldnr, std::uint32_t Len, char* pBuff);
  AnsiString _mysql_fetch_value_str(PMYSQL_ROW prow, std::uint32_t fieldnr);

  // Read and write time-outs together; 0 means CLIENT_NET_READ_TIMEOUT.
  // Library layouts older than 4.1 have none.
  void SetTimeout(PMYSQL_CON pmysql, int Timeout);
  static std::uint32_t CorrectFieldLen(std::uint64_t FieldLen) {
    return FieldLen <= MAX_REPORTED_FIELD_LENGTH ? static_cast<std::uint32_t>(FieldLen) : MAX_REPORTED_FIELD_LENGTH;
  }

  const String& ClientVer() const { return FClientVer; }
  TClientStructVer ClientStructVer() const { return FClientStructVer; }

 protected:
  // A mode's facade; modeName ends the message of NotAvailable.
  explicit TMySQLAPI(const char16_t* modeName) : FModeName(modeName) {}

  // Raises the assertion failure "<operation> is not available in <FModeName>
  // mode" for an operation the mode does not provide.
  [[noreturn]] void NotAvailable(const char16_t* operation) const;

  const char16_t* const FModeName = u"this";
  String FClientVer;
  TClientStructVer FClientStructVer = cvDirect;
};

}  // namespace vl
