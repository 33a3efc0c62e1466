// Rules, the database type catalogue, the
// converter dictionaries and the converter manager with its on-demand
// table.
#include "core/CRDataTypeMap.h"

#include <algorithm>
#include <cassert>
#include <initializer_list>

#include "platform/SystemErrors.h"

namespace vl {

namespace {

// Message of the EAssertionFailed that TCRMapRules::GetConverterManager throws on every call.
constexpr char16_t kNoConverterManager[] = u"TCRMapRules.GetConverterManager: a provider must supply its manager";

}  // namespace

// ---------------------------------------------------------------- rules

void TMapRule::AssignTo(TMapRule& dest) const {
  // Copies each base rule field one by one. FDataType exists only on TCRMapRule and is copied by
  // the override below.
  dest.FFieldName = FFieldName;
  dest.FDBType = FDBType;
  dest.FDBLengthMin = FDBLengthMin;
  dest.FDBLengthMax = FDBLengthMax;
  dest.FDBScaleMin = FDBScaleMin;
  dest.FDBScaleMax = FDBScaleMax;
  dest.FFieldLength = FFieldLength;
  dest.FFieldScale = FFieldScale;
  dest.FFormat = FFormat;
  dest.FIgnoreErrors = FIgnoreErrors;
}

// Copies the base fields first. The data type is copied only when dest is itself a TCRMapRule, so
// assigning into a plain TMapRule silently drops it.
void TCRMapRule::AssignTo(TMapRule& dest) const {
  TMapRule::AssignTo(dest);
  if (auto* cr = dynamic_cast<TCRMapRule*>(&dest)) cr->FDataType = FDataType;
}

// Throws on every call. As a result, CheckFormat fails for a date, time, datetime or timestamp
// rule with an empty format unless the rules object supplies a manager some other way.
TConverterManager& TCRMapRules::GetConverterManager() const { throw EAssertionFailed(String(kNoConverterManager)); }

// A value of -1 means the value is unknown and is always admitted; a bound of -1 means that side
// is open. Example: min 1, max 10 admits 5 and -1 but rejects 12; min -1, max 10 admits 0.
bool RangeAdmits(std::int32_t min, std::int32_t max, std::int32_t value) {
  return value == -1 || ((min == -1 || value >= min) && (max == -1 || value <= max));
}

bool TCRMapRules::CheckSQLType(const TMapRule& rule, std::uint16_t dbType, std::int32_t dbLength,
                               std::int32_t dbScale) {
  // The database type must match exactly, and both the length and the scale must fall inside the
  // rule's ranges.
  return rule.FDBType == dbType && RangeAdmits(rule.FDBLengthMin, rule.FDBLengthMax, dbLength) &&
         RangeAdmits(rule.FDBScaleMin, rule.FDBScaleMax, dbScale);
}

String TCRMapRules::CheckFormat(TDataType dataType, StringView format) const {
  // An explicit format always wins. Only an empty format falls back to the manager's defaults.
  if (!format.empty()) return String(format);
  switch (dataType) {
    case dtDate: return GetConverterManager().GetDateFormat();
    case dtTime: return GetConverterManager().GetTimeFormat();
    case dtDateTime: case dtSQLTimeStamp: return GetConverterManager().GetDateTimeFormat();
    // Types other than dates and times keep an empty format and never reach GetConverterManager.
    default: return String();
  }
}

TCRMapRule* TCRMapRules::AddRule(StringView fieldName, std::uint16_t dbType, std::int32_t dbLengthMin,
                                 std::int32_t dbLengthMax, std::int32_t dbScaleMin, std::int32_t dbScaleMax,
                                 TDataType dataType, std::int32_t fieldLength, std::int32_t fieldScale,
                                 bool ignoreErrors, StringView format) {
  // Validates against the process-wide catalogue. An empty field name means the rule matches by
  // database type alone, so a type is then required. Check returns the error object instead of
  // throwing; it is thrown here as a copy, or the rule is dropped with nullptr when
  // FIgnoreInvalidRules is set.
  if (auto error = DBTypeInfos().Check(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, fieldName.empty())) {
    if (FIgnoreInvalidRules) return nullptr;
    throw EInvalidDBTypeMapping(*error);
  }
  std::unique_ptr<TCRMapRule> rule = GetMapRuleClass();
  rule->FFieldName = String(fieldName);
  rule->FDBType = dbType;
  rule->FDBLengthMin = dbLengthMin;
  rule->FDBLengthMax = dbLengthMax;
  rule->FDBScaleMin = dbScaleMin;
  rule->FDBScaleMax = dbScaleMax;
  rule->FDataType = dataType;
  rule->FFieldLength = fieldLength;
  rule->FFieldScale = fieldScale;
  rule->FIgnoreErrors = ignoreErrors;
  // The format is resolved once, when the rule is added. Later changes to the manager's default
  // formats do not reach rules that already exist.
  rule->FFormat = CheckFormat(dataType, format);
  FItems.push_back(std::move(rule));
  // FItems owns the rule. The returned pointer stays valid when the vector reallocates, because
  // only the unique_ptrs move.
  return FItems.back().get();
}

TCRMapRule* TCRMapRules::DetectFieldNameMapRule(StringView fieldName, std::uint16_t dbType, std::int32_t dbLength,
                                                std::int32_t dbScale) const {
  // Names are compared case-insensitively through AnsiUpperCase on both sides.
  const String name = AnsiUpperCase(fieldName);
  // Rules are scanned in the order they were added and the first match wins. A named rule with
  // FDBType 0 matches whatever the database type is.
  for (const auto& rule : FItems)
    if (!rule->FFieldName.empty() && AnsiUpperCase(rule->FFieldName) == name &&
        (rule->FDBType == 0 || CheckSQLType(*rule, dbType, dbLength, dbScale)))
      return rule.get();
  return nullptr;
}

TCRMapRule* TCRMapRules::DetectDBTypeMapRule(std::uint16_t dbType, std::int32_t dbLength, std::int32_t dbScale) const {
  // Rules without a database type are skipped. Among the rest, the earliest added rule that admits
  // the length and scale is returned.
  for (const auto& rule : FItems)
    if (rule->FDBType != 0 && CheckSQLType(*rule, dbType, dbLength, dbScale)) return rule.get();
  return nullptr;
}

// ---------------------------------------------------------------- database types

void TDBTypeInfos::Add(std::uint16_t dbType, StringView name, bool length, bool scale) {
  // A type code already in the catalogue is ignored, so the first registration keeps its name and
  // flags.
  if (FindTypeInfo(dbType)) return;
  FTypeInfos.push_back({dbType, String(name), length, scale});
}

void TDBTypeInfos::Delete(std::uint16_t dbType) {
  // Removes every entry with this code; an unknown code leaves the catalogue unchanged.
  FTypeInfos.erase(std::remove_if(FTypeInfos.begin(), FTypeInfos.end(),
                                  [dbType](const TDBTypeInfo& i) { return i.FDBType == dbType; }),
                   FTypeInfos.end());
}

const TDBTypeInfo* TDBTypeInfos::FindTypeInfo(std::uint16_t dbType) const {
  for (const TDBTypeInfo& i : FTypeInfos)
    if (i.FDBType == dbType) return &i;
  return nullptr;
}

const TDBTypeInfo* TDBTypeInfos::FindTypeInfo(StringView name, std::uint16_t dbProvider) const {
  // The lookup trims and upper-cases both names.
  const String wanted = AnsiUpperCase(Trim(name));
  for (const TDBTypeInfo& i : FTypeInfos)
    if (AnsiUpperCase(Trim(i.FName)) == wanted && (dbProvider == 0 || i.FDBType / 100 * 100 == dbProvider)) return &i;
  return nullptr;
}

std::unique_ptr<EInvalidDBTypeMapping> TDBTypeInfos::Check(std::uint16_t dbType, std::int32_t lengthMin,
                                                           std::int32_t lengthMax, std::int32_t scaleMin,
                                                           std::int32_t scaleMax, bool isDBTypeRequired) const {
  // Checks run in order: unknown type, then a length given for a type without length, then a scale
  // given for a type without scale. A bound counts as given unless it is -1.
  if (dbType != 0) {
    const TDBTypeInfo* info = FindTypeInfo(dbType);
    if (!info) return std::make_unique<EInvalidDBTypeMapping>(SUnsupportedDBType, std::initializer_list<FormatArg>{IntToStr(dbType)});
    if (!info->FLength && (lengthMin != -1 || lengthMax != -1))
      return std::make_unique<EInvalidDBTypeMapping>(SLengthNotAllowed, std::initializer_list<FormatArg>{info->FName});
    if (!info->FScale && (scaleMin != -1 || scaleMax != -1))
      return std::make_unique<EInvalidDBTypeMapping>(SScaleNotAllowed, std::initializer_list<FormatArg>{info->FName});
    return nullptr;
  }
  // With no database type this is an error only when the caller requires one; AddRule requires it
  // when the field name is empty.
  if (isDBTypeRequired) return std::make_unique<EInvalidDBTypeMapping>(String(SDBTypeNotDefined));
  return nullptr;
}

TDBTypeInfos& DBTypeInfos() {
  // A function-local static, so it is built on first use, shared by the whole process, and its
  // initialisation is thread-safe under C++11.
  static TDBTypeInfos catalogue;
  return catalogue;
}

// ---------------------------------------------------------------- dictionaries

std::uint32_t ConverterHashCode(std::uint16_t a16, std::uint16_t b16) {
  const std::uint32_t a = a16, b = b16;
  // Example: a=1, b=2 gives 3^16^64^1024^4096 = 5203, and the code is 5204. A zero pair gives 43.
  const std::uint32_t h = a == 0 && b == 0 ? 42 : (a ^ b) ^ (b << 3) ^ (a << 6) ^ (b << 9) ^ (a << 12);
  // Both inputs are 16-bit, so h stays below 2^28 and h+1 is never 0. A zero hash code would read
  // as an empty slot.
  const std::uint32_t code = (h + 1) & 0x7FFFFFFF;
  assert(code != 0);
  return code;
}

template <typename T>
TConverterDictionary<T>::TConverterDictionary(std::int32_t capacity) {
  // A negative capacity is rejected. Zero leaves the table unallocated, so the first Add calls
  // Grow.
  if (capacity < 0) throw EDataTypeMappingError(String(SListCapacityOutOfBounds));
  if (capacity > 0) SetCapacity(capacity);
}

template <typename T>
void TConverterDictionary<T>::SetCapacity(std::int32_t capacity) {
  // Shrinking below the current count is refused. Only an empty dictionary can therefore be
  // cleared through capacity 0.
  if (capacity < FCount) throw EDataTypeMappingError(String(SListCapacityOutOfBounds));
  if (capacity == 0) {
    Clear();
    return;
  }
  std::int32_t c = 4;
  while (c < capacity) c *= 2;
  // Rounds up to a power of two of at least 4, then doubles it if the request exceeds three
  // quarters of that size. Example: 10 rounds to 16 and 10 <= 12 keeps 16; 13 exceeds 12 and gives
  // 32.
  Rehash(capacity > c / 2 + c / 4 ? 2 * c : c);
}

template <typename T>
void TConverterDictionary<T>::Rehash(std::int32_t newCapacity) {
  std::vector<TConverterDictionaryItem> old = std::move(FItems);
  // The size must be a power of two, because the mask arithmetic below relies on it.
  FItems = std::vector<TConverterDictionaryItem>(static_cast<std::size_t>(newCapacity));
  // The threshold of half the size keeps the load at most 1/2, so linear probing always reaches an
  // empty slot.
  FGrowThreshold = newCapacity / 2;
  const std::uint32_t mask = static_cast<std::uint32_t>(newCapacity) - 1;
  for (TConverterDictionaryItem& item : old) {
    if (!item.HashCode) continue;
    // The stored hash codes are reused, so keys are not hashed again. Each entry goes to the first
    // free slot from its home position.
    std::uint32_t i = item.HashCode & mask;
    while (FItems[i].HashCode) i = (i + 1) & mask;
    FItems[i] = std::move(item);
  }
  CheckInvariants();
}

template <typename T>
void TConverterDictionary<T>::Add(std::unique_ptr<T> converter) {
  // Grow runs before probing whenever the count has reached the threshold, which is 0 for an empty
  // table.
  if (FCount >= FGrowThreshold) Grow();
  const std::uint32_t hash = HashOf(*converter);
  const std::uint32_t mask = static_cast<std::uint32_t>(FItems.size()) - 1;
  std::uint32_t i = hash & mask;
  // Walks the probe cluster from the home slot. An equal hash with an equal key throws before
  // anything is written, and the unique_ptr then destroys the rejected converter.
  for (; FItems[i].HashCode; i = (i + 1) & mask)
    if (FItems[i].HashCode == hash && SameKey(*FItems[i].Value, *converter))
      throw EDataTypeMappingError(String(SListDoesNotAllowDuplicates));
  FItems[i].HashCode = hash;
  FItems[i].Value = std::move(converter);
  ++FCount;
  CheckInvariants();
}

template <typename T>
void TConverterDictionary<T>::Clear() {
  // Clear frees every converter. The zero threshold makes the next Add grow again.
  FItems.clear();
  FCount = 0;
  FGrowThreshold = 0;
}

template <typename T>
template <typename F>
T* TConverterDictionary<T>::Probe(std::uint32_t hash, F&& match) const {
  // Empty tables are checked first, because the mask would be meaningless with zero slots.
  if (FItems.empty()) return nullptr;
  const std::uint32_t mask = static_cast<std::uint32_t>(FItems.size()) - 1;
  // The probe stops at the first empty slot. The cheap hash compare runs before the match
  // callback, which may be looser than SameKey.
  for (std::uint32_t i = hash & mask; FItems[i].HashCode; i = (i + 1) & mask)
    if (FItems[i].HashCode == hash && match(*FItems[i].Value)) return FItems[i].Value.get();
  return nullptr;
}

template <typename T>
void TConverterDictionary<T>::CheckInvariants() const {
  // The asserts hold only in debug builds: the size is zero or a power of two, the threshold is
  // half the size, and the count stays within the threshold.
  assert(FItems.empty() || (FItems.size() & (FItems.size() - 1)) == 0);
  assert(FGrowThreshold == static_cast<std::int32_t>(FItems.size() / 2));
  assert(FCount <= FGrowThreshold || FItems.empty());
}

// Explicit instantiations are needed because the template's members are defined in this .cpp file.
template class TConverterDictionary<TFetchConverter>;
template class TConverterDictionary<TOnDemandConverter>;

bool TFetchConverterDictionary::SameKey(const TFetchConverter& a, const TFetchConverter& b) const {
  // The ranges are compared exactly, so converters for one type and destination with different
  // ranges can coexist. They share a hash, since the hash uses only the type and destination.
  return a.FDBType == b.FDBType && a.FDestDataType == b.FDestDataType && a.FDBLengthMin == b.FDBLengthMin &&
         a.FDBLengthMax == b.FDBLengthMax && a.FDBScaleMin == b.FDBScaleMin && a.FDBScaleMax == b.FDBScaleMax;
}

TFetchConverter* TFetchConverterDictionary::FindItem(std::uint16_t dbType, std::int32_t dbLength, std::int32_t dbScale,
                                                     TDataType destDataType) const {
  // Lookup hashes only the type and destination. The callback then returns the first converter the
  // probe reaches whose ranges admit the length and scale; -1 for a length or scale always passes.
  return Probe(ConverterHashCode(dbType, destDataType), [&](const TFetchConverter& c) {
    return c.FDBType == dbType && c.FDestDataType == destDataType &&
           RangeAdmits(c.FDBLengthMin, c.FDBLengthMax, dbLength) && RangeAdmits(c.FDBScaleMin, c.FDBScaleMax, dbScale);
  });
}

TOnDemandConverter* TOnDemandConverterDictionary::FindItem(TDataType sourceDataType, TDataType destDataType) const {
  return Probe(ConverterHashCode(sourceDataType, destDataType), [&](const TOnDemandConverter& c) {
    // On-demand lookup needs an exact source and destination pair and has no ranges.
    return c.FSourceDataType == sourceDataType && c.FDestDataType == destDataType;
  });
}

// ---------------------------------------------------------------- manager

TConverterManager::TConverterManager() { AddOnDemandTable(); }

void TConverterManager::AddFetchConverter(std::unique_ptr<TFetchConverter> converter) {
  // The dictionary takes ownership. A converter whose key is already present throws
  // SListDoesNotAllowDuplicates.
  FFetchConverters.Add(std::move(converter));
}

void TConverterManager::AddFetchConverter(std::uint16_t dbType, TDataType requiredDataType) {
  // Leaves every range open and uses the required type as the internal type too.
  AddFetchConverter(dbType, -1, -1, -1, -1, requiredDataType, requiredDataType);
}

void TConverterManager::AddFetchConverter(std::uint16_t dbType, TDataType requiredDataType, TDataType destDataType,
                                          TSizeFunc calcLength, TSizeFunc calcScale) {
  AddFetchConverter(dbType, -1, -1, -1, -1, requiredDataType, destDataType, calcLength, calcScale);
}

void TConverterManager::AddFetchConverter(std::uint16_t dbType, std::int32_t dbLengthMin, std::int32_t dbLengthMax,
                                          std::int32_t dbScaleMin, std::int32_t dbScaleMax,
                                          TDataType requiredDataType) {
  AddFetchConverter(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, requiredDataType, requiredDataType);
}

void TConverterManager::AddFetchConverter(std::uint16_t dbType, std::int32_t dbLengthMin, std::int32_t dbLengthMax,
                                          std::int32_t dbScaleMin, std::int32_t dbScaleMax,
                                          TDataType requiredDataType, TDataType destDataType, TSizeFunc calcLength,
                                          TSizeFunc calcScale) {
  auto c = std::make_unique<TFetchConverter>();
  c->FDBType = dbType;
  c->FDBLengthMin = dbLengthMin;
  c->FDBLengthMax = dbLengthMax;
  c->FDBScaleMin = dbScaleMin;
  c->FDBScaleMax = dbScaleMax;
  // The dictionary key uses requiredDataType as FDestDataType, while the destDataType argument is
  // stored as FInternalDataType.
  c->FDestDataType = requiredDataType;
  c->FInternalDataType = destDataType;
  c->FCalcLength = calcLength;
  c->FCalcScale = calcScale;
  AddFetchConverter(std::move(c));
}

void TConverterManager::AddOnDemandConverter(std::unique_ptr<TOnDemandConverter> converter) {
  FOnDemandConverters.Add(std::move(converter));
}

void TConverterManager::AddOnDemandConverter(TDataType sourceType, TDataType destType, TConverter getDataConverter,
                                             TConverter putDataConverter, TSizeFunc calcLength,
                                             TSizeFunc calcScale) {
  auto c = std::make_unique<TOnDemandConverter>();
  c->FSourceDataType = sourceType;
  c->FDestDataType = destType;
  c->FGetDataConverter = getDataConverter;
  c->FPutDataConverter = putDataConverter;
  c->FCalcLength = calcLength;
  c->FCalcScale = calcScale;
  AddOnDemandConverter(std::move(c));
}

void TConverterManager::CloneOnDemandConverters(TDataType fromDataType, TDataType toDataType) {
  // Clones are gathered first and added after ForEach ends. Adding inside the walk could grow and
  // rehash the table being iterated.
  std::vector<std::unique_ptr<TOnDemandConverter>> clones;
  FOnDemandConverters.ForEach([&](const TOnDemandConverter& c) {
    if (c.FSourceDataType != fromDataType) return;
    // A clone keeps the original's routines and size functions; only the source type changes.
    clones.push_back(c.Clone());
    clones.back()->FSourceDataType = toDataType;
  });
  // If toDataType already has a converter for one of the destinations, Add throws, and the clones
  // added before it stay registered.
  for (auto& c : clones) AddOnDemandConverter(std::move(c));
}

TFetchConverter* TConverterManager::DetectFetchConverter(std::uint16_t dbType, std::int32_t dbLength,
                                                         std::int32_t dbScale, TDataType destDataType) const {
  return FFetchConverters.FindItem(dbType, dbLength, dbScale, destDataType);
}

TOnDemandConverter* TConverterManager::DetectOnDemandConverter(TDataType sourceDataType,
                                                               TDataType destDataType) const {
  return FOnDemandConverters.FindItem(sourceDataType, destDataType);
}

// ---------------------------------------------------------------- the on-demand table

namespace {

using TTypes = std::initializer_list<TDataType>;

constexpr TTypes kStrings = {dtString, dtExtString, dtWideString, dtExtWideString};
constexpr TTypes kIntegers = {dtInt8, dtInt16, dtInt32, dtInt64, dtUInt8, dtUInt16, dtUInt32, dtUInt64};
// dtCurrency counts as a float type here; PairRoutines and FindDataConverter give it Float
// routines.
constexpr TTypes kFloats = {dtSingle, dtFloat, dtExtended, dtCurrency};
constexpr TTypes kDecimals = {dtBCD, dtFMTBCD};
constexpr TTypes kDates = {dtDate, dtTime, dtDateTime, dtSQLTimeStamp};
constexpr TTypes kByteTypes = {dtBytes, dtVarBytes, dtExtVarBytes};

// A linear scan, which is enough for these short sets.
bool In(TTypes set, TDataType t) { return std::find(set.begin(), set.end(), t) != set.end(); }
bool IsStringOrBytes(TDataType t) { return In(kStrings, t) || In(kByteTypes, t); }
bool IsWideString(TDataType t) { return t == dtWideString || t == dtExtWideString; }

// One row of the table: stored types and the mapped types they reach.
struct TTableRow {
  // Each type in Stored is paired with each type in Mapped.
  std::vector<TDataType> Stored;
  std::vector<TDataType> Mapped;
};

std::vector<TDataType> Join(std::initializer_list<TTypes> sets) {
  std::vector<TDataType> out;
  // Concatenates the sets in order, keeping any repeats.
  for (TTypes s : sets) out.insert(out.end(), s.begin(), s.end());
  return out;
}

std::vector<TDataType> Without(std::vector<TDataType> types, TDataType t) {
  // Removes every occurrence, so a single integer or float type does not map to itself.
  types.erase(std::remove(types.begin(), types.end(), t), types.end());
  return types;
}

// The stored groups of the rows do not overlap, and no mapped list repeats a type. Each pair is
// therefore added once, which matters because Add throws on duplicates.
std::vector<TTableRow> OnDemandRows() {
  std::vector<TTableRow> rows;
  // String types map to every string type, themselves included.
  rows.push_back({Join({kStrings}), Join({kStrings, kIntegers, kFloats, kDecimals, kDates, {dtBoolean}, kByteTypes,
                                         {dtVariant, dtGuid}})});
  for (TDataType t : Join({kIntegers, kFloats}))
    rows.push_back({{t}, Without(Join({kStrings, kIntegers, kFloats, kDecimals, {dtBoolean}, kByteTypes, {dtVariant}}), t)});
  // BCD and FMTBCD both map to themselves and to each other, unlike the integer and float rows.
  rows.push_back({Join({kDecimals}), Join({kStrings, kIntegers, kFloats, kDecimals, {dtBoolean}, kByteTypes, {dtVariant}})});
  rows.push_back({{dtDate, dtTime}, Join({kStrings, {dtDateTime, dtSQLTimeStamp}, kByteTypes, {dtVariant}})});
  rows.push_back({{dtDateTime}, Join({kStrings, {dtDate, dtTime, dtSQLTimeStamp}, kByteTypes, {dtVariant}})});
  rows.push_back({{dtSQLTimeStamp}, Join({kStrings, {dtDate, dtTime, dtDateTime}, kByteTypes, {dtVariant}})});
  rows.push_back({{dtBoolean}, Join({kStrings, kIntegers, kFloats, kDecimals, kByteTypes, {dtVariant}})});
  rows.push_back({Join({kByteTypes}), Join({kStrings, kIntegers, kFloats, kDecimals, kDates, {dtBoolean}, kByteTypes,
                                           {dtBlob, dtVariant, dtGuid}})});
  rows.push_back({{dtBlob}, Join({kStrings, kIntegers, kFloats, kDecimals, kDates, {dtBoolean}, kByteTypes,
                                  {dtMemo, dtWideMemo, dtVariant}})});
  rows.push_back({{dtMemo}, Join({kStrings, {dtBytes, dtWideMemo}})});
  rows.push_back({{dtWideMemo}, Join({kStrings, {dtBytes, dtMemo}})});
  rows.push_back({{dtVariant}, Join({kStrings, kIntegers, kFloats, kDecimals, kDates, {dtBoolean}, kByteTypes})});
  rows.push_back({{dtGuid}, Join({kStrings, kByteTypes})});
  return rows;
}

// The read and write routines of a pair: by name, except the pairs that
// share a value (copies), read a currency as one, or read a blob as text.
void PairRoutines(TDataType stored, TDataType mapped, TConverter& get, TConverter& put) {
  using C = TDataConverters;
  // Float and currency share the same 8-byte double form, so an 8-byte copy serves both
  // directions.
  const bool floatCurrency = (stored == dtFloat && mapped == dtCurrency) || (stored == dtCurrency && mapped == dtFloat);
  const bool sharedBlob = (stored == dtBlob && (mapped == dtMemo || mapped == dtWideMemo)) ||
                          (stored == dtMemo && mapped == dtWideMemo) || (stored == dtWideMemo && mapped == dtMemo);
  if (floatCurrency) {
    get = put = &C::CopyInt64;
  } else if (stored == dtCurrency && mapped == dtBCD) {
    get = &C::CurrencyToBCD;
    // Writing back to a stored currency uses BCDToFloat, because a currency is held as a double.
    put = &C::BCDToFloat;
  } else if (sharedBlob) {
    // Blob, Memo and WideMemo slots all refer to a TBlob, so the mapped field shares the stored
    // object in both directions.
    get = put = &C::CopyPtr;
  } else if ((stored == dtMemo || stored == dtWideMemo) && mapped == dtBytes) {
    // Memo and WideMemo reach bytes through the Blob routines, because no Memo-to-Bytes pair
    // exists.
    get = &C::BlobToBytes;
    put = &C::BytesToBlob;
  } else if (stored == dtBlob && In(kStrings, mapped)) {
    // A stored blob is read and written as text through the Memo routines; no Blob-to-string pair
    // is declared.
    get = FindDataConverter(dtMemo, mapped);
    put = FindDataConverter(mapped, dtMemo);
  } else {
    get = FindDataConverter(stored, mapped);
    // FindDataConverter resolves dtCurrency to the Float routines.
    put = FindDataConverter(mapped, stored);
  }
  // Each table pair must have both a read and a write routine. The check is active only in debug
  // builds.
  assert(get && put);
}

void PairSizes(TDataType stored, TDataType mapped, TSizeFunc& length, TSizeFunc& scale) {
  length = scale = nullptr;
  const bool toDecimal = In(kDecimals, mapped);
  // Decimal targets are tested first, so string to BCD gets Size0, not CopySize.
  if (toDecimal && In(kDecimals, stored)) {
    length = scale = &TSizeConverters::CopySize;
  } else if (toDecimal && (stored == dtBoolean || In(kIntegers, stored) || In(kFloats, stored) || IsStringOrBytes(stored))) {
    length = scale = &TSizeConverters::Size0;
  } else if (IsStringOrBytes(stored) && IsStringOrBytes(mapped)) {
    // Wide strings hold UTF-16, two bytes per character. SizeX2 is used from wide text to bytes,
    // SizeDiv2 from bytes to wide text, and CopySize for the other string and byte pairs.
    length = IsWideString(stored) && In(kByteTypes, mapped)   ? &TSizeConverters::SizeX2
             : In(kByteTypes, stored) && IsWideString(mapped) ? &TSizeConverters::SizeDiv2
                                                              : &TSizeConverters::CopySize;
  } else if ((stored == dtGuid && IsStringOrBytes(mapped)) || (mapped == dtGuid && IsStringOrBytes(stored))) {
    // A GUID pair sizes only the length. Its scale, like both sizes of every pair not matched
    // above, stays null.
    length = &TSizeConverters::GuidSize;
  }
}

}  // namespace

// Runs from the constructor, so every manager starts with the whole table. It registers one
// converter for each stored and mapped pair of each row.
void TConverterManager::AddOnDemandTable() {
  for (const TTableRow& row : OnDemandRows())
    for (TDataType stored : row.Stored)
      for (TDataType mapped : row.Mapped) {
        TConverter get, put;
        TSizeFunc length, scale;
        PairRoutines(stored, mapped, get, put);
        PairSizes(stored, mapped, length, scale);
        AddOnDemandConverter(stored, mapped, get, put, length, scale);
      }
}

}  // namespace vl
