// Protocol constants shared by the MySQL client units: capability and status
// flags, command codes, field type codes, column flags, and the decoded
// column definition TMySqlFieldInfo.
#pragma once

#include <cstdint>

#include "platform/Text.h"

namespace vl {

// Capability flags exchanged in the greeting and the handshake response.
constexpr std::uint32_t CLIENT_LONG_PASSWORD = 1;
constexpr std::uint32_t CLIENT_FOUND_ROWS = 2;
constexpr std::uint32_t CLIENT_LONG_FLAG = 4;
constexpr std::uint32_t CLIENT_CONNECT_WITH_DB = 8;
constexpr std::uint32_t CLIENT_NO_SCHEMA = 16;
constexpr std::uint32_t CLIENT_COMPRESS = 32;
constexpr std::uint32_t CLIENT_ODBC = 64;
constexpr std::uint32_t CLIENT_LOCAL_FILES = 128;
constexpr std::uint32_t CLIENT_IGNORE_SPACE = 256;
constexpr std::uint32_t CLIENT_PROTOCOL_41 = 512;
constexpr std::uint32_t CLIENT_INTERACTIVE = 1024;
constexpr std::uint32_t CLIENT_SSL = 2048;
constexpr std::uint32_t CLIENT_IGNORE_SIGPIPE = 4096;
constexpr std::uint32_t CLIENT_TRANSACTIONS = 8192;
constexpr std::uint32_t CLIENT_RESERVED = 16384;
constexpr std::uint32_t CLIENT_SECURE_CONNECTION = 32768;
constexpr std::uint32_t CLIENT_MULTI_STATEMENTS = 65536;
constexpr std::uint32_t CLIENT_MULTI_RESULTS = 131072;

// Always requested by the client.
constexpr std::uint32_t CLIENT_CAPABILITIES = CLIENT_LONG_PASSWORD | CLIENT_LONG_FLAG | CLIENT_LOCAL_FILES |
                                              CLIENT_PROTOCOL_41 | CLIENT_TRANSACTIONS |
                                              CLIENT_SECURE_CONNECTION | CLIENT_MULTI_STATEMENTS |
                                              CLIENT_MULTI_RESULTS;
static_assert(CLIENT_CAPABILITIES == 238213);

// Server status flags of the greeting, OK and EOF packets.
constexpr std::uint32_t SERVER_STATUS_IN_TRANS = 1;
constexpr std::uint32_t SERVER_STATUS_AUTOCOMMIT = 2;
constexpr std::uint32_t SERVER_STATUS_MORE_RESULTS = 4;
constexpr std::uint32_t SERVER_MORE_RESULTS_EXISTS = 8;
constexpr std::uint32_t SERVER_QUERY_NO_GOOD_INDEX_USED = 16;
constexpr std::uint32_t SERVER_QUERY_NO_INDEX_USED = 32;
constexpr std::uint32_t SERVER_STATUS_NO_BACKSLASH_ESCAPES = 512;

// The first byte of every command packet.
enum TServerCommand : std::uint8_t {
  scSleep = 0, scQuit, scInitDb, scQuery, scFieldList, scCreateDb, scDropDb, scRefresh, scShutdown,
  scStatistics, scProcessInfo, scConnect, scProcessKill, scDebug, scPing, scTime, scDelayedInsert,
  scChangeUser, scBunLogDump, scTableDump, scConnectOut, scRegisterSlave, scPrepare, scExecute,
  scLongData, scCloseStmt
};
static_assert(scCloseStmt == 25);
// Drops the session's state (variables, temporary tables, prepared
// statements, settings) but keeps its login.
inline constexpr TServerCommand scResetConnection = TServerCommand(31);

constexpr std::uint8_t PROTOCOL_VERSION = 10;
constexpr int MYSQL_PORT = 3306;

// How the session reaches the server.
enum MYSQL_PROTOCOL_TYPE {
  MYSQL_PROTOCOL_DEFAULT = 0,
  MYSQL_PROTOCOL_TCP = 1,
  MYSQL_PROTOCOL_SOCKET = 2,
  MYSQL_PROTOCOL_PIPE = 3,
  MYSQL_PROTOCOL_MEMORY = 4,
  MYSQL_PROTOCOL_SSL = 5
};

// Field type codes of a column definition.
constexpr std::uint8_t MYSQL_TYPE_DECIMAL = 0;
constexpr std::uint8_t MYSQL_TYPE_TINY = 1;
constexpr std::uint8_t MYSQL_TYPE_SHORT = 2;
constexpr std::uint8_t MYSQL_TYPE_LONG = 3;
constexpr std::uint8_t MYSQL_TYPE_FLOAT = 4;
constexpr std::uint8_t MYSQL_TYPE_DOUBLE = 5;
constexpr std::uint8_t MYSQL_TYPE_NULL = 6;
constexpr std::uint8_t MYSQL_TYPE_TIMESTAMP = 7;
constexpr std::uint8_t MYSQL_TYPE_LONGLONG = 8;
constexpr std::uint8_t MYSQL_TYPE_INT24 = 9;
constexpr std::uint8_t MYSQL_TYPE_DATE = 10;
constexpr std::uint8_t MYSQL_TYPE_TIME = 11;
constexpr std::uint8_t MYSQL_TYPE_DATETIME = 12;
constexpr std::uint8_t MYSQL_TYPE_YEAR = 13;
constexpr std::uint8_t MYSQL_TYPE_NEWDATE = 14;
constexpr std::uint8_t MYSQL_TYPE_VARCHAR = 15;
constexpr std::uint8_t MYSQL_TYPE_BIT = 16;
constexpr std::uint8_t MYSQL_TYPE_NEWDECIMAL = 246;
constexpr std::uint8_t MYSQL_TYPE_ENUM = 247;
constexpr std::uint8_t MYSQL_TYPE_SET = 248;
constexpr std::uint8_t MYSQL_TYPE_TINY_BLOB = 249;
constexpr std::uint8_t MYSQL_TYPE_MEDIUM_BLOB = 250;
constexpr std::uint8_t MYSQL_TYPE_LONG_BLOB = 251;
constexpr std::uint8_t MYSQL_TYPE_BLOB = 252;
constexpr std::uint8_t MYSQL_TYPE_VAR_STRING = 253;
constexpr std::uint8_t MYSQL_TYPE_STRING = 254;
constexpr std::uint8_t MYSQL_TYPE_GEOMETRY = 255;

// Column flags of a column definition.
constexpr std::uint32_t NOT_NULL_FLAG = 1;
constexpr std::uint32_t PRI_KEY_FLAG = 2;
constexpr std::uint32_t UNIQUE_KEY_FLAG = 4;
constexpr std::uint32_t MULTIPLE_KEY_FLAG = 8;
constexpr std::uint32_t BLOB_FLAG = 16;
constexpr std::uint32_t UNSIGNED_FLAG = 32;
constexpr std::uint32_t ZEROFILL_FLAG = 64;
constexpr std::uint32_t BINARY_FLAG = 128;
constexpr std::uint32_t ENUM_FLAG = 256;
constexpr std::uint32_t AUTO_INCREMENT_FLAG = 512;
constexpr std::uint32_t TIMESTAMP_FLAG = 1024;
constexpr std::uint32_t SET_FLAG = 2048;
constexpr std::uint32_t PART_KEY_FLAG = 16384;
constexpr std::uint32_t NUM_FLAG = 32768;
constexpr std::uint32_t GROUP_FLAG = NUM_FLAG;
constexpr std::uint32_t UNIQUE_FLAG = 65536;

// One decoded column definition. Texts are the server's bytes, undecoded.
struct TMySqlFieldInfo {
  AnsiString Name;
  AnsiString OrgName;
  AnsiString Table;
  AnsiString OrgTable;
  AnsiString Database;
  AnsiString DefaultValue;
  std::uint32_t Length = 0;
  std::uint32_t Scale = 0;
  std::uint32_t MaxLength = 0;
  std::uint32_t Flags = 0;
  std::uint32_t CharsetNr = 0;
  std::uint8_t MyType = 0;
};

// Whether a column of this type and display length holds a number: the
// integer, floating and old decimal types, YEAR, and a TIMESTAMP only when its
// display length is 14 or 8 (the old numeric timestamp forms).
bool IsNumField(std::uint8_t myType, std::uint32_t length);

// Adds NUM_FLAG to a definition whose type is numeric by IsNumField.
void MySqlFieldInfo(TMySqlFieldInfo& field);

}  // namespace vl
