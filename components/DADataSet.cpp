// Unit DBAccess, the data set: opening its query as a core record set of the
// connection's provider, the cursor over the record set's list, Locate and
// Lookup, the local filter and index, master/detail, and the script path.
// Editing and applying are in DADataSetEdit.cpp.
#include <algorithm>
#include <cassert>

#include "components/DBAccess.h"

namespace vl {

namespace {

// Only vtString counts as text; if either side is text, KeyMatches compares the two values as
// strings.
bool IsTextVariant(const Variant& v) { return v.Type() == VarType::vtString; }

// Booleans are grouped with the integer types, so two such values compare exactly through AsInt64
// rather than through doubles, which would merge 64-bit values above 2^53.
bool IsIntegral(const Variant& v) {
  return v.Type() == VarType::vtInteger || v.Type() == VarType::vtInt64 || v.Type() == VarType::vtUInt64 ||
         v.Type() == VarType::vtBoolean;
}

// A record's value against a key value as Locate compares them.
bool KeyMatches(const Variant& value, const Variant& key, TLocateOptions options) {
  // Two clear values match, and a clear value never matches a set one, so a null key finds only
  // null fields.
  if (key.IsClear() || value.IsClear()) return key.IsClear() && value.IsClear();
  // If either side is text, both are compared as strings; e.g. value 'Smithson' against key
  // 'smith' with loCaseInsensitive and loPartialKey gives 'SMITHSON' and 'SMITH', and the first 5
  // characters match.
  if (IsTextVariant(value) || IsTextVariant(key)) {
    String a = value.AsString(), b = key.AsString();
    if (options & loCaseInsensitive) {
      a = AnsiUpperCase(a);
      b = AnsiUpperCase(b);
    }
    // compare takes at most b.size() characters of a, so a value shorter than the key never
    // matches a partial key.
    if (options & loPartialKey) return a.compare(0, b.size(), b) == 0;
    return a == b;
  }
  // A date on either side makes both compare by their AsDateTime Value.
  if (value.Type() == VarType::vtDate || key.Type() == VarType::vtDate)
    return value.AsDateTime().Value == key.AsDateTime().Value;
  if (value.Type() == VarType::vtBytes || key.Type() == VarType::vtBytes) return value.AsBytes() == key.AsBytes();
  // Mixed numeric types that are not both integral fall back to doubles, e.g. integer 3 against
  // floating 3.0 matches.
  if (IsIntegral(value) && IsIntegral(key)) return value.AsInt64() == key.AsInt64();
  return value.AsDouble() == key.AsDouble();
}

// The next ";"-separated name from `pos` on, trimmed; false at the end.
bool NextName(const String& list, std::size_t& pos, String& name) {
  // Empty items are skipped: for 'A;;B' the calls yield 'A', then 'B', then false. When no ';' is
  // left, find returns npos and min clamps it to the end of the list.
  while (pos < list.size()) {
    const std::size_t end = std::min(list.find(u';', pos), list.size());
    name = Trim(StringView(list).substr(pos, end - pos));
    // pos steps past the separator, possibly one past the end, which ends the loop on the next
    // call.
    pos = end + 1;
    if (!name.empty()) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- life

TCustomDADataSet::TCustomDADataSet(TCustomDAConnection* connection)
    : FConnection(connection), FCommand(std::make_unique<TCustomDASQL>()) {
  // The command keeps a back pointer to this data set; the registration with true is paired with
  // the false call in the destructor.
  FCommand->FDataSet = this;
  FCommand->ConnectMacros();
  if (FConnection) FConnection->RegisterDataSet(this, true);
}

TCustomDADataSet::~TCustomDADataSet() {
  // Both links are cut first: details forget this master, and the master drops this from its
  // detail list, so neither side keeps a dangling pointer.
  for (TCustomDADataSet* detail : FDetails) detail->FMaster = nullptr;
  if (FMaster) std::erase(FMaster->FDetails, this);
  // A destructor must not let an exception escape, so a std::exception from Close is swallowed
  // here.
  try {
    Close();
  } catch (const std::exception&) {
    // a data set being destroyed closes as far as it can
  }
  // FPrepared may still hold a record set that DropRecordSet kept because it stayed prepared; it
  // is destroyed before the data set leaves the connection's registry.
  FPrepared.reset();
  if (FConnection) FConnection->RegisterDataSet(this, false);
}

// Keeps the old and new masters' FDetails consistent, and nullptr only detaches. Setting the same
// master twice erases this and then pushes it back, leaving a single entry.
void TCustomDADataSet::SetMaster(TCustomDADataSet* master) {
  if (FMaster) std::erase(FMaster->FDetails, this);
  FMaster = master;
  if (FMaster) FMaster->FDetails.push_back(this);
}

// Props are kept in insertion order with one entry per id (a repeated id overwrites), so
// NewRecordSet can replay them on every record set it creates; an open record set gets the value
// at once.
void TCustomDADataSet::SetRecordSetProp(TPropId prop, const Variant& value) {
  auto it = std::find_if(FRecordSetProps.begin(), FRecordSetProps.end(), [&](const auto& p) { return p.first == prop; });
  if (it != FRecordSetProps.end()) it->second = value;
  else FRecordSetProps.emplace_back(prop, value);
  if (FRecordSet) FRecordSet->SetProp(prop, value);
}

// TakeRecordSet builds the field list and FCalcValues from FCalcDefs only when it takes a record
// set, so new definitions are refused while the data set is active.
void TCustomDADataSet::AddCalculatedField(const String& name, TDataType dataType, std::int32_t size) {
  if (Active()) throw EDatabaseError(String(SDataSetEditing));
  FCalcDefs.push_back(TCalcFieldDef{name, dataType, size});
}

// The session goes: closed, lost, or back to the pool where another client
// takes it. What the record set holds on it is released now and the record
// set lets go of it; the rows fetched so far stay with the data set, and a
// set not fetched to its end ends where it is.
void TCustomDADataSet::ConnectionChanged() {
  FPrepared.reset();
  if (!FRecordSet) return;
  try {
    // Unprepare and CloseCommand share one try: a failure skips the rest of the cleanup but still
    // reaches SetConnection(nullptr).
    if (FRecordSet->Prepared()) FRecordSet->UnPrepare();
    FRecordSet->CloseCommand();
  } catch (const std::exception&) {
    // the server's statement went with a lost connection
  }
  FRecordSet->SetConnection(nullptr);
}

// Returns true when this data set is prepared or its open record set is prepared; the two unnamed
// parameters are not consulted.
bool TCustomDADataSet::VetoesReconnect(void*, TConnLostCause) const {
  // A server-side prepared statement is lost with the connection.
  return Prepared() || (FRecordSet && FRecordSet->Prepared());
}

// ---------------------------------------------------------------- opening

std::unique_ptr<TCRRecordSet> TCustomDADataSet::NewRecordSet() {
  // Called by Prepare, and by RunOnce when nothing is prepared. It builds a record set of the
  // provider's own class on the connection and copies this data set's settings onto it.
  TCRConnection* connection = FConnection->GetIConnection();
  std::unique_ptr<TCRRecordSet> rs(connection->GetRecordSetClass()());
  rs->SetConnection(connection);
  rs->GetCommand()->FComponent = this;
  rs->GetCommand()->SetProp(prScanParams, FParamCheck);
  rs->GetCommand()->FQuoteNames = FQuoteNames;
  // Fetch-all is off for a unidirectional set. Otherwise it is on when asked for, in disconnected
  // mode, or for a local master/detail; e.g. FUniDirectional false, FFetchAll false and
  // DisconnectedMode true give true.
  const bool fetchAll = !FUniDirectional && (FFetchAll || FConnection->Options().DisconnectedMode ||
                                              (FMaster != nullptr && FLocalMasterDetail));
  rs->SetProp(prFetchAll, fetchAll);
  rs->SetProp(prRudDirectional, FUniDirectional);
  if (FFetchRows > 0) rs->SetProp(prFetchRows, FFetchRows);
  if (!FKeyFields.empty()) rs->SetProp(prKeyFields, FKeyFields);
  if (!FUpdatingTable.empty()) rs->SetProp(prUpdatingTable, FUpdatingTable);
  // The remembered props are applied after the built-in ones, so a remembered value for the same
  // prop is the last one set.
  for (const auto& [prop, value] : FRecordSetProps) rs->SetProp(prop, value);
  // The command builds a stored procedure's call. Otherwise the final SQL is set and the data
  // set's params are reconciled with the ones the command took from it.
  if (!FCommand->FStoredProcName.empty()) {
    rs->GetCommand()->CreateProcCall(FCommand->FStoredProcName, true);
  } else {
    rs->SetSQL(GetFinalSQL());
    FCommand->FParams.Reconcile(rs->GetCommand()->Params());
  }
  // The master's values go into the params before the copy, so the record set gets the master's
  // current row.
  AssignMasterParams();
  FCommand->FParams.AssignTo(rs->GetCommand()->Params());
  connection->InitRecordSetProp(rs.get());
  return rs;
}

// The connect is balanced. On failure the implicit connection is released and the exception
// rethrown; on success it stays held until UnPrepare calls InternalDisconnect.
void TCustomDADataSet::Prepare() {
  if (!FConnection) throw EDatabaseError(String(SConnectionNotDefined));
  FConnection->InternalConnect();
  try {
    std::unique_ptr<TCRRecordSet> rs = NewRecordSet();
    rs->Prepare();
    FPrepared = std::move(rs);
  } catch (...) {
    FConnection->InternalDisconnect();
    throw;
  }
}

// With nothing prepared there is no disconnect either, which keeps Prepare's connect balanced. The
// pointer is moved out first, so FPrepared is empty even if UnPrepare throws something other than
// std::exception.
void TCustomDADataSet::UnPrepare() {
  if (!FPrepared) return;
  std::unique_ptr<TCRRecordSet> rs = std::move(FPrepared);
  try {
    rs->UnPrepare();
  } catch (const std::exception&) {
    // the server's statement went with a lost connection
  }
  FConnection->InternalDisconnect();
}

// Returns true only when it opened and took a result with at least one visible field. A statement
// without rows, or with only hidden fields, returns false and takes no record set.
bool TCustomDADataSet::RunOnce() {
  std::unique_ptr<TCRRecordSet> rs;
  // A prepared record set is used once: it leaves FPrepared, and only DropRecordSet puts it back
  // if it is still prepared.
  if (FPrepared) {
    rs = std::move(FPrepared);
    AssignMasterParams();
    FCommand->FParams.AssignTo(rs->GetCommand()->Params());
  } else {
    rs = NewRecordSet();
  }
  {
    // FRunning is published under FRunningLock so BreakScriptStatement on another thread can
    // interrupt the command. TRunningReset clears it on every exit, including throws.
    std::lock_guard<std::mutex> lock(FRunningLock);
    FRunning = rs->GetCommand();
  }
  struct TRunningReset {
    TCustomDADataSet& DataSet;
    ~TRunningReset() {
      std::lock_guard<std::mutex> lock(DataSet.FRunningLock);
      DataSet.FRunning = nullptr;
    }
  } runningReset{*this};
  // The provider refuses to open a statement that ran without a result:
  // that statement has run, and its rows affected are what it returned.
  bool executed = false;
  std::int64_t affectedRows = 0;
  TCRCommand* command = rs->GetCommand();
  // The hook captures locals by reference and is cleared on the two paths below, so it does not
  // outlive executed and affectedRows.
  command->FAfterExecute = [&executed, &affectedRows, command](bool succeeded) {
    executed = succeeded;
    Variant affected;
    if (succeeded && command->GetProp(prRowsProcessed, affected) && !affected.IsClear())
      affectedRows = affected.AsInt64();
  };
  try {
    rs->Open();
  } catch (const ENoRowsReturned&) {
    command->FAfterExecute = nullptr;
    if (!executed) throw;
    FCommand->FParams.ReadOutput(command->Params());
    FRowsAffected = affectedRows;
    FFieldDefsStale = false;
    return false;
  }
  command->FAfterExecute = nullptr;
  FCommand->FParams.ReadOutput(command->Params());
  // An opened result set reports zero rows affected.
  FRowsAffected = 0;
  FFieldDefsStale = false;
  bool hasFields = false;
  // Hidden object fields do not count: e.g. a result whose only field is hidden returns false, and
  // rs is destroyed on return.
  for (TFieldDesc* field : rs->Fields()) hasFields = hasFields || !field->FHiddenObject;
  if (!hasFields) return false;
  TakeRecordSet(std::move(rs));
  return true;
}

// Takes ownership and allocates three record buffers: FScratch receives rows on cursor moves, and
// FCacheNew and FCacheOld are handed to the record set. DropRecordSet frees all three.
void TCustomDADataSet::TakeRecordSet(std::unique_ptr<TCRRecordSet> rs) {
  FRecordSet = std::move(rs);
  FScratch = FRecordSet->AllocRecBuf();
  FCacheNew = FRecordSet->AllocRecBuf();
  FCacheOld = FRecordSet->AllocRecBuf();
  FRecordSet->SetCacheRecBuf(FCacheNew, FCacheOld);
  FFields.clear();
  // Fields are the visible top-level descriptors in record-set order, followed by the calculated
  // ones, each given its position as index.
  for (TFieldDesc* field : FRecordSet->Fields())
    if (!field->FHiddenObject && !field->HasParent())
      FFields.push_back(std::make_unique<TDAField>(*this, field, std::int32_t(FFields.size())));
  for (const TCalcFieldDef& def : FCalcDefs)
    FFields.push_back(std::make_unique<TDAField>(*this, def.Name, def.DataType, def.Size, std::int32_t(FFields.size())));
  FCalcValues.assign(FCalcDefs.size(), Variant());
  TCRRecordSet& r = *FRecordSet;
  // The updating table index is initialised only while it is still negative.
  if (r.UpdatingTableIdx() < 0) r.InitUpdatingTableIdx();
  r.SetCachedUpdates(FCachedUpdates);
  // Without cached updates the record set calls these before it stores
  // an edit; a failure leaves the record set as it was.
  r.SetOnAppend([this](std::uint8_t* rec) { WriteRecord(ukInsert, nullptr, rec); });
  r.SetOnUpdate([this](std::uint8_t* rec) {
    WriteRecord(ukUpdate, FRecordSet->BlockManager().GetRecordPtr(FRecordSet->GetCurrentItem()), rec);
  });
  // A delete passes the same buffer as both the old and the new record.
  r.SetOnDelete([this](std::uint8_t* rec) { WriteRecord(ukDelete, rec, rec); });
  r.SetOnApplyRecord([this](TUpdateRecKind kind, TUpdateRecAction& action, bool) { ApplyCachedRecord(kind, action); });
  FState = dsBrowse;
}

// Frees the edit buffer first, telling FreeComplexFields whether it was an insert. It then frees
// the fields and buffers and resets the cursor to an empty, inactive state before the record set
// itself is closed.
void TCustomDADataSet::DropRecordSet() {
  if (FEditBuf) {
    FRecordSet->FreeComplexFields(FEditBuf, FState == dsInsert);
    TData::FreeRecBuf(FEditBuf);
    FEditBuf = nullptr;
  }
  FGenerator.reset();
  FFields.clear();
  FCalcValues.clear();
  // Each buffer pointer is nulled whether or not it was set, so a second call frees nothing.
  for (std::uint8_t** buf : {&FScratch, &FCacheNew, &FCacheOld}) {
    if (*buf) TData::FreeRecBuf(*buf);
    *buf = nullptr;
  }
  FCurrent = nullptr;
  FBof = FEof = true;
  FState = dsInactive;
  std::unique_ptr<TCRRecordSet> rs = std::move(FRecordSet);
  if (!rs) return;
  // The cache buffers were just freed, so the record set is told to forget them before Close.
  rs->SetCacheRecBuf(nullptr, nullptr);
  try {
    rs->Close();
  } catch (const std::exception&) {
    // a record set on a lost connection closes as far as it can
  }
  // A record set still prepared after Close goes to FPrepared, where the next RunOnce reuses it.
  if (rs->Prepared()) FPrepared = std::move(rs);
}

// Refuses when the connection is closed, unless AllowImplicitConnect is set and no disconnect is
// in progress. It holds an implicit connection around body and releases it on success and on
// failure; fail-over is always allowed for clExecute, otherwise only if the connection allows it.
void TCustomDADataSet::RunImplicit(TConnLostCause cause, TConnLostCause retryOn, const std::function<void()>& body) {
  if (!FConnection) throw EDatabaseError(String(SConnectionNotDefined));
  if (!FConnection->Connected() && (!FConnection->Options().AllowImplicitConnect || FConnection->InProcessDisconnecting()))
    throw EDatabaseError(String(SConnectionIsClosed));
  FConnection->InternalConnect();
  try {
    const bool allowFailOver = cause == clExecute || FConnection->IsFailOverAllowed();
    FConnection->RunOperation(cause, allowFailOver, retryOn, body);
  } catch (...) {
    FConnection->InternalDisconnect();
    throw;
  }
  FConnection->InternalDisconnect();
}

// BeforeOpen runs before any connect. The local view and AfterOpen follow only if RunOnce left the
// set active, so a statement without rows opens nothing and fires no AfterOpen.
void TCustomDADataSet::Open() {
  if (Active()) return;
  if (BeforeOpen) BeforeOpen(*this);
  // Each run of body drops whatever an earlier run left before calling RunOnce.
  RunImplicit(clOpen, clUnknown, [&] {
    DropRecordSet();
    RunOnce();
  });
  if (!Active()) return;
  ApplyLocalView();
  if (AfterOpen) AfterOpen(*this);
}

// Unlike Open it always closes first and passes clExecute as retryOn; it fires no BeforeOpen or
// AfterOpen events.
void TCustomDADataSet::Execute() {
  Close();
  RunImplicit(clExecute, clExecute, [&] {
    DropRecordSet();
    RunOnce();
  });
  if (Active()) ApplyLocalView();
}

// A pessimistic lock ends before the record set goes. Active details are closed after the master's
// own record set is dropped.
void TCustomDADataSet::Close() {
  if (!Active()) return;
  if (BeforeClose) BeforeClose(*this);
  if (FLockTransaction) EndPessimisticLock(false);
  DropRecordSet();
  for (TCustomDADataSet* detail : FDetails)
    if (detail->Active()) detail->Close();
  if (AfterClose) AfterClose(*this);
}

// Re-runs the query under clRefresh, then returns to the old record number by counting forward
// from the first record: on record 5, ApplyLocalView calls First and then MoveBy(4) runs. Unlike
// RunImplicit it does not check AllowImplicitConnect.
void TCustomDADataSet::Refresh() {
  if (!FConnection) throw EDatabaseError(String(SConnectionNotDefined));
  const std::int32_t recNo = Active() ? RecNo() : 0;
  FConnection->InternalConnect();
  try {
    FConnection->RunOperation(clRefresh, FConnection->IsFailOverAllowed(), clUnknown, [&] {
      DropRecordSet();
      RunOnce();
    });
  } catch (...) {
    FConnection->InternalDisconnect();
    throw;
  }
  FConnection->InternalDisconnect();
  if (!Active()) return;
  ApplyLocalView();
  if (recNo > 1 && !FUniDirectional) MoveBy(recNo - 1);
}

// ---------------------------------------------------------------- running a script's statements

TCRConnection* TCustomDADataSet::ScriptIConnection() const {
  // The connection's SQL dialect object, or null without a connection.
  return FConnection ? &FConnection->SQLDialect() : nullptr;
}

// Pairs with EndScriptRun; the caller passes the same flag to both, so each connect has its
// disconnect.
void TCustomDADataSet::BeginScriptRun(bool connect) {
  if (connect) FConnection->InternalConnect();
}

void TCustomDADataSet::EndScriptRun(bool connected) {
  if (connected) FConnection->InternalDisconnect();
}

// Each statement replaces the SQL and params, then runs through Execute, which first closes any
// result of the previous statement.
void TCustomDADataSet::ExecuteScriptStatement(const String& sql, const TParamValues& values, bool scanParams) {
  FParamCheck = scanParams;
  SetSQL(sql);
  FCommand->FParams.Clear();
  for (const auto& [name, value] : values) SetParam(name, value);
  Execute();
}

// Called from another thread. The lock pairs with RunOnce's, so FRunning is either the running
// command or null.
void TCustomDADataSet::BreakScriptStatement() {
  std::lock_guard<std::mutex> lock(FRunningLock);
  if (FRunning) FRunning->BreakExec();
}

// ---------------------------------------------------------------- fields

TDAField* TCustomDADataSet::FindField(StringView name) const {
  // The first case-insensitive match wins, so of two names differing only in case the earlier
  // field is found.
  for (const auto& f : FFields)
    if (SameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TDAField& TCustomDADataSet::FieldByName(StringView name) const {
  TDAField* f = FindField(name);
  if (!f) throw EDatabaseError(SFieldNotFoundInDataSet, {String(name)});
  return *f;
}

std::vector<String> TCustomDADataSet::FieldNames() const {
  std::vector<String> names;
  for (const auto& f : FFields) names.push_back(f->FieldName());
  return names;
}

// The record being filtered comes first, so field reads inside OnFilterRecord see the candidate
// row; then the edit buffer, then the current record, and null when there is none.
std::uint8_t* TCustomDADataSet::ActiveRecord() const {
  if (FFilterRecord) return FFilterRecord;
  if (FEditBuf) return FEditBuf;
  return FCurrent ? TBlockManager::GetRecordPtr(FCurrent) : nullptr;
}

// Calculated values are cleared before OnCalcFields, so a handler that sets none leaves them
// clear, and without a record nothing is computed.
void TCustomDADataSet::CalculateFields() {
  if (FCalcValues.empty()) return;
  std::fill(FCalcValues.begin(), FCalcValues.end(), Variant());
  if (OnCalcFields && ActiveRecord()) OnCalcFields(*this);
}

// ---------------------------------------------------------------- cursor

void TCustomDADataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError(String(SDataSetClosed));
}

void TCustomDADataSet::CheckBrowse() const {
  CheckActive();
  if (FState != dsBrowse) throw EDatabaseError(String(SDataSetEditing));
}

void TCustomDADataSet::CheckBidirectional() const {
  if (FUniDirectional) throw EDatabaseError(String(SUnidirectional));
}

// Calculated fields come first, then each detail follows the new master row, then AfterScroll
// fires.
void TCustomDADataSet::Scrolled() {
  CalculateFields();
  for (TCustomDADataSet* detail : FDetails) detail->MasterScrolled();
  if (AfterScroll) AfterScroll(*this);
}

// After the record set's cursor moved on its own (an edit, a delete, a
// new filter): the data set's cursor is where the record set's is.
void TCustomDADataSet::SyncCurrent() {
  // Tries the record set's current item, then the next record, then (if bidirectional) the prior
  // one; a record the filter omits is not kept, and an empty view sets both Bof and Eof.
  FCurrent = FRecordSet->GetCurrentItem();
  if (FCurrent && FRecordSet->OmitRecord(FCurrent)) FCurrent = nullptr;
  if (!FCurrent) {
    FRecordSet->GetNextRecord(FScratch);
    FCurrent = FRecordSet->GetCurrentItem();
  }
  if (!FCurrent && !FUniDirectional) {
    FRecordSet->GetPriorRecord(FScratch);
    FCurrent = FRecordSet->GetCurrentItem();
  }
  FBof = FEof = FCurrent == nullptr;
  Scrolled();
}

void TCustomDADataSet::First() {
  CheckBrowse();
  // A unidirectional set is at its first record only until it moves on.
  if (FUniDirectional && FCurrent && FRecordSet->GetRecordNo() > 1) CheckBidirectional();
  // A unidirectional set already on record 1 stays there, since the check above throws for any
  // later record.
  if (!(FUniDirectional && FCurrent)) {
    FRecordSet->SetToBegin();
    FRecordSet->GetNextRecord(FScratch);
    FCurrent = FRecordSet->GetCurrentItem();
  }
  FBof = true;
  FEof = FCurrent == nullptr;
  Scrolled();
}

void TCustomDADataSet::Last() {
  CheckBrowse();
  CheckBidirectional();
  FRecordSet->SetToEnd();
  FRecordSet->GetPriorRecord(FScratch);
  FCurrent = FRecordSet->GetCurrentItem();
  FEof = true;
  // Bof is set only when there is no record at all.
  FBof = FCurrent == nullptr;
  Scrolled();
}

void TCustomDADataSet::Next() {
  CheckBrowse();
  if (FEof) return;
  FBof = false;
  FRecordSet->GetNextRecord(FScratch);
  PItemHeader item = FRecordSet->GetCurrentItem();
  if (item) {
    FCurrent = item;
    FBof = false;
    Scrolled();
    return;
  }
  FEof = true;
  // The cursor stays on the last record (a unidirectional set has let it go).
  if (FUniDirectional) {
    FCurrent = nullptr;
    CalculateFields();
    return;
  }
  // The record set has moved past the last record; stepping back puts it and FCurrent on the last
  // record again, with no Scrolled because the record did not change.
  FRecordSet->GetPriorRecord(FScratch);
  FCurrent = FRecordSet->GetCurrentItem();
}

void TCustomDADataSet::Prior() {
  CheckBrowse();
  CheckBidirectional();
  if (FBof) return;
  FEof = false;
  FRecordSet->GetPriorRecord(FScratch);
  PItemHeader item = FRecordSet->GetCurrentItem();
  if (item) {
    FCurrent = item;
    FEof = false;
    Scrolled();
    return;
  }
  // The mirror of Next: at the start, the cursor steps forward onto the first record again.
  FBof = true;
  FRecordSet->GetNextRecord(FScratch);
  FCurrent = FRecordSet->GetCurrentItem();
}

// Counts only the steps that landed on a record: with 3 records on record 2, MoveBy(5) moves to 3
// (1), then hits Eof and returns 1.
std::int32_t TCustomDADataSet::MoveBy(std::int32_t distance) {
  std::int32_t moved = 0;
  for (; distance > 0 && !FEof; --distance) {
    Next();
    if (!FEof) ++moved;
  }
  for (; distance < 0 && !FBof; ++distance) {
    Prior();
    if (!FBof) --moved;
  }
  return moved;
}

// 0 while closed, while inserting, or without a current record.
std::int32_t TCustomDADataSet::RecNo() const {
  if (!Active()) return 0;
  if (FState == dsInsert) return 0;
  return FCurrent ? FRecordSet->GetRecordNo() : 0;
}

// Moving back restarts from First, so it needs a bidirectional set; e.g. from 7 to 3 it calls
// First, then MoveBy(3 - 1 = 2). A value past the end stops at the last record.
void TCustomDADataSet::SetRecNo(std::int32_t value) {
  CheckBrowse();
  if (value == RecNo()) return;
  if (value < RecNo()) {
    CheckBidirectional();
    First();
  }
  MoveBy(value - RecNo());
}

std::int32_t TCustomDADataSet::RecordCount() const { return Active() ? FRecordSet->RecordCount() : 0; }

TDABookmark TCustomDADataSet::Bookmark() const {
  TDABookmark bookmark;
  if (!Active() || !FCurrent) return bookmark;
  FRecordSet->GetBookmark(&bookmark.Position);
  bookmark.Valid = true;
  return bookmark;
}

// Bookmarks are never valid on a unidirectional set.
bool TCustomDADataSet::BookmarkValid(const TDABookmark& bookmark) const {
  return Active() && bookmark.Valid && !FUniDirectional && FRecordSet->BookmarkValid(&bookmark.Position);
}

void TCustomDADataSet::GotoBookmark(const TDABookmark& bookmark) {
  CheckBrowse();
  CheckBidirectional();
  if (!BookmarkValid(bookmark)) throw EDatabaseError(String(SBookmarkInvalid));
  FRecordSet->SetToBookmark(&bookmark.Position);
  FCurrent = FRecordSet->GetCurrentItem();
  FBof = FEof = false;
  Scrolled();
}

// Splits a ';' list and maps each name to its record-set descriptor; an unknown name, or a field
// without a descriptor, throws the not-found error.
std::vector<TFieldDesc*> TCustomDADataSet::KeyDescs(const String& keyFields) const {
  std::vector<TFieldDesc*> descs;
  std::size_t pos = 0;
  String name;
  while (NextName(keyFields, pos, name)) {
    TDAField& field = FieldByName(name);
    if (!field.Desc()) throw EDatabaseError(SFieldNotFoundInDataSet, {name});
    descs.push_back(field.Desc());
  }
  return descs;
}

// A null field is compared as a clear Variant, and a missing key value counts as clear: with
// fields A;B and one value, B must be null to match.
bool TCustomDADataSet::RecordMatches(std::uint8_t* record, const std::vector<TFieldDesc*>& fields,
                                     const std::vector<Variant>& values, TLocateOptions options) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Variant v;
    if (!FRecordSet->GetNull(fields[i], record)) FRecordSet->GetFieldAsVariant(fields[i], record, v);
    if (!KeyMatches(v, i < values.size() ? values[i] : Variant(), options)) return false;
  }
  return true;
}

// Scans from the first record. On a match the cursor moves there and Scrolled fires. Otherwise the
// record set returns to the saved bookmark while FCurrent is untouched, so the data set stays
// where it was.
bool TCustomDADataSet::Locate(const String& keyFields, const std::vector<Variant>& keyValues,
                              TLocateOptions options) {
  CheckBrowse();
  CheckBidirectional();
  const std::vector<TFieldDesc*> fields = KeyDescs(keyFields);
  const TDABookmark saved = Bookmark();
  FRecordSet->SetToBegin();
  // item is declared in the loop condition, and the loop ends when the record set has no current
  // item.
  for (FRecordSet->GetNextRecord(FScratch); PItemHeader item = FRecordSet->GetCurrentItem();
       FRecordSet->GetNextRecord(FScratch)) {
    if (!RecordMatches(TBlockManager::GetRecordPtr(item), fields, keyValues, options)) continue;
    FCurrent = item;
    FBof = FEof = false;
    Scrolled();
    return true;
  }
  if (saved.Valid) FRecordSet->SetToBookmark(&saved.Position);
  else FRecordSet->SetToBegin();
  return false;
}

// Like Locate with exact matching (options 0), but the record set's position is always restored
// and no Scrolled fires. It returns a clear Variant when nothing matches or the result field is
// null, and uses only the first name in resultField.
Variant TCustomDADataSet::Lookup(const String& keyFields, const std::vector<Variant>& keyValues,
                                 const String& resultField) {
  CheckBrowse();
  CheckBidirectional();
  const std::vector<TFieldDesc*> fields = KeyDescs(keyFields);
  TFieldDesc* result = KeyDescs(resultField).front();
  const TDABookmark saved = Bookmark();
  Variant found;
  FRecordSet->SetToBegin();
  for (FRecordSet->GetNextRecord(FScratch); PItemHeader item = FRecordSet->GetCurrentItem();
       FRecordSet->GetNextRecord(FScratch)) {
    std::uint8_t* rec = TBlockManager::GetRecordPtr(item);
    if (!RecordMatches(rec, fields, keyValues, 0)) continue;
    if (!FRecordSet->GetNull(result, rec)) FRecordSet->GetFieldAsVariant(result, rec, found);
    break;
  }
  if (saved.Valid) FRecordSet->SetToBookmark(&saved.Position);
  else FRecordSet->SetToBegin();
  return found;
}

// ---------------------------------------------------------------- local filter, index, master/detail

void TCustomDADataSet::SetFilter(const String& value) {
  // Changing the text re-applies the view only while filtering is on; toggling Filtered re-applies
  // whenever the set is active.
  FFilter = value;
  if (Active() && FFiltered) ApplyLocalView();
}

void TCustomDADataSet::SetFiltered(bool value) {
  FFiltered = value;
  if (Active()) ApplyLocalView();
}

void TCustomDADataSet::SetFilterCaseInsensitive(bool value) {
  FFilterCaseInsensitive = value;
  if (Active() && FFiltered) ApplyLocalView();
}

void TCustomDADataSet::SetIndexFieldNames(const String& value) {
  FIndexFieldNames = value;
  if (Active()) ApplyLocalView();
}

// The filter, the master's condition and the index into the record set,
// then the cursor to the first record of the new view.
void TCustomDADataSet::ApplyLocalView() {
  CheckBrowse();
  TCRRecordSet& rs = *FRecordSet;
  const bool filtered = FFiltered && (!Trim(FFilter).empty() || OnFilterRecord);
  const bool local = FMaster != nullptr && FLocalMasterDetail;
  // A unidirectional set accepts no filter, local master/detail or index; CheckBidirectional
  // throws in that case.
  if ((filtered || local || !FIndexFieldNames.empty()) && FUniDirectional) CheckBidirectional();
  rs.SetFilterCaseInsensitive(FFilterCaseInsensitive);
  if (FFiltered && OnFilterRecord) {
    // FFilterRecord is cleared whether the handler returns or throws.
    rs.SetFilterFunc([this](std::uint8_t* rec) {
      FFilterRecord = rec;
      bool accept = true;
      try {
        OnFilterRecord(*this, accept);
      } catch (...) {
        FFilterRecord = nullptr;
        throw;
      }
      FFilterRecord = nullptr;
      return accept;
    });
  } else {
    rs.SetFilterFunc(nullptr);
  }
  if (local) rs.SetFilterMDFunc([this](std::uint8_t* rec) { return MatchesMaster(rec); });
  else rs.SetFilterMDFunc(nullptr);
  const String text = FFiltered ? FFilter : String();
  // The filter text is set only when it changed.
  if (text != rs.FilterText()) rs.SetFilterText(text);
  // A sort covers every row of the result.
  if (!FIndexFieldNames.empty() && !FRecordSet->FetchAllMode()) rs.FetchAll();
  if (FIndexFieldNames != rs.IndexFieldNames()) rs.SetIndexFieldNames(FIndexFieldNames);
  // Once everything is set, FCurrent is cleared so that First on a unidirectional set rewinds
  // instead of staying put.
  rs.FilterUpdated();
  FCurrent = nullptr;
  First();
}

// The detail's fields against the master's current values.
bool TCustomDADataSet::MatchesMaster(std::uint8_t* record) {
  if (!FMaster || !FMaster->Active() || !FMaster->FCurrent) return false;
  std::size_t masterPos = 0, detailPos = 0;
  String masterName, detailName;
  // Names pair by position, and the shorter list ends the loop: master 'ID;CODE' with detail
  // 'MASTER_ID' compares only ID with MASTER_ID.
  while (NextName(FMasterFields, masterPos, masterName) && NextName(FDetailFields, detailPos, detailName)) {
    TFieldDesc* detail = FRecordSet->FieldByName(detailName);
    Variant v;
    if (!FRecordSet->GetNull(detail, record)) FRecordSet->GetFieldAsVariant(detail, record, v);
    const Variant m = FMaster->FieldByName(masterName).AsVariant();
    // Two nulls match only when FMasterFieldsNullable is set; any other null rejects the row.
    if (m.IsClear() && v.IsClear() && FMasterFieldsNullable) continue;
    if (m.IsClear() || v.IsClear() || !KeyMatches(v, m, 0)) return false;
  }
  return true;
}

// Server-side master/detail: the master's current values as the
// parameters named after its fields.
void TCustomDADataSet::AssignMasterParams() {
  // Only server-side master/detail uses params. A closed master gives clear values, and Ensure
  // creates each param if it is missing.
  if (!FMaster || FLocalMasterDetail) return;
  std::size_t pos = 0;
  String name;
  while (NextName(FMasterFields, pos, name)) {
    const Variant value = FMaster->Active() ? FMaster->FieldByName(name).AsVariant() : Variant();
    FCommand->FParams.Ensure(name).SetValue(value);
  }
}

// In local mode the rows already fetched are re-filtered and the cursor goes to the first match.
// In server mode the query is re-run through RunImplicit with the new master values; both are
// skipped while closed or editing.
void TCustomDADataSet::MasterScrolled() {
  if (FLocalMasterDetail) {
    if (Active() && FState == dsBrowse) ApplyLocalView();
    return;
  }
  if (!Active() || FState != dsBrowse) return;
  RunImplicit(clRefresh, clUnknown, [&] {
    DropRecordSet();
    RunOnce();
  });
  if (Active()) ApplyLocalView();
}

}  // namespace vl
