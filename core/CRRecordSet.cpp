// Unit CRAccess, record set: opening a command's result and fetching it
// block by block into the record list.
//
// One fetch (InternalFetch):
//
//   choose block ──> InitBlock ──> FetchBlock (provider writes up to
//   ItemCount records into the item slots) ──> rows? ──yes──> CreateBlockStruct
//        │                                        │               (linked in)
//        │  unidirectional: the one block is      no ──> block freed, list
//        │  reused, the list restarts at it               emptied when it was
//        │                                                the reused block
//   error: values released, new block freed (reused block: freed and the
//          list emptied), ProcessFetchedException decides whether to re-raise
#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/CRAccess.h"

namespace vl {

// Rows are fetched block by block until prFetchAll switches fetch-all on.
TCRRecordSet::TCRRecordSet() { FFetchAll = false; }

// An open record set closes its command first, so that the connection is
// not left in the middle of a result.
TCRRecordSet::~TCRRecordSet() {
  // Only an active set has a command to close; an inactive one returns at once.
  if (!FActive) return;
  try {
    Close();
  } catch (const std::exception&) {
    // the connection is gone: nothing is left to read
  }
}

// The record set takes over the command: reset releases any command it held before.
void TCRRecordSet::SetCommand(TCRCommand* value) {
  assert(value);
  FCommand.reset(value);
}

// The parsed table list and both cached field-list modes come from the SQL text, so new text drops
// them.
void TCRRecordSet::SetSQL(const String& value) {
  FCommand->SetSQL(value);
  FTablesInfo.Clear();
  ClearCachedFieldDescs();
}

// The flag lives both in the memory data and in the command, and this setter keeps the two copies
// in step.
void TCRRecordSet::SetTrimFixedChar(bool value) {
  TMemData::SetTrimFixedChar(value);
  FCommand->FTrimFixedChar = value;
}

// Without a connection there is nothing to convert, so the answer is false.
bool TCRRecordSet::NeedConvertEOL() const {
  TCRConnection* connection = FCommand->GetConnection();
  return connection && connection->ConvertEOL();
}

// ---------------------------------------------------------------- record layout

void TCRRecordSet::InitRecordSize() {
  // Layout after the data and indicators: one changed byte per non-calculated field, then
  // encrypt-state bytes if any field is encrypted, then, in smart fetch, a fetch-state byte, an
  // int32 reference count and a reference slot. Example: offset 40, five fields, no encryption,
  // SizeOfRef 8 gives state 45, count 46, slot 50 and size 58.
  TMemData::InitRecordSize();
  FChangedIndicatorCount = 0;
  for (TFieldDesc* f : FFields)
    if (!f->IsCalculated()) ++FChangedIndicatorCount;
  FChangedIndicatorOffset = FDataSize + GetIndicatorSize();
  std::int32_t end = FChangedIndicatorOffset + FChangedIndicatorCount;
  FEncryptStateOffset = -1;
  if (FEncryptedCount > 0) {
    FEncryptStateOffset = end;
    end += EncryptStateSize();
  }
  FFetchStateOffset = FRefCountOffset = FItemPtrOffset = -1;
  if (FSmartFetchState != sfNone) {
    FFetchStateOffset = end;
    FRefCountOffset = end + 1;
    FItemPtrOffset = end + 1 + std::int32_t(sizeof(std::int32_t));
    end = FItemPtrOffset + SizeOfRef;
  }
  // An odd end rounds up to even: 45 gives 46, 58 stays 58.
  FRecordSize = end + (end & 1);
}

// A record the user builds is complete: it never loads data by key.
void TCRRecordSet::InitRecord(std::uint8_t* recBuf) {
  // Changed bytes and encrypt bits start clear, so every encrypted value is still to be decrypted.
  // In smart fetch the record is marked fetched, with reference index -1 and an empty item slot.
  TMemData::InitRecord(recBuf);
  std::memset(recBuf + FChangedIndicatorOffset, 0, std::size_t(FChangedIndicatorCount));
  if (FEncryptStateOffset >= 0) std::memset(recBuf + FEncryptStateOffset, 0, std::size_t(EncryptStateSize()));
  if (FFetchStateOffset < 0) return;
  recBuf[FFetchStateOffset] = fsFetched;
  SetRefIndex(recBuf, -1);
  SetRefSlot(recBuf + FItemPtrOffset, nullptr);
}

// A field's changed byte sits at FFieldNo - 1 past the offset. Calculated and child fields have no
// byte and always read as unchanged.
bool TCRRecordSet::GetChanged(TFieldDesc* field, std::uint8_t* recBuf) {
  if (field->IsCalculated() || field->HasParent()) return false;
  assert(field->FFieldNo >= 1 && field->FFieldNo <= FChangedIndicatorCount);
  return recBuf[FChangedIndicatorOffset + field->FFieldNo - 1] != 0;
}

// For calculated and child fields this is a silent no-op.
void TCRRecordSet::SetChanged(TFieldDesc* field, std::uint8_t* recBuf, bool value) {
  if (field->IsCalculated() || field->HasParent()) return;
  assert(field->FFieldNo >= 1 && field->FFieldNo <= FChangedIndicatorCount);
  recBuf[FChangedIndicatorOffset + field->FFieldNo - 1] = value ? 1 : 0;
}

// ---------------------------------------------------------------- properties

void TCRRecordSet::SetFetchRows(std::int32_t value) {
  // The unchanged-value check comes before clamping, so setting 0 while the value is 1 still frees
  // the buffer. The next ChooseFetchBlock allocates a new buffer.
  if (value == FFetchRows) return;
  FreeFetchBufferOnce();
  FFetchRows = value < 1 ? 1 : value;
}

// Handled identifiers return true. prRoAfterUpdate is accepted and dropped, and anything else is
// reported and returns false.
bool TCRRecordSet::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prRudDirectional:
      FRudDirectional = value.AsBoolean();
      // The order matters: after this, prFetchAll is refused until unidirectional is switched off,
      // which keeps the assert in Fetch true.
      if (FRudDirectional) FFetchAll = false;
      return true;
    case prFetchRows: SetFetchRows(value.AsInteger()); return true;
    case prFetchAll:
      // A locked setting still answers true, so the caller cannot tell the request was ignored.
      if (!FLockFetchAll) FFetchAll = value.AsBoolean() && !FRudDirectional;
      return true;
    case prLongStrings: FLongStrings = value.AsBoolean(); return true;
    case prFlatBuffers: FFlatBuffers = value.AsBoolean(); return true;
    case prIndexFieldNames: SetIndexFieldNames(value.AsString()); return true;
    case prCompressBlobMode: FCommand->FCompressBlob = value.AsBoolean(); return true;
    case prReadOnly: FReadOnly = value.AsBoolean(); return true;
    case prLockFetchAll: FLockFetchAll = value.AsBoolean(); return true;
    case prExtendedFieldsInfo: FExtendedFieldsInfo = value.AsBoolean(); return true;
    case prDefaultValues: FDefaultValues = value.AsBoolean(); return true;
    case prFieldsOrigin: FFieldsOrigin = value.AsBoolean(); return true;
    case prRoAfterUpdate: return true;
    case prEncryptedFields: FEncryptedFields = value.AsString(); return true;
    case prFullRefresh: FFullRefresh = value.AsBoolean(); return true;
    case prSetFieldsReadOnly:
      FSetFieldsReadOnly = value.AsBoolean();
      // FSetFieldsReadOnly decides whether fields without a table count as updatable
      // (IsFieldOfUpdatingTable), so the cached lists must be rebuilt.
      ClearCachedFieldDescs();
      return true;
    case prKeyFields:
      FKeyFields = value.AsString();
      ClearCachedFieldDescs();
      return true;
    case prUpdatingTable:
      FUpdatingTable = value.AsString();
      // A closed set gets the index at InternalOpen, and only when the name is not empty.
      if (FActive) {
        InitUpdatingTableIdx();
        DetectIdentityField();
      }
      return true;
    case prPrefetchedFields: FPrefetchedFields = value.AsString(); return true;
    case prLiveBlockOnSmartFetch: FLiveBlockOnSmartFetch = value.AsBoolean(); return true;
    case prInsertAllSetFields: FInsertAllSetFields = value.AsBoolean(); return true;
    default: ReportUnhandledProp(prop); return false;
  }
}

// Only these settings can be read back; others such as prFetchRows are reported as unhandled and
// return false.
bool TCRRecordSet::GetProp(TPropId prop, Variant& value) {
  switch (prop) {
    case prFetchAll: value = FFetchAll; return true;
    case prReadOnly: value = FReadOnly; return true;
    case prExtendedFieldsInfo: value = FExtendedFieldsInfo; return true;
    case prDefaultValues: value = FDefaultValues; return true;
    case prFieldsOrigin: value = FFieldsOrigin; return true;
    case prFullRefresh: value = FFullRefresh; return true;
    case prSetFieldsReadOnly: value = FSetFieldsReadOnly; return true;
    case prKeyFields: value = FKeyFields; return true;
    case prInsertAllSetFields: value = FInsertAllSetFields; return true;
    default: ReportUnhandledProp(prop); return false;
  }
}

// ---------------------------------------------------------------- prepare, open, close

void TCRRecordSet::InternalPrepare() { FCommand->Prepare(); }
void TCRRecordSet::InternalUnPrepare() { FCommand->Unprepare(); }

// If building fields during prepare fails, the prepare is undone (the flag cleared and the command
// unprepared) before the error passes on, so the set never stays half-prepared.
void TCRRecordSet::Prepare() {
  if (FPrepared) return;
  TMemData::Prepare();
  if (!NeedInitFieldsOnPrepare()) return;
  try {
    InitFields();
  } catch (...) {
    FPrepared = false;
    FCommand->Unprepare();
    throw;
  }
}

void TCRRecordSet::UnPrepare() {
  TMemData::UnPrepare();
  FTablesInfo.Clear();
  ClearCachedFieldDescs();
}

// Only the command's preparation is dropped; fetched records stay in memory.
void TCRRecordSet::Disconnect() {
  FCommand->Unprepare();
  FPrepared = false;
}

// An active set may disconnect only when its cursor has no rows pending: it is inactive or fully
// fetched.
bool TCRRecordSet::CanDisconnect() const {
  TCursorState state = FCommand->GetCursorState();
  return !FActive || state == csInactive || state == csFetched;
}

// The field list of the executed result; in smart fetch's later phases the
// result is reconciled with the fields built in the first.
void TCRRecordSet::CheckFieldDescs() {
  // sfNone builds the fields. sfMetaInfo builds them, fills extended info through the callback
  // (else only the updating table index) and prepares the smart-fetch fields. The later phases
  // read the executed result's fields and reconcile them.
  TFieldDescs resultFields;
  switch (FSmartFetchState) {
    case sfNone: InitFields(); return;
    case sfMetaInfo:
      InitFields();
      if (FFillExtFieldsInfo) FFillExtFieldsInfo();
      else InitUpdatingTableIdx();
      InitSmartFetchFields();
      return;
    case sfKeyOnly:
      ReadResultFields(resultFields);
      SyncKeyFields(resultFields);
      return;
    case sfDataByKey:
      // Data fields are reconciled once; the flag is never reset here, so later executions skip
      // the step.
      if (FDataFieldsWasSynchronized) return;
      ReadResultFields(resultFields);
      SyncDataFields(resultFields);
      FDataFieldsWasSynchronized = true;
      return;
    // Any other state is an internal error.
    default: RaiseInternalError(SUnknownSmartFetchMode);
  }
}

void TCRRecordSet::ExecCommand(std::int32_t iters, std::int32_t offset) {
  // Clearing the break flag keeps a BreakFetch from an earlier run from cancelling this one. (1,
  // 0) runs Execute, while (10, 0) or (1, 5) runs ExecuteBatch.
  FWaitForFetchBreak = false;
  if (iters != 1 || offset != 0) FCommand->ExecuteBatch(iters, offset);
  else FCommand->Execute();
}

void TCRRecordSet::ExecFetch(bool disableInitFields) {
  try {
    ExecCommand(1, 0);
    // Fields are checked unless the caller disables it, and then only when the set is not prepared
    // or the provider asks for it on every fetch.
    if (!disableInitFields && (!FPrepared || NeedInitFieldsOnFetch())) CheckFieldDescs();
    // Smart fetch always reads the whole result; otherwise only the first block is read now.
    if (FFetchAll || FSmartFetchState != sfNone) FetchAll();
    else Fetch(false);
  } catch (...) {
    // The after-exec callback runs exactly once: with false before the error passes on, or with
    // true after success.
    if (FAfterExecFetch) FAfterExecFetch(false);
    throw;
  }
  if (FAfterExecFetch) FAfterExecFetch(true);
}

void TCRRecordSet::InternalOpen(bool disableInitFields) {
  FWaitForFetchBreak = false;
  FNoCountData = false;
  FEOF = false;
  FWindowFirstOrder = 1;
  // First 1 and last 0 is an empty window that meets NumberWindow's assert, so the first forward
  // fetch numbers rows from 1.
  FWindowLastOrder = 0;
  try {
    if (FSmartFetchState != sfNone) OpenSmartFetch();
    else ExecFetch(disableInitFields);
  } catch (...) {
    // On failure, smart fetch goes back to the user's SQL and its first phase. An unprepared set
    // also unprepares its command, and a cursor past executing drops to prepared or inactive, so
    // the next open starts from a known state.
    if (FSmartFetchState != sfNone) {
      RestoreUserSQL();
      FSmartFetchState = sfMetaInfo;
    }
    if (!FPrepared) InternalUnPrepare();
    if (FCommand->GetCursorState() > csExecuting) FCommand->SetCursorState(FPrepared ? csPrepared : csInactive);
    throw;
  }
  if (!FUpdatingTable.empty()) InitUpdatingTableIdx();
}

void TCRRecordSet::InternalClose() {
  FNoCountData = false;
  FExtFieldsInfoInited = false;
  // The buffer is freed before the command closes. Smart fetch then restores the user's SQL and
  // starts over at sfMetaInfo on the next open.
  FreeFetchBufferOnce();
  CloseCommand();
  if (FSmartFetchState == sfNone) return;
  RestoreUserSQL();
  FSmartFetchState = sfMetaInfo;
  FSmartFetchInfo = TSmartFetchInfo();  // its fields go with the record set's
}

void TCRRecordSet::FreeData() {
  // The stand-alone smart-fetch block is outside the record list, so the base FreeData would not
  // free it.
  if (FSmartFetchBlock) {
    BlockMan.FreeBlock(FSmartFetchBlock, true);
    FSmartFetchBlock = nullptr;
  }
  FItemRefCounts.clear();
  FLastItemRefInd = 0;
  FLiveWindow.clear();
  TMemData::FreeData();
}

// Closing resets the cursor state to inactive and forgets the command type.
void TCRRecordSet::CloseCommand() {
  FCommand->Close();
  FCommand->SetCursorState(csInactive);
  FCommand->FCommandType = ctUnknown;
}

// Unless a full reopen is needed, the prepared command is kept. The cursor drops back to prepared,
// the data is rebuilt, the fields are not rebuilt (InternalOpen(true)) and the filter is applied
// again.
void TCRRecordSet::Reopen() {
  if (IsFullReopen()) return TMemData::Reopen();
  if (FCommand->GetCursorState() > csPrepared) FCommand->SetCursorState(csPrepared);
  FreeData();
  InitData();
  if (FOnReopen) FOnReopen();
  InternalOpen(true);
  FilterUpdated();
}

// ---------------------------------------------------------------- fetching

void TCRRecordSet::DoBeforeFetch(bool& cancel) {
  // A pending break becomes an SFetchCanceled exception. A cancel from the handler marks a
  // fetching cursor as fetched, so later Fetch calls skip the provider and the result looks
  // complete.
  if (FWaitForFetchBreak) throw Exception(String(SFetchCanceled));
  if (FOnBeforeFetch) FOnBeforeFetch(cancel);
  if (!cancel) return;
  TCursorState state = FCommand->GetCursorState();
  if (state == csFetching || state == csFetchingAll) FCommand->SetCursorState(csFetched);
}

void TCRRecordSet::DoAfterFetch() {
  if (FOnAfterFetch) FOnAfterFetch();
}

// Only a flag: it takes effect at the next DoBeforeFetch, and ExecCommand and InternalOpen clear
// it.
void TCRRecordSet::BreakFetch() { FWaitForFetchBreak = true; }

bool TCRRecordSet::Fetch(bool fetchBack) {
  assert(!(FRudDirectional && FFetchAll));
  // DeleteRecord sets FHoldFetch so no rows are fetched while it deletes.
  if (FHoldFetch) return false;
  bool result = false;
  TCursorState state = FCommand->GetCursorState();
  // The provider is called only while the cursor may still hold rows. Otherwise the result is
  // false, but the unprepare step below still runs.
  if (state != csInactive && state != csFetched) {
    bool cancel = false;
    DoBeforeFetch(cancel);
    if (cancel) return false;
    try {
      result = InternalFetch(fetchBack);
    } catch (...) {
      // A failed fetch marks the end of its direction so navigation stops there; DoAfterFetch runs
      // on both paths.
      if (fetchBack) FBOF = true;
      else FEOF = true;
      DoAfterFetch();
      throw;
    }
    DoAfterFetch();
  }
  if (FCommand->GetCursorState() == csFetched && NeedUnPrepareAfterFetch()) {
    // The command type is saved and restored around Unprepare so the exhausted command keeps it.
    TCommandType type = FCommand->FCommandType;
    FCommand->Unprepare();
    FCommand->FCommandType = type;
    FPrepared = false;
  }
  return result;
}

void TCRRecordSet::FetchAll() {
  // The loop ends at an empty, cancelled, held or swallowed-error fetch, or once the cursor is
  // done.
  while (Fetch(false)) {
  }
  if (FAfterFetchAll) FAfterFetchAll();
}

void TCRRecordSet::SortItems() {
  // Every row is fetched first, so the sort covers the whole result.
  FetchAll();
  TMemData::SortItems();
}

void TCRRecordSet::FreeFetchBufferOnce() {
  // The flag pairs each allocation in ChooseFetchBlock with at most one free.
  if (!FFetchBufferAllocated) return;
  FreeFetchBuffer();
  FFetchBufferAllocated = false;
}

// The block the next rows go to: a unidirectional set (or one that fetches
// backwards) keeps one block and refills it; otherwise a new block.
PBlockHeader TCRRecordSet::ChooseFetchBlock(bool& reused) {
  // The block's slot count is a uint16_t, so the row count is capped: FFetchRows 100000 gives
  // 65535 slots.
  std::uint16_t count = static_cast<std::uint16_t>(std::min<std::int32_t>(FFetchRows, 0xFFFF));
  PBlockHeader block = nullptr;
  reused = false;
  // A reused block first releases the complex values of its used slots and takes its free items
  // off, so the provider refills clean slots.
  if (BlockMan.FirstBlock && (FRudDirectional || CanFetchBack())) {
    block = BlockMan.FirstBlock;
    reused = true;
    for (std::int32_t i = 0; i < block->ItemCount; ++i) {
      PItemHeader item = BlockMan.ItemAt(block, i);
      if (item->Flag == flUsed) FreeComplexFields(BlockMan.GetRecordPtr(item), true);
    }
    BlockMan.TakeFreeItemsOff(block);
  } else {
    BlockMan.AllocBlock(block, count);
  }
  // The buffer is allocated lazily at the first fetch and freed when the cursor is done, on an
  // empty fetch, or when the fetch row count changes.
  if (!FFetchBufferAllocated) {
    AllocFetchBuffer();
    FFetchBufferAllocated = true;
  }
  return block;
}

// Clean slots for the provider: no complex values, nothing changed, and
// in smart fetch every value null (a key-only row leaves the others out).
void TCRRecordSet::InitBlock(PBlockHeader block) {
  // Complex fields' reference slots are nulled so that releasing after a failed fetch finds
  // nothing stale. The qualified InitRecord call skips any override. Outside smart fetch one
  // memset clears the changed and encrypt-state bytes, which InitRecordSize lays out next to each
  // other.
  const bool complex = FHasComplexFields || CheckHasComplexFields();
  for (std::int32_t i = 0; i < block->ItemCount; ++i) {
    std::uint8_t* rec = BlockMan.GetRecordPtr(BlockMan.ItemAt(block, i));
    if (complex) ForEachComplexField(true, [&](TFieldDesc* f) { SetRefSlot(rec + f->FOffset, nullptr); });
    if (FSmartFetchState != sfNone) TCRRecordSet::InitRecord(rec);
    else std::memset(rec + FChangedIndicatorOffset, 0, std::size_t(FChangedIndicatorCount + EncryptStateSize()));
  }
}

// Callers pass the whole slot count, because the provider may have written to any slot before
// failing or finding no rows.
void TCRRecordSet::ReleaseBlockValues(PBlockHeader block, std::int32_t count) {
  if (!FHasComplexFields) return;
  for (std::int32_t i = 0; i < count; ++i) FreeComplexFields(BlockMan.GetRecordPtr(BlockMan.ItemAt(block, i)), true);
}

// After a failed or empty fetch: a new block goes and the list is as before;
// a reused block held the list's records, so the list goes with it.
void TCRRecordSet::DropFetchedBlock(PBlockHeader block, bool reused, PItemHeader firstItem, PItemHeader lastItem) {
  // A new block is freed, and the saved list ends come back with their outer links cut. A reused
  // block held the list's records, so the list and the record number cache are emptied.
  BlockMan.FreeBlock(block);
  if (reused) {
    FirstItem = LastItem = CurrentItem = nullptr;
    FRecordNoCache.clear();
    return;
  }
  FirstItem = firstItem;
  LastItem = lastItem;
  if (FirstItem) FirstItem->Prev = nullptr;
  if (LastItem) LastItem->Next = nullptr;
  CheckInvariants();
}

// In smart fetch's data-by-key phase the rows go to the stand-alone block,
// which stays outside the list (FetchDataByKey hands them to their items).
bool TCRRecordSet::InternalFetch(bool fetchBack) {
  // The cursor is raised to at least fetching before the provider runs; if fetching in that
  // direction is not accessible, nothing is read.
  if (FCommand->GetCursorState() < csFetching) FCommand->SetCursorState(csFetching);
  if (!FetchingAccessible(fetchBack)) return false;
  const bool standAlone = FSmartFetchState == sfDataByKey;
  const bool window = !standAlone && IsWindow();
  bool reused = false;
  PBlockHeader block = standAlone ? SmartFetchBlock() : ChooseFetchBlock(reused);
  InitBlock(block);
  // The list ends are saved before the provider call so DropFetchedBlock can restore them.
  PItemHeader firstItem = FirstItem, lastItem = LastItem;
  std::int32_t rowsObtained = 0;
  // FInFetching is true only during the provider call and is cleared on both paths.
  FInFetching = true;
  try {
    FetchBlock(block, fetchBack, rowsObtained);
    FInFetching = false;
  } catch (const std::exception& e) {
    FInFetching = false;
    ReleaseBlockValues(block, block->ItemCount);
    if (!standAlone) DropFetchedBlock(block, reused, firstItem, lastItem);
    // When ProcessFetchedException returns true, the failure is swallowed and the fetch reports no
    // rows.
    if (ProcessFetchedException(e)) return false;
    throw;
  }
  assert(rowsObtained >= 0 && rowsObtained <= block->ItemCount);
  FLastRowsObtained = rowsObtained;
  // On an empty fetch the slots' values are released and the block emptied. A list block is
  // dropped and the buffer freed, while the stand-alone block stays. A window records an empty
  // window at that end; otherwise data is reinitialised once no block is left.
  if (rowsObtained == 0) {
    ReleaseBlockValues(block, block->ItemCount);
    block->UsedItems = 0;
    if (!standAlone) {
      DropFetchedBlock(block, reused, firstItem, lastItem);
      FreeFetchBufferOnce();
    }
    ProcessNoResult(fetchBack);
    if (window) NumberWindow(block, 0, fetchBack);
    else if (!BlockMan.FirstBlock) InitData();
    return false;
  }
  const std::int32_t countBefore = FRecordCount;
  // Without this, the refilled records would stay linked into the list when the block is linked
  // again.
  if (window && reused) {  // the refilled block's old records leave the list
    FirstItem = LastItem = CurrentItem = nullptr;
    FRecordNoCache.clear();
  }
  CreateBlockStruct(block, rowsObtained, fetchBack, standAlone);
  if (window) {
    NumberWindow(block, rowsObtained, fetchBack);
    // The count keeps the highest order seen: two forward fetches of 100 give 200, and a later
    // backward fetch never lowers it.
    FRecordCount = std::max(countBefore, FWindowLastOrder);
  }
  ProcessFetchedBlock(block, fetchBack);
  TCursorState state = FCommand->GetCursorState();
  // The stand-alone smart-fetch block keeps its buffer even when the cursor is done.
  if (!standAlone && (state == csInactive || state == csFetched)) FreeFetchBufferOnce();
  return true;
}

void TCRRecordSet::InitFetchedBlock(PItemHeader firstNew, std::int32_t rowsObtained, bool fetchBack) {
  // New rows are decrypted before the base code initialises the block, counted from slot 0 of the
  // first new item's block.
  if (FEncryptedCount > 0)
    for (std::int32_t i = 0; i < rowsObtained; ++i)
      DecryptRecord(BlockMan.GetRecordPtr(BlockMan.ItemAt(firstNew->Block, i)));
  TMemData::InitFetchedBlock(firstNew, rowsObtained, fetchBack);
}

// A unidirectional set cannot step back: it only goes before its start.
void TCRRecordSet::GetPriorRecord(std::uint8_t* recBuf) {
  // A unidirectional set keeps no earlier records: stepping back clears the current record and
  // sets BOF.
  if (!FRudDirectional) return TMemData::GetPriorRecord(recBuf);
  CurrentItem = nullptr;
  FBOF = true;
}

// The window walks block by block to the start of the result (a window
// holding row 1 stays); the next forward step reads row 1.
void TCRRecordSet::SetToBegin() {
  if (!IsWindow()) return TMemData::SetToBegin();
  // The loop also stops at an empty or failed backward fetch.
  while (FWindowFirstOrder > 1 && Fetch(true)) {
  }
  TMemData::SetToBegin();
  FEOF = false;  // the result may hold rows although the window is empty
}

// Symmetric: past the last row; the next backward step reads the last row.
void TCRRecordSet::SetToEnd() {
  if (!IsWindow()) return TMemData::SetToEnd();
  // The window reads forward until no fetch returns rows.
  while (Fetch(false)) {
  }
  TMemData::SetToEnd();
  FBOF = false;
}

// A window's records are numbered by their place in the result: forward
// after the window's last row, backward before its first (slot 0 is the
// nearest row). An empty fetch leaves an empty window at that end.
void TCRRecordSet::NumberWindow(PBlockHeader block, std::int32_t rowsObtained, bool fetchBack) {
  // The window stays contiguous, with first <= last + 1 and equality meaning empty. With window
  // 101..200, a forward 50 gives orders 201..250. From 201..250, a backward 50 gives 200 down to
  // 151, so the window is 151..200. An empty forward fetch from 201..250 leaves 251..250.
  assert(FWindowFirstOrder <= FWindowLastOrder + 1);
  FRecordNoOffset = 0;
  if (!fetchBack) {
    for (std::int32_t i = 0; i < rowsObtained; ++i) BlockMan.ItemAt(block, i)->Order = FWindowLastOrder + 1 + i;
    FWindowFirstOrder = FWindowLastOrder + 1;
    FWindowLastOrder += rowsObtained;
  } else {
    for (std::int32_t i = 0; i < rowsObtained; ++i) BlockMan.ItemAt(block, i)->Order = FWindowFirstOrder - 1 - i;
    FWindowLastOrder = FWindowFirstOrder - 1;
    FWindowFirstOrder -= rowsObtained;
  }
}

void TCRRecordSet::DeleteRecord() {
  // The special path applies only to deleting the last listed record of a unidirectional set.
  // Fetch is held during the base delete, then the next block is read into the reused block.
  if (!FRudDirectional || !CurrentItem || CurrentItem != LastItem) return TMemData::DeleteRecord();
  FHoldFetch = true;
  try {
    TMemData::DeleteRecord();
  } catch (...) {
    FHoldFetch = false;
    throw;
  }
  FHoldFetch = false;
  if (!Fetch(false)) {
    CurrentItem = nullptr;
    FEOF = true;
    return;
  }
  // The reused block restarts the list, so its first item is the next row.
  CurrentItem = FirstItem;
  FBOF = FEOF = false;
}

// ---------------------------------------------------------------- updating table

void TCRRecordSet::InitUpdatingTableIdx() {
  // The caches depend on the table index, so they are cleared. An artificial entry from an earlier
  // call is removed by clearing the whole list, which is then parsed again from the base SQL.
  ClearCachedFieldDescs();
  if (FUpdTableIsArtificial) FTablesInfo.Clear();
  FUpdTableIsArtificial = false;
  TSQLInfo* info = FCommand->GetSQLInfo();
  String name = info->NormalizeName(FUpdatingTable, FCommand->FQuoteNames);
  if (FTablesInfo.Count() == 0) info->ParseTablesInfo(BaseSQL(), FTablesInfo);
  if (FTablesInfo.Count() > 0) {
    // With parsed tables and no name, the first table becomes the updating table.
    if (name.empty()) {
      FUpdatingTableInfoIdx = 0;
      return;
    }
    std::int32_t idx = FTablesInfo.IndexByName(name);
    // The lookup goes by full name, then alias, then simple name, and fails with
    // SWrongUpdatingTable.
    if (idx < 0) idx = FTablesInfo.IndexByAlias(name);
    if (idx < 0)
      if (TCRTableInfo* t = FindTableInfoBySimpleName(name)) idx = t->FIndex;
    if (idx < 0) throw Exception(SWrongUpdatingTable, {FUpdatingTable});
    FUpdatingTableInfoIdx = idx;
    return;
  }
  // With no parsed tables, an empty name means no updating table (-1), and any other name becomes
  // one added entry, marked artificial.
  if (name.empty()) {
    FUpdatingTableInfoIdx = -1;
    return;
  }
  TCRTableInfo* t = FTablesInfo.Add();
  t->FTableName = name;
  FTablesInfo.Changed();
  FUpdTableIsArtificial = true;
  FUpdatingTableInfoIdx = t->FIndex;
}

// ---------------------------------------------------------------- key and data fields

bool TCRRecordSet::FieldsByNames(const String& names, std::vector<TCRFieldDesc*>& fields) const {
  // The result is false at the first name that is missing, calculated or a child field, leaving
  // the fields found before it in the vector.
  fields.clear();
  std::vector<String> list;
  FCommand->GetSQLInfo()->NamesToList(names, list);
  for (const String& name : list) {
    TFieldDesc* f = FFields.FindField(name);
    if (!f || f->IsCalculated() || f->HasParent()) return false;
    fields.push_back(static_cast<TCRFieldDesc*>(f));
  }
  return true;
}

bool TCRRecordSet::IsFieldOfUpdatingTable(const TCRFieldDesc* field, bool allTables) const {
  // A field with no table counts unless fields are set read-only. With allTables, or with no
  // updating table, any table counts; otherwise it must be the updating table.
  if (!field->FTableInfo) return !FSetFieldsReadOnly;
  if (allTables || FUpdatingTableInfoIdx < 0) return true;
  return field->FTableInfo == FTablesInfo[FUpdatingTableInfoIdx];
}

// Explicit key fields come first, then the callback's key list for the updating table, whose index
// name is discarded. Names that do not resolve raise SKeyFieldsNotFound. An empty list falls back
// to fields flagged as key.
void TCRRecordSet::FillKeyFieldDescs(std::vector<TCRFieldDesc*>& keyFields, bool forceUseAllKeyFields) {
  keyFields.clear();
  String names = FKeyFields;
  if (names.empty() && FGetDBKeyList && FUpdatingTableInfoIdx >= 0) {
    String indexName;
    names = FGetDBKeyList(FTablesInfo[FUpdatingTableInfoIdx]->GetTableNameFull(), indexName);
  }
  if (!names.empty()) {
    if (!FieldsByNames(names, keyFields)) throw Exception(String(SKeyFieldsNotFound));
    return;
  }
  for (TFieldDesc* f : FFields) {
    auto* field = static_cast<TCRFieldDesc*>(f);
    if (field->FIsKey && !field->FHidden && !field->IsCalculated() && !field->HasParent() &&
        IsFieldOfUpdatingTable(field, forceUseAllKeyFields))
      keyFields.push_back(field);
  }
}

// Only visible, writable, named, non-calculated, non-child fields of the updating table become
// data fields.
void TCRRecordSet::FillDataFieldDescs(std::vector<TCRFieldDesc*>& dataFields, bool forceUseAllKeyFields) {
  dataFields.clear();
  for (TFieldDesc* f : FFields) {
    auto* field = static_cast<TCRFieldDesc*>(f);
    if (field->FHidden || field->FReadOnly || field->FActualName.empty() || field->IsCalculated() ||
        field->HasParent())
      continue;
    if (IsFieldOfUpdatingTable(field, forceUseAllKeyFields)) dataFields.push_back(field);
  }
}

const std::vector<TCRFieldDesc*>& TCRRecordSet::GetKeyFieldDescs(bool forceUseAllKeyFields) {
  // Each flag value has its own cache, filled on first use. A held reference sees its list emptied
  // by ClearCachedFieldDescs.
  const int mode = forceUseAllKeyFields ? 1 : 0;
  if (!FKeyFieldDescsIsCached[mode]) {
    FillKeyFieldDescs(FCachedKeyFieldDescs[mode], forceUseAllKeyFields);
    FKeyFieldDescsIsCached[mode] = true;
  }
  return FCachedKeyFieldDescs[mode];
}

const std::vector<TCRFieldDesc*>& TCRRecordSet::GetDataFieldDescs(bool forceUseAllKeyFields) {
  const int mode = forceUseAllKeyFields ? 1 : 0;
  if (!FDataFieldDescsIsCached[mode]) {
    FillDataFieldDescs(FCachedDataFieldDescs[mode], forceUseAllKeyFields);
    FDataFieldDescsIsCached[mode] = true;
  }
  return FCachedDataFieldDescs[mode];
}

// The callback supplies key names, so the cached lists must be rebuilt.
void TCRRecordSet::SetGetDBKeyList(TGetDBKeyList value) {
  FGetDBKeyList = std::move(value);
  ClearCachedFieldDescs();
}

void TCRRecordSet::ClearCachedFieldDescs() {
  for (int mode = 0; mode < 2; ++mode) {
    FCachedKeyFieldDescs[mode].clear();
    FKeyFieldDescsIsCached[mode] = false;
    FCachedDataFieldDescs[mode].clear();
    FDataFieldDescsIsCached[mode] = false;
  }
}

void TCRRecordSet::ClearFields() {
  ClearCachedFieldDescs();
  TMemData::ClearFields();
}

}  // namespace vl

namespace vl {

// ---------------------------------------------------------------- extended field information

void TCRRecordSet::NormalizeTablesInfo() {
  // Names and aliases are normalised with the command's quoting, between BeginUpdate and
  // EndUpdate.
  TSQLInfo* info = FCommand->GetSQLInfo();
  if (FTablesInfo.Count() == 0) info->ParseTablesInfo(BaseSQL(), FTablesInfo);
  FTablesInfo.BeginUpdate();
  for (std::int32_t i = 0; i < FTablesInfo.Count(); ++i) {
    TCRTableInfo* t = FTablesInfo[i];
    t->FTableName = info->NormalizeName(t->FTableName, FCommand->FQuoteNames);
    t->FTableAlias = info->NormalizeName(t->FTableAlias, FCommand->FQuoteNames);
  }
  FTablesInfo.EndUpdate();
}

// Each column's qualifier names a table by alias, else by name. Returns
// whether the result is ambiguous (a column without table, or columns of
// several tables).
bool TCRRecordSet::ResolveColumnTables(TCRColumnsInfo& columns) {
  // Names are tried as aliases first. Example: columns e.x and e.y, with alias e for table 0, stay
  // unambiguous; adding d.z for table 1, or a column without a table index, makes the result
  // ambiguous.
  TSQLInfo* info = FCommand->GetSQLInfo();
  bool ambiguous = false;
  std::int32_t seen = -1;
  for (TCRColumnInfo& c : columns) {
    c.Expr = UpperCase(c.Expr);
    if (!c.Table.empty()) {
      String table = info->NormalizeName(c.Table, FCommand->FQuoteNames);
      c.TableIndex = FTablesInfo.IndexByAlias(table);
      if (c.TableIndex < 0) c.TableIndex = FTablesInfo.IndexByName(table);
    }
    if (c.TableIndex < 0) ambiguous = true;
    else if (seen >= 0 && seen != c.TableIndex) ambiguous = true;
    else seen = c.TableIndex;
  }
  return ambiguous;
}

void TCRRecordSet::MatchFieldsToColumns(TCRColumnsInfo& columns) {
  // Names compare exactly unless the SQL info reports mixed identifier case, in which case
  // SameText is used.
  const bool exact = FCommand->GetSQLInfo()->IdentCase() != icMixed;
  TCRTableInfo* defaultTable = nullptr;
  // A field no column claims gets the updating table, or else the first table, only where the
  // provider opts in; otherwise it gets no table.
  if (ChangeEmptyTableInfoToDefault() && FTablesInfo.Count() > 0)
    defaultTable = FTablesInfo[FUpdatingTableInfoIdx >= 0 ? FUpdatingTableInfoIdx : 0];
  for (TFieldDesc* f : FFields) {
    if (f->IsCalculated()) continue;
    auto* field = static_cast<TCRFieldDesc*>(f);
    field->FTableInfo = defaultTable;
    for (TCRColumnInfo& c : columns) {
      // Each column claims at most one field: the first unused column whose alias matches wins.
      // The field then takes the column's table, and the column's name when it differs from the
      // alias.
      if (c.Used || (exact ? c.Alias != field->FActualName : !SameText(c.Alias, field->FActualName))) continue;
      c.Used = true;
      if (c.TableIndex >= 0) field->FTableInfo = FTablesInfo[c.TableIndex];
      if (!c.Name.empty() && c.Name != c.Alias) field->FActualName = c.Name;
      break;
    }
  }
}

void TCRRecordSet::InitExtFieldsInfo() {
  // Runs once per open: InternalClose clears the flag.
  if (FExtFieldsInfoInited) return;
  NormalizeTablesInfo();
  TCRColumnsInfo columns;
  FCommand->GetSQLInfo()->ParseColumnsInfo(BaseSQL(), columns);
  bool ambiguous = ResolveColumnTables(columns);
  // The server is asked when the columns are ambiguous and extended info or origins are wanted,
  // and always when default values are wanted.
  if ((ambiguous && (FExtendedFieldsInfo || FFieldsOrigin)) || FDefaultValues) RequestFieldsInfo(FTablesInfo, columns);
  MatchFieldsToColumns(columns);
  ClearCachedFieldDescs();  // the fields' tables changed
  FExtFieldsInfoInited = true;
  DetectIdentityField();
}

}  // namespace vl

namespace vl {

const String& TCRRecordSet::BaseSQL() const {
  // When smart fetch has replaced the command text, the saved text is what table and column
  // parsing must read.
  return FSmartFetchState == sfNone || FOriginalNativeSQL.empty() ? FCommand->SQL() : FOriginalNativeSQL;
}

// ---------------------------------------------------------------- field encryption

bool TCRRecordSet::IsEncryptableDataType(TDataType dataType) const {
  switch (dataType) {
    case dtString: case dtExtString: case dtWideString: case dtExtWideString:
    case dtBytes: case dtVarBytes: case dtExtVarBytes:
    case dtBlob: case dtMemo: case dtWideMemo:
      return true;
    default:
      return false;
  }
}

// Each listed field (by name, else by server name) gets the encryptor's
// codecs and its bit among the encrypted fields: bit i mod 8 in the low
// byte, byte i div 8 in the next.
void TCRRecordSet::InitEncryption() {
  // Every field loses its codecs first, so a name dropped from the list stops being encrypted.
  FEncryptedCount = 0;
  for (TFieldDesc* f : FFields) {
    auto* field = static_cast<TCRFieldDesc*>(f);
    field->FEncryptState = -1;
    field->FEncryptor = nullptr;
    field->FDecryptor = nullptr;
  }
  if (!FEncryptor || FEncryptedFields.empty()) return;
  std::vector<String> names;
  FCommand->GetSQLInfo()->NamesToList(FEncryptedFields, names);
  for (const String& name : names) {
    // The lookup goes by field name, then by server name ignoring case; FieldByName is the last
    // try.
    TFieldDesc* found = FFields.FindField(name);
    for (TFieldDesc* f : FFields)
      if (!found && SameText(f->FActualName, name)) found = f;
    if (!found) found = FFields.FieldByName(name);  // raises "Field %s not found"
    auto* field = static_cast<TCRFieldDesc*>(found);
    if (field->FEncryptState >= 0) continue;  // listed twice
    if (field->IsCalculated() || field->HasParent() || !IsEncryptableDataType(field->DataType()))
      throw Exception(SDataTypeCannotBeEncrypted, {String(EnumValueName(kDataTypeType, field->DataType()))});
    field->FEncryptor = FEncryptor->GetEncryptor(*field);
    field->FDecryptor = FEncryptor->GetDecryptor(*field);
    // The state packs the byte index above the bit: the 10th field (count 9) is byte 1, bit 1,
    // which gives (1 << 8) | 1 = 257.
    field->FEncryptState = ((FEncryptedCount / 8) << 8) | (FEncryptedCount % 8);
    ++FEncryptedCount;
  }
}

bool TCRRecordSet::IsDecrypted(const TCRFieldDesc* field, const std::uint8_t* recBuf) const {
  // Fields without encryption, or a layout without a state area, read as not decrypted.
  if (field->FEncryptState < 0 || FEncryptStateOffset < 0) return false;
  const std::uint8_t bits = recBuf[FEncryptStateOffset + (field->FEncryptState >> 8)];
  return (bits >> (field->FEncryptState & 0xFF) & 1) != 0;
}

// A value the decryptor refuses stays as fetched, its bit clear: the fetch
// goes on and nothing is lost.
void TCRRecordSet::DecryptRecord(std::uint8_t* recBuf) {
  assert(FEncryptStateOffset >= 0);
  for (TFieldDesc* f : FFields) {
    auto* field = static_cast<TCRFieldDesc*>(f);
    // Only encrypted, non-null values not yet decrypted are touched, so running again over a
    // record changes nothing.
    if (field->FEncryptState < 0 || IsDecrypted(field, recBuf) || TData::GetNull(field, recBuf)) continue;
    std::uint8_t* buf = recBuf + field->FOffset;
    Variant value;
    TData::GetDataAsVariant(buf, field->FSize, field->DataType(), field->SubDataType(), false, field->FFixed, value,
                            false);
    try {
      value = field->FDecryptor(value);
    } catch (const std::exception&) {
      continue;
    }
    // A cleared result sets the null indicator; otherwise the value is stored as the decrypted
    // type. The bit is set either way.
    if (value.IsClear()) SetIndicator(field, recBuf, true);
    else TData::PutDataAsVariant(buf, field->FSize, GetDecryptDataType(field->DataType()), field->SubDataType(),
                                 false, value, true);
    recBuf[FEncryptStateOffset + (field->FEncryptState >> 8)] |= std::uint8_t(1u << (field->FEncryptState & 0xFF));
  }
}

}  // namespace vl
