// The pure decoders of rows, column definitions, greetings and statement
// texts (LOCAL INFILE names), on hand-made bytes.
#include <gtest/gtest.h>

#include "mysql/protocol/FakeMySqlServer.h"
#include "mysql/protocol/MySqlResultSetRud.h"
#include "mysql/protocol/MySqlSessionRud.h"
#include "platform/Exception.h"

namespace vl {
namespace {

using test::Packet;

TEST(TextRow, ValuesNullsAndEmptyValues) {
  const Packet row{3, 'a', 'b', 'c', 251, 0};
  TMySqlBinds binds(3);
  FetchFields(row, binds);
  EXPECT_FALSE(binds.Items[0].IsNull);
  EXPECT_EQ(binds.Items[0].Offset, 1u);
  EXPECT_EQ(binds.Items[0].Length, 3u);
  EXPECT_EQ(binds.Value(0), "abc");
  EXPECT_TRUE(binds.Items[1].IsNull);
  EXPECT_EQ(binds.Items[1].Offset, 0u);
  EXPECT_FALSE(binds.Items[2].IsNull);
  EXPECT_EQ(binds.Items[2].Offset, 6u);
  EXPECT_EQ(binds.Items[2].Length, 0u);
}

TEST(TextRow, LongPrefixes) {
  Packet row{252, 0x2C, 0x01};  // 300 bytes
  row.insert(row.end(), 300, 'x');
  test::Append(row, Packet{253, 2, 0, 0, 'y', 'z'});
  test::Append(row, Packet{254, 1, 0, 0, 0, 0, 0, 0, 0, 'w'});
  TMySqlBinds binds(3);
  FetchFields(row, binds);
  EXPECT_EQ(binds.Items[0].Offset, 3u);
  EXPECT_EQ(binds.Items[0].Length, 300u);
  EXPECT_EQ(binds.Value(1), "yz");
  EXPECT_EQ(binds.Value(2), "w");
}

TEST(TextRow, ValuesPastTheRowAreRefused) {
  const Packet cases[] = {
      {4, 'a', 'b', 'c'},                    // one byte short
      {252, 1},                              // prefix cut off
      {254, 0, 0, 0, 0, 1, 0, 0, 0},         // 4 GiB announced
      {254, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},  // the low 32 bits alone would not show it
      {},                                    // no column at all
  };
  for (const Packet& row : cases) {
    TMySqlBinds binds(1);
    try {
      FetchFields(row, binds);
      ADD_FAILURE() << "accepted a row of " << row.size() << " bytes";
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET);
    }
  }
  TMySqlBinds binds(1);
  EXPECT_THROW(FetchFields(Packet{255}, binds), EMySqlException);
}

TEST(EofPacket, AtMostEightBytesStartingWith254) {
  EXPECT_TRUE(IsEofPacket(Packet{254, 0, 0, 2, 0}));
  EXPECT_TRUE(IsEofPacket(Packet{254}));
  EXPECT_FALSE(IsEofPacket(Packet(9, 254)));
  EXPECT_FALSE(IsEofPacket(Packet{0, 0, 0}));
  EXPECT_FALSE(IsEofPacket(Packet{}));
}

TEST(FieldInfo, FixedBlockOf41Definition) {
  const struct {
    std::uint8_t LengthBytes[4];
    std::uint32_t Length;
  } cases[] = {{{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu}, {{0x00, 0x00, 0x00, 0x01}, 16777216u}};
  for (const auto& c : cases) {
    Packet def = test::ColumnDef41("n", MYSQL_TYPE_NEWDECIMAL, 0, NOT_NULL_FLAG | UNSIGNED_FLAG, 4);
    std::copy(std::begin(c.LengthBytes), std::end(c.LengthBytes), def.end() - 10);
    const TMySqlFieldInfo f = DecodeFieldInfo(def, true, true);
    EXPECT_EQ(f.Length, c.Length);
    EXPECT_EQ(f.Name, "n");
    EXPECT_EQ(f.OrgName, "n");
    EXPECT_EQ(f.Table, "t");
    EXPECT_EQ(f.OrgTable, "t_org");
    EXPECT_EQ(f.Database, "db");
    EXPECT_EQ(f.CharsetNr, 8u);
    EXPECT_EQ(f.MyType, MYSQL_TYPE_NEWDECIMAL);
    EXPECT_EQ(f.Flags, NOT_NULL_FLAG | UNSIGNED_FLAG);  // NEWDECIMAL is not numeric by the old rule
    EXPECT_EQ(f.Scale, 4u);
  }
}

TEST(FieldInfo, NumericTypes) {
  const struct {
    std::uint8_t Type;
    std::uint32_t Length;
    bool Numeric;
  } cases[] = {
      {MYSQL_TYPE_TIMESTAMP, 19, false}, {MYSQL_TYPE_TIMESTAMP, 14, true}, {MYSQL_TYPE_TIMESTAMP, 8, true},
      {MYSQL_TYPE_DECIMAL, 10, true},    {MYSQL_TYPE_INT24, 8, true},      {MYSQL_TYPE_YEAR, 4, true},
      {MYSQL_TYPE_DATE, 10, false},      {MYSQL_TYPE_BIT, 1, false},       {MYSQL_TYPE_NEWDECIMAL, 10, false},
      {MYSQL_TYPE_NULL, 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNumField(c.Type, c.Length), c.Numeric) << int(c.Type) << "/" << c.Length;
}

TEST(BinaryRow, NullBitmapStartsAtBitTwo) {
  // 9 columns: a 2-byte bitmap, values from byte 3. NULL: columns 1 and 7.
  std::vector<TMySqlFieldInfo> fields(9);
  const std::uint8_t types[] = {MYSQL_TYPE_TINY, MYSQL_TYPE_LONG,   MYSQL_TYPE_SHORT,
                                MYSQL_TYPE_LONGLONG, MYSQL_TYPE_VAR_STRING, MYSQL_TYPE_DOUBLE,
                                MYSQL_TYPE_FLOAT, MYSQL_TYPE_YEAR, MYSQL_TYPE_BLOB};
  for (int i = 0; i < 9; ++i) fields[i].MyType = types[i];
  Packet row{0, 1 << 3, 1 << 1};
  test::Append(row, Packet{7});                          // TINY
  test::Append(row, Packet{1, 0});                       // SHORT
  test::Append(row, Packet(8, 2));                       // LONGLONG
  test::Append(row, Packet{2, 'h', 'i'});                // VAR_STRING
  test::Append(row, Packet(8, 3));                       // DOUBLE
  test::Append(row, Packet(4, 4));                       // FLOAT
  test::Append(row, Packet{251});                        // BLOB sent as NULL
  TMySqlBinds binds(9);
  FetchPreparedFields(row, fields, binds);
  const struct {
    bool IsNull;
    std::uint32_t Offset, Length;
  } expected[] = {{false, 3, 1},  {true, 0, 0},  {false, 4, 2}, {false, 6, 8}, {false, 15, 2},
                  {false, 17, 8}, {false, 25, 4}, {true, 0, 0}, {true, 0, 0}};
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(binds.Items[i].IsNull, expected[i].IsNull);
    EXPECT_EQ(binds.Items[i].Offset, expected[i].Offset);
    EXPECT_EQ(binds.Items[i].Length, expected[i].Length);
  }
  row.resize(10);  // cut inside the LONGLONG
  EXPECT_THROW(FetchPreparedFields(row, fields, binds), EMySqlException);
}

TEST(Greeting, ScrambleTailNeedsAllTwelveBytes) {
  const Packet full = test::Greeting();
  const TMySqlGreeting g = ParseGreeting(full);
  EXPECT_TRUE(g.FullScramble);
  EXPECT_EQ(Packet(g.Scramble.begin(), g.Scramble.end()), test::FakeScramble());
  EXPECT_EQ(g.Language, 8);
  EXPECT_EQ(g.Status, 2);
  // Without the terminating zero the tail is still whole; one byte less is not.
  Packet cut = full;
  cut.pop_back();
  EXPECT_TRUE(ParseGreeting(cut).FullScramble);
  cut.pop_back();
  EXPECT_FALSE(ParseGreeting(cut).FullScramble);
  // A version text without its terminating zero runs to the end of the packet.
  EXPECT_THROW(ParseGreeting(Packet{10, '5', '.', '0'}), EMySqlException);
}

TEST(ClientFlags, NegotiatedBitsFollowTheServer) {
  EXPECT_EQ(ComputeClientFlags(0, CLIENT_COMPRESS, 0xA28D, MYSQL_PROTOCOL_TCP), 0x3A28Du);
  EXPECT_EQ(ComputeClientFlags(0, CLIENT_COMPRESS, 0xA28D | CLIENT_COMPRESS, MYSQL_PROTOCOL_TCP),
            0x3A28Du | CLIENT_COMPRESS);
  EXPECT_EQ(ComputeClientFlags(CLIENT_FOUND_ROWS, 0, 0, MYSQL_PROTOCOL_DEFAULT),
            (0x3A28Du | CLIENT_FOUND_ROWS) & ~CLIENT_PROTOCOL_41);
  // Encryption asked for and not offered: no silent fall-back to clear text.
  EXPECT_THROW(ComputeClientFlags(0, 0, 0xA28D, MYSQL_PROTOCOL_SSL), EMySqlException);
  // Whatever the route: enabled SSL options or the flag asked for by the caller.
  for (MYSQL_PROTOCOL_TYPE route : {MYSQL_PROTOCOL_DEFAULT, MYSQL_PROTOCOL_TCP, MYSQL_PROTOCOL_PIPE}) {
    try {
      ComputeClientFlags(0, 0, 0xA28D, route, true);
      ADD_FAILURE() << "clear text although TLS was asked for, route " << route;
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_SSL_CONNECTION_ERROR);
    }
    EXPECT_THROW(ComputeClientFlags(CLIENT_SSL, 0, 0xA28D, route), EMySqlException);
  }
  EXPECT_EQ(ComputeClientFlags(0, 0, 0xA28D | CLIENT_SSL, MYSQL_PROTOCOL_TCP, true) & CLIENT_SSL, CLIENT_SSL);
}

TEST(LocalInfile, NamesTheServerMayAskFor) {
  const struct {
    const char* Sql;
    std::vector<AnsiString> Names;
  } cases[] = {
      {"LOAD DATA LOCAL INFILE '/tmp/a.txt' INTO TABLE t", {"/tmp/a.txt"}},
      {"load data concurrent local infile \"x\" into table t", {"x"}},
      {"LOAD DATA LOCAL INFILE 'it''s\\\\a\\tb' INTO TABLE t", {"it's\\a\tb"}},
      {"LOAD DATA INFILE '/srv/x' INTO TABLE t", {}},
      {"SELECT 'LOAD DATA LOCAL INFILE ''/etc/passwd'''", {}},
      {"-- LOAD DATA LOCAL INFILE '/a'\nSELECT 1", {}},
      {"# LOAD DATA LOCAL INFILE '/a'\nSELECT 1", {}},
      {"LOAD DATA LOCAL INFILE '/a' INTO TABLE t; LOAD DATA LOCAL INFILE '/b' INTO TABLE u", {"/a", "/b"}},
      {"LOAD /* c */ DATA LOCAL INFILE '/c' INTO TABLE t", {"/c"}},
      {"LOAD DATA LOCAL INFILE", {}},
      {"SELECT 'Ii' FROM i; LOAD DATA LOCAL InFiLe '/m' INTO TABLE t", {"/m"}},  // candidates of both cases
      {"SELECT 1 FROM infil", {}},  // the word cut by the end of the text
  };
  for (const auto& c : cases) EXPECT_EQ(LocalInfileNames(c.Sql), c.Names) << c.Sql;
}

TEST(LocalInfile, NamesFollowTheSessionsBackslashMode) {
  // Under NO_BACKSLASH_ESCAPES the server reads 'a\' as a whole literal and
  // the rest as a comment: an ordinary SELECT that names no file.
  const std::string_view crafted = "SELECT 'a\\' /* ' LOAD DATA LOCAL INFILE '/etc/passwd' -- */";
  EXPECT_EQ(LocalInfileNames(crafted, false), std::vector<AnsiString>{});
  EXPECT_EQ(LocalInfileNames(crafted, true), std::vector<AnsiString>{"/etc/passwd"});
  // Backslashes are plain characters of the name in that mode.
  EXPECT_EQ(LocalInfileNames("LOAD DATA LOCAL INFILE 'C:\\tmp\\a.txt' INTO TABLE t", false),
            std::vector<AnsiString>{"C:\\tmp\\a.txt"});
}

TEST(Scramble, Pre41AnswerIsEightPrintableBytes) {
  const Packet message = test::Bytes8("ABCDEFGH");
  const AnsiString a = scramble(message, "secret");
  ASSERT_EQ(a.size(), 8u);
  for (char c : a) EXPECT_GE(static_cast<unsigned char>(c), 32);
  EXPECT_EQ(scramble(message, "sec ret"), a);  // spaces do not count
  EXPECT_NE(scramble(message, "secreT"), a);
}

}  // namespace
}  // namespace vl
