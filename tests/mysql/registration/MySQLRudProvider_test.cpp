// The MySQL provider as the registry hands it out: its registration, option
// lists and their import, the connect-dialog service, and the formatter,
// whose every function template and DATEDIFF part is run on the test server.
#include "mysql/registration/MySQLRudProvider.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <typeindex>

#include "components/DBAccess.h"
#include "mysql/protocol/SessionHelpers.h"
#include "mysql/provider/MyClassesRud.h"
#include "mysql/provider/MyConnectionPoolRud.h"
#include "mysql/provider/MyServerEnumeratorRud.h"
#include "mysql/provider/MyServicesRud.h"
#include "mysql/services/MyConnectionStringRud.h"
#include "mysql/services/MyDumpProcessorRud.h"
#include "mysql/services/MyScriptProcessorRud.h"
#include "platform/Exception.h"
#include "sql/MyParserRud.h"

namespace vl::test {
namespace {

// The registry is asked for the lower-case name, while it lists the provider as "MySQL" and the
// end-to-end test asks for "MySQL", so these tests need the name to match in either case. Throwing
// here makes a missing registration fail the test with a readable message instead of dereferencing
// null.
TRudProvider& MySQL() {
  TRudProvider* p = RudProviders().GetProvider(u"mysql");
  if (!p) throw Exception(String(u"MySQL is not registered"));
  return *p;
}

// Runs f and returns the UTF-8 text of any Exception it throws, or "(no error)" if it returns
// normally. Tests can then compare exact error texts with EXPECT_EQ, and a call that does not fail
// shows up as a mismatch. Other exception types are not caught and pass through.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return StringToUtf8(e.Message());
  }
  return "(no error)";
}

// Takes the text by value because Expand rewrites it in place. A new formatter for each call means
// no state carries over from one case to the next.
String Expand(String sql) {
  TMySqlFormatter f;
  f.Expand(sql);
  return sql;
}

// ---------------------------------------------------------------- registration

TEST(MySQLRegistration, IsTheOnlyProviderAndAnswersAsMySQL) {
  // The registry must list exactly one provider, so any other registration linked into the test
  // binary makes this fail.
  std::vector<String> names;
  RudProviders().GetProviderNames(names);
  EXPECT_EQ(names, std::vector<String>{u"MySQL"});
  TRudProvider& p = MySQL();
  EXPECT_NE(dynamic_cast<TMySQLRudProvider*>(&p), nullptr);
  EXPECT_EQ(p.GetProviderName(), u"MySQL");

  // Nine capability flags, all expected true; the loop keeps each check separate, so a failure
  // reports which flag is false.
  const bool answers[] = {p.IsServerSupported(),     p.IsDatabaseSupported(),  p.IsPortSupported(),
                          p.IsParamsSupported(),     p.IsInOutParamSupported(), p.IsPoolingSupported(),
                          p.IsStoredProcSupported(), p.IsUpdateSQLSupported(), p.IsMacrosSupported()};
  for (bool a : answers) EXPECT_TRUE(a);
  EXPECT_FALSE(p.IsDataSetNeedTransaction());
  EXPECT_FALSE(p.NeedRecreateProcCall());
  EXPECT_FALSE(p.NeedComplexUpdateFieldDefList());
  EXPECT_FALSE(p.NeedNativeParseSQL());

  // The connection class is a factory: calling it creates a connection, and unique_ptr owns and
  // frees it.
  std::unique_ptr<TCRConnection> connection(p.GetConnectionClass()());
  EXPECT_NE(dynamic_cast<TMySQLConnection*>(connection.get()), nullptr);
  // Service classes are named by type_info pointers and compared with the typeid of the class each
  // one is expected to be.
  EXPECT_EQ(p.GetServerEnumeratorClass(), &typeid(TMyServerEnumerator));
  EXPECT_EQ(p.GetConnectionStringClass().Type, &typeid(TMyConnectionStringBuilder));
  EXPECT_EQ(p.GetConnectionParametersClass(), &typeid(TMyConnectionParameters));
  EXPECT_EQ(p.GetConnectionPoolingManagerClass(), &typeid(TMyConnectionPoolManager));
  EXPECT_EQ(p.GetScriptProcessorClass(), &typeid(TMyScriptProcessor));
  // The parser class is identified by the address of the ParserClassOf instance for TMyParser.
  EXPECT_EQ(&p.GetParserClass(), &ParserClassOf<TMyParser>);
  // These factories return owning pointers whose temporaries are destroyed at the end of the
  // statement, which is enough for a type check.
  EXPECT_NE(dynamic_cast<TMyConnectDialogService*>(p.GetConnectDialogServiceClass()().get()), nullptr);
  EXPECT_NE(dynamic_cast<TMySqlFormatter*>(p.GetSqlFormatterClass()().get()), nullptr);
  // The alerter is the base's, which refuses events.
  EXPECT_EQ(Message([&] { p.GetAlerterClass()()->Start(); }), "Event notification is not supported by DBMS or provider");
}

// Each list exports "Prefix.Name=default" in case-insensitive name order (Interactive before
// IPVersion, SSLCACert before SSLCert), and the vectors are compared in order. Options with an
// empty default end in "=". The counts are connection 26, SQL 1, data set 8, loader 5 and dump 9,
// with none for script, alerter or transaction: 49 in all.
TEST(MySQLRegistration, ExportsTheFortyNineOptionsWithTheirDefaults) {
  TRudProvider& p = MySQL();
  const struct {
    TOptionsList* List;
    std::vector<String> Lines;
  } lists[] = {
      {p.GetConnectionOptions(),
       {u"MySQL.Charset=", u"MySQL.Compress=False", u"MySQL.ConnectionTimeout=15", u"MySQL.Embedded=False",
        u"MySQL.EmbeddedParams=", u"MySQL.HttpPassword=", u"MySQL.HttpUrl=", u"MySQL.HttpUsername=",
        u"MySQL.Interactive=False", u"MySQL.IPVersion=ivIPv4", u"MySQL.NullForZeroKelvarDate=False",
        u"MySQL.OptimizedBigint=False", u"MySQL.Protocol=mpDefault", u"MySQL.ProxyHostname=",
        u"MySQL.ProxyPassword=", u"MySQL.ProxyPort=0", u"MySQL.ProxyUsername=", u"MySQL.SocketFile=",
        u"MySQL.SSLCACert=", u"MySQL.SSLCert=", u"MySQL.SSLChipherList=", u"MySQL.SSLIgnoreServerCertificateConstraints=False",
        u"MySQL.SSLIgnoreServerCertificateValidity=False", u"MySQL.SSLKey=", u"MySQL.SSLTrustServerCertificate=False",
        u"MySQL.UseUnicode=False"}},
      {p.GetSQLOptions(), {u"MySQL.CommandTimeout=0"}},
      {p.GetDataSetOptions(),
       {u"MySQL.BinaryAsString=True", u"MySQL.CheckRowVersion=False", u"MySQL.CommandTimeout=0",
        u"MySQL.CreateConnection=True", u"MySQL.EnableBoolean=True", u"MySQL.FetchAll=True",
        u"MySQL.FieldsAsString=False", u"MySQL.NullForZeroDate=True"}},
      {p.GetScriptOptions(), {}},
      {p.GetLoaderOptions(),
       {u"MySQL.Delayed=False", u"MySQL.DuplicateKeys=dkNone", u"MySQL.LockTable=False", u"MySQL.QuoteNames=False",
        u"MySQL.RowsPerQuery=0"}},
      {p.GetDumpOptions(),
       {u"MySQL.AddLock=False", u"MySQL.BackupTables=False", u"MySQL.BackupViews=False",
        u"MySQL.CommitBatchSize=0", u"MySQL.DisableKeys=False", u"MySQL.HexBlob=False",
        u"MySQL.InsertType=itInsert", u"MySQL.UseDelayedIns=False", u"MySQL.UseExtSyntax=True"}},
      {p.GetAlerterOptions(), {}},
      {p.GetTransactionOptions(), {}},
  };
  std::size_t total = 0;
  for (const auto& l : lists) {
    // ASSERT stops the test before a null list is dereferenced below.
    ASSERT_NE(l.List, nullptr);
    std::vector<String> lines;
    l.List->ExportDefOptions(lines);
    EXPECT_EQ(lines, l.Lines);
    total += lines.size();
  }
  EXPECT_EQ(total, 49u);

  // Each row pairs an option with the property code it is stored under. Some codes are written as
  // bare numbers and are compared exactly as written.
  const struct {
    TOptionsList* List;
    const char16_t* Name;
    TPropId Code;
  } codes[] = {{p.GetConnectionOptions(), u"SSLChipherList", prSSLCipher},
               {p.GetConnectionOptions(), u"Embedded", prEmbedded},
               {p.GetConnectionOptions(), u"IPVersion", prIPVersion},
               {p.GetConnectionOptions(), u"NullForZeroKelvarDate", 1028},
               {p.GetDataSetOptions(), u"CheckRowVersion", 101},
               {p.GetDataSetOptions(), u"BinaryAsString", 1021},
               {p.GetLoaderOptions(), u"DuplicateKeys", 1027},
               {p.GetLoaderOptions(), u"LockTable", 1024},
               {p.GetDumpOptions(), u"InsertType", 113},
               {p.GetDumpOptions(), u"BackupTables", 104}};
  // The streamed name identifies the failing row, because the loop reports every mismatch under
  // the same line.
  for (const auto& c : codes) EXPECT_EQ(c.List->OptionByName(c.Name)->InternalIndex(), c.Code) << StringToUtf8(c.Name);
}

// ValidateOption returns the option's canonical spelling. Names match regardless of case
// ("insertType", "sslchipherlist"), but a different spelling such as SSLCipherList is rejected. An
// enumerator value must be one of the spelled names, so "_dkIgnore" and "mpCarrierPigeon" fail.
// With no value argument, only the name is checked.
TEST(MySQLRegistration, ValidatesOptionTextByTheSpelledNames) {
  TRudProvider& p = MySQL();
  EXPECT_EQ(p.ValidateOption(ckLoader, u"MySQL", u"DuplicateKeys", String(u"dkIgnore")), u"DuplicateKeys");
  EXPECT_EQ(Message([&] { p.ValidateOption(ckLoader, u"MySQL", u"DuplicateKeys", String(u"_dkIgnore")); }),
            "Invalid value: _dkIgnore for option DuplicateKeys");
  EXPECT_EQ(p.ValidateOption(ckDump, u"MySQL", u"insertType", String(u"itReplaceInto")), u"InsertType");
  EXPECT_EQ(p.ValidateOption(ckConnection, u"MySQL", u"sslchipherlist"), u"SSLChipherList");
  EXPECT_EQ(Message([&] { p.ValidateOption(ckConnection, u"MySQL", u"SSLCipherList"); }),
            "\"SSLCipherList\" is not a valid option name for MySQL RudProvider");
  EXPECT_EQ(Message([&] { p.ValidateOption(ckConnection, u"MySQL", u"Protocol", String(u"mpCarrierPigeon")); }),
            "Invalid value: mpCarrierPigeon for option Protocol");
}

TEST(MySQLRegistration, ImportsConnectionOptionsIntoAConnection) {
  TMySQLConnection c;
  // Bare lines and lines prefixed "MySQL." are both imported, while the "Other." line is skipped,
  // so Compress keeps its default of False. The enumerator lines arrive as the integer constants
  // mpTCP and ivIPBoth.
  MySQL().SetObjectProps(RudObject(c), {u"Protocol=mpTCP", u"MySQL.Charset=latin1", u"Other.Compress=True",
                                        u"IPVersion=ivIPBoth", u"ConnectionTimeout=7"});
  Variant v;
  ASSERT_TRUE(c.GetProp(prProtocol, v));
  EXPECT_EQ(v.AsInteger(), mpTCP);
  ASSERT_TRUE(c.GetProp(prCharset, v));
  EXPECT_EQ(v.AsString(), u"latin1");
  ASSERT_TRUE(c.GetProp(prCompress, v));
  EXPECT_FALSE(v.AsBoolean());  // another provider's line
  ASSERT_TRUE(c.GetProp(prIPVersion, v));
  EXPECT_EQ(v.AsInteger(), ivIPBoth);
  ASSERT_TRUE(c.GetProp(prConnectionTimeout, v));
  EXPECT_EQ(v.AsInteger(), 7);
}

// A MySQL connection subclass that records what it is given: the precision
// check is preset for subclasses too, and options (exact classes) skip it.
class TRecordingConnection : public TMySQLConnection {
 public:
  // Property codes in the order SetProp receives them.
  std::vector<TPropId> Props;
  bool SetProp(TPropId prop, const Variant& value) override {
    Props.push_back(prop);
    // Forwards to the base, so the connection still holds every value it is given.
    return TMySQLConnection::SetProp(prop, value);
  }
};

TEST(MySQLRegistration, PresetsThePrecisionCheckOfAnyMySQLConnection) {
  TRecordingConnection c;
  // The Charset line leads to no prCharset call, because this subclass is not the exact class the
  // option names. The one recorded call is the precision-check preset.
  MySQL().SetObjectProps(RudObject(c), {u"Charset=utf8"});
  EXPECT_EQ(c.Props, std::vector<TPropId>{prCheckPrecision});
}

TEST(MySQLRegistration, DialogServiceTakesOnlyEmbeddedFromConnectionOptions) {
  std::unique_ptr<TConnectDialogService> d = MySQL().GetConnectDialogServiceClass()();
  // With the default Embedded=False, server, database and port are all enabled.
  EXPECT_TRUE(d->ServerEnabled() && d->DatabaseEnabled() && d->PortEnabled());
  // Embedded=True disables server, database and port but leaves username and password enabled. The
  // Charset and Protocol lines must be skipped, since the service refuses prCharset, as checked at
  // the end.
  MySQL().SetObjectProps(RudObject(*d), {u"Embedded=True", u"Charset=utf8", u"Protocol=mpPipe"});
  EXPECT_FALSE(d->ServerEnabled());
  EXPECT_FALSE(d->DatabaseEnabled());
  EXPECT_FALSE(d->PortEnabled());
  EXPECT_TRUE(d->UsernameEnabled() && d->PasswordEnabled());
  // An empty list resets Embedded to its default of False, so the server field is enabled again.
  MySQL().SetObjectProps(RudObject(*d), {});  // back to the default
  EXPECT_TRUE(d->ServerEnabled());
  EXPECT_THROW(d->SetProp(prCharset, Variant(String(u"x"))), Exception);
}

// ---------------------------------------------------------------- every option by name

// What a pool key holds for a connection option (it has no property getter).
Variant KeyValue(const TMyConnectionParameters& p, TPropId code) {
  // HTTP and SSL settings are looked up first through GetTransportSetting. Other codes map
  // directly to fields, and enums are widened to int32 so they compare like the integer values
  // that GetProp gives for the same options.
  Variant v;
  if (GetTransportSetting(p.FHttpOptions, p.SSL, code, v)) return v;
  switch (code) {
    case prConnectionTimeout: return p.ConnectionTimeout;
    case prCharset: return p.Charset;
    case prUseUnicode: return p.UseUnicode;
    case prCompress: return p.Compress;
    case prProtocol: return std::int32_t(p.Protocol);
    case prEmbedded: return p.Embedded;
    case prEmbParams: return p.FEmbParams;
    case prInteractive: return p.Interactive;
    case prIPVersion: return std::int32_t(p.IPVersion);
    // ADD_FAILURE records the unmapped code without stopping the loop and returns an empty
    // Variant.
    default: ADD_FAILURE() << "no field for " << code; return v;
  }
}

// A value other than the option's default, in the option's own terms.
Variant OtherValue(const TOption& option) {
  // Booleans are negated. Integers gain 11, so a ConnectionTimeout of 15 becomes 26 and a
  // ProxyPort of 0 becomes 11. Enumerators take their last listed value, which differs from the
  // default whenever there are at least two values.
  const Variant& def = option.DefaultValue();
  if (dynamic_cast<const TBooleanOption*>(&option)) return !def.AsBoolean();
  if (dynamic_cast<const TIntegerOption*>(&option)) return def.AsInteger() + 11;
  if (dynamic_cast<const TEnumeratorOption*>(&option)) {
    std::vector<String> names;
    option.GetValuesList(names);
    return option.GetAsNative(names.back());  // the defaults are the first values
  }
  // For Charset this gives "v-charset". Because the text is already lower-case, a class that
  // lower-cases what it stores still reads it back unchanged.
  return LowerCase(u"v-" + option.OptionName());  // texts some classes lower-case
}

// Every option of every list, by name through the registry: its text comes
// back as written, and imported into each object of the classes it names the
// object holds the value. Objects come from the registry's factories.
TEST(MySQLRegistration, EveryOptionByNameReachesItsObjectsAndComesBack) {
  // One object of each class that options can name, all built by the registry's factories, so the
  // classes match what real callers receive.
  TRudProvider& p = MySQL();
  std::unique_ptr<TCRConnection> connection(p.GetConnectionClass()());
  std::unique_ptr<TCRCommand> command(connection->GetCommandClass()());
  std::unique_ptr<TCRRecordSet> recordSet(connection->GetRecordSetClass()());
  std::unique_ptr<TCRLoader> loader(connection->GetLoaderClass()());
  std::unique_ptr<TConnectDialogService> dialog = p.GetConnectDialogServiceClass()();
  ASSERT_EQ(p.GetConnectionParametersClass(), &typeid(TMyConnectionParameters));
  TMyConnectionParameters parameters;

  // Per class: the object as an option target, and how to read a code back.
  struct TTarget {
    TRudObject Object;
    std::function<Variant(TPropId)> Read;
  };
  // Each reader captures its object by reference. Every object is a local of this test, so it
  // outlives the map. The EXPECT flags any code the object cannot report.
  auto viaGetProp = [](auto& object) {
    return [&object](TPropId code) {
      Variant v;
      EXPECT_TRUE(object.GetProp(code, v)) << code;
      return v;
    };
  };
  // Keyed by dynamic type (typeid of *connection, not of TCRConnection), so the type_index values
  // from an option's InternalClasses find their object.
  std::map<std::type_index, TTarget> targets;
  targets.emplace(typeid(*connection), TTarget{RudObject(*connection), viaGetProp(*connection)});
  targets.emplace(typeid(*command), TTarget{RudObject(*command), viaGetProp(*command)});
  targets.emplace(typeid(*recordSet), TTarget{RudObject(*recordSet), viaGetProp(*recordSet)});
  targets.emplace(typeid(*loader), TTarget{RudObject(*loader), viaGetProp(*loader)});
  // Connection parameters have no property getter, so their values are read from fields through
  // KeyValue.
  targets.emplace(typeid(parameters), TTarget{RudObject(okConnectionParameters, parameters),
                                              [&](TPropId code) { return KeyValue(parameters, code); }});
  ASSERT_EQ(p.GetDataSetServiceClass(), &typeid(TCustomMyDataSetService));
  TCustomMyDataSetService service;
  targets.emplace(typeid(service), TTarget{RudObject(okDataSetService, service), viaGetProp(service)});
  // The dump is built from the registry's processor class; Processor() is the object the dump
  // options apply to.
  TDADump dump(p.GetDumpProcessorClass());
  targets.emplace(typeid(dump.Processor()),
                  TTarget{RudObject(okDumpProcessor, dump.Processor()), viaGetProp(dump.Processor())});
  // The dialog can only report Embedded, and it does so indirectly: Embedded=True disables the
  // server field, so the value is !ServerEnabled().
  targets.emplace(typeid(*dialog), TTarget{RudObject(*dialog), [&](TPropId code) {
                                             EXPECT_EQ(code, prEmbedded);
                                             return Variant(!dialog->ServerEnabled());
                                           }});

  // Counts options across all eight lists; it must reach the same 49 as the export test.
  std::size_t options = 0;
  for (TOptionsList* list : {p.GetConnectionOptions(), p.GetSQLOptions(), p.GetDataSetOptions(), p.GetScriptOptions(),
                             p.GetLoaderOptions(), p.GetDumpOptions(), p.GetAlerterOptions(), p.GetTransactionOptions()})
    for (std::size_t i = 0; i < list->Count(); ++i, ++options) {
      const TOption& option = *list->Options(i);
      const std::string name = StringToUtf8(option.OptionName());
      const Variant value = OtherValue(option);
      const String text = option.GetAsString(value);
      // The name is upper-cased in the line and lower-cased in the lookup, for example
      // "MySQL.CHARSET=v-charset" found under "charset", so name matching must ignore case on both
      // sides.
      const String line = list->Prefix() + u"." + UpperCase(option.OptionName()) + u"=" + text;
      EXPECT_EQ(option.GetAsString(list->GetValueByName({line}, LowerCase(option.OptionName()))), text) << name;
      // Ensures the chosen value differs from the default; otherwise the reset check below would
      // pass without proving anything.
      EXPECT_NE(text, option.GetAsString(option.DefaultValue())) << name;
      for (const std::type_index& cls : option.InternalClasses()) {
        auto target = targets.find(cls);
        // A class that has no registry-built object ends the test here, naming the option and the
        // class.
        ASSERT_NE(target, targets.end()) << name << " names a class the registry does not hand out: " << cls.name();
        // Imports only this option's line into the object, then reads it back under the option's
        // property code.
        p.SetObjectProps(target->second.Object, {line});
        EXPECT_EQ(option.GetAsString(target->second.Read(option.InternalIndex())), text) << name << " in " << cls.name();
        // Without a line naming it, the option goes back to its default.
        p.SetObjectProps(target->second.Object, {});
        EXPECT_EQ(option.GetAsString(target->second.Read(option.InternalIndex())),
                  option.GetAsString(option.DefaultValue()))
            << name << " in " << cls.name();
      }
    }
  // All 49 options were visited.
  EXPECT_EQ(options, 49u);
}

// ---------------------------------------------------------------- formatter texts

TEST(MySqlFormatter, ExpandsToMySQLText) {
  // Expected texts keep the argument's own leading space, so "a, b" yields " b" inside TO_DAYS(
  // b). Dateparts match in any case (Day, YEAR). Double-quoted names become backticks. DATEADD
  // quotes a numeric amount such as ' -1.5' and parenthesises an expression such as ( n + 1). {if
  // MYSQL} keeps the first branch, and {PROVIDER} becomes "MySQL".
  const struct {
    const char16_t* Neutral;
    const char16_t* MySQL;
  } cases[] = {
      {u"{fn DATEDIFF(day, a, b)}", u"TO_DAYS( b) -  TO_DAYS( a)"},
      {u"{fn DATEDIFF(Day, a, b)}", u"TO_DAYS( b) -  TO_DAYS( a)"},
      {u"{fn datediff(YEAR,a,b)}",
       u"FLOOR((PERIOD_DIFF(EXTRACT(YEAR_MONTH FROM b), EXTRACT(YEAR_MONTH FROM a)))/12)"},
      {u"{fn DATEDIFF(hour, a, b)}",
       u"(TO_DAYS( b) -  TO_DAYS( a))*24 + TRUNCATE((TIME_TO_SEC( b) - TIME_TO_SEC( a))/3600, 0)"},
      {u"{fn DATEDIFF(minute, a, b)}",
       u"(TO_DAYS( b) -  TO_DAYS( a))*1440 +  TRUNCATE((TIME_TO_SEC( b) - TIME_TO_SEC( a))/60, 0)"},
      {u"{fn DATEDIFF(millisecond, a, b)}",
       u"(TO_DAYS( b) -  TO_DAYS( a))*86400000 + (TIME_TO_SEC( b) - TIME_TO_SEC( a))*1000"},
      {u"SELECT \"my col\" FROM \"t\"", u"SELECT `my col` FROM `t`"},
      {u"{date '2020-01-02'}", u"CAST('2020-01-02' AS DATE)"},
      {u"{fn TOCHAR(12)}", u"CAST(12 AS CHAR)"},
      {u"{fn DATEADD(DAY, 2, d)}", u"( d + INTERVAL ' 2' DAY)"},
      {u"{fn DATEADD(DAY, -1.5, d)}", u"( d + INTERVAL ' -1.5' DAY)"},
      {u"{fn DATEADD(DAY, n + 1, d)}", u"( d + INTERVAL ( n + 1) DAY)"},
      {u"{if MYSQL}my{else}other{endif} {PROVIDER} {VARCHAR}", u"my MySQL VARCHAR"},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.Neutral), c.MySQL) << StringToUtf8(c.Neutral);

  // Both too few and too many arguments fail. A part with a leading space is reported with that
  // space and not matched, and an unknown part is reported lower-cased ("fortnight").
  const struct {
    const char16_t* Neutral;
    const char* Error;
  } errors[] = {
      {u"{fn DATEDIFF(day, a)}", "Wrong argument count for function: DATEDIFF"},
      {u"{fn DATEDIFF(day, a, b, c)}", "Wrong argument count for function: DATEDIFF"},
      {u"{fn DATEDIFF( day, a, b)}", "Unknown datepart:  day"},
      {u"{fn DATEDIFF(Fortnight, a, b)}", "Unknown datepart: fortnight"},
      {u"{fn NOSUCH(a)}", "Unknown function: NOSUCH"},
  };
  // Message makes an expansion that succeeds fail as "(no error)".
  for (const auto& e : errors) EXPECT_EQ(Message([&] { Expand(e.Neutral); }), e.Error) << StringToUtf8(e.Neutral);
}

TEST(MySqlFormatter, TellsNumericLiterals) {
  // Accepted literals may have surrounding spaces, one leading sign, and one dot with digits on
  // only one side.
  for (const char16_t* yes : {u"1", u" 2 ", u"-3", u"+4.5", u".5", u"6."}) EXPECT_TRUE(IsNumericLiteral(yes));
  // Rejected: empty text, a lone sign or dot, an expression, a quoted number, exponent notation, a
  // name, and a second dot.
  for (const char16_t* no : {u"", u"-", u".", u"1+1", u"'1'", u"1e3", u"n", u"1.2.3"}) EXPECT_FALSE(IsNumericLiteral(no));
}

// ---------------------------------------------------------------- on the server

class MySqlFormatterServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings come from the VL_MYSQL_* environment variables. std::stoi throws if VL_MYSQL_PORT
    // is not a number.
    VL_REQUIRE_TEST_SERVER();
    FConn.SetServer(S(Env("VL_MYSQL_HOST")));
    FConn.SetUsername(S(Env("VL_MYSQL_USER")));
    FConn.SetPassword(S(Env("VL_MYSQL_PASSWORD")));
    FConn.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
    FConn.SetProp(prDatabase, S(Env("VL_MYSQL_DATABASE")));
    FConn.SetProp(prUseUnicode, true);
    // Connects with an empty connection string, so only the settings made above apply.
    FConn.Connect(String());
  }

  // The first row of a statement's result, as texts ("NULL" for null).
  std::vector<std::string> Row(const String& sql) {
    // FRequestResultset keeps the result so SQLResult can be read. Only the first row is
    // converted, with "NULL" for null cells, and a statement with no result gives an empty vector.
    TMySQLCommand cmd;
    cmd.SetConnection(&FConn);
    cmd.SetSQL(sql);
    cmd.FRequestResultset = true;
    cmd.Execute();
    std::vector<std::string> cells;
    TMySQLAPI& api = FConn.MySQLAPI();
    if (PMYSQL_RES res = cmd.SQLResult()) {
      const std::uint32_t n = api.mysql_num_fields(res);
      if (PMYSQL_ROW row = api.mysql_fetch_row(res))
        for (std::uint32_t i = 0; i < n; ++i)
          cells.push_back(api._mysql_fetch_value_is_null(row, i) ? "NULL" : api._mysql_fetch_value_str(row, i));
      // Reads any remaining rows so the result is fully consumed before Close.
      while (api.mysql_fetch_row(res)) {
      }
    }
    cmd.Close();
    return cells;
  }

  // One connection, opened in SetUp and used by every Row call in the case.
  TMySQLConnection FConn;
};

// Each statement selects the expanded neutral call next to its native equivalent, so the server
// computes both and the two columns must match as text. For example, DATEADD(MONTH, -1,
// '2020-03-31') must give '2020-02-29': March 31 minus a month in the leap year 2020.
TEST_F(MySqlFormatterServer, EveryFunctionTemplateRunsAndGivesTheNativeResult) {
  // Each neutral call next to the native expression it must equal; together
  // they use every entry of MyFunctions.
  const struct {
    const char16_t* Neutral;
    const char16_t* Native;
  } cases[] = {
      {u"{fn USER}", u"USER()"},
      {u"{fn CHAR_LENGTH('abc')}", u"3"},
      {u"{fn LOCATE('b', 'abc')}", u"2"},
      {u"{fn SUBSTRING('abcdef', 2, 3)}", u"'bcd'"},
      {u"{fn CONCAT('ab', 'cd')}", u"'abcd'"},
      {u"{fn CHAR(65)}", u"'A'"},
      {u"{fn TRIM('  x  ')}", u"'x'"},
      {u"{fn TRUNCATE(1.987, 2)}", u"1.98"},
      {u"{fn CEILING(1.2)}", u"2"},
      {u"{fn CURRENT_DATE}", u"CURRENT_DATE"},
      {u"{fn YEAR('2020-03-04')}", u"2020"},
      {u"{fn MONTH('2020-03-04')}", u"3"},
      {u"{fn DAY('2020-03-04')}", u"4"},
      {u"{fn DATEADD(DAY, 2, '2020-01-30')}", u"'2020-02-01'"},
      {u"{fn DATEADD(MONTH, -1, '2020-03-31')}", u"'2020-02-29'"},
      {u"{fn DATEADD(DAY, 1+1, '2020-01-30')}", u"'2020-02-01'"},  // INTERVAL '1+1' DAY would add 1
      {u"{fn DATEADD(HOUR, {fn CHAR_LENGTH('abc')}, '2020-01-01 00:00:00')}", u"'2020-01-01 03:00:00'"},
      {u"{timestamp '2020-01-02 10:11:12'}", u"'2020-01-02 10:11:12'"},
      {u"{date '2020-01-02'}", u"'2020-01-02'"},
      {u"{time '10:11:12'}", u"'10:11:12'"},
      {u"{fn TODATE('2020-01-02 03:04:05')}", u"'2020-01-02 03:04:05'"},
      {u"{fn TONUMBER('1.5')}", u"1.5"},
      {u"{fn TOCHAR(12)}", u"'12'"},
  };
  for (const auto& c : cases) {
    const String expanded = Expand(String(u"SELECT ") + c.Neutral);
    const std::vector<std::string> row = Row(expanded + u", " + c.Native);
    // A template that yields a different number of columns stops the test before row[1] is read.
    ASSERT_EQ(row.size(), 2u) << StringToUtf8(expanded);
    EXPECT_EQ(row[0], row[1]) << StringToUtf8(expanded);
  }
  // The template the cast replaces is refused by the server.
  EXPECT_THROW(Row(u"SELECT CAST(12 AS VARCHAR)"), EMyError);
}

// parts and units are paired by index. For '2020-01-01 10:30:00' to '2020-01-02 09:00:00', hour
// computes 1*24 + TRUNCATE((32400-37800)/3600, 0) = 24 - 1 = 23, while TIMESTAMPDIFF gives 22. For
// 23:59:30 to 00:00:10, minute computes 1440 - 1439 = 1, while TIMESTAMPDIFF gives 0.
TEST_F(MySqlFormatterServer, DateDiffAgainstTimestampDiff) {
  // Pairs whose ends lie on whole units give what TIMESTAMPDIFF gives. The
  // computed texts count calendar months (year, month) and whole days plus
  // the truncated time-of-day difference (hour, minute), so across a partial
  // unit they differ from TIMESTAMPDIFF as listed.
  const char16_t* parts[] = {u"year", u"month", u"day", u"hour", u"minute", u"second", u"millisecond"};
  const char16_t* units[] = {u"YEAR", u"MONTH", u"DAY", u"HOUR", u"MINUTE", u"SECOND", u"MICROSECOND"};
  const struct {
    const char16_t* Start;
    const char16_t* End;
    // The computed result per part where it differs from TIMESTAMPDIFF.
    std::map<std::u16string, std::string> Differs;
  } pairs[] = {
      {u"'2020-01-01 00:00:00'", u"'2023-01-01 00:00:00'", {}},
      {u"'2023-01-01 00:00:00'", u"'2020-01-01 00:00:00'", {}},
      {u"'2020-02-28 00:00:00'", u"'2020-03-01 00:00:00'", {{u"month", "1"}}},
      {u"'2020-03-15 10:00:00'", u"'2020-03-17 12:30:45'", {}},
      {u"'2020-06-15 00:00:00'", u"'2021-06-14 00:00:00'", {{u"year", "1"}, {u"month", "12"}}},
      {u"'2020-01-31 00:00:00'", u"'2020-02-01 00:00:00'", {{u"month", "1"}}},
      {u"'2020-01-01 10:30:00'", u"'2020-01-02 09:00:00'", {{u"day", "1"}, {u"hour", "23"}}},
      {u"'2020-01-01 23:59:30'", u"'2020-01-02 00:00:10'", {{u"day", "1"}, {u"hour", "1"}, {u"minute", "1"}}},
  };
  for (const auto& pair : pairs)
    for (std::size_t i = 0; i < std::size(parts); ++i) {
      const String neutral = Format(u"SELECT {fn DATEDIFF(%s,%s,%s)}", {parts[i], pair.Start, pair.End});
      String native = Format(u"TIMESTAMPDIFF(%s, %s, %s)", {units[i], pair.Start, pair.End});
      // Index 6 is millisecond, which has no TIMESTAMPDIFF unit, so it is compared with
      // microseconds integer-divided by 1000.
      if (i == 6) native = u"(" + native + u" DIV 1000)";
      const std::vector<std::string> row = Row(Expand(neutral) + u", " + native);
      ASSERT_EQ(row.size(), 2u);
      const auto differs = pair.Differs.find(parts[i]);
      // Without a listed difference, the server's own TIMESTAMPDIFF text is the expected value.
      const std::string expected = differs == pair.Differs.end() ? row[1] : differs->second;
      EXPECT_EQ(row[0], expected) << StringToUtf8(neutral) << " native " << row[1];
    }
}

// Only the registry and the core contract: the provider by name, its
// connection class and options, its formatter for neutral SQL, the
// connection's own command class. (Connection strings, record sets, applying
// edits come with their units.)
TEST(MySQLEndToEnd, WorksThroughTheRegistryAlone) {
  VL_REQUIRE_TEST_SERVER();
  TRudProvider* provider = RudProviders().GetProvider(u"MySQL");
  ASSERT_NE(provider, nullptr);
  std::unique_ptr<TCRConnection> conn(provider->GetConnectionClass()());
  // Options are imported before the server settings, and both prefixed and bare lines are
  // accepted.
  provider->SetObjectProps(RudObject(*conn), {u"MySQL.Protocol=mpTCP", u"UseUnicode=True", u"ConnectionTimeout=5"});
  conn->SetServer(S(Env("VL_MYSQL_HOST")));
  conn->SetUsername(S(Env("VL_MYSQL_USER")));
  conn->SetPassword(S(Env("VL_MYSQL_PASSWORD")));
  conn->SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
  conn->SetProp(prDatabase, S(Env("VL_MYSQL_DATABASE")));
  conn->Connect(String());

  std::unique_ptr<TRudSqlFormatter> formatter = provider->GetSqlFormatterClass()();
  std::unique_ptr<TCRCommand> cmd(conn->GetCommandClass()());
  cmd->SetConnection(conn.get());
  provider->SetObjectProps(RudObject(*cmd), {u"CommandTimeout=30"});
  // Runs one neutral statement; the rows it touched.
  auto run = [&](String sql) {
    formatter->Expand(sql);
    cmd->SetSQL(sql);
    cmd->Execute();
    Variant rows;
    EXPECT_TRUE(cmd->GetProp(prRowsProcessed, rows));
    return rows.AsInteger();
  };
  run(u"DROP TABLE IF EXISTS \"vl e2e\"");
  run(u"CREATE TABLE \"vl e2e\" (s VARCHAR(10), d {DATETIME}, n INT)");
  // The second row's date is 2020-01-30 plus two days, which is 2020-02-01.
  EXPECT_EQ(run(u"INSERT INTO \"vl e2e\" VALUES ({fn CONCAT('a', 'b')}, {timestamp '2020-01-02 03:04:05'}, 1), "
                u"('c', {fn DATEADD(DAY, 1 + 1, {date '2020-01-30'})}, 2)"),
            2);
  // AND binds tighter than OR. Row 'ab' matches on s and its timestamp. Row 'c' matches because
  // TO_DAYS('2020-02-01') - TO_DAYS('2020-01-30') = 2, and the MYSQL branch adds AND 1 = 1. Both
  // rows get n + 10, giving 11 and 12.
  EXPECT_EQ(run(u"UPDATE \"vl e2e\" SET n = n + 10 WHERE s = 'ab' AND d = {fn TODATE('2020-01-02 03:04:05')} "
                u"OR {fn DATEDIFF(day, {date '2020-01-30'}, d)} = 2 {if MYSQL}AND 1 = 1{else}AND 1 = 0{endif}"),
            2);
  // An edit applied through the data-set service class the registry names,
  // with the data-set options imported into it.
  ASSERT_EQ(provider->GetDataSetServiceClass(), &typeid(TCustomMyDataSetService));
  EXPECT_EQ(provider->GetFieldTypeMapClass(), &typeid(TCustomMyFieldTypeMap));
  TCustomMyDataSetService service;
  // CheckRowVersion is changed from its default of False, so a True read-back proves the import
  // reached the service.
  provider->SetObjectProps(RudObject(okDataSetService, service), {u"CheckRowVersion=True"});
  Variant option;
  ASSERT_TRUE(service.GetProp(prCheckRowVersion, option));
  EXPECT_TRUE(option.AsBoolean());
  ASSERT_TRUE(service.GetProp(prAutoIncrementReadOnly, option));
  EXPECT_FALSE(option.AsBoolean());  // the provider's preset for data-set services
  auto* myConn = dynamic_cast<TMySQLConnection*>(conn.get());
  ASSERT_NE(myConn, nullptr);
  {
    // The data set is scoped so it is destroyed before the next statement runs. Row 1 of the ORDER
    // BY n result is the 'ab' row (n = 11), as the check below for n = 99 with s = 'ab' requires.
    TMyDataSet ds(*myConn, &service);
    ds.SetSQL(u"SELECT * FROM `vl e2e` ORDER BY n");
    ds.Open();
    ds.Edit(1, {{u"n", Variant(std::int32_t(99))}});
    ds.ApplyUpdates();  // no key: the row is matched on all its values
    EXPECT_FALSE(ds.UpdatesPending());
  }
  // One row is expected although n = n changes nothing, so the count taken here is of matched
  // rows.
  EXPECT_EQ(run(u"UPDATE \"vl e2e\" SET n = n WHERE n = 99 AND s = 'ab'"), 1);

  // A dump of the table and its restore, through the registry's dump
  // processor class and its option names.
  const std::type_info* dumpClass = provider->GetDumpProcessorClass();
  ASSERT_NE(dumpClass, nullptr);
  TDADump dump(dumpClass);
  dump.SetConnection(conn.get());
  // The table is named with backticks, because this text is not passed through the formatter.
  dump.Tables() = {u"`vl e2e`"};
  // Dump options are imported into the processor object, not into the dump component.
  provider->SetObjectProps(RudObject(okDumpProcessor, dump.Processor()), {u"BackupTables=True", u"UseExtSyntax=True"});
  dump.Backup();
  run(u"DROP TABLE \"vl e2e\"");
  dump.Restore();
  // Both restored rows must still match: 'ab' with n = 99 and 'c' with n = 12, both dated on or
  // after 2020-01-02.
  EXPECT_EQ(run(u"UPDATE \"vl e2e\" SET n = n + 1 WHERE s IN ('ab', 'c') AND d >= {date '2020-01-02'}"), 2);
  run(u"DROP TABLE \"vl e2e\"");
  conn->Disconnect();
}

// The connection component takes the builder the registry names: it
// connects from a connection string alone, over TCP and over the socket
// file, reads its settings back as text, and a text that fails leaves its
// settings as they were.
TEST(MySQLEndToEnd, AComponentConnectsFromAConnectionString) {
  VL_REQUIRE_TEST_SERVER();
  // The connection class and the builder's Create come from the registry.
  TDAProviderClasses classes{MySQL().GetConnectionClass(), nullptr, nullptr,
                             MySQL().GetConnectionStringClass().Create};
  // The password is quoted so that characters such as ';' in it do not split the text.
  const String login = S("User ID=" + Env("VL_MYSQL_USER") + ";Password=\"" + Env("VL_MYSQL_PASSWORD") +
                         "\";Database=" + Env("VL_MYSQL_DATABASE"));
  ::setenv("MYSQL_UNIX_PORT", Env("VL_MYSQL_SOCKET").c_str(), 1);
  // The TCP case names the host and port. The pipe case gives only localhost, with the socket path
  // taken from the MYSQL_UNIX_PORT value set above. The client's host-info text must contain the
  // expected " via ..." part.
  const std::tuple<String, std::string> cases[] = {
      {S("Server=" + Env("VL_MYSQL_HOST") + ";Port=" + Env("VL_MYSQL_PORT") + ";Protocol=mpTCP;") + login,
       " via TCP/IP"},
      {u"Host=localhost;Protocol=mpPipe;Login Prompt=False;" + login, " via pipes"},
  };
  for (const auto& [text, via] : cases) {
    // A new component for each case, so no setting carries over from the TCP connection to the
    // socket one.
    TCustomDAConnection c(classes);
    c.Connect(text);
    ASSERT_TRUE(c.Connected()) << StringToUtf8(text);
    auto* my = dynamic_cast<TMySQLConnection*>(c.IConnection());
    ASSERT_NE(my, nullptr);
    EXPECT_NE(StringToUtf8(my->MySQLAPI().mysql_get_host_info(my->MySQL())).find(via), std::string::npos);
    TCustomDADataSet ds(&c);
    ds.SetSQL(u"SELECT DATABASE() AS db, CURRENT_USER() AS u");
    ds.Open();
    EXPECT_EQ(ds.FieldByName(u"db").AsString(), S(Env("VL_MYSQL_DATABASE")));
    const String generated = c.ConnectionString();
    // rfind with position 0 returns 0 only when the generated text starts with the User ID pair.
    EXPECT_EQ(generated.rfind(u"User ID=" + S(Env("VL_MYSQL_USER")), 0), 0u) << StringToUtf8(generated);
    EXPECT_NE(generated.find(u"Database=" + S(Env("VL_MYSQL_DATABASE"))), String::npos);
  }

  // The component's own settings; an unknown key or a bad value changes
  // nothing; the constructor that takes a text.
  TCustomDAConnection c(classes, u"Data Source=db1;Pooling=True;Max Pool Size=5;Login Prompt=False");
  // Data Source sets Server, and Max Pool Size sets the pooling options.
  EXPECT_TRUE(c.Pooling);
  EXPECT_EQ(c.PoolingOptions.MaxPoolSize, 5);
  EXPECT_FALSE(c.LoginPrompt);
  EXPECT_EQ(c.Server, u"db1");
  const String before = c.ConnectionString();
  // The generated text has its own key order, not the input order.
  EXPECT_EQ(before, u"Data Source=db1;Login Prompt=False;Pooling=True;Max Pool Size=5");
  // Each bad text starts with a valid Server=db2 pair, yet the call throws.
  for (const char16_t* bad : {u"Server=db2;Bogus=1", u"Server=db2;Port=abc", u"Server=db2;Protocol=SSL"})
    EXPECT_THROW(c.SetConnectionString(bad), EConnectionStringError) << StringToUtf8(bad);
  // Neither the text nor Server changed, so a failing text applies none of its pairs, not even the
  // valid ones that came before the bad one.
  EXPECT_EQ(c.ConnectionString(), before);
  EXPECT_EQ(c.Server, u"db1");
}

}  // namespace
}  // namespace vl::test
