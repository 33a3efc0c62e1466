// Stream mode: a text read from a stream in 65,536-byte blocks lexes exactly
// like the same text given whole, in every encoding, also when a token, a
// line break or a multi-byte character straddles a block boundary.
#include <gtest/gtest.h>

#include <sstream>

#include "sql/CRParser.h"
#include "sql/MyParserRud.h"

using namespace vl;

namespace {

struct TokPos {
  int Code;
  String Text;
  std::int64_t PrevPos, CurrPos, PrevLine, PrevCol, CurrLine, CurrCol;
  bool operator==(const TokPos&) const = default;
};

std::vector<TokPos> LexAll(TParser& p) {
  p.SetOmitBlank(false);
  p.SetOmitComment(false);
  std::vector<TokPos> out;
  for (;;) {
    const int code = p.GetNextToken();
    out.push_back({code, p.Lexem(), p.PrevPos(), p.CurrPos(), p.PrevLine(), p.PrevCol(), p.CurrLine(), p.CurrCol()});
    if (code == lcEnd) return out;
  }
}

std::string Encode(const String& text, TParserEncoding encoding) {
  switch (encoding) {
    case peUTF8: return StringToUtf8(text);
    case peUTF16LE: {
      std::string bytes;
      for (char16_t ch : text) {
        bytes.push_back(static_cast<char>(ch & 0xFF));
        bytes.push_back(static_cast<char>(ch >> 8));
      }
      return bytes;
    }
    default: return StringToAnsi(text);
  }
}

// Characters per block for texts whose filler is ASCII.
std::size_t BlockChars(TParserEncoding encoding) { return encoding == peUTF16LE ? 32768 : 65536; }

// `token` placed so that it starts `shift` characters before the block
// boundary, behind an ASCII filler (a few tokens and one long comment).
String TextAround(const String& token, std::size_t shift, std::size_t boundary) {
  const String head = u"SELECT a,\r\n b FROM t\n";
  const std::size_t fill = boundary - shift - head.size() - 5;
  return head + u"/*" + String(fill, u'x') + u"*/\r\n" + token + u" z;\n";
}

}  // namespace

TEST(ParserStream, TokensAcrossBlockBoundariesMatchTheWholeText) {
  const String tokens[] = {
      u"'str\\'ing\r\nwith line'", u"/* block\r\ncomment */", u"-- inline comment\r\n", u"# hash\n",
      u"`quoted ident`",          u"identifier_long_name",    u"12345.678",             u"\r\n\r\n",
      u"identificação",           u"'clef \U0001D11E end'",   u"\"dq\"",
  };
  for (TParserEncoding encoding : {peDefault, peUTF8, peUTF16LE}) {
    for (const String& token : tokens) {
      for (std::size_t shift = 0; shift <= token.size() + 1; ++shift) {
        String text = TextAround(token, shift, BlockChars(encoding));
        if (encoding == peDefault) text = AnsiToString(StringToAnsi(text));  // what the code page can hold
        TMyParser whole(text);
        std::istringstream bytes(Encode(text, encoding));
        TMyParser streamed(bytes, encoding);
        const auto expected = LexAll(whole);
        ASSERT_EQ(LexAll(streamed), expected) << "encoding " << encoding << " shift " << shift << ": "
                                              << StringToUtf8(token);
        EXPECT_EQ(streamed.TextLength(), static_cast<std::int64_t>(text.size()));
      }
    }
  }
}

TEST(ParserStream, TokenLongerThanSeveralBlocks) {
  const String big = u"'" + String(200000, u'q') + u"'";
  const String text = u"x " + big + u" y";
  std::istringstream bytes(Encode(text, peUTF8));
  TSQLParser p(bytes, peUTF8);
  p.SetQuotedString(true);
  EXPECT_EQ(p.GetNextToken(), lcIdent);
  EXPECT_EQ(p.GetNextToken(), lcString);
  EXPECT_EQ(p.Lexem(), big);
  EXPECT_EQ(p.GetNextToken(), lcIdent);
  EXPECT_EQ(p.CurrPos(), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(p.GetNextToken(), lcEnd);
}

TEST(ParserStream, BackToBeginAndStartOffset) {
  const String text = u"skip " + String(70000, u' ') + u"SELECT a FROM t";
  std::istringstream bytes(Encode(text, peUTF8));
  bytes.seekg(5);  // the text starts where the stream stands
  TSQLParser p(bytes, peUTF8);
  EXPECT_EQ(p.TextLength(), static_cast<std::int64_t>(text.size() - 5));
  EXPECT_EQ(p.GetNextToken(), lxSELECT);
  EXPECT_EQ(p.PrevPos(), 70000);
  EXPECT_EQ(p.ToLexem(lxFROM), lxFROM);
  p.Back();
  EXPECT_EQ(p.GetNextToken(), lxFROM);
  p.ToBegin();
  EXPECT_EQ(p.GetNextToken(), lxSELECT);
  EXPECT_EQ(p.PrevPos(), 70000);
}

TEST(ParserStream, OddAndIncompleteEndings) {
  {  // an odd byte at the end of UTF-16 text becomes a replacement character
    std::istringstream bytes(std::string("a\0b\0c", 5));
    TSQLParser p(bytes, peUTF16LE);
    EXPECT_EQ(p.GetNextToken(), lcIdent);
    EXPECT_EQ(p.Lexem(), u"ab\uFFFD");
  }
  {  // a UTF-8 sequence cut off by the end of the stream
    std::istringstream bytes(std::string("ab\xE2\x82"));
    TSQLParser p(bytes, peUTF8);
    EXPECT_EQ(p.GetNextToken(), lcIdent);
    EXPECT_EQ(p.Lexem().substr(0, 2), u"ab");
    EXPECT_EQ(p.GetNextToken(), lcEnd);
  }
  {  // an empty stream
    std::istringstream bytes{std::string()};
    TMyParser p(bytes, peUTF8);
    EXPECT_EQ(p.GetNextToken(), lcEnd);
    EXPECT_EQ(p.TextLength(), 0);
  }
  {  // the unknown-symbol error in stream mode, behind a block boundary
    std::istringstream bytes(std::string(70000, ' ') + "a \x01");
    TSQLParser p(bytes);
    EXPECT_EQ(p.GetNextToken(), lcIdent);
    EXPECT_THROW(p.GetNextToken(), EParserError);
  }
}

TEST(ParserStream, SmallBlocksMatchTheWholeText) {
  // Every block size up to past the longest token: boundaries fall inside
  // multi-byte characters, surrogate pairs, CR LF, quotes and comment marks.
  const String text = u"SELECT `a b`, 'it''s\r\n \U0001D11E', ação -- note\r\n/* x */ 1.5e3 # h\n\"dq\" FROM t;";
  for (TParserEncoding encoding : {peUTF8, peUTF16LE}) {
    for (std::int64_t size = 1; size <= 24; ++size) {
      TMyParser whole(text);
      std::istringstream bytes(Encode(text, encoding));
      TMyParser streamed(bytes, encoding);
      streamed.SetStreamBlockSize(size);
      ASSERT_EQ(LexAll(streamed), LexAll(whole)) << "encoding " << encoding << " block " << size;
      EXPECT_EQ(streamed.TextLength(), static_cast<std::int64_t>(text.size()));
    }
  }
}

TEST(ParserStream, ShortenTokenReadsOnBehindTheKeptPart) {
  // The script runner cuts a delimiter such as "$$" out of an identifier
  // ("END$$SELECT"): the rest is read again as tokens of its own, also when
  // the token straddles stream blocks.
  const String text = u"x END$$SELECT 1\n";
  for (std::int64_t size : {1, 3, 7, 65536}) {
    std::istringstream bytes(Encode(text, peUTF8));
    TMyParser p(bytes, peUTF8);
    p.SetStreamBlockSize(size);
    ASSERT_EQ(p.GetNextToken(), lcIdent);
    ASSERT_EQ(p.GetNextToken(), lcIdent);
    ASSERT_EQ(p.Lexem(), u"END$$SELECT");
    p.ShortenToken(5);
    EXPECT_EQ(p.Lexem(), u"END$$");
    EXPECT_EQ(p.CurrPos(), 7);
    EXPECT_EQ(p.GetNextToken(), lxSELECT) << size;
    EXPECT_EQ(p.PrevPos(), 7);
    EXPECT_EQ(p.GetNextToken(), lcNumber);
    EXPECT_EQ(p.GetNextToken(), lcEnd);
    EXPECT_EQ(p.CurrLine(), 1);
  }
}
