// Unit CRVioSocket: the socket stream base — settings that are fixed while
// connected, time-outs and buffer sizes applied at once, waiting for data.
#include "transport/CRVioSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace vl {

namespace {

// SetBindAddress also raises this host message, so a refused bind-address change reads as a host
// change.
constexpr char16_t kCannotChangeHost[] = u"Cannot change host for the active connection";
constexpr char16_t kCannotChangePort[] = u"Cannot change port for the active connection";
constexpr char16_t kCannotChangeIPVersion[] = u"Cannot change TCP/IP version for the active connection";
constexpr char16_t kSocketNotConnected[] = u"Socket not connected";
constexpr char16_t kErrorOnWaiting[] =
    u"Error on data waiting from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kOSErrorFmt[] = u"System error %d: %s";

// Seconds as the time-value of SO_SNDTIMEO / SO_RCVTIMEO (0 = no time-out);
// the milliseconds are computed in 64 bits.
timeval SecondsToTimeval(int Seconds) {
  // The 64-bit product keeps large inputs from overflowing int. A negative input clamps to 0,
  // which means no time-out. Since ms is always a multiple of 1000, tv_usec always comes out 0;
  // for example, 30 becomes {30, 0}.
  std::int64_t ms = static_cast<std::int64_t>(Seconds) * 1000;
  if (ms < 0) ms = 0;
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

// Seconds to a poll time-out in milliseconds; negative waits without limit.
int SecondsToPollTimeout(int Seconds) {
  // A zero input gives 0 ms, so poll returns at once. The clamp caps the wait: 3000000 s is 3e9
  // ms, which is above INT_MAX and becomes INT_MAX.
  if (Seconds < 0) return -1;
  std::int64_t ms = static_cast<std::int64_t>(Seconds) * 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// Init is called qualified, so this class's version runs; a derived override could not run during
// construction anyway.
TCRVioSocket::TCRVioSocket() { TCRVioSocket::Init(); }

// Init runs first and resets every field, so the arguments must be assigned after it.
TCRVioSocket::TCRVioSocket(const String& HostName, int Port, TIPVersion IPVersion) {
  TCRVioSocket::Init();
  FHostName = HostName;
  FPort = Port;
  FIPVersion = IPVersion;
}

// A destructor must not throw, so any Exception from Close is swallowed before the descriptor is
// released.
TCRVioSocket::~TCRVioSocket() {
  try {
    Close();
  } catch (const Exception&) {
  }
  CloseOnDestroy();
  TCRVioSocket::CloseSocket();
}

void TCRVioSocket::Init() {
  FBindAddress.clear();
  FHostName.clear();
  FPort = 0;
  FConnectionTimeout = 0;
  FSendTimeout = 0;
  FReceiveTimeout = DefaultReceiveTimeout;
  FSendBuffer = DefaultSocketBufferSize;
  FReceiveBuffer = DefaultSocketBufferSize;
  FIPVersion = ivIPv4;
  FSd = -1;
}

void TCRVioSocket::CloseSocket() {
  // The exchange hands the descriptor to exactly one caller. A second or concurrent call sees -1
  // and returns, so the descriptor is never closed twice.
  int sd = FSd.exchange(-1);
  if (sd == -1) return;
  // Shutting down both directions wakes a recv or poll blocked on another
  // thread; closing the descriptor alone would not.
  ::shutdown(sd, SHUT_RDWR);
  ::close(sd);
}

// This shuts down only the write side, so the peer sees end of stream while this side can still
// read. FSd is read once, so a concurrent CloseSocket cannot change it between the check and the
// call.
void TCRVioSocket::BeforeClosing() {
  int sd = FSd;
  if (sd != -1) ::shutdown(sd, SHUT_WR);
}

void TCRVioSocket::InternalClose() { CloseSocket(); }

void TCRVioSocket::RaiseActiveConnection(StringView Msg) {
  // The code is 0 because this is a state error, not an OS error.
  FLastErrorCode = 0;
  FLastError = String(Msg);
  throw SocketException(FLastError);
}

void TCRVioSocket::SetBindAddress(const String& Value) {
  // Comparing first lets a caller re-set the same value on a connected socket without raising. The
  // same pattern holds in the other three setters.
  if (Value == FBindAddress) return;
  if (GetConnected()) RaiseActiveConnection(kCannotChangeHost);
  FBindAddress = Value;
}

void TCRVioSocket::SetHost(const String& Value) {
  if (Value == FHostName) return;
  if (GetConnected()) RaiseActiveConnection(kCannotChangeHost);
  FHostName = Value;
}

void TCRVioSocket::SetPort(int Value) {
  if (Value == FPort) return;
  if (GetConnected()) RaiseActiveConnection(kCannotChangePort);
  FPort = Value;
}

void TCRVioSocket::SetIPVersion(TIPVersion Value) {
  if (Value == FIPVersion) return;
  if (GetConnected()) RaiseActiveConnection(kCannotChangeIPVersion);
  FIPVersion = Value;
}

void TCRVioSocket::ApplySocketOption(int Level, int Name, const void* Value, unsigned Size) {
  int sd = FSd;
  // With no open socket the value is only stored in the field; ApplyConnectedOptions in the TCP
  // stream pushes the stored values once connected.
  if (sd == -1) return;
  if (::setsockopt(sd, Level, Name, Value, Size) != 0) {
    int code = errno;
    throw EOSError(kOSErrorFmt, {code, SocketErrorText(code)});
  }
}

void TCRVioSocket::SetSendTimeout(int Value) {
  if (Value == FSendTimeout) return;
  FSendTimeout = Value;
  // Values below 1 are stored but never passed to setsockopt.
  if (Value >= 1) {
    timeval tv = SecondsToTimeval(Value);
    ApplySocketOption(SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
}

void TCRVioSocket::SetReceiveTimeout(int Value) {
  if (Value == FReceiveTimeout) return;
  FReceiveTimeout = Value;
  // Unlike the send time-out, every value is applied. Zero or a negative value becomes a zero
  // timeval, which SO_RCVTIMEO treats as no time-out.
  timeval tv = SecondsToTimeval(Value);
  ApplySocketOption(SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void TCRVioSocket::SetSendBuffer(int Value) {
  if (Value == FSendBuffer) return;
  FSendBuffer = Value;
  // Sizes of 0 or below are stored but not applied.
  if (Value > 0) ApplySocketOption(SOL_SOCKET, SO_SNDBUF, &Value, sizeof Value);
}

void TCRVioSocket::SetReceiveBuffer(int Value) {
  if (Value == FReceiveBuffer) return;
  FReceiveBuffer = Value;
  // Every value is applied here, including 0 and negative sizes.
  ApplySocketOption(SOL_SOCKET, SO_RCVBUF, &Value, sizeof Value);
}

bool TCRVioSocket::WaitForData(int Timeout) {
  int sd = FSd;
  // A closed socket raises rather than returning false.
  if (sd == -1) throw SocketException(kSocketNotConnected);
  FLastError.clear();
  pollfd p{sd, POLLIN, 0};
  int r;
  do {
    // The time-out is recomputed on each EINTR retry, so a signal restarts the full wait.
    r = ::poll(&p, 1, SecondsToPollTimeout(Timeout));
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    int code = errno;
    FLastErrorCode = code;
    // The socket was closed, possibly by another thread, while polling, so the failure is reported
    // as no data instead of raising. FLastErrorCode still holds the code.
    if (FSd == -1) return false;
    throw SocketException(FormatSocketMessage(kErrorOnWaiting, code), code);
  }
  // poll counts POLLHUP and POLLERR as ready too, so true can also mean the next read will report
  // end of stream or an error.
  return r > 0;
}

}  // namespace vl
