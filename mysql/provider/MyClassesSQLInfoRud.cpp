// TMySQLInfo (unit MyClassesRud): MySQL's quoting of names, its reserved
// words, and the splitting of "database.object" names.
#include <cassert>

#include "mysql/provider/MyClassesRud.h"
#include "sql/MyParserRud.h"

namespace vl {

namespace {

// The words the server refuses as bare identifiers (MySQL 8 and MariaDB 10
// reserved words, the union of both).
constexpr const char16_t* kReservedWords[] = {
    u"ACCESSIBLE", u"ADD", u"ALL", u"ALTER", u"ANALYZE", u"AND", u"AS", u"ASC", u"ASENSITIVE", u"BEFORE",
    u"BETWEEN", u"BIGINT", u"BINARY", u"BLOB", u"BOTH", u"BY", u"CALL", u"CASCADE", u"CASE", u"CHANGE", u"CHAR",
    u"CHARACTER", u"CHECK", u"COLLATE", u"COLUMN", u"CONDITION", u"CONSTRAINT", u"CONTINUE", u"CONVERT",
    u"CREATE", u"CROSS", u"CUBE", u"CUME_DIST", u"CURRENT_DATE", u"CURRENT_ROLE", u"CURRENT_TIME",
    u"CURRENT_TIMESTAMP", u"CURRENT_USER", u"CURSOR", u"DATABASE", u"DATABASES", u"DAY_HOUR",
    u"DAY_MICROSECOND", u"DAY_MINUTE", u"DAY_SECOND", u"DEC", u"DECIMAL", u"DECLARE", u"DEFAULT", u"DELAYED",
    u"DELETE", u"DELETE_DOMAIN_ID", u"DENSE_RANK", u"DESC", u"DESCRIBE", u"DETERMINISTIC", u"DISTINCT",
    u"DISTINCTROW", u"DIV", u"DO_DOMAIN_IDS", u"DOUBLE", u"DROP", u"DUAL", u"EACH", u"ELSE", u"ELSEIF",
    u"EMPTY", u"ENCLOSED", u"ESCAPED", u"EXCEPT", u"EXISTS", u"EXIT", u"EXPLAIN", u"FALSE", u"FETCH",
    u"FIRST_VALUE", u"FLOAT", u"FLOAT4", u"FLOAT8", u"FOR", u"FORCE", u"FOREIGN", u"FROM", u"FULLTEXT",
    u"FUNCTION", u"GENERAL", u"GENERATED", u"GET", u"GRANT", u"GROUP", u"GROUPING", u"GROUPS", u"HAVING",
    u"HIGH_PRIORITY", u"HOUR_MICROSECOND", u"HOUR_MINUTE", u"HOUR_SECOND", u"IF", u"IGNORE",
    u"IGNORE_DOMAIN_IDS", u"IGNORE_SERVER_IDS", u"IN", u"INDEX", u"INFILE", u"INNER", u"INOUT", u"INSENSITIVE",
    u"INSERT", u"INT", u"INT1", u"INT2", u"INT3", u"INT4", u"INT8", u"INTEGER", u"INTERSECT", u"INTERVAL",
    u"INTO", u"IO_AFTER_GTIDS", u"IO_BEFORE_GTIDS", u"IS", u"ITERATE", u"JOIN", u"JSON_TABLE", u"KEY", u"KEYS",
    u"KILL", u"LAG", u"LAST_VALUE", u"LATERAL", u"LEAD", u"LEADING", u"LEAVE", u"LEFT", u"LIKE", u"LIMIT",
    u"LINEAR", u"LINES", u"LOAD", u"LOCALTIME", u"LOCALTIMESTAMP", u"LOCK", u"LONG", u"LONGBLOB", u"LONGTEXT",
    u"LOOP", u"LOW_PRIORITY", u"MASTER_BIND", u"MASTER_HEARTBEAT_PERIOD", u"MASTER_SSL_VERIFY_SERVER_CERT",
    u"MATCH", u"MAXVALUE", u"MEDIUMBLOB", u"MEDIUMINT", u"MEDIUMTEXT", u"MIDDLEINT", u"MINUTE_MICROSECOND",
    u"MINUTE_SECOND", u"MOD", u"MODIFIES", u"NATURAL", u"NOT", u"NO_WRITE_TO_BINLOG", u"NTH_VALUE", u"NTILE",
    u"NULL", u"NUMERIC", u"OF", u"OFFSET", u"ON", u"OPTIMIZE", u"OPTIMIZER_COSTS", u"OPTION", u"OPTIONALLY",
    u"OR", u"ORDER", u"OUT", u"OUTER", u"OUTFILE", u"OVER", u"PAGE_CHECKSUM", u"PARSE_VCOL_EXPR",
    u"PARTITION", u"PERCENT_RANK", u"POSITION", u"PRECISION", u"PRIMARY", u"PROCEDURE", u"PURGE", u"RANGE",
    u"RANK", u"READ", u"READS", u"READ_WRITE", u"REAL", u"RECURSIVE", u"REFERENCES", u"REF_SYSTEM_ID",
    u"REGEXP", u"RELEASE", u"RENAME", u"REPEAT", u"REPLACE", u"REQUIRE", u"RESIGNAL", u"RESTRICT", u"RETURN",
    u"RETURNING", u"REVOKE", u"RIGHT", u"RLIKE", u"ROW", u"ROWS", u"ROW_NUMBER", u"SCHEMA", u"SCHEMAS",
    u"SECOND_MICROSECOND", u"SELECT", u"SENSITIVE", u"SEPARATOR", u"SET", u"SHOW", u"SIGNAL", u"SLOW",
    u"SMALLINT", u"SPATIAL", u"SPECIFIC", u"SQL", u"SQLEXCEPTION", u"SQLSTATE", u"SQLWARNING",
    u"SQL_BIG_RESULT", u"SQL_CALC_FOUND_ROWS", u"SQL_SMALL_RESULT", u"SSL", u"STARTING", u"STATS_AUTO_RECALC",
    u"STATS_PERSISTENT", u"STATS_SAMPLE_PAGES", u"STORED", u"STRAIGHT_JOIN", u"SYSTEM", u"TABLE",
    u"TERMINATED", u"THEN", u"TINYBLOB", u"TINYINT", u"TINYTEXT", u"TO", u"TRAILING", u"TRIGGER", u"TRUE",
    u"UNDO", u"UNION", u"UNIQUE", u"UNLOCK", u"UNSIGNED", u"UPDATE", u"USAGE", u"USE", u"USING", u"UTC_DATE",
    u"UTC_TIME", u"UTC_TIMESTAMP", u"VALUES", u"VARBINARY", u"VARCHAR", u"VARCHARACTER", u"VARYING",
    u"VIRTUAL", u"WHEN", u"WHERE", u"WHILE", u"WINDOW", u"WITH", u"WRITE", u"XOR", u"YEAR_MONTH",
    u"ZEROFILL"};

// Built once on first call in a function-local static; each word goes in with the value 0, since
// only membership is looked up, and the list is sorted after it is filled.
const TIntValueStringList& ReservedWords() {
  static const TIntValueStringList words = [] {
    TIntValueStringList list;
    for (const char16_t* w : kReservedWords) list.Add(w, 0);
    list.Sort();
    return list;
  }();
  return words;
}

// The three characters that may open a quoted name or string here: backtick, double quote and
// single quote.
bool IsQuoteChar(char16_t ch) { return ch == u'`' || ch == u'"' || ch == u'\''; }

}  // namespace

// Hands the base class the TMyParser class, so the base parses statements through it.
TMySQLInfo::TMySQLInfo() : TSQLInfo(ParserClassOf<TMyParser>) {}

// One shared instance, created on the first call and returned by reference from then on.
const TMySQLInfo& MySQLInfo() {
  static const TMySQLInfo info;
  return info;
}

bool TMySQLInfo::IsReservedWord(StringView word) {
  const TIntValueStringList& words = ReservedWords();
  // The length check rejects any word longer than the longest reserved word before the list lookup
  // runs.
  return word.size() <= words.MaxWordLength() && words.IndexOf(word) >= 0;
}

// Only SHOW statements, by the lexer code lxSHOW, count as returning a cursor.
bool TMySQLInfo::IsCursorSQLType(int code) const { return code == lxSHOW; }

bool TMySQLInfo::IsQuoted(const String& value) const {
  // Needs at least two characters, a quote character first and the same character last: "`a`" and
  // "'a'" qualify, while a lone backtick or "`a'" does not.
  return value.size() >= 2 && IsQuoteChar(value.front()) && value.back() == value.front();
}

String TMySQLInfo::Quote(const String& value, char16_t leftQ, char16_t rightQ) const {
  // Already quoted only counts for the name quotes: any text asked for in
  // other quotes gets them.
  if (leftQ == LeftQuote() && rightQ == RightQuote() && IsQuoted(value)) return value;
  return TSQLInfo::Quote(value, leftQ, rightQ);
}

// Strips the outer quotes and turns each doubled quote of the same kind into one; text that is not
// quoted comes back as is. Trace for `a``b` (six characters): i=1 adds a, i=2 adds a backtick and
// skips index 3, i=4 adds b, and index 5, the closing quote, ends the loop, giving a`b.
String TMySQLInfo::UnQuote(const String& value) const {
  if (!IsQuoted(value)) return value;
  const char16_t q = value.front();
  String out;
  out.reserve(value.size() - 2);
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    out += value[i];
    // The i + 2 bound keeps the closing quote from being taken as the second half of a pair.
    if (value[i] == q && i + 2 < value.size() && value[i + 1] == q) ++i;
  }
  return out;
}

bool TMySQLInfo::QuotesNeeded(const String& value) const {
  // A word the base rules would leave bare still gets quoted when it is in the reserved list.
  return TSQLInfo::QuotesNeeded(value) || IsReservedWord(value);
}

// Whatever the base split stores as the schema part is moved to the catalog, so a qualifier before
// the dot names a database and Schema always ends up empty.
void TMySQLInfo::SplitObjectName(const String& name, TSQLObjectInfo& info) const {
  TSQLInfo::SplitObjectName(name, info);
  info.Catalog = info.Schema;
  info.Schema.clear();
}

// Goes through the overload above, so the database comes from the catalog part after the move.
void TMySQLInfo::SplitObjectName(const String& name, String& database, String& objName) const {
  TSQLObjectInfo info;
  SplitObjectName(name, info);
  database = info.Catalog;
  objName = info.Name;
}

// Joins the normalized names with a comma and a space; an empty list gives an empty string, and a
// single name gets no separator.
String TMySQLInfo::NamesFromList(const std::vector<String>& list) const {
  String out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += u", ";
    out += NormalizeName(list[i]);
  }
  return out;
}

void TMySQLInfo::NamesToList(const String& value, std::vector<String>& list) const {
  // The input is trimmed before the base split, then each piece is normalized again with this
  // class's rules.
  TSQLInfo::NamesToList(Trim(value), list);
  for (String& name : list) name = NormalizeName(name, false, true);
}

}  // namespace vl
