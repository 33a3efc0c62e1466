// The data type codes every layer speaks: what a field, a parameter or a
// value of the record store holds (dtString ... dtXML), with their names for
// messages and option texts. They live below the record store so that the
// wire protocol can name a parameter's type without it.
#pragma once

#include <cstdint>
#include <iterator>

#include "platform/EnumTypeInfo.h"

namespace vl {

using TDataType = std::uint16_t;

inline constexpr TDataType dtUnknown = 0;
inline constexpr TDataType dtString = 1;
inline constexpr TDataType dtExtString = 2;
inline constexpr TDataType dtWideString = 3;
inline constexpr TDataType dtExtWideString = 4;
inline constexpr TDataType dtFixedChar = 5;
inline constexpr TDataType dtFixedWideChar = 6;
inline constexpr TDataType dtInt8 = 7;
inline constexpr TDataType dtInt16 = 8;
inline constexpr TDataType dtInt32 = 9;
inline constexpr TDataType dtInt64 = 10;
inline constexpr TDataType dtUInt8 = 11;
inline constexpr TDataType dtUInt16 = 12;
inline constexpr TDataType dtUInt32 = 13;
inline constexpr TDataType dtUInt64 = 14;
inline constexpr TDataType dtSingle = 15;
inline constexpr TDataType dtFloat = 16;
inline constexpr TDataType dtExtended = 17;
inline constexpr TDataType dtCurrency = 18;
inline constexpr TDataType dtBCD = 19;
inline constexpr TDataType dtFMTBCD = 20;
inline constexpr TDataType dtDate = 21;
inline constexpr TDataType dtTime = 22;
inline constexpr TDataType dtDateTime = 23;
inline constexpr TDataType dtSQLTimeStamp = 24;
inline constexpr TDataType dtSQLTimeStampOffset = 25;
inline constexpr TDataType dtBoolean = 26;
inline constexpr TDataType dtBytes = 27;
inline constexpr TDataType dtVarBytes = 28;
inline constexpr TDataType dtExtVarBytes = 29;
inline constexpr TDataType dtBlob = 30;
inline constexpr TDataType dtMemo = 31;
inline constexpr TDataType dtWideMemo = 32;
inline constexpr TDataType dtVariant = 33;
inline constexpr TDataType dtObject = 34;
inline constexpr TDataType dtReference = 35;
inline constexpr TDataType dtArray = 36;
inline constexpr TDataType dtTable = 37;
inline constexpr TDataType dtGuid = 38;
inline constexpr TDataType dtCursor = 39;
inline constexpr TDataType dtXML = 40;

// The codes by name (dtUnknown … dtXML), for messages and option texts.
inline constexpr char16_t const* kDataTypeNames[] = {
    u"dtUnknown", u"dtString", u"dtExtString", u"dtWideString", u"dtExtWideString", u"dtFixedChar",
    u"dtFixedWideChar", u"dtInt8", u"dtInt16", u"dtInt32", u"dtInt64", u"dtUInt8", u"dtUInt16", u"dtUInt32",
    u"dtUInt64", u"dtSingle", u"dtFloat", u"dtExtended", u"dtCurrency", u"dtBCD", u"dtFMTBCD", u"dtDate",
    u"dtTime", u"dtDateTime", u"dtSQLTimeStamp", u"dtSQLTimeStampOffset", u"dtBoolean", u"dtBytes",
    u"dtVarBytes", u"dtExtVarBytes", u"dtBlob", u"dtMemo", u"dtWideMemo", u"dtVariant", u"dtObject",
    u"dtReference", u"dtArray", u"dtTable", u"dtGuid", u"dtCursor", u"dtXML"};
inline constexpr TEnumTypeInfo kDataTypeType{u"TDataType", kDataTypeNames};
static_assert(std::size(kDataTypeNames) == dtXML + 1);

inline constexpr TDataType dtSmallint = dtInt16;
inline constexpr TDataType dtInteger = dtInt32;
inline constexpr TDataType dtLargeint = dtInt64;
inline constexpr TDataType dtByte = dtUInt8;
inline constexpr TDataType dtWord = dtUInt16;
inline constexpr TDataType dtLongWord = dtUInt32;

}  // namespace vl
