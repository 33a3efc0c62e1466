// A thin wrapper over the MySQL client library for the benchmark, so that the
// library's headers stay out of the translation unit that uses our session.
#pragma once

#include <cstdint>
#include <string>

namespace vl::bench {

struct TLibConnection;

// Where and how to connect: TCP by default, the socket file when Socket is
// set, TLS verifying the server against SslCa when that is set.
struct TLibOptions {
  std::string Host;
  int Port = 0;
  std::string User, Password, Database;
  std::string Socket;
  std::string SslCa;
  // The character set the login asks for (MYSQL_SET_CHARSET_NAME), when set.
  std::string Charset;
  // mysql_real_connect's client flags (CLIENT_MULTI_STATEMENTS 65536,
  // CLIENT_FOUND_ROWS 2, ...), to log in as the compared client does.
  unsigned long ClientFlags = 0;
};

// Connects; a failure (a TLS state other than the one asked for included) is
// reported in error and returns null.
TLibConnection* LibConnect(const TLibOptions& options, std::string& error);
void LibClose(TLibConnection* connection);
// Runs sql and reads every row with mysql_use_result + mysql_fetch_row; returns
// the rows read and adds the value lengths to bytes. Returns -1 on failure.
std::int64_t LibReadAll(TLibConnection* connection, const std::string& sql, std::uint64_t& bytes);
// The same with mysql_store_result: every row read into the library's own
// memory first, then walked and freed.
std::int64_t LibStoreAll(TLibConnection* connection, const std::string& sql, std::uint64_t& bytes);

// mysql_ping; false on failure.
bool LibPing(TLibConnection* connection);
// Runs sql and reads every result it gives; false on failure.
bool LibExec(TLibConnection* connection, const std::string& sql);
// Appends value as a quoted literal escaped by mysql_real_escape_string.
void LibAppendQuoted(TLibConnection* connection, std::string& sql, const std::string& value);

struct TLibStatement;
// Prepares sql on the connection; null on failure.
TLibStatement* LibPrepare(TLibConnection* connection, const std::string& sql);
void LibCloseStatement(TLibStatement* statement);
// Executes "SELECT ? + 1" style statements with one 32-bit parameter and
// reads the single 64-bit value; returns it, or -1 on failure.
std::int64_t LibExecuteScalar(TLibStatement* statement, std::int32_t parameter);
// Executes a statement without parameters and fetches every binary row into
// buffers of the columns' own types; returns the rows, adds the lengths to
// bytes, -1 on failure.
std::int64_t LibExecuteReadAll(TLibStatement* statement, std::uint64_t& bytes);

}  // namespace vl::bench
