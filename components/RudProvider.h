// Unit RudProvider: the provider registry (TRudProviders, reached through
// RudProviders()), the table of known provider descriptions, the provider
// base class TRudProvider, the option model (TOption and its kinds,
// TOptionsList, option text "Prefix.Name=Value"), the connect-dialog service,
// the alerter of providers without events, and the neutral SQL formatter
// TRudSqlFormatter (RudSqlFormatter.cpp) that expands brace constructs
// ({fn ...}, {date '...'}, {if NAME}...{endif}, {MACRO}) into a provider's SQL.
//
// Sources: RudProvider.cpp (registry, provider, dialog service, alerter),
// RudProviderOptions.cpp (options), RudSqlFormatter.cpp (formatter).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <vector>

#include "core/CRAccess.h"
#include "core/DASQLGenerator.h"
#include "core/MemBlob.h"
#include "sql/services/CRConnectionString.h"
#include "platform/EnumTypeInfo.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "platform/Variant.h"
#include "pool/CRConnectionPool.h"
#include "sql/CRParser.h"

namespace vl {

// ---------------------------------------------------------------- messages

inline constexpr char16_t SInvalidProviderName[] = u"%s is not a valid provider name";
inline constexpr char16_t SInvalidOptionName[] = u"\"%s\" is not a valid option name for %s RudProvider";
inline constexpr char16_t SInvalidOptionValue[] = u"Invalid value: %s for option %s";
inline constexpr char16_t SUnknownDataType[] = u"Unknown data type";
inline constexpr char16_t SEventsNotSupported[] = u"Event notification is not supported by DBMS or provider";
inline constexpr char16_t SAbstractRudProviderCall[] = u"Abstract call in unit RudProvider: %s";
inline constexpr char16_t SEnumTooLarge[] = u"Enumeration %s has more than 256 values";

inline constexpr char16_t SEmptyMacroOrFunctionName[] = u"Empty macro or function name";
inline constexpr char16_t SUnexpectedChar[] = u"Unexpected character";
inline constexpr char16_t SUnexpectedElse[] = u"Unexpected {else}";
inline constexpr char16_t SUnexpectedEndif[] = u"Unexpected {endif}";
inline constexpr char16_t SIfNotCompleted[] = u"{if} statement not completed";
inline constexpr char16_t SEmptyFunctionName[] = u"Empty function name";
inline constexpr char16_t SInvalidBracketCount[] = u"Invalid bracket count in function call";
inline constexpr char16_t SWrongArgCount[] = u"Wrong argument count for function: %s";
inline constexpr char16_t SUnknownFunction[] = u"Unknown function: %s";
inline constexpr char16_t SDateLiteralFormat[] = u"Invalid year-month-day string. The format is {date 'yyyy-mm-dd'}";
inline constexpr char16_t STimeLiteralFormat[] = u"Invalid hour-minute-second string. The format is {time 'hh:mm:ss'}";
inline constexpr char16_t STimestampLiteralFormat[] =
    u"Invalid timestamp string. The format is {timestamp 'yyyy-mm-dd hh:mm:ss'}";
inline constexpr char16_t SRecursiveMacro[] = u"Macro %s expands to itself";
inline constexpr char16_t SNestedTooDeeply[] = u"Brace constructs nested more than %d levels deep";

// The reserved keys of a function table that hold the literal templates.
inline constexpr char16_t SDateLiteralKey[] = u"__DATE_LITERAL";
inline constexpr char16_t STimeLiteralKey[] = u"__TIME_LITERAL";
inline constexpr char16_t SDateTimeLiteralKey[] = u"__DATE_TIME_LITERAL";

// ---------------------------------------------------------------- option targets

using TSetPropFunc = std::function<bool(TPropId prop, const Variant& value)>;

// The object an option import writes into: its exact class (options name the
// classes they apply to), the object itself and its property setter.
struct TOptionDest {
  void* Object = nullptr;
  std::type_index Class = typeid(void);
  TSetPropFunc SetProp;
};

// Any object with `bool SetProp(TPropId, const Variant&)`.
template <class T>
TOptionDest OptionDestOf(T& object) {
  return {&object, typeid(object), [&object](TPropId prop, const Variant& value) { return object.SetProp(prop, value); }};
}

// ---------------------------------------------------------------- options

// One provider-specific setting. Invariants: FOptionName is not empty;
// FInternalClasses lists exact classes (a subclass does not match).
class TOption {
 public:
  using TGetValuesList = std::function<void(std::vector<String>& list)>;
  using TAssignValue = std::function<void(const TOptionDest& dest, const Variant& value)>;

  TOption(String name, TPropId internalIndex, std::vector<std::type_index> internalClasses, Variant defaultValue,
          TAssignValue onAssignValue = nullptr);
  virtual ~TOption() = default;
  TOption(const TOption&) = delete;
  TOption& operator=(const TOption&) = delete;

  virtual String GetAsString(const Variant& value) const;
  virtual Variant GetAsNative(const String& text) const;
  virtual bool CheckValue(const String& text) const;
  // Raises "Invalid value: ... for option ..." for a text the option refuses.
  virtual void Validate(const String& text) const;
  virtual void GetValuesList(std::vector<String>& list) const;

  bool AppliesTo(std::type_index cls) const;

  const String& OptionName() const { return FOptionName; }
  TPropId InternalIndex() const { return FInternalIndex; }
  const std::vector<std::type_index>& InternalClasses() const { return FInternalClasses; }
  const Variant& DefaultValue() const { return FDefaultValue; }

  TGetValuesList FOnGetValuesList;
  TAssignValue FOnAssignValue;

 protected:
  virtual void InternalGetValuesList(std::vector<String>& /*list*/) const {}

 private:
  String FOptionName;
  TPropId FInternalIndex;
  std::vector<std::type_index> FInternalClasses;
  Variant FDefaultValue;
};

// A text as it is.
class TStringOption : public TOption {
 public:
  using TOption::TOption;
};

// A 32-bit integer; -2147483647 is refused (the old failure mark).
class TIntegerOption : public TOption {
 public:
  using TOption::TOption;
  String GetAsString(const Variant& value) const override;
  Variant GetAsNative(const String& text) const override;
  bool CheckValue(const String& text) const override;
};

// "True" or "False" in any case, blanks around allowed.
class TBooleanOption : public TOption {
 public:
  using TOption::TOption;
  String GetAsString(const Variant& value) const override;
  Variant GetAsNative(const String& text) const override;
  bool CheckValue(const String& text) const override;

 protected:
  void InternalGetValuesList(std::vector<String>& list) const override;
};

// One value of an enumeration by name. For an internal enumeration (its type
// name begins with "_") every value name carries a leading "_" that texts
// leave out. Invariants: FMinValue == 0, FMaxValue == value count - 1.
class TEnumeratorOption : public TOption {
 public:
  TEnumeratorOption(String name, TPropId internalIndex, std::vector<std::type_index> internalClasses,
                    Variant defaultValue, const TEnumTypeInfo& typeInfo);
  String GetAsString(const Variant& value) const override;
  Variant GetAsNative(const String& text) const override;
  bool CheckValue(const String& text) const override;

  bool InternalType() const { return FInternalType; }
  std::int32_t MinValue() const { return FMinValue; }
  std::int32_t MaxValue() const { return FMaxValue; }

 protected:
  void InternalGetValuesList(std::vector<String>& list) const override;

 private:
  // The ordinal a text names, or nothing.
  std::optional<std::int32_t> Ordinal(const String& text) const;
  // A value name as texts write it.
  StringView ShownName(std::int32_t ordinal) const;

  const TEnumTypeInfo& FTypeInfo;
  std::int32_t FMinValue = 0;
  std::int32_t FMaxValue = -1;
  bool FInternalType = false;
};

// One line of option text split into its parts (each empty when absent).
struct TOptionLine {
  String Prefix, Name, Value;
};
// Splits "Prefix.Name=Value" (prefix optional; a "." behind the "=" belongs to
// the value). A line without "=" gives three empty parts.
TOptionLine ExtractOption(StringView line);

// The options of one component kind, sorted by name (case-insensitive), owned.
// Invariants: FItems is sorted by CompareText of the names with no two equal;
// every option of FDeprecated is also in FItems.
class TOptionsList {
 public:
  explicit TOptionsList(String prefix) : FPrefix(std::move(prefix)) {}
  TOptionsList(const TOptionsList&) = delete;
  TOptionsList& operator=(const TOptionsList&) = delete;

  // Adds an option; a name already present leaves the list unchanged.
  void Add(std::unique_ptr<TOption> option);
  // A former name of an option of this list.
  void AddDeprecated(String name, TOption* option);
  // Takes the option out of the list without freeing it: the caller owns it.
  std::unique_ptr<TOption> Remove(StringView name);

  TOption* OptionByName(StringView name) const;
  TOption* OptionByCode(TPropId code) const;
  std::size_t Count() const { return FItems.size(); }
  TOption* Options(std::size_t index) const { return FItems[index].get(); }
  const String& Prefix() const { return FPrefix; }

  // Sets every option that applies to dest's exact class: from the first
  // line of `source` naming it (without prefix or with this list's prefix),
  // else back to its default.
  void ImportOptions(const std::vector<String>& source, const TOptionDest& dest) const;
  // The value `name` has in `source` (validated), its default when no line
  // names it, unassigned when no option is called so.
  Variant GetValueByName(const std::vector<String>& source, StringView name) const;
  // One "Prefix.Name=Default" line per option, in name order.
  void ExportDefOptions(std::vector<String>& dest) const;

 private:
  std::size_t LowerBound(StringView name) const;

  String FPrefix;
  std::vector<std::unique_ptr<TOption>> FItems;
  std::vector<std::pair<String, TOption*>> FDeprecated;
};

// ---------------------------------------------------------------- dialog service

// What a connection dialog offers.
class TConnectDialogService {
 public:
  TConnectDialogService() = default;
  virtual ~TConnectDialogService() = default;
  // The base knows no property: an assertion failure naming the code.
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value);
  virtual std::int32_t GetConnectMode() const { return 1; }
  virtual bool UseDatabaseHistory() const { return false; }
  virtual String GetDefaultDatabase() const { return String(); }
  virtual bool UsernameEnabled() const { return true; }
  virtual bool PasswordEnabled() const { return true; }
  virtual bool ServerEnabled() const { return true; }
  virtual bool DatabaseEnabled() const { return true; }
  virtual bool PortEnabled() const { return true; }
};

// The alerter of a provider without server events.
class TCRDummyAlerter : public TCRAlerter {
 public:
  void SendEvent(const String& name, const String& message) override;
  void Start() override;
  void Stop() override;
};

// ---------------------------------------------------------------- option targets by kind

// The kinds of core objects SetObjectProps imports into, in the order it
// checks them.
enum TRudObjectKind : std::uint8_t {
  okConnection, okConnectionParameters, okServerEnumerator, okConnectDialogService, okCommand, okRecordSet,
  okScriptProcessor, okLoader, okDumpProcessor, okAlerter, okDataSetService, okOther
};
inline constexpr const char16_t* kRudObjectKindNames[] = {
    u"okConnection", u"okConnectionParameters", u"okServerEnumerator", u"okConnectDialogService", u"okCommand",
    u"okRecordSet", u"okScriptProcessor", u"okLoader", u"okDumpProcessor", u"okAlerter", u"okDataSetService",
    u"okOther"};
inline constexpr TEnumTypeInfo kRudObjectKindType{u"TRudObjectKind", kRudObjectKindNames};

// A core object handed to SetObjectProps: its kind, the object as the
// import's destination, and for a record set its command as a second one.
// Invariants: Command.Object is set only for okRecordSet; Dest.Object points
// to the object as its kind's class (a TCRConnection* for okConnection, a
// TCRRecordSet* for okRecordSet, ...), so a provider may cast it back.
struct TRudObject {
  TRudObjectKind Kind = okOther;
  TOptionDest Dest;
  TOptionDest Command;
};

TRudObject RudObject(TCRConnection& connection);
TRudObject RudObject(TConnectDialogService& service);
TRudObject RudObject(TCRCommand& command);
TRudObject RudObject(TCRRecordSet& recordSet);
TRudObject RudObject(TCRLoader& loader);
TRudObject RudObject(TCRAlerter& alerter);
// The kinds whose classes live with their providers (connection parameters,
// server enumerators, script and dump processors, data-set services).
template <class T>
TRudObject RudObject(TRudObjectKind kind, T& object) {
  return {kind, OptionDestOf(object), {}};
}

// The kinds of framework components whose option list a provider picks.
enum TRudComponentKind : std::uint8_t {
  ckConnection, ckSQL, ckDataSet, ckScript, ckLoader, ckDump, ckAlerter, ckTransaction, ckOther
};
inline constexpr const char16_t* kRudComponentKindNames[] = {u"ckConnection", u"ckSQL",    u"ckDataSet",
                                                             u"ckScript",     u"ckLoader", u"ckDump",
                                                             u"ckAlerter",    u"ckTransaction", u"ckOther"};
inline constexpr TEnumTypeInfo kRudComponentKindType{u"TRudComponentKind", kRudComponentKindNames};

// ---------------------------------------------------------------- provider

class TRudSqlFormatter;
class TRudProvider;

// A provider class: its name and a factory that builds a ready instance.
struct TRudProviderClass {
  String (*ProviderName)();
  std::unique_ptr<TRudProvider> (*Create)();
};

// Classes a provider names that have no common factory form here: reported
// by their type.
using TRudClassRef = const std::type_info*;
using TConnectDialogServiceClass = std::unique_ptr<TConnectDialogService> (*)();
using TRudSqlFormatterClass = std::unique_ptr<TRudSqlFormatter> (*)();
using TCRAlerterClass = std::unique_ptr<TCRAlerter> (*)();

// One database kind: its classes, its feature answers and its option lists.
// Invariant: once Init has run (the registry runs it), all eight lists exist
// and are only read afterwards.
class TRudProvider {
 public:
  TRudProvider() = default;
  virtual ~TRudProvider() = default;
  TRudProvider(const TRudProvider&) = delete;
  TRudProvider& operator=(const TRudProvider&) = delete;

  // Builds the eight lists in the order connection, SQL, data set, script,
  // loader, dump, alerter, transaction (a virtual call cannot reach a
  // subclass from the constructor, so the factory calls this).
  void Init();

  // 1-8
  virtual void CreateConnectionOptions();
  virtual void CreateSQLOptions();
  virtual void CreateDataSetOptions();
  virtual void CreateScriptOptions();
  virtual void CreateLoaderOptions();
  virtual void CreateDumpOptions();
  virtual void CreateAlerterOptions();
  virtual void CreateTransactionOptions();
  // 9-10
  virtual String GetProviderName() const;
  virtual TConnectionStringBuilderClass GetConnectionStringClass() const;
  // 11-23
  virtual bool IsServerSupported() const { return true; }
  virtual bool IsDatabaseSupported() const { return false; }
  virtual bool IsPortSupported() const { return false; }
  virtual bool IsDataSetNeedTransaction() const { return false; }
  virtual bool IsParamsSupported() const { return true; }
  virtual bool IsInOutParamSupported() const { return true; }
  virtual bool IsPoolingSupported() const { return true; }
  virtual bool IsStoredProcSupported() const { return true; }
  virtual bool IsUpdateSQLSupported() const { return true; }
  virtual bool IsMacrosSupported() const { return true; }
  virtual bool NeedRecreateProcCall() const { return false; }
  virtual bool NeedComplexUpdateFieldDefList() const { return false; }
  virtual bool NeedNativeParseSQL() const { return false; }
  // 24-36
  virtual TRudClassRef GetConnectionParametersClass() const;
  virtual TRudClassRef GetConnectionPoolingManagerClass() const;
  virtual TCRConnectionClass GetConnectionClass() const;
  virtual TRudClassRef GetServerEnumeratorClass() const;
  virtual const TSQLParserClass& GetParserClass() const;
  virtual TRudClassRef GetDataSetServiceClass() const;
  // The factories the connection and data-set components build the
  // provider's objects with (null: the kind has none).
  virtual TCRConnectionParametersClass GetConnectionParametersFactory() const { return nullptr; }
  virtual TCRConnectionPoolManagerClass GetConnectionPoolManagerFactory() const { return nullptr; }
  virtual TSQLGeneratorClass GetSQLGeneratorClass() const { return nullptr; }
  virtual TRudClassRef GetScriptProcessorClass() const;
  virtual TCRAlerterClass GetAlerterClass() const;
  virtual TRudClassRef GetDumpProcessorClass() const;
  virtual TRudClassRef GetFieldTypeMapClass() const;
  virtual TConnectDialogServiceClass GetConnectDialogServiceClass() const;
  virtual TRudSqlFormatterClass GetSqlFormatterClass() const;
  virtual TRudClassRef GetConverterManagerClass() const;
  // 37-42
  // TCompressedBlob for the large-object types; "Unknown data type" otherwise.
  virtual const std::type_info& GetParamObjectClass(const TParamDesc& param) const;
  // A new blob (one reference, the caller's) for the same types.
  virtual TCompressedBlob* CreateParamObject(const TParamDesc& param, bool isUnicode) const;
  virtual String CheckParamName(const String& name) const { return name; }
  virtual void SetObjectProps(const TRudObject& obj, const std::vector<String>& options) const;
  virtual TOptionsList* GetTransactionOptions() const { return FTransactionOptions.get(); }
  virtual String DefaultTableSchema() const { return String(); }

  TOptionsList* GetConnectionOptions() const { return FConnectionOptions.get(); }
  TOptionsList* GetSQLOptions() const { return FSQLOptions.get(); }
  TOptionsList* GetDataSetOptions() const { return FDataSetOptions.get(); }
  TOptionsList* GetScriptOptions() const { return FScriptOptions.get(); }
  TOptionsList* GetLoaderOptions() const { return FLoaderOptions.get(); }
  TOptionsList* GetDumpOptions() const { return FDumpOptions.get(); }
  TOptionsList* GetAlerterOptions() const { return FAlerterOptions.get(); }

  TOptionsList* GetComponentOptionsList(TRudComponentKind component) const;
  // The option's current name; raises when the list has no such option and
  // validates value when one is given. Does nothing (empty result) for a
  // component kind without a list.
  String ValidateOption(TRudComponentKind owner, StringView prefix, StringView name,
                        const std::optional<String>& value = std::nullopt) const;

 protected:
  [[noreturn]] static void AbstractCall(StringView operation);
  // An empty list with the provider's name as prefix, when `list` is null.
  void CreateEmptyList(std::unique_ptr<TOptionsList>& list) const;

  std::unique_ptr<TOptionsList> FConnectionOptions, FSQLOptions, FDataSetOptions, FScriptOptions, FLoaderOptions,
      FDumpOptions, FAlerterOptions, FTransactionOptions;
};

template <class T>
inline constexpr TRudProviderClass RudProviderClassOf = {
    []() -> String { return T::ClassProviderName(); },
    []() -> std::unique_ptr<TRudProvider> {
      auto provider = std::make_unique<T>();
      provider->Init();
      return provider;
    }};

// ---------------------------------------------------------------- registry

// One known provider kind. Invariants: FProviderName is not empty; FProvider
// is null while no provider of the kind is registered; FRetired holds the
// instances a later registration replaced (callers may still use them) until
// the kind is unregistered.
class TRudProviderDesc {
 public:
  TRudProviderDesc(String providerName, String shortName, String packageName, String assemblyName,
                   String siblingProduct);
  TRudProviderDesc(const TRudProviderDesc&) = delete;
  TRudProviderDesc& operator=(const TRudProviderDesc&) = delete;

  const String& ProviderName() const { return FProviderName; }
  const String& ProviderShortName() const { return FProviderShortName; }
  const String& PackageName() const { return FPackageName; }
  const String& AssemblyName() const { return FAssemblyName; }
  const String& SiblingProduct() const { return FSiblingProduct; }
  String ProviderUnitName() const { return FProviderShortName + u"RudProvider"; }
  String ProviderComponentName() const { return u"T" + ProviderUnitName(); }
  TRudProvider* Provider() const { return FProvider.get(); }

 private:
  friend class TRudProviders;
  String FProviderName, FProviderShortName, FPackageName, FAssemblyName, FSiblingProduct;
  std::unique_ptr<TRudProvider> FProvider;
  std::vector<std::unique_ptr<TRudProvider>> FRetired;
};

// The registry: descriptions in registration order, guarded by a re-entrant
// lock. Invariant: no two descriptions have provider names equal ignoring case.
class TRudProviders {
 public:
  TRudProviders() = default;
  TRudProviders(const TRudProviders&) = delete;
  TRudProviders& operator=(const TRudProviders&) = delete;

  void LockList() { FLock.lock(); }
  void UnlockList() { FLock.unlock(); }

  void RegisterProviderDesc(StringView providerName, StringView shortName, StringView packageName,
                            StringView assemblyName, StringView siblingProduct);
  void RegisterProvider(const TRudProviderClass& providerClass);
  void UnRegisterProvider(const TRudProviderClass& providerClass);
  TRudProviderDesc& GetProviderDesc(StringView providerName);
  TRudProvider* GetProvider(StringView providerName);
  void GetProviderNames(std::vector<String>& names);
  std::size_t Count();
  // The description at a position in registration order.
  const TRudProviderDesc& Items(std::size_t index);

 private:
  TRudProviderDesc* FindProviderDesc(StringView providerName);

  std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TRudProviderDesc>> FItems;
};

// The one registry, holding the 18 known descriptions from its first use on.
TRudProviders& RudProviders();

// Registers a provider class for the lifetime of the object (a provider unit
// keeps one at namespace scope: registered at start-up, unregistered at exit).
class TRudProviderUnit {
 public:
  explicit TRudProviderUnit(const TRudProviderClass& providerClass) : FClass(providerClass) {
    RudProviders().RegisterProvider(FClass);
  }
  ~TRudProviderUnit() { RudProviders().UnRegisterProvider(FClass); }
  TRudProviderUnit(const TRudProviderUnit&) = delete;
  TRudProviderUnit& operator=(const TRudProviderUnit&) = delete;

 private:
  const TRudProviderClass& FClass;
};

// A provider unit in a static library: the linker keeps an object file only
// when something references one of its symbols, so a registration that
// nothing calls would be dropped. The unit defines the anchor function next
// to its registration, and its library asks the linker for the anchor
// (CMake: vl_keep_symbols(<library> <anchor>), which adds
// -Wl,--undefined=<anchor> to everything linking the library):
//
//   VL_RUD_PROVIDER_UNIT(TSomeRudProvider, vl_link_SomeRudProvider)
#define VL_RUD_PROVIDER_UNIT(ProviderClass, Anchor)                        \
  extern "C" void Anchor() {}                                              \
  namespace {                                                              \
  const ::vl::TRudProviderUnit Anchor##_unit{::vl::RudProviderClassOf<ProviderClass>}; \
  }

// ---------------------------------------------------------------- formatter

// Name-to-text table with case-insensitive keys.
struct TCaseInsensitiveLess {
  bool operator()(StringView a, StringView b) const;
  using is_transparent = void;
};
using TFormatterTable = std::map<String, String, TCaseInsensitiveLess>;

// Expands the neutral brace syntax into a provider's SQL. Invariants: the
// tables (not owned) outlive the formatter; FUserMacroNames and
// FUserMacroValues are both null or of the same length.
class TRudSqlFormatter {
 public:
  // Brace constructs nest at most this deep (a body inside a body, or a macro
  // value expanded inside another).
  static constexpr int MaxNesting = 200;

  TRudSqlFormatter();
  virtual ~TRudSqlFormatter() = default;
  TRudSqlFormatter(const TRudSqlFormatter&) = delete;
  TRudSqlFormatter& operator=(const TRudSqlFormatter&) = delete;

  virtual char16_t LeftQuote() const { return u'"'; }
  virtual char16_t RightQuote() const { return u'"'; }
  // Replaces sql by its expansion; on an error sql is unchanged.
  virtual void Expand(String& sql);

  // The application's macros (not owned; same positions in both lists).
  void SetUserMacros(const std::vector<String>* names, const std::vector<String>* values);
  void SetParserClass(const TSQLParserClass& value) { FParserClass = value; }
  // The body upper-cased and trimmed: empty, or a user or predefined macro.
  bool CheckIfCondition(StringView body) const;

 protected:
  virtual bool IsServerKeywordLexem(TParser& /*lexer*/, const String& /*lexem*/) const { return false; }
  // A function without template; the base raises "Unknown function: %s".
  virtual String GetFunction(const String& name, const std::vector<String>& args);
  // A function's template filled with the argument texts; raises the
  // argument-count error when the template needs an argument the call lacks.
  virtual String ApplyFunctionTemplate(const String& name, const String& tmpl, const std::vector<String>& args);
  virtual bool NeedUnquote() const { return false; }

  const TFormatterTable* FFunctions = nullptr;
  const TFormatterTable* FPredefinedMacros = nullptr;
  const std::vector<String>* FUserMacroNames = nullptr;
  const std::vector<String>* FUserMacroValues = nullptr;
  TSQLParserClass FParserClass;

 private:
  struct TParseState;
  String ExpandText(const String& text, int depth);
  String Parse(TSQLParser& lexer, bool toBrace, int depth);
  String ProcessBrace(TSQLParser& lexer, TParseState& state, int depth);
  String ProcessFunction(const String& body);
  String ProcessLiteral(StringView word, const String& body) const;
  String ProcessMacro(const String& word, const String& body, int depth);
  // A token as it goes into the output: double-quoted names in the
  // provider's quotes, "--" comments as block comments.
  void AppendToken(String& out, int code, const String& lexem) const;
  const String* UserMacro(StringView name) const;
  const String* PredefinedMacro(StringView name) const;

  // The names of the macros being expanded, outermost first.
  std::vector<String> FExpanding;
};

}  // namespace vl
