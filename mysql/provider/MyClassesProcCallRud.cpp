// TMySQLCommand (unit MyClassesRud): calls of stored procedures and
// functions. The routine's declaration is read from the server, its
// parameters become descriptors with directions and types, and the call text
// is written with "?" for the input values while OUT and INOUT values travel
// through session variables that a final SELECT returns as one row:
//
//   SET @c = ?; CALL p(?, @b, @c); SELECT CAST(@b AS DECIMAL(10,2)) AS '@b', @c AS '@c'
#include <algorithm>
#include <cassert>
#include <optional>

#include "mysql/provider/MyClassesRud.h"
#include "platform/Format.h"
#include "platform/NumberText.h"
#include "platform/SystemErrors.h"
#include "sql/MyParserRud.h"

namespace vl {

namespace {

// Compared with the upper-cased routine type read from the server, to tell a function from a
// procedure.
constexpr char16_t kFunction[] = u"FUNCTION";
// The name given to a function's result item, and so the name of its result parameter.
constexpr char16_t kResultName[] = u"Result";

// A token that can stand for a name or a type word: an identifier, or any code above the symbol
// range.
bool IsWord(int code) { return code == lcIdent || code > lxMaxSymbolValue; }

struct TTypeRule {
  const char16_t* Name;
  TDataType DataType;
};

// The descriptor type of a declared type name (upper case).
std::optional<TDataType> DataTypeOf(StringView type) {
  // Matches the bare upper-case type name exactly; bracketed sizes are not part of the text
  // compared. A name missing from the table gives nullopt, which DescribeParams reports as
  // SUnknownColumnType.
  static constexpr TTypeRule kRules[] = {
      {u"BIT", dtBoolean},          {u"TINYINT", dtInt8},          {u"BOOL", dtInt8},
      {u"BOOLEAN", dtInt8},         {u"SMALLINT", dtInt16},        {u"MEDIUMINT", dtInt32},
      {u"INT", dtInt32},            {u"INTEGER", dtInt32},         {u"BIGINT", dtInt64},
      {u"DOUBLE", dtFloat},         {u"FLOAT", dtFloat},           {u"DECIMAL", dtFloat},
      {u"NUMERIC", dtFloat},        {u"CHAR", dtString},           {u"NCHAR", dtString},
      {u"VARCHAR", dtString},       {u"NVARCHAR", dtString},       {u"ENUM", dtString},
      {u"SET", dtString},           {u"DATE", dtDate},             {u"TIME", dtTime},
      {u"TIMESTAMP", dtDateTime},   {u"DATETIME", dtDateTime},     {u"YEAR", dtWord},
      {u"BINARY", dtBytes},         {u"VARBINARY", dtVarBytes},    {u"TINYBLOB", dtBlob},
      {u"BLOB", dtBlob},            {u"MEDIUMBLOB", dtBlob},       {u"LONGBLOB", dtBlob},
      {u"GEOMETRY", dtBlob},        {u"POINT", dtBlob},            {u"LINESTRING", dtBlob},
      {u"POLYGON", dtBlob},         {u"GEOMETRYCOLLECTION", dtBlob}, {u"MULTIPOINT", dtBlob},
      {u"MULTILINESTRING", dtBlob}, {u"MULTIPOLYGON", dtBlob},     {u"TINYTEXT", dtMemo},
      {u"TEXT", dtMemo},            {u"MEDIUMTEXT", dtMemo},       {u"LONGTEXT", dtMemo}};
  for (const TTypeRule& r : kRules)
    if (type == r.Name) return r.DataType;
  return std::nullopt;
}

bool StartsWith(StringView text, StringView prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// ---------------------------------------------------------------- declaration

// The first `columns` columns of every row of a statement's first result
// (NULL as nothing).
std::vector<std::vector<std::optional<String>>> TMySQLCommand::QueryRows(const String& sql, std::size_t columns) {
  // Runs on a command of its own with prDisableParamScan set, so the calling command's text and
  // state are not touched. Every row is collected before the query is closed. Rows are cut to the
  // given column count, or to fewer when the result has fewer fields.
  TMySQLConnection& c = *FMyConnection;
  TMySQLCommand query;
  query.SetConnection(&c);
  query.SetProp(prDisableParamScan, true);
  query.SetSQL(sql);
  query.FRequestResultset = true;
  query.Execute();
  std::vector<std::vector<std::optional<String>>> rows;
  TMySQLAPI& api = c.MySQLAPI();
  if (PMYSQL_RES res = query.SQLResult()) {
    const std::uint32_t n = std::min<std::uint32_t>(std::uint32_t(columns), api.mysql_num_fields(res));
    while (PMYSQL_ROW r = api.mysql_fetch_row(res)) {
      std::vector<std::optional<String>> row;
      for (std::uint32_t i = 0; i < n; ++i)
        row.push_back(api._mysql_fetch_value_is_null(r, i)
                          ? std::nullopt
                          : std::optional<String>(c.DecodeSQL(api._mysql_fetch_value_str(r, i))));
      rows.push_back(std::move(row));
    }
  }
  query.Close();
  return rows;
}

// The first row of a statement's first result (empty when none).
std::vector<std::optional<String>> TMySQLCommand::QueryRow(const String& sql, std::size_t columns) {
  auto rows = QueryRows(sql, columns);
  return rows.empty() ? std::vector<std::optional<String>>() : std::move(rows.front());
}

// The parameter text and the returns text of a CREATE text: what lies
// between the first "(" (before RETURNS) and its matching ")", and the type
// after RETURNS with its bracketed part.
void TMySQLCommand::GetParamBlock(const String& create, String& params, String& returns) {
  // Parses the CREATE text with blanks and comments skipped. Example: for CREATE FUNCTION f(a INT)
  // RETURNS decimal(10, 2) DETERMINISTIC, params gets the text between the brackets and returns
  // gets "decimal(10,2)", because the bracket tokens are appended without the blanks between them.
  TMyParser parser(create);
  parser.SetOmitBlank(true);
  parser.SetOmitComment(true);
  // The scan stops at the first bracket, at RETURNS (no brackets before it) or at the end.
  int code = parser.GetNextToken();
  while (code != lcEnd && code != lxLeftBracket && UpperCase(parser.Lexem()) != u"RETURNS") code = parser.GetNextToken();
  if (code == lxLeftBracket) {
    const std::size_t start = std::size_t(parser.CurrPos());
    int depth = 1;
    // depth counts nested brackets, so a parameter type such as DECIMAL(10,2) does not end the
    // list. params is set only when the matching bracket was found.
    while (depth > 0 && (code = parser.GetNextToken()) != lcEnd) {
      if (code == lxLeftBracket) ++depth;
      if (code == lxRightBracket) --depth;
    }
    if (depth == 0) params = create.substr(start, std::size_t(parser.PrevPos()) - start);
    code = parser.GetNextToken();
  }
  while (code != lcEnd && UpperCase(parser.Lexem()) != u"RETURNS") code = parser.GetNextToken();
  // After the list, the scan skips to RETURNS. A procedure has none, and returns stays empty; it
  // also stays empty when no word follows RETURNS.
  if (code == lcEnd || !IsWord(parser.GetNextToken())) return;
  returns = parser.Lexem();
  if (parser.GetNextToken() != lxLeftBracket) return;
  returns += u"(";
  int depth = 1;
  // Copies the type's bracketed part token by token, up to and including the matching bracket.
  while (depth > 0 && (code = parser.GetNextToken()) != lcEnd) {
    if (code == lxLeftBracket) ++depth;
    if (code == lxRightBracket) --depth;
    returns += parser.Lexem();
  }
}

bool TMySQLCommand::GetSPParams(const String& name, String& params, String& returns) {
  // Reads a routine's declaration and returns true for a function. The name may carry a schema;
  // without one, the current database is searched. Old 5.0 servers before release 4 and embedded
  // servers are read from mysql.proc; others are read from INFORMATION_SCHEMA.ROUTINES and SHOW
  // CREATE.
  TMySQLConnection& c = *FMyConnection;
  String schema, object;
  MySQLInfo().SplitObjectName(name, schema, object);
  const String routine = MySQLInfo().UnQuote(object);
  const String database = schema.empty() ? c.Database() : MySQLInfo().UnQuote(schema);
  const auto literal = [&](const String& text) { return c.DecodeSQL(c.EscapeAndQuoteWideStr(text)); };
  // A database named in another letter case is found by the second look-up.
  const auto lookUp = [&](const String& head, const String& schemaColumn, std::size_t columns) {
    auto row = QueryRow(head + literal(routine) + u") AND (" + schemaColumn + u" = " + literal(database) + u")",
                        columns);
    // The first query compares the schema exactly. The second compares it in lower case, so a
    // schema given as Shop finds one stored as shop.
    if (row.empty())
      row = QueryRow(head + literal(routine) + u") AND (LOWER(" + schemaColumn + u") = " +
                         literal(LowerCase(database)) + u")",
                     columns);
    return row;
  };
  const bool oldServer = c.ServerPrimaryVer() == 5 && c.ServerMinorVer() == 0 && c.ServerReleaseVer() < 4;
  if (oldServer || c.IsEmbedded()) {
    const auto row = lookUp(u"SELECT type, returns, param_list FROM mysql.proc WHERE (name = ", u"db", 3);
    // No row, or a short one, means the routine was not found: the method returns false and leaves
    // params and returns untouched.
    if (row.size() < 3) return false;
    returns = row[1].value_or(String());
    params = row[2].value_or(String());
    return UpperCase(row[0].value_or(String())) == kFunction;
  }
  // The schema as the server spells it, for SHOW CREATE after the LOWER look-up.
  const auto type = lookUp(u"SELECT ROUTINE_TYPE, ROUTINE_SCHEMA FROM INFORMATION_SCHEMA.ROUTINES WHERE (ROUTINE_NAME = ",
                           u"ROUTINE_SCHEMA", 2);
  if (type.size() < 2) return false;
  const bool isFunc = UpperCase(type[0].value_or(String())) == kFunction;
  // A NULL schema falls back to the name that was searched for.
  const String schemaSpelling = type[1].value_or(database);
  const auto create = QueryRow(String(isFunc ? u"SHOW CREATE FUNCTION " : u"SHOW CREATE PROCEDURE ") +
                                   MySQLInfo().TSQLInfo::Quote(schemaSpelling) + u"." +
                                   MySQLInfo().QuoteIfNeed(routine),
                               3);
  // The CREATE text is the third column of SHOW CREATE. When it is NULL, the declaration is
  // rebuilt from the catalogue instead.
  if (create.size() >= 3 && create[2])
    GetParamBlock(*create[2], params, returns);
  else  // a user who may execute the routine but did not define it sees no CREATE text
    GetParamsFromCatalog(literal(routine), literal(schemaSpelling), params, returns);
  return isFunc;
}

// The declaration texts rebuilt from INFORMATION_SCHEMA.PARAMETERS: the
// row at position 0 is a function's result.
void TMySQLCommand::GetParamsFromCatalog(const String& routineLiteral, const String& schemaLiteral, String& params,
                                         String& returns) {
  // Rows come in ordinal order, so params lists the parameters as declared, and the row at
  // position 0 fills returns instead.
  const auto rows = QueryRows(u"SELECT ORDINAL_POSITION, PARAMETER_MODE, PARAMETER_NAME, DTD_IDENTIFIER FROM "
                              u"INFORMATION_SCHEMA.PARAMETERS WHERE (SPECIFIC_NAME = " +
                                  routineLiteral + u") AND (SPECIFIC_SCHEMA = " + schemaLiteral +
                                  u") ORDER BY ORDINAL_POSITION",
                              4);
  for (const auto& row : rows) {
    const String type = row[3].value_or(String());
    if (row[0].value_or(String()) == u"0") {
      returns = type;
      continue;
    }
    if (!params.empty()) params += u", ";
    // Each parameter is rebuilt as mode, quoted name and type, such as OUT, the quoted total,
    // decimal(10,2). A NULL mode is written as IN.
    params += row[1].value_or(String(u"IN")) + u" " + MySQLInfo().TSQLInfo::Quote(row[2].value_or(String())) + u" " +
              type;
  }
}

// One TParamInfo (and, with a list, one descriptor) per declaration.
void TMySQLCommand::DescribeParams(const String& text, bool isResult, TParamDescs* params,
                                   std::vector<TParamInfo>& infos) {
  // Parses a comma list of declarations. Example: "IN a INT, OUT b DECIMAL(10,2) UNSIGNED" gives a
  // (input, INT) and b (output, ParamType DECIMAL(10,2), Size 10, Unsigned). With isResult the
  // text is a single type and yields one pdResult item named Result.
  TMyParser parser(text);
  parser.SetOmitBlank(true);
  parser.SetOmitComment(true);
  int code = parser.GetNextToken();
  while (code != lcEnd) {
    TParamInfo info;
    if (isResult) {
      info.Direction = pdResult;
      info.Name = kResultName;
    } else {
      const String first = UpperCase(parser.Lexem());
      // A declaration without IN, OUT or INOUT is an input. Then its first token is already the
      // name and is not consumed.
      info.Direction = first == u"IN" ? pdInput : first == u"OUT" ? pdOutput : first == u"INOUT" ? pdInputOutput : pdUnknown;
      if (info.Direction == pdUnknown)
        info.Direction = pdInput;
      else
        code = parser.GetNextToken();
      String name;
      // A name starting with $ arrives as two tokens and is joined back.
      if (code == lxDollar) {
        name = u"$";
        code = parser.GetNextToken();
      }
      // Besides identifiers, the SET and STATUS token codes are accepted as names; anything else
      // raises SUnknownColumnType with the text.
      if (code != lcIdent && code != lxSET && code != lxSTATUS) throw Exception(SUnknownColumnType, {parser.Lexem(), text});
      info.Name = MySQLInfo().UnQuote(name + parser.Lexem());
      code = parser.GetNextToken();
    }
    if (!IsWord(code)) throw Exception(SUnknownColumnType, {parser.Lexem(), text});
    info.ParamType = UpperCase(parser.Lexem());
    std::optional<TDataType> dataType = DataTypeOf(info.ParamType);
    if (!dataType) throw Exception(SUnknownColumnType, {info.ParamType, text});
    std::int32_t descSize = 0;
    const bool decimal = info.ParamType == u"DECIMAL" || info.ParamType == u"NUMERIC";
    int depth = 0;
    bool sized = false;
    // Reads the rest of the declaration up to a comma outside brackets, or to the end, so the
    // comma inside DECIMAL(10,2) does not split it.
    while ((code = parser.GetNextToken()) != lcEnd && !(depth == 0 && code == lxComma)) {
      if (code == lxLeftBracket) ++depth;
      if (code == lxRightBracket) --depth;
      // Tokens inside brackets, and the closing bracket. Only a decimal keeps them in ParamType,
      // so GetSelectForParam can cast to the declared precision.
      if (depth > 0 || code == lxRightBracket) {
        if (decimal) info.ParamType += parser.Lexem();
        // Only the first number counts as the size: for DECIMAL(10,2) it is 10. A number above
        // INT32_MAX, or one that does not parse, gives Size -1.
        if (code == lcNumber && !sized) {
          sized = true;
          std::int64_t n = 0;
          info.Size = TryParseInt64(StringToAnsi(parser.Lexem()), n) && n <= INT32_MAX ? std::int32_t(n) : -1;
          if (*dataType == dtString) descSize = info.Size;
          // Any TINYINT, BOOL or BOOLEAN with a number in brackets, such as TINYINT(1), is
          // described as Boolean.
          if (*dataType == dtInt8) dataType = dtBoolean;
        }
      } else if (UpperCase(parser.Lexem()) == u"UNSIGNED") {
        info.Unsigned = true;
      }
    }
    // YEAR is always unsigned, whatever the declaration says.
    if (*dataType == dtWord) info.Unsigned = true;
    // With a Unicode connection, text types take their wide forms. This comes after descSize was
    // taken for the 8-bit string type.
    if (FMyConnection->UseUnicode()) {
      if (*dataType == dtString) dataType = dtWideString;
      if (*dataType == dtMemo) dataType = dtWideMemo;
    }
    // Without a descriptor list only infos is filled; CreateProcCall passes none when the
    // command's parameters are to be kept.
    if (params != nullptr) {
      TParamDesc* p = AddParam();
      p->FName = info.Name;
      p->SetParamType(info.Direction);
      p->SetDataType(*dataType);
      if (descSize > 0) p->SetSize(descSize);
    }
    infos.push_back(std::move(info));
    if (code == lxComma) code = parser.GetNextToken();
    // A result text yields exactly one item.
    if (isResult) break;
  }
}

// ---------------------------------------------------------------- call text

String TMySQLCommand::GetSelectForParam(const String& variable, const TParamInfo& info) const {
  // Builds the SELECT item that returns an OUT or INOUT variable, cast by its declared type.
  // Integers are cast SIGNED or UNSIGNED, YEAR UNSIGNED, DATE, TIME and DATETIME to themselves,
  // blobs to BINARY, and decimals to their declared precision. Other types are selected as they
  // are.
  const StringView t = info.ParamType;
  String cast;
  if (t == u"TINYINT" || t == u"SMALLINT" || t == u"MEDIUMINT" || t == u"INT" || t == u"INTEGER" || t == u"BIGINT")
    cast = info.Unsigned ? u" UNSIGNED)" : u" SIGNED)";
  else if (t == u"YEAR")
    cast = u" UNSIGNED)";
  else if (t == u"DATE" || t == u"TIME" || t == u"DATETIME")
    cast = String(u" ") + info.ParamType + u")";
  else if (t == u"TINYBLOB" || t == u"BLOB" || t == u"MEDIUMBLOB" || t == u"LONGBLOB")
    cast = u" BINARY)";
  else if (StartsWith(t, u"DECIMAL") || StartsWith(t, u"NUMERIC"))
    cast = String(u" ") + info.ParamType + u")";
  const String value = cast.empty() ? variable : u"CAST(" + variable + u" AS" + cast;
  // The alias is the literal of "@" + name, the column name that IsParamsResult later looks for.
  // Example: b DECIMAL(10,2) gives CAST(@b AS DECIMAL(10,2)) AS '@b'.
  return value + u" AS " + FMyConnection->DecodeSQL(FMyConnection->EscapeAndQuoteWideStr(u"@" + info.Name));
}

void TMySQLCommand::CreateProcCallByParams(const String& name, bool isFunc, const std::vector<TParamInfo>& infos) {
  // Builds two texts over the same places: FSQL with ? and FUserSQL with :name. Inputs are placed
  // directly. OUT and INOUT values go through @variables; INOUT ones are first set from a
  // parameter, and a final SELECT reads all of them back.
  const String routine = MySQLInfo().NormalizeName(name, FQuoteNames, false);
  String sql = String(isFunc ? u"SELECT " : u"CALL ") + routine + u"(";
  String user = sql;
  String setSql, setUser, select;
  bool first = true;
  // For a function, infos[0] is its result, which SELECT f(...) returns itself, so the loop starts
  // at 1.
  for (std::size_t i = isFunc ? 1 : 0; i < infos.size(); ++i) {
    const TParamInfo& info = infos[i];
    if (info.Direction == pdResult) continue;
    if (!first) {
      sql += u", ";
      user += u", ";
    }
    first = false;
    if (info.Direction == pdUnknown || info.Direction == pdInput) {
      sql += u"?";
      user += u":" + info.Name;
      continue;
    }
    const String variable = u"@" + MySQLInfo().NormalizeName(info.Name, FQuoteNames, false);
    sql += variable;
    user += variable;
    if (info.Direction == pdInputOutput) {
      // SET goes before the call, so in FSQL the ? of INOUT values come before the call's own
      // ones. In the header's example, the first ? sets @c and the second is the call's input.
      setSql += (setSql.empty() ? u"" : u", ") + variable + u" = ?";
      setUser += (setUser.empty() ? u"" : u", ") + variable + u" = :" + info.Name;
    }
    select += (select.empty() ? u"" : u", ") + GetSelectForParam(variable, info);
  }
  sql += u")";
  user += u")";
  if (!setSql.empty()) {
    sql = u"SET " + setSql + u"; " + sql;
    user = u"SET " + setUser + u"; " + user;
  }
  if (!select.empty()) {
    sql += u"; SELECT " + select;
    user += u"; SELECT " + select;
  }
  // The texts are the command's own: the "?" are filled by GetParam's order.
  FUserSQL = user;
  FSQL = sql;
  // The previous text's cached form and parameter information are dropped and the text is marked
  // unparsed. FStoredProc marks a routine call, which ProcessFetchedBlock checks before reading
  // OUT values.
  FParamsInfo.clear();
  FCachedSQL.clear();
  FParsedSQLType = qtUnparsed;
  FStoredProc = true;
}

String TMySQLCommand::CreateProcCall(const String& name, bool needDescribe, bool /*isQuery*/) {
  String params, returns;
  bool isFunc = false;
  // With needDescribe, the command's parameters are rebuilt from the declaration. Otherwise they
  // are kept, and the declaration is read only when there are parameters to match. With neither,
  // no declaration is read and the call gets no arguments.
  if (needDescribe || FParams.Count() > 0) isFunc = GetSPParams(name, params, returns);
  std::vector<TParamInfo> infos;
  TParamDescs* descs = needDescribe ? &FParams : nullptr;
  if (needDescribe) FParams.Clear();
  if (isFunc) DescribeParams(returns, true, descs, infos);
  if (!Trim(params).empty()) DescribeParams(params, false, descs, infos);
  // Kept parameters may be fewer than the routine declares, but never more.
  if (!needDescribe && infos.size() < FParams.Count())
    throw EAssertionFailed(u"TMySQLCommand.CreateProcCall: more parameters than the routine declares");
  CreateProcCallByParams(name, isFunc, infos);
  return FUserSQL;
}

void TMySQLCommand::CreateProcCall(const String& name, bool needDescribe) { CreateProcCall(name, needDescribe, false); }

}  // namespace vl
