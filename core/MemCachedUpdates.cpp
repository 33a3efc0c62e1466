// Local edits of TMemData's records — inserting,
// updating and deleting, directly or through the cache of pending updates,
// and applying, committing, reverting and cancelling that cache.
#include <cstring>

#include "core/MemRecordList.h"
#include "platform/FlagGuard.h"

namespace vl {

namespace {

constexpr char16_t kUnmodifiedInCache[] = u"Unmodified record in the update cache";
constexpr TUpdateRecKinds kAllUpdateKinds = (1u << ukUpdate) | (1u << ukInsert) | (1u << ukDelete);

}  // namespace

// ---------------------------------------------------------------- cache list

TCacheItem* TMemData::FindCacheItem(PItemHeader item) const {
  for (TCacheItem* e = Cache; e; e = e->Next)
    if (e->Item == item) return e;
  return nullptr;
}

TCacheItem* TMemData::AddCacheItem(PItemHeader item) {
  auto* e = new TCacheItem;
  e->Item = item;
  e->Serial = ++FCacheSerial;
  if (LastCacheItem) LastCacheItem->Next = e;
  else Cache = e;
  LastCacheItem = e;
  return e;
}

void TMemData::RemoveCacheItem(TCacheItem* entry) {
  ++FCacheRemovals;
  TCacheItem* prev = nullptr;
  for (TCacheItem* e = Cache; e; prev = e, e = e->Next) {
    if (e != entry) continue;
    if (prev) prev->Next = e->Next;
    else Cache = e->Next;
    if (LastCacheItem == e) LastCacheItem = prev;
    if (e->Restore) FreeRollbackItem(e->Restore);
    delete e;
    return;
  }
}

void TMemData::FreeCache() {
  ++FCacheRemovals;
  while (Cache) {
    TCacheItem* next = Cache->Next;
    if (Cache->Restore) FreeRollbackItem(Cache->Restore);
    delete Cache;
    Cache = next;
  }
  LastCacheItem = nullptr;
}

bool TMemData::ItemInList(PItemHeader item) const {
  for (PItemHeader it = FirstItem; it; it = it->Next)
    if (it == item) return true;
  return false;
}

// ---------------------------------------------------------------- rollback records

// A new private item holding a copy of `source`'s record; the copy holds its
// own references to the record's heap strings and objects.
PItemHeader TMemData::CopyItem(PItemHeader source) {
  PItemHeader copy;
  BlockMan.AllocItem(copy);
  InitItem(copy);
  BlockMan.CopyRecord(source, copy);
  AddRefComplexFields(BlockMan.GetRecordPtr(copy), false);
  return copy;
}

// Replaces `dest`'s record by a referenced copy of `source`'s.
void TMemData::CopyRecordInto(PItemHeader source, PItemHeader dest) {
  FreeComplexFields(BlockMan.GetRecordPtr(dest), true);
  BlockMan.CopyRecord(source, dest);
  AddRefComplexFields(BlockMan.GetRecordPtr(dest), false);
}

void TMemData::FreeRollbackItem(PItemHeader rollback) {
  FreeComplexFields(BlockMan.GetRecordPtr(rollback), true);
  BlockMan.FreeItem(rollback);
}

void TMemData::CreateRollback(PItemHeader item) {
  item->Rollback = CopyItem(item);
  SeparateRollbackBlobs(item);
}

// Runs on every cached edit: after an apply the rollback record shares the
// record's blob objects again, and an in-place edit must not change both.
void TMemData::SeparateRollbackBlobs(PItemHeader item) {
  std::uint8_t* rec = BlockMan.GetRecordPtr(item);
  std::uint8_t* old = BlockMan.GetRecordPtr(item->Rollback);
  // A blob edited in place holds its old data as a rollback copy: the
  // rollback record gets a blob of its own with that data, and the shared
  // blob keeps only the new data.
  for (TFieldDesc* f : FFields) {
    if (!f->IsBlob() || f->IsCalculated() || f->HasParent()) continue;
    auto* blob = static_cast<TBlob*>(GetRefSlot(rec + f->FOffset));
    if (!blob || blob != GetRefSlot(old + f->FOffset) || !blob->CanRollback()) continue;
    TBlob* oldBlob = blob->Clone(true);
    SetRefSlot(old + f->FOffset, oldBlob);
    blob->Release();  // the rollback record's reference
    blob->Commit();
  }
}

void TMemData::RestoreRollback(PItemHeader item) {
  PItemHeader rollback = item->Rollback;
  if (!rollback) return;
  std::uint8_t* rec = BlockMan.GetRecordPtr(item);
  std::uint8_t* old = BlockMan.GetRecordPtr(rollback);
  // Blob objects stay where they are (others may hold them) and take the
  // old data back; every other value comes from the rollback record.
  std::vector<std::pair<TFieldDesc*, void*>> blobs;
  for (TFieldDesc* f : FFields) {
    if (!f->IsBlob() || f->IsCalculated() || f->HasParent()) continue;
    auto* cur = static_cast<TBlob*>(GetRefSlot(rec + f->FOffset));
    auto* prev = static_cast<TBlob*>(GetRefSlot(old + f->FOffset));
    if (cur && prev && cur != prev) {
      cur->Assign(prev);
      cur->Commit();
    }
    if (!cur && prev) {
      prev->AddRef();
      cur = prev;
    }
    blobs.emplace_back(f, cur);
  }
  FreeComplexFields(rec, false);
  std::memcpy(rec, old, std::size_t(FRecordSize));
  AddRefComplexFields(rec, false);
  for (auto& [f, blob] : blobs) {
    auto* released = static_cast<TBlob*>(GetRefSlot(rec + f->FOffset));
    if (released) released->Release();  // taken by AddRefComplexFields above
    SetRefSlot(rec + f->FOffset, blob);
  }
  item->Rollback = nullptr;
  FreeRollbackItem(rollback);
  item->FilterResult = fsNotChecked;
  FRecordNoCache.clear();
}

// ---------------------------------------------------------------- edits

void TMemData::InsertRecord(std::uint8_t* recBuf) {
  if (!FCachedUpdates && FOnAppend) FOnAppend(recBuf);
  AddRecord(recBuf);
  if (FCachedUpdates && !FLocalUpdate) AddCacheItem(CurrentItem);
  CheckInvariants();
}

void TMemData::UpdateRecord(std::uint8_t* recBuf) {
  PItemHeader item = CurrentItem;
  if (!item) RaiseInternalError(SNoCurrentRecord);
  if (!FCachedUpdates && FOnUpdate) FOnUpdate(recBuf);
  if (FCachedUpdates && !FLocalUpdate) {
    if (item->Status == isUnmodified) AddCacheItem(item);
    if (!(item->Status == isAppended && item->UpdateResult != urApplied)) {
      item->Status = isUpdated;
      if (!item->Rollback) CreateRollback(item);
      else SeparateRollbackBlobs(item);
    }
    item->UpdateResult = urNone;
  }
  int direction = FIndexFields.empty() ? 0 : CompareRecords(recBuf, BlockMan.GetRecordPtr(item));
  bool wasVisible = !OmitRecord(item);
  PutRecord(recBuf);
  if (direction != 0 && MoveSortedRecord(direction)) {
    ReorderItems(nullptr, roFull);
  } else if (wasVisible && OmitRecord(item)) {
    --FRecordCount;
    ReorderItems(item, roDelete);
  }
  CheckInvariants();
}

void TMemData::DeleteRecord() {
  DeleteCurrent();
  CheckInvariants();
}

void TMemData::DeleteCurrent() {
  if (!CurrentItem) RaiseInternalError(SNoCurrentRecord);
  if (CurrentItem == LastItem) Fetch(false);
  if (!FCachedUpdates) {
    if (FOnDelete) FOnDelete(BlockMan.GetRecordPtr(CurrentItem));
    RemoveRecord();
    return;
  }
  if (FLocalUpdate) {
    RemoveRecord();
    return;
  }
  PItemHeader item = CurrentItem;
  switch (item->Status) {
    case isDeleted: return;
    case isUnmodified: AddCacheItem(item); break;
    case isAppended:
      if (item->UpdateResult != urApplied) {
        RemoveCacheItem(FindCacheItem(item));
        if (!OmitRecord(item)) --FRecordCount;
        DeleteItem(item);
        ReorderItems(CurrentItem, roDelete);
        return;
      }
      break;
    default:  // isUpdated: back to the values before the change, and to their sorted place
      RestoreRollback(item);
      if (!FIndexFields.empty() && !MoveSortedRecord(1)) MoveSortedRecord(-1);
      break;
  }
  bool wasVisible = !OmitRecord(item);
  item->Status = isDeleted;
  item->UpdateResult = urNone;
  item->FilterResult = fsNotChecked;
  FRecordNoCache.clear();
  if (wasVisible && OmitRecord(item)) {
    item->Order = 0;
    --FRecordCount;
    ReorderItems(item, roDelete);
  }
}

void TMemData::RemoveRecord() {
  PItemHeader item = CurrentItem;
  if (!item) RaiseInternalError(SNoCurrentRecord);
  if (FCachedUpdates) {
    if (TCacheItem* entry = FindCacheItem(item)) {
      bool appended = item->Status == isAppended;
      RevertItem(entry);
      RemoveCacheItem(entry);
      if (appended) {
        ReorderItems(CurrentItem, roDelete);
        CheckInvariants();
        return;
      }
    }
  }
  if (!OmitRecord(item)) --FRecordCount;
  DeleteItem(item);
  ReorderItems(CurrentItem, roDelete);
  CheckInvariants();
}

// ---------------------------------------------------------------- cache state

void TMemData::SetCachedUpdates(bool value) {
  if (!value && FCachedUpdates) CancelUpdates();
  FCachedUpdates = value;
  FFilterItemTypes = ItemTypeBit(isUnmodified) | ItemTypeBit(isUpdated) | ItemTypeBit(isAppended);
  if (FActive) FilterUpdated();
}

bool TMemData::GetUpdatesPending() const {
  for (TCacheItem* e = Cache; e; e = e->Next)
    if (e->Item->UpdateResult != urApplied) return true;
  return false;
}

bool TMemData::HasUpdatedOrDeletedRecords() {
  for (TCacheItem* e = Cache; e; e = e->Next)
    if ((e->Item->Status == isUpdated || e->Item->Status == isDeleted) && e->Item->UpdateResult != urApplied)
      return true;
  return false;
}

TItemStatus TMemData::GetUpdateStatus() {
  return CurrentItem ? TItemStatus(CurrentItem->Status) : isUnmodified;
}

TUpdateRecAction TMemData::GetUpdateResult() {
  return CurrentItem ? TUpdateRecAction(CurrentItem->UpdateResult) : urNone;
}

void TMemData::GetOldRecord(std::uint8_t* recBuf) {
  if (!CurrentItem || OmitRecord(CurrentItem)) return;
  BlockMan.GetRecord(CurrentItem->Rollback ? CurrentItem->Rollback : CurrentItem, recBuf);
}

// ---------------------------------------------------------------- apply, commit, revert

void TMemData::ApplyUpdates(TUpdateRecKinds kinds) {
  if (!FCachedUpdates) return;
  const bool wasActive = FActive;
  PItemHeader saved = CurrentItem;
  const bool savedBOF = FBOF, savedEOF = FEOF;
  bool moved = false;
  {
    TFlagGuard processing(FInCacheProcessing);
    std::vector<std::uint8_t> newBuf, oldBuf;
    std::uint8_t* newRec = FNewCacheRecBuf;
    std::uint8_t* oldRec = FOldCacheRecBuf;
    if (!newRec) {
      newBuf.resize(std::size_t(FRecordSize));
      newRec = newBuf.data();
    }
    if (!oldRec) {
      oldBuf.resize(std::size_t(FRecordSize));
      oldRec = oldBuf.data();
    }
    // Entries of the pending suspended run, by serial (entries may be
    // removed by the callback, so none is held by address).
    std::vector<std::uint64_t> suspended;
    auto entryFrom = [this](std::uint64_t serial) {  // first entry at or after `serial`
      TCacheItem* e = Cache;
      while (e && e->Serial < serial) e = e->Next;
      return e;
    };
    TCacheItem* entry = Cache;
    while (entry) {
      PItemHeader item = entry->Item;
      if (item->UpdateResult == urApplied) {
        entry = entry->Next;
        continue;
      }
      TUpdateRecKind kind;
      switch (item->Status) {
        case isUpdated: kind = ukUpdate; break;
        case isAppended: kind = ukInsert; break;
        case isDeleted: kind = ukDelete; break;
        default: RaiseInternalError(kUnmodifiedInCache);
      }
      if (!(kinds & (1u << kind))) {
        entry = entry->Next;
        continue;
      }
      const std::uint64_t serial = entry->Serial;
      CurrentItem = item;
      FBOF = FEOF = false;
      BlockMan.GetRecord(item, newRec);
      BlockMan.GetRecord(kind == ukUpdate && item->Rollback ? item->Rollback : item, oldRec);
      TUpdateRecAction action = urFail;
      const std::uint64_t removals = FCacheRemovals;
      if (FOnApplyRecord) FOnApplyRecord(kind, action, entry == LastCacheItem);
      if (wasActive && !FActive) return;  // closed by the callback: the cache is gone
      // Only when the callback removed entries is the list searched again
      // (a search per record made applying n records cost n * n steps).
      if (FCacheRemovals != removals) {
        entry = entryFrom(serial);
        if (!entry || entry->Serial != serial) continue;  // removed by the callback: go on with its successor
      }
      if (action != urSkip && kind != ukDelete) {
        BlockMan.PutRecord(item, newRec);
        item->FilterResult = fsNotChecked;
        if (!FIndexFields.empty()) moved = MoveSortedRecord(1) || MoveSortedRecord(-1) || moved;
      }
      if (action == urSuspended) {
        item->UpdateResult = urSuspended;
        suspended.push_back(serial);
        entry = entry->Next;
        continue;
      }
      SetApplyResult(entry, action);
      std::uint64_t runStart = suspended.empty() ? serial : suspended.front();
      for (std::uint64_t s : suspended)
        if (TCacheItem* e = entryFrom(s); e && e->Serial == s) SetApplyResult(e, action);
      suspended.clear();
      if (action == urRetry) entry = entryFrom(runStart);
      else entry = entry->Next;
    }
    if (FAfterApplyUpdates) FAfterApplyUpdates();
  }
  if (!saved) {
    CurrentItem = nullptr;
    FBOF = savedBOF;
    FEOF = savedEOF;
  } else if (ItemInList(saved)) {
    CurrentItem = saved;
  } else {
    SetToBegin();  // the record was removed by the callback
  }
  if (moved) ReorderItems(nullptr, roFull);
  FRecordNoCache.clear();
  CheckInvariants();
  if (FOnCacheApplied) FOnCacheApplied();
}

// Records the definitive answer for an entry. Only an applied update moves
// its rollback values to the applied state (keeping the earlier ones for
// RestoreUpdates); a failed one keeps the values from before the change.
void TMemData::SetApplyResult(TCacheItem* entry, TUpdateRecAction action) {
  PItemHeader item = entry->Item;
  item->UpdateResult = action;
  if (action != urApplied || item->Status != isUpdated || !item->Rollback) return;
  if (!entry->Restore) entry->Restore = CopyItem(item->Rollback);
  CopyRecordInto(item, item->Rollback);
}

void TMemData::CommitUpdates() {
  if (GetUpdatesPending()) ApplyUpdates(kAllUpdateKinds);
  bool changed = false;
  TCacheItem* entry = Cache;
  while (entry) {
    TCacheItem* next = entry->Next;
    PItemHeader item = entry->Item;
    if (item->UpdateResult == urApplied) {
      if (item->Rollback) {
        FreeRollbackItem(item->Rollback);
        item->Rollback = nullptr;
      }
      RemoveCacheItem(entry);
      if (item->Status == isDeleted) {
        DeleteItem(item);
      } else {
        item->Status = isUnmodified;
        item->UpdateResult = urNone;
        item->FilterResult = fsNotChecked;
      }
      changed = true;
    }
    entry = next;
  }
  if (changed) ReorderItems(nullptr, roFull);
  CheckInvariants();
}

void TMemData::RevertItem(TCacheItem* entry) {
  PItemHeader item = entry->Item;
  switch (item->Status) {
    case isUnmodified:
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
      break;
    case isUpdated: {
      RestoreRollback(item);
      item->Status = isUnmodified;
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
      PItemHeader current = CurrentItem;
      CurrentItem = item;
      if (!FIndexFields.empty() && !MoveSortedRecord(1)) MoveSortedRecord(-1);
      CurrentItem = current;
      break;
    }
    case isAppended:
      if (!OmitRecord(item)) --FRecordCount;
      DeleteItem(item);
      break;
    case isDeleted:
      item->Status = isUnmodified;
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
      if (!OmitRecord(item)) ++FRecordCount;
      break;
  }
  FRecordNoCache.clear();
  if (FOnCacheChanged) FOnCacheChanged();
}

void TMemData::RevertRecord() {
  if (!CurrentItem) return;
  TCacheItem* entry = FindCacheItem(CurrentItem);
  if (!entry) return;
  RevertItem(entry);
  RemoveCacheItem(entry);
  ReorderItems(nullptr, roFull);
  CheckInvariants();
}

void TMemData::CancelUpdates() {
  if (!Cache) return;
  if (FOnCacheCanceled) FOnCacheCanceled();
  while (Cache) {
    TCacheItem* entry = Cache;
    RevertItem(entry);
    RemoveCacheItem(entry);
  }
  ReorderItems(nullptr, roFull);
  CheckInvariants();
}

void TMemData::RestoreUpdates() {
  for (TCacheItem* e = Cache; e; e = e->Next) {
    if (e->Restore) {
      if (e->Item->Rollback) FreeRollbackItem(e->Item->Rollback);
      e->Item->Rollback = e->Restore;
      e->Restore = nullptr;
    }
    e->Item->UpdateResult = urNone;
  }
  CheckInvariants();
}

}  // namespace vl
