// The data converters. Each routine turns one
// field value of one data type into another, in the buffer forms the record
// storage delivers and accepts, and returns a TConvertStatus instead of
// raising; the mapping rules (CRDataTypeMap.h) decide what a status means.
//
// Buffer forms (Source / Dest point at these):
//   AStr      inline 8-bit text + zero        WStr     inline UTF-16 + zero
//   ExtAStr   slot -> string-heap 8-bit text  ExtWStr  slot -> heap UTF-16 text
//   Int8/UInt8 1 byte, Int16/UInt16 2, Int32/UInt32 4, Int64/UInt64 8
//   Single 4-byte float, Float (dtFloat, dtCurrency) 8-byte double,
//   Extended 10-byte x87 extended
//   BCD       int64 = value * 10000           FMTBCD   34-byte TBcd (Bcd.h)
//   Date      int32 day number (0001-01-01 = 1; 693594 = 1899-12-30)
//   Time      int32 milliseconds of the day
//   DateTime  double milliseconds since 0001-01-01 (day number * 86400000 + ms)
//   SQLTimeStamp  TSQLTimeStamp (16 bytes; Fractions in nanoseconds)
//   Bool      int16, -1 true / 0 false (any non-zero reads as true)
//   Bytes     the bytes                       VarBytes  uint16 count + bytes
//   ExtVarBytes  slot -> heap buffer: uint16 count + bytes
//   Blob/Memo/WideMemo  slot -> TBlob         Variant  slot -> TVariantObject
//   Guid      38 characters of GUID text + zero
// A slot is a pointer-sized reference inside the buffer (TData::GetRefSlot).
#pragma once

#include <cstdint>

#include "core/MemData.h"
#include "platform/Bcd.h"
#include "platform/FormatSettings.h"

namespace vl {

// The status texts, indexed by TConvertStatus; "%s" stands for the value.
extern const char16_t* const ConvertStatusErrors[csInvalidNumericValue + 1];

inline constexpr double MaxSingle = 3.4e38;
// The dtBCD step of scales 0..3.
inline constexpr std::int64_t DecValue[4] = {10000, 1000, 100, 10};
// The format record the converters read and write numbers and dates with:
// the process-wide record (FormatSettings.h) as it is at the call.
inline const TFormatSettings& LocalFormatSettings() { return FormatSettings(); }

using TConverter = TConvertStatus (*)(TConvertInfo& info);

// Every converter pair by source and destination token.
#define VL_DATA_CONVERTER_PAIRS(X) \
  X(AStr, AStr) X(AStr, ExtAStr) X(AStr, WStr) X(AStr, ExtWStr) X(AStr, Int8) X(AStr, Int16) X(AStr, Int32) \
  X(AStr, Int64) X(AStr, UInt8) X(AStr, UInt16) X(AStr, UInt32) X(AStr, UInt64) X(AStr, Single) X(AStr, Float) \
  X(AStr, Extended) X(AStr, BCD) X(AStr, FMTBCD) X(AStr, Date) X(AStr, Time) X(AStr, DateTime) \
  X(AStr, SQLTimeStamp) X(AStr, Bool) X(AStr, Bytes) X(AStr, VarBytes) X(AStr, ExtVarBytes) X(AStr, Memo) \
  X(AStr, WideMemo) X(AStr, Variant) X(AStr, Guid) \
  X(ExtAStr, AStr) X(ExtAStr, ExtAStr) X(ExtAStr, WStr) X(ExtAStr, ExtWStr) X(ExtAStr, Int8) X(ExtAStr, Int16) \
  X(ExtAStr, Int32) X(ExtAStr, Int64) X(ExtAStr, UInt8) X(ExtAStr, UInt16) X(ExtAStr, UInt32) X(ExtAStr, UInt64) \
  X(ExtAStr, Single) X(ExtAStr, Float) X(ExtAStr, Extended) X(ExtAStr, BCD) X(ExtAStr, FMTBCD) X(ExtAStr, Date) \
  X(ExtAStr, Time) X(ExtAStr, DateTime) X(ExtAStr, SQLTimeStamp) X(ExtAStr, Bool) X(ExtAStr, Bytes) \
  X(ExtAStr, VarBytes) X(ExtAStr, ExtVarBytes) X(ExtAStr, Memo) X(ExtAStr, WideMemo) X(ExtAStr, Variant) \
  X(ExtAStr, Guid) \
  X(WStr, AStr) X(WStr, ExtAStr) X(WStr, WStr) X(WStr, ExtWStr) X(WStr, Int8) X(WStr, Int16) X(WStr, Int32) \
  X(WStr, Int64) X(WStr, UInt8) X(WStr, UInt16) X(WStr, UInt32) X(WStr, UInt64) X(WStr, Single) X(WStr, Float) \
  X(WStr, Extended) X(WStr, BCD) X(WStr, FMTBCD) X(WStr, Date) X(WStr, Time) X(WStr, DateTime) \
  X(WStr, SQLTimeStamp) X(WStr, Bool) X(WStr, Bytes) X(WStr, VarBytes) X(WStr, ExtVarBytes) X(WStr, Memo) \
  X(WStr, WideMemo) X(WStr, Variant) X(WStr, Guid) \
  X(ExtWStr, AStr) X(ExtWStr, ExtAStr) X(ExtWStr, WStr) X(ExtWStr, ExtWStr) X(ExtWStr, Int8) X(ExtWStr, Int16) \
  X(ExtWStr, Int32) X(ExtWStr, Int64) X(ExtWStr, UInt8) X(ExtWStr, UInt16) X(ExtWStr, UInt32) X(ExtWStr, UInt64) \
  X(ExtWStr, Single) X(ExtWStr, Float) X(ExtWStr, Extended) X(ExtWStr, BCD) X(ExtWStr, FMTBCD) X(ExtWStr, Date) \
  X(ExtWStr, Time) X(ExtWStr, DateTime) X(ExtWStr, SQLTimeStamp) X(ExtWStr, Bool) X(ExtWStr, Bytes) \
  X(ExtWStr, VarBytes) X(ExtWStr, ExtVarBytes) X(ExtWStr, Memo) X(ExtWStr, WideMemo) X(ExtWStr, Variant) \
  X(ExtWStr, Guid) \
  X(Int8, AStr) X(Int8, ExtAStr) X(Int8, WStr) X(Int8, ExtWStr) X(Int8, Int16) X(Int8, Int32) X(Int8, Int64) \
  X(Int8, UInt8) X(Int8, UInt16) X(Int8, UInt32) X(Int8, UInt64) X(Int8, Single) X(Int8, Float) X(Int8, Extended) \
  X(Int8, BCD) X(Int8, FMTBCD) X(Int8, Bool) X(Int8, Bytes) X(Int8, VarBytes) X(Int8, ExtVarBytes) X(Int8, Blob) \
  X(Int8, Variant) \
  X(Int16, AStr) X(Int16, ExtAStr) X(Int16, WStr) X(Int16, ExtWStr) X(Int16, Int8) X(Int16, Int32) \
  X(Int16, Int64) X(Int16, UInt8) X(Int16, UInt16) X(Int16, UInt32) X(Int16, UInt64) X(Int16, Single) \
  X(Int16, Float) X(Int16, Extended) X(Int16, BCD) X(Int16, FMTBCD) X(Int16, Bool) X(Int16, Bytes) \
  X(Int16, VarBytes) X(Int16, ExtVarBytes) X(Int16, Blob) X(Int16, Variant) \
  X(Int32, AStr) X(Int32, ExtAStr) X(Int32, WStr) X(Int32, ExtWStr) X(Int32, Int8) X(Int32, Int16) \
  X(Int32, Int64) X(Int32, UInt8) X(Int32, UInt16) X(Int32, UInt32) X(Int32, UInt64) X(Int32, Single) \
  X(Int32, Float) X(Int32, Extended) X(Int32, BCD) X(Int32, FMTBCD) X(Int32, Bool) X(Int32, Bytes) \
  X(Int32, VarBytes) X(Int32, ExtVarBytes) X(Int32, Blob) X(Int32, Variant) \
  X(Int64, AStr) X(Int64, ExtAStr) X(Int64, WStr) X(Int64, ExtWStr) X(Int64, Int8) X(Int64, Int16) \
  X(Int64, Int32) X(Int64, UInt8) X(Int64, UInt16) X(Int64, UInt32) X(Int64, UInt64) X(Int64, Single) \
  X(Int64, Float) X(Int64, Extended) X(Int64, BCD) X(Int64, FMTBCD) X(Int64, Bool) X(Int64, Bytes) \
  X(Int64, VarBytes) X(Int64, ExtVarBytes) X(Int64, Blob) X(Int64, Variant) \
  X(UInt8, AStr) X(UInt8, ExtAStr) X(UInt8, WStr) X(UInt8, ExtWStr) X(UInt8, Int8) X(UInt8, Int16) \
  X(UInt8, Int32) X(UInt8, Int64) X(UInt8, UInt16) X(UInt8, UInt32) X(UInt8, UInt64) X(UInt8, Single) \
  X(UInt8, Float) X(UInt8, Extended) X(UInt8, BCD) X(UInt8, FMTBCD) X(UInt8, Bool) X(UInt8, Bytes) \
  X(UInt8, VarBytes) X(UInt8, ExtVarBytes) X(UInt8, Blob) X(UInt8, Variant) \
  X(UInt16, AStr) X(UInt16, ExtAStr) X(UInt16, WStr) X(UInt16, ExtWStr) X(UInt16, Int8) X(UInt16, Int16) \
  X(UInt16, Int32) X(UInt16, Int64) X(UInt16, UInt8) X(UInt16, UInt32) X(UInt16, UInt64) X(UInt16, Single) \
  X(UInt16, Float) X(UInt16, Extended) X(UInt16, BCD) X(UInt16, FMTBCD) X(UInt16, Bool) X(UInt16, Bytes) \
  X(UInt16, VarBytes) X(UInt16, ExtVarBytes) X(UInt16, Blob) X(UInt16, Variant) \
  X(UInt32, AStr) X(UInt32, ExtAStr) X(UInt32, WStr) X(UInt32, ExtWStr) X(UInt32, Int8) X(UInt32, Int16) \
  X(UInt32, Int32) X(UInt32, Int64) X(UInt32, UInt8) X(UInt32, UInt16) X(UInt32, UInt64) X(UInt32, Single) \
  X(UInt32, Float) X(UInt32, Extended) X(UInt32, BCD) X(UInt32, FMTBCD) X(UInt32, Bool) X(UInt32, Bytes) \
  X(UInt32, VarBytes) X(UInt32, ExtVarBytes) X(UInt32, Blob) X(UInt32, Variant) \
  X(UInt64, AStr) X(UInt64, ExtAStr) X(UInt64, WStr) X(UInt64, ExtWStr) X(UInt64, Int8) X(UInt64, Int16) \
  X(UInt64, Int32) X(UInt64, Int64) X(UInt64, UInt8) X(UInt64, UInt16) X(UInt64, UInt32) X(UInt64, Single) \
  X(UInt64, Float) X(UInt64, Extended) X(UInt64, BCD) X(UInt64, FMTBCD) X(UInt64, Bool) X(UInt64, Bytes) \
  X(UInt64, VarBytes) X(UInt64, ExtVarBytes) X(UInt64, Blob) X(UInt64, Variant) \
  X(Single, AStr) X(Single, ExtAStr) X(Single, WStr) X(Single, ExtWStr) X(Single, Int8) X(Single, Int16) \
  X(Single, Int32) X(Single, Int64) X(Single, UInt8) X(Single, UInt16) X(Single, UInt32) X(Single, UInt64) \
  X(Single, Float) X(Single, Extended) X(Single, BCD) X(Single, FMTBCD) X(Single, Bool) X(Single, Bytes) \
  X(Single, VarBytes) X(Single, ExtVarBytes) X(Single, Blob) X(Single, Variant) \
  X(Float, AStr) X(Float, ExtAStr) X(Float, WStr) X(Float, ExtWStr) X(Float, Int8) X(Float, Int16) \
  X(Float, Int32) X(Float, Int64) X(Float, UInt8) X(Float, UInt16) X(Float, UInt32) X(Float, UInt64) \
  X(Float, Single) X(Float, Extended) X(Float, BCD) X(Float, FMTBCD) X(Float, Bool) X(Float, Bytes) \
  X(Float, VarBytes) X(Float, ExtVarBytes) X(Float, Blob) X(Float, Variant) \
  X(Extended, AStr) X(Extended, ExtAStr) X(Extended, WStr) X(Extended, ExtWStr) X(Extended, Int8) \
  X(Extended, Int16) X(Extended, Int32) X(Extended, Int64) X(Extended, UInt8) X(Extended, UInt16) \
  X(Extended, UInt32) X(Extended, UInt64) X(Extended, Single) X(Extended, Float) X(Extended, BCD) \
  X(Extended, FMTBCD) X(Extended, Bool) X(Extended, Bytes) X(Extended, VarBytes) X(Extended, ExtVarBytes) \
  X(Extended, Blob) X(Extended, Variant) \
  X(BCD, AStr) X(BCD, ExtAStr) X(BCD, WStr) X(BCD, ExtWStr) X(BCD, Int8) X(BCD, Int16) X(BCD, Int32) \
  X(BCD, Int64) X(BCD, UInt8) X(BCD, UInt16) X(BCD, UInt32) X(BCD, UInt64) X(BCD, Single) X(BCD, Float) \
  X(BCD, Extended) X(BCD, BCD) X(BCD, FMTBCD) X(BCD, Bool) X(BCD, Bytes) X(BCD, VarBytes) X(BCD, ExtVarBytes) \
  X(BCD, Blob) X(BCD, Variant) \
  X(FMTBCD, AStr) X(FMTBCD, ExtAStr) X(FMTBCD, WStr) X(FMTBCD, ExtWStr) X(FMTBCD, Int8) X(FMTBCD, Int16) \
  X(FMTBCD, Int32) X(FMTBCD, Int64) X(FMTBCD, UInt8) X(FMTBCD, UInt16) X(FMTBCD, UInt32) X(FMTBCD, UInt64) \
  X(FMTBCD, Single) X(FMTBCD, Float) X(FMTBCD, Extended) X(FMTBCD, BCD) X(FMTBCD, FMTBCD) X(FMTBCD, Bool) \
  X(FMTBCD, Bytes) X(FMTBCD, VarBytes) X(FMTBCD, ExtVarBytes) X(FMTBCD, Blob) X(FMTBCD, Variant) \
  X(Date, AStr) X(Date, ExtAStr) X(Date, WStr) X(Date, ExtWStr) X(Date, DateTime) X(Date, SQLTimeStamp) \
  X(Date, Bytes) X(Date, VarBytes) X(Date, ExtVarBytes) X(Date, Blob) X(Date, Variant) \
  X(Time, AStr) X(Time, ExtAStr) X(Time, WStr) X(Time, ExtWStr) X(Time, DateTime) X(Time, SQLTimeStamp) \
  X(Time, Bytes) X(Time, VarBytes) X(Time, ExtVarBytes) X(Time, Blob) X(Time, Variant) \
  X(DateTime, AStr) X(DateTime, ExtAStr) X(DateTime, WStr) X(DateTime, ExtWStr) X(DateTime, Date) \
  X(DateTime, Time) X(DateTime, SQLTimeStamp) X(DateTime, Bytes) X(DateTime, VarBytes) X(DateTime, ExtVarBytes) \
  X(DateTime, Blob) X(DateTime, Variant) \
  X(SQLTimeStamp, AStr) X(SQLTimeStamp, ExtAStr) X(SQLTimeStamp, WStr) X(SQLTimeStamp, ExtWStr) \
  X(SQLTimeStamp, Date) X(SQLTimeStamp, Time) X(SQLTimeStamp, DateTime) X(SQLTimeStamp, Bytes) \
  X(SQLTimeStamp, VarBytes) X(SQLTimeStamp, ExtVarBytes) X(SQLTimeStamp, Blob) X(SQLTimeStamp, Variant) \
  X(Bool, AStr) X(Bool, ExtAStr) X(Bool, WStr) X(Bool, ExtWStr) X(Bool, Int8) X(Bool, Int16) X(Bool, Int32) \
  X(Bool, Int64) X(Bool, UInt8) X(Bool, UInt16) X(Bool, UInt32) X(Bool, UInt64) X(Bool, Single) X(Bool, Float) \
  X(Bool, Extended) X(Bool, BCD) X(Bool, FMTBCD) X(Bool, Bytes) X(Bool, VarBytes) X(Bool, ExtVarBytes) \
  X(Bool, Blob) X(Bool, Variant) \
  X(Bytes, AStr) X(Bytes, ExtAStr) X(Bytes, WStr) X(Bytes, ExtWStr) X(Bytes, Int8) X(Bytes, Int16) \
  X(Bytes, Int32) X(Bytes, Int64) X(Bytes, UInt8) X(Bytes, UInt16) X(Bytes, UInt32) X(Bytes, UInt64) \
  X(Bytes, Single) X(Bytes, Float) X(Bytes, Extended) X(Bytes, BCD) X(Bytes, FMTBCD) X(Bytes, Date) \
  X(Bytes, Time) X(Bytes, DateTime) X(Bytes, SQLTimeStamp) X(Bytes, Bool) X(Bytes, Bytes) X(Bytes, VarBytes) \
  X(Bytes, ExtVarBytes) X(Bytes, Blob) X(Bytes, Variant) X(Bytes, Guid) \
  X(VarBytes, AStr) X(VarBytes, ExtAStr) X(VarBytes, WStr) X(VarBytes, ExtWStr) X(VarBytes, Int8) \
  X(VarBytes, Int16) X(VarBytes, Int32) X(VarBytes, Int64) X(VarBytes, UInt8) X(VarBytes, UInt16) \
  X(VarBytes, UInt32) X(VarBytes, UInt64) X(VarBytes, Single) X(VarBytes, Float) X(VarBytes, Extended) \
  X(VarBytes, BCD) X(VarBytes, FMTBCD) X(VarBytes, Date) X(VarBytes, Time) X(VarBytes, DateTime) \
  X(VarBytes, SQLTimeStamp) X(VarBytes, Bool) X(VarBytes, Bytes) X(VarBytes, VarBytes) X(VarBytes, ExtVarBytes) \
  X(VarBytes, Blob) X(VarBytes, Variant) X(VarBytes, Guid) \
  X(ExtVarBytes, AStr) X(ExtVarBytes, ExtAStr) X(ExtVarBytes, WStr) X(ExtVarBytes, ExtWStr) X(ExtVarBytes, Int8) \
  X(ExtVarBytes, Int16) X(ExtVarBytes, Int32) X(ExtVarBytes, Int64) X(ExtVarBytes, UInt8) X(ExtVarBytes, UInt16) \
  X(ExtVarBytes, UInt32) X(ExtVarBytes, UInt64) X(ExtVarBytes, Single) X(ExtVarBytes, Float) \
  X(ExtVarBytes, Extended) X(ExtVarBytes, BCD) X(ExtVarBytes, FMTBCD) X(ExtVarBytes, Date) X(ExtVarBytes, Time) \
  X(ExtVarBytes, DateTime) X(ExtVarBytes, SQLTimeStamp) X(ExtVarBytes, Bool) X(ExtVarBytes, Bytes) \
  X(ExtVarBytes, VarBytes) X(ExtVarBytes, ExtVarBytes) X(ExtVarBytes, Blob) X(ExtVarBytes, Variant) \
  X(ExtVarBytes, Guid) \
  X(Blob, Int8) X(Blob, Int16) X(Blob, Int32) X(Blob, Int64) X(Blob, UInt8) X(Blob, UInt16) X(Blob, UInt32) \
  X(Blob, UInt64) X(Blob, Single) X(Blob, Float) X(Blob, Extended) X(Blob, BCD) X(Blob, FMTBCD) X(Blob, Date) \
  X(Blob, Time) X(Blob, DateTime) X(Blob, SQLTimeStamp) X(Blob, Bool) X(Blob, Bytes) X(Blob, VarBytes) \
  X(Blob, ExtVarBytes) X(Blob, Variant) \
  X(Memo, AStr) X(Memo, ExtAStr) X(Memo, WStr) X(Memo, ExtWStr) \
  X(WideMemo, AStr) X(WideMemo, ExtAStr) X(WideMemo, WStr) X(WideMemo, ExtWStr) \
  X(Variant, AStr) X(Variant, ExtAStr) X(Variant, WStr) X(Variant, ExtWStr) X(Variant, Int8) X(Variant, Int16) \
  X(Variant, Int32) X(Variant, Int64) X(Variant, UInt8) X(Variant, UInt16) X(Variant, UInt32) X(Variant, UInt64) \
  X(Variant, Single) X(Variant, Float) X(Variant, Extended) X(Variant, BCD) X(Variant, FMTBCD) X(Variant, Date) \
  X(Variant, Time) X(Variant, DateTime) X(Variant, SQLTimeStamp) X(Variant, Bool) X(Variant, Bytes) \
  X(Variant, VarBytes) X(Variant, ExtVarBytes) X(Variant, Blob) \
  X(Guid, AStr) X(Guid, ExtAStr) X(Guid, WStr) X(Guid, ExtWStr) X(Guid, Bytes) X(Guid, VarBytes) \
  X(Guid, ExtVarBytes)

class TDataConverters {
 public:
#define VL_DECLARE_CONVERTER(S, D) static TConvertStatus S##To##D(TConvertInfo& info);
  VL_DATA_CONVERTER_PAIRS(VL_DECLARE_CONVERTER)
#undef VL_DECLARE_CONVERTER

  // A dtCurrency value into dtBCD (tolerates binary noise past the fourth
  // decimal).
  static TConvertStatus CurrencyToBCD(TConvertInfo& info);
  // Plain copies of 1, 2, 4 and 8 bytes.
  static TConvertStatus CopyByte(TConvertInfo& info);
  static TConvertStatus CopyInt16(TConvertInfo& info);
  static TConvertStatus CopyInt32(TConvertInfo& info);
  static TConvertStatus CopyInt64(TConvertInfo& info);
  // Shares the source slot's object with the destination slot: the
  // destination adds a reference and releases the object it held before.
  static TConvertStatus CopyPtr(TConvertInfo& info);
};

// The named routine that converts a value of `source` into `dest` (dtCurrency
// uses the Float routines), or nullptr when there is none.
TConverter FindDataConverter(TDataType source, TDataType dest);

// The text of a status with the value's text in place of "%s" (empty for
// csSuccess).
String ConvertStatusText(TConvertStatus status, StringView valueText);

}  // namespace vl
