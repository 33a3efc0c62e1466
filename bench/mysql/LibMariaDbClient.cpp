// The client-library side of the session benchmark.
#include "LibMariaDbClient.h"

#include <mysql.h>

namespace vl::bench {

struct TLibConnection {
  MYSQL* Handle;
};

TLibConnection* LibConnect(const TLibOptions& o, std::string& error) {
  MYSQL* handle = mysql_init(nullptr);
  unsigned protocol = o.Socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  mysql_options(handle, MYSQL_OPT_PROTOCOL, &protocol);
  if (!o.SslCa.empty()) {
    my_bool verify = 1;
    mysql_options(handle, MYSQL_OPT_SSL_CA, o.SslCa.c_str());
    mysql_options(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  const char* host = o.Socket.empty() ? o.Host.c_str() : "localhost";
  if (mysql_real_connect(handle, host, o.User.c_str(), o.Password.c_str(), o.Database.c_str(), o.Port,
                         o.Socket.empty() ? nullptr : o.Socket.c_str(), 0) == nullptr) {
    error = mysql_error(handle);
    mysql_close(handle);
    return nullptr;
  }
  return new TLibConnection{handle};
}

void LibClose(TLibConnection* connection) {
  mysql_close(connection->Handle);
  delete connection;
}

std::int64_t LibReadAll(TLibConnection* connection, const std::string& sql, std::uint64_t& bytes) {
  MYSQL* handle = connection->Handle;
  if (mysql_real_query(handle, sql.data(), sql.size()) != 0) return -1;
  MYSQL_RES* result = mysql_use_result(handle);
  if (result == nullptr) return -1;
  const unsigned columns = mysql_num_fields(result);
  std::int64_t rows = 0;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    for (unsigned i = 0; i < columns; ++i) bytes += row[i] ? lengths[i] : 0;
    ++rows;
  }
  mysql_free_result(result);
  return rows;
}

}  // namespace vl::bench
