// The local stream over the server's socket file: the host check, the
// connect with a bounded wait for a busy server, one recv / one capped send
// per call.
#include "mysql/protocol/MySqlVioPipeRud.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "mysql/protocol/MySqlErrorsRud.h"

namespace vl {

namespace {

constexpr char16_t kReadError[] = u"Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kWriteError[] = u"Error on data writing to the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kLocalhost[] = u"localhost";
constexpr char16_t kRemoteHost[] = u"The socket file reaches a server on this machine only";

// The connect's wait for room in a busy server's backlog.
timeval BusyWait(int TimeoutSeconds) {
  if (TimeoutSeconds <= 0) return timeval{0, DefaultPipeBusyWaitMs * 1000};
  return timeval{static_cast<time_t>(TimeoutSeconds), 0};
}

}  // namespace

TMySqlVioPipe::TMySqlVioPipe(const String& hostname, int port, const String& unix_socket)
    : TCRVioSocket(hostname, port, ivIPv4), Funix_socket(unix_socket.empty() ? String(MYSQL_UNIX_ADDR) : unix_socket) {}

TMySqlVioPipe::~TMySqlVioPipe() {
  try {
    Close();
  } catch (const Exception&) {
  }
}

void TMySqlVioPipe::RaisePipeError(std::int32_t ErrorCode, const String& Host, int SystemCode) {
  const String detail = SystemCode != 0 ? SocketErrorText(SystemCode) : String(kRemoteHost);
  const EMySqlException e(ErrorCode, {Host, Funix_socket, Funix_socket}, ErrorCode == CR_NAMEDPIPEWAIT_ERROR ? u"" : detail);
  FLastErrorCode = SystemCode;
  FLastError = e.Message();
  throw e;
}

void TMySqlVioPipe::ApplyTimeouts() {
  const int receive = FReceiveTimeout, send = FSendTimeout;
  FReceiveTimeout = receive + 1;  // differ first, so the setters apply the values to the new socket
  FSendTimeout = send + 1;
  SetReceiveTimeout(receive);
  SetSendTimeout(send);
  if (send < 1) {  // the busy wait used the send time-out; a send without one must not inherit it
    const timeval none{0, 0};
    ApplySocketOption(SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  }
}

void TMySqlVioPipe::Connect() {
  TCRVio::TryConnect();
  FLastError.clear();
  FLastErrorCode = 0;
  String host = FHostName;
  if (host.empty() || SameText(host, kLocalhost)) host = LOCAL_HOST_NAMEDPIPE;
  // A socket file always reaches this machine's server: used for a remote
  // host it would silently talk to another server than the one named.
  if (host != LOCAL_HOST_NAMEDPIPE) RaisePipeError(CR_NAMEDPIPEOPEN_ERROR, host, 0);

  const Utf8String path = StringToUtf8(Funix_socket);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) RaisePipeError(CR_NAMEDPIPEOPEN_ERROR, host, ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int sd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sd < 0) RaisePipeError(CR_NAMEDPIPEOPEN_ERROR, host, errno);
  // A blocking connect to a server whose backlog is full waits up to the
  // send time-out for room, then fails with EAGAIN.
  const timeval wait = BusyWait(FReceiveTimeout);
  ::setsockopt(sd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  int r;
  do {
    r = ::connect(sd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int code = errno;
    ::close(sd);
    if (code == EAGAIN) RaisePipeError(CR_NAMEDPIPEWAIT_ERROR, host, code);
    RaisePipeError(CR_NAMEDPIPEOPEN_ERROR, host, code);
  }
  FSd = sd;
  ApplyTimeouts();
}

int TMySqlVioPipe::ReadNoWait(std::uint8_t* Buffer, int Offset, int Count) {
  assert(Count >= 0);
  const int sd = FSd;
  if (sd == -1) return 0;
  FLastError.clear();
  FLastErrorCode = 0;
  ssize_t n;
  do {
    n = ::recv(sd, Buffer + Offset, std::size_t(Count), 0);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<int>(n);
  FLastErrorCode = errno == EAGAIN ? ETIMEDOUT : errno;
  FLastError = FormatSocketMessage(kReadError, FLastErrorCode);
  return 0;
}

int TMySqlVioPipe::WriteNoWait(const std::uint8_t* Buffer, int Offset, int Count) {
  assert(Count >= 0);
  const int sd = FSd;
  if (sd == -1) return 0;
  FLastError.clear();
  FLastErrorCode = 0;
  const std::size_t size = std::size_t(std::min(Count, MaxPipeWriteSize));
  ssize_t n;
  do {
    n = ::send(sd, Buffer + Offset, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<int>(n);
  FLastErrorCode = errno == EAGAIN ? ETIMEDOUT : errno;
  FLastError = FormatSocketMessage(kWriteError, FLastErrorCode);
  return 0;
}

}  // namespace vl
