// SQL macros of the statement and data-set components: the literal writer
// that follows the connection, the change notification that re-arms the
// owner, and the final SQL text of statements and data sets.
#include <algorithm>
#include <cassert>

#include "components/DBAccess.h"

namespace vl {

// ---------------------------------------------------------------- TCustomDASQL

TCustomDAConnection* TCustomDASQL::Connection() const { return FDataSet ? FDataSet->Connection() : FConnection; }

void TCustomDASQL::ConnectMacros() {
  TCustomDAConnection* connection = Connection();
  if (!connection) {
    FMacros.SetParserClass(ParserClassOf<TSQLParser>);
    FMacros.SetLiteralWriter(nullptr);
    return;
  }
  FMacros.SetParserClass(connection->SQLParserClass());
  // Written when the final SQL is built, by the core connection of that
  // moment in its session's current mode.
  FMacros.SetLiteralWriter([this](TDataType dataType, const Variant& value) {
    TCustomDAConnection* current = Connection();
    return current ? LiteralWriterOf(current->SQLDialect())(dataType, value)
                   : StandardMacroLiteral(dataType, value);
  });
}

void TCustomDASQL::SetSQL(const String& value) {
  FSQL = value;
  ProcessSQLChanged(false);
}

void TCustomDASQL::ScanMacros() {
  if (FDataSet) FDataSet->ScanMacros();
  else FMacros.Scan(FSQL);
}

namespace {

// A text as it goes to the server: trailing characters below 33 removed,
// then macros expanded.
String FinalText(String sql, const TMacros& macros) {
  while (!sql.empty() && sql.back() < 33) sql.pop_back();
  if (macros.Count() > 0) macros.Expand(sql);
  return sql;
}

}  // namespace

String TCustomDASQL::GetFinalSQL() { return FinalText(FSQL, FMacros); }

void TCustomDASQL::ProcessSQLChanged(bool lockMacros) {
  // A data set's prepared statement was made from the old text.
  if (FDataSet) FDataSet->UnPrepare();
  else UnPrepare();
  if (!lockMacros) ScanMacros();
  FSQLModified = true;
}

void TCustomDASQL::MacroChanged(const TMacro* macro) {
  if (FDataSet) FDataSet->MacroChanged(macro);
  else ProcessSQLChanged(true);
}

// ---------------------------------------------------------------- TCustomDADataSet

void TCustomDADataSet::SetUpdateSQL(std::size_t kind, const String& value) {
  assert(kind < kStatementKindCount);
  FUpdateSQL[kind] = value;
  ScanMacros();
}

void TCustomDADataSet::ScanMacros() {
  // One text per line, so that the end of one cannot run into a macro name
  // at the start of the next.
  String text = FCommand->SQL();
  for (const String& update : FUpdateSQL)
    if (!update.empty()) text += u"\r\n" + update;
  FCommand->Macros().Scan(text);
}

void TCustomDADataSet::MacroChanged(const TMacro* macro) {
  if (Active() && macro) {
    const String reference = MacroChar + macro->Name();
    if (AnsiUpperCase(SQL()).find(AnsiUpperCase(reference)) == String::npos) return;
  }
  Rearm();
}

void TCustomDADataSet::Rearm() {
  Close();
  UnPrepare();
  FFieldDefsStale = true;
  FTableName.clear();
  FKeyFields.clear();
  FCommand->ProcessSQLChanged(true);
}

TSQLInfo& TCustomDADataSet::SQLInfo() {
  if (FConnection) return *FConnection->SQLDialect().GetSQLInfo();
  if (!FOwnSQLInfo) FOwnSQLInfo = std::make_unique<TSQLInfo>(ParserClassOf<TSQLParser>);
  return *FOwnSQLInfo;
}

namespace {

// The next ";"-separated name from `pos` on, trimmed; false at the end.
bool NextField(const String& list, std::size_t& pos, String& name) {
  if (pos >= list.size()) return false;
  const std::size_t end = std::min(list.find(u';', pos), list.size());
  name = Trim(StringView(list).substr(pos, end - pos));
  pos = end + 1;
  return true;
}

}  // namespace

String TCustomDADataSet::MasterDetailCondition() {
  TSQLInfo& info = SQLInfo();
  String condition;
  std::size_t masterPos = 0, detailPos = 0;
  String masterName, detailName;
  while (NextField(FMasterFields, masterPos, masterName) && NextField(FDetailFields, detailPos, detailName)) {
    const String detail = info.NormalizeName(detailName, FQuoteNames);
    const String master = info.NormalizeName(masterName, FQuoteNames && info.ParamQuoteAllowed());
    if (!condition.empty()) condition += u" AND ";
    if (FMasterFieldsNullable)
      condition += u" ( ( " + detail + u" = :" + master + u" ) OR " + u"( ( " + detail + u" IS NULL ) AND ( :" +
                   master + u" IS NULL ) ) )";
    else
      condition += detail + u" = :" + master;
  }
  return condition;
}

String TCustomDADataSet::GetFinalSQL() {
  String sql = FCommand->GetFinalSQL();
  const TSQLParserClass& parserClass = FCommand->Macros().ParserClass();
  if (!FFilterSQL.empty()) sql = _AddWhere(sql, FFilterSQL, parserClass);
  if (FMaster && !FLocalMasterDetail) {
    const String condition = MasterDetailCondition();
    if (!condition.empty()) sql = _AddWhere(sql, condition, parserClass);
  }
  return sql;
}

String TCustomDADataSet::GetFinalUpdateSQL(std::size_t kind) {
  assert(kind < kStatementKindCount);
  return FinalText(FUpdateSQL[kind], FCommand->Macros());
}

}  // namespace vl
