// TMySQLConnection / TMySQLCommand against the scripted fake server: the
// exact statements sent after a 4.0 login, and a batch that travels as one
// COM_QUERY.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "mysql/protocol/FakeMySqlServer.h"
#include "mysql/protocol/MySqlApiClientRud.h"
#include "mysql/provider/MyClassesRud.h"
#include "tests/TestEnv.h"

namespace vl::test {
namespace {

// The command byte that opens every statement packet; QueryText checks for it before reading the
// rest of the payload as the statement text.
constexpr std::uint8_t kComQuery = 3;

// Expectations record a failure when the payload is empty or starts with another command; the text
// after the first byte is still returned, so a test reports both the wrong command and what it
// carried.
std::string QueryText(const ReceivedPacket& p) {
  EXPECT_FALSE(p.Payload.empty());
  EXPECT_EQ(p.Payload[0], kComQuery);
  return std::string(p.Payload.begin() + 1, p.Payload.end());
}

// Only the server, the user name and the port are set; every other property keeps its default
// unless a test sets it before Connect.
void Configure(TMySQLConnection& c, int port) {
  c.SetServer(u"127.0.0.1");
  c.SetUsername(u"u");
  c.SetProp(prPort, std::int32_t(port));
}

TEST(MyFake, Server40SwitchesUnicodeOffAndSendsOnlyTheIsolationStatement) {
  FakeMySqlServer server;
  GreetingOptions g;
  g.Version = "4.0.27-log";
  g.Capabilities = 0x208D & ~0x0200;  // no 4.1 protocol
  // The script runs in order: the greeting with sequence 0, the login read, an OK with sequence 2,
  // one command read and answered with sequence 1, then the quit read. This leaves room for
  // exactly one statement between login and quit, and it lands at index 1 of Received.
  server.Send(0, Greeting(g)).Receive().Send(2, OkPacket()).Receive().Send(1, OkPacket()).Receive();
  server.Start();
  {
    TMySQLConnection c;
    Configure(c, server.Port());
    // Unicode is requested, but the checks below expect the 4.0 greeting to turn it off: no UTF-8
    // and one byte per character.
    c.SetProp(prUseUnicode, true);
    c.SetIsolationLevel(ilRepeatableRead);
    c.Connect(String());
    EXPECT_FALSE(c.UseUnicode());
    EXPECT_FALSE(c.IsUtf8());
    EXPECT_EQ(c.DBCharLength(), 1);
    // The "-log" suffix from the greeting is not part of the reported version.
    EXPECT_EQ(c.GetServerVersion(), u"4.0.27");
  }
  // The connection is destroyed at the end of the block above, which ends the session before Join
  // waits for the script to finish.
  server.Join();
  EXPECT_EQ(server.Failure(), "");
  ASSERT_GE(server.Received().size(), 2u);
  EXPECT_EQ(QueryText(server.Received()[1]), "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
}

// The same bytes reach the server through the client library.
class MyFakeModes : public ::testing::TestWithParam<bool> {};

// Runs twice, once over the direct protocol and once through the client library, and requires the
// same batch text in both.
TEST_P(MyFakeModes, BatchOfThreeRowsIsOneQuery) {
  const bool library = GetParam();
  if (library) {
    // The library is only probed, so the test is skipped where it cannot be loaded; the handle is
    // closed at once.
    void* lib = ::dlopen(kDefaultClientLibrary, RTLD_NOW | RTLD_LOCAL);
    VL_NEEDS(lib != nullptr, "the client library is not installed");
    ::dlclose(lib);
  }
  FakeMySqlServer server;
  server.Send(0, Greeting()).Receive().Send(2, OkPacket());
  // The direct login asks for UTF-8 in the handshake; the client library
  // sets it with a statement.
  if (library) server.Receive().Send(1, OkPacket());  // SET NAMES
  // The OK reports three affected rows, which RowsAffected must return for the whole batch.
  server.Receive().Send(1, OkPacket(3));    // the batch
  server.Receive();                         // quit
  server.Start();
  {
    TMySQLConnection c;
    Configure(c, server.Port());
    c.SetProp(prDirect, !library);
    c.SetProp(prUseUnicode, true);
    c.Connect(String());
    TMySQLCommand cmd;
    cmd.SetConnection(&c);
    // Two named parameters, each given an array of three values, one per row.
    cmd.SetSQL(u"INSERT INTO t (a, b) VALUES (:a, :b)");
    cmd.Params()[0]->SetDataType(dtInteger);
    cmd.Params()[0]->SetValue(std::make_shared<TParamDesc::TValueArray>(
        TParamDesc::TValueArray{Variant(std::int32_t(1)), Variant(std::int32_t(2)), Variant(std::int32_t(3))}));
    cmd.Params()[1]->SetDataType(dtString);
    cmd.Params()[1]->SetValue(std::make_shared<TParamDesc::TValueArray>(
        TParamDesc::TValueArray{Variant(String(u"Пётр")), Variant::Null(), Variant(String(u"a'b"))}));
    cmd.ExecuteBatch(3, 0);
    EXPECT_EQ(cmd.RowsAffected(), 3);
  }
  server.Join();
  EXPECT_EQ(server.Failure(), "");
  // The login is at index 0. In library mode SET NAMES is at 1, so the batch is at 2; in direct
  // mode the batch is at 1.
  const std::size_t batch = library ? 2 : 1;
  ASSERT_GE(server.Received().size(), batch + 1);
  if (library) EXPECT_EQ(QueryText(server.Received()[1]), "SET NAMES 'utf8'");
  EXPECT_EQ(QueryText(server.Received()[batch]), "INSERT INTO t (a, b) VALUES (1, 'Пётр'),(2, NULL),(3, 'a\\'b')");
}

// The catalogue statement a connection sends depends on the server's
// version in its greeting (the test server always greets as 5.5.5-10.x).
TEST(MyFake, MetaDataStatementFollowsTheServerVersion) {
  struct Case {
    const char* Version;
    const char16_t* Database;
    const char16_t* Kind;
    TCRMetaData::TRestrictions Restrictions;
    String Expected;  // empty: nothing is sent
  } cases[] = {
      {"4.1.22-log", u"", u"Tables", {}, u""},
      {"4.1.22-log", u"db", u"Tables", {{u"TABLE_TYPE", u"VIEW"}}, u"SHOW TABLES"},
      {"4.1.22-log", u"db", u"Columns", {{u"TABLE_NAME", u"t"}}, u"SHOW COLUMNS FROM `t`"},
      {"4.1.22-log", u"db", u"Procedures", {}, u""},
      {"5.7.44", u"db", u"Columns", {{u"TABLE_NAME", u"t"}},
       Format(fmtGetColumnsSQL56, {String(u"WHERE TABLE_NAME = 't'")})},
      {"8.0.35", u"db", u"Columns", {{u"TABLE_NAME", u"t"}},
       Format(fmtGetColumnsSQL, {String(u"WHERE TABLE_NAME = 't'")})},
      {"8.0.35", u"db", u"Tables", {{u"SCOPE", u"LOCAL"}, {u"TABLE_TYPE", u"TABLE"}},
       Format(fmtGetTablesSQL,
              {String(u"WHERE TABLE_SCHEMA = DATABASE() AND TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED')")})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.Version) + " " + StringToUtf8(k.Kind));
    FakeMySqlServer server;
    GreetingOptions g;
    g.Version = k.Version;
    server.Send(0, Greeting(g)).Receive().Send(2, OkPacket());
    // A reply is scripted only when a statement is expected. A case with an empty Expected passes
    // only if nothing but the quit follows the login, which the size check of Received below
    // confirms.
    if (!k.Expected.empty()) server.Receive().Send(1, OkPacket());
    server.Receive();  // quit
    server.Start();
    {
      TMySQLConnection c;
      Configure(c, server.Port());
      c.SetProp(prDatabase, String(k.Database));
      c.Connect(String());
      std::unique_ptr<TCRMetaData> meta(c.GetMetaDataClass()());
      // The fake server answers with a bare OK, so every kind yields zero records; only the
      // statement text is checked.
      EXPECT_EQ(meta->GetMetaData(&c, nullptr, k.Kind, k.Restrictions)->RecordCount(), 0);
    }
    server.Join();
    EXPECT_EQ(server.Failure(), "");
    if (!k.Expected.empty()) {
      ASSERT_GE(server.Received().size(), 2u);
      EXPECT_EQ(QueryText(server.Received()[1]), StringToUtf8(k.Expected));
    } else {
      EXPECT_EQ(server.Received().size(), 2u);  // login and quit only
    }
  }
}

// The third argument names the two instances Direct and ClientLibrary after the parameter.
INSTANTIATE_TEST_SUITE_P(Modes, MyFakeModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ClientLibrary") : std::string("Direct");
                         });

}  // namespace
}  // namespace vl::test
