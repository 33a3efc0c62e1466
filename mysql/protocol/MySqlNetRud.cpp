// Unit MySqlNetRud: packet framing, the compressed framing, the ring of
// received packets and the field readers and writers.
#include "mysql/protocol/MySqlNetRud.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>

#include "platform/Compression.h"

namespace vl {

namespace {

// Each %d is filled with the sequence number read from the header and the one this side expected,
// both as plain byte values.
constexpr char16_t kOutOfOrderHeader[] = u"ReceiveHeader: Net packets out of order: received[%d], expected[%d]";
constexpr char16_t kOutOfOrderCompHeader[] =
    u"ReceiveCompHeader: Net packets out of order: received[%d], expected[%d]";
constexpr char16_t kInvalidRecordNumber[] = u"Invalid record number";
constexpr char16_t kInvalidRowCount[] = u"Invalid row count";
constexpr char16_t kInvalidPosition[] = u"Invalid packet position";

// Seven bytes: the 3-byte compressed length, the sequence byte, then the 3-byte uncompressed
// length, where 0 marks a frame whose payload travels as is.
constexpr int kCompFrameHeaderSize = NET_HEADER_SIZE + COMP_HEADER_SIZE;
constexpr int kMinCompressLength = 50;  // shorter payloads go out uncompressed
// A frame carries at most this many payload bytes, so that its 3-byte length
// field can hold it (and an uncompressed frame never looks "continued").
constexpr int kMaxFramePayload = MAX_PACKET_LENGTH - 1;
// Incoming data is read in steps of this size, so memory grows with the bytes
// that really arrived, not with a length a peer merely announced.
constexpr int kReceiveStep = 1 << 20;
// zlib cannot expand data by more than this factor; a larger announced
// uncompressed length is a corrupt frame.
constexpr std::int64_t kMaxInflateRatio = 1032;
// Caps the decompressed bytes ReceiveFrames gathers for one run of frames at MAX_ALLOWED_PACKET
// plus one full frame (0x40000000 + 0xFFFFFF).
constexpr std::int64_t kMaxCompressBuffer = MAX_ALLOWED_PACKET + MAX_PACKET_LENGTH;

void StoreInt24(std::uint8_t* p, std::uint32_t v) { StoreLittleEndian(p, v, 3); }

std::uint32_t LoadLE(const std::uint8_t* p, int Count) { return static_cast<std::uint32_t>(LoadLittleEndian(p, Count)); }

// An error packet from the server ends the exchange as the server's error.
[[noreturn]] void RaiseErrorPacket(std::span<const std::uint8_t> packet) {
  // DecodeErrorPacket itself throws CR_MALFORMED_PACKET when the packet is too short to hold the
  // marker and the 2-byte code.
  const TMySqlErrorPacket e = DecodeErrorPacket(packet);
  // The literal true selects the constructor that takes a bool exactly, so the exception is marked
  // as coming from the server.
  throw EMySqlException(e.Code, e.Message, true);
}

}  // namespace

// ---- TNetBuffer ----

TNetBuffer::TNetBuffer(int Capacity) {
  // With Capacity 0 no memory is allocated; the first Reserve or Write allocates.
  if (Capacity > 0) Reserve(Capacity);
}

void TNetBuffer::Reserve(std::int64_t Capacity) {
  if (Capacity <= FCapacity) return;
  if (Capacity > INT_MAX) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
  // Growth at least doubles: capacity 8192 asked for 8200 becomes 16384, asked for 40000 becomes
  // 40000; never beyond INT_MAX.
  std::int64_t grown = std::min<std::int64_t>(std::max<std::int64_t>(Capacity, 2 * std::int64_t{FCapacity}), INT_MAX);
  std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[grown]);
  // Only the first FLength bytes are carried over; bytes between the length and the new capacity
  // are not initialized.
  if (FData && FLength > 0)
    std::memcpy(data.get(), FData.get(), static_cast<std::size_t>(std::min<std::int64_t>(FLength, grown)));
  FData = std::move(data);
  FCapacity = static_cast<int>(grown);
}

void TNetBuffer::SetLength(int Length) {
  // New bytes are zeroed only from the old length up, and the position is pulled back when the
  // length shrinks below it.
  if (Length < 0) throw EArgumentException(kInvalidPosition);
  Reserve(Length);
  if (Length > FLength) std::memset(FData.get() + FLength, 0, Length - FLength);
  FLength = Length;
  FPosition = std::min(FPosition, FLength);
}

void TNetBuffer::SetPosition(int Position) {
  // The position may equal the length, which means nothing remains to read.
  if (Position < 0 || Position > FLength) throw EArgumentException(kInvalidPosition);
  FPosition = Position;
}

void TNetBuffer::Write(const void* Source, int Count) {
  if (Count <= 0) return;
  // The sum is taken in 64 bits so a position near INT_MAX plus Count reaches Reserve's INT_MAX
  // check instead of overflowing.
  Reserve(std::int64_t{FPosition} + Count);
  std::memcpy(FData.get() + FPosition, Source, Count);
  FPosition += Count;
  FLength = std::max(FLength, FPosition);
}

void TNetBuffer::Extend(int Count) {
  // Only an assert guards this: callers must Reserve first and must already have placed the Count
  // bytes behind the length.
  assert(Count >= 0 && std::int64_t{FLength} + Count <= FCapacity);
  FLength += Count;
}

void TNetBuffer::Release() {
  FData.reset();
  FCapacity = FLength = FPosition = 0;
}

// ---- TMySqlNet: construction and control ----

TMySqlNet::TMySqlNet() : FCompressBuffer(100) { FRows.emplace_back(BUFFER_LENGTH); }

TMySqlNet::~TMySqlNet() {
  try {
    // Close frees the slots and the stream; any Exception it throws is swallowed so the destructor
    // never throws.
    Close();
  } catch (const Exception&) {
  }
}

void TMySqlNet::SetVio(std::unique_ptr<TCRVio> Value) {
  Fvio = std::move(Value);
  // A new stream clears the lost flag, so CheckStream stops reporting CR_SERVER_GONE_ERROR.
  FLost = false;
}

void TMySqlNet::CheckStream() const {
  if (!Fvio) throw EMySqlException(CR_SERVER_LOST);
  // The stream failed before: the server is gone, as a client that dropped
  // the connection at the failure reports it.
  if (FLost) throw EMySqlException(CR_SERVER_GONE_ERROR);
}

void TMySqlNet::NewCommand() {
  // Every command starts its exchange with both the packet and the frame sequence at 0.
  FPacketNumber = 0;
  FComprPacketNumber = 0;
  FLastPacketFull = false;
  Clear();
}

void TMySqlNet::Clear() {
  // SetRowCount also puts the ring back at slot 0 with no received rows, so the next ReceiveRow
  // fills slot 0.
  SetRowCount(1);
  // Length 4 keeps bytes 0-3 free for the header that WriteHeader fills when the packet goes out.
  CurrentRow().SetLength(NET_HEADER_SIZE);
  CurrentRow().SetPosition(NET_HEADER_SIZE);
}

void TMySqlNet::SetRowCount(int Value) {
  if (Value != FRowCount) {
    if (Value <= 0) throw EArgumentException(kInvalidRowCount);
    FRowCount = Value;
    // Shrinking drops the slots past the new size; growing allocates nothing, since ReceiveRow
    // creates slots as they are first used.
    if (static_cast<int>(FRows.size()) > Value) FRows.resize(Value);
  }
  FRowNo = 0;
  FReceivedRowCount = 0;
  FFirstPacket = true;
}

void TMySqlNet::Close() {
  // Slots keep their place in FRows but lose their memory; a later Write or Reserve allocates
  // again.
  for (TNetBuffer& row : FRows) row.Release();
  FRowNo = 0;
  FReceivedRowCount = 0;
  FCompressBuffer.SetLength(0);
  Fvio.reset();
}

std::span<const std::uint8_t> TMySqlNet::Rows(int Index) const {
  // Only rows received since the ring last wrapped or was reset can be read.
  if (Index < 0 || Index >= FReceivedRowCount) throw EArgumentException(kInvalidRecordNumber);
  const TNetBuffer& row = FRows[Index];
  return {row.Data(), static_cast<std::size_t>(row.Length())};
}

void TMySqlNet::SetEof() {
  // Drops the last received row from the count, never below 0.
  if (FReceivedRowCount > 0) --FReceivedRowCount;
}

// ---- Sending ----

void TMySqlNet::WriteHeader(int Length) {
  assert(CurrentRow().Length() >= NET_HEADER_SIZE);
  std::uint8_t* p = Row();
  StoreInt24(p, static_cast<std::uint32_t>(Length));
  // The sequence byte wraps from 255 to 0 as a uint8_t.
  p[3] = FPacketNumber++;
}

void TMySqlNet::SendRow() {
  int payload = Length() - NET_HEADER_SIZE;
  WriteHeader(payload);
  RealSend(Row(), 0, Length());
  // A payload of exactly 0xFFFFFF bytes tells the peer more follows, so a later Send with an empty
  // slot must still send the empty packet that ends it.
  FLastPacketFull = payload == MAX_PACKET_LENGTH;
  Clear();
}

// Sends the slot's leading full packets, keeping the rest in the slot, so a
// payload written into the slot beyond 16777214 bytes is framed correctly.
void TMySqlNet::SendFullPackets() {
  // Example: a slot with 16777225 payload bytes sends one packet of 16777215 bytes, moves the 10
  // left over to byte 4 and leaves length 14.
  while (Length() - NET_HEADER_SIZE >= MAX_PACKET_LENGTH) {
    WriteHeader(MAX_PACKET_LENGTH);
    RealSend(Row(), 0, NET_HEADER_SIZE + MAX_PACKET_LENGTH);
    FLastPacketFull = true;
    int rest = Length() - NET_HEADER_SIZE - MAX_PACKET_LENGTH;
    std::memmove(Row() + NET_HEADER_SIZE, Row() + NET_HEADER_SIZE + MAX_PACKET_LENGTH, rest);
    CurrentRow().SetLength(NET_HEADER_SIZE + rest);
    CurrentRow().SetPosition(NET_HEADER_SIZE + rest);
  }
}

void TMySqlNet::Send() {
  int payload = Length() - NET_HEADER_SIZE;
  if (payload >= MAX_PACKET_LENGTH) {
    SendFullPackets();
    SendRow();  // the rest, or the empty packet that ends a full one
  } else if (payload > 0 || (payload == 0 && FLastPacketFull)) {
    SendRow();
  }
  // In compressed mode ReceiveCompHeader checks incoming frame numbers against FPacketNumber, so
  // it is set to the frame count sent so far.
  if (FCompress) FPacketNumber = FComprPacketNumber;
}

void TMySqlNet::SendEmpty() {
  // Sends the bare header only when nothing was written into the slot; the sequence adjustment
  // below runs either way.
  if (Length() == NET_HEADER_SIZE) {
    WriteHeader(0);
    RealSend(Row(), 0, NET_HEADER_SIZE);
    FLastPacketFull = false;
  }
  if (FCompress) FPacketNumber = FComprPacketNumber;
}

// Puts the next Wanted bytes of Data into a packet announced as HeaderLength:
// what fits goes into the slot (up to BUFFER_LENGTH); when more is left, the
// slot goes out with the header and the rest straight from Data.
void TMySqlNet::EmitPart(const std::uint8_t*& Data, int Wanted, int HeaderLength) {
  // From a fresh slot (length 4) room is 8188; a slot already past BUFFER_LENGTH gets no room.
  int room = std::max(0, BUFFER_LENGTH - Length());
  int n = std::min(Wanted, room);
  WriteBytes(Data, 0, n);
  Data += n;
  Wanted -= n;
  if (Wanted == 0) return;
  // The header announces the whole packet, slot content plus the rest, and the two writes below
  // form that one packet on the wire.
  WriteHeader(HeaderLength);
  RealSend(Row(), 0, Length());
  Clear();
  RealSend(Data, 0, Wanted);
  Data += Wanted;
  FLastPacketFull = HeaderLength == MAX_PACKET_LENGTH;
}

void TMySqlNet::WriteOrSendBytes(const std::uint8_t* Buffer, int Offset, int Count) {
  if (Count <= 0) return;
  // Sends any full packets already in the slot first, so the slot holds less than 0xFFFFFF payload
  // bytes before counting.
  if (Length() - NET_HEADER_SIZE >= MAX_PACKET_LENGTH) SendFullPackets();
  const std::uint8_t* data = Buffer + Offset;
  std::int64_t slot = Length() - NET_HEADER_SIZE;
  std::int64_t total = slot + Count;
  while (total >= MAX_PACKET_LENGTH) {
    // Example: slot 100, Count 16777215: 8088 bytes fill the slot to 8188, the slot goes out under
    // header 0xFFFFFF, then 16769027 bytes straight from Buffer; total becomes 100.
    EmitPart(data, static_cast<int>(MAX_PACKET_LENGTH - slot), MAX_PACKET_LENGTH);
    total -= MAX_PACKET_LENGTH;
    slot = 0;
  }
  // The last part is smaller than a full packet; if it fits in the slot it stays there for Send,
  // otherwise it goes out under header length total.
  if (total > slot) EmitPart(data, static_cast<int>(total - slot), static_cast<int>(total));
}

void TMySqlNet::VioWrite(const std::uint8_t* Buffer, int Offset, int Count) {
  CheckStream();
  int written;
  try {
    written = Fvio->Write(Buffer, Offset, Count);
  } catch (const SocketException& e) {
    // Marking the stream lost makes every later read or write fail at once in CheckStream.
    FLost = true;
    throw EMySqlException(CR_SERVER_LOST, e.Message());
  }
  // A short write is treated like a broken connection.
  if (written < Count) {
    FLost = true;
    throw EMySqlException(CR_SERVER_LOST, Fvio->LastError());
  }
}

void TMySqlNet::RealSend(const std::uint8_t* Data, int Offset, int Count) {
  if (!FCompress) {
    VioWrite(Data, Offset, Count);
    return;
  }
  while (Count > 0) {
    // Splits at 0xFFFFFE bytes per frame, so an uncompressed frame's 3-byte length is never
    // 0xFFFFFF.
    int n = std::min(Count, kMaxFramePayload);
    SendFrame(Data + Offset, n);
    Offset += n;
    Count -= n;
  }
}

void TMySqlNet::SendFrame(const std::uint8_t* Data, int Count) {
  // Room for the compressor's worst case: for Count 1000 this is 7 + 1000 + 200 + 12 = 1219 bytes.
  std::int64_t capacity = std::int64_t{kCompFrameHeaderSize} + Count + Count / 5 + 12;
  FFrameBuffer.Reserve(capacity);
  std::uint8_t* frame = FFrameBuffer.Data();
  std::size_t compressed = 0;
  // Payloads of 50 bytes or fewer, failed compression, and output too long for a 3-byte length all
  // fall back to sending the bytes as is.
  if (Count > kMinCompressLength) {
    compressed = static_cast<std::size_t>(capacity - kCompFrameHeaderSize);
    try {
      DoCompress(frame + kCompFrameHeaderSize, compressed, Data, Count);
    } catch (const EZLibError&) {
      compressed = 0;
    }
    if (compressed >= static_cast<std::size_t>(MAX_PACKET_LENGTH)) compressed = 0;
  }
  int frameLength;
  if (compressed != 0) {
    frameLength = static_cast<int>(compressed);
    StoreInt24(frame, frameLength);
    // A compressed frame carries both lengths; the receiver inflates when the second is not 0.
    StoreInt24(frame + 4, Count);
  } else {
    frameLength = Count;
    std::memcpy(frame + kCompFrameHeaderSize, Data, Count);
    StoreInt24(frame, Count);
    StoreInt24(frame + 4, 0);
  }
  // Frames have their own sequence counter, separate from the packet counter inside them.
  frame[3] = FComprPacketNumber++;
  VioWrite(frame, 0, kCompFrameHeaderSize + frameLength);
}

// ---- Receiving ----

void TMySqlNet::VioRead(std::uint8_t* Buffer, int Offset, int Count) {
  CheckStream();
  int got;
  try {
    got = Fvio->Read(Buffer, Offset, Count);
  } catch (const SocketException& e) {
    // The stream was closed under the read (e.g. from another thread).
    FLost = true;
    throw EMySqlException(CR_SERVER_LOST, e.Message());
  }
  // A read that returns fewer bytes than asked is treated as a lost connection.
  if (got < Count) {
    FLost = true;
    throw EMySqlException(CR_SERVER_LOST, Fvio->LastError());
  }
}

void TMySqlNet::ReceiveInto(TNetBuffer& Dest, int Count, bool Raw) {
  while (Count > 0) {
    int room = Dest.Capacity() - Dest.Length();
    // Example: 5000000 bytes into a buffer with 8192 free reads 1048576 first, so memory grows
    // only as data arrives.
    int step = std::min(Count, std::max(room, kReceiveStep));
    Dest.Reserve(std::int64_t{Dest.Length()} + step);
    // Raw reads come from the socket itself; otherwise RealReceive may serve them from
    // decompressed bytes.
    if (Raw)
      VioRead(Dest.Data(), Dest.Length(), step);
    else
      RealReceive(Dest.Data(), Dest.Length(), step);
    Dest.Extend(step);
    Count -= step;
  }
}

int TMySqlNet::ReceiveHeader() {
  RealReceive(FHeader, 0, NET_HEADER_SIZE);
  // In compressed mode the frame header carries the sequence check instead, so only uncompressed
  // headers are checked here.
  if (!FCompress) {
    std::uint8_t received = FHeader[3];
    std::uint8_t expected = FPacketNumber++;
    FComprPacketNumber = FPacketNumber;
    if (received != expected)
      throw EMySqlException(ER_NET_PACKETS_OUT_OF_ORDER, Format(kOutOfOrderHeader, {received, expected}));
  }
  return static_cast<int>(LoadLE(FHeader, 3));
}

void TMySqlNet::ReceiveRow() {
  // The first packet after SetRowCount stays in the current slot; later ones advance, and with
  // FRowCount 3 the fourth goes back to slot 0 with the received count reset.
  if (FFirstPacket) {
    FFirstPacket = false;
  } else if (++FRowNo >= FRowCount) {
    FRowNo = 0;
    FReceivedRowCount = 0;
  } else if (FRowNo == static_cast<int>(FRows.size())) {
    FRows.emplace_back();
  }
  TNetBuffer& row = CurrentRow();
  row.SetLength(0);
  int length;
  do {
    length = ReceiveHeader();
    // The logical packet's total is checked before reading, so a peer's announced length cannot
    // push a slot past 0x40000000 bytes.
    if (std::int64_t{row.Length()} + length > MAX_ALLOWED_PACKET) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
    ReceiveInto(row, length, false);
  } while (length == MAX_PACKET_LENGTH);
  row.SetPosition(0);
  // The joined packet is tested for an error packet; on error FReceivedRowCount is not raised.
  if (IsErrorPacket(Packet())) RaiseErrorPacket(Packet());
  ++FReceivedRowCount;
}

int TMySqlNet::SkipRow(std::uint8_t& FirstByte) {
  // The skip buffer is allocated once, on first use.
  if (FSkipBuffer.empty()) FSkipBuffer.resize(SKIP_BUFFER_LENGTH);
  FirstByte = 0;
  bool first = true;
  int length;
  do {
    length = ReceiveHeader();
    for (int left = length; left > 0;) {
      int chunk = std::min(left, SKIP_BUFFER_LENGTH);
      RealReceive(FSkipBuffer.data(), 0, chunk);
      left -= chunk;
      // Only the first chunk of the first physical packet gives FirstByte and is tested for an
      // error packet.
      if (!first) continue;
      first = false;
      FirstByte = FSkipBuffer[0];
      const std::span<const std::uint8_t> head(FSkipBuffer.data(), std::size_t(chunk));
      if (IsErrorPacket(head)) RaiseErrorPacket(head);
    }
    // Set again for an empty first packet, where the loop never ran, so bytes of a continuation
    // packet never count as the first byte.
    first = false;
  } while (length == MAX_PACKET_LENGTH);
  return length;
}

void TMySqlNet::ReceiveCompHeader(int& FrameLength, int& UncompressedLength) {
  VioRead(FCompressHeader, 0, kCompFrameHeaderSize);
  std::uint8_t received = FCompressHeader[3];
  std::uint8_t expected = FPacketNumber++;
  FComprPacketNumber = FPacketNumber;
  if (received != expected)
    throw EMySqlException(ER_NET_PACKETS_OUT_OF_ORDER, Format(kOutOfOrderCompHeader, {received, expected}));
  FrameLength = static_cast<int>(LoadLE(FCompressHeader, 3));
  UncompressedLength = static_cast<int>(LoadLE(FCompressHeader + 4, 3));
}

// Empties FCompressBuffer and fills it with the frames up to one whose length
// is not MAX_PACKET_LENGTH, inflating the compressed ones.
void TMySqlNet::ReceiveFrames() {
  FCompressBuffer.SetLength(0);
  int frameLength;
  do {
    int uncompressed;
    ReceiveCompHeader(frameLength, uncompressed);
    // Bytes the buffer will hold after this frame; an uncompressed length of 0 means the frame's
    // own length counts.
    std::int64_t after = std::int64_t{FCompressBuffer.Length()} + (uncompressed ? uncompressed : frameLength);
    if (after > kMaxCompressBuffer) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
    if (uncompressed == 0) {
      ReceiveInto(FCompressBuffer, frameLength, true);
      continue;
    }
    // Example: a 100-byte frame may announce at most 100 * 1032 + 50 = 103250 inflated bytes.
    if (uncompressed > frameLength * kMaxInflateRatio + kMinCompressLength)
      throw EMySqlException(ER_NET_UNCOMPRESS_ERROR);
    FFrameBuffer.SetLength(0);
    ReceiveInto(FFrameBuffer, frameLength, true);
    FCompressBuffer.Reserve(after);
    std::size_t produced = static_cast<std::size_t>(uncompressed);
    try {
      // produced goes in as the room and comes back as the bytes written, checked below against
      // the header.
      DoUncompress(FCompressBuffer.Data() + FCompressBuffer.Length(), produced, FFrameBuffer.Data(), frameLength);
    } catch (const EZLibError&) {
      throw EMySqlException(ER_NET_UNCOMPRESS_ERROR);
    }
    if (produced != static_cast<std::size_t>(uncompressed)) throw EMySqlException(ER_NET_UNCOMPRESS_ERROR);
    FCompressBuffer.Extend(uncompressed);
  } while (frameLength == MAX_PACKET_LENGTH);
  FCompressBuffer.SetPosition(0);
}

void TMySqlNet::RealReceive(std::uint8_t* Buffer, int Offset, int Count) {
  if (!FCompress) {
    VioRead(Buffer, Offset, Count);
    return;
  }
  while (Count > 0) {
    // Refills only when every decompressed byte has been consumed, so a packet header may span two
    // runs of frames.
    if (FCompressBuffer.Remaining() == 0) ReceiveFrames();
    int n = std::min(Count, FCompressBuffer.Remaining());
    std::memcpy(Buffer + Offset, FCompressBuffer.Data() + FCompressBuffer.Position(), n);
    FCompressBuffer.SetPosition(FCompressBuffer.Position() + n);
    Offset += n;
    Count -= n;
    // Emptying the buffer once consumed lets the next ReceiveFrames start from length 0.
    if (FCompressBuffer.Remaining() == 0) FCompressBuffer.SetLength(0);
  }
}

// ---- Writers ----

void TMySqlNet::WriteByte(std::uint8_t Value) { CurrentRow().Write(&Value, 1); }

void TMySqlNet::WriteBool(bool Value) { WriteByte(Value ? 1 : 0); }

void TMySqlNet::WriteInt16(std::uint16_t Value) { WriteLittleEndian(Value, 2); }

void TMySqlNet::WriteInt24(std::uint32_t Value) { WriteLittleEndian(Value, 3); }

void TMySqlNet::WriteInt32(std::uint32_t Value) { WriteLittleEndian(Value, 4); }

// The value's two's-complement bits are stored, so -1 becomes eight 0xFF bytes.
void TMySqlNet::WriteInt64(std::int64_t Value) { WriteLittleEndian(static_cast<std::uint64_t>(Value), 8); }

void TMySqlNet::WriteLittleEndian(std::uint64_t Value, int Width) {
  std::uint8_t b[8];
  StoreLittleEndian(b, Value, Width);
  CurrentRow().Write(b, Width);
}

// The text is converted to the 8-bit code page first, then written with the zero terminator.
void TMySqlNet::WriteString(StringView Text) { WriteString(std::string_view(StringToAnsi(Text))); }

void TMySqlNet::WriteString(std::string_view AnsiText) {
  CurrentRow().Write(AnsiText.data(), static_cast<int>(AnsiText.size()));
  // The zero byte ends the string on the wire.
  WriteByte(0);
}

void TMySqlNet::WriteBytes(const Bytes& Value) { CurrentRow().Write(Value.data(), static_cast<int>(Value.size())); }

void TMySqlNet::WriteBytes(const std::uint8_t* Buffer, int Offset, int Count) {
  CurrentRow().Write(Buffer + Offset, Count);
}

void TMySqlNet::WriteFieldLength(std::int64_t Length) {
  std::uint8_t b[9];
  // Up to 9 bytes: 250 is one byte, 251 becomes 0xFC 0xFB 0x00, 300 becomes 0xFC 0x2C 0x01.
  CurrentRow().Write(b, EncodeFieldLength(Length, b));
}

void TMySqlNet::Fill(std::uint8_t Value, int Count) {
  // Count 0 or less writes nothing.
  if (Count <= 0) return;
  TNetBuffer& row = CurrentRow();
  // The sum is taken in 64 bits before Reserve checks it against INT_MAX.
  row.Reserve(std::int64_t{row.Position()} + Count);
  std::memset(row.Data() + row.Position(), Value, Count);
  row.SetLength(std::max(row.Length(), row.Position() + Count));
  row.SetPosition(row.Position() + Count);
}

}  // namespace vl
