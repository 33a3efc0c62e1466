// What the command and the data-set services read from SQL through the
// lexer: parameter markers, the statement kind, and the clause functions.
#include <gtest/gtest.h>

#include "sql/CRParser.h"
#include "sql/MyParserRud.h"

using namespace vl;

namespace {

// The marker scan as the command runs it: blanks kept, comments skipped,
// strings with their quotes; every marker becomes "?" and the text between
// markers is copied from the source (comments included).
struct Scanned {
  // Marker names in the order they appear; a name keeps an "@" in front but loses the dialect's
  // quotes.
  std::vector<String> Names;
  // The source text with each recognised marker replaced by "?"; everything else is copied
  // unchanged.
  String Native;
};

// Walks the tokens once. At each colon it asks ParseSQLParam for a name. On success it appends the
// source span from the last copy point up to the colon, then "?", and moves the copy point past
// the name. A failed colon is not copied on its own: it stays inside the next span, so the text
// comes out unchanged.
Scanned ScanParams(const String& sql, const TSQLParserClass& cls, char16_t quote) {
  auto parser = cls.CreateOverText(sql);
  parser->SetOmitBlank(false);
  parser->SetQuotedString(true);
  parser->SetUppered(false);
  Scanned out;
  // Offset in sql of the first character not yet appended to Native. Spans are taken from sql
  // itself, not rebuilt from tokens, so skipped comments still reach the output.
  std::int64_t copied = 0;
  for (int code; (code = parser->GetNextToken()) != lcEnd;) {
    // Colons inside strings, quoted identifiers and comments arrive as part of those whole tokens,
    // never as lxColon, so only real colons get this far.
    if (code != lxColon) continue;
    // Read before ParseSQLParam, which moves the parser on past the name.
    const std::int64_t markerStart = parser->PrevPos();
    String name;
    // A failing colon, as in "a::b" or ":'s'", leaves copied where it was, so the colon is copied
    // later along with the next span.
    if (!ParseSQLParam(*parser, quote, quote, name)) continue;
    // For "x=:p1 AND y=:P2" the first marker starts at 2: Native becomes "x=?" and copied becomes
    // 5, the end of "p1".
    out.Native += sql.substr(copied, markerStart - copied) + u"?";
    // CurrPos now stands behind the name, including a closing quote for ":\"my p\"".
    copied = parser->CurrPos();
    out.Names.push_back(name);
  }
  // The tail after the last marker; with no markers at all this is the whole of sql.
  out.Native += sql.substr(copied);
  return out;
}

}  // namespace

TEST(ParamMarkers, NamesAndNativeText) {
  const auto sqlClass = ParserClassOf<TSQLParser>;
  const auto myClass = ParserClassOf<TMyParser>;
  // One scan: the lexer class, the quote character for quoted names, the input, the expected names
  // and the expected native text.
  struct Case {
    TSQLParserClass Cls;
    char16_t Quote;
    String Sql;
    std::vector<String> Names;
    String Native;
  } cases[] = {
      {sqlClass, u'"', u"SELECT 'a:b' FROM t WHERE x = :p", {u"p"}, u"SELECT 'a:b' FROM t WHERE x = ?"},
      {sqlClass, u'"', u"x=:p1 AND y=:P2", {u"p1", u"P2"}, u"x=? AND y=?"},
      // a number joins an identifier right behind it; a second marker right behind stays a marker
      {sqlClass, u'"', u"v(:1a, :2, :3:4)", {u"1a", u"2", u"3", u"4"}, u"v(?, ?, ?" u"?)"},
      {sqlClass, u'"', u":1 a", {u"1"}, u"? a"},
      // "@" stays in front of the name; keywords name parameters too
      {sqlClass, u'"', u"set :@v = :from", {u"@v", u"from"}, u"set ? = ?"},
      // the dialect's quotes are removed
      {sqlClass, u'"', u"where a = :\"my p\"", {u"my p"}, u"where a = ?"},
      {myClass, u'`', u"where a = :`my p`", {u"my p"}, u"where a = ?"},
      // not a marker: a second colon, "=", a blank, a string, the end; all copied unchanged
      {sqlClass, u'"', u"a::b x := 1 : c :'s' :", {}, u"a::b x := 1 : c :'s' :"},
      {sqlClass, u'"', u":@ x", {}, u":@ x"},
      // colons in strings, quoted identifiers and comments are never seen
      {sqlClass, u'"', u"'it''s :a' \"b:c\" /* :d */ -- :e\n:f", {u"f"}, u"'it''s :a' \"b:c\" /* :d */ -- :e\n?"},
      {myClass, u'`', u"'x\\':y' \"z:w\" `q:r` # :s\n:t", {u"t"}, u"'x\\':y' \"z:w\" `q:r` # :s\n?"},
      // with the generic lexer a backslash does not escape: ':y' is outside the string
      {sqlClass, u'"', u"'x\\':y'", {u"y"}, u"'x\\'?'"},
  };
  // Both the names and the rebuilt text are checked for every case.
  for (const auto& c : cases) {
    const Scanned s = ScanParams(c.Sql, c.Cls, c.Quote);
    EXPECT_EQ(s.Names, c.Names) << StringToUtf8(c.Sql);
    EXPECT_EQ(s.Native, c.Native) << StringToUtf8(c.Sql);
  }
}

// The statement kind comes from the first token once blanks and comments are
// skipped; RETURNING is found further on.
TEST(StatementKind, FirstSignificantToken) {
  // The parser's default settings skip blanks and comments, so the first token is the statement's
  // keyword. The generic lexer has no SHOW keyword and returns lcIdent; the MySQL lexer returns
  // lxSHOW. An empty text gives lcEnd at once.
  struct Case { TSQLParserClass Cls; String Sql; int First; } cases[] = {
      {ParserClassOf<TSQLParser>, u"  /* c */ select 1", lxSELECT},
      {ParserClassOf<TSQLParser>, u"-- c\r\nWITH x AS (SELECT 1) SELECT * FROM x", lxWITH},
      {ParserClassOf<TSQLParser>, u"insert into t values (1)", lxINSERT},
      {ParserClassOf<TSQLParser>, u"\tUpdate t set a = 1", lxUPDATE},
      {ParserClassOf<TSQLParser>, u"DELETE FROM t", lxDELETE},
      {ParserClassOf<TSQLParser>, u"SHOW TABLES", lcIdent},
      {ParserClassOf<TMyParser>, u"# c\nSHOW TABLES", lxSHOW},
      {ParserClassOf<TMyParser>, u"(SELECT 1)", lxLeftBracket},
      {ParserClassOf<TMyParser>, u"", lcEnd},
  };
  for (const auto& c : cases) {
    auto parser = c.Cls.CreateOverText(c.Sql);
    EXPECT_EQ(parser->GetNextToken(), c.First) << StringToUtf8(c.Sql);
  }
  // The quoted 'returning' is a single string token, so ToLexem passes over it and stops only at
  // the keyword.
  auto parser = ParserClassOf<TSQLParser>.CreateOverText(u"INSERT INTO t VALUES ('returning') RETURNING id");
  EXPECT_EQ(parser->GetNextToken(), lxINSERT);
  EXPECT_EQ(parser->ToLexem(lxRETURNING), lxRETURNING);
  // PrevPos is the start of the last token read: "RETURNING" begins at offset 35, right after
  // "('returning') ".
  EXPECT_EQ(parser->PrevPos(), 35);
}

namespace {

// Parser classes shared by the clause tests below. The cases hold pointers to them.
const TSQLParserClass SQLc = ParserClassOf<TSQLParser>;
const TSQLParserClass Myc = ParserClassOf<TMyParser>;

// A clause read: Expected is the clause's text without its keyword, or empty when the clause is
// absent.
struct GetCase {
  const TSQLParserClass* Cls;
  String Sql;
  String Expected;
};

// A clause change: Arg is the new clause content, and Expected is the whole rewritten statement.
struct SetCase {
  const TSQLParserClass* Cls;
  String Sql;
  String Arg;
  String Expected;
};

}  // namespace

// FROM ends at the next clause keyword at the outer level. A FROM inside brackets or a subquery is
// not taken, nor one inside a string or comment. The generic lexer does not end the clause at
// LIMIT, but the MySQL lexer does. Statements without a FROM clause, non-SELECT statements and
// empty text give "".
TEST(ClauseFunctions, GetFrom) {
  const GetCase cases[] = {
      {&SQLc, u"SELECT * FROM t WHERE a=1", u"t"},
      {&SQLc, u"select * from t1, t2 join t3 on (t3.a = t2.a) order by a", u"t1, t2 join t3 on (t3.a = t2.a)"},
      {&SQLc, u"SELECT (SELECT x FROM u WHERE y) FROM t", u"t"},
      {&SQLc, u"SELECT 'FROM x WHERE' FROM t /* WHERE */ GROUP BY a", u"t"},
      {&SQLc, u"WITH c AS (SELECT 1 FROM d) SELECT * FROM c;", u"c"},
      {&SQLc, u"SELECT EXTRACT(YEAR FROM d) FROM t", u"t"},
      {&SQLc, u"SELECT * FROM t LIMIT 10", u"t LIMIT 10"},
      {&Myc, u"SELECT * FROM t LIMIT 10", u"t"},
      {&Myc, u"SELECT * FROM `t` -- WHERE x\n", u"`t`"},
      {&SQLc, u"SELECT 1", u""},
      {&SQLc, u"UPDATE t SET a = 1", u""},
      {&SQLc, u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(_GetFrom(c.Sql, *c.Cls), c.Expected) << StringToUtf8(c.Sql);
}

TEST(ClauseFunctions, GetWhereAndOrderBy) {
  const GetCase where[] = {
      {&SQLc, u"SELECT * FROM t WHERE a = 'ORDER BY' ORDER BY b", u"a = 'ORDER BY'"},
      {&SQLc, u"SELECT * FROM t WHERE a IN (SELECT b FROM u WHERE c GROUP BY d) GROUP BY e",
       u"a IN (SELECT b FROM u WHERE c GROUP BY d)"},
      {&SQLc, u"SELECT * FROM t WHERE x=1 UNION SELECT * FROM u", u"x=1"},
      {&Myc, u"SELECT * FROM t WHERE a=1 # ORDER BY\nLIMIT 5", u"a=1"},
      {&Myc, u"SELECT * FROM t WHERE a = \"LIMIT\" FOR UPDATE", u"a = \"LIMIT\""},
      {&SQLc, u"SELECT * FROM t", u""},
      {&SQLc, u"SELECT * FROM t WHERE", u""},
  };
  // WHERE ends at ORDER BY, GROUP BY or UNION, and for MySQL also at LIMIT and FOR UPDATE. A bare
  // WHERE with nothing after it yields "".
  for (const auto& c : where) EXPECT_EQ(_GetWhere(c.Sql, *c.Cls), c.Expected) << StringToUtf8(c.Sql);
  const GetCase order[] = {
      {&SQLc, u"SELECT * FROM t ORDER BY a, b DESC", u"a, b DESC"},
      {&Myc, u"SELECT * FROM t ORDER BY a LIMIT 5", u"a"},
      {&SQLc, u"SELECT * FROM t ORDER BY CASE WHEN a THEN 1 END ;", u"CASE WHEN a THEN 1 END"},
      {&SQLc, u"SELECT * FROM t ORDER  BY  a  ", u"a"},
      {&SQLc, u"SELECT * FROM t /* ORDER BY x */", u""},
  };
  // Extra blanks between ORDER and BY still match, and trailing blanks are trimmed. An ORDER BY
  // inside a comment is not found.
  for (const auto& c : order) EXPECT_EQ(_GetOrderBy(c.Sql, *c.Cls), c.Expected) << StringToUtf8(c.Sql);
}

// With an existing WHERE, the old condition is wrapped as "WHERE( old )" and " AND new" follows.
// Otherwise "\r\nWHERE new " goes in before the next clause or the ";". A line comment at the end
// of either condition gets "\r\n" before the next bracket or keyword, so the comment cannot
// swallow it. A blank Arg or a non-SELECT statement leaves the text as it is.
TEST(ClauseFunctions, AddWhere) {
  const SetCase cases[] = {
      {&SQLc, u"SELECT * FROM t ORDER BY a", u"x=1", u"SELECT * FROM t \r\nWHERE x=1 ORDER BY a"},
      {&SQLc, u"SELECT * FROM t", u"x=1", u"SELECT * FROM t\r\nWHERE x=1 "},
      {&SQLc, u"SELECT * FROM t;", u"x=1", u"SELECT * FROM t\r\nWHERE x=1 ;"},
      {&SQLc, u"SELECT * FROM t WHERE a=1 ORDER BY b", u"x=1", u"SELECT * FROM t WHERE( a=1 ) AND x=1 ORDER BY b"},
      {&SQLc, u"SELECT * FROM t WHERE a = 'x WHERE y'", u"x=1", u"SELECT * FROM t WHERE( a = 'x WHERE y') AND x=1 "},
      {&SQLc, u"SELECT * FROM t WHERE a=1 -- note", u"x=1", u"SELECT * FROM t WHERE( a=1 -- note\r\n) AND x=1 "},
      {&Myc, u"SELECT * FROM t LIMIT 5", u"x=1", u"SELECT * FROM t \r\nWHERE x=1 LIMIT 5"},
      {&Myc, u"SELECT a FROM (SELECT a FROM u WHERE b) q", u"x=1", u"SELECT a FROM (SELECT a FROM u WHERE b) q\r\nWHERE x=1 "},
      {&SQLc, u"SELECT * FROM t", u"\r\n  a = 1", u"SELECT * FROM t\r\nWHERE \r\n  a = 1 "},
      {&SQLc, u"SELECT * FROM t", u"  ", u"SELECT * FROM t"},
      {&SQLc, u"DELETE FROM t", u"x=1", u"DELETE FROM t"},
      // An OR outside brackets keeps its own bracket behind AND; one inside stays as it is.
      {&SQLc, u"SELECT * FROM t WHERE a=1", u"b=2 OR c=3", u"SELECT * FROM t WHERE( a=1) AND (b=2 OR c=3) "},
      {&SQLc, u"SELECT * FROM t WHERE a=1", u"b IN (2) AND (c=3 OR d=4)", u"SELECT * FROM t WHERE( a=1) AND b IN (2) AND (c=3 OR d=4) "},
      {&SQLc, u"SELECT * FROM t", u"b=2 OR c=3", u"SELECT * FROM t\r\nWHERE b=2 OR c=3 "},
      // A condition ending in a line comment must not swallow the clause behind it.
      {&Myc, u"SELECT * FROM t ORDER BY a", u"x=1 -- why", u"SELECT * FROM t \r\nWHERE x=1 -- why\r\nORDER BY a"},
      {&Myc, u"SELECT * FROM t WHERE a=1 ORDER BY b", u"x=1 OR y=2 -- why", u"SELECT * FROM t WHERE( a=1 ) AND (x=1 OR y=2 -- why\r\n)\r\nORDER BY b"},
  };
  // Each rewrite must match exactly, blanks and line breaks included.
  for (const auto& c : cases) EXPECT_EQ(_AddWhere(c.Sql, c.Arg, *c.Cls), c.Expected) << StringToUtf8(c.Sql);

  // For this statement, WHERE occupies 16..20, so WhereEnd is 21, just past the keyword. The
  // condition "a=1" runs 22..24, so Position is 26, where ORDER begins.
  const TWherePosition at = _FindWherePosition(u"SELECT * FROM t WHERE a=1 ORDER BY b", SQLc);
  EXPECT_TRUE(at.HasSelect);
  EXPECT_EQ(at.WhereEnd, 21);
  EXPECT_EQ(at.Position, 26);
  EXPECT_FALSE(at.AfterComment);
  // A statement that is not a SELECT reports HasSelect false, which is why the rewrites leave such
  // statements alone.
  EXPECT_FALSE(_FindWherePosition(u"SHOW TABLES", Myc).HasSelect);
}

// Replaces the whole condition, or removes the WHERE keyword as well when Arg is empty. Line
// breaks around the old condition survive. A missing WHERE goes before ORDER BY, a ";" or a line
// comment. "SELECT 1" still gets one appended, but CALL is left unchanged.
TEST(ClauseFunctions, SetWhere) {
  const SetCase cases[] = {
      {&SQLc, u"SELECT * FROM t WHERE a=1 ORDER BY b", u"x=2", u"SELECT * FROM t WHERE x=2 ORDER BY b"},
      {&SQLc, u"SELECT * FROM t ORDER BY b", u"x=2", u"SELECT * FROM t WHERE x=2 ORDER BY b"},
      {&SQLc, u"SELECT * FROM t WHERE a=1 ORDER BY b", u"", u"SELECT * FROM t ORDER BY b"},
      {&SQLc, u"SELECT *\r\nFROM t\r\nWHERE a=1\r\nORDER BY b", u"x=2", u"SELECT *\r\nFROM t\r\nWHERE x=2\r\nORDER BY b"},
      {&SQLc, u"SELECT * FROM t", u"x=2", u"SELECT * FROM t WHERE x=2"},
      {&SQLc, u"SELECT * FROM t ;", u"x=2", u"SELECT * FROM t WHERE x=2 ;"},
      {&SQLc, u"SELECT * FROM t -- c\nORDER BY b", u"x=2", u"SELECT * FROM t WHERE x=2 -- c\nORDER BY b"},
      {&Myc, u"SELECT * FROM t WHERE (a=1) LIMIT 1", u"x=2", u"SELECT * FROM t WHERE x=2 LIMIT 1"},
      {&SQLc, u"SELECT 1", u"x=2", u"SELECT 1 WHERE x=2"},
      {&SQLc, u"CALL p", u"x=2", u"CALL p"},
  };
  // Each result must match exactly, including the blanks around the inserted or removed clause.
  for (const auto& c : cases) EXPECT_EQ(_SetWhere(c.Sql, c.Arg, *c.Cls), c.Expected) << StringToUtf8(c.Sql);
}

// Each ";" in Arg becomes ",". An empty Arg removes the clause, even one holding CASE and a
// subquery with its own LIMIT. A new clause goes in before a trailing ";", LIMIT, FOR UPDATE or
// LOCK IN SHARE MODE. It is joined with "\r\n" when the statement already spans lines, otherwise
// with a blank.
TEST(ClauseFunctions, SetOrderBy) {
  const SetCase cases[] = {
      {&SQLc, u"SELECT * FROM t ORDER BY a", u"a;b", u"SELECT * FROM t ORDER BY a,b"},
      {&SQLc, u"SELECT * FROM t", u"a;b", u"SELECT * FROM t ORDER BY a,b"},
      {&SQLc, u"SELECT * FROM t ORDER BY a", u"", u"SELECT * FROM t"},
      {&SQLc, u"SELECT * FROM t WHERE x GROUP BY y;", u"c", u"SELECT * FROM t WHERE x GROUP BY y ORDER BY c;"},
      {&Myc, u"SELECT * FROM t WHERE x LIMIT 5", u"c", u"SELECT * FROM t WHERE x ORDER BY c LIMIT 5"},
      {&Myc, u"SELECT * FROM t ORDER BY CASE WHEN a THEN 1 ELSE 2 END, (SELECT 1 LIMIT 1) LIMIT 5", u"",
       u"SELECT * FROM t LIMIT 5"},
      {&Myc, u"SELECT * FROM t ORDER BY a FOR UPDATE", u"b DESC", u"SELECT * FROM t ORDER BY b DESC FOR UPDATE"},
      {&Myc, u"SELECT * FROM t LOCK IN SHARE MODE", u"b", u"SELECT * FROM t ORDER BY b LOCK IN SHARE MODE"},
      {&SQLc, u"SELECT *\r\nFROM t", u"a", u"SELECT *\r\nFROM t\r\nORDER BY a"},
      {&SQLc, u"INSERT INTO t VALUES (1)", u"a", u"INSERT INTO t VALUES (1)"},
  };
  // Statements other than SELECT come back unchanged.
  for (const auto& c : cases) EXPECT_EQ(_SetOrderBy(c.Sql, c.Arg, *c.Cls), c.Expected) << StringToUtf8(c.Sql);
}
