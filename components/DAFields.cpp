// Unit DAFields: field values of the data set's active record through the
// core record set's conversions, and blob streams over its blob objects.
#include "components/DAFields.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "components/DBAccess.h"
#include "platform/Bcd.h"
#include "platform/Guid.h"

namespace vl {

namespace {

// Reads and writes one column of a data set's active record through the core record set, and
// streams blob values in chunks. A data field reads through GetNull and GetFieldAsVariant and
// writes into the edit buffer, with FMTBCD values converted to and from their decimal text. A
// calculated field reads and writes the data set's FCalcValues slot for its index. The typed
// getters all go through AsVariant and turn null into a zero value. A blob stream keeps only a
// position over the record it was created on, and it writes only while that record is the edit
// buffer.
bool IsTextType(TDataType t) {
  return t == dtString || t == dtExtString || t == dtWideString || t == dtExtWideString || t == dtFixedChar ||
         t == dtFixedWideChar;
}

bool IsBytesType(TDataType t) { return t == dtBytes || t == dtVarBytes || t == dtExtVarBytes; }

// A date, a time or both as ISO text ("2021-03-04 05:06:07").
String DateTimeText(TDataType type, DateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  char text[40];
  // Only dtDate and dtTime drop a part; any other type prints both date and time.
  if (type == dtDate)
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(p.Year), p.Month, p.Day);
  else if (type == dtTime)
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
  else
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(p.Year), p.Month,
                  p.Day, p.Hour, p.Minute, p.Second);
  return AnsiToString(text);
}

}  // namespace

// ---------------------------------------------------------------- TDABlobStream

TDABlobStream::TDABlobStream(TCustomDADataSet& dataSet, TFieldDesc& field, std::uint8_t* record,
                             TBlobStreamMode mode)
    : FDataSet(dataSet), FField(field), FRecord(record), FMode(mode) {
  // Opening for writing empties the blob from position 0 at once, and raises if the record is not
  // the edit buffer.
  if (mode == bmWrite) Truncate();
}

std::uint32_t TDABlobStream::Size() const { return FDataSet.FRecordSet->GetBlobSize(&FField, FRecord); }

std::uint32_t TDABlobStream::Read(void* dest, std::uint32_t count) {
  const std::uint32_t size = Size();
  // Reading at or past the end returns 0, and a count past the end is cut. Example: size 10,
  // position 8, count 5 reads 2 bytes.
  if (FPosition >= size) return 0;
  const std::uint32_t n = std::min(count, size - FPosition);
  const std::uint32_t read = FDataSet.FRecordSet->ReadBlob(&FField, FRecord, FPosition, n, dest);
  // The position advances by what ReadBlob returned, which may be less than asked.
  FPosition += read;
  return read;
}

void TDABlobStream::Write(const void* source, std::uint32_t count) {
  // Writes are allowed only while this stream's record is the data set's edit buffer, so a stream
  // made while browsing, or kept after Post or Cancel, raises.
  if (FMode == bmRead || FDataSet.FEditBuf != FRecord) throw EDatabaseError(String(SNotEditing));
  FDataSet.FRecordSet->WriteBlob(&FField, FRecord, FPosition, count, source);
  // Any write, even of zero bytes, marks the field non-null.
  FDataSet.FRecordSet->SetNull(&FField, FRecord, false);
  FPosition += count;
}

std::uint32_t TDABlobStream::Seek(std::uint32_t position) {
  // Seeking past the end stops at the end, which keeps the position within the blob.
  FPosition = std::min(position, Size());
  return FPosition;
}

void TDABlobStream::Truncate() {
  if (FMode == bmRead || FDataSet.FEditBuf != FRecord) throw EDatabaseError(String(SNotEditing));
  // Cuts at the current position without moving it.
  FDataSet.FRecordSet->TruncateBlob(&FField, FRecord, FPosition);
}

// ---------------------------------------------------------------- TDAField

TDAField::TDAField(TCustomDADataSet& dataSet, TFieldDesc* desc, std::int32_t index)
    : FDataSet(dataSet), FDesc(desc), FName(desc->FName), FDataType(desc->DataType()), FIndex(index) {
  // Only text and byte types get a size; others keep 0, which CheckSize treats as unlimited.
  if (IsTextType(FDataType) || IsBytesType(FDataType)) FSize = desc->FLength;
  FRequired = desc->FRequired;
  FReadOnly = desc->FReadOnly;
}

TDAField::TDAField(TCustomDADataSet& dataSet, String name, TDataType dataType, std::int32_t size,
                   std::int32_t index)
    : FDataSet(dataSet), FDesc(nullptr), FName(std::move(name)), FDataType(dataType), FSize(size), FIndex(index) {}

bool TDAField::IsNull() const {
  // A calculated field is null when its stored value is clear.
  if (!FDesc) return AsVariant().IsClear();
  std::uint8_t* rec = FDataSet.ActiveRecord();
  // With no active record the field reads as null.
  return rec == nullptr || FDataSet.FRecordSet->GetNull(FDesc, rec);
}

Variant TDAField::AsVariant() const {
  if (!FDesc) {
    // Calculated fields follow the data fields in FFields, so the slot is the index minus the
    // number of data fields. Example: 5 fields with 2 calculated gives 3 data fields, and index 3
    // reads FCalcValues[0].
    const std::size_t calc = std::size_t(FIndex) - (FDataSet.FFields.size() - FDataSet.FCalcValues.size());
    // With neither a current record nor an edit buffer, a calculated field reads as clear.
    return FDataSet.FCurrent || FDataSet.FEditBuf ? FDataSet.FCalcValues[calc] : Variant();
  }
  std::uint8_t* rec = FDataSet.ActiveRecord();
  Variant v;
  if (rec == nullptr || FDataSet.FRecordSet->GetNull(FDesc, rec)) return v;
  if (FDataType == dtFMTBCD) {
    // Exact decimals of any precision travel as their numeral.
    TBcd bcd;
    // The BCD is copied straight from the record at the field's offset and returned as numeral
    // text, so no precision is lost to a double.
    std::memcpy(&bcd, rec + FDesc->FOffset, sizeof bcd);
    char text[kBcdTextSize];
    return AnsiToString(std::string_view(text, BcdToStr(bcd, text)));
  }
  FDataSet.FRecordSet->GetFieldAsVariant(FDesc, rec, v);
  return v;
}

std::int32_t TDAField::AsInteger() const {
  const Variant v = AsVariant();
  // Null gives 0 here, and a zero value in the other typed getters, instead of raising.
  return v.IsClear() ? 0 : v.AsInteger();
}

std::int64_t TDAField::AsLargeInt() const {
  const Variant v = AsVariant();
  return v.IsClear() ? 0 : v.AsInt64();
}

double TDAField::AsFloat() const {
  const Variant v = AsVariant();
  return v.IsClear() ? 0 : v.AsDouble();
}

Currency TDAField::AsCurrency() const {
  const Variant v = AsVariant();
  return v.IsClear() ? Currency{} : v.AsCurrency();
}

String TDAField::AsString() const {
  const Variant v = AsVariant();
  return v.IsClear() ? String() : v.AsString();
}

bool TDAField::AsBoolean() const {
  const Variant v = AsVariant();
  return !v.IsClear() && v.AsBoolean();
}

DateTime TDAField::AsDateTime() const {
  const Variant v = AsVariant();
  return v.IsClear() ? DateTime{} : v.AsDateTime();
}

Bytes TDAField::AsBytes() const {
  const Variant v = AsVariant();
  if (v.IsClear()) return Bytes();
  // A text value becomes its UTF-8 bytes; other values go through the Variant's own conversion.
  if (v.Type() == VarType::vtString) {
    const Utf8String text = StringToUtf8(v.AsString());
    return Bytes(text.begin(), text.end());
  }
  return v.AsBytes();
}

String TDAField::AsGUID() const { return AsString(); }

String TDAField::DisplayText() const {
  const Variant v = AsVariant();
  if (v.IsClear()) return String();
  // Booleans show as True or False, and dates as ISO text shaped by the field's type.
  if (v.Type() == VarType::vtBoolean) return v.AsBoolean() ? u"True" : u"False";
  if (v.Type() == VarType::vtDate) return DateTimeText(FDataType, v.AsDateTime());
  return v.AsString();
}

void TDAField::CheckSize(const Variant& value) const {
  // Null values and fields without a size are not checked.
  if (value.IsClear() || FSize <= 0) return;
  std::size_t length = 0;
  // Length counts String units for text and bytes for binary: with Size 3, "abcd" raises.
  if (IsTextType(FDataType)) length = value.AsString().size();
  else if (IsBytesType(FDataType)) length = value.AsBytes().size();
  if (length > std::size_t(FSize)) throw EDatabaseError(SFieldTooLong, {FName, std::int64_t(FSize)});
}

void TDAField::SetAsVariant(const Variant& value) {
  if (!FDesc) {
    // A calculated field stores the value without the edit, read-only or size checks, in the same
    // slot AsVariant reads.
    const std::size_t calc = std::size_t(FIndex) - (FDataSet.FFields.size() - FDataSet.FCalcValues.size());
    FDataSet.FCalcValues[calc] = value;
    return;
  }
  if (!FDataSet.FEditBuf) throw EDatabaseError(String(SNotEditing));
  if (FReadOnly) throw EDatabaseError(SFieldReadOnly, {FName});
  CheckSize(value);
  // A non-null FMTBCD value must parse as a decimal numeral and is written as raw BCD; all other
  // values are converted by the record set.
  if (FDataType == dtFMTBCD && !value.IsClear()) {
    TBcd bcd;
    if (!TryStrToBcd(StringToAnsi(value.AsString()), bcd)) throw EConvertError(String(SCannotConvertType));
    FDataSet.FRecordSet->PutField(FDesc, FDataSet.FEditBuf, &bcd);
    return;
  }
  FDataSet.FRecordSet->PutFieldAsVariant(FDesc, FDataSet.FEditBuf, value);
}

void TDAField::SetAsGUID(const String& value) {
  // The text is checked before anything is written.
  if (!IsGuidText(value)) throw EDatabaseError(SInvalidGuid, {value});
  SetAsVariant(value);
}

std::unique_ptr<TDABlobStream> TDAField::CreateBlobStream(TBlobStreamMode mode) {
  // A calculated field has no descriptor and so is never a blob.
  if (!IsBlob()) throw Exception(String(SFieldIsNotBlob));
  std::uint8_t* rec = FDataSet.ActiveRecord();
  // The stream binds to whichever record is active now, so only a stream made while editing can
  // write.
  if (!rec) throw EDatabaseError(String(SNoRecord));
  return std::make_unique<TDABlobStream>(FDataSet, *FDesc, rec, mode);
}

}  // namespace vl
