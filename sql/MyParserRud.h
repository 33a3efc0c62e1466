// The MySQL lexers: TMyParser (the MySQL keyword table, "#" and "-- "
// comments, backslash escapes in strings, backtick identifiers) and
// TMyRudParser (double quotes for identifiers rather than strings).
#pragma once

#include "sql/CRParser.h"

namespace vl {

constexpr int lxMyFirst = 1000;
constexpr int lxALTER = 1000;
constexpr int lxCHARSET = 1001;
constexpr int lxCOLUMNS = 1002;
constexpr int lxCREATE = 1003;
constexpr int lxCROSS = 1004;
constexpr int lxDELIMITER = 1005;
// In the MySQL table next to the generic DESC (lxDESC). The table's search
// finds the generic entry, so the MySQL lexers report DESC as lxDESC and
// never this code; a caller looking for a DESC statement tests lxDESC.
constexpr int lxMyDESC = 1006;
constexpr int lxDESCRIBE = 1007;
constexpr int lxDISTINCTROW = 1008;
constexpr int lxENGINES = 1009;
constexpr int lxEXPLAIN = 1010;
constexpr int lxFORCE = 1011;
constexpr int lxFUNCTION = 1012;
constexpr int lxHANDLER = 1013;
constexpr int lxIGNORE = 1014;
constexpr int lxNATURAL = 1015;
constexpr int lxPRIVILEGES = 1016;
constexpr int lxPROCEDURE = 1017;
constexpr int lxPROCESSLIST = 1018;
constexpr int lxREPLACE = 1019;
constexpr int lxSHOW = 1020;
constexpr int lxSLAVE = 1021;
constexpr int lxSTATUS = 1022;
constexpr int lxSTRAIGHT_JOIN = 1023;
constexpr int lxTRIGGER = 1024;
constexpr int lxUSE = 1025;

// The SQL keywords followed by the MySQL ones, sorted once: 76 entries with
// DESC twice (the generic entry first). Built like the tables of CRParser.h.
const TIntValueStringList& MyKeywordLexems();

// The MySQL lexer. Clause order: WHERE, GROUP, HAVING, ORDER, LIMIT,
// PROCEDURE, FOR, LOCK. "#" never continues an identifier: the server reads
// it as the start of a comment wherever it stands outside quotes.
class TMyParser : public TSQLParser {
 public:
  explicit TMyParser(const String& text);
  TMyParser(std::istream& stream, TParserEncoding encoding = peDefault);

  // Whether a backslash escapes the next character inside quoted texts (on
  // by default; off for a session in NO_BACKSLASH_ESCAPES mode).
  bool BackslashEscapes() const { return FBackslashEscapes; }
  void SetBackslashEscapes(bool v) { FBackslashEscapes = v; }

 protected:
  void InitParser() override;
  bool IsAlpha(char16_t ch) const override;
  bool IsStringQuote(char16_t ch) const override { return ch == u'\'' || ch == u'"'; }
  bool ToRightQuote(char16_t quote) override;
  bool IsIdentQuote(char16_t ch) const override { return ch == u'`'; }
  bool IsInlineComment(std::int64_t pos) override;

 private:
  bool FBackslashEscapes = true;
};

// The MySQL lexer for servers that read double quotes as identifier quotes.
class TMyRudParser : public TMyParser {
 public:
  explicit TMyRudParser(const String& text);
  TMyRudParser(std::istream& stream, TParserEncoding encoding = peDefault);

 protected:
  bool IsStringQuote(char16_t ch) const override { return ch == u'\''; }
  bool IsIdentQuote(char16_t ch) const override { return ch == u'"' || ch == u'`'; }
};

}  // namespace vl
