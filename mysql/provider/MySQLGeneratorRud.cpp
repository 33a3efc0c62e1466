// Unit MySQLGeneratorRud: TCustomMySQLGenerator, the MySQL statements of an
// edited record set.
#include "mysql/provider/MySQLGeneratorRud.h"

#include <cassert>

#include "mysql/protocol/MyCallRud.h"
#include "sql/MyParserRud.h"

namespace vl {

namespace {

// Layout pieces of the lock statement. "q" is the alias of the derived table in record-count
// statements.
constexpr char16_t kCRLF[] = u"\r\n";
constexpr char16_t kAnd[] = u" AND ";
constexpr char16_t kIndent[] = u"\r\n  ";
constexpr char16_t kDerivedTableName[] = u"q";

bool IsTimestamp(const TCRFieldDesc* field) {
  // The cast holds because the record set served is always a TMySQLRecordSet, whose fields are
  // TMySQLFieldDesc.
  return static_cast<const TMySQLFieldDesc*>(field)->FMySQLType == MYSQL_TYPE_TIMESTAMP;
}

// Where the parts of a query lie for its record count (indexes into the
// text; npos when absent).
struct TCountShape {
  std::size_t SelectEnd = String::npos;  // just behind SELECT
  std::size_t From = String::npos;       // the top-level FROM
  std::size_t End = String::npos;        // the top-level ";" (or the end)
  bool Derived = false;                  // counting must wrap the query
};

// Scans tokens with blanks and comments skipped. Only a SELECT at bracket depth 0 counts: for
// "(SELECT a FROM t)" the SELECT is at depth 1, the scan reaches the end, and SelectEnd stays
// npos.
TCountShape CountShapeOf(const String& sql) {
  TCountShape shape;
  shape.End = sql.size();
  TMyParser parser(sql);
  parser.SetOmitBlank(true);
  parser.SetOmitComment(true);
  int depth = 0;
  int code;
  while ((code = parser.GetNextToken()) != lcEnd) {
    if (code == lxLeftBracket) ++depth;
    if (code == lxRightBracket) --depth;
    if (depth == 0 && code == lxSELECT) break;
  }
  if (code == lcEnd) return shape;
  shape.SelectEnd = std::size_t(parser.CurrPos());
  code = parser.GetNextToken();
  // This token also enters the loop below, so a bracket right after SELECT is still counted in the
  // depth.
  if (code == lxDISTINCT || code == lxDISTINCTROW) shape.Derived = true;
  for (; code != lcEnd; code = parser.GetNextToken()) {
    if (code == lxLeftBracket) ++depth;
    if (code == lxRightBracket) --depth;
    if (depth != 0) continue;
    if (code == lxSemicolon) {
      // End marks the top-level ";", so text after it is kept behind the wrapped query.
      shape.End = std::size_t(parser.PrevPos());
      break;
    }
    // Only the first top-level FROM is kept; a FROM inside a subquery of the select list sits at
    // depth > 0 and is skipped.
    if (code == lxFROM && shape.From == String::npos) shape.From = std::size_t(parser.PrevPos());
    if (code == lxGROUP || code == lxHAVING || code == lxUNION || code == lxLIMIT) shape.Derived = true;
  }
  // A query with no FROM, for example "SELECT 1", is always wrapped.
  if (shape.From == String::npos) shape.Derived = true;
  return shape;
}

}  // namespace

TCustomMySQLGenerator::TCustomMySQLGenerator(TDAGeneratorService& service, TMySQLRecordSet& recordSet)
    : TDASQLGenerator(service, recordSet) {}

// ---------------------------------------------------------------- fields and conditions

void TCustomMySQLGenerator::GetKeyAndDataFields(std::vector<TCRFieldDesc*>& keyFields,
                                                std::vector<TCRFieldDesc*>& dataFields, bool forRefresh) {
  // A full refresh over several tables keeps the base class's field choice; otherwise the record
  // set's own key and data field lists are used.
  if (forRefresh && IsFullRefresh() && FIRecordSet->TablesInfo().Count() > 1) {
    TDASQLGenerator::GetKeyAndDataFields(keyFields, dataFields, forRefresh);
    return;
  }
  keyFields = RecordSet().GetKeyFieldDescs();
  dataFields = RecordSet().GetDataFieldDescs();
}

TMySQLFieldDesc* TCustomMySQLGenerator::TimestampField(const std::vector<TCRFieldDesc*>& dataFields) const {
  // The record set's timestamp field is used only when it is among these data fields; otherwise
  // the last TIMESTAMP column wins.
  if (TMySQLFieldDesc* f = RecordSet().GetTimestampField())
    for (TCRFieldDesc* d : dataFields)
      if (d == f) return f;
  TMySQLFieldDesc* last = nullptr;
  for (TCRFieldDesc* d : dataFields)
    if (IsTimestamp(d)) last = static_cast<TMySQLFieldDesc*>(d);
  return last;
}

void TCustomMySQLGenerator::AddFieldToCondition(TCRFieldDesc* field, _TStatementType statementType,
                                                std::int32_t index) {
  // Fields with no table info never enter a condition.
  if (field->FTableInfo == nullptr) return;
  // On refresh a null TIMESTAMP is matched as '00000000' instead of using the base comparison with
  // its value.
  if (statementType == _stRefresh && IsTimestamp(field) && FieldIsNull(field, UsesOldValue(statementType))) {
    String& cond = SB(sbCond);
    if (!cond.empty()) cond += kAnd;
    cond += FieldName(field, statementType) + u" = '00000000'";
    return;
  }
  TDASQLGenerator::AddFieldToCondition(field, statementType, index);
}

void TCustomMySQLGenerator::GenerateConditions(_TStatementType statementType,
                                               const std::vector<TCRFieldDesc*>& keyFields,
                                               const std::vector<TCRFieldDesc*>& dataFields, std::int32_t index) {
  if (statementType == _stRefreshQuick) {
    TMySQLFieldDesc* ts = TimestampField(dataFields);
    // Quick refresh needs a TIMESTAMP column. The condition is assigned, not appended, and the
    // largest stored timestamp goes in through the connection's escaper.
    if (ts == nullptr) RaiseError(STimestampFieldRequired);
    const double maxValue = static_cast<TMyTableInfo*>(FTableInfo)->FMaxTimestamp;
    SB(sbCond) = FieldName(ts, statementType) + u" >= " + Literal(dtDateTime, Variant(DateTime{maxValue}));
    return;
  }
  // The row-version check applies only to update and delete; every other statement uses the base
  // conditions.
  if (!FCheckRowVersion || (statementType != _stUpdate && statementType != _stDelete)) {
    TDASQLGenerator::GenerateConditions(statementType, keyFields, dataFields, index);
    return;
  }
  for (TCRFieldDesc* f : keyFields) AddFieldToCondition(f, statementType, index);
  TMySQLFieldDesc* ts = TimestampField(dataFields);
  // With a non-null old timestamp, keys plus that column suffice; otherwise every visible non-key
  // data field is compared too.
  if (ts != nullptr && !FieldIsNull(ts, true)) {
    AddFieldToCondition(ts, statementType, index);
  } else {
    for (TCRFieldDesc* f : dataFields) {
      if (f->FHidden || std::find(keyFields.begin(), keyFields.end(), f) != keyFields.end()) continue;
      AddFieldToCondition(f, statementType, index);
    }
  }
  // An empty condition raises an error, so an update or delete is never generated without a WHERE
  // clause.
  if (SB(sbCond).empty()) RaiseError(SKeyFieldsNotFound);
}

// ---------------------------------------------------------------- statements

void TCustomMySQLGenerator::GenerateLockSQL(const std::vector<TCRFieldDesc*>& keyFields,
                                            const std::vector<TCRFieldDesc*>& dataFields, std::int32_t index) {
  // The conditions fill sbCond first; the header and footer set next wrap them.
  GenerateConditions(_stLock, keyFields, dataFields, index);
  // The table as the server named it, quoted where it needs quotes (a name
  // with a blank or a reserved word would not parse bare).
  SB(sbHeader) = u"SELECT * FROM " + SQLInfo().NormalizeName(FTableInfo->FTableName, QuoteNames()) + kCRLF +
                 u"WHERE" + kIndent;
  // ilrImmediately takes an exclusive row lock; ilrDelayed takes a shared one.
  SB(sbFooter) = String(kCRLF) + (FLockRecordType == ilrImmediately ? u"FOR UPDATE" : u"LOCK IN SHARE MODE");
}

String TCustomMySQLGenerator::HandlerSQL(const String& table) const {
  TMySQLConnection* c = Connection();
  // Only a 4.1 client talking to a 4.1 server gets OPEN and CLOSE in the same text; without a
  // connection, or with an older one, only READ is sent.
  const bool is41 = c != nullptr && c->IsClient41() && c->IsServer41();
  String sql;
  if (is41) sql = u"HANDLER " + table + u" OPEN; ";
  sql += u"HANDLER " + table + u" READ";
  const String index = Trim(FHandlerIndex);
  if (!index.empty()) {
    sql += u" " + index;
    TMyParser parser(index);
    parser.SetOmitBlank(true);
    parser.SetOmitComment(true);
    // The first token is the index name. A second token of =, < or > means a key lookup, so FIRST
    // is not added; "PRIMARY" alone becomes "PRIMARY FIRST".
    parser.GetNextToken();
    const int next = parser.GetNextToken();
    if (next != lxEqual && next != lxLess && next != lxMore) sql += u" FIRST";
  } else {
    sql += u" FIRST";
  }
  const String filter = FService.FilterSQL();
  if (!Trim(filter).empty()) sql += u" WHERE " + filter;
  // Example: FOffset 10 and FLimit -1 give "LIMIT 10, 2147483647".
  sql += u" LIMIT " + IntToStr(FOffset) + u", " + IntToStr(FLimit >= 0 ? FLimit : kHandlerNoLimit);
  if (is41) sql += u"; HANDLER " + table + u" CLOSE";
  return sql;
}

String TCustomMySQLGenerator::GenerateTableSQL(const String& tableName, const String& orderFields) {
  const String table = SQLInfo().NormalizeName(tableName, QuoteNames());
  if (FUseHandler) return HandlerSQL(table);
  String sql = u"SELECT * FROM " + table;
  if (!Trim(orderFields).empty()) sql += u" ORDER BY " + orderFields;
  // LIMIT is added only when a limit is set or the offset is positive; the plain table query
  // otherwise returns every row.
  if (FLimit >= 0 || FOffset > 0)
    sql += u" LIMIT " + IntToStr(FOffset) + u", " + IntToStr(FLimit >= 0 ? FLimit : kHandlerNoLimit);
  return sql;
}

String TCustomMySQLGenerator::GenerateRecCountSQL(bool useBaseSQL) {
  // ORDER BY is removed before counting, since it does not change the count.
  const String sql = Trim(SQLSetOrderBy(useBaseSQL ? FService.BaseSQL() : FService.FinalSQL(), String()));
  const TCountShape shape = CountShapeOf(sql);
  if (shape.SelectEnd == String::npos) return String();
  const String head = sql.substr(0, shape.SelectEnd);
  // Example: "SELECT a, b FROM t WHERE x = 1" becomes "SELECT COUNT(*) FROM t WHERE x = 1".
  if (!shape.Derived) return head + u" COUNT(*) " + sql.substr(shape.From);
  // Example: "SELECT DISTINCT a FROM t" becomes "SELECT COUNT(*) FROM (SELECT DISTINCT a FROM t)
  // q"; any text from the top-level ";" on follows the alias.
  return head + u" COUNT(*) FROM (SELECT " + Trim(sql.substr(shape.SelectEnd, shape.End - shape.SelectEnd)) +
         u") " + kDerivedTableName + sql.substr(shape.End);
}

String TCustomMySQLGenerator::GenerateEmptyTableSQL(const String& tableName) {
  return u"TRUNCATE TABLE " + SQLInfo().NormalizeName(tableName, QuoteNames());
}

// Smart fetch reads its meta info from the base SQL unchanged.
String TCustomMySQLGenerator::GenerateSmartFetchMetaInfoSQL() { return FService.BaseSQL(); }

// ---------------------------------------------------------------- literals

String TCustomMySQLGenerator::Literal(TDataType dataType, const Variant& value) const {
  TMySQLConnection* c = Connection();
  assert(c != nullptr);
  std::string out;
  // The connection escapes the value into its own encoding and the bytes are decoded back into a
  // String. A clear variant is passed as a null value.
  c->AppendValueToSQL(out, dataType, value, value.IsClear(), c->UseUnicode(), false);
  return c->DecodeSQL(out);
}

String TCustomMySQLGenerator::KeyLiteral(TCRFieldDesc* field, const Variant& value) const {
  // Key literals use the field's own data type, so keys are escaped like any other value.
  return Literal(field->DataType(), value);
}

}  // namespace vl
