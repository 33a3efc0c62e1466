// The data type conversion map. Mapping rules
// (by field name or by database type with length and scale ranges) choose
// the data type a column gets; the catalogue of database types checks
// them; converter dictionaries hold the provider's fetch converters and the
// on-demand converter pairs, which a converter manager registers.
//
// TConverterDictionary: open addressing over a power-of-two array.
//
//   FItems: [ {HashCode, Value} ... ]   HashCode 0 = empty slot
//   home slot = HashCode & (length - 1), then the next slots (wrapping)
//   FGrowThreshold = length / 2; reaching it doubles the array
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/CRDataConverters.h"
#include "core/MemData.h"
#include "platform/Exception.h"

namespace vl {

// ---------------------------------------------------------------- exceptions

inline constexpr char16_t SUnexpectedDataTypeMappingError[] = u"Unexpected data type mapping error";
inline constexpr char16_t SUnsupportedDataTypeMapping[] = u"Unsupported data type mapping: \"%s\" to \"%s\"";
inline constexpr char16_t SInvalidMapRuleExpression[] = u"Invalid data type map rule expression";
inline constexpr char16_t SUnexpectedEndOfMapRule[] = u"Unexpected end of data type map rule expression";
inline constexpr char16_t SExpectedInMapRule[] = u"Expected \"%s\" instead of \"%s\" in data type map rule expression";
inline constexpr char16_t SListDoesNotAllowDuplicates[] = u"List does not allow duplicates";
inline constexpr char16_t SListCapacityOutOfBounds[] = u"List capacity out of bounds";
inline constexpr char16_t SUnsupportedDBType[] = u"Unsupported database type: %s";
inline constexpr char16_t SLengthNotAllowed[] = u"Length cannot be specified for the \"%s\" database type";
inline constexpr char16_t SScaleNotAllowed[] = u"Scale cannot be specified for the \"%s\" database type";
inline constexpr char16_t SDBTypeNotDefined[] = u"Database type is not defined";
inline constexpr char16_t SFieldPrefix[] = u"Field: ";

class EDataTypeMappingError : public Exception {
 public:
  EDataTypeMappingError() : Exception(String(SUnexpectedDataTypeMappingError)) {}
  using Exception::Exception;
  String ClassName() const override { return u"EDataTypeMappingError"; }
};
VL_DECLARE_EXCEPTION(EInvalidDBTypeMapping, EDataTypeMappingError);
VL_DECLARE_EXCEPTION(EInvalidFieldTypeMapping, EDataTypeMappingError);
VL_DECLARE_EXCEPTION(EInvalidMapRuleExpression, EDataTypeMappingError);
VL_DECLARE_EXCEPTION(EUnsupportedDataTypeMapping, EDataTypeMappingError);
// A conversion failed on a field value: "Field: " + name + CR LF + status text.
VL_DECLARE_EXCEPTION(EDataMappingError, EDataTypeMappingError);

// ---------------------------------------------------------------- rules

// One mapping rule. Invariant: the four range bounds and the field length
// and scale are -1 (open / not given) or non-negative.
class TMapRule {
 public:
  virtual ~TMapRule() = default;
  // Copies every field into `dest` (AssignToRule).
  virtual void AssignTo(TMapRule& dest) const;
  std::uint16_t GetDBProvider() const { return static_cast<std::uint16_t>(FDBType / 100 * 100); }

  String FFieldName;
  std::uint16_t FDBType = 0;
  std::int32_t FDBLengthMin = -1, FDBLengthMax = -1;
  std::int32_t FDBScaleMin = -1, FDBScaleMax = -1;
  std::int32_t FFieldLength = -1, FFieldScale = -1;
  String FFormat;
  bool FIgnoreErrors = false;
};

class TCRMapRule : public TMapRule {
 public:
  void AssignTo(TMapRule& dest) const override;
  TDataType FDataType = dtUnknown;
};

class TConverterManager;

// The rules of a connection or a record set, in the order they were added
// (earlier rules win). Invariant: every item is a rule of this collection's
// GetMapRuleClass, owned here, never null.
class TCRMapRules {
 public:
  TCRMapRules() = default;
  virtual ~TCRMapRules() = default;
  TCRMapRules(const TCRMapRules&) = delete;
  TCRMapRules& operator=(const TCRMapRules&) = delete;

  // ---- virtual operations, in slot order
  virtual std::unique_ptr<TCRMapRule> GetMapRuleClass() const { return std::make_unique<TCRMapRule>(); }
  // The provider's single converter manager; the core has none.
  virtual TConverterManager& GetConverterManager() const;

  std::size_t Count() const { return FItems.size(); }
  TCRMapRule* Items(std::size_t i) const { return FItems[i].get(); }
  void Clear() { FItems.clear(); }

  // Checks the rule against the catalogue and adds it; nullptr when it was
  // invalid and FIgnoreInvalidRules is set (else the check's exception).
  TCRMapRule* AddRule(StringView fieldName, std::uint16_t dbType, std::int32_t dbLengthMin, std::int32_t dbLengthMax,
                      std::int32_t dbScaleMin, std::int32_t dbScaleMax, TDataType dataType, std::int32_t fieldLength,
                      std::int32_t fieldScale, bool ignoreErrors, StringView format);
  static bool CheckSQLType(const TMapRule& rule, std::uint16_t dbType, std::int32_t dbLength, std::int32_t dbScale);
  // The format to store for a rule of `dataType`: the given one, else the
  // manager's default for the date types.
  String CheckFormat(TDataType dataType, StringView format) const;
  TCRMapRule* DetectFieldNameMapRule(StringView fieldName, std::uint16_t dbType, std::int32_t dbLength,
                                     std::int32_t dbScale) const;
  TCRMapRule* DetectDBTypeMapRule(std::uint16_t dbType, std::int32_t dbLength, std::int32_t dbScale) const;

  bool FEnabled = true;
  bool FIgnoreInvalidRules = false;

 private:
  std::vector<std::unique_ptr<TCRMapRule>> FItems;
};

// ---------------------------------------------------------------- database types

struct TDBTypeInfo {
  std::uint16_t FDBType = 0;
  String FName;
  bool FLength = false;  // a rule may give a length range
  bool FScale = false;   // a rule may give a scale range
};

// The catalogue of database types that rules may name.
// Invariant: no two entries share a database type code.
class TDBTypeInfos {
 public:
  // Ignored when the code is already present.
  void Add(std::uint16_t dbType, StringView name, bool length, bool scale);
  void Delete(std::uint16_t dbType);
  void Clear() { FTypeInfos.clear(); }
  const TDBTypeInfo* FindTypeInfo(std::uint16_t dbType) const;
  // By trimmed name in any letter case, of one provider (0: any).
  const TDBTypeInfo* FindTypeInfo(StringView name, std::uint16_t dbProvider) const;
  // The exception a rule with these values deserves (not raised), or none.
  std::unique_ptr<EInvalidDBTypeMapping> Check(std::uint16_t dbType, std::int32_t lengthMin, std::int32_t lengthMax,
                                               std::int32_t scaleMin, std::int32_t scaleMax,
                                               bool isDBTypeRequired) const;

 private:
  std::vector<TDBTypeInfo> FTypeInfos;
};

// The process-wide catalogue, empty until providers add their types.
TDBTypeInfos& DBTypeInfos();

// ---------------------------------------------------------------- converters

using TSizeFunc = std::int32_t (*)(std::int32_t);

struct TSizeConverters {
  static std::int32_t CopySize(std::int32_t n) { return n; }
  static std::int32_t SizeX2(std::int32_t n) { return 2 * n; }
  static std::int32_t SizeDiv2(std::int32_t n) { return n / 2; }
  static std::int32_t Size0(std::int32_t) { return 0; }
  static std::int32_t Size20(std::int32_t) { return 20; }
  static std::int32_t Size32(std::int32_t) { return 32; }
  static std::int32_t GuidSize(std::int32_t) { return 38; }
};

// A type the provider fills directly while fetching, for one database type
// and range and one requested data type.
struct TFetchConverter {
  std::uint16_t FDBType = 0;
  std::int32_t FDBLengthMin = -1, FDBLengthMax = -1;
  std::int32_t FDBScaleMin = -1, FDBScaleMax = -1;
  TDataType FDestDataType = dtUnknown;      // what a rule asks for (the key)
  TDataType FInternalDataType = dtUnknown;  // what the provider creates
  TSizeFunc FCalcLength = nullptr;
  TSizeFunc FCalcScale = nullptr;
};

// Stored type -> mapped type, with the routine used on every read and the
// one used on every write.
struct TOnDemandConverter {
  TDataType FSourceDataType = dtUnknown;
  TDataType FDestDataType = dtUnknown;
  TSizeFunc FCalcLength = nullptr;
  TSizeFunc FCalcScale = nullptr;
  TConverter FGetDataConverter = nullptr;
  TConverter FPutDataConverter = nullptr;
  std::unique_ptr<TOnDemandConverter> Clone() const { return std::make_unique<TOnDemandConverter>(*this); }
};

// The hash of a key of two 16-bit type codes (never 0).
std::uint32_t ConverterHashCode(std::uint16_t a, std::uint16_t b);

// Open-addressing table of owned converters (layout above).
// Invariants: FItems.size() is 0 or a power of two; FCount occupied slots;
// FGrowThreshold == FItems.size() / 2 and FCount < FGrowThreshold after
// every Add; every occupied slot is reachable from its home slot without
// crossing an empty one.
template <typename T>
class TConverterDictionary {
 public:
  struct TConverterDictionaryItem {
    std::uint32_t HashCode = 0;
    std::unique_ptr<T> Value;
  };

  explicit TConverterDictionary(std::int32_t capacity = 0);
  virtual ~TConverterDictionary() = default;
  TConverterDictionary(const TConverterDictionary&) = delete;
  TConverterDictionary& operator=(const TConverterDictionary&) = delete;

  std::int32_t Count() const { return FCount; }
  std::int32_t Capacity() const { return static_cast<std::int32_t>(FItems.size()); }
  std::int32_t GrowThreshold() const { return FGrowThreshold; }
  void SetCapacity(std::int32_t capacity);
  // Raises "List does not allow duplicates" for an equal key.
  void Add(std::unique_ptr<T> converter);
  void Clear();
  // Every stored converter, in slot order.
  template <typename F>
  void ForEach(F&& visit) const {
    for (const auto& item : FItems)
      if (item.HashCode) visit(*item.Value);
  }

 protected:
  virtual std::uint32_t HashOf(const T& converter) const = 0;
  virtual bool SameKey(const T& a, const T& b) const = 0;
  // The first converter along the probe sequence of `hash` that `match`
  // accepts.
  template <typename F>
  T* Probe(std::uint32_t hash, F&& match) const;

 private:
  void Rehash(std::int32_t newCapacity);
  void Grow() { Rehash(FItems.empty() ? 4 : 2 * Capacity()); }
  void CheckInvariants() const;

  std::vector<TConverterDictionaryItem> FItems;
  std::int32_t FCount = 0;
  std::int32_t FGrowThreshold = 0;
};

class TFetchConverterDictionary : public TConverterDictionary<TFetchConverter> {
 public:
  using TConverterDictionary::TConverterDictionary;
  TFetchConverter* FindItem(std::uint16_t dbType, std::int32_t dbLength, std::int32_t dbScale,
                            TDataType destDataType) const;

 protected:
  std::uint32_t HashOf(const TFetchConverter& c) const override { return ConverterHashCode(c.FDBType, c.FDestDataType); }
  bool SameKey(const TFetchConverter& a, const TFetchConverter& b) const override;
};

class TOnDemandConverterDictionary : public TConverterDictionary<TOnDemandConverter> {
 public:
  using TConverterDictionary::TConverterDictionary;
  TOnDemandConverter* FindItem(TDataType sourceDataType, TDataType destDataType) const;

 protected:
  std::uint32_t HashOf(const TOnDemandConverter& c) const override {
    return ConverterHashCode(c.FSourceDataType, c.FDestDataType);
  }
  bool SameKey(const TOnDemandConverter& a, const TOnDemandConverter& b) const override {
    return a.FSourceDataType == b.FSourceDataType && a.FDestDataType == b.FDestDataType;
  }
};

// A provider's converters: its fetch converters and the on-demand pairs,
// all of which the constructor registers. Invariant: after construction
// the dictionaries change only through the Add/Clear/Clone operations
// (providers call them while their unit starts).
class TConverterManager {
 public:
  TConverterManager();
  virtual ~TConverterManager() = default;
  TConverterManager(const TConverterManager&) = delete;
  TConverterManager& operator=(const TConverterManager&) = delete;

  // ---- virtual operations, in slot order
  virtual String GetDateFormat() const { return String(); }
  virtual String GetTimeFormat() const { return String(); }
  virtual String GetDateTimeFormat() const { return String(); }
  virtual std::uint16_t GetDBProvider() const { return 0; }

  void AddFetchConverter(std::unique_ptr<TFetchConverter> converter);
  void AddFetchConverter(std::uint16_t dbType, TDataType requiredDataType);
  void AddFetchConverter(std::uint16_t dbType, TDataType requiredDataType, TDataType destDataType,
                         TSizeFunc calcLength = nullptr, TSizeFunc calcScale = nullptr);
  void AddFetchConverter(std::uint16_t dbType, std::int32_t dbLengthMin, std::int32_t dbLengthMax,
                         std::int32_t dbScaleMin, std::int32_t dbScaleMax, TDataType requiredDataType);
  void AddFetchConverter(std::uint16_t dbType, std::int32_t dbLengthMin, std::int32_t dbLengthMax,
                         std::int32_t dbScaleMin, std::int32_t dbScaleMax, TDataType requiredDataType,
                         TDataType destDataType, TSizeFunc calcLength = nullptr, TSizeFunc calcScale = nullptr);
  void AddOnDemandConverter(std::unique_ptr<TOnDemandConverter> converter);
  void AddOnDemandConverter(TDataType sourceType, TDataType destType, TConverter getDataConverter,
                            TConverter putDataConverter, TSizeFunc calcLength = nullptr,
                            TSizeFunc calcScale = nullptr);
  void ClearFetchMappers() { FFetchConverters.Clear(); }
  void ClearOnDemandConverters() { FOnDemandConverters.Clear(); }
  // Makes every converter from `fromDataType` available from `toDataType`.
  void CloneOnDemandConverters(TDataType fromDataType, TDataType toDataType);
  TFetchConverter* DetectFetchConverter(std::uint16_t dbType, std::int32_t dbLength, std::int32_t dbScale,
                                        TDataType destDataType) const;
  TOnDemandConverter* DetectOnDemandConverter(TDataType sourceDataType, TDataType destDataType) const;

  const TFetchConverterDictionary& FetchConverters() const { return FFetchConverters; }
  const TOnDemandConverterDictionary& OnDemandConverters() const { return FOnDemandConverters; }

 private:
  void AddOnDemandTable();

  TFetchConverterDictionary FFetchConverters{256};
  TOnDemandConverterDictionary FOnDemandConverters{1024};
};

// Whether a data-type range bound admits a value (-1 on either side: yes).
bool RangeAdmits(std::int32_t min, std::int32_t max, std::int32_t value);

}  // namespace vl
