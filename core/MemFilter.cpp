// Filter expressions and index field lists of the record storage (see
// MemFilter.h).
#include "core/MemFilter.h"

#include "sql/CRParser.h"

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vl {

namespace {

// The filter vocabulary of the general lexer: its symbols and keywords with
// the codes the filter grammar uses.
enum TFilterCode : int {
  fcEqual = 1, fcMore, fcLess, fcMoreEqual, fcLessEqual, fcNoEqual, fcLeftBracket, fcRightBracket, fcMinus,
  fcPlus, fcLeftSqBracket, fcRightSqBracket,
  fcAND, fcFALSE, fcIS, fcLIKE, fcNOT, fcNULL, fcOR, fcTRUE, fcIN, fcLOWER, fcUPPER, fcBETWEEN
};

const TIntValueStringList& FilterSymbolLexems() {
  static const TIntValueStringList table = [] {
    TIntValueStringList t(true);
    const std::pair<const char16_t*, int> items[] = {
        {u"=", fcEqual},       {u">", fcMore},         {u"<", fcLess},           {u">=", fcMoreEqual},
        {u"<=", fcLessEqual},  {u"<>", fcNoEqual},     {u"(", fcLeftBracket},    {u")", fcRightBracket},
        {u"-", fcMinus},       {u"+", fcPlus},         {u"[", fcLeftSqBracket},  {u"]", fcRightSqBracket}};
    for (auto [word, code] : items) t.Add(word, code);
    return t;
  }();
  return table;
}

const TSymbolChars& FilterSymbolChars() {
  static const TSymbolChars chars = MakeSymbolChars(FilterSymbolLexems());
  return chars;
}

const TIntValueStringList& FilterKeywordLexems() {
  static const TIntValueStringList table = [] {
    TIntValueStringList t(true);
    const std::pair<const char16_t*, int> items[] = {
        {u"AND", fcAND}, {u"FALSE", fcFALSE}, {u"IS", fcIS},       {u"LIKE", fcLIKE},
        {u"NOT", fcNOT}, {u"NULL", fcNULL},   {u"OR", fcOR},       {u"TRUE", fcTRUE},
        {u"IN", fcIN},   {u"LOWER", fcLOWER}, {u"UPPER", fcUPPER}, {u"BETWEEN", fcBETWEEN}};
    for (auto [word, code] : items) t.Add(word, code);
    return t;
  }();
  return table;
}

// The general lexer with the filter vocabulary: blanks and comments ("/* */",
// "//") skipped, strings quoted with "'" or the double quote, "." as the
// decimal separator, words kept as written.
class TFilterLexer : public TParser {
 public:
  explicit TFilterLexer(const String& text) : TParser(text) { InitParser(); }

 protected:
  void InitParser() override {
    TParser::InitParser();
    FSymbolLexems = &FilterSymbolLexems();
    FSymbolChars = &FilterSymbolChars();
    FKeywordLexems = &FilterKeywordLexems();
    FUppered = false;
    FDecSeparator = u'.';
    ToBegin();
  }
};

// The filter's view of the lexer: one token at a time with its source span,
// a doubled quote inside a string read as one quote, and repositioning for
// look-ahead and for the raw text of "[...]" names.
// Invariant: FStart <= FEnd <= FText.size() span the current token.
class TBoolParser {
 public:
  enum : int {
    lcEnd = ::vl::lcEnd, lcSymbol = ::vl::lcSymbol, lcIdent = ::vl::lcIdent, lcNumber = ::vl::lcNumber,
    lcString = ::vl::lcString,
    lxEqual = fcEqual, lxMore, lxLess, lxMoreEqual, lxLessEqual, lxNoEqual, lxLeftBracket, lxRightBracket, lxMinus,
    lxPlus, lxLeftSqBracket, lxRightSqBracket,
    lxAND, lxFALSE, lxIS, lxLIKE, lxNOT, lxNULL, lxOR, lxTRUE, lxIN, lxLOWER, lxUPPER, lxBETWEEN
  };
  static_assert(int(lxBETWEEN) == int(fcBETWEEN));

  explicit TBoolParser(StringView text) : FText(text), FLex(String(text)) {}

  // Reads the next token; Code() and Lexem() describe it. A character the
  // lexer cannot read raises EParserError.
  int GetNext() {
    int code = FLex.GetNextToken();
    FStart = static_cast<std::size_t>(FLex.PrevPos());
    FEnd = static_cast<std::size_t>(FLex.CurrPos());
    FLexem = FLex.Lexem();
    if (code == lcString) JoinDoubledQuotes();
    assert(FStart <= FEnd && FEnd <= FText.size());
    return FCode = code;
  }

  int Code() const { return FCode; }
  const String& Lexem() const { return FLexem; }
  // The token's source text (with quotes for strings).
  StringView RawLexem() const { return FText.substr(FStart, FEnd - FStart); }
  struct TState {
    std::size_t Start, End;
    int Code;
    String Lexem;
  };
  TState Save() const { return {FStart, FEnd, FCode, FLexem}; }
  void Restore(TState state) {
    Seek(state.End);
    FStart = state.Start;
    FEnd = state.End;
    FCode = state.Code;
    FLexem = std::move(state.Lexem);
  }
  // The raw text up to the next `close` character, which is consumed; false
  // when there is none.
  bool ReadRawUntil(char16_t close, String& out) {
    std::size_t end = FText.find(close, FEnd);
    if (end == StringView::npos) return false;
    out.assign(FText.substr(FEnd, end - FEnd));
    Seek(end + 1);
    FEnd = end + 1;
    return true;
  }

 private:
  // Continues the lexer at text index `pos`.
  void Seek(std::size_t pos) {
    FLex.SetText(String(FText.substr(pos)));
    FLex.Offset = static_cast<std::int64_t>(pos);
  }

  // 'it''s': the lexer ends a string at the first quote; a quote right
  // behind a closed string continues it.
  void JoinDoubledQuotes() {
    const char16_t quote = FText[FStart];
    while (FEnd - FStart >= 2 && FText[FEnd - 1] == quote && FEnd < FText.size() && FText[FEnd] == quote) {
      FLex.GetNextToken();
      FLexem += quote;
      FLexem += FLex.Lexem();
      FEnd = static_cast<std::size_t>(FLex.CurrPos());
    }
  }

  StringView FText;
  TFilterLexer FLex;
  std::size_t FStart = 0;
  std::size_t FEnd = 0;
  int FCode = lcEnd;
  String FLexem;
};

using P = TBoolParser;

// Bracket and NOT nesting deeper than this is refused, so that neither the
// parser nor the evaluator can exhaust the stack.
constexpr int kMaxFilterNesting = 200;

struct EIllegalFilter {};

// Reads a number token: a 64-bit integer when it is one, else a double.
Variant NumberValue(const String& lexem, bool asFloat) {
  std::string a = StringToUtf8(lexem);
  if (!asFloat && a.find('.') == std::string::npos) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(a.c_str(), &end, 10);
    if (errno == 0 && *end == 0) return Variant(static_cast<std::int64_t>(v));
  }
  return Variant(std::strtod(a.c_str(), nullptr));
}

// Recursive-descent parser of the filter grammar; AND and OR chains are
// built leaning right so that evaluating them needs no recursion.
class TFilterParser {
 public:
  TFilterParser(StringView text, const TFilterFieldLookup& lookup, TFilterExpression& expr)
      : FLex(text), FLookup(lookup), FExpr(expr) {}

  TExpressionNode* Parse() {
    FLex.GetNext();
    if (FLex.Code() == P::lcEnd) return nullptr;
    TExpressionNode* root = Expression();
    if (FLex.Code() != P::lcEnd) throw EIllegalFilter{};
    root->UseCalculatedFields = FUseCalculated;
    return root;
  }

 private:
  TExpressionNode* Binary(TExpressionType type, TExpressionNode* left, TExpressionNode* right) {
    TExpressionNode* n = FExpr.NewNode(type);
    n->LeftOperand = left;
    n->RightOperand = right;
    return n;
  }

  TExpressionNode* Chain(TExpressionType type, int separator, TExpressionNode* (TFilterParser::*item)()) {
    TExpressionNode* first = (this->*item)();
    if (FLex.Code() != separator) return first;
    TExpressionNode* root = Binary(type, first, nullptr);
    TExpressionNode* tail = root;
    FLex.GetNext();
    for (;;) {
      TExpressionNode* next = (this->*item)();
      if (FLex.Code() != separator) {
        tail->RightOperand = next;
        return root;
      }
      tail->RightOperand = Binary(type, next, nullptr);
      tail = tail->RightOperand;
      FLex.GetNext();
    }
  }

  TExpressionNode* Expression() { return Chain(ntOr, P::lxOR, &TFilterParser::Term); }
  TExpressionNode* Term() { return Chain(ntAnd, P::lxAND, &TFilterParser::Condition); }

  static bool IsOperator(int code) {
    return (code >= P::lxEqual && code <= P::lxNoEqual) || code == P::lxLIKE || code == P::lxNOT ||
           code == P::lxIN || code == P::lxIS || code == P::lxBETWEEN;
  }

  // Whether the token after the current one is an operator.
  bool NextIsOperator() {
    TBoolParser::TState state = FLex.Save();
    bool result = IsOperator(FLex.GetNext());
    FLex.Restore(std::move(state));
    return result;
  }

  struct TNesting {
    explicit TNesting(int& depth) : FDepth(depth) {
      if (++FDepth > kMaxFilterNesting) throw EIllegalFilter{};
    }
    ~TNesting() { --FDepth; }
    int& FDepth;
  };

  TExpressionNode* Condition() {
    TNesting nesting(FDepth);
    switch (FLex.Code()) {
      case P::lxLeftBracket: {
        FLex.GetNext();
        TExpressionNode* e = Expression();
        Expect(P::lxRightBracket);
        return e;
      }
      case P::lxNOT: {
        FLex.GetNext();
        return Binary(ntNot, Condition(), nullptr);
      }
      case P::lxTRUE:
      case P::lxFALSE:
        if (!NextIsOperator()) {
          TExpressionType t = FLex.Code() == P::lxTRUE ? ntTrue : ntFalse;
          FLex.GetNext();
          return FExpr.NewNode(t);
        }
        break;
      default: break;
    }
    TExpressionNode* left = Argument();
    return Predicate(left);
  }

  TExpressionNode* Predicate(TExpressionNode* left) {
    int code = FLex.Code();
    if (code >= P::lxEqual && code <= P::lxNoEqual) {
      static const TExpressionType types[] = {ntEqual, ntMore, ntLess, ntMoreEqual, ntLessEqual, ntNoEqual};
      FLex.GetNext();
      return Binary(types[code - P::lxEqual], left, Argument());
    }
    bool negated = false;
    if (code == P::lxNOT) {
      negated = true;
      code = FLex.GetNext();
      if (code != P::lxLIKE && code != P::lxIN && code != P::lxBETWEEN) throw EIllegalFilter{};
    }
    switch (code) {
      case P::lxLIKE:
        FLex.GetNext();
        return Binary(negated ? ntNotLike : ntLike, left, Argument());
      case P::lxIN:
        FLex.GetNext();
        return Binary(negated ? ntNotIn : ntIn, left, List());
      case P::lxBETWEEN: {
        FLex.GetNext();
        TExpressionNode* low = BetweenBound();
        Expect(P::lxAND);
        TExpressionNode* high = BetweenBound();
        if (negated) return Binary(ntOr, Binary(ntLess, left, low), Binary(ntMore, left, high));
        return Binary(ntAnd, Binary(ntMoreEqual, left, low), Binary(ntLessEqual, left, high));
      }
      case P::lxIS: {
        bool isNot = FLex.GetNext() == P::lxNOT;
        if (isNot) FLex.GetNext();
        Expect(P::lxNULL);
        return Binary(isNot ? ntNoEqual : ntEqual, left, Constant(Variant::Null()));
      }
      default: throw EIllegalFilter{};
    }
  }

  void Expect(int code) {
    if (FLex.Code() != code) throw EIllegalFilter{};
    FLex.GetNext();
  }

  TExpressionNode* Constant(Variant value) {
    TExpressionNode* n = FExpr.NewNode(ntValue);
    if (VarIsStr(value)) n->Text = value.AsString();
    n->Value = std::move(value);
    assert(n->Text.empty() || n->Text == n->Value.AsString());
    return n;
  }

  // A string or an optionally signed number (a signed one is a float).
  bool TryLiteral(Variant& value) {
    int code = FLex.Code();
    if (code == P::lcString) {
      value = Variant(FLex.Lexem());
    } else if (code == P::lcNumber) {
      value = NumberValue(FLex.Lexem(), false);
    } else if (code == P::lxMinus || code == P::lxPlus) {
      if (FLex.GetNext() != P::lcNumber) throw EIllegalFilter{};
      double d = NumberValue(FLex.Lexem(), true).AsDouble();
      value = Variant(code == P::lxMinus ? -d : d);
    } else {
      return false;
    }
    FLex.GetNext();
    return true;
  }

  TExpressionNode* BetweenBound() {
    Variant v;
    if (!TryLiteral(v)) throw EIllegalFilter{};
    return Constant(std::move(v));
  }

  // "(" literal { "," literal } ")" as a chain of value nodes.
  TExpressionNode* List() {
    Expect(P::lxLeftBracket);
    TExpressionNode* first = nullptr;
    TExpressionNode* last = nullptr;
    for (;;) {
      Variant v;
      if (!TryLiteral(v)) throw EIllegalFilter{};
      TExpressionNode* n = Constant(std::move(v));
      (last ? last->NextOperand : first) = n;
      last = n;
      if (FLex.Code() == P::lxRightBracket) break;
      if (FLex.Code() != P::lcSymbol || FLex.Lexem() != u",") throw EIllegalFilter{};
      FLex.GetNext();
    }
    FLex.GetNext();
    return first;
  }

  TExpressionNode* FieldNode(const String& name) {
    TFilterField field;
    if (!FLookup || !FLookup(name, field)) throw Exception(SFieldNotFound, {name});
    TExpressionNode* n = FExpr.NewNode(ntField);
    n->Field = field;
    n->Value = Variant(name);
    if (field.Calculated) FUseCalculated = true;
    return n;
  }

  // identifier { "." identifier } or "[" any text "]".
  bool TryFieldName(String& name) {
    if (FLex.Code() == P::lxLeftSqBracket) {
      if (!FLex.ReadRawUntil(u']', name)) throw EIllegalFilter{};
      FLex.GetNext();
      return true;
    }
    if (FLex.Code() != P::lcIdent) return false;
    name = FLex.Lexem();
    for (;;) {
      if (FLex.GetNext() != P::lcSymbol || FLex.Lexem() != u".") return true;
      TBoolParser::TState dot = FLex.Save();
      if (FLex.GetNext() != P::lcIdent) {
        FLex.Restore(std::move(dot));
        return true;
      }
      name += u'.';
      name += FLex.Lexem();
    }
  }

  TExpressionNode* Argument() {
    String name;
    if (TryFieldName(name)) return FieldNode(name);
    Variant v;
    if (TryLiteral(v)) return Constant(std::move(v));
    switch (FLex.Code()) {
      case P::lxNULL: FLex.GetNext(); return Constant(Variant::Null());
      case P::lxTRUE: FLex.GetNext(); return Constant(Variant(true));
      case P::lxFALSE: FLex.GetNext(); return Constant(Variant(false));
      case P::lxLOWER:
      case P::lxUPPER: {
        TExpressionType t = FLex.Code() == P::lxLOWER ? ntLower : ntUpper;
        FLex.GetNext();
        Expect(P::lxLeftBracket);
        TExpressionNode* inner;
        if (TryFieldName(name)) {
          inner = FieldNode(name);
        } else if (FLex.Code() == P::lcString) {
          inner = Constant(Variant(FLex.Lexem()));
          FLex.GetNext();
        } else {
          throw EIllegalFilter{};
        }
        Expect(P::lxRightBracket);
        return Binary(t, inner, nullptr);
      }
      default: throw EIllegalFilter{};
    }
  }

  TBoolParser FLex;
  const TFilterFieldLookup& FLookup;
  TFilterExpression& FExpr;
  bool FUseCalculated = false;
  int FDepth = 0;
};

// --- evaluation ---

// The field or constant under an operand, with its LOWER / UPPER mark.
struct TOperand {
  const TExpressionNode* Node;
  TExpressionType Mark;  // ntLower, ntUpper or ntValue for none
};

TOperand Unwrap(const TExpressionNode* n) {
  if (n->NodeType == ntLower || n->NodeType == ntUpper) return {n->LeftOperand, n->NodeType};
  return {n, ntValue};
}

bool IsFieldOfClass(const TOperand& op, TFilterFieldClass c) {
  return op.Node->NodeType == ntField && op.Node->Field.Class == c;
}

// The value of one operand, prepared for comparison: text converted to a
// date against a date field, upper-cased in case-insensitive mode, then the
// operand's LOWER / UPPER mark applied. A constant that needs none of this is
// returned as it stands (filters evaluate it once per record); anything else
// is built in `storage`.
const Variant& OperandValue(const TOperand& op, const TOperand& other, TFilterRecord& record,
                            const TFilterOptions& options, Variant& storage) {
  if (op.Node->NodeType != ntField) {
    const Variant& constant = op.Node->Value;
    if (!VarIsStr(constant) ||
        (!IsFieldOfClass(other, fcDateTime) && !options.CaseInsensitive && op.Mark == ntValue))
      return constant;
    storage = constant;
  } else {
    storage = record.GetFilterFieldValue(op.Node->Field);
  }
  Variant& v = storage;
  if (VarIsStr(v) && IsFieldOfClass(other, fcDateTime)) {
    DateTime dt;
    if (TryStrToDateTime(v.AsString(), dt)) v = Variant(dt);
  }
  if (VarIsStr(v)) {
    if (options.CaseInsensitive) v = Variant(AnsiUpperCase(v.AsString()));
    if (op.Mark == ntLower) v = Variant(AnsiLowerCase(v.AsString()));
    if (op.Mark == ntUpper) v = Variant(AnsiUpperCase(v.AsString()));
  }
  return v;
}

bool Matches(TExpressionType type, const Variant& left, const Variant& right, const TOperand& l, const TOperand& r,
             const TFilterOptions& options) {
  bool isLike = type == ntLike || type == ntNotLike;
  // A null never matches a mask: "x IS NULL" must keep only nulls, not empty texts.
  if (!left.IsClear() && !right.IsClear() && (!options.NoPartialCompare || isLike) &&
      (VarIsStr(left) || (VarIsStr(right) && type != ntEqual)))
    return MatchesMask(left.AsString(), right.AsString(), options.NoPartialCompare);
  if ((IsFieldOfClass(l, fcFloat) || IsFieldOfClass(r, fcFloat)) && options.DoubleValueDelta > 0 &&
      !left.IsClear() && !right.IsClear()) {
    try {
      return std::fabs(left.AsDouble() - right.AsDouble()) <= options.DoubleValueDelta;
    } catch (const EVariantError&) {
      return false;
    }
  }
  if (IsFieldOfClass(l, fcBoolean) || IsFieldOfClass(r, fcBoolean)) {
    if (left.IsClear() || right.IsClear()) return left.IsClear() && right.IsClear();
    try {
      return left.AsBoolean() == right.AsBoolean();
    } catch (const EVariantError&) {
      return false;
    }
  }
  return VarEquals(left, right);
}

// --- comparisons answered from stored values ---
//
// A comparison of a plain field (no LOWER / UPPER, not of the date, float or
// Boolean class) with constants is answered from the field's stored integer
// or text where that gives the same verdict as the variants would: integers
// against integer or float constants, texts against text constants, nulls
// against anything; case-insensitive filters and mixed kinds take the
// variant path.

enum TVerdict : std::uint8_t { vdFalse, vdTrue, vdUnanswered };

TVerdict Verdict(bool value) { return value ? vdTrue : vdFalse; }

bool IsOrdering(TExpressionType type) {
  return type == ntMore || type == ntLess || type == ntMoreEqual || type == ntLessEqual;
}

bool IsInteger(const TFilterRawValue& v) {
  return v.Kind == TFilterRawValue::rvSigned || v.Kind == TFilterRawValue::rvUnsigned;
}

// An integer value exactly, as the variants' integral comparison widens it.
__int128 Wide(const TFilterRawValue& v) {
  return v.Kind == TFilterRawValue::rvUnsigned ? static_cast<__int128>(v.Unsigned) : v.Signed;
}

double AsDouble(const TFilterRawValue& v) {
  return v.Kind == TFilterRawValue::rvUnsigned ? static_cast<double>(v.Unsigned) : static_cast<double>(v.Signed);
}

bool IsIntegerConstant(const Variant& c) { return c.Type() == VarType::vtInteger || c.Type() == VarType::vtInt64; }

// A value (not null) against a constant (not null), as VarCompare orders
// their variants; false when the kinds call for the variant path.
bool CompareStored(const TFilterRawValue& v, const TExpressionNode* constant, int& result) {
  const Variant& c = constant->Value;
  if (IsInteger(v) && IsIntegerConstant(c)) {
    result = CompareValues(Wide(v), static_cast<__int128>(c.AsInt64()));
    return true;
  }
  if (IsInteger(v) && c.Type() == VarType::vtDouble && !std::isnan(c.AsDouble())) {
    result = CompareValues(AsDouble(v), c.AsDouble());
    return true;
  }
  if (v.Kind == TFilterRawValue::rvText && VarIsStr(c)) {
    result = LocaleCompare(v.Text, constant->Text, false);
    return true;
  }
  return false;
}

// One item of "=", "<>", LIKE or IN as Matches answers it for the variants.
TVerdict MatchesStored(TExpressionType type, const TFilterRawValue& v, const TExpressionNode* constant,
                       const TFilterOptions& options) {
  const Variant& c = constant->Value;
  if (v.Kind == TFilterRawValue::rvNull) return Verdict(c.IsClear());
  if (c.IsClear()) return vdFalse;
  if (v.Kind == TFilterRawValue::rvText) {
    if (!VarIsStr(c)) return vdUnanswered;
    if (!options.NoPartialCompare || type == ntLike || type == ntNotLike)
      return Verdict(MatchesMask(v.Text, constant->Text, options.NoPartialCompare));
    return Verdict(v.Text == StringView(constant->Text));
  }
  if (IsIntegerConstant(c)) return Verdict(Wide(v) == static_cast<__int128>(c.AsInt64()));
  if (c.Type() == VarType::vtDouble) return Verdict(AsDouble(v) == c.AsDouble());
  return vdUnanswered;
}

// The field under a comparison and its constant(s), the field first; false
// when the comparison is not of a plain field with constants.
bool FieldAndConstants(const TExpressionNode* node, const TExpressionNode*& field,
                       const TExpressionNode*& constants, bool& swapped) {
  field = node->LeftOperand;
  constants = node->RightOperand;
  swapped = field->NodeType != ntField && IsOrdering(node->NodeType);
  if (swapped) std::swap(field, constants);
  if (field->NodeType != ntField || field->Field.Class != fcOther) return false;
  for (const TExpressionNode* c = constants; c; c = c->NextOperand)
    if (c->NodeType != ntValue) return false;
  return true;
}

TVerdict EvalStored(const TExpressionNode* node, TFilterRecord& record, const TFilterOptions& options) {
  const TExpressionNode *field, *constants;
  bool swapped;
  if (options.CaseInsensitive || !FieldAndConstants(node, field, constants, swapped)) return vdUnanswered;
  const TFilterRawValue v = record.GetFilterFieldRaw(field->Field);
  if (v.Kind == TFilterRawValue::rvNone) return vdUnanswered;
  const TExpressionType type = node->NodeType;
  if (IsOrdering(type)) {
    if (v.Kind == TFilterRawValue::rvNull || constants->Value.IsClear()) return vdFalse;
    int c;
    if (!CompareStored(v, constants, c)) return vdUnanswered;
    if (swapped) c = -c;
    switch (type) {
      case ntMore: return Verdict(c > 0);
      case ntLess: return Verdict(c < 0);
      case ntMoreEqual: return Verdict(c >= 0);
      default: return Verdict(c <= 0);
    }
  }
  bool found = false;
  for (const TExpressionNode* item = constants; item && !found; item = item->NextOperand) {
    const TVerdict m = MatchesStored(type, v, item, options);
    if (m == vdUnanswered) return vdUnanswered;
    found = m == vdTrue;
  }
  const bool negate = type == ntNoEqual || type == ntNotLike || type == ntNotIn;
  return Verdict(negate ? !found : found);
}

bool EvalCompare(const TExpressionNode* node, TFilterRecord& record, const TFilterOptions& options) {
  if (const TVerdict stored = EvalStored(node, record, options); stored != vdUnanswered) return stored == vdTrue;
  TOperand l = Unwrap(node->LeftOperand);
  TExpressionType type = node->NodeType;
  if (type == ntMore || type == ntLess || type == ntMoreEqual || type == ntLessEqual) {
    TOperand r = Unwrap(node->RightOperand);
    Variant leftStorage, rightStorage;
    const Variant& left = OperandValue(l, r, record, options, leftStorage);
    const Variant& right = OperandValue(r, l, record, options, rightStorage);
    if (left.IsClear() || right.IsClear()) return false;
    int c = VarCompare(left, right);
    switch (type) {
      case ntMore: return c > 0;
      case ntLess: return c < 0;
      case ntMoreEqual: return c >= 0;
      default: return c <= 0;
    }
  }
  bool found = false;
  Variant leftStorage, rightStorage;
  const Variant* left = nullptr;  // read once, against the first item
  for (const TExpressionNode* item = node->RightOperand; item && !found; item = item->NextOperand) {
    TOperand r = Unwrap(item);
    if (!left) left = &OperandValue(l, r, record, options, leftStorage);
    const Variant& right = OperandValue(r, l, record, options, rightStorage);
    found = Matches(type, *left, right, l, r, options);
  }
  bool negate = type == ntNoEqual || type == ntNotLike || type == ntNotIn;
  return negate ? !found : found;
}

// Mask element kinds after escapes are resolved.
enum TMaskKind : std::uint8_t { mkAny, mkOne, mkChar };

}  // namespace

TFilterExpression::TFilterExpression(StringView text, const TFilterFieldLookup& lookup) {
  try {
    TFilterParser parser(text, lookup, *this);
    FRoot = parser.Parse();
  } catch (const EIllegalFilter&) {
    FreeNodes();
    throw Exception(SIllegalFilter);
  } catch (const EParserError&) {
    FreeNodes();
    throw Exception(SIllegalFilter);
  } catch (...) {
    FreeNodes();
    throw;
  }
}

TFilterExpression::~TFilterExpression() { FreeNodes(); }

TExpressionNode* TFilterExpression::NewNode(TExpressionType type) {
  auto* n = new TExpressionNode;
  n->NodeType = type;
  n->NextAlloc = FFirstAlloc;
  FFirstAlloc = n;
  return n;
}

void TFilterExpression::FreeNodes() {
  while (FFirstAlloc) {
    TExpressionNode* next = FFirstAlloc->NextAlloc;
    delete FFirstAlloc;
    FFirstAlloc = next;
  }
  FRoot = nullptr;
}

bool Eval(const TExpressionNode* node, TFilterRecord& record, const TFilterOptions& options) {
  for (;;) {
    switch (node->NodeType) {
      case ntAnd:
        if (!Eval(node->LeftOperand, record, options)) return false;
        node = node->RightOperand;
        continue;
      case ntOr:
        if (Eval(node->LeftOperand, record, options)) return true;
        node = node->RightOperand;
        continue;
      case ntNot: return !Eval(node->LeftOperand, record, options);
      case ntTrue: return true;
      case ntFalse: return false;
      case ntEqual: case ntMore: case ntLess: case ntMoreEqual: case ntLessEqual: case ntNoEqual:
      case ntLike: case ntNotLike: case ntIn: case ntNotIn:
        return EvalCompare(node, record, options);
      default:
        assert(!"filter node that is no condition");
        return false;
    }
  }
}

bool MatchesMask(StringView text, StringView mask, bool noPartialCompare) {
  // Classic wildcard matching with backtracking to the last run wildcard:
  // the same answers as trying every split recursively, in O(text × mask).
  struct TElem {
    TMaskKind Kind;
    char16_t Char;
  };
  // Filters call this once per record: the element array is kept per thread
  // rather than allocated each time.
  thread_local std::vector<TElem> elems;
  elems.clear();
  elems.reserve(mask.size());
  for (std::size_t i = 0; i < mask.size(); ++i) {
    char16_t c = mask[i];
    if (c == u'\\' && i + 1 < mask.size()) {
      elems.push_back({mkChar, mask[++i]});
    } else if (c == u'%' || (c == u'*' && !(noPartialCompare && i + 1 == mask.size()))) {
      if (elems.empty() || elems.back().Kind != mkAny) elems.push_back({mkAny, 0});
    } else if (c == u'_') {
      elems.push_back({mkOne, 0});
    } else {
      elems.push_back({mkChar, c});
    }
  }
  std::size_t t = 0, m = 0;
  std::size_t starM = SIZE_MAX, starT = 0;
  while (t < text.size()) {
    if (m < elems.size() && elems[m].Kind == mkAny) {
      starM = m++;
      starT = t;
    } else if (m < elems.size() && (elems[m].Kind == mkOne || elems[m].Char == text[t])) {
      ++m;
      ++t;
    } else if (starM != SIZE_MAX) {
      m = starM + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (m < elems.size() && elems[m].Kind == mkAny) ++m;
  return m == elems.size();
}

TCompareOptions GetSortOptions(const TSortColumn& column) {
  switch (column.SortType) {
    case stCaseInsensitive: return coCaseInsensitive;
    case stBinary: return coOrdinalCompare;
    default: return 0;
  }
}

std::vector<TSortColumn> ParseIndexFieldNames(StringView text, const TIndexFieldLookup& lookup,
                                              const TSortColumn& defaults) {
  std::vector<TSortColumn> columns;
  TBoolParser lex(text);
  auto isSeparator = [&] {
    return lex.Code() == P::lcSymbol && (lex.Lexem() == u";" || lex.Lexem() == u",");
  };
  auto invalid = [] { return Exception(SInvalidIndexFieldNames); };
  try {
    lex.GetNext();
    while (lex.Code() != P::lcEnd) {
      if (isSeparator()) {
        lex.GetNext();
        continue;
      }
      String name;
      TFieldDesc* field = nullptr;
      switch (lex.Code()) {
        case P::lcString: {
          String quoted(lex.RawLexem());
          field = lookup(quoted);
          name = field ? quoted : lex.Lexem();
          break;
        }
        case P::lxLeftSqBracket:
          if (!lex.ReadRawUntil(u']', name)) throw invalid();
          break;
        case P::lcSymbol:
        case P::lxEqual: case P::lxMore: case P::lxLess: case P::lxMoreEqual: case P::lxLessEqual:
        case P::lxNoEqual: case P::lxLeftBracket: case P::lxRightBracket: case P::lxMinus: case P::lxPlus:
        case P::lxRightSqBracket:
          throw invalid();
        default:  // identifiers, keywords used as names, numbers
          name = lex.Lexem();
          break;
      }
      if (!field) field = lookup(name);
      if (!field) throw Exception(SFieldNotFound, {name});
      TSortColumn column = defaults;
      column.FieldDesc = field;
      bool hasOrder = false, hasType = false;
      while (lex.GetNext() != P::lcEnd && !isSeparator()) {
        const String& word = lex.Lexem();
        bool isOrder = SameText(word, u"DESC") || SameText(word, u"ASC");
        bool isType = SameText(word, u"CIS") || SameText(word, u"CS") || SameText(word, u"BIN");
        if (lex.Code() != P::lcIdent || (!isOrder && !isType) || (isOrder && hasOrder) || (isType && hasType))
          throw invalid();
        if (isOrder) {
          hasOrder = true;
          column.DescendingOrder = SameText(word, u"DESC");
        } else {
          hasType = true;
          column.SortType = SameText(word, u"CIS") ? stCaseInsensitive : (SameText(word, u"CS") ? stCaseSensitive : stBinary);
        }
      }
      columns.push_back(column);
    }
  } catch (const EParserError&) {
    throw invalid();
  }
  return columns;
}

}  // namespace vl
