// The packet decoders on hand-made bytes, one table per decoder: packets as
// servers send them, truncated ones, and lengths that reach past the end.
#include "mysql/protocol/MySqlPacketsRud.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>

namespace vl {
namespace {

using Packet = Bytes;
using U16 = std::optional<std::uint16_t>;

// Runs decode and expects the malformed-packet error.
void ExpectMalformed(const char* name, const std::function<void()>& decode) {
  try {
    decode();
    // ADD_FAILURE lets the calling loop go on to the next case.
    ADD_FAILURE() << name << ": accepted";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET) << name;
    EXPECT_FALSE(e.IsServerError()) << name;
  }
}

// Below 251 a value takes one byte. Up to 65535 it is 252 plus 2 bytes, up to 16777215 it is 253
// plus 3 bytes, and above that 254 plus 8 bytes. Negative values go out as their 64-bit two's
// complement and decode as unsigned.
TEST(FieldLength, EncodedAndDecodedAlwaysUnsigned) {
  const struct {
    std::int64_t Value;
    Packet Encoded;
  } cases[] = {
      {0, {0}},
      {250, {250}},
      {251, {252, 251, 0}},
      {65535, {252, 0xFF, 0xFF}},
      {65536, {253, 0, 0, 1}},
      {16777215, {253, 0xFF, 0xFF, 0xFF}},
      {16777216, {254, 0, 0, 0, 1, 0, 0, 0, 0}},
      // Never the NULL marker, never negative.
      {-2, {254, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {-1, {254, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {INT64_MIN, {254, 0, 0, 0, 0, 0, 0, 0, 0x80}},
  };
  for (const auto& c : cases) {
    std::uint8_t out[9];
    const int n = EncodeFieldLength(c.Value, out);
    EXPECT_EQ(Packet(out, out + n), c.Encoded) << c.Value;
    Packet padded = c.Encoded;
    // The trailing byte shows that the decoder stops exactly at the end of the field.
    padded.push_back(0x77);  // the next field
    std::size_t pos = 0;
    std::uint64_t value = 0;
    EXPECT_TRUE(DecodeFieldLength(padded, pos, value));
    EXPECT_EQ(value, static_cast<std::uint64_t>(c.Value));
    EXPECT_EQ(pos, c.Encoded.size());
  }
}

TEST(FieldLength, NullMarkerTruncatedAndForeignMarkers) {
  std::size_t pos = 0;
  std::uint64_t value = 7;
  // 251 is the NULL marker. The decoder returns false, sets value to 0 and moves past the marker.
  EXPECT_FALSE(DecodeFieldLength(Packet{251, 9}, pos, value));
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(pos, 1u);
  const struct {
    const char* Name;
    Packet Data;
    // Each case is a prefix whose announced bytes are missing, a read position already at the end,
    // or the marker 255, which no length uses.
    std::size_t Pos;
  } cases[] = {
      {"empty", {}, 0},
      {"position at the end", {1, 2}, 2},
      {"2-byte length", {252, 1}, 0},
      {"3-byte length", {253, 1, 2}, 0},
      {"8-byte length", {254, 1, 2, 3, 4, 5, 6, 7}, 0},
      {"marker 255", {255, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    ExpectMalformed(c.Name, [&] {
      std::size_t at = c.Pos;
      DecodeFieldLength(c.Data, at, value);
    });
  }
}

TEST(ErrorPacket, NumberAndMessage) {
  const struct {
    const char* Name;
    Packet Data;
    std::int32_t Code;
    std::u16string Message;
  } good[] = {
      {"SQL state kept in front", {255, 0x15, 0x04, '#', '2', '8', '0', '0', '0', 'n', 'o'}, 1045, u"#28000no"},
      {"message ends at a zero", {255, 1, 0, 'a', 0, 'b'}, 1, u"a"},
      {"UTF-8 message", {255, 1, 0, 'c', 'a', 'f', 0xC3, 0xA9}, 1, u"café"},
      {"8-bit message", {255, 1, 0, 'c', 'a', 'f', 0xE9}, 1, u"café"},
      {"no message", {255, 0xFF, 0xFF}, 65535, u""},
  };
  for (const auto& c : good) {
    const TMySqlErrorPacket e = DecodeErrorPacket(c.Data);
    EXPECT_EQ(e.Code, c.Code) << c.Name;
    EXPECT_EQ(e.Message, c.Message) << c.Name;
  }
  const struct {
    const char* Name;
    Packet Data;
  } bad[] = {{"marker alone", {255}}, {"half a number", {255, 1}}, {"not an error packet", {0, 1, 0}}, {"empty", {}}};
  for (const auto& c : bad) ExpectMalformed(c.Name, [&] { DecodeErrorPacket(c.Data); });
}

TEST(OkPacket, FieldsFollowTheProtocol) {
  const struct {
    const char* Name;
    Packet Data;
    bool Protocol41, Transactions;
    std::uint64_t AffectedRows, InsertId;
    U16 Status, Warnings;
    AnsiString Info;
  } good[] = {
      {"4.1", {0, 5, 252, 0, 1, 2, 0, 3, 0, 4, 'i', 'n', 'f', 'o'}, true, false, 5, 256, 2, 3, "info"},
      {"4.1 without message", {0, 0, 0, 2, 0, 0, 0}, true, false, 0, 0, 2, 0, ""},
      {"message of length 0", {0, 0, 0, 2, 0, 0, 0, 0}, true, false, 0, 0, 2, 0, ""},
      {"message NULL", {0, 0, 0, 2, 0, 0, 0, 251}, true, false, 0, 0, 2, 0, ""},
      {"zero in the long form", {252, 0, 0, 1, 2, 2, 0, 0, 0}, true, false, 1, 2, 2, 0, ""},
      {"pre-4.1", {0, 1, 2}, false, false, 1, 2, std::nullopt, std::nullopt, ""},
      {"pre-4.1 with transactions", {0, 1, 2, 2, 0}, false, true, 1, 2, 2, std::nullopt, ""},
  };
  for (const auto& c : good) {
    const TMySqlOkPacket ok = DecodeOkPacket(c.Data, c.Protocol41, c.Transactions);
    EXPECT_EQ(ok.AffectedRows, c.AffectedRows) << c.Name;
    EXPECT_EQ(ok.InsertId, c.InsertId) << c.Name;
    EXPECT_EQ(ok.ServerStatus, c.Status) << c.Name;
    EXPECT_EQ(ok.WarningCount, c.Warnings) << c.Name;
    EXPECT_EQ(ok.Info, c.Info) << c.Name;
  }
  const struct {
    const char* Name;
    Packet Data;
  } bad[] = {
      {"without status", {0, 0, 0}},
      {"half a warning count", {0, 0, 0, 2, 0, 1}},
      {"affected rows past the end", {0, 254, 1, 2}},
      {"insert id missing", {0, 1}},
      {"message longer than the packet", {0, 0, 0, 2, 0, 0, 0, 5, 'a'}},
      {"message length past the end", {0, 0, 0, 2, 0, 0, 0, 253, 1}},
      {"not an OK packet", {1, 0, 0, 2, 0, 0, 0}},
      {"NULL in front", {251, 0, 0, 2, 0, 0, 0}},
      {"empty", {}},
  };
  for (const auto& c : bad) ExpectMalformed(c.Name, [&] { DecodeOkPacket(c.Data, true, false); });
}

TEST(EofPacket, WarningsAndStatusWhenSent) {
  const struct {
    Packet Data;
    U16 Warnings, Status;
  } cases[] = {
      {{254}, std::nullopt, std::nullopt},
      {{254, 1}, std::nullopt, std::nullopt},
      {{254, 1, 0}, 1, std::nullopt},
      {{254, 1, 0, 2}, 1, std::nullopt},
      {{254, 1, 0, 0x0A, 0x80}, 1, 0x800A},
  };
  for (const auto& c : cases) {
    const TMySqlEofPacket eof = DecodeEofPacket(c.Data);
    EXPECT_EQ(eof.WarningCount, c.Warnings) << c.Data.size();
    EXPECT_EQ(eof.ServerStatus, c.Status) << c.Data.size();
  }
}

TEST(ResultHeader, KindCountExtraAndFile) {
  const struct {
    const char* Name;
    Packet Data;
    TMySqlReplyKind Kind;
    std::uint64_t Count;
    std::optional<std::uint64_t> Extra;
    AnsiString File;
  } good[] = {
      {"OK packet", {0, 1, 0, 2, 0, 0, 0}, mrOk, 0, std::nullopt, ""},
      {"columns", {3}, mrResultSet, 3, std::nullopt, ""},
      {"columns and extra", {3, 7}, mrResultSet, 3, 7, ""},
      {"extra NULL", {3, 251}, mrResultSet, 3, std::nullopt, ""},
      {"long count", {252, 0, 1}, mrResultSet, 256, std::nullopt, ""},
      {"file request", {251, '/', 't', 0, 'x'}, mrLocalInfile, 0, std::nullopt, "/t"},
      {"file to the end", {251, 'a', 'b'}, mrLocalInfile, 0, std::nullopt, "ab"},
      {"file unnamed", {251}, mrLocalInfile, 0, std::nullopt, ""},
      // Refused by the session: what follows is not looked at.
      {"count beyond the ring", {254, 0, 0, 0, 0, 1, 0, 0, 0, 252}, mrResultSet, 1ull << 32, std::nullopt, ""},
  };
  for (const auto& c : good) {
    const TMySqlResultHeader h = DecodeResultHeader(c.Data);
    EXPECT_EQ(h.Kind, c.Kind) << c.Name;
    EXPECT_EQ(h.FieldCount, c.Count) << c.Name;
    EXPECT_EQ(h.ExtraInfo, c.Extra) << c.Name;
    EXPECT_EQ(h.FileName, c.File) << c.Name;
  }
  const struct {
    const char* Name;
    Packet Data;
  } bad[] = {
      {"empty", {}},
      {"count past the end", {252, 1}},
      {"extra past the end", {3, 252, 1}},
      {"marker 255", {255, 1, 0}},
  };
  for (const auto& c : bad) ExpectMalformed(c.Name, [&] { DecodeResultHeader(c.Data); });
}

}  // namespace
}  // namespace vl
