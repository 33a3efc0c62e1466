// Unit MemData: comparison of field values held in record buffers (see
// MemFieldCompare.h).
#include "core/MemFieldCompare.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Bcd.h"
#include "platform/Calendar.h"

namespace vl {

namespace {

// Compares two field values held in record-buffer format and returns -1, 0 or 1.
// CompareFieldBuffers picks a route from the two data types, in this order: texts, blobs,
// same-type native reads, byte strings, numeric and date kinds widened to long double, and finally
// both values rendered as text and compared as variants. TData::CompareFields settles nulls first.
// It then borrows each record's field buffer through TFieldValueBuf and reaches
// CompareFieldBuffers via CompareFieldValue and InternalCompareFieldValue. Floating and date
// values within the applicable delta count as equal.
bool IsDateKind(TDataType t) { return t == dtDate || t == dtTime || t == dtDateTime; }
bool IsBinary(TDataType t) { return t == dtBytes || t == dtVarBytes || t == dtExtVarBytes; }

bool IsFloatKind(TDataType t) { return t == dtSingle || t == dtFloat || t == dtCurrency || t == dtExtended; }

// Copies the 10 bytes of an 80-bit value; any bytes of a wider long double keep the zero from
// initialisation, and the static_assert refuses builds where long double cannot hold them.
long double ReadExtended(const std::uint8_t* p) {
  static_assert(sizeof(long double) >= 10, "x87 extended values need an 80-bit long double");
  long double v = 0;
  std::memcpy(&v, p, 10);
  return v;
}

// Any numeric or date kind as a long double.
long double ReadNumber(const std::uint8_t* p, TDataType t) {
  // dtBCD is a 64-bit integer scaled by 10000, so a stored 123456 reads as 12.3456; Boolean is a
  // 16-bit word where any nonzero value reads as 1.
  if (IsSignedInt(t)) return static_cast<long double>(ReadSigned(p, t));
  if (IsUnsignedInt(t)) return static_cast<long double>(ReadUnsigned(p, t));
  switch (t) {
    case dtSingle: return ReadAs<float>(p);
    case dtExtended: return ReadExtended(p);
    case dtBCD: return static_cast<long double>(ReadAs<std::int64_t>(p)) / 10000.0L;
    case dtBoolean: return ReadAs<std::uint16_t>(p) != 0 ? 1 : 0;
    default: return ReadAs<double>(p);  // dtFloat, dtCurrency, date kinds
  }
}

bool IsNumberKind(TDataType t) {
  // dtFMTBCD and dtBoolean are not listed, so pairs of unequal types involving them skip the
  // numeric route in CompareFieldBuffers.
  return IsSignedInt(t) || IsUnsignedInt(t) || IsFloatKind(t) || IsDateKind(t) || t == dtBCD;
}

int CompareNumbers(long double a, long double b, long double delta) {
  // A NaN sorts after every number and equal to another NaN: NaN against 5 becomes
  // CompareValues(1, 0), which is 1.
  if (std::isnan(a) || std::isnan(b)) return CompareValues(std::isnan(a) ? 1 : 0, std::isnan(b) ? 1 : 0);
  // A delta of zero or less disables the tolerance; with delta 0.001, 1.0005 against 1.0 returns
  // 0.
  if (delta > 0 && std::fabs(a - b) <= delta) return 0;
  return CompareValues(a, b);
}

// Packed decimals by sign, then integer digits, then fraction digits (the
// digit forms drop leading and trailing zeros, so equal numbers compare 0).
int CompareBcd(const std::uint8_t* a, const std::uint8_t* b) {
  // Order is sign, then the count of integer digits (100 beats 99 because 3 digits beat 2), then
  // the integer digits as text, then the fraction digits as text (".5" beats ".45"); for negatives
  // the magnitude result is flipped.
  const TBcdDigits x = BcdToDigits(ReadAs<TBcd>(a)), y = BcdToDigits(ReadAs<TBcd>(b));
  if (x.Negative != y.Negative) return x.Negative ? -1 : 1;
  int magnitude = CompareValues(x.IntLen, y.IntLen);
  if (magnitude == 0) magnitude = CompareValues(std::string_view(x.Int, x.IntLen), std::string_view(y.Int, y.IntLen));
  if (magnitude == 0)
    magnitude = CompareValues(std::string_view(x.Frac, x.FracLen), std::string_view(y.Frac, y.FracLen));
  return x.Negative ? -magnitude : magnitude;
}

// Seconds of a time stamp counted from a fixed origin, for ordering; the
// offset form is first moved to UTC by subtracting its zone.
long double TimeStampSeconds(const std::uint8_t* p, bool withOffset) {
  TSQLTimeStamp ts = ReadAs<TSQLTimeStamp>(p);
  const std::int64_t days = DaysFromCivil(ts.Year, ts.Month, ts.Day);
  // Day number times 86400 plus the clock fields; Fractions is left out here and compared
  // separately.
  long double seconds = days * 86400.0L + ts.Hour * 3600.0L + ts.Minute * 60.0L + ts.Second;
  if (withOffset) {
    std::int16_t zoneHour = ReadAs<std::int16_t>(p + sizeof(TSQLTimeStamp));
    std::int16_t zoneMinute = ReadAs<std::int16_t>(p + sizeof(TSQLTimeStamp) + 2);
    // The zone minutes take the sign of the zone hour; for a zone of -5:30 this subtracts -19800,
    // so 10:00 local becomes 15:30 UTC.
    seconds -= zoneHour * 3600.0L + (zoneHour < 0 ? -1 : 1) * std::abs(zoneMinute) * 60.0L;
  }
  return seconds;
}

int CompareTimeStamps(const std::uint8_t* a, const std::uint8_t* b, bool withOffset) {
  if (!withOffset) {
    TSQLTimeStamp x = ReadAs<TSQLTimeStamp>(a), y = ReadAs<TSQLTimeStamp>(b);
    // Without an offset the fields are compared lexicographically from year down to fractions, so
    // no calendar arithmetic is needed.
    const std::int64_t kx[] = {x.Year, x.Month, x.Day, x.Hour, x.Minute, x.Second, x.Fractions};
    const std::int64_t ky[] = {y.Year, y.Month, y.Day, y.Hour, y.Minute, y.Second, y.Fractions};
    for (int i = 0; i < 7; ++i)
      if (int c = CompareValues(kx[i], ky[i])) return c;
    return 0;
  }
  // With offsets, the UTC seconds decide first and Fractions only breaks ties.
  if (int c = CompareValues(TimeStampSeconds(a, true), TimeStampSeconds(b, true))) return c;
  return CompareValues(ReadAs<TSQLTimeStamp>(a).Fractions, ReadAs<TSQLTimeStamp>(b).Fractions);
}

// The bytes of a byte-string value.
std::basic_string_view<std::uint8_t> ReadBinary(const std::uint8_t* p, TDataType t, const TFieldDesc* field) {
  switch (t) {
    // dtBytes always spans the field's full FLength.
    case dtBytes: return {p, field->FLength};
    // A 2-byte length prefix is clamped to FLength, so a prefix of 300 in a 256-byte field yields
    // 256 bytes.
    case dtVarBytes: return {p + 2, std::min<std::size_t>(ReadAs<std::uint16_t>(p), field->FLength)};
    default: {
      // dtExtVarBytes holds a reference to a heap block with its own 2-byte length prefix; an
      // empty reference slot gives an empty view.
      auto* heap = static_cast<const std::uint8_t*>(TData::GetRefSlot(p));
      if (!heap) return {};
      return {heap + 2, ReadAs<std::uint16_t>(heap)};
    }
  }
}

bool TrimApplies(TData& data, const TFieldDesc* field) {
  // Fixed-length fields follow the fixed-char trim setting; all others follow the var-char
  // setting.
  return field->FFixed ? data.TrimFixedChar() : data.TrimVarChar();
}

// Any value as the text a string field is compared with.
String ValueAsText(TData& data, const std::uint8_t* p, TDataType t, const TFieldDesc* field) {
  if (IsAnsiText(t)) return AnsiToString(ReadAnsi(p, t));
  if (IsWideText(t)) {
    StringView w = ReadWide(p, t);
    return String(w);
  }
  if (t == dtSQLTimeStamp || t == dtSQLTimeStampOffset) {
    TSQLTimeStamp ts = ReadAs<TSQLTimeStamp>(p);
    // Fractions is divided by 1000000 for the three-digit part, so 123456789 is printed as 123.
    return Format(u"%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d",
                  {ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions / 1000000});
  }
  Variant v;
  // All remaining types are rendered through GetDataAsVariant, which takes a non-const buffer,
  // hence the const_cast.
  data.GetDataAsVariant(const_cast<std::uint8_t*>(p), field->FSize, t, field->SubDataType(), false, field->FFixed, v,
                        false);
  return v.AsString();
}

String BlobText(TData& data, const std::uint8_t* p, TDataType t) {
  auto* blob = static_cast<TBlob*>(TData::GetRefSlot(p));
  if (!blob) return String();
  // A wide memo, or any blob flagged Unicode, is read directly as a string; other blobs are read
  // as ANSI and converted.
  if (t == dtWideMemo || blob->IsUnicode()) return blob->AsString();
  (void)data;
  return AnsiToString(blob->AsAnsiString());
}

int CompareWideTexts(TData& data, StringView value, StringView fieldValue, const TFieldDesc* field,
                     TCompareOptions options) {
  // Both sides are trimmed of trailing blanks and zeros before the collation-aware comparison.
  if (TrimApplies(data, field)) {
    value = TrimRight(value);
    fieldValue = TrimRight(fieldValue);
  }
  return data.CompareWideStrValues(value, fieldValue, options);
}

}  // namespace

int CompareFieldBuffers(TData& data, const std::uint8_t* value, TDataType valueType, const std::uint8_t* fieldValue,
                        TDataType fieldType, const TFieldDesc* field, TCompareOptions options) {
  const TCompareOptions partial = coPartialKey | coPartialCompare;
  if (IsAnsiText(fieldType) && IsAnsiText(valueType)) {
    std::string_view a = ReadAnsi(value, valueType), b = ReadAnsi(fieldValue, fieldType);
    bool trim = TrimApplies(data, field);
    // When neither partial matching nor trimming applies, the untrimmed texts go straight to
    // InternalAnsiStrComp.
    if (!(options & partial) && !trim) return data.InternalAnsiStrComp(a, b, options);
    if (trim) {
      a = TrimRight(a);
      b = TrimRight(b);
    }
    return data.CompareStrValues(a, b, options);
  }
  if (IsWideText(fieldType) && IsWideText(valueType))
    return CompareWideTexts(data, ReadWide(value, valueType), ReadWide(fieldValue, fieldType), field, options);
  // The field is textual but the pair is not same-width text, so both sides are rendered as text
  // and compared as wide strings.
  if (IsAnsiText(fieldType) || IsWideText(fieldType))
    return CompareWideTexts(data, ValueAsText(data, value, valueType, field),
                            ValueAsText(data, fieldValue, fieldType, field), field, options);
  if (data.IsBlobDataType(fieldType) && data.IsBlobDataType(valueType))
    return data.CompareWideStrValues(BlobText(data, value, valueType), BlobText(data, fieldValue, fieldType), options);

  if (valueType == fieldType) {
    switch (fieldType) {
      case dtInt8: case dtInt16: case dtInt32: case dtInt64:
        return CompareValues(ReadSigned(value, fieldType), ReadSigned(fieldValue, fieldType));
      case dtUInt8: case dtUInt16: case dtUInt32: case dtUInt64:
        return CompareValues(ReadUnsigned(value, fieldType), ReadUnsigned(fieldValue, fieldType));
      case dtSingle:
        return CompareNumbers(ReadAs<float>(value), ReadAs<float>(fieldValue), SingleValueDelta);
      case dtFloat: case dtCurrency:
        return CompareNumbers(ReadAs<double>(value), ReadAs<double>(fieldValue), DoubleValueDelta);
      case dtExtended:
        return CompareNumbers(ReadExtended(value), ReadExtended(fieldValue), DoubleValueDelta);
      // Packed dtBCD values of the same type compare as exact integers, with no delta.
      case dtBCD: return CompareValues(ReadAs<std::int64_t>(value), ReadAs<std::int64_t>(fieldValue));
      case dtFMTBCD: return CompareBcd(value, fieldValue);
      case dtDate: case dtTime: case dtDateTime:
        return CompareNumbers(ReadAs<double>(value), ReadAs<double>(fieldValue), DateTimeValueDelta);
      case dtSQLTimeStamp: return CompareTimeStamps(value, fieldValue, false);
      case dtSQLTimeStampOffset: return CompareTimeStamps(value, fieldValue, true);
      case dtBoolean:
        // Compares truth values, so stored words 1 and 2 are equal.
        return CompareValues(ReadAs<std::uint16_t>(value) != 0, ReadAs<std::uint16_t>(fieldValue) != 0);
      case dtVariant: {
        auto* a = static_cast<TVariantObject*>(TData::GetRefSlot(value));
        auto* b = static_cast<TVariantObject*>(TData::GetRefSlot(fieldValue));
        // An empty reference slot compares as an empty Variant.
        return VarCompare(a ? a->FValue : Variant(), b ? b->FValue : Variant());
      }
      // Other same-type kinds fall through to the mixed-type routes below.
      default: break;
    }
  }
  if (IsBinary(fieldType) && IsBinary(valueType)) {
    auto a = ReadBinary(value, valueType, field), b = ReadBinary(fieldValue, fieldType, field);
    return CompareBinValues(a.data(), a.size(), b.data(), b.size(), options);
  }
  if (IsNumberKind(fieldType) && IsNumberKind(valueType)) {
    // The date delta applies if either side is a date kind; otherwise the double delta applies.
    bool dates = IsDateKind(fieldType) || IsDateKind(valueType);
    return CompareNumbers(ReadNumber(value, valueType), ReadNumber(fieldValue, fieldType),
                          dates ? DateTimeValueDelta : DoubleValueDelta);
  }
  // Last resort: both values are rendered as text and compared as variants.
  return VarCompare(Variant(ValueAsText(data, value, valueType, field)),
                    Variant(ValueAsText(data, fieldValue, fieldType, field)));
}

int TData::InternalCompareFieldValue(const std::uint8_t* value, TDataType valueType, const std::uint8_t* fieldValue,
                                     TDataType fieldType, const TFieldDesc* field, TCompareOptions options) {
  // Member entry point; all work is done by CompareFieldBuffers with this container supplying the
  // string primitives.
  return CompareFieldBuffers(*this, value, valueType, fieldValue, fieldType, field, options);
}

// Borrows a field's value buffer; a temporary one (child fields) is freed on scope exit.
struct TFieldValueBuf {
  std::uint8_t* Buf = nullptr;
  bool Native = true;
  bool IsBlank = false;
  TDataType DataType = dtUnknown;

  TFieldValueBuf(TData& data, std::uint8_t* recBuf, TFieldDesc* field, bool mapped) {
    DataType = field->DataType();
    if (mapped) {
      bool isFixed = false, hasParent = false;
      std::int32_t length = 0;
      Buf = data.GetMappedFieldBuf(recBuf, field, IsBlank, DataType, isFixed, hasParent, length);
      // When Native is false the buffer is a temporary allocation that this object owns and the
      // destructor frees.
      Native = !hasParent;  // a child field's value comes in a temporary buffer
    } else {
      Buf = data.GetFieldBuf(recBuf, field, Native, IsBlank, DataType);
    }
  }
  ~TFieldValueBuf() {
    if (!Native) delete[] Buf;
  }
  // Copying is deleted so that a temporary buffer cannot be freed twice.
  TFieldValueBuf(const TFieldValueBuf&) = delete;
  TFieldValueBuf& operator=(const TFieldValueBuf&) = delete;
};

int TData::CompareFieldValue(const std::uint8_t* value, TDataType valueType, bool mapped, TCompareOptions options,
                             std::uint8_t* recBuf, TFieldDesc* field) {
  TFieldValueBuf fieldValue(*this, recBuf, field, mapped);
  // A blank field value makes the given value sort after it.
  if (fieldValue.IsBlank) return 1;
  return InternalCompareFieldValue(value, valueType, fieldValue.Buf, fieldValue.DataType, field, options);
}

int TData::CompareFields(std::uint8_t* recBuf1, std::uint8_t* recBuf2, bool mapped, TCompareOptions options,
                         TFieldDesc* field) {
  bool null1 = GetNull(field, recBuf1), null2 = GetNull(field, recBuf2);
  // Nulls sort first (-1) by default; coInvertNullOrder moves them last. For example, a null only
  // in recBuf1 gives -1, or 1 with the flag set.
  const int nullFirst = options & coInvertNullOrder ? 1 : -1;
  if (null1 && null2) return 0;
  if (null1) return nullFirst;
  if (null2) return -nullFirst;
  // The first record's buffer must outlive the call, because CompareFieldValue borrows the second
  // record's buffer while comparing against it.
  TFieldValueBuf value(*this, recBuf1, field, mapped);
  return CompareFieldValue(value.Buf, value.DataType, mapped, options, recBuf2, field);
}

}  // namespace vl
