// Unit DAScript: statement cutting (TDAScriptProcessor), the statement list
// and the execution of a script with batches and error actions (TDAScript).
#include "sql/services/DAScript.h"

#include <algorithm>
#include <fstream>

#include "core/CRProps.h"
#include "platform/SystemErrors.h"

namespace vl {

namespace {

// Appended by BatchPiece after a last line that may end in a comment.
constexpr char16_t kLineBreak[] = u"\r\n";

// A CR alone or an LF alone counts as a break.
bool HasLineBreak(StringView s) { return s.find_first_of(u"\r\n") != StringView::npos; }

// A statement as it joins a batch. A comment running to the end of the last
// line would swallow the separator behind it, so a last line that may hold
// one gets a line break first (harmless when it holds none).
String BatchPiece(const String& sql) {
  // The last line starts after the last CR or LF. For example, "SELECT 1 -- x" has no break, so
  // the whole text is the last line; it contains "--" and gets "\r\n" appended. A '#' or "--"
  // inside a string literal triggers this too, which is harmless.
  const std::size_t lineStart = sql.find_last_of(u"\r\n");
  const StringView lastLine = StringView(sql).substr(lineStart == String::npos ? 0 : lineStart + 1);
  if (lastLine.find(u'#') == StringView::npos && lastLine.find(u"--") == StringView::npos) return sql;
  return sql + kLineBreak;
}

// Computed at compile time; Flush and CanOptimize count it between buffered statements.
constexpr std::size_t kBatchSeparatorLength = std::char_traits<char16_t>::length(kBatchSeparator);

// The stream is checked in 64 KiB reads.
constexpr std::size_t kSniffChunk = 1 << 16;
constexpr std::size_t kUtf8MaxSequence = 4;

// Whether the rest of the stream is well-formed UTF-8, read in chunks; a
// sequence cut by a chunk's end is carried into the next. The stream is left
// where it was.
bool RestIsUtf8(std::istream& stream) {
  // Each pass validates the carry plus a fresh chunk. If 4 or more bytes fail, that cannot be a
  // sequence cut short by the chunk's end, so the text is not UTF-8. If nothing more was read, the
  // text is valid only when nothing failed. Otherwise the 1 to 3 failing bytes are carried into
  // the next pass.
  const std::streampos start = stream.tellg();
  std::string chunk;
  bool valid = true;
  for (std::string carry;;) {
    chunk.assign(carry);
    chunk.resize(carry.size() + kSniffChunk);
    stream.read(chunk.data() + carry.size(), std::streamsize(kSniffChunk));
    const std::size_t got = std::size_t(stream.gcount());
    chunk.resize(carry.size() + got);
    const std::size_t good = Utf8ValidPrefix(chunk);
    const std::size_t rest = chunk.size() - good;
    if (got == 0 || rest >= kUtf8MaxSequence) {
      valid = rest == 0;
      break;
    }
    carry.assign(chunk, good, rest);
  }
  // Reading to the end set eofbit and failbit; they must be cleared or seekg would fail.
  stream.clear();
  stream.seekg(start);
  return valid;
}


}  // namespace

// ---------------------------------------------------------------- TDAStatement

String TDAStatement::GetSQL() const {
  // The statement is a span of the script's SQL; a start past the text's end gives an empty
  // string.
  const String& text = FScript->SQL();
  const auto start = static_cast<std::size_t>(FStartOffset);
  if (start >= text.size()) return String();
  return text.substr(start, static_cast<std::size_t>(FEndOffset - FStartOffset));
}

// Parameters are parsed lazily from this statement's own text. Without a command, a temporary
// command of the connection's class does the parsing. Its markers' FCommand is cleared because
// that command is destroyed at the end of this block.
TParamDescs& TDAStatement::Params() {
  if (!FParams) {
    FScript->CheckConnection();
    auto params = std::make_unique<TParamDescs>();
    if (TCRCommand* command = FScript->Command()) {
      command->ParseSQL(GetSQL(), params.get());
    } else {  // a data set's connection parses its markers the same way
      TCRConnection* connection = FScript->Connection();
      if (connection == nullptr) throw Exception(String(SConnectionNotDefined));
      const std::unique_ptr<TCRCommand> parser(connection->GetCommandClass()());
      parser->SetConnection(connection);
      parser->ParseSQL(GetSQL(), params.get());
      for (std::size_t i = 0; i < params->Count(); ++i) (*params)[i]->FCommand = nullptr;  // the parser goes
    }
    FParams = std::move(params);
  }
  return *FParams;
}

// Runs this one statement under the break lock. The stored omit flag is copied so that handlers
// cannot change it.
void TDAStatement::Execute() {
  TDAScriptProcessor& processor = FScript->Processor();
  std::lock_guard<std::recursive_mutex> lock(FScript->FcsBreakMultiThread);
  bool breakExec = false;
  bool omit = FOmit;
  TScriptStatementPos pos{FStartOffset, FEndOffset, FStartLine, FEndLine, FStartPos, FEndPos};
  processor.ExecuteStatement(GetSQL(), FStatementType, ParamsIfAny(), pos, breakExec, omit);
}

// ---------------------------------------------------------------- TDAScriptProcessor

TDAScriptProcessor::TDAScriptProcessor(TDAScript* owner) : FOwner(owner) { assert(owner != nullptr); }

TDAScriptProcessor::~TDAScriptProcessor() = default;

// The base processor has no lexer class, so each processor class must override this; calling it
// here throws.
const TSQLParserClass& TDAScriptProcessor::GetParserClass() const { throw EAssertionFailed(SShouldBeOverriden); }

// Returning false means the property is not handled by this processor.
bool TDAScriptProcessor::SetProp(TPropId, const Variant&) { return false; }
bool TDAScriptProcessor::GetProp(TPropId, Variant&) { return false; }

// An empty value falls back to the default delimiter. Any pending DELIMITER state is reset.
void TDAScriptProcessor::SetCurrDelimiter(const String& value) {
  FCurrDelimiter = value.empty() ? String(kDefaultDelimiter) : value;
  FDelimiterState = dsNone;
}

void TDAScriptProcessor::FreeParser() { FParser.reset(); }

// The lexer reads the stream in the encoding ExecuteStream detected, or the SQL text otherwise.
// Blanks and comments are kept so that the statement text and positions can be rebuilt.
void TDAScriptProcessor::CreateParser() {
  const TSQLParserClass& parserClass = GetParserClass();
  if (std::istream* stream = FOwner->Stream())
    FParser = parserClass.CreateOverStream(*stream, FOwner->StreamEncoding());
  else
    FParser = parserClass.CreateOverText(FOwner->SQL());
  FParser->SetOmitBlank(false);
  FParser->SetOmitComment(false);
  FParser->SetUppered(false);
  FParser->SetQuotedString(true);
}

// Steps through the prebuilt list, where index -1 means nothing has started. For example, with 3
// statements and index 1, statement 2 runs, the index resets to -1, and the result is false.
bool TDAScriptProcessor::ExecuteListed() {
  TDAStatements& list = *FOwner->FStatements;
  const std::int32_t count = static_cast<std::int32_t>(list.Count());
  const std::int32_t next = FCurrentStatementIdx + 1;
  if (next >= count) {
    FCurrentStatementIdx = -1;
    return false;
  }
  FCurrentStatementIdx = next;
  TDAStatement& statement = list[static_cast<std::size_t>(next)];
  bool breakExec = false;
  bool omit = statement.FOmit;
  TScriptStatementPos pos{statement.FStartOffset, statement.FEndOffset, statement.FStartLine,
                          statement.FEndLine,     statement.FStartPos,  statement.FEndPos};
  // A DELIMITER command was applied when the list was built.
  if (statement.FStatementType != ST_DELIMETER)
    ExecuteStatement(statement.GetSQL(), statement.FStatementType, statement.ParamsIfAny(), pos, breakExec, omit);
  if (next + 1 >= count) FCurrentStatementIdx = -1;
  return !breakExec && FCurrentStatementIdx >= 0;
}

// Classifies a fragment by the code of its first token; used for the text cut off in front of a
// delimiter.
int TDAScriptProcessor::LexemCode(const String& text) const {
  std::unique_ptr<TSQLParser> parser = GetParserClass().CreateOverText(text);
  parser->SetUppered(false);
  return parser->GetNextToken();
}

// The prebuilt list is used only when it exists, no stream is running and it is not being built. A
// cut with no text is skipped while input remains; at the end the lexer is freed, EndRun runs and
// the result is false. A complete DELIMITER command switches the delimiter and is not executed.
bool TDAScriptProcessor::ExecuteNext() {
  std::lock_guard<std::recursive_mutex> lock(FOwner->FcsBreakMultiThread);
  if (FOwner->FStatements && FOwner->Stream() == nullptr && !FStatementsPopulating) return ExecuteListed();
  if (!FParser) CreateParser();
  for (;;) {
    String sql, newDelimiter;
    int type = ST_UNKNOWN;
    bool omit = false;
    TScriptStatementPos pos;
    bool hasText = false;
    const bool found = CutStatement(sql, type, omit, pos, newDelimiter, hasText);
    if (!hasText) {
      if (found) continue;
      FreeParser();
      EndRun();
      return false;
    }
    if (type == ST_DELIMETER && FDelimiterState == dsSet) {
      SetCurrDelimiter(newDelimiter);
      omit = true;
    }
    bool breakExec = false;
    ExecuteStatement(sql, type, nullptr, pos, breakExec, omit);
    if (breakExec && !omit) {
      FreeParser();
      return false;
    }
    if (!FParser) return false;  // a break from a handler dropped the lexer
    return true;
  }
}

// Blanks, comments, strings, the end and quoted identifiers cannot hold a delimiter; the first
// character identifies a quoted token.
bool TDAScriptProcessor::IsPlainToken(int code, const String& lexem) {
  if (code == lcBlank || code == lcComment || code == lcString || code == lcEnd) return false;
  const char16_t first = lexem.empty() ? u'\0' : lexem[0];
  return first != u'`' && first != u'"' && first != u'\'';
}

// A multi-character delimiter is searched in FRun, the text of the current run of plain tokens,
// from d-1 characters before the new token. For example, with "$$", a run ending in "$" and lexem
// "$", the match is found at before-1, so keep is -1.
bool TDAScriptProcessor::FindDelimiter(const String& lexem, std::int64_t& keep) {
  const std::size_t d = FCurrDelimiter.size();
  if (d == 1) {  // the usual case: no match can span tokens
    const std::size_t at = lexem.find(FCurrDelimiter[0]);
    keep = static_cast<std::int64_t>(at);
    return at != String::npos;
  }
  const std::size_t before = FRun.size();
  FRun += lexem;
  const std::size_t from = before + 1 >= d ? before + 1 - d : 0;
  const std::size_t at = FRun.find(FCurrDelimiter, from);
  if (at == String::npos) {
    // Only the last d - 1 characters can begin a later match.
    if (FRun.size() >= d) FRun.erase(0, FRun.size() - (d - 1));
    return false;
  }
  keep = static_cast<std::int64_t>(at) - static_cast<std::int64_t>(before);
  return true;
}

// When keep is positive, the token's front joins the collected text; when negative, the delimiter
// characters already collected are removed. If the delimiter ends inside the token, the token is
// shortened there, so the rest is read again for the next statement.
void TDAScriptProcessor::CutAtDelimiter(std::int64_t keep, bool collect) {
  // The statement ends with the run of plain tokens in front of this one
  // (their last characters are in FRun); the delimiter starts `keep`
  // characters into the current token (before it when negative).
  const String& lexem = FParser->Lexem();
  if (collect && keep > 0) FStatementText.append(lexem, 0, std::size_t(keep));
  if (collect && keep < 0) FStatementText.resize(FStatementText.size() - std::size_t(-keep));
  const std::int64_t behind = keep + static_cast<std::int64_t>(FCurrDelimiter.size());
  if (behind < static_cast<std::int64_t>(lexem.size())) FParser->ShortenToken(behind);
}

// Reads the argument of a DELIMITER command. Where a blank ends it, a blank or the end completes
// it. Otherwise tokens are gathered until the value ends with the current delimiter, which is
// removed: with ";", the tokens "//" and ";" give "//". An empty value keeps the current
// delimiter.
bool TDAScriptProcessor::ReadDelimiterValue(int code, const String& lexem, String& value) {
  const bool blankEnds = IsBlankEndsDelimeter();
  bool complete = code == lcEnd || (code == lcBlank && blankEnds);
  if (!complete) {
    value += lexem;
    if (!blankEnds && value.size() >= FCurrDelimiter.size() &&
        value.compare(value.size() - FCurrDelimiter.size(), FCurrDelimiter.size(), FCurrDelimiter) == 0) {
      value.resize(value.size() - FCurrDelimiter.size());
      complete = true;
    }
  }
  if (complete) {
    if (value.empty()) value = FCurrDelimiter;
    FDelimiterState = dsSet;
  }
  return complete;
}

// A slash ends a statement only at a line start, only with the default delimiter or when the
// processor treats slash as a delimiter, and only if the end or a blank containing a line break
// follows. Otherwise the look-ahead token is pushed back.
bool TDAScriptProcessor::SlashEndsStatement(bool atLineStart) {
  if (!atLineStart || (FCurrDelimiter != kDefaultDelimiter && !SlashIsDelimiter())) return false;
  const int next = FParser->GetNextToken();
  if (next == lcEnd || (next == lcBlank && HasLineBreak(FParser->Lexem()))) return true;
  FParser->Back();
  return false;
}

bool TDAScriptProcessor::CutStatement(String& sql, int& type, bool& omit, TScriptStatementPos& pos,
                                      String& newDelimiter, bool& hasText) {
  // Over a text a statement is a span of it; a stream's text is collected.
  const bool collect = FOwner->Stream() != nullptr;
  FStatementText.clear();
  FRun.clear();
  type = ST_UNKNOWN;
  omit = false;
  FDelimiterState = dsNone;
  newDelimiter.clear();
  FOwner->FErrorOffset = 0;
  FSignificantSeen = false;
  bool begun = false;
  bool found = true;
  // The statement starts at the lexer's current position; its start moves forward past leading
  // blanks below.
  pos = {FParser->CurrPos(), FParser->CurrPos(), FParser->CurrLine(), FParser->CurrLine(), FParser->CurrCol(),
         FParser->CurrCol()};
  bool atLineStart = pos.StartPos == 0;
  std::int64_t lastEnd = pos.StartOffset;  // behind the last character that is no blank
  std::int64_t runStart = -1;              // where the current run of plain tokens starts
  std::int64_t endBeforeRun = lastEnd;     // lastEnd when it started
  hasText = false;
  // Processor hooks run once before each statement is cut.
  ConfigureParser(*FParser);
  Reset();
  for (;;) {
    const int code = FParser->GetNextToken();
    // The current token's text; a copy only where the lexer looks ahead.
    const String* lexem = &FParser->Lexem();
    // After the DELIMITER keyword, blanks keep the state at dsBlank; the first other token
    // switches to dsValue and is read as the new delimiter.
    if (FDelimiterState == dsDelimiter || FDelimiterState == dsBlank) FDelimiterState = code == lcBlank ? dsBlank : dsValue;
    if (FDelimiterState == dsValue && ReadDelimiterValue(code, *lexem, newDelimiter)) break;
    if (code == lcEnd) {
      found = false;
      break;
    }
    // The processor can end a statement on a token of its own.
    if (GetReady(code)) break;
    if (FDelimiterState == dsNone) {
      std::int64_t keep = 0;
      if (IsPlainToken(code, *lexem)) {
        // The position where the run starts, and the end of text before it, are kept so the
        // statement can be ended there if the delimiter starts in an earlier token.
        if (runStart < 0) {
          runStart = FParser->PrevPos();
          endBeforeRun = lastEnd;
        }
        if (FindDelimiter(*lexem, keep)) {
          // What stands in front of the delimiter inside this token (END
          // of "END$$") is a token of the statement.
          const String front = keep > 0 ? lexem->substr(0, std::size_t(keep)) : String();
          if (!front.empty()) {
            CheckLexem(LexemCode(front), front, type, omit);
            hasText = true;
          }
          // For a statement type the processor marks as specific, a found delimiter does not end
          // the statement; the run starts over.
          if (!IsSpecificSQL(type)) {
            const std::int64_t delimiterStart = FParser->PrevPos() + keep;
            // If the delimiter starts after the run's start, the statement ends exactly at the
            // delimiter. Otherwise it ends before the run: for "SELECT 1 $$", the run begins at
            // "$$", so the statement ends after "1".
            lastEnd = delimiterStart > runStart ? delimiterStart : endBeforeRun;
            CutAtDelimiter(keep, collect);
            break;
          }
          FRun.clear();
          runStart = -1;
        }
      } else {
        FRun.clear();
        runStart = -1;
      }
      // The lexem is copied to FSt because SlashEndsStatement reads the next token, which replaces
      // the lexer's current lexem.
      if (code == lxSlash) {
        FSt = *lexem;
        lexem = &FSt;
        if (SlashEndsStatement(atLineStart)) break;
      }
    }
    CheckLexem(code, *lexem, type, omit);
    // Leading blanks are not part of the statement: the start moves past them. Once text has
    // begun, blanks are kept.
    if (code != lcBlank || begun) {
      if (collect) FStatementText += *lexem;
      begun = true;
      if (code != lcBlank) {
        hasText = true;
        lastEnd = FParser->CurrPos();
        pos.EndLine = FParser->CurrLine();
        pos.EndPos = FParser->CurrCol();
      }
    } else {
      pos.StartOffset = lastEnd = FParser->CurrPos();
      pos.StartLine = FParser->CurrLine();
      pos.StartPos = FParser->CurrCol();
    }
    // A blank or comment that moves to a later line puts the next token at a line start; any other
    // token clears that.
    if (code == lcBlank || code == lcComment) {
      if (FParser->CurrLine() > FParser->PrevLine()) atLineStart = true;
    } else {
      atLineStart = false;
    }
  }
  // Blanks in front of the delimiter are no part of the statement.
  pos.EndOffset = lastEnd;
  assert(lastEnd >= pos.StartOffset);
  // Collected text is cut to the span, dropping trailing blanks. While the list is being built, no
  // text is copied, because statements keep only offsets.
  if (collect) {
    FStatementText.resize(std::size_t(lastEnd - pos.StartOffset));
    sql = FStatementText;
  } else if (hasText && !FStatementsPopulating) {
    sql = FOwner->SQL().substr(std::size_t(pos.StartOffset), std::size_t(lastEnd - pos.StartOffset));
  }
  // False only when the input ended.
  return found;
}

void TDAScriptProcessor::CheckLexem(int code, const String& lexem, int& statementType, bool& /*omit*/) {
  if (code == lcBlank) return;
  const bool executableComment = code == lcComment && (lexem.starts_with(u"/*!") || lexem.starts_with(u"/*M!"));
  if (code == lcComment && !executableComment) {
    if (statementType == ST_UNKNOWN && !FSignificantSeen) statementType = ST_COMMENT;
    return;
  }
  FSignificantSeen = true;
  if (statementType == ST_COMMENT) statementType = ST_UNKNOWN;
}

// A piece fits only if the buffer plus a separator (when the buffer is not empty) plus the piece
// stays strictly below kMaxBatchLength.
bool TDAScriptProcessor::CanOptimize(const String& sql, int /*statementType*/) {
  const std::size_t separator = FOwner->FBuffer.empty() ? 0 : kBatchSeparatorLength;
  return FOwner->FBufferLength + separator + sql.size() < kMaxBatchLength;
}

void TDAScriptProcessor::DoBeforeStatementExecute(String& /*sql*/, int statementType, bool& omit) {
  // Comment-only statements are never sent to the server.
  if (statementType == ST_COMMENT) omit = true;
}

void TDAScriptProcessor::DoAfterStatementExecute(String& /*sql*/, int /*statementType*/) {}

// Under the lock, the lexer and statement position are dropped, so the next run starts again from
// the beginning.
void TDAScriptProcessor::BreakExec() {
  std::lock_guard<std::recursive_mutex> lock(FOwner->FcsBreakMultiThread);
  FreeParser();
  FOwner->FStmtPos = {};
}

TDAStatement& TDAScriptProcessor::CreateStatement() { return FOwner->FStatements->Add(FOwner); }

// While the list is being built, only the cut's kind and position are recorded, and nothing runs.
void TDAScriptProcessor::ExecuteStatement(const String& sql, int statementType, TParamDescs* params,
                                          const TScriptStatementPos& pos, bool& breakExec, bool& omit) {
  if (FStatementsPopulating) {
    TDAStatement& statement = CreateStatement();
    statement.FStatementType = statementType;
    statement.FOmit = omit;
    statement.FStartOffset = pos.StartOffset;
    statement.FEndOffset = pos.EndOffset;
    statement.FStartLine = pos.StartLine;
    statement.FEndLine = pos.EndLine;
    statement.FStartPos = pos.StartPos;
    statement.FEndPos = pos.EndPos;
    return;
  }
  FOwner->ExecuteCut(sql, statementType, params, pos, breakExec, omit);
}

// A done value of -1 means it is not known which buffered statement failed. Rows come from
// prRowsProcessed, or 0 when it is not set.
void TDAScriptProcessor::GetBatchResult(TCRCommand& command, std::int32_t& done, std::int64_t& rows) {
  done = -1;
  Variant value;
  rows = command.GetProp(prRowsProcessed, value) && !value.IsClear() ? value.AsInt64() : 0;
}

// ---------------------------------------------------------------- TDAScript

std::function<void(Exception& e)> TDAScript::ApplicationHandleException;

// The literal writer looks up the connection on each call, so typed macros follow whatever
// connection is current.
TDAScript::TDAScript(TProcessorClass processorClass) : FProcessor(processorClass(this)) {
  // Typed macro values are written by the connection of the moment.
  FMacros.SetLiteralWriter([this](TDataType dataType, const Variant& value) {
    TCRConnection* connection = Connection();
    return connection ? LiteralWriterOf(*connection)(dataType, value) : StandardMacroLiteral(dataType, value);
  });
}

TDAScript::~TDAScript() = default;

// A running execution is broken first. The list is dropped because its offsets refer to the old
// text. Scan runs even without a macro character, which empties the macros.
void TDAScript::SetSQL(const String& value) {
  BreakExec();
  FSQL = value;
  FStatements.reset();
  if (FSQL.find(MacroChar) != String::npos) FMacros.SetParserClass(FProcessor->GetParserClass());
  FMacros.Scan(FSQL);
}

// A data set's connection takes precedence over FConnection.
TCRConnection* TDAScript::Connection() const { return FDataSet ? FDataSet->ScriptIConnection() : FConnection; }

// A missing parameter is created, handed to FParams and released from the unique_ptr.
TParamDesc& TDAScript::ParamByName(const String& name) {
  if (TParamDesc* param = FParams.FindParam(name)) return *param;
  auto param = std::make_unique<TParamDesc>();
  param->FName = name;
  FParams.Add(param.get());
  return *param.release();
}

// Each connection gets its own command, and the autocommit setting is applied to it again.
void TDAScript::SetConnection(TCRConnection* value) {
  if (value == FConnection) return;
  FCommand.reset();
  FConnection = value;
  if (FConnection == nullptr) return;
  FCommand.reset(FConnection->GetCommandClass()());
  FCommand->SetConnection(FConnection);
  FCommand->SetProp(prAutoCommit, FAutoCommit);
}

void TDAScript::SetDelimiter(const String& value) {
  FDelimiter = value.empty() ? String(kDefaultDelimiter) : value;
  FProcessor->SetCurrDelimiter(FDelimiter);
}

void TDAScript::SetAutoCommit(bool value) {
  FAutoCommit = value;
  if (FCommand) FCommand->SetProp(prAutoCommit, value);
}

void TDAScript::CheckConnection() const {
  if (FDataSet ? !FDataSet->ScriptHasConnection() : FConnection == nullptr)
    throw Exception(String(SConnectionNotDefined));
}

// The list is built by running Execute while ExecuteStatement only records cuts. On failure the
// flag is reset and the list dropped, so the next call retries.
TDAStatements& TDAScript::GetStatements() {
  if (!FStatements) {
    auto list = std::make_unique<TDAStatements>();
    FStatements = std::move(list);
    FProcessor->SetStatementsPopulating(true);
    try {
      Execute();
    } catch (...) {
      FProcessor->SetStatementsPopulating(false);
      FStatements.reset();
      throw;
    }
    FProcessor->SetStatementsPopulating(false);
  }
  return *FStatements;
}

bool TDAScript::ExecuteNext() {
  // Outside Execute a break has nothing left to stop (SetSQL breaks too).
  if (!FInExecute) FBreakExecution = false;
  return FProcessor->ExecuteNext();
}

// While the list is being built, there is no connection check and no batching. A connection opened
// here is closed again by finish. On an error, finish's own exceptions are swallowed so that the
// original one propagates. After a break, the buffer is discarded without a Flush.
void TDAScript::Execute() {
  FBreakExecution = false;
  const bool populating = FProcessor->StatementsPopulating();
  bool connectedHere = false;
  bool dataSetRun = false;
  if (!populating) {
    CheckConnection();
    if (FDataSet) {
      FDataSet->BeginScriptRun(!FNoPreconnect);
      dataSetRun = true;
    } else {
      if (!FNoPreconnect && !FConnection->GetConnected()) {
        FConnection->Connect(String());
        connectedHere = true;
      }
      FCommand->SetProp(prScanParams, FScanParams);
    }
  }
  {
    std::lock_guard<std::recursive_mutex> lock(FcsBreakMultiThread);
    FProcessor->FreeParser();
  }
  FAllowOptimization = !populating;
  FRowsAffected = 0;
  FBuffer.clear();
  FBufferLength = 0;
  FProcessor->SetCurrDelimiter(FDelimiter);
  FProcessor->SetCurrentStatementIdx(-1);
  FInExecute = true;
  auto finish = [&] {
    FInExecute = false;
    FAllowOptimization = false;
    FBuffer.clear();
    FBufferLength = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(FcsBreakMultiThread);
      FProcessor->FreeParser();
    }
    if (!populating) FProcessor->EndRun();
    if (connectedHere) FConnection->Disconnect();
    if (dataSetRun) FDataSet->EndScriptRun(!FNoPreconnect);
  };
  try {
    while (!FBreakExecution && FProcessor->ExecuteNext()) {
    }
    if (!FBreakExecution) Flush();
  } catch (...) {
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  finish();
}

// FF FE selects UTF-16LE and EF BB BF selects UTF-8, and the mark is skipped. Without a mark,
// UTF-8 is used if the rest is valid UTF-8, otherwise the default encoding. FStream is set only
// while Execute runs.
void TDAScript::ExecuteStream(std::istream& stream) {
  stream.clear();
  stream.seekg(0);
  unsigned char bom[3] = {0, 0, 0};
  stream.read(reinterpret_cast<char*>(bom), 3);
  const std::streamsize got = stream.gcount();
  stream.clear();
  std::streamoff skip = 0;
  FStreamEncoding = peDefault;
  if (got >= 2 && bom[0] == 0xFF && bom[1] == 0xFE) {
    FStreamEncoding = peUTF16LE;
    skip = 2;
  } else if (got >= 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) {
    FStreamEncoding = peUTF8;
    skip = 3;
  }
  stream.seekg(skip);
  if (skip == 0 && RestIsUtf8(stream)) FStreamEncoding = peUTF8;
  FStream = &stream;
  try {
    Execute();
  } catch (...) {
    FStream = nullptr;
    throw;
  }
  FStream = nullptr;
}

void TDAScript::ExecuteFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  // Binary mode keeps the bytes unchanged for the byte-order-mark check.
  if (!file) throw EReadError(u"Cannot open file \"%s\"", {Utf8ToString(fileName)});
  ExecuteStream(file);
}

// Sets the flag, cancels the statement running on the server, and drops the lexer.
void TDAScript::BreakExec() {
  FBreakExecution = true;
  if (FDataSet) FDataSet->BreakScriptStatement();
  else if (FCommand) FCommand->BreakExec();
  FProcessor->BreakExec();
}

// Macros are expanded before the handlers run, and handlers may set omit. Batching applies only
// without parameters and without a data set. A piece that does not fit first flushes the buffer;
// if it still does not fit alone, it runs directly. DoAfterStatementExecute runs even on an
// exception, and FAfterExecute fires for a buffered piece before it is actually sent.
void TDAScript::ExecuteCut(String sql, int statementType, TParamDescs* params, const TScriptStatementPos& pos,
                           bool& breakExec, bool& omit) {
  if (sql.empty()) return;
  FStmtPos = pos;
  if (FMacros.Count() > 0) FMacros.Expand(sql);
  if (FBeforeExecute) FBeforeExecute(*this, sql, omit);
  FProcessor->DoBeforeStatementExecute(sql, statementType, omit);
  try {
    if (!omit) {
      bool go = true;
      if (FUseOptimization && FAllowOptimization && params == nullptr && FDataSet == nullptr) {
        String piece = BatchPiece(sql);
        if (!FProcessor->CanOptimize(piece, statementType)) go = Flush();
        if (go && FProcessor->CanOptimize(piece, statementType)) {
          FBufferLength += (FBuffer.empty() ? 0 : kBatchSeparatorLength) + piece.size();
          FBuffer.push_back({std::move(piece), pos.StartOffset});
        } else if (go) {
          go = RunStatement(sql, params, pos.StartOffset);
        }
      } else {
        if (FAllowOptimization) go = Flush();
        if (go) go = RunStatement(sql, params, pos.StartOffset);
      }
      if (!go) {
        breakExec = true;
        FBreakExecution = true;
      }
    }
  } catch (...) {
    FProcessor->DoAfterStatementExecute(sql, statementType);
    throw;
  }
  FProcessor->DoAfterStatementExecute(sql, statementType);
  if (FAfterExecute) FAfterExecute(*this, sql);
}

// Script parameters come first; a statement parameter with the same name, ignoring case, overrides
// one. Parameters with empty values are left out.
TDAScriptDataSet::TParamValues TDAScript::ParamValues(const TParamDescs* params) const {
  TDAScriptDataSet::TParamValues values;
  const auto add = [&values](const TParamDescs& list) {
    for (std::size_t i = 0; i < list.Count(); ++i) {
      const TParamDesc* param = list[i];
      if (param->GetValue().IsEmpty()) continue;  // no value given
      auto same = std::find_if(values.begin(), values.end(),
                               [&](const auto& v) { return SameText(v.first, param->FName); });
      if (same == values.end()) values.emplace_back(param->FName, param->GetValue());
      else same->second = param->GetValue();
    }
  };
  add(FParams);
  if (params != nullptr) add(*params);
  return values;
}

// A data set runs the statement itself with merged parameter values. Otherwise each marker takes
// the statement's value unless that is missing or empty, then the script's; a marker is never
// assigned to itself.
void TDAScript::InternalExecute(const String& sql, TParamDescs* params) {
  CheckConnection();
  if (FDataSet) {
    FDataSet->ExecuteScriptStatement(sql, ParamValues(params), FScanParams);
    return;
  }
  FCommand->SetSQL(sql);
  // Each marker (a name may occur more than once) takes the value the
  // statement was given, else the script's.
  TParamDescs& markers = FCommand->Params();
  for (std::size_t i = 0; i < markers.Count(); ++i) {
    TParamDesc* target = markers[i];
    const TParamDesc* value = params != nullptr ? params->FindParam(target->FName) : nullptr;
    if (value == nullptr || value->GetValue().IsEmpty()) value = FParams.FindParam(target->FName);
    if (value != nullptr && value != target) target->Assign(*value);
  }
  FCommand->Execute();
}

// A failure caused by a break returns false without calling the error handler. A silent abort
// propagates; any other error goes to HandleError.
bool TDAScript::RunStatement(const String& sql, TParamDescs* params, std::int64_t startOffset) {
  try {
    InternalExecute(sql, params);
  } catch (Exception& e) {
    if (FBreakExecution) return false;  // the break cancelled it
    if (FProcessor->IsSilentAbort(e)) throw;
    return HandleError(e, sql, startOffset);
  }
  if (FDataSet) {
    FRowsAffected += FDataSet->ScriptRowsAffected();
    return true;
  }
  Variant rows;
  if (FCommand->GetProp(prRowsProcessed, rows) && !rows.IsClear()) FRowsAffected += rows.AsInt64();
  return true;
}

// With no handler, or a handler that leaves eaException, the error is rethrown unless an
// application handler is set, in which case the script continues. eaAbort stops the script and
// eaContinue goes on.
bool TDAScript::HandleError(Exception& e, const String& sql, std::int64_t startOffset) {
  FErrorOffset = startOffset;
  TErrorAction action = eaException;
  if (FOnError) FOnError(*this, e, Trim(sql), action);
  switch (action) {
    case eaAbort: return false;
    case eaFail: throw;
    case eaException:
      if (!ApplicationHandleException) throw;
      ApplicationHandleException(e);
      return true;
    case eaContinue: return true;
  }
  return true;
}

// The buffer is swapped out first so that runs started from handlers see it empty. A single
// buffered statement runs plainly. Otherwise the statements are joined with the separator. If the
// processor names the failed index, for example 2 of 5, the error is reported for statement 2 and
// statements 3 and 4 then run one at a time. The base processor never names an index, so the whole
// batch is reported.
bool TDAScript::Flush() {
  if (FBuffer.empty()) return true;
  std::vector<TBufferedStatement> statements;
  statements.swap(FBuffer);
  FBufferLength = 0;
  if (statements.size() == 1) return RunStatement(statements[0].SQL, nullptr, statements[0].StartOffset);
  String text;
  for (const TBufferedStatement& statement : statements) {
    if (!text.empty()) text += kBatchSeparator;
    text += statement.SQL;
  }
  std::int32_t done = -1;
  std::int64_t rows = 0;
  try {
    InternalExecute(text, nullptr);
  } catch (Exception& e) {
    if (FBreakExecution) return false;
    if (FProcessor->IsSilentAbort(e)) throw;
    FProcessor->GetBatchResult(*FCommand, done, rows);
    FRowsAffected += rows;
    if (done < 0 || done >= static_cast<std::int32_t>(statements.size()))
      return HandleError(e, text, statements[0].StartOffset);
    // The server skipped everything behind the failed statement: the rest
    // runs one statement at a time.
    if (!HandleError(e, statements[std::size_t(done)].SQL, statements[std::size_t(done)].StartOffset)) return false;
    for (std::size_t i = std::size_t(done) + 1; i < statements.size(); ++i)
      if (FBreakExecution || !RunStatement(statements[i].SQL, nullptr, statements[i].StartOffset)) return false;
    return true;
  }
  FProcessor->GetBatchResult(*FCommand, done, rows);
  FRowsAffected += rows;
  return true;
}

}  // namespace vl
