// Unit DAParams: the parameters of the statement and data-set components.
// A parameter has a name (":name" in the SQL text, matched in any letter
// case), a data type, a direction and a value, or an array of values for a
// batch run (one execution per item, sent as the provider's batch). The
// components copy the values into their core command's parameters before a
// run and copy OUT and INOUT values back after it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/CRAccess.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "platform/Variant.h"

namespace vl {

inline constexpr char16_t SParamNotFound[] = u"Parameter '%s' not found";
inline constexpr char16_t SArraySizesDiffer[] = u"Parameter arrays of one batch must have one size";

// One parameter. Invariants: FArray is null for a scalar; a value set by
// SetValue takes the value's data type unless a type was given before.
class TDAParam {
 public:
  explicit TDAParam(String name, TParamDirection direction = pdInput)
      : FName(std::move(name)), FDirection(direction) {}

  const String& Name() const { return FName; }
  TDataType DataType() const { return FDataType; }
  // A data type fixed by the application (dtUnknown: taken from the value).
  void SetDataType(TDataType value) { FDataType = value; }
  TParamDirection Direction() const { return FDirection; }
  void SetDirection(TParamDirection value) { FDirection = value; }
  std::int32_t Size() const { return FSize; }
  void SetSize(std::int32_t value) { FSize = value; }

  const Variant& Value() const { return FValue; }
  void SetValue(const Variant& value);
  bool IsNull() const { return FValue.IsClear(); }
  void Clear() { FValue = Variant(); }
  // Typed access; a null value reads as 0, false or empty.
  std::int32_t AsInteger() const { return IsNull() ? 0 : FValue.AsInteger(); }
  std::int64_t AsLargeInt() const { return IsNull() ? 0 : FValue.AsInt64(); }
  double AsFloat() const { return IsNull() ? 0 : FValue.AsDouble(); }
  String AsString() const { return IsNull() ? String() : FValue.AsString(); }
  bool AsBoolean() const { return !IsNull() && FValue.AsBoolean(); }
  void SetAsInteger(std::int32_t value) { Typed(dtInt32, value); }
  void SetAsLargeInt(std::int64_t value) { Typed(dtInt64, value); }
  void SetAsFloat(double value) { Typed(dtFloat, value); }
  void SetAsString(const String& value) { Typed(dtString, value); }
  void SetAsBoolean(bool value) { Typed(dtBoolean, value); }
  void SetAsDateTime(DateTime value) { Typed(dtDateTime, value); }
  void SetAsBytes(const Bytes& value) { Typed(dtBlob, value); }

  // Values for a batch run: the statement runs once per item.
  void SetArray(std::vector<Variant> values) {
    FArray = std::make_shared<const std::vector<Variant>>(std::move(values));
  }
  std::int32_t ArraySize() const { return FArray ? std::int32_t(FArray->size()) : 0; }
  const std::shared_ptr<const std::vector<Variant>>& Array() const { return FArray; }

  // Into a core parameter (value or array, type, direction) and back.
  void AssignTo(TParamDesc& desc) const;
  void AssignFrom(const TParamDesc& desc);

 private:
  void Typed(TDataType type, const Variant& value) {
    FDataType = type;
    FValue = value;
  }

  String FName;
  TDataType FDataType = dtUnknown;
  TParamDirection FDirection = pdInput;
  std::int32_t FSize = 0;
  Variant FValue;
  std::shared_ptr<const std::vector<Variant>> FArray;
};

// The parameters of one component, in the order of their first marker.
// Invariant: no two parameters have names equal ignoring case.
class TDAParams {
 public:
  std::size_t Count() const { return FItems.size(); }
  TDAParam& operator[](std::size_t i) { return *FItems[i]; }
  const TDAParam& operator[](std::size_t i) const { return *FItems[i]; }
  TDAParam* FindParam(StringView name) const;
  // As FindParam; raises "Parameter '%s' not found".
  TDAParam& ParamByName(StringView name) const;
  // The parameter of the name, added when there is none.
  TDAParam& Ensure(const String& name);
  void Clear() { FItems.clear(); }
  // The list of a new text: the names of `descs`, keeping the values,
  // types and directions of parameters that stay.
  void Reconcile(const TParamDescs& descs);
  // Values into the core command's markers (a name may occur more than
  // once); a marker without a parameter stays as it is.
  void AssignTo(TParamDescs& descs) const;
  // OUT, INOUT and result values back from the command.
  void ReadOutput(const TParamDescs& descs);
  // The common size of the parameters' arrays (0: none is an array).
  std::int32_t ArraySize() const;

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  std::vector<std::unique_ptr<TDAParam>> FItems;
};

}  // namespace vl
