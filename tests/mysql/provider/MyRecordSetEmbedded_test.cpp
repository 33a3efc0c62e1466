// TMySQLRecordSet over the embedded server (its own test program: one
// embedded server per process): the same values through text rows and
// through prepared rows, and a multi-statement text.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "mysql/protocol/MySqlApiEmbeddedRud.h"
#include "mysql/protocol/SessionHelpers.h"
#include "mysql/provider/MyClassesRud.h"
#include "mysql/provider/EmbeddedDataFolder.h"

namespace vl::test {
namespace {

// RTLD_NOW resolves every symbol at load, so a library with unresolved symbols counts as not
// installed. The handle is closed again at once.
bool EmbeddedInstalled() {
  void* lib = ::dlopen(kDefaultEmbeddedLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib != nullptr) ::dlclose(lib);
  return lib != nullptr;
}

// One vector per row, holding its field values in field order, with the first fetch made before
// the EOF check.
std::vector<std::vector<Variant>> Rows(TMySQLRecordSet& rs) {
  std::vector<std::vector<Variant>> rows;
  std::unique_ptr<std::uint8_t[]> rec(rs.AllocRecBuf());
  rs.SetToBegin();
  for (rs.GetNextRecord(rec.get()); !rs.GetEOF(); rs.GetNextRecord(rec.get())) {
    auto& row = rows.emplace_back();
    for (TFieldDesc* f : rs.Fields()) rs.GetFieldAsVariant(f, rec.get(), row.emplace_back());
  }
  return rows;
}

TEST(MyRecordSetEmbedded, TextAndPreparedRowsAgree) {
  // Skips unless both the embedded library and its data folder are available.
  VL_NEEDS(EmbeddedInstalled() && !Env("VL_EMBEDDED_PROVIDER_DATADIR").empty(),
           "no embedded server: install libmariadbd19 and run scripts/test-server.sh start");
  TMySQLConnection c;
  c.SetProp(prEmbedded, true);
  c.SetProp(prEmbParams, EmbeddedProviderParams());
  c.SetProp(prUseUnicode, true);
  c.SetProp(prDatabase, u"test");
  ConnectWaitingForTheDataFolder(c);
  c.ExecCommand(u"CREATE OR REPLACE TABLE vl_rs_emb (n INT, d DATETIME(3), t TIME, v VARCHAR(20), "
                u"b BLOB, f DOUBLE, m DECIMAL(9,2), u BIGINT UNSIGNED)");
  // Row 2 is NULL in every column but n; 'x\0y' stores a zero byte, and the unsigned value is the
  // BIGINT UNSIGNED maximum.
  c.ExecCommand(u"INSERT INTO vl_rs_emb VALUES (1, '2020-02-29 23:59:58.250', '-01:02:03', 'Grüße', 'x\\0y', 2.25,"
                u" -7.5, 18446744073709551615), (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  std::vector<std::vector<Variant>> results[2];
  // Results are indexed by the bool: 0 holds text rows, 1 holds prepared rows.
  for (bool prepared : {false, true}) {
    TMySQLRecordSet rs;
    rs.SetConnection(&c);
    rs.SetProp(prFetchAll, true);
    rs.SetSQL(u"SELECT * FROM vl_rs_emb ORDER BY n");
    if (prepared) rs.Prepare();
    rs.Open();
    results[prepared] = Rows(rs);
    rs.Close();
  }
  ASSERT_EQ(results[0].size(), 2u);
  // Every value of every row must match between the text and prepared paths.
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0][0][3].AsString(), u"Grüße");
  EXPECT_EQ(results[0][0][4].AsBytes(), (Bytes{'x', 0, 'y'}));
  TMySQLRecordSet multi;
  multi.SetConnection(&c);
  multi.SetProp(prFetchAll, true);
  // Two statements in one text: the update makes n 11 and 12, so the select's sum is 23.
  multi.SetSQL(u"UPDATE vl_rs_emb SET n = n + 10; SELECT SUM(n) FROM vl_rs_emb");
  multi.Open();
  EXPECT_EQ(Rows(multi)[0][0].AsInt64(), 23);
}

}  // namespace
}  // namespace vl::test
