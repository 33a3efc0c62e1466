// The SQL lexer engine: token codes, the shared symbol and keyword tables,
// the general lexer TParser, the generic SQL lexer TSQLParser with its clause
// codes, and the clause functions that read or rewrite the top level of a
// SELECT (FROM list, WHERE condition, ORDER BY list).
#pragma once

#include <array>
#include <bitset>
#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <istream>
#include <memory>
#include <vector>

#include "platform/Exception.h"
#include "platform/Text.h"

namespace vl {

// ---- Token codes -----------------------------------------------------------

constexpr int lcEnd = 0;
constexpr int lcLexem = -100;  // reserved
constexpr int lcSymbol = -102;
constexpr int lcIdent = -103;
constexpr int lcNumber = -105;
constexpr int lcString = -106;
constexpr int lcBlank = -107;
constexpr int lcComment = -108;

constexpr int lxExclamation = 1;
constexpr int lxDoubleQuotes = 2;
constexpr int lxOctothorp = 3;
constexpr int lxDollar = 4;
constexpr int lxPercent = 5;
constexpr int lxAmp = 6;
constexpr int lxQuote = 7;
constexpr int lxLeftBracket = 8;
constexpr int lxRightBracket = 9;
constexpr int lxAsterisk = 10;
constexpr int lxPlus = 11;
constexpr int lxComma = 12;
constexpr int lxDash = 13;
constexpr int lxPoint = 14;
constexpr int lxSlash = 15;
constexpr int lxColon = 16;
constexpr int lxSemicolon = 17;
constexpr int lxLess = 18;
constexpr int lxEqual = 19;
constexpr int lxMore = 20;
constexpr int lxQuestion = 21;
constexpr int lxAt = 22;
constexpr int lxLeftSqBracket = 23;
constexpr int lxBackSlash = 24;
constexpr int lxRightSqBracket = 25;
constexpr int lxCircumflex = 26;
constexpr int lxUnderline = 27;
constexpr int lxGrave = 28;
constexpr int lxMaxSymbolValue = 28;

// Keywords of the general lexer only (the SQL lexers have their own AND, NOT, OR).
constexpr int lxCommonAND = 29;
constexpr int lxCommonNOT = 30;
constexpr int lxCommonOR = 31;

constexpr int lxSQLFirst = 100;
constexpr int lxALL = 100;
constexpr int lxAND = 101;
constexpr int lxAS = 102;
constexpr int lxBEGIN = 103;
constexpr int lxBY = 104;
constexpr int lxCASE = 105;
constexpr int lxCOMMIT = 106;
constexpr int lxDELETE = 107;
constexpr int lxDESC = 108;
constexpr int lxDISTINCT = 109;
constexpr int lxELSE = 110;
constexpr int lxEND = 111;
constexpr int lxEXECUTE = 112;
constexpr int lxFETCH = 113;
constexpr int lxFOR = 114;
constexpr int lxFROM = 115;
constexpr int lxFULL = 116;
constexpr int lxGROUP = 117;
constexpr int lxHAVING = 118;
constexpr int lxINNER = 119;
constexpr int lxINSERT = 120;
constexpr int lxINTERSECT = 121;  // no word maps to it
constexpr int lxINTO = 122;
constexpr int lxIS = 123;
constexpr int lxJOIN = 124;
constexpr int lxLEFT = 125;
constexpr int lxLIMIT = 126;
constexpr int lxLOCK = 127;
constexpr int lxMINUS = 128;
constexpr int lxNOT = 129;
constexpr int lxOFFSET = 130;
constexpr int lxON = 131;
constexpr int lxONLY = 132;  // no word maps to it
constexpr int lxOR = 133;
constexpr int lxORDER = 134;
constexpr int lxOUTER = 135;
constexpr int lxRELEASE = 136;
constexpr int lxRETURNING = 137;
constexpr int lxRIGHT = 138;
constexpr int lxROLLBACK = 139;
constexpr int lxSAVEPOINT = 140;
constexpr int lxSELECT = 141;
constexpr int lxSET = 142;
constexpr int lxTHEN = 143;
constexpr int lxTO = 144;
constexpr int lxTRANSACTION = 145;
constexpr int lxUNION = 146;
constexpr int lxUPDATE = 147;
constexpr int lxWHEN = 148;
constexpr int lxWHERE = 149;
constexpr int lxWITH = 150;
constexpr int lxVALUES = 151;

// ---- Word lists ------------------------------------------------------------

VL_DECLARE_EXCEPTION(EStringListError, Exception);  // a duplicate word in a sorted list
VL_DECLARE_EXCEPTION(EParserError, Exception);      // a character the lexer cannot read

// Orders two words the way the keyword tables are sorted and searched: ASCII
// letters compare as upper case, every other code unit by value, and of two
// words with equal prefixes the shorter sorts first. Returns <0, 0 or >0.
int CompareLexemText(StringView a, StringView b);

// A list of (word, code) pairs. Unsorted it keeps the order of Add and
// accepts duplicates; sorted it keeps its items ordered by CompareLexemText
// (equal words in the order they were added) and Add refuses a word that is
// already present.
class TIntValueStringList {
 public:
  struct TItem {
    String Word;
    int Value;
  };

  explicit TIntValueStringList(bool sorted = false) : FSorted(sorted) {}

  void Add(StringView word, int value);
  // Sorts once (stable) and keeps the list sorted from then on.
  void Sort();
  bool Sorted() const { return FSorted; }
  // The index of the first item equal to `word` by CompareLexemText, or -1.
  // The list must be sorted.
  int IndexOf(StringView word) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  const TItem& operator[](int index) const { return FItems[index]; }
  const std::vector<TItem>& Items() const { return FItems; }
  std::size_t MaxWordLength() const { return FMaxWordLength; }

 private:
  std::size_t LowerBound(StringView word) const;

  std::vector<TItem> FItems;
  bool FSorted;
  std::size_t FMaxWordLength = 0;
};

// The first characters of a symbol table's entries (code units below 256).
using TSymbolChars = std::bitset<256>;

// The process-wide tables. They are function-local statics, so the first use
// builds them whatever the order of static initialisation; CRParser.cpp also
// touches each of them from a namespace-scope initialiser so that they are
// built at start-up, before the program's own code runs. They are read-only
// afterwards and shared by every lexer and thread.
const TIntValueStringList& CommonSymbolLexems();
const TSymbolChars& CommonSymbolChars();
const TIntValueStringList& CommonKeywordLexems();
const TIntValueStringList& SQLSymbolLexems();
const TSymbolChars& SQLSymbolChars();
const TIntValueStringList& SQLKeywordLexems();

// Builds the set of first characters of a symbol table.
TSymbolChars MakeSymbolChars(const TIntValueStringList& symbols);

// How a stream's bytes become text: the configured 8-bit code page, UTF-8, or
// UTF-16 little-endian.
enum TParserEncoding { peDefault, peUTF8, peUTF16LE };

// ---- TParser ---------------------------------------------------------------

// The general lexer. Pulls one token at a time from a text or a stream.
//
// Positions: `Pos` is the 1-based index of the next character to read;
// `OldPos` is where the last token starts and `OldOldPos` where the one before
// it starts (1 <= OldOldPos <= OldPos <= Pos <= TextLength() + 1). Lines are
// counted from 0; `FCurrBegLine` is the position of the first character of
// the current line.
//
// Text: `FCurrentBlock` holds the characters from position
// `FFirstBlockOffset` + 1 on; over a text it is the whole text, over a stream
// the decoded blocks still needed (every block from the one holding `OldPos`
// on), so the lexer never needs a character in front of it.
//
// Construction: every class's constructor calls InitParser so that the most
// derived set-up is in force once the object is complete (a virtual call in
// a C++ constructor reaches only the class under construction). A subclass
// that overrides InitParser must do the same.
class TParser {
 public:
  explicit TParser(const String& text);
  TParser(std::istream& stream, TParserEncoding encoding = peDefault);
  virtual ~TParser() = default;
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  void SetText(const String& text);

  // Bytes read from a stream at a time; at least 1. Smaller blocks keep less
  // of a long stream in memory and put more block boundaries into a text.
  static constexpr std::int64_t DefaultStreamBlockSize = 65536;
  std::int64_t StreamBlockSize() const { return FStreamBlockSize; }
  void SetStreamBlockSize(std::int64_t bytes) {
    assert(bytes >= 1);
    FStreamBlockSize = bytes;
  }

  // Reads the next token: its code, and its text (also kept as Lexem()).
  int GetNextToken();
  virtual int GetNext(String& lexem);
  // Rewinds to the start (a stream is read again from where it started).
  virtual void ToBegin();
  // Moves back to the start of the last token; one step only.
  void Back();
  // Gives back the end of the last token: reading goes on behind its first
  // `length` characters, and the token's text is cut to them. Only for a
  // token whose text starts where the token starts (no string without its
  // quotes) and holds no line break, such as an identifier or a symbol.
  void ShortenToken(std::int64_t length);

  // Reads tokens until one has `code` (with `skipSubQueries` only at bracket
  // depth 0) or the text ends; returns the last code read (lcEnd: not found).
  int ToLexem(int code, bool skipSubQueries = false);
  // Reads tokens, counting brackets, until one at depth 0 has one of `codes`;
  // returns that code, or lcEnd at the end of the text.
  int ToLexem(std::initializer_list<int> codes);
  // Scans without keyword lookup for an identifier or symbol equal to
  // `lexem` (ignoring ASCII case); returns whether it was found.
  bool ToLexem(StringView lexem);

  int Token() const { return FToken; }
  const String& Lexem() const { return FLexem; }

  // 0-based indexes into the text: just behind the last token, at the start
  // of the last token, at the start of the one before it.
  std::int64_t CurrPos() const { return Pos - 1 + Offset; }
  std::int64_t PrevPos() const { return OldPos - 1 + Offset; }
  std::int64_t PrevPrevPos() const { return OldOldPos - 1 + Offset; }
  std::int64_t CurrLine() const { return FCurrLine; }
  std::int64_t PrevLine() const { return FPrevLine; }
  std::int64_t CurrCol() const { return Pos - FCurrBegLine; }
  std::int64_t PrevCol() const { return OldPos - FPrevBegLine; }
  // Over a stream: an upper bound until the stream has been read to its end.
  std::int64_t TextLength() const { return FTextLength; }

  static bool IsSymbolCode(int code) { return code >= 1 && code <= lxMaxSymbolValue; }
  static String GetSymbolByCode(int code);

  // Switches.
  bool OmitBlank() const { return FOmitBlank; }
  void SetOmitBlank(bool v) { FOmitBlank = v; }
  bool OmitComment() const { return FOmitComment; }
  void SetOmitComment(bool v) { FOmitComment = v; }
  bool OmitInlineComment() const { return FOmitInlineComment; }
  void SetOmitInlineComment(bool v) { FOmitInlineComment = v; }
  bool OmitKeywords() const { return FOmitKeywords; }
  void SetOmitKeywords(bool v) { FOmitKeywords = v; }
  bool Uppered() const { return FUppered; }
  void SetUppered(bool v) { FUppered = v; }
  bool QuotedString() const { return FQuotedString; }
  void SetQuotedString(bool v) { FQuotedString = v; }
  char16_t DecSeparator() const { return FDecSeparator; }
  void SetDecSeparator(char16_t v) { FDecSeparator = v; }

  // Added to every index CurrPos, PrevPos and PrevPrevPos report, for a text
  // that is part of a larger one.
  std::int64_t Offset = 0;

 protected:
  // Sets the switches and tables of this class and rewinds.
  virtual void InitParser();
  // Character classes. They may depend on the lexer class only, never on the
  // object's state: their answers for code units below 256 are cached once
  // per class.
  virtual bool IsSymbol(char16_t ch) const;
  virtual bool IsAlpha(char16_t ch) const;
  virtual bool IsNumber(char16_t ch) const;
  virtual bool IsStringQuote(char16_t ch) const;
  // Called behind an opening quote: moves Pos behind the closing one, or to
  // the end of the text when there is none; counts line breaks. Returns
  // whether the closing quote was found.
  virtual bool ToRightQuote(char16_t quote);
  virtual bool IsIdentQuote(char16_t ch) const;
  // Whether an inline comment starts at position `pos` (which holds a character).
  virtual bool IsInlineComment(std::int64_t pos);

  // Character access for the scanning code. HasChar(pos) reads stream blocks
  // as needed; CharAt(pos) requires HasChar(pos).
  bool HasChar(std::int64_t pos) {
    return pos - 1 - FFirstBlockOffset < static_cast<std::int64_t>(FCurrentBlock.size()) || LoadBlocks(pos);
  }
  char16_t CharAt(std::int64_t pos) const {
    assert(pos - 1 - FFirstBlockOffset >= 0 &&
           pos - 1 - FFirstBlockOffset < static_cast<std::int64_t>(FCurrentBlock.size()));
    return FCurrentBlock[static_cast<std::size_t>(pos - 1 - FFirstBlockOffset)];
  }
  // Moves Pos over one line break (CR LF, CR or LF) at Pos and counts it.
  void SkipLineBreak();

  std::int64_t Pos = 1;
  std::int64_t OldPos = 1;
  std::int64_t OldOldPos = 1;

  // Switches.
  bool FOmitBlank = true;
  bool FOmitComment = true;
  bool FOmitInlineComment = false;
  bool FOmitKeywords = false;
  bool FUppered = true;
  bool FQuotedString = false;

  // Syntax.
  char16_t FDecSeparator = u'.';
  String FCommentBegin;
  String FCommentEnd;
  const TIntValueStringList* FSymbolLexems = nullptr;
  const TSymbolChars* FSymbolChars = nullptr;
  const TIntValueStringList* FKeywordLexems = nullptr;

 private:
  // Character classes of code units below 256, taken from the virtual
  // predicates once per lexer class and shared by its objects (InitParser
  // points FCharClass at the table of the class under construction); higher
  // code units ask the predicates.
  enum : std::uint8_t { ccAlpha = 1, ccNumber = 2, ccSymbol = 4, ccStringQuote = 8, ccIdentQuote = 16 };
  using TCharClasses = std::array<std::uint8_t, 256>;
  void CacheCharClasses();
  bool HasClass(char16_t ch, std::uint8_t cls) const;

  // Reads one token: its code, FLexemPos and FLexemLength.
  int InternalGetNext();
  void MarkTokenStart(std::int64_t lastStart, std::int64_t start, std::int64_t line, std::int64_t begLine);
  int ScanIdent();
  int ScanNumber();
  int ScanSymbol(char16_t ch);
  bool MatchesAt(std::int64_t pos, StringView s);
  void ScanToLineEnd();
  void ScanBlockComment();
  [[noreturn]] void RaiseUnknownSymbol(char16_t ch);
  void CheckDesiredLexem();
  bool LoadBlocks(std::int64_t pos);
  void ResetStream();
  std::int64_t UnreadStreamLength() const;

  // Text.
  String FCurrentBlock;
  std::int64_t FFirstBlockOffset = 0;
  std::int64_t FTextLength = 0;

  // Stream.
  std::istream* FStream = nullptr;
  TParserEncoding FEncoding = peDefault;
  std::int64_t FStartOffset = 0;          // stream position the text starts at
  std::int64_t FBlockOffset = 0;          // bytes read so far, from FStartOffset
  std::int64_t FStreamSize = -1;          // bytes from FStartOffset to the end; -1 unknown
  std::int64_t FStreamBlockSize = DefaultStreamBlockSize;  // >= 1
  std::vector<std::int64_t> FStoredBlocks;  // character counts of the blocks in FCurrentBlock
  std::string FPendingBytes;              // an incomplete UTF-8 sequence or UTF-16 unit
  bool FStreamEnded = false;

  // Lines.
  std::int64_t FCurrLine = 0;
  std::int64_t FPrevLine = 0;
  std::int64_t FCurrBegLine = 1;
  std::int64_t FPrevBegLine = 1;

  // The last token.
  int FToken = lcBlank;
  String FLexem;
  std::int64_t FLexemPos = 1;
  std::int64_t FLexemLength = 0;

  // The word ToLexem(StringView) looks for, in upper case; empty otherwise.
  String FDesiredLexem;
  bool FDesiredLexemFound = false;

  const TCharClasses* FCharClass = nullptr;  // never null once constructed
};

// ---- TSQLParser ------------------------------------------------------------

// The generic SQL lexer: the SQL symbol and keyword tables, "." as decimal
// separator, "--" comments, double-quoted identifiers, and the clause order
// used by the clause functions. Invariant: FClauses holds no code twice.
class TSQLParser : public TParser {
 public:
  explicit TSQLParser(const String& text);
  TSQLParser(std::istream& stream, TParserEncoding encoding = peDefault);

  bool IsClauseLexem(int code) const { return PosClauseLexem(code) >= 0; }
  int PosClauseLexem(int code) const;
  // -2 when either code is no clause, else the sign of their distance in the
  // clause order.
  int CompareClauseLexems(int code1, int code2) const;

  virtual bool IsMacroAllowed(int code) const { return code != lcString; }
  virtual bool IsSelectModifier(int code) const { return code == lxALL || code == lxDISTINCT; }
  virtual bool IsNumericMacroNameAllowed() const { return false; }
  virtual bool IsFunctionOrConst(StringView upperedName) const { return upperedName == u"NULL"; }
  virtual bool IsQuasiColumn(StringView) const { return false; }

 protected:
  void InitParser() override;
  bool IsAlpha(char16_t ch) const override;
  bool IsStringQuote(char16_t ch) const override { return ch == u'\''; }
  bool IsIdentQuote(char16_t ch) const override { return ch == u'"'; }
  bool IsInlineComment(std::int64_t pos) override;

  std::vector<int> FClauses;
};

// A lexer class: makes a lexer of that class over a text or a stream.
struct TSQLParserClass {
  std::unique_ptr<TSQLParser> (*CreateOverText)(const String& text);
  std::unique_ptr<TSQLParser> (*CreateOverStream)(std::istream& stream, TParserEncoding encoding);
};

template <class T>
inline constexpr TSQLParserClass ParserClassOf = {
    [](const String& text) -> std::unique_ptr<TSQLParser> { return std::make_unique<T>(text); },
    [](std::istream& stream, TParserEncoding encoding) -> std::unique_ptr<TSQLParser> {
      return std::make_unique<T>(stream, encoding);
    }};

// ---- Parameter markers -----------------------------------------------------

// Called right behind a ":" token (lxColon), with the lexer keeping blanks:
// reads the name of a parameter marker. An "@" may come first and stays in
// front of the name; the name is an identifier, a number (joined with an
// identifier that directly follows it) or a keyword; an identifier wrapped in
// `leftQuote` ... `rightQuote` loses them. Returns true with the name and the
// lexer behind it. Returns false when the tokens after ":" name no parameter;
// the lexer then stands behind them (the ":" and those tokens are ordinary
// text to copy through).
bool ParseSQLParam(TParser& parser, char16_t leftQuote, char16_t rightQuote, String& name);

// ---- Clause functions ------------------------------------------------------
//
// Each finds the first SELECT at bracket depth 0 and looks only at the top
// level behind it; without a SELECT the getters return an empty text and the
// rewriting functions return the text unchanged. A top-level ";" ends the
// statement: the clause functions never look or write behind it. A text the
// lexer cannot read raises EParserError.
//
// The getters return the clause's text trimmed, up to the last token in
// front of the next clause keyword that is no comment. _SetWhere and
// _SetOrderBy cut the old clause from behind the last such token in front of
// it, and write the new one there, after a line break when the text in front
// holds a carriage return and after a blank otherwise.

// Where _AddWhere puts a condition.
struct TWherePosition {
  bool HasSelect = false;
  std::int64_t WhereEnd = -1;  // index just behind WHERE; -1 when there is none
  std::int64_t Position = -1;  // where the condition ends: the next clause keyword,
                               // the final ";" or the end of the text
  bool AfterComment = false;   // the last token in front of Position is a comment
};

String _GetFrom(const String& sql, const TSQLParserClass& parserClass);
String _GetWhere(const String& sql, const TSQLParserClass& parserClass);
String _GetOrderBy(const String& sql, const TSQLParserClass& parserClass);
TWherePosition _FindWherePosition(const String& sql, const TSQLParserClass& parserClass);
String _AddWhere(const String& sql, const String& condition, const TSQLParserClass& parserClass);
String _SetWhere(const String& sql, const String& condition, const TSQLParserClass& parserClass);
String _SetOrderBy(const String& sql, const String& fields, const TSQLParserClass& parserClass);

}  // namespace vl
