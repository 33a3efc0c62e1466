// Field descriptors, record layout and value access of
// the record container TData.
#include "core/MemData.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/Calendar.h"
#include "platform/Guid.h"

namespace vl {

namespace {

// Format arguments are a field name and a number. GetBlob passes the field's 0-based position in
// FFields. PutDataAsVariant has neither, so it passes an empty name and -1.
constexpr char16_t kObjectForFieldNil[] = u"Object for field %s (%d) = nil";
// Raised by InitRecordSize when a preset field number is larger than the count of non-calculated
// fields, since its indicator would then fall outside the indicator block.
constexpr char16_t kBadFieldNo[] = u"Field %s has field number %d outside 1..%d";

// Reads a T through memcpy. Field offsets such as 11 or 5 are not aligned, so a pointer cast to T
// could read an unaligned value.
template <typename T>
T Load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes a T through memcpy, for the same reason Load uses it; record offsets are not aligned to
// T.
template <typename T>
void Store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Adds 1 only when the low bit is set, e.g. 13 -> 14 while 14 stays 14.
std::int32_t RoundUpEven(std::int32_t n) { return n + (n & 1); }

// The 8-bit text of a zero-terminated slot of at most `limit` characters.
std::string_view SlotString(const char* p, std::size_t limit) {
  // A null pointer, such as an unassigned heap slot, reads as empty text rather than being
  // dereferenced.
  if (!p) return {};
  std::size_t n = 0;
  while (n < limit && p[n]) ++n;
  return {p, n};
}

// Same scan as SlotString, counted in 16-bit units; `limit` is a unit count, not a byte count.
StringView SlotWideString(const char16_t* p, std::size_t limit) {
  if (!p) return {};
  std::size_t n = 0;
  while (n < limit && p[n]) ++n;
  return {p, n};
}

// Lets the scan stop only at the terminator. Used for heap-held strings, whose length is not
// bounded by a record slot.
constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

}  // namespace

// Bytes a value of the type occupies inside a record.
std::int32_t GetBufferSize(TDataType dataType, std::int32_t length) {
  switch (dataType) {
    // Inline 8-bit text takes its length plus a terminator, e.g. length 10 -> 11 bytes.
    case dtString: return length + 1;
    // Two bytes per unit plus a two-byte terminator, e.g. length 10 -> 22 bytes.
    case dtWideString: return 2 * length + 2;
    case dtBytes: return length + 1;
    // A two-byte count prefix followed by up to `length` bytes.
    case dtVarBytes: return length + 2;
    case dtExtString: case dtExtWideString: case dtExtVarBytes: case dtBlob: case dtMemo: case dtWideMemo:
    case dtVariant: case dtObject: case dtReference: case dtArray: case dtTable: case dtCursor:
      // These values live outside the record; the slot holds only a reference of SizeOfRef bytes,
      // read and written by GetRefSlot/SetRefSlot.
      return SizeOfRef;
    // One-byte integers and booleans still take a two-byte slot. GetDataAsVariant and
    // PutDataAsVariant read and write them as 16-bit values.
    case dtInt8: case dtInt16: case dtUInt8: case dtUInt16: case dtBoolean: return 2;
    case dtInt32: case dtUInt32: case dtSingle: return 4;
    case dtInt64: case dtUInt64: case dtFloat: case dtCurrency: case dtBCD: case dtDate: case dtTime:
    case dtDateTime:
      return 8;
    case dtExtended: return 10;
    case dtFMTBCD: return SizeOfTBcd;
    case dtSQLTimeStamp: return 16;
    case dtSQLTimeStampOffset: return 20;
    // Room for the GUID text, which GetDataAsVariant reads up to kGuidTextLength characters.
    case dtGuid: return 39;
    // Any type not listed falls back to a four-byte slot.
    default: return 4;
  }
}

// ---------------------------------------------------------------- TFieldDesc

TFieldDesc::TFieldDesc(const TData* recordSetClass) : FRecordSetClass(recordSetClass) {}

// Releases the counted reference taken in SetObjectType.
TFieldDesc::~TFieldDesc() {
  if (FObjectType) FObjectType->Free();
}

// Caches the classification flags on the descriptor. With a record set, its virtual classifiers
// decide, so a subclass can add object types. Without one, a fixed rule equal to the base TData
// classification is used, which has no object types.
void TFieldDesc::SetDataType(TDataType value) {
  FDataType = value;
  if (FRecordSetClass) {
    FIsBlob = FRecordSetClass->IsBlobDataType(value);
    FIsObject = FRecordSetClass->IsObjectDataType(value);
    FIsSharedObject = FRecordSetClass->IsSharedObjectDataType(value);
    FIsComplex = FRecordSetClass->IsComplexDataType(value);
  } else {
    FIsBlob = value == dtBlob || value == dtMemo || value == dtWideMemo;
    FIsObject = false;
    FIsSharedObject = FIsBlob;
    FIsComplex = FIsSharedObject || value == dtExtString || value == dtExtWideString || value == dtExtVarBytes ||
                 value == dtVariant;
  }
}

// Takes the new reference before the old one is released, so the descriptor never holds an
// uncounted pointer. Assigning the same object again is a no-op.
void TFieldDesc::SetObjectType(TObjectType* value) {
  if (value == FObjectType) return;
  if (value) value->AddRef();
  if (FObjectType) FObjectType->Free();
  FObjectType = value;
}

// Type changes go through the setters, so the cached flags are recomputed under this descriptor's
// own record set. Members not copied here, such as the object type, FActualFieldNo and FFixed,
// keep their current values.
void TFieldDesc::Assign(const TFieldDesc& source) {
  FName = source.FName;
  FActualName = source.FActualName;
  SetDataType(source.FDataType);
  SetSubDataType(source.FSubDataType);
  FLength = source.FLength;
  FScale = source.FScale;
  FSize = source.FSize;
  FOffset = source.FOffset;
  FRequired = source.FRequired;
  FFieldNo = source.FFieldNo;
}

// ---------------------------------------------------------------- TFieldDescs

TFieldDesc* TFieldDescs::FindField(StringView name) const {
  // The first pass matches top-level fields only, so a top-level field wins over a child field
  // with the same name. The second pass then accepts a child field by name or any field by its
  // actual name. All comparisons are case-insensitive.
  for (TFieldDesc* f : FItems)
    if (!f->HasParent() && AnsiSameText(f->FName, name)) return f;
  for (TFieldDesc* f : FItems)
    if ((f->HasParent() && AnsiSameText(f->FName, name)) || AnsiSameText(f->FActualName, name)) return f;
  return nullptr;
}

// Same lookup as FindField, but a missing name throws SFieldNotFound carrying that name instead of
// returning null.
TFieldDesc* TFieldDescs::FieldByName(StringView name) const {
  TFieldDesc* f = FindField(name);
  if (!f) throw Exception(SFieldNotFound, {String(name)});
  return f;
}

// Linear search that returns the first match or null. Calculated fields get their FActualFieldNo,
// counted from 1, in InitCalcLayout.
TFieldDesc* TFieldDescs::FieldByActualFieldNo(std::int32_t actualFieldNo) const {
  for (TFieldDesc* f : FItems)
    if (f->FActualFieldNo == actualFieldNo) return f;
  return nullptr;
}

// ---------------------------------------------------------------- TData: setup

TData::TData() : FStringHeap(std::make_unique<TStringHeap>()) {}

TData::~TData() = default;

// A reference slot stores a raw pointer in the record bytes. It is copied out by memcpy because
// slot offsets are not aligned.
void* TData::GetRefSlot(const std::uint8_t* slot) { return Load<void*>(slot); }

void TData::SetRefSlot(std::uint8_t* slot, const void* value) { Store(slot, value); }

bool TData::IsBlobDataType(TDataType dataType) const {
  return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;
}

// The base class has no object types; a subclass overrides this to add them, which also widens the
// shared and complex classifications.
bool TData::IsObjectDataType(TDataType) const { return false; }

bool TData::IsSharedObjectDataType(TDataType dataType) const {
  return IsBlobDataType(dataType) || IsObjectDataType(dataType);
}

// Complex fields keep their value outside the record. Their slots must be created, copied and
// freed per record by the CreateComplexField/CopyComplexField/FreeComplexField family.
bool TData::IsComplexDataType(TDataType dataType) const {
  return dataType == dtExtString || dataType == dtExtWideString || dataType == dtExtVarBytes ||
         dataType == dtVariant || IsSharedObjectDataType(dataType);
}

// Item names are the bracketed index, e.g. item 3 -> "[3]".
String TData::GetArrayFieldName(TObjectType*, std::int32_t itemIndex) const {
  return u"[" + IntToStr(itemIndex) + u"]";
}

// The base class has no child fields, so it reports blank with no buffer. Any buffer a subclass
// returns is released by callers with delete[], so it must come from new[].
std::uint8_t* TData::GetChildField(TFieldDesc*, std::uint8_t*, bool& isBlank) {
  isBlank = true;
  return nullptr;
}

bool TData::GetChildFieldIsNull(TFieldDesc*, std::uint8_t*) { return true; }

// These comparison hooks only forward to the library functions, so a subclass can replace the
// comparison rules in one place.
int TData::InternalAnsiStrComp(std::string_view a, std::string_view b, TCompareOptions options) {
  return AnsiStrComp(a, b, options);
}

int TData::InternalAnsiCompareText(std::string_view a, std::string_view b, TCompareOptions options) {
  return AnsiCompareText(a, b, options);
}

int TData::InternalWStrLComp(StringView a, StringView b, std::size_t length, TCompareOptions options) {
  return WStrLComp(a, b, length, options);
}

int TData::InternalWStrComp(StringView a, StringView b, TCompareOptions options) { return WStrComp(a, b, options); }

int TData::CompareStrValues(std::string_view value, std::string_view fieldValue, TCompareOptions options) {
  return vl::CompareStrValues(value, fieldValue, options);
}

int TData::CompareWideStrValues(StringView value, StringView fieldValue, TCompareOptions options) {
  return vl::CompareWideStrValues(value, fieldValue, options);
}

// Steps run in order: InitData, InternalOpen, then building the filter. If the filter fails, the
// just-opened source is closed first; the outer handler then frees data and drops the expression
// before rethrowing. FActive is set only after every step succeeded, and opening while active does
// nothing.
void TData::Open() {
  if (FActive) return;
  try {
    InitData();
    InternalOpen();
    try {
      CreateFilterExpression(FFilterText);
    } catch (...) {
      InternalClose();
      throw;
    }
    FActive = true;
  } catch (...) {
    FreeData();
    FFilterExpression.reset();
    throw;
  }
}

// Frees data even when not active. Field descriptors are dropped only when they are auto-built and
// the set is not prepared, so prepared field lists survive a close.
void TData::Close() {
  if (FActive) InternalClose();
  FActive = false;
  FreeData();
  if (FAutoInitFields && !FPrepared) ClearFields();
  FFilterExpression.reset();
}

// FPrepared is set only after InternalPrepare returns, so a throwing prepare leaves the set
// unprepared.
void TData::Prepare() {
  InternalPrepare();
  FPrepared = true;
}

// The flag is cleared and auto-built fields dropped before InternalUnPrepare runs; an unprepared
// set returns at once.
void TData::UnPrepare() {
  if (!FPrepared) return;
  FPrepared = false;
  if (FAutoInitFields) ClearFields();
  InternalUnPrepare();
}

void TData::Reopen() {
  Close();
  Open();
}

// Order matters. Layout needs the descriptors, and InitCalcLayout places calculated fields after
// FRecordSize, so InitRecordSize must run first.
void TData::InitFields() {
  InternalInitFieldDescs();
  InitRecordSize();
  InitCalcLayout();
  if (FOnFieldsChanged) FOnFieldsChanged();
}

// Listeners are notified after the flags are reset, so they see a set with no blob or complex
// fields.
void TData::ClearFields() {
  FFields.Clear();
  FHasBlobFields = false;
  FHasComplexFields = false;
  if (FOnFieldsChanged) FOnFieldsChanged();
}

// Without FAutoInitFields the existing descriptors are kept as they are, but the blob and complex
// flags are still recomputed from them.
void TData::InternalInitFieldDescs() {
  if (FAutoInitFields) {
    FFields.Clear();
    CreateFieldDescs();
    if (FOnGetCachedFields) FOnGetCachedFields();
    ResolveDuplicateNames();
  }
  CheckHasBlobFields();
  CheckHasComplexFields();
}

// Duplicate names among the top-level fields get "_1", "_2", … in field
// order; an empty name becomes "_0". A run of equal names restarts the
// counter, compared on the names as the server gave them.
void TData::ResolveDuplicateNames() {
  // Only top-level fields take part; child fields keep their names.
  std::vector<TFieldDesc*> list;
  for (TFieldDesc* f : FFields)
    if (!f->HasParent()) list.push_back(f);
  // FReserved is reused here as a scratch mark meaning "this name has a duplicate"; it is reset
  // for every listed field first.
  for (TFieldDesc* f : list) f->FReserved = false;
  // A stable sort on the upper-cased name, then field number, puts equal names next to each other
  // in field order.
  std::stable_sort(list.begin(), list.end(), [](TFieldDesc* a, TFieldDesc* b) {
    String ua = AnsiUpperCase(a->FName), ub = AnsiUpperCase(b->FName);
    if (ua != ub) return ua < ub;
    return a->FFieldNo < b->FFieldNo;
  });
  // Every adjacent case-insensitive pair marks both members, so all members of a run of equal
  // names are reserved.
  for (std::size_t i = 1; i < list.size(); ++i)
    if (AnsiSameText(list[i - 1]->FName, list[i]->FName)) {
      list[i - 1]->FReserved = true;
      list[i]->FReserved = true;
    }
  // Worked run: three fields named A with field numbers 1, 2, 3. The first keeps A and n becomes
  // 1. The second becomes A + separator + 1 and n becomes 2. The third becomes A + separator + 2,
  // unless a candidate is already taken.
  std::int32_t n = 0;
  String previous;
  for (TFieldDesc* f : list) {
    String original = f->FName;
    if (!f->FReserved && !original.empty()) {
      // A unique non-empty name resets the counter, so the next run starts from 0.
      n = 0;
    } else {
      // A new run of different reserved names restarts at 0, so its first member keeps its name.
      if (n > 0 && !AnsiSameText(previous, original)) n = 0;
      // An empty name is renamed even as the first of its run, giving the separator followed by 0.
      if (n > 0 || original.empty()) {
        String name;
        // Candidates are checked against every descriptor, including child and actual names; a
        // taken candidate bumps n until a free one is found.
        for (;;) {
          name = original + UniqueFieldIndexSeparator + IntToStr(n);
          if (!FFields.FindField(name)) break;
          ++n;
        }
        f->FName = name;
      }
      ++n;
    }
    previous = original;
  }
}

// Calculated fields count here, unlike in CheckHasComplexFields.
bool TData::CheckHasBlobFields() {
  FHasBlobFields = false;
  for (TFieldDesc* f : FFields)
    if (f->IsBlob()) FHasBlobFields = true;
  return FHasBlobFields;
}

// Calculated complex fields do not count; the flag reflects only fields stored in the data record.
bool TData::CheckHasComplexFields() {
  FHasComplexFields = false;
  for (TFieldDesc* f : FFields)
    if (f->IsComplex() && !f->IsCalculated()) FHasComplexFields = true;
  return FHasComplexFields;
}

bool TData::HasFields(std::initializer_list<TDataType> types) const {
  for (TFieldDesc* f : FFields)
    if (std::find(types.begin(), types.end(), f->DataType()) != types.end()) return true;
  return false;
}

// One indicator item per non-calculated field, each GetIndicatorItemSize() bytes. Calculated
// fields keep their indicators in the calculated area instead.
std::int32_t TData::GetIndicatorSize() const {
  std::int32_t count = 0;
  for (TFieldDesc* f : FFields)
    if (!f->IsCalculated()) ++count;
  return GetIndicatorItemSize() * count;
}

// Lays out the data record. Top-level data fields come first, in order. The indicator block
// follows at FDataSize, one item per field indexed by FFieldNo - 1. The total is rounded to even.
// Example with item size 1: Int32 at 0 (4 bytes), then String length 5 at 4 (6 bytes). FDataSize
// is 10, plus 2 indicator bytes, so FRecordSize is 12.
void TData::InitRecordSize() {
  std::int32_t dataFields = 0;
  for (TFieldDesc* f : FFields)
    if (!f->IsCalculated()) ++dataFields;
  std::int32_t fieldNo = 0;
  FDataSize = 0;
  for (TFieldDesc* f : FFields) {
    if (f->IsCalculated()) continue;
    ++fieldNo;
    // Zero means unassigned: the field gets its position among data fields. Child fields are
    // numbered too but take no space in the data area.
    if (f->FFieldNo == 0) f->FFieldNo = static_cast<std::uint16_t>(fieldNo);
    if (f->FFieldNo > dataFields) throw EInternalError(kBadFieldNo, {f->FName, f->FFieldNo, dataFields});
    // A preset size is kept; otherwise the size comes from the type and declared length.
    if (f->FSize == 0) f->FSize = GetBufferSize(f->DataType(), f->FLength);
    if (f->HasParent()) continue;
    // Wide strings start on an even offset so their 2-byte units stay paired. After a String of
    // length 4 (5 bytes), FDataSize is 5 and the wide string starts at 6.
    if (f->DataType() == dtWideString && (FDataSize & 1)) ++FDataSize;
    f->FOffset = FDataSize;
    FDataSize += f->FSize;
  }
  FRecordSize = RoundUpEven(FDataSize + GetIndicatorSize());
}

// Calculated fields are placed after the data record, starting at FRecordSize, followed by their
// own indicator items, which IndicatorOffset finds through FActualFieldNo.
void TData::InitCalcLayout() {
  FCalcDataSize = 0;
  std::int32_t count = 0;
  for (TFieldDesc* f : FFields) {
    if (!f->IsCalculated()) continue;
    if (f->FSize == 0) f->FSize = GetBufferSize(f->DataType(), f->FLength);
    // Evenness is judged on the absolute offset, so a calculated wide string lands on an even byte
    // from the buffer's start.
    if (f->DataType() == dtWideString && ((FRecordSize + FCalcDataSize) & 1)) ++FCalcDataSize;
    f->FOffset = FRecordSize + FCalcDataSize;
    FCalcDataSize += f->FSize;
    f->FActualFieldNo = ++count;
  }
  // Example with item size 1: calculated fields of 8 and 5 bytes give FCalcDataSize 13. Two
  // indicators make 15, rounded to 16. With no calculated fields the size stays 0.
  FCalcRecordSize = count * GetIndicatorItemSize() + FCalcDataSize;
  if (FCalcRecordSize > 0) FCalcRecordSize = RoundUpEven(FCalcRecordSize);
}

// Calculated fields index their indicators by FActualFieldNo past the calculated data; data fields
// index theirs by FFieldNo past FDataSize.
std::int32_t TData::IndicatorOffset(const TFieldDesc* field) const {
  if (field->IsCalculated())
    return FRecordSize + FCalcDataSize + (field->FActualFieldNo - 1) * GetIndicatorItemSize();
  return FDataSize + (field->FFieldNo - 1) * GetIndicatorItemSize();
}

// ---------------------------------------------------------------- TData: nulls

// Called for every value a provider writes: one look at the item size, and
// the usual one-byte item written without a call.
void TData::SetIndicator(TFieldDesc* field, std::uint8_t* recBuf, bool isNull) {
  const std::int32_t itemSize = GetIndicatorItemSize();
  // The data-field branch repeats IndicatorOffset's formula inline, reusing the item size already
  // loaded.
  std::uint8_t* ind = field->IsCalculated() ? recBuf + IndicatorOffset(field)
                                            : recBuf + FDataSize + (field->FFieldNo - 1) * itemSize;
  // First byte: 1 means null, 0 means a value.
  ind[0] = isNull ? 1 : 0;
  // Wider indicator items have their remaining bytes cleared so no stale data survives from a
  // previous use.
  if (itemSize > 1) std::memset(ind + 1, 0, static_cast<std::size_t>(itemSize - 1));
}

// This read can write: a blob flagged null that holds data has its indicator cleared, so content
// written straight into the blob object counts as a value.
bool TData::GetNull(TFieldDesc* field, std::uint8_t* recBuf) {
  if (field->HasParent()) return GetChildFieldIsNull(field, recBuf);
  bool isNull = recBuf[IndicatorOffset(field)] != 0;
  if (isNull && field->IsBlob()) {
    auto* blob = static_cast<TBlob*>(GetRefSlot(recBuf + field->FOffset));
    if (blob && blob->Size() > 0) {
      SetIndicator(field, recBuf, false);
      return false;
    }
  }
  return isNull;
}

void TData::SetNull(TFieldDesc* field, std::uint8_t* recBuf, bool value) {
  if (field->HasParent()) return;
  SetIndicator(field, recBuf, value);
  // Nulling a blob also empties it. Otherwise GetNull would see the old content and report the
  // field non-null again.
  if (value && field->IsBlob()) {
    auto* blob = static_cast<TBlob*>(GetRefSlot(recBuf + field->FOffset));
    if (blob) blob->Clear();
  }
}

// ---------------------------------------------------------------- TData: reading

std::uint8_t* TData::GetFieldBuf(std::uint8_t* recBuf, TFieldDesc* field, bool& nativeBuffer, bool& isBlank,
                                 TDataType& dataType) {
  // nativeBuffer true means the pointer is into recBuf. False means a buffer from GetChildField
  // that the caller must release with delete[], as GetField and GetFieldAsVariant do.
  dataType = field->DataType();
  if (field->HasParent()) {
    nativeBuffer = false;
    return GetChildField(field, recBuf, isBlank);
  }
  nativeBuffer = true;
  // Goes through GetNull, so reading may clear a stale blob indicator as a side effect.
  isBlank = GetNull(field, recBuf);
  return recBuf + field->FOffset;
}

std::uint8_t* TData::GetMappedFieldBuf(std::uint8_t* recBuf, TFieldDesc* field, bool& isBlank, TDataType& dataType,
                                       bool& isFixed, bool& hasParent, std::int32_t& fieldLength) {
  bool native;
  std::uint8_t* buf = GetFieldBuf(recBuf, field, native, isBlank, dataType);
  isFixed = field->FFixed;
  // hasParent is derived from the buffer source: only child fields take the non-native path.
  hasParent = !native;
  fieldLength = field->FLength;
  return buf;
}

void TData::GetField(TFieldDesc* field, std::uint8_t* recBuf, void* dest, bool needConvert, bool& isBlank) {
  isBlank = GetNull(field, recBuf);
  // A null dest lets a caller ask only for null-ness.
  if (!dest) return;
  TDataType dt = field->DataType();
  // Blank values return without touching dest, except blob and object-type complex fields. Those
  // still go through GetFieldData, which copies their slot bytes.
  if (isBlank && !(field->IsComplex() && dt != dtExtString && dt != dtExtWideString && dt != dtExtVarBytes &&
                   dt != dtVariant))
    return;
  // The child buffer is owned here and released once its data is copied out.
  if (field->HasParent()) {
    bool childBlank;
    std::uint8_t* buf = GetChildField(field, recBuf, childBlank);
    if (!buf) return;
    GetFieldData(field, buf, dest, needConvert);
    delete[] buf;
    return;
  }
  GetFieldData(field, recBuf + field->FOffset, dest, needConvert);
}

// A bare LF becomes CRLF, while an existing CR LF pair is kept. `limit` caps the characters
// written before the terminator, so dest needs limit + 1. Example: "a\nb" -> "a\r\nb". If only the
// CR fits, copying stops before the LF.
void TData::ConvertEOLString(const char* src, char* dest, std::size_t limit) const {
  std::size_t o = 0;
  for (std::size_t i = 0; src[i] && o < limit; ++i) {
    if (src[i] == '\n' && (i == 0 || src[i - 1] != '\r')) {
      dest[o++] = '\r';
      if (o >= limit) break;
    }
    dest[o++] = src[i];
  }
  dest[o] = '\0';
}

// Same conversion on 16-bit units; dest again needs room for limit + 1 units.
void TData::ConvertEOLWide(const char16_t* src, char16_t* dest, std::size_t limit) const {
  std::size_t o = 0;
  for (std::size_t i = 0; src[i] && o < limit; ++i) {
    if (src[i] == u'\n' && (i == 0 || src[i - 1] != u'\r')) {
      dest[o++] = u'\r';
      if (o >= limit) break;
    }
    dest[o++] = src[i];
  }
  dest[o] = u'\0';
}

// Fixed-width and variable fields are trimmed under separate settings. Trailing spaces and NULs
// are removed, and fixed 8-bit text is first clipped to the declared length.
void TData::TrimTrailing(TFieldDesc* field, void* dest) const {
  bool trim = field->FFixed ? FTrimFixedChar : FTrimVarChar;
  if (!trim) return;
  TDataType dt = field->DataType();
  if (dt == dtString || dt == dtExtString) {
    auto* s = static_cast<char*>(dest);
    std::size_t n = std::strlen(s);
    if (field->FFixed) n = std::min<std::size_t>(n, field->FLength);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
    s[n] = '\0';
  } else {
    auto* s = static_cast<char16_t*>(dest);
    std::size_t n = std::char_traits<char16_t>::length(s);
    while (n > 0 && (s[n - 1] == u' ' || s[n - 1] == u'\0')) --n;
    s[n] = u'\0';
  }
}

// For text, dest must hold FLength characters plus a terminator. Longer values are cut to FLength,
// or stop at the limit during EOL conversion.
void TData::GetFieldData(TFieldDesc* field, std::uint8_t* fieldBuf, void* dest, bool) {
  TDataType dt = field->DataType();
  switch (dt) {
    case dtString: case dtExtString: {
      // Inline text sits in the slot itself; heap text is reached through the reference stored in
      // the slot.
      const char* src = dt == dtString ? reinterpret_cast<const char*>(fieldBuf)
                                       : static_cast<const char*>(GetRefSlot(fieldBuf));
      auto* out = static_cast<char*>(dest);
      // Inline text is scanned only within the slot, so an unterminated slot is not read past its
      // end.
      std::string_view s = SlotString(src, dt == dtString ? std::size_t(field->FSize) : kNoLimit);
      if (NeedConvertEOL()) {
        // A terminated copy is needed because ConvertEOLString scans for the NUL, which the slot
        // view may not have.
        std::string copy(s);
        ConvertEOLString(copy.c_str(), out, field->FLength);
      } else {
        std::size_t n = std::min<std::size_t>(s.size(), field->FLength);
        std::memcpy(out, s.data(), n);
        out[n] = '\0';
      }
      TrimTrailing(field, dest);
      return;
    }
    case dtWideString: case dtExtWideString: {
      auto* out = static_cast<char16_t*>(dest);
      String s;
      if (dt == dtWideString) {
        // The inline units are copied into a vector before scanning, so char16_t values are never
        // read through a byte pointer.
        std::size_t units = std::size_t(field->FSize) / 2;
        std::vector<char16_t> tmp(units);
        std::memcpy(tmp.data(), fieldBuf, units * 2);
        s = String(SlotWideString(tmp.data(), units));
      } else {
        s = String(SlotWideString(static_cast<const char16_t*>(GetRefSlot(fieldBuf)), kNoLimit));
      }
      if (NeedConvertEOL()) {
        ConvertEOLWide(s.c_str(), out, field->FLength);
      } else {
        std::size_t n = std::min<std::size_t>(s.size(), field->FLength);
        std::memcpy(out, s.data(), n * 2);
        out[n] = u'\0';
      }
      TrimTrailing(field, dest);
      return;
    }
    case dtDate: case dtTime: case dtDateTime:
      // Dates are stored as a day-count double and converted to the external form chosen by the
      // type.
      GetDateFromBuf(fieldBuf, dest, field->HasParent(), dt);
      return;
    case dtBytes:
      // Fixed bytes copy the declared length, not the slot size, which holds one extra byte.
      std::memcpy(dest, fieldBuf, field->FLength);
      return;
    case dtVarBytes:
      // Copies the 2-byte count and the whole FLength data area, whatever the count says.
      std::memcpy(dest, fieldBuf, std::size_t(field->FLength) + 2);
      return;
    // A heap buffer holds a 2-byte count followed by the bytes; a null reference delivers a count
    // of 0.
    case dtExtVarBytes: {
      auto* heap = static_cast<const std::uint8_t*>(GetRefSlot(fieldBuf));
      std::uint16_t count = heap ? Load<std::uint16_t>(heap) : 0;
      std::memcpy(dest, &count, 2);
      if (count) std::memcpy(static_cast<std::uint8_t*>(dest) + 2, heap + 2, count);
      return;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetRefSlot(fieldBuf));
      *static_cast<Variant*>(dest) = obj ? obj->FValue : Variant();
      return;
    }
    default:
      // All other types are copied raw, FSize bytes.
      std::memcpy(dest, fieldBuf, static_cast<std::size_t>(field->FSize));
      return;
  }
}

// The stored double is whole days plus a fraction of a day. Dates give an int32 day number shifted
// by DateDelta, times give int32 milliseconds, and date-times give a double of milliseconds. The
// fraction is taken as a magnitude, e.g. -1.25 gives day -1 and a quarter day of time, not a
// negative time.
void TData::GetDateFromBuf(const std::uint8_t* buf, void* date, bool, TDataType format) const {
  double v = Load<double>(buf);
  double days = std::trunc(v);
  double ms = std::round(std::fabs(v - days) * MSecsPerDay);
  switch (format) {
    case dtDate: Store(static_cast<std::uint8_t*>(date), static_cast<std::int32_t>(DateDelta + days)); break;
    case dtTime: Store(static_cast<std::uint8_t*>(date), static_cast<std::int32_t>(ms)); break;
    default: Store(static_cast<std::uint8_t*>(date), (DateDelta + days) * MSecsPerDay + ms); break;
  }
}

// The inverse of GetDateFromBuf. For a date-time, whole days and the day fraction are split from
// the millisecond count.
void TData::PutDateToBuf(std::uint8_t* buf, const void* date, bool, TDataType format) const {
  double v;
  switch (format) {
    case dtDate: v = double(Load<std::int32_t>(static_cast<const std::uint8_t*>(date))) - DateDelta; break;
    case dtTime: v = double(Load<std::int32_t>(static_cast<const std::uint8_t*>(date))) / MSecsPerDay; break;
    default: {
      double ms = std::round(Load<double>(static_cast<const std::uint8_t*>(date)));
      double day = std::trunc(ms / MSecsPerDay);
      double time = (ms - day * MSecsPerDay) / MSecsPerDay;
      v = day - DateDelta;
      // Negative day values subtract the time. This matches the magnitude taken in GetDateFromBuf,
      // so the pair round-trips.
      v = v >= 0 ? v + time : v - time;
      break;
    }
  }
  Store(buf, v);
}

// ---------------------------------------------------------------- TData: writing

double TData::SetScale(double value, std::int32_t scale) {
  // Rounds to `scale` decimals, half away from zero; a scale of 0 or less leaves the value alone.
  if (scale <= 0) return value;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // The biased exponent from the IEEE bits. Zero or subnormal values (0) and magnitudes of 2^50
  // and above (exponent 1073 or more, which includes infinity and NaN) are returned unchanged.
  std::int32_t exponent = static_cast<std::int32_t>((bits >> 52) & 0x7FF);
  if (exponent < 1 || exponent >= 1023 + 50) return value;
  double p = 1;
  // Powers of ten are multiplied in steps of at most 18, e.g. scale 20 -> 1e18 * 1e2.
  for (std::int32_t s = scale; s > 0; s -= 18) p *= std::pow(10.0, std::min(s, 18));
  double y = value * p;
  // A value with no digits past the scale is returned exactly as given, without a divide that
  // could perturb it.
  if (y == std::trunc(y)) return value;
  // Example: 0.125 at scale 2 gives y = 12.5, rounded to 13, giving 0.13; -0.125 gives -0.13.
  return std::trunc(value >= 0 ? y + 0.5 : y - 0.5) / p;
}

// Only the four string types can be empty; every other type reports false. A null heap reference
// counts as empty.
bool TData::IsEmptyStringValue(TFieldDesc* field, const std::uint8_t* fieldBuf) const {
  switch (field->DataType()) {
    case dtString: return fieldBuf[0] == 0;
    // A wide string is empty when both bytes of its first unit are zero.
    case dtWideString: return fieldBuf[0] == 0 && fieldBuf[1] == 0;
    case dtExtString: {
      auto* p = static_cast<const char*>(GetRefSlot(fieldBuf));
      return !p || p[0] == 0;
    }
    case dtExtWideString: {
      auto* p = static_cast<const char16_t*>(GetRefSlot(fieldBuf));
      return !p || p[0] == 0;
    }
    default: return false;
  }
}

void TData::PutField(TFieldDesc* field, std::uint8_t* recBuf, const void* source, bool needConvert,
                     bool isDatabaseValue) {
  // A null source marks the field null and changed but leaves the slot bytes as they were.
  if (!source) {
    SetIndicator(field, recBuf, true);
    SetChanged(field, recBuf, true);
    return;
  }
  if (field->HasParent()) {
    // Child fields are written through PutChildField; no indicator or change flag is set here.
    PutChildField(field, recBuf, source, isDatabaseValue);
    return;
  }
  std::uint8_t* fieldBuf = recBuf + field->FOffset;
  PutFieldData(field, fieldBuf, source, needConvert, isDatabaseValue);
  // The value is written first, so the empty-string test sees the new value. An empty string is
  // still stored, but its indicator says null.
  bool toNull = (FSetEmptyStrToNull || FRequireEmptyStrToNull) && IsEmptyStringValue(field, fieldBuf);
  SetIndicator(field, recBuf, toNull);
  SetChanged(field, recBuf, true);
}

void TData::PutFieldData(TFieldDesc* field, std::uint8_t* fieldBuf, const void* source, bool, bool isDatabaseValue) {
  TDataType dt = field->DataType();
  switch (dt) {
    case dtString: {
      // Keeps one slot byte for the terminator; longer input is cut to FSize - 1 characters.
      std::string_view s = SlotString(static_cast<const char*>(source), std::size_t(field->FSize - 1));
      std::memcpy(fieldBuf, s.data(), s.size());
      fieldBuf[s.size()] = 0;
      return;
    }
    case dtExtString: {
      // The old heap buffer is disposed before the new one is stored, so the slot must hold a heap
      // buffer or null.
      FStringHeap->DisposeBuf(GetRefSlot(fieldBuf));
      SetRefSlot(fieldBuf, FStringHeap->AllocStr(static_cast<const char*>(source), false));
      return;
    }
    case dtWideString: {
      // At most FLength units are copied; the slot of 2 * FLength + 2 bytes leaves room for the
      // terminator.
      StringView s = SlotWideString(static_cast<const char16_t*>(source), field->FLength);
      std::memcpy(fieldBuf, s.data(), s.size() * 2);
      std::memset(fieldBuf + s.size() * 2, 0, 2);
      return;
    }
    case dtExtWideString: {
      FStringHeap->DisposeBuf(GetRefSlot(fieldBuf));
      SetRefSlot(fieldBuf, FStringHeap->AllocWideStr(static_cast<const char16_t*>(source), false));
      return;
    }
    case dtFloat: {
      double v = Load<double>(static_cast<const std::uint8_t*>(source));
      // Only values not coming from the database are rounded to the field's scale.
      if (!isDatabaseValue) v = SetScale(v, field->FScale);
      Store(fieldBuf, v);
      return;
    }
    case dtDate: case dtTime: case dtDateTime:
      PutDateToBuf(fieldBuf, source, field->HasParent(), dt);
      return;
    case dtBytes:
      // Copies exactly the declared length from the source.
      std::memcpy(fieldBuf, source, field->FLength);
      return;
    case dtVarBytes: {
      // The count comes from the caller; never more than the slot holds.
      auto* src = static_cast<const std::uint8_t*>(source);
      // Example: FLength 10 and a caller count of 300 store a count of 10 and 10 bytes.
      std::uint16_t count = std::min(Load<std::uint16_t>(src), field->FLength);
      Store(fieldBuf, count);
      std::memcpy(fieldBuf + 2, src + 2, count);
      return;
    }
    case dtExtVarBytes: {
      auto* src = static_cast<const std::uint8_t*>(source);
      // The count is not clamped here; the heap buffer is sized count + 2 and receives the prefix
      // and the bytes together.
      std::uint16_t count = Load<std::uint16_t>(src);
      FStringHeap->DisposeBuf(GetRefSlot(fieldBuf));
      auto* heap = static_cast<std::uint8_t*>(FStringHeap->NewBuf(count + 2));
      std::memcpy(heap, src, std::size_t(count) + 2);
      SetRefSlot(fieldBuf, heap);
      return;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetRefSlot(fieldBuf));
      // The variant object is created on first write and reused by later writes.
      if (!obj) {
        obj = new TVariantObject;
        SetRefSlot(fieldBuf, obj);
      }
      obj->FValue = *static_cast<const Variant*>(source);
      return;
    }
    default:
      std::memcpy(fieldBuf, source, static_cast<std::size_t>(field->FSize));
      return;
  }
}

// ---------------------------------------------------------------- TData: variants

void TData::GetDataAsVariant(std::uint8_t* dataBuf, std::int32_t dataLen, TDataType dataType, TDataType,
                             bool, bool isFixed, Variant& value, bool useRollback) {
  // Generic so the same trimming serves 8-bit and 16-bit views; each field type's setting chooses
  // whether to trim.
  auto trimmed = [&](auto s) {
    bool trim = isFixed ? FTrimFixedChar : FTrimVarChar;
    if (trim)
      while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.remove_suffix(1);
    return s;
  };
  switch (dataType) {
    case dtString:
      // The inline scan is bounded by dataLen, the slot size the caller passes.
      value = AnsiToString(trimmed(SlotString(reinterpret_cast<const char*>(dataBuf), std::size_t(dataLen))));
      return;
    case dtExtString:
      value = AnsiToString(trimmed(SlotString(static_cast<const char*>(GetRefSlot(dataBuf)), kNoLimit)));
      return;
    case dtWideString: {
      // dataLen bytes give dataLen / 2 units; an odd last byte is ignored.
      std::vector<char16_t> tmp(std::size_t(dataLen) / 2);
      if (!tmp.empty()) std::memcpy(tmp.data(), dataBuf, tmp.size() * 2);
      value = String(trimmed(SlotWideString(tmp.data(), tmp.size())));
      return;
    }
    case dtExtWideString:
      value = String(trimmed(SlotWideString(static_cast<const char16_t*>(GetRefSlot(dataBuf)), kNoLimit)));
      return;
    // 8-bit integers live in 2-byte slots; only the low byte is kept, as signed for Int8 and
    // unsigned for UInt8.
    case dtInt8: value = std::int32_t(static_cast<std::int8_t>(Load<std::int16_t>(dataBuf))); return;
    case dtInt16: value = std::int32_t(Load<std::int16_t>(dataBuf)); return;
    case dtInt32: value = Load<std::int32_t>(dataBuf); return;
    case dtInt64: value = Load<std::int64_t>(dataBuf); return;
    case dtUInt8: value = std::int32_t(static_cast<std::uint8_t>(Load<std::uint16_t>(dataBuf))); return;
    case dtUInt16: value = std::int32_t(Load<std::uint16_t>(dataBuf)); return;
    // Widened to 64 bits so values above the int32 range keep their sign.
    case dtUInt32: value = std::int64_t(Load<std::uint32_t>(dataBuf)); return;
    case dtUInt64: value = Load<std::uint64_t>(dataBuf); return;
    case dtSingle: value = double(Load<float>(dataBuf)); return;
    case dtFloat: case dtCurrency: value = Load<double>(dataBuf); return;
    case dtExtended: {
      long double x = 0;
      // Copies the 10 stored bytes into a long double, then narrows it to double.
      std::memcpy(&x, dataBuf, 10);
      value = double(x);
      return;
    }
    // The slot holds the currency's scaled 64-bit integer.
    case dtBCD: value = Currency{Load<std::int64_t>(dataBuf)}; return;
    // The stored day-count double is handed over without conversion; PutDataAsVariant stores it
    // back the same way.
    case dtDate: case dtTime: case dtDateTime: value = DateTime{Load<double>(dataBuf)}; return;
    case dtSQLTimeStamp: case dtSQLTimeStampOffset: {
      auto ts = Load<TSQLTimeStamp>(dataBuf);
      // Days are counted from kDateTimeOriginDay. The time is seconds over 86400, with Fractions
      // taken as nanoseconds. Negative days subtract the time, the same rule as PutDateToBuf.
      double days = double(DateToDayNumber(ts.Year, ts.Month, ts.Day) - kDateTimeOriginDay);
      double time = (ts.Hour * 3600.0 + ts.Minute * 60.0 + ts.Second + ts.Fractions / 1e9) / 86400.0;
      value = DateTime{days >= 0 ? days + time : days - time};
      return;
    }
    case dtBoolean: value = Load<std::int16_t>(dataBuf) != 0; return;
    case dtBytes: value = Bytes(dataBuf, dataBuf + dataLen); return;
    case dtVarBytes: {
      // A count a provider wrote past the slot is cut to the slot.
      std::size_t n = std::min<std::size_t>(Load<std::uint16_t>(dataBuf), std::size_t(std::max(dataLen - 2, 0)));
      value = Bytes(dataBuf + 2, dataBuf + 2 + n);
      return;
    }
    case dtExtVarBytes: {
      auto* heap = static_cast<const std::uint8_t*>(GetRefSlot(dataBuf));
      std::uint16_t n = heap ? Load<std::uint16_t>(heap) : 0;
      value = n ? Bytes(heap + 2, heap + 2 + n) : Bytes();
      return;
    }
    // A missing blob object reads as Null. Binary blobs give Null when the blob says so; text
    // blobs give a string.
    case dtBlob: case dtMemo: case dtWideMemo: {
      auto* blob = static_cast<TBlob*>(GetRefSlot(dataBuf));
      if (!blob) {
        value = Variant::Null();
        return;
      }
      // Rollback reading is switched on only for the read and switched off again on both the
      // normal and the throwing path.
      bool rollback = useRollback && blob->CanRollback();
      if (rollback) blob->SetUseRollback(true);
      try {
        if (dataType == dtBlob) value = blob->IsNull() ? Variant::Null() : Variant(blob->AsBytes());
        else value = blob->AsString();
      } catch (...) {
        if (rollback) blob->SetUseRollback(false);
        throw;
      }
      if (rollback) blob->SetUseRollback(false);
      return;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetRefSlot(dataBuf));
      value = obj ? obj->FValue : Variant();
      return;
    }
    case dtGuid: {
      // Text that is not a valid GUID yields kEmptyGuidText instead of failing.
      String s = AnsiToString(SlotString(reinterpret_cast<const char*>(dataBuf), kGuidTextLength));
      value = IsGuidText(s) ? s : String(kEmptyGuidText);
      return;
    }
    default:
      // Types without a variant form throw, naming the numeric type.
      throw EConvertError(String(SCannotConvertType) + u" " + IntToStr(dataType));
  }
}

void TData::GetFieldAsVariant(TFieldDesc* field, std::uint8_t* recBuf, Variant& value, bool useRollback) {
  bool native, isBlank;
  TDataType dt;
  std::uint8_t* buf = GetFieldBuf(recBuf, field, native, isBlank, dt);
  // A blank field or a missing child buffer gives Null.
  if (isBlank || !buf) {
    value = Variant::Null();
  } else {
    // A fixed byte string delivers its declared length, not the slot size.
    std::int32_t len = dt == dtBytes ? field->FLength : field->FSize;
    GetDataAsVariant(buf, len, dt, field->SubDataType(), field->HasParent(), field->FFixed, value, useRollback);
  }
  // Non-native child buffers are released on every path, blank or not.
  if (!native) delete[] buf;
}

void TData::GetMappedFieldAsVariant(TFieldDesc* field, std::uint8_t* recBuf, Variant& value, bool useRollback) {
  GetFieldAsVariant(field, recBuf, value, useRollback);
}

void TData::PutDataAsVariant(std::uint8_t* dataBuf, std::int32_t dataLen, TDataType dataType, TDataType, bool,
                             const Variant& value, bool) {
  switch (dataType) {
    case dtString: {
      AnsiString a = StringToAnsi(value.AsString());
      // dataLen is the slot size; one byte is kept for the terminator, e.g. 11 -> at most 10
      // characters.
      std::size_t n = std::min<std::size_t>(a.size(), std::size_t(dataLen - 1));
      std::memcpy(dataBuf, a.data(), n);
      dataBuf[n] = 0;
      return;
    }
    case dtExtString:
      FStringHeap->DisposeBuf(GetRefSlot(dataBuf));
      SetRefSlot(dataBuf, FStringHeap->AllocStr(StringToAnsi(value.AsString()).c_str(), false));
      return;
    case dtWideString: {
      String s = value.AsString();
      // Slot bytes become units less one for the terminator, e.g. 22 bytes -> 10 units.
      std::size_t n = std::min<std::size_t>(s.size(), std::size_t(dataLen / 2 - 1));
      std::memcpy(dataBuf, s.data(), n * 2);
      std::memset(dataBuf + n * 2, 0, 2);
      return;
    }
    case dtExtWideString:
      FStringHeap->DisposeBuf(GetRefSlot(dataBuf));
      SetRefSlot(dataBuf, FStringHeap->AllocWideStr(value.AsString().c_str(), false));
      return;
    // Narrowing casts; an out-of-range value keeps only its low bits.
    case dtInt8: case dtInt16: Store(dataBuf, static_cast<std::int16_t>(value.AsInteger())); return;
    case dtUInt8: case dtUInt16: Store(dataBuf, static_cast<std::uint16_t>(value.AsInteger())); return;
    case dtInt32: Store(dataBuf, value.AsInteger()); return;
    case dtUInt32: Store(dataBuf, static_cast<std::uint32_t>(value.AsInt64())); return;
    case dtInt64: Store(dataBuf, value.AsInt64()); return;
    case dtUInt64:
      // Values above the signed range only travel as vtUInt64, read back from their text.
      Store(dataBuf, value.Type() == VarType::vtUInt64 ? std::stoull(StringToUtf8(value.AsString()))
                                                       : static_cast<std::uint64_t>(value.AsInt64()));
      return;
    // Single precision is narrowed from the variant's double.
    case dtSingle: Store(dataBuf, static_cast<float>(value.AsDouble())); return;
    case dtFloat: case dtCurrency: Store(dataBuf, value.AsDouble()); return;
    case dtExtended: {
      long double x = value.AsDouble();
      std::memcpy(dataBuf, &x, 10);
      return;
    }
    case dtBCD: Store(dataBuf, value.AsCurrency().Scaled); return;
    // The variant's date value is stored as is, the same double GetDataAsVariant reads back.
    case dtDate: case dtTime: case dtDateTime: Store(dataBuf, value.AsDateTime().Value); return;
    case dtBoolean: Store(dataBuf, static_cast<std::int16_t>(value.AsBoolean() ? 1 : 0)); return;
    case dtBytes: {
      Bytes b = value.AsBytes();
      std::size_t n = std::min<std::size_t>(b.size(), std::size_t(dataLen));
      // The slot is zeroed first, so shorter input leaves no stale bytes after it.
      std::memset(dataBuf, 0, std::size_t(dataLen));
      if (n) std::memcpy(dataBuf, b.data(), n);
      return;
    }
    case dtVarBytes: {
      Bytes b = value.AsBytes();
      // The count is capped at the data area, dataLen minus the 2-byte prefix.
      auto n = static_cast<std::uint16_t>(std::min<std::size_t>(b.size(), std::size_t(dataLen - 2)));
      Store(dataBuf, n);
      if (n) std::memcpy(dataBuf + 2, b.data(), n);
      return;
    }
    case dtExtVarBytes: {
      Bytes b = value.AsBytes();
      // The 16-bit count limits heap bytes to 0xFFFF; longer input is cut.
      auto n = static_cast<std::uint16_t>(std::min<std::size_t>(b.size(), 0xFFFF));
      FStringHeap->DisposeBuf(GetRefSlot(dataBuf));
      auto* heap = static_cast<std::uint8_t*>(FStringHeap->NewBuf(n + 2));
      Store(heap, n);
      if (n) std::memcpy(heap + 2, b.data(), n);
      SetRefSlot(dataBuf, heap);
      return;
    }
    case dtBlob: case dtMemo: case dtWideMemo: {
      auto* blob = static_cast<TBlob*>(GetRefSlot(dataBuf));
      // The blob object must already exist; this path has no field name or index to report.
      if (!blob) throw EInternalError(kObjectForFieldNil, {String(), -1});
      // Bytes go in as bytes only into a binary blob holding a bytes variant; everything else is
      // written as text.
      if (dataType == dtBlob && value.Type() == VarType::vtBytes) blob->SetAsBytes(value.AsBytes());
      else blob->SetAsString(value.AsString());
      return;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetRefSlot(dataBuf));
      if (!obj) {
        obj = new TVariantObject;
        SetRefSlot(dataBuf, obj);
      }
      obj->FValue = value;
      return;
    }
    case dtGuid: {
      AnsiString a = StringToAnsi(value.AsString());
      std::size_t n = std::min<std::size_t>(a.size(), kGuidTextLength);
      std::memcpy(dataBuf, a.data(), n);
      dataBuf[n] = 0;
      return;
    }
    default:
      throw EConvertError(String(SCannotConvertType) + u" " + IntToStr(dataType));
  }
}

void TData::PutFieldAsVariant(TFieldDesc* field, std::uint8_t* recBuf, const Variant& value, bool isDatabaseValue) {
  // A clear variant stores null. For blobs, SetNull also empties the content so GetNull cannot
  // revive it.
  if (value.IsClear()) {
    PutField(field, recBuf, nullptr);
    if (field->IsBlob()) SetNull(field, recBuf, true);
    return;
  }
  // Child fields are not written by this method.
  if (field->HasParent()) return;
  // GetBlob is called only for its check: it throws when the blob slot holds no object.
  if (field->IsBlob()) GetBlob(field, recBuf);
  std::uint8_t* fieldBuf = recBuf + field->FOffset;
  // Same scaling rule as PutFieldData: only values not from the database are rounded to the
  // field's scale.
  if (field->DataType() == dtFloat && !isDatabaseValue) {
    PutDataAsVariant(fieldBuf, field->FSize, dtFloat, field->SubDataType(), false,
                     SetScale(value.AsDouble(), field->FScale), isDatabaseValue);
  } else {
    PutDataAsVariant(fieldBuf, field->FSize, field->DataType(), field->SubDataType(), false, value, isDatabaseValue);
  }
  // As in PutField, the value is written before the empty-string test sets the indicator.
  bool toNull = (FSetEmptyStrToNull || FRequireEmptyStrToNull) && IsEmptyStringValue(field, fieldBuf);
  SetIndicator(field, recBuf, toNull);
  SetChanged(field, recBuf, true);
}

// ---------------------------------------------------------------- TData: records and complex values

std::uint8_t* TData::AllocRecBuf() const { return new std::uint8_t[static_cast<std::size_t>(FRecordSize)]; }

void TData::FreeRecBuf(std::uint8_t* recBuf) { delete[] recBuf; }

void TData::InitRecord(std::uint8_t* recBuf) {
  // Zeroing happens only with complex fields, so their reference slots start null. Otherwise data
  // bytes stay uninitialised and only the indicators are set.
  if (FHasComplexFields) std::memset(recBuf, 0, static_cast<std::size_t>(FRecordSize));
  for (TFieldDesc* f : FFields)
    if (!f->IsCalculated() && !f->HasParent()) SetIndicator(f, recBuf, true);
}

// Heap-text slots start null and get a buffer on first write. Blob and memo slots get a compressed
// blob with rollback enabled, and wide memos ask for a wide one. Variant slots get an empty
// variant object.
void TData::CreateComplexField(std::uint8_t* recBuf, TFieldDesc* field) {
  std::uint8_t* slot = recBuf + field->FOffset;
  switch (field->DataType()) {
    case dtExtString: case dtExtWideString: case dtExtVarBytes:
      SetRefSlot(slot, nullptr);
      return;
    case dtBlob: case dtMemo: case dtWideMemo: {
      auto* blob = new TCompressedBlob(field->DataType() == dtWideMemo);
      blob->EnableRollback();
      SetRefSlot(slot, blob);
      return;
    }
    case dtVariant:
      SetRefSlot(slot, new TVariantObject);
      return;
    default:
      SetRefSlot(slot, nullptr);
      return;
  }
}

// Heap buffers are disposed, other references are released through Free, and the slot is nulled so
// a second free finds nothing.
void TData::FreeComplexField(std::uint8_t* recBuf, TFieldDesc* field) {
  std::uint8_t* slot = recBuf + field->FOffset;
  void* ref = GetRefSlot(slot);
  switch (field->DataType()) {
    case dtExtString: case dtExtWideString: case dtExtVarBytes:
      // After the heap was cleared the slot's buffer no longer exists.
      if (!FStringHeap->Empty()) FStringHeap->DisposeBuf(ref);
      break;
    default:
      if (ref) static_cast<TSharedObject*>(ref)->Free();
      break;
  }
  SetRefSlot(slot, nullptr);
}

// Heap buffers are deep-copied at their recorded size. Other types, such as blobs, leave the
// destination slot as it is.
void TData::CopyComplexField(std::uint8_t* source, std::uint8_t* dest, TFieldDesc* field) {
  std::uint8_t* src = source + field->FOffset;
  std::uint8_t* dst = dest + field->FOffset;
  void* ref = GetRefSlot(src);
  switch (field->DataType()) {
    case dtExtString: case dtExtWideString: case dtExtVarBytes: {
      if (!ref) {
        SetRefSlot(dst, nullptr);
        return;
      }
      std::int32_t size = TStringHeap::BufSize(ref);
      void* copy = FStringHeap->NewBuf(size);
      std::memcpy(copy, ref, static_cast<std::size_t>(size));
      SetRefSlot(dst, copy);
      return;
    }
    case dtVariant: {
      auto* from = static_cast<TVariantObject*>(ref);
      auto* to = static_cast<TVariantObject*>(GetRefSlot(dst));
      // A fresh object is made when the destination has none or shares the source's object, for
      // example after a raw memcpy of the record, so the two records never share one variant.
      if (!to || to == from) {
        to = new TVariantObject;
        SetRefSlot(dst, to);
      }
      to->FValue = from ? from->FValue : Variant();
      return;
    }
    default:
      return;
  }
}

void TData::CreateComplexFields(std::uint8_t* recBuf, bool withBlob) {
  // Visits the complex fields that ForEachComplexField selects for `withBlob` and gives each its
  // initial reference.
  ForEachComplexField(withBlob, [&](TFieldDesc* f) { CreateComplexField(recBuf, f); });
}

// Heap buffers gain a heap reference and shared objects an AddRef. An empty object slot is filled
// with a new object only when createBlob is set.
void TData::AddRefComplexFields(std::uint8_t* recBuf, bool createBlob) {
  ForEachComplexField(true, [&](TFieldDesc* f) {
    std::uint8_t* slot = recBuf + f->FOffset;
    void* ref = GetRefSlot(slot);
    TDataType dt = f->DataType();
    if (dt == dtExtString || dt == dtExtWideString || dt == dtExtVarBytes) {
      FStringHeap->AddRef(ref);
    } else if (ref) {
      static_cast<TSharedObject*>(ref)->AddRef();
    } else if (createBlob) {
      CreateComplexField(recBuf, f);
    }
  });
}

void TData::FreeComplexFields(std::uint8_t* recBuf, bool withBlob) {
  // Frees the references of every complex field that ForEachComplexField visits for `withBlob`.
  ForEachComplexField(withBlob, [&](TFieldDesc* f) { FreeComplexField(recBuf, f); });
}

void TData::CopyComplexFields(std::uint8_t* source, std::uint8_t* dest, bool withBlob) {
  // Copies each visited complex field from source to dest, under the same `withBlob` selection.
  ForEachComplexField(withBlob, [&](TFieldDesc* f) { CopyComplexField(source, dest, f); });
}

// The buffer itself is always released by unique_ptr. The complex objects are freed here only if
// AppendRecord throws; on success they are not freed here.
void TData::AppendBlankRecord() {
  std::unique_ptr<std::uint8_t[]> buf(AllocRecBuf());
  InitRecord(buf.get());
  CreateComplexFields(buf.get(), true);
  try {
    AppendRecord(buf.get());
  } catch (...) {
    FreeComplexFields(buf.get(), true);
    throw;
  }
}

// The raw memcpy shares every reference. CopyComplexFields then gives the stored copy its own heap
// text and variant objects, leaving blob references shared, before PutRecord.
void TData::EditRecord(std::uint8_t* recBuf) {
  std::unique_ptr<std::uint8_t[]> stored(AllocRecBuf());
  std::memcpy(stored.get(), recBuf, static_cast<std::size_t>(FRecordSize));
  CopyComplexFields(recBuf, stored.get(), false);
  PutRecord(stored.get());
}

// FFilterUseRollBack is forced on while the old record is read and the update runs, and is
// restored on both the normal and the throwing path.
void TData::PostRecord(std::uint8_t* recBuf) {
  std::unique_ptr<std::uint8_t[]> old(AllocRecBuf());
  bool saved = FFilterUseRollBack;
  FFilterUseRollBack = true;
  try {
    GetRecord(old.get());
    UpdateRecord(recBuf);
  } catch (...) {
    FFilterUseRollBack = saved;
    throw;
  }
  FFilterUseRollBack = saved;
  // Blob changes are committed only after the update succeeded.
  for (TFieldDesc* f : FFields)
    if (f->IsBlob() && !f->IsCalculated() && !f->HasParent())
      if (auto* blob = static_cast<TBlob*>(GetRefSlot(recBuf + f->FOffset))) blob->Commit();
  // The old copy's heap text and variant objects are released; blob references are not.
  FreeComplexFields(old.get(), false);
}

// Blob edits are rolled back, then the record's non-blob complex values are released.
void TData::CancelRecord(std::uint8_t* recBuf) {
  for (TFieldDesc* f : FFields)
    if (f->IsBlob() && !f->IsCalculated() && !f->HasParent())
      if (auto* blob = static_cast<TBlob*>(GetRefSlot(recBuf + f->FOffset))) blob->Cancel();
  FreeComplexFields(recBuf, false);
}

// ---------------------------------------------------------------- TData: blobs

TBlob* TData::GetBlob(TFieldDesc* field, std::uint8_t* recBuf) {
  // Non-blob fields are rejected. A blob field whose slot holds no object throws, reporting the
  // field's 0-based position among all fields.
  if (!field->IsBlob()) throw Exception(String(SFieldIsNotBlob));
  auto* blob = static_cast<TBlob*>(GetRefSlot(recBuf + field->FOffset));
  if (!blob) {
    std::int32_t index = 0;
    for (TFieldDesc* f : FFields) {
      if (f == field) break;
      ++index;
    }
    throw EInternalError(kObjectForFieldNil, {field->FName, index});
  }
  return blob;
}

void TData::SetBlob(TFieldDesc* field, std::uint8_t* recBuf, TBlob* blob) {
  if (!field->IsBlob()) throw Exception(String(SFieldIsNotBlob));
  // The type is checked, then the pointer is stored into the slot as given.
  SetRefSlot(recBuf + field->FOffset, blob);
}

namespace {

// Slices [position, position + count) of bytes (count 0 = to the end).
std::uint32_t CopySlice(const Bytes& all, std::uint32_t position, std::uint32_t count, void* dest) {
  // Example: 10 bytes, position 4: count 0 copies 6, count 3 copies 3, and position 10 copies
  // nothing.
  if (position >= all.size()) return 0;
  std::size_t n = all.size() - position;
  if (count != 0) n = std::min<std::size_t>(n, count);
  std::memcpy(dest, all.data() + position, n);
  return static_cast<std::uint32_t>(n);
}

Bytes TextBytes(const String& s) {
  // Two bytes per UTF-16 unit, in memory order.
  Bytes b(s.size() * 2);
  if (!b.empty()) std::memcpy(b.data(), s.data(), b.size());
  return b;
}

String BytesText(const std::uint8_t* p, std::size_t n) {
  // An odd trailing byte is dropped.
  String s(n / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), p, s.size() * 2);
  return s;
}

}  // namespace

// Text blobs hold either 8-bit code-page text or UTF-16; a caller may ask
// for the other form. The configured code pages are single-byte, so one
// 8-bit position is one UTF-16 unit (two bytes).
std::uint32_t TData::ReadBlob(TBlob* blob, std::uint32_t position, std::uint32_t count, void* dest,
                              bool fromRollback, bool trueUnicode) {
  // Rollback reading is enabled only if the blob supports it; Restore switches it off on every
  // return or throw.
  bool rollback = fromRollback && blob->CanRollback();
  if (rollback) blob->SetUseRollback(true);
  struct Restore {
    TBlob* b;
    bool on;
    ~Restore() {
      if (on) b->SetUseRollback(false);
    }
  } restore{blob, rollback};
  // When the caller's form matches the blob's, positions and counts pass through unchanged.
  if (trueUnicode == blob->IsUnicode()) return blob->Read(position, count, dest);
  if (blob->IsUnicode()) {
    // A UTF-16 blob read as 8-bit is converted as a whole, and positions then count 8-bit
    // characters.
    AnsiString a = blob->AsAnsiString();
    return CopySlice(Bytes(a.begin(), a.end()), position, count, dest);
  }
  // An 8-bit blob read as UTF-16 takes byte positions, which must be even. Position 4 with count 6
  // covers units 2 to 4.
  if (position % 2 != 0 || count % 2 != 0) throw Exception(String(SInvalidBlobPosition));
  return CopySlice(TextBytes(blob->AsString()), position, count, dest);
}

std::uint32_t TData::ReadBlob(TFieldDesc* field, std::uint8_t* recBuf, std::uint32_t position, std::uint32_t count,
                              void* dest, bool fromRollback, bool trueUnicode) {
  TBlob* blob = GetBlob(field, recBuf);
  // Binary blobs are always read in their own form, whatever the caller asked for.
  return ReadBlob(blob, position, count, dest, fromRollback, field->DataType() == dtBlob ? blob->IsUnicode()
                                                                                          : trueUnicode);
}

void TData::WriteBlob(TBlob* blob, std::uint32_t position, std::uint32_t count, const void* source,
                      bool trueUnicode) {
  if (trueUnicode == blob->IsUnicode()) {
    blob->Write(position, count, source);
    return;
  }
  if (blob->IsUnicode()) {
    // 8-bit input into a UTF-16 blob doubles the position, e.g. character 3 -> byte 6.
    String s = AnsiToString(std::string_view(static_cast<const char*>(source), count));
    Bytes b = TextBytes(s);
    blob->Write(position * 2, static_cast<std::uint32_t>(b.size()), b.data());
    return;
  }
  // UTF-16 input into an 8-bit blob needs an even position and count; both are halved to 8-bit
  // characters.
  if (position % 2 != 0 || count % 2 != 0) throw Exception(String(SInvalidBlobPosition));
  AnsiString a = StringToAnsi(BytesText(static_cast<const std::uint8_t*>(source), count));
  blob->Write(position / 2, static_cast<std::uint32_t>(a.size()), a.data());
}

void TData::WriteBlob(TFieldDesc* field, std::uint8_t* recBuf, std::uint32_t position, std::uint32_t count,
                      const void* source, bool trueUnicode) {
  TBlob* blob = GetBlob(field, recBuf);
  WriteBlob(blob, position, count, source, field->DataType() == dtBlob ? blob->IsUnicode() : trueUnicode);
  // Any write clears the null indicator, even a write of zero bytes.
  SetIndicator(field, recBuf, false);
}

// The size is taken in the caller's form: doubled for a UTF-16 blob and halved for an 8-bit one,
// where an odd size is rejected. Binary blobs use it unchanged.
void TData::TruncateBlob(TFieldDesc* field, std::uint8_t* recBuf, std::uint32_t size, bool trueUnicode) {
  TBlob* blob = GetBlob(field, recBuf);
  if (field->DataType() == dtBlob || trueUnicode == blob->IsUnicode()) blob->Truncate(size);
  else if (blob->IsUnicode()) blob->Truncate(size * 2);
  else {
    if (size % 2 != 0) throw Exception(String(SInvalidBlobPosition));
    blob->Truncate(size / 2);
  }
}

std::uint32_t TData::GetBlobSize(TBlob* blob, bool fromRollback, bool trueUnicode) {
  bool rollback = fromRollback && blob->CanRollback();
  if (rollback) blob->SetUseRollback(true);
  std::uint32_t size;
  try {
    // The size in the caller's form: GetSize when forms match, GetSizeAnsi for a UTF-16 blob asked
    // as 8-bit, otherwise GetSizeRud.
    if (trueUnicode == blob->IsUnicode()) size = blob->GetSize();
    else if (blob->IsUnicode()) size = blob->GetSizeAnsi();
    else size = blob->GetSizeRud();
  } catch (...) {
    if (rollback) blob->SetUseRollback(false);
    throw;
  }
  if (rollback) blob->SetUseRollback(false);
  return size;
}

std::uint32_t TData::GetBlobSize(TFieldDesc* field, std::uint8_t* recBuf, bool fromRollback, bool trueUnicode) {
  TBlob* blob = GetBlob(field, recBuf);
  // Binary blobs report their size in their own form.
  return GetBlobSize(blob, fromRollback, field->DataType() == dtBlob ? blob->IsUnicode() : trueUnicode);
}

// Converts the size exactly as TruncateBlob does, then applies it with SetSize.
void TData::SetBlobSize(TFieldDesc* field, std::uint8_t* recBuf, std::uint32_t size, bool, bool trueUnicode) {
  TBlob* blob = GetBlob(field, recBuf);
  if (field->DataType() == dtBlob || trueUnicode == blob->IsUnicode()) blob->SetSize(size);
  else if (blob->IsUnicode()) blob->SetSize(size * 2);
  else {
    if (size % 2 != 0) throw Exception(String(SInvalidBlobPosition));
    blob->SetSize(size / 2);
  }
}

}  // namespace vl
