// Unit MySqlErrorsRud: the MySQL exception and the client error table
// (codes 2000-2047, the client library's published messages).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "platform/Exception.h"
#include "platform/Text.h"

namespace vl {

// Client error codes.
enum : std::int32_t {
  CR_UNKNOWN_ERROR = 2000,
  CR_SOCKET_CREATE_ERROR = 2001,
  CR_CONNECTION_ERROR = 2002,
  CR_CONN_HOST_ERROR = 2003,
  CR_IPSOCK_ERROR = 2004,
  CR_UNKNOWN_HOST = 2005,
  CR_SERVER_GONE_ERROR = 2006,
  CR_VERSION_ERROR = 2007,
  CR_OUT_OF_MEMORY = 2008,
  CR_WRONG_HOST_INFO = 2009,
  CR_LOCALHOST_CONNECTION = 2010,
  CR_TCP_CONNECTION = 2011,
  CR_SERVER_HANDSHAKE_ERR = 2012,
  CR_SERVER_LOST = 2013,
  CR_COMMANDS_OUT_OF_SYNC = 2014,
  CR_NAMEDPIPE_CONNECTION = 2015,
  CR_NAMEDPIPEWAIT_ERROR = 2016,
  CR_NAMEDPIPEOPEN_ERROR = 2017,
  CR_NAMEDPIPESETSTATE_ERROR = 2018,
  CR_CANT_READ_CHARSET = 2019,
  CR_NET_PACKET_TOO_LARGE = 2020,
  CR_EMBEDDED_CONNECTION = 2021,
  CR_PROBE_SLAVE_STATUS = 2022,
  CR_PROBE_SLAVE_HOSTS = 2023,
  CR_PROBE_SLAVE_CONNECT = 2024,
  CR_PROBE_MASTER_CONNECT = 2025,
  CR_SSL_CONNECTION_ERROR = 2026,
  CR_MALFORMED_PACKET = 2027,
  CR_NULL_POINTER = 2028,
  CR_NO_PREPARE_STMT = 2029,
  CR_PARAMS_NOT_BOUND = 2030,
  CR_DATA_TRUNCATED = 2031,
  CR_NO_PARAMETERS_EXISTS = 2032,
  CR_INVALID_PARAMETER_NO = 2033,
  CR_INVALID_BUFFER_USE = 2034,
  CR_UNSUPPORTED_PARAM_TYPE = 2035,
  CR_SHARED_MEMORY_CONNECTION = 2036,
  CR_SHARED_MEMORY_CONNECT_REQUEST_ERROR = 2037,
  CR_SHARED_MEMORY_CONNECT_ANSWER_ERROR = 2038,
  CR_SHARED_MEMORY_CONNECT_FILE_MAP_ERROR = 2039,
  CR_SHARED_MEMORY_CONNECT_MAP_ERROR = 2040,
  CR_SHARED_MEMORY_FILE_MAP_ERROR = 2041,
  CR_SHARED_MEMORY_MAP_ERROR = 2042,
  CR_SHARED_MEMORY_EVENT_ERROR = 2043,
  CR_SHARED_MEMORY_CONNECT_ABANDONED_ERROR = 2044,
  CR_SHARED_MEMORY_CONNECT_SET_ERROR = 2045,
  CR_CONN_UNKNOW_PROTOCOL = 2046,
  CR_INVALID_CONN_HANDLE = 2047,
};

constexpr std::int32_t MinError = CR_UNKNOWN_ERROR;
constexpr std::int32_t MaxError = CR_INVALID_CONN_HANDLE;

// Server error numbers the packet layer raises itself.
constexpr std::int32_t ER_NET_PACKETS_OUT_OF_ORDER = 1156;
constexpr std::int32_t ER_NET_UNCOMPRESS_ERROR = 1157;

// The client error text for Code; empty for a code outside 2000-2047.
String GetError(std::int32_t Code);

// A MySQL failure: FErrorCode is the MySQL error number, FIsServerError tells
// whether it came from the server in an error packet.
class EMySqlException : public Exception {
 public:
  // Message = the client error text for ErrorCode.
  explicit EMySqlException(std::int32_t ErrorCode);
  // As the formatted form with no arguments.
  EMySqlException(std::int32_t ErrorCode, StringView Msg);
  // Takes a bool exactly, so that a braced argument list is never read as a
  // text with a flag.
  template <typename TBool, std::enable_if_t<std::is_same_v<TBool, bool>, int> = 0>
  EMySqlException(std::int32_t ErrorCode, StringView Msg, TBool IsServerError)
      : EMySqlException(ErrorCode, Msg) {
    FIsServerError = IsServerError;
  }
  // Client text for ErrorCode formatted with Args; a non-empty Msg replaces
  // it for 2003 and is appended after "\r\n" for every other code.
  EMySqlException(std::int32_t ErrorCode, std::initializer_list<FormatArg> Args, StringView Msg);

  std::int32_t ErrorCode() const { return FErrorCode; }
  bool IsServerError() const { return FIsServerError; }
  String ClassName() const override { return u"EMySqlException"; }

 protected:
  std::int32_t FErrorCode;
  bool FIsServerError = false;
};

}  // namespace vl
