// Prepared statements against the scripted fake server and as pure
// encodings: the exact execute packets (NULL bitmap, the new-parameters byte
// across type changes and re-prepares, each value encoding), the prepare
// reply parser, and the text form of binary values.
#include <gtest/gtest.h>

#include <cmath>

#include "core/MemCompare.h"
#include "mysql/protocol/FakeMySqlServer.h"
#include "mysql/protocol/MySqlStmtRud.h"
#include "platform/SystemErrors.h"

namespace vl {
namespace {

using test::AppendLE;
using test::Bytes8;
using test::ColumnDef41;
using test::EofPacket;
using test::FakeMySqlServer;
using test::Greeting;
using test::OkPacket;
using test::Packet;

// Joins byte packets end to end, building expected wire images from pieces.
Packet Concat(std::initializer_list<Packet> parts) {
  Packet out;
  for (const Packet& p : parts) test::Append(out, p);
  return out;
}

// Little-endian bytes of v in width bytes; for example Le(7, 4) gives 07 00 00 00.
Packet Le(std::uint64_t v, int width) {
  Packet p;
  AppendLE(p, v, width);
  return p;
}

// IsNull comes from whether the Variant is clear, so both Variant() and Variant::Null() make a
// NULL parameter, as the bitmap test relies on.
TStmtParam P(TDataType type, Variant value, std::int32_t size = 0) {
  TStmtParam p;
  p.DataType = type;
  p.IsNull = value.IsClear();
  p.Value = std::move(value);
  p.Size = size;
  return p;
}

// Parses the text into a DateTime and records a test failure if it does not parse, returning the
// default value then.
DateTime At(const char16_t* text) {
  DateTime d;
  EXPECT_TRUE(TryStrToDateTime(text, d)) << StringToUtf8(text);
  return d;
}

// The parameter block for the given parameters, sent types starting empty.
Packet Block(std::vector<TStmtParam> params, bool unicode = false) {
  Bytes out;
  std::vector<std::uint8_t> sent;
  // sent starts empty on every call, so each block counts as a first execute and carries its
  // types.
  AppendExecuteParams(out, params, static_cast<std::uint32_t>(params.size()), unicode, sent);
  return out;
}

TEST(StmtEncoding, ValuesByCoreType) {
  const struct {
    const char* Name;
    TStmtParam Param;
    Packet Type, Value;
  } cases[] = {
      {"int8", P(dtInt8, std::int32_t(-2)), {1, 0}, {0xFE}},
      {"boolean", P(dtBoolean, true), {1, 0}, {1}},
      {"uint8 as short", P(dtUInt8, std::int32_t(200)), {2, 0}, {200, 0}},
      {"uint16 as long", P(dtUInt16, std::int32_t(65535)), {3, 0}, {0xFF, 0xFF, 0, 0}},
      {"uint32 as longlong", P(dtUInt32, std::int64_t(4000000000)), {8, 0}, Le(4000000000u, 8)},
      {"int64", P(dtInt64, std::int64_t(-1)), {8, 0}, Le(~0ull, 8)},
      {"double", P(dtFloat, 0.5), {5, 0}, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
      {"currency as double", P(dtCurrency, Currency{25000}), {5, 0}, {0, 0, 0, 0, 0, 0, 0x04, 0x40}},
      {"date", P(dtDate, At(u"2021-03-04")), {10, 0}, {4, 0xE5, 0x07, 3, 4}},
      {"time", P(dtTime, At(u"05:06:07.089")), {11, 0}, Concat({{12, 0, 0, 0, 0, 0, 5, 6, 7}, Le(89000, 4)})},
      {"datetime with milliseconds", P(dtDateTime, At(u"2021-03-04 05:06:07.089")), {12, 0},
       Concat({{11, 0xE5, 0x07, 3, 4, 5, 6, 7}, Le(89000, 4)})},
      {"fmtbcd as text", P(dtFMTBCD, String(u"12.5")), {253, 0}, Concat({{4}, Bytes8("12.5")})},
      {"bcd from currency", P(dtBCD, Currency{-125000}), {253, 0}, Concat({{5}, Bytes8("-12.5")})},
      {"string in the code page", P(dtString, String(u"caf\u00e9")), {253, 0}, {4, 'c', 'a', 'f', 0xE9}},
      // A byte value goes out as its own bytes, cut to the declared size.
      {"bytes shorter than declared", P(dtBytes, Bytes{1, 2, 3}, 100), {253, 0}, {3, 1, 2, 3}},
      {"bytes longer than declared", P(dtVarBytes, Bytes{1, 2, 3}, 2), {253, 0}, {2, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // For one parameter the block is the NULL bitmap byte 0, the new-parameters byte 1, the two
    // type bytes, then the value.
    EXPECT_EQ(Block({c.Param}), Concat({{0, 1}, c.Type, c.Value}));
  }
}

// With unicode on, every text type is sent as the UTF-8 bytes of the string, after a one-byte
// length since the text is short.
TEST(StmtEncoding, UnicodeTextGoesStraightToUtf8) {
  // Characters outside the 8-bit code page stay themselves, for every text type.
  const String text = S("Ωmega 😀");
  const Packet utf8 = Bytes8(StringToUtf8(text));
  for (TDataType type : {dtString, dtWideString, dtMemo, dtWideMemo}) {
    EXPECT_EQ(Block({P(type, text)}, true), Concat({{0, 1, 253, 0, std::uint8_t(utf8.size())}, utf8})) << type;
  }
}

// Bits follow parameter indexes, so NULLs at 2 and 8 set bit 2 of the first bitmap byte (0x04) and
// bit 0 of the second (0x01).
TEST(StmtEncoding, NullBitmapOfNineWithThirdAndNinthNull) {
  std::vector<TStmtParam> params;
  for (int i = 0; i < 9; ++i) params.push_back(P(dtInt8, std::int32_t(i)));
  params[2] = P(dtInt8, Variant::Null());
  params[8] = P(dtInt8, Variant());
  const Packet block = Block(params);
  ASSERT_GE(block.size(), 3u);
  EXPECT_EQ(block[0], 0x04);
  EXPECT_EQ(block[1], 0x01);
  EXPECT_EQ(block[2], 1);  // new parameters bound
  // Types of all nine, values of the seven that are not NULL.
  EXPECT_EQ(block.size(), 3u + 18u + 7u);
  // Each value is one byte, in parameter order with indexes 2 and 8 skipped.
  EXPECT_EQ(Packet(block.end() - 7, block.end()), (Packet{0, 1, 3, 4, 5, 6, 7}));
}

TEST(StmtEncoding, FunctionResultIsDescribedButNotSent) {
  // A parameter marked IsResult is left out of the block: with three parameters and count 2, the
  // block holds bitmap 0, flag 1, two TINY type pairs and the values 1 and 2.
  TStmtParam result = P(dtInt32, std::int32_t(0));
  result.IsResult = true;
  std::vector<TStmtParam> params = {result, P(dtInt8, std::int32_t(1)), P(dtInt8, std::int32_t(2))};
  Bytes out;
  std::vector<std::uint8_t> sent;
  AppendExecuteParams(out, params, 2, false, sent);
  EXPECT_EQ(out, (Packet{0, 1, 1, 0, 1, 0, 1, 2}));
  // Counts that do not match send no parameter block at all.
  out.clear();
  // Count 3 includes the result parameter, which the encoder treats as a mismatch and sends
  // nothing.
  AppendExecuteParams(out, params, 3, false, sent);
  EXPECT_TRUE(out.empty());
}

// Types with no MySQL mapping raise EAssertionFailed naming the internal type; dtUInt64 fails once
// a value is encoded even though its type code maps to LONGLONG.
TEST(StmtEncoding, UnsupportedTypesFailAnAssertion) {
  try {
    Block({P(dtUInt64, std::uint64_t(1))});
    ADD_FAILURE() << "dtUInt64 accepted";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"Invalid internal field type $E (14)");
  }
  EXPECT_THROW(ConvertInternalTypeMySQLFormat(dtGuid), EAssertionFailed);
  // A NULL of such a type still needs a type code: its mapping decides.
  EXPECT_EQ(ConvertInternalTypeMySQLFormat(dtUInt64), MYSQL_TYPE_LONGLONG);
}

TEST(StmtEncoding, PrepareReply) {
  // A 12-byte OK reply: status 0, statement id 7 in four bytes, column count 2 and parameter count
  // 3 in two bytes each, a filler byte and a two-byte warning count.
  const TPrepareReply r = ParsePrepareReply(Packet{0, 7, 0, 0, 0, 2, 0, 3, 0, 0, 0, 0});
  EXPECT_EQ(r.StmtId, 7u);
  EXPECT_EQ(r.FieldCount, 2u);
  EXPECT_EQ(r.ParamCount, 3u);
  // Cut to 8 bytes, or starting with a byte other than 0, the reply is refused with
  // EMySqlException.
  EXPECT_THROW(ParsePrepareReply(Packet{0, 7, 0, 0, 0, 2, 0, 3}), EMySqlException);
  EXPECT_THROW(ParsePrepareReply(Packet{1, 7, 0, 0, 0, 2, 0, 3, 0}), EMySqlException);
}

TEST(StmtEncoding, BinaryValuesAsTheServerPrintsThem) {
  // Builds column metadata with only the members these cases set for BinaryValueToText.
  auto field = [](std::uint8_t type, std::uint32_t flags = 0, std::uint32_t scale = 0, std::uint32_t length = 0) {
    TMySqlFieldInfo f;
    f.MyType = type;
    f.Flags = flags;
    f.Scale = scale;
    f.Length = length;
    return f;
  };
  auto text = [](const Packet& p) { return std::string_view(reinterpret_cast<const char*>(p.data()), p.size()); };
  // Scale 31 prints a double in its shortest form, '0.1' or '1e20', while a smaller scale prints
  // exactly that many decimals; ZEROFILL pads to the column length, 42 to ten digits. The negative
  // TIME has sign byte 1, 34 days and 22 hours, so 34 * 24 + 22 = 838 hours; an empty DATETIME
  // prints as all zeros.
  const struct {
    TMySqlFieldInfo Field;
    Packet Value;
    const char* Text;
  } cases[] = {
      {field(MYSQL_TYPE_TINY), {0xFF}, "-1"},
      {field(MYSQL_TYPE_TINY, UNSIGNED_FLAG), {0xFF}, "255"},
      {field(MYSQL_TYPE_LONG, UNSIGNED_FLAG | ZEROFILL_FLAG, 0, 10), Le(42, 4), "0000000042"},
      {field(MYSQL_TYPE_LONGLONG, UNSIGNED_FLAG), Le(~0ull, 8), "18446744073709551615"},
      {field(MYSQL_TYPE_LONGLONG), Le(1ull << 63, 8), "-9223372036854775808"},
      {field(MYSQL_TYPE_YEAR, UNSIGNED_FLAG), Le(0, 2), "0000"},
      {field(MYSQL_TYPE_DOUBLE, 0, 31), Le(0x3FB999999999999Aull, 8), "0.1"},
      {field(MYSQL_TYPE_DOUBLE, 0, 31), Le(0x4415AF1D78B58C40ull, 8), "1e20"},
      {field(MYSQL_TYPE_DOUBLE, 0, 2), Le(0x3FF8000000000000ull, 8), "1.50"},
      // Fixed decimals of a huge value: every digit, none cut (found by the fuzz target).
      {field(MYSQL_TYPE_DOUBLE, 0, 1), Le(0x4415AF1D78B58C40ull, 8), "100000000000000000000.0"},
      {field(MYSQL_TYPE_DATETIME, 0, 6), Concat({{0xE5, 0x07, 3, 4, 5, 6, 7}, Le(89000, 4)}),
       "2021-03-04 05:06:07.089000"},
      {field(MYSQL_TYPE_DATETIME), {}, "0000-00-00 00:00:00"},
      {field(MYSQL_TYPE_DATE), {0xE5, 0x07, 3, 4}, "2021-03-04"},
      {field(MYSQL_TYPE_TIME), {1, 34, 0, 0, 0, 22, 59, 59}, "-838:59:59"},
      {field(MYSQL_TYPE_TIME, 0, 3), Concat({{0, 0, 0, 0, 0, 1, 2, 3}, Le(456000, 4)}), "01:02:03.456"},
      {field(MYSQL_TYPE_NEWDECIMAL), Bytes8("-1.50"), "-1.50"},
  };
  for (const auto& c : cases) EXPECT_EQ(BinaryValueToText(c.Field, text(c.Value)), c.Text) << c.Text;
  // The largest double has 309 integer digits; with scale 30 the point and 30 decimals add 31
  // characters.
  EXPECT_EQ(BinaryValueToText(field(MYSQL_TYPE_DOUBLE, 0, 30), text(Le(0x7FEFFFFFFFFFFFFFull, 8))).size(), 309u + 31u);
  // Values too short for their type, two bytes for a LONG or three for a TIME, are refused.
  EXPECT_THROW(BinaryValueToText(field(MYSQL_TYPE_LONG), "ab"), EMySqlException);
  EXPECT_THROW(BinaryValueToText(field(MYSQL_TYPE_TIME), "abc"), EMySqlException);
}

// --- On the wire

constexpr std::uint32_t kStmtId = 5;

// Scripts the login: greeting with sequence 0, read the client's reply, answer OK with sequence 2;
// each call returns the server so steps chain.
FakeMySqlServer& Handshake(FakeMySqlServer& server) {
  return server.Send(0, Greeting()).Receive().Send(2, OkPacket());
}

// The reply to a prepare of a statement with `params` parameters and no columns.
FakeMySqlServer& PrepareReply(FakeMySqlServer& server, std::uint32_t id, std::uint8_t params) {
  // Header with status 0, the id, zero columns, the parameter count, a filler byte and zero
  // warnings; then one definition per parameter and an EOF, sequence numbers counting up from 1.
  server.Send(1, Concat({{0}, Le(id, 4), Le(0, 2), Le(params, 2), {0}, Le(0, 2)}));
  std::uint8_t seq = 2;
  for (std::uint8_t i = 0; i < params; ++i) server.Send(seq++, ColumnDef41("?"));
  return server.Send(seq, EofPacket());
}

// Execute command byte, statement id, flags 0 and an iteration count of 1; the parameter block
// follows in each expected packet.
Packet ExecuteHeader(std::uint32_t id) { return Concat({{scExecute}, Le(id, 4), {0}, Le(1, 4)}); }

// The script must match the client's packets one for one: login, prepare, three executes, a
// re-prepare sent as a close and then a prepare, one execute, then the close when the statement
// leaves its scope and the quit from Close.
TEST(StmtFake, NewParametersFlagAcrossTypeChangeAndRePrepare) {
  FakeMySqlServer server;
  Handshake(server).Receive();  // prepare
  PrepareReply(server, kStmtId, 1);
  // An OK packet answers each execute, since the statement has no columns.
  for (int i = 0; i < 3; ++i) server.Receive().Send(1, OkPacket());  // three executes
  server.Receive().Receive();  // close of the old statement, the new prepare
  PrepareReply(server, kStmtId + 1, 1);
  server.Receive().Send(1, OkPacket()).Receive(2).Start();  // execute, close, quit
  TMySqlSession session;
  session.Connect(u"127.0.0.1", u"user", u"pw", u"db", server.Port(), u"", 0);
  {
    TMySqlStmt stmt(&session);
    const std::string sql = "SELECT ?";
    stmt.Prepare(sql.data(), int(sql.size()));
    EXPECT_EQ(stmt.ParamCount(), 1u);
    EXPECT_EQ(stmt.State(), psPrepare);
    const TStmtParam asInt[] = {P(dtInt32, std::int32_t(7))};
    const TStmtParam asText[] = {P(dtString, String(u"x"))};
    stmt.Execute(asInt, false);
    stmt.Execute(asInt, false);
    stmt.Execute(asText, false);
    stmt.Prepare(sql.data(), int(sql.size()));
    stmt.Execute(asText, false);
  }
  session.Close();
  server.Join();
  ASSERT_EQ(server.Failure(), "");
  const auto& got = server.Received();
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[1].Payload, Concat({{scPrepare}, Bytes8("SELECT ?")}));
  // First execute: flag 1, type 3 with second byte 0, then 7 as four bytes.
  EXPECT_EQ(got[2].Payload, Concat({ExecuteHeader(kStmtId), {0, 1, 3, 0}, Le(7, 4)}));
  // Same types as last time, so the flag is 0 and no type bytes are sent.
  EXPECT_EQ(got[3].Payload, Concat({ExecuteHeader(kStmtId), {0, 0}, Le(7, 4)}));
  // The type changed to a string, so the flag is 1 again and type 253 goes out with the value.
  EXPECT_EQ(got[4].Payload, Concat({ExecuteHeader(kStmtId), {0, 1, 253, 0, 1, 'x'}}));
  // Prepared again: the old statement is closed first, and the types go out again.
  EXPECT_EQ(got[5].Payload, Concat({{scCloseStmt}, Le(kStmtId, 4)}));
  EXPECT_EQ(got[6].Payload, Concat({{scPrepare}, Bytes8("SELECT ?")}));
  // The new statement id is used, and since the sent types were reset the flag is 1 even though
  // the type matches the previous execute.
  EXPECT_EQ(got[7].Payload, Concat({ExecuteHeader(kStmtId + 1), {0, 1, 253, 0, 1, 'x'}}));
  EXPECT_EQ(got[8].Payload, Concat({{scCloseStmt}, Le(kStmtId + 1, 4)}));
  EXPECT_EQ(got[9].Payload, Packet{scQuit});
}

// Prepare reply with two columns, then the execute reply as a result set: column count 2,
// definitions, EOF, two binary rows and a final EOF.
TEST(StmtFake, BinaryRowsWithNullAfterAValue) {
  FakeMySqlServer server;
  Handshake(server).Receive();
  server.Send(1, Concat({{0}, Le(kStmtId, 4), Le(2, 2), Le(0, 2), {0}, Le(0, 2)}));
  server.Send(2, ColumnDef41("n", MYSQL_TYPE_LONG)).Send(3, ColumnDef41("s")).Send(4, EofPacket());
  server.Receive().Send(1, Packet{2}).Send(2, ColumnDef41("n", MYSQL_TYPE_LONG)).Send(3, ColumnDef41("s"));
  server.Send(4, EofPacket());
  // Binary row: header 0, one null-bitmap byte 0, then n as four bytes and s as a length-prefixed
  // string.
  server.Send(5, Concat({{0, 0}, Le(42, 4), {2, 'h', 'i'}}));
  server.Send(6, Concat({{0, 0x08}, Le(43, 4)}));  // s is NULL: bit 1 + 2
  server.Send(7, EofPacket()).Receive(2).Start();
  TMySqlSession session;
  session.Connect(u"127.0.0.1", u"user", u"pw", u"db", server.Port(), u"", 0);
  {
    TMySqlStmt stmt(&session);
    stmt.Prepare("SELECT n, s FROM t", 18);
    // A fresh unprepared statement on the same session refuses BindResult.
    EXPECT_THROW(TMySqlStmt(&session).BindResult(), EMySqlException);  // not prepared: 2029
    stmt.Execute({}, false);
    // After Execute the rows are left on the connection for Fetch to read one at a time.
    EXPECT_EQ(session.status, msUseResult);
    stmt.BindResult();
    TMySqlBinds& binds = stmt.Result()->Binds();
    // Fetch returns 0 for each row and MYSQL_NO_DATA after the EOF, when the session goes back to
    // msReady.
    ASSERT_EQ(stmt.Fetch(binds), 0);
    // The binds hold binary bytes; BinaryValueToText turns the four-byte integer into its text.
    EXPECT_EQ(BinaryValueToText(stmt.Result()->Fields()[0], binds.Value(0)), "42");
    EXPECT_EQ(binds.Value(1), "hi");
    ASSERT_EQ(stmt.Fetch(binds), 0);
    EXPECT_EQ(BinaryValueToText(stmt.Result()->Fields()[0], binds.Value(0)), "43");
    EXPECT_TRUE(binds.IsNull(1));
    EXPECT_EQ(stmt.Fetch(binds), MYSQL_NO_DATA);
    EXPECT_EQ(session.status, msReady);
  }
  session.Close();
  server.Join();
  ASSERT_EQ(server.Failure(), "");
}

// A prepare reply this client cannot read leaves definitions of unknown
// number behind: the connection is given up, and says so.
TEST(StmtFake, UnreadablePrepareReplyGivesUpTheConnection) {
  FakeMySqlServer server;
  // A four-byte prepare reply where twelve are expected, followed by a definition the client
  // cannot account for.
  Handshake(server).Receive().Send(1, Packet{0, 1, 0, 0}).Send(2, ColumnDef41("?")).Start();
  TMySqlSession session;
  session.Connect(u"127.0.0.1", u"user", u"pw", u"db", server.Port(), u"", 0);
  TMySqlStmt stmt(&session);
  try {
    stmt.Prepare("SELECT ?", 8);
    ADD_FAILURE() << "short reply accepted";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET);
  }
  // The session is closed, so the stray definition is never read as the reply to a later command.
  EXPECT_TRUE(session.IsClosed());
  try {
    stmt.Prepare("SELECT ?", 8);
    ADD_FAILURE() << "prepared on a connection given up";
  } catch (const EMySqlException& e) {
    // Once closed, the session fails at once with CR_SERVER_GONE_ERROR.
    EXPECT_EQ(e.ErrorCode(), CR_SERVER_GONE_ERROR);
  }
  server.Join();
}

// A statement on a session that never connected: BindResult is refused with CR_NO_PREPARE_STMT.
TEST(StmtFake, BindResultErrors) {
  TMySqlSession session;
  TMySqlStmt stmt(&session);
  try {
    stmt.BindResult();
    ADD_FAILURE();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_NO_PREPARE_STMT);
    EXPECT_EQ(e.Message(), u"Statement not prepared");
  }
}

}  // namespace
}  // namespace vl
