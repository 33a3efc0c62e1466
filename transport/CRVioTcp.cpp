// Unit CRVioTcp: TCP streams over POSIX sockets — resolution, connect under a
// connection time-out, bind/listen/accept, one recv/send per call.
#include "transport/CRVioTcp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace vl {

namespace {

constexpr char16_t kLocalhost[] = u"localhost";
constexpr char16_t kUnknownHost[] = u"Unknown host '%s'.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kCannotCreateSocket[] = u"Cannot create TCP/IP socket:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kCannotConnect[] =
    u"Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kCannotBind[] = u"Cannot bind to address '%s':\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kConnectTimedOut[] = u"Cannot connect to server on host '%s': Connection timed out";
constexpr char16_t kUnknownSocketError[] = u"Unknown socket error";
constexpr char16_t kSocketNotConnected[] = u"Socket not connected";
constexpr char16_t kSocketError[] = u"Socket error";
constexpr char16_t kErrorOnReading[] =
    u"Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kErrorOnWriting[] =
    u"Error on data writing to the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kInvalidSocketOnWrite[] = u"Error on data writing to the connection: Invalid socket";
constexpr char16_t kErrorOnListening[] =
    u"Error on listening for incoming connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kErrorOnAccepting[] =
    u"Error on accepting of incoming connection attempt:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kErrorGettingOption[] =
    u"Error on retrieving socket options:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kErrorSettingOption[] = u"Error on setting socket options:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kSocketAlreadyOpen[] = u"TCRVioTcp.Bind: the socket is already open";
constexpr char16_t kSocketNotOpen[] = u"TCRVioTcp: the socket is not open";

// TCP_KEEPIDLE and TCP_KEEPINTVL take seconds.
constexpr int kKeepAliveIdleSeconds = 15;     // first probe after 15000 ms of silence
constexpr int kKeepAliveIntervalSeconds = 1;  // then every 1000 ms
// This is the SO_LINGER time set on a listening socket in Listen.
constexpr int kListenLingerSeconds = 5;

// Keep-alive probes on a new socket; failures are ignored.
void SocketKeepalive(int Sd) {
  // This runs only on sockets InternalConnect creates; each setsockopt result is discarded.
  int on = 1;
  ::setsockopt(Sd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  int idle = kKeepAliveIdleSeconds;
  ::setsockopt(Sd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  int interval = kKeepAliveIntervalSeconds;
  ::setsockopt(Sd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

// Small writes go out at once.
void SocketFastsend(int Sd) {
  int on = 1;
  ::setsockopt(Sd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// It accepts -1, so callers may pass a descriptor from a failed attempt.
void CloseDescriptor(int Sd) {
  if (Sd != -1) ::close(Sd);
}

// A receive time-out set with SO_RCVTIMEO ends recv with EAGAIN; it is
// reported as the time-out it is.
int SocketErrorCode(int Code) { return Code == EAGAIN || Code == EWOULDBLOCK ? ETIMEDOUT : Code; }

// There is no negative clamp; TryConnect calls this only when the time-out is above 0. For
// example, 20 s becomes 20000 ms.
int SecondsToMilliseconds(int Seconds) {
  std::int64_t ms = static_cast<std::int64_t>(Seconds) * 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// ---- Resolution ----

bool IsAddressIPv6(StringView Host) {
  if (Host.empty()) return false;
  bool colon = false;
  for (char16_t c : Host) {
    bool allowed = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'%' ||
                   c == u'/' || c == u':';
    if (!allowed) return false;
    colon = colon || c == u':';
  }
  return colon;
}

bool GetHostAddrInfo(StringView Host, int Port, TIPVersion IPVersion, TSockAddr& Result, int& ErrorCode) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  switch (IPVersion) {
    case ivIPv4: hints.ai_family = AF_INET; break;
    // With ivIPv6, a host name that is not a literal resolves with AF_UNSPEC, so it may yield an
    // IPv4 address.
    case ivIPv6: hints.ai_family = IsAddressIPv6(Host) ? AF_INET6 : AF_UNSPEC; break;
    case ivIPBoth: hints.ai_family = AF_UNSPEC; break;
  }
  addrinfo* list = nullptr;
  AnsiString host = StringToAnsi(Host);
  // No service is passed; the port is written into the address after resolution.
  int r = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (r != 0 || !list) {
    // EAI_SYSTEM means the real cause is in errno. Other getaddrinfo codes are stored as they are,
    // so ErrorCode may hold either kind of code.
    ErrorCode = r == EAI_SYSTEM ? errno : r;
    if (list) ::freeaddrinfo(list);
    return false;
  }
  // Only the first record is used.
  std::memcpy(&Result.Addr, list->ai_addr, list->ai_addrlen);
  Result.Len = list->ai_addrlen;
  ::freeaddrinfo(list);
  // The port is cast to 16 bits and put in network byte order, so a value above 65535 wraps.
  auto port = htons(static_cast<std::uint16_t>(Port));
  if (Result.Addr.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&Result.Addr)->sin6_port = port;
  else
    reinterpret_cast<sockaddr_in*>(&Result.Addr)->sin_port = port;
  return true;
}

// ---- Connector thread ----

// What a connect attempt shares with its thread.
// Invariant: every field below FLock is only touched under it; once
// FAbandoned is set the thread closes whatever socket it opened.
struct TConnectorState {
  TCRConnectMode FConnectMode;
  String FHostname;
  int FPort;
  TIPVersion FIPVersion;

  std::mutex FLock;
  std::condition_variable FDone;
  bool FFinished = false;
  bool FAbandoned = false;
  bool FTaken = false;
  int FSd = -1;
  std::unique_ptr<TSockAddr> FSockAddr;
  String FLastError;
  int FLastErrorCode = 0;
};

TConnector::TConnector(TCRConnectMode ConnectMode, const String& Hostname, int Port, TIPVersion IPVersion)
    : FState(std::make_shared<TConnectorState>()) {
  FState->FConnectMode = ConnectMode;
  FState->FHostname = Hostname;
  FState->FPort = Port;
  FState->FIPVersion = IPVersion;
  // The lambda holds its own shared_ptr, so the state outlives a TConnector that is destroyed
  // before the detached thread ends.
  std::thread([state = FState] {
    int sd = -1;
    int code = 0;
    String error;
    std::unique_ptr<TSockAddr> addr;
    // The resolve and connect run without the lock; the lock is taken only to publish the outcome.
    TCRVioTcp::InternalConnect(state->FHostname, state->FPort, code, error, sd, addr, state->FConnectMode,
                               state->FIPVersion);
    std::lock_guard lock(state->FLock);
    // The stream has given up on this attempt, so no one will take the socket and it is closed
    // here.
    if (state->FAbandoned) {
      CloseDescriptor(sd);
      return;
    }
    state->FSd = sd;
    state->FSockAddr = std::move(addr);
    state->FLastError = std::move(error);
    state->FLastErrorCode = code;
    state->FFinished = true;
    state->FDone.notify_all();
  }).detach();
}

// The destructor covers both orders under the lock. If the thread has finished, its socket is
// closed here; if not, FAbandoned makes the thread close the socket itself. Once the result is
// taken, the caller owns the socket and nothing is closed.
TConnector::~TConnector() {
  std::lock_guard lock(FState->FLock);
  if (FState->FTaken) return;
  FState->FAbandoned = true;
  if (FState->FFinished) CloseDescriptor(FState->FSd);
}

bool TConnector::WaitFor(int TimeoutMSec) {
  std::unique_lock lock(FState->FLock);
  // The predicate guards against spurious wake-ups and against a finish that happened before the
  // wait began.
  return FState->FDone.wait_for(lock, std::chrono::milliseconds(TimeoutMSec), [this] { return FState->FFinished; });
}

void TConnector::TakeResult(int& Sd, std::unique_ptr<TSockAddr>& SockAddr, String& LastError, int& LastErrorCode) {
  std::lock_guard lock(FState->FLock);
  assert(FState->FFinished);
  // FTaken stops the destructor from closing a socket that now belongs to the caller.
  FState->FTaken = true;
  Sd = FState->FSd;
  SockAddr = std::move(FState->FSockAddr);
  LastError = FState->FLastError;
  LastErrorCode = FState->FLastErrorCode;
}

// ---- TCRVioTcp ----

TCRVioTcp::TCRVioTcp() { TCRVioTcp::Init(); }

TCRVioTcp::TCRVioTcp(const String& HostName, int Port, TIPVersion IPVersion)
    : TCRVioSocket(HostName, Port, IPVersion) {
  // The base constructor does not call TCRVioTcp::Init, so the mode is set here.
  FConnectMode = cmConnect;
}

TCRVioTcp::~TCRVioTcp() {
  try {
    Close();
  } catch (const Exception&) {
  }
  CloseOnDestroy();
  // The qualified call also clears FRemoteSockAddr together with the descriptor.
  TCRVioTcp::CloseSocket();
}

void TCRVioTcp::Init() {
  TCRVioSocket::Init();
  FConnectMode = cmConnect;
}

void TCRVioTcp::CloseSocket() {
  TCRVioSocket::CloseSocket();
  // The remote address is dropped with the descriptor, which keeps the class invariant.
  FRemoteSockAddr.reset();
}

// The method is static and touches no members, because the connector thread also runs it. In each
// shown use Sd comes in as -1, so a new socket is created. On a connect or bind failure any Sd is
// closed, including one passed in.
bool TCRVioTcp::InternalConnect(const String& Host, int Port, int& ErrorCode, String& ErrorText, int& Sd,
                                std::unique_ptr<TSockAddr>& SockAddr, TCRConnectMode ConnectMode,
                                TIPVersion IPVersion) {
  TSockAddr addr;
  if (!GetHostAddrInfo(Host, Port, IPVersion, addr, ErrorCode)) {
    // The code appears twice in the message, once in decimal and once in hex.
    ErrorText = Format(kUnknownHost, {Host, ErrorCode, static_cast<std::uint32_t>(ErrorCode)});
    return false;
  }
  if (Sd == -1) {
    // The socket family follows the resolved address, so an IPv6 result gets an AF_INET6 socket.
    Sd = ::socket(addr.Addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (Sd == -1) {
      ErrorCode = errno;
      ErrorText = FormatSocketMessage(kCannotCreateSocket, ErrorCode);
      return false;
    }
    SocketKeepalive(Sd);
  }
  int r;
  if (ConnectMode == cmConnect) {
    r = ::connect(Sd, reinterpret_cast<sockaddr*>(&addr.Addr), addr.Len);
  } else {
    // In bind mode the resolved bind address and FPort are bound; a port of 0 lets the kernel pick
    // one, which LocalPort then reports.
    r = ::bind(Sd, reinterpret_cast<sockaddr*>(&addr.Addr), addr.Len);
  }
  if (r != 0) {
    ErrorCode = errno;
    ErrorText = FormatSocketMessage(ConnectMode == cmConnect ? kCannotConnect : kCannotBind, Host, ErrorCode);
    ::close(Sd);
    Sd = -1;
    return false;
  }
  SockAddr = std::make_unique<TSockAddr>(addr);
  return true;
}

bool TCRVioTcp::WaitForConnect(TConnector& AConnector, int AConnectionTimeoutMSec, String& AErrorDesc) {
  AErrorDesc.clear();
  // This inverts WaitFor, so true means the time-out expired. An override may fill AErrorDesc to
  // replace the default time-out text.
  return !AConnector.WaitFor(AConnectionTimeoutMSec);
}

bool TCRVioTcp::TryConnect() {
  TCRVio::TryConnect();
  FLastError.clear();
  FLastErrorCode = 0;
  // An empty host is replaced by localhost and stored; the bind address gets no such default.
  if (FHostName.empty()) FHostName = kLocalhost;
  const String& target = FConnectMode == cmConnect ? FHostName : FBindAddress;

  int sd = -1;
  std::unique_ptr<TSockAddr> addr;
  String error;
  int code = 0;
  bool ok;
  // With no connection time-out, the attempt blocks in the calling thread.
  if (FConnectionTimeout <= 0) {
    ok = InternalConnect(target, FPort, code, error, sd, addr, FConnectMode, FIPVersion);
  } else {
    // The connector lives only in this block; on a time-out its destructor abandons the attempt.
    TConnector connector(FConnectMode, target, FPort, FIPVersion);
    String desc;
    if (WaitForConnect(connector, SecondsToMilliseconds(FConnectionTimeout), desc)) {
      ok = false;
      error = desc.empty() ? Format(kConnectTimedOut, {target}) : desc;
    } else {
      connector.TakeResult(sd, addr, error, code);
      // TakeResult returns no success flag. InternalConnect sets an error text on every failure
      // path, so an empty text means success.
      ok = error.empty();
    }
  }
  if (ok) {
    // FSd must hold the socket before ApplyConnectedOptions runs, because the setters act on FSd.
    FSd = sd;
    FRemoteSockAddr = std::move(addr);
    try {
      ApplyConnectedOptions();
      return true;
    } catch (const Exception& e) {
      // A failure while applying options closes the new socket and is reported as a connect
      // failure with code 0.
      error = e.Message();
      code = 0;
    }
  }
  // When FSd is still -1 this call closes nothing; it only clears any remote address.
  CloseSocket();
  FLastError = error;
  FLastErrorCode = code;
  return false;
}

// Each setter returns early when the value equals the stored one, so value+1 is stored first to
// force setsockopt. For example, FReceiveTimeout 30 is stored as 31, then SetReceiveTimeout(30)
// applies 30 s. Buffers left at 8192 keep the OS size.
void TCRVioTcp::ApplyConnectedOptions() {
  // TCP_NODELAY is set only on outgoing connections, not on a bound socket.
  if (FConnectMode == cmConnect) SocketFastsend(FSd);
  int send = FSendTimeout;
  FSendTimeout = send + 1;
  SetSendTimeout(send);
  int receive = FReceiveTimeout;
  FReceiveTimeout = receive + 1;
  SetReceiveTimeout(receive);
  if (FSendBuffer != DefaultSocketBufferSize) {
    int size = FSendBuffer;
    FSendBuffer = size + 1;
    SetSendBuffer(size);
  }
  if (FReceiveBuffer != DefaultSocketBufferSize) {
    int size = FReceiveBuffer;
    FReceiveBuffer = size + 1;
    SetReceiveBuffer(size);
  }
}

void TCRVioTcp::Connect() {
  if (!TryConnect()) throw SocketException(FLastError.empty() ? String(kUnknownSocketError) : FLastError, FLastErrorCode);
}

void TCRVioTcp::Bind() {
  // Bind needs a closed socket; otherwise TryConnect would replace an open descriptor.
  if (FSd != -1) throw EAssertionFailed(kSocketAlreadyOpen);
  FConnectMode = cmBind;
  bool ok;
  try {
    ok = TryConnect();
  } catch (...) {
    // The mode is restored on both the throwing and returning paths, so it is cmBind only while
    // TryConnect runs.
    FConnectMode = cmConnect;
    throw;
  }
  FConnectMode = cmConnect;
  if (!ok) throw SocketException(FLastError.empty() ? String(kUnknownSocketError) : FLastError, FLastErrorCode);
}

void TCRVioTcp::Listen(int Backlog) {
  int sd = FSd;
  if (sd == -1) throw EAssertionFailed(kSocketNotOpen);
  // Linger is on for 5 s, so close may block up to 5 s to flush unsent data. The setsockopt result
  // is ignored.
  linger l{1, kListenLingerSeconds};
  ::setsockopt(sd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  if (::listen(sd, Backlog) != 0) {
    FLastErrorCode = errno;
    FLastError = FormatSocketMessage(kErrorOnListening, FLastErrorCode);
    // A failed listen leaves the stream closed before raising.
    CloseSocket();
    throw SocketException(FLastError, FLastErrorCode);
  }
}

void TCRVioTcp::Accept(int& NewSd, std::unique_ptr<TSockAddr>& From) {
  int sd = FSd;
  if (sd == -1) throw EAssertionFailed(kSocketNotOpen);
  auto from = std::make_unique<TSockAddr>();
  // Len is both input and output: it starts as the buffer size and holds the peer address length
  // after accept.
  from->Len = sizeof from->Addr;
  int r;
  do {
    // EINTR retries keep a signal from ending the accept; other errors raise.
    r = ::accept4(sd, reinterpret_cast<sockaddr*>(&from->Addr), &from->Len, SOCK_CLOEXEC);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    FLastErrorCode = errno;
    FLastError = FormatSocketMessage(kErrorOnAccepting, FLastErrorCode);
    throw SocketException(FLastError, FLastErrorCode);
  }
  NewSd = r;
  From = std::move(from);
}

std::unique_ptr<TCRVioTcp> TCRVioTcp::CreateNew(int NewSd, std::unique_ptr<TSockAddr> From) {
  auto result = std::make_unique<TCRVioTcp>();
  // Only the base TryConnect step runs, so no resolve or connect happens; the accepted descriptor
  // is adopted as is. ApplyConnectedOptions is not run, so the stored time-outs and buffer sizes
  // are not pushed to NewSd.
  result->TCRVio::TryConnect();
  result->FSd = NewSd;
  result->FRemoteSockAddr = std::move(From);
  SocketFastsend(NewSd);
  int keepAlive = 0;
  socklen_t len = sizeof keepAlive;
  // SO_KEEPALIVE is copied from this listening socket. If this socket is closed or getsockopt
  // fails, NewSd keeps its OS default.
  if (FSd != -1 && ::getsockopt(FSd, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &len) == 0)
    ::setsockopt(NewSd, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, sizeof keepAlive);
  return result;
}

void TCRVioTcp::ShutDown(int How) {
  int sd = FSd;
  if (sd != -1) ::shutdown(sd, How);
}

std::int32_t TCRVioTcp::GetSocketOption(int Level, int Name) {
  std::int32_t value = 0;
  socklen_t len = sizeof value;
  // FSd is not checked; on a closed stream getsockopt fails and the failure is raised.
  if (::getsockopt(FSd, Level, Name, &value, &len) != 0) {
    int code = errno;
    throw SocketException(FormatSocketMessage(kErrorGettingOption, code), code);
  }
  return value;
}

void TCRVioTcp::SetSocketOption(int Level, int Name, std::int32_t Value) {
  if (::setsockopt(FSd, Level, Name, &Value, sizeof Value) != 0) {
    int code = errno;
    throw SocketException(FormatSocketMessage(kErrorSettingOption, code), code);
  }
}

int TCRVioTcp::GetAvailable() {
  int sd = FSd;
  if (sd == -1) throw EAssertionFailed(kSocketNotOpen);
  int count = 0;
  // FIONREAD gives the byte count that can be read now without blocking.
  if (::ioctl(sd, FIONREAD, &count) != 0) {
    int code = errno;
    throw SocketException(FormatSocketMessage(kErrorGettingOption, code), code);
  }
  return count;
}

int TCRVioTcp::ReadNoWait(std::uint8_t* Buffer, int Offset, int Count) {
  int sd = FSd;
  if (sd == -1) throw SocketException(kSocketNotConnected);
  FLastError.clear();
  FLastErrorCode = 0;
  ssize_t r;
  do {
    // One recv may return fewer than Count bytes.
    r = ::recv(sd, Buffer + Offset, static_cast<std::size_t>(Count), 0);
  } while (r < 0 && errno == EINTR);
  // Errors return 0 with FLastErrorCode set instead of raising. An orderly close also returns 0
  // with code 0, so callers tell the two apart by the code.
  if (r < 0) {
    FLastErrorCode = SocketErrorCode(errno);
    FLastError = FormatSocketMessage(kErrorOnReading, FLastErrorCode);
    return 0;
  }
  return static_cast<int>(r);
}

int TCRVioTcp::WriteNoWait(const std::uint8_t* Buffer, int Offset, int Count) {
  int sd = FSd;
  if (sd == -1) throw SocketException(kSocketNotConnected);
  FLastError.clear();
  FLastErrorCode = 0;
  ssize_t r;
  do {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    r = ::send(sd, Buffer + Offset, static_cast<std::size_t>(Count), MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    FLastErrorCode = SocketErrorCode(errno);
    FLastError = FormatSocketMessage(kErrorOnWriting, FLastErrorCode);
    return 0;
  }
  return static_cast<int>(r);
}

int TCRVioTcp::Write(const std::uint8_t* Buffer, int Offset, int Count) {
  // On a closed socket this records the error and returns 0, where WriteNoWait would raise.
  if (FSd == -1) {
    FLastErrorCode = 0;
    FLastError = kInvalidSocketOnWrite;
    return 0;
  }
  return TCRVio::Write(Buffer, Offset, Count);
}

void TCRVioTcp::BeginConnect(const String& Host, int Port, TConnectCallback Callback, void* State,
                             TIPVersion IPVersion) {
  // A pending BeginConnect must be closed by EndConnect before another can start.
  if (FBeginConnect) throw SocketException(kSocketError);
  // These setters raise when already connected with different values, before FBeginConnect is set.
  SetHost(Host);
  SetPort(Port);
  SetIPVersion(IPVersion);
  FBeginConnect = true;
  try {
    // The connect runs synchronously, so the callback fires only after it has finished.
    Connect();
  } catch (...) {
    FBeginConnect = false;
    throw;
  }
  if (Callback) Callback(State);
}

void TCRVioTcp::EndConnect() {
  if (!FBeginConnect) throw SocketException(kSocketError);
  FBeginConnect = false;
}

void TCRVioTcp::BeginAccept(void* State, TConnectCallback Callback) {
  // The next accept is refused until EndAccept hands over the previous socket.
  if (FBeginAccept || FAcceptedSocket) throw SocketException(kSocketError);
  FBeginAccept = true;
  try {
    int sd = -1;
    std::unique_ptr<TSockAddr> from;
    // This blocks in accept until a peer connects.
    Accept(sd, from);
    FAcceptedSocket = CreateNew(sd, std::move(from));
  } catch (...) {
    FBeginAccept = false;
    throw;
  }
  if (Callback) Callback(State);
}

std::unique_ptr<TCRVioTcp> TCRVioTcp::EndAccept() {
  if (!FBeginAccept) throw SocketException(kSocketError);
  FBeginAccept = false;
  // Moving the socket out leaves FAcceptedSocket empty, which lets BeginAccept run again.
  return std::move(FAcceptedSocket);
}

const TSockAddr& TCRVioTcp::RemoteSockAddr() {
  if (FSd == -1 || !FRemoteSockAddr) throw SocketException(kSocketNotConnected);
  return *FRemoteSockAddr;
}

int TCRVioTcp::LocalPort() {
  int sd = FSd;
  if (sd == -1) throw SocketException(kSocketNotConnected);
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(sd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int code = errno;
    throw SocketException(FormatSocketMessage(kErrorGettingOption, code), code);
  }
  // The port is read from the family-specific structure and converted from network byte order.
  return ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

}  // namespace vl
