// Unit MySqlApiClientRud: TMySQLAPIClient, the facade over a MySQL client
// library loaded at run time (dlopen), and the pure helpers it rests on: the
// library version -> record layout table and the library's record layouts.
//
// Record layouts of the 4.1 library on x86_64 (offsets in bytes; checked
// against the installed headers by the tests):
//
//   MYSQL_FIELD  +0 name* | +8 org_name* | +16 table* | +24 org_table* | ...
//                +56 length (8) | ... | +100 flags (4) | +104 decimals (4)
//                | +108 charsetnr (4) | +112 type (4)
//   MYSQL_BIND   +0 length* | +8 is_null* | +16 buffer* | +24 error* | ...
//                +64 buffer_length (8) | ... | +96 buffer_type (4)
//                | +101 is_unsigned | ... 112 bytes in all
//   MYSQL_TIME   +0 year month day hour minute second (4 each)
//                | +24 second_part (8) | +32 neg | +36 time_type (4)
//
// Handles of this mode: a connection is a TLibConnection (the library's
// MYSQL* and the files its running statement may send), a result a
// TLibResult (the library's MYSQL_RES* and its current row), a row a
// TLibRow (value pointers with their lengths), a statement the library's
// MYSQL_STMT* itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mysql/protocol/MySqlApiRud.h"

namespace vl {

VL_DECLARE_EXCEPTION(EMySqlLibraryError, Exception);  // the library is missing, too old, or lacks a function

inline constexpr char16_t SInvalidClientVersion[] = u"Invalid client version";
inline constexpr char16_t SClientLibNotLoaded[] =
    u"MySQL client library couldn't be loaded. Please place %s file to system folder (included to PATH) or to the "
    u"folder with executable unit of main program.";
inline constexpr char16_t SClientFuncNotLinked[] =
    u"MySQL API function is not linked. You should update MySQL client library (%s)";

// The library file loaded when the global below is empty.
inline constexpr char kDefaultClientLibrary[] = "libmariadb.so.3";
// Overrides the client library's file name (a path or a name dlopen finds).
extern std::string MySQLClientLibrary;

// A library version text split the way its layout is chosen: the digits
// before the first ".", those after it, and those after the next character.
struct TLibVersion {
  int Major = 0, Minor = 0, Release = 0;
};
TLibVersion DecodeVersion(std::string_view version);
// The record layout of a library reporting `version`. A library that
// exports mariadb_get_infov (`modern`) numbers its own releases from 3 and
// has the 4.1 layout whatever it reports. Any unknown major raises
// EMySqlLibraryError "Invalid client version".
TClientStructVer ClientStructVerOf(std::string_view version, bool modern);

// x86_64 layouts of the 4.1 library's records (see the diagram above).
struct TLibFieldLayout {
  std::size_t Name, OrgName, Table, OrgTable, Length, Flags, Decimals, CharsetNr, Type;
};
inline constexpr TLibFieldLayout kLibField41 = {0, 8, 16, 24, 56, 100, 104, 108, 112};

struct TLibBind {
  unsigned long* length;
  char* is_null;
  void* buffer;
  char* error;
  unsigned char* row_ptr;
  void* store_param_func;
  void* fetch_result;
  void* skip_result;
  unsigned long buffer_length;
  unsigned long offset;
  unsigned long length_value;
  unsigned int flags;
  unsigned int pack_length;
  int buffer_type;
  char error_value;
  char is_unsigned;
  char long_data_used;
  char is_null_value;
  void* extension;
};
static_assert(sizeof(TLibBind) == 112);

struct TLibTime {
  unsigned int year, month, day, hour, minute, second;
  unsigned long second_part;
  char neg;
  int time_type;
};
static_assert(sizeof(TLibTime) == 40);

// Reads one library field record by layout version into the provider's
// column record; lengths go through CorrectFieldLen. Versions without an
// x86_64 layout (cv3, cv4, cvDirect) raise "Invalid client version".
void ReadLibField(const std::uint8_t* record, TClientStructVer version, TMYSQL_FIELD& field);

// A row of the library: its value pointers and their lengths.
// Invariant: Values and Lengths hold Count entries while the row is current.
struct TLibRow {
  char** Values = nullptr;
  unsigned long* Lengths = nullptr;
  std::uint32_t Count = 0;
};

// The library's exports, looked up once; a missing one stays null and the
// call raises the "not linked" message.
struct TMySqlLibFunctions;

// Invariants: FLib is null or the open library, and then FFn holds its
// lookups; FClientStructVer is cv410 or cv411 after a successful
// CheckMySQLLib.
class TMySQLAPIClient : public TMySQLAPI {
 public:
  explicit TMySQLAPIClient(std::string defaultLibrary = kDefaultClientLibrary);
  ~TMySQLAPIClient() override;

  std::uint32_t mysql_num_fields(PMYSQL_RES pres) override;
  void* mysql_fetch_field_direct(PMYSQL_RES pres, std::uint32_t fieldnr) override;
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
  int mysql_stmt_execute(PMYSQL_STMT pstmt) override;
  std::uint32_t mysql_stmt_param_count(PMYSQL_STMT pstmt) override;
  int mysql_stmt_bind_param(PMYSQL_STMT pstmt, void* bnds) override;
  int mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnds) override;
  std::uint32_t mysql_stmt_field_count(PMYSQL_STMT pstmt) override;
  int mysql_stmt_close(PMYSQL_STMT pstmt) override;
  int mysql_stmt_free_result(PMYSQL_STMT pstmt) override;
  std::uint32_t mysql_stmt_errno(PMYSQL_STMT pstmt) override;
  String mysql_stmt_error(PMYSQL_STMT pstmt) override;
  bool mysql_stmt_isservererror(PMYSQL_STMT pstmt) override;
  int mysql_stmt_fetch(PMYSQL_STMT pstmt) override;
  int mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnd, std::uint32_t column, std::uint32_t offset) override;
  int mysql_stmt_send_long_data(PMYSQL_STMT pstmt, std::uint32_t param_number, const char* data,
                                std::uint32_t length) override;
  PMYSQL_RES mysql_stmt_result_metadata(PMYSQL_STMT pstmt) override;
  PMYSQL_RES mysql_stmt_param_metadata(PMYSQL_STMT pstmt) override;
  std::int64_t mysql_stmt_affected_rows(PMYSQL_STMT pstmt) override;
  bool mysql_more_results(PMYSQL_CON pmysql) override;
  int mysql_next_result(PMYSQL_CON pmysql) override;
  bool LoadedMySQLLib() override { return FLib != nullptr; }
  void LoadMySQLLib() override;
  void FreeMySQLLib() override;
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
  int _mysql_stmt_bind_param(PMYSQL_STMT pstmt, void* bnds) override;
  int _mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnds) override;
  int _mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnds, std::uint32_t column, std::uint32_t offset) override;
  void _mysql_stmt_fetch_lengths(PMYSQL_ROW prow, std::vector<std::uint32_t>& Lens) override;
  const char* _mysql_stmt_fetch_value_ptr(PMYSQL_STMT pstmt, std::uint32_t fieldnr) override;
  // From mariadb_get_info; a library without it raises "Abstract Error".
  std::uint32_t _mysql_server_status(PMYSQL_CON pmysql) override;
  void _mysql_set_skip_packet(PMYSQL_CON pmysql, bool Skip) override;

  // The file dlopen is given: the override global when set, else the default.
  virtual std::string GetLibraryName() const;                              // 69
  // The text a call of a function the library does not export raises.
  virtual String GetNotLinkedMessage() const;                              // 70

  // The binding records as the loaded library takes them. x86_64 libraries
  // have the one 4.1 layout of TLibBind, so this only checks the version.
  void* PinBinds(void* bnds) const;

 protected:
  // dlopen and the lookups, once; a failure leaves FLastError.
  void OpenLibrary();
  // The library's handle behind a connection handle of this mode.
  static void* LibConnection(PMYSQL_CON pmysql);
  const TMySqlLibFunctions& Fn() const;

  std::string FDefaultLibrary;
  std::string FLastError;  // dlerror() of the last failed load
  void* FLib = nullptr;
  TMySqlLibFunctions* FFn = nullptr;
};

// The process-wide client-library facade, created on first use; the library
// is loaded by its first CheckMySQLLib.
TMySQLAPIClient& MyAPIClient();

}  // namespace vl
