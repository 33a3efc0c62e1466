// TMySQLRecordSet where a real server cannot go: the old TIMESTAMP text
// forms, a TIMESTAMP text of an impossible length, a column that carries far
// more bytes than it announced (scripted fake server); and the value
// decoders of the fetch path on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mysql/protocol/FakeMySqlServer.h"
#include "mysql/protocol/MyCallRud.h"
#include "mysql/provider/MyClassesRud.h"
#include "platform/Calendar.h"
#include "platform/Format.h"

namespace vl::test {
namespace {

// Builds the raw DateTime double that the decoders return: the day number plus the milliseconds of
// the day, computed as ((h*60+mi)*60+s)*1000+ms. For example, 04:05:06 gives ((4*60+5)*60+6)*1000
// = 14,706,000 ms. Returning .Value lets EXPECT_NEAR compare plain doubles.
double Dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return DayAndTimeToDateTime(DateToDayNumber(y, mo, d), ((h * 60 + mi) * 60 + s) * 1000 + ms).Value;
}

TEST(MyValueDecoders, DateTimeTexts) {
  struct TCase {
    const char* Text;
    bool Valid;
    double Value;
  };
  // The cases cover the compact digit forms of several lengths and the two-digit year split, where
  // "69" gives 2069 and "70" gives 1970. They also cover the dashed form, whose fraction is cut to
  // milliseconds (.123456 gives 123 and .5 gives 500), and well-formed texts that decode as
  // invalid: a zero date, February 30, hour 25 and a non-digit.
  const TCase cases[] = {
      {"20010203040506", true, Dt(2001, 2, 3, 4, 5, 6)},
      {"690101", true, Dt(2069, 1, 1)},
      {"700101", true, Dt(1970, 1, 1)},
      {"99", true, Dt(1999, 1, 1)},
      {"0312", true, Dt(2003, 12, 1)},
      {"20240229", true, Dt(2024, 2, 29)},
      {"0102030405", true, Dt(2001, 2, 3, 4, 5)},
      {"2021-05-06 07:08:09", true, Dt(2021, 5, 6, 7, 8, 9)},
      {"2021-05-06 07:08:09.123456", true, Dt(2021, 5, 6, 7, 8, 9, 123)},
      {"2021-05-06 07:08:09.5", true, Dt(2021, 5, 6, 7, 8, 9, 500)},
      {"0000-00-00 00:00:00", false, 0},
      {"20230230", false, 0},
      {"2021-05-06 25:08:09", false, 0},
      {"2021-05-06 07:08:0x", false, 0},
  };
  // Only the return value is checked for invalid cases, so the -1 left in v is never compared
  // there.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    double v = -1;
    EXPECT_EQ(DecodeMyDateTimeText(c.Text, 6, v), c.Valid);
    if (c.Valid) {
      EXPECT_NEAR(v, c.Value, 1e-9);
    }
  }
  // These lengths cannot be parsed at all. They must throw rather than return false, and the
  // message carries the text's byte length: "123" gives 3 and the seven-digit fraction gives 27.
  for (const char* bad : {"1", "123", "20010203040506070", "2021-05-06 07:08:09.1234567"}) {
    double v = 0;
    try {
      DecodeMyDateTimeText(bad, 6, v);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), Format(SInvalidTimestampLength, {std::int64_t(std::strlen(bad))}));
    }
  }
}

// DecodeMyTimeText yields a fraction of a day, so each result is scaled by kMSecsPerDay to compare
// milliseconds. The scale sets how many fraction digits survive: "12:34:56.789" keeps 789 ms at
// scale 3 and none at scale 0. The sign covers the whole value, so "-00:00:01.5" gives -1500.
TEST(MyValueDecoders, TimeTexts) {
  struct TCase {
    const char* Text;
    int Scale;
    double Ms;
  };
  const TCase cases[] = {
      {"00:00:00", 0, 0},
      {"-838:59:59", 0, -(838 * 3600.0 + 59 * 60 + 59) * 1000},
      {"12:34:56.789", 3, (12 * 3600.0 + 34 * 60 + 56) * 1000 + 789},
      {"12:34:56.789", 0, (12 * 3600.0 + 34 * 60 + 56) * 1000},
      {"-00:00:01.5", 1, -1500},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    double v = 0;
    // The third argument is the field name that the error message quotes, as the failure loop
    // below checks with "tm".
    ASSERT_TRUE(DecodeMyTimeText(c.Text, c.Scale, u"t", v));
    EXPECT_NEAR(v * kMSecsPerDay, c.Ms, 1e-3);
  }
  // The rejected forms are an hour count of 1000, a one-digit minute, the wrong separators, a
  // missing hour, a trailing character and the empty string. All of them throw the same message.
  for (const char* bad : {"1000:00:00", "12:3:00", "12-34-56", ":00:00", "12:34:56x", ""}) {
    double v = 0;
    try {
      DecodeMyTimeText(bad, 3, u"tm", v);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Wrong time format at field tm");
    }
  }
}

TEST(MyValueDecoders, BinaryDates) {
  using std::string;
  double v = 0;
  // An empty value must return false rather than throw.
  EXPECT_FALSE(DecodeMyBinaryDate(string(), 12, v));  // zero DATETIME
  ASSERT_TRUE(DecodeMyBinaryDate(string("\xE5\x07\x05\x06", 4), 10, v));
  EXPECT_NEAR(v, Dt(2021, 5, 6), 1e-9);
  ASSERT_TRUE(DecodeMyBinaryDate(string("\xE5\x07\x05\x06\x07\x08\x09\x40\xE2\x01\x00", 11), 12, v));
  EXPECT_NEAR(v, Dt(2021, 5, 6, 7, 8, 9, 123), 1e-9);
  // TIME -838:59:59 = 34 days 22:59:59, negative.
  ASSERT_TRUE(DecodeMyBinaryDate(string("\x01\x22\x00\x00\x00\x16\x3B\x3B", 8), 11, v));
  // The TIME result is a day fraction like in TimeTexts. Here 838*3600+59*60+59 = 3,020,399 s, so
  // -3,020,399,000 ms is expected.
  EXPECT_NEAR(v * kMSecsPerDay, -(838 * 3600.0 + 59 * 60 + 59) * 1000, 1e-3);
  // Lengths 1, 5 and 12 are rejected with SInvalidDatetimeLength naming the length; the 7-byte
  // TIME case below only checks that an exception is thrown.
  for (std::size_t n : {1u, 5u, 12u}) {
    try {
      DecodeMyBinaryDate(string(n, '\x01'), 12, v);
      ADD_FAILURE() << n;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), Format(SInvalidDatetimeLength, {std::int64_t(n)}));
    }
  }
  EXPECT_THROW(DecodeMyBinaryDate(string(7, '\x01'), 11, v), Exception);  // TIME of 7 bytes
}

// The MariaDB text, prefixed with "5.5.5-", must yield 10.11.6, not 5.5.5, and suffixes such as
// "-log" must not disturb the numbers.
TEST(MyValueDecoders, ServerVersions) {
  struct TCase {
    const char16_t* Text;
    int Primary, Minor, Release;
  };
  const TCase cases[] = {{u"5.5.5-10.11.6-MariaDB-0+deb12u1", 10, 11, 6},
                         {u"8.0.36", 8, 0, 36},
                         {u"5.7.3-log", 5, 7, 3},
                         {u"4.0.27", 4, 0, 27}};
  for (const TCase& c : cases) {
    // The outputs start at -1 so that a part the decoder never writes shows up as a mismatch.
    std::int32_t p = -1, m = -1, r = -1;
    DecodeServerVersion(c.Text, p, m, r);
    EXPECT_EQ(p, c.Primary);
    EXPECT_EQ(m, c.Minor);
    EXPECT_EQ(r, c.Release);
  }
}

// ---------------------------------------------------------------- fake server

Packet ColumnCount(std::uint8_t n) { return Packet{n}; }

// Builds the body of a text-protocol row by passing each value through AppendLenStr in column
// order.
Packet TextRow(std::initializer_list<std::string_view> values) {
  Packet p;
  for (std::string_view v : values) AppendLenStr(p, v);
  return p;
}

// Points the connection at the local fake server with only a user name, and turns Unicode on,
// under which the test expects the VARCHAR column as dtWideString.
void Configure(TMySQLConnection& c, int port) {
  c.SetServer(u"127.0.0.1");
  c.SetUsername(u"u");
  c.SetProp(prPort, std::int32_t(port));
  c.SetProp(prUseUnicode, true);
}

TEST(MyRecordSetFake, OldTimestampsAndAnOverlongValue) {
  FakeMySqlServer server;
  // The script is strict and ordered. Each Receive takes one client packet and each Send carries
  // its sequence number: the greeting is 0 and the login reply is 2. Every command after login
  // starts again at 1.
  server.Send(0, Greeting()).Receive().Send(2, OkPacket());
  // ts14: TIMESTAMP(14), ts6: TIMESTAMP(6), v: VARCHAR announcing 12 bytes (4 characters).
  server.Receive()
      .Send(1, ColumnCount(3))
      .Send(2, ColumnDef41("ts14", 7, 14))
      .Send(3, ColumnDef41("ts6", 7, 6))
      .Send(4, ColumnDef41("v", 253, 12))
      .Send(5, EofPacket())
      .Send(6, TextRow({"20010203040506", "690101", std::string(100, 'a')}))
      .Send(7, EofPacket());
  // The second query announces a TIMESTAMP of length 20. Its rows are scripted but never decoded,
  // because Open fails while describing the column.
  server.Receive()
      .Send(1, ColumnCount(1))
      .Send(2, ColumnDef41("ts", 7, 20))
      .Send(3, EofPacket())
      .Send(4, TextRow({"20010203040506070809"}))
      .Send(5, TextRow({"20010203040506070809"}))
      .Send(6, EofPacket());
  server.Receive().Send(1, OkPacket());  // the connection still answers
  // The last Receive takes the quit that the connection sends when it is destroyed at the end of
  // the scope below.
  server.Receive();                      // quit
  server.Start();
  {
    TMySQLConnection c;
    Configure(c, server.Port());
    c.Connect(String());
    TMySQLRecordSet rs;
    rs.SetConnection(&c);
    rs.SetProp(prFetchAll, true);
    rs.SetSQL(u"SELECT ts14, ts6, v FROM t");
    rs.Open();
    ASSERT_EQ(rs.Fields()[2]->DataType(), dtWideString);
    // The 12 announced bytes become 4 characters, and only "aaaa" of the 100 sent bytes is kept.
    EXPECT_EQ(rs.Fields()[2]->FLength, 4);
    std::unique_ptr<std::uint8_t[]> rec(rs.AllocRecBuf());
    rs.SetToBegin();
    rs.GetNextRecord(rec.get());
    Variant v;
    rs.GetFieldAsVariant(rs.Fields()[0], rec.get(), v);
    // The two TIMESTAMP texts decode as in DateTimeTexts: the 14-digit form exactly, and the
    // 6-digit "690101" with its year 69 giving 2069.
    EXPECT_NEAR(v.AsDateTime().Value, Dt(2001, 2, 3, 4, 5, 6), 1e-9);
    rs.GetFieldAsVariant(rs.Fields()[1], rec.get(), v);
    EXPECT_NEAR(v.AsDateTime().Value, Dt(2069, 1, 1), 1e-9);
    rs.GetFieldAsVariant(rs.Fields()[2], rec.get(), v);
    EXPECT_EQ(v.AsString(), u"aaaa");
    rs.Close();

    rs.SetSQL(u"SELECT ts FROM t");
    try {
      rs.Open();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Invalid FIELD_TYPE_TIMESTAMP Field.Length (20)");
    }
    // The error must leave the stream in step: this command has to meet the OK scripted for it.
    c.ExecCommand(u"DO 1");
  }
  // Join waits for the script to finish, and an empty Failure() means every scripted step matched
  // what the client sent.
  server.Join();
  EXPECT_EQ(server.Failure(), "");
}

// MySQL's JSON column (type 245) is text; a code MySQL never sends is an
// internal error naming it, and the connection goes on.
TEST(MyRecordSetFake, JsonColumnAndUnknownType) {
  FakeMySqlServer server;
  server.Send(0, Greeting()).Receive().Send(2, OkPacket());
  // The JSON column arrives with binary and blob flags and the largest length. The test still
  // expects a wide memo whose UTF-8 bytes read back as the expected text.
  server.Receive()
      .Send(1, ColumnCount(1))
      .Send(2, ColumnDef41("j", 245, 4294967295u, BINARY_FLAG | BLOB_FLAG))
      .Send(3, EofPacket())
      .Send(4, TextRow({"{\"a\": \"\xC3\xA9\"}"}))
      .Send(5, EofPacket());
  server.Receive()
      .Send(1, ColumnCount(1))
      .Send(2, ColumnDef41("x", 100))
      .Send(3, EofPacket())
      .Send(4, TextRow({"1"}))
      .Send(5, EofPacket());
  server.Receive().Send(1, OkPacket());
  server.Receive();  // quit
  server.Start();
  {
    TMySQLConnection c;
    Configure(c, server.Port());
    c.Connect(String());
    TMySQLRecordSet rs;
    rs.SetConnection(&c);
    rs.SetProp(prFetchAll, true);
    rs.SetSQL(u"SELECT j FROM t");
    rs.Open();
    EXPECT_EQ(rs.Fields()[0]->DataType(), dtWideMemo);
    std::unique_ptr<std::uint8_t[]> rec(rs.AllocRecBuf());
    rs.SetToBegin();
    rs.GetNextRecord(rec.get());
    Variant v;
    rs.GetFieldAsVariant(rs.Fields()[0], rec.get(), v);
    EXPECT_EQ(v.AsString(), u"{\"a\": \"é\"}");
    rs.Close();
    rs.SetSQL(u"SELECT x FROM t");
    try {
      rs.Open();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      // Only the presence of the type code's message is checked, not the whole message.
      EXPECT_NE(e.Message().find(u"Unknown MySQL datatype (100)"), String::npos) << StringToUtf8(e.Message());
    }
    c.ExecCommand(u"DO 1");
  }
  server.Join();
  EXPECT_EQ(server.Failure(), "");
}

}  // namespace
}  // namespace vl::test
