// The local stream over the server's socket file.
#include "mysql/protocol/MySqlVioPipeRud.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mysql/protocol/MySqlErrorsRud.h"

namespace vl {

namespace {

constexpr char16_t kReadError[] = u"Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kWriteError[] = u"Error on data writing to the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";

}  // namespace

TMySqlVioPipe::TMySqlVioPipe(const String& hostname, int port, const String& unix_socket)
    : TCRVioSocket(hostname, port, ivIPv4), Funix_socket(unix_socket.empty() ? String(MYSQL_UNIX_ADDR) : unix_socket) {}

TMySqlVioPipe::~TMySqlVioPipe() {
  try {
    Close();
  } catch (const Exception&) {
  }
}

void TMySqlVioPipe::Connect() {
  TCRVio::TryConnect();
  FLastError.clear();
  FLastErrorCode = 0;
  const AnsiString path = StringToUtf8(Funix_socket);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  int code = ENAMETOOLONG;
  if (path.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int sd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sd >= 0 && ::connect(sd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      FSd = sd;
      const int receive = FReceiveTimeout, send = FSendTimeout;
      FReceiveTimeout = -1;  // differ first, so the setters apply the values to the new socket
      FSendTimeout = -1;
      SetReceiveTimeout(receive);
      SetSendTimeout(send);
      return;
    }
    code = errno;
    if (sd >= 0) ::close(sd);
  }
  FLastErrorCode = code;
  FLastError = Format(GetError(CR_CONNECTION_ERROR), {Funix_socket, code});
  throw EMySqlException(CR_CONNECTION_ERROR, {Funix_socket, code}, u"");
}

int TMySqlVioPipe::ReadNoWait(std::uint8_t* Buffer, int Offset, int Count) {
  const int sd = FSd;
  if (sd == -1) return 0;
  FLastError.clear();
  FLastErrorCode = 0;
  const ssize_t n = ::recv(sd, Buffer + Offset, std::size_t(Count), 0);
  if (n >= 0) return static_cast<int>(n);
  FLastErrorCode = errno;
  FLastError = FormatSocketMessage(kReadError, FLastErrorCode);
  return 0;
}

int TMySqlVioPipe::WriteNoWait(const std::uint8_t* Buffer, int Offset, int Count) {
  const int sd = FSd;
  if (sd == -1) return 0;
  FLastError.clear();
  FLastErrorCode = 0;
  const ssize_t n = ::send(sd, Buffer + Offset, std::size_t(Count), MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  FLastErrorCode = errno;
  FLastError = FormatSocketMessage(kWriteError, FLastErrorCode);
  return 0;
}

}  // namespace vl
