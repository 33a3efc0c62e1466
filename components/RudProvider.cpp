// The provider registry with its 18 known descriptions, the provider base
// class, the connect-dialog service and the alerter that refuses events.
#include "components/RudProvider.h"

#include <cassert>

#include "platform/SystemErrors.h"

namespace vl {

// ---------------------------------------------------------------- descriptions

namespace {

// One row per provider the framework knows, handed field by field to RegisterProviderDesc; an
// empty AssemblyName or SiblingProduct means the provider has none.
struct TKnownProvider {
  const char16_t* Name;
  const char16_t* ShortName;
  const char16_t* PackageName;
  const char16_t* AssemblyName;
  const char16_t* SiblingProduct;
};

// The kinds the framework knows by name, in registration order. Only the
// providers linked into a program get an instance.
constexpr TKnownProvider kKnownProviders[] = {
    {u"Access", u"Access", u"accessprovider", u"Tessaly.Omnidax.Access", u""},
    {u"AdoNet", u"AdoNet", u"adonetprovider", u"", u""},
    {u"Advantage", u"Advantage", u"advantageprovider", u"Tessaly.Omnidax.Advantage", u""},
    {u"ASE", u"ASE", u"aseprovider", u"Tessaly.Omnidax.ASE", u""},
    {u"DB2", u"DB2", u"db2provider", u"Tessaly.Omnidax.DB2", u""},
    {u"DBF", u"DBF", u"dbfprovider", u"Tessaly.Omnidax.DBF", u""},
    {u"Dynamics CRM", u"DynamicsCRM", u"dynamicscrmprovider", u"", u""},
    {u"InterBase", u"InterBase", u"interbaseprovider", u"Tessaly.Omnidax.InterBase", u"Omnidax Native InterBase"},
    {u"MailChimp", u"MailChimp", u"mailchimpprovider", u"", u""},
    {u"MySQL", u"MySQL", u"mysqlprovider", u"Tessaly.Omnidax.MySQL", u"Omnidax Native MySQL"},
    {u"NexusDB", u"NexusDB", u"nexusdbprovider", u"Tessaly.Omnidax.NexusDB", u""},
    {u"ODBC", u"ODBC", u"odbcprovider", u"Tessaly.Omnidax.ODBC", u""},
    {u"Oracle", u"Oracle", u"oracleprovider", u"Tessaly.Omnidax.Oracle", u"Omnidax Native Oracle"},
    {u"PostgreSQL", u"PostgreSQL", u"postgresqlprovider", u"Tessaly.Omnidax.PostgreSQL",
     u"Omnidax Native PostgreSQL"},
    {u"Salesforce", u"Salesforce", u"salesforceprovider", u"", u""},
    {u"SQL Server", u"SQLServer", u"sqlserverprovider", u"Tessaly.Omnidax.SQLServer", u"Omnidax Native SQL Server"},
    {u"SQLite", u"SQLite", u"sqliteprovider", u"Tessaly.Omnidax.SQLite", u"Omnidax Native SQLite"},
    {u"MongoDB", u"MongoDB", u"mongodbprovider", u"", u""},
};

// The registry with the known descriptions; built by its first use.
class TKnownProviders : public TRudProviders {
 public:
  // Registers the rows in array order, which becomes the order of Items and GetProviderNames.
  // RegisterProviderDesc skips a name already present (compared with SameText), so a repeated row
  // would be dropped silently.
  TKnownProviders() {
    for (const auto& p : kKnownProviders)
      RegisterProviderDesc(p.Name, p.ShortName, p.PackageName, p.AssemblyName, p.SiblingProduct);
  }
};

// Built at start-up like the lexer tables, whatever the order of static
// initialisation. A provider unit registering from its own static object
// builds it first, so the registry is destroyed after that unit unregisters.
[[maybe_unused]] const bool RegistryBuilt = (RudProviders(), true);

}  // namespace

// The function-local static is built on the first call, and C++ makes that first construction
// happen once even when threads race. Every registry access goes through this function, so callers
// never see an unbuilt registry.
TRudProviders& RudProviders() {
  static TKnownProviders registry;
  return registry;
}

// The strings are moved in. An empty provider name would make the description unreachable by
// FindProviderDesc, so it is asserted against.
TRudProviderDesc::TRudProviderDesc(String providerName, String shortName, String packageName, String assemblyName,
                                   String siblingProduct)
    : FProviderName(std::move(providerName)),
      FProviderShortName(std::move(shortName)),
      FPackageName(std::move(packageName)),
      FAssemblyName(std::move(assemblyName)),
      FSiblingProduct(std::move(siblingProduct)) {
  assert(!FProviderName.empty());
}

// ---------------------------------------------------------------- registry

void TRudProviders::RegisterProviderDesc(StringView providerName, StringView shortName, StringView packageName,
                                         StringView assemblyName, StringView siblingProduct) {
  // FindProviderDesc takes FLock again while it is already held here, as do the other members that
  // call it. This relies on FLock allowing the same thread to lock it more than once.
  std::lock_guard lock(FLock);
  if (FindProviderDesc(providerName)) return;
  FItems.push_back(std::make_unique<TRudProviderDesc>(String(providerName), String(shortName), String(packageName),
                                                      String(assemblyName), String(siblingProduct)));
}

// Throws through GetProviderDesc for a name with no description. The new provider is created
// before the description is touched, so a throwing Create leaves it unchanged. A provider that is
// replaced is kept in FRetired rather than destroyed, so pointers handed out earlier by
// GetProvider stay valid until UnRegisterProvider.
void TRudProviders::RegisterProvider(const TRudProviderClass& providerClass) {
  std::lock_guard lock(FLock);
  TRudProviderDesc& desc = GetProviderDesc(providerClass.ProviderName());
  std::unique_ptr<TRudProvider> provider = providerClass.Create();
  if (desc.FProvider) desc.FRetired.push_back(std::move(desc.FProvider));
  desc.FProvider = std::move(provider);
}

// Destroys both the current provider and every retired one. After this, any pointer returned by
// GetProvider for this name dangles, while the description itself stays registered.
void TRudProviders::UnRegisterProvider(const TRudProviderClass& providerClass) {
  std::lock_guard lock(FLock);
  TRudProviderDesc& desc = GetProviderDesc(providerClass.ProviderName());
  desc.FProvider.reset();
  desc.FRetired.clear();
}

// Unlike FindProviderDesc, an unknown name is an error here. The exception carries the name as
// given.
TRudProviderDesc& TRudProviders::GetProviderDesc(StringView providerName) {
  std::lock_guard lock(FLock);
  if (TRudProviderDesc* desc = FindProviderDesc(providerName)) return *desc;
  throw Exception(SInvalidProviderName, {providerName});
}

// Returns null in two cases: the name is unknown, or the name is known but no linked unit has
// registered a provider for it.
TRudProvider* TRudProviders::GetProvider(StringView providerName) {
  std::lock_guard lock(FLock);
  const TRudProviderDesc* desc = FindProviderDesc(providerName);
  return desc ? desc->Provider() : nullptr;
}

// The output is cleared first. It lists only descriptions that currently have a provider, in
// registration order. For example, a program linking only the SQLite and Oracle providers gets
// those two names, not all 18.
void TRudProviders::GetProviderNames(std::vector<String>& names) {
  std::lock_guard lock(FLock);
  names.clear();
  for (const auto& desc : FItems)
    if (desc->Provider()) names.push_back(desc->ProviderName());
}

// Counts descriptions, including those without a provider.
std::size_t TRudProviders::Count() {
  std::lock_guard lock(FLock);
  return FItems.size();
}

// The returned reference stays valid after the lock is released, because each description lives in
// its own unique_ptr and a later push_back does not move it.
const TRudProviderDesc& TRudProviders::Items(std::size_t index) {
  std::lock_guard lock(FLock);
  assert(index < FItems.size());
  return *FItems[index];
}

// A linear, case-insensitive search that returns the first match. Registration keeps names unique,
// so there is at most one match.
TRudProviderDesc* TRudProviders::FindProviderDesc(StringView providerName) {
  std::lock_guard lock(FLock);
  for (const auto& desc : FItems)
    if (SameText(desc->ProviderName(), providerName)) return desc.get();
  return nullptr;
}

// ---------------------------------------------------------------- provider

void TRudProvider::AbstractCall(StringView operation) { throw EAssertionFailed(SAbstractRudProviderCall, {operation}); }

// Builds all eight option lists in a fixed order. The base versions of the first three creators
// throw, so a derived provider must supply them. The other five fall back to empty lists, and the
// assert checks that every list exists afterwards.
void TRudProvider::Init() {
  CreateConnectionOptions();
  CreateSQLOptions();
  CreateDataSetOptions();
  CreateScriptOptions();
  CreateLoaderOptions();
  CreateDumpOptions();
  CreateAlerterOptions();
  CreateTransactionOptions();
  assert(FConnectionOptions && FSQLOptions && FDataSetOptions && FScriptOptions && FLoaderOptions && FDumpOptions &&
         FAlerterOptions && FTransactionOptions);
}

// Creates the list only if it is still null, so a list already set keeps its contents. The list is
// named by GetProviderName, whose base version throws.
void TRudProvider::CreateEmptyList(std::unique_ptr<TOptionsList>& list) const {
  if (!list) list = std::make_unique<TOptionsList>(GetProviderName());
}

void TRudProvider::CreateConnectionOptions() { AbstractCall(u"CreateConnectionOptions"); }
void TRudProvider::CreateSQLOptions() { AbstractCall(u"CreateSQLOptions"); }
void TRudProvider::CreateDataSetOptions() { AbstractCall(u"CreateDataSetOptions"); }
void TRudProvider::CreateScriptOptions() { CreateEmptyList(FScriptOptions); }
void TRudProvider::CreateLoaderOptions() { CreateEmptyList(FLoaderOptions); }
void TRudProvider::CreateDumpOptions() { CreateEmptyList(FDumpOptions); }
void TRudProvider::CreateAlerterOptions() { CreateEmptyList(FAlerterOptions); }
void TRudProvider::CreateTransactionOptions() { CreateEmptyList(FTransactionOptions); }

// These base getters throw EAssertionFailed naming the operation. Because AbstractCall throws,
// control never reaches the end of a function that lacks a return statement.
String TRudProvider::GetProviderName() const { AbstractCall(u"GetProviderName"); }
TConnectionStringBuilderClass TRudProvider::GetConnectionStringClass() const {
  AbstractCall(u"GetConnectionStringClass");
}
TRudClassRef TRudProvider::GetConnectionParametersClass() const { AbstractCall(u"GetConnectionParametersClass"); }
TRudClassRef TRudProvider::GetConnectionPoolingManagerClass() const {
  AbstractCall(u"GetConnectionPoolingManagerClass");
}
TCRConnectionClass TRudProvider::GetConnectionClass() const { AbstractCall(u"GetConnectionClass"); }
TRudClassRef TRudProvider::GetServerEnumeratorClass() const { AbstractCall(u"GetServerEnumeratorClass"); }
const TSQLParserClass& TRudProvider::GetParserClass() const { AbstractCall(u"GetParserClass"); }
TRudClassRef TRudProvider::GetDataSetServiceClass() const { AbstractCall(u"GetDataSetServiceClass"); }
TRudClassRef TRudProvider::GetScriptProcessorClass() const { AbstractCall(u"GetScriptProcessorClass"); }
// The default alerter factory needs no override: it yields a TCRDummyAlerter, whose operations all
// refuse with SEventsNotSupported.
TCRAlerterClass TRudProvider::GetAlerterClass() const {
  return []() -> std::unique_ptr<TCRAlerter> { return std::make_unique<TCRDummyAlerter>(); };
}
TRudClassRef TRudProvider::GetDumpProcessorClass() const { AbstractCall(u"GetDumpProcessorClass"); }
TRudClassRef TRudProvider::GetFieldTypeMapClass() const { AbstractCall(u"GetFieldTypeMapClass"); }
TConnectDialogServiceClass TRudProvider::GetConnectDialogServiceClass() const {
  AbstractCall(u"GetConnectDialogServiceClass");
}
TRudSqlFormatterClass TRudProvider::GetSqlFormatterClass() const { AbstractCall(u"GetSqlFormatterClass"); }
TRudClassRef TRudProvider::GetConverterManagerClass() const { AbstractCall(u"GetConverterManagerClass"); }

namespace {
// The parameter types whose values travel as blobs.
bool IsLargeObjectType(TDataType type) { return type == dtBlob || type == dtMemo || type == dtWideMemo; }
}  // namespace

// Only blob, memo and wide-memo parameters map to an object class; any other type throws
// SUnknownDataType.
const std::type_info& TRudProvider::GetParamObjectClass(const TParamDesc& param) const {
  if (!IsLargeObjectType(param.FDataType)) throw Exception(String(SUnknownDataType));
  return typeid(TCompressedBlob);
}

// Accepts the same three types as GetParamObjectClass and throws otherwise. The caller owns the
// returned object. isUnicode is passed straight to the blob.
TCompressedBlob* TRudProvider::CreateParamObject(const TParamDesc& param, bool isUnicode) const {
  if (!IsLargeObjectType(param.FDataType)) throw Exception(String(SUnknownDataType));
  return new TCompressedBlob(isUnicode);
}

// Returns null for ckOther, and for any list that Init has not yet created.
TOptionsList* TRudProvider::GetComponentOptionsList(TRudComponentKind component) const {
  switch (component) {
    case ckConnection: return FConnectionOptions.get();
    case ckSQL: return FSQLOptions.get();
    case ckDataSet: return FDataSetOptions.get();
    case ckScript: return FScriptOptions.get();
    case ckLoader: return FLoaderOptions.get();
    case ckDump: return FDumpOptions.get();
    case ckAlerter: return FAlerterOptions.get();
    case ckTransaction: return FTransactionOptions.get();
    case ckOther: break;
  }
  return nullptr;
}

// A component kind without a list accepts anything and yields an empty name. An unknown option
// name throws with both the name and the prefix. The value is validated only when present. The
// result is the option's own name as the list spells it, not the caller's spelling.
String TRudProvider::ValidateOption(TRudComponentKind owner, StringView prefix, StringView name,
                                    const std::optional<String>& value) const {
  const TOptionsList* list = GetComponentOptionsList(owner);
  if (!list) return String();
  const TOption* option = list->OptionByName(name);
  if (!option) throw Exception(SInvalidOptionName, {name, prefix});
  if (value) option->Validate(*value);
  return option->OptionName();
}

// Picks the option list by object kind. The connection, its parameters, the server enumerator and
// the connect-dialog service share the connection options. A data-set service uses the data-set
// options.
void TRudProvider::SetObjectProps(const TRudObject& obj, const std::vector<String>& options) const {
  const TOptionsList* list = nullptr;
  switch (obj.Kind) {
    case okConnection:
    case okConnectionParameters:
    case okServerEnumerator:
    case okConnectDialogService: list = FConnectionOptions.get(); break;
    case okCommand: list = FSQLOptions.get(); break;
    case okRecordSet:
      // A record set imports the data-set options twice: once into itself and, when it has a
      // command object, once into that command.
      FDataSetOptions->ImportOptions(options, obj.Dest);
      if (obj.Command.Object) FDataSetOptions->ImportOptions(options, obj.Command);
      return;
    case okScriptProcessor: list = FScriptOptions.get(); break;
    case okLoader: list = FLoaderOptions.get(); break;
    case okDumpProcessor: list = FDumpOptions.get(); break;
    case okAlerter: list = FAlerterOptions.get(); break;
    case okDataSetService: list = FDataSetOptions.get(); break;
    case okOther: return;
  }
  // Fails if Init has not created the selected list.
  assert(list);
  list->ImportOptions(options, obj.Dest);
}

// ---------------------------------------------------------------- option targets

TRudObject RudObject(TCRConnection& connection) {
  // The third member is the destination of an attached command. It is empty for every kind except
  // record sets.
  return {okConnection, OptionDestOf(connection), {}};
}
TRudObject RudObject(TConnectDialogService& service) { return {okConnectDialogService, OptionDestOf(service), {}}; }
TRudObject RudObject(TCRCommand& command) { return {okCommand, OptionDestOf(command), {}}; }
TRudObject RudObject(TCRRecordSet& recordSet) {
  // Dereferences the record set's command, so a record set must have one before it is wrapped.
  return {okRecordSet, OptionDestOf(recordSet), OptionDestOf(*recordSet.GetCommand())};
}
TRudObject RudObject(TCRLoader& loader) { return {okLoader, OptionDestOf(loader), {}}; }
TRudObject RudObject(TCRAlerter& alerter) { return {okAlerter, OptionDestOf(alerter), {}}; }

// ---------------------------------------------------------------- dialog service, alerter

bool TConnectDialogService::SetProp(TPropId prop, const Variant&) { throw EAssertionFailed(IntToStr(prop)); }
// Like SetProp above, this base version supports no property: it throws EAssertionFailed carrying
// the property number.
bool TConnectDialogService::GetProp(TPropId prop, Variant&) { throw EAssertionFailed(IntToStr(prop)); }

// Each operation of the dummy alerter throws SEventsNotSupported, including Start and Stop, so
// even starting it fails.
void TCRDummyAlerter::SendEvent(const String&, const String&) { throw Exception(String(SEventsNotSupported)); }
void TCRDummyAlerter::Start() { throw Exception(String(SEventsNotSupported)); }
void TCRDummyAlerter::Stop() { throw Exception(String(SEventsNotSupported)); }

}  // namespace vl
