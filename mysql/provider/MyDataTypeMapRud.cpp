// TMyConverterManager: the MySQL catalogue entries, fetch converters and the
// database type of a column.
#include "mysql/provider/MyDataTypeMapRud.h"

#include <mutex>

#include "mysql/protocol/MyCallRud.h"

namespace vl {

namespace {

// One catalogue entry: the type code, its display name, and whether the type takes a length and a
// scale.
struct TMyTypeName {
  std::uint16_t Code;
  const char16_t* Name;
  bool Length, Scale;
};

// Names and rule attributes of 201-229.
constexpr TMyTypeName kMyTypeNames[] = {
    {myBit, u"Bit", true, false},           {myTiny, u"Tinyint", true, false},
    {myTinyUnsigned, u"Tinyint Unsigned", true, false},
    {mySmall, u"Smallint", false, false},   {mySmallUnsigned, u"Smallint Unsigned", false, false},
    {myMedium, u"Mediumint", false, false}, {myMediumUnsigned, u"Mediumint Unsigned", false, false},
    {myInt, u"Integer", false, false},      {myIntUnsigned, u"Integer Unsigned", false, false},
    {myBigint, u"Bigint", true, false},     {myBigintUnsigned, u"Bigint Unsigned", true, false},
    {myFloat, u"Float", false, false},      {myDouble, u"Double", false, false},
    {myDecimal, u"Decimal", true, true},    {myDate, u"Date", false, false},
    {myTime, u"Time", false, false},        {myDatetime, u"Datetime", false, false},
    {myTimestamp, u"Timestamp", true, false}, {myYear, u"Year", true, false},
    {myChar, u"Char", true, false},         {myVarchar, u"Varchar", true, false},
    {myBinary, u"Binary", true, false},     {myVarbinary, u"Varbinary", true, false},
    {myTinyBlob, u"TinyBlob", false, false}, {myBlob, u"Blob", false, false},
    {myTinyText, u"TinyText", false, false}, {myText, u"Text", false, false},
    {myEnum, u"Enum", false, false},        {mySet, u"Set", false, false},
};

// The eight integer targets, signed then unsigned, that AddIntegerConverters registers for a type.
constexpr TDataType kIntegerTypes[] = {dtInt8, dtInt16, dtInt32, dtInt64, dtUInt8, dtUInt16, dtUInt32, dtUInt64};

// Longest length that still maps to the tiny blob or tiny text code: 255 bytes gives the tiny
// type, 256 the full one.
constexpr std::uint32_t kTinyBlobBytes = 255;

bool IsBinaryCharset(std::int32_t charsetNr, std::uint32_t flags) {
  // Binary needs both the BINARY_FLAG and the binary charset number; a column carrying the binary
  // flag with another charset stays text.
  return (flags & BINARY_FLAG) != 0 && charsetNr == kBinaryCharsetNr;
}

// The integer types: the signed code, plus one when UNSIGNED.
std::uint16_t Signed(std::uint16_t code, std::uint32_t flags) {
  // MYSQL_TYPE_LONG with UNSIGNED_FLAG gives myInt + 1; this needs each unsigned code to follow
  // its signed code directly.
  return static_cast<std::uint16_t>(code + ((flags & UNSIGNED_FLAG) ? 1 : 0));
}

}  // namespace

// The boolean converter, when requested, goes in before the eight integer ones.
void TMyConverterManager::AddIntegerConverters(std::uint16_t dbType, bool withBoolean) {
  if (withBoolean) AddFetchConverter(dbType, dtBoolean);
  for (TDataType t : kIntegerTypes) AddFetchConverter(dbType, t);
}

// Both string kinds are always added; the two byte kinds only when withBytes is set, as for char
// and binary columns but not enum and set.
void TMyConverterManager::AddTextConverters(std::uint16_t dbType, bool withBytes) {
  AddFetchConverter(dbType, dtString);
  AddFetchConverter(dbType, dtWideString);
  if (!withBytes) return;
  AddFetchConverter(dbType, dtBytes);
  AddFetchConverter(dbType, dtVarBytes);
}

// Registers fetch converters by column type: bit, tiny and bigint types get the integer set,
// decimal also gets float and the BCD kinds, and blob and text types read as memo or wide memo.
TMyConverterManager::TMyConverterManager() {
  AddIntegerConverters(myBit, true);
  AddIntegerConverters(myTiny, true);
  AddIntegerConverters(myTinyUnsigned, true);
  AddIntegerConverters(myBigint, false);
  AddIntegerConverters(myBigintUnsigned, false);
  AddIntegerConverters(myDecimal, false);
  for (TDataType t : {dtFloat, dtBCD, dtFMTBCD}) AddFetchConverter(myDecimal, t);
  AddFetchConverter(myMediumUnsigned, dtUInt32);
  AddFetchConverter(myTime, dtDateTime);
  for (std::uint16_t t : {myChar, myVarchar, myBinary, myVarbinary}) AddTextConverters(t, true);
  for (std::uint16_t t : {myEnum, mySet}) AddTextConverters(t, false);
  for (std::uint16_t t : {myTinyBlob, myBlob, myTinyText, myText}) {
    AddFetchConverter(t, dtMemo);
    AddFetchConverter(t, dtWideMemo);
  }
}

// Maps a protocol field type, its byte length, charset number and flags to one of the codes above,
// or 0 for a type not listed.
std::uint16_t TMyConverterManager::GetDBType(std::uint8_t myType, std::uint32_t lengthInBytes, std::int32_t charsetNr,
                                             std::uint32_t flags) {
  const bool binary = IsBinaryCharset(charsetNr, flags);
  switch (myType) {
    case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL: return myDecimal;
    case MYSQL_TYPE_TINY: return Signed(myTiny, flags);
    case MYSQL_TYPE_SHORT: return Signed(mySmall, flags);
    case MYSQL_TYPE_LONG: return Signed(myInt, flags);
    case MYSQL_TYPE_LONGLONG: return Signed(myBigint, flags);
    case MYSQL_TYPE_INT24: return Signed(myMedium, flags);
    case MYSQL_TYPE_FLOAT: return myFloat;
    case MYSQL_TYPE_DOUBLE: return myDouble;
    case MYSQL_TYPE_TIMESTAMP: return myTimestamp;
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: return myDate;
    case MYSQL_TYPE_TIME: return myTime;
    case MYSQL_TYPE_DATETIME: return myDatetime;
    case MYSQL_TYPE_YEAR: return myYear;
    case MYSQL_TYPE_VARCHAR: case MYSQL_TYPE_VAR_STRING: return binary ? myVarbinary : myVarchar;
    case MYSQL_TYPE_NULL: return myVarchar;
    case MYSQL_TYPE_BIT: return myBit;
    case MYSQL_TYPE_ENUM: return myEnum;
    case MYSQL_TYPE_SET: return mySet;
    case MYSQL_TYPE_TINY_BLOB: return binary ? myTinyBlob : myTinyText;
    // Blobs, geometry included, split by binary charset and by the 255-byte limit; a 1000-byte
    // text column maps to myText.
    case MYSQL_TYPE_MEDIUM_BLOB: case MYSQL_TYPE_LONG_BLOB: case MYSQL_TYPE_BLOB: case MYSQL_TYPE_GEOMETRY:
      if (binary) return lengthInBytes <= kTinyBlobBytes ? myTinyBlob : myBlob;
      return lengthInBytes <= kTinyBlobBytes ? myTinyText : myText;
    case MYSQL_TYPE_JSON: return myText;
    // Binary is decided before the enum and set flags are looked at; with neither flag the column
    // is a plain char.
    case MYSQL_TYPE_STRING:
      if (binary) return myBinary;
      if (flags & ENUM_FLAG) return myEnum;
      if (!(flags & SET_FLAG)) return myChar;
      return mySet;
    default: return 0;
  }
}

// One shared manager, its converters registered by the constructor on the first call.
TMyConverterManager& MyConverterManager() {
  static TMyConverterManager manager;
  return manager;
}

void RegisterMyDBTypes() {
  static std::once_flag once;
  // call_once adds the catalogue entries a single time, however many threads or repeated calls
  // reach here.
  std::call_once(once, [] {
    for (const TMyTypeName& t : kMyTypeNames) DBTypeInfos().Add(t.Code, t.Name, t.Length, t.Scale);
  });
}

}  // namespace vl
