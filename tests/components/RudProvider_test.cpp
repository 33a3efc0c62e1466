// The provider registry and the option model: option text splitting,
// validation and conversion of each option kind, import into core objects
// (exact classes, prefixes, defaults), export of defaults, the registry's
// descriptions and registration, and the provider's base answers.
#include <gtest/gtest.h>

#include "components/RudProvider.h"
#include "mysql/protocol/SessionHelpers.h"
#include "mysql/provider/MyClassesRud.h"
#include "platform/SystemErrors.h"

namespace vl::test {
namespace {

// An internal enumeration: its value names carry a leading "_".
enum _TDupKeys : std::uint8_t { _dkNone, _dkIgnore, _dkReplace };
// The names are indexed by the enumeration's values, so _dkIgnore (1) pairs with u"_dkIgnore";
// option text names these values without the leading "_", as the validate and loader cases below
// show.
constexpr const char16_t* kDupKeysNames[] = {u"_dkNone", u"_dkIgnore", u"_dkReplace"};
// InternalType() reports true for an option built on this type, and its text conversions then drop
// the "_" in both directions.
constexpr TEnumTypeInfo kDupKeysType{u"_TDupKeys", kDupKeysNames};

// Records what an import sets.
class TRecorder {
 public:
  // Stores every value and reports success, so when an import assigns the same id again the later
  // value overwrites the earlier one; the tests inspect Props to see what an import assigned.
  bool SetProp(TPropId prop, const Variant& value) {
    Props[prop] = value;
    return true;
  }
  // The virtual destructor makes the class polymorphic, so a TRecorderSubclass object has its own
  // dynamic type, distinct from TRecorder.
  virtual ~TRecorder() = default;
  std::map<TPropId, Variant> Props;
};
// Exists only to show that options bound to TRecorder are not applied to a subclass of it.
class TRecorderSubclass : public TRecorder {};

// Each id serves both as an option's code and as the key into TRecorder::Props; 1003, 1005 and
// 1027 never collide with the prXxx ids the other options use.
constexpr TPropId kTimeout = 4, kCharset = 1003, kUnicode = 90, kProtocol = 1005, kDup = 1027;

// The command time-outs the options assigned, by command (the command keeps
// its time-out to itself).
std::map<const void*, std::int32_t> CommandTimeouts;
// An assign callback replaces the option's own setter, so it must forward to dest.SetProp itself;
// keying by dest.Object lets a test look up the value by the command's address, for example
// CommandTimeouts[&command] == 7.
void RecordCommandTimeout(const TOptionDest& dest, const Variant& value) {
  CommandTimeouts[dest.Object] = value.AsInteger();
  dest.SetProp(prCommandTimeout, value);
}

// A provider named like the MySQL row, with a few options of each kind.
class TTestProvider : public TRudProvider {
 public:
  // Static so that the registry can look the class up without an instance; a name without a
  // registered description makes RegisterProvider throw, as TUnknownProvider shows.
  static String ClassProviderName() { return u"MySQL"; }
  String GetProviderName() const override { return ClassProviderName(); }
  // Each Create method returns early when its list exists, so later calls keep the list and any
  // option pointers already handed out; the defaults here (15, empty, False, mpDefault) reappear
  // in the default-import and export checks.
  void CreateConnectionOptions() override {
    if (FConnectionOptions) return;
    FConnectionOptions = std::make_unique<TOptionsList>(GetProviderName());
    // Options apply only to objects of exactly these classes: the real connection, and TRecorder
    // for the tests that record assignments.
    const std::vector<std::type_index> conn = {typeid(TMySQLConnection), typeid(TRecorder)};
    FConnectionOptions->Add(std::make_unique<TIntegerOption>(u"ConnectionTimeout", kTimeout, conn, Variant(15)));
    FConnectionOptions->Add(std::make_unique<TStringOption>(u"Charset", kCharset, conn, Variant(String())));
    FConnectionOptions->Add(std::make_unique<TBooleanOption>(u"UseUnicode", kUnicode, conn, Variant(false)));
    FConnectionOptions->Add(
        std::make_unique<TEnumeratorOption>(u"Protocol", kProtocol, conn, Variant(std::int32_t(mpDefault)), kMyProtocolType));
  }
  // The command kind uses this list; its one option carries RecordCommandTimeout instead of the
  // default setter.
  void CreateSQLOptions() override {
    if (FSQLOptions) return;
    FSQLOptions = std::make_unique<TOptionsList>(GetProviderName());
    FSQLOptions->Add(std::make_unique<TIntegerOption>(u"CommandTimeout", prCommandTimeout,
                                                      std::vector<std::type_index>{typeid(TMySQLCommand)}, Variant(0),
                                                      RecordCommandTimeout));
  }
  // FetchAll reaches the data-set-service kind through TRecorder, while CommandTimeout names only
  // TMySQLCommand and so reaches a record set's command but not the set itself.
  void CreateDataSetOptions() override {
    if (FDataSetOptions) return;
    FDataSetOptions = std::make_unique<TOptionsList>(GetProviderName());
    FDataSetOptions->Add(std::make_unique<TBooleanOption>(
        u"FetchAll", prFetchAll, std::vector<std::type_index>{typeid(TRecorder)}, Variant(true)));
    FDataSetOptions->Add(std::make_unique<TIntegerOption>(u"CommandTimeout", prCommandTimeout,
                                                          std::vector<std::type_index>{typeid(TMySQLCommand)},
                                                          Variant(0), RecordCommandTimeout));
  }
  // Only the loader list is filled among the processor lists; dump and script options are never
  // created here, so those kinds receive nothing.
  void CreateLoaderOptions() override {
    if (FLoaderOptions) return;
    FLoaderOptions = std::make_unique<TOptionsList>(GetProviderName());
    FLoaderOptions->Add(std::make_unique<TEnumeratorOption>(
        u"DuplicateKeys", kDup, std::vector<std::type_index>{typeid(TRecorder)}, Variant(std::int32_t(_dkNone)),
        kDupKeysType));
  }
};

// The function-local static provider is created on first call and shared by every test that calls
// this, so no test may change its connection list.
TOptionsList& ConnectionOptions() {
  static std::unique_ptr<TRudProvider> provider = RudProviderClassOf<TTestProvider>.Create();
  return *provider->GetConnectionOptions();
}

// Returns the UTF-8 message of an Exception thrown by f, or "(no error)" when f returns normally;
// exceptions of any other type pass through.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return StringToUtf8(e.Message());
  }
  return "(no error)";
}

// ExtractOption splits at the first "=", takes the text before the first dot in the name part as
// the prefix, trims nothing, and yields three empty parts when there is no "=".
TEST(ExtractOption, SplitsPrefixNameAndValue) {
  struct Case {
    const char16_t* Line;
    const char16_t *Prefix, *Name, *Value;
  } cases[] = {
      {u"MySQL.Charset=utf8", u"MySQL", u"Charset", u"utf8"},
      {u"Charset=utf8", u"", u"Charset", u"utf8"},
      {u"Charset=a=b", u"", u"Charset", u"a=b"},
      {u"Name=1.5", u"", u"Name", u"1.5"},               // the dot behind "=" is the value's
      {u"A.B.C=x", u"A", u"B.C", u"x"},                  // only the first dot separates
      {u" Charset = x ", u"", u" Charset ", u" x "},     // kept exactly
      {u"Charset=", u"", u"Charset", u""},
      {u"MySQL.Charset", u"", u"", u""},                 // no "=": nothing
      {u"", u"", u"", u""},
  };
  // The streamed line names the failing case, because one loop covers every case.
  for (const auto& c : cases) {
    const TOptionLine line = ExtractOption(c.Line);
    EXPECT_EQ(line.Prefix, c.Prefix) << StringToUtf8(c.Line);
    EXPECT_EQ(line.Name, c.Name) << StringToUtf8(c.Line);
    EXPECT_EQ(line.Value, c.Value) << StringToUtf8(c.Line);
  }
}

// A refused value always raises "Invalid value: <text> for option <name>"; integers accept
// surrounding blanks and a "+" sign, booleans any case of True or False but not "yes" or "1",
// enumerators any case of a value name with blanks trimmed.
TEST(Options, ValidateAcceptsAndRefusesByKind) {
  // The empty class lists are enough here, since only Validate runs and no object is assigned.
  TIntegerOption integer(u"N", 1, {}, Variant(0));
  TBooleanOption boolean(u"B", 2, {}, Variant(false));
  TEnumeratorOption protocol(u"P", 3, {}, Variant(0), kMyProtocolType);
  TEnumeratorOption internal(u"D", 4, {}, Variant(0), kDupKeysType);
  struct Case {
    const TOption* Option;
    const char16_t* Text;
    bool Accepted;
  } cases[] = {
      {&integer, u" 42 ", true},         {&integer, u"4x", false},           {&integer, u"", false},
      {&integer, u"-2147483647", false}, {&integer, u"-2147483648", true},   {&integer, u"2147483648", false},
      {&integer, u"+7", true},           {&boolean, u" true ", true},        {&boolean, u"FALSE", true},
      {&boolean, u"True", true},         {&boolean, u"yes", false},          {&boolean, u"1", false},
      {&protocol, u"mpTCP", true},       {&protocol, u" MPSSLHTTP ", true},  {&protocol, u"mpNone", false},
      {&internal, u"dkIgnore", true},    {&internal, u"_dkIgnore", false},   {&internal, u"DKREPLACE", true},
  };
  for (const auto& c : cases) {
    // The trace names both option and text, because one loop covers every case.
    SCOPED_TRACE(StringToUtf8(c.Option->OptionName() + u" '" + c.Text + u"'"));
    if (c.Accepted) {
      EXPECT_NO_THROW(c.Option->Validate(c.Text));
    } else {
      EXPECT_EQ(Message([&] { c.Option->Validate(c.Text); }),
                "Invalid value: " + StringToUtf8(c.Text) + " for option " + StringToUtf8(c.Option->OptionName()));
    }
  }
}

// Surrounding blanks are trimmed before conversion, and booleans are written back capitalised as
// "True" and "False".
TEST(Options, ConvertBetweenTextAndValue) {
  TIntegerOption integer(u"N", 1, {}, Variant(0));
  EXPECT_EQ(integer.GetAsNative(u" 42 ").AsInteger(), 42);
  EXPECT_EQ(integer.GetAsString(Variant(std::int64_t(-5))), u"-5");

  TBooleanOption boolean(u"B", 2, {}, Variant(false));
  EXPECT_TRUE(boolean.GetAsNative(u" tRUE ").AsBoolean());
  EXPECT_FALSE(boolean.GetAsNative(u"False").AsBoolean());
  EXPECT_EQ(boolean.GetAsString(Variant(true)), u"True");

  TEnumeratorOption internal(u"D", 4, {}, Variant(0), kDupKeysType);
  // For the internal type the "_" is added on reading ("dkReplace" gives _dkReplace, 2) and
  // removed on writing; MaxValue is the last index, 3 names minus 1 giving 2.
  EXPECT_TRUE(internal.InternalType());
  EXPECT_EQ(internal.GetAsNative(u"dkReplace").AsInteger(), _dkReplace);
  EXPECT_EQ(internal.GetAsString(Variant(std::int32_t(_dkIgnore))), u"dkIgnore");
  EXPECT_EQ(internal.MaxValue(), 2);
  std::vector<String> values;
  internal.GetValuesList(values);
  EXPECT_EQ(values, (std::vector<String>{u"dkNone", u"dkIgnore", u"dkReplace"}));

  values.clear();
  boolean.GetValuesList(values);
  EXPECT_EQ(values, (std::vector<String>{u"False", u"True"}));

  // A values-list callback decides what Validate accepts.
  TStringOption choice(u"Mode", 5, {}, Variant(String()));
  // The callback supplies the accepted values, and they are compared case-insensitively, so "SAFE"
  // passes and "other" throws.
  choice.FOnGetValuesList = [](std::vector<String>& list) { list = {u"fast", u"safe"}; };
  EXPECT_NO_THROW(choice.Validate(u"SAFE"));
  EXPECT_ANY_THROW(choice.Validate(u"other"));
}

// Every name is added before any pointer is taken, because growing names could move the strings
// and leave earlier c_str() pointers dangling.
TEST(Options, LargeEnumerationRefusesConversion) {
  static std::vector<String> names;
  static std::vector<const char16_t*> pointers;
  for (int i = 0; i < 300; ++i) names.push_back(u"v" + IntToStr(i));
  for (const auto& n : names) pointers.push_back(n.c_str());
  const TEnumTypeInfo big{u"TBig", pointers};
  TEnumeratorOption option(u"Big", 1, {}, Variant(0), big);
  // With 300 values the conversion stops on an assertion instead of returning a value.
  EXPECT_THROW(option.GetAsNative(u"v1"), EAssertionFailed);
}

// Names are unique case-insensitively and kept sorted case-insensitively; a code shared by several
// options finds the first in name order.
TEST(OptionsList, SortedCaseInsensitiveWithDeprecatedNames) {
  TOptionsList list(u"MySQL");
  list.Add(std::make_unique<TStringOption>(u"beta", 2, std::vector<std::type_index>{}, Variant(String())));
  list.Add(std::make_unique<TStringOption>(u"Alpha", 7, std::vector<std::type_index>{}, Variant(String())));
  list.Add(std::make_unique<TStringOption>(u"Gamma", 7, std::vector<std::type_index>{}, Variant(String())));
  // "ALPHA" matches "Alpha" case-insensitively, so this Add is ignored and code 9 is never
  // reachable.
  list.Add(std::make_unique<TStringOption>(u"ALPHA", 9, std::vector<std::type_index>{}, Variant(String())));
  ASSERT_EQ(list.Count(), 3u);  // the second Alpha changes nothing
  EXPECT_EQ(list.Options(0)->OptionName(), u"Alpha");
  EXPECT_EQ(list.Options(1)->OptionName(), u"beta");
  EXPECT_EQ(list.OptionByCode(7)->OptionName(), u"Alpha");  // first in name order
  EXPECT_EQ(list.OptionByCode(99), nullptr);

  // AddDeprecated attaches a former name to an existing option; lookups by either name are
  // case-insensitive.
  list.AddDeprecated(u"OldBeta", list.OptionByName(u"BETA"));
  EXPECT_EQ(list.OptionByName(u"oldbeta")->OptionName(), u"beta");
  EXPECT_EQ(list.OptionByName(u"delta"), nullptr);

  // Remove hands ownership back to the caller and also drops every former name that pointed to the
  // removed option.
  std::unique_ptr<TOption> removed = list.Remove(u"Beta");
  ASSERT_TRUE(removed);
  EXPECT_EQ(list.OptionByName(u"beta"), nullptr);
  EXPECT_EQ(list.OptionByName(u"OldBeta"), nullptr);  // its former name went with it
}

// ImportOptions visits every option of the list: one named in a line with no prefix or this list's
// prefix takes the converted text, any other takes its default; the target must be exactly one of
// the option's classes.
TEST(OptionsList, ImportSetsEveryApplicableOptionFromTextOrDefault) {
  TOptionsList& list = ConnectionOptions();
  TRecorder target;
  // Charset appears twice; the prefixed line comes first and is the one used, so the value is utf8
  // and not latin1.
  list.ImportOptions({u"MySQL.Charset=utf8", u"ConnectionTimeout= 30 ", u"UseUnicode=true", u"Protocol=mptcp",
                      u"Charset=latin1"},
                     OptionDestOf(target));
  EXPECT_EQ(target.Props[kCharset].AsString(), u"utf8");  // the first line naming it wins
  EXPECT_EQ(target.Props[kTimeout].AsInteger(), 30);
  EXPECT_TRUE(target.Props[kUnicode].AsBoolean());
  EXPECT_EQ(target.Props[kProtocol].AsInteger(), mpTCP);

  // Another provider's prefix is not ours; unmentioned options go back to
  // their defaults.
  list.ImportOptions({u"Oracle.Charset=utf8"}, OptionDestOf(target));
  // The foreign prefix makes the only line count as absent, so all four options are reset to their
  // defaults.
  EXPECT_EQ(target.Props[kCharset].AsString(), u"");
  EXPECT_EQ(target.Props[kTimeout].AsInteger(), 15);
  EXPECT_FALSE(target.Props[kUnicode].AsBoolean());
  EXPECT_EQ(target.Props[kProtocol].AsInteger(), mpDefault);

  // Options name exact classes: a subclass gets nothing.
  TRecorderSubclass sub;
  // The options list TMySQLConnection and TRecorder, and TRecorderSubclass is neither, so nothing
  // is assigned.
  list.ImportOptions({u"Charset=utf8"}, OptionDestOf(sub));
  EXPECT_TRUE(sub.Props.empty());

  // A refused value stops the import with the option's message.
  EXPECT_EQ(Message([&] { list.ImportOptions({u"ConnectionTimeout=4x"}, OptionDestOf(target)); }),
            "Invalid value: 4x for option ConnectionTimeout");
}

// Shows that an assign callback takes the place of SetProp, and that former names resolve in
// GetValueByName but not in ImportOptions.
TEST(OptionsList, AssignCallbackReplacesTheSetterAndDeprecatedNamesOnlyForLookups) {
  TOptionsList list(u"MySQL");
  String assigned;
  // The callback receives the destination's class; because it never calls dest.SetProp,
  // target.Props stays empty.
  list.Add(std::make_unique<TStringOption>(u"Charset", kCharset, std::vector<std::type_index>{typeid(TRecorder)},
                                           Variant(u"dflt"), [&](const TOptionDest& dest, const Variant& v) {
                                             EXPECT_EQ(dest.Class, std::type_index(typeid(TRecorder)));
                                             assigned = v.AsString();
                                           }));
  list.AddDeprecated(u"CharacterSet", list.OptionByName(u"Charset"));
  TRecorder target;
  // The import only matches current names, so the "CharacterSet" line is ignored and Charset gets
  // its default "dflt".
  list.ImportOptions({u"CharacterSet=utf8"}, OptionDestOf(target));
  EXPECT_EQ(assigned, u"dflt");  // the import does not know former names
  EXPECT_TRUE(target.Props.empty());
  // GetValueByName resolves the deprecated name to the option but matches lines by the name
  // exactly as passed: "CharacterSet=utf8" gives utf8, "Charset=utf8" gives the default.
  EXPECT_EQ(list.GetValueByName({u"CharacterSet=utf8"}, u"CharacterSet").AsString(), u"utf8");
  EXPECT_EQ(list.GetValueByName({u"Charset=utf8"}, u"CharacterSet").AsString(), u"dflt");  // the name as passed
  // An unknown name yields an empty Variant rather than an error.
  EXPECT_TRUE(list.GetValueByName({u"Charset=utf8"}, u"Nothing").IsEmpty());
}

// Each default is written as "Prefix.Name=" plus GetAsString of the default, in name order, so
// false becomes "False" and an empty string leaves nothing after "=".
TEST(OptionsList, ExportsDefaultsInNameOrder) {
  std::vector<String> lines;
  ConnectionOptions().ExportDefOptions(lines);
  EXPECT_EQ(lines, (std::vector<String>{u"MySQL.Charset=", u"MySQL.ConnectionTimeout=15", u"MySQL.Protocol=mpDefault",
                                        u"MySQL.UseUnicode=False"}));
}

// ---------------------------------------------------------------- registry

TEST(Registry, HoldsTheKnownDescriptionsInOrder) {
  // The registry holds 18 provider descriptions in fixed order, each with a non-empty lowercase
  // package name without spaces, and finds descriptions by name case-insensitively.
  TRudProviders& r = RudProviders();
  ASSERT_EQ(r.Count(), 18u);
  EXPECT_EQ(r.Items(0).ProviderName(), u"Access");
  EXPECT_EQ(r.Items(6).ProviderName(), u"Dynamics CRM");
  EXPECT_EQ(r.Items(6).ProviderShortName(), u"DynamicsCRM");
  EXPECT_EQ(r.Items(9).ProviderName(), u"MySQL");
  EXPECT_EQ(r.Items(9).AssemblyName(), u"Tessaly.Omnidax.MySQL");
  EXPECT_EQ(r.Items(15).ProviderName(), u"SQL Server");
  EXPECT_EQ(r.Items(17).ProviderName(), u"MongoDB");
  EXPECT_EQ(r.Items(1).AssemblyName(), u"");
  for (std::size_t i = 0; i < r.Count(); ++i) {
    const String& package = r.Items(i).PackageName();
    EXPECT_FALSE(package.empty());
    EXPECT_EQ(package, LowerCase(package));
    EXPECT_EQ(package.find(u' '), String::npos);
  }
  EXPECT_EQ(r.GetProviderDesc(u"mysql").ProviderUnitName(), u"MySQLRudProvider");
  EXPECT_EQ(r.GetProviderDesc(u"SQL SERVER").ProviderComponentName(), u"TSQLServerRudProvider");

  // Registering a name that matches an existing one case-insensitively is ignored, so the count
  // stays 18.
  r.RegisterProviderDesc(u"MYSQL", u"Other", u"other", u"", u"");  // differs only in case: nothing added
  EXPECT_EQ(r.Count(), 18u);
  EXPECT_EQ(Message([&] { r.GetProviderDesc(u"Nope"); }), "Nope is not a valid provider name");
}

// Hides the static ClassProviderName with a name that has no description.
class TUnknownProvider : public TTestProvider {
 public:
  static String ClassProviderName() { return u"Nope"; }
};

// Starts from an empty registry of instances, so no earlier test may leave a provider registered;
// GetProviderNames clears the vector before filling it, which the "stale" entry checks.
TEST(Registry, RegistersFindsAndUnregistersProviders) {
  TRudProviders& r = RudProviders();
  EXPECT_EQ(r.GetProvider(u"mysql"), nullptr);
  std::vector<String> names{u"stale"};
  r.GetProviderNames(names);
  EXPECT_TRUE(names.empty());

  // Registration creates an instance found by its name case-insensitively; other names, described
  // or not, return nullptr.
  r.RegisterProvider(RudProviderClassOf<TTestProvider>);
  TRudProvider* first = r.GetProvider(u"mysql");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(r.GetProvider(u"MYSQL"), first);
  EXPECT_EQ(r.GetProvider(u"Oracle"), nullptr);
  EXPECT_EQ(r.GetProvider(u"NoSuchThing"), nullptr);
  r.GetProviderNames(names);
  EXPECT_EQ(names, std::vector<String>{u"MySQL"});

  // A second registration replaces the instance, and the first stays usable
  // by whoever still holds it until the kind is unregistered.
  r.RegisterProvider(RudProviderClassOf<TTestProvider>);
  // A second registration puts a new instance in place, and the first keeps working, here still
  // answering from its own option lists.
  TRudProvider* second = r.GetProvider(u"MySQL");
  EXPECT_NE(second, first);
  EXPECT_EQ(first->GetConnectionOptions()->OptionByName(u"Charset")->OptionName(), u"Charset");

  // Unregistering removes the instance, leaving the registry empty for later tests.
  r.UnRegisterProvider(RudProviderClassOf<TTestProvider>);
  EXPECT_EQ(r.GetProvider(u"MySQL"), nullptr);
  EXPECT_EQ(Message([&] { r.RegisterProvider(RudProviderClassOf<TUnknownProvider>); }),
            "Nope is not a valid provider name");
}

// ---------------------------------------------------------------- provider base

class TBareProvider : public TRudProvider {
 public:
  // Only the name is overridden, so every other answer below is the base class's.
  String GetProviderName() const override { return u"Bare"; }
};

TEST(Provider, BaseAnswersAndRequiredSlots) {
  TBareProvider p;
  EXPECT_TRUE(p.IsServerSupported());
  EXPECT_FALSE(p.IsDatabaseSupported());
  EXPECT_FALSE(p.IsPortSupported());
  EXPECT_TRUE(p.IsMacrosSupported());
  EXPECT_FALSE(p.NeedNativeParseSQL());
  EXPECT_EQ(p.CheckParamName(u"x"), u"x");
  EXPECT_EQ(p.DefaultTableSchema(), u"");
  // Init throws because this provider never builds its connection options; the connection and
  // formatter class getters likewise have no base answer.
  EXPECT_THROW(p.Init(), EAssertionFailed);  // the connection options are required
  EXPECT_THROW(p.GetConnectionClass(), EAssertionFailed);
  EXPECT_THROW(p.GetSqlFormatterClass(), EAssertionFailed);
  // The base class can be instantiated, and its GetProviderName raises this message instead of
  // returning.
  EXPECT_EQ(Message([&] { TRudProvider().GetProviderName(); }), "Abstract call in unit RudProvider: GetProviderName");

  // The optional lists are empty lists carrying the provider's name.
  p.CreateScriptOptions();
  p.CreateTransactionOptions();
  EXPECT_EQ(p.GetScriptOptions()->Prefix(), u"Bare");
  EXPECT_EQ(p.GetScriptOptions()->Count(), 0u);
  // Lookup by component kind returns the same list object as the dedicated getter, and nullptr for
  // ckOther.
  EXPECT_EQ(p.GetTransactionOptions(), p.GetComponentOptionsList(ckTransaction));
  EXPECT_EQ(p.GetComponentOptionsList(ckOther), nullptr);

  // GetAlerterClass yields a factory; the default alerter it makes throws the same message from
  // both Start and SendEvent.
  std::unique_ptr<TCRAlerter> alerter = p.GetAlerterClass()();
  EXPECT_EQ(Message([&] { alerter->Start(); }), "Event notification is not supported by DBMS or provider");
  EXPECT_EQ(Message([&] { alerter->SendEvent(u"e", u"m"); }),
            "Event notification is not supported by DBMS or provider");

  TConnectDialogService dialog;
  EXPECT_TRUE(dialog.ServerEnabled());
  EXPECT_EQ(dialog.GetConnectMode(), 1);
  // An unknown property id is refused with the id itself as the message.
  EXPECT_EQ(Message([&] { dialog.SetProp(1017, Variant(true)); }), "1017");
}

// Blob, memo and wide memo parameters all use TCompressedBlob; every other data type raises
// "Unknown data type" from both calls.
TEST(Provider, ParamObjectsForLargeObjectTypesOnly) {
  TBareProvider p;
  TParamDesc param;
  for (TDataType t : {dtBlob, dtMemo, dtWideMemo}) {
    param.FDataType = t;
    EXPECT_EQ(p.GetParamObjectClass(param), typeid(TCompressedBlob));
    // With true as the second argument the blob reports Unicode; Release gives back the reference
    // the call returned.
    TCompressedBlob* blob = p.CreateParamObject(param, true);
    EXPECT_TRUE(blob->IsUnicode());
    blob->Release();
  }
  param.FDataType = dtInt32;
  EXPECT_EQ(Message([&] { p.GetParamObjectClass(param); }), "Unknown data type");
  EXPECT_EQ(Message([&] { p.CreateParamObject(param, false); }), "Unknown data type");
}

// ValidateOption returns the option's name in its registered case, checks a value when one is
// given, names the provider in the unknown-option message, and returns an empty string for ckOther
// without checking.
TEST(Provider, ValidateOptionByComponentKind) {
  std::unique_ptr<TRudProvider> p = RudProviderClassOf<TTestProvider>.Create();
  EXPECT_EQ(p->ValidateOption(ckConnection, u"MySQL", u"charset"), u"Charset");
  EXPECT_EQ(p->ValidateOption(ckConnection, u"MySQL", u"ConnectionTimeout", u"10"), u"ConnectionTimeout");
  EXPECT_EQ(Message([&] { p->ValidateOption(ckConnection, u"MySQL", u"ConnectionTimeout", String(u"x")); }),
            "Invalid value: x for option ConnectionTimeout");
  EXPECT_EQ(Message([&] { p->ValidateOption(ckConnection, u"MySQL", u"SSLCipherList"); }),
            "\"SSLCipherList\" is not a valid option name for MySQL RudProvider");
  EXPECT_EQ(p->ValidateOption(ckOther, u"MySQL", u"anything"), u"");
}

// A record set whose command is the MySQL command; nothing is fetched.
class TIdleRecordSet : public TCRRecordSet {
 public:
  // The command is set in the constructor, so GetCommand() is already non-null when SetObjectProps
  // reaches it.
  TIdleRecordSet() { SetCommand(CreateCommand()); }
  TCRCommand* CreateCommand() override { return new TMySQLCommand(); }
  void CreateFieldDescs() override {}
  void FetchBlock(PBlockHeader, bool, std::int32_t& rowsObtained) override { rowsObtained = 0; }
};

TEST(Provider, SetObjectPropsPicksTheListByKind) {
  std::unique_ptr<TRudProvider> p = RudProviderClassOf<TTestProvider>.Create();

  // The object comes back as its kind's class, for providers that preset
  // something on their own classes.
  TMySQLConnection connection;
  // RudObject picks the kind from the argument's static type and stores the object as a
  // TCRConnection pointer, so dynamic_cast recovers the original connection.
  const TRudObject asConnection = RudObject(connection);
  EXPECT_EQ(asConnection.Kind, okConnection);
  EXPECT_EQ(dynamic_cast<TMySQLConnection*>(static_cast<TCRConnection*>(asConnection.Dest.Object)), &connection);

  TMySQLCommand command;
  // The command kind uses the SQL list; RecordCommandTimeout stores 7 under &command.
  p->SetObjectProps(RudObject(command), {u"CommandTimeout=7"});
  EXPECT_EQ(CommandTimeouts[&command], 7);

  // A record set: data-set options into the set, then into its command.
  TIdleRecordSet recordSet;
  // The prefix matches the provider's name; the data-set list is applied to the set and then to
  // its command, and since CommandTimeout names only TMySQLCommand, only the command records 9.
  p->SetObjectProps(RudObject(recordSet), {u"MySQL.CommandTimeout=9"});
  EXPECT_EQ(CommandTimeouts[recordSet.GetCommand()], 9);

  // Kinds whose classes live with their providers.
  TRecorder service, loader;
  // With an explicit kind any object can serve: data-set-service uses the data-set list (FetchAll
  // on TRecorder), connection-parameters the connection list.
  p->SetObjectProps(RudObject(okDataSetService, service), {u"FetchAll=False"});
  EXPECT_FALSE(service.Props.at(prFetchAll).AsBoolean());
  p->SetObjectProps(RudObject(okConnectionParameters, service), {u"Charset=cp1250"});
  EXPECT_EQ(service.Props.at(kCharset).AsString(), u"cp1250");
  p->SetObjectProps(RudObject(okDumpProcessor, loader), {u"DuplicateKeys=dkIgnore"});
  // The dump and script lists are never created by TTestProvider, and okOther has no list, so the
  // recorder stays empty in all three.
  EXPECT_TRUE(loader.Props.empty());  // dump options: none here
  p->SetObjectProps(RudObject(okScriptProcessor, loader), {u"DuplicateKeys=dkIgnore"});
  EXPECT_TRUE(loader.Props.empty());
  p->SetObjectProps(RudObject(okOther, loader), {u"Charset=x"});
  EXPECT_TRUE(loader.Props.empty());
}

TEST(Provider, LoaderOptionsAcceptInternalNamesWithoutUnderscore) {
  std::unique_ptr<TRudProvider> p = RudProviderClassOf<TTestProvider>.Create();
  TRecorder loader;
  const TOptionsList& list = *p->GetLoaderOptions();
  // "dkIgnore" gains the "_" and converts to _dkIgnore, 1; the underscored text is refused with
  // the usual message.
  list.ImportOptions({u"DuplicateKeys=dkIgnore"}, OptionDestOf(loader));
  EXPECT_EQ(loader.Props.at(kDup).AsInteger(), _dkIgnore);
  EXPECT_EQ(Message([&] { list.ImportOptions({u"DuplicateKeys=_dkIgnore"}, OptionDestOf(loader)); }),
            "Invalid value: _dkIgnore for option DuplicateKeys");
}

// ---------------------------------------------------------------- on the server

std::string CharacterSetClient(TMySQLConnection& c) {
  // Returns the first column of the last row, or an empty string without a result; reading every
  // row leaves the result drained before Close.
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  cmd.SetSQL(u"SELECT @@character_set_client");
  cmd.FRequestResultset = true;
  cmd.Execute();
  TMySQLAPI& api = c.MySQLAPI();
  std::string value;
  if (PMYSQL_RES res = cmd.SQLResult())
    while (PMYSQL_ROW row = api.mysql_fetch_row(res)) value = api._mysql_fetch_value_str(row, 0);
  cmd.Close();
  return value;
}

TEST(ProviderServer, SetObjectPropsChoosesTheConnectionsCharacterSet) {
  VL_REQUIRE_TEST_SERVER();
  std::unique_ptr<TRudProvider> p = RudProviderClassOf<TTestProvider>.Create();
  struct Case {
    std::vector<String> Options;
    const char* Expected;
  } cases[] = {
      {{u"Charset=latin1"}, "latin1"},
      {{u"MySQL.Charset=latin1"}, "latin1"},
      {{u"Oracle.Charset=latin1", u"UseUnicode=True"}, "utf8mb3"},  // not ours: the default applies
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Options[0]));
    // A fresh connection per case, because the options must be set before Connect for the
    // character set to take effect.
    TMySQLConnection conn;
    conn.SetServer(S(Env("VL_MYSQL_HOST")));
    conn.SetUsername(S(Env("VL_MYSQL_USER")));
    conn.SetPassword(S(Env("VL_MYSQL_PASSWORD")));
    conn.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
    p->SetObjectProps(RudObject(conn), c.Options);
    conn.Connect(String());
    EXPECT_EQ(CharacterSetClient(conn), c.Expected);
  }
}

}  // namespace
}  // namespace vl::test
