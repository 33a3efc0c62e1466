// Unit MySQLRudProvider: the MySQL provider, its option lists, connect-dialog
// service, SQL formatter and formatter tables, and its registration.
#include "mysql/registration/MySQLRudProvider.h"

#include <memory>

#include "core/CRProps.h"
#include "mysql/provider/MyClassesRud.h"
#include "mysql/provider/MyConnectionPoolRud.h"
#include "mysql/provider/MyDataTypeMapRud.h"
#include "mysql/provider/MyServerEnumeratorRud.h"
#include "mysql/provider/MyServicesRud.h"
#include "mysql/services/MyConnectionStringRud.h"
#include "mysql/services/MyDumpProcessorRud.h"
#include "mysql/services/MyScriptProcessorRud.h"
#include "platform/Exception.h"
#include "sql/MyParserRud.h"
#include "transport/CRVio.h"

namespace vl {

namespace {

using TClasses = std::vector<std::type_index>;

// The exact classes each option group applies to.
TClasses ConnectionClasses() { return {typeid(TMySQLConnection), typeid(TMyConnectionParameters)}; }
// Embedded also targets the connect-dialog service, because TMyConnectDialogService::SetProp reads
// prEmbedded to switch off its server, database and port fields.
TClasses ConnectionAndDialogClasses() {
  return {typeid(TMySQLConnection), typeid(TMyConnectionParameters), typeid(TMyConnectDialogService)};
}
TClasses CommandClasses() { return {typeid(TMySQLCommand)}; }
TClasses RecordSetClasses() { return {typeid(TMySQLRecordSet)}; }
TClasses DataSetServiceClasses() { return {typeid(TCustomMyDataSetService)}; }
TClasses LoaderClasses() { return {typeid(TMySQLLoader)}; }
TClasses DumpClasses() { return {typeid(TCustomMyDumpProcessor)}; }

// Builds one option of kind TKind from the forwarded arguments; the list takes ownership of the
// new object.
template <class TKind, class... A>
void AddOption(TOptionsList& list, A&&... args) {
  list.Add(std::make_unique<TKind>(std::forward<A>(args)...));
}

// Each typed helper wraps its default in a Variant of the matching kind; AddText always defaults
// to an empty String.
void AddBoolean(TOptionsList& list, const char16_t* name, TPropId code, TClasses classes, bool value) {
  AddOption<TBooleanOption>(list, name, code, std::move(classes), Variant(value));
}
void AddInteger(TOptionsList& list, const char16_t* name, TPropId code, TClasses classes, std::int32_t value) {
  AddOption<TIntegerOption>(list, name, code, std::move(classes), Variant(value));
}
void AddText(TOptionsList& list, const char16_t* name, TPropId code, TClasses classes) {
  AddOption<TStringOption>(list, name, code, std::move(classes), Variant(String()));
}
// Enumerated options also carry the enumeration's type info, which the other kinds lack, so this
// helper constructs the option directly.
void AddEnum(TOptionsList& list, const char16_t* name, TPropId code, TClasses classes, std::int32_t value,
             const TEnumTypeInfo& type) {
  list.Add(std::make_unique<TEnumeratorOption>(name, code, std::move(classes), Variant(value), type));
}

// Most options apply to both the connection and its parameters object. OptimizedBigint,
// NullForZeroKelvarDate and SocketFile apply to TMySQLConnection alone, and Embedded also applies
// to the dialog service. The 15 given for ConnectionTimeout is the same default the
// connection-string builder gives "Connection Timeout".
void AddConnectionOptions(TOptionsList& l) {
  AddInteger(l, u"ConnectionTimeout", prConnectionTimeout, ConnectionClasses(), 15);
  AddText(l, u"Charset", prCharset, ConnectionClasses());
  AddBoolean(l, u"UseUnicode", prUseUnicode, ConnectionClasses(), false);
  AddBoolean(l, u"OptimizedBigint", prOptimizedBigInt, {typeid(TMySQLConnection)}, false);
  AddBoolean(l, u"NullForZeroKelvarDate", prNullForZeroKelvarDate, {typeid(TMySQLConnection)}, false);
  AddBoolean(l, u"Compress", prCompress, ConnectionClasses(), false);
  AddEnum(l, u"Protocol", prProtocol, ConnectionClasses(), mpDefault, kMyProtocolType);
  AddBoolean(l, u"Embedded", prEmbedded, ConnectionAndDialogClasses(), false);
  AddText(l, u"EmbeddedParams", prEmbParams, ConnectionClasses());
  AddBoolean(l, u"Interactive", prInteractive, ConnectionClasses(), false);
  AddEnum(l, u"IPVersion", prIPVersion, ConnectionClasses(), ivIPv4, kIPVersionType);
  AddText(l, u"SSLChipherList", prSSLCipher, ConnectionClasses());
  AddText(l, u"SSLCACert", prSSLCA, ConnectionClasses());
  AddText(l, u"SSLKey", prSSLKey, ConnectionClasses());
  AddText(l, u"SSLCert", prSSLCert, ConnectionClasses());
  AddBoolean(l, u"SSLIgnoreServerCertificateValidity", prSSLIgnoreServerCertificateValidity, ConnectionClasses(),
             false);
  AddBoolean(l, u"SSLIgnoreServerCertificateConstraints", prSSLIgnoreServerCertificateConstraints,
             ConnectionClasses(), false);
  AddBoolean(l, u"SSLTrustServerCertificate", prSSLTrustServerCertificate, ConnectionClasses(), false);
  AddText(l, u"HttpUrl", prHttpUrl, ConnectionClasses());
  AddText(l, u"HttpUsername", prHttpUsername, ConnectionClasses());
  AddText(l, u"HttpPassword", prHttpPassword, ConnectionClasses());
  AddText(l, u"ProxyHostname", prProxyHostname, ConnectionClasses());
  AddInteger(l, u"ProxyPort", prProxyPort, ConnectionClasses(), 0);
  AddText(l, u"ProxyUsername", prProxyUsername, ConnectionClasses());
  AddText(l, u"ProxyPassword", prProxyPassword, ConnectionClasses());
  AddText(l, u"SocketFile", prSocketFile, {typeid(TMySQLConnection)});
}

// Every option here targets the record set except CheckRowVersion, which targets the data-set
// service. This CommandTimeout is separate from the one in the SQL options, which targets
// TMySQLCommand.
void AddDataSetOptions(TOptionsList& l) {
  AddBoolean(l, u"FetchAll", prFetchAll, RecordSetClasses(), true);
  AddInteger(l, u"CommandTimeout", prCommandTimeout, RecordSetClasses(), 0);
  AddBoolean(l, u"FieldsAsString", prFieldsAsString, RecordSetClasses(), false);
  AddBoolean(l, u"NullForZeroDate", prNullForZeroDate, RecordSetClasses(), true);
  AddBoolean(l, u"CheckRowVersion", prCheckRowVersion, DataSetServiceClasses(), false);
  AddBoolean(l, u"EnableBoolean", prEnableBoolean, RecordSetClasses(), true);
  AddBoolean(l, u"CreateConnection", prCreateConnection, RecordSetClasses(), true);
  AddBoolean(l, u"BinaryAsString", prBinaryAsString, RecordSetClasses(), true);
}

// Options of TMySQLLoader. DuplicateKeys starts at _dkNone and RowsPerQuery starts at 0.
void AddLoaderOptions(TOptionsList& l) {
  AddBoolean(l, u"LockTable", prLock, LoaderClasses(), false);
  AddBoolean(l, u"Delayed", prDelayed, LoaderClasses(), false);
  AddInteger(l, u"RowsPerQuery", prRowsPerQuery, LoaderClasses(), 0);
  AddEnum(l, u"DuplicateKeys", prDuplicateKeys, LoaderClasses(), _dkNone, kMyDuplicateKeysType);
  AddBoolean(l, u"QuoteNames", prQuoteNames, LoaderClasses(), false);
}

// Options of the dump processor. The defaults match its SetProp and GetProp: extended INSERT
// syntax is on, InsertType is _itInsert, and everything else is off or 0.
void AddDumpOptions(TOptionsList& l) {
  AddBoolean(l, u"AddLock", prAddLock, DumpClasses(), false);
  AddBoolean(l, u"DisableKeys", prDisableKeys, DumpClasses(), false);
  AddBoolean(l, u"HexBlob", prHexBlob, DumpClasses(), false);
  AddBoolean(l, u"UseExtSyntax", prUseExtSyntax, DumpClasses(), true);
  AddBoolean(l, u"UseDelayedIns", prUseDelayedIns, DumpClasses(), false);
  AddInteger(l, u"CommitBatchSize", prCommitBatchSize, DumpClasses(), 0);
  AddEnum(l, u"InsertType", prInsertType, DumpClasses(), _itInsert, kMyInsertTypeType);
  AddBoolean(l, u"BackupTables", prBackupTables, DumpClasses(), false);
  AddBoolean(l, u"BackupViews", prBackupViews, DumpClasses(), false);
}

// Builds `list` with `fill` when it does not exist yet.
template <class Fill>
void CreateList(std::unique_ptr<TOptionsList>& list, Fill fill) {
  // An existing list is kept, so repeated Create*Options calls are harmless. A new list is named
  // after the provider and then filled.
  if (list) return;
  list = std::make_unique<TOptionsList>(SMySQLProviderName);
  fill(*list);
}

// ---------------------------------------------------------------- DATEDIFF

constexpr char16_t SDateDiffName[] = u"DATEDIFF";
constexpr char16_t SDateAddName[] = u"DATEADD";
// Placeholders are argument indexes: 0 is the date part, 1 the amount, 2 the date. The amount is
// left unquoted and in parentheses so that an expression is evaluated before the interval is
// applied.
constexpr char16_t SDateAddExpression[] = u"(%2:s + INTERVAL (%1:s) %0:s)";
// Seconds of the end time minus seconds of the start time. GetDateDiff adds whole days to this
// separately.
constexpr char16_t STimeDiff[] = u"(TIME_TO_SEC(%1:s) - TIME_TO_SEC(%0:s))";
// Whole years, counted from the difference in year-months: 11 months apart gives FLOOR(11/12) = 0,
// and 25 months apart gives 2.
constexpr char16_t SYearDiff[] =
    u"FLOOR((PERIOD_DIFF(EXTRACT(YEAR_MONTH FROM %1:s), EXTRACT(YEAR_MONTH FROM %0:s)))/12)";
constexpr char16_t SMonthDiff[] = u"PERIOD_DIFF(EXTRACT(YEAR_MONTH FROM %1:s), EXTRACT(YEAR_MONTH FROM %0:s))";

}  // namespace

// ---------------------------------------------------------------- tables

const TFormatterTable& MyFunctions() {
  // The table is built once, on first call, and lives until the program ends. Plain %s takes the
  // arguments in order, while %n:s picks argument n. This DATEADD template quotes the amount, so
  // TMySqlFormatter::ApplyFunctionTemplate uses it only when the amount is a plain number.
  static const TFormatterTable functions = {
      {u"USER", u"USER()"},
      {u"CHAR_LENGTH", u"CHAR_LENGTH(%s)"},
      {u"LOCATE", u"LOCATE(%s, %s)"},
      {u"SUBSTRING", u"SUBSTRING(%s, %s, %s)"},
      {u"CONCAT", u"CONCAT(%s, %s)"},
      {u"CHAR", u"CHAR(%s)"},
      {u"TRIM", u"TRIM(%s)"},
      {u"TRUNCATE", u"TRUNCATE(%s, %s)"},
      {u"CEILING", u"CEILING(%s)"},
      {u"CURRENT_DATE", u"CURRENT_DATE"},
      {u"YEAR", u"YEAR(%s)"},
      {u"MONTH", u"MONTH(%s)"},
      {u"DAY", u"EXTRACT(DAY FROM %s)"},
      {SDateAddName, u"(%2:s + INTERVAL '%1:s' %0:s)"},
      {SDateTimeLiteralKey, u"CAST(%s AS DATETIME)"},
      {SDateLiteralKey, u"CAST(%s AS DATE)"},
      {STimeLiteralKey, u"CAST(%s AS TIME)"},
      {u"TODATE", u"CAST(%s AS DATETIME)"},
      {u"TONUMBER", u"CAST(%s AS DOUBLE)"},
      // VARCHAR is no CAST target on MySQL or MariaDB.
      {u"TOCHAR", u"CAST(%s AS CHAR)"},
  };
  return functions;
}

const TFormatterTable& MyMacros() {
  // PROVIDER expands to the provider name and MYSQL expands to an empty text. The type macros map
  // to MySQL's own type names.
  static const TFormatterTable macros = {
      {u"PROVIDER", SMySQLProviderName}, {u"MYSQL", u""}, {u"DATETIME", u"DATETIME"},
      {u"DOUBLE", u"DOUBLE"},            {u"VARCHAR", u"VARCHAR"}};
  return macros;
}

// ---------------------------------------------------------------- provider

void TMySQLRudProvider::CreateConnectionOptions() { CreateList(FConnectionOptions, AddConnectionOptions); }
void TMySQLRudProvider::CreateSQLOptions() {
  // SQL options hold a single CommandTimeout, with default 0, that applies to TMySQLCommand.
  CreateList(FSQLOptions, [](TOptionsList& l) { AddInteger(l, u"CommandTimeout", prCommandTimeout, CommandClasses(), 0); });
}
void TMySQLRudProvider::CreateDataSetOptions() { CreateList(FDataSetOptions, AddDataSetOptions); }
// The script list is created with no options, so the list exists even though it is empty.
void TMySQLRudProvider::CreateScriptOptions() { CreateList(FScriptOptions, [](TOptionsList&) {}); }
void TMySQLRudProvider::CreateLoaderOptions() { CreateList(FLoaderOptions, AddLoaderOptions); }
void TMySQLRudProvider::CreateDumpOptions() { CreateList(FDumpOptions, AddDumpOptions); }

TConnectionStringBuilderClass TMySQLRudProvider::GetConnectionStringClass() const {
  return ConnectionStringBuilderClassOf<TMyConnectionStringBuilder>();
}
// The class getters return the type_index identity of the MySQL class that fills each role; the
// factory getters below return callables.
TRudClassRef TMySQLRudProvider::GetConnectionParametersClass() const { return &typeid(TMyConnectionParameters); }
TRudClassRef TMySQLRudProvider::GetConnectionPoolingManagerClass() const { return &typeid(TMyConnectionPoolManager); }
TRudClassRef TMySQLRudProvider::GetScriptProcessorClass() const { return &typeid(TMyScriptProcessor); }
TRudClassRef TMySQLRudProvider::GetDataSetServiceClass() const { return &typeid(TCustomMyDataSetService); }
TCRConnectionParametersClass TMySQLRudProvider::GetConnectionParametersFactory() const {
  return &NewMyConnectionParameters;
}
TCRConnectionPoolManagerClass TMySQLRudProvider::GetConnectionPoolManagerFactory() const {
  // Pool managers come from TMyConnectionPoolManager's Instance function rather than a fresh
  // object per call.
  return &TMyConnectionPoolManager::Instance;
}
// A data set's generator over a record set of this provider's connection
// class (which is always a MySQL record set).
TSQLGeneratorClass TMySQLRudProvider::GetSQLGeneratorClass() const {
  return [](TDAGeneratorService& service, TCRRecordSet& recordSet) -> std::unique_ptr<TDASQLGenerator> {
    return std::make_unique<TCustomMySQLGenerator>(service, static_cast<TMySQLRecordSet&>(recordSet));
  };
}
TRudClassRef TMySQLRudProvider::GetDumpProcessorClass() const { return &typeid(TCustomMyDumpProcessor); }
TRudClassRef TMySQLRudProvider::GetFieldTypeMapClass() const { return &typeid(TCustomMyFieldTypeMap); }
TRudClassRef TMySQLRudProvider::GetConverterManagerClass() const { return &typeid(TMyConverterManager); }

TCRConnectionClass TMySQLRudProvider::GetConnectionClass() const {
  // Every call to the returned factory allocates a new TMySQLConnection; the caller owns the raw
  // pointer it gets back.
  return []() -> TCRConnection* { return new TMySQLConnection; };
}

TRudClassRef TMySQLRudProvider::GetServerEnumeratorClass() const { return &typeid(TMyServerEnumerator); }

const TSQLParserClass& TMySQLRudProvider::GetParserClass() const { return ParserClassOf<TMyParser>; }

TConnectDialogServiceClass TMySQLRudProvider::GetConnectDialogServiceClass() const {
  // Each call to the returned factory makes a fresh dialog service, whose FEmbedded starts false.
  return []() -> std::unique_ptr<TConnectDialogService> { return std::make_unique<TMyConnectDialogService>(); };
}

TRudSqlFormatterClass TMySQLRudProvider::GetSqlFormatterClass() const {
  return []() -> std::unique_ptr<TRudSqlFormatter> { return std::make_unique<TMySqlFormatter>(); };
}

void TMySQLRudProvider::SetObjectProps(const TRudObject& obj, const std::vector<String>& options) const {
  // Only a connection object that really is a TMySQLConnection gets CheckPrecision set to true,
  // and a data-set service gets AutoIncrementReadOnly set to false.
  if (obj.Kind == okConnection && dynamic_cast<TMySQLConnection*>(static_cast<TCRConnection*>(obj.Dest.Object)))
    obj.Dest.SetProp(prCheckPrecision, Variant(true));
  else if (obj.Kind == okDataSetService)
    obj.Dest.SetProp(prAutoIncrementReadOnly, Variant(false));
  // The base call comes after these defaults, so any setting it makes on the same properties is
  // applied later.
  TRudProvider::SetObjectProps(obj, options);
}

// ---------------------------------------------------------------- dialog service

bool TMyConnectDialogService::SetProp(TPropId prop, const Variant& value) {
  // Every property except prEmbedded goes to the base class. prEmbedded is stored and reported as
  // handled, which switches ServerEnabled, DatabaseEnabled and PortEnabled to false when it is
  // true.
  if (prop != prEmbedded) return TConnectDialogService::SetProp(prop, value);
  FEmbedded = value.AsBoolean();
  return true;
}

// ---------------------------------------------------------------- formatter

TMySqlFormatter::TMySqlFormatter() {
  // The formatter points at the static tables and does not copy them.
  FFunctions = &MyFunctions();
  FPredefinedMacros = &MyMacros();
}

// Allows one leading sign, digits and at most one point. " -12.5 " gives true; "+", "." and ""
// give false because they have no digit; "1.2.3" and "1e3" give false.
bool IsNumericLiteral(StringView text) {
  const String t = Trim(text);
  std::size_t i = 0;
  if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) ++i;
  bool digits = false, point = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= u'0' && t[i] <= u'9')
      digits = true;
    else if (t[i] == u'.' && !point)
      point = true;
    else
      return false;
  }
  return digits;
}

// Only DATEADD with exactly three arguments and a non-numeric amount takes the unquoted form. For
// example, {day, n+1, col} becomes "(col + INTERVAL (n+1) day)", while {day, 5, col} goes to the
// base class with the table's quoted template.
String TMySqlFormatter::ApplyFunctionTemplate(const String& name, const String& tmpl,
                                              const std::vector<String>& args) {
  // A quoted amount that is an expression would be read as a number prefix:
  // INTERVAL '2+3' DAY adds 2 days.
  if (SameText(name, SDateAddName) && args.size() == 3 && !IsNumericLiteral(args[1]))
    return Format(SDateAddExpression, {args[0], args[1], args[2]});
  return TRudSqlFormatter::ApplyFunctionTemplate(name, tmpl, args);
}

String TMySqlFormatter::GetFunction(const String& name, const std::vector<String>& args) {
  // The name is compared case-insensitively. DATEDIFF has no template in MyFunctions; it is always
  // computed by GetDateDiff.
  if (UpperCase(name) == SDateDiffName) return GetDateDiff(args);
  return TRudSqlFormatter::GetFunction(name, args);
}

String TMySqlFormatter::GetDateDiff(const std::vector<String>& args) {
  if (args.size() != 3) throw Exception(SWrongArgCount, {SDateDiffName});
  // The part is matched in lower case, so "Year" and "YEAR" both work. The arguments are part,
  // start, end.
  const String part = LowerCase(args[0]);
  const String& s = args[1];
  const String& e = args[2];
  if (part == u"year") return Format(SYearDiff, {s, e});
  if (part == u"month") return Format(SMonthDiff, {s, e});
  // Day difference: the end day number minus the start day number. Finer parts add the time-of-day
  // difference in seconds to it.
  const String days = u"TO_DAYS(" + e + u")" + u" - " + u" TO_DAYS(" + s + u")";
  if (part == u"day") return days;
  const String t = Format(STimeDiff, {s, e});
  // Example: start at 22:00 and end at 01:00 the next day gives days = 1 and t = 3600 - 79200 =
  // -75600. TRUNCATE(-75600/3600) = -21, so the result is 24 - 21 = 3 hours.
  if (part == u"hour") return u"(" + days + u")*24 + " + u"TRUNCATE(" + t + u"/3600, 0)";
  if (part == u"minute") return u"(" + days + u")*1440 + " + u" TRUNCATE(" + t + u"/60, 0)";
  if (part == u"second") return u"(" + days + u")*86400 + " + t;
  if (part == u"millisecond") return u"(" + days + u")*86400000 + " + t + u"*1000";
  // Any other part, such as "week", throws SUnknownDatePart with the lowered part name.
  throw Exception(SUnknownDatePart, {part});
}

}  // namespace vl

// Registers TMySQLRudProvider with the provider registry under the unit's link symbol
// vl_link_MySQLRudProvider.
VL_RUD_PROVIDER_UNIT(vl::TMySQLRudProvider, vl_link_MySQLRudProvider)
