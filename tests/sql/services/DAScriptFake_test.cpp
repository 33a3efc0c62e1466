// Batches of the script runner on the scripted fake server: what travels in
// each COM_QUERY (the separator whatever the client's delimiter, the size cap,
// a statement ending in a line comment), and the statements that follow a
// failed one in a batch sent again one at a time.
#include <gtest/gtest.h>

#include "mysql/protocol/FakeMySqlServer.h"
#include "mysql/services/MyScriptProcessorRud.h"

namespace vl::test {
namespace {

constexpr std::uint8_t kComQuery = 3;
constexpr std::uint16_t kAutocommit = 2, kMoreResults = 8;

std::string QueryText(const ReceivedPacket& p) {
  EXPECT_FALSE(p.Payload.empty());
  EXPECT_EQ(p.Payload[0], kComQuery);
  return std::string(p.Payload.begin() + 1, p.Payload.end());
}

// The answers to a text of `count` statements: OK packets, the last without
// the more-results flag; with `failAt` >= 0 an error packet there instead.
void AnswerStatements(FakeMySqlServer& server, int count, int failAt = -1) {
  std::uint8_t seq = 1;
  for (int i = 0; i < count; ++i) {
    if (i == failAt) {
      server.Send(seq, ErrorPacket(1146, "#42S02Table 'test.nosuch' doesn't exist"));
      return;
    }
    server.Send(seq++, OkPacket(1, 0, i + 1 < count ? kAutocommit | kMoreResults : kAutocommit));
  }
}

void Connect(TMySQLConnection& c, int port) {
  c.SetServer(u"127.0.0.1");
  c.SetUsername(u"u");
  c.SetProp(prPort, std::int32_t(port));
  c.SetProp(prUseUnicode, true);
  c.Connect(String());
}

TEST(ScriptFake, BatchesStayBelowTheCapAndUseTheServersSeparator) {
  // 700 statements of 97 characters behind DELIMITER $$: 655 fit in one
  // text below 65535 characters (655 * 97 + 654 * 3 = 65497), 45 follow.
  constexpr int kCount = 700, kFirst = 655;
  std::string script = "DELIMITER $$\n";
  std::vector<std::string> statements;
  for (int i = 0; i < kCount; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%05d", i);
    statements.push_back("INSERT INTO t VALUES (" + std::string(number) + ", '" + std::string(65, 'x') + "')");
    ASSERT_EQ(statements.back().size(), 97u);
    script += statements.back() + "$$\n";
  }
  FakeMySqlServer server;
  server.Send(0, Greeting()).Receive().Send(2, OkPacket());
  server.Receive();
  AnswerStatements(server, kFirst);
  server.Receive();
  AnswerStatements(server, kCount - kFirst);
  server.Receive();  // quit
  server.Start();
  std::int64_t rows = 0;
  {
    TMySQLConnection c;
    Connect(c, server.Port());
    TDAScript s(&TMyScriptProcessor::Create);
    s.SetConnection(&c);
    s.SetUseOptimization(true);
    s.SetSQL(S(script));
    s.Execute();
    rows = s.RowsAffected();
  }
  server.Join();
  EXPECT_EQ(server.Failure(), "");
  EXPECT_EQ(rows, kCount);
  ASSERT_GE(server.Received().size(), 3u);
  auto join = [&](int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += (text.empty() ? "" : ";\r\n") + statements[std::size_t(i)];
    return text;
  };
  EXPECT_EQ(QueryText(server.Received()[1]), join(0, kFirst));
  EXPECT_EQ(QueryText(server.Received()[2]), join(kFirst, kCount));
  EXPECT_LT(QueryText(server.Received()[1]).size(), 65535u);
}

TEST(ScriptFake, AfterAnErrorInABatchTheRestRunsOneByOne) {
  FakeMySqlServer server;
  server.Send(0, Greeting()).Receive().Send(2, OkPacket());
  server.Receive();
  AnswerStatements(server, 5, 2);
  server.Receive().Send(1, OkPacket(1));
  server.Receive().Send(1, OkPacket(1));
  server.Receive();  // quit
  server.Start();
  std::vector<String> failed;
  std::int64_t rows = 0;
  {
    TMySQLConnection c;
    Connect(c, server.Port());
    TDAScript s(&TMyScriptProcessor::Create);
    s.SetConnection(&c);
    s.SetUseOptimization(true);
    s.FOnError = [&](TDAScript&, Exception&, const String& sql, TErrorAction& action) {
      failed.push_back(sql);
      action = eaContinue;
    };
    s.SetSQL(u"SELECT 1;\nSELECT 2 -- two\n;\nSELECT nosuch;\nSELECT 4;\nSELECT 5");
    s.Execute();
    rows = s.RowsAffected();
  }
  server.Join();
  EXPECT_EQ(server.Failure(), "");
  EXPECT_EQ(failed, std::vector<String>{u"SELECT nosuch"});
  EXPECT_EQ(rows, 4);
  ASSERT_EQ(server.Received().size(), 5u);
  // The line comment does not swallow the separator behind it.
  EXPECT_EQ(QueryText(server.Received()[1]),
            "SELECT 1;\r\nSELECT 2 -- two\r\n;\r\nSELECT nosuch;\r\nSELECT 4;\r\nSELECT 5");
  EXPECT_EQ(QueryText(server.Received()[2]), "SELECT 4");
  EXPECT_EQ(QueryText(server.Received()[3]), "SELECT 5");
}

}  // namespace
}  // namespace vl::test
