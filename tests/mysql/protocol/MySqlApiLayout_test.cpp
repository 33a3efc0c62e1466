// The client facade's x86_64 record layouts against the installed client
// library headers: field offsets of MYSQL_FIELD, MYSQL_BIND and MYSQL_TIME.
#include <gtest/gtest.h>

#include <cstddef>

#include "mysql/protocol/MySqlApiClientRud.h"
// After the framework's headers: the library's macros must not reach them.
#include <mariadb/mysql.h>

namespace {

using vl::kLibField41;
using vl::TLibBind;
using vl::TLibTime;

static_assert(offsetof(MYSQL_FIELD, name) == kLibField41.Name);
static_assert(offsetof(MYSQL_FIELD, org_name) == kLibField41.OrgName);
static_assert(offsetof(MYSQL_FIELD, table) == kLibField41.Table);
static_assert(offsetof(MYSQL_FIELD, org_table) == kLibField41.OrgTable);
static_assert(offsetof(MYSQL_FIELD, length) == kLibField41.Length);
static_assert(offsetof(MYSQL_FIELD, flags) == kLibField41.Flags);
static_assert(offsetof(MYSQL_FIELD, decimals) == kLibField41.Decimals);
static_assert(offsetof(MYSQL_FIELD, charsetnr) == kLibField41.CharsetNr);
static_assert(offsetof(MYSQL_FIELD, type) == kLibField41.Type);

static_assert(sizeof(MYSQL_BIND) == sizeof(TLibBind));
static_assert(offsetof(MYSQL_BIND, length) == offsetof(TLibBind, length));
static_assert(offsetof(MYSQL_BIND, is_null) == offsetof(TLibBind, is_null));
static_assert(offsetof(MYSQL_BIND, buffer) == offsetof(TLibBind, buffer));
static_assert(offsetof(MYSQL_BIND, buffer_length) == offsetof(TLibBind, buffer_length));
static_assert(offsetof(MYSQL_BIND, length_value) == offsetof(TLibBind, length_value));
static_assert(offsetof(MYSQL_BIND, buffer_type) == offsetof(TLibBind, buffer_type));
static_assert(offsetof(MYSQL_BIND, is_unsigned) == offsetof(TLibBind, is_unsigned));

static_assert(sizeof(MYSQL_TIME) == sizeof(TLibTime));
static_assert(offsetof(MYSQL_TIME, second_part) == offsetof(TLibTime, second_part));
static_assert(offsetof(MYSQL_TIME, time_type) == offsetof(TLibTime, time_type));

// A field record built by the header's type reads back through the layout.
TEST(ApiClientLayout, FieldRecordReadsBack) {
  MYSQL_FIELD f{};
  char name[] = "n", table[] = "t";
  f.name = name;
  f.table = table;
  f.org_table = table;
  f.length = 70000;
  f.flags = 3;
  f.decimals = 2;
  f.charsetnr = 45;
  f.type = MYSQL_TYPE_NEWDECIMAL;
  vl::TMYSQL_FIELD out;
  vl::ReadLibField(reinterpret_cast<const std::uint8_t*>(&f), vl::cv411, out);
  EXPECT_EQ(out.Name, "n");
  EXPECT_EQ(out.OrgName, "n");  // empty original name: the name
  EXPECT_EQ(out.OrgTable, "t");
  EXPECT_EQ(out.LengthInBytes, 65535u);
  EXPECT_EQ(out.Flags, 3u);
  EXPECT_EQ(out.Decimals, 2u);
  EXPECT_EQ(out.CharsetNr, 45);
  EXPECT_EQ(out.MyType, 246);
  EXPECT_THROW(vl::ReadLibField(reinterpret_cast<const std::uint8_t*>(&f), vl::cv4, out), vl::EMySqlLibraryError);
}

}  // namespace
