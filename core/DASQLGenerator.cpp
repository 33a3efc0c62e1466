// Unit DASQLGenerator: the provider-neutral statements of an edited record
// (INSERT, UPDATE, DELETE, lock, refresh), of a table, of a record count and
// of smart fetch, written into the six builders.
#include "core/DASQLGenerator.h"

#include <cassert>

#include "core/MemBlob.h"

namespace vl {

namespace {

constexpr char16_t kCRLF[] = u"\r\n";
constexpr char16_t kListSep[] = u", ";
constexpr char16_t kAnd[] = u" AND ";
// kIndent is CR, LF and two spaces, four characters in all; GenerateRefreshSQL relies on that
// length when it cuts the footer out of the full-refresh text.
constexpr char16_t kIndent[] = u"\r\n  ";

// Adds the separator only when the builder already holds text, so the first item of a list gets
// none: appending "A" and then "B" with ", " gives "A, B".
void AppendSep(String& sb, const char16_t* sep) {
  if (!sb.empty()) sb += sep;
}

}  // namespace

// Always throws, so the code after a RaiseError call in the generators runs only when the error
// was not raised.
void TDAGeneratorService::RaiseError(const String& message) { throw Exception(message); }

// Keeps the record set and its command for every later statement; each builder reserves 100
// characters up front.
TDASQLGenerator::TDASQLGenerator(TDAGeneratorService& service, TCRRecordSet& recordSet)
    : FService(service), FIRecordSet(&recordSet), FICommand(recordSet.GetCommand()) {
  for (String& sb : FBuilders) sb.reserve(100);
  assert(FICommand != nullptr);
}

// ---------------------------------------------------------------- builders

void TDASQLGenerator::Clear() {
  // Resets every builder, the parameter entries, the refresh alias list and both record buffer
  // pointers, so buffers must be set again after each call.
  for (String& sb : FBuilders) sb.clear();
  FParamsInfo.clear();
  FRefreshSQLFields.clear();
  FOldRecBuf = nullptr;
  FNewRecBuf = nullptr;
}

// Joins the builders in the order they sit in FBuilders, so that order fixes where header, field
// lists, condition and footer land in the statement; the size is summed first so the result is
// allocated once.
String TDASQLGenerator::Concat() const {
  std::size_t size = 0;
  for (const String& sb : FBuilders) size += sb.size();
  String out;
  out.reserve(size);
  for (const String& sb : FBuilders) out += sb;
  return out;
}

// A parameter's place in the joined text is the total length of the builders before its own; for
// example, builders of 20 and 10 characters ahead of it give an offset of 30.
std::int32_t TDASQLGenerator::GetParamOffset(const TGenParamInfo& info) const {
  std::int32_t offset = 0;
  for (std::size_t i = 0; i < info.Builder; ++i) offset += std::int32_t(FBuilders[i].size());
  return offset;
}

// ---------------------------------------------------------------- names

String TDASQLGenerator::QuoteName(const String& name) const {
  // Quotes when quoting is switched on for every name or when the dialect reports that this
  // particular name needs quotes.
  return QuoteNames() || SQLInfo().QuotesNeeded(name) ? SQLInfo().QuoteIdentifier(name) : name;
}

String TDASQLGenerator::TableNameNormalized() const {
  return SQLInfo().NormalizeName(FTableInfo->GetTableNameFull(), QuoteNames());
}

// A prefix is needed for refresh statements under full refresh, and for every statement when the
// record set spans more than one table.
bool TDASQLGenerator::NeedTablePrefix(_TStatementType statementType) const {
  const bool refresh = statementType == _stRefresh || statementType == _stRefreshQuick;
  return (refresh && IsFullRefresh()) || FIRecordSet->TablesInfo().Count() > 1;
}

// The field's own table wins over the updating table; the prefix is that table's alias, or its
// name when there is no alias, normalized by the dialect.
String TDASQLGenerator::FieldName(TCRFieldDesc* field, bool withTable) const {
  const String& column = field->ActualNameQuoted(SQLInfo(), QuoteNames());
  TCRTableInfo* table = field->FTableInfo != nullptr ? field->FTableInfo : FTableInfo;
  if (!withTable || table == nullptr) return column;
  const String& prefix = table->FTableAlias.empty() ? table->FTableName : table->FTableAlias;
  return SQLInfo().NormalizeName(prefix, QuoteNames()) + u"." + column;
}

String TDASQLGenerator::FieldName(TCRFieldDesc* field, _TStatementType statementType) const {
  return FieldName(field, NeedTablePrefix(statementType));
}

// ---------------------------------------------------------------- values

bool TDASQLGenerator::UsesOldValue(_TStatementType statementType) const {
  // Every statement except the two refresh kinds binds old values; a refresh binds old values only
  // under cached updates outside cache processing, and new values otherwise.
  if (statementType != _stRefresh && statementType != _stRefreshQuick) return true;
  return FService.CachedUpdates() && !FService.InCacheProcessing();
}

// A missing buffer counts as null, which turns the field's condition into IS NULL.
bool TDASQLGenerator::FieldIsNull(TCRFieldDesc* field, bool old) {
  std::uint8_t* rec = old ? FOldRecBuf : FNewRecBuf;
  return rec == nullptr || FIRecordSet->GetNull(field, rec);
}

bool TDASQLGenerator::FieldModified(TCRFieldDesc* field) {
  // A blob counts as modified when it can roll back, when the service reports it, or, during cache
  // processing, when old and new buffers hold different blob objects; other fields are compared by
  // value.
  if (field->IsBlob()) {
    auto* blob = FIRecordSet->GetBlob(field, FNewRecBuf);
    if ((blob != nullptr && blob->CanRollback()) || FService.IsBlobModified(field)) return true;
    if (FService.InCacheProcessing() && blob != FIRecordSet->GetBlob(field, FOldRecBuf)) return true;
  }
  return FIRecordSet->CompareFields(FOldRecBuf, FNewRecBuf, false, 0, field) != 0;
}

TCRFieldDesc* TDASQLGenerator::IdentityField() const {
  // Returns the first visible auto-increment field in field order, or null when there is none.
  for (TFieldDesc* f : FIRecordSet->Fields())
    if (f->FIsAutoIncrement && !f->FHidden) return static_cast<TCRFieldDesc*>(f);
  return nullptr;
}

// ---------------------------------------------------------------- parameters

void TDASQLGenerator::AddParam(TSQLBuilder sb, TCRFieldDesc* field, _TStatementType statementType, bool old,
                               std::int32_t index) {
  // Builds the name from the field name: spaces become underscores when the dialect cannot quote
  // parameters, then "Old_" and "P_<index>_" are prefixed; field "Order Date", old, index 2 gives
  // "P_2_Old_Order_Date". The quoting test looks at the field name, not the built one.
  const TSQLInfo& info = SQLInfo();
  String name = field->FName;
  if (!info.ParamQuoteAllowed() && !FSubstituteParamName)
    for (char16_t& ch : name)
      if (ch == u' ') ch = u'_';
  if (old) name = u"Old_" + name;
  if (index >= 0) name = u"P_" + IntToStr(index) + u"_" + name;
  if (info.ParamQuoteAllowed() && (QuoteNames() || info.QuotesNeeded(field->FName))) name = info.QuoteIdentifier(name);
  String& text = SB(sb);
  // A ":name" written twice is one parameter; every "?" needs its own entry.
  if (!FSubstituteParamName) {
    // A match needs both the same field and the same name; when a DELETE reuses an entry, the
    // entry's type becomes delete.
    for (TGenParamInfo& p : FParamsInfo) {
      if (p.FieldDesc != field || p.ParamName != name) continue;
      if (statementType == _stDelete) p.ParamType = _stDelete;
      text += u":" + name;
      return;
    }
  }
  TGenParamInfo p;
  p.FieldDesc = field;
  p.Old = old;
  p.ParamName = name;
  p.ParamType = statementType;
  p.Builder = sb;
  // Positions are measured inside this builder only; GenerateSQL later shifts them by the builders
  // ahead of it.
  p.StartPosition = std::int32_t(text.size());
  text += FSubstituteParamName ? String(u"?") : u":" + name;
  p.EndPosition = std::int32_t(text.size());
  FParamsInfo.push_back(std::move(p));
}

// ---------------------------------------------------------------- conditions

void TDASQLGenerator::AddFieldToCondition(TCRFieldDesc* field, _TStatementType statementType, std::int32_t index) {
  // Conditions are joined by " AND "; outside design mode a null value gives IS NULL with no
  // parameter, while design mode always binds a parameter.
  const bool old = UsesOldValue(statementType);
  String& cond = SB(sbCond);
  AppendSep(cond, kAnd);
  cond += FieldName(field, statementType);
  if (!FDesignMode && FieldIsNull(field, old)) {
    cond += u" IS NULL";
    return;
  }
  cond += u" = ";
  AddParam(sbCond, field, statementType, old, index);
}

void TDASQLGenerator::GenerateConditions(_TStatementType statementType, const std::vector<TCRFieldDesc*>& keyFields,
                                         const std::vector<TCRFieldDesc*>& dataFields, std::int32_t index) {
  // Key fields come first, then the identity field, and only then every visible data field; an
  // empty condition afterwards, as when all data fields are hidden, raises the error.
  if (!keyFields.empty()) {
    for (TCRFieldDesc* f : keyFields) AddFieldToCondition(f, statementType, index);
  } else if (TCRFieldDesc* identity = IdentityField()) {
    AddFieldToCondition(identity, statementType, index);
  } else {
    if (dataFields.empty()) RaiseError(SKeyFieldsNotFound);
    for (TCRFieldDesc* f : dataFields)
      if (!f->FHidden) AddFieldToCondition(f, statementType, index);
  }
  if (SB(sbCond).empty()) RaiseError(SKeyFieldsNotFound);
}

// ---------------------------------------------------------------- dispatch

void TDASQLGenerator::GetKeyAndDataFields(std::vector<TCRFieldDesc*>& keyFields,
                                          std::vector<TCRFieldDesc*>& dataFields, bool forRefresh) {
  // Data fields skip hidden, unnamed and calculated fields; unless "all" holds, read-only fields
  // and fields of other tables are skipped too.
  keyFields = FIRecordSet->GetKeyFieldDescs();
  dataFields.clear();
  // "all" is true only for a full refresh over several tables, where every column of the query is
  // read back.
  const bool all = forRefresh && IsFullRefresh() && FIRecordSet->TablesInfo().Count() > 1;
  for (TFieldDesc* f : FIRecordSet->Fields()) {
    auto* field = static_cast<TCRFieldDesc*>(f);
    if (field->FHidden || field->FActualName.empty() || field->IsCalculated()) continue;
    if (!all && (field->FReadOnly || (field->FTableInfo != nullptr && field->FTableInfo != FTableInfo))) continue;
    dataFields.push_back(field);
  }
}

String TDASQLGenerator::GenerateSQL(TDAParamsInfo* paramsInfo, _TStatementType statementType,
                                    bool modifiedFieldsOnly, std::int32_t index) {
  const std::int32_t idx = FIRecordSet->UpdatingTableIdx();
  // Without an updating table the result is an empty string, returned before any builder is
  // filled.
  if (idx < 0) return String();
  FTableInfo = FIRecordSet->TablesInfo()[idx];
  std::vector<TCRFieldDesc*> keyFields, dataFields;
  // Only _stRefresh counts as a refresh here; _stRefreshQuick gets the updating table's field
  // list.
  GetKeyAndDataFields(keyFields, dataFields, statementType == _stRefresh);
  GenerateSQLforUpdTable(statementType, keyFields, dataFields, modifiedFieldsOnly, index);
  String sql = Concat();
  if (paramsInfo != nullptr) {
    paramsInfo->clear();
    // An empty statement, such as an UPDATE with nothing changed, reports no parameters.
    if (!sql.empty())
      for (const TGenParamInfo& p : FParamsInfo) {
        TDAParamInfo info;
        info.FieldDesc = p.FieldDesc;
        info.Old = p.Old;
        info.ParamName = p.ParamName;
        info.ParamType = pdInput;
        const std::int32_t offset = GetParamOffset(p);
        // The start moves one past the builder position while the end does not: an offset of 30
        // with positions 5 and 12 gives 36 and 42.
        info.StartPosition = offset + p.StartPosition + 1;
        info.EndPosition = offset + p.EndPosition;
        paramsInfo->push_back(std::move(info));
      }
  }
  return sql;
}

void TDASQLGenerator::GenerateSQLforUpdTable(_TStatementType statementType,
                                             const std::vector<TCRFieldDesc*>& keyFields,
                                             const std::vector<TCRFieldDesc*>& dataFields, bool modifiedFieldsOnly,
                                             std::int32_t index) {
  // The table name is checked before Clear, so a missing name leaves the builders as they were.
  if (FTableInfo->FTableName.empty()) RaiseError(STableInfoNameRequired);
  // Clear nulls the buffer pointers, so the buffers are taken from the service only after it.
  Clear();
  FOldRecBuf = FService.OldRecBuf();
  FNewRecBuf = FService.NewRecBuf();
  switch (statementType) {
    case _stInsert: GenerateInsertSQL(dataFields, modifiedFieldsOnly, index); break;
    case _stUpdate: GenerateUpdateSQL(keyFields, dataFields, modifiedFieldsOnly, index); break;
    case _stDelete: GenerateDeleteSQL(keyFields, dataFields, index); break;
    case _stLock: GenerateLockSQL(keyFields, dataFields, index); break;
    case _stRefresh: GenerateRefreshSQL(keyFields, dataFields); break;
    case _stRefreshQuick: GenerateRefreshQuickSQL(keyFields, dataFields); break;
    case _stRefreshCheckDeleted: GenerateRefreshCheckDeletedSQL(keyFields); break;
    // A record count is a whole statement and goes entirely into the header builder.
    case _stRecCount: SB(sbHeader) = GenerateRecCountSQL(false); break;
    default: RaiseError(SBadStatementType);
  }
}

// ---------------------------------------------------------------- statements

void TDASQLGenerator::GenerateInsertSQL(const std::vector<TCRFieldDesc*>& dataFields, bool modifiedFieldsOnly,
                                        std::int32_t index) {
  for (TCRFieldDesc* f : dataFields) {
    // With modifiedFieldsOnly, a field that is null and was never changed is left out of both the
    // column list and the value list.
    if (modifiedFieldsOnly && FieldIsNull(f, false) && !FIRecordSet->GetChanged(f, FNewRecBuf)) continue;
    AppendSep(SB(sbFld), kListSep);
    SB(sbFld) += FieldName(f, false);
    AppendSep(SB(sbFldParam), kListSep);
    AddParam(sbFldParam, f, _stInsert, false, index);
  }
  // No columns leaves every builder empty, so Concat returns an empty statement.
  if (SB(sbFld).empty()) return;  // nothing to insert
  SB(sbHeader) = u"INSERT INTO " + TableNameNormalized() + kCRLF + u"  (";
  SB(sbMiddle) = String(u")") + kCRLF + u"VALUES" + kCRLF + u"  (";
  SB(sbFooter) = u")";
}

void TDASQLGenerator::GenerateUpdateSQL(const std::vector<TCRFieldDesc*>& keyFields,
                                        const std::vector<TCRFieldDesc*>& dataFields, bool modifiedFieldsOnly,
                                        std::int32_t index) {
  for (TCRFieldDesc* f : dataFields) {
    if (modifiedFieldsOnly && !FieldModified(f)) continue;
    AppendSep(SB(sbFld), kListSep);
    SB(sbFld) += FieldName(f, false) + u" = ";
    AddParam(sbFld, f, _stUpdate, false, index);
  }
  // No changed field means no UPDATE at all: the builders are emptied and the statement comes out
  // empty.
  if (SB(sbFld).empty()) {
    Clear();
    return;
  }
  GenerateConditions(_stUpdate, keyFields, dataFields, index);
  SB(sbHeader) = u"UPDATE " + TableNameNormalized() + kCRLF + u"SET" + kIndent;
  SB(sbMiddle) = String(kCRLF) + u"WHERE" + kIndent;
}

void TDASQLGenerator::GenerateDeleteSQL(const std::vector<TCRFieldDesc*>& keyFields,
                                        const std::vector<TCRFieldDesc*>& dataFields, std::int32_t index) {
  GenerateConditions(_stDelete, keyFields, dataFields, index);
  SB(sbHeader) = u"DELETE FROM " + TableNameNormalized() + kCRLF + u"WHERE" + kIndent;
}

void TDASQLGenerator::GenerateLockSQL(const std::vector<TCRFieldDesc*>& keyFields,
                                      const std::vector<TCRFieldDesc*>& dataFields, std::int32_t index) {
  GenerateConditions(_stLock, keyFields, dataFields, index);
  SB(sbHeader) = u"SELECT * FROM " + TableNameNormalized() + kCRLF + u"WHERE" + kIndent;
  SB(sbFooter) = String(kCRLF) + u"FOR UPDATE";
}

void TDASQLGenerator::GenerateRefreshSQL(const std::vector<TCRFieldDesc*>& keyFields,
                                         const std::vector<TCRFieldDesc*>& dataFields) {
  GenerateConditions(_stRefresh, keyFields, dataFields, -1);
  // Full refresh reruns the user's query narrowed to this record instead of a SELECT built from
  // the table.
  if (IsFullRefresh()) {
    // The query itself, narrowed to the record.
    const String cond = SB(sbCond);
    // The parameter entries are moved aside because Clear empties them; their positions stay valid
    // because the condition text is put back unchanged into sbCond.
    std::vector<TGenParamInfo> params = std::move(FParamsInfo);
    Clear();
    FParamsInfo = std::move(params);
    if (cond.empty()) {
      FParamsInfo.clear();
      SB(sbHeader) = FService.FinalSQL();
      return;
    }
    // The condition's parameters keep their places: the text around it
    // goes into the header and the footer.
    const String sql = SQLAddWhere(FService.BaseSQL(), kIndent + cond);
    // The condition is located in the combined text, so everything before it plus kIndent becomes
    // the header and everything after it the footer; 4 skips kIndent's length.
    const std::size_t at = sql.find(kIndent + cond);
    assert(at != String::npos);
    SB(sbHeader) = sql.substr(0, at) + kIndent;
    SB(sbCond) = cond;
    SB(sbFooter) = sql.substr(at + 4 + cond.size());
    return;
  }
  // FRefreshFields, when set, replaces the data fields as the columns read back.
  const std::vector<TCRFieldDesc*>& fields = FRefreshFields.empty() ? dataFields : FRefreshFields;
  String& list = SB(sbFld);
  const TFieldDescs& all = FIRecordSet->Fields();
  for (TCRFieldDesc* f : fields) {
    // Each column is aliased "_" plus its index in the record set's fields, so the third field
    // reads back as "_2"; a field not found gets the field count as index.
    std::int32_t fieldIndex = 0;
    while (std::size_t(fieldIndex) < all.Count() && all[std::size_t(fieldIndex)] != f) ++fieldIndex;
    const String alias = u"_" + IntToStr(fieldIndex);
    AppendSep(list, kListSep);
    list += FieldName(f, false) + u" AS " + alias;
    // Aliases of fields with a default expression are collected, each preceded by ";".
    if (!f->FDefaultExpr.empty()) FRefreshSQLFields += u";" + alias;
  }
  SB(sbHeader) = u"SELECT ";
  const String& alias = FTableInfo->FTableAlias;
  // The alias is written after the table only when it differs from the table name.
  const bool aliased = !alias.empty() && alias != FTableInfo->FTableName;
  SB(sbMiddle) = u" FROM " + TableNameNormalized() + (aliased ? u" " + SQLInfo().NormalizeName(alias, QuoteNames()) : String()) +
                 kCRLF + u"WHERE" + kIndent;
}

void TDASQLGenerator::GenerateRefreshQuickSQL(const std::vector<TCRFieldDesc*>& keyFields,
                                              const std::vector<TCRFieldDesc*>& dataFields) {
  // The condition text, with its parameter marks, is added to the final SQL in the header, and no
  // parameter entries are kept.
  GenerateConditions(_stRefreshQuick, keyFields, dataFields, -1);
  const String cond = SB(sbCond);
  FParamsInfo.clear();
  SB(sbCond).clear();
  SB(sbHeader) = SQLAddWhere(FService.FinalSQL(), cond);
}

void TDASQLGenerator::GenerateRefreshCheckDeletedSQL(const std::vector<TCRFieldDesc*>& keyFields) {
  // Lists the key columns, with table prefix, of every record the final query still returns,
  // ordered by those keys; a key whose name differs from its column is aliased back to the field
  // name.
  if (keyFields.empty()) RaiseError(SKeyFieldsNotFound);
  String list, order;
  for (TCRFieldDesc* f : keyFields) {
    const String column = FieldName(f, true);
    AppendSep(list, kListSep);
    AppendSep(order, kListSep);
    list += column;
    order += column;
    if (f->FName != f->FActualName) list += u" AS " + SQLInfo().QuoteIdentifier(f->FName);
  }
  const String finalSQL = FService.FinalSQL();
  const String where = SQLGetWhere(finalSQL);
  SB(sbHeader) = u"SELECT " + list + u" FROM " + SQLGetFrom(finalSQL) + (where.empty() ? String() : u" WHERE " + where) +
                 u" ORDER BY " + order;
}

// ---------------------------------------------------------------- whole-query statements

String TDASQLGenerator::GenerateTableSQL(const String& tableName, const String& orderFields) {
  String sql = u"SELECT * FROM " + SQLInfo().NormalizeName(tableName, QuoteNames()) + kCRLF;
  if (!Trim(orderFields).empty()) sql += u"ORDER BY " + orderFields + kCRLF;
  return sql;
}

String TDASQLGenerator::GenerateRecCountSQL(bool useBaseSQL) {
  const String sql = useBaseSQL ? FService.BaseSQL() : FService.FinalSQL();
  if (Trim(sql).empty()) RaiseError(SNoSQLStatementProvided);
  // Wraps the whole statement as a derived table, so its own WHERE, joins and grouping still
  // decide the count.
  return u"SELECT COUNT(*) FROM (" + sql + u")";
}

String TDASQLGenerator::GenerateEmptyTableSQL(const String& tableName) {
  return u"DELETE FROM " + SQLInfo().NormalizeName(tableName, QuoteNames());
}

// The added 1=0 condition matches no row, so executing it yields only the field descriptions.
String TDASQLGenerator::GenerateSmartFetchMetaInfoSQL() { return SQLAddWhere(FService.BaseSQL(), u"1=0"); }

// Keeps the base query's FROM, WHERE and ORDER BY, so the key-only rows come back in the order the
// full query would give.
String TDASQLGenerator::GenerateSmartFetchKeyOnlySQL(const std::vector<TCRFieldDesc*>& keyFields) {
  if (keyFields.empty()) throw ESmartFetchError(String(SKeyFieldsNotFound));
  String list;
  for (TCRFieldDesc* f : keyFields) {
    AppendSep(list, kListSep);
    list += FieldName(f, FIRecordSet->TablesInfo().Count() > 1);
  }
  const String base = FService.BaseSQL();
  const String where = SQLGetWhere(base);
  const String order = _GetOrderBy(base, ParserClass());
  return u"SELECT " + list + u" FROM " + SQLGetFrom(base) + (where.empty() ? String() : u" WHERE " + where) +
         (order.empty() ? String() : u" ORDER BY " + order);
}

String TDASQLGenerator::PrepareSmartFetchDataByKeySQL(const String& sql, TSmartFetchInfo& info) {
  if (info.KeyFields.empty()) throw ESmartFetchError(String(SKeyFieldsNotFound));
  // Strips ORDER BY from the text; the key condition is added to it later for each window.
  return SQLSetOrderBy(sql, String());
}

// The prepared text with "(k1 = v1 AND k2 = v2) OR …" for the records of
// the window; the values are the dialect's literals.
String TDASQLGenerator::GenerateSmartFetchDataByKeySQL(const TSmartFetchInfo& info, TDAParamsInfo& /*paramsInfo*/,
                                                       PItemHeader firstItem, std::int32_t count) {
  // Keys ID and CODE over records (1, "a") and (2, null) give (ID = 1 AND CODE = <literal of "a">)
  // OR (ID = 2 AND CODE IS NULL); the loop stops early when the list ends before count records.
  String cond;
  PItemHeader item = firstItem;
  for (std::int32_t i = 0; i < count && item != nullptr; ++i, item = item->Next) {
    std::uint8_t* rec = FIRecordSet->BlockManager().GetRecordPtr(item);
    String one;
    for (TCRFieldDesc* k : info.KeyFields) {
      AppendSep(one, kAnd);
      Variant v;
      FIRecordSet->GetFieldAsVariant(k, rec, v);
      one += FieldName(k, FIRecordSet->TablesInfo().Count() > 1);
      one += v.IsClear() ? String(u" IS NULL") : u" = " + KeyLiteral(k, v);
    }
    cond += (cond.empty() ? u"(" : u" OR (") + one + u")";
  }
  return SQLAddWhere(info.DataByKeySQL, cond);
}

String TDASQLGenerator::KeyLiteral(TCRFieldDesc* /*field*/, const Variant& value) const {
  // String values go through the dialect's string-constant form; every other type is written as
  // its text.
  if (value.Type() == VarType::vtString) return SQLInfo().ToStringConst(value.AsString());
  return value.AsString();
}

// ---------------------------------------------------------------- clause functions

String TDASQLGenerator::SQLGetFrom(const String& sql) const { return _GetFrom(sql, ParserClass()); }
String TDASQLGenerator::SQLGetWhere(const String& sql) const { return _GetWhere(sql, ParserClass()); }
String TDASQLGenerator::SQLAddWhere(const String& sql, const String& condition) const {
  // Each clause helper passes the generator's parser class, so the clauses are found by the
  // dialect's own parser.
  return _AddWhere(sql, condition, ParserClass());
}
String TDASQLGenerator::SQLSetOrderBy(const String& sql, const String& fields) const {
  return _SetOrderBy(sql, fields, ParserClass());
}

}  // namespace vl
