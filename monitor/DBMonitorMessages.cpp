// Unit DBMonitorMessages: field order of each message, the chunking encoder,
// the limit-checking decoder and the TCP sender with millisecond time-outs.
#include "monitor/DBMonitorMessages.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "transport/CRVioTcp.h"

namespace vl {

namespace {

// These texts become the messages of EMonitorProtocolError and SocketException; the %d and %u
// placeholders are filled from the brace lists at each throw site.
constexpr char16_t kLocalhost[] = u"localhost";
constexpr char16_t kUnknownMessageType[] = u"Unknown monitor message type %d";
constexpr char16_t kNegativeLength[] = u"Negative length %d in a monitor message";
constexpr char16_t kTextTooLong[] = u"Monitor message text of %u bytes exceeds the limit of %u";
constexpr char16_t kTooManyItems[] = u"Monitor message list of %d items exceeds the limit of %d";
constexpr char16_t kMessageTooLong[] = u"Monitor message exceeds the limit of %u bytes";
constexpr char16_t kBadFlag[] = u"Monitor message flag %d is neither 0 nor 1";
constexpr char16_t kSendFailed[] = u"Cannot send to the monitor";

// Stores Value most significant byte first, as the wire format requires: 6 becomes 00 00 00 06,
// and an int32 of -1 cast to uint32 becomes FF FF FF FF.
void PutInt32(std::uint8_t* Out, std::uint32_t Value) {
  Out[0] = std::uint8_t(Value >> 24);
  Out[1] = std::uint8_t(Value >> 16);
  Out[2] = std::uint8_t(Value >> 8);
  Out[3] = std::uint8_t(Value);
}

// An empty text counts as plain ASCII, so WriteString takes its copying path and writes only the
// zero length.
bool IsPlainAscii(StringView Text) {
  for (char16_t c : Text)
    if (c >= 0x80) return false;
  return true;
}

// Negative values are clamped to zero; 1500 ms gives 1 second and 500000 microseconds.
timeval MillisecondsToTimeval(int MSec) {
  if (MSec < 0) MSec = 0;
  return timeval{static_cast<time_t>(MSec / 1000), static_cast<suseconds_t>((MSec % 1000) * 1000)};
}

// A TCP stream whose connect waits a number of milliseconds rather than
// whole seconds.
class TMonitorVioTcp : public TCRVioTcp {
 public:
  // 0 or less: the connect waits as long as the system lets it.
  void SetConnectTimeoutMSec(int MSec) {
    FConnectTimeoutMSec = MSec;
    SetConnectionTimeout(MSec > 0 ? 1 : 0);  // 1 takes the connector path, which waits as below
  }
  // The base class's own time-out argument is ignored; the stored millisecond count is passed in
  // its place.
  bool WaitForConnect(TConnector& AConnector, int, String& AErrorDesc) override {
    return TCRVioTcp::WaitForConnect(AConnector, FConnectTimeoutMSec, AErrorDesc);
  }

 private:
  int FConnectTimeoutMSec = DefaultSendTimeout;
};

}  // namespace

// An effective user id of 0 means root.
int DefaultToolMonitorPort() { return ::geteuid() == 0 ? DBMonitorPort : DBMonitorUserPort; }

std::uint32_t MonitorTickCount() {
  using namespace std::chrono;
  // The cast keeps the low 32 bits, so the count wraps; comparing ticks by unsigned subtraction,
  // as MayConnect does, stays correct across one wrap.
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---- Field order ----

void TMonitorMessage::WriteFields(TMessagePacker& Packer) const { Packer.WriteInteger(ProcessId); }

// Each ReadFields reads in exactly the order its WriteFields writes, base class first; any
// mismatch would shift every later field on the wire.
void TMonitorMessage::ReadFields(TMessageReader& Reader) { Reader.Read(ProcessId); }

void TEventMessage::WriteFields(TMessagePacker& Packer) const {
  TMonitorMessage::WriteFields(Packer);
  Packer.WriteInteger(EventType);
  Packer.WriteString(Description);
}

void TEventMessage::ReadFields(TMessageReader& Reader) {
  TMonitorMessage::ReadFields(Reader);
  Reader.Read(EventType);
  Reader.Read(Description);
}

void TStartupMessage::WriteFields(TMessagePacker& Packer) const {
  TEventMessage::WriteFields(Packer);
  Packer.WriteString(ExeName);
}

void TStartupMessage::ReadFields(TMessageReader& Reader) {
  TEventMessage::ReadFields(Reader);
  Reader.Read(ExeName);
}

void TEventStartMessage::WriteFields(TMessagePacker& Packer) const {
  TEventMessage::WriteFields(Packer);
  Packer.WriteInteger(EventID);
  Packer.WriteUInteger(StartTime);
  Packer.WriteInteger(ObjectID);
  Packer.WriteString(ObjectName);
  Packer.WriteInteger(ObjectType);
  Packer.WriteString(ObjectTypeName);
  Packer.WriteInteger(ParentID);
  Packer.WriteString(ParentName);
  Packer.WriteInteger(ParentType);
  Packer.WriteString(ParentTypeName);
  Packer.WriteString(SQL);
  Packer.WriteParams(Params);
  // The call stack goes out as a count followed by that many texts, the shape Read(CallStack)
  // reads back through ReadList.
  Packer.WriteInteger(static_cast<std::int32_t>(CallStack.size()));
  for (const String& line : CallStack) Packer.WriteString(line);
}

void TEventStartMessage::ReadFields(TMessageReader& Reader) {
  TEventMessage::ReadFields(Reader);
  Reader.Read(EventID);
  Reader.Read(StartTime);
  Reader.Read(ObjectID);
  Reader.Read(ObjectName);
  Reader.Read(ObjectType);
  Reader.Read(ObjectTypeName);
  Reader.Read(ParentID);
  Reader.Read(ParentName);
  Reader.Read(ParentType);
  Reader.Read(ParentTypeName);
  Reader.Read(SQL);
  Reader.Read(Params);
  Reader.Read(CallStack);
}

void TEventEndMessage::WriteFields(TMessagePacker& Packer) const {
  TEventMessage::WriteFields(Packer);
  Packer.WriteInteger(EventID);
  Packer.WriteUInteger(EndTime);
  // Failed travels as the integer 0 or 1; ReadFlag on the receiving side rejects any other value
  // as malformed.
  Packer.WriteInteger(Failed ? 1 : 0);
  Packer.WriteString(ErrorText);
  Packer.WriteParams(Params);
  Packer.WriteInteger(RowsAffected);
}

void TEventEndMessage::ReadFields(TMessageReader& Reader) {
  TEventMessage::ReadFields(Reader);
  Reader.Read(EventID);
  Reader.Read(EndTime);
  Reader.ReadFlag(Failed);
  Reader.Read(ErrorText);
  Reader.Read(Params);
  Reader.Read(RowsAffected);
}

// Both the ping and unknown types yield null; DecodeMonitorMessage tells them apart by checking
// for MT_PING before calling this.
std::unique_ptr<TMonitorMessage> CreateMonitorMessage(std::int32_t MessageType) {
  switch (MessageType) {
    case MT_EVENT: return std::make_unique<TEventMessage>();
    case MT_STARTUP: return std::make_unique<TStartupMessage>();
    case MT_EVENTSTART: return std::make_unique<TEventStartMessage>();
    case MT_EVENTEND: return std::make_unique<TEventEndMessage>();
    default: return nullptr;
  }
}

// ---- Encoder ----

void TMessagePacker::CheckAndRealloc(std::size_t Count) {
  // Grows to at least double and at most MaxSendBufferSize, then flushes if there is still too
  // little room. With 1024 bytes, offset 1000 and Count 100 it grows to max(1100, 2048) = 2048.
  // With a full 32768-byte buffer it flushes instead, and callers copy only what fits.
  std::size_t free = FBuffer.size() - FBufferOffset;
  if (free < Count && FBuffer.size() < MaxSendBufferSize) {
    FBuffer.resize(std::min(std::max(FBufferOffset + Count, FBuffer.size() * 2), MaxSendBufferSize));
    free = FBuffer.size() - FBufferOffset;
  }
  if (free < Count) Flush();
  assert(FBufferOffset <= FBuffer.size() && FBuffer.size() <= MaxSendBufferSize);
}

void TMessagePacker::WriteBytes(std::span<const std::uint8_t> Data) {
  while (!Data.empty()) {
    CheckAndRealloc(Data.size());
    // Copies only what fits, so data larger than the buffer reaches Send in several pieces.
    const std::size_t n = std::min(Data.size(), FBuffer.size() - FBufferOffset);
    std::memcpy(FBuffer.data() + FBufferOffset, Data.data(), n);
    FBufferOffset += n;
    Data = Data.subspan(n);
  }
}

void TMessagePacker::WriteUInteger(std::uint32_t Value) {
  std::uint8_t bytes[4];
  PutInt32(bytes, Value);
  // When four bytes fit they are copied directly; otherwise WriteBytes grows the buffer or flushes
  // first.
  if (FBuffer.size() - FBufferOffset < sizeof bytes) return WriteBytes(bytes);
  std::memcpy(FBuffer.data() + FBufferOffset, bytes, sizeof bytes);
  FBufferOffset += sizeof bytes;
}

void TMessagePacker::WriteInteger(std::int32_t Value) { WriteUInteger(static_cast<std::uint32_t>(Value)); }

void TMessagePacker::WriteString(StringView Value) {
  // The length written is the UTF-8 byte count, not the char16 count: "é" is one char16 but two
  // bytes.
  if (!IsPlainAscii(Value)) {
    const Utf8String utf8 = StringToUtf8(Value);
    WriteInteger(static_cast<std::int32_t>(utf8.size()));
    WriteBytes({reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()});
    return;
  }
  // Plain ASCII (most SQL and every name) is its own UTF-8: copied straight
  // into the buffer, with nothing allocated per text.
  WriteInteger(static_cast<std::int32_t>(Value.size()));
  while (!Value.empty()) {
    CheckAndRealloc(Value.size());
    const std::size_t n = std::min(Value.size(), FBuffer.size() - FBufferOffset);
    std::uint8_t* out = FBuffer.data() + FBufferOffset;
    // Each char16 below 0x80 has the same value as its UTF-8 byte, so a plain narrowing copy is
    // enough.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(Value[i]);
    FBufferOffset += n;
    Value.remove_prefix(n);
  }
}

void TMessagePacker::WriteParams(const std::vector<TMsgSQLParam>& Params) {
  WriteInteger(static_cast<std::int32_t>(Params.size()));
  for (const TMsgSQLParam& p : Params) {
    WriteString(p.Name);
    WriteString(p.DataType);
    WriteString(p.ParamType);
    WriteString(p.Value);
  }
}

// The offset is not reset, so successive messages pile up in the buffer until it fills or Flush is
// called.
void TMessagePacker::AppendMessage(const TMonitorMessage& Msg) {
  WriteInteger(Msg.MessageType());
  Msg.WriteFields(*this);
}

void TMessagePacker::WriteMessage(const TMonitorMessage& Msg) {
  // Resetting the offset drops any bytes appended but not yet flushed.
  FBufferOffset = 0;
  AppendMessage(Msg);
  Flush();
}

void TMessagePacker::WritePing() {
  FBufferOffset = 0;
  WriteInteger(MT_PING);
  Flush();
}

void TMessagePacker::Flush() {
  // The offset is cleared before Send, so a Send that throws leaves an empty buffer and those
  // bytes are never sent twice.
  const std::size_t n = FBufferOffset;
  FBufferOffset = 0;
  if (n > 0) Send({FBuffer.data(), n});
}

void TMemoryMessagePacker::Send(std::span<const std::uint8_t> Data) {
  // SendCount shows how many pieces the encoder handed over for the output collected.
  FOutput.insert(FOutput.end(), Data.begin(), Data.end());
  ++FSendCount;
}

Bytes EncodeMonitorMessage(const TMonitorMessage& Msg) {
  TMemoryMessagePacker packer;
  packer.WriteMessage(Msg);
  return packer.Output();
}

// ---- Decoder ----

std::span<const std::uint8_t> TMessageReader::Take(std::size_t Count) {
  // The comparison is written as a subtraction so it cannot overflow. Needed is absolute: with 10
  // bytes and the position at 8, Take(4) throws Needed = 12.
  if (Count > FData.size() - FPosition) throw TNeedMore{FPosition + Count};
  auto bytes = FData.subspan(FPosition, Count);
  FPosition += Count;
  return bytes;
}

bool TMessageReader::Skip() {
  // Reads numbered below Progress.Reads finished in an earlier attempt; their values are already
  // in the message and their bytes lie before Progress.Position.
  if (FStep >= FProgress.Reads) return false;
  ++FStep;
  return true;
}

void TMessageReader::Done() {
  // Progress advances only after a whole field, so a field cut short is read again from its first
  // byte on the next attempt.
  FProgress.Reads = ++FStep;
  FProgress.Position = FPosition;
}

std::uint32_t TMessageReader::ReadUInteger() {
  auto b = Take(4);
  return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

String TMessageReader::ReadString() {
  // The length is checked against MaxText before Take, so a huge announced length is rejected at
  // once instead of waiting for bytes.
  const auto n = static_cast<std::int32_t>(ReadUInteger());
  if (n < 0) throw EMonitorProtocolError(kNegativeLength, {n});
  const auto size = static_cast<std::size_t>(n);
  if (size > FLimits.MaxText) throw EMonitorProtocolError(kTextTooLong, {size, FLimits.MaxText});
  auto bytes = Take(size);
  return Utf8ToString({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

void TMessageReader::Read(String& Value) {
  if (Skip()) return;
  Value = ReadString();
  Done();
}

void TMessageReader::ReadFlag(bool& Value) {
  if (Skip()) return;
  const auto flag = static_cast<std::int32_t>(ReadUInteger());
  // Any value other than 0 or 1 is a protocol error, not a truth value.
  if (flag != 0 && flag != 1) throw EMonitorProtocolError(kBadFlag, {flag});
  Value = flag == 1;
  Done();
}

std::int32_t TMessageReader::ReadCount() {
  const auto n = static_cast<std::int32_t>(ReadUInteger());
  if (n < 0) throw EMonitorProtocolError(kNegativeLength, {n});
  // Checking the count before any item is read keeps a hostile count from causing a long loop or
  // large allocation.
  if (n > FLimits.MaxItems) throw EMonitorProtocolError(kTooManyItems, {n, FLimits.MaxItems});
  return n;
}

TMsgSQLParam TMessageReader::ReadParam() {
  TMsgSQLParam p;
  p.Name = ReadString();
  p.DataType = ReadString();
  p.ParamType = ReadString();
  p.Value = ReadString();
  return p;
}

// A fresh progress is used for each call, so an incomplete result here leaves nothing to resume
// from.
TDecodeResult DecodeMonitorMessage(std::span<const std::uint8_t> Data, const TMessageLimits& Limits) {
  TDecodeProgress progress;
  return DecodeMonitorMessage(Data, Limits, progress);
}

TDecodeResult DecodeMonitorMessage(std::span<const std::uint8_t> Data, const TMessageLimits& Limits,
                                   TDecodeProgress& Progress) {
  TDecodeResult result;
  TMessageReader reader(Data, Limits, Progress);
  try {
    // The type is read through Progress, so a resumed attempt skips it rather than reading it
    // again.
    reader.Read(Progress.MessageType);
    result.MessageType = Progress.MessageType;
    if (result.MessageType != MT_PING) {
      // The message is created only on the first attempt; later attempts keep filling the same
      // partly read object.
      if (!Progress.Message) Progress.Message = CreateMonitorMessage(result.MessageType);
      if (!Progress.Message) throw EMonitorProtocolError(kUnknownMessageType, {result.MessageType});
      Progress.Message->ReadFields(reader);
    }
    // The size limit is checked here only for a complete message; input that is still short but
    // claims more than MaxMessage is caught in the TNeedMore handler.
    if (reader.Position() > Limits.MaxMessage) throw EMonitorProtocolError(kMessageTooLong, {Limits.MaxMessage});
    result.Status = dsComplete;
    result.Consumed = reader.Position();
    result.Message = std::move(Progress.Message);
    // Progress is cleared so the next call starts a new message at the following bytes.
    Progress = {};
  } catch (const TMessageReader::TNeedMore& more) {
    // If finishing the message would take more than MaxMessage bytes, it is treated as malformed
    // instead of waiting for them.
    if (more.Needed > Limits.MaxMessage) {
      result.Status = dsMalformed;
      result.Error = Format(kMessageTooLong, {Limits.MaxMessage});
      Progress = {};
    } else {
      result.Status = dsIncomplete;
      // Progress is kept, so the next call with more bytes resumes at the last completed field.
      result.Needed = more.Needed;
    }
  } catch (const EMonitorProtocolError& e) {
    result.Status = dsMalformed;
    result.Error = e.Message();
    Progress = {};
  }
  return result;
}

// ---- Stream reassembly ----

void TMonitorStreamReader::Feed(std::span<const std::uint8_t> Data) {
  // After a failure, new bytes are discarded because the stream cannot be resynchronised.
  if (!FFailed.empty()) return;
  // Consumed bytes are dropped once they are the larger part of the buffer.
  if (FStart > 0 && FStart >= FData.size() / 2) {
    // Positions in FProgress are relative to FStart, so moving the unread bytes to the front
    // leaves them valid. With 100 bytes and FStart at 60, the 60 consumed bytes are erased.
    FData.erase(FData.begin(), FData.begin() + static_cast<std::ptrdiff_t>(FStart));
    FStart = 0;
  }
  FData.insert(FData.end(), Data.begin(), Data.end());
}

bool TMonitorStreamReader::Next(TDecodeResult& Result) {
  if (!FFailed.empty()) throw EMonitorProtocolError(FFailed);
  // Decoding is skipped until the size the last attempt asked for is buffered: after Needed = 12
  // with 8 bytes buffered, adding 2 more returns false without decoding.
  if (Buffered() == 0 || Buffered() < FNeeded) return false;
  Result = DecodeMonitorMessage(std::span(FData).subspan(FStart), FLimits, FProgress);
  switch (Result.Status) {
    case dsComplete:
      // Unread bytes after this message stay buffered for the next call.
      FStart += Result.Consumed;
      FNeeded = 0;
      assert(FStart <= FData.size());
      return true;
    case dsIncomplete: FNeeded = Result.Needed; return false;
    case dsMalformed: break;
  }
  // The error is kept in FFailed, so every later Feed is ignored and every later Next throws it.
  FFailed = Result.Error;
  FProgress = {};
  FData.clear();
  FStart = 0;
  throw EMonitorProtocolError(FFailed);
}

// ---- TCP sender ----

TSocketMessagePacker::TSocketMessagePacker() : FVioTcp(std::make_unique<TMonitorVioTcp>()) {}

TSocketMessagePacker::~TSocketMessagePacker() = default;

bool TSocketMessagePacker::IsActive() { return FVioTcp->GetConnected(); }

bool TSocketMessagePacker::MayConnect() const {
  // Unsigned subtraction handles a wrapped tick: a failure at 4294966000 with the clock now at
  // 1000 gives 2296 ms, still below the default 5000, so connecting stays refused.
  return !FLastConnectFailed || MonitorTickCount() - FLastConnectTime >= static_cast<std::uint32_t>(FReconnectTimeout);
}

bool TSocketMessagePacker::Open() {
  if (!MayConnect()) return false;
  try {
    if (TryOpen()) {
      FLastConnectFailed = false;
      return true;
    }
  } catch (...) {
    // On an exception the socket is closed and the failure time recorded before it propagates, so
    // the reconnect delay applies in this case too.
    Close();
    MarkConnectFailed();
    throw;
  }
  Close();
  MarkConnectFailed();
  return false;
}

bool TSocketMessagePacker::TryOpen() {
  auto& vio = static_cast<TMonitorVioTcp&>(*FVioTcp);
  // An existing connection is closed first, so the new settings take effect on a new socket.
  if (vio.GetConnected()) vio.Close();
  vio.SetHost(FHost.empty() ? String(kLocalhost) : FHost);
  // Port 0 falls back to DBMonitorPort, as an empty host falls back to the local host.
  vio.SetPort(FPort == 0 ? DBMonitorPort : FPort);
  // Neither the connect nor a send may hold the caller longer than the send
  // time-out, in milliseconds.
  vio.SetConnectTimeoutMSec(FSendTimeout);
  if (!vio.TryConnect()) return false;
  if (FSendTimeout > 0) {
    const timeval tv = MillisecondsToTimeval(FSendTimeout);
    // SO_SNDTIMEO bounds each blocking write; if it cannot be set, the attempt counts as failed
    // and Open closes the socket.
    if (::setsockopt(vio.GetSocket(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return false;
  }
  return true;
}

void TSocketMessagePacker::Close() { FVioTcp->Close(); }

void TSocketMessagePacker::Abort() { FVioTcp->ShutDown(SHUT_RDWR); }

// A ping that fails closes the socket, so the IsActive result below reports the connection as
// lost.
bool TSocketMessagePacker::CheckActive() {
  if (!IsActive()) return false;
  try {
    WritePing();
  } catch (const SocketException&) {
    Close();
  }
  return IsActive();
}

// A socket error only closes the connection; the message is lost, and the next Open decides
// whether to reconnect.
void TSocketMessagePacker::WriteMessage(const TMonitorMessage& Msg) {
  try {
    TMessagePacker::WriteMessage(Msg);
  } catch (const SocketException&) {
    Close();
  }
}

void TSocketMessagePacker::QueueMessage(const TMonitorMessage& Msg) {
  try {
    AppendMessage(Msg);
  } catch (const SocketException&) {
    Close();
  }
}

void TSocketMessagePacker::SendQueued() {
  try {
    Flush();
  } catch (const SocketException&) {
    Close();
  }
}

void TSocketMessagePacker::Send(std::span<const std::uint8_t> Data) {
  const int count = static_cast<int>(Data.size());
  // A short write counts as a failure. Only a time-out blocks reconnecting; other errors leave the
  // next Open free to try at once.
  if (FVioTcp->Write(Data.data(), 0, count) < count) {
    // A monitor that stopped reading would accept a new connection at once
    // and stall it again, each time after filling every buffer on the way:
    // it is given the reconnect time-out, as one that refused to connect.
    if (FVioTcp->LastErrorCode() == ETIMEDOUT) MarkConnectFailed();
    const String& error = FVioTcp->LastError();
    throw SocketException(error.empty() ? String(kSendFailed) : error, FVioTcp->LastErrorCode());
  }
}

// Records the tick that MayConnect measures the reconnect time-out from.
void TSocketMessagePacker::MarkConnectFailed() {
  FLastConnectFailed = true;
  FLastConnectTime = MonitorTickCount();
}

}  // namespace vl
