// ORDER BY name resolution against source columns (see SqlOrderBy.h).
#include "app/SqlOrderBy.h"

#include <algorithm>
#include <cctype>

namespace vl {
namespace {

// tkBlank covers whitespace and both comment forms; blanks are dropped before any parsing.
enum class TokKind { tkName, tkQuotedName, tkString, tkSymbol, tkBlank };

struct TToken {
  TokKind Kind;
  std::size_t Pos;
  std::size_t Len;
};

// Bytes of 0x80 and above count as name bytes, so a UTF-8 name such as capítulo is one token.
bool IsNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsNamePart(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// Token positions and lengths are byte offsets into s, which is what lets the rewrite insert into
// a copy at those offsets.
std::vector<TToken> Tokenize(const std::string& s) {
  std::vector<TToken> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t start = i;
    TokKind kind = TokKind::tkSymbol;
    if (std::isspace(c)) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      kind = TokKind::tkBlank;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
      kind = TokKind::tkBlank;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const auto end = s.find("*/", i + 2);
      // An unclosed block comment runs to the end of the text.
      i = end == std::string::npos ? s.size() : end + 2;
      kind = TokKind::tkBlank;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // A doubled closing quote inside ('it''s') is an escape and stays in the token; ']' has no
      // such escape; an unclosed quote runs to the end.
      const char close = c == '[' ? ']' : static_cast<char>(c);
      ++i;
      while (i < s.size()) {
        if (s[i] == close) {
          if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      kind = c == '\'' ? TokKind::tkString : TokKind::tkQuotedName;
    } else if (IsNameStart(c)) {
      while (i < s.size() && IsNamePart(static_cast<unsigned char>(s[i]))) ++i;
      kind = TokKind::tkName;
    } else if (std::isdigit(c)) {
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    } else {
      ++i;
    }
    // Numbers keep kind tkSymbol, so a positional term like "order by 2" is never treated as a
    // name.
    out.push_back({kind, start, i - start});
  }
  return out;
}

bool SameAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Words that can follow a table name without being its alias: in "from biblia where ..." the alias
// stays biblia.
bool IsClauseWord(std::string_view w) {
  static const char* const words[] = {"inner", "left",  "right", "outer", "cross", "join",  "on",    "where",
                                      "group", "order", "having", "union", "limit", "natural", "full"};
  return std::any_of(std::begin(words), std::end(words), [&](const char* k) { return SameAscii(w, k); });
}

struct TSource {
  std::string Table;
  std::string Alias;
};

}  // namespace

std::string ResolveOrderByNames(const std::string& sql, const TColumnsOf& columnsOf) {
  const auto all = Tokenize(sql);
  std::vector<TToken> toks;  // without blanks
  std::copy_if(all.begin(), all.end(), std::back_inserter(toks), [](const TToken& t) { return t.Kind != TokKind::tkBlank; });
  auto text = [&](const TToken& t) { return std::string_view(sql).substr(t.Pos, t.Len); };
  auto isWord = [&](std::size_t k, const char* w) {
    return k < toks.size() && toks[k].Kind == TokKind::tkName && SameAscii(text(toks[k]), w);
  };

  std::vector<TSource> sources;
  std::size_t orderBy = std::string::npos;  // index of the first term's token
  int depth = 0;
  for (std::size_t k = 0; k < toks.size(); ++k) {
    const auto t = text(toks[k]);
    if (toks[k].Kind == TokKind::tkSymbol && t == "(") ++depth;
    if (toks[k].Kind == TokKind::tkSymbol && t == ")") --depth;
    // Sources are collected at any depth, subqueries included; a FROM followed by "(" or by a
    // quoted name adds none.
    if ((isWord(k, "from") || isWord(k, "join")) && k + 1 < toks.size() && toks[k + 1].Kind == TokKind::tkName) {
      TSource src{std::string(text(toks[k + 1])), std::string(text(toks[k + 1]))};
      std::size_t a = k + 2;
      if (isWord(a, "as")) ++a;
      if (a < toks.size() && toks[a].Kind == TokKind::tkName && !IsClauseWord(text(toks[a])))
        src.Alias = std::string(text(toks[a]));
      sources.push_back(std::move(src));
    }
    // A later top-level ORDER BY replaces an earlier one; orderBy points just past BY.
    if (depth == 0 && isWord(k, "order") && isWord(k + 1, "by")) orderBy = k + 2;
  }
  if (orderBy == std::string::npos || sources.empty()) return sql;

  std::string out = sql;
  std::size_t shift = 0;  // bytes inserted so far, since positions refer to `sql`
  std::size_t k = orderBy;
  while (k < toks.size()) {
    // One term: tokens up to the next comma at this level.
    std::size_t end = k;
    // Commas inside parentheses belong to the term: "order by livro desc, f(a, b) limit 5" gives
    // the terms [livro desc] and [f(a, b)].
    int level = 0;
    while (end < toks.size()) {
      const auto t = text(toks[end]);
      if (t == "(") ++level;
      if (t == ")") --level;
      if (level == 0 && (t == "," || isWord(end, "limit"))) break;
      ++end;
    }
    const std::size_t termLen = end - k;
    // A term is bare only as one unquoted name, optionally followed by ASC or DESC; l.nome,
    // expressions and numbers are left as they are.
    const bool bare = toks[k].Kind == TokKind::tkName &&
                      (termLen == 1 || (termLen == 2 && (isWord(k + 1, "asc") || isWord(k + 1, "desc"))));
    if (bare) {
      const std::string name(text(toks[k]));
      const TSource* owner = nullptr;
      int owners = 0;
      for (const auto& src : sources) {
        const auto cols = columnsOf(src.Table);
        if (std::any_of(cols.begin(), cols.end(), [&](const std::string& c) { return SameAscii(c, name); })) {
          owner = &src;
          ++owners;
        }
      }
      // Zero owners or several leave the name alone; one owner gets its alias, e.g. livro found
      // only in biblia b becomes b.livro.
      if (owners == 1) {
        const std::string prefix = owner->Alias + ".";
        out.insert(toks[k].Pos + shift, prefix);
        shift += prefix.size();
      }
    }
    // LIMIT or the last token ends the list; otherwise k steps past the comma to the next term.
    if (end >= toks.size() || isWord(end, "limit")) break;
    k = end + 1;
  }
  return out;
}

}  // namespace vl
