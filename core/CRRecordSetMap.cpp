// Unit CRAccess: the data type map hooks of the connection and the record
// set. Rules are found name-first (record set, then connection) and then
// by database type; fields with an on-demand converter convert every read
// and write through the record set's reused TConvertInfo.
#include <cassert>
#include <cstring>
#include <memory>

#include "core/CRAccess.h"
#include "platform/DateTimeText.h"

namespace vl {

namespace {

// Put between the field name and the status text in the message that RaiseDataMappingError builds.
constexpr char16_t kLineBreak[] = u"\r\n";

// Only these types go through a temporary buffer around a converter call. Every other type is
// converted in place on the record buffer.
bool IsDateType(TDataType t) { return t == dtDate || t == dtTime || t == dtDateTime; }

// Bytes of a date value in the converters' form.
std::size_t ConverterDateSize(TDataType t) { return t == dtDateTime ? 8 : 4; }

// For these destination types a converter without FCalcLength gets a default mapped length of 20,
// and IsEqualDataTypes compares only their length.
bool IsStringOrBytes(TDataType t) {
  return t == dtString || t == dtExtString || t == dtWideString || t == dtExtWideString || t == dtBytes ||
         t == dtVarBytes || t == dtExtVarBytes;
}

// A temporary that GetBufForDataMappingConverter may hand out: deleted on
// scope exit unless it is the record's own buffer.
struct TMappingBuf {
  // The buffer in use. When it equals Own, the destructor deletes nothing, so setting it to Own
  // hands the buffer off.
  std::uint8_t* Buf;
  // The record's own field buffer, which is never deleted here.
  const std::uint8_t* Own;
  ~TMappingBuf() {
    if (Buf != Own) delete[] Buf;
  }
};

}  // namespace

// ---------------------------------------------------------------- rule collections

TCRMapRules& TCRConnection::DataTypeMap() {
  // Created on first use and reused afterwards, so rules added to the returned object persist on
  // the connection.
  if (!FDataTypeMap) FDataTypeMap = GetMapRulesClass();
  return *FDataTypeMap;
}

TCRMapRules& TCRRecordSet::DataTypeMap() {
  // The record set's own rules come from the command's map rules class, not from the connection's.
  if (!FDataTypeMap) FDataTypeMap = FCommand->GetMapRulesClass();
  return *FDataTypeMap;
}

// ---------------------------------------------------------------- finding rules and converters

TCRMapRule* TCRRecordSet::GetMapRule(StringView fieldName, std::uint16_t dbType, std::int32_t dbLength,
                                     std::int32_t dbScale) {
  // Lookup order: field-name rules of the record set, then of the connection, then database-type
  // rules of each in the same order. The first match wins, so a connection name rule beats a
  // record set type rule.
  TCRConnection* connection = FCommand->GetConnection();
  TCRMapRules* own = &DataTypeMap();
  TCRMapRules* shared = connection ? &connection->DataTypeMap() : nullptr;
  if (!fieldName.empty()) {
    if (TCRMapRule* r = own->DetectFieldNameMapRule(fieldName, dbType, dbLength, dbScale)) return r;
    if (shared)
      if (TCRMapRule* r = shared->DetectFieldNameMapRule(fieldName, dbType, dbLength, dbScale)) return r;
  }
  // With an empty field name only database-type rules are tried.
  if (TCRMapRule* r = own->DetectDBTypeMapRule(dbType, dbLength, dbScale)) return r;
  return shared ? shared->DetectDBTypeMapRule(dbType, dbLength, dbScale) : nullptr;
}

TCRMapRule* TCRRecordSet::GetMapRule(TCRFieldDesc* field) {
  return GetMapRule(field->FName, field->FDBType, field->FDBLength, field->FDBScale);
}

// FEncryptedFields is split on "," or ";", and each item is trimmed and compared without case. For
// example, "a; B" matches a field named " b".
bool TCRRecordSet::FieldIsEncrypted(StringView fieldName) const {
  StringView list = FEncryptedFields;
  while (!list.empty()) {
    const std::size_t end = list.find_first_of(u",;");
    if (AnsiSameText(Trim(list.substr(0, end)), Trim(fieldName))) return true;
    // When no separator remains, the list is emptied to end the loop.
    list = end == StringView::npos ? StringView() : list.substr(end + 1);
  }
  return false;
}

TFetchConverter* TCRRecordSet::GetMapFetchConverter(StringView fieldName, std::uint16_t dbType, std::int32_t dbLength,
                                                    std::int32_t dbScale) {
  // An encrypted field gets no fetch converter even when a rule matches.
  if (!fieldName.empty() && FieldIsEncrypted(fieldName)) return nullptr;
  TCRMapRule* rule = GetMapRule(fieldName, dbType, dbLength, dbScale);
  if (!rule) return nullptr;
  // The converter is chosen from the database type to the rule's data type.
  return DataTypeMap().GetConverterManager().DetectFetchConverter(dbType, dbLength, dbScale, rule->FDataType);
}

TFetchConverter* TCRRecordSet::GetMapFetchConverter(std::uint16_t dbType, std::int32_t dbLength, std::int32_t dbScale) {
  return GetMapFetchConverter(StringView(), dbType, dbLength, dbScale);
}

TOnDemandConverter* TCRRecordSet::GetMapOnDemandConverter(StringView fieldName, TDataType dataType,
                                                          std::uint16_t dbType, std::int32_t dbLength,
                                                          std::int32_t dbScale, TCRMapRule*& mapRule) {
  // mapRule is an output. It ends up null both when no rule matches and when the rule asks for no
  // change.
  mapRule = GetMapRule(fieldName, dbType, dbLength, dbScale);
  if (!mapRule) return nullptr;
  const TDataType wanted = mapRule->FDataType;
  // A dtString rule accepts a stored dtString or dtExtString, and a dtWideString rule accepts
  // either wide form. Any other rule type must match exactly.
  const bool sameType = wanted == dtString       ? (dataType == dtString || dataType == dtExtString)
                        : wanted == dtWideString ? (dataType == dtWideString || dataType == dtExtWideString)
                                                 : wanted == dataType;
  // A rule length or scale of -1 matches anything. For example, a dtString rule with length -1 on
  // a dtExtString field yields no rule and no converter.
  if (sameType && (mapRule->FFieldLength == -1 || mapRule->FFieldLength == dbLength) &&
      (mapRule->FFieldScale == -1 || mapRule->FFieldScale == dbScale)) {
    mapRule = nullptr;
    return nullptr;
  }
  // mapRule stays set here even if the manager returns no converter for this pair.
  return DataTypeMap().GetConverterManager().DetectOnDemandConverter(dataType, wanted);
}

TOnDemandConverter* TCRRecordSet::GetMapOnDemandConverter(TDataType dataType, std::uint16_t dbType,
                                                          std::int32_t dbLength, std::int32_t dbScale,
                                                          TCRMapRule*& mapRule) {
  return GetMapOnDemandConverter(StringView(), dataType, dbType, dbLength, dbScale, mapRule);
}

TOnDemandConverter* TCRRecordSet::GetMapOnDemandConverter(TCRFieldDesc* field, TCRMapRule*& mapRule) {
  return GetMapOnDemandConverter(field->FName, field->DataType(), field->FDBType, field->FDBLength, field->FDBScale,
                                 mapRule);
}

// Unlike GetMapOnDemandConverter, this compares against the field's FLength and FScale rather than
// the database length and scale, and it needs exact type equality.
bool TCRRecordSet::IsEqualDataTypes(TCRFieldDesc* field, TCRMapRule* mapRule) const {
  if (field->DataType() != mapRule->FDataType) return false;
  const bool sameLength = mapRule->FFieldLength == -1 || mapRule->FFieldLength == field->FLength;
  // Strings and bytes compare length only, BCD types compare length and scale, and other types
  // compare the type alone.
  if (IsStringOrBytes(field->DataType())) return sameLength;
  if (field->DataType() == dtBCD || field->DataType() == dtFMTBCD)
    return sameLength && (mapRule->FFieldScale == -1 || mapRule->FFieldScale == field->FScale);
  return true;
}

// ---------------------------------------------------------------- field set-up

void TCRRecordSet::InternalInitFieldDescs() {
  ClearCachedFieldDescs();
  TMemData::InternalInitFieldDescs();
  TCRConnection* connection = FCommand->GetConnection();
  // Per-field mapping is skipped when mapping is disabled or neither collection has rules.
  // Encryption is still set up on that path.
  const bool anyRule = DataTypeMap().Count() > 0 || (connection && connection->DataTypeMap().Count() > 0);
  if (!DataTypeMap().FEnabled || !anyRule) return InitEncryption();
  for (TFieldDesc* f : FFields) {
    auto* field = dynamic_cast<TCRFieldDesc*>(f);
    if (!field) continue;
    // Reset first so that a repeated set-up without a matching rule leaves no stale rule or
    // converter.
    field->FMapRule = nullptr;
    field->FOnDemandConverter = nullptr;
    TCRMapRule* rule = nullptr;
    TOnDemandConverter* converter = GetMapOnDemandConverter(field, rule);
    // A rule that matches the field's own type leaves the field unmapped.
    if (!rule || IsEqualDataTypes(field, rule)) continue;
    field->FMapRule = rule;
    if (!converter) continue;  // no pair: the field keeps its stored type
    field->FOnDemandConverter = converter;
    // Mapped length comes from the rule's explicit length, else the converter's calculation from
    // the stored length, else 20 for string or byte targets, else the stored length. For example,
    // a rule with length -1 to dtString, whose converter has no FCalcLength, gives FMapLength 20.
    if (rule->FFieldLength >= 0) field->FMapLength = rule->FFieldLength;
    else if (converter->FCalcLength) field->FMapLength = converter->FCalcLength(field->FLength);
    else if (IsStringOrBytes(converter->FDestDataType)) field->FMapLength = 20;
    else field->FMapLength = field->FLength;
    // Scale follows the same order: rule, converter calculation, then stored scale.
    if (rule->FFieldScale >= 0) field->FMapScale = rule->FFieldScale;
    else if (converter->FCalcScale) field->FMapScale = converter->FCalcScale(field->FScale);
    else field->FMapScale = field->FScale;
  }
  InitEncryption();
}

// ---------------------------------------------------------------- reading and writing

std::uint8_t* TCRRecordSet::GetBufForDataMappingConverter(std::uint8_t* buf, TDataType dataType, bool needConvert,
                                                          bool hasParent) {
  // For non-date types the record buffer itself is returned, so TMappingBuf deletes nothing.
  if (!IsDateType(dataType)) return buf;
  // Zero-initialized, 8 bytes for dtDateTime and 4 for dtDate or dtTime. The caller owns it.
  auto* temp = new std::uint8_t[ConverterDateSize(dataType)]();
  // On read the stored date is copied into the converter form. On write it stays zeroed for the
  // converter to fill.
  if (needConvert) GetDateFromBuf(buf, temp, hasParent, dataType);
  return temp;
}

void TCRRecordSet::PutBufAfterDataMappingConverter(std::uint8_t* source, std::uint8_t* dest, bool hasParent,
                                                   TDataType dataType) {
  // For date types this takes ownership of source and frees it on exit, even if PutDateToBuf
  // throws. Callers must not delete source afterwards.
  if (!IsDateType(dataType)) return;
  const std::unique_ptr<std::uint8_t[]> owned(source);
  PutDateToBuf(dest, source, hasParent, dataType);
}

void TCRRecordSet::FillConvertInfo(TCRFieldDesc* field, const void* source, void* dest, bool read) {
  // A read converts from the stored length and scale to the mapped ones. A write runs the other
  // way.
  const std::int32_t mapLength = field->FMapLength, mapScale = field->FMapScale;
  // FConvertInfo is one member reused by every conversion, so it holds only the latest call's
  // values. The error check after each converter call reads IgnoreConvertErrors from it.
  FConvertInfo.StringHeap = FStringHeap.get();
  FConvertInfo.Source = source;
  FConvertInfo.SourceOffset = 0;
  FConvertInfo.SourceLen = read ? field->FLength : mapLength;
  FConvertInfo.SourceScale = read ? field->FScale : mapScale;
  FConvertInfo.Dest = dest;
  FConvertInfo.DestOffset = 0;
  FConvertInfo.DestLen = read ? mapLength : field->FLength;
  FConvertInfo.DestScale = read ? mapScale : field->FScale;
  // With no rule, errors are not ignored and the format is empty.
  FConvertInfo.IgnoreConvertErrors = field->FMapRule && field->FMapRule->FIgnoreErrors;
  FConvertInfo.Format = field->FMapRule ? field->FMapRule->FFormat : String();
}

void TCRRecordSet::RaiseDataMappingError(TCRFieldDesc* field, std::uint8_t* fieldBuf, TConvertStatus status) {
  String valueText;
  // Fractions are divided by 1,000,000 and capped at 999. For example, 123456789 shows as 123.
  if (field->DataType() == dtSQLTimeStamp) {
    TSQLTimeStamp ts;
    std::memcpy(&ts, fieldBuf, sizeof ts);
    const TDateTimeParts parts{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second,
                               static_cast<std::int32_t>(std::min(ts.Fractions / 1000000u, 999u))};
    // The rule's format is used when it is set, otherwise "c".
    const String format = field->FMapRule && !field->FMapRule->FFormat.empty() ? field->FMapRule->FFormat : u"c";
    valueText = FormatDateTime(format, parts, LocalFormatSettings());
  } else {
    Variant value;
    // dtBytes reads with FLength, every other type with FSize.
    const std::int32_t len = field->DataType() == dtBytes ? field->FLength : field->FSize;
    GetDataAsVariant(fieldBuf, len, field->DataType(), field->SubDataType(), field->HasParent(), field->FFixed, value,
                     false);
    valueText = value.AsString();
  }
  throw EDataMappingError(SFieldPrefix + field->FName + kLineBreak + ConvertStatusText(status, valueText));
}

void TCRRecordSet::GetFieldData(TFieldDesc* field, std::uint8_t* fieldBuf, void* dest, bool needConvert) {
  auto* f = dynamic_cast<TCRFieldDesc*>(field);
  // The base class handles unconverted reads, fields that are not TCRFieldDesc, and fields with no
  // converter.
  if (!needConvert || !f || !f->FOnDemandConverter) {
    TMemData::GetFieldData(field, fieldBuf, dest, needConvert);
    return;
  }
  TConvertStatus status;
  {
    // Scoped so the temporary is freed before any mapping error is raised. The error then shows
    // the value from the untouched fieldBuf.
    TMappingBuf source{GetBufForDataMappingConverter(fieldBuf, f->DataType(), true, f->HasParent()), fieldBuf};
    FillConvertInfo(f, source.Buf, dest, true);
    status = f->FOnDemandConverter->FGetDataConverter(FConvertInfo);
  }
  if (status != csSuccess && !FConvertInfo.IgnoreConvertErrors) RaiseDataMappingError(f, fieldBuf, status);
}

void TCRRecordSet::PutFieldData(TFieldDesc* field, std::uint8_t* fieldBuf, const void* source, bool needConvert,
                                bool isDatabaseValue) {
  auto* f = dynamic_cast<TCRFieldDesc*>(field);
  if (!needConvert || !f || !f->FOnDemandConverter) {
    TMemData::PutFieldData(field, fieldBuf, source, needConvert, isDatabaseValue);
    return;
  }
  // The temporary is released on every path, a raised mapping error too.
  TMappingBuf dest{GetBufForDataMappingConverter(fieldBuf, f->DataType(), false, f->HasParent()), fieldBuf};
  // needConvert is false above, so a date temporary starts zeroed and only the converter fills it.
  FillConvertInfo(f, source, dest.Buf, false);
  const TConvertStatus status = f->FOnDemandConverter->FPutDataConverter(FConvertInfo);
  // A failed, non-ignored write throws before the write-back, so the record field keeps its old
  // value and TMappingBuf frees the temporary.
  if (status != csSuccess && !FConvertInfo.IgnoreConvertErrors) RaiseDataMappingError(f, fieldBuf, status);
  // This differs only for date types, whose converted value must go back into the record's form.
  if (dest.Buf != fieldBuf) {
    PutBufAfterDataMappingConverter(dest.Buf, fieldBuf, f->HasParent(), f->DataType());
    dest.Buf = fieldBuf;  // freed by PutBufAfterDataMappingConverter
  }
}

std::uint8_t* TCRRecordSet::GetMappedFieldBuf(std::uint8_t* recBuf, TFieldDesc* field, bool& isBlank,
                                              TDataType& dataType, bool& isFixed, bool& hasParent,
                                              std::int32_t& fieldLength) {
  auto* f = dynamic_cast<TCRFieldDesc*>(field);
  // Fields with a parent, and fields that are not TCRFieldDesc, use the base implementation.
  if (!f || f->HasParent())
    return TMemData::GetMappedFieldBuf(recBuf, field, isBlank, dataType, isFixed, hasParent, fieldLength);
  dataType = f->GetMappedDataType();
  fieldLength = f->FLength;
  isFixed = f->FFixed;
  hasParent = false;
  isBlank = GetNull(f, recBuf);
  const TDataType stored = f->DataType();
  const bool heapHeld = stored == dtExtString || stored == dtExtWideString || stored == dtExtVarBytes;
  // A blank simple field, or a blank heap-held Ext type, yields nullptr. Other blank complex
  // fields go on to be read.
  if (isBlank && (!f->IsComplex() || heapHeld)) return nullptr;
  // Without a converter the pointer is into the record and hasParent stays false, so the caller
  // must not free it.
  if (!f->FOnDemandConverter) return recBuf + f->FOffset;
  // The buffer is sized for the mapped type and length, but never smaller than SizeOfRef, so a
  // reference slot always fits.
  const auto size = static_cast<std::size_t>(GetBufferSize(dataType, f->FMapLength));
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[std::max<std::size_t>(size, SizeOfRef)]());
  // A mapped date type is read into the converter form first and then written into buf in the
  // record form. The temporary is deleted here only if the read throws, because
  // PutBufAfterDataMappingConverter frees it otherwise.
  if (IsDateType(dataType)) {
    std::uint8_t* temp = GetBufForDataMappingConverter(buf.get(), dataType, false, false);
    try {
      GetFieldData(f, recBuf + f->FOffset, temp, true);
    } catch (...) {
      delete[] temp;
      throw;
    }
    PutBufAfterDataMappingConverter(temp, buf.get(), false, dataType);
  } else {
    GetFieldData(f, recBuf + f->FOffset, buf.get(), true);
  }
  // hasParent true tells the caller that buf is a new allocation it owns. GetMappedFieldAsVariant
  // relies on this.
  fieldLength = f->FMapLength;
  isFixed = false;
  hasParent = true;
  return buf.release();
}

// A converted field's value in its mapped type; a shared object the
// conversion made (a mapped blob) goes with the temporary buffer.
void TCRRecordSet::GetMappedFieldAsVariant(TFieldDesc* field, std::uint8_t* recBuf, Variant& value,
                                           bool useRollback) {
  auto* f = dynamic_cast<TCRFieldDesc*>(field);
  if (!f || f->HasParent() || !f->FOnDemandConverter)
    return TMemData::GetMappedFieldAsVariant(field, recBuf, value, useRollback);
  // temporary receives GetMappedFieldBuf's hasParent output.
  bool isBlank = false, isFixed = false, temporary = false;
  TDataType dataType = dtUnknown;
  std::int32_t length = 0;
  std::uint8_t* raw = GetMappedFieldBuf(recBuf, f, isBlank, dataType, isFixed, temporary, length);
  // Owned only when GetMappedFieldBuf allocated it. A pointer into the record is never freed.
  std::unique_ptr<std::uint8_t[]> owned(temporary ? raw : nullptr);
  if (isBlank || !raw) {
    value = Variant::Null();
  } else {
    GetDataAsVariant(raw, GetBufferSize(dataType, length), dataType, f->SubDataType(), false, isFixed, value,
                     useRollback);
  }
  // For a complex mapped type, the temporary holds a reference slot to a shared object. It is
  // released here while raw is still alive, before owned frees the buffer.
  if (temporary && IsComplexDataType(dataType))
    if (auto* object = static_cast<TSharedObject*>(GetRefSlot(raw))) object->Release();
}

}  // namespace vl
