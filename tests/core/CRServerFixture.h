// Shared by the core tests against the test server: a connection of the
// test provider configured from the server's environment, record sets on
// it, and reading single values back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/CRTestProvider.h"
#include "mysql/protocol/SessionHelpers.h"

namespace vl::test {

class CRServer : public ::testing::Test {
 protected:
  void SetUp() override { VL_REQUIRE_TEST_SERVER(); }
};

// Host, user and password come from the environment, and the database is always test. The port is
// a parameter so that a test can aim at a closed one.
inline void Configure(TCRConnection& c, int port) {
  c.SetProp(prServer, S(Env("VL_MYSQL_HOST")));
  c.SetProp(prUsername, S(Env("VL_MYSQL_USER")));
  c.SetProp(prPassword, S(Env("VL_MYSQL_PASSWORD")));
  c.SetProp(prDatabase, u"test");
  c.SetProp(prPort, port);
}

// Opens a provider connection on VL_MYSQL_PORT; a failed connect throws out of here.
inline std::unique_ptr<TTestConnection> Connect() {
  auto c = std::make_unique<TTestConnection>();
  Configure(*c, std::stoi(Env("VL_MYSQL_PORT")));
  c->Connect(u"");
  return c;
}

// Configures the record set but does not open it; fetchRows is the block size.
inline std::unique_ptr<TTestRecordSet> NewRecordSet(TCRConnection& c, const String& sql, int fetchRows, bool fetchAll,
                                                    bool unidirectional = false) {
  auto rs = std::make_unique<TTestRecordSet>();
  rs->SetConnection(&c);
  rs->SetSQL(sql);
  rs->SetProp(prFetchRows, fetchRows);
  rs->SetProp(prFetchAll, fetchAll);
  rs->SetProp(prRudDirectional, unidirectional);
  return rs;
}

inline std::int64_t IntValue(TCRRecordSet& rs, std::uint8_t* rec, std::size_t field) {
  Variant v;
  rs.GetFieldAsVariant(rs.Fields()[field], rec, v);
  // NULL reads as -1, so -1 cannot be told apart from a real value.
  return v.IsNull() ? -1 : v.AsInt64();
}

inline std::int32_t CountBlocks(TCRRecordSet& rs) {
  std::int32_t n = 0;
  // Counts the blocks the set holds by walking the block manager's chain.
  for (PBlockHeader b = rs.BlockManager().FirstBlock; b; b = b->Next) ++n;
  return n;
}

// Returns the first column of the first row. A statement without rows fails the test and returns
// -1.
inline std::int64_t Scalar(TTestConnection& c, const String& sql) {
  auto rs = c.OpenRecordSet(sql);
  EXPECT_TRUE(rs);
  if (!rs) return -1;
  std::unique_ptr<std::uint8_t[]> rec(rs->AllocRecBuf());
  rs->SetToBegin();
  rs->GetNextRecord(rec.get());
  return IntValue(*rs, rec.get(), 0);
}

}  // namespace vl::test
