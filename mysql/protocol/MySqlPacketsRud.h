// Unit MySqlPacketsRud: what MySQL packets hold, as pure functions over bytes
// — the little-endian loader and storer, the length-coded integer, and the
// decoders of the server's error, OK, EOF and result-set header packets. The
// packet layer frames and carries packets, these functions take them apart
// into small structs, and the session applies what they return. Every
// decoder reads within the span it is given: a field that would run past the
// end raises EMySqlException 2027 (malformed packet), and no length taken
// from the bytes decides an allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "mysql/protocol/MySqlErrorsRud.h"
#include "platform/Text.h"

namespace vl {

// Largest column count a result-set header may announce (the packet ring
// counts in int); nothing is allocated by the count, only by the definitions
// that really arrive.
constexpr std::uint64_t MAX_FIELD_COUNT = 0x7FFFFFFE;

// A little-endian unsigned integer of Width bytes (1 to 8) at P: the one
// loader of the protocol units.
std::uint64_t LoadLittleEndian(const std::uint8_t* P, int Width);
// Stores the low Width bytes (1 to 8) of Value at P, little-endian.
void StoreLittleEndian(std::uint8_t* P, std::uint64_t Value, int Width);

// The length-coded integer at Data[Pos]: a byte below 251, or 252, 253, 254
// followed by 2, 3 or 8 bytes, always unsigned. Advances Pos behind it and
// returns false for the NULL marker 251 (Value 0). A truncated integer or
// the marker 255 raises EMySqlException 2027. The one decoder of the
// protocol: packets, rows and column definitions all read through it. The
// one-byte form, nearly every value of a row, is decoded inline.
bool DecodeWideFieldLength(std::span<const std::uint8_t> Data, std::size_t& Pos, std::uint64_t& Value);
inline bool DecodeFieldLength(std::span<const std::uint8_t> Data, std::size_t& Pos, std::uint64_t& Value) {
  constexpr std::uint8_t kFirstMarker = 251;
  if (Pos < Data.size() && Data[Pos] < kFirstMarker) {
    Value = Data[Pos++];
    return true;
  }
  return DecodeWideFieldLength(Data, Pos, Value);
}

// Encodes L as a length-coded integer into Dest (room for 9 bytes); returns
// the number of bytes written.
int EncodeFieldLength(std::int64_t L, std::uint8_t* Dest);

// An error packet: first byte 255.
inline bool IsErrorPacket(std::span<const std::uint8_t> packet) { return !packet.empty() && packet[0] == 255; }

// An EOF packet: at most 8 bytes, first byte 254. A longer packet starting
// with 254 is a row.
inline bool IsEofPacket(std::span<const std::uint8_t> packet) {
  return !packet.empty() && packet.size() <= 8 && packet[0] == 254;
}

// An error packet: the error number and the message, which runs to a zero
// byte or the end (a 4.1 server's '#' and SQL state stay at its front). The
// message is taken as UTF-8 when it decodes as such, else in the 8-bit code
// page.
struct TMySqlErrorPacket {
  std::int32_t Code = 0;
  String Message;
};
// Decodes an error packet; any other packet, or one too short for the
// number, raises 2027.
TMySqlErrorPacket DecodeErrorPacket(std::span<const std::uint8_t> packet);

// An OK packet: the leading 0, affected rows and insert id (length-coded),
// the status (sent by 4.1 servers and by those with transactions), the
// warning count (4.1), then the length-prefixed message.
struct TMySqlOkPacket {
  std::uint64_t AffectedRows = 0;
  std::uint64_t InsertId = 0;
  std::optional<std::uint16_t> ServerStatus;
  std::optional<std::uint16_t> WarningCount;
  AnsiString Info;
};
// Decodes an OK packet; protocol41 and transactions say which fields the
// server sends. A leading integer other than 0, a missing field or a message
// longer than the packet raises 2027.
TMySqlOkPacket DecodeOkPacket(std::span<const std::uint8_t> packet, bool protocol41, bool transactions);

// An EOF packet's warning count and status; the pre-4.1 form (the marker
// alone) carries neither, a 3-byte form the warning count only.
struct TMySqlEofPacket {
  std::optional<std::uint16_t> WarningCount;
  std::optional<std::uint16_t> ServerStatus;
};
TMySqlEofPacket DecodeEofPacket(std::span<const std::uint8_t> packet);

// What the first packet of a query's reply announces.
enum TMySqlReplyKind {
  mrOk,           // an OK packet (DecodeOkPacket reads the rest)
  mrLocalInfile,  // the server asks for a file (LOAD DATA LOCAL INFILE)
  mrResultSet     // FieldCount column definitions follow
};
struct TMySqlResultHeader {
  TMySqlReplyKind Kind = mrOk;
  std::uint64_t FieldCount = 0;
  std::optional<std::uint64_t> ExtraInfo;  // sent by some servers behind the count
  AnsiString FileName;                     // mrLocalInfile: up to a zero byte or the end
};
// Decodes the first packet of a query's reply. A count above MAX_FIELD_COUNT
// comes back as it is, with nothing behind it decoded: the caller refuses it.
// An empty packet or a truncated count or extra raises 2027.
TMySqlResultHeader DecodeResultHeader(std::span<const std::uint8_t> packet);

}  // namespace vl
