// Unit MyDataTypeMapRud: the MySQL side of the data type mapping rules. The
// database type codes a rule may name (provider code 200, types 201-233),
// their catalogue entries, the fetch converters that let a column be created
// directly in another data type, and GetDBType, which turns a column's
// MySQL type, byte length, character set and flags into a database type.
#pragma once

#include <cstdint>

#include "core/CRDataTypeMap.h"

namespace vl {

inline constexpr std::uint16_t myBase = 200;
inline constexpr std::uint16_t myBit = 201;
inline constexpr std::uint16_t myTiny = 202;
inline constexpr std::uint16_t myTinyUnsigned = 203;
inline constexpr std::uint16_t mySmall = 204;
inline constexpr std::uint16_t mySmallUnsigned = 205;
inline constexpr std::uint16_t myMedium = 206;
inline constexpr std::uint16_t myMediumUnsigned = 207;
inline constexpr std::uint16_t myInt = 208;
inline constexpr std::uint16_t myIntUnsigned = 209;
inline constexpr std::uint16_t myBigint = 210;
inline constexpr std::uint16_t myBigintUnsigned = 211;
inline constexpr std::uint16_t myFloat = 212;
inline constexpr std::uint16_t myDouble = 213;
inline constexpr std::uint16_t myDecimal = 214;
inline constexpr std::uint16_t myDate = 215;
inline constexpr std::uint16_t myTime = 216;
inline constexpr std::uint16_t myDatetime = 217;
inline constexpr std::uint16_t myTimestamp = 218;
inline constexpr std::uint16_t myYear = 219;
inline constexpr std::uint16_t myChar = 220;
inline constexpr std::uint16_t myVarchar = 221;
inline constexpr std::uint16_t myBinary = 222;
inline constexpr std::uint16_t myVarbinary = 223;
inline constexpr std::uint16_t myTinyBlob = 224;
inline constexpr std::uint16_t myBlob = 225;
inline constexpr std::uint16_t myTinyText = 226;
inline constexpr std::uint16_t myText = 227;
inline constexpr std::uint16_t myEnum = 228;
inline constexpr std::uint16_t mySet = 229;
inline constexpr std::uint16_t myLongBlob = 230;
inline constexpr std::uint16_t myMediumBlob = 231;
inline constexpr std::uint16_t myLongText = 232;
inline constexpr std::uint16_t myMediumText = 233;

// The texts of date, time and date-time values in MySQL mapping rules.
inline constexpr char16_t SMyDateFormat[] = u"YYYY-MM-DD";
inline constexpr char16_t SMyTimeFormat[] = u"HH:NN:SS";
inline constexpr char16_t SMyDateTimeFormat[] = u"YYYY-MM-DD HH:NN:SS";

// The column type MySQL 5.7 and later send for JSON (MariaDB sends LONG_BLOB).
inline constexpr std::uint8_t MYSQL_TYPE_JSON = 245;

// The character set number of binary strings.
inline constexpr std::int32_t kBinaryCharsetNr = 63;

// The MySQL converters; one process-wide instance (MyConverterManager).
// Invariant: the fetch converters of the constructor are all registered.
class TMyConverterManager : public TConverterManager {
 public:
  TMyConverterManager();
  String GetDateFormat() const override { return SMyDateFormat; }
  String GetTimeFormat() const override { return SMyTimeFormat; }
  String GetDateTimeFormat() const override { return SMyDateTimeFormat; }
  std::uint16_t GetDBProvider() const override { return myBase; }

  // The database type of a column (0 when none fits).
  static std::uint16_t GetDBType(std::uint8_t myType, std::uint32_t lengthInBytes, std::int32_t charsetNr,
                                 std::uint32_t flags);

 private:
  void AddIntegerConverters(std::uint16_t dbType, bool withBoolean);
  void AddTextConverters(std::uint16_t dbType, bool withBytes);
};

TMyConverterManager& MyConverterManager();

// The rule collection of MySQL connections and record sets.
class TMyMapRules : public TCRMapRules {
 public:
  TConverterManager& GetConverterManager() const override { return MyConverterManager(); }
};

// Adds the MySQL types to the process-wide catalogue (once; later calls do
// nothing). Rules naming MySQL types are checked against it.
void RegisterMyDBTypes();

}  // namespace vl
