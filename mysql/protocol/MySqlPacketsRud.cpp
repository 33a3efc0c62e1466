// Unit MySqlPacketsRud: the byte-level codec of MySQL packets — integers,
// length-coded integers, and the error, OK, EOF and result-set header
// decoders. Pure functions: no stream, no state.
#include "mysql/protocol/MySqlPacketsRud.h"

#include <algorithm>
#include <cassert>
#include <string_view>

namespace vl {

namespace {

constexpr std::uint8_t kErrorMarker = 255;
constexpr std::uint8_t kNullMarker = 251;
constexpr std::uint8_t kInt16Marker = 252;
constexpr std::uint8_t kInt24Marker = 253;
constexpr std::uint8_t kInt64Marker = 254;
constexpr std::size_t kErrorCodeEnd = 3;     // marker and 2-byte error number
constexpr std::size_t kEofWarningsEnd = 3;   // marker and 2-byte warning count
constexpr std::size_t kEofStatusEnd = 5;     // then the 2-byte status

[[noreturn]] void Malformed() { throw EMySqlException(CR_MALFORMED_PACKET); }

std::uint16_t LoadUInt16(std::span<const std::uint8_t> packet, std::size_t& pos) {
  if (packet.size() - pos < 2) Malformed();
  const auto v = static_cast<std::uint16_t>(LoadLittleEndian(packet.data() + pos, 2));
  pos += 2;
  return v;
}

// The bytes from pos up to a zero byte, or to the end when there is none.
std::string_view ZeroTerminated(std::span<const std::uint8_t> packet, std::size_t pos) {
  const auto* start = reinterpret_cast<const char*>(packet.data()) + pos;
  const auto* end = reinterpret_cast<const char*>(packet.data()) + packet.size();
  return {start, static_cast<std::size_t>(std::find(start, end, '\0') - start)};
}

bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || c == 0xC0 || c == 0xC1 || s.size() - i <= static_cast<std::size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += extra + 1;
  }
  return true;
}

// Server messages arrive in the connection's character set: UTF-8 when they
// decode as such, else the 8-bit code page.
String ServerText(std::string_view s) { return IsValidUtf8(s) ? Utf8ToString(s) : AnsiToString(s); }

}  // namespace

std::uint64_t LoadLittleEndian(const std::uint8_t* P, int Width) {
  assert(Width >= 1 && Width <= 8);
  std::uint64_t v = 0;
  for (int i = Width - 1; i >= 0; --i) v = (v << 8) | P[i];
  return v;
}

void StoreLittleEndian(std::uint8_t* P, std::uint64_t Value, int Width) {
  assert(Width >= 1 && Width <= 8);
  for (int i = 0; i < Width; ++i) P[i] = static_cast<std::uint8_t>(Value >> (8 * i));
}

bool DecodeWideFieldLength(std::span<const std::uint8_t> Data, std::size_t& Pos, std::uint64_t& Value) {
  if (Pos >= Data.size()) Malformed();
  const std::uint8_t first = Data[Pos];
  int width = 0;
  switch (first) {
    case kNullMarker:
      ++Pos;
      Value = 0;
      return false;
    case kInt16Marker: width = 2; break;
    case kInt24Marker: width = 3; break;
    case kInt64Marker: width = 8; break;
    case kErrorMarker: Malformed();
    default:
      ++Pos;
      Value = first;
      return true;
  }
  if (Data.size() - Pos - 1 < std::size_t(width)) Malformed();
  Value = LoadLittleEndian(Data.data() + Pos + 1, width);
  Pos += 1 + width;
  return true;
}

int EncodeFieldLength(std::int64_t L, std::uint8_t* Dest) {
  int width;
  if (L >= 0 && L <= 250) {
    Dest[0] = static_cast<std::uint8_t>(L);
    return 1;
  }
  if (L >= 0 && L <= 0xFFFF) {
    Dest[0] = kInt16Marker;
    width = 2;
  } else if (L >= 0 && L <= 0xFFFFFF) {
    Dest[0] = kInt24Marker;
    width = 3;
  } else {
    Dest[0] = kInt64Marker;
    width = 8;
  }
  StoreLittleEndian(Dest + 1, static_cast<std::uint64_t>(L), width);
  return 1 + width;
}

TMySqlErrorPacket DecodeErrorPacket(std::span<const std::uint8_t> packet) {
  if (!IsErrorPacket(packet) || packet.size() < kErrorCodeEnd) Malformed();
  std::size_t pos = 1;
  TMySqlErrorPacket e;
  e.Code = LoadUInt16(packet, pos);
  e.Message = ServerText(ZeroTerminated(packet, pos));
  return e;
}

TMySqlOkPacket DecodeOkPacket(std::span<const std::uint8_t> packet, bool protocol41, bool transactions) {
  std::size_t pos = 0;
  std::uint64_t value;
  if (!DecodeFieldLength(packet, pos, value) || value != 0) Malformed();
  TMySqlOkPacket ok;
  DecodeFieldLength(packet, pos, ok.AffectedRows);
  DecodeFieldLength(packet, pos, ok.InsertId);
  if (protocol41 || transactions) ok.ServerStatus = LoadUInt16(packet, pos);
  if (protocol41) ok.WarningCount = LoadUInt16(packet, pos);
  // Servers write the message with a length prefix; taking the rest of the
  // packet as it stands would keep the prefix byte as its first character.
  if (pos < packet.size() && DecodeFieldLength(packet, pos, value) && value > 0) {
    if (value > packet.size() - pos) Malformed();
    ok.Info.assign(reinterpret_cast<const char*>(packet.data()) + pos, static_cast<std::size_t>(value));
  }
  return ok;
}

TMySqlEofPacket DecodeEofPacket(std::span<const std::uint8_t> packet) {
  TMySqlEofPacket eof;
  std::size_t pos = 1;
  if (packet.size() >= kEofWarningsEnd) eof.WarningCount = LoadUInt16(packet, pos);
  if (packet.size() >= kEofStatusEnd) eof.ServerStatus = LoadUInt16(packet, pos);
  return eof;
}

TMySqlResultHeader DecodeResultHeader(std::span<const std::uint8_t> packet) {
  TMySqlResultHeader header;
  std::size_t pos = 0;
  if (!DecodeFieldLength(packet, pos, header.FieldCount)) {
    header.Kind = mrLocalInfile;
    header.FileName = AnsiString(ZeroTerminated(packet, pos));
    return header;
  }
  if (header.FieldCount == 0) return header;
  header.Kind = mrResultSet;
  if (header.FieldCount > MAX_FIELD_COUNT) return header;
  std::uint64_t extra;
  if (pos < packet.size() && DecodeFieldLength(packet, pos, extra)) header.ExtraInfo = extra;
  return header;
}

}  // namespace vl
