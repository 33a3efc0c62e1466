// Unit MyClassesRud, the metadata reader: each kind's statement on the
// server's catalogue (information_schema from version 5, SHOW statements
// before; SHOW INDEX on every version) and the copy of its rows into the
// core's in-memory layout of the kind.
#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdlib>

#include "mysql/provider/MyClassesRud.h"

namespace vl {

namespace {

// A name restriction wrapped in this character on both ends is read as a quoted MySQL name by
// UnquoteName.
constexpr char16_t kBacktick = u'`';
// Servers of this primary version and later are asked through information_schema; older ones get
// the SHOW statements. Indexes, databases and procedure parameters do not follow this split (see
// MetaDataSQL).
constexpr std::int32_t kInformationSchemaVer = 5;

// The restriction names this reader consults.
constexpr char16_t rTableSchema[] = u"TABLE_SCHEMA", rTableName[] = u"TABLE_NAME", rTableType[] = u"TABLE_TYPE",
                   rColumnName[] = u"COLUMN_NAME", rProcedureSchema[] = u"PROCEDURE_SCHEMA",
                   rProcedureName[] = u"PROCEDURE_NAME", rProcedureType[] = u"PROCEDURE_TYPE",
                   rConstraintName[] = u"CONSTRAINT_NAME", rConstraintType[] = u"CONSTRAINT_TYPE", rScope[] = u"SCOPE";
// A SCOPE restriction with this value limits the schema to the current database: the condition
// becomes schema column = DATABASE() instead of a name.
constexpr char16_t kLocalScope[] = u"LOCAL";

// The match on the restriction name ignores letter case, and the first match wins. The value comes
// back trimmed. A missing restriction gives an empty string, which every caller treats as no
// condition.
String Restriction(const TCRMetaData::TRestrictions& r, StringView name) {
  for (const TCRMetaData::TRestriction& x : r)
    if (SameText(x.Name, name)) return Trim(x.Value);
  return String();
}

// Joins conditions with AND, so a condition that is empty adds nothing and callers may pass
// Condition's result unchecked. Example: "A = 1" then "B = 2" give "A = 1 AND B = 2".
void Join(String& where, const String& condition) {
  if (condition.empty()) return;
  if (!where.empty()) where += u" AND ";
  where += condition;
}

// A name without its backticks (inner doubled backticks made single).
String UnquoteName(const String& value) {
  // Only a value with a backtick at both ends is unquoted. A shorter value, or one quoted another
  // way, is returned as it stands.
  if (value.size() < 2 || value.front() != kBacktick || value.back() != kBacktick) return value;
  String out;
  // Walks the characters between the outer backticks. A backtick followed by another is kept once
  // and its partner skipped, so `a``b` becomes a`b.
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    out += value[i];
    if (value[i] == kBacktick && value[i + 1] == kBacktick) ++i;
  }
  return out;
}

void ReplaceAll(String& text, StringView from, StringView to) {
  // The search goes on after the inserted text, so a replacement that itself contains from is not
  // replaced again.
  for (std::size_t at = text.find(from); at != String::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::int32_t FieldIndex(TMemData& data, StringView name) {
  const auto& fields = data.Fields();
  // Gives the position of the result column whose name matches in any letter case, or -1 when the
  // layout has no such column.
  for (std::size_t i = 0; i < fields.Count(); ++i)
    if (SameText(fields[i]->FName, name)) return std::int32_t(i);
  return -1;
}

// A server text as a value of the result column: integers clamped to the
// column's range (a LONGTEXT's length does not fit).
Variant ValueFor(TMemData& data, std::int32_t index, const String& text) {
  // Only Int32 result columns are converted; every other column keeps the server's text.
  if (data.Fields()[std::size_t(index)]->DataType() != dtInt32) return text;
  // strtoll reads the leading decimal digits and stops at the first other character, so text with
  // no digits gives 0. The clamp keeps 4294967295 (a LONGTEXT length) at INT_MAX instead of
  // letting it wrap.
  const long long n = std::strtoll(StringToUtf8(text).c_str(), nullptr, 10);
  return std::int32_t(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

}  // namespace

TMySQLConnection& TMySQLMetaData::Connection() const {
  // The reader works only with a MySQL connection. Any other connection, or none, raises
  // SConnectionNotDefined.
  auto* c = dynamic_cast<TMySQLConnection*>(FConnection);
  if (c == nullptr) throw Exception(String(SConnectionNotDefined));
  return *c;
}

String TMySQLMetaData::Literal(const String& value) const {
  const TMySQLConnection& c = Connection();
  // Restriction values enter the statement text only through this method: the connection's
  // EscapeAndQuoteWideStr form, turned back into a String by DecodeSQL.
  return c.DecodeSQL(c.EscapeAndQuoteWideStr(value));
}

// A name restriction: unquoted as a MySQL name, then a literal.
String TMySQLMetaData::Condition(const String& column, const String& value) const {
  // An empty restriction gives no condition, which Join then skips. A quoted value such as
  // `my``db` is compared as my`db.
  if (value.empty()) return String();
  return column + u" = " + Literal(UnquoteName(value));
}

// Turns a comma list of type names into a sorted, duplicate-free list of literals for an IN
// clause. Example: "view, table ,VIEW" gives the literals of TABLE and VIEW, joined by ", ". Empty
// items are dropped, and a list with only empty items gives an empty string.
String TMySQLMetaData::GetTypesForSQL(const String& types) const {
  std::vector<String> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = types.find(u',', start);
    // Each item runs from start to the next comma, or to the end for the last item; it is trimmed
    // and upper-cased before it is kept.
    String item = UpperCase(Trim(StringView(types).substr(start, comma == String::npos ? String::npos : comma - start)));
    if (!item.empty()) items.push_back(std::move(item));
    if (comma == String::npos) break;
    start = comma + 1;
  }
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  String out;
  for (const String& item : items) {
    if (!out.empty()) out += u", ";
    out += Literal(item);
  }
  return out;
}

String TMySQLMetaData::ScopeConditions(const TRestrictions& r, const char16_t* schemaColumn, bool upperScope,
                                       std::int32_t) const {
  // Tables and procedures accept SCOPE in any letter case. Columns pass upperScope false, so for
  // them only the exact upper-case LOCAL limits the query to the current database.
  const String scope = upperScope ? UpperCase(Restriction(r, rScope)) : Restriction(r, rScope);
  if (scope == kLocalScope) return String(schemaColumn) + u" = DATABASE()";
  // Routine queries take their schema from PROCEDURE_SCHEMA, all others from TABLE_SCHEMA. The
  // version argument is not read.
  const bool routines = String(schemaColumn) == u"ROUTINE_SCHEMA";
  return Condition(schemaColumn, Restriction(r, routines ? rProcedureSchema : rTableSchema));
}

String TMySQLMetaData::InformationSchemaSQL(const String& kind, const TRestrictions& r, std::int32_t primaryVer,
                                            std::int32_t minorVer) const {
  // Builds the information_schema query of one kind by filling the kind's format with a WHERE
  // clause made from the restrictions. A kind without a format gives an empty string, so Answer
  // runs nothing and returns the empty layout.
  String where;
  const char16_t* format = nullptr;
  // Adds column IN (...) from a comma-list restriction such as TABLE_TYPE; an empty or missing
  // restriction adds nothing.
  auto typeList = [&](const char16_t* column, const char16_t* restriction, bool tables) {
    String list = GetTypesForSQL(Restriction(r, restriction));
    if (list.empty()) return;
    // A system-versioned table is a base table with a history: it is one of
    // the tables.
    if (tables) ReplaceAll(list, u"'TABLE'", u"'BASE TABLE', 'SYSTEM VERSIONED'");
    Join(where, String(column) + u" IN (" + list + u")");
  };
  if (kind == u"Tables") {
    Join(where, ScopeConditions(r, u"TABLE_SCHEMA", true, primaryVer));
    Join(where, Condition(u"TABLE_NAME", Restriction(r, rTableName)));
    typeList(u"TABLE_TYPE", rTableType, true);
    format = fmtGetTablesSQL;
  } else if (kind == u"Columns") {
    Join(where, ScopeConditions(r, u"TABLE_SCHEMA", false, primaryVer));
    Join(where, Condition(u"TABLE_NAME", Restriction(r, rTableName)));
    Join(where, Condition(u"COLUMN_NAME", Restriction(r, rColumnName)));
    // Only a 5.x server with minor version 6 or more takes the 56 format; every other version, 8
    // and later included, takes fmtGetColumnsSQL.
    format = primaryVer == 5 && minorVer >= 6 ? fmtGetColumnsSQL56 : fmtGetColumnsSQL;
  } else if (kind == u"Procedures") {
    Join(where, ScopeConditions(r, u"ROUTINE_SCHEMA", true, primaryVer));
    Join(where, Condition(u"ROUTINE_NAME", Restriction(r, rProcedureName)));
    typeList(u"ROUTINE_TYPE", rProcedureType, false);
    format = fmtGetProceduresSQL;
  } else if (kind == u"Constraints" || kind == u"ConstraintColumns") {
    // Constraint queries use TABLE_SCHEMA directly: SCOPE is not consulted for them.
    Join(where, Condition(u"TABLE_SCHEMA", Restriction(r, rTableSchema)));
    Join(where, Condition(u"TABLE_NAME", Restriction(r, rTableName)));
    Join(where, Condition(u"CONSTRAINT_NAME", Restriction(r, rConstraintName)));
    if (kind == u"Constraints") {
      typeList(u"CONSTRAINT_TYPE", rConstraintType, false);
      format = fmtGetConstraintsSQL;
    } else {
      Join(where, Condition(u"COLUMN_NAME", Restriction(r, rColumnName)));
      format = fmtGetConstraintColumnsSQL;
    }
  } else {
    return String();
  }
  // The format takes a single argument: "WHERE ..." when some restriction applied, otherwise
  // nothing.
  return Format(format, {where.empty() ? String() : u"WHERE " + where});
}

String TMySQLMetaData::SchemaOf(const TRestrictions& r) const {
  // Gives the schema named by TABLE_SCHEMA, unquoted, or the connection's current database when no
  // schema is named.
  const String schema = Restriction(r, rTableSchema);
  if (schema.empty()) return Connection().Database();
  return UnquoteName(schema);
}

// The SHOW statements: tables, columns and databases before version 5,
// indexes on every version.
String TMySQLMetaData::ShowSQL(const String& kind, const TRestrictions& r) const {
  const String schema = Restriction(r, rTableSchema);
  // FROM is added only when a schema restriction exists; without one the statement works on the
  // current database.
  const String fromSchema = schema.empty() ? String() : u" FROM " + MySQLInfo().QuoteIdentifier(SchemaOf(r));
  auto table = [&] {
    const String name = Restriction(r, rTableName);
    // SHOW COLUMNS and SHOW INDEX need a table, so a missing TABLE_NAME raises
    // SRestrictionMustBeSet instead of giving a statement.
    if (name.empty()) throw Exception(SRestrictionMustBeSet, {String(rTableName)});
    return MySQLInfo().QuoteIdentifier(UnquoteName(name));
  };
  // With no current database the Tables kind gives no statement, and Answer returns an empty
  // result.
  if (kind == u"Tables") return Connection().Database().empty() ? String() : u"SHOW TABLES" + fromSchema;
  if (kind == u"Columns") return u"SHOW COLUMNS FROM " + table() + fromSchema;
  if (kind == u"Indexes" || kind == u"IndexColumns") return u"SHOW INDEX FROM " + table() + fromSchema;
  if (kind == u"Databases") return u"SHOW DATABASES";
  return String();
}

String TMySQLMetaData::MetaDataSQL(const String& kind, const TRestrictions& r, std::int32_t primaryVer,
                                   std::int32_t minorVer) const {
  // Indexes and databases always go through SHOW, whatever the server version.
  if (kind == u"Indexes" || kind == u"IndexColumns" || kind == u"Databases") return ShowSQL(kind, r);
  if (kind == u"ProcedureParameters") {
    // Parameters are read by CopyProcedureParameters, not by a statement. The empty string keeps
    // CopyRows from running, but the procedure name must still be given.
    if (Restriction(r, rProcedureName).empty()) throw Exception(SRestrictionMustBeSet, {String(rProcedureName)});
    return String();
  }
  if (primaryVer >= kInformationSchemaVer) return InformationSchemaSQL(kind, r, primaryVer, minorVer);
  return ShowSQL(kind, r);
}

std::unique_ptr<TMemData> TMySQLMetaData::Answer(const String& kind, const TRestrictions& restrictions) {
  TMySQLConnection& c = Connection();
  // Every Get method comes here: the kind picks the statement, CreateResult gives the empty
  // layout, and rows are copied into it only when a statement was built. On a server older than
  // version 5, ProcedureParameters returns the layout with no rows.
  const String sql = MetaDataSQL(kind, restrictions, c.ServerPrimaryVer(), c.ServerMinorVer());
  std::unique_ptr<TMemData> data = CreateResult(kind);
  if (!sql.empty()) CopyRows(kind, *data, sql, restrictions);
  if (kind == u"ProcedureParameters" && c.ServerPrimaryVer() >= kInformationSchemaVer)
    CopyProcedureParameters(*data, restrictions);
  return data;
}

void TMySQLMetaData::CopyProcedureParameters(TMemData& data, const TRestrictions& r) {
  // Fills the ProcedureParameters layout from the routine's declaration. GetSPParams fetches the
  // texts and DescribeParams turns them into TParamInfo items, a function's result first. Each
  // item then becomes one record.
  TMySQLConnection& c = Connection();
  const String name = Restriction(r, rProcedureName);
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  cmd.SetTransaction(FTransaction);
  String params, returns;
  const bool isFunc = cmd.GetSPParams(name, params, returns);
  std::vector<TParamInfo> infos;
  if (isFunc) cmd.DescribeParams(returns, true, nullptr, infos);
  cmd.DescribeParams(params, false, nullptr, infos);
  const String schema = Restriction(r, rProcedureSchema);
  TDataHelper helper(data);
  auto put = [&](StringView column, const Variant& value) { helper.FieldValue(FieldIndex(data, column), value); };
  for (std::size_t i = 0; i < infos.size(); ++i) {
    const TParamInfo& info = infos[i];
    helper.InitRecord();
    put(u"PROCEDURE_SCHEMA", schema.empty() ? c.Database() : UnquoteName(schema));
    put(u"PROCEDURE_NAME", UnquoteName(name));
    put(u"PARAMETER_NAME", info.Name);
    // Parameters are numbered from 1. A function's result is at index 0 of infos and takes
    // POSITION 0, so its first parameter (index 1) is also 1.
    put(u"POSITION", std::int32_t(isFunc ? i : i + 1));
    // Any direction other than IN and IN/OUT is written as OUT, a function's result included.
    put(u"DIRECTION", info.Direction == pdInput         ? u"IN"
                      : info.Direction == pdInputOutput ? u"IN/OUT"
                                                        : u"OUT");
    put(u"DATA_TYPE", info.ParamType);
    // DATA_LENGTH stays unset when the declaration carried no usable size.
    if (info.Size >= 0) put(u"DATA_LENGTH", info.Size);
    helper.AppendRecord();
  }
}

std::unique_ptr<TMemData> TMySQLMetaData::GetTables(const TRestrictions& r) { return Answer(u"Tables", r); }
std::unique_ptr<TMemData> TMySQLMetaData::GetColumns(const TRestrictions& r) { return Answer(u"Columns", r); }
std::unique_ptr<TMemData> TMySQLMetaData::GetProcedures(const TRestrictions& r) { return Answer(u"Procedures", r); }
std::unique_ptr<TMemData> TMySQLMetaData::GetProcedureParameters(const TRestrictions& r) {
  return Answer(u"ProcedureParameters", r);
}
std::unique_ptr<TMemData> TMySQLMetaData::GetIndexes(const TRestrictions& r) { return Answer(u"Indexes", r); }
std::unique_ptr<TMemData> TMySQLMetaData::GetIndexColumns(const TRestrictions& r) {
  return Answer(u"IndexColumns", r);
}
std::unique_ptr<TMemData> TMySQLMetaData::GetConstraints(const TRestrictions& r) { return Answer(u"Constraints", r); }
std::unique_ptr<TMemData> TMySQLMetaData::GetConstraintColumns(const TRestrictions& r) {
  return Answer(u"ConstraintColumns", r);
}
std::unique_ptr<TMemData> TMySQLMetaData::GetDatabases(const TRestrictions& r) { return Answer(u"Databases", r); }

// Runs the statement and copies its rows: information_schema columns by
// name, SHOW columns by number.
void TMySQLMetaData::CopyRows(const String& kind, TMemData& data, const String& sql, const TRestrictions& r) {
  TMySQLConnection& c = Connection();
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  cmd.SetTransaction(FTransaction);
  cmd.SetSQL(sql);
  cmd.FRequestResultset = true;
  cmd.Execute();
  PMYSQL_RES res = cmd.SQLResult();
  if (res == nullptr) return;
  TMySQLAPI& api = c.MySQLAPI();
  const std::uint32_t count = api.mysql_num_fields(res);
  // SHOW results are copied by column number below. Every other statement's columns are mapped
  // once, by name, onto the layout; a column the layout lacks gets target -1 and is dropped.
  const bool byName = !sql.starts_with(u"SHOW");
  std::vector<std::int32_t> target(count, -1);
  if (byName)
    for (std::uint32_t i = 0; i < count; ++i) {
      TMYSQL_FIELD f;
      api._mysql_fetch_field_direct(res, i, f, c.UseUnicode());
      target[i] = FieldIndex(data, c.DecodeSQL(f.Name));
    }
  // SHOW output has no schema column, so the schema comes from the restriction or the current
  // database.
  const String schema = byName ? String() : SchemaOf(r);
  TDataHelper helper(data);
  // Sets a layout column by name. The assert guards the fixed column names written for SHOW rows.
  auto put = [&](StringView column, const String& text) {
    const std::int32_t i = FieldIndex(data, column);
    assert(i >= 0);
    helper.FieldValue(i, ValueFor(data, i, text));
  };
  String previousKey;
  std::int32_t position = 0;
  // A NULL value stays an empty optional. When columns are copied by name it leaves the field
  // unset; col() reads it as empty text.
  while (PMYSQL_ROW row = api.mysql_fetch_row(res)) {
    std::vector<std::optional<String>> v(count);
    for (std::uint32_t i = 0; i < count; ++i)
      if (!api._mysql_fetch_value_is_null(row, i)) v[i] = c.DecodeSQL(api._mysql_fetch_value_str(row, i));
    // col(n) is 1-based, as the SHOW output is listed. SHOW COLUMNS gives Field, Type, Null, Key,
    // Default; SHOW INDEX gives Table, Non_unique, Key_name, Seq_in_index, Column_name, Collation.
    // A number past the last column gives empty text.
    auto col = [&](std::uint32_t n) { return n <= count && v[n - 1] ? *v[n - 1] : String(); };  // 1-based
    // One row per index: the rows of its further columns are skipped.
    if (kind == u"Indexes" && position++ > 0 && col(3) == previousKey) continue;
    helper.InitRecord();
    if (byName) {
      // Values go to the mapped layout columns through ValueFor, so Int32 columns receive numbers.
      for (std::uint32_t i = 0; i < count; ++i)
        if (target[i] >= 0 && v[i]) helper.FieldValue(target[i], ValueFor(data, target[i], *v[i]));
    } else if (kind == u"Tables") {
      put(u"TABLE_SCHEMA", schema);
      put(u"TABLE_NAME", col(1));
    } else if (kind == u"Columns") {
      put(u"TABLE_SCHEMA", schema);
      put(u"TABLE_NAME", UnquoteName(Restriction(r, rTableName)));
      put(u"COLUMN_NAME", col(1));
      // POSITION counts the rows, so the n-th column listed gets n. position is not advanced
      // elsewhere for this kind.
      put(u"POSITION", IntToStr(std::int64_t(++position)));
      put(u"DATA_TYPE", col(2));
      // Null is reported as YES; YES or Y gives 1, and anything else gives 0.
      put(u"NULLABLE", col(3) == u"Y" || col(3) == u"YES" ? u"1" : u"0");
      // The fifth column is Default. A NULL default leaves DEFAULT_VALUE unset.
      if (v.size() >= 5 && v[4]) put(u"DEFAULT_VALUE", *v[4]);
    } else if (kind == u"Databases") {
      put(u"DATABASE_NAME", col(1));
    } else if (kind == u"Indexes") {
      // Remembered so that the test at the loop head skips the next row with the same Key_name.
      // The position++ in that test lets the first row through without comparing it.
      previousKey = col(3);
      put(u"TABLE_SCHEMA", schema);
      put(u"INDEX_SCHEMA", schema);
      put(u"TABLE_NAME", col(1));
      put(u"INDEX_NAME", col(3));
      // Non_unique is 0 for a unique key, so "0" maps to UNIQUE "1".
      put(u"UNIQUE", col(2) == u"0" ? u"1" : u"0");
    } else if (kind == u"IndexColumns") {
      put(u"TABLE_SCHEMA", schema);
      put(u"INDEX_SCHEMA", schema);
      put(u"TABLE_NAME", col(1));
      put(u"INDEX_NAME", col(3));
      put(u"COLUMN_NAME", col(5));
      put(u"COLUMN_POSITION", col(4));
      const String order = col(6);
      // Collation A and D become ASC and DESC. Any other value, such as the empty text of a NULL
      // collation, is copied as it is.
      put(u"SORT_ORDER", order == u"A" ? String(u"ASC") : order == u"D" ? String(u"DESC") : order);
    }
    helper.AppendRecord();
  }
  cmd.Close();
}

}  // namespace vl
