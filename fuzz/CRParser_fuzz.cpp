// Fuzz target for the SQL lexers and the clause functions. Input layout:
//
//   +-------+-------+--------+----------------------+
//   | flags | block | follow | text (UTF-8) ...     |
//   +-------+-------+--------+----------------------+
//   flags: bits 0-1 the lexer class, 2 omit blanks, 3 omit comments,
//          4 quoted strings, 5 omit inline comments, 7 UTF-16 stream
//   block: the stream's block size in bytes (0: the default size), so that
//          block boundaries fall all over short texts
//   follow: what runs over the text after lexing it: the parameter-marker
//          scan or one of the clause functions
//
// Checks: tokens move forward and stay inside the text, their text is the
// source between their positions, the stream reading of the same bytes gives
// the same tokens, and the parameter scan and clause functions finish. Every
// input lexes the text twice and runs one follow-up, which keeps the target
// fast enough for millions of runs.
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

const TSQLParserClass& ClassOf(std::uint8_t flags) {
  static const TSQLParserClass classes[] = {ParserClassOf<TSQLParser>, ParserClassOf<TMyParser>,
                                            ParserClassOf<TMyRudParser>};
  return classes[(flags & 3) % 3];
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
  String name;
  for (int code; (code = p->GetNextToken()) != lcEnd;)
    if (code == lxColon) ParseSQLParam(*p, u'"', u'"', name);
}

void FollowUp(std::uint8_t which, const TSQLParserClass& cls, const String& text) {
  try {
    switch (which % 10) {
      case 0: ScanParams(cls, text); break;
      case 1: _GetFrom(text, cls); break;
      case 2: _GetWhere(text, cls); break;
      case 3: _GetOrderBy(text, cls); break;
      case 4: Require(_AddWhere(text, u" ", cls) == text); break;
      case 5: _AddWhere(text, u"x=1", cls); break;
      case 6: _SetWhere(text, u"x=1", cls); break;
      case 7: _SetWhere(text, u"", cls); break;
      case 8: _SetOrderBy(text, u"a;b", cls); break;
      default: _SetOrderBy(text, u"", cls); break;
    }
  } catch (const EParserError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t flags = data[0];
  const std::uint8_t blockSize = data[1];
  const std::uint8_t follow = data[2];
  const std::string utf8(reinterpret_cast<const char*>(data + 3), size - 3);
  const TSQLParserClass& cls = ClassOf(flags);
  const bool utf16 = flags & 128;
  const String text = Utf8ToString(utf8);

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
  if (blockSize != 0) streamed->SetStreamBlockSize(blockSize);
  Configure(*streamed, flags);
  Require(LexAll(*streamed, text) == expected);

  FollowUp(follow, cls, text);
  return 0;
}
