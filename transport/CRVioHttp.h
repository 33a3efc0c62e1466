// Unit CRVioHttp: the HTTP tunnel stream. A relay script on a web server holds
// the TCP connection to MySQL; this stream talks to it in short requests that
// name a command with the query key "a":
//
//   c  GET  ?a=c&s=<host>&p=<port>&id=<conn id>&port=0  starts the relay (left unanswered)
//   t  GET  ?a=t&s=..&p=..&id=..&port=0   "OK:" <relay id> LF <lease seconds> LF
//   w  POST ?a=w&port=<relay id>          body: at most 2097152 bytes for MySQL
//   r  GET  ?a=r&port=<relay id>          "OK:" + bytes from MySQL (waits for some)
//   s  GET  ?a=s&port=<relay id>          "OK:" when bytes are waiting
//   l  GET  ?a=l&port=<relay id>          renews the relay's lease
//   x  GET  ?a=x&port=<relay id>          ends the relay
//
// Every answer starts with "OK:" or "ER:" + error text. A lease timer thread
// sends "l" when the tunnel was idle for the lease interval.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "transport/CRHttp.h"

namespace vl {

// Scoped: the MySQL command codes use the same names.
enum class TScriptCommand : char {
  scClose = 'x',
  scRead = 'r',
  scWrite = 'w',
  scSelect = 's',
  scLease = 'l',
  scConnect = 'c',
  scTest = 't'
};

constexpr std::string_view rfSuccess = "OK:";
constexpr std::string_view rfError = "ER:";
// Largest body of one write request.
constexpr int MaxWriteChunk = 2097152;
// Largest error text taken from an answer.
constexpr int MaxScriptErrorText = 1024;
// Largest test answer read.
constexpr int MaxTestAnswer = 64;
constexpr int ConnectAttempts = 3;
constexpr int SelectReadWriteTimeout = 15;  // seconds

// The script address: trimmed; "/" appended unless it ends in "/" or ".php".
String ScriptUrl(StringView Url);
// Two random numbers below 1000000 joined by "_", from the operating
// system's random source.
AnsiString NewConnectionId();
// The secret that binds a relay to this client: 32 random bytes as 64
// lowercase hexadecimal digits. It travels only in the TunnelKeyHeader of each
// request, never in a URL.
AnsiString NewTunnelKey();
inline constexpr char TunnelKeyHeader[] = "X-Tunnel-Key";

struct TRelayLease {
  std::int32_t PortID = 0;
  std::int32_t LeaseSeconds = 0;
};
// The test answer after "OK:": relay id and lease period, one per line.
// Raises HttpException "Invalid HTTP script response on connection".
TRelayLease ParseTestAnswer(std::string_view Body);
// The idle time after which a lease is sent, in milliseconds, from the
// script's lease period and the receive time-out (seconds).
std::int32_t LeaseInterval(std::int32_t LeaseSeconds, std::int32_t ReceiveTimeout);
// The error text of an answer that does not start with "OK:" (Flag is its
// first bytes, Text up to MaxScriptErrorText more); empty for "OK:".
String ScriptAnswerError(std::string_view Flag, std::string_view Text);

// The lease timer: calls OnTimer when Interval ms passed since the last
// ReStart, checking ten times per interval.
// Invariant: FThread runs until Terminate; OnTimer runs only on it.
class TTimerThread {
 public:
  TTimerThread(std::int32_t Interval, std::function<void()> OnTimer);
  ~TTimerThread();
  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

  void ReStart();
  void Terminate();

 private:
  void Execute();

  const std::int32_t FInterval;
  const std::function<void()> FOnTimer;
  std::atomic<std::int64_t> FPreviousTimeout;  // steady clock, ms
  std::mutex FLock;
  std::condition_variable FEvent;
  bool FTerminated = false;
  std::thread FThread;
};

// Runs Execute on its own thread; destruction calls Abort (its exceptions
// swallowed) and waits for the thread.
// Invariant: FFinished becomes true only after Execute returned.
class THttpConnector {
 public:
  THttpConnector(std::function<void()> Execute, std::function<void()> Abort);
  ~THttpConnector();
  THttpConnector(const THttpConnector&) = delete;
  THttpConnector& operator=(const THttpConnector&) = delete;
  bool Finished() const { return FFinished; }

 private:
  std::function<void()> FAbortMethod;
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

// The tunnel stream.
// Invariants: FPortID is 0 until a test answer gave the relay id; FTimerThread
// exists only while open; FLastReadResponse is a read answer that still holds
// body bytes; FThreadException is touched only under FExceptionLock.
class TCRVioHttp : public TCRVio {
 public:
  // Hostname and Port name the MySQL server as the script sees it.
  TCRVioHttp(const THttpOptions& HttpOptions, const String& Hostname, int Port, TIPVersion IPVersion);
  ~TCRVioHttp() override;

  // 0 ("no limit" to the session) keeps the tunnel's own time-outs: a relay
  // cannot be waited for without end, and a receive time-out of 0 would store 1.
  void SetTimeout(int Value) override;
  int GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(int Value) override { FConnectionTimeout = Value; }
  int GetSendTimeout() override { return FSendTimeout; }
  void SetSendTimeout(int Value) override { FSendTimeout = Value; }
  int GetReceiveTimeout() override { return FReceiveTimeout; }
  void SetReceiveTimeout(int Value) override { FReceiveTimeout = Value == 0 ? 1 : Value; }
  bool GetConnected() override { return !FClosed; }
  void BeforeClosing() override;
  void Connect() override;
  void Close() override;
  int ReadNoWait(std::uint8_t* Buffer, int Offset, int Count) override;
  int WriteNoWait(const std::uint8_t* Buffer, int Offset, int Count) override;
  int Write(const std::uint8_t* Buffer, int Offset, int Count) override { return WriteNoWait(Buffer, Offset, Count); }
  bool WaitForData(int Timeout) override;
  // Raises "Cannot change TCP/IP version for the active connection" while open.
  void SetIPVersion(TIPVersion Value);

  const String& Url() const { return FUrl; }
  const String& TestUrl() const { return FTestUrl; }
  std::int32_t PortID() const { return FPortID; }
  std::int32_t ScriptNotificationTime() const { return FScriptNotificationTime; }

 private:
  std::unique_ptr<TCRHttpWebRequest> CreateRequest(const String& Url, TScriptCommand Command,
                                                   TCRRequestMethod Method);
  std::unique_ptr<TCRHttpWebResponse> ExecuteGetRequest(const String& Url, TScriptCommand Command, bool CheckTimer);
  // Raises the answer's error; CheckResponseSuccess also closes the stream.
  void CheckScriptFlag(TCRHttpWebResponse& Response);
  void CheckResponseSuccess(TCRHttpWebResponse& Response);
  void CheckTestConnectionResponse(TCRHttpWebResponse& Response);
  void CheckThreadException();
  void StartServerScript();
  bool TryConnectAttempt(std::int64_t WaitLimit);
  void OnScriptNotification();
  void ReStartNotification();
  bool SelectOnce();

  THttpOptions FHttpOptions;
  String FUrl;
  String FTestUrl;
  AnsiString FTunnelKey;
  std::int32_t FPortID = 0;
  std::atomic<bool> FClosed{true};
  std::unique_ptr<TCRHttpWebRequest> FStartServerScriptRequest;
  String FStartServerScriptError;  // an "ER:" answer to the relay-starting request
  std::unique_ptr<TCRHttpWebResponse> FLastReadResponse;
  std::int32_t FConnectionTimeout = 30;
  std::int32_t FSendTimeout = 0;
  std::int32_t FReceiveTimeout = 30;
  std::int32_t FScriptNotificationTime = 0;
  std::mutex FExceptionLock;
  std::exception_ptr FThreadException;
  TIPVersion FIPVersion;
  TManualResetEvent FIsConnectedEvent;
  std::unique_ptr<TTimerThread> FTimerThread;
};

}  // namespace vl
