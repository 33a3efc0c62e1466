// Unit CRVio: the blocking, bidirectional byte stream every transport derives
// from (read-ahead buffer, write retries, guarded close, asynchronous receive
// notification), the socket exception, the option records the transports
// take, and the pluggable external I/O handler with its stream adapter.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/EnumTypeInfo.h"
#include "platform/Exception.h"
#include "platform/SystemErrors.h"
#include "platform/Text.h"

namespace vl {

// Address family choice of a socket stream.
enum TIPVersion : std::uint8_t { ivIPv4 = 0, ivIPv6 = 1, ivIPBoth = 2 };
inline constexpr const char16_t* kIPVersionNames[] = {u"ivIPv4", u"ivIPv6", u"ivIPBoth"};
inline constexpr TEnumTypeInfo kIPVersionType{u"TIPVersion", kIPVersionNames};

// Whether a TCP stream connects to a server or binds to a local address.
enum TCRConnectMode : std::uint8_t { cmBind = 0, cmConnect = 1 };

// A socket failure. FErrorCode is the operating system's socket error code
// (errno) or 0 when the failure has none.
class SocketException : public Exception {
 public:
  explicit SocketException(String Msg);
  SocketException(String Msg, std::int32_t ErrorCode);
  SocketException(StringView Fmt, std::initializer_list<FormatArg> Args, std::int32_t ErrorCode);

  std::int32_t ErrorCode() const { return FErrorCode; }
  String ClassName() const override { return u"SocketException"; }

 protected:
  std::int32_t FErrorCode = 0;
};

// Formats "<text>\r\n%s.\r\nSocket Error Code: %d($%X)"-style messages: the
// operating system's text for Code, then Code in decimal and in hexadecimal
// (32-bit two's complement). Leading arguments (a host) come first.
String FormatSocketMessage(StringView Fmt, std::int32_t Code);
String FormatSocketMessage(StringView Fmt, StringView Host, std::int32_t Code);
// The operating system's text for a socket error code.
String SocketErrorText(std::int32_t Code);

class TCRVio;

// A manual-reset event: Set wakes every waiter and stays set until Reset.
// Invariant: FSignaled is only read or written under FLock.
class TManualResetEvent {
 public:
  void Set();
  void Reset();
  void Wait();

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSignaled = false;
};

// Called by the asynchronous receive when data is ready; gets the State given
// to BeginReceive.
using TAsyncCallback = std::function<void(void* State)>;

// A worker thread that runs Execute until terminated.
// Invariant: FFinished becomes true only after Execute has returned.
class TAsyncThread {
 public:
  TAsyncThread() = default;
  TAsyncThread(const TAsyncThread&) = delete;
  TAsyncThread& operator=(const TAsyncThread&) = delete;
  virtual ~TAsyncThread();

  void Start();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  bool Finished() const { return FFinished; }
  void MarkFinished() { FFinished = true; }
  void WaitFor();
  bool IsCurrentThread() const { return std::this_thread::get_id() == FThread.get_id(); }

  TManualResetEvent FDataAvailable;

 protected:
  virtual void Execute() = 0;

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};

 private:
  std::thread FThread;
};

// The thread behind BeginReceive: waits until restarted, then until the
// stream has data, then calls the callback.
// Invariant: FBuffer/FOffset/FSize describe the caller's buffer of the
// outstanding receive; FSent is -1 after every Restart.
class TAsyncReceiveThread : public TAsyncThread {
 public:
  explicit TAsyncReceiveThread(TCRVio* Vio) : FVio(Vio) {}
  ~TAsyncReceiveThread() override;

  void Restart(std::uint8_t* Buffer, int Offset, int Size, TAsyncCallback Callback, void* State);

  TCRVio* FVio;
  TAsyncCallback FCallbackProc;
  void* FState = nullptr;
  std::uint8_t* FBuffer = nullptr;
  int FOffset = 0;
  int FSize = 0;
  int FSent = -1;

 protected:
  void Execute() override;
};

// Abstract blocking byte stream.
// Invariants: 0 <= FBufferPos <= FBufferLen <= FBuffer.size(); the read-ahead
// buffer holds 32768 bytes once connected; FClosing is set at most once per
// connection, under FEvClose. Used by one thread at a time except Close, which
// another thread may call to abort a blocking read.
class TCRVio {
 public:
  static constexpr int ReadAheadSize = 32768;      // read-ahead buffer size
  static constexpr int ReadAheadThreshold = 2048;  // reads below this go through it

  TCRVio() = default;
  TCRVio(const TCRVio&) = delete;
  TCRVio& operator=(const TCRVio&) = delete;
  virtual ~TCRVio();

  // Virtual operations, in the order every stream class shares.
  virtual int GetTimeout();
  virtual void SetTimeout(int Value);
  virtual int GetConnectionTimeout();
  virtual void SetConnectionTimeout(int Value);
  virtual int GetSendTimeout();
  virtual void SetSendTimeout(int Value);
  virtual int GetReceiveTimeout();
  virtual void SetReceiveTimeout(int Value);
  virtual bool GetConnected();
  virtual void BeforeClosing();
  virtual void InternalClose();
  virtual int GetAvailable();
  virtual bool TryConnect();
  virtual void Connect() = 0;
  virtual void Close();
  // One receive call; may return fewer bytes, 0 on end of stream or failure.
  virtual int ReadNoWait(std::uint8_t* Buffer, int Offset, int Count) = 0;
  // One send call.
  virtual int WriteNoWait(const std::uint8_t* Buffer, int Offset, int Count) = 0;
  // Reads up to Count bytes; a short result means end of stream or failure
  // (FLastError tells which).
  virtual int Read(std::uint8_t* Buffer, int Offset, int Count);
  // Writes Count bytes, retrying empty writes; returns the bytes written.
  virtual int Write(const std::uint8_t* Buffer, int Offset, int Count);
  // True when data can be read within Timeout seconds (negative: no limit).
  virtual bool WaitForData(int Timeout);

  // Asynchronous receive: Callback(State) runs on a worker thread once data
  // is ready; EndReceive then reads it into the buffer given here.
  void BeginReceive(std::uint8_t* Buffer, int Offset, int Size, TAsyncCallback Callback, void* State);
  int EndReceive();

  const String& LastError() const { return FLastError; }
  std::int32_t LastErrorCode() const { return FLastErrorCode; }

 protected:
  // Stops and frees the receive thread; concrete streams call Close in their
  // destructor first, while their overrides are still in place.
  void CloseOnDestroy() noexcept;
  bool BeginClosing();
  void WaitForReceiveThread();

  std::atomic<bool> FClosing{false};
  bool FBeginReceive = false;
  std::unique_ptr<TAsyncReceiveThread> FReceiveThread;
  std::mutex FEvClose;
  String FLastError;
  std::int32_t FLastErrorCode = 0;
  std::vector<std::uint8_t> FBuffer;
  int FBufferLen = 0;
  int FBufferPos = 0;
};

// Proxy server settings of the HTTP tunnel.
class TProxyOptions {
 public:
  virtual ~TProxyOptions() = default;
  void Assign(const TProxyOptions& Source);

  String FHostname;
  std::int32_t FPort = 0;
  String FUsername;
  String FPassword;
};

// HTTP tunnel settings. Invariant: FProxyOptions always exists.
class THttpOptions {
 public:
  THttpOptions() : FProxyOptions(std::make_unique<TProxyOptions>()) {}
  virtual ~THttpOptions() = default;
  void Assign(const THttpOptions& Source);
  // Same URL, credentials, trust flag and proxy; FEnabled is not compared.
  bool Equals(const THttpOptions* Other) const;

  bool FEnabled = false;
  String FUrl;
  String FUsername;
  String FPassword;
  bool FTrustServerCertificate = false;
  std::unique_ptr<TProxyOptions> FProxyOptions;
};

// TLS settings.
class TSSLOptions {
 public:
  virtual ~TSSLOptions() = default;
  void Assign(const TSSLOptions& Source);

  bool FEnabled = false;
  String FCA;
  String FCert;
  String FKey;
  String FCipher;
  bool FIgnoreServerCertificateValidity = false;
  bool FIgnoreServerCertificateConstraints = false;
  bool FTrustServerCertificate = false;
  String FIdentityDNSName;
};

// SSH tunnel settings.
class TSSHOptions {
 public:
  virtual ~TSSHOptions() = default;
  void Assign(const TSSHOptions& Source);

  bool FEnabled = false;
  String FHostname;
  std::int32_t FPort = 0;
  String FUsername;
  String FPassword;
  String FClientKey;
  String FServerKey;
  String FPath;
};

// What an external I/O handler returns from Connect and takes back in every
// other call; subclasses add their connection state.
class TCRIOHandle {
 public:
  virtual ~TCRIOHandle() = default;
};

// An external transport plugged in instead of a socket. Operations a handler
// does not override fail with "Not overriden in an inherited class".
// Invariant: FList holds each registered client once.
class TCRIOHandler {
 public:
  TCRIOHandler() = default;
  TCRIOHandler(const TCRIOHandler&) = delete;
  TCRIOHandler& operator=(const TCRIOHandler&) = delete;
  virtual ~TCRIOHandler() = default;

  void RegisterClient(void* Client);
  void UnRegisterClient(void* Client);
  const std::vector<void*>& Clients() const { return FList; }

  virtual void SetIsSecure(TCRIOHandle* Handle, bool Value);
  virtual bool GetIsSecure(TCRIOHandle* Handle);
  virtual void Renegotiate(TCRIOHandle* Handle);
  virtual String GetHandlerType();
  virtual std::unique_ptr<TCRIOHandle> Connect(const String& Server, int Port, const THttpOptions* HttpOptions,
                                               const TSSLOptions* SSLOptions, const TSSHOptions* SSHOptions) = 0;
  virtual void Disconnect(TCRIOHandle* Handle);
  virtual int ReadNoWait(TCRIOHandle* Handle, std::uint8_t* Buffer, int Offset, int Count);
  virtual int Read(TCRIOHandle* Handle, std::uint8_t* Buffer, int Offset, int Count);
  virtual int Write(TCRIOHandle* Handle, const std::uint8_t* Buffer, int Offset, int Count);
  virtual bool WaitForData(TCRIOHandle* Handle, int Timeout);
  virtual int GetTimeout(TCRIOHandle* Handle);
  virtual void SetTimeout(TCRIOHandle* Handle, int Value);

 protected:
  std::vector<void*> FList;
};

// Adapts a TCRIOHandler to the stream interface.
// Invariants: FIOHandler is never null; FHandle exists only while connected;
// FBeginReceive is always true, so asynchronous receive is refused.
class TCRVioHandler : public TCRVio {
 public:
  TCRVioHandler(const String& Hostname, int Port, TCRIOHandler* IOHandler, const THttpOptions* HttpOptions,
                const TSSLOptions* SSLOptions, const TSSHOptions* SSHOptions, TIPVersion IPVersion);
  ~TCRVioHandler() override;

  int GetTimeout() override;
  void SetTimeout(int Value) override;
  int GetReceiveTimeout() override { return GetTimeout(); }
  void SetReceiveTimeout(int Value) override { SetTimeout(Value); }
  void Connect() override;
  void Close() override;
  int ReadNoWait(std::uint8_t* Buffer, int Offset, int Count) override;
  int WriteNoWait(const std::uint8_t* Buffer, int Offset, int Count) override;
  int Read(std::uint8_t* Buffer, int Offset, int Count) override;
  int Write(const std::uint8_t* Buffer, int Offset, int Count) override;
  bool WaitForData(int Timeout) override;

  void SetIsSecure(bool Value);
  bool GetIsSecure();
  void Renegotiate();
  TCRIOHandler* IOHandler() const { return FIOHandler; }

 protected:
  TCRIOHandler* FIOHandler;
  std::unique_ptr<TCRIOHandle> FHandle;
  String FHostname;
  int FPort;
  int FTimeout = 0;
  TIPVersion FIPVersion;
  std::unique_ptr<THttpOptions> FHttpOptions;
  std::unique_ptr<TSSLOptions> FSSLOptions;
  std::unique_ptr<TSSHOptions> FSSHOptions;
};

}  // namespace vl
