// Unit MySqlVioPipeRud: the local stream to a server on the same machine,
// through the server's socket file (a Unix-domain socket).
#pragma once

#include "transport/CRVioSocket.h"

namespace vl {

// Socket file used when none is given.
constexpr char16_t MYSQL_UNIX_ADDR[] = u"/run/mysqld/mysqld.sock";

// A stream over a Unix-domain socket. Host and port are kept for messages
// only: the socket file names the server.
// Invariant: FSd (inherited) is -1 or a connected Unix-domain socket.
class TMySqlVioPipe : public TCRVioSocket {
 public:
  TMySqlVioPipe(const String& hostname, int port, const String& unix_socket);
  ~TMySqlVioPipe() override;

  // Connects to the socket file; failure raises EMySqlException 2002 and
  // leaves its text in LastError().
  void Connect() override;
  int ReadNoWait(std::uint8_t* Buffer, int Offset, int Count) override;
  int WriteNoWait(const std::uint8_t* Buffer, int Offset, int Count) override;

  const String& SocketFile() const { return Funix_socket; }

 private:
  String Funix_socket;
};

}  // namespace vl
