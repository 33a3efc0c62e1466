// Unit CRVioHttp: the HTTP tunnel stream, its lease timer and its connector
// thread.
#include "transport/CRVioHttp.h"

#include <sys/random.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <climits>

namespace vl {

namespace {

using enum TScriptCommand;

constexpr char16_t kInvalidFlag[] = u"Invalid script response. Failed to read success flag";
constexpr char16_t kScriptReportedError[] = u"HTTP script reported error";
constexpr char16_t kUnknownScriptError[] = u"HTTP script unknown error: ";
constexpr char16_t kInvalidTestAnswer[] = u"Invalid HTTP script response on connection";
constexpr char16_t kCannotConnect[] = u"Cannot establish HTTP connection";
constexpr char16_t kCannotChangeIPVersion[] = u"Cannot change TCP/IP version for the active connection";
// Format fills a, s, p and id in that order. For example, scTest with host "db", port 3306 and id
// "12_34" gives "?a=t&s=db&p=3306&id=12_34". CreateRequest then appends "&port=0", because FPortID
// is still 0 at that point.
constexpr char16_t kTunnelQuery[] = u"?a=%s&s=%s&p=%d&id=%s";
constexpr char16_t kContentType[] = u"application/octet-stream";
constexpr std::int32_t kDefaultLeaseReceiveTimeout = 7;  // seconds, when the receive time-out is below 1
// The pause between two test requests of one connect attempt.
constexpr auto kTestPause = std::chrono::milliseconds(50);
// Each half of a connection id is taken modulo this, so it stays below 1000000.
constexpr std::uint32_t kConnectionIdRange = 1000000;

// The steady clock is used so that wall-clock changes cannot stretch or shrink lease and connect
// waits; only differences of these values mean anything.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Caps a millisecond count at INT32_MAX, so 3000000 s * 1000 = 3e9 becomes 2147483647. Negative
// values pass unchanged.
std::int32_t ClampMs(std::int64_t Ms) { return static_cast<std::int32_t>(std::min<std::int64_t>(Ms, INT32_MAX)); }

// A trimmed decimal number of one line, or false.
bool ParseLineNumber(std::string_view Line, std::int32_t& Value) {
  while (!Line.empty() && static_cast<unsigned char>(Line.front()) <= ' ') Line.remove_prefix(1);
  while (!Line.empty() && static_cast<unsigned char>(Line.back()) <= ' ') Line.remove_suffix(1);
  // A lone "-" leaves an empty view and is rejected. At most 10 digits keeps v within int64 before
  // the INT32_MAX check, so "-2147483648" is refused, and " 42\r" yields 42.
  bool negative = !Line.empty() && Line.front() == '-';
  if (negative) Line.remove_prefix(1);
  if (Line.empty() || Line.size() > 10) return false;
  std::int64_t v = 0;
  for (char c : Line) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return false;
  Value = static_cast<std::int32_t>(negative ? -v : v);
  return true;
}

// Reads up to Count body bytes as 8-bit text.
std::string ReadText(TCRHttpWebResponse& Response, int Count) {
  // Allocates Count bytes, then shrinks to what ReadBuffer delivered, so a short body gives a
  // shorter string rather than padding.
  std::string text(static_cast<std::size_t>(Count), '\0');
  text.resize(static_cast<std::size_t>(
      Response.ReadBuffer(reinterpret_cast<std::uint8_t*>(text.data()), 0, Count)));
  return text;
}

// Fills Size bytes from the operating system's random source.
void RandomBytes(void* Buffer, std::size_t Size) {
  // getrandom may fill only part of the buffer, so it loops until Size bytes are in. EINTR
  // retries; other errors raise SocketException with errno.
  std::size_t got = 0;
  while (got < Size) {
    const ssize_t n = ::getrandom(static_cast<char*>(Buffer) + got, Size - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) throw SocketException(FormatSocketMessage(u"getrandom: %s", errno));
  }
}

}  // namespace

// ---- Pure parts

String ScriptUrl(StringView Url) {
  String url = Trim(Url);
  if (!url.ends_with(u"/") && !LowerCase(url).ends_with(u".php")) url += u'/';
  return url;
}

// Each byte gives its high nibble first, so 32 bytes make 64 lowercase digits.
AnsiString NewTunnelKey() {
  std::uint8_t bytes[32];
  RandomBytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  AnsiString key;
  for (std::uint8_t b : bytes) key.append({kHex[b >> 4], kHex[b & 15]});
  return key;
}

// For example, random words 1234567 and 89 give "234567_89".
AnsiString NewConnectionId() {
  std::uint32_t r[2];
  RandomBytes(r, sizeof r);
  return std::to_string(r[0] % kConnectionIdRange) + "_" + std::to_string(r[1] % kConnectionIdRange);
}

// Body is what follows the "OK:" that CheckScriptFlag already consumed. "5\n60\n" gives PortID 5
// and LeaseSeconds 60. The second line may end at the end of the body instead of an LF.
TRelayLease ParseTestAnswer(std::string_view Body) {
  if (Body.size() < 4) throw HttpException(kInvalidTestAnswer);
  const auto lf1 = Body.find('\n');
  if (lf1 == std::string_view::npos) throw HttpException(kInvalidTestAnswer);
  const std::string_view rest = Body.substr(lf1 + 1);
  TRelayLease lease;
  if (!ParseLineNumber(Body.substr(0, lf1), lease.PortID) ||
      !ParseLineNumber(rest.substr(0, rest.find('\n')), lease.LeaseSeconds))
    throw HttpException(kInvalidTestAnswer);
  return lease;
}

// Lease 60 s with time-out 30: 60 is not below 60, so n = 30, giving 30000 ms. Lease 100: n = 100
// - 30 = 70, giving 70000 ms. Time-out 0 uses 7. A lease of 0 or below still gives 1000 ms.
std::int32_t LeaseInterval(std::int32_t LeaseSeconds, std::int32_t ReceiveTimeout) {
  const std::int64_t t = ReceiveTimeout < 1 ? kDefaultLeaseReceiveTimeout : ReceiveTimeout;
  std::int64_t n = LeaseSeconds;
  n = 2 * t < n ? n - t : n / 2;
  return ClampMs(std::max<std::int64_t>(n, 1) * 1000);
}

// Only Flag's lowercase letters are raised before comparing with the uppercase constants, so "ok:"
// counts as success. An unknown flag such as "XYZ" is put in front of the text.
String ScriptAnswerError(std::string_view Flag, std::string_view Text) {
  const auto same = [&](std::string_view f) {
    return Flag.size() == f.size() && std::equal(Flag.begin(), Flag.end(), f.begin(), [](char a, char b) {
             return (a >= 'a' && a <= 'z' ? a - 32 : a) == b;
           });
  };
  if (same(rfSuccess)) return String();
  String text = same(rfError) ? AnsiToString(Text) : kUnknownScriptError + AnsiToString(Flag) + AnsiToString(Text);
  return text.empty() ? String(kScriptReportedError) : text;
}

// ---- TTimerThread

TTimerThread::TTimerThread(std::int32_t Interval, std::function<void()> OnTimer)
    : FInterval(std::max(Interval, 1)), FOnTimer(std::move(OnTimer)), FPreviousTimeout(NowMs()) {
  // FThread is declared last, so the lock, event and flag it uses are already built when the
  // thread starts here in the body.
  FThread = std::thread([this] { Execute(); });
}

// When the timer is destroyed from inside OnTimer, its own thread cannot join itself, so it
// detaches instead.
TTimerThread::~TTimerThread() {
  Terminate();
  if (FThread.get_id() == std::this_thread::get_id())
    FThread.detach();
  else
    FThread.join();
}

// An atomic store with no lock, so the stream thread can call it while Execute holds FLock.
void TTimerThread::ReStart() { FPreviousTimeout = NowMs(); }

// Setting the flag under FLock keeps Execute's predicate wait from missing this wake-up.
void TTimerThread::Terminate() {
  std::lock_guard lock(FLock);
  FTerminated = true;
  FEvent.notify_all();
}

// The tick is a tenth of the interval, at least 1 ms. With 30000 ms, the check runs every 3000 ms,
// so OnTimer fires after 30 to 33 s idle. FLock is released around OnTimer so that Terminate is
// not blocked during its HTTP request.
void TTimerThread::Execute() {
  const auto tick = std::chrono::milliseconds(std::max(FInterval / 10, 1));
  std::unique_lock lock(FLock);
  while (!FEvent.wait_for(lock, tick, [this] { return FTerminated; })) {
    if (NowMs() - FPreviousTimeout < FInterval) continue;
    lock.unlock();
    FOnTimer();
    ReStart();
    lock.lock();
  }
}

// ---- THttpConnector

THttpConnector::THttpConnector(std::function<void()> Execute, std::function<void()> Abort)
    : FAbortMethod(std::move(Abort)) {
  // Exception failures of Execute are swallowed here. The owner learns the outcome only from
  // Finished and from state that Execute left behind.
  FThread = std::thread([this, Execute = std::move(Execute)] {
    try {
      Execute();
    } catch (const Exception&) {
    }
    FFinished = true;
  });
}

// Abort comes first so that a blocked Execute returns; otherwise the join could wait for the whole
// request.
THttpConnector::~THttpConnector() {
  try {
    FAbortMethod();
  } catch (const Exception&) {
  }
  FThread.join();
}

// ---- TCRVioHttp

TCRVioHttp::TCRVioHttp(const THttpOptions& HttpOptions, const String& Hostname, int Port, TIPVersion IPVersion)
    : FIPVersion(IPVersion) {
  // The test and connect URLs share one connection id. The relay-starting request is built once
  // and reused by every connect attempt.
  FHttpOptions.Assign(HttpOptions);
  FUrl = ScriptUrl(FHttpOptions.FUrl);
  FTunnelKey = NewTunnelKey();
  const String id = AnsiToString(NewConnectionId());
  FTestUrl = FUrl + Format(kTunnelQuery, {String(1, char16_t(scTest)), Hostname, Port, id});
  FStartServerScriptRequest =
      CreateRequest(FUrl + Format(kTunnelQuery, {String(1, char16_t(scConnect)), Hostname, Port, id}), scConnect, rmGET);
}

// Close runs here while this class's overrides are still in place, and only then does the base's
// CloseOnDestroy stop the receive thread.
TCRVioHttp::~TCRVioHttp() {
  try {
    Close();
  } catch (const Exception&) {
  }
  CloseOnDestroy();
}

// Zero and negative values are ignored, leaving every time-out unchanged.
void TCRVioHttp::SetTimeout(int Value) {
  if (Value > 0) TCRVio::SetTimeout(Value);
}

void TCRVioHttp::SetIPVersion(TIPVersion Value) {
  // FClosed is false only between a successful Connect and the next close.
  if (!FClosed && Value != FIPVersion) throw HttpException(kCannotChangeIPVersion);
  FIPVersion = Value;
}

std::unique_ptr<TCRHttpWebRequest> TCRVioHttp::CreateRequest(const String& Url, TScriptCommand Command,
                                                              TCRRequestMethod Method) {
  String url = Url;
  if (Command != scConnect && Command != scTest) url += u"?a=" + String(1, char16_t(Command));
  url += u"&port=" + IntToStr(FPortID);
  auto request = std::make_unique<TCRHttpWebRequest>(url);
  request->FMethod = Method;
  request->FTrustServerCertificate = FHttpOptions.FTrustServerCertificate;
  request->FIPVersion = FIPVersion;
  request->SetReadWriteTimeout(FReceiveTimeout);
  request->FContentType = kContentType;
  request->FCachePolicy = clNoCacheNoStore;
  request->FCredentials = {FHttpOptions.FUsername, FHttpOptions.FPassword};
  request->FHeaders.Add(TunnelKeyHeader, FTunnelKey);
  const TProxyOptions& proxy = *FHttpOptions.FProxyOptions;
  request->FProxy = {proxy.FHostname, proxy.FPort, {proxy.FUsername, proxy.FPassword}};
  // A write or read repeated after the relay acted on it would run a
  // statement twice or drop bytes.
  request->FRetryBusy = Command != scWrite && Command != scRead;
  return request;
}

// Swapping under the lock hands each stored failure to exactly one caller. It is rethrown after
// the lock is released.
void TCRVioHttp::CheckThreadException() {
  std::exception_ptr failure;
  {
    std::lock_guard lock(FExceptionLock);
    std::swap(failure, FThreadException);
  }
  if (failure) std::rethrow_exception(failure);
}

// When CheckTimer is set, a pending lease failure is raised before any request is sent. The
// returned answer is positioned just after "OK:".
std::unique_ptr<TCRHttpWebResponse> TCRVioHttp::ExecuteGetRequest(const String& Url, TScriptCommand Command,
                                                                   bool CheckTimer) {
  if (CheckTimer) CheckThreadException();
  auto response = CreateRequest(Url, Command, rmGET)->GetResponse();
  CheckResponseSuccess(*response);
  return response;
}

// Exactly three bytes are read for the flag; on an error, up to MaxScriptErrorText more bytes are
// read for the text.
void TCRVioHttp::CheckScriptFlag(TCRHttpWebResponse& Response) {
  const std::string flag = ReadText(Response, static_cast<int>(rfSuccess.size()));
  if (flag.size() < rfSuccess.size()) throw HttpException(kInvalidFlag);
  if (ScriptAnswerError(flag, "").empty()) return;
  throw HttpException(ScriptAnswerError(flag, ReadText(Response, MaxScriptErrorText)));
}

// Close's own failure is swallowed so that the original answer error propagates.
void TCRVioHttp::CheckResponseSuccess(TCRHttpWebResponse& Response) {
  try {
    CheckScriptFlag(Response);
  } catch (const Exception&) {
    try {
      Close();
    } catch (const Exception&) {
    }
    throw;
  }
}

// The relay id found here goes into every later request's port key.
void TCRVioHttp::CheckTestConnectionResponse(TCRHttpWebResponse& Response) {
  const TRelayLease lease = ParseTestAnswer(ReadText(Response, MaxTestAnswer));
  FPortID = lease.PortID;
  FScriptNotificationTime = LeaseInterval(lease.LeaseSeconds, FReceiveTimeout);
}

// Runs on the connector thread. FOnConnected wakes TryConnectAttempt once the request is under
// way; reading the answer blocks until the script ends.
void TCRVioHttp::StartServerScript() {
  FStartServerScriptError.clear();
  TCRHttpWebRequest& request = *FStartServerScriptRequest;
  request.SetReadWriteTimeout(FConnectionTimeout);
  request.FMethod = rmGET;
  request.FOnConnected = [this] { FIsConnectedEvent.Set(); };
  auto response = request.GetResponse();
  // The script answers this request only when the relay could not start.
  const std::string flag = ReadText(*response, static_cast<int>(rfSuccess.size()));
  FStartServerScriptError = ScriptAnswerError(flag, ReadText(*response, MaxScriptErrorText));
  request.Disconnect();
}

// start is taken before waiting for the connect event, so that wait counts toward WaitLimit. On
// every return, the connector's destructor aborts the start request and joins its thread.
bool TCRVioHttp::TryConnectAttempt(std::int64_t WaitLimit) {
  FIsConnectedEvent.Reset();
  const std::int64_t start = NowMs();
  THttpConnector connector([this] { StartServerScript(); }, [this] { FStartServerScriptRequest->Abort(); });
  FIsConnectedEvent.Wait();
  while (NowMs() - start < WaitLimit) {
    try {
      CheckTestConnectionResponse(*ExecuteGetRequest(FTestUrl, scTest, true));
      return true;
    } catch (const Exception&) {
      // While the relay-starting request is still running, a failed test is retried after
      // kTestPause.
      if (connector.Finished()) {
        // The web server's own answer, or the script's; a request that got
        // no HTTP answer at all leaves the general message.
        const TCRHttpWebRequest& request = *FStartServerScriptRequest;
        // An "OK:" answer leaves FStartServerScriptError empty, and Connect then reports
        // kCannotConnect.
        if (request.StatusCode() == 200)
          FLastError = FStartServerScriptError;
        else if (request.StatusCode() != 0)
          FLastError = IntToStr(request.StatusCode()) + u" " + request.StatusDescription();
        return false;
      }
    }
    std::this_thread::sleep_for(kTestPause);
  }
  return false;
}

void TCRVioHttp::Connect() {
  TryConnect();
  FLastError.clear();
  FPortID = 0;
  // With a connection time-out of 30 s, each of up to ConnectAttempts attempts polls for 30000 ms.
  const std::int64_t waitLimit = ClampMs(static_cast<std::int64_t>(FConnectionTimeout) * 1000);
  bool connected = false;
  for (int attempt = 0; attempt < ConnectAttempts && !connected; ++attempt) connected = TryConnectAttempt(waitLimit);
  if (!connected) {
    if (FLastError.empty()) FLastError = kCannotConnect;
    throw HttpException(FLastError);
  }
  FClosing = false;  // failed test answers closed the stream on the way
  FClosed = false;
  // The timer period is the lease interval the last test answer gave.
  FTimerThread = std::make_unique<TTimerThread>(FScriptNotificationTime, [this] { OnScriptNotification(); });
  ReStartNotification();
}

// Before Connect and after Close there is no timer, so this does nothing.
void TCRVioHttp::ReStartNotification() {
  if (FTimerThread) FTimerThread->ReStart();
}

// Runs on the timer thread. A newer failure replaces one not yet raised.
void TCRVioHttp::OnScriptNotification() {
  if (FClosed) return;  // Close stops the timer
  try {
    // Not ExecuteGetRequest: a failure here must not close the stream under
    // its owner; the owner meets it at its next request.
    CheckScriptFlag(*CreateRequest(FUrl, scLease, rmGET)->GetResponse());
  } catch (const Exception&) {
    std::lock_guard lock(FExceptionLock);
    FThreadException = std::current_exception();
  }
}

void TCRVioHttp::BeforeClosing() {
  // The exchange lets only the first caller send the close command; its failure is ignored because
  // the stream ends anyway.
  if (FClosed.exchange(true)) return;
  try {
    CreateRequest(FUrl, scClose, rmGET)->GetResponse();
  } catch (const Exception&) {
  }
}

void TCRVioHttp::Close() {
  TCRVio::Close();
  // Destroying the timer joins its thread, so no lease request runs after Close returns.
  FTimerThread.reset();
  FLastReadResponse.reset();
  std::lock_guard lock(FExceptionLock);
  // Clearing the stored failure keeps a lease error from an earlier connection out of the next
  // one.
  FThreadException = nullptr;
}

// 5000000 bytes go as POSTs of 2097152, 2097152 and 805696 bytes. A failed chunk closes the
// stream, so the count of chunks already written is returned. Count 0 sends nothing.
int TCRVioHttp::WriteNoWait(const std::uint8_t* Buffer, int Offset, int Count) {
  int done = 0;
  try {
    while (!FClosed && done < Count) {
      const int chunk = std::min(Count - done, MaxWriteChunk);
      CheckThreadException();
      auto request = CreateRequest(FUrl, scWrite, rmPOST);
      request->FContentLength = chunk;
      request->WriteBuffer(Buffer, Offset + done, chunk);
      CheckResponseSuccess(*request->GetResponse());
      ReStartNotification();
      done += chunk;
    }
  } catch (const Exception& e) {
    FLastError = e.Message();
  }
  return done;
}

// An answer holding 5000 bytes read with Count 2048 fills the buffer and is kept for the next
// call. A short read drops it.
int TCRVioHttp::ReadNoWait(std::uint8_t* Buffer, int Offset, int Count) {
  if (FClosed || Count == 0) return 0;
  try {
    std::unique_ptr<TCRHttpWebResponse> response = std::move(FLastReadResponse);
    if (!response) {
      response = ExecuteGetRequest(FUrl, scRead, true);
      ReStartNotification();
    }
    const int got = response->ReadBuffer(Buffer, Offset, Count);
    if (got == Count && response->WaitForData(0)) FLastReadResponse = std::move(response);
    return got;
  } catch (const Exception& e) {
    FLastError = e.Message();
    return 0;
  }
}

// Any failure, including an "ER:" answer, counts as no data; unlike read and write, it does not
// close the stream.
bool TCRVioHttp::SelectOnce() {
  try {
    auto request = CreateRequest(FUrl, scSelect, rmGET);
    request->SetReadWriteTimeout(SelectReadWriteTimeout);
    auto response = request->GetResponse();
    const std::string flag = ReadText(*response, static_cast<int>(rfSuccess.size()));
    if (flag.size() < rfSuccess.size()) throw HttpException(kInvalidFlag);
    return ScriptAnswerError(flag, "").empty();
  } catch (const Exception&) {
    return false;
  }
}

// Any Timeout other than 0 polls select until data is waiting or the stream closes. Closed returns
// true, so the caller's next read returns 0.
bool TCRVioHttp::WaitForData(int Timeout) {
  if (FLastReadResponse) return true;
  if (Timeout == 0) return false;
  bool ready = false;
  while (!FClosed && !ready) ready = SelectOnce();
  if (ready) ReStartNotification();
  return ready || FClosed;
}

}  // namespace vl
