// Unit DBMonitorMessages: the messages the SQL monitor client sends to a
// monitoring program, their binary form, a defensive decoder for receivers,
// and the buffered TCP sender.
//
// Every integer is 32 bits, most significant byte first; a text is its UTF-8
// byte count followed by the bytes. Messages follow each other with no other
// framing; the type says which fields come:
//
//   text  = | N:int32 | N bytes of UTF-8 |          "é" -> 00 00 00 02 C3 A9
//   param = | Name | DataType | ParamType | Value |  (four texts)
//
//   MT_PING       6: (nothing else)                   -> 00 00 00 06
//   MT_EVENT      1: ProcessId EventType Description
//   MT_STARTUP    2: ProcessId EventType Description ExeName
//   MT_EVENTSTART 4: ProcessId EventType Description EventID StartTime
//                    ObjectID ObjectName ObjectType ObjectTypeName
//                    ParentID ParentName ParentType ParentTypeName SQL
//                    nParams param*nParams nLines text*nLines
//   MT_EVENTEND   5: ProcessId EventType Description EventID EndTime Failed
//                    ErrorText nParams param*nParams RowsAffected
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "platform/Exception.h"
#include "platform/Text.h"

namespace vl {

class TCRVioTcp;

constexpr std::int32_t MT_EVENT = 1;       // plain event
constexpr std::int32_t MT_STARTUP = 2;     // client start-up
constexpr std::int32_t MT_EVENTSTART = 4;  // start of a traced operation
constexpr std::int32_t MT_EVENTEND = 5;    // end of a traced operation
constexpr std::int32_t MT_PING = 6;        // liveness probe, type only

constexpr int DBMonitorPort = 1000;               // default TCP port of the monitor
constexpr int DBMonitorUserPort = 31000;          // the tools' port when not run as root
constexpr int DefaultReconnectTimeout = 5000;     // ms before a failed connect is retried
constexpr int DefaultSendTimeout = 1000;          // ms a send may block
constexpr std::size_t BUF_SIZE = 1024;            // initial send buffer
constexpr std::size_t MaxSendBufferSize = 32768;  // the send buffer never grows past this

// The port the command-line tools use by default: DBMonitorPort for root,
// who may listen on it, else DBMonitorUserPort.
int DefaultToolMonitorPort();

enum TMonitorEventType : std::int32_t {
  ET_APPSTARTED = 0,
  ET_APPFINISHED = 1,
  ET_CONNECT = 2,
  ET_DISCONNECT = 3,
  ET_BEGIN_TRANS = 4,
  ET_COMMIT = 5,
  ET_ROLLBACK = 6,
  ET_SAVEPOINT = 7,
  ET_PREPARE = 8,
  ET_UNPREPARE = 9,
  ET_EXECUTE = 10,
  ET_FETCH = 11,
  ET_BLOB = 12,
  ET_OBJ_CREATE = 13,
  ET_OBJ_DESTROY = 14,
  ET_CONN_POOL = 15,
  ET_MISC = 16,
};

enum TMonitorObjectType : std::int32_t {
  OT_UNKNOWN = 0,
  OT_CONNECTION = 1,
  OT_TRANSACTION = 2,
  OT_COMMAND = 3,
  OT_DATAREADER = 4,
  OT_CONNPOOL = 5,
};

// One parameter of a traced statement, as texts.
struct TMsgSQLParam {
  String Name;
  String DataType;
  String ParamType;
  String Value;
  bool operator==(const TMsgSQLParam&) const = default;
};

class TMessagePacker;
class TMessageReader;

// The base of every message except the ping.
class TMonitorMessage {
 public:
  virtual ~TMonitorMessage() = default;
  virtual std::int32_t MessageType() const = 0;
  virtual void WriteFields(TMessagePacker& Packer) const;
  virtual void ReadFields(TMessageReader& Reader);

  std::int32_t ProcessId = 0;
};

class TEventMessage : public TMonitorMessage {
 public:
  std::int32_t MessageType() const override { return MT_EVENT; }
  void WriteFields(TMessagePacker& Packer) const override;
  void ReadFields(TMessageReader& Reader) override;

  TMonitorEventType EventType = ET_MISC;
  String Description;
};

class TStartupMessage : public TEventMessage {
 public:
  std::int32_t MessageType() const override { return MT_STARTUP; }
  void WriteFields(TMessagePacker& Packer) const override;
  void ReadFields(TMessageReader& Reader) override;

  String ExeName;
};

class TEventStartMessage : public TEventMessage {
 public:
  std::int32_t MessageType() const override { return MT_EVENTSTART; }
  void WriteFields(TMessagePacker& Packer) const override;
  void ReadFields(TMessageReader& Reader) override;

  std::int32_t EventID = 0;
  std::uint32_t StartTime = 0;  // tick milliseconds
  std::int32_t ObjectID = 0;
  String ObjectName;
  TMonitorObjectType ObjectType = OT_UNKNOWN;
  String ObjectTypeName;
  std::int32_t ParentID = 0;
  String ParentName;
  TMonitorObjectType ParentType = OT_UNKNOWN;
  String ParentTypeName;
  String SQL;
  std::vector<TMsgSQLParam> Params;
  std::vector<String> CallStack;
};

class TEventEndMessage : public TEventMessage {
 public:
  std::int32_t MessageType() const override { return MT_EVENTEND; }
  void WriteFields(TMessagePacker& Packer) const override;
  void ReadFields(TMessageReader& Reader) override;

  std::int32_t EventID = 0;
  std::uint32_t EndTime = 0;  // tick milliseconds
  bool Failed = false;
  String ErrorText;
  std::vector<TMsgSQLParam> Params;
  std::int32_t RowsAffected = 0;
};

// The message class of a wire type, or null for the ping and unknown types.
std::unique_ptr<TMonitorMessage> CreateMonitorMessage(std::int32_t MessageType);

// Encodes into a buffer that starts at BUF_SIZE bytes and grows to at most
// MaxSendBufferSize; what does not fit goes to Send in pieces, so one message
// may be handed over in several calls.
// Invariant: FBufferOffset <= FBuffer.size() <= MaxSendBufferSize.
class TMessagePacker {
 public:
  TMessagePacker() : FBuffer(BUF_SIZE) {}
  TMessagePacker(const TMessagePacker&) = delete;
  TMessagePacker& operator=(const TMessagePacker&) = delete;
  virtual ~TMessagePacker() = default;

  void WriteInteger(std::int32_t Value);
  void WriteUInteger(std::uint32_t Value);
  void WriteString(StringView Value);
  void WriteParams(const std::vector<TMsgSQLParam>& Params);
  // Clears the buffer, writes the type and the fields, flushes.
  virtual void WriteMessage(const TMonitorMessage& Msg);
  // Adds the type and the fields to what is buffered; they go out when the
  // buffer is full or at the next Flush.
  void AppendMessage(const TMonitorMessage& Msg);
  void WritePing();
  // Hands the buffered bytes to Send and empties the buffer.
  void Flush();

  std::size_t BufferSize() const { return FBuffer.size(); }

 protected:
  virtual void Send(std::span<const std::uint8_t> Data) = 0;

 private:
  void CheckAndRealloc(std::size_t Count);
  void WriteBytes(std::span<const std::uint8_t> Data);

  Bytes FBuffer;
  std::size_t FBufferOffset = 0;
};

// Collects what it is handed; the encoder's own test and fuzz peer.
class TMemoryMessagePacker : public TMessagePacker {
 public:
  const Bytes& Output() const { return FOutput; }
  std::size_t SendCount() const { return FSendCount; }

 protected:
  void Send(std::span<const std::uint8_t> Data) override;

 private:
  Bytes FOutput;
  std::size_t FSendCount = 0;
};

// The bytes of one message.
Bytes EncodeMonitorMessage(const TMonitorMessage& Msg);

// A message that breaks the protocol or a limit.
VL_DECLARE_EXCEPTION(EMonitorProtocolError, Exception);

// What a receiver accepts at most; anything beyond is a protocol error.
struct TMessageLimits {
  std::size_t MaxText = 4u << 20;    // bytes of one text
  std::int32_t MaxItems = 1 << 16;   // parameters or call-stack lines
  std::size_t MaxMessage = 8u << 20; // bytes of one message
};

// Where decoding a message stopped for want of bytes: the message built so
// far, the field reads it completed and the bytes they took, and inside a
// list its announced size (the items read so far are in the message). A later
// attempt on the same bytes plus more resumes there, so a message that
// arrives in many small pieces is decoded once, not once per piece.
// Invariant: ListCount is -1 outside a list; Message is null until the type
// was read (and stays null for a ping).
struct TDecodeProgress {
  std::int32_t MessageType = 0;
  std::unique_ptr<TMonitorMessage> Message;
  std::size_t Reads = 0;
  std::size_t Position = 0;
  std::int32_t ListCount = -1;
};

// Bounds-checked big-endian reads over received bytes into a message's
// fields, resuming after the reads a TDecodeProgress records. A read past the
// end throws TNeedMore with the total size the input must reach; nothing is
// allocated before the bytes it describes are present.
// Invariant: FProgress.Position <= FPosition <= FData.size().
class TMessageReader {
 public:
  struct TNeedMore {
    std::size_t Needed;  // bytes from the start of the input
  };

  TMessageReader(std::span<const std::uint8_t> Data, const TMessageLimits& Limits, TDecodeProgress& Progress)
      : FData(Data), FLimits(Limits), FProgress(Progress), FPosition(Progress.Position) {}

  // One field each; a field read in an earlier attempt is left as it is.
  template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>) && (sizeof(T) == 4)
  void Read(T& Value) {
    if (Skip()) return;
    Value = static_cast<T>(ReadUInteger());
    Done();
  }
  void Read(String& Value);
  void ReadFlag(bool& Value);  // 0 or 1
  void Read(std::vector<TMsgSQLParam>& Items) { ReadList(Items, &TMessageReader::ReadParam); }
  void Read(std::vector<String>& Items) { ReadList(Items, &TMessageReader::ReadString); }
  std::size_t Position() const { return FPosition; }

 private:
  // True (and counted) when the next field was read in an earlier attempt.
  bool Skip();
  // Records a completed field read.
  void Done();
  std::span<const std::uint8_t> Take(std::size_t Count);
  std::uint32_t ReadUInteger();
  String ReadString();
  TMsgSQLParam ReadParam();
  std::int32_t ReadCount();  // a parameter or line count within the limits
  // A counted list; each whole item is kept as soon as it is read.
  template <class Item>
  void ReadList(std::vector<Item>& Items, Item (TMessageReader::*ReadItem)()) {
    if (Skip()) return;
    if (FProgress.ListCount < 0) {
      const std::int32_t count = ReadCount();
      Items.clear();
      FProgress.ListCount = count;
      FProgress.Position = FPosition;
    }
    while (Items.size() < static_cast<std::size_t>(FProgress.ListCount)) {
      Items.push_back((this->*ReadItem)());
      FProgress.Position = FPosition;
    }
    FProgress.ListCount = -1;
    Done();
  }

  std::span<const std::uint8_t> FData;
  const TMessageLimits& FLimits;
  TDecodeProgress& FProgress;
  std::size_t FPosition;
  std::size_t FStep = 0;  // field reads met in this attempt
};

enum TDecodeStatus : std::uint8_t {
  dsComplete,    // a whole message was read
  dsIncomplete,  // more bytes are needed
  dsMalformed,   // the input breaks the protocol; the stream cannot go on
};

struct TDecodeResult {
  TDecodeStatus Status = dsIncomplete;
  std::size_t Consumed = 0;   // dsComplete: bytes of the message
  std::size_t Needed = 0;     // dsIncomplete: size the input must reach first
  std::int32_t MessageType = 0;
  std::unique_ptr<TMonitorMessage> Message;  // null for a ping
  String Error;               // dsMalformed: why
};

// Decodes the message at the start of Data.
TDecodeResult DecodeMonitorMessage(std::span<const std::uint8_t> Data, const TMessageLimits& Limits);
// The same, resuming where an earlier attempt on a prefix of Data stopped;
// Progress is cleared once the message is complete or malformed.
TDecodeResult DecodeMonitorMessage(std::span<const std::uint8_t> Data, const TMessageLimits& Limits,
                                   TDecodeProgress& Progress);

// Reassembles messages from a stream that arrives in arbitrary pieces, the
// receiver's side of the protocol. Decoding is retried only once the bytes
// the last attempt asked for are present, and resumes where it stopped.
// Invariants: FStart <= FData.size(); FNeeded is 0 or more than the bytes
// buffered after FStart; after a malformed message FFailed stays set.
class TMonitorStreamReader {
 public:
  explicit TMonitorStreamReader(const TMessageLimits& Limits) : FLimits(Limits) {}

  void Feed(std::span<const std::uint8_t> Data);
  // The next whole message into Result; false when more bytes are needed.
  // A malformed message raises EMonitorProtocolError, and so does every
  // later call: the stream cannot be resynchronised.
  bool Next(TDecodeResult& Result);
  std::size_t Buffered() const { return FData.size() - FStart; }

 private:
  TMessageLimits FLimits;
  Bytes FData;
  std::size_t FStart = 0;
  std::size_t FNeeded = 0;
  TDecodeProgress FProgress;
  String FFailed;
};

// The tick counter the messages carry: milliseconds of a monotonic clock,
// wrapping at 2^32.
std::uint32_t MonitorTickCount();

// Sends messages over one TCP connection to the monitor, connecting on
// demand but at most once per reconnect time-out after a failure. Used by one
// thread; Abort alone may be called from another to end a blocked send.
// Invariant: FVioTcp always exists; FLastConnectTime is meaningful only while
// FLastConnectFailed.
class TSocketMessagePacker : public TMessagePacker {
 public:
  TSocketMessagePacker();
  ~TSocketMessagePacker() override;

  // True when connected. After a failed attempt (or a send that timed out),
  // false without trying until FReconnectTimeout ms have passed.
  bool Open();
  // False while a failed attempt forbids another.
  bool MayConnect() const;
  void Close();
  bool IsActive();
  // Sends a ping when connected; whether the connection still stands.
  bool CheckActive();
  // A socket error closes the connection and is swallowed.
  void WriteMessage(const TMonitorMessage& Msg) override;
  // AppendMessage and Flush with the same handling of socket errors: the
  // send thread sends the messages of one batch in as few writes as it can.
  void QueueMessage(const TMonitorMessage& Msg);
  void SendQueued();
  // Wakes a send blocked on another thread; the connection then fails.
  void Abort();

  String FHost;
  int FPort = DBMonitorPort;
  int FReconnectTimeout = DefaultReconnectTimeout;  // ms
  int FSendTimeout = DefaultSendTimeout;            // ms

 protected:
  void Send(std::span<const std::uint8_t> Data) override;

 private:
  bool TryOpen();
  // No connect until FReconnectTimeout ms have passed.
  void MarkConnectFailed();

  std::unique_ptr<TCRVioTcp> FVioTcp;
  std::uint32_t FLastConnectTime = 0;
  bool FLastConnectFailed = false;
};

}  // namespace vl
