// The lexers' token streams: character classes, quotes, comments, numbers,
// symbols and keywords per lexer; switches; positions and lines; searching;
// the unknown-symbol error; the shared tables.
#include <gtest/gtest.h>

#include "sql/CRParser.h"
#include "sql/MyParserRud.h"

using namespace vl;

namespace {

// A token code paired with its text; the defaulted equality lets EXPECT_EQ compare whole streams.
struct Tok {
  int Code;
  String Text;
  bool operator==(const Tok&) const = default;
};

// Lets gtest failure messages show a token as {code, "text"} in UTF-8.
std::ostream& operator<<(std::ostream& os, const Tok& t) { return os << "{" << t.Code << ", \"" << StringToUtf8(t.Text) << "\"}"; }

// Calls GetNext until it returns lcEnd, keeping each code with its lexem. The end token itself is
// not kept, so an empty text gives an empty vector.
std::vector<Tok> Lex(TParser& parser) {
  std::vector<Tok> out;
  String lexem;
  for (int code; (code = parser.GetNext(lexem)) != lcEnd;) out.push_back({code, lexem});
  return out;
}

// Chooses which parser class Make builds. In failure messages the value prints as a number.
enum Lexer { General, SQL, My, MyRud };

// The default branch also covers MyRud, so any value outside the first three builds a
// TMyRudParser.
std::unique_ptr<TParser> Make(Lexer lexer, const String& text) {
  switch (lexer) {
    case General: return std::make_unique<TParser>(text);
    case SQL: return std::make_unique<TSQLParser>(text);
    case My: return std::make_unique<TMyParser>(text);
    default: return std::make_unique<TMyRudParser>(text);
  }
}

struct Case {
  Lexer L;
  String Text;
  std::vector<Tok> Tokens;
};

// Builds a fresh parser for each case, so switches and positions never carry over from one case to
// the next.
void Check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto parser = Make(c.L, c.Text);
    EXPECT_EQ(Lex(*parser), c.Tokens) << "lexer " << c.L << ": " << StringToUtf8(c.Text);
  }
}

}  // namespace

// Every stream here is lexed with the default switches that Switches pins. For example, "1e5"
// gives the number "1" followed by the identifier "e5".
TEST(Lexer, DefaultTokenStreams) {
  Check({
      // keywords looked up case-insensitively and upper-cased; identifiers as written
      {SQL, u"select a, B from t", {{lxSELECT, u"SELECT"}, {lcIdent, u"a"}, {lxComma, u","}, {lcIdent, u"B"},
                                    {lxFROM, u"FROM"}, {lcIdent, u"t"}}},
      {SQL, u"Order By straight_join", {{lxORDER, u"ORDER"}, {lxBY, u"BY"}, {lcIdent, u"straight_join"}}},
      // the SQL symbol table; other symbol characters are lcSymbol, one at a time
      {SQL, u"*,./:;=()@?", {{lxAsterisk, u"*"}, {lxComma, u","}, {lxPoint, u"."}, {lxSlash, u"/"}, {lxColon, u":"},
                            {lxSemicolon, u";"}, {lxEqual, u"="}, {lxLeftBracket, u"("}, {lxRightBracket, u")"},
                            {lxAt, u"@"}, {lxQuestion, u"?"}}},
      {SQL, u"a<=b<>-c", {{lcIdent, u"a"}, {lcSymbol, u"<"}, {lxEqual, u"="}, {lcIdent, u"b"}, {lcSymbol, u"<"},
                          {lcSymbol, u">"}, {lcSymbol, u"-"}, {lcIdent, u"c"}}},
      // numbers: a fraction needs a digit behind the point; signs and exponents are apart
      {SQL, u"1.5 1.a 2. 3.25.7 1e5 -4", {{lcNumber, u"1.5"}, {lcNumber, u"1"}, {lxPoint, u"."}, {lcIdent, u"a"},
                                          {lcNumber, u"2"}, {lxPoint, u"."}, {lcNumber, u"3.25"}, {lxPoint, u"."},
                                          {lcNumber, u"7"}, {lcNumber, u"1"}, {lcIdent, u"e5"}, {lcSymbol, u"-"},
                                          {lcNumber, u"4"}}},
      // "#" and "$" start and continue SQL identifiers; letters above 127 too
      {SQL, u"#tmp $x a$b_1 ação Ωmega日本", {{lcIdent, u"#tmp"}, {lcIdent, u"$x"}, {lcIdent, u"a$b_1"},
                                            {lcIdent, u"ação"}, {lcIdent, u"Ωmega日本"}}},
      // strings lose their quotes; a doubled quote makes two strings; unterminated runs to the end
      {SQL, u"'a:b' 'it''s' ''", {{lcString, u"a:b"}, {lcString, u"it"}, {lcString, u"s"}, {lcString, u""}}},
      {SQL, u"x 'abc\r\ndef", {{lcIdent, u"x"}, {lcString, u"abc\r\ndef"}}},
      // quoted identifiers keep their quotes and never become keywords
      {SQL, u"\"select\" \"My Col\" \"open", {{lcIdent, u"\"select\""}, {lcIdent, u"\"My Col\""}, {lcIdent, u"\"open"}}},
      // comments: "--" to the line end, "/* */", an unterminated one to the end
      {SQL, u"a -- x\r\nb/* y\n */c/* open", {{lcIdent, u"a"}, {lcIdent, u"b"}, {lcIdent, u"c"}}},
      {SQL, u"a--b", {{lcIdent, u"a"}}},
      {SQL, u"a // b", {{lcIdent, u"a"}, {lxSlash, u"/"}, {lxSlash, u"/"}, {lcIdent, u"b"}}},
      {SQL, u"a\\b", {{lcIdent, u"a"}, {lcSymbol, u"\\"}, {lcIdent, u"b"}}},
      // a backslash does not escape in generic strings
      {SQL, u"'a\\'b'", {{lcString, u"a\\"}, {lcIdent, u"b"}, {lcString, u""}}},

      // the general lexer: common tables, both quotes for strings, "//" comments
      {General, u"a AND not b or $", {{lcIdent, u"a"}, {lxCommonAND, u"AND"}, {lxCommonNOT, u"NOT"},
                                      {lcIdent, u"b"}, {lxCommonOR, u"OR"}, {lxDollar, u"$"}}},
      {General, u"select 'x' \"y\" // c\n#", {{lcIdent, u"select"}, {lcString, u"x"}, {lcString, u"y"},
                                             {lxOctothorp, u"#"}}},
      {General, u"a-- b <=", {{lcIdent, u"a"}, {lxDash, u"-"}, {lxDash, u"-"}, {lcIdent, u"b"}, {lxLess, u"<"},
                              {lxEqual, u"="}}},
      {General, u"a$b _c`[]", {{lcIdent, u"a$b"}, {lcIdent, u"_c"}, {lxGrave, u"`"}, {lxLeftSqBracket, u"["},
                               {lxRightSqBracket, u"]"}}},

      // MySQL: backslash escapes, both string quotes, backtick identifiers, "#" and "-- " comments
      {My, u"'a\\'b' \"c\\\"d\"", {{lcString, u"a\\'b"}, {lcString, u"c\\\"d"}}},
      {My, u"'a\\", {{lcString, u"a\\"}}},
      {My, u"`my col` `sel``x`", {{lcIdent, u"`my col`"}, {lcIdent, u"`sel`"}, {lcIdent, u"`x`"}}},
      {My, u"a #c\nb#d", {{lcIdent, u"a"}, {lcIdent, u"b"}}},
      {My, u"a--b a-- b", {{lcIdent, u"a"}, {lcSymbol, u"-"}, {lcSymbol, u"-"}, {lcIdent, u"b"}, {lcIdent, u"a"}}},
      {My, u"a--\tb\nc --", {{lcIdent, u"a"}, {lcIdent, u"c"}}},
      {My, u"show Describe desc distinctrow straight_join use",
       {{lxSHOW, u"SHOW"}, {lxDESCRIBE, u"DESCRIBE"}, {lxDESC, u"DESC"}, {lxDISTINCTROW, u"DISTINCTROW"},
        {lxSTRAIGHT_JOIN, u"STRAIGHT_JOIN"}, {lxUSE, u"USE"}}},
      {MyRud, u"'a\\'b' \"c d\" `e`", {{lcString, u"a\\'b"}, {lcIdent, u"\"c d\""}, {lcIdent, u"`e`"}}},
      {MyRud, u"\"where\"", {{lcIdent, u"\"where\""}}},
  });
}

// First pins the defaults that all four lexers share, then changes one group of switches at a time
// on a TSQLParser.
TEST(Lexer, Switches) {
  for (Lexer l : {General, SQL, My, MyRud}) {
    auto p = Make(l, u"");
    EXPECT_TRUE(p->OmitBlank());
    EXPECT_TRUE(p->OmitComment());
    EXPECT_FALSE(p->OmitInlineComment());
    EXPECT_FALSE(p->OmitKeywords());
    EXPECT_TRUE(p->Uppered());
    EXPECT_FALSE(p->QuotedString());
    EXPECT_EQ(p->DecSeparator(), u'.');  // the C locale's for the general lexer
  }
  {
    // With blanks and comments kept, strings quoted and upper-casing off, "select" keeps its
    // keyword code but is spelled as written. The string keeps its quotes, and "\r\n  " comes back
    // as one blank token.
    TSQLParser p(u"select  'x' /*c*/--d\r\n  a");
    p.SetOmitBlank(false);
    p.SetOmitComment(false);
    p.SetQuotedString(true);
    p.SetUppered(false);
    EXPECT_EQ(Lex(p), (std::vector<Tok>{{lxSELECT, u"select"}, {lcBlank, u"  "}, {lcString, u"'x'"},
                                        {lcBlank, u" "}, {lcComment, u"/*c*/"}, {lcComment, u"--d"},
                                        {lcBlank, u"\r\n  "}, {lcIdent, u"a"}}));
  }
  {  // comments skipped between kept blanks leave two blank tokens
    TSQLParser p(u"a /*c*/ b");
    p.SetOmitBlank(false);
    EXPECT_EQ(Lex(p), (std::vector<Tok>{{lcIdent, u"a"}, {lcBlank, u" "}, {lcBlank, u" "}, {lcIdent, u"b"}}));
  }
  {
    // With OmitKeywords, "select" is a plain identifier. With OmitInlineComment, "--" no longer
    // starts a comment, so it lexes as two symbols and "b" is kept.
    TSQLParser p(u"select a -- b");
    p.SetOmitKeywords(true);
    p.SetOmitInlineComment(true);
    EXPECT_EQ(Lex(p), (std::vector<Tok>{{lcIdent, u"select"}, {lcIdent, u"a"}, {lcSymbol, u"-"}, {lcSymbol, u"-"},
                                        {lcIdent, u"b"}}));
  }
  {
    // With ',' as the separator, "1,5" is one number, and "1.5" splits into 1, a point and 5
    // because the point no longer joins a fraction.
    TSQLParser p(u"1,5 1.5");
    p.SetDecSeparator(u',');
    EXPECT_EQ(Lex(p), (std::vector<Tok>{{lcNumber, u"1,5"}, {lcNumber, u"1"}, {lxPoint, u"."}, {lcNumber, u"5"}}));
  }
  {  // SetText starts over on a new text with the switches kept
    TSQLParser p(u"a");
    p.SetQuotedString(true);
    p.SetText(u"'b'");
    EXPECT_EQ(Lex(p), (std::vector<Tok>{{lcString, u"'b'"}}));
  }
}

TEST(Lexer, PositionsAndLines) {
  TSQLParser p(u"SELECT\r\n  a,\n\tbc 'x\ny' d");
  // Prev values mark where the token started, and Curr values mark where scanning stopped after
  // it.
  struct Step { int Code; std::int64_t PrevPos, CurrPos, PrevLine, PrevCol, CurrLine, CurrCol; };
  const Step steps[] = {
      {lxSELECT, 0, 6, 0, 0, 0, 6},  {lcIdent, 10, 11, 1, 2, 1, 3},  {lxComma, 11, 12, 1, 3, 1, 4},
      {lcIdent, 14, 16, 2, 1, 2, 3}, {lcString, 17, 22, 2, 4, 3, 2}, {lcIdent, 23, 24, 3, 3, 3, 4},
      {lcEnd, 24, 24, 3, 4, 3, 4},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(p.GetNextToken(), s.Code);
    EXPECT_EQ(p.PrevPos(), s.PrevPos) << s.Code;
    EXPECT_EQ(p.CurrPos(), s.CurrPos) << s.Code;
    EXPECT_EQ(p.PrevLine(), s.PrevLine) << s.Code;
    EXPECT_EQ(p.PrevCol(), s.PrevCol) << s.Code;
    EXPECT_EQ(p.CurrLine(), s.CurrLine) << s.Code;
    EXPECT_EQ(p.CurrCol(), s.CurrCol) << s.Code;
  }

  // Back returns to the start of the last token, line included; ToBegin to the start.
  p.ToBegin();
  // After ToBegin and before any scan, the current token is lcBlank with an empty lexem.
  EXPECT_EQ(p.Token(), lcBlank);
  EXPECT_EQ(p.Lexem(), u"");
  p.GetNextToken();
  p.GetNextToken();
  // After two tokens, PrevPrevPos is where the first one started, which is SELECT at 0.
  EXPECT_EQ(p.PrevPrevPos(), 0);
  p.Back();
  EXPECT_EQ(p.CurrPos(), 10);
  EXPECT_EQ(p.CurrLine(), 1);
  String lexem;
  EXPECT_EQ(p.GetNext(lexem), lcIdent);
  EXPECT_EQ(lexem, u"a");

  // Offset is added to reported positions: the "a" just read, at offsets 10 to 11, reports 110 and
  // 111.
  p.Offset = 100;
  EXPECT_EQ(p.PrevPos(), 110);
  EXPECT_EQ(p.CurrPos(), 111);
}

// In this text the first FROM sits inside brackets at offset 17, the top-level FROM is at 38, and
// a string 'from' follows at 51.
TEST(Lexer, ToLexem) {
  const String sql = u"SELECT (SELECT x FROM u) y, f(a, (b)) FROM t WHERE 'from' = z ORDER BY 1";
  {
    TSQLParser p(sql);
    // A plain search stops at the first FROM, even though it is inside brackets.
    EXPECT_EQ(p.ToLexem(lxFROM), lxFROM);
    EXPECT_EQ(p.PrevPos(), 17);
  }
  {
    TSQLParser p(sql);
    // Passing true skips bracketed text and reaches the FROM at 38. Searching again finds no later
    // top-level FROM, so it returns lcEnd.
    EXPECT_EQ(p.ToLexem(lxFROM, true), lxFROM);
    EXPECT_EQ(p.PrevPos(), 38);
    EXPECT_EQ(p.ToLexem(lxFROM, true), lcEnd);
  }
  {
    TSQLParser p(sql);
    // The set form returns whichever listed code comes first and resumes from where the last
    // search stopped. WHERE comes before ORDER, the next search then stops at ORDER, and no FROM
    // remains after it.
    EXPECT_EQ(p.ToLexem({lxORDER, lxWHERE}), lxWHERE);
    EXPECT_EQ(p.ToLexem({lxFROM, lxORDER}), lxORDER);
    EXPECT_EQ(p.ToLexem({lxFROM}), lcEnd);
  }
  {  // the raw search: identifiers and symbols, not strings; case ignored
    TSQLParser p(sql);
    // The text search ignores case and skips strings: "from" matches FROM at 17 and "Z" matches z
    // at 60. No "from" lies after 60, because the string 'from' is not searched.
    EXPECT_TRUE(p.ToLexem(StringView(u"from")));
    EXPECT_EQ(p.PrevPos(), 17);
    EXPECT_TRUE(p.ToLexem(StringView(u"Z")));
    EXPECT_EQ(p.PrevPos(), 60);
    EXPECT_FALSE(p.ToLexem(StringView(u"from")));
    p.ToBegin();
    // After ToBegin the first comma is the one after "y", at 26.
    EXPECT_TRUE(p.ToLexem(StringView(u",")));
    EXPECT_EQ(p.PrevPos(), 26);
    // the search is over afterwards: later scans are plain
    EXPECT_EQ(p.GetNextToken(), lcIdent);
  }
}

// The message gives the character's code as four hex digits after '$', then two spaces, then the
// character in quotes. The NUL case is built with String(1, u'\0') because a literal would end at
// the NUL.
TEST(Lexer, UnknownSymbolRaisesExactText) {
  struct Case { Lexer L; String Text; String Message; } cases[] = {
      {SQL, String(u"a \x01"), String(u"Parser: The unknown symbol $0001  '\x01'")},
      {SQL, u"a\fb", u"Parser: The unknown symbol $000C  '\f'"},
      {My, u"x\x7f", u"Parser: The unknown symbol $007F  '\x7f'"},
      {General, String(1, u'\0'), String(u"Parser: The unknown symbol $0000  '") + u'\0' + u"'"},
  };
  for (const auto& c : cases) {
    auto parser = Make(c.L, c.Text);
    try {
      Lex(*parser);
      ADD_FAILURE() << "no error for " << StringToUtf8(c.Text);
    } catch (const EParserError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  // inside strings, quoted identifiers and comments any character is fine
  TMyParser p(u"'\x01' `\x7f` -- \f\n/*\x02*/");
  // With the default switches both comments are omitted, leaving only the string and the backtick
  // identifier.
  EXPECT_EQ(Lex(p).size(), 2u);
}

TEST(LexerTables, KeywordAndSymbolTables) {
  // These counts pin each table's size, so adding a word or symbol means updating them.
  EXPECT_EQ(SQLKeywordLexems().Count(), 50);
  EXPECT_EQ(CommonSymbolLexems().Count(), 28);
  EXPECT_EQ(SQLSymbolLexems().Count(), 11);
  const auto& my = MyKeywordLexems();
  ASSERT_EQ(my.Count(), 76);
  // The MySQL table holds "desc" twice, next to each other: first with lxDESC, then as "DESC" with
  // lxMyDESC. IndexOf returns the first of the two.
  const int desc = my.IndexOf(u"desc");
  ASSERT_GE(desc, 0);
  EXPECT_EQ(my[desc].Value, lxDESC);
  EXPECT_EQ(my[desc + 1].Word, u"DESC");
  EXPECT_EQ(my[desc + 1].Value, lxMyDESC);
  // The order only needs to be non-decreasing, because the two DESC entries compare equal.
  for (int i = 1; i < my.Count(); ++i) EXPECT_LE(CompareLexemText(my[i - 1].Word, my[i].Word), 0);
  // INTERSECT and ONLY have codes but no words
  EXPECT_EQ(SQLKeywordLexems().IndexOf(u"INTERSECT"), -1);
  EXPECT_EQ(SQLKeywordLexems().IndexOf(u"ONLY"), -1);

  // '$' is a symbol character in the common table but not in the SQL one, which is why "$x" lexes
  // as an SQL identifier.
  EXPECT_TRUE(CommonSymbolChars()[u'$']);
  EXPECT_FALSE(SQLSymbolChars()[u'$']);
  EXPECT_TRUE(SQLSymbolChars()[u'?']);

  // GetSymbolByCode gives text only for symbol codes; it returns an empty string for 0 and for
  // keyword codes such as lxCommonAND. IsSymbolCode is pinned true at 1 and 28 and false at 0 and
  // 29.
  EXPECT_EQ(TParser::GetSymbolByCode(lxAsterisk), u"*");
  EXPECT_EQ(TParser::GetSymbolByCode(lxGrave), u"`");
  EXPECT_EQ(TParser::GetSymbolByCode(0), u"");
  EXPECT_EQ(TParser::GetSymbolByCode(lxCommonAND), u"");
  EXPECT_TRUE(TParser::IsSymbolCode(1));
  EXPECT_TRUE(TParser::IsSymbolCode(28));
  EXPECT_FALSE(TParser::IsSymbolCode(0));
  EXPECT_FALSE(TParser::IsSymbolCode(29));
}

TEST(LexerTables, SortedListsRefuseDuplicates) {
  // A list built sorted compares words case-insensitively, so adding "DESC" after "desc" throws,
  // quotes the new word and leaves the count at 2. Entries are kept in order, so "ALL" comes
  // first.
  TIntValueStringList sorted(true);
  sorted.Add(u"desc", 1);
  sorted.Add(u"ALL", 2);
  try {
    sorted.Add(u"DESC", 3);
    ADD_FAILURE() << "duplicate accepted";
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), u"String \"DESC\" is already in the list");
  }
  EXPECT_EQ(sorted.Count(), 2);
  EXPECT_EQ(sorted[0].Word, u"ALL");

  // An unsorted list accepts "B" and "b" side by side. After Sort it refuses "a" because "A" is
  // already present.
  TIntValueStringList unsorted;
  unsorted.Add(u"B", 1);
  unsorted.Add(u"b", 2);
  unsorted.Add(u"A", 3);
  EXPECT_EQ(unsorted.Count(), 3);
  unsorted.Sort();
  EXPECT_EQ(unsorted[0].Value, 3);
  EXPECT_EQ(unsorted[1].Value, 1);  // stable among equal words
  // IndexOf returns the first of the two equal words.
  EXPECT_EQ(unsorted.IndexOf(u"B"), 1);
  EXPECT_THROW(unsorted.Add(u"a", 4), EStringListError);

  // ASCII letters compare as upper case; equal prefixes: the shorter first
  EXPECT_LT(CompareLexemText(u"AS", u"ASC"), 0);
  EXPECT_EQ(CompareLexemText(u"select", u"SELECT"), 0);
  EXPECT_LT(CompareLexemText(u"STRAIGHT", u"STRAIGHT_JOIN"), 0);
  EXPECT_GT(CompareLexemText(u"b", u"A"), 0);
}

// The clause hooks differ per dialect: UNION is a clause for TSQLParser but not for TMyParser,
// which has LIMIT instead. PosClauseLexem gives a clause's rank and -1 for a non-clause.
// CompareClauseLexems gives 1, -1 or 0, and -2 for a pair with lxFROM.
TEST(SQLParser, ClauseOrderAndHooks) {
  TSQLParser sql(u"");
  TMyParser my(u"");
  EXPECT_TRUE(sql.IsClauseLexem(lxUNION));
  EXPECT_FALSE(my.IsClauseLexem(lxUNION));
  EXPECT_TRUE(my.IsClauseLexem(lxLIMIT));
  EXPECT_EQ(sql.PosClauseLexem(lxWHERE), 0);
  EXPECT_EQ(sql.PosClauseLexem(lxORDER), 6);
  EXPECT_EQ(my.PosClauseLexem(lxLOCK), 7);
  EXPECT_EQ(sql.PosClauseLexem(lxSELECT), -1);
  EXPECT_EQ(my.CompareClauseLexems(lxLIMIT, lxORDER), 1);
  EXPECT_EQ(my.CompareClauseLexems(lxWHERE, lxORDER), -1);
  EXPECT_EQ(my.CompareClauseLexems(lxORDER, lxORDER), 0);
  EXPECT_EQ(my.CompareClauseLexems(lxFROM, lxORDER), -2);
  // Macros are allowed in identifier tokens but not in string tokens.
  EXPECT_TRUE(sql.IsMacroAllowed(lcIdent));
  EXPECT_FALSE(sql.IsMacroAllowed(lcString));
  EXPECT_TRUE(sql.IsSelectModifier(lxDISTINCT));
  EXPECT_TRUE(sql.IsSelectModifier(lxALL));
  EXPECT_FALSE(sql.IsSelectModifier(lxDISTINCTROW));
  EXPECT_FALSE(sql.IsNumericMacroNameAllowed());
  EXPECT_TRUE(sql.IsFunctionOrConst(u"NULL"));
  EXPECT_FALSE(sql.IsFunctionOrConst(u"NOW"));
  EXPECT_FALSE(sql.IsQuasiColumn(u"ROWID"));
}
