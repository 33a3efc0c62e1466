// Variant: a value of one of the framework's scalar kinds, with Empty (never
// assigned) and Null (an SQL NULL) kept apart.
#pragma once

#include <cstdint>
#include <variant>

#include "platform/Exception.h"
#include "platform/Text.h"

namespace vl {

VL_DECLARE_EXCEPTION(EVariantError, Exception);  // a variant that cannot take the asked type

enum class VarType : std::uint8_t {
  vtEmpty, vtNull, vtBoolean, vtInteger, vtInt64, vtUInt64, vtDouble, vtCurrency, vtDate, vtString, vtBytes,
  vtSharedObject
};

// A date-time as days since 1899-12-30 with the time as the fraction.
struct DateTime {
  double Value = 0;
  bool operator==(const DateTime&) const = default;
};

// The calendar date (proleptic Gregorian) and the time of day, to the
// nearest second, of a date-time.
struct DateTimeParts {
  std::int64_t Year = 0;
  int Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};
DateTimeParts DecodeDateTime(DateTime Value);

// A reference to a reference-counted object of the record storage, carried
// without holding a count (the storage's shared-object variants).
struct SharedObjectRef {
  void* Handle = nullptr;
  bool operator==(const SharedObjectRef&) const = default;
};

// A fixed-point amount with four decimals, stored as value * 10000.
struct Currency {
  std::int64_t Scaled = 0;
  bool operator==(const Currency&) const = default;
};

// Invariant: Type() names the alternative FValue holds; vtEmpty and vtNull
// hold the two distinct markers below.
class Variant {
 public:
  struct EmptyTag { bool operator==(const EmptyTag&) const = default; };
  struct NullTag { bool operator==(const NullTag&) const = default; };

  Variant() = default;
  static Variant Null() { Variant v; v.FValue = NullTag{}; return v; }
  Variant(bool v) : FValue(v) {}
  Variant(std::int32_t v) : FValue(v) {}
  Variant(std::int64_t v) : FValue(v) {}
  Variant(std::uint64_t v) : FValue(v) {}
  Variant(double v) : FValue(v) {}
  Variant(Currency v) : FValue(v) {}
  Variant(DateTime v) : FValue(v) {}
  Variant(String v) : FValue(std::move(v)) {}
  Variant(const char16_t* v) : FValue(String(v)) {}
  Variant(Bytes v) : FValue(std::move(v)) {}
  Variant(SharedObjectRef v) : FValue(v) {}

  VarType Type() const { return static_cast<VarType>(FValue.index()); }
  bool IsEmpty() const { return Type() == VarType::vtEmpty; }
  bool IsNull() const { return Type() == VarType::vtNull; }
  // Empty or Null: no value to read.
  bool IsClear() const { return IsEmpty() || IsNull(); }

  // Conversions; a value that cannot be converted throws EVariantError.
  bool AsBoolean() const;
  std::int32_t AsInteger() const;
  std::int64_t AsInt64() const;
  double AsDouble() const;
  String AsString() const;
  // The text of a vtString without a copy; nullptr for any other type.
  const String* StringIf() const { return std::get_if<String>(&FValue); }
  Bytes AsBytes() const;
  SharedObjectRef AsSharedObject() const;
  DateTime AsDateTime() const;
  Currency AsCurrency() const;

  bool operator==(const Variant& other) const = default;

  static String TypeName(VarType type);

 private:
  [[noreturn]] void CannotConvert(VarType to) const;

  std::variant<EmptyTag, NullTag, bool, std::int32_t, std::int64_t, std::uint64_t, double, Currency, DateTime,
               String, Bytes, SharedObjectRef>
      FValue;
};

}  // namespace vl
