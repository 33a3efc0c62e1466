// Unit MySqlNetRud: the MySQL packet layer — 4-byte packet framing with
// sequence numbers, payloads of 16 MB and more split and joined, the
// compressed framing, a ring of received packets ("rows"), the writers that
// build outgoing packets, and error packets turned into EMySqlException.
// What a received packet holds is decoded by MySqlPacketsRud, over the bytes
// Packet() and Rows() give.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "mysql/protocol/MySqlErrorsRud.h"
#include "mysql/protocol/MySqlPacketsRud.h"
#include "platform/Text.h"
#include "transport/CRVio.h"

namespace vl {

constexpr int NET_HEADER_SIZE = 4;                     // 3-byte payload length, 1-byte sequence number
constexpr int COMP_HEADER_SIZE = 3;                    // extra header bytes of a compressed frame
constexpr int BUFFER_LENGTH = 8192;                    // first slot's capacity; outgoing gather limit
constexpr int MAX_PACKET_LENGTH = 0xFFFFFF;            // largest payload of one packet
constexpr std::int64_t MAX_ALLOWED_PACKET = 0x40000000;  // largest logical packet accepted or announced
constexpr int SKIP_BUFFER_LENGTH = 65536;              // chunk size of SkipRow

// A growable block of bytes with a length and a position: one ring slot or the
// decompressed-bytes buffer. Growth keeps the content and never zero-fills.
// Invariant: 0 <= FPosition <= FLength <= FCapacity.
class TNetBuffer {
 public:
  explicit TNetBuffer(int Capacity = 0);

  std::uint8_t* Data() { return FData.get(); }
  const std::uint8_t* Data() const { return FData.get(); }
  int Length() const { return FLength; }
  int Position() const { return FPosition; }
  int Capacity() const { return FCapacity; }
  int Remaining() const { return FLength - FPosition; }

  // Grows the capacity to at least Capacity (geometrically), keeping the bytes.
  void Reserve(std::int64_t Capacity);
  // Sets the length; new bytes are zero. The position is clamped to it.
  void SetLength(int Length);
  void SetPosition(int Position);
  // Writes at the position and advances; the length covers what was written.
  void Write(const void* Source, int Count);
  // Extends the length over Count bytes already placed behind it (within the
  // capacity), e.g. by a stream read straight into Data() + Length().
  void Extend(int Count);
  // Releases the memory: length, position and capacity become 0.
  void Release();

 private:
  std::unique_ptr<std::uint8_t[]> FData;
  int FCapacity = 0;
  int FLength = 0;
  int FPosition = 0;
};

// Packet layer over one stream. One instance belongs to one session and is
// used by one thread at a time.
// Invariants: FRowCount >= 1; slots are created when first used, so
// 1 <= FRows.size() <= FRowCount and 0 <= FRowNo < FRows.size();
// 0 <= FReceivedRowCount <= FRows.size(); an outgoing packet is built in
// FRows[FRowNo] with its header at bytes 0-3 (length >= 4 while writing);
// FCompressBuffer holds decompressed bytes not yet consumed from its position.
class TMySqlNet {
 public:
  TMySqlNet();
  TMySqlNet(const TMySqlNet&) = delete;
  TMySqlNet& operator=(const TMySqlNet&) = delete;
  ~TMySqlNet();

  // The stream; setting a new one frees the old one.
  TCRVio* vio() const { return Fvio.get(); }
  void SetVio(std::unique_ptr<TCRVio> Value);

  bool Compress() const { return FCompress; }
  void SetCompress(bool Value) { FCompress = Value; }
  std::uint8_t PacketNumber() const { return FPacketNumber; }
  std::uint8_t ComprPacketNumber() const { return FComprPacketNumber; }

  // Packet control.
  void NewCommand();
  void Clear();
  void Send();
  void SendEmpty();
  void ReceiveRow();
  // Reads one logical packet and discards it; FirstByte gets its first byte
  // (0 for an empty packet). Returns the length of its last physical packet.
  int SkipRow(std::uint8_t& FirstByte);
  void Close();

  // Ring access.
  std::span<const std::uint8_t> Rows(int Index) const;
  std::uint8_t* Row() { return CurrentRow().Data(); }
  int Length() const { return CurrentRow().Length(); }
  // The current slot's bytes: the packet last received.
  std::span<const std::uint8_t> Packet() const {
    return {CurrentRow().Data(), static_cast<std::size_t>(CurrentRow().Length())};
  }
  int RowCount() const { return FRowCount; }
  void SetRowCount(int Value);
  int RowNo() const { return FRowNo; }
  int ReceivedRowCount() const { return FReceivedRowCount; }
  void SetEof();

  // Writers: append at the position of the current slot, little-endian.
  void WriteByte(std::uint8_t Value);
  void WriteBool(bool Value);
  void WriteInt16(std::uint16_t Value);
  void WriteInt24(std::uint32_t Value);
  void WriteInt32(std::uint32_t Value);
  void WriteInt64(std::int64_t Value);
  // The text in the 8-bit code page, then a zero byte.
  void WriteString(StringView Text);
  // Bytes already in their 8-bit form, then a zero byte.
  void WriteString(std::string_view AnsiText);
  void WriteBytes(const Bytes& Value);
  void WriteBytes(const std::uint8_t* Buffer, int Offset, int Count);
  void WriteFieldLength(std::int64_t Length);
  void Fill(std::uint8_t Value, int Count);
  // Appends a command argument of any size; payloads that reach 16777215
  // bytes are sent in full packets straight from Buffer. Finish with Send.
  void WriteOrSendBytes(const std::uint8_t* Buffer, int Offset, int Count);

 private:
  TNetBuffer& CurrentRow() { return FRows[FRowNo]; }
  const TNetBuffer& CurrentRow() const { return FRows[FRowNo]; }
  void WriteLittleEndian(std::uint64_t Value, int Width);

  void WriteHeader(int Length);
  int ReceiveHeader();
  // Appends Count bytes from the stream (RealReceive, or the raw stream when
  // Raw) to Dest, growing it as the bytes arrive rather than up front.
  void ReceiveInto(TNetBuffer& Dest, int Count, bool Raw);
  void SendRow();
  void SendFullPackets();
  void EmitPart(const std::uint8_t*& Data, int Wanted, int HeaderLength);

  void CheckStream() const;
  void VioRead(std::uint8_t* Buffer, int Offset, int Count);
  void VioWrite(const std::uint8_t* Buffer, int Offset, int Count);
  void RealSend(const std::uint8_t* Data, int Offset, int Count);
  void SendFrame(const std::uint8_t* Data, int Count);
  void RealReceive(std::uint8_t* Buffer, int Offset, int Count);
  void ReceiveCompHeader(int& FrameLength, int& UncompressedLength);
  void ReceiveFrames();

  std::unique_ptr<TCRVio> Fvio;
  std::vector<TNetBuffer> FRows;
  int FRowCount = 1;  // the ring's size (a count from the wire costs nothing until rows arrive)
  int FReceivedRowCount = 0;
  int FRowNo = 0;
  bool FFirstPacket = true;
  TNetBuffer FCompressBuffer;
  std::vector<std::uint8_t> FSkipBuffer;
  TNetBuffer FFrameBuffer;  // scratch for one compressed frame
  std::uint8_t FPacketNumber = 0;
  std::uint8_t FComprPacketNumber = 0;
  std::uint8_t FHeader[NET_HEADER_SIZE] = {};
  std::uint8_t FCompressHeader[NET_HEADER_SIZE + COMP_HEADER_SIZE] = {};
  bool FCompress = false;
  bool FLastPacketFull = false;  // the last packet sent had the maximum length
  bool FLost = false;            // a read or write on the stream failed
};

}  // namespace vl
