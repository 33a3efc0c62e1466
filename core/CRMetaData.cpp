// Unit CRAccess, services over a connection: metadata record sets (the kinds,
// their columns and restrictions), the bulk loader and its row-by-row form,
// and the property channel of the event alerter.
#include <algorithm>
#include <cassert>
#include <climits>
#include <memory>

#include "core/CRAccess.h"

namespace vl {

namespace {

struct TMetaColumn {
  const char16_t* Name;
  TDataType Type;
  std::uint16_t Length;
};

// Width of the catalogue, schema and object name columns. Kind and type columns use the narrower
// kKindLength.
constexpr std::uint16_t kNameLength = 100;
constexpr std::uint16_t kKindLength = 50;

// VL_S, VL_K and VL_I build name, kind and integer columns. u##n pastes the u prefix onto the
// literal, so every name is a char16_t string.
#define VL_S(n) TMetaColumn{u##n, dtString, kNameLength}
#define VL_K(n) TMetaColumn{u##n, dtString, kKindLength}
#define VL_I(n) TMetaColumn{u##n, dtInt32, 0}

// A metadata kind: its result columns in result order, and the restriction names that the
// "Restrictions" kind reports for it. The list is empty for MetaDataKinds and Restrictions, which
// take none.
struct TMetaKind {
  const char16_t* Name;
  std::vector<TMetaColumn> Columns;
  std::vector<const char16_t*> Restrictions;
};

// A function-local static, built once on first use. Its order fixes the order of the MetaDataKinds
// rows and of the Restrictions rows.
const std::vector<TMetaKind>& MetaKinds() {
  static const std::vector<TMetaKind> kinds = {
      {u"MetaDataKinds", {VL_K("METADATA_NAME")}, {}},
      {u"Restrictions", {VL_K("METADATA_NAME"), VL_K("RESTRICTION_NAME")}, {}},
      {u"Tables",
       {VL_S("TABLE_CATALOG"), VL_S("TABLE_SCHEMA"), VL_S("TABLE_NAME"), VL_K("TABLE_TYPE")},
       {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"TABLE_TYPE"}},
      {u"Columns",
       {VL_S("TABLE_CATALOG"), VL_S("TABLE_SCHEMA"), VL_S("TABLE_NAME"), VL_S("COLUMN_NAME"), VL_I("POSITION"),
        VL_K("DATA_TYPE"), VL_I("DATA_LENGTH"), VL_I("DATA_PRECISION"), VL_I("DATA_SCALE"), VL_I("NULLABLE"),
        TMetaColumn{u"DEFAULT_VALUE", dtMemo, 0}},
       {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"COLUMN_NAME"}},
      {u"Procedures",
       {VL_S("PROCEDURE_CATALOG"), VL_S("PROCEDURE_SCHEMA"), VL_S("PROCEDURE_NAME"), VL_K("PROCEDURE_TYPE")},
       {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PROCEDURE_TYPE"}},
      {u"ProcedureParameters",
       {VL_S("PROCEDURE_CATALOG"), VL_S("PROCEDURE_SCHEMA"), VL_S("PROCEDURE_NAME"), VL_S("PARAMETER_NAME"),
        VL_I("POSITION"), TMetaColumn{u"DIRECTION", dtString, 10}, VL_K("DATA_TYPE"), VL_I("DATA_LENGTH"),
        VL_I("DATA_PRECISION"), VL_I("DATA_SCALE")},
       {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PARAMETER_NAME"}},
      {u"Indexes",
       {VL_S("TABLE_CATALOG"), VL_S("TABLE_SCHEMA"), VL_S("TABLE_NAME"), VL_S("INDEX_CATALOG"),
        VL_S("INDEX_SCHEMA"), VL_S("INDEX_NAME"), VL_I("UNIQUE")},
       {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"INDEX_NAME"}},
      {u"IndexColumns",
       {VL_S("TABLE_CATALOG"), VL_S("TABLE_SCHEMA"), VL_S("TABLE_NAME"), VL_S("INDEX_CATALOG"),
        VL_S("INDEX_SCHEMA"), VL_S("INDEX_NAME"), VL_S("COLUMN_NAME"), VL_I("COLUMN_POSITION"),
        TMetaColumn{u"SORT_ORDER", dtString, 4}},
       {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"INDEX_NAME"}},
      {u"Constraints",
       {VL_S("TABLE_CATALOG"), VL_S("TABLE_SCHEMA"), VL_S("TABLE_NAME"), VL_S("CONSTRAINT_NAME"),
        VL_S("CONSTRAINT_TYPE"), VL_S("INDEX_CATALOG"), VL_S("INDEX_SCHEMA"), VL_S("INDEX_NAME")},
       {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"CONSTRAINT_NAME", u"CONSTRAINT_TYPE"}},
      {u"ConstraintColumns",
       {VL_S("TABLE_CATALOG"), VL_S("TABLE_SCHEMA"), VL_S("TABLE_NAME"), VL_S("CONSTRAINT_NAME"),
        VL_S("COLUMN_NAME"), VL_I("COLUMN_POSITION")},
       {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"CONSTRAINT_NAME", u"COLUMN_NAME"}},
      {u"Databases", {VL_S("DATABASE_NAME")}, {u"DATABASE_NAME"}},
  };
  return kinds;
}

#undef VL_S
#undef VL_K
#undef VL_I

// The kinds the base knows of but no base reader fills.
constexpr const char16_t* kProviderOnlyKinds[] = {u"datatypes", u"users", u"roles", u"userdefinedtypes",
                                                  u"packages"};

// Case-insensitive linear search. It returns a pointer into the static vector, which stays valid
// for the program's life, or nullptr when no kind matches.
const TMetaKind* FindKind(StringView name) {
  for (const TMetaKind& k : MetaKinds())
    if (SameText(k.Name, name)) return &k;
  return nullptr;
}

// An in-memory table with the columns of one metadata kind.
class TMetaDataTable : public TMemData {
 public:
  // The field descriptors are set up before Open. Inside this constructor body the object already
  // has this type, so a virtual call to CreateFieldDescs reaches the override below.
  explicit TMetaDataTable(const TMetaKind& kind) : FKind(kind) {
    InitFields();
    Open();
  }
  // One descriptor per kind column, in the kind's order. Field i is therefore column i, which
  // TDataHelper::FieldValue and QueryServer index by position.
  void CreateFieldDescs() override {
    for (const TMetaColumn& c : FKind.Columns) {
      TFieldDesc* f = CreateFieldDesc();
      f->FName = c.Name;
      f->SetDataType(c.Type);
      f->FLength = c.Length;
      Fields().Add(f);
    }
  }

 private:
  // Refers to an entry of the static MetaKinds vector, so it outlives the table.
  const TMetaKind& FKind;
};

}  // namespace

// ---------------------------------------------------------------- TDataHelper

TDataHelper::TDataHelper(TMemData& data) : FData(data), FRecBuf(data.AllocRecBuf()) { FData.InitRecord(FRecBuf); }

// The complex values held in the buffer are freed before the buffer itself, which they live in.
TDataHelper::~TDataHelper() {
  FData.FreeComplexFields(FRecBuf, true);
  TData::FreeRecBuf(FRecBuf);
}

// The buffer's values (fresh ones after AppendRecord) give way to new ones.
void TDataHelper::InitRecord() {
  // Unlike AppendRecord, the buffer still owns its values here, so they are freed before the
  // record is reset and fresh complex fields are created.
  FData.FreeComplexFields(FRecBuf, true);
  FData.InitRecord(FRecBuf);
  FData.CreateComplexFields(FRecBuf, true);
}

// There is no FreeComplexFields call before the reset, because the values now belong to the
// appended record.
void TDataHelper::AppendRecord() {
  FData.AppendRecord(FRecBuf);
  // The stored record took over the complex values.
  FData.InitRecord(FRecBuf);
  FData.CreateComplexFields(FRecBuf, true);
}

// index is the position of a column in the kind, as laid out by CreateFieldDescs.
void TDataHelper::FieldValue(std::int32_t index, const Variant& value) {
  FData.PutFieldAsVariant(FData.Fields()[std::size_t(index)], FRecBuf, value);
}

// ---------------------------------------------------------------- TCRMetaData

namespace {

// The standard view that answers a kind, its select list in the kind's
// column order, and which of its columns each restriction compares.
struct TServerQuery {
  // Kind names the metadata kind this query answers; it must equal a TMetaKind name, since
  // QueryServer and CreateResult look both up by the same string.
  const char16_t* Kind;
  const char16_t* Select;  // "%s" receives the WHERE clause or nothing
  std::vector<std::pair<const char16_t*, const char16_t*>> Restrictions;  // restriction, column
};

// Indexes and IndexColumns have no entry; their readers return empty tables. Each select list must
// give exactly the kind's column count, which QueryServer asserts. That is why Constraints pads
// the three index columns with ''.
const std::vector<TServerQuery>& ServerQueries() {
  static const std::vector<TServerQuery> queries = {
      {u"Tables",
       u"SELECT TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES %s"
       u"ORDER BY TABLE_SCHEMA, TABLE_NAME",
       {{u"TABLE_CATALOG", u"TABLE_CATALOG"}, {u"TABLE_SCHEMA", u"TABLE_SCHEMA"}, {u"TABLE_NAME", u"TABLE_NAME"},
        {u"TABLE_TYPE", u"TABLE_TYPE"}}},
      {u"Columns",
       u"SELECT TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION, DATA_TYPE, "
       u"CHARACTER_MAXIMUM_LENGTH, NUMERIC_PRECISION, NUMERIC_SCALE, "
       u"CASE IS_NULLABLE WHEN 'YES' THEN 1 ELSE 0 END, COLUMN_DEFAULT FROM information_schema.COLUMNS %s"
       u"ORDER BY TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION",
       {{u"TABLE_CATALOG", u"TABLE_CATALOG"}, {u"TABLE_SCHEMA", u"TABLE_SCHEMA"}, {u"TABLE_NAME", u"TABLE_NAME"},
        {u"COLUMN_NAME", u"COLUMN_NAME"}}},
      {u"Procedures",
       u"SELECT ROUTINE_CATALOG, ROUTINE_SCHEMA, ROUTINE_NAME, ROUTINE_TYPE FROM information_schema.ROUTINES %s"
       u"ORDER BY ROUTINE_SCHEMA, ROUTINE_NAME",
       {{u"PROCEDURE_CATALOG", u"ROUTINE_CATALOG"}, {u"PROCEDURE_SCHEMA", u"ROUTINE_SCHEMA"},
        {u"PROCEDURE_NAME", u"ROUTINE_NAME"}, {u"PROCEDURE_TYPE", u"ROUTINE_TYPE"}}},
      // A function's result is the row at position 0 without a name.
      {u"ProcedureParameters",
       u"SELECT SPECIFIC_CATALOG, SPECIFIC_SCHEMA, SPECIFIC_NAME, COALESCE(PARAMETER_NAME, 'Result'), "
       u"ORDINAL_POSITION, CASE PARAMETER_MODE WHEN 'INOUT' THEN 'IN/OUT' WHEN 'IN' THEN 'IN' ELSE 'OUT' END, "
       u"DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, NUMERIC_PRECISION, NUMERIC_SCALE "
       u"FROM information_schema.PARAMETERS %sORDER BY SPECIFIC_SCHEMA, SPECIFIC_NAME, ORDINAL_POSITION",
       {{u"PROCEDURE_CATALOG", u"SPECIFIC_CATALOG"}, {u"PROCEDURE_SCHEMA", u"SPECIFIC_SCHEMA"},
        {u"PROCEDURE_NAME", u"SPECIFIC_NAME"}, {u"PARAMETER_NAME", u"PARAMETER_NAME"}}},
      {u"Constraints",
       u"SELECT CONSTRAINT_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, CONSTRAINT_TYPE, "
       u"'', '', '' FROM information_schema.TABLE_CONSTRAINTS %sORDER BY TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME",
       {{u"TABLE_CATALOG", u"CONSTRAINT_CATALOG"}, {u"TABLE_SCHEMA", u"TABLE_SCHEMA"}, {u"TABLE_NAME", u"TABLE_NAME"},
        {u"CONSTRAINT_NAME", u"CONSTRAINT_NAME"}, {u"CONSTRAINT_TYPE", u"CONSTRAINT_TYPE"}}},
      {u"ConstraintColumns",
       u"SELECT TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME, ORDINAL_POSITION "
       u"FROM information_schema.KEY_COLUMN_USAGE %sORDER BY TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, "
       u"ORDINAL_POSITION",
       {{u"TABLE_CATALOG", u"TABLE_CATALOG"}, {u"TABLE_SCHEMA", u"TABLE_SCHEMA"}, {u"TABLE_NAME", u"TABLE_NAME"},
        {u"CONSTRAINT_NAME", u"CONSTRAINT_NAME"}, {u"COLUMN_NAME", u"COLUMN_NAME"}}},
      {u"Databases", u"SELECT SCHEMA_NAME FROM information_schema.SCHEMATA %sORDER BY SCHEMA_NAME",
       {{u"DATABASE_NAME", u"SCHEMA_NAME"}}},
  };
  return queries;
}

// A server value into a result column: integers beyond the column's range
// are clamped (a text column's length may exceed 32 bits).
Variant FitColumn(const TFieldDesc* column, Variant value) {
  // Only non-clear values bound for dtInt32 columns change. For example, a
  // CHARACTER_MAXIMUM_LENGTH of 4294967296 becomes 2147483647, and -5000000000 becomes INT32_MIN.
  if (column->DataType() != dtInt32 || value.IsClear()) return value;
  const std::int64_t n = value.AsInt64();
  return Variant(static_cast<std::int32_t>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX)));
}

}  // namespace

// The kinds in MetaKinds order, minus Databases, which GetMetaData still accepts.
std::vector<String> TCRMetaData::MetaDataKinds() const {
  std::vector<String> names;
  for (const TMetaKind& k : MetaKinds())
    if (!SameText(k.Name, u"Databases")) names.emplace_back(k.Name);
  return names;
}

// Lines split at CR or LF, so a CRLF pair yields an empty line, which is skipped. "Name=Value"
// gives trimmed parts. A line without '=' is a name that asks for null. A line with an empty name
// before '=' is dropped. Example: "TABLE_NAME = emp\r\nTABLE_SCHEMA" gives {TABLE_NAME, emp,
// false} and {TABLE_SCHEMA, "", true}.
TCRMetaData::TRestrictions TCRMetaData::ParseRestrictions(const String& lines) {
  TRestrictions out;
  std::size_t at = 0;
  // The <= lets a last line without a line break be read. After it, at becomes size + 1 and the
  // loop ends.
  while (at <= lines.size()) {
    std::size_t end = lines.find_first_of(u"\r\n", at);
    if (end == String::npos) end = lines.size();
    String line = Trim(StringView(lines).substr(at, end - at));
    at = end + 1;
    if (line.empty()) continue;
    std::size_t eq = line.find(u'=');
    if (eq == String::npos) {
      out.push_back({line, String(), true});
      continue;
    }
    String name = Trim(StringView(line).substr(0, eq));
    if (!name.empty()) out.push_back({name, Trim(StringView(line).substr(eq + 1)), false});
  }
  return out;
}

// The kind is matched after trimming, in any letter case, and an empty kind means metadatakinds.
// Provider-only kinds fail before lookup. The connection and transaction are kept for
// CreateRecordSet.
std::unique_ptr<TMemData> TCRMetaData::GetMetaData(TCRConnection* connection, TCRTransaction* transaction,
                                                   const String& metaDataKind, const TRestrictions& restrictions) {
  FConnection = connection;
  FTransaction = transaction;
  String kind = LowerCase(Trim(metaDataKind));
  if (kind.empty()) kind = u"metadatakinds";
  for (const char16_t* k : kProviderOnlyKinds)
    if (kind == k) throw Exception(String(SUnsupportedMetaDataKind));
  const TMetaKind* found = FindKind(kind);
  if (!found) throw Exception(String(SUnsupportedMetaDataKind));
  const String name = found->Name;
  std::unique_ptr<TMemData> data;
  // These two kinds come from the static tables and need no server round trip.
  if (name == u"MetaDataKinds" || name == u"Restrictions") {
    data = CreateResult(name);
    TDataHelper helper(*data);
    if (name == u"MetaDataKinds") {
      for (const String& k : MetaDataKinds()) {
        helper.InitRecord();
        helper.FieldValue(0, k);
        helper.AppendRecord();
      }
    } else {
      // One row per pair of kind and restriction name, following the order of MetaKinds.
      for (const TMetaKind& k : MetaKinds())
        for (const char16_t* r : k.Restrictions) {
          helper.InitRecord();
          helper.FieldValue(0, k.Name);
          helper.FieldValue(1, r);
          helper.AppendRecord();
        }
    }
  } else if (name == u"Tables") {
    data = GetTables(restrictions);
  } else if (name == u"Columns") {
    data = GetColumns(restrictions);
  } else if (name == u"Procedures") {
    data = GetProcedures(restrictions);
  } else if (name == u"ProcedureParameters") {
    data = GetProcedureParameters(restrictions);
  } else if (name == u"Indexes") {
    data = GetIndexes(restrictions);
  } else if (name == u"IndexColumns") {
    data = GetIndexColumns(restrictions);
  } else if (name == u"Constraints") {
    data = GetConstraints(restrictions);
  } else if (name == u"ConstraintColumns") {
    data = GetConstraintColumns(restrictions);
  } else {
    // Only Databases reaches here: FindKind found one of the eleven kinds, and every other kind is
    // handled above.
    data = GetDatabases(restrictions);
  }
  // Rewound so the caller reads from the first row.
  data->SetToBegin();
  return data;
}

// kind must be a MetaKinds name; the assert checks this only in debug builds.
std::unique_ptr<TMemData> TCRMetaData::CreateResult(const String& kind) {
  const TMetaKind* found = FindKind(kind);
  assert(found);
  return std::make_unique<TMetaDataTable>(*found);
}

// prFetchAll is set so the whole result is fetched at once.
std::unique_ptr<TCRRecordSet> TCRMetaData::CreateRecordSet() {
  if (!FConnection) RaiseInternalError(u"metadata needs a connection");
  std::unique_ptr<TCRRecordSet> rs(FConnection->GetRecordSetClass()());
  rs->SetConnection(FConnection);
  rs->SetTransaction(FTransaction);
  rs->SetProp(prFetchAll, true);
  return rs;
}

// Builds the WHERE clause from the query's restriction pairs and fills the kind's table from the
// server rows. Example, with FOperator "=" and a TABLE_SCHEMA=dbo restriction kept as is by
// NormalizeName: "... FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'dbo' ORDER BY ...".
std::unique_ptr<TMemData> TCRMetaData::QueryServer(const String& kind, const TRestrictions& restrictions) {
  const TServerQuery* query = nullptr;
  for (const TServerQuery& q : ServerQueries())
    if (kind == q.Kind) query = &q;
  assert(query);
  std::unique_ptr<TCRRecordSet> rs = CreateRecordSet();
  TSQLInfo& info = *FConnection->GetSQLInfo();
  String where;
  // Each pair maps the restriction name the caller uses to the view column it compares; conditions
  // are joined in the query's pair order.
  for (const auto& [name, column] : query->Restrictions) where = AddWhere(where, name, column, restrictions, info);
  String select = query->Select;
  // Every Select holds one "%s" placed right before ORDER BY, so the inserted clause ends in a
  // space, and nothing is inserted when there are no conditions.
  select.replace(select.find(u"%s"), 2, where.empty() ? String() : u"WHERE " + where + u" ");
  rs->SetSQL(select);
  rs->Open();
  std::unique_ptr<TMemData> data = CreateResult(kind);
  {
    // The helper lives in this inner block, so its buffer is freed before the record set closes
    // and the table is returned.
    TDataHelper helper(*data);
    std::unique_ptr<std::uint8_t[]> rec(rs->AllocRecBuf());
    const std::size_t columns = data->Fields().Count();
    assert(rs->Fields().Count() == columns);
    rs->SetToBegin();
    // A record is read before each EOF test, so the loop stops at the first read that reports end
    // of data.
    for (rs->GetNextRecord(rec.get()); !rs->GetEOF(); rs->GetNextRecord(rec.get())) {
      helper.InitRecord();
      for (std::size_t i = 0; i < columns; ++i) {
        Variant v;
        rs->GetFieldAsVariant(rs->Fields()[i], rec.get(), v);
        // Values are copied by position, relying on the select list matching the kind's column
        // order.
        helper.FieldValue(std::int32_t(i), FitColumn(data->Fields()[i], v));
      }
      helper.AppendRecord();
    }
  }
  rs->Close();
  return data;
}

std::unique_ptr<TMemData> TCRMetaData::GetTables(const TRestrictions& r) { return QueryServer(u"Tables", r); }
std::unique_ptr<TMemData> TCRMetaData::GetColumns(const TRestrictions& r) { return QueryServer(u"Columns", r); }
std::unique_ptr<TMemData> TCRMetaData::GetProcedures(const TRestrictions& r) { return QueryServer(u"Procedures", r); }
std::unique_ptr<TMemData> TCRMetaData::GetProcedureParameters(const TRestrictions& r) {
  return QueryServer(u"ProcedureParameters", r);
}
// No server query backs Indexes or IndexColumns, so restrictions are ignored and the table stays
// empty.
std::unique_ptr<TMemData> TCRMetaData::GetIndexes(const TRestrictions&) { return CreateResult(u"Indexes"); }
std::unique_ptr<TMemData> TCRMetaData::GetIndexColumns(const TRestrictions&) { return CreateResult(u"IndexColumns"); }
std::unique_ptr<TMemData> TCRMetaData::GetConstraints(const TRestrictions& r) {
  return QueryServer(u"Constraints", r);
}
std::unique_ptr<TMemData> TCRMetaData::GetConstraintColumns(const TRestrictions& r) {
  return QueryServer(u"ConstraintColumns", r);
}
std::unique_ptr<TMemData> TCRMetaData::GetDatabases(const TRestrictions& r) { return QueryServer(u"Databases", r); }

// For restrictions whose name equals the column they compare.
String TCRMetaData::AddWhere(const String& where, const String& column, const TRestrictions& restrictions,
                             TSQLInfo& sqlInfo) const {
  return AddWhere(where, column, column, restrictions, sqlInfo);
}

// "<column> <operator> '<value>'", or "<column> IS NULL" for a restriction
// that asks for null.
String TCRMetaData::AddWhere(const String& where, const String& name, const String& column,
                             const TRestrictions& restrictions, TSQLInfo& sqlInfo) const {
  // Every restriction with a matching name adds a condition, joined with AND. A non-empty value
  // wins over AskNull. An empty value that does not ask for null adds nothing.
  String out = where;
  for (const TRestriction& r : restrictions) {
    if (!SameText(r.Name, name)) continue;
    String condition;
    if (!r.Value.empty())
      condition = column + u' ' + FOperator + u' ' + sqlInfo.ToStringConst(sqlInfo.NormalizeName(r.Value, false, true));
    else if (r.AskNull)
      condition = column + u" IS NULL";
    else
      continue;
    if (!out.empty()) out += u" AND ";
    out += condition;
  }
  return out;
}

// ---------------------------------------------------------------- TCRLoader

void TCRLoader::CreateColumns() {
  // "WHERE 1=0" returns no rows but still describes every column of the table. FPrecision is taken
  // from FLength, like FSize.
  if (FTableName.empty()) throw Exception(String(STableNameNotDefined));
  std::unique_ptr<TCRRecordSet> rs(FConnection->GetRecordSetClass()());
  rs->SetConnection(FConnection);
  rs->SetTransaction(FTransaction);
  rs->SetSQL(u"SELECT * FROM " + FTableName + u" WHERE 1=0");
  rs->SetProp(prFetchAll, true);
  rs->Open();
  FColumns.clear();
  for (TFieldDesc* f : rs->Fields()) {
    if (FSkipReadOnlyFieldDescs && f->FReadOnly) continue;
    TCRLoaderColumn column;
    column.FActualFieldNo = f->FActualFieldNo;
    column.FName = f->FName;
    column.FDataType = f->DataType();
    column.FSubDataType = f->SubDataType();
    column.FSize = f->FLength;
    column.FDataSize = f->FSize;
    column.FPrecision = f->FLength;
    column.FScale = f->FScale;
    FColumns.push_back(column);
  }
  rs->Close();
}

// FLastRow -1 means no row has been put; PutColumnData's row check works from this value.
void TCRLoader::Reset() {
  FLastRow = -1;
  FLoadedRows = 0;
}

// A row is accepted when it repeats FLastRow or lies in FLastRow+1 to FLastRow+2 and is above 0.
// After Reset (FLastRow -1) the first new row must be 1; with FLastRow 1, rows 1, 2 and 3 pass.
void TCRLoader::PutColumnData(std::int32_t col, std::int32_t row, const Variant&) {
  if (col < 0 || std::size_t(col) >= FColumns.size()) throw Exception(String(SInvalidColumnNumber));
  if (!(row >= FLastRow + 1 && row > 0 && row <= FLastRow + 2) && row != FLastRow)
    throw Exception(String(SInvalidRowNumber));
  if (!IsPutColumnDataAllowed()) throw Exception(String(SPutDataOutsideEvent));
}

// prQuoteNames is the only property; any other is reported and refused.
bool TCRLoader::SetProp(TPropId prop, const Variant& value) {
  if (prop != prQuoteNames) {
    ReportUnhandledProp(prop);
    return false;
  }
  FQuoteNames = value.AsBoolean();
  return true;
}

bool TCRLoader::GetProp(TPropId prop, Variant& value) const {
  if (prop != prQuoteNames) {
    ReportUnhandledProp(prop);
    return false;
  }
  value = FQuoteNames;
  return true;
}

// Case-insensitive; the first matching column is returned, and an unknown name throws.
TCRLoaderColumn& TCRLoader::GetColumnByName(StringView name) {
  for (TCRLoaderColumn& c : FColumns)
    if (SameText(c.FName, name)) return c;
  throw Exception(String(SInvalidColumnName));
}

// ---------------------------------------------------------------- TCRSimpleLoader

void TCRSimpleLoader::DoLoad(const std::function<void(TCRLoader&)>& putData) {
  // Columns are read lazily from the table. Example: columns ID and NAME give "INSERT INTO T (ID,
  // NAME) VALUES (:p0, :p1)", with names quoted always or only where needed, depending on
  // FQuoteNames.
  if (FColumns.empty()) CreateColumns();
  TSQLInfo* info = FConnection->GetSQLInfo();
  String sql = u"INSERT INTO " + FTableName + u" (";
  String values;
  for (std::size_t i = 0; i < FColumns.size(); ++i) {
    if (i) {
      sql += u", ";
      values += u", ";
    }
    sql += FQuoteNames ? info->Quote(FColumns[i].FName) : info->QuoteIfNeed(FColumns[i].FName);
    values += u":p" + IntToStr(std::int64_t(i));
  }
  FCommand.reset(FConnection->GetCommandClass()());
  FCommand->SetConnection(FConnection);
  FCommand->SetTransaction(FTransaction);
  FCommand->SetSQL(sql + u") VALUES (" + values + u")");
  Reset();
  // Columns never put for a row are sent as null.
  FRow.assign(FColumns.size(), Variant::Null());
  // Puts are allowed only while putData runs; the flag is cleared on both the normal and the
  // exception path.
  FPutDataAllowed = true;
  try {
    putData(*this);
  } catch (...) {
    FPutDataAllowed = false;
    throw;
  }
  FPutDataAllowed = false;
  // The last buffered row is written only after the callback returns. FLastRow > 0 means at least
  // one row was put.
  if (FLastRow > 0) FlushRow();
}

// Values of one row are collected in FRow. The first put for a new row number executes the
// previous row.
void TCRSimpleLoader::PutColumnData(std::int32_t col, std::int32_t row, const Variant& value) {
  TCRLoader::PutColumnData(col, row, value);
  if (row != FLastRow) {
    if (FLastRow > 0) FlushRow();
    FLastRow = row;
  }
  FRow[std::size_t(col)] = value;
}

void TCRSimpleLoader::FlushRow() {
  // Parameter i matches the :pi placeholder built in DoLoad, so FRow is bound by position. FRow is
  // then reset to nulls for the next row.
  for (std::size_t i = 0; i < FRow.size(); ++i) FCommand->Params()[i]->SetValue(FRow[i]);
  FCommand->Execute();
  ++FLoadedRows;
  FRow.assign(FColumns.size(), Variant::Null());
}

// ---------------------------------------------------------------- TCRAlerter

bool TCRAlerter::SetProp(TPropId prop, const Variant&) {
  // The base alerter handles no properties; both directions report the id and return false.
  ReportUnhandledProp(prop);
  return false;
}

bool TCRAlerter::GetProp(TPropId prop, Variant&) {
  ReportUnhandledProp(prop);
  return false;
}

}  // namespace vl
