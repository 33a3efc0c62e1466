// The session against the scripted fake server, for what a real server does
// not show: the exact bytes of every handshake form, pre-4.1 and 4.1.0
// exchanges, foreign protocol versions, truncated and malformed replies, a
// connection dropped mid-result, and the LOCAL INFILE rules.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "mysql/protocol/FakeMySqlServer.h"
#include "mysql/protocol/SessionHelpers.h"
#include "platform/Exception.h"

namespace vl {
namespace {

using test::AppendLE;
using test::AppendLenStr;
using test::AppendZ;
using test::Bytes8;
using test::ColumnDef41;
using test::EofPacket;
using test::FakeMySqlServer;
using test::FakeScramble;
using test::Greeting;
using test::GreetingOptions;
using test::OkPacket;
using test::Packet;

constexpr std::uint16_t kCaps41 = 0xA28D;      // what GreetingOptions announces by default
constexpr std::uint32_t kFlags41 = 0x3A28D;    // CLIENT_CAPABILITIES | CLIENT_CONNECT_WITH_DB

// Appends each part in order, so Concat({a, b}) is a's bytes followed by b's, and an empty list
// gives an empty packet.
Packet Concat(std::initializer_list<Packet> parts) {
  Packet out;
  for (const Packet& p : parts) test::Append(out, p);
  return out;
}

// Writes v through AppendLE as width bytes, so the field width always matches the protocol's,
// whatever the value.
Packet Le(std::uint64_t v, int width) {
  Packet p;
  AppendLE(p, v, width);
  return p;
}

// The digest buffer is sized to 20 bytes beforehand because SHA1 writes exactly 20 bytes into it.
Packet Sha1Of(const Packet& data) {
  Packet digest(20);
  SHA1(data.data(), data.size(), digest.data());
  return digest;
}

// The result has a's length and reads one byte of b for each byte of a, so b must be at least as
// long as a; every caller passes two 20-byte digests.
Packet Xor(const Packet& a, const Packet& b) {
  Packet out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

// The 4.1 response fixed part: flags, max packet, character set, filler.
Packet Fixed41(std::uint32_t flags, std::uint8_t charset = 8) {
  // 4 flag bytes, the 4-byte max packet size 0x40000000, one character set byte and 23 zero bytes
  // make a 32-byte block. The default 8 is the byte the charset table in Handshake41Bytes expects
  // for latin1 and for every name it does not map.
  return Concat({Le(flags, 4), Le(0x40000000, 4), Packet{charset}, Packet(23, 0)});
}

// The 4.1 token is SHA1(password) XOR SHA1(scramble + SHA1(SHA1(password))), always 20 bytes,
// which is why the responses carry a length byte of 20 before it.
Packet Scramble41Expected(const Packet& scramble, std::string_view password) {
  const Packet stage1 = Sha1Of(Bytes8(password));
  return Xor(stage1, Sha1Of(Concat({scramble, Sha1Of(stage1)})));
}

// The pre-4.1 answer is the vl::scramble text ended by a zero byte, where the 4.1 answer is
// length-prefixed instead.
Packet Scramble323(const Packet& scramble, std::string_view password) {
  const AnsiString s = vl::scramble(scramble, password);
  return Concat({Bytes8(s), Packet{0}});
}

void Connect(TMySqlSession& session, const FakeMySqlServer& server, std::uint32_t flags = 0,
             const String& password = u"pw") {
  session.Connect(u"127.0.0.1", u"user", password, u"db", server.Port(), u"", flags);
}

// Script: greeting, the response, OK.
FakeMySqlServer& Handshake(FakeMySqlServer& server, const GreetingOptions& greeting = {}) {
  // Greeting at sequence 0, the client's response as sequence 1, OK at sequence 2; tests chain
  // more Receive and Send steps onto the returned server.
  return server.Send(0, Greeting(greeting)).Receive().Send(2, OkPacket());
}

// The exception body raises; a failure (and an empty result) when none.
template <typename E = EMySqlException>
std::optional<E> Catch(const std::function<void()>& body) {
  // Only E is caught, and the exception is returned by value; any other type propagates out of the
  // test. A body that returns normally records a non-fatal failure, so callers check the optional
  // before using it.
  try {
    body();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "no exception";
  return std::nullopt;
}

TEST(SessionFake, Handshake41Bytes) {
  const struct {
    const char16_t* Charset;
    std::uint8_t Byte;
  } charsets[] = {{u"utf8", 33}, {u"utf8mb4", 45}, {u"UTF8", 8}, {u"latin1", 8}, {u"cp1251", 8}};
  for (const auto& c : charsets) {
    FakeMySqlServer server;
    // The extra Receive takes the quit packet sent by Close, which arrives with sequence 0 because
    // each command restarts the sequence.
    Handshake(server).Receive().Start();
    TMySqlSession session;
    session.charset = c.Charset;
    // Only utf8 (33) and utf8mb4 (45) get bytes of their own; the comparison is exact, so "UTF8"
    // falls back to latin1 like latin1 and cp1251.
    EXPECT_EQ(session.HandshakeCharset(), c.Byte == 33 ? u"utf8" : c.Byte == 45 ? u"utf8mb4" : u"latin1");
    Connect(session, server, CLIENT_COMPRESS);  // the server lacks compression: plain framing
    EXPECT_EQ(session.serverVersion, u"5.0.99-fake");
    EXPECT_EQ(session.threadId, 77u);
    EXPECT_EQ(session.serverCapabilities, kCaps41);
    // The requested CLIENT_COMPRESS is dropped from the flags because the greeting's capabilities
    // do not offer it.
    EXPECT_EQ(session.clientFlag(), kFlags41);
    EXPECT_FALSE(session.net->Compress());
    session.Close();
    server.Join();
    ASSERT_EQ(server.Failure(), "");
    ASSERT_EQ(server.Received().size(), 2u);
    // Layout: fixed block, user name, its zero terminator, the token length 20, the 20-byte token,
    // the database name and its terminator.
    const Packet expected = Concat({Fixed41(kFlags41, c.Byte), Bytes8("user"), Packet{0, 20},
                                    Scramble41Expected(FakeScramble(), "pw"), Bytes8("db"), Packet{0}});
    EXPECT_EQ(server.Received()[0].Seq, 1);
    EXPECT_EQ(server.Received()[0].Payload, expected);
    EXPECT_EQ(server.Received()[1].Seq, 0);
    EXPECT_EQ(server.Received()[1].Payload, Packet{scQuit});
  }
}

TEST(SessionFake, EmptyPasswordIsOneZeroByte) {
  FakeMySqlServer server;
  Handshake(server).Start();
  TMySqlSession session;
  Connect(session, server, 0, u"");
  server.Join();
  ASSERT_EQ(server.Received().size(), 1u);
  // With an empty password the length byte after the user's terminator is 0 and no token bytes
  // follow.
  EXPECT_EQ(server.Received()[0].Payload, Concat({Fixed41(kFlags41), Bytes8("user"), Packet{0, 0}, Bytes8("db"),
                                                  Packet{0}}));
}

TEST(SessionFake, ShortGreetingSendsXsThenPre41ScrambleOnRequest) {
  GreetingOptions g;
  g.Tail = false;
  FakeMySqlServer server;
  // A lone 254 at sequence 2 asks for the old-style answer, which the client sends as sequence 3;
  // the OK then comes at 4.
  server.Send(0, Greeting(g)).Receive().Send(2, Packet{254}).Receive().Send(4, OkPacket()).Start();
  TMySqlSession session;
  Connect(session, server);
  server.Join();
  ASSERT_EQ(server.Received().size(), 2u);
  EXPECT_EQ(server.Received()[0].Payload,
            Concat({Fixed41(kFlags41), Bytes8("user"), Packet{0}, Bytes8("xxxxxxxx"), Packet{0}, Bytes8("db"), Packet{0}}));
  EXPECT_EQ(server.Received()[1].Seq, 3);
  const Packet scramble = FakeScramble();
  const Packet first8(scramble.begin(), scramble.begin() + 8);
  // The pre-4.1 answer uses only the first 8 scramble bytes, the part carried before the tail.
  EXPECT_EQ(server.Received()[1].Payload, Scramble323(first8, "pw"));
}

TEST(SessionFake, Pre41ServerGetsTheOldResponseAndResults) {
  GreetingOptions g;
  // Without CLIENT_PROTOCOL_41 in the greeting the client speaks the old protocol for both login
  // and results.
  g.Capabilities = CLIENT_LONG_PASSWORD | CLIENT_LONG_FLAG | CLIENT_CONNECT_WITH_DB;
  FakeMySqlServer server;
  Packet def;  // pre-4.1 definition: table, name, length(3), type(1), flags(2)+decimals(1)
  AppendLenStr(def, "tbl");
  AppendLenStr(def, "col");
  // Each field is length-prefixed: 3 then the 3-byte length 11, 1 then the type byte, 3 then flags
  // 0x21 0x00 and decimals 0.
  test::Append(def, Packet{3, 11, 0, 0, 1, MYSQL_TYPE_LONG, 3, 0x21, 0x00, 0});
  server.Send(0, Greeting(g)).Receive().Send(2, Packet{0, 0, 0});
  server.Receive().Send(1, Packet{0, 5, 0, 2, 'h', 'i'});  // OK without status: affected 5, info "hi"
  // Reply sequence restarts at 1 per command: column count 1, the definition, EOF, the row "42"
  // with its length byte, EOF.
  server.Receive().Send(1, Packet{1}).Send(2, def).Send(3, Packet{254}).Send(4, Packet{2, '4', '2'}).Send(5, Packet{254});
  server.Start();
  TMySqlSession session;
  Connect(session, server);
  EXPECT_FALSE(session.protocol41());
  std::vector<test::Result> ok = test::RunAll(session, "UPDATE t SET a = 1");
  EXPECT_EQ(ok.at(0).AffectedRows, 5);
  EXPECT_EQ(session.info, u"hi");
  std::vector<test::Result> rows = test::RunAll(session, "SELECT col FROM tbl");
  server.Join();
  const Packet scramble = FakeScramble();
  const Packet first8(scramble.begin(), scramble.begin() + 8);
  EXPECT_EQ(server.Received().at(0).Payload,
            Concat({Le(kFlags41 & ~CLIENT_PROTOCOL_41 & 0xFFFF, 2), Packet{0, 0, 0}, Bytes8("user"), Packet{0},
                    Scramble323(first8, "pw"), Bytes8("db"), Packet{0}}));
  const TMySqlFieldInfo& f = rows.at(0).Fields.at(0);
  EXPECT_EQ(f.Name, "col");
  EXPECT_EQ(f.Table, "tbl");
  // An old definition carries one table name, so both table fields get it.
  EXPECT_EQ(f.OrgTable, "tbl");
  EXPECT_EQ(f.Length, 11u);
  EXPECT_EQ(f.MyType, MYSQL_TYPE_LONG);
  // NUM_FLAG is added on top of the flags sent because the column type is numeric.
  EXPECT_EQ(f.Flags, 0x21u | NUM_FLAG);
  EXPECT_EQ(f.Scale, 0u);
  EXPECT_EQ(rows.at(0).Data, (test::Rows{{"42"}}));
}

TEST(SessionFake, Transitional410Challenge) {
  Packet salt{'*', 1, 2, 3};
  Packet newScramble;
  for (int i = 0; i < 20; ++i) newScramble.push_back(std::uint8_t(0x30 + i));
  // '*': the 20 bytes become the scramble and the pre-4.1 answer follows.
  {
    FakeMySqlServer server;
    // A reply of '*' plus three salt bytes then 20 bytes switches the scramble to those 20 bytes;
    // the answer is the old one over their first 8, sent as sequence 3.
    server.Send(0, Greeting()).Receive().Send(2, Concat({salt, newScramble})).Receive().Send(4, OkPacket()).Start();
    TMySqlSession session;
    Connect(session, server);
    server.Join();
    ASSERT_EQ(server.Received().size(), 2u);
    EXPECT_EQ(server.Received()[1].Seq, 3);
    EXPECT_EQ(server.Received()[1].Payload, Scramble323(Packet(newScramble.begin(), newScramble.begin() + 8), "pw"));
  }
  // Any other first byte: the 4.1.0 answer, 20 bytes without terminator.
  {
    salt[0] = 0x11;
    FakeMySqlServer server;
    server.Send(0, Greeting()).Receive().Send(2, Concat({salt, newScramble})).Receive().Send(4, OkPacket()).Start();
    TMySqlSession session;
    Connect(session, server, 0, u"p w\t");
    server.Join();
    ASSERT_EQ(server.Received().size(), 2u);
    const Packet stage1 = Sha1Of(Bytes8("pw"));  // spaces and tabs do not count
    const Packet key = Sha1Of(Concat({salt, stage1}));
    // The 4.1.0 answer is the 20-byte scramble XOR SHA1(salt + SHA1(password)) XOR SHA1(password),
    // sent without a terminator.
    EXPECT_EQ(server.Received()[1].Payload, Xor(Xor(newScramble, key), stage1));
  }
}

TEST(SessionFake, SslRequestIsTheFixedPartAloneThenTheFullResponse) {
  GreetingOptions g;
  g.Capabilities = kCaps41 | CLIENT_SSL;
  FakeMySqlServer server;
  // Receive(2) takes two packets in turn, so the OK comes at sequence 3, after both.
  server.Send(0, Greeting(g)).Receive(2).Send(3, OkPacket()).Start();
  TMySqlSession session;
  Connect(session, server, CLIENT_SSL);
  server.Join();
  ASSERT_EQ(server.Received().size(), 2u);
  const std::uint32_t flags = kFlags41 | CLIENT_SSL;
  EXPECT_EQ(server.Received()[0].Seq, 1);
  // The SSL request is the 32-byte fixed block alone at sequence 1, and the full response repeats
  // it at sequence 2.
  EXPECT_EQ(server.Received()[0].Payload, Fixed41(flags));
  EXPECT_EQ(server.Received()[1].Seq, 2);
  EXPECT_EQ(server.Received()[1].Payload, Concat({Fixed41(flags), Bytes8("user"), Packet{0, 20},
                                                  Scramble41Expected(FakeScramble(), "pw"), Bytes8("db"), Packet{0}}));
}

TEST(SessionFake, BadGreetingsFailTheConnect) {
  GreetingOptions v9;
  v9.Protocol = 9;
  const struct {
    const char* Name;
    Packet Greeting;
    std::int32_t Code;
    std::u16string Message;
  } cases[] = {
      {"protocol 9", Greeting(v9), 2007, u"Protocol mismatch. Server Version = 9 Client Version = 10"},
      {"no thread id", Packet{10, '5', 0, 1, 2}, 2012, u"Error in server handshake"},
      {"unterminated version", Packet{10, '5', '.', '0'}, 2012, u"Error in server handshake"},
      {"error packet", test::ErrorPacket(1040, "Too many connections"), 1040, u"Too many connections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeMySqlServer server;
    // The server only waits after its greeting, so an empty Received list shows the client sent
    // nothing before giving up.
    server.Send(0, c.Greeting).Receive().Start();
    TMySqlSession session;
    const auto e = Catch([&] { Connect(session, server); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ErrorCode(), c.Code);
    EXPECT_EQ(e->Message(), c.Message);
    server.Join();
    EXPECT_TRUE(server.Received().empty());  // nothing was sent; the connection was closed
  }
}

// Replies to "SELECT 1" that are cut short or malformed.
TEST(SessionFake, MalformedRepliesRaiseClearErrors) {
  Packet shortDef = ColumnDef41("a");
  // Cutting the last 4 bytes leaves the fixed block short of what it announces; the next line also
  // changes the announced length to 8.
  shortDef.resize(shortDef.size() - 4);
  shortDef[shortDef.size() - 9] = 8;  // fixed block announced as 8 bytes
  const struct {
    const char* Name;
    std::vector<Packet> Reply;  // payloads, sequence numbers from 1
    bool Drop;
    std::int32_t Code;
  } cases[] = {
      {"OK packet without status", {Packet{0, 0, 0}}, false, 2027},
      {"column count beyond the packet ring", {Packet{254, 0, 0, 0, 0, 1, 0, 0, 0}}, false, 2027},
      {"fixed block too short", {Packet{1}, shortDef, EofPacket()}, false, 2027},
      {"fewer definitions than announced", {Packet{2}, ColumnDef41("a"), EofPacket()}, false, 2000},
      {"value longer than its row", {Packet{1}, ColumnDef41("a"), EofPacket(), Packet{5, 'a'}}, false, 2027},
      {"missing column", {Packet{2}, ColumnDef41("a"), ColumnDef41("b"), EofPacket(), Packet{1, 'a'}}, false, 2027},
      {"dropped mid-result", {Packet{1}, ColumnDef41("a"), EofPacket(), Packet{1, 'a'}}, true, 2013},
      {"dropped before the reply", {}, true, 2013},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeMySqlServer server;
    Handshake(server).Receive();
    std::uint8_t seq = 1;
    // Reply payloads are numbered from 1 because the query itself was sequence 0.
    for (const Packet& p : c.Reply) server.Send(seq++, p);
    if (c.Drop) server.Drop();
    server.Start();
    TMySqlSession session;
    Connect(session, server);
    const auto e = Catch([&] { test::RunAll(session, "SELECT 1"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ErrorCode(), c.Code) << e->what();
    server.Join();
  }
  // A length prefix of 255 inside a row is not a length.
  FakeMySqlServer server;
  Handshake(server).Receive().Send(1, Packet{2}).Send(2, ColumnDef41("a")).Send(3, ColumnDef41("b"));
  // The second value's prefix 255 follows a complete first value, so only the rejection of that
  // prefix ends the read; the Drop stops the server afterwards.
  server.Send(4, EofPacket()).Send(5, Packet{1, 'a', 255}).Drop().Start();
  TMySqlSession session;
  Connect(session, server);
  EXPECT_EQ(Catch([&] { test::RunAll(session, "SELECT 1"); })->ErrorCode(), CR_MALFORMED_PACKET);
  server.Join();
}

// A reply this client rejects must not leave the connection out of step:
// definitions it cannot decode have their rows drained, and the next
// statement reads its own reply.
TEST(SessionFake, RejectedDefinitionsAreDrainedAndTheNextStatementWorks) {
  Packet shortDef = ColumnDef41("a");
  shortDef.resize(shortDef.size() - 4);
  FakeMySqlServer server;
  // The definition is truncated without fixing its announced length, so it is rejected, yet the
  // rows x and y and the final EOF must still be read off the stream.
  Handshake(server).Receive().Send(1, Packet{1}).Send(2, shortDef).Send(3, EofPacket());
  server.Send(4, Packet{1, 'x'}).Send(5, Packet{1, 'y'}).Send(6, EofPacket());
  // The OK with 7 affected rows answers only "DO 1", so reading it proves the rejected reply was
  // consumed in full.
  server.Receive().Send(1, OkPacket(7)).Start();
  TMySqlSession session;
  Connect(session, server);
  EXPECT_EQ(Catch([&] { test::RunAll(session, "SELECT a"); })->ErrorCode(), CR_MALFORMED_PACKET);
  EXPECT_EQ(session.status, msReady);
  const std::vector<test::Result> next = test::RunAll(session, "DO 1");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].AffectedRows, 7);
  server.Join();
}

// After the stream failed, the next command reports the server as gone
// (2006) rather than a second lost connection.
TEST(SessionFake, CommandAfterALostConnectionReportsServerGone) {
  FakeMySqlServer server;
  Handshake(server).Receive().Drop().Start();
  TMySqlSession session;
  Connect(session, server);
  // The first failure sees the stream drop mid-reply; the second command finds the connection
  // already lost and reports server gone instead.
  EXPECT_EQ(Catch([&] { test::RunAll(session, "SELECT 1"); })->ErrorCode(), CR_SERVER_LOST);
  EXPECT_EQ(Catch([&] { test::RunAll(session, "SELECT 2"); })->ErrorCode(), CR_SERVER_GONE_ERROR);
  server.Join();
}

TEST(SessionFake, CommandDuringPendingResultSendsNothing) {
  FakeMySqlServer server;
  Handshake(server).Receive().Send(1, Packet{1}).Send(2, ColumnDef41("a")).Send(3, EofPacket());
  // The trailing Receive takes the quit from Close; the ping raised before sending, so nothing
  // arrives for it.
  server.Send(4, Packet{1, 'x'}).Send(5, EofPacket(0, 2)).Receive().Start();
  TMySqlSession session;
  Connect(session, server);
  session.SendQuery("SELECT a");
  session.ReadQueryResult();
  EXPECT_EQ(session.status, msGetResult);
  // With a result still pending (msGetResult) any command raises 2014 without writing to the
  // stream.
  const auto e = Catch([&] { session.SimpleCommand(scPing, nullptr, 0, false); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ErrorCode(), 2014);
  // FreeQuery drains the remaining row and EOF, which returns the session to msReady so Close can
  // send its quit.
  session.FreeQuery();
  EXPECT_EQ(session.status, msReady);
  session.Close();
  server.Join();
  ASSERT_EQ(server.Received().size(), 3u);  // response, query, quit
  EXPECT_EQ(server.Received()[1].Payload, Concat({Packet{scQuery}, Bytes8("SELECT a")}));
  EXPECT_EQ(server.Received()[2].Payload, Packet{scQuit});
}

TEST(SessionFake, RingKeepsABlockOfRowsForReadingBack) {
  FakeMySqlServer server;
  Handshake(server).Receive().Send(1, Packet{1}).Send(2, ColumnDef41("n")).Send(3, EofPacket());
  std::uint8_t seq = 4;
  // Each row is one length byte and the decimal digits, so 11 becomes {2, '1', '1'}.
  for (int i = 1; i <= 11; ++i) server.Send(seq++, Concat({Packet{std::uint8_t(std::to_string(i).size())},
                                                           Bytes8(std::to_string(i))}));
  server.Send(seq, EofPacket()).Start();
  TMySqlSession session;
  Connect(session, server);
  session.SendQuery("SELECT n");
  session.ReadQueryResult();
  TMySqlResultSet rs(&session);
  // The status is set by hand so the result set reads rows from the network, with SetRowCount
  // limiting each block to 10 rows.
  session.status = msUseResult;
  session.net->SetRowCount(10);
  TMySqlBinds binds(1);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(rs.Fetch(&binds));
  for (int i = 0; i < 10; ++i) {
    // ReadRow takes an index within the current block, so after ten fetches indexes 0 to 9 give
    // back "1" to "10".
    ASSERT_TRUE(rs.ReadRow(&binds, i));
    EXPECT_EQ(binds.Value(0), std::to_string(i + 1));
  }
  ASSERT_TRUE(rs.Fetch(&binds));
  // The eleventh fetch starts a new block whose index 0 is "11", and it holds one row, so index 1
  // is refused.
  rs.ReadRow(&binds, 0);
  EXPECT_EQ(binds.Value(0), "11");
  const auto e = Catch<EArgumentException>([&] { rs.ReadRow(&binds, 1); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message(), u"Invalid record number");
  // The next fetch reads the final EOF, returns false and puts the session back to msReady.
  EXPECT_FALSE(rs.Fetch(&binds));
  EXPECT_EQ(session.status, msReady);
  server.Join();
}

// LOCAL INFILE: only the file the running statement names is sent.
class LocalInfileFake : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp rewrites the XXXXXX part in place, so the template must be a writable array.
    char path[] = "/tmp/vl_infile_fake_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FContent.resize(20000);
    // Letters 'a' to 'w' repeating every 23 bytes, so a reordered or missing chunk would not
    // compare equal.
    for (std::size_t i = 0; i < FContent.size(); ++i) FContent[i] = char('a' + i % 23);
    ASSERT_EQ(write(fd, FContent.data(), FContent.size()), ssize_t(FContent.size()));
    close(fd);
    FPath = path;
  }
  void TearDown() override { std::remove(FPath.c_str()); }

  std::string FContent;
  std::string FPath;
};

TEST_F(LocalInfileFake, NamedFileGoesOutIn8192ByteChunks) {
  FakeMySqlServer server;
  Packet request{251};
  test::Append(request, Bytes8(FPath));
  // A 251 byte followed by a file name asks for that file. Receive(4) takes the data packets at
  // sequences 2 to 5, and the OK for the statement comes at 6.
  Handshake(server).Receive().Send(1, request).Receive(4).Send(6, OkPacket(3)).Start();
  TMySqlSession session;
  Connect(session, server);
  std::vector<test::Result> r =
      test::RunAll(session, "LOAD DATA LOW_PRIORITY LOCAL INFILE '" + FPath + "' INTO TABLE t");
  EXPECT_EQ(r.at(0).AffectedRows, 3);
  server.Join();
  ASSERT_EQ(server.Received().size(), 6u);
  // 20000 bytes leave as 8192 + 8192 + 3616, and an empty packet ends the file.
  const std::size_t sizes[] = {8192, 8192, 3616, 0};
  std::string sent;
  for (int i = 0; i < 4; ++i) {
    const test::ReceivedPacket& p = server.Received()[2 + i];
    EXPECT_EQ(p.Seq, 2 + i);
    EXPECT_EQ(p.Payload.size(), sizes[i]);
    sent.append(p.Payload.begin(), p.Payload.end());
  }
  EXPECT_EQ(sent, FContent);
}

TEST_F(LocalInfileFake, FileTheStatementDidNotNameIsRefused) {
  const struct {
    const char* Name;
    std::string Sql;
  } cases[] = {
      {"not a LOAD DATA", "SELECT '" + FPath + "'"},
      {"another file", "LOAD DATA LOCAL INFILE '/tmp/other' INTO TABLE t"},
      {"server-side file", "LOAD DATA INFILE '" + FPath + "' INTO TABLE t"},
      {"name in a comment", "/* LOAD DATA LOCAL INFILE '" + FPath + "' */ SELECT 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeMySqlServer server;
    Packet request{251};
    test::Append(request, Bytes8(FPath));
    // A refusing client still answers the request with an empty packet at sequence 2, which the OK
    // at 3 completes; the final Send answers the Ping at sequence 1.
    Handshake(server).Receive().Send(1, request).Receive().Send(3, OkPacket()).Receive().Send(1, OkPacket()).Start();
    TMySqlSession session;
    Connect(session, server);
    const auto e = Catch([&] { test::RunAll(session, c.Sql); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ErrorCode(), CR_LOAD_DATA_LOCAL_INFILE_REJECTED);
    EXPECT_EQ(e->Message(), S("LOAD DATA LOCAL INFILE file request rejected: the statement being run does not "
                             "name the file '" + FPath + "'"));
    session.Ping();  // the session is in step with the server
    server.Join();
    ASSERT_EQ(server.Received().size(), 4u);
    EXPECT_EQ(server.Received()[2].Seq, 2);
    // The third received packet is that empty answer, so no byte of the file left the client.
    EXPECT_TRUE(server.Received()[2].Payload.empty());
  }
}

}  // namespace
}  // namespace vl
