// Unit DAFields: the field objects of a data set. A field reads and writes
// one column of the data set's active record: the record under the cursor
// while browsing, the edit buffer while editing or inserting, the record
// under test inside a filter callback. Data fields are views of the core
// record set's field descriptors and go through its value conversions;
// calculated fields hold the values the data set's OnCalcFields callback
// gives them for the current record. Blob and memo fields are read and
// written in chunks through TDABlobStream, whatever the blob's storage
// (compressed blobs included).
#pragma once

#include <cstdint>
#include <memory>

#include "core/CRAccess.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "platform/Variant.h"

namespace vl {

class TCustomDADataSet;

inline constexpr char16_t SFieldRequired[] = u"Field '%s' must have a value";
inline constexpr char16_t SFieldReadOnly[] = u"Field '%s' cannot be modified";
inline constexpr char16_t SFieldTooLong[] = u"Value of field '%s' is longer than %d";
inline constexpr char16_t SNotEditing[] = u"Dataset not in edit or insert mode";
inline constexpr char16_t SNoRecord[] = u"No current record";
inline constexpr char16_t SInvalidGuid[] = u"'%s' is not a valid GUID";

enum TBlobStreamMode : std::uint8_t { bmRead, bmWrite, bmReadWrite };

// A blob or memo field's value as a stream of bytes (a wide memo: its UTF-16
// code units). A write stream on a field in edit or insert mode changes the
// edit buffer's blob; bmWrite empties it first.
// Invariant: FPosition <= the blob's size after every call.
class TDABlobStream {
 public:
  TDABlobStream(TCustomDADataSet& dataSet, TFieldDesc& field, std::uint8_t* record, TBlobStreamMode mode);
  // At most count bytes from the position on; returns how many were read.
  std::uint32_t Read(void* dest, std::uint32_t count);
  void Write(const void* source, std::uint32_t count);
  std::uint32_t Seek(std::uint32_t position);
  std::uint32_t Position() const { return FPosition; }
  std::uint32_t Size() const;
  void Truncate();

 private:
  TCustomDADataSet& FDataSet;
  TFieldDesc& FField;
  std::uint8_t* FRecord;
  TBlobStreamMode FMode;
  std::uint32_t FPosition = 0;
};

// One column of a data set. Invariant: FDesc is null exactly for a
// calculated field; FIndex is the field's place in the data set's list.
class TDAField {
 public:
  TDAField(TCustomDADataSet& dataSet, TFieldDesc* desc, std::int32_t index);
  // A calculated field of the given type.
  TDAField(TCustomDADataSet& dataSet, String name, TDataType dataType, std::int32_t size, std::int32_t index);

  const String& FieldName() const { return FName; }
  std::int32_t Index() const { return FIndex; }
  TDataType DataType() const { return FDataType; }
  // Characters of a text, bytes of a binary string, 0 for other types.
  std::int32_t Size() const { return FSize; }
  bool Required() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool Calculated() const { return FDesc == nullptr; }
  bool IsBlob() const { return FDesc != nullptr && FDesc->IsBlob(); }
  bool IsAutoIncrement() const { return FDesc != nullptr && FDesc->FIsAutoIncrement; }
  // The core descriptor of a data field (null for a calculated one).
  TFieldDesc* Desc() const { return FDesc; }

  bool IsNull() const;
  Variant AsVariant() const;
  std::int32_t AsInteger() const;
  std::int64_t AsLargeInt() const;
  double AsFloat() const;
  // A BCD column's exact value (4 decimal places), and an FMTBCD column's
  // exact decimal numeral as text.
  Currency AsCurrency() const;
  String AsBCDText() const { return AsString(); }
  String AsString() const;
  bool AsBoolean() const;
  DateTime AsDateTime() const;
  Bytes AsBytes() const;
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
  String AsGUID() const;
  // The value as the user sees it: empty for null, otherwise its text.
  String DisplayText() const;

  // Writes go to the edit buffer (raise outside edit or insert mode, on a
  // read-only field, and for text or bytes longer than Size()).
  void SetAsVariant(const Variant& value);
  void SetAsInteger(std::int32_t value) { SetAsVariant(value); }
  void SetAsLargeInt(std::int64_t value) { SetAsVariant(value); }
  void SetAsFloat(double value) { SetAsVariant(value); }
  void SetAsCurrency(Currency value) { SetAsVariant(value); }
  void SetAsString(const String& value) { SetAsVariant(value); }
  void SetAsBoolean(bool value) { SetAsVariant(value); }
  void SetAsDateTime(DateTime value) { SetAsVariant(value); }
  void SetAsBytes(const Bytes& value) { SetAsVariant(value); }
  void SetAsGUID(const String& value);
  void Clear() { SetAsVariant(Variant()); }

  // A stream over the blob of the active record (blob and memo fields).
  std::unique_ptr<TDABlobStream> CreateBlobStream(TBlobStreamMode mode);

 private:
  friend class TCustomDADataSet;
  void CheckSize(const Variant& value) const;

  TCustomDADataSet& FDataSet;
  TFieldDesc* FDesc;
  String FName;
  TDataType FDataType;
  std::int32_t FSize = 0;
  std::int32_t FIndex;
  bool FRequired = false;
  bool FReadOnly = false;
};

}  // namespace vl
