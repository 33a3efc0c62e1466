// Unit CRVio: the base byte stream (read-ahead buffer, write retries, guarded
// close, asynchronous receive), the option records and the external I/O
// handler adapter.
#include "transport/CRVio.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <utility>

namespace vl {

namespace {

constexpr char16_t kInOutError[] = u"Input/Output error";
constexpr char16_t kNotOverriden[] = u"Not overriden in an inherited class";
constexpr char16_t kNotImplemented[] = u"Not implemented";
constexpr char16_t kWaitForDataNotSupported[] = u"WaitForData is not supported by this stream";
// Three consecutive attempts without progress and without an error code end a write, with two 10
// ms pauses between them.
constexpr int kWriteRetries = 3;
constexpr auto kWriteRetryPause = std::chrono::milliseconds(10);

}  // namespace

// ---- SocketException and messages ----

SocketException::SocketException(String Msg) : Exception(std::move(Msg)) {}

SocketException::SocketException(String Msg, std::int32_t ErrorCode)
    : Exception(std::move(Msg)), FErrorCode(ErrorCode) {}

SocketException::SocketException(StringView Fmt, std::initializer_list<FormatArg> Args, std::int32_t ErrorCode)
    : Exception(Fmt, Args), FErrorCode(ErrorCode) {}

String SocketErrorText(std::int32_t Code) { return Utf8ToString(std::strerror(Code)); }

String FormatSocketMessage(StringView Fmt, std::int32_t Code) {
  // The format receives, in order, the error text, the code as a signed number and the code as an
  // unsigned number.
  return Format(Fmt, {SocketErrorText(Code), Code, static_cast<std::uint32_t>(Code)});
}

String FormatSocketMessage(StringView Fmt, StringView Host, std::int32_t Code) {
  // The same arguments as above, with the host name placed first.
  return Format(Fmt, {Host, SocketErrorText(Code), Code, static_cast<std::uint32_t>(Code)});
}

// ---- TManualResetEvent ----

void TManualResetEvent::Set() {
  {
    std::lock_guard lock(FLock);
    FSignaled = true;
  }
  // Notifies after releasing the lock. The flag stays set until Reset, so every current and later
  // Wait returns.
  FChanged.notify_all();
}

void TManualResetEvent::Reset() {
  std::lock_guard lock(FLock);
  FSignaled = false;
}

void TManualResetEvent::Wait() {
  std::unique_lock lock(FLock);
  FChanged.wait(lock, [this] { return FSignaled; });
}

// ---- Threads ----

TAsyncThread::~TAsyncThread() { assert(!FThread.joinable()); }

// FFinished becomes true only after Execute returns.
void TAsyncThread::Start() {
  FThread = std::thread([this] {
    Execute();
    FFinished = true;
  });
}

void TAsyncThread::WaitFor() {
  // Joining from the thread itself would deadlock, so a self-call returns at once and leaves the
  // thread joinable.
  if (FThread.joinable() && !IsCurrentThread()) FThread.join();
}

// Terminate followed by Set wakes a thread parked in FDataAvailable.Wait so it can leave its loop
// before the join. A thread blocked in WaitForData(-1) wakes only when the stream returns.
TAsyncReceiveThread::~TAsyncReceiveThread() {
  Terminate();
  FDataAvailable.Set();
  WaitFor();
}

// Stores the target and callback that EndReceive will use, then sets the event so Execute waits
// for data once more.
void TAsyncReceiveThread::Restart(std::uint8_t* Buffer, int Offset, int Size, TAsyncCallback Callback,
                                  void* State) {
  FBuffer = Buffer;
  FOffset = Offset;
  FSize = Size;
  FCallbackProc = std::move(Callback);
  FState = State;
  FSent = -1;
  FDataAvailable.Set();
}

void TAsyncReceiveThread::Execute() {
  while (!Terminated()) {
    // Each round waits for a Restart, then blocks on the stream without a time limit. Clearing the
    // event before the callback means one receive yields exactly one callback.
    FDataAvailable.Wait();
    if (Terminated()) break;
    bool ready = false;
    try {
      ready = FVio->WaitForData(-1);
    } catch (const Exception&) {
      ready = true;  // let EndReceive read and report the failure
    }
    if (ready && !Terminated()) {
      FDataAvailable.Reset();
      if (FCallbackProc) FCallbackProc(FState);
    } else if (!ready) {
      FDataAvailable.Reset();  // the stream closed; wait for a restart or termination
    }
  }
}

// ---- TCRVio ----

TCRVio::~TCRVio() { CloseOnDestroy(); }

void TCRVio::CloseOnDestroy() noexcept {
  // Without a receive thread nothing is closed here. With one, the thread is told to stop, the
  // stream is closed to wake its blocking wait (unless a Close is under way), and the thread is
  // then joined and freed.
  if (!FReceiveThread) return;
  FReceiveThread->Terminate();
  FReceiveThread->FDataAvailable.Set();
  try {
    if (!FClosing) InternalClose();
  } catch (const Exception&) {
  }
  FReceiveThread->WaitFor();
  FReceiveThread.reset();
}

int TCRVio::GetTimeout() { return GetReceiveTimeout(); }

void TCRVio::SetTimeout(int Value) {
  // Sets both the receive and the connection timeout, while GetTimeout reports only the receive
  // timeout.
  SetReceiveTimeout(Value);
  SetConnectionTimeout(Value);
}

int TCRVio::GetConnectionTimeout() { return 0; }
void TCRVio::SetConnectionTimeout(int) {}
int TCRVio::GetSendTimeout() { return 0; }
void TCRVio::SetSendTimeout(int) {}
int TCRVio::GetReceiveTimeout() { return 0; }
void TCRVio::SetReceiveTimeout(int) {}
bool TCRVio::GetConnected() { return !FClosing; }
void TCRVio::BeforeClosing() {}
void TCRVio::InternalClose() {}
// Reports 0 or 1, meaning whether data can be read without waiting, not a byte count.
int TCRVio::GetAvailable() { return WaitForData(0) ? 1 : 0; }

// Clears the close flag and allocates an empty read-ahead buffer of ReadAheadSize bytes; the base
// opens nothing and returns false.
bool TCRVio::TryConnect() {
  FClosing = false;
  FBufferLen = 0;
  FBufferPos = 0;
  FBuffer.assign(ReadAheadSize, 0);
  return false;
}

bool TCRVio::WaitForData(int) { throw EAssertionFailed(kWaitForDataNotSupported); }

void TCRVio::WaitForReceiveThread() {
  if (FReceiveThread && !FReceiveThread->IsCurrentThread() && !FReceiveThread->Finished())
    FReceiveThread->WaitFor();
}

// Claims the close for this thread; false when another thread has begun it.
bool TCRVio::BeginClosing() {
  // Checks FClosing without the lock first, then again under FEvClose, so only one of several
  // concurrent Close calls proceeds.
  if (FClosing) return false;
  std::lock_guard lock(FEvClose);
  if (FClosing) return false;
  FClosing = true;
  return true;
}

void TCRVio::Close() {
  // A caller that lost the race waits for the receive thread to end instead of closing again.
  if (!BeginClosing()) {
    WaitForReceiveThread();
    return;
  }
  BeforeClosing();
  if (FReceiveThread) {
    FReceiveThread->Terminate();
    FReceiveThread->FDataAvailable.Set();
    if (!FReceiveThread->IsCurrentThread()) {
      // Closes before joining, because the thread may be blocked in WaitForData; InternalClose
      // then runs a second time below.
      InternalClose();  // wakes the thread's blocking wait
      FReceiveThread->WaitFor();
      FReceiveThread->MarkFinished();
    }
  }
  // When Close runs on the receive thread itself, for instance inside its callback, there is no
  // join and only this close runs.
  InternalClose();
}

int TCRVio::Read(std::uint8_t* Buffer, int Offset, int Count) {
  // Serves bytes from the read-ahead buffer first. For example, with 10 bytes buffered, a request
  // for 4 copies 4 and returns; a following request for 8 copies the remaining 6, empties the
  // buffer, and refills it when 2 is below ReadAheadThreshold.
  assert(Count >= 0 && FBufferPos <= FBufferLen);
  int done = 0;
  auto copyBuffered = [&] {
    int n = std::min(Count - done, FBufferLen - FBufferPos);
    if (n > 0) {
      std::memcpy(Buffer + Offset + done, FBuffer.data() + FBufferPos, n);
      FBufferPos += n;
      done += n;
    }
    if (FBufferPos == FBufferLen) FBufferPos = FBufferLen = 0;
  };
  copyBuffered();
  if (done == Count) return done;

  // FBuffer is empty until TryConnect runs, so before then reads bypass read-ahead and go direct.
  if (Count - done < ReadAheadThreshold && !FBuffer.empty()) {
    int got = ReadNoWait(FBuffer.data(), 0, static_cast<int>(FBuffer.size()));
    // An orderly close gives 0 as a failure does; either ends the read here.
    if (got <= 0) return done;
    FBufferLen = got;
    FBufferPos = 0;
    copyBuffered();
  }
  // Remaining bytes are read directly into the caller's buffer, so the result may be short when
  // the stream yields 0 or fails.
  while (done < Count) {
    int got = ReadNoWait(Buffer, Offset + done, Count - done);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

int TCRVio::Write(const std::uint8_t* Buffer, int Offset, int Count) {
  int done = 0;
  int retries = kWriteRetries;
  while (done < Count) {
    int sent = WriteNoWait(Buffer, Offset + done, Count - done);
    if (sent > 0) {
      done += sent;
      // Any progress restores the full retry count.
      retries = kWriteRetries;
      continue;
    }
    // An error code recorded by WriteNoWait ends the write at once, returning the bytes already
    // sent.
    if (FLastErrorCode != 0) break;
    if (--retries == 0) break;
    std::this_thread::sleep_for(kWriteRetryPause);
  }
  return done;
}

void TCRVio::BeginReceive(std::uint8_t* Buffer, int Offset, int Size, TAsyncCallback Callback, void* State) {
  // Only one receive may be outstanding; a second BeginReceive before EndReceive raises.
  if (FBeginReceive) throw EInOutError(kInOutError);
  FBeginReceive = true;
  // A thread that ended (its last receive failed) is replaced, not restarted.
  if (FReceiveThread && FReceiveThread->Terminated()) FReceiveThread.reset();
  if (!FReceiveThread) {
    FReceiveThread = std::make_unique<TAsyncReceiveThread>(this);
    FReceiveThread->Restart(Buffer, Offset, Size, std::move(Callback), State);
    FReceiveThread->Start();
  } else {
    FReceiveThread->Restart(Buffer, Offset, Size, std::move(Callback), State);
  }
}

int TCRVio::EndReceive() {
  if (!FBeginReceive || !FReceiveThread) throw EInOutError(kInOutError);
  TAsyncReceiveThread& t = *FReceiveThread;
  // Reads into the buffer passed to BeginReceive. A result below 1 stops the thread and raises the
  // stored last error if there is one, otherwise it is returned.
  int got = ReadNoWait(t.FBuffer, t.FOffset, t.FSize);
  if (got < 1) {
    t.Terminate();
    t.FDataAvailable.Set();
    FBeginReceive = false;
    if (!FLastError.empty()) throw SocketException(FLastError, FLastErrorCode);
    return got;
  }
  FBeginReceive = false;
  return got;
}

// ---- Option records ----

void TProxyOptions::Assign(const TProxyOptions& Source) {
  FHostname = Source.FHostname;
  FPort = Source.FPort;
  FUsername = Source.FUsername;
  FPassword = Source.FPassword;
}

void THttpOptions::Assign(const THttpOptions& Source) {
  FEnabled = Source.FEnabled;
  FUrl = Source.FUrl;
  FUsername = Source.FUsername;
  FPassword = Source.FPassword;
  FTrustServerCertificate = Source.FTrustServerCertificate;
  // Copies into the existing proxy object, so FProxyOptions must be set on both records.
  FProxyOptions->Assign(*Source.FProxyOptions);
}

bool THttpOptions::Equals(const THttpOptions* Other) const {
  if (!Other) return false;
  const TProxyOptions& a = *FProxyOptions;
  const TProxyOptions& b = *Other->FProxyOptions;
  // FEnabled is not part of the comparison.
  return FUrl == Other->FUrl && FUsername == Other->FUsername && FPassword == Other->FPassword &&
         FTrustServerCertificate == Other->FTrustServerCertificate && a.FHostname == b.FHostname &&
         a.FPort == b.FPort && a.FUsername == b.FUsername && a.FPassword == b.FPassword;
}

void TSSLOptions::Assign(const TSSLOptions& Source) { *this = Source; }

void TSSHOptions::Assign(const TSSHOptions& Source) { *this = Source; }

// ---- TCRIOHandler ----

void TCRIOHandler::RegisterClient(void* Client) {
  // Registering the same client twice keeps a single entry.
  if (std::find(FList.begin(), FList.end(), Client) == FList.end()) FList.push_back(Client);
}

void TCRIOHandler::UnRegisterClient(void* Client) { std::erase(FList, Client); }

void TCRIOHandler::SetIsSecure(TCRIOHandle*, bool) {}
bool TCRIOHandler::GetIsSecure(TCRIOHandle*) { return false; }
// The base handler's I/O methods raise unless overridden, while SetIsSecure and GetIsSecure
// default to doing nothing and false.
void TCRIOHandler::Renegotiate(TCRIOHandle*) { throw EAssertionFailed(kNotOverriden); }
String TCRIOHandler::GetHandlerType() { return String(); }
void TCRIOHandler::Disconnect(TCRIOHandle*) { throw EAssertionFailed(kNotOverriden); }
int TCRIOHandler::ReadNoWait(TCRIOHandle*, std::uint8_t*, int, int) { throw EAssertionFailed(kNotOverriden); }
int TCRIOHandler::Read(TCRIOHandle*, std::uint8_t*, int, int) { throw EAssertionFailed(kNotOverriden); }
int TCRIOHandler::Write(TCRIOHandle*, const std::uint8_t*, int, int) { throw EAssertionFailed(kNotOverriden); }
bool TCRIOHandler::WaitForData(TCRIOHandle*, int) { throw EAssertionFailed(kNotOverriden); }
int TCRIOHandler::GetTimeout(TCRIOHandle*) { throw EAssertionFailed(kNotOverriden); }
void TCRIOHandler::SetTimeout(TCRIOHandle*, int) { throw EAssertionFailed(kNotOverriden); }

// ---- TCRVioHandler ----

namespace {

template <typename T>
std::unique_ptr<T> CopyOptions(const T* Source) {
  auto copy = std::make_unique<T>();
  // A null source gives default options. The handler always owns its own copy, so the caller's
  // options need not outlive it.
  if (Source) copy->Assign(*Source);
  return copy;
}

}  // namespace

TCRVioHandler::TCRVioHandler(const String& Hostname, int Port, TCRIOHandler* IOHandler,
                             const THttpOptions* HttpOptions, const TSSLOptions* SSLOptions,
                             const TSSHOptions* SSHOptions, TIPVersion IPVersion)
    : FIOHandler(IOHandler),
      FHostname(Hostname),
      FPort(Port),
      FIPVersion(IPVersion),
      FHttpOptions(CopyOptions(HttpOptions)),
      FSSLOptions(CopyOptions(SSLOptions)),
      FSSHOptions(CopyOptions(SSHOptions)) {
  assert(FIOHandler);
  // Starting with FBeginReceive true makes BeginReceive raise on this stream.
  FBeginReceive = true;
}

TCRVioHandler::~TCRVioHandler() {
  try {
    Close();
  } catch (const Exception&) {
  }
}

// Before Connect, the timeout is kept in FTimeout and applied on connect only when it is at least
// 1.
int TCRVioHandler::GetTimeout() { return FHandle ? FIOHandler->GetTimeout(FHandle.get()) : FTimeout; }

void TCRVioHandler::SetTimeout(int Value) {
  if (FHandle)
    FIOHandler->SetTimeout(FHandle.get(), Value);
  else
    FTimeout = Value;
}

void TCRVioHandler::Connect() {
  TCRVio::TryConnect();
  // The old handle is dropped first, so if the handler's Connect raises, FHandle stays empty and
  // reads return 0.
  FHandle.reset();
  FHandle = FIOHandler->Connect(FHostname, FPort, FHttpOptions.get(), FSSLOptions.get(), FSSHOptions.get());
  if (FTimeout >= 1) FIOHandler->SetTimeout(FHandle.get(), FTimeout);
}

void TCRVioHandler::Close() {
  // Only disconnects and keeps FHandle, so later calls still reach the handler with that handle.
  if (FHandle) FIOHandler->Disconnect(FHandle.get());
}

int TCRVioHandler::ReadNoWait(std::uint8_t* Buffer, int Offset, int Count) {
  return FHandle ? FIOHandler->ReadNoWait(FHandle.get(), Buffer, Offset, Count) : 0;
}

int TCRVioHandler::WriteNoWait(const std::uint8_t*, int, int) { throw EAssertionFailed(kNotImplemented); }

int TCRVioHandler::Read(std::uint8_t* Buffer, int Offset, int Count) {
  // Goes through the base Read, so reads use the read-ahead buffer filled by ReadNoWait.
  return FHandle ? TCRVio::Read(Buffer, Offset, Count) : 0;
}

int TCRVioHandler::Write(const std::uint8_t* Buffer, int Offset, int Count) {
  // Writes go straight to the handler and bypass the base retry loop.
  return FHandle ? FIOHandler->Write(FHandle.get(), Buffer, Offset, Count) : 0;
}

bool TCRVioHandler::WaitForData(int Timeout) {
  return FHandle ? FIOHandler->WaitForData(FHandle.get(), Timeout) : false;
}

void TCRVioHandler::SetIsSecure(bool Value) {
  if (FHandle) FIOHandler->SetIsSecure(FHandle.get(), Value);
}

bool TCRVioHandler::GetIsSecure() { return FHandle ? FIOHandler->GetIsSecure(FHandle.get()) : false; }

void TCRVioHandler::Renegotiate() {
  if (FHandle) FIOHandler->Renegotiate(FHandle.get());
}

}  // namespace vl
