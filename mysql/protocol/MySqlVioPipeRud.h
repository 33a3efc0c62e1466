// Unit MySqlVioPipeRud: the local stream to a server on the same machine,
// through the server's socket file (a Unix-domain socket), with the named
// pipe's errors: 2017 when the file cannot be opened, 2016 when the server
// stays busy (its listen backlog full) beyond the time-out.
#pragma once

#include "transport/CRVioSocket.h"

namespace vl {

// Socket file used when none is given.
constexpr char16_t MYSQL_UNIX_ADDR[] = u"/run/mysqld/mysqld.sock";
// The host text that means "this machine"; empty and "localhost" map to it.
constexpr char16_t LOCAL_HOST_NAMEDPIPE[] = u".";
// Largest block one WriteNoWait hands to the socket.
constexpr int MaxPipeWriteSize = 65535;
// Wait for a busy server when the time-out is 0, in milliseconds.
constexpr int DefaultPipeBusyWaitMs = 50;

// A stream over a Unix-domain socket. The port is kept but not used; the host
// only decides whether the socket file may be used at all (the local machine
// only). Ftimeout is the inherited receive time-out: it bounds the wait for a
// busy server and every read.
// Invariant: FSd (inherited) is -1 or a connected Unix-domain socket.
class TMySqlVioPipe : public TCRVioSocket {
 public:
  TMySqlVioPipe(const String& hostname, int port, const String& unix_socket);
  ~TMySqlVioPipe() override;

  // The one time-out of the stream: receive time-out and busy wait.
  void SetTimeout(int Value) override { SetReceiveTimeout(Value); }
  // Connects to the socket file. A host other than empty, "localhost" or "."
  // raises 2017 without connecting; a missing or refused file raises 2017
  // with the system's text; a server that stays busy raises 2016.
  void Connect() override;
  int ReadNoWait(std::uint8_t* Buffer, int Offset, int Count) override;
  // One send of at most MaxPipeWriteSize bytes.
  int WriteNoWait(const std::uint8_t* Buffer, int Offset, int Count) override;

  const String& SocketFile() const { return Funix_socket; }

 private:
  [[noreturn]] void RaisePipeError(std::int32_t ErrorCode, const String& Host, int SystemCode);
  // The socket options a connected socket gets from the stream's settings.
  void ApplyTimeouts();

  String Funix_socket;
};

}  // namespace vl
