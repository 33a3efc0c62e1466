// TMySQLCommand (unit MyClassesRud): text execution with the parameter
// values written as literals by the connection's escaper, prepared
// execution, multi-statement results, batch folding, SetLimit0 and the break
// of a running statement.
#include <cassert>
#include <memory>
#include <string>

#include "mysql/protocol/MySqlErrorsRud.h"
#include "mysql/provider/MyClassesRud.h"
#include "mysql/provider/MyMonitorRud.h"
#include "platform/NumberText.h"
#include "sql/MyParserRud.h"

namespace vl {

namespace {
// Appended when no LIMIT, PROCEDURE, FOR, LOCK or ";" follows the SELECT; the variant with a
// trailing blank is inserted in front of such a clause, so the clause stays apart from the new
// "0".
constexpr char16_t kLimit0[] = u" LIMIT 0";
constexpr char16_t kLimit0Before[] = u" LIMIT 0 ";

// A parameter value as the prepared-statement protocol takes it: a blob
// becomes its bytes, uncompressed, and UTF-8 when it holds Unicode text;
// any other value is passed on.
Variant StmtParamValue(const Variant& value) {
  // Only a shared-object variant can hold a blob; numbers, strings and nulls go to the statement
  // as they are.
  if (value.Type() != VarType::vtSharedObject) return value;
  auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(value));
  if (blob == nullptr) return value;
  // The compressed state is switched off before any content is taken, so the size and bytes read
  // below are those of the plain content.
  if (auto* compressed = dynamic_cast<TCompressedBlob*>(blob)) compressed->SetCompressed(false);
  if (blob->IsUnicode()) {
    const std::string utf8 = StringToUtf8(blob->AsString());
    return Variant(Bytes(utf8.begin(), utf8.end()));
  }
  // The buffer is sized from Size() and then cut to the count Read reports, so a shorter read
  // leaves no trailing zero bytes in the value.
  Bytes bytes(blob->Size());
  bytes.resize(blob->Read(0, static_cast<std::uint32_t>(bytes.size()), bytes.data()));
  return Variant(std::move(bytes));
}
}  // namespace

TMySQLCommand::~TMySQLCommand() {
  // Reported first: closing and unpreparing are part of going away.
  MonitorDestroyed(*this);
  // A destructor must not throw, so failures to close or unprepare are dropped; the separate block
  // below still runs when these fail.
  try {
    Close();
    if (FPrepared) Unprepare();
  } catch (...) {
  }
  try {
    // Passing true keeps any open transaction of an additional connection uncommitted and marks
    // that connection invalid.
    ReleaseSwapConnection(true);
  } catch (...) {
  }
}

TSQLInfo* TMySQLCommand::CreateSQLInfo() { return new TMySQLInfo(); }
const TSQLParserClass& TMySQLCommand::GetParserClass() const { return ParserClassOf<TMyParser>; }

// Setting the same connection again does nothing; FMyConnection becomes null when the connection
// given is not a TMySQLConnection.
void TMySQLCommand::SetConnection(TCRConnection* value) {
  if (value == FConnection) return;
  TCRCommand::SetConnection(value);
  FMyConnection = dynamic_cast<TMySQLConnection*>(value);
}

// Both caches are built from the text: without clearing them PlaceAtQuestionMarks would cut the
// old text and SendText would send the old batch.
void TMySQLCommand::SetSQL(const String& value) {
  TCRCommand::SetSQL(value);
  FCachedSQL.clear();
  FBatchText.clear();
}

bool TMySQLCommand::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prCanReadParams: FCanReadParams = value.AsBoolean(); return true;
    case prIsStoredProc: FStoredProc = value.AsBoolean(); return true;
    case prCommandTimeout: FCommandTimeout = value.AsInteger(); return true;
    default: return TCRCommand::SetProp(prop, value);
  }
}

bool TMySQLCommand::GetProp(TPropId prop, Variant& value) {
  switch (prop) {
    // After a statement marked as select-with-parameters the count of the run before is reported;
    // a negative count is reported as 0.
    case prRowsProcessed: {
      const std::int32_t rows = FIsSelectParams ? FRowsAffectedPrev : FRowsAffected;
      value = rows < 0 ? 0 : rows;
      return true;
    }
    case prCanReadParams: value = FCanReadParams; return true;
    case prIsSelectParams: value = FIsSelectParams; return true;
    case prCommandTimeout: value = FCommandTimeout; return true;
    default: return TCRCommand::GetProp(prop, value);
  }
}

// Both overloads hand the library's status (a number or a handle) to the connection's check
// together with the owning component.
void TMySQLCommand::CheckCommand(int status) { FMyConnection->Check(status, FComponent); }
void TMySQLCommand::CheckCommand(const void* status) { FMyConnection->Check(status, FComponent); }

// ---------------------------------------------------------------- execution

void TMySQLCommand::Execute() {
  // A call while a statement is executing or its result is open is ignored. On failure the old
  // state comes back unless the run already set the cursor inactive, and FAfterExecute hears false
  // before the exception goes on.
  if (FCursorState != csInactive && FCursorState != csPrepared) return;
  const TCursorState old = FCursorState;
  TMyMonitorTrace trace(*this, toExecute, &FBatchText);
  try {
    InternalExecute();
  } catch (...) {
    trace.Failed();
    if (FCursorState != csInactive) FCursorState = old;
    if (FAfterExecute) FAfterExecute(false);
    throw;
  }
  trace.Done();
  if (FAfterExecute) FAfterExecute(true);
}

void TMySQLCommand::InternalExecute() {
  // Without a connection handle the run fails at once with the server-gone error, before any flag
  // or state is changed.
  if (FMyConnection == nullptr || FMyConnection->MySQL() == nullptr)
    throw EMyError(CR_SERVER_GONE_ERROR, GetError(CR_SERVER_GONE_ERROR), FComponent);
  FCanReadParams = false;
  FIsSelectParams = false;
  // The command's time-out is set on the handle for every run, since other commands share the same
  // handle.
  FMyConnection->MySQLAPI().SetTimeout(FMyConnection->MySQL(), FCommandTimeout);
  // A procedure call's closing status is no result of its own.
  FMyConnection->MySQLAPI()._mysql_set_skip_packet(FMyConnection->MySQL(), FStoredProc);
  {
    // The flags are changed under FBreakExecCS, the lock BreakExec holds, so a break sees either a
    // running statement or none.
    std::lock_guard<std::mutex> lock(FBreakExecCS);
    FExecuting = true;
    FWaitForBreak = false;
  }
  FCursorState = csExecuting;
  // Run on both the normal and the failing path, so a later BreakExec never kills a statement that
  // has already ended.
  auto finish = [&] {
    std::lock_guard<std::mutex> lock(FBreakExecCS);
    FExecuting = false;
    FWaitForBreak = false;
  };
  try {
    if (FPrepared)
      DoExecutePrepared();
    else
      DoExecute();
    // State csExecuted, set by CalcRowsAffected, is kept only while a result is actually held.
    if (FSQLResult == nullptr) FCursorState = csInactive;
  } catch (...) {
    finish();
    if (FSQLResult == nullptr) FCursorState = csInactive;
    throw;
  }
  finish();
}

void TMySQLCommand::SendText() {
  TMySQLConnection& c = *FMyConnection;
  std::string built;
  // Batch text is already encoded by BuildBatchText, so it is sent without conversion or copy.
  const std::string* text = &FBatchText;  // a batch's text is sent where it lies
  if (FBatchText.empty()) {
    text = &built;
    // The find is only a quick test; PlaceParamValues decides which "?" are placeholders. The
    // handler sees the text with the values in it, decoded.
    if (FParams.Count() > 0 && FSQL.find(u'?') != String::npos) {
      built = PlaceParamValues();
      if (FOnExecute) FOnExecute(c.DecodeSQL(built));
    } else {
      if (FOnExecute) FOnExecute(FSQL);
      // Always the connection's encoding: a batch is no exception.
      built = c.EncodeSQL(FSQL);
    }
  } else if (FOnExecute) {
    FOnExecute(c.DecodeSQL(FBatchText));
  }
  // Counters restart so that NoteStatementDone counts this text's statements from the first one.
  FStatementsDone = 0;
  FRowsAffectedAll = 0;
  CheckCommand(c.MySQLAPI().mysql_real_query(c.MySQL(), text->data(), std::uint32_t(text->size())));
  NoteStatementDone();
}

// Statements that return columns add nothing to FRowsAffectedAll; only those without columns add
// their affected rows.
void TMySQLCommand::NoteStatementDone() {
  TMySQLAPI& api = FMyConnection->MySQLAPI();
  PMYSQL_CON h = FMyConnection->MySQL();
  ++FStatementsDone;
  if (api.mysql_field_count(h) == 0) FRowsAffectedAll += static_cast<std::int64_t>(api.mysql_affected_rows(h));
}

void TMySQLCommand::DoExecute() {
  // With FOpenNext set nothing is sent and no results are taken; only the counts and state of what
  // is already pending are read.
  if (!FOpenNext) SendText();
  FRowsAffectedPrev = FRowsAffected;
  FRowsAffected = CalcRowsAffected();
  // When no result set is wanted, a batch's further results are read through SkipResults so their
  // counts add up before Close drops the rest.
  if (!FRequestResultset) {
    if (IsBatch()) SkipResults(true);
    Close();
  } else if (!FOpenNext) {
    TakeResults();
  }
  // The backslash mode is refreshed with true only when no result is held open.
  FMyConnection->RefreshBackslashMode(FSQLResult == nullptr);
}

// The first statement that yields columns becomes the current result; the
// rows affected by those before it are summed.
void TMySQLCommand::TakeResults() {
  TMySQLAPI& api = FMyConnection->MySQLAPI();
  PMYSQL_CON h = FMyConnection->MySQL();
  FSQLResult = api.mysql_use_result(h);
  FMyConnection->Check(FComponent);
  // Only a 4.1 client with further results pending walks the results. Example: INSERT of 3 rows,
  // UPDATE of 2, then SELECT: FRowsAffected goes 3, then 5, and the loop stops with the SELECT's
  // result current.
  if (!FMyConnection->IsClient41() || !api.mysql_more_results(h)) return;
  while (FSQLResult == nullptr) {
    const int status = api.mysql_next_result(h);
    // The cursor is made inactive before the error is raised, so a failed next result does not
    // leave the command looking executed.
    if (status > 0) {
      FCursorState = csInactive;
      FMyConnection->MySQLError(FComponent);
    }
    // A negative status means no further results: the loop ends with FSQLResult still null.
    if (status < 0) break;
    NoteStatementDone();
    FRowsAffectedPrev = FRowsAffected;
    const std::int32_t count = CalcRowsAffected();
    if (count > 0) FRowsAffected += count;
    FSQLResult = api.mysql_use_result(h);
    FMyConnection->Check(FComponent);
  }
}

// A batch's further results: each one's affected rows are added.
void TMySQLCommand::SkipResults(bool countRows) {
  // The current result must be taken from the handle before the loop can free it and move on.
  TMySQLAPI& api = FMyConnection->MySQLAPI();
  PMYSQL_CON h = FMyConnection->MySQL();
  if (FCursorState == csExecuted) {
    FSQLResult = api.mysql_use_result(h);
    FMyConnection->Check(FComponent);
  }
  if (!FMyConnection->IsClient41()) return;
  while (api.mysql_more_results(h)) {
    api.mysql_free_result(FSQLResult);
    FSQLResult = nullptr;
    const int status = api.mysql_next_result(h);
    if (status > 0) FMyConnection->MySQLError(FComponent);
    if (status < 0) break;
    NoteStatementDone();
    const std::int32_t count = CalcRowsAffected();
    // A negative count so far counts as 0: -1 followed by a statement of 4 rows gives 4.
    if (countRows && count > 0) FRowsAffected = (FRowsAffected < 0 ? 0 : FRowsAffected) + count;
    if (FCursorState == csExecuted) FSQLResult = api.mysql_use_result(h);
  }
}

std::int32_t TMySQLCommand::CalcRowsAffected() {
  TMySQLAPI& api = FMyConnection->MySQLAPI();
  std::int64_t rows = 0;
  std::uint32_t fields = 0;
  // A prepared statement keeps its own counters, apart from the connection's.
  if (FPrepared) {
    rows = api.mysql_stmt_affected_rows(Fstmt);
    fields = api.mysql_stmt_field_count(Fstmt);
  } else {
    rows = api.mysql_affected_rows(FMyConnection->MySQL());
    fields = api.mysql_field_count(FMyConnection->MySQL());
  }
  // Called for its side effect too: the cursor state follows whether the last statement returned
  // columns.
  FCursorState = fields > 0 ? csExecuted : csInactive;
  return static_cast<std::int32_t>(rows);
}

void TMySQLCommand::Close() {
  // Without a handle nothing can be freed, so only the pointers are dropped.
  if (FMyConnection == nullptr || FMyConnection->MySQL() == nullptr) {
    FSQLResult = FSQLResultNext = nullptr;
    return;
  }
  TMySQLAPI& api = FMyConnection->MySQLAPI();
  PMYSQL_CON h = FMyConnection->MySQL();
  if (FSQLResultNext != nullptr) api.mysql_free_result(FSQLResultNext);
  FSQLResultNext = nullptr;
  if (FPrepared) {
    // The direct mode's metadata belongs to the statement; a library's is
    // a result of its own.
    if (!FMyConnection->IsDirect()) api.mysql_free_result(FSQLResult);
    FSQLResult = nullptr;
    api.mysql_stmt_free_result(Fstmt);
    api._mysql_set_skip_packet(h, false);
    // A prepared command returns to csPrepared so it can be executed again without preparing.
    if (FCursorState == csExecuted) FCursorState = csPrepared;
    return;
  }
  // A result not yet taken from the handle is taken here just to be freed; its pending rows must
  // go before the next command.
  PMYSQL_RES res = FSQLResult != nullptr ? FSQLResult : (FCursorState == csExecuted ? api.mysql_use_result(h) : nullptr);
  if (res != nullptr) api.mysql_free_result(res);
  FSQLResult = nullptr;
  if (FCursorState == csExecuted) FCursorState = csInactive;
  api._mysql_set_skip_packet(h, false);  // the rest is read and dropped anyway
  if (!FMyConnection->IsClient41()) return;
  int status = 0;
  // Every further result is counted and its rows taken and freed until the library reports no more
  // (-1) or an error (>0).
  while ((status = api.mysql_next_result(h)) == 0) {
    NoteStatementDone();
    if (api.mysql_field_count(h) > 0)
      if (PMYSQL_RES more = api.mysql_use_result(h)) api.mysql_free_result(more);
  }
  if (status > 0) FMyConnection->MySQLError(FComponent);
  // Settled only after all results are read, once the handle is idle.
  FMyConnection->SettleBackslashMode();
}

void TMySQLCommand::UseNextResult() {
  // FSQLResultNext is cleared so Close does not free the same result a second time.
  FSQLResult = FSQLResultNext;
  FRowsAffected = FRowsAffectedNext;
  FSQLResultNext = nullptr;
}

// Returns false with no handle, an older client or no further result; the current result is freed
// in every case.
bool TMySQLCommand::OpenNextResult() {
  TMySQLAPI& api = FMyConnection->MySQLAPI();
  PMYSQL_CON h = FMyConnection->MySQL();
  api.mysql_free_result(FSQLResult);
  FSQLResult = nullptr;
  FCursorState = csInactive;
  if (h == nullptr || !FMyConnection->IsClient41()) return false;
  const int status = api.mysql_next_result(h);
  if (status < 0) return false;
  if (status > 0) FMyConnection->MySQLError(FComponent);
  // CalcRowsAffected sets the state; a result is taken only when the statement returned columns.
  FRowsAffectedNext = CalcRowsAffected();
  if (FCursorState == csExecuted) {
    FSQLResultNext = api.mysql_use_result(h);
    FMyConnection->Check(FComponent);
  }
  UseNextResult();
  FMyConnection->RefreshBackslashMode(FSQLResult == nullptr);
  return true;
}

// ---------------------------------------------------------------- additional connection

void TMySQLCommand::QuerySwapConnection() {
  // Not done while a result is open, while already swapped or without a connection.
  if (FCursorState == csExecuted || FConnectionSwap != nullptr || FMyConnection == nullptr) return;
  TMySQLConnection& main = *FMyConnection;
  main.MySQLAPI().SetTimeout(main.MySQL(), FCommandTimeout);
  // Pinged only with no result held: while rows are pending the handle cannot take another
  // command.
  if (FSQLResult == nullptr) main.Check(main.MySQLAPI().mysql_ping(main.MySQL()), FComponent);
  // A supplied connection (a pool's) stays its supplier's when it fails here.
  TMySQLConnection* supplied = main.FGetMySQLConnection ? main.FGetMySQLConnection() : nullptr;
  std::unique_ptr<TMySQLConnection> own;
  if (supplied == nullptr) {
    own = std::make_unique<TMySQLConnection>();
    own->Assign(main);
  }
  TMySQLConnection& extra = supplied != nullptr ? *supplied : *own;
  // Marked first, so that its connect and transaction are not traced as the
  // program's own: they are part of the statement's work.
  const bool wasAdditional = extra.FAdditional;
  extra.FAdditional = true;
  try {
    if (!extra.GetConnected()) extra.Connect(String());
    if (main.GetInternalTransaction()->GetInTransaction()) extra.GetInternalTransaction()->StartTransaction();
  } catch (...) {
    extra.FAdditional = wasAdditional;
    throw;
  }
  // From here ownership of an own copy goes with the swap: ReleaseSwapConnection takes
  // FMyConnection back into a unique_ptr. On an exception above, the own copy is deleted and a
  // supplied one is left alone.
  own.release();
  // The main connection is remembered in FConnectionSwap and the command runs on the additional
  // one until it is released.
  FConnectionSwap = &main;
  SetConnection(&extra);
}

// An additional connection that failed (or was killed) goes back as invalid,
// its work neither committed nor offered to anyone again.
void TMySQLCommand::ReleaseSwapConnection(bool error) {
  if (FConnectionSwap == nullptr) return;
  assert(FMyConnection != nullptr && FMyConnection != FConnectionSwap && FMyConnection->FAdditional);
  // Owns the additional connection from here: it is deleted at the end unless a pool keeps it.
  std::unique_ptr<TMySQLConnection> extra(FMyConnection);
  TMySQLConnection* main = FConnectionSwap;
  FConnectionSwap = nullptr;
  // A result still held belongs to the additional connection's handle.
  try {
    // Freed through the additional connection's library before switching back, as the result
    // belongs to that handle.
    if (FSQLResult != nullptr) extra->MySQLAPI().mysql_free_result(FSQLResult);
  } catch (...) {
  }
  FSQLResult = nullptr;
  SetConnection(main);
  try {
    TCRTransaction* transaction = extra->GetInternalTransaction();
    // Committed only without error on a connected, open transaction; a failing commit turns the
    // release into an error release.
    if (!error && extra->GetConnected() && transaction->GetInTransaction()) transaction->Commit();
  } catch (...) {
    error = true;
  }
  extra->FIsValid = !error;
  // A pooled connection goes back to the pool (not deleted) when the main connection has a
  // supplier.
  if (main->FGetMySQLConnection && extra->FPool != nullptr) {
    extra.release();  // the pool keeps its connections
    return;
  }
  try {
    extra->Disconnect();
  } catch (...) {
    // a killed connection has nothing left to say
  }
}

// ---------------------------------------------------------------- parameters

TParamDesc* TMySQLCommand::GetParam(std::size_t k) const {
  // For a stored procedure the k-th parameter is counted over the input-output ones first, then
  // the input ones; others are never returned. Example: [in a, inout b, in c] gives b, a, c for k
  // = 0, 1, 2.
  if (!FStoredProc) return k < FParams.Count() ? FParams[k] : nullptr;
  std::size_t seen = 0;
  for (TParamDirection dir : {pdInputOutput, pdInput})
    for (std::size_t i = 0; i < FParams.Count(); ++i)
      if (FParams[i]->FParamType == dir && seen++ == k) return FParams[i];
  return nullptr;
}

bool TMySQLCommand::SendBlobCompressed() const { return FCompressBlob; }

void TMySQLCommand::AppendParamValue(std::string& out, TParamDesc* param, std::int32_t row) {
  // A batch's item is read where it lies (a null item is a clear value).
  const std::shared_ptr<const TParamDesc::TValueArray>& items = param->Array();
  // A row below 0 means the parameter's single value; a row within a batch's value array is read
  // from the array directly.
  if (row >= 0 && param->ArraySize() > 0 && items && std::size_t(row) < items->size()) {
    const Variant& item = (*items)[std::size_t(row)];
    FMyConnection->AppendValueToSQL(out, param->FDataType, item, item.IsClear(), FMyConnection->UseUnicode(),
                                    SendBlobCompressed());
    return;
  }
  const Variant value = row < 0 ? param->GetValue() : param->GetItemValue(row);
  const bool isNull = row < 0 ? param->GetNull() : param->GetItemNull(row);
  FMyConnection->AppendValueToSQL(out, param->FDataType, value, isNull, FMyConnection->UseUnicode(),
                                  SendBlobCompressed());
}

std::string TMySQLCommand::PlaceParamValues() {
  // Reserved room: the text's length plus twice each declared size (negative sizes count 0), e.g.
  // 40 plus 2·10 + 2·10 gives 80 for two size-10 parameters.
  std::size_t capacity = FSQL.size();
  for (std::size_t i = 0; i < FParams.Count(); ++i) capacity += 2 * std::size_t(std::max(FParams[i]->FSize, 0));
  std::string out;
  out.reserve(capacity);
  // Without parsed parameter positions the lexer finds the placeholders; with them their count
  // must match the parameters, except for a stored procedure.
  if (FParamsInfo.empty()) {
    PlaceAtQuestionMarks(out);
    return out;
  }
  if (!FStoredProc && FParamsInfo.size() != FParams.Count())
    throw Exception(SInvalidParamsCount, {std::int64_t(FParamsInfo.size()), std::int64_t(FParams.Count())});
  PlaceAtPositions(out, FParamsInfo, -1);
  return out;
}

// StartPosition is 1-based and points at the "?"; positions must rise. For "a=? and b=?"
// (positions 3 and 11) the output is "a=", value, " and b=", value, then the empty tail.
void TMySQLCommand::PlaceAtPositions(std::string& out, const TDAParamsInfo& infos, std::int32_t row) {
  const StringView sql = FSQL;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < infos.size(); ++i) {
    const std::size_t at = std::size_t(infos[i].StartPosition) - 1;
    assert(at >= copied && at < sql.size() && sql[at] == u'?');
    FMyConnection->AppendSQL(out, sql.substr(copied, at - copied));
    // A stored procedure takes its parameters in GetParam's order instead of the recorded
    // references; a position without a parameter gets no value.
    TParamDesc* param = infos[i].ParamRef != nullptr && !FStoredProc ? infos[i].ParamRef : GetParam(i);
    if (param != nullptr) AppendParamValue(out, param, row);
    copied = at + 1;
  }
  FMyConnection->AppendSQL(out, sql.substr(copied));
}

// The text is cut at the "?" the lexer returns (not inside quotes or
// comments), once per text.
void TMySQLCommand::PlaceAtQuestionMarks(std::string& out) {
  // Built once per text, since SetSQL clears it: n placeholders give n + 1 pieces. Backslash
  // escaping follows the connection so quoted text is read as the server reads it.
  if (FCachedSQL.empty()) {
    TMyParser parser(FSQL);
    parser.SetOmitBlank(false);
    parser.SetOmitComment(false);
    parser.SetBackslashEscapes(FMyConnection->NeedBackslashes());
    std::size_t start = 0;
    for (int code = parser.GetNextToken(); code != lcEnd; code = parser.GetNextToken()) {
      if (code != lxQuestion) continue;
      const std::size_t at = std::size_t(parser.PrevPos());
      FCachedSQL.push_back(FSQL.substr(start, at - start));
      start = at + 1;
    }
    FCachedSQL.push_back(FSQL.substr(start));
  }
  std::size_t k = 0;
  for (std::size_t i = 0; i < FCachedSQL.size(); ++i) {
    FMyConnection->AppendSQL(out, FCachedSQL[i]);
    // Nothing follows the last piece.
    if (i + 1 == FCachedSQL.size()) break;
    TParamDesc* param = GetParam(k);
    while (param != nullptr && param->FParamType == pdResult) param = GetParam(++k);
    if (param == nullptr) continue;
    AppendParamValue(out, param, -1);
    ++k;
  }
}

// ---------------------------------------------------------------- prepared

void TMySQLCommand::Prepare() {
  if (FPrepared) return;
  // Prepared statements need both a 4.1 client and a 4.1 server; otherwise an exception is thrown
  // before anything is allocated.
  if (!FMyConnection->IsClient41()) throw Exception(String(SPrepareClientVersion));
  if (!FMyConnection->IsServer41()) throw Exception(String(SPrepareServerVersion));
  TMySQLAPI& api = FMyConnection->MySQLAPI();
  TMyMonitorTrace trace(*this, toPrepare);
  Fstmt = api.mysql_stmt_init(FMyConnection->MySQL());
  // A null statement handle from init is reported through the connection's check.
  CheckCommand(static_cast<const void*>(Fstmt));
  try {
    api.SetTimeout(FMyConnection->MySQL(), FCommandTimeout);
    const std::string text = FMyConnection->EncodeSQL(FSQL);
    FMyConnection->CheckStmt(Fstmt, api.mysql_stmt_prepare(Fstmt, text.data(), std::uint32_t(text.size())),
                             FComponent);
  } catch (...) {
    trace.Failed();
    // On a failed prepare the statement is closed and nulled, so the command never holds a
    // half-prepared handle.
    api.mysql_stmt_close(Fstmt);
    Fstmt = nullptr;
    throw;
  }
  FPrepared = true;
  TCRCommand::Prepare();
  trace.Done();
}

void TMySQLCommand::Unprepare() {
  std::optional<TMyMonitorTrace> trace;
  // Only an actual unprepare is traced.
  if (FPrepared) trace.emplace(*this, toUnprepare);
  try {
    Close();
    if (Fstmt != nullptr) FMyConnection->MySQLAPI().mysql_stmt_close(Fstmt);
  } catch (...) {
    // Even when closing fails the command ends unprepared, with no statement handle kept.
    if (trace) trace->Failed();
    Fstmt = nullptr;
    FPrepared = false;
    TCRCommand::Unprepare();
    throw;
  }
  Fstmt = nullptr;
  FPrepared = false;
  TCRCommand::Unprepare();
  if (trace) trace->Done();
}

void TMySQLCommand::DoExecutePrepared() {
  TMySQLAPI& api = FMyConnection->MySQLAPI();
  std::vector<TStmtParam> params;
  // Each parameter is captured with its null flag and value converted by StmtParamValue.
  auto add = [&](TParamDesc* p) {
    TStmtParam sp;
    sp.DataType = p->FDataType;
    sp.IsResult = p->FParamType == pdResult;
    sp.IsNull = p->GetNull();
    const Variant value = p->GetValue();
    sp.Value = StmtParamValue(value);
    // A blob is sent whole, whatever size the parameter declares.
    sp.Size = value.Type() == VarType::vtSharedObject ? 0 : p->FSize;
    params.push_back(std::move(sp));
  };
  // With parsed positions the parameters follow the placeholders, falling back to GetParam(i)
  // where no reference was recorded; otherwise all parameters in their order.
  if (!FParamsInfo.empty()) {
    for (std::size_t i = 0; i < FParamsInfo.size(); ++i)
      if (TParamDesc* p = FParamsInfo[i].ParamRef ? FParamsInfo[i].ParamRef : GetParam(i)) add(p);
  } else {
    for (std::size_t i = 0; i < FParams.Count(); ++i) add(FParams[i]);
  }
  // Text parameters travel in the statement's encoding.
  FMyConnection->CheckStmt(Fstmt, api._mysql_stmt_execute(Fstmt, params, FMyConnection->IsUtf8()), FComponent);
  FRowsAffectedPrev = FRowsAffected;
  FRowsAffected = CalcRowsAffected();
  // With a result set wanted, the statement's metadata stands as the current result; otherwise the
  // statement is closed at once.
  if (FRequestResultset) {
    FSQLResult = api.mysql_stmt_result_metadata(Fstmt);
    FMyConnection->Check(FComponent);
  } else {
    Close();
  }
}

// ---------------------------------------------------------------- batch

// The bracketed group after VALUES that holds every parameter: the indexes
// of its "(" and ")" in FSQL; false when there is none.
bool TMySQLCommand::FindValuesGroup(const TDAParamsInfo& infos, std::size_t& open, std::size_t& close) const {
  // The lexer finds the first VALUES and demands "(" next; nested brackets, as in NOW(), are
  // counted. Example: "INSERT INTO t VALUES (?, NOW())" gives the group around both values. A
  // parameter outside the group makes it false.
  if (infos.empty()) return false;
  TMyParser parser(FSQL);
  parser.SetBackslashEscapes(FMyConnection->NeedBackslashes());
  int code = parser.GetNextToken();
  while (code != lcEnd && code != lxVALUES) code = parser.GetNextToken();
  if (code != lxVALUES || parser.GetNextToken() != lxLeftBracket) return false;
  open = std::size_t(parser.PrevPos());
  int depth = 1;
  while (depth > 0 && (code = parser.GetNextToken()) != lcEnd) {
    if (code == lxLeftBracket) ++depth;
    if (code == lxRightBracket) --depth;
  }
  if (depth != 0) return false;
  close = std::size_t(parser.PrevPos());
  for (const TDAParamInfo& info : infos) {
    const std::size_t at = std::size_t(info.StartPosition) - 1;
    if (at <= open || at >= close) return false;
  }
  return true;
}

std::string TMySQLCommand::BuildBatchText(std::int32_t iters, std::int32_t offset) {
  const String trimmed = Trim(FSQL);
  const bool endsWithSemicolon = !trimmed.empty() && trimmed.back() == u';';
  const TParsedSQLType type = ParseSQLType();
  std::string out;
  // Only INSERT, UPDATE and DELETE are batched; for other statements the text stays empty.
  if (type != qtInsert && type != qtUpdate && type != qtDelete) return out;
  std::size_t open = 0, close = 0;
  if (type == qtInsert && FindValuesGroup(FParamsInfo, open, close)) {
    // INSERT ... VALUES (row 1), (row 2), ... as one statement. The text
    // around the values is encoded once; the whole is sized from the first
    // row.
    const StringView sql = FSQL;
    std::vector<std::string> pieces;  // before each value, then up to ")"
    // Pieces: from "(" or the previous "?" up to the next "?", then the rest up to and including
    // ")". For "INSERT INTO t VALUES (?, ?)" they are "(", ", " and ")", and two rows give "(v1,
    // w1),(v2, w2)".
    std::size_t copied = open;
    for (const TDAParamInfo& info : FParamsInfo) {
      const std::size_t at = std::size_t(info.StartPosition) - 1;
      pieces.push_back(FMyConnection->EncodeSQL(sql.substr(copied, at - copied)));
      copied = at + 1;
    }
    pieces.push_back(FMyConnection->EncodeSQL(sql.substr(copied, close + 1 - copied)));
    FMyConnection->AppendSQL(out, sql.substr(0, open));
    for (std::int32_t i = 0; i < iters; ++i) {
      if (i > 0) out += ',';
      const std::size_t rowStart = out.size();
      for (std::size_t k = 0; k < FParamsInfo.size(); ++k) {
        out += pieces[k];
        if (TParamDesc* param = FParamsInfo[k].ParamRef) AppendParamValue(out, param, i + offset);
      }
      out += pieces.back();
      // Reserved after the first row from its size: a 30-byte row and 100 rows add 31·100·9/8 + 16
      // = 3503 bytes.
      if (i == 0) out.reserve(out.size() + (out.size() - rowStart + 1) * std::size_t(iters) * 9 / 8 + 16);
    }
    FMyConnection->AppendSQL(out, sql.substr(close + 1));
    return out;
  }
  // One statement per row.
  for (std::int32_t i = 0; i < iters; ++i) {
    if (FParamsInfo.empty())
      FMyConnection->AppendSQL(out, trimmed);
    else
      PlaceAtPositions(out, FParamsInfo, i + offset);
    if (!endsWithSemicolon) out += ';';
  }
  return out;
}

String TMySQLCommand::GetBatchSQL(std::int32_t iters, std::int32_t offset) {
  // The encoded batch text decoded back, so it can be shown as a string.
  return FMyConnection->DecodeSQL(BuildBatchText(iters, offset));
}

void TMySQLCommand::RunBatch(std::int32_t iters, std::int32_t offset) {
  auto* batch = static_cast<TMySQLCommand*>(FBatchCommand.get());
  // SetSQL clears FBatchText, so it must come before the new batch text is set.
  batch->SetSQL(String());
  batch->FBatchText = BuildBatchText(iters, offset);
  batch->FBatchIters = iters;
  batch->FBatchOffset = offset;
  batch->FCommandTimeout = FCommandTimeout;
  batch->FOnExecute = FOnExecute;
  batch->Execute();
}

void TMySQLCommand::InternalExecuteBatch(std::int32_t iters, std::int32_t offset) {
  FParamsProcessed = 0;
  // INSERT, or any statement on a 4.1 server, runs as one batch; otherwise each row runs alone and
  // the counts are summed, negatives as 0.
  if (ParseSQLType() == qtInsert || FMyConnection->IsServer41()) {
    RunBatch(iters, offset);
    FRowsAffected = static_cast<TMySQLCommand*>(FBatchCommand.get())->FRowsAffected;
  } else {
    FRowsAffected = 0;
    for (std::int32_t r = 0; r < iters; ++r) {
      RunBatch(1, offset + r);
      FRowsAffected += std::max(static_cast<TMySQLCommand*>(FBatchCommand.get())->FRowsAffected, 0);
    }
  }
  // FParamsProcessed stays 0 until every row has run; a failing batch leaves it at 0.
  FParamsProcessed = iters;
}

// ---------------------------------------------------------------- break, limit

// KILL QUERY stops the statement and leaves the session (and its
// transaction) alive; a plain KILL would drop the connection.
void TMySQLCommand::BreakExec() {
  // FWaitForBreak is set even when nothing is running. The lock is held through the whole kill, so
  // the start and end of a run wait for it.
  std::lock_guard<std::mutex> lock(FBreakExecCS);
  FWaitForBreak = true;
  if (!FExecuting || FMyConnection == nullptr) return;
  try {
    // A separate connection copied from this one sends the kill for this session's thread id; it
    // is closed when it leaves scope, and its query's result is not checked.
    const std::uint32_t thread = FMyConnection->GetThreadId();
    TMySQLConnection killer;
    killer.Assign(*FMyConnection);
    killer.FOnError = nullptr;  // its failures are ignored, never reported
    killer.FAdditional = true;
    killer.Connect(String());
    char buf[kNumeralBufferSize];
    const std::string text = StringToAnsi(SKillQuery) + std::string(buf, FormatUInt64(thread, buf));
    killer.MySQLAPI().mysql_real_query(killer.MySQL(), text.data(), std::uint32_t(text.size()));
  } catch (...) {
    // A failed break leaves the statement to finish by itself.
  }
}

void TMySQLCommand::SetLimit0() {
  TMyParser parser(FSQL);
  parser.SetOmitBlank(false);
  parser.SetOmitComment(true);
  // Only a text whose first SELECT, SET or ";" is a SELECT is changed.
  if (parser.ToLexem({lxSELECT, lxSET, lxSemicolon}) != lxSELECT) return;
  const int code = parser.ToLexem({lxLIMIT, lxPROCEDURE, lxFOR, lxLOCK, lxSemicolon});
  if (code == lcEnd) {
    FSQL += kLimit0;
    return;
  }
  const std::size_t at = std::size_t(parser.PrevPos());
  // A PROCEDURE, FOR, LOCK or ";" gets " LIMIT 0 " in front of it.
  if (code != lxLIMIT) {
    FSQL.insert(at, kLimit0Before);
    return;
  }
  // Only "LIMIT" followed by a blank and a number is changed: "LIMIT 10" becomes "LIMIT 0"; other
  // forms, such as a placeholder, are left as they are.
  if (parser.GetNextToken() != lcBlank || parser.GetNextToken() != lcNumber) return;
  const std::size_t number = std::size_t(parser.PrevPos());
  FSQL.replace(number, std::size_t(parser.CurrPos()) - number, u"0");
}

}  // namespace vl
