// Field descriptors (over the data type codes of platform/DataTypes), the
// record buffer layout and TData, the abstract record container with single-value
// access, variants and the complex values a record points to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "core/MemBlob.h"
#include "core/MemFilter.h"
#include "core/MemStringHeap.h"
#include "platform/DataTypes.h"
#include "platform/EnumTypeInfo.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "platform/Variant.h"

namespace vl {

inline constexpr std::int32_t SizeOfTBcd = 34;
inline constexpr std::int32_t Align = 8;
inline constexpr std::int32_t FlatBufferLimit = 32;
inline constexpr std::int32_t MaxArrayItem = 100;
inline constexpr char16_t UniqueFieldIndexSeparator[] = u"_";
inline constexpr double DateTimeValueDelta = 1.15e-08;
inline constexpr double SingleValueDelta = 0;
inline constexpr double DoubleValueDelta = 0;
// Day number (days since 0001-01-01, plus one) of the date-time origin 1899-12-30.
inline constexpr std::int32_t DateDelta = 693594;
inline constexpr std::int32_t MSecsPerDay = 86400000;
// Bytes of a record slot that holds a reference (heap buffer or object).
inline constexpr std::int32_t SizeOfRef = static_cast<std::int32_t>(sizeof(void*));

inline constexpr char16_t SFieldIsNotBlob[] = u"Field is not BLOB";
inline constexpr char16_t SCannotConvertType[] = u"Cannot convert type";

// Bytes one value of the type takes inside a record buffer.
std::int32_t GetBufferSize(TDataType dataType, std::int32_t length);

enum TFieldDescKind : std::uint8_t { fdkData, fdkCached, fdkCalculated };
enum TItemStatus : std::uint8_t { isUnmodified, isUpdated, isAppended, isDeleted };
enum TUpdateRecAction : std::uint8_t { urFail, urAbort, urSkip, urRetry, urApplied, urNone, urSuspended };
enum TItemFilterState : std::uint8_t { fsNotChecked, fsNotOmitted, fsOmitted };
enum TUpdateRecKind : std::uint8_t { ukUpdate, ukInsert, ukDelete };
enum TReorderOption : std::uint8_t { roInsert, roDelete, roFull };
enum TCompressBlobMode : std::uint8_t { cbNone, cbClient, cbServer, cbClientServer };

// A set of TItemStatus values (bit 1 << status).
using TItemTypes = std::uint8_t;
inline constexpr TItemTypes ItemTypeBit(TItemStatus s) { return TItemTypes(1u << s); }
// A set of TUpdateRecKind values (bit 1 << kind).
using TUpdateRecKinds = std::uint8_t;

// Value of a date-time as the user layer sees it (dtSQLTimeStamp).
#pragma pack(push, 1)
struct TSQLTimeStamp {
  std::int16_t Year;
  std::uint16_t Month, Day, Hour, Minute, Second;
  std::uint32_t Fractions;
};
#pragma pack(pop)

// ---------------------------------------------------------------- conversions

// The result of one data converter (CRDataConverters.h); the texts are
// ConvertStatusErrors there.
enum TConvertStatus : std::uint8_t {
  csSuccess,
  csBinaryTruncated,
  csStringTruncated,
  csDataTruncated,
  csFractionTruncated,
  csInvalidBinaryValue,
  csInvalidBlobValue,
  csInvalidDataMapping,
  csInvalidValueScale,
  csValueOverflow,
  csValueOutOfRange,
  csInvalidBooleanValue,
  csInvalidGUIDValue,
  csInvalidIntervalValue,
  csInvalidDateTimeValue,
  csInvalidSQLTimeStampValue,
  csInvalidIntegerValue,
  csInvalidNumericValue,
};

// What one converter call reads and writes. Lengths count characters for
// text, bytes for byte types and digits (precision) for decimal
// destinations. On return SourceLen is the length available after
// SourceOffset and DestLen is DestOffset plus the length written.
struct TConvertInfo {
  TStringHeap* StringHeap = nullptr;  // for the Ext string and byte forms
  const void* Source = nullptr;
  std::int32_t SourceOffset = 0;
  std::int32_t SourceLen = 0;
  std::int32_t SourceScale = 0;
  void* Dest = nullptr;
  std::int32_t DestOffset = 0;
  std::int32_t DestLen = 0;
  std::int32_t DestScale = 0;
  bool IgnoreConvertErrors = false;
  String Format;  // date/time format of the mapping rule; may be empty
};

// Structured type of object fields. No provider of this system creates
// one; descriptors only carry the reference.
class TObjectType : public TSharedObject {
 public:
  String ClassName() const override { return u"TObjectType"; }
  String FName;
  TDataType FDataType = dtObject;
  std::int32_t FSize = 0;

 protected:
  ~TObjectType() override = default;
};

class TData;

// One column. Invariant: FIsBlob, FIsObject, FIsSharedObject and FIsComplex
// are the owning class's predicates for FDataType (recomputed on every
// SetDataType); FHasParent == (FParentField != nullptr); FObjectType holds
// one reference.
class TFieldDesc {
 public:
  explicit TFieldDesc(const TData* recordSetClass);
  virtual ~TFieldDesc();
  TFieldDesc(const TFieldDesc&) = delete;
  TFieldDesc& operator=(const TFieldDesc&) = delete;

  virtual TDataType GetMappedDataType() const { return FDataType; }
  virtual void SetDataType(TDataType value);
  virtual void SetSubDataType(TDataType value) { FSubDataType = value; }
  virtual void Assign(const TFieldDesc& source);

  TDataType DataType() const { return FDataType; }
  TDataType SubDataType() const { return FSubDataType; }
  TObjectType* ObjectType() const { return FObjectType; }
  void SetObjectType(TObjectType* value);
  TFieldDesc* ParentField() const { return FParentField; }
  void SetParentField(TFieldDesc* value) {
    FParentField = value;
    FHasParent = value != nullptr;
  }
  bool IsBlob() const { return FIsBlob; }
  bool IsObject() const { return FIsObject; }
  bool IsSharedObject() const { return FIsSharedObject; }
  bool IsComplex() const { return FIsComplex; }
  bool HasParent() const { return FHasParent; }
  bool IsCalculated() const { return FFieldDescKind == fdkCalculated; }

  const TData* FRecordSetClass;
  bool FUpdateable = true;
  String FName;
  String FActualName;
  std::uint16_t FLength = 0;
  std::uint16_t FScale = 0;
  std::uint16_t FFieldNo = 0;
  std::int32_t FActualFieldNo = -1;
  std::int32_t FSize = 0;
  std::int32_t FOffset = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FIsKey = false;
  bool FFixed = false;
  bool FHidden = false;
  bool FHiddenObject = false;
  void* FHandle = nullptr;
  bool FReserved = false;
  TFieldDescKind FFieldDescKind = fdkData;
  bool FIsAutoIncrement = false;

 protected:
  TDataType FDataType = dtUnknown;
  TDataType FSubDataType = dtUnknown;
  TObjectType* FObjectType = nullptr;
  TFieldDesc* FParentField = nullptr;
  bool FIsBlob = false;
  bool FIsObject = false;
  bool FIsSharedObject = false;
  bool FIsComplex = false;
  bool FHasParent = false;
};

// Owning list of field descriptors, in column order.
// Invariant: FItems holds distinct descriptors, each owned by this list.
class TFieldDescs {
 public:
  TFieldDescs() = default;
  ~TFieldDescs() { Clear(); }
  TFieldDescs(const TFieldDescs&) = delete;
  TFieldDescs& operator=(const TFieldDescs&) = delete;

  std::size_t Count() const { return FItems.size(); }
  TFieldDesc* operator[](std::size_t i) const { return FItems[i]; }
  void Add(TFieldDesc* field) { FItems.push_back(field); }
  void Swap(TFieldDescs& other) noexcept { FItems.swap(other.FItems); }
  void Clear() {
    for (TFieldDesc* f : FItems) delete f;
    FItems.clear();
  }
  // A top-level field by name (case-insensitive), else a child field by name
  // or any field by its server name; nullptr when none matches.
  TFieldDesc* FindField(StringView name) const;
  // As FindField; raises "Field %s not found".
  TFieldDesc* FieldByName(StringView name) const;
  TFieldDesc* FieldByActualFieldNo(std::int32_t actualFieldNo) const;

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  std::vector<TFieldDesc*> FItems;
};

// Abstract record container: owns the field descriptors and the string
// heap, lays out record buffers, and reads and writes single values in them.
// Invariants after InitFields: every data field without a parent lies inside
// [0, FDataSize) at FOffset with FSize bytes (wide strings at even offsets);
// null indicators are at FDataSize + (FFieldNo - 1) * GetIndicatorItemSize();
// FRecordSize is even and covers data and indicators; calculated fields lie
// in [FRecordSize, FRecordSize + FCalcRecordSize). A complex slot holds
// nullptr or a reference that the record owns one count of.
class TData {
 public:
  using TNotifyEvent = std::function<void()>;
  using TRecordEvent = std::function<void(std::uint8_t* recBuf)>;
  using TFilterFunc = std::function<bool(std::uint8_t* recBuf)>;
  using TApplyRecordEvent = std::function<void(TUpdateRecKind kind, TUpdateRecAction& action, bool lastItem)>;

  TData();
  virtual ~TData();
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  // ---- virtual operations, in slot order
  virtual void SetTrimFixedChar(bool value) { FTrimFixedChar = value; }
  virtual void SetTrimVarChar(bool value) { FTrimVarChar = value; }
  virtual void InternalPrepare() {}
  virtual void InternalUnPrepare() {}
  virtual void InternalOpen() {}
  virtual void InternalClose() {}
  virtual void InitData() {}
  virtual void FreeData() {}
  virtual void CheckFetched(std::uint8_t* /*recBuf*/, TFieldDesc* /*field*/) {}
  virtual void InitRecordSize();
  // Appends one descriptor per column (providers); nothing in the base.
  virtual void CreateFieldDescs() {}
  virtual String GetArrayFieldName(TObjectType* objectType, std::int32_t itemIndex) const;
  virtual std::int32_t GetIndicatorItemSize() const { return 1; }
  virtual std::int32_t GetIndicatorSize() const;
  // Structured-type hooks: a child field reads through its parent's object.
  // No provider creates object types, so the base has nothing to route.
  virtual std::uint8_t* GetChildField(TFieldDesc* field, std::uint8_t* recBuf, bool& isBlank);
  virtual bool GetChildFieldIsNull(TFieldDesc* field, std::uint8_t* recBuf);
  virtual void PutChildField(TFieldDesc* /*field*/, std::uint8_t* /*recBuf*/, const void* /*source*/,
                             bool /*isDatabaseValue*/) {}
  virtual bool GetEOF() const { return FEOF; }
  virtual bool GetBOF() const { return FBOF; }
  virtual std::int32_t GetRecordCount() const { return FRecordCount; }
  virtual std::int32_t GetRecordNo() const { return -1; }
  virtual void SetRecordNo(std::int32_t /*value*/) {}
  virtual void InternalAppend(std::uint8_t* /*recBuf*/) {}
  virtual void InternalDelete() {}
  virtual void InternalUpdate(std::uint8_t* /*recBuf*/) {}
  virtual void SetFilterText(StringView value) { FFilterText = String(value); }
  virtual int InternalAnsiStrComp(std::string_view a, std::string_view b, TCompareOptions options);
  virtual int InternalAnsiCompareText(std::string_view a, std::string_view b, TCompareOptions options);
  virtual int InternalWStrLComp(StringView a, StringView b, std::size_t length, TCompareOptions options);
  virtual int InternalWStrComp(StringView a, StringView b, TCompareOptions options);
  virtual int CompareStrValues(std::string_view value, std::string_view fieldValue, TCompareOptions options);
  virtual int CompareWideStrValues(StringView value, StringView fieldValue, TCompareOptions options);
  virtual void InternalCacheChanged() {}
  virtual void InternalCacheApplied() {}
  virtual void InternalCacheCanceled() {}
  virtual bool GetUpdatesPending() const { return false; }
  virtual void SetFilterItemTypes(TItemTypes value) { FFilterItemTypes = value; }
  virtual void Prepare();
  virtual void UnPrepare();
  virtual bool IsFullReopen() const { return true; }
  virtual void Reopen();
  virtual bool NeedConvertEOL() const { return false; }
  virtual std::int32_t GetBufferSize(TDataType dataType, std::int32_t length) const {
    return vl::GetBufferSize(dataType, length);
  }
  virtual TFieldDesc* GetFieldDescType() const { return new TFieldDesc(this); }
  virtual void InitFields();
  virtual void ExplicitInitFields() { InitFields(); }
  virtual void ClearFields();
  virtual void InternalInitFieldDescs();
  virtual void GetField(TFieldDesc* field, std::uint8_t* recBuf, void* dest, bool needConvert, bool& isBlank);
  virtual void GetFieldData(TFieldDesc* field, std::uint8_t* fieldBuf, void* dest, bool needConvert);
  virtual std::uint8_t* GetMappedFieldBuf(std::uint8_t* recBuf, TFieldDesc* field, bool& isBlank,
                                          TDataType& dataType, bool& isFixed, bool& hasParent,
                                          std::int32_t& fieldLength);
  virtual void PutField(TFieldDesc* field, std::uint8_t* recBuf, const void* source, bool needConvert = false,
                        bool isDatabaseValue = false);
  virtual void PutFieldData(TFieldDesc* field, std::uint8_t* fieldBuf, const void* source, bool needConvert,
                            bool isDatabaseValue);
  virtual bool GetNull(TFieldDesc* field, std::uint8_t* recBuf);
  virtual void SetNull(TFieldDesc* field, std::uint8_t* recBuf, bool value);
  virtual bool GetChanged(TFieldDesc* /*field*/, std::uint8_t* /*recBuf*/) { return false; }
  virtual void SetChanged(TFieldDesc* /*field*/, std::uint8_t* /*recBuf*/, bool /*value*/) {}
  virtual void GetDataAsVariant(std::uint8_t* dataBuf, std::int32_t dataLen, TDataType dataType,
                                TDataType subDataType, bool hasParent, bool isFixed, Variant& value,
                                bool useRollback);
  virtual void GetFieldAsVariant(TFieldDesc* field, std::uint8_t* recBuf, Variant& value, bool useRollback = false);
  virtual void GetMappedFieldAsVariant(TFieldDesc* field, std::uint8_t* recBuf, Variant& value,
                                       bool useRollback = false);
  virtual void PutDataAsVariant(std::uint8_t* dataBuf, std::int32_t dataLen, TDataType dataType,
                                TDataType subDataType, bool hasParent, const Variant& value, bool isDatabaseValue);
  virtual void PutFieldAsVariant(TFieldDesc* field, std::uint8_t* recBuf, const Variant& value,
                                 bool isDatabaseValue = false);
  // Date values between the record (date-time double) and the user-layer
  // formats (day number, milliseconds of the day, milliseconds since
  // 0001-01-01).
  virtual void GetDateFromBuf(const std::uint8_t* buf, void* date, bool hasParent, TDataType format) const;
  virtual void PutDateToBuf(std::uint8_t* buf, const void* date, bool hasParent, TDataType format) const;
  virtual bool IsBlobDataType(TDataType dataType) const;
  virtual bool IsObjectDataType(TDataType dataType) const;
  virtual bool IsSharedObjectDataType(TDataType dataType) const;
  virtual bool IsComplexDataType(TDataType dataType) const;
  virtual bool FieldListDependsOnParams() const { return false; }
  virtual void InitRecord(std::uint8_t* recBuf);
  virtual void GetRecord(std::uint8_t* recBuf) = 0;
  virtual void GetNextRecord(std::uint8_t* recBuf) = 0;
  virtual void GetPriorRecord(std::uint8_t* recBuf) = 0;
  virtual void PutRecord(std::uint8_t* recBuf) = 0;
  virtual void AppendRecord(std::uint8_t* recBuf) = 0;
  virtual void InsertRecord(std::uint8_t* recBuf) = 0;
  virtual void UpdateRecord(std::uint8_t* recBuf) = 0;
  virtual void DeleteRecord() = 0;
  virtual void CancelRecord(std::uint8_t* recBuf);
  virtual void CreateComplexField(std::uint8_t* recBuf, TFieldDesc* field);
  virtual void FreeComplexField(std::uint8_t* recBuf, TFieldDesc* field);
  virtual void CopyComplexField(std::uint8_t* source, std::uint8_t* dest, TFieldDesc* field);
  virtual void AddRef(std::uint8_t* /*recBuf*/) {}
  virtual void ReleaseRef(std::uint8_t* /*recBuf*/, bool /*isResync*/, bool /*withBlob*/) {}
  virtual void SetToBegin() = 0;
  virtual void SetToEnd() = 0;
  virtual void GetBookmark(void* bookmark) = 0;
  virtual void SetToBookmark(const void* bookmark) = 0;
  virtual bool BookmarkValid(const void* bookmark) = 0;
  virtual int CompareBookmarks(const void* bookmark1, const void* bookmark2) = 0;
  virtual bool NeedGetRecordAfterGotoBookmark() const { return false; }
  virtual TItemStatus GetUpdateStatus() { return isUnmodified; }
  virtual TUpdateRecAction GetUpdateResult() { return urNone; }
  virtual bool HasUpdatedOrDeletedRecords() { return false; }
  virtual void SetCacheRecBuf(std::uint8_t* newBuf, std::uint8_t* oldBuf) {
    FNewCacheRecBuf = newBuf;
    FOldCacheRecBuf = oldBuf;
  }
  virtual void ApplyUpdates(TUpdateRecKinds /*kinds*/) {}
  virtual void CommitUpdates() {}
  virtual void CancelUpdates() {}
  virtual void RestoreUpdates() {}
  virtual void RevertRecord() {}
  virtual void ApplyRecord(TUpdateRecKind /*kind*/, TUpdateRecAction& /*action*/, bool /*lastItem*/) {}
  virtual void GetOldRecord(std::uint8_t* /*recBuf*/) {}
  virtual void FilterUpdated() {}
  virtual TCompareOptions GetSortOptions(const TSortColumn& column) const { return vl::GetSortOptions(column); }
  // A value in record format against a field value in record format, by
  // data type (defined with the field comparison, MemFieldCompare.cpp).
  virtual int InternalCompareFieldValue(const std::uint8_t* value, TDataType valueType,
                                        const std::uint8_t* fieldValue, TDataType fieldType,
                                        const TFieldDesc* field, TCompareOptions options);

  // ---- lifecycle
  void Open();
  void Close();
  bool Active() const { return FActive; }
  bool Prepared() const { return FPrepared; }

  // ---- field set
  TFieldDescs& Fields() { return FFields; }
  const TFieldDescs& Fields() const { return FFields; }
  TFieldDesc* CreateFieldDesc() const { return GetFieldDescType(); }
  TFieldDesc* FindField(StringView name) const { return FFields.FindField(name); }
  TFieldDesc* FieldByName(StringView name) const { return FFields.FieldByName(name); }
  bool HasFields(std::initializer_list<TDataType> types) const;
  bool CheckHasBlobFields();
  bool CheckHasComplexFields();
  bool HasBlobFields() const { return FHasBlobFields; }
  bool HasComplexFields() const { return FHasComplexFields; }
  bool AutoInitFields() const { return FAutoInitFields; }
  void SetAutoInitFields(bool value) { FAutoInitFields = value; }
  bool TrimFixedChar() const { return FTrimFixedChar; }
  bool TrimVarChar() const { return FTrimVarChar; }
  bool SetEmptyStrToNull() const { return FSetEmptyStrToNull; }
  void SetSetEmptyStrToNull(bool value) { FSetEmptyStrToNull = value; }
  std::int32_t DataSize() const { return FDataSize; }
  std::int32_t RecordSize() const { return FRecordSize; }
  std::int32_t CalcDataSize() const { return FCalcDataSize; }
  std::int32_t CalcRecordSize() const { return FCalcRecordSize; }
  std::int32_t RecordCount() const { return GetRecordCount(); }
  TStringHeap& StringHeap() { return *FStringHeap; }
  // Byte offset of a field's null indicator inside a record buffer.
  std::int32_t IndicatorOffset(const TFieldDesc* field) const;

  // ---- values
  // Address of the value inside the record (nativeBuffer true), or of a
  // temporary buffer for a child field that the caller frees with delete[].
  std::uint8_t* GetFieldBuf(std::uint8_t* recBuf, TFieldDesc* field, bool& nativeBuffer, bool& isBlank,
                            TDataType& dataType);
  // Decimal rounding of a double to `scale` digits (see PutFieldData).
  static double SetScale(double value, std::int32_t scale);

  // ---- records
  std::uint8_t* AllocRecBuf() const;
  static void FreeRecBuf(std::uint8_t* recBuf);
  void AppendBlankRecord();
  void EditRecord(std::uint8_t* recBuf);
  void PostRecord(std::uint8_t* recBuf);
  void CreateComplexFields(std::uint8_t* recBuf, bool withBlob);
  void AddRefComplexFields(std::uint8_t* recBuf, bool createBlob);
  void FreeComplexFields(std::uint8_t* recBuf, bool withBlob);
  void CopyComplexFields(std::uint8_t* source, std::uint8_t* dest, bool withBlob);

  // ---- filter expression and field comparison (MemNavigation.cpp, MemFieldCompare.cpp)
  // Builds the filter from `text` (blank: no filter); raises "Illegal filter
  // expression" or "Field %s not found", leaving no filter behind.
  void CreateFilterExpression(StringView text);
  void FreeFilterExpression() { FFilterExpression.reset(); }
  // Evaluates a node of the filter against FilterRecBuf.
  bool Eval(const TExpressionNode* node);
  // The field in two records; nulls first (last with coInvertNullOrder).
  int CompareFields(std::uint8_t* recBuf1, std::uint8_t* recBuf2, bool mapped, TCompareOptions options,
                    TFieldDesc* field);
  // `value` (record format of valueType) against the field in `recBuf`.
  int CompareFieldValue(const std::uint8_t* value, TDataType valueType, bool mapped, TCompareOptions options,
                        std::uint8_t* recBuf, TFieldDesc* field);

  // ---- blobs
  TBlob* GetBlob(TFieldDesc* field, std::uint8_t* recBuf);
  void SetBlob(TFieldDesc* field, std::uint8_t* recBuf, TBlob* blob);
  std::uint32_t ReadBlob(TBlob* blob, std::uint32_t position, std::uint32_t count, void* dest, bool fromRollback,
                         bool trueUnicode);
  std::uint32_t ReadBlob(TFieldDesc* field, std::uint8_t* recBuf, std::uint32_t position, std::uint32_t count,
                         void* dest, bool fromRollback = false, bool trueUnicode = false);
  void WriteBlob(TBlob* blob, std::uint32_t position, std::uint32_t count, const void* source, bool trueUnicode);
  void WriteBlob(TFieldDesc* field, std::uint8_t* recBuf, std::uint32_t position, std::uint32_t count,
                 const void* source, bool trueUnicode = false);
  void TruncateBlob(TFieldDesc* field, std::uint8_t* recBuf, std::uint32_t size, bool trueUnicode = false);
  std::uint32_t GetBlobSize(TBlob* blob, bool fromRollback, bool trueUnicode);
  std::uint32_t GetBlobSize(TFieldDesc* field, std::uint8_t* recBuf, bool fromRollback = false,
                            bool trueUnicode = false);
  void SetBlobSize(TFieldDesc* field, std::uint8_t* recBuf, std::uint32_t size, bool fromRollback = false,
                   bool trueUnicode = false);

  // ---- callbacks of the user layer
  TNotifyEvent FOnFieldsChanged;
  TNotifyEvent FOnGetCachedFields;
  TRecordEvent FOnGetCachedBuffer;

  // Reference slots inside record buffers (unaligned).
  static void* GetRefSlot(const std::uint8_t* slot);
  static void SetRefSlot(std::uint8_t* slot, const void* value);

 protected:
  void ResolveDuplicateNames();
  void InitCalcLayout();
  bool IsEmptyStringValue(TFieldDesc* field, const std::uint8_t* fieldBuf) const;
  void SetIndicator(TFieldDesc* field, std::uint8_t* recBuf, bool isNull);
  void ConvertEOLString(const char* src, char* dest, std::size_t limit) const;
  void ConvertEOLWide(const char16_t* src, char16_t* dest, std::size_t limit) const;
  void TrimTrailing(TFieldDesc* field, void* dest) const;
  // Calls visit for every stored complex field (a template: it runs for
  // every record of a fetch and of a close).
  template <typename Visit>
  void ForEachComplexField(bool withBlob, Visit&& visit) const {
    for (TFieldDesc* f : FFields)
      if (f->IsComplex() && !f->IsCalculated() && !f->HasParent() && (withBlob || !f->IsBlob())) visit(f);
  }

  bool FActive = false;
  bool FPrepared = false;
  bool FCachedUpdates = false;
  bool FLocalUpdate = false;
  bool FInCacheProcessing = false;
  std::uint8_t* FNewCacheRecBuf = nullptr;
  std::uint8_t* FOldCacheRecBuf = nullptr;
  TRecordEvent FOnAppend;
  TRecordEvent FOnDelete;
  TRecordEvent FOnUpdate;
  TApplyRecordEvent FOnApplyRecord;
  TNotifyEvent FOnCacheChanged;
  TNotifyEvent FOnCacheApplied;
  TNotifyEvent FOnCacheCanceled;
  TNotifyEvent FAfterApplyUpdates;
  bool FAutoInitFields = true;
  bool FTrimFixedChar = false;
  bool FTrimVarChar = false;
  TFilterFunc FFilterFunc;
  TFilterFunc FFilterMDFunc;
  TFilterFunc FFilterRangeFunc;
  String FFilterText;
  bool FFilterCaseInsensitive = false;
  bool FFilterNoPartialCompare = false;
  TItemTypes FFilterItemTypes = 0;
  bool FFilterUseRollBack = false;
  std::unique_ptr<TFilterExpression> FFilterExpression;
  bool FHasBlobFields = false;
  bool FHasComplexFields = false;
  bool FSparseArrays = false;
  std::int32_t FDataSize = 0;
  std::int32_t FRecordSize = 0;
  std::int32_t FCalcDataSize = 0;
  std::int32_t FCalcRecordSize = 0;
  std::uint8_t* FilterRecBuf = nullptr;
  std::unique_ptr<TStringHeap> FStringHeap;
  bool FSetEmptyStrToNull = false;
  bool FRequireEmptyStrToNull = false;
  std::int32_t FRecordNoOffset = 0;
  std::int32_t FRecordCount = 0;
  bool FBOF = true;
  bool FEOF = true;
  TFieldDescs FFields;
};

}  // namespace vl
