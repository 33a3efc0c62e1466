// Fuzz target for the SQL lexers and the clause functions. The first byte
// picks the lexer, its switches and the stream encoding; when it asks for
// padding and the second byte has its top bit set, the low bits place a
// block boundary that many characters into the text (padding is costly, so
// only some inputs get it); the rest is the text (UTF-8).
// Checks: tokens move forward and stay inside the text, their text is the
// source between their positions, the stream reading of the same bytes gives
// the same tokens, and parameter scanning and the clause functions finish.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "sql/CRParser.h"
#include "sql/MyParserRud.h"

using namespace vl;

namespace {

struct Token {
  int Code;
  String Text;
  std::int64_t PrevPos, CurrPos, Line;
  bool operator==(const Token&) const = default;
};

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

const TSQLParserClass& ClassOf(unsigned n) {
  static const TSQLParserClass classes[] = {ParserClassOf<TSQLParser>, ParserClassOf<TMyParser>,
                                            ParserClassOf<TMyRudParser>};
  return classes[n % 3];
}

void Configure(TParser& p, std::uint8_t flags) {
  p.SetOmitBlank(flags & 4);
  p.SetOmitComment(flags & 8);
  p.SetQuotedString(flags & 16);
  p.SetOmitInlineComment(flags & 32);
  p.SetUppered(false);
}

// Lexes to the end or to the unknown-symbol error; checks the positions.
std::vector<Token> LexAll(TParser& p, const String& text) {
  std::vector<Token> tokens;
  std::int64_t last = 0;
  try {
    for (;;) {
      const int code = p.GetNextToken();
      const std::int64_t prev = p.PrevPos(), curr = p.CurrPos();
      Require(prev >= last && prev <= curr && curr <= static_cast<std::int64_t>(text.size()));
      tokens.push_back({code, p.Lexem(), prev, curr, p.CurrLine()});
      if (code == lcEnd) {
        Require(curr == static_cast<std::int64_t>(text.size()));
        break;
      }
      Require(curr > prev);
      if (code != lcString || p.QuotedString())
        Require(p.Lexem() == text.substr(static_cast<std::size_t>(prev), static_cast<std::size_t>(curr - prev)));
      last = curr;
    }
  } catch (const EParserError&) {
    tokens.push_back({-1, String(), p.CurrPos(), p.CurrPos(), 0});
  }
  return tokens;
}

void ScanParams(const TSQLParserClass& cls, const String& text) {
  auto p = cls.CreateOverText(text);
  p->SetOmitBlank(false);
  p->SetQuotedString(true);
  try {
    String name;
    for (int code; (code = p->GetNextToken()) != lcEnd;)
      if (code == lxColon) ParseSQLParam(*p, u'"', u'"', name);
  } catch (const EParserError&) {
  }
}

void RunClauses(const TSQLParserClass& cls, const String& text) {
  try {
    _GetFrom(text, cls);
    _GetWhere(text, cls);
    _GetOrderBy(text, cls);
    Require(_AddWhere(text, u" ", cls) == text);
    _AddWhere(text, u"x=1", cls);
    _SetWhere(text, u"x=1", cls);
    _SetWhere(text, u"", cls);
    _SetOrderBy(text, u"a;b", cls);
    _SetOrderBy(text, u"", cls);
  } catch (const EParserError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::uint8_t shift = data[1];
  const std::string utf8(reinterpret_cast<const char*>(data + 2), size - 2);
  const TSQLParserClass& cls = ClassOf(flags);

  // The text, optionally behind padding that puts it across a block boundary.
  const bool utf16 = flags & 128;
  const String sql = Utf8ToString(utf8);
  const bool padded = (flags & 64) && (shift & 128);
  const String text = padded ? String((utf16 ? 32768 : 65536) - (shift & 127), u' ') + sql : sql;

  auto whole = cls.CreateOverText(text);
  Configure(*whole, flags);
  const auto expected = LexAll(*whole, text);

  std::string bytes;
  if (utf16) {
    for (char16_t ch : text) {
      bytes.push_back(static_cast<char>(ch & 0xFF));
      bytes.push_back(static_cast<char>(ch >> 8));
    }
  } else {
    bytes = StringToUtf8(text);
  }
  std::istringstream stream(bytes);
  auto streamed = cls.CreateOverStream(stream, utf16 ? peUTF16LE : peUTF8);
  Configure(*streamed, flags);
  Require(LexAll(*streamed, text) == expected);

  ScanParams(cls, sql);
  RunClauses(cls, sql);
  return 0;
}
