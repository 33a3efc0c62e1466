// Column-definition helpers of the MySQL client units.
#include "mysql/protocol/MyCallRud.h"

namespace vl {

bool IsNumField(std::uint8_t myType, std::uint32_t length) {
  if (myType == MYSQL_TYPE_YEAR) return true;
  if (myType > MYSQL_TYPE_INT24) return false;
  return myType != MYSQL_TYPE_TIMESTAMP || length == 14 || length == 8;
}

void MySqlFieldInfo(TMySqlFieldInfo& field) {
  if (IsNumField(field.MyType, field.Length)) field.Flags |= NUM_FLAG;
}

}  // namespace vl
