// The client-library side of the session benchmark.
#include "LibMariaDbClient.h"

#include <mysql.h>

#include <cstring>
#include <vector>

namespace vl::bench {

// Owns the MYSQL handle that LibConnect opens; LibClose closes the handle and deletes this
// wrapper.
struct TLibConnection {
  MYSQL* Handle;
};

TLibConnection* LibConnect(const TLibOptions& o, std::string& error) {
  MYSQL* handle = mysql_init(nullptr);
  // A non-empty Socket selects the socket-file protocol, and the host then becomes "localhost" so
  // the library uses that file; otherwise the connection is TCP to Host and Port.
  unsigned protocol = o.Socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  mysql_options(handle, MYSQL_OPT_PROTOCOL, &protocol);
  // A CA path turns on TLS and makes the library verify the server's certificate against it.
  if (!o.SslCa.empty()) {
    my_bool verify = 1;
    mysql_options(handle, MYSQL_OPT_SSL_CA, o.SslCa.c_str());
    mysql_options(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  if (!o.Charset.empty()) mysql_options(handle, MYSQL_SET_CHARSET_NAME, o.Charset.c_str());
  const char* host = o.Socket.empty() ? o.Host.c_str() : "localhost";
  if (mysql_real_connect(handle, host, o.User.c_str(), o.Password.c_str(), o.Database.c_str(), o.Port,
                         o.Socket.empty() ? nullptr : o.Socket.c_str(), o.ClientFlags) == nullptr) {
    // The message is copied out before mysql_close frees the handle, and the caller gets null.
    error = mysql_error(handle);
    mysql_close(handle);
    return nullptr;
  }
  // The comparison is fair only over the transport asked for: TLS exactly
  // when a CA was given, whatever the library's own default.
  if ((mysql_get_ssl_cipher(handle) != nullptr) != !o.SslCa.empty()) {
    error = o.SslCa.empty() ? "the client library connected over TLS where plain text was asked for"
                            : "the client library connected without TLS";
    mysql_close(handle);
    return nullptr;
  }
  return new TLibConnection{handle};
}

void LibClose(TLibConnection* connection) {
  mysql_close(connection->Handle);
  delete connection;
}

namespace {

// Walks every row of result, adding the value lengths to bytes, and frees it.
std::int64_t WalkAndFree(MYSQL_RES* result, std::uint64_t& bytes) {
  // NULL values have a null pointer in row, so they add nothing to bytes whatever their length
  // entry says.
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

}  // namespace

std::int64_t LibReadAll(TLibConnection* connection, const std::string& sql, std::uint64_t& bytes) {
  MYSQL* handle = connection->Handle;
  // mysql_use_result streams rows from the server as they are fetched, so the walk below overlaps
  // network reads with row handling; -1 reports a failed query or a statement with no result.
  if (mysql_real_query(handle, sql.data(), sql.size()) != 0) return -1;
  MYSQL_RES* result = mysql_use_result(handle);
  if (result == nullptr) return -1;
  return WalkAndFree(result, bytes);
}

std::int64_t LibStoreAll(TLibConnection* connection, const std::string& sql, std::uint64_t& bytes) {
  MYSQL* handle = connection->Handle;
  if (mysql_real_query(handle, sql.data(), sql.size()) != 0) return -1;
  // Unlike LibReadAll, mysql_store_result reads the whole result into client memory before the
  // first row is walked.
  MYSQL_RES* result = mysql_store_result(handle);
  if (result == nullptr) return -1;
  return WalkAndFree(result, bytes);
}

bool LibPing(TLibConnection* connection) { return mysql_ping(connection->Handle) == 0; }

bool LibExec(TLibConnection* connection, const std::string& sql) {
  MYSQL* handle = connection->Handle;
  if (mysql_real_query(handle, sql.data(), sql.size()) != 0) return false;
  // Every result of a multi-statement script is drained and freed in turn; mysql_next_result
  // returns 0 while more remain, and a nonzero errno afterwards marks a statement that failed.
  do {
    if (MYSQL_RES* result = mysql_use_result(handle)) {
      while (mysql_fetch_row(result) != nullptr) {
      }
      mysql_free_result(result);
    }
  } while (mysql_next_result(handle) == 0);
  return mysql_errno(handle) == 0;
}

void LibAppendQuoted(TLibConnection* connection, std::string& sql, const std::string& value) {
  const std::size_t at = sql.size();
  // Reserves the opening quote, up to 2n+1 escaped bytes including the library's terminating NUL,
  // and the closing quote; for "O'B" that is 9 bytes, the escape yields 4, the closing quote lands
  // on the NUL at at+5, and the size shrinks to at+6.
  sql.resize(at + 2 * value.size() + 3);
  sql[at] = '\'';
  const unsigned long n = mysql_real_escape_string(connection->Handle, &sql[at + 1], value.data(), value.size());
  sql[at + 1 + n] = '\'';
  sql.resize(at + n + 2);
}

struct TLibStatement {
  MYSQL_STMT* Handle;
};

TLibStatement* LibPrepare(TLibConnection* connection, const std::string& sql) {
  MYSQL_STMT* stmt = mysql_stmt_init(connection->Handle);
  // A statement that fails to prepare is closed here, and the caller gets null.
  if (stmt == nullptr) return nullptr;
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
    mysql_stmt_close(stmt);
    return nullptr;
  }
  return new TLibStatement{stmt};
}

void LibCloseStatement(TLibStatement* statement) {
  mysql_stmt_close(statement->Handle);
  delete statement;
}

std::int64_t LibExecuteScalar(TLibStatement* statement, std::int32_t parameter) {
  MYSQL_STMT* stmt = statement->Handle;
  MYSQL_BIND param;
  std::memset(&param, 0, sizeof param);
  param.buffer_type = MYSQL_TYPE_LONG;
  param.buffer = &parameter;
  // The parameter is bound as a 32-bit LONG, and the single result column is bound as LONGLONG.
  if (mysql_stmt_bind_param(stmt, &param) != 0 || mysql_stmt_execute(stmt) != 0) return -1;
  long long value = 0;
  MYSQL_BIND result;
  std::memset(&result, 0, sizeof result);
  result.buffer_type = MYSQL_TYPE_LONGLONG;
  result.buffer = &value;
  if (mysql_stmt_bind_result(stmt, &result) != 0) return -1;
  // All rows are fetched so the statement is free for its next execution; value ends with the last
  // row's first column, or 0 when there are no rows.
  while (mysql_stmt_fetch(stmt) == 0) {
  }
  mysql_stmt_free_result(stmt);
  return value;
}

std::int64_t LibExecuteReadAll(TLibStatement* statement, std::uint64_t& bytes) {
  MYSQL_STMT* stmt = statement->Handle;
  if (mysql_stmt_execute(stmt) != 0) return -1;
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  if (meta == nullptr) return -1;
  const unsigned columns = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  constexpr unsigned long kBuffer = 256;
  // Each column gets a fixed 256-byte slot; longer values come back as MYSQL_DATA_TRUNCATED, which
  // the loop still counts as a row.
  std::vector<char> buffers(columns * kBuffer);
  std::vector<unsigned long> lengths(columns);
  std::vector<my_bool> nulls(columns);
  std::vector<MYSQL_BIND> binds(columns);
  for (unsigned i = 0; i < columns; ++i) {
    std::memset(&binds[i], 0, sizeof(MYSQL_BIND));
    binds[i].buffer_type = fields[i].type;
    binds[i].buffer = &buffers[i * kBuffer];
    binds[i].buffer_length = kBuffer;
    binds[i].length = &lengths[i];
    binds[i].is_null = &nulls[i];
    binds[i].is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
  }
  mysql_free_result(meta);
  if (mysql_stmt_bind_result(stmt, binds.data()) != 0) return -1;
  std::int64_t rows = 0;
  int status;
  while ((status = mysql_stmt_fetch(stmt)) == 0 || status == MYSQL_DATA_TRUNCATED) {
    // lengths holds each value's full length even when its slot truncated it, so bytes measures
    // the data sent, not the data kept.
    for (unsigned i = 0; i < columns; ++i) bytes += nulls[i] ? 0 : lengths[i];
    ++rows;
  }
  mysql_stmt_free_result(stmt);
  return rows;
}

}  // namespace vl::bench
