// Unit DBAccess, the data set's editing: the edit buffer, required and
// read-only checks, writing a record through the provider's generated
// statements or the application's update texts (at Post, or from the core's
// update cache at ApplyUpdates), reading auto-increment values and whole
// records back, locking rows, and the update-error callback.
#include <algorithm>
#include <cassert>

#include "components/DBAccess.h"
#include "platform/FlagGuard.h"
#include "platform/NumberText.h"

namespace vl {

namespace {

// Drives a data set's editing cycle: Edit, Insert and Append fill an edit buffer, Post stores it
// in the core record set and Cancel discards it, and the application's Before/After callbacks run
// around each step. Without cached updates a post or delete is stored inside RunWrite. With cached
// updates the core record set keeps the change, and ApplyUpdates later hands each pending record
// to ApplyCachedRecord. WriteRecord points FApplyOld and FApplyNew at the record pair, may lock
// and check the row, runs the application's update text or a generated statement, checks the row
// count and reads identity and refreshed values back. Pessimistic locking opens its own
// transaction, which Post commits and Cancel rolls back.
constexpr char16_t kOldPrefix[] = u"OLD_";
// One bit per kind, each at 1 shifted by the kind's value; ApplyPending passes this set so that
// updates, inserts and deletes are all applied.
constexpr TUpdateRecKinds kAllKinds = (1u << ukUpdate) | (1u << ukInsert) | (1u << ukDelete);

// A plain cast, so it relies on both enums numbering their statement kinds alike.
_TStatementType GeneratorKind(TStatementType kind) { return _TStatementType(kind); }

// Any kind other than insert or delete, ukUpdate included, maps to stUpdate.
TStatementType StatementOf(TUpdateRecKind kind) {
  switch (kind) {
    case ukInsert: return stInsert;
    case ukDelete: return stDelete;
    default: return stUpdate;
  }
}

// The type is set before the value, and a clear Variant becomes a null parameter rather than a
// value.
void SetParamValue(TParamDesc& param, TDataType type, const Variant& value) {
  param.SetDataType(type);
  if (value.IsClear()) param.SetNull(true);
  else param.SetValue(value);
}

}  // namespace

// ---------------------------------------------------------------- edit buffer

void TCustomDADataSet::CheckCanModify() const {
  // Activity is checked first, so a closed data set reports that and not read-only.
  CheckActive();
  if (FReadOnly) throw EDatabaseError(String(SDataSetReadOnly));
}

void TCustomDADataSet::SetCachedUpdates(bool value) {
  if (value == FCachedUpdates) return;
  // Switching is refused while a record is being edited or inserted; while closed the flag is only
  // stored, and the record set receives it only when active.
  if (Active() && FState != dsBrowse) throw EDatabaseError(String(SDataSetEditing));
  FCachedUpdates = value;
  if (Active()) FRecordSet->SetCachedUpdates(value);
}

void TCustomDADataSet::Edit() {
  CheckCanModify();
  // A second Edit during edit or insert does nothing, so the buffer and the values typed into it
  // are kept.
  if (FState == dsEdit || FState == dsInsert) return;
  // With no current record there is nothing to edit, so Edit becomes an insert.
  if (!FCurrent) {
    Insert();
    return;
  }
  if (BeforeEdit) BeforeEdit(*this);
  // Refresh and lock come before the buffer is filled, so the buffer copies the record as it
  // stands after them.
  if (RefreshOptions & roBeforeEdit) RefreshRecord();
  if (LockMode == lmPessimistic) Lock();
  std::uint8_t* buf = FRecordSet->AllocRecBuf();
  FRecordSet->GetRecord(buf);
  // The stored record gets its own copies of the complex values; the edit
  // buffer keeps the originals (blobs are shared and roll back on Cancel).
  FRecordSet->EditRecord(buf);
  FEditBuf = buf;
  FState = dsEdit;
  // Calculated fields are recomputed now that FState is dsEdit and the edit buffer is set.
  CalculateFields();
  if (AfterEdit) AfterEdit(*this);
}

void TCustomDADataSet::Insert() {
  CheckCanModify();
  // Unlike Edit, Insert while already editing or inserting raises instead of being ignored.
  if (FState != dsBrowse) throw EDatabaseError(String(SDataSetEditing));
  if (BeforeInsert) BeforeInsert(*this);
  std::uint8_t* buf = FRecordSet->AllocRecBuf();
  // The buffer starts from InitRecord with fresh complex-field objects, which Cancel frees again
  // through FreeComplexFields.
  FRecordSet->InitRecord(buf);
  FRecordSet->CreateComplexFields(buf, true);
  FEditBuf = buf;
  FState = dsInsert;
  CalculateFields();
  // OnNewRecord runs once the buffer is ready, so default values it assigns land in the edit
  // buffer.
  if (OnNewRecord) OnNewRecord(*this);
  if (AfterInsert) AfterInsert(*this);
}

void TCustomDADataSet::Append() {
  CheckCanModify();
  if (FState != dsBrowse) throw EDatabaseError(String(SDataSetEditing));
  // Moving to the last record needs a bidirectional cursor and at least one record; otherwise the
  // position is left as it is.
  if (!FUniDirectional && FCurrent) Last();
  Insert();
  // Set after Insert returns; Post reads it to call AppendRecord instead of InsertRecord.
  FAppending = true;
}

void TCustomDADataSet::AppendRecord(const std::vector<Variant>& values) {
  Append();
  try {
    std::size_t i = 0;
    // Values pair with fields by position: extra values are ignored, and missing or clear values
    // leave the field as OnNewRecord left it. Calculated fields are skipped but still use up a
    // position. Example: {1, clear, "x"} sets field 0 to 1, leaves field 1 and sets field 2 to
    // "x".
    for (const auto& field : FFields) {
      if (i >= values.size()) break;
      if (field->Desc() && !values[i].IsClear()) field->SetAsVariant(values[i]);
      ++i;
    }
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

void TCustomDADataSet::CheckRequiredFields() {
  if (!CheckRequired) return;
  // Only required data fields that are not read-only are checked, so calculated and read-only
  // fields never block a post.
  for (const auto& field : FFields)
    if (field->Required() && field->Desc() && !field->ReadOnly() && field->IsNull())
      throw EDatabaseError(SFieldRequired, {field->FieldName()});
}

void TCustomDADataSet::EndEdit() {
  TData::FreeRecBuf(FEditBuf);  // its values now belong to the stored record
  FEditBuf = nullptr;
  FAppending = false;
  FState = dsBrowse;
}

void TCustomDADataSet::Post() {
  CheckActive();
  if (FState != dsEdit && FState != dsInsert) throw EDatabaseError(String(SNotEditing));
  if (BeforePost) BeforePost(*this);
  CheckRequiredFields();
  // Read once here, because the lambda may run later inside RunWrite.
  const bool inserting = FState == dsInsert;
  auto store = [&] {
    // An insert is appended when Append started it or the data set is empty; otherwise it goes in
    // at the cursor through InsertRecord.
    if (!inserting) FRecordSet->PostRecord(FEditBuf);
    else if (FAppending || !FCurrent) FRecordSet->AppendRecord(FEditBuf);
    else FRecordSet->InsertRecord(FEditBuf);
  };
  // With cached updates the record only enters the core record set's cache. Otherwise storing runs
  // inside RunWrite, and if it throws, EndEdit is never reached and the record stays in the edit
  // buffer.
  if (FCachedUpdates) store();
  else RunWrite(store);
  EndEdit();
  // The transaction Lock opened for a pessimistic lock is committed once the record is stored.
  if (FLockTransaction) EndPessimisticLock(true);
  SyncCurrent();
  if (AfterPost) AfterPost(*this);
}

void TCustomDADataSet::Cancel() {
  // Outside edit or insert Cancel does nothing, so AppendRecord and CancelUpdates can call it
  // unconditionally.
  if (FState != dsEdit && FState != dsInsert) return;
  if (BeforeCancel) BeforeCancel(*this);
  // An edit rolls the stored record's complex values back through CancelRecord; an insert frees
  // the complex fields Insert created.
  if (FState == dsEdit) FRecordSet->CancelRecord(FEditBuf);
  else FRecordSet->FreeComplexFields(FEditBuf, true);
  TData::FreeRecBuf(FEditBuf);
  FEditBuf = nullptr;
  FAppending = false;
  FState = dsBrowse;
  // The pessimistic lock's own transaction is rolled back.
  if (FLockTransaction) EndPessimisticLock(false);
  CalculateFields();
  if (AfterCancel) AfterCancel(*this);
}

void TCustomDADataSet::Delete() {
  CheckCanModify();
  // Deleting a record that is being inserted only discards the insert.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  if (FState != dsBrowse) throw EDatabaseError(String(SDataSetEditing));
  if (!FCurrent) throw EDatabaseError(String(SNoRecord));
  if (BeforeDelete) BeforeDelete(*this);
  // As in Post: cached updates only mark the record in the cache, otherwise the delete runs inside
  // RunWrite.
  if (FCachedUpdates) FRecordSet->DeleteRecord();
  else RunWrite([&] { FRecordSet->DeleteRecord(); });
  SyncCurrent();
  if (AfterDelete) AfterDelete(*this);
}

// ---------------------------------------------------------------- writing one record

// A write of one record at once. With auto-commit it is not run again
// after a lost connection (the server may have stored it): the error is
// raised and the record stays in the edit buffer, to be posted again.
void TCustomDADataSet::RunWrite(const std::function<void()>& body) {
  if (!FConnection) throw EDatabaseError(String(SConnectionNotDefined));
  TCustomDAConnection& c = *FConnection;
  // InternalConnect is paired with InternalDisconnect on both the normal and the error path.
  c.InternalConnect();
  try {
    c.RunOperation(clApply, c.IsFailOverAllowed() && !c.AutoCommit, clApply, body);
  } catch (...) {
    c.InternalDisconnect();
    throw;
  }
  c.InternalDisconnect();
}

TDASQLGenerator& TCustomDADataSet::Generator() {
  // Built on first use and then kept: the provider's generator class if the connection offers one,
  // else the base TDASQLGenerator.
  if (!FGenerator) {
    TSQLGeneratorClass make = FConnection ? FConnection->ProviderClasses().SQLGenerator : nullptr;
    FGenerator = make ? make(*this, *FRecordSet) : std::make_unique<TDASQLGenerator>(*this, *FRecordSet);
  }
  return *FGenerator;
}

// The application's ":field" / ":OLD_field" parameters, or the generator's
// placeholders, take the values of the record being written.
void TCustomDADataSet::BindUpdateParams(TCRCommand& command, TDAParamsInfo* infos) {
  // With generator infos the parameters are rebuilt from scratch, one input parameter per info,
  // each valued from FApplyOld or FApplyNew as the info says; ParamRef keeps the parameter made
  // for it.
  if (infos) {
    command.ClearParams();
    for (TDAParamInfo& info : *infos) {
      TParamDesc* p = command.AddParam();
      p->FName = info.ParamName;
      p->SetParamType(pdInput);
      Variant v;
      std::uint8_t* rec = info.Old ? FApplyOld : FApplyNew;
      // A null column stays a clear Variant, which SetParamValue turns into a null parameter.
      if (!FRecordSet->GetNull(info.FieldDesc, rec)) FRecordSet->GetFieldAsVariant(info.FieldDesc, rec, v);
      SetParamValue(*p, info.FieldDesc->DataType(), v);
      info.ParamRef = p;
    }
    command.SetParamsInfo(*infos);
    return;
  }
  // Application SQL: the command's own parameters are filled by name.
  for (std::size_t i = 0; i < command.Params().Count(); ++i) {
    TParamDesc& param = *command.Params()[i];
    const StringView name = param.FName;
    // The prefix match ignores case and needs at least one character after it, so "old_Price"
    // reads Price from FApplyOld, while a parameter named only "OLD_" is looked up as a field of
    // that name.
    const bool old = name.size() > 4 && SameText(name.substr(0, 4), kOldPrefix);
    TFieldDesc* field = FRecordSet->FindField(old ? name.substr(4) : name);
    if (!field) {
      // A name that is no field takes the value of the data set's own parameter of that name, if
      // there is one; otherwise the parameter is left untouched.
      if (const TDAParam* own = FCommand->FParams.FindParam(name)) own->AssignTo(param);
      continue;
    }
    std::uint8_t* rec = old ? FApplyOld : FApplyNew;
    Variant v;
    // A missing record is treated like a null value.
    if (rec && !FRecordSet->GetNull(field, rec)) FRecordSet->GetFieldAsVariant(field, rec, v);
    SetParamValue(param, field->DataType(), v);
  }
}

// Returns the rows processed, 0 when none are reported, or -1 when a generated update has nothing
// to change.
std::int32_t TCustomDADataSet::RunUpdateStatement(TStatementType kind) {
  TCRConnection& connection = *FConnection->GetIConnection();
  std::unique_ptr<TCRCommand> command(connection.GetCommandClass()());
  command->SetConnection(&connection);
  connection.InitCommandProp(command.get());
  command->FComponent = this;
  // The application's update text for this kind takes precedence over the generator.
  const String own = GetFinalUpdateSQL(kind);
  if (!own.empty()) {
    command->SetSQL(own);
    BindUpdateParams(*command, nullptr);
  } else {
    TDAParamsInfo infos;
    const String sql = Generator().GenerateSQL(&infos, GeneratorKind(kind), true);
    if (sql.empty()) {
      // An update that changes nothing sends nothing; anything else needs
      // a table to go to.
      if (kind == stUpdate && FRecordSet->UpdatingTableIdx() >= 0) return -1;
      throw EDatabaseError(String(SNoUpdateStatement));
    }
    // The parameters come from infos, so the SQL text is not scanned for them.
    command->SetProp(prDisableParamScan, true);
    command->SetSQL(sql);
    BindUpdateParams(*command, &infos);
  }
  command->Execute();
  Variant rows;
  command->GetProp(prRowsProcessed, rows);
  // A clear row count counts as 0, which WriteRecord treats as a failed write.
  return rows.IsClear() ? 0 : rows.AsInteger();
}

std::unique_ptr<TCRRecordSet> TCustomDADataSet::OpenUpdateQuery(TStatementType kind) {
  TCRConnection& connection = *FConnection->GetIConnection();
  std::unique_ptr<TCRRecordSet> rs(connection.GetRecordSetClass()());
  rs->SetConnection(&connection);
  // All rows are fetched, so RecordCount is known right after Open; LockRow and ReadBack check it.
  rs->SetProp(prFetchAll, true);
  rs->GetCommand()->FComponent = this;
  const String own = GetFinalUpdateSQL(kind);
  if (!own.empty()) {
    rs->SetSQL(own);
    BindUpdateParams(*rs->GetCommand(), nullptr);
  } else {
    TDAParamsInfo infos;
    const String sql = Generator().GenerateSQL(&infos, GeneratorKind(kind), false);
    // Unlike RunUpdateStatement, an empty refresh or lock statement always raises.
    if (sql.empty()) throw EDatabaseError(String(SNoUpdateStatement));
    rs->GetCommand()->SetProp(prDisableParamScan, true);
    rs->SetSQL(sql);
    BindUpdateParams(*rs->GetCommand(), &infos);
  }
  // Provider properties are applied after SQL and parameters are set, just before Open.
  connection.InitRecordSetProp(rs.get());
  rs->Open();
  return rs;
}

// The auto-increment value the server gave a new row, into the record.
void TCustomDADataSet::ReadIdentity(std::uint8_t* newRec) {
  Variant id;
  FConnection->GetIConnection()->GetProp(prLastInsertId, id);
  // No id, or an id of 0, leaves the record unchanged.
  if (id.IsClear() || id.AsInt64() == 0) return;
  // Only the first auto-increment field that is still null takes the id, so a value the
  // application set is kept. Example: id 42 with fields ID (auto-increment, null) and Code sets ID
  // to 42.
  for (TFieldDesc* f : FRecordSet->Fields())
    if (f->FIsAutoIncrement && FRecordSet->GetNull(f, newRec)) {
      FRecordSet->PutFieldAsVariant(f, newRec, Variant(id.AsInt64()));
      return;
    }
}

// The record's row as the server holds it now (defaults, triggers, the
// values of other columns) into the new record. Generated refresh
// statements name their columns "_<field index>".
void TCustomDADataSet::ReadBack(std::uint8_t* newRec) {
  std::unique_ptr<TCRRecordSet> rs = OpenUpdateQuery(stRefresh);
  // Exactly one row must come back; zero or several raise with the count found.
  if (rs->RecordCount() != 1) throw EDatabaseError(SRefreshCountWrong, {std::int64_t(rs->RecordCount())});
  std::unique_ptr<std::uint8_t[]> rec(rs->AllocRecBuf());
  rs->SetToBegin();
  rs->GetNextRecord(rec.get());
  for (TFieldDesc* from : rs->Fields()) {
    TFieldDesc* to = FRecordSet->FindField(from->FName);
    const String& alias = from->FName;
    std::int64_t index = -1;
    // A column not found by name is matched by index: "_3" goes to field 3 if it exists, while
    // "_x", "_-1" or an index past the end is skipped.
    if (!to && alias.size() > 1 && alias[0] == u'_' && TryParseInt64(StringToAnsi(alias.substr(1)), index) &&
        index >= 0 && std::size_t(index) < FRecordSet->Fields().Count())
      to = FRecordSet->Fields()[std::size_t(index)];
    // Hidden object fields are never overwritten.
    if (!to || to->FHiddenObject) continue;
    Variant v;
    if (!rs->GetNull(from, rec.get())) rs->GetFieldAsVariant(from, rec.get(), v);
    FRecordSet->PutFieldAsVariant(to, newRec, v);
  }
}

// Locks the row and checks it still holds the values the record was read with.
void TCustomDADataSet::LockRow(std::uint8_t* oldRec) {
  // Saved and restored on both paths, because LockRow also runs inside WriteRecord, whose pointers
  // must survive it.
  std::uint8_t* savedOld = FApplyOld;
  std::uint8_t* savedNew = FApplyNew;
  // Both point at the old record, so every parameter, OLD_ or not, binds the values the record was
  // read with.
  FApplyOld = FApplyNew = oldRec;
  try {
    std::unique_ptr<TCRRecordSet> rs = OpenUpdateQuery(stLock);
    // Any count other than one is reported as a changed record.
    if (rs->RecordCount() != 1) throw EDatabaseError(String(SRecordChanged));
    std::unique_ptr<std::uint8_t[]> rec(rs->AllocRecBuf());
    rs->SetToBegin();
    rs->GetNextRecord(rec.get());
    for (TFieldDesc* f : rs->Fields()) {
      TFieldDesc* mine = FRecordSet->FindField(f->FName);
      // Blobs, and columns with no field of the same name, are not compared.
      if (!mine || mine->IsBlob()) continue;
      Variant locked, old;
      if (!rs->GetNull(f, rec.get())) rs->GetFieldAsVariant(f, rec.get(), locked);
      if (!FRecordSet->GetNull(mine, oldRec)) FRecordSet->GetFieldAsVariant(mine, oldRec, old);
      // Values compare as text, and null equals only null. Example: locked null and old 5 differ,
      // while locked 5 and old 5 match.
      const bool same = locked.IsClear() || old.IsClear() ? locked.IsClear() == old.IsClear()
                                                          : locked.AsString() == old.AsString();
      if (!same) throw EDatabaseError(String(SRecordChanged));
    }
  } catch (...) {
    FApplyOld = savedOld;
    FApplyNew = savedNew;
    throw;
  }
  FApplyOld = savedOld;
  FApplyNew = savedNew;
}

// One record to the server: the statement of its kind, the row count it
// must affect, then what comes back.
void TCustomDADataSet::WriteRecord(TUpdateRecKind kind, std::uint8_t* oldRec, std::uint8_t* newRec) {
  // Without an old record the new one serves for both.
  FApplyOld = oldRec ? oldRec : newRec;
  FApplyNew = newRec;
  // TReset clears both pointers however WriteRecord leaves, by return or by exception.
  struct TReset {
    TCustomDADataSet& D;
    ~TReset() { D.FApplyOld = D.FApplyNew = nullptr; }
  } reset{*this};
  // Optimistic mode locks and checks the row before an update or delete, but not while a
  // pessimistic lock transaction is open.
  if (kind != ukInsert && LockMode == lmOptimistic && !FLockTransaction) LockRow(FApplyOld);
  const std::int32_t rows = RunUpdateStatement(StatementOf(kind));
  // own is true when the application supplied update text for this kind.
  const bool own = !FUpdateSQL[StatementOf(kind)].empty();
  // 0 rows always fails, and more than one row fails only for generated updates and deletes. The
  // -1 from an update with nothing to change passes.
  if (rows == 0 || (!own && kind != ukInsert && rows > 1)) throw EDatabaseError(SUpdateCountWrong, {std::int64_t(rows)});
  // The identity is read before the refresh, so ReadBack's parameters, which bind from newRec, see
  // the new id.
  if (kind == ukInsert) ReadIdentity(newRec);
  const bool refresh = (kind == ukInsert && (RefreshOptions & roAfterInsert)) ||
                       (kind == ukUpdate && (RefreshOptions & roAfterUpdate));
  if (refresh) {
    // The refresh binds to the values just written, OLD_ parameters included.
    FApplyOld = newRec;
    ReadBack(newRec);
  }
}

void TCustomDADataSet::RefreshRecord() {
  CheckBrowse();
  if (!FCurrent) throw EDatabaseError(String(SNoRecord));
  // Works on a copy of the stored record: ReadBack fills it, then PostRecord stores it. If the
  // read fails, the copy's complex values are rolled back and the copy is freed.
  RunImplicit(clRefresh, clUnknown, [&] {
    std::uint8_t* buf = FRecordSet->AllocRecBuf();
    FRecordSet->GetRecord(buf);
    FRecordSet->EditRecord(buf);
    // Both point at the copy, so the refresh statement's parameters take the record's current
    // values.
    FApplyOld = FApplyNew = buf;
    try {
      ReadBack(buf);
    } catch (...) {
      FApplyOld = FApplyNew = nullptr;
      FRecordSet->CancelRecord(buf);
      TData::FreeRecBuf(buf);
      throw;
    }
    FApplyOld = FApplyNew = nullptr;
    const bool local = FRecordSet->LocalUpdate();
    // Local update is switched on just for this post and restored on both paths.
    FRecordSet->SetLocalUpdate(true);
    try {
      FRecordSet->PostRecord(buf);
    } catch (...) {
      FRecordSet->SetLocalUpdate(local);
      throw;
    }
    FRecordSet->SetLocalUpdate(local);
    TData::FreeRecBuf(buf);
  });
  SyncCurrent();
}

void TCustomDADataSet::Lock() {
  CheckActive();
  if (!FCurrent) throw EDatabaseError(String(SNoRecord));
  if (!FConnection) throw EDatabaseError(String(SConnectionNotDefined));
  // A transaction is started only when none is running; FLockTransaction marks it as Lock's own,
  // so that Post, Cancel or a failed lock end it.
  if (!FConnection->InTransaction()) {
    FConnection->StartTransaction();
    FLockTransaction = true;
  }
  try {
    // The check runs against the current stored record.
    LockRow(TBlockManager::GetRecordPtr(FCurrent));
  } catch (...) {
    // A failed lock rolls back only a transaction Lock itself started.
    if (FLockTransaction) EndPessimisticLock(false);
    throw;
  }
}

void TCustomDADataSet::EndPessimisticLock(bool commit) {
  // Cleared first, so a failing Commit or Rollback cannot leave it set; with no transaction
  // running there is nothing to end.
  FLockTransaction = false;
  if (!FConnection->InTransaction()) return;
  if (commit) FConnection->Commit();
  else FConnection->Rollback();
}

// ---------------------------------------------------------------- cached updates

TItemStatus TCustomDADataSet::UpdateStatus() const {
  // A closed data set or no record reads as unmodified; otherwise the record's status is cast
  // directly.
  if (!Active() || !FCurrent) return isUnmodified;
  return TItemStatus(FCurrent->Status);
}

bool TCustomDADataSet::UpdatesPending() const { return Active() && FRecordSet->GetUpdatesPending(); }

void TCustomDADataSet::ApplyCachedRecord(TUpdateRecKind kind, TUpdateRecAction& action) {
  // Committing the cache walks it once more for the records still pending
  // (skipped ones): they stay as they are.
  if (FCommitting) {
    action = urSkip;
    return;
  }
  // Read once, so a retry writes the same pair again.
  std::uint8_t* newRec = FCacheNew;
  std::uint8_t* oldRec = FCacheOld;
  for (;;) {
    try {
      WriteRecord(kind, oldRec, newRec);
      action = urApplied;
      return;
    } catch (const EFailOver&) {
      throw;
    } catch (Exception& e) {
      // Without a handler the error is raised. answer starts as uaFail, so a handler that leaves
      // it untouched raises as well.
      if (!OnUpdateError) throw;
      TUpdateAction answer = uaFail;
      OnUpdateError(*this, e, kind, answer);
      switch (answer) {
        case uaFail: throw;
        case uaAbort: throw EApplyAborted(String(SApplyAborted));
        case uaSkip: action = urSkip; return;
        // Retry loops back to WriteRecord with the same records, for as long as the handler keeps
        // answering retry.
        case uaRetry: continue;
      }
    }
  }
}

void TCustomDADataSet::ApplyPending() {
  if (!Active() || !FCachedUpdates) return;
  // A record still in the edit buffer is posted into the cache first, so it is applied too.
  if (FState != dsBrowse) Post();
  FRecordSet->ApplyUpdates(kAllKinds);
}

// After a failed apply the transaction is rolled back: every record is
// pending again, as before the apply.
void TCustomDADataSet::AfterApplyFailed() {
  if (!Active()) return;
  FRecordSet->RestoreUpdates();
  SyncCurrent();
}

void TCustomDADataSet::AfterApplySucceeded() {
  if (!Active()) return;
  {
    // While the guard lives, ApplyCachedRecord answers skip, so committing the cache writes
    // nothing.
    TFlagGuard committing(FCommitting);
    FRecordSet->CommitUpdates();
  }
  SyncCurrent();
  if (AfterApplyUpdates) AfterApplyUpdates(*this);
}

void TCustomDADataSet::ApplyUpdates() {
  if (!FConnection) throw EDatabaseError(String(SConnectionNotDefined));
  if (BeforeApplyUpdates) BeforeApplyUpdates(*this);
  TCustomDAConnection& c = *FConnection;
  c.InternalConnect();
  try {
    // Re-running an apply is safe only inside a transaction that went with
    // the connection; this connection runs one transaction at a time, so
    // with auto-commit the apply is not re-run.
    const bool allow = c.IsFailOverAllowed() && !c.AutoCommit;
    c.RunOperation(clApply, allow, clApply, [&] {
      // The apply opens a transaction only if none is running; a caller's transaction is neither
      // committed nor rolled back here.
      const bool ownTransaction = !c.InTransaction();
      if (ownTransaction) c.StartTransaction();
      try {
        ApplyPending();
        if (ownTransaction) c.Commit();
      } catch (const EFailOver&) {
        AfterApplyFailed();  // the transaction went with the connection
        throw;
      } catch (...) {
        // The rollback runs only for the apply's own transaction and only if it is still open.
        if (ownTransaction && c.InTransaction()) {
          try {
            c.Rollback();
          } catch (const std::exception&) {
            // the first error is the one to report
          }
        }
        AfterApplyFailed();
        throw;
      }
    });
  } catch (...) {
    c.InternalDisconnect();
    throw;
  }
  // Only after RunOperation returns normally are the cached records committed and
  // AfterApplyUpdates called, while still connected.
  AfterApplySucceeded();
  c.InternalDisconnect();
}

// Runs the success path of ApplyUpdates without writing anything.
void TCustomDADataSet::CommitUpdates() { AfterApplySucceeded(); }

void TCustomDADataSet::CancelUpdates() {
  if (!Active()) return;
  // The edit buffer is discarded before the cache, so no unposted record survives.
  Cancel();
  FRecordSet->CancelUpdates();
  SyncCurrent();
}

void TCustomDADataSet::RevertRecord() {
  CheckBrowse();
  FRecordSet->RevertRecord();
  SyncCurrent();
}

}  // namespace vl
