// The MySQL lexers and the MySQL keyword table.
#include "sql/MyParserRud.h"

namespace vl {

const TIntValueStringList& MyKeywordLexems() {
  static const TIntValueStringList list = [] {
    // Unsorted while filling, so that DESC may appear twice; sorting is
    // stable, so the generic entry stays first.
    TIntValueStringList l(false);
    for (const auto& item : SQLKeywordLexems().Items()) l.Add(item.Word, item.Value);
    const std::pair<StringView, int> words[] = {
        {u"ALTER", lxALTER},         {u"CHARSET", lxCHARSET},       {u"COLUMNS", lxCOLUMNS},
        {u"CREATE", lxCREATE},       {u"CROSS", lxCROSS},           {u"DELIMITER", lxDELIMITER},
        {u"DESC", lxMyDESC},         {u"DESCRIBE", lxDESCRIBE},     {u"DISTINCTROW", lxDISTINCTROW},
        {u"ENGINES", lxENGINES},     {u"EXPLAIN", lxEXPLAIN},       {u"FORCE", lxFORCE},
        {u"FUNCTION", lxFUNCTION},   {u"HANDLER", lxHANDLER},       {u"IGNORE", lxIGNORE},
        {u"NATURAL", lxNATURAL},     {u"PRIVILEGES", lxPRIVILEGES}, {u"PROCEDURE", lxPROCEDURE},
        {u"PROCESSLIST", lxPROCESSLIST}, {u"REPLACE", lxREPLACE},   {u"SHOW", lxSHOW},
        {u"SLAVE", lxSLAVE},         {u"STATUS", lxSTATUS},         {u"STRAIGHT_JOIN", lxSTRAIGHT_JOIN},
        {u"TRIGGER", lxTRIGGER},     {u"USE", lxUSE},
    };
    for (const auto& [word, code] : words) l.Add(word, code);
    l.Sort();
    return l;
  }();
  return list;
}

namespace {
[[maybe_unused]] const bool MyTablesBuilt = (MyKeywordLexems(), true);
}  // namespace

TMyParser::TMyParser(const String& text) : TSQLParser(text) { InitParser(); }

TMyParser::TMyParser(std::istream& stream, TParserEncoding encoding) : TSQLParser(stream, encoding) {
  InitParser();
}

void TMyParser::InitParser() {
  TSQLParser::InitParser();
  FKeywordLexems = &MyKeywordLexems();
  FCommentBegin = u"/*";
  FCommentEnd = u"*/";
  FClauses = {lxWHERE, lxGROUP, lxHAVING, lxORDER, lxLIMIT, lxPROCEDURE, lxFOR, lxLOCK};
}

bool TMyParser::IsAlpha(char16_t ch) const { return ch != u'#' && TSQLParser::IsAlpha(ch); }

bool TMyParser::ToRightQuote(char16_t quote) {
  while (HasChar(Pos)) {
    const char16_t ch = CharAt(Pos);
    if (ch == quote) {
      ++Pos;
      return true;
    }
    if (ch == u'\\' && FBackslashEscapes) {
      ++Pos;
      if (!HasChar(Pos)) break;
    }
    if (CharAt(Pos) == u'\r' || CharAt(Pos) == u'\n') SkipLineBreak();
    else ++Pos;
  }
  return false;
}

// "#" to the end of the line, or "--" followed by white space, a control
// character or the end of the text (as the server reads it; "--" directly
// followed by anything else is two minus signs).
bool TMyParser::IsInlineComment(std::int64_t pos) {
  const char16_t ch = CharAt(pos);
  if (ch == u'#') return true;
  if (ch != u'-' || !HasChar(pos + 1) || CharAt(pos + 1) != u'-') return false;
  return !HasChar(pos + 2) || CharAt(pos + 2) <= u' ';
}

TMyRudParser::TMyRudParser(const String& text) : TMyParser(text) { InitParser(); }

TMyRudParser::TMyRudParser(std::istream& stream, TParserEncoding encoding) : TMyParser(stream, encoding) {
  InitParser();
}

}  // namespace vl
