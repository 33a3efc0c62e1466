// Unit MySQLRudProvider: MySQL in the provider registry. TMySQLRudProvider
// names the MySQL classes, answers the feature questions and builds MySQL's
// option lists; TMyConnectDialogService tells a connect dialog which fields
// apply; TMySqlFormatter expands neutral SQL into MySQL's (back-quoted names,
// the MyFunctions templates, the MyMacros values, a computed DATEDIFF).
//
// The unit registers the provider at start-up from a namespace-scope object;
// its library keeps the unit linked (vl_keep_symbols on
// vl_link_MySQLRudProvider), so every program that links the library finds
// "MySQL" in the registry.
#pragma once

#include <cstdint>

#include "components/RudProvider.h"
#include "mysql/services/MyDumpProcessorRud.h"
#include "platform/EnumTypeInfo.h"

namespace vl {

inline constexpr char16_t SMySQLProviderName[] = u"MySQL";
inline constexpr char16_t SUnknownDatePart[] = u"Unknown datepart: %s";

// ---------------------------------------------------------------- enumerations

// What the loader does with a row whose key exists: _TMyDuplicateKeys, with
// the loader.

// The statement head a dump writes rows with: _TMyInsertType, with the dump
// processor.

// ---------------------------------------------------------------- formatter tables

// Function templates and predefined macros of MySQL's neutral SQL; they live
// as long as the program, so formatters cannot outlive them.
const TFormatterTable& MyFunctions();
const TFormatterTable& MyMacros();

// ---------------------------------------------------------------- classes

class TMySQLRudProvider : public TRudProvider {
 public:
  static String ClassProviderName() { return SMySQLProviderName; }

  void CreateConnectionOptions() override;
  void CreateSQLOptions() override;
  void CreateDataSetOptions() override;
  void CreateScriptOptions() override;
  void CreateLoaderOptions() override;
  void CreateDumpOptions() override;
  String GetProviderName() const override { return ClassProviderName(); }
  TConnectionStringBuilderClass GetConnectionStringClass() const override;
  bool IsDatabaseSupported() const override { return true; }
  bool IsPortSupported() const override { return true; }
  TRudClassRef GetConnectionParametersClass() const override;
  TRudClassRef GetConnectionPoolingManagerClass() const override;
  TCRConnectionClass GetConnectionClass() const override;
  TRudClassRef GetServerEnumeratorClass() const override;
  const TSQLParserClass& GetParserClass() const override;
  TRudClassRef GetDataSetServiceClass() const override;
  TCRConnectionParametersClass GetConnectionParametersFactory() const override;
  TCRConnectionPoolManagerClass GetConnectionPoolManagerFactory() const override;
  TSQLGeneratorClass GetSQLGeneratorClass() const override;
  TRudClassRef GetScriptProcessorClass() const override;
  TRudClassRef GetDumpProcessorClass() const override;
  TRudClassRef GetFieldTypeMapClass() const override;
  TConnectDialogServiceClass GetConnectDialogServiceClass() const override;
  TRudSqlFormatterClass GetSqlFormatterClass() const override;
  TRudClassRef GetConverterManagerClass() const override;
  void SetObjectProps(const TRudObject& obj, const std::vector<String>& options) const override;
};

// Invariant: FEmbedded is the last value set through prEmbedded (false at first).
class TMyConnectDialogService : public TConnectDialogService {
 public:
  bool SetProp(TPropId prop, const Variant& value) override;
  bool ServerEnabled() const override { return !FEmbedded; }
  bool DatabaseEnabled() const override { return !FEmbedded; }
  bool PortEnabled() const override { return !FEmbedded; }

 private:
  bool FEmbedded = false;
};

class TMySqlFormatter : public TRudSqlFormatter {
 public:
  TMySqlFormatter();
  char16_t LeftQuote() const override { return u'`'; }
  char16_t RightQuote() const override { return u'`'; }

 protected:
  String GetFunction(const String& name, const std::vector<String>& args) override;
  String ApplyFunctionTemplate(const String& name, const String& tmpl, const std::vector<String>& args) override;

 private:
  // {fn DATEDIFF(part, start, end)} from the raw argument texts.
  static String GetDateDiff(const std::vector<String>& args);
};

// Whether an argument text (blanks around allowed) is a plain decimal number.
bool IsNumericLiteral(StringView text);

}  // namespace vl
