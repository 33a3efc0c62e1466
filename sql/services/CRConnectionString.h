// Unit CRConnectionString: connection strings, "Key=Value;Key=Value". A
// builder holds parameter definitions (key, synonyms, property code, type,
// default); it reads a text into its owner through a setter keyed by the
// code, and writes the owner's non-default settings back as canonical text.
// Values that hold ";", a double quote or blanks at either end are written
// in double quotes (a double quote inside doubled), so every written text
// reads back to the same settings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/EnumTypeInfo.h"
#include "platform/Exception.h"
#include "platform/Variant.h"

namespace vl {

VL_DECLARE_EXCEPTION(EConnectionStringError, Exception);

inline constexpr char16_t SConnectParamNameMissing[] = u"Connection parameter name missing";
inline constexpr char16_t SConnectParamAddedTwice[] = u"Connection parameter cannot be added twice: %s";
inline constexpr char16_t SConnectParamNameUnknown[] = u"Connection parameter name is unknown: %s";
inline constexpr char16_t SConnectParamInvalidValue[] = u"Invalid connection parameter value:\r\n%s=%s";
inline constexpr char16_t SConnectParamUnknown[] = u"Connection parameter is unknown";
inline constexpr char16_t SCannotConvertOrdinal[] = u"Could not convert into ordinal value";
inline constexpr char16_t SCannotConvertBoolean[] = u"Could not convert into boolean value";
inline constexpr char16_t SCannotConvertEnum[] = u"Could not convert into enumeration";
inline constexpr char16_t SInvalidIntegerText[] = u"'%s' is not a valid integer value";
inline constexpr char16_t SInvalidBooleanText[] = u"'%s' is not a valid boolean value";
inline constexpr char16_t SInvalidEnumText[] = u"'%s' is not a value of %s";

// Reading and writing go from ppHighest down to ppLowest.
enum TConnectionStringParamPriotity : std::uint8_t { ppLowest, ppLow, ppNormal, ppHigh, ppHighest };

// Parameter data types.
inline constexpr std::uint16_t varInteger = 3;
inline constexpr std::uint16_t varBoolean = 11;
inline constexpr std::uint16_t varString = 256;
inline constexpr std::uint16_t varEnum = 511;

// Codes of the parameters every provider shares (the connection
// component's own settings).
inline constexpr std::int32_t cpLoginPrompt = -1;
inline constexpr std::int32_t cpPooling = -2;
inline constexpr std::int32_t cpConnectionLifetime = -3;
inline constexpr std::int32_t cpMaxPoolSize = -4;
inline constexpr std::int32_t cpMinPoolSize = -5;
inline constexpr std::int32_t cpValidateConnection = -6;
inline constexpr std::int32_t cpPersistSecurityInfo = -7;

// One parameter definition. Invariants: FNameUpper and FSupportedNamesUpper
// are the upper-case forms of FName and FSupportedNames; FTypeInfo is set
// exactly for varEnum.
class TConnectionStringParam {
 public:
  TConnectionStringParam(TConnectionStringParamPriotity priority, String name, std::vector<String> supportedNames,
                         std::int32_t code, std::uint16_t dataType, Variant defaultValue,
                         const TEnumTypeInfo* typeInfo = nullptr, String enumPrefix = String());

  // Whether `name` is the key or one of the synonyms (any letter case).
  bool Matches(StringView name) const;
  // Text to value; raises a general exception for a text the type cannot read.
  Variant GetAsVariant(const String& text) const;
  // Value (neither empty nor NULL) to text.
  String GetAsString(const Variant& value) const;

  TConnectionStringParamPriotity FPriority;
  String FName;
  String FNameUpper;
  std::vector<String> FSupportedNames;
  std::vector<String> FSupportedNamesUpper;
  std::int32_t FCode;
  std::uint16_t FDataType;
  Variant FDefaultValue;
  std::vector<Variant> FSkipValues;  // further values that are never written
  const TEnumTypeInfo* FTypeInfo;
  String FEnumPrefix;
};

// The pairs of a parsed text, in text order.
using TConnectionStringPairs = std::vector<std::pair<String, String>>;

// Invariants: FGetPropMethod and FSetPropMethod are set; no two definitions
// share a code; FExtStringBuilder is null or of FExtStringBuilderClass.
//
// Construction: each class's constructor calls InitParams, so the most
// derived definitions are in force once the object is complete; AddParam
// replaces a definition with the same code in place, which makes the calls
// of the base classes' constructors harmless.
class TConnectionStringBuilder {
 public:
  using TGetProp = std::function<Variant(std::int32_t code)>;
  using TSetProp = std::function<void(std::int32_t code, const Variant& value)>;
  using TBuilderClass = std::function<std::unique_ptr<TConnectionStringBuilder>(TGetProp, TSetProp)>;

  TConnectionStringBuilder(TGetProp getProp, TSetProp setProp);
  virtual ~TConnectionStringBuilder();
  TConnectionStringBuilder(const TConnectionStringBuilder&) = delete;
  TConnectionStringBuilder& operator=(const TConnectionStringBuilder&) = delete;

  String GetConnectionString();
  // A failure leaves the owner configured by the previous text.
  void SetConnectionString(const String& text);

  TConnectionStringParam& AddParam(TConnectionStringParamPriotity priority, const String& name,
                                   std::vector<String> supportedNames, std::int32_t code, std::uint16_t dataType,
                                   const Variant& defaultValue, const TEnumTypeInfo* typeInfo = nullptr,
                                   const String& enumPrefix = String());
  int FindParamByName(StringView name) const;
  int FindParamByCode(std::int32_t code) const;
  int GetParamIndex(TConnectionStringParamPriotity priority, StringView name) const;
  TConnectionStringParam& Params(int index) { return *FParamList.at(std::size_t(index)); }
  int ParamCount() const { return static_cast<int>(FParamList.size()); }
  std::vector<TConnectionStringParam*> GetFullParamList() const;

  void SetExtStringBuilderClass(TBuilderClass value);
  TConnectionStringBuilder* ExtStringBuilder() const { return FExtStringBuilder.get(); }

  // Splits a text into its pairs.
  TConnectionStringPairs Parse(const String& text, bool allowDuplicate);

 protected:
  virtual void InitParams() {}
  virtual bool IgnoreParam(std::int32_t /*code*/) const { return false; }
  virtual Variant GetParamValue(const TConnectionStringParam& param);
  virtual void SetParamValue(const TConnectionStringParam& param, const Variant& value);
  virtual String ConvertVarToStr(const TConnectionStringParam& param, const Variant& value);
  virtual Variant ConvertStrToVar(const TConnectionStringParam& param, const String& text);
  virtual void CheckParamValue(const String& /*key*/, const String& /*value*/, bool /*quoted*/) {}
  virtual void ResetParams();
  virtual void ProcessParams(const String& text);
  virtual void ReleaseExtStringBuilder();
  virtual void InitExtStringBuilder();
  virtual void ReadParam(const TConnectionStringParam& param, const String& key, const String& text);
  virtual bool ReadUnknownParam(const String& /*name*/, const String& /*value*/) { return false; }
  virtual void ReadUnknownParams(TConnectionStringPairs& list);
  virtual void WriteParam(String& text, const TConnectionStringParam& param);
  virtual void WriteUnknownParams(String& /*text*/) {}

  // Reads the pairs of `list` that name a definition of this builder and
  // takes them out of it.
  void ReadParams(TConnectionStringPairs& list);
  void WriteParams(String& text);

  TGetProp FGetPropMethod;
  TSetProp FSetPropMethod;
  TBuilderClass FExtStringBuilderClass;
  std::unique_ptr<TConnectionStringBuilder> FExtStringBuilder;

 private:
  std::vector<std::unique_ptr<TConnectionStringParam>> FParamList;
};

// A builder class as a provider names it: its type and its factory.
struct TConnectionStringBuilderClass {
  const std::type_info* Type = nullptr;
  TConnectionStringBuilder::TBuilderClass Create;
};

template <class T>
TConnectionStringBuilderClass ConnectionStringBuilderClassOf() {
  return {&typeid(T), [](TConnectionStringBuilder::TGetProp getProp, TConnectionStringBuilder::TSetProp setProp) {
            return std::unique_ptr<TConnectionStringBuilder>(new T(std::move(getProp), std::move(setProp)));
          }};
}

// Adds Key + "=" + value to a connection string, quoting the value when it
// would not read back as it is.
void AppendConnectionStringPair(String& text, StringView key, StringView value);

// The parameters every provider shares: login prompt and pooling.
class TCRConnectionStringBuilder : public TConnectionStringBuilder {
 public:
  TCRConnectionStringBuilder(TGetProp getProp, TSetProp setProp);

 protected:
  void InitParams() override;
  bool IgnoreParam(std::int32_t code) const override { return code == cpPersistSecurityInfo; }
};

}  // namespace vl
