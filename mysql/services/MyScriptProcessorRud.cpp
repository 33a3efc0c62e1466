// Unit MyScriptProcessorRud: statement kinds, routine bodies and the
// encoding of a stream run of the MySQL script runner.
#include "mysql/services/MyScriptProcessorRud.h"

#include <utility>

#include "sql/MyParserRud.h"

namespace vl {

namespace {

// Words behind END that close a block no BEGIN or CASE opened.
bool ClosesUncountedBlock(const String& lexem) {
  for (const char16_t* word : {u"IF", u"LOOP", u"WHILE", u"REPEAT", u"FOR"})
    if (SameText(lexem, word)) return true;
  return false;
}

constexpr char16_t kEvent[] = u"EVENT";

}  // namespace

const TSQLParserClass& TMyScriptProcessor::GetParserClass() const { return ParserClassOf<TMyParser>; }

TMySQLConnection* TMyScriptProcessor::Connection() const {
  return dynamic_cast<TMySQLConnection*>(FOwner->Connection());
}

void TMyScriptProcessor::ConfigureParser(TSQLParser& parser) {
  const TMySQLConnection* connection = Connection();
  auto* my = dynamic_cast<TMyParser*>(&parser);
  if (my != nullptr && connection != nullptr && connection->GetConnected())
    my->SetBackslashEscapes(connection->NeedBackslashes());
}

void TMyScriptProcessor::Reset() {
  FPrevCode = 0;
  FLexemNo = 0;
  FBeginCount = 0;
  FPendingEnd = false;
  FSeekRoutineWord = false;
}

void TMyScriptProcessor::CheckLexem(int code, const String& lexem, int& statementType, bool& omit) {
  TDAScriptProcessor::CheckLexem(code, lexem, statementType, omit);
  if (code == lcBlank || code == lcComment) return;
  if (++FLexemNo == 1) {
    // Only as the first word: a column called "delimiter" is no command.
    if (code == lxDELIMITER) {
      FDelimiterState = dsDelimiter;
      statementType = ST_DELIMETER;
    }
    FSeekRoutineWord = code == lxCREATE || code == lxALTER;
    return;
  }
  if (FSeekRoutineWord) {
    if (code == lxFUNCTION || code == lxPROCEDURE || code == lxTRIGGER || SameText(lexem, kEvent)) {
      statementType = ST_SPECIFIC_SQL;
      FSeekRoutineWord = false;
    } else if (code >= lxMyFirst && !(code == lxREPLACE && FPrevCode == lxOR)) {
      FSeekRoutineWord = false;  // CREATE TABLE ... IGNORE SELECT and the like
    }
  } else if (statementType == ST_SPECIFIC_SQL) {
    CountBlocks(code, lexem);
  }
  if (!TParser::IsSymbolCode(code)) FPrevCode = code;
}

// BEGIN and CASE open a block that END closes; END IF, END LOOP and the like
// close blocks that were not counted.
void TMyScriptProcessor::CountBlocks(int code, const String& lexem) {
  if (FPendingEnd) {
    FPendingEnd = false;
    if (!ClosesUncountedBlock(lexem) && FBeginCount > 0) --FBeginCount;
    if (code == lxCASE) return;  // END CASE
  }
  if (code == lxBEGIN || code == lxCASE)
    ++FBeginCount;
  else if (code == lxEND)
    FPendingEnd = true;
}

bool TMyScriptProcessor::IsSpecificSQL(int statementType) {
  if (FPendingEnd) {
    FPendingEnd = false;
    if (FBeginCount > 0) --FBeginCount;
  }
  return statementType == ST_SPECIFIC_SQL && FBeginCount > 0;
}

bool TMyScriptProcessor::CanOptimize(const String& sql, int statementType) {
  const TMySQLConnection* connection = Connection();
  return TDAScriptProcessor::CanOptimize(sql, statementType) && connection != nullptr &&
         connection->IsClient41() && connection->IsServer41();
}

// A stream's statements go out as the bytes they were read from: a UTF-8 or
// UTF-16 stream runs over a Unicode session (the connection's setting and
// the session's character set change together), an 8-bit one in the 8-bit
// code page; the script's own SET NAMES tells the server what the bytes are.
void TMyScriptProcessor::DoBeforeStatementExecute(String& sql, int statementType, bool& omit) {
  TDAScriptProcessor::DoBeforeStatementExecute(sql, statementType, omit);
  if (omit || FStreamRun || FOwner->Stream() == nullptr) return;
  TMySQLConnection* connection = Connection();
  if (connection == nullptr) return;
  FStreamRun = true;
  if (FOwner->StreamEncoding() == peDefault) {
    connection->SendTextAs8Bit();
    return;
  }
  if (connection->UseUnicode()) return;
  FOldUseUnicode = false;
  connection->SetProp(prUseUnicode, true);
  FSwitchedUnicode = true;
}

// The run over a stream ends with the connection's own character set, in
// the connection and in the session (which the script may have changed).
void TMyScriptProcessor::EndRun() {
  const bool streamRun = std::exchange(FStreamRun, false);
  const bool switched = std::exchange(FSwitchedUnicode, false);
  TMySQLConnection* connection = Connection();
  if (connection == nullptr) return;
  if (switched)
    connection->SetProp(prUseUnicode, FOldUseUnicode);  // which applies the connection's set
  else if (streamRun && connection->GetConnected())
    connection->ApplyCharset();
}

bool TMyScriptProcessor::IsSilentAbort(const std::exception& e) const {
  return dynamic_cast<const EMyAbort*>(&e) != nullptr;
}

void TMyScriptProcessor::GetBatchResult(TCRCommand& command, std::int32_t& done, std::int64_t& rows) {
  auto* my = dynamic_cast<TMySQLCommand*>(&command);
  if (my == nullptr) {
    TDAScriptProcessor::GetBatchResult(command, done, rows);
    return;
  }
  done = my->StatementsDone();
  rows = my->RowsAffectedAll();
}

}  // namespace vl
