// The SQL lexer engine: word lists, the shared tables, TParser's scanning of
// texts and streams, TSQLParser's rules, parameter-marker names and the
// clause functions.
#include "sql/CRParser.h"

#include <algorithm>
#include <clocale>
#include <map>
#include <mutex>
#include <typeindex>

#include "platform/Format.h"

namespace vl {

namespace {

// Message of the EStringListError thrown when a sorted list is given a word that compares equal to
// one it already holds; %s receives the word.
constexpr StringView SDuplicateString = u"String \"%s\" is already in the list";
// Message for a character that belongs to no class the scanner knows: the code unit as four hex
// digits, then the character itself.
constexpr StringView SUnknownSymbol = u"Parser: The unknown symbol $%.4X  '%s'";

// Only ASCII letters are upper-cased, and every other code unit comes back unchanged, so word
// comparisons fold case for a–z alone. Example: 'q' (113) becomes 'Q' (81).
char16_t UpperAscii(char16_t ch) { return ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - 32) : ch; }
// CR and LF each start a line break; SkipLineBreak counts a CR LF pair as one.
bool IsLineBreak(char16_t ch) { return ch == u'\r' || ch == u'\n'; }

}  // namespace

// ---- Word lists ------------------------------------------------------------

int CompareLexemText(StringView a, StringView b) {
  // Compares the common prefix code unit by code unit after ASCII upper-casing, so "and" and "AND"
  // compare equal.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t ca = UpperAscii(a[i]), cb = UpperAscii(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // When the prefixes are equal, the shorter text sorts first, so "OR" < "ORDER"; equal lengths
  // give 0.
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Binary search for the first item not less than `word`. It only holds while FItems is sorted by
// CompareLexemText, which Add keeps for sorted lists and Sort establishes.
std::size_t TIntValueStringList::LowerBound(StringView word) const {
  auto it = std::lower_bound(FItems.begin(), FItems.end(), word,
                             [](const TItem& item, StringView w) { return CompareLexemText(item.Word, w) < 0; });
  return static_cast<std::size_t>(it - FItems.begin());
}

void TIntValueStringList::Add(StringView word, int value) {
  // The longest word length is tracked in both modes; ScanSymbol uses it to bound how many symbol
  // characters it tries to match.
  FMaxWordLength = std::max(FMaxWordLength, word.size());
  // An unsorted list accepts duplicates and keeps insertion order; it must be sorted before
  // IndexOf is used.
  if (!FSorted) {
    FItems.push_back({String(word), value});
    return;
  }
  // Sorted insertion: the position from LowerBound keeps the order, and an equal word at that
  // position is a duplicate, so adding "and" after "AND" throws.
  const std::size_t at = LowerBound(word);
  if (at < FItems.size() && CompareLexemText(FItems[at].Word, word) == 0)
    throw EStringListError(SDuplicateString, {word});
  FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(at), {String(word), value});
}

void TIntValueStringList::Sort() {
  // stable_sort keeps words that compare equal in insertion order without removing them, so
  // IndexOf then finds the one added first.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const TItem& a, const TItem& b) { return CompareLexemText(a.Word, b.Word) < 0; });
  FSorted = true;
}

// Gives the item's index, or -1 when no word equals `word` ignoring ASCII case.
int TIntValueStringList::IndexOf(StringView word) const {
  assert(FSorted);
  const std::size_t at = LowerBound(word);
  return at < FItems.size() && CompareLexemText(FItems[at].Word, word) == 0 ? static_cast<int>(at) : -1;
}

// Sets a bit for the first code unit of each word below 256; ScanSymbol tries the table only for
// characters whose bit is set.
TSymbolChars MakeSymbolChars(const TIntValueStringList& symbols) {
  TSymbolChars chars;
  for (const auto& item : symbols.Items())
    if (!item.Word.empty() && item.Word[0] < 256) chars.set(item.Word[0]);
  return chars;
}

// ---- The shared tables -----------------------------------------------------

const TIntValueStringList& CommonSymbolLexems() {
  // Built once, on first call. Each code is the character's 1-based position in the symbol string,
  // so the last character gets the string length, which the assert ties to lxMaxSymbolValue.
  static const TIntValueStringList list = [] {
    TIntValueStringList l(true);
    const StringView symbols = u"!\"#$%&'()*+,-./:;<=>?@[\\]^_`";
    for (std::size_t i = 0; i < symbols.size(); ++i) l.Add(symbols.substr(i, 1), static_cast<int>(i) + 1);
    assert(l.Count() == lxMaxSymbolValue);
    return l;
  }();
  return list;
}

const TSymbolChars& CommonSymbolChars() {
  // Derived from the same list, so each symbol in the list is also marked as a possible start.
  static const TSymbolChars chars = MakeSymbolChars(CommonSymbolLexems());
  return chars;
}

const TIntValueStringList& CommonKeywordLexems() {
  static const TIntValueStringList list = [] {
    TIntValueStringList l(true);
    // GetNextToken replaces lcIdent by one of these codes when an identifier equals the word.
    l.Add(u"AND", lxCommonAND);
    l.Add(u"NOT", lxCommonNOT);
    l.Add(u"OR", lxCommonOR);
    return l;
  }();
  return list;
}

const TIntValueStringList& SQLSymbolLexems() {
  static const TIntValueStringList list = [] {
    TIntValueStringList l(true);
    // All entries are single characters, so MaxWordLength is 1 and ScanSymbol never matches
    // multi-character operators with this table; symbols not listed here come out as lcSymbol.
    l.Add(u"*", lxAsterisk);
    l.Add(u",", lxComma);
    l.Add(u".", lxPoint);
    l.Add(u"/", lxSlash);
    l.Add(u":", lxColon);
    l.Add(u";", lxSemicolon);
    l.Add(u"=", lxEqual);
    l.Add(u"(", lxLeftBracket);
    l.Add(u")", lxRightBracket);
    l.Add(u"@", lxAt);
    l.Add(u"?", lxQuestion);
    return l;
  }();
  return list;
}

const TSymbolChars& SQLSymbolChars() {
  static const TSymbolChars chars = MakeSymbolChars(SQLSymbolLexems());
  return chars;
}

const TIntValueStringList& SQLKeywordLexems() {
  static const TIntValueStringList list = [] {
    TIntValueStringList l(true);
    // Each pair adds a keyword and its code. Add on a sorted list keeps the words ordered and
    // throws on a repeat, so the array need not be in alphabetical order (VALUES follows WITH).
    const std::pair<StringView, int> words[] = {
        {u"ALL", lxALL},           {u"AND", lxAND},         {u"AS", lxAS},
        {u"BEGIN", lxBEGIN},       {u"BY", lxBY},           {u"CASE", lxCASE},
        {u"COMMIT", lxCOMMIT},     {u"DELETE", lxDELETE},   {u"DESC", lxDESC},
        {u"DISTINCT", lxDISTINCT}, {u"ELSE", lxELSE},       {u"END", lxEND},
        {u"EXECUTE", lxEXECUTE},   {u"FETCH", lxFETCH},     {u"FOR", lxFOR},
        {u"FROM", lxFROM},         {u"FULL", lxFULL},       {u"GROUP", lxGROUP},
        {u"HAVING", lxHAVING},     {u"INNER", lxINNER},     {u"INSERT", lxINSERT},
        {u"INTO", lxINTO},         {u"IS", lxIS},           {u"JOIN", lxJOIN},
        {u"LEFT", lxLEFT},         {u"LIMIT", lxLIMIT},     {u"LOCK", lxLOCK},
        {u"MINUS", lxMINUS},       {u"NOT", lxNOT},         {u"OFFSET", lxOFFSET},
        {u"ON", lxON},             {u"OR", lxOR},           {u"ORDER", lxORDER},
        {u"OUTER", lxOUTER},       {u"RELEASE", lxRELEASE}, {u"RETURNING", lxRETURNING},
        {u"RIGHT", lxRIGHT},       {u"ROLLBACK", lxROLLBACK}, {u"SAVEPOINT", lxSAVEPOINT},
        {u"SELECT", lxSELECT},     {u"SET", lxSET},         {u"THEN", lxTHEN},
        {u"TO", lxTO},             {u"TRANSACTION", lxTRANSACTION}, {u"UNION", lxUNION},
        {u"UPDATE", lxUPDATE},     {u"WHEN", lxWHEN},       {u"WHERE", lxWHERE},
        {u"WITH", lxWITH},         {u"VALUES", lxVALUES},
    };
    for (const auto& [word, code] : words) l.Add(word, code);
    return l;
  }();
  return list;
}

namespace {
// Builds the tables at start-up (see CRParser.h).
[[maybe_unused]] const bool TablesBuilt =
    (CommonSymbolChars(), CommonKeywordLexems(), SQLSymbolChars(), SQLKeywordLexems(), true);
}  // namespace

// ---- TParser: construction and set-up --------------------------------------

TParser::TParser(const String& text) : FCurrentBlock(text), FTextLength(static_cast<std::int64_t>(text.size())) {
  // InitParser called here runs TParser's version even in a derived object, because the derived
  // part is not built yet; TSQLParser's constructors call their own InitParser afterwards.
  InitParser();
}

// Stream mode: the text is read in blocks on demand, and positions count from the stream's current
// read position.
TParser::TParser(std::istream& stream, TParserEncoding encoding) : FStream(&stream), FEncoding(encoding) {
  // tellg gives -1 on a stream that cannot report a position; then nothing is measured and
  // FStreamSize keeps its initial value.
  const std::streamoff start = stream.tellg();
  if (start >= 0) {
    FStartOffset = start;
    // Seeks to the end to measure, then back to the start, so reading begins where the caller left
    // the stream.
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    stream.seekg(start);
    if (end >= start) FStreamSize = end - start;
  }
  // Clears any state flags left by the seeks so that the first read is not refused.
  stream.clear();
  // Until the stream ends this length is an estimate, which LoadBlocks refines.
  FTextLength = UnreadStreamLength();
  InitParser();
}

void TParser::InitParser() {
  // Defaults: blanks and block comments are skipped, line comments are recognised, and keywords
  // are looked up and spelled as in their table.
  FOmitBlank = true;
  FOmitComment = true;
  FOmitInlineComment = false;
  FOmitKeywords = false;
  FUppered = true;
  FQuotedString = false;
  const std::lconv* conv = std::localeconv();
  // The decimal separator follows the C locale's current decimal point, with '.' when none is set;
  // TSQLParser sets '.' unconditionally.
  FDecSeparator = conv && conv->decimal_point && conv->decimal_point[0] ? static_cast<char16_t>(conv->decimal_point[0]) : u'.';
  FCommentBegin = u"/*";
  FCommentEnd = u"*/";
  FSymbolLexems = &CommonSymbolLexems();
  FSymbolChars = &CommonSymbolChars();
  FKeywordLexems = &CommonKeywordLexems();
  // This has to run once the dynamic class is fixed; see the comment on CacheCharClasses.
  CacheCharClasses();
  ToBegin();
}

// Inside a constructor typeid(*this) and the virtual predicates both name the
// class under construction, so the table found or built is that class's.
void TParser::CacheCharClasses() {
  // One table per dynamic parser class, shared by all instances; the mutex guards the map, and
  // FCharClass stays valid because std::map never moves its nodes on insertion.
  static std::mutex guard;
  static std::map<std::type_index, TCharClasses> tables;
  const std::lock_guard<std::mutex> lock(guard);
  const auto [it, added] = tables.try_emplace(std::type_index(typeid(*this)));
  if (added) {
    // Precomputes the five class bits for each code unit below 256 from the virtual predicates, so
    // HasClass needs a single lookup for them. Example: for TParser, '_' gets ccAlpha and '\''
    // gets ccSymbol | ccStringQuote.
    for (int c = 0; c < 256; ++c) {
      const auto ch = static_cast<char16_t>(c);
      it->second[c] = static_cast<std::uint8_t>((IsAlpha(ch) ? ccAlpha : 0) | (IsNumber(ch) ? ccNumber : 0) |
                                                (IsSymbol(ch) ? ccSymbol : 0) | (IsStringQuote(ch) ? ccStringQuote : 0) |
                                                (IsIdentQuote(ch) ? ccIdentQuote : 0));
    }
  }
  FCharClass = &it->second;
}

bool TParser::HasClass(char16_t ch, std::uint8_t cls) const {
  assert(FCharClass);
  // Code units above 255 are not in the table and fall back to calling the predicate for each
  // class bit asked for.
  if (ch < 256) return ((*FCharClass)[ch] & cls) != 0;
  return ((cls & ccAlpha) && IsAlpha(ch)) || ((cls & ccNumber) && IsNumber(ch)) || ((cls & ccSymbol) && IsSymbol(ch)) ||
         ((cls & ccStringQuote) && IsStringQuote(ch)) || ((cls & ccIdentQuote) && IsIdentQuote(ch));
}

// Switching to text mode drops the stream along with its buffered blocks and pending bytes.
void TParser::SetText(const String& text) {
  FStream = nullptr;
  FStoredBlocks.clear();
  FPendingBytes.clear();
  FCurrentBlock = text;
  FFirstBlockOffset = 0;
  FTextLength = static_cast<std::int64_t>(text.size());
  ToBegin();
}

void TParser::ToBegin() {
  // The stream is rewound only if something past its start has been read or dropped, so a fresh
  // stream keeps its state.
  if (FStream && (FBlockOffset > 0 || FFirstBlockOffset > 0)) ResetStream();
  // Positions are 1-based; OldPos and OldOldPos are the starts of the current and previous tokens,
  // which Back and block dropping rely on.
  Pos = OldPos = OldOldPos = 1;
  FCurrLine = FPrevLine = 0;
  FCurrBegLine = FPrevBegLine = 1;
  // FToken starts as lcBlank, so no token is current before the first GetNextToken.
  FToken = lcBlank;
  FLexem.clear();
  FLexemPos = 1;
  FLexemLength = 0;
  FDesiredLexem.clear();
  FDesiredLexemFound = false;
}

// Undoes one token: scanning restarts at its start, with the line counters saved there. Calling
// Back again stays at the same place, since OldPos does not move.
void TParser::Back() {
  Pos = OldPos;
  FCurrLine = FPrevLine;
  FCurrBegLine = FPrevBegLine;
}

// ---- TParser: stream blocks ------------------------------------------------

// The text length of a stream not read yet: its size in characters when
// every byte makes one, a practically endless length when the size is unknown.
std::int64_t TParser::UnreadStreamLength() const {
  // INT64_MAX / 2 stands for an unknown length until LoadBlocks reaches the end.
  if (FStreamSize < 0) return INT64_MAX / 2;
  // UTF-16LE takes two bytes per character, rounding an odd count up: 7 bytes give 4.
  return FEncoding == peUTF16LE ? (FStreamSize + 1) / 2 : FStreamSize;
}

void TParser::ResetStream() {
  // Clears the end and failure flags left by earlier reads before seeking back to the start
  // offset.
  FStream->clear();
  FStream->seekg(FStartOffset);
  FCurrentBlock.clear();
  FStoredBlocks.clear();
  FPendingBytes.clear();
  FFirstBlockOffset = 0;
  FBlockOffset = 0;
  FStreamEnded = false;
  FTextLength = UnreadStreamLength();
}

namespace {

// The length of the incomplete UTF-8 sequence at the end of `bytes` (0 when
// the last sequence is complete or malformed).
std::size_t IncompleteUtf8Tail(const std::string& bytes) {
  // Walks back over at most 4 bytes, skipping continuation bytes (10xxxxxx) until a lead byte; if
  // that lead byte announces more bytes than follow it, those bytes are held back. Example: a
  // buffer ending E2 82 gives need 3 and back 2, so 2 is returned.
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
    const std::size_t need = b >= 0xF0 && b <= 0xF7 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // ASCII, complete sequences and lead bytes F8–FF give 0; a tail made only of continuation
    // bytes also gives 0 after the loop.
    return need > back && b >= 0xC0 && b <= 0xF7 ? back : 0;
  }
  return 0;
}

String DecodeUtf16LE(const std::string& bytes) {
  // Low byte first; an odd trailing byte is ignored here, and LoadBlocks deals with it before
  // calling.
  String s(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return s;
}

}  // namespace

// Reads blocks until position `pos` is in memory or the stream ends. Blocks
// in front of the last token's start are dropped first.
bool TParser::LoadBlocks(std::int64_t pos) {
  // Returns false in text mode, where there is nothing to load.
  if (!FStream) return false;
  // Loops until the 1-based `pos` lies inside the buffer, which begins FFirstBlockOffset
  // characters into the text.
  while (pos - 1 - FFirstBlockOffset >= static_cast<std::int64_t>(FCurrentBlock.size())) {
    if (FStreamEnded) return false;
    std::int64_t dropped = 0;
    std::size_t droppedBlocks = 0;
    // Drops whole blocks that end at or before OldPos, the current token's start, so Back and the
    // lexem copy in GetNextToken still find their characters. Example: two blocks of 100
    // characters with OldPos 150 drop the first and make FFirstBlockOffset 100.
    while (droppedBlocks < FStoredBlocks.size() &&
           FFirstBlockOffset + dropped + FStoredBlocks[droppedBlocks] <= OldPos - 1) {
      dropped += FStoredBlocks[droppedBlocks];
      ++droppedBlocks;
    }
    if (droppedBlocks > 0) {
      FStoredBlocks.erase(FStoredBlocks.begin(), FStoredBlocks.begin() + static_cast<std::ptrdiff_t>(droppedBlocks));
      FCurrentBlock.erase(0, static_cast<std::size_t>(dropped));
      FFirstBlockOffset += dropped;
    }

    // Bytes held back by the previous read (a split UTF-8 sequence or an odd UTF-16 byte) go in
    // front of the new ones.
    std::string bytes = std::move(FPendingBytes);
    FPendingBytes.clear();
    const std::size_t had = bytes.size();
    // A stream of known size gets no buffer larger than what is left of it
    // (one byte more, so that reaching its end shows as a short read).
    std::int64_t want = FStreamBlockSize;
    // Example: with 10 bytes left of a known size and a larger block size, the read asks for 11;
    // getting 10 marks the end at once, without another read.
    if (FStreamSize >= 0) want = std::clamp<std::int64_t>(FStreamSize - FBlockOffset + 1, 1, want);
    bytes.resize(had + static_cast<std::size_t>(want));
    FStream->read(bytes.data() + had, want);
    // gcount gives the number of bytes actually delivered, which is fewer than asked at the end of
    // the stream.
    const std::int64_t got = FStream->gcount();
    bytes.resize(had + static_cast<std::size_t>(got));
    FBlockOffset += got;
    // A short read ends the stream; from then on the loop returns false when more text is wanted.
    if (got < want) FStreamEnded = true;

    String decoded;
    switch (FEncoding) {
      case peUTF8: {
        // At the end of the stream nothing is held back, so a cut-off sequence goes to the decoder
        // as it is.
        const std::size_t tail = FStreamEnded ? 0 : IncompleteUtf8Tail(bytes);
        FPendingBytes.assign(bytes, bytes.size() - tail, tail);
        bytes.resize(bytes.size() - tail);
        decoded = Utf8ToString(bytes);
        break;
      }
      case peUTF16LE:
        // With an odd byte count, the lone byte becomes U+FFFD at the end of the stream; otherwise
        // it waits for its partner from the next read.
        if (bytes.size() % 2 != 0) {
          if (FStreamEnded) {
            bytes.pop_back();
            decoded = DecodeUtf16LE(bytes) + u'\uFFFD';
            break;
          }
          FPendingBytes.assign(1, bytes.back());
          bytes.pop_back();
        }
        decoded = DecodeUtf16LE(bytes);
        break;
      default:
        // Every other encoding is decoded with AnsiToString.
        decoded = AnsiToString(bytes);
        break;
    }
    FCurrentBlock += decoded;
    // Each block's decoded length is recorded so that whole blocks can later be dropped from the
    // front.
    FStoredBlocks.push_back(static_cast<std::int64_t>(decoded.size()));

    const std::int64_t loaded = FFirstBlockOffset + static_cast<std::int64_t>(FCurrentBlock.size());
    if (FStreamEnded) {
      // Once the stream has ended, the length is exact.
      FTextLength = loaded;
    } else if (FStreamSize >= 0) {
      // Otherwise the estimate is the decoded count plus the undecoded bytes, counted as in
      // UnreadStreamLength; for UTF-8 this is an upper bound.
      const std::int64_t rest = FStreamSize - FBlockOffset + static_cast<std::int64_t>(FPendingBytes.size());
      FTextLength = loaded + (FEncoding == peUTF16LE ? (rest + 1) / 2 : rest);
    }
  }
  return true;
}

// ---- TParser: character classes --------------------------------------------

bool TParser::IsSymbol(char16_t ch) const {
  // Printable ASCII punctuation: ! to /, : to @, [ to ^, backtick, and { to ~; '_' is left out,
  // and IsAlpha claims it.
  return (ch >= u'!' && ch <= u'/') || (ch >= u':' && ch <= u'@') || (ch >= u'[' && ch <= u'^') || ch == u'`' ||
         (ch >= u'{' && ch <= u'~');
}

bool TParser::IsAlpha(char16_t ch) const {
  // Every code unit above 127 counts as a letter, so non-ASCII text scans as identifiers.
  return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') || ch == u'_' || ch > 127;
}

bool TParser::IsNumber(char16_t ch) const { return ch >= u'0' && ch <= u'9'; }

bool TParser::IsStringQuote(char16_t ch) const { return ch == u'\'' || ch == u'"'; }

// With no identifier quotes here, InternalGetNext's quoted-identifier branch runs only where an
// override returns true.
bool TParser::IsIdentQuote(char16_t) const { return false; }

bool TParser::IsInlineComment(std::int64_t pos) {
  // HasChar is checked before the second character is read, so a lone '/' at the end is not taken
  // as a comment.
  return CharAt(pos) == u'/' && HasChar(pos + 1) && CharAt(pos + 1) == u'/';
}

// Pos must be just behind the opening quote. On true, Pos is behind the closing quote; on false
// the text ended unclosed. A doubled quote closes the string, so 'it''s' scans as two strings.
bool TParser::ToRightQuote(char16_t quote) {
  while (HasChar(Pos)) {
    const char16_t ch = CharAt(Pos);
    if (ch == quote) {
      ++Pos;
      return true;
    }
    // Line breaks inside a string still advance the line counters.
    if (IsLineBreak(ch)) SkipLineBreak();
    else ++Pos;
  }
  return false;
}

// ---- TParser: scanning -----------------------------------------------------

void TParser::SkipLineBreak() {
  // A CR LF pair, a lone CR or a lone LF each count as one line, and FCurrBegLine becomes the
  // first position of the new line.
  const char16_t ch = CharAt(Pos);
  ++Pos;
  if (ch == u'\r' && HasChar(Pos) && CharAt(Pos) == u'\n') ++Pos;
  ++FCurrLine;
  FCurrBegLine = Pos;
}

// Shifts the token history: the previous token's start moves into OldOldPos.
void TParser::MarkTokenStart(std::int64_t lastStart, std::int64_t start, std::int64_t line, std::int64_t begLine) {
  OldOldPos = lastStart;
  OldPos = start;
  FPrevLine = line;
  FPrevBegLine = begLine;
}

// Fails if the text ends before all of `s` has matched.
bool TParser::MatchesAt(std::int64_t pos, StringView s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!HasChar(pos + static_cast<std::int64_t>(i)) || CharAt(pos + static_cast<std::int64_t>(i)) != s[i]) return false;
  return true;
}

// Stops at the line break without consuming it, so the break is counted when blanks are skipped
// next.
void TParser::ScanToLineEnd() {
  while (HasChar(Pos) && !IsLineBreak(CharAt(Pos))) ++Pos;
}

// An unclosed comment runs to the end of the text without error.
void TParser::ScanBlockComment() {
  while (HasChar(Pos)) {
    if (MatchesAt(Pos, FCommentEnd)) {
      Pos += static_cast<std::int64_t>(FCommentEnd.size());
      return;
    }
    if (IsLineBreak(CharAt(Pos))) SkipLineBreak();
    else ++Pos;
  }
}

void TParser::RaiseUnknownSymbol(char16_t ch) {
  throw EParserError(SUnknownSymbol, {static_cast<unsigned>(ch), String(1, ch)});
}

// The first character is already known to be a letter; letters, digits and '$' continue the
// identifier.
int TParser::ScanIdent() {
  ++Pos;
  while (HasChar(Pos)) {
    const char16_t ch = CharAt(Pos);
    if (!HasClass(ch, ccAlpha | ccNumber) && ch != u'$') break;
    ++Pos;
  }
  FLexemPos = OldPos;
  FLexemLength = Pos - OldPos;
  return lcIdent;
}

// A number is digits, optionally followed by the separator and at least one digit: "3.14" is one
// lexem, "3." stops before the point, and no sign or exponent is taken.
int TParser::ScanNumber() {
  while (HasChar(Pos) && HasClass(CharAt(Pos), ccNumber)) ++Pos;
  if (HasChar(Pos) && CharAt(Pos) == FDecSeparator && HasChar(Pos + 1) && HasClass(CharAt(Pos + 1), ccNumber)) {
    Pos += 2;
    while (HasChar(Pos) && HasClass(CharAt(Pos), ccNumber)) ++Pos;
  }
  FLexemPos = OldPos;
  FLexemLength = Pos - OldPos;
  return lcNumber;
}

// The longest run of symbol characters that the symbol table holds, or the
// single character as lcSymbol.
int TParser::ScanSymbol(char16_t ch) {
  int code = lcSymbol;
  std::int64_t length = 1;
  // Only characters marked in FSymbolChars are looked up; others, including those from 256 up,
  // become a single-character lcSymbol.
  if (ch < 256 && (*FSymbolChars)[ch]) {
    const auto maxLength = static_cast<std::int64_t>(FSymbolLexems->MaxWordLength());
    std::int64_t run = 1;
    while (run < maxLength && HasChar(Pos + run) && HasClass(CharAt(Pos + run), ccSymbol)) ++run;
    const StringView text(FCurrentBlock.data() + (Pos - 1 - FFirstBlockOffset), static_cast<std::size_t>(run));
    for (std::int64_t n = run; n >= 1; --n) {
      const int index = FSymbolLexems->IndexOf(text.substr(0, static_cast<std::size_t>(n)));
      if (index >= 0) {
        code = (*FSymbolLexems)[index].Value;
        length = n;
        break;
      }
    }
  }
  Pos += length;
  FLexemPos = OldPos;
  FLexemLength = length;
  return code;
}

// Compares the current lexem, ignoring ASCII case, with FDesiredLexem, which ToLexem has already
// upper-cased; only identifiers and table symbols are checked.
void TParser::CheckDesiredLexem() {
  if (FDesiredLexem.empty() || FLexemLength != static_cast<std::int64_t>(FDesiredLexem.size())) return;
  for (std::int64_t i = 0; i < FLexemLength; ++i)
    if (UpperAscii(CharAt(FLexemPos + i)) != FDesiredLexem[static_cast<std::size_t>(i)]) return;
  FDesiredLexemFound = true;
}

int TParser::InternalGetNext() {
  // The previous token's start, which MarkTokenStart moves into OldOldPos.
  const std::int64_t lastStart = OldPos;
  // Loops over blanks and comments so that skipped ones do not end the scan.
  for (;;) {
    const std::int64_t blankStart = Pos;
    const std::int64_t blankLine = FCurrLine, blankBegLine = FCurrBegLine;
    while (HasChar(Pos)) {
      const char16_t ch = CharAt(Pos);
      if (ch == u' ' || ch == u'\t') ++Pos;
      else if (IsLineBreak(ch)) SkipLineBreak();
      else break;
    }
    // With FOmitBlank off, a run of spaces, tabs and line breaks is one lcBlank token with its own
    // start and line.
    if (Pos > blankStart && !FOmitBlank) {
      MarkTokenStart(lastStart, blankStart, blankLine, blankBegLine);
      FLexemPos = blankStart;
      FLexemLength = Pos - blankStart;
      return lcBlank;
    }
    // The token start is set behind the blanks, so OldPos and the saved line counters point at the
    // token itself.
    MarkTokenStart(lastStart, Pos, FCurrLine, FCurrBegLine);
    if (!HasChar(Pos)) {
      FLexemPos = Pos;
      FLexemLength = 0;
      return lcEnd;
    }
    // Line comments are tried first, and their text stops before the line break; block comments
    // need a non-empty FCommentBegin.
    if (!FOmitInlineComment && IsInlineComment(Pos)) {
      ScanToLineEnd();
    } else if (!FCommentBegin.empty() && MatchesAt(Pos, FCommentBegin)) {
      Pos += static_cast<std::int64_t>(FCommentBegin.size());
      ScanBlockComment();
    } else {
      break;
    }
    // With FOmitComment set, the loop goes round again to skip further blanks and comments.
    if (!FOmitComment) {
      FLexemPos = OldPos;
      FLexemLength = Pos - OldPos;
      return lcComment;
    }
  }

  const char16_t ch = CharAt(Pos);
  if (HasClass(ch, ccAlpha)) {
    ScanIdent();
    CheckDesiredLexem();
    return lcIdent;
  }
  if (HasClass(ch, ccNumber)) return ScanNumber();
  // A character that is not a letter, digit or symbol, such as a control character, throws
  // EParserError.
  if (!HasClass(ch, ccSymbol)) RaiseUnknownSymbol(ch);
  // Quote characters must also be symbols to reach this point.
  if (HasClass(ch, ccStringQuote)) {
    ++Pos;
    const bool closed = ToRightQuote(ch);
    // With FQuotedString the lexem keeps its quotes; otherwise it is the content alone. Example:
    // 'ab' at position 1 gives FLexemPos 2 and length 5 - 2 - 1 = 2; an unclosed string runs to
    // the end.
    if (FQuotedString) {
      FLexemPos = OldPos;
      FLexemLength = Pos - OldPos;
    } else {
      FLexemPos = OldPos + 1;
      FLexemLength = Pos - FLexemPos - (closed ? 1 : 0);
    }
    return lcString;
  }
  // A quoted identifier keeps its quotes and may span lines; if unclosed, it runs to the end.
  if (HasClass(ch, ccIdentQuote)) {
    ++Pos;
    while (HasChar(Pos) && CharAt(Pos) != ch) {
      if (IsLineBreak(CharAt(Pos))) SkipLineBreak();
      else ++Pos;
    }
    if (HasChar(Pos)) ++Pos;
    FLexemPos = OldPos;
    FLexemLength = Pos - OldPos;
    return lcIdent;
  }
  const int code = ScanSymbol(ch);
  CheckDesiredLexem();
  return code;
}

int TParser::GetNextToken() {
  int code = InternalGetNext();
  assert(OldOldPos <= OldPos && OldPos <= Pos && Pos <= FTextLength + 1);
  // Only lcEnd and an empty string may have a lexem of length 0.
  assert(FLexemLength > 0 || code == lcEnd || code == lcString);
  // The buffer begins at FFirstBlockOffset, so the 1-based position is shifted by one plus that
  // offset.
  FLexem.assign(FCurrentBlock, static_cast<std::size_t>(FLexemPos - 1 - FFirstBlockOffset),
                static_cast<std::size_t>(FLexemLength));
  // Only identifiers are looked up, and quoted ones keep their quotes, so they never match.
  // Example: select becomes lxSELECT with the lexem SELECT when FUppered is set.
  if (code == lcIdent && !FOmitKeywords) {
    const int index = FKeywordLexems->IndexOf(FLexem);
    if (index >= 0) {
      const auto& keyword = (*FKeywordLexems)[index];
      assert(keyword.Value >= 1);
      code = keyword.Value;
      if (FUppered) FLexem = keyword.Word;
    }
  }
  FToken = code;
  return code;
}

int TParser::GetNext(String& lexem) {
  const int code = GetNextToken();
  lexem = FLexem;
  return code;
}

// ---- TParser: searching ----------------------------------------------------

int TParser::ToLexem(int code, bool skipSubQueries) {
  int depth = 0;
  for (;;) {
    const int c = GetNextToken();
    if (c == code && (!skipSubQueries || depth == 0)) return c;
    if (c == lcEnd) return lcEnd;
    if (c == lxLeftBracket) ++depth;
    else if (c == lxRightBracket) --depth;
  }
}

int TParser::ToLexem(std::initializer_list<int> codes) {
  int depth = 0;
  for (;;) {
    const int c = GetNextToken();
    // Unlike the single-code overload, only matches at top level count here.
    if (depth == 0 && std::find(codes.begin(), codes.end(), c) != codes.end()) return c;
    if (c == lcEnd) return lcEnd;
    if (c == lxLeftBracket) ++depth;
    else if (c == lxRightBracket) --depth;
  }
}

// Searches by text rather than code through InternalGetNext, so FLexem and FToken are not
// refreshed; Pos ends behind the match, or at the end when none is found.
bool TParser::ToLexem(StringView lexem) {
  FDesiredLexem = UpperCase(lexem);
  FDesiredLexemFound = false;
  while (!FDesiredLexemFound && InternalGetNext() != lcEnd) {
  }
  const bool found = FDesiredLexemFound;
  // Clearing the desired text stops later scans from setting the flag.
  FDesiredLexem.clear();
  FDesiredLexemFound = false;
  return found;
}

// Searches only the common symbol table, not FSymbolLexems; an unknown code gives an empty string.
String TParser::GetSymbolByCode(int code) {
  for (const auto& item : CommonSymbolLexems().Items())
    if (item.Value == code) return item.Word;
  return String();
}

// ---- TSQLParser ------------------------------------------------------------

TSQLParser::TSQLParser(const String& text) : TParser(text) { InitParser(); }

TSQLParser::TSQLParser(std::istream& stream, TParserEncoding encoding) : TParser(stream, encoding) { InitParser(); }

// Calls the base set-up first and then swaps the tables, so the SQL tables win.
void TSQLParser::InitParser() {
  TParser::InitParser();
  FSymbolLexems = &SQLSymbolLexems();
  FSymbolChars = &SQLSymbolChars();
  FKeywordLexems = &SQLKeywordLexems();
  FDecSeparator = u'.';
  // The clause order used by CompareClauseLexems: WHERE, GROUP, HAVING, UNION, INTERSECT, MINUS,
  // ORDER.
  FClauses = {lxWHERE, lxGROUP, lxHAVING, lxUNION, lxINTERSECT, lxMINUS, lxORDER};
}

bool TSQLParser::IsAlpha(char16_t ch) const {
  // Anything not excluded is a letter: everything up to '"', then '%' to '@', '[' to '^', backtick
  // and '{' to DEL are excluded, so '#', '$' and '_' start identifiers here.
  return !(ch <= 34 || (ch >= 37 && ch <= 64) || (ch >= 91 && ch <= 94) || ch == 96 || (ch >= 123 && ch <= 127));
}

// "--" starts a line comment in place of "//".
bool TSQLParser::IsInlineComment(std::int64_t pos) {
  return CharAt(pos) == u'-' && HasChar(pos + 1) && CharAt(pos + 1) == u'-';
}

// Index in FClauses, or -1 for a code that is not a clause keyword.
int TSQLParser::PosClauseLexem(int code) const {
  const auto it = std::find(FClauses.begin(), FClauses.end(), code);
  return it == FClauses.end() ? -1 : static_cast<int>(it - FClauses.begin());
}

int TSQLParser::CompareClauseLexems(int code1, int code2) const {
  const int p1 = PosClauseLexem(code1), p2 = PosClauseLexem(code2);
  // -2 when either code is not a clause, kept apart from the ordering results -1, 0 and 1.
  if (p1 < 0 || p2 < 0) return -2;
  return p1 < p2 ? -1 : (p1 > p2 ? 1 : 0);
}

// ---- Parameter markers -----------------------------------------------------

bool ParseSQLParam(TParser& parser, char16_t leftQuote, char16_t rightQuote, String& name) {
  // Reads an optional "@", then either a number with an optional identifier suffix (2x gives "2x")
  // or an identifier or SQL keyword.
  name.clear();
  int code = parser.GetNextToken();
  if (code == lxAt) {
    name = u"@";
    code = parser.GetNextToken();
  }
  if (code == lcNumber) {
    name += parser.Lexem();
    // Back makes the next GetNextToken return that token again.
    if (parser.GetNextToken() == lcIdent) name += parser.Lexem();
    else parser.Back();
    return true;
  }
  // Keyword codes from lxSQLFirst up also count as names; a lexem whose first and last characters
  // match the quote pair loses them.
  if (code == lcIdent || code >= lxSQLFirst) {
    const String& lexem = parser.Lexem();
    if (lexem.size() >= 2 && lexem.front() == leftQuote && lexem.back() == rightQuote)
      name.append(lexem, 1, lexem.size() - 2);
    else
      name += lexem;
    return true;
  }
  // On false the parser stands behind the unexpected token, and `name` may still hold "@".
  return false;
}

// ---- Clause functions ------------------------------------------------------

namespace {

// A clause keyword at the top level behind SELECT, or the end of the
// statement (Code lcEnd: a top-level ";" or the end of the text).
struct TClauseMark {
  int Code;
  std::int64_t Start;    // index of the keyword (of the ";", or the text length)
  std::int64_t End;      // index behind the keyword, and behind a BY after GROUP or ORDER
  std::int64_t PrevEnd;  // index behind the last token in front of it that is no comment
  bool AfterComment;     // the token right in front of it is a comment
  bool AfterOrder;       // a clause that comes after ORDER in the lexer's clause order
};

// The top level of a statement behind its first top-level SELECT. Marks are
// in text order and the last one is always the end of the statement.
struct TTopLevel {
  bool HasSelect = false;
  std::int64_t FromEnd = -1;  // index behind the first top-level FROM, -1 without one
  std::vector<TClauseMark> Marks;

  // The first mark at or behind index `from` whose code is not `skipCode`.
  const TClauseMark& NextMark(std::int64_t from, int skipCode = lcEnd) const {
    // skipCode passes over repeats of a clause's own keyword, but lcEnd is never skipped. Example:
    // in WHERE a WHERE b ORDER BY c, skipping WHERE from the first one's end gives ORDER.
    for (const auto& m : Marks)
      if (m.Start >= from && (m.Code != skipCode || m.Code == lcEnd)) return m;
    return Marks.back();
  }
  // The first mark with that code, or null.
  const TClauseMark* Find(int code) const {
    for (const auto& m : Marks)
      if (m.Code == code) return &m;
    return nullptr;
  }
};

TTopLevel ScanTopLevel(const String& sql, const TSQLParserClass& parserClass) {
  TTopLevel top;
  // Comments come back as tokens so that marks can record whether one comes right before them.
  auto parser = parserClass.CreateOverText(sql);
  parser->SetOmitBlank(true);
  parser->SetOmitComment(false);
  // With brackets skipped, a SELECT inside brackets ahead of the first top-level one is not taken.
  if (parser->ToLexem(lxSELECT, true) != lxSELECT) return top;
  top.HasSelect = true;
  // depth counts brackets and caseDepth counts top-level CASE … END, so keywords inside
  // sub-queries or CASE expressions make no marks.
  int depth = 0, caseDepth = 0;
  // Starting value of PrevEnd for a clause right behind SELECT.
  std::int64_t lastEnd = parser->CurrPos();
  bool lastComment = false;
  for (;;) {
    const int code = parser->GetNextToken();
    if (code == lcEnd || (code == lxSemicolon && depth == 0)) {
      top.Marks.push_back({lcEnd, parser->PrevPos(), parser->PrevPos(), lastEnd, lastComment, false});
      return top;
    }
    // A comment sets the flag for the next mark but leaves lastEnd alone, so PrevEnd never
    // includes trailing comments.
    if (code == lcComment) {
      lastComment = true;
      continue;
    }
    if (depth == 0 && caseDepth == 0) {
      // Only the first top-level FROM is recorded; any later one is an ordinary token.
      if (code == lxFROM && top.FromEnd < 0) {
        top.FromEnd = parser->CurrPos();
      } else if (parser->IsClauseLexem(code)) {
        TClauseMark mark{code,        parser->PrevPos(), parser->CurrPos(), lastEnd, lastComment,
                         parser->CompareClauseLexems(code, lxORDER) > 0};
        if (code == lxGROUP || code == lxORDER) {
          // BY is folded into the mark's End, so clause text starts behind "ORDER BY"; any other
          // token is pushed back for the main loop.
          if (parser->GetNextToken() == lxBY) mark.End = parser->CurrPos();
          else parser->Back();
        }
        top.Marks.push_back(mark);
        lastEnd = mark.End;
        lastComment = false;
        continue;
      }
    }
    // A stray right bracket never takes depth below 0.
    if (code == lxLeftBracket) ++depth;
    else if (code == lxRightBracket && depth > 0) --depth;
    else if (depth == 0 && code == lxCASE) ++caseDepth;
    else if (depth == 0 && code == lxEND && caseDepth > 0) --caseDepth;
    // lastEnd follows each token that is not a comment.
    lastEnd = parser->CurrPos();
    lastComment = false;
  }
}

String Slice(const String& s, std::int64_t from, std::int64_t to) {
  // Empty for empty or inverted ranges; indices are 0-based into `s`.
  if (to <= from) return String();
  return s.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

// The text of a clause: behind its keyword up to the last token in front of
// the next clause keyword, trimmed.
String ClauseText(const String& sql, const TTopLevel& top, const TClauseMark* mark) {
  if (!mark) return String();
  // Repeats of the same keyword are passed over, so the text runs to the next different clause or
  // to the end.
  return Trim(Slice(sql, mark->End, top.NextMark(mark->End, mark->Code).PrevEnd));
}

// The separator in front of a clause that _SetWhere or _SetOrderBy inserts.
String ClauseSeparator(const String& sql, std::int64_t at) {
  // CR LF when the text in front of the insertion point contains a CR, a single space otherwise.
  return Slice(sql, 0, at).find(u'\r') != String::npos ? String(u"\r\n") : String(u" ");
}

}  // namespace

String _GetFrom(const String& sql, const TSQLParserClass& parserClass) {
  const TTopLevel top = ScanTopLevel(sql, parserClass);
  // Empty without a top-level SELECT or FROM; the FROM text runs up to the first mark behind it.
  if (!top.HasSelect || top.FromEnd < 0) return String();
  return Trim(Slice(sql, top.FromEnd, top.NextMark(top.FromEnd).PrevEnd));
}

String _GetWhere(const String& sql, const TSQLParserClass& parserClass) {
  const TTopLevel top = ScanTopLevel(sql, parserClass);
  return ClauseText(sql, top, top.Find(lxWHERE));
}

String _GetOrderBy(const String& sql, const TSQLParserClass& parserClass) {
  const TTopLevel top = ScanTopLevel(sql, parserClass);
  return ClauseText(sql, top, top.Find(lxORDER));
}

TWherePosition _FindWherePosition(const String& sql, const TSQLParserClass& parserClass) {
  const TTopLevel top = ScanTopLevel(sql, parserClass);
  TWherePosition result;
  if (!top.HasSelect) return result;
  result.HasSelect = true;
  const TClauseMark* where = top.Find(lxWHERE);
  // Behind an existing WHERE, its own repeats are skipped; otherwise the next mark after FROM is
  // used, or after SELECT when there is no FROM.
  const TClauseMark& next =
      where ? top.NextMark(where->End, lxWHERE) : top.NextMark(std::max<std::int64_t>(top.FromEnd, 0));
  if (where) result.WhereEnd = where->End;
  // Position is the next mark's start, so any trailing comments stay in front of the insertion
  // point.
  result.Position = next.Start;
  result.AfterComment = next.AfterComment;
  return result;
}

namespace {

// What _AddWhere must know of the condition it splices in: an OR outside
// brackets would bind looser than the AND joining it to an existing WHERE,
// and a closing comment would swallow the clause behind it.
struct TConditionShape {
  bool TopLevelOr = false;
  bool EndsWithComment = false;
};

// Brackets are tracked so that only an OR at top level counts.
TConditionShape ConditionShape(const String& condition, const TSQLParserClass& parserClass) {
  TConditionShape shape;
  auto parser = parserClass.CreateOverText(condition);
  parser->SetOmitBlank(true);
  parser->SetOmitComment(false);
  int depth = 0;
  for (int code = parser->GetNextToken(); code != lcEnd; code = parser->GetNextToken()) {
    // Only the last token decides EndsWithComment.
    shape.EndsWithComment = code == lcComment;
    if (code == lxLeftBracket) ++depth;
    else if (code == lxRightBracket && depth > 0) --depth;
    else if (code == lxOR && depth == 0) shape.TopLevelOr = true;
  }
  return shape;
}

}  // namespace

String _AddWhere(const String& sql, const String& condition, const TSQLParserClass& parserClass) {
  // A blank condition returns sql unchanged.
  if (Trim(condition).empty()) return sql;
  const TWherePosition at = _FindWherePosition(sql, parserClass);
  if (!at.HasSelect) return sql;
  const std::int64_t length = static_cast<std::int64_t>(sql.size());
  const TConditionShape shape = ConditionShape(condition, parserClass);
  // The text from the insertion point on, preceded by a line break when the condition ends with a
  // comment.
  const String tail = (shape.EndsWithComment ? u"\r\n" : u" ") + Slice(sql, at.Position, length);
  // With an existing WHERE the old condition is bracketed and ANDed with the new one. Example:
  // SELECT * FROM t WHERE a=1 OR b=2 plus c=3 gives SELECT * FROM t WHERE( a=1 OR b=2) AND c=3 and
  // a space.
  if (at.WhereEnd >= 0) {
    const String added = shape.TopLevelOr ? u"(" + condition + (shape.EndsWithComment ? u"\r\n)" : u")") : condition;
    return Slice(sql, 0, at.WhereEnd) + u"(" + Slice(sql, at.WhereEnd, at.Position) +
           (at.AfterComment ? u"\r\n) AND " : u") AND ") + added + tail;
  }
  // Without a WHERE, one is inserted on a new line in front of the next clause.
  return Slice(sql, 0, at.Position) + u"\r\nWHERE " + condition + tail;
}

String _SetWhere(const String& sql, const String& condition, const TSQLParserClass& parserClass) {
  const TTopLevel top = ScanTopLevel(sql, parserClass);
  if (!top.HasSelect) return sql;
  std::int64_t insertAt, removeTo;
  // Replaces from behind the token before WHERE to the end of its condition, so blanks and
  // comments in front of WHERE go, and comments behind the condition stay.
  if (const TClauseMark* where = top.Find(lxWHERE)) {
    insertAt = where->PrevEnd;
    removeTo = std::max(where->End, top.NextMark(where->End, lxWHERE).PrevEnd);
  } else {
    insertAt = removeTo = top.NextMark(std::max<std::int64_t>(top.FromEnd, 0)).PrevEnd;
  }
  String result = Slice(sql, 0, insertAt);
  // An empty condition removes the WHERE clause entirely.
  if (!Trim(condition).empty()) result += ClauseSeparator(sql, insertAt) + u"WHERE " + condition;
  return result + Slice(sql, removeTo, static_cast<std::int64_t>(sql.size()));
}

String _SetOrderBy(const String& sql, const String& fields, const TSQLParserClass& parserClass) {
  const TTopLevel top = ScanTopLevel(sql, parserClass);
  if (!top.HasSelect) return sql;
  String list = Trim(fields);
  // Semicolons in the field list become commas, so a;b gives ORDER BY a,b.
  std::replace(list.begin(), list.end(), u';', u',');
  std::int64_t insertAt, removeTo;
  if (const TClauseMark* order = top.Find(lxORDER)) {
    insertAt = order->PrevEnd;
    removeTo = std::max(order->End, top.NextMark(order->End, lxORDER).PrevEnd);
  } else {
    // Without ORDER BY, the list goes in front of the first mark from FROM on that follows ORDER
    // in the clause order, else in front of the statement's end.
    const TClauseMark* before = &top.Marks.back();
    for (const auto& m : top.Marks)
      if (m.Start >= top.FromEnd && m.AfterOrder) {
        before = &m;
        break;
      }
    insertAt = removeTo = before->PrevEnd;
  }
  String result = Slice(sql, 0, insertAt);
  // An empty list removes the ORDER BY clause.
  if (!list.empty()) result += ClauseSeparator(sql, insertAt) + u"ORDER BY " + list;
  return result + Slice(sql, removeTo, static_cast<std::int64_t>(sql.size()));
}

}  // namespace vl
