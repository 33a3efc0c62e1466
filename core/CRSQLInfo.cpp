// Unit CRAccess, dialect services: quoting and name rules of TSQLInfo, the
// table and column lists read from a statement, the sorted table list and
// the quoted-name cache of TCRFieldDesc.
#include <algorithm>
#include <cassert>

#include "core/CRAccess.h"

namespace vl {

namespace {

// ASCII letters only, so any other letter in a name makes quotes necessary.
bool IsUpperLatin(char16_t ch) { return ch >= u'A' && ch <= u'Z'; }
bool IsLowerLatin(char16_t ch) { return ch >= u'a' && ch <= u'z'; }

// icUpper allows only A–Z and icLower only a–z. Any other case mode allows both.
bool LetterAllowed(char16_t ch, TIdentCase identCase) {
  switch (identCase) {
    case icUpper: return IsUpperLatin(ch);
    case icLower: return IsLowerLatin(ch);
    default: return IsUpperLatin(ch) || IsLowerLatin(ch);
  }
}

// Index of the first `sep` outside quotes at or after `from`, scanning
// forward (npos when none).
std::size_t FindOutsideQuotes(const String& s, char16_t sep, char16_t lq, char16_t rq, std::size_t from = 0) {
  // A separator between lq and rq is skipped. For example, in "a.b".c with '"' as both quotes, the
  // result is 5.
  bool quoted = false;
  for (std::size_t i = from; i < s.size(); ++i) {
    if (!quoted && s[i] == lq) quoted = true;
    else if (quoted && s[i] == rq) quoted = false;
    else if (!quoted && s[i] == sep) return i;
  }
  return String::npos;
}

// Index of the quote that closes a quoted part whose text starts at `from`
// (a doubled quote is part of the text); npos when it is never closed.
std::size_t ClosingQuote(const String& s, char16_t rq, std::size_t from) {
  // For s = "a""b".x with from 1, the pair at 2–3 is skipped and 5 is returned.
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] != rq) continue;
    if (i + 1 < s.size() && s[i + 1] == rq) ++i;
    else return i;
  }
  return String::npos;
}

}  // namespace

// ---------------------------------------------------------------- TSQLInfo

bool TSQLInfo::FirstCharQuotesNeed(char16_t ch, TIdentCase identCase) const { return !LetterAllowed(ch, identCase); }

// After the first character, digits, "$" and "_" are also allowed without quotes.
bool TSQLInfo::NextCharQuotesNeed(char16_t ch, TIdentCase identCase) const {
  return !(ch == u'$' || ch == u'_' || (ch >= u'0' && ch <= u'9') || LetterAllowed(ch, identCase));
}

// Uses the dialect's own quotes. Both ends must match and the value needs at least two characters.
bool TSQLInfo::IsQuoted(const String& value) const {
  return value.size() >= 2 && value.front() == LeftQuote() && value.back() == RightQuote();
}

String TSQLInfo::Quote(const String& value, char16_t leftQ, char16_t rightQ) const {
  // A value already wrapped in these quotes is returned as is, and its inner quotes are not
  // doubled.
  if (value.size() >= 2 && value.front() == leftQ && value.back() == rightQ) return value;
  return QuoteIdentifier(value, leftQ, rightQ);
}

// Each right quote is doubled. For example, a"b with '"' quotes becomes "a""b".
String TSQLInfo::QuoteIdentifier(const String& name, char16_t leftQ, char16_t rightQ) {
  String out(1, leftQ);
  for (char16_t ch : name) {
    out += ch;
    if (ch == rightQ) out += ch;
  }
  out += rightQ;
  return out;
}

// The outer quotes are dropped and doubled right quotes collapse to one. The i + 2 check keeps the
// closing quote from being read as half of a pair. "a""b" becomes a"b.
String TSQLInfo::UnQuote(const String& value) const {
  if (!IsQuoted(value)) return value;
  char16_t rq = RightQuote();
  String out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    out += value[i];
    if (value[i] == rq && i + 2 < value.size() && value[i + 1] == rq) ++i;
  }
  return out;
}

bool TSQLInfo::QuotesNeeded(const String& value) const {
  // An empty name never needs quotes.
  if (value.empty()) return false;
  TIdentCase identCase = IdentCase();
  if (FirstCharQuotesNeed(value[0], identCase)) return true;
  for (std::size_t i = 1; i < value.size(); ++i)
    if (NextCharQuotesNeed(value[i], identCase)) return true;
  return false;
}

String TSQLInfo::NormalizeName(const String& value, bool quoteNames, bool unQuoteNames) const {
  return NormalizeName(value, LeftQuote(), RightQuote(), quoteNames, unQuoteNames);
}

// Part by part, left to right: a part that starts with the left quote ends
// at its closing quote (a doubled quote is text) when a "." follows, any
// other at the first ".".
String TSQLInfo::NormalizeName(const String& value, char16_t leftQ, char16_t rightQ, bool quoteNames,
                               bool unQuoteNames) const {
  // For "x.y".z the parts are "x.y" and z. When a closing quote is not followed by ".", the rest
  // of the text is one part: "a"b.c stays whole.
  String out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = String::npos;
    if (start < value.size() && value[start] == leftQ) {
      const std::size_t close = ClosingQuote(value, rightQ, start + 1);
      if (close != String::npos && close + 1 < value.size() && value[close + 1] == u'.') dot = close + 1;
    } else {
      dot = value.find(u'.', start);
    }
    out += NormalizePart(value.substr(start, dot == String::npos ? String::npos : dot - start), leftQ, rightQ,
                         quoteNames, unQuoteNames);
    // A trailing "." yields an empty last part, which NormalizePart returns unchanged.
    if (dot == String::npos) return out;
    out += u'.';
    start = dot + 1;
  }
}

String TSQLInfo::NormalizePart(const String& value, char16_t leftQ, char16_t rightQ, bool quoteNames,
                               bool unQuoteNames) const {
  if (value.empty()) return value;
  String part = value;
  bool quoted = part.size() >= 2 && part.front() == leftQ && part.back() == rightQ;
  // Case is folded only for unquoted names, and only when quotes are not being forced.
  if (!quoteNames && !quoted) {
    if (IdentCase() == icUpper) part = UpperCase(part);
    else if (IdentCase() == icLower) part = LowerCase(part);
  }
  // Under icUpper with no flags, "ABC" becomes ABC, while "abc" keeps its quotes because abc needs
  // them. With both flags set, a bare result that still needs quotes is quoted again.
  if (unQuoteNames || (!quoteNames && !QuotesNeeded(quoted ? UnQuote(part) : part))) {
    String bare = quoted ? UnQuote(part) : part;
    return quoteNames && QuotesNeeded(bare) ? QuoteIdentifier(bare, leftQ, rightQ) : bare;
  }
  return Quote(part, leftQ, rightQ);
}

void TSQLInfo::SplitObjectName(const String& name, TSQLObjectInfo& info) const {
  std::vector<String> parts;
  std::size_t start = 0;
  for (;;) {
    // Parts keep their own quotes, and a dot inside quotes does not split.
    std::size_t dot = FindOutsideQuotes(name, u'.', LeftQuote(), RightQuote(), start);
    parts.push_back(name.substr(start, dot == String::npos ? String::npos : dot - start));
    if (dot == String::npos) break;
    start = dot + 1;
  }
  // Reset first so missing parts stay empty. For c.s.t this gives catalog c, schema s and name t.
  // In x.c.s.t the leading x is dropped.
  info = TSQLObjectInfo();
  std::size_t n = parts.size();
  info.Name = parts[n - 1];
  if (n >= 2) info.Schema = parts[n - 2];
  if (n >= 3) info.Catalog = parts[n - 3];
}

// Joined with ";" with no trimming or quoting. NamesToList splits on that separator again.
String TSQLInfo::NamesFromList(const std::vector<String>& list) const {
  String out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += u';';
    out += list[i];
  }
  return out;
}

void TSQLInfo::NamesToList(const String& value, std::vector<String>& list) const {
  // Splits on "," or ";", trims each item and drops empty ones. For example, " a;;b , " gives [a,
  // b].
  list.clear();
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find_first_of(u",;", start);
    String item = Trim(StringView(value).substr(start, end == String::npos ? String::npos : end - start));
    if (!item.empty()) list.push_back(item);
    if (end == String::npos) break;
    start = end + 1;
  }
}

// Always quoted: a value that happens to start and end with "'" is text
// like any other, never an already-written literal.
String TSQLInfo::ToStringConst(const String& value) const {
  // Apostrophes are doubled, so it's becomes 'it''s'.
  String out(1, u'\'');
  for (char16_t ch : value) {
    out += ch;
    if (ch == u'\'') out += ch;
  }
  out += u'\'';
  return out;
}

// Reads the FROM list: each table name (dotted parts joined), an optional AS
// and alias; join conditions are skipped.
void TSQLInfo::ParseTablesInfo(const String& sql, TCRTablesInfo& tablesInfo) const {
  // Only the text _GetFrom returns is tokenized.
  String from = _GetFrom(sql, FParserClass);
  std::unique_ptr<TSQLParser> parser = FParserClass.CreateOverText(from);
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  // The name and alias indexes are rebuilt once, at EndUpdate, rather than on each Add.
  tablesInfo.BeginUpdate();
  bool expectTable = true;
  TCRTableInfo* current = nullptr;
  int depth = 0;
  // Bracketed text, subqueries included, and its closing bracket are skipped entirely.
  for (int code = parser->GetNextToken(); code != lcEnd; code = parser->GetNextToken()) {
    if (code == lxLeftBracket) ++depth;
    else if (code == lxRightBracket) --depth;
    if (depth > 0 || code == lxRightBracket) continue;
    // A comma or JOIN expects a new table. ON starts a join condition whose names are ignored
    // until the next comma or JOIN.
    if (code == lxComma || code == lxJOIN) {
      expectTable = true;
      current = nullptr;
    } else if (code == lxON) {
      expectTable = false;
      current = nullptr;
    } else if (code == lcIdent || code == lcString) {
      // A dotted name grows through lxPoint and the next identifier. For example, dbo.t x gives
      // name dbo.t and alias x. AS is not an identifier, so it is skipped.
      if (expectTable) {
        current = tablesInfo.Add();
        current->FTableName = parser->Lexem();
        expectTable = false;
      } else if (current && !parser->Lexem().empty() && !current->FTableName.empty() &&
                 current->FTableName.back() == u'.') {
        current->FTableName += parser->Lexem();
      } else if (current && current->FTableAlias.empty()) {
        current->FTableAlias = parser->Lexem();
      }
    } else if (code == lxPoint && current) {
      current->FTableName += u'.';
    }
  }
  tablesInfo.EndUpdate();
}

// Reads the select list: each item's expression, qualifier and column name
// when it is a plain (qualified) name, and its alias.
void TSQLInfo::ParseColumnsInfo(const String& sql, TCRColumnsInfo& columnsInfo) const {
  std::unique_ptr<TSQLParser> parser = FParserClass.CreateOverText(sql);
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  // Without a SELECT nothing is added.
  if (parser->ToLexem(lxSELECT) != lxSELECT) return;
  struct TToken {
    int Code;
    String Text;
    std::size_t Start, End;  // indexes into sql
  };
  std::vector<TToken> tokens;
  // An alias follows AS, or directly a name, number, string or ")".
  auto endsOperand = [](int code) {
    return code == lcIdent || code == lcNumber || code == lcString || code == lxRightBracket;
  };
  auto flush = [&]() {
    if (tokens.empty()) return;
    TCRColumnInfo column;
    std::size_t n = tokens.size();
    // The alias never takes the whole item: "AS y" alone is an expression.
    const bool afterAs = n >= 3 && tokens[n - 2].Code == lxAS;
    const bool afterOperand = n >= 2 && endsOperand(tokens[n - 2].Code);
    if (tokens[n - 1].Code == lcIdent && (afterAs || afterOperand)) {
      column.Alias = tokens[n - 1].Text;
      n -= afterAs ? 2 : 1;
    }
    // Expr is sliced from the original sql, so the spacing and comments between its tokens are
    // kept.
    column.Expr = sql.substr(tokens[0].Start, tokens[n - 1].End - tokens[0].Start);
    if (n == 1 && tokens[0].Code == lcIdent) column.Name = tokens[0].Text;
    if (n == 3 && tokens[0].Code == lcIdent && tokens[1].Code == lxPoint && tokens[2].Code == lcIdent) {
      column.Table = tokens[0].Text;
      column.Name = tokens[2].Text;
    }
    // An item without an alias takes its column name, which stays empty for expressions.
    if (column.Alias.empty()) column.Alias = column.Name;
    columnsInfo.push_back(column);
    tokens.clear();
  };
  int depth = 0;
  for (int code = parser->GetNextToken(); code != lcEnd; code = parser->GetNextToken()) {
    // A top-level FROM or ";" ends the select list.
    if (depth == 0 && (code == lxFROM || code == lxSemicolon)) break;
    if (code == lxLeftBracket) ++depth;
    if (code == lxRightBracket) --depth;
    // Only a top-level comma ends an item. Commas inside brackets stay in the expression.
    if (depth == 0 && code == lxComma) {
      flush();
      continue;
    }
    // DISTINCT and ALL are skipped only as the very first token of the list.
    if (tokens.empty() && columnsInfo.empty() && (code == lxDISTINCT || code == lxALL)) continue;
    tokens.push_back({code, parser->Lexem(), std::size_t(parser->PrevPos()), std::size_t(parser->CurrPos())});
  }
  // The last item has no trailing comma, so it is flushed here.
  flush();
}

// ---------------------------------------------------------------- TCRTablesInfo

int TCRTablesInfo::CompareNames(StringView a, StringView b) const {
  // Without case sensitivity, both names are upper-cased before comparing.
  if (FCaseSensitive) return a.compare(b);
  return UpperCase(a).compare(UpperCase(b));
}

TCRTableInfo* TCRTablesInfo::Add() {
  // A table object comes from FTableInfoClass when one is set. FIndex records its list position.
  FList.emplace_back(FTableInfoClass ? FTableInfoClass(this) : new TCRTableInfo(this));
  FList.back()->FIndex = Count() - 1;
  // Between BeginUpdate and EndUpdate this does nothing, so the indexes lag behind the list until
  // the last EndUpdate.
  Changed();
  return FList.back().get();
}

void TCRTablesInfo::Clear() {
  FList.clear();
  Changed();
}

void TCRTablesInfo::EndUpdate() {
  assert(FUpdateCount > 0);
  if (--FUpdateCount == 0) Changed();
}

void TCRTablesInfo::Changed() {
  if (FUpdateCount > 0) return;
  // FByName and FByAlias hold list positions sorted by name and by alias. stable_sort keeps equal
  // keys in insertion order, so Search finds the earliest added match.
  FByName.resize(FList.size());
  FByAlias.resize(FList.size());
  for (std::size_t i = 0; i < FList.size(); ++i) FByName[i] = FByAlias[i] = static_cast<std::int32_t>(i);
  auto by = [this](bool alias) {
    return [this, alias](std::int32_t a, std::int32_t b) {
      const TCRTableInfo& x = *FList[std::size_t(a)];
      const TCRTableInfo& y = *FList[std::size_t(b)];
      return CompareNames(alias ? x.FTableAlias : x.FTableName, alias ? y.FTableAlias : y.FTableName) < 0;
    };
  };
  std::stable_sort(FByName.begin(), FByName.end(), by(false));
  std::stable_sort(FByAlias.begin(), FByAlias.end(), by(true));
}

TCRTableInfo* TCRTablesInfo::operator[](std::int32_t index) const {
  if (index < 0 || index >= Count()) throw Exception(SListIndexOutOfBounds, {index});
  return FList[std::size_t(index)].get();
}

// A binary search over an index sorted with the same CompareNames. It returns the list position of
// the first equal entry, or -1.
std::int32_t TCRTablesInfo::Search(const std::vector<std::int32_t>& index, StringView key, bool byAlias) const {
  auto it = std::lower_bound(index.begin(), index.end(), key, [&](std::int32_t i, StringView k) {
    const TCRTableInfo& t = *FList[std::size_t(i)];
    return CompareNames(byAlias ? t.FTableAlias : t.FTableName, k) < 0;
  });
  if (it == index.end()) return -1;
  const TCRTableInfo& t = *FList[std::size_t(*it)];
  return CompareNames(byAlias ? t.FTableAlias : t.FTableName, key) == 0 ? *it : -1;
}

std::int32_t TCRTablesInfo::IndexByName(StringView name) const { return Search(FByName, name, false); }
std::int32_t TCRTablesInfo::IndexByAlias(StringView alias) const { return Search(FByAlias, alias, true); }

TCRTableInfo* TCRTablesInfo::FindByName(StringView name) const {
  std::int32_t i = IndexByName(name);
  return i < 0 ? nullptr : FList[std::size_t(i)].get();
}

// A linear search by pointer identity, not by name.
std::int32_t TCRTablesInfo::IndexOf(const TCRTableInfo* info) const {
  for (std::size_t i = 0; i < FList.size(); ++i)
    if (FList[i].get() == info) return static_cast<std::int32_t>(i);
  return -1;
}

// A linear scan, so the first match in insertion order wins even when several tables share a name
// and alias.
TCRTableInfo* TCRTablesInfo::FindByNameAndAlias(StringView name, StringView alias) const {
  for (const auto& t : FList)
    if (CompareNames(t->FTableName, name) == 0 && CompareNames(t->FTableAlias, alias) == 0) return t.get();
  return nullptr;
}

// ---------------------------------------------------------------- TCRFieldDesc

void TCRFieldDesc::Assign(const TFieldDesc& source) {
  TFieldDesc::Assign(source);
  // The mapping fields are copied only from another TCRFieldDesc. The rule and converter pointers
  // are then shared with the source.
  if (auto* src = dynamic_cast<const TCRFieldDesc*>(&source)) {
    FDBType = src->FDBType;
    FDBLength = src->FDBLength;
    FDBScale = src->FDBScale;
    FMapRule = src->FMapRule;
    FMapLength = src->FMapLength;
    FMapScale = src->FMapScale;
    FOnDemandConverter = src->FOnDemandConverter;
  }
}

const String& TCRFieldDesc::ActualNameQuoted(const TSQLInfo& sqlInfo, bool quoteNames) {
  // One cached slot per quoteNames mode, each computed once. Later changes to FActualName or a
  // different sqlInfo do not refresh it. Without forced quotes, the name is quoted only when the
  // dialect says it needs quotes.
  int mode = quoteNames ? 1 : 0;
  if (!FActualNameQuotedSet[mode]) {
    FActualNameQuoted[mode] =
        quoteNames || sqlInfo.QuotesNeeded(FActualName) ? sqlInfo.QuoteIdentifier(FActualName) : FActualName;
    FActualNameQuotedSet[mode] = true;
  }
  return FActualNameQuoted[mode];
}

}  // namespace vl
