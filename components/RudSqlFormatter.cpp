// The neutral SQL formatter: expands the brace syntax token by token with the
// provider's lexer, so braces, quotes and comments inside string literals
// are left alone.
//
//   {fn NAME(args)}            function template of the provider (or code)
//   {date '...'} {time '...'} {timestamp '...'}   literal templates
//   {if NAME} ... {else} ... {endif}              conditional text
//   {NAME} {NAME text}         macro value (then a blank and the text)
//   "ident"                    the provider's identifier quotes
//   -- comment                 /* comment */
#include <cassert>

#include "components/RudProvider.h"
#include "platform/SystemErrors.h"

namespace vl {

bool TCaseInsensitiveLess::operator()(StringView a, StringView b) const { return CompareLexemText(a, b) < 0; }

namespace {

bool IsNameOrKeyword(int code) { return code == lcIdent || code > lxMaxSymbolValue; }

// Whether the token is the symbol `symbol` (a string literal never is).
bool IsSymbolToken(int code, const String& lexem, char16_t symbol) {
  return code != lcString && lexem.size() == 1 && lexem[0] == symbol;
}

// Removes the name of the innermost macro being expanded, also on an error.
class TExpandingGuard {
 public:
  TExpandingGuard(std::vector<String>& expanding, String name) : FExpanding(expanding) {
    FExpanding.push_back(std::move(name));
  }
  ~TExpandingGuard() { FExpanding.pop_back(); }
  TExpandingGuard(const TExpandingGuard&) = delete;
  TExpandingGuard& operator=(const TExpandingGuard&) = delete;

 private:
  std::vector<String>& FExpanding;
};

String ApplyTemplate(const String& tmpl, const std::vector<String>& args) {
  switch (args.size()) {
    case 0: return tmpl;
    case 1: return Format(tmpl, {args[0]});
    case 2: return Format(tmpl, {args[0], args[1]});
    default: assert(args.size() == 3); return Format(tmpl, {args[0], args[1], args[2]});
  }
}

}  // namespace

// The conditions of one level of text (the whole text or one body).
// Invariant: Active is true exactly when every condition on the stack is.
struct TRudSqlFormatter::TParseState {
  struct TCondition {
    bool Value;
    bool ElseSeen;
  };
  std::vector<TCondition> Stack;
  bool Active = true;

  void Recompute() {
    Active = true;
    for (const TCondition& c : Stack) Active = Active && c.Value;
  }
};

TRudSqlFormatter::TRudSqlFormatter() : FParserClass(ParserClassOf<TSQLParser>) {}

void TRudSqlFormatter::SetUserMacros(const std::vector<String>* names, const std::vector<String>* values) {
  assert((names == nullptr) == (values == nullptr));
  assert(!names || names->size() == values->size());
  FUserMacroNames = names;
  FUserMacroValues = values;
}

const String* TRudSqlFormatter::UserMacro(StringView name) const {
  if (!FUserMacroNames) return nullptr;
  for (std::size_t i = 0; i < FUserMacroNames->size(); ++i)
    if (SameText((*FUserMacroNames)[i], name)) return &(*FUserMacroValues)[i];
  return nullptr;
}

const String* TRudSqlFormatter::PredefinedMacro(StringView name) const {
  if (!FPredefinedMacros) return nullptr;
  const auto it = FPredefinedMacros->find(name);
  return it == FPredefinedMacros->end() ? nullptr : &it->second;
}

bool TRudSqlFormatter::CheckIfCondition(StringView body) const {
  const String name = UpperCase(Trim(body));
  return name.empty() || UserMacro(name) || PredefinedMacro(name);
}

String TRudSqlFormatter::ApplyFunctionTemplate(const String& name, const String& tmpl,
                                               const std::vector<String>& args) {
  try {
    return ApplyTemplate(tmpl, args);
  } catch (const EConvertError&) {
    // The template has a placeholder the call gives no argument for.
    throw Exception(SWrongArgCount, {name});
  }
}

String TRudSqlFormatter::GetFunction(const String& name, const std::vector<String>&) {
  throw Exception(SUnknownFunction, {name});
}

void TRudSqlFormatter::Expand(String& sql) {
  FExpanding.clear();
  sql = ExpandText(sql, 0);
}

String TRudSqlFormatter::ExpandText(const String& text, int depth) {
  std::unique_ptr<TSQLParser> lexer = FParserClass.CreateOverText(text);
  lexer->SetOmitBlank(false);
  lexer->SetOmitComment(false);
  lexer->SetUppered(false);
  lexer->SetQuotedString(true);
  return Parse(*lexer, false, depth);
}

// Reads tokens to the end of the text or, for a body, to its closing "}".
String TRudSqlFormatter::Parse(TSQLParser& lexer, bool toBrace, int depth) {
  if (depth > MaxNesting) throw Exception(SNestedTooDeeply, {MaxNesting});
  TParseState state;
  String out;
  for (;;) {
    const int code = lexer.GetNextToken();
    if (code == lcEnd) break;
    const String& lexem = lexer.Lexem();
    if (toBrace && IsSymbolToken(code, lexem, u'}')) break;
    if (IsSymbolToken(code, lexem, u'{')) {
      const String piece = ProcessBrace(lexer, state, depth);
      if (state.Active) out += piece;
    } else if (state.Active) {
      AppendToken(out, code, lexem);
    }
  }
  if (!state.Stack.empty()) throw Exception(String(SIfNotCompleted));
  return out;
}

// One construct behind "{": its text (empty for the conditional words and
// for constructs in an inactive section).
String TRudSqlFormatter::ProcessBrace(TSQLParser& lexer, TParseState& state, int depth) {
  const int wordCode = lexer.GetNextToken();
  const String word = lexer.Lexem();
  if (!IsNameOrKeyword(wordCode)) {
    if (wordCode != lcEnd && IsServerKeywordLexem(lexer, word)) return u"{" + word;
    throw Exception(String(SEmptyMacroOrFunctionName));
  }
  const int next = lexer.GetNextToken();
  String body;
  if (next == lcBlank) body = Parse(lexer, true, depth + 1);
  else if (!IsSymbolToken(next, lexer.Lexem(), u'}')) throw Exception(String(SUnexpectedChar));

  const String w = LowerCase(word);
  if (w == u"if") {
    state.Stack.push_back({CheckIfCondition(body), false});
    state.Recompute();
    return String();
  }
  if (w == u"else") {
    if (state.Stack.empty() || state.Stack.back().ElseSeen) throw Exception(String(SUnexpectedElse));
    state.Stack.back().ElseSeen = true;
    state.Stack.back().Value = !state.Stack.back().Value;
    state.Recompute();
    return String();
  }
  if (w == u"endif") {
    if (state.Stack.empty()) throw Exception(String(SUnexpectedEndif));
    state.Stack.pop_back();
    state.Recompute();
    return String();
  }
  if (!state.Active) return String();
  if (w == u"fn") return ProcessFunction(body);
  if (w == u"date" || w == u"time" || w == u"timestamp") return ProcessLiteral(w, body);
  return ProcessMacro(word, body, depth);
}

void TRudSqlFormatter::AppendToken(String& out, int code, const String& lexem) const {
  if (code == lcIdent && lexem.size() >= 2 && lexem.front() == u'"' && lexem.back() == u'"') {
    out += LeftQuote();
    out.append(lexem, 1, lexem.size() - 2);
    out += RightQuote();
  } else if (code == lcComment && lexem.size() >= 2 && lexem.starts_with(u"--") &&
             lexem.find(u"*/") == String::npos) {
    out += u"/*";
    out.append(lexem, 2);
    out += u" */";
  } else {
    out += lexem;
  }
}

// NAME, NAME(a, b): the arguments are the raw texts between the separators.
String TRudSqlFormatter::ProcessFunction(const String& body) {
  std::unique_ptr<TSQLParser> lexer = FParserClass.CreateOverText(body);
  lexer->SetUppered(false);
  int code = lexer->GetNextToken();
  if (!IsNameOrKeyword(code)) throw Exception(String(SEmptyFunctionName));
  const String name = lexer->Lexem();

  std::vector<String> args;
  code = lexer->GetNextToken();
  if (code != lcEnd) {
    if (code != lxLeftBracket) throw Exception(String(SUnexpectedChar));
    std::int64_t argStart = lexer->CurrPos();
    int parens = 0;
    bool closed = false;
    while ((code = lexer->GetNextToken()) != lcEnd) {
      // Anything behind the call's closing bracket.
      if (closed) throw Exception(String(SInvalidBracketCount));
      const bool separator = parens == 0 && (code == lxComma || code == lxRightBracket);
      if (separator) {
        args.push_back(body.substr(static_cast<std::size_t>(argStart),
                                   static_cast<std::size_t>(lexer->PrevPos() - argStart)));
        argStart = lexer->CurrPos();
        closed = code == lxRightBracket;
      } else if (code == lxLeftBracket) {
        ++parens;
      } else if (code == lxRightBracket) {
        --parens;
      }
    }
    if (!closed) throw Exception(String(SInvalidBracketCount));
  }

  if (FFunctions) {
    const auto it = FFunctions->find(name);
    if (it != FFunctions->end()) {
      if (args.size() > 3) throw Exception(SWrongArgCount, {name});
      return ApplyFunctionTemplate(name, it->second, args);
    }
  }
  return GetFunction(name, args);
}

String TRudSqlFormatter::ProcessLiteral(StringView word, const String& body) const {
  const char16_t* key = SDateTimeLiteralKey;
  const char16_t* message = STimestampLiteralFormat;
  if (word == u"date") {
    key = SDateLiteralKey;
    message = SDateLiteralFormat;
  } else if (word == u"time") {
    key = STimeLiteralKey;
    message = STimeLiteralFormat;
  }
  String text = Trim(body);
  if (text.size() < 2 || text.front() != u'\'' || text.back() != u'\'') throw Exception(String(message));
  if (word != u"timestamp" && NeedUnquote()) text = text.substr(1, text.size() - 2);
  const auto it = FFunctions ? FFunctions->find(StringView(key)) : TFormatterTable::const_iterator();
  if (!FFunctions || it == FFunctions->end()) throw EAssertionFailed(String(key));
  return Format(it->second, {text});
}

String TRudSqlFormatter::ProcessMacro(const String& word, const String& body, int depth) {
  const String name = UpperCase(Trim(word));
  const String* value = UserMacro(name);
  if (!value) value = PredefinedMacro(name);
  if (!value) return String();
  String result = *value;
  if (!body.empty()) result += u" " + body;
  if (result.empty()) return result;
  for (const String& outer : FExpanding)
    if (SameText(outer, name)) throw Exception(SRecursiveMacro, {name});
  TExpandingGuard guard(FExpanding, name);
  return ExpandText(result, depth + 1);
}

}  // namespace vl
