// The block manager and the record list of TMemData.
#include "core/MemRecordList.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace vl {

namespace {

// Raised by AllocItem when the head of the free list does not carry the free flag.
constexpr char16_t kItemNotFree[] = u"Item taken from the free list is not free";
// Raised by FreeItem when the item is not flagged used. Also raised when the last used item of a
// block is freed while another slot of that block is not free.
constexpr char16_t kItemNotUsed[] = u"Freed item is not in use";

// Taken anew by every TMemData.InitData of the process; a bookmark's item is
// trusted only within the iteration it was taken in.
std::atomic<std::int32_t> RefreshIterationCounter{0};

}  // namespace

// ---------------------------------------------------------------- TBlockManager

void TBlockManager::AllocBlock(PBlockHeader& block, std::uint16_t itemCount, bool standAloneBlock) {
  // A record size of zero would make every item slot a bare header, so InitFields must have set
  // RecordSize before any block is allocated.
  assert(RecordSize > 0 && itemCount > 0);
  // BlockSize is the block header plus itemCount times (item header + RecordSize). On a 64-bit
  // build with packed headers of 20 and 44 bytes, 25 items of 100-byte records take 20 + 25 * 144
  // = 3620 bytes.
  block = static_cast<PBlockHeader>(std::malloc(BlockSize(itemCount)));
  if (!block) throw std::bad_alloc();
  // The slots are left untouched here, so the caller must set each slot's Block, Flag and links
  // itself (as AllocItem and CreateBlockStruct do).
  block->ItemCount = itemCount;
  block->UsedItems = 0;
  block->Prev = nullptr;
  block->Next = nullptr;
  // A stand-alone block is neither indexed nor linked. IsSlot therefore never recognises its
  // items, and FreeAllBlocks, which walks only the FirstBlock list, does not release it.
  if (!standAloneBlock) {
    IndexBlock(block);
    block->Next = FirstBlock;
    if (FirstBlock) FirstBlock->Prev = block;
    FirstBlock = block;
  }
  // The new block has UsedItems 0, which CheckInvariants accepts as a block that is still being
  // filled.
  CheckInvariants();
}

void TBlockManager::IndexBlock(PBlockHeader block) {
  // Inserting at upper_bound keeps FBlockIndex sorted by address. std::less<> gives a total order
  // on unrelated pointers, which the raw < operator does not promise.
  FBlockIndex.insert(std::upper_bound(FBlockIndex.begin(), FBlockIndex.end(), block, std::less<>()), block);
}

void TBlockManager::UnindexBlock(PBlockHeader block) {
  // Only an exact match is erased, so unindexing a block that was never indexed does nothing.
  auto it = std::lower_bound(FBlockIndex.begin(), FBlockIndex.end(), block, std::less<>());
  if (it != FBlockIndex.end() && *it == block) FBlockIndex.erase(it);
}

// The address check comes first, so the flag is read only from memory that belongs to a listed
// block.
bool TBlockManager::IsLiveItem(PItemHeader item) const { return IsSlot(item) && item->Flag == flUsed; }

bool TBlockManager::IsSlot(PItemHeader item) const {
  auto* p = reinterpret_cast<const std::uint8_t*>(item);
  // This finds the first block whose address is above p; only the block just before it can contain
  // p. Example: with blocks at 1000 and 5000, p = 5200 lands past 5000, and --it selects the block
  // at 5000.
  auto it = std::upper_bound(FBlockIndex.begin(), FBlockIndex.end(), p,
                             [](const std::uint8_t* q, PBlockHeader b) {
                               return std::less<>()(q, reinterpret_cast<const std::uint8_t*>(b));
                             });
  // p lies below every block, so it cannot be a slot.
  if (it == FBlockIndex.begin()) return false;
  PBlockHeader block = *--it;
  auto* first = reinterpret_cast<const std::uint8_t*>(ItemAt(block, 0));
  auto* end = reinterpret_cast<const std::uint8_t*>(block) + BlockSize(block->ItemCount);
  // This rejects pointers into the block header or past the last slot.
  if (p < first || p >= end) return false;
  // p must sit on a slot boundary. With a stride of 144, offset 288 is slot 2, while offset 290
  // lies inside a record and is rejected.
  return std::size_t(p - first) % (SizeOfItemHeader + std::size_t(RecordSize)) == 0;
}

#ifndef NDEBUG
void TBlockManager::CheckInvariants() const {
  assert(std::is_sorted(FBlockIndex.begin(), FBlockIndex.end(), std::less<>()));
  assert(!FirstBlock || !FirstBlock->Prev);
  std::size_t blocks = 0, walked = 0;
  PBlockHeader b = FirstBlock;
  // kInvariantCheckLimit caps the walk by items checked, so a large list is verified only over a
  // prefix.
  for (; b && walked < kInvariantCheckLimit; b = b->Next, ++blocks) {
    assert(!b->Next || b->Next->Prev == b);
    assert(std::binary_search(FBlockIndex.begin(), FBlockIndex.end(), b, std::less<>()));
    // A block with no used items is being filled; its slot flags are not meaningful yet.
    if (b->UsedItems == 0) continue;  // being filled
    std::int32_t used = 0;
    for (std::int32_t i = 0; i < b->ItemCount; ++i) used += ItemAt(b, i)->Flag == flUsed;
    assert(used == b->UsedItems);
    walked += b->ItemCount;
  }
  // The block count must match the index only when the walk reached the end of the list instead of
  // stopping at the limit.
  assert(b || blocks == FBlockIndex.size());
  assert(!FirstFree || !FirstFree->Prev);
  walked = 0;
  for (PItemHeader it = FirstFree; it && walked < kInvariantCheckLimit; it = it->Next, ++walked) {
    assert(it->Flag == flFree && IsSlot(it));
    assert(!it->Next || it->Next->Prev == it);
  }
}
#endif

// Free items of a block leave the (doubly linked) free list.
void TBlockManager::TakeFreeItemsOff(PBlockHeader block) {
  // Only slots flagged free that name this block are considered, so uninitialised slots of a fresh
  // or grown block are not followed.
  for (std::int32_t i = 0; i < block->ItemCount; ++i) {
    PItemHeader item = ItemAt(block, i);
    if (item->Flag != flFree || item->Block != block) continue;
    // A free slot with no Prev is on the list only if it is the head. Otherwise it is already off
    // the list (for example a stand-alone block's slot) and is skipped.
    if (item->Prev) item->Prev->Next = item->Next;
    else if (FirstFree == item) FirstFree = item->Next;
    else continue;
    if (item->Next) item->Next->Prev = item->Prev;
    // Clearing the links makes a second call find nothing to unlink.
    item->Prev = item->Next = nullptr;
  }
}

void TBlockManager::ReAllocBlock(PBlockHeader& block, std::uint16_t itemCount) {
  // The free slots are unlinked before realloc may move the block, because their list neighbours
  // would otherwise keep the old addresses.
  TakeFreeItemsOff(block);
  // Only a block that is the list head or has a Prev is on the block list; stand-alone blocks are
  // neither.
  bool linked = block == FirstBlock || block->Prev;
  // The block is unindexed before realloc because the index is sorted by address and the address
  // may change.
  if (linked) UnindexBlock(block);
  auto* mem = static_cast<PBlockHeader>(std::realloc(block, BlockSize(itemCount)));
  if (!mem) throw std::bad_alloc();
  block = mem;
  block->ItemCount = itemCount;
  // UsedItems goes back to 0, so the block counts as being filled until its caller sets up the
  // slots and the count again.
  block->UsedItems = 0;
  if (linked) {
    IndexBlock(block);
    // The block's own Prev and Next moved with it, but its neighbours still point to the old
    // address and are repointed here.
    if (block->Prev) block->Prev->Next = block;
    else FirstBlock = block;
    if (block->Next) block->Next->Prev = block;
  }
  CheckInvariants();
}

void TBlockManager::FreeBlock(PBlockHeader block, bool standAloneBlock) {
  // Stand-alone or unlisted blocks skip the unlinking; the memory is released in every case.
  if (!standAloneBlock && (block == FirstBlock || block->Prev)) {
    UnindexBlock(block);
    if (block->Prev) block->Prev->Next = block->Next;
    else FirstBlock = block->Next;
    if (block->Next) block->Next->Prev = block->Prev;
  }
  std::free(block);
  CheckInvariants();
}

void TBlockManager::AllocItem(PItemHeader& item) {
  if (!FirstFree) {
    PBlockHeader block;
    // When no free item exists, a fresh block of DefaultItemCount slots (25 unless changed)
    // becomes available.
    AllocBlock(block, DefaultItemCount);
    // Slots are pushed in reverse, so slot 0 ends up at the head and items are handed out in
    // address order 0, 1, 2 and so on.
    for (std::int32_t i = block->ItemCount - 1; i >= 0; --i) {
      PItemHeader it = ItemAt(block, i);
      it->Block = block;
      it->Flag = flFree;
      it->Rollback = nullptr;
      it->Prev = nullptr;
      it->Next = FirstFree;
      if (FirstFree) FirstFree->Prev = it;
      FirstFree = it;
    }
  }
  PItemHeader it = FirstFree;
  if (it->Flag != flFree) RaiseInternalError(kItemNotFree);
  FirstFree = it->Next;
  if (FirstFree) FirstFree->Prev = nullptr;
  it->Prev = it->Next = nullptr;
  it->Flag = flUsed;
  // The owning block's count follows the item through its Block back-pointer.
  ++it->Block->UsedItems;
  item = it;
  CheckInvariants();
}

void TBlockManager::FreeItem(PItemHeader item) {
  if (item->Flag != flUsed) RaiseInternalError(kItemNotUsed);
  PBlockHeader block = item->Block;
  // When the last used item of a block is freed, the whole block is released instead of kept
  // empty. First every other slot is checked to be free.
  if (block->UsedItems <= 1) {
    for (std::int32_t i = 0; i < block->ItemCount; ++i) {
      PItemHeader it = ItemAt(block, i);
      if (it != item && it->Flag != flFree) RaiseInternalError(kItemNotUsed);
    }
    item->Flag = flFree;
    // The freed item has no links and is not the head, so TakeFreeItemsOff passes over it and
    // removes only the block's other free slots.
    TakeFreeItemsOff(block);
    FreeBlock(block);
    return;
  }
  // Otherwise the item is pushed onto the head of the free list, so it is the next one AllocItem
  // hands out.
  item->Flag = flFree;
  item->Rollback = nullptr;
  item->Prev = nullptr;
  item->Next = FirstFree;
  if (FirstFree) FirstFree->Prev = item;
  FirstFree = item;
  --block->UsedItems;
  CheckInvariants();
}

void TBlockManager::PutRecord(PItemHeader item, const std::uint8_t* rec) const {
  // This is a raw byte copy: references held by complex values move with the bytes, with no
  // counting done here.
  std::memcpy(GetRecordPtr(item), rec, std::size_t(RecordSize));
}

void TBlockManager::GetRecord(PItemHeader item, std::uint8_t* rec) const {
  std::memcpy(rec, GetRecordPtr(item), std::size_t(RecordSize));
}

void TBlockManager::CopyRecord(PItemHeader itemSrc, PItemHeader itemDest) const {
  std::memcpy(GetRecordPtr(itemDest), GetRecordPtr(itemSrc), std::size_t(RecordSize));
}

// Only the blocks on the FirstBlock list are released, and the records' complex values are not;
// FreeData releases those first.
void TBlockManager::FreeAllBlocks() {
  while (FirstBlock) {
    PBlockHeader next = FirstBlock->Next;
    std::free(FirstBlock);
    FirstBlock = next;
  }
  FBlockIndex.clear();
  FirstFree = nullptr;
}

// ---------------------------------------------------------------- TMemData: setup

#ifndef NDEBUG
void TMemData::CheckInvariants() const {
  BlockMan.CheckInvariants();
  assert(!FirstItem == !LastItem);
  assert(!FirstItem || (!FirstItem->Prev && !LastItem->Next));
  std::size_t walked = 0;
  bool currentSeen = !CurrentItem;
  PItemHeader it = FirstItem;
  for (; it && walked < kInvariantCheckLimit; it = it->Next, ++walked) {
    assert(it->Flag == flUsed);
    assert(it->Next ? it->Next->Prev == it : it == LastItem);
    currentSeen = currentSeen || it == CurrentItem;
  }
  // The current item must have been met, unless the walk stopped at the limit before the end.
  assert(currentSeen || it);
  assert(!Cache == !LastCacheItem);
  walked = 0;
  const TCacheItem* e = Cache;
  for (; e && walked < kInvariantCheckLimit; e = e->Next, ++walked) {
    // Serials grow strictly along the chain and never exceed the last serial handed out.
    assert(e->Serial <= FCacheSerial && (!e->Next || e->Next->Serial > e->Serial));
    assert(e->Item && IsListedItem(e->Item) && e->Item->Status != isUnmodified);
    assert(e->Next || e == LastCacheItem);
  }
}
#endif

TMemData::TMemData() { InitData(); }

TMemData::~TMemData() { FreeData(); }

// No memory is released here; FreeData frees the blocks before it calls InitData.
void TMemData::InitData() {
  FirstItem = LastItem = CurrentItem = nullptr;
  FBOF = FEOF = true;
  FRowsFetched = 0;
  FRecordCount = 0;
  FRecordNoOffset = 0;
  FOrderSaved = false;
  FNoCountData = false;
  FRecordNoCache.clear();
  BlockMan.FirstFree = nullptr;
  // Each call takes a new number, so bookmarks taken earlier no longer trust their Item pointer
  // and fall back to their stored record number.
  FRefreshIteration = ++RefreshIterationCounter;
  CheckInvariants();
}

void TMemData::FreeItemRecord(PItemHeader item) {
  // This releases the complex values of the record and of its rollback copy; the item slots
  // themselves stay allocated.
  FreeComplexFields(BlockMan.GetRecordPtr(item), true);
  if (item->Rollback) FreeComplexFields(BlockMan.GetRecordPtr(item->Rollback), true);
}

void TMemData::FreeData() {
  FreeCache();
  // The per-record walk runs only when the string heap allocates from the system or some stored
  // complex field is not an external string or byte type. The heap is cleared in either case.
  bool perRecord = FStringHeap->SysGetMem();
  for (TFieldDesc* f : FFields) {
    TDataType dt = f->DataType();
    if (f->IsComplex() && !f->IsCalculated() && dt != dtExtString && dt != dtExtWideString && dt != dtExtVarBytes)
      perRecord = true;
  }
  // RecordSize > 0 keeps records from being read before the fields have been set up.
  if (perRecord && BlockMan.RecordSize > 0)
    for (PItemHeader item = FirstItem; item; item = item->Next) FreeItemRecord(item);
  FStringHeap->Clear();
  BlockMan.FreeAllBlocks();
  InitData();
}

void TMemData::InitFields() {
  TData::InitFields();
  // BlockSize and ItemAt depend on RecordSize, so it must be set before any block is allocated.
  BlockMan.RecordSize = FRecordSize;
  BuildIndexFields();
}

void TMemData::ClearFields() {
  TData::ClearFields();
  FIndexFields.clear();
}

void TMemData::InitItem(PItemHeader item) {
  // Links, Flag and Block are left alone, because the block manager and the list code own them.
  item->Rollback = nullptr;
  item->Status = isUnmodified;
  item->UpdateResult = urNone;
  item->FilterResult = fsNotChecked;
  item->Order = 0;
  item->SavedOrder = 0;
}

// ---------------------------------------------------------------- TMemData: filter view

bool TMemData::Filtered() const {
  // Cached updates count as filtering because FFilterItemTypes can hide items by their status.
  return FCachedUpdates || FFilterFunc || FFilterMDFunc || FFilterRangeFunc || FFilterExpression;
}

bool TMemData::OmitRecord(PItemHeader item) {
  if (!item) return true;
  // The cached verdict is reused until something resets FilterResult to fsNotChecked, as PutRecord
  // does.
  if (item->FilterResult != fsNotChecked) return item->FilterResult == fsOmitted;
  bool omit = false;
  // In cached-update mode, an item whose status bit is missing from FFilterItemTypes is hidden
  // without running the filters.
  if (FCachedUpdates && !(FFilterItemTypes & ItemTypeBit(TItemStatus(item->Status)))) {
    omit = true;
  } else {
    omit = FilterRejects(item);
  }
  item->FilterResult = omit ? fsOmitted : fsNotOmitted;
  return omit;
}

// ---------------------------------------------------------------- TMemData: list

PItemHeader TMemData::AppendItem() {
  PItemHeader item;
  BlockMan.AllocItem(item);
  InitItem(item);
  item->Prev = LastItem;
  item->Next = nullptr;
  // The first item gets Order 1 and each later one gets the last Order plus 1. Hidden items are
  // renumbered by ReorderItems.
  item->Order = LastItem ? LastItem->Order + 1 : 1;
  if (LastItem) LastItem->Next = item;
  else FirstItem = item;
  LastItem = item;
  return item;
}

PItemHeader TMemData::InsertItem() {
  // The item is appended when the list is empty, when the cursor is past the end, or when there is
  // no current item and the cursor is not at BOF.
  if (!FirstItem || GetEOF() || (!CurrentItem && !GetBOF())) return AppendItem();
  // At BOF the new item goes first; otherwise it goes just before the current item. Its Order
  // stays 0 from InitItem until the caller renumbers.
  PItemHeader before = GetBOF() ? FirstItem : CurrentItem;
  PItemHeader item;
  BlockMan.AllocItem(item);
  InitItem(item);
  item->Next = before;
  item->Prev = before->Prev;
  if (before->Prev) before->Prev->Next = item;
  else FirstItem = item;
  before->Prev = item;
  return item;
}

void TMemData::UnlinkItem(PItemHeader item) {
  // The cursor moves to the next item, or to the previous one when the deleted item was last.
  if (item == CurrentItem) CurrentItem = item->Next ? item->Next : item->Prev;
  if (item->Prev) item->Prev->Next = item->Next;
  else FirstItem = item->Next;
  if (item->Next) item->Next->Prev = item->Prev;
  else LastItem = item->Prev;
  item->Prev = item->Next = nullptr;
  if (!FirstItem) {
    CurrentItem = nullptr;
    FBOF = FEOF = true;
  }
  // Positions have changed, so the cache of items by record number is dropped.
  FRecordNoCache.clear();
}

void TMemData::DeleteItem(PItemHeader item) {
  // The item is unlinked before it is freed, because FreeItem may release the whole block and the
  // item must not be touched afterwards.
  UnlinkItem(item);
  FreeItemRecord(item);
  if (item->Rollback) BlockMan.FreeItem(item->Rollback);
  BlockMan.FreeItem(item);
}

// Renumbers after a change at `item`: the whole list for roFull, else only
// the shorter side of the list, compensating the front with the offset.
void TMemData::ReorderItems(PItemHeader item, TReorderOption option) {
  FRecordNoCache.clear();
  if (option == roFull) {
    std::int32_t n = 0;
    // For roFull, hidden items get Order 0 and visible ones get 1..n; n becomes the record count.
    for (PItemHeader it = FirstItem; it; it = it->Next) it->Order = OmitRecord(it) ? 0 : ++n;
    FRecordCount = n;
    FRecordNoOffset = 0;
    return;
  }
  if (!item) {
    if (!FirstItem) FRecordNoOffset = 0;
    return;
  }
  PItemHeader neighbour = item->Next ? item->Next : item->Prev;
  if (!neighbour) {
    item->Order = OmitRecord(item) ? 0 : 1;
    FRecordNoOffset = 0;
    return;
  }
  // The shorter side is renumbered. Example: with 100 records and offset 0, a neighbour at Order
  // 70 renumbers from the item to the end, while one at Order 30 renumbers from the item back to
  // the start.
  if (neighbour->Order > (FRecordCount + FRecordNoOffset) / 2) {
    PItemHeader prev = item->Prev;
    while (prev && OmitRecord(prev)) prev = prev->Prev;
    std::int32_t n;
    if (prev) {
      // Numbering continues from the nearest visible item before this one; with none, it restarts
      // at 1.
      n = prev->Order + 1;
    } else {
      n = 1;
      FRecordNoOffset = 0;
    }
    for (PItemHeader it = item; it; it = it->Next) it->Order = OmitRecord(it) ? 0 : n++;
  } else {
    PItemHeader next = item->Next;
    while (next && OmitRecord(next)) next = next->Next;
    std::int32_t n;
    if (next) {
      // Example: Orders 1,2,3 with offset 0, and X inserted before 2. X gets 1 and the old first
      // gets 0; the offset becomes 1, so the record numbers read 1,2,3,4. For roDelete the offset
      // drops by one instead.
      n = next->Order - 1;
      if (option == roDelete) --FRecordNoOffset;
      else if (!OmitRecord(item)) ++FRecordNoOffset;
    } else {
      // With no visible item after it, the item is last and counts down from FRecordCount with
      // offset 0.
      n = FRecordCount;
      FRecordNoOffset = 0;
    }
    for (PItemHeader it = item; it; it = it->Prev) it->Order = OmitRecord(it) ? 0 : n--;
  }
}

// ---------------------------------------------------------------- TMemData: cursor

void TMemData::SetToBegin() {
  CurrentItem = nullptr;
  FBOF = true;
  // On an empty list FEOF stays set, so the cursor is at both BOF and EOF.
  if (FirstItem) FEOF = false;
}

void TMemData::SetToEnd() {
  CurrentItem = nullptr;
  FEOF = true;
  if (FirstItem) FBOF = false;
}

// One step of the cursor towards the end (forward) or the start. Hidden
// items are skipped; at the end of the list Fetch is asked for more rows and
// the walk goes on at the first item it linked in (the item after the old
// last one, or the first of a refilled block). Running off the list leaves
// the cursor past that end: no current item, that end's flag set and the
// other one cleared, so the next step the other way looks again.
void TMemData::StepRecord(bool forward, std::uint8_t* recBuf) {
  if (forward ? GetEOF() : GetBOF()) return;
  PItemHeader item;
  // From BOF, or with no current item, a forward step starts at the first item; a backward step
  // from EOF starts at the last item.
  if (forward) item = (GetBOF() || !CurrentItem) ? FirstItem : CurrentItem->Next;
  else item = (GetEOF() || !CurrentItem) ? LastItem : CurrentItem->Prev;
  for (;;) {
    while (item && OmitRecord(item)) item = forward ? item->Next : item->Prev;
    if (item) break;
    // The walk stops only when Fetch reports no more rows. A fetch that links nothing returns a
    // null item, and the loop asks again.
    if (!FetchMore(!forward, item)) break;
  }
  CurrentItem = item;
  if (!item) {
    FEOF = forward;
    FBOF = !forward;
    return;
  }
  FBOF = FEOF = false;
  if (recBuf) BlockMan.GetRecord(item, recBuf);
}

bool TMemData::FetchMore(bool fetchBack, PItemHeader& linked) {
  // FFetchedItem is cleared so that a fetch which links no rows yields null; CreateBlockStruct
  // sets it when rows arrive.
  FFetchedItem = nullptr;
  bool more = Fetch(fetchBack);
  linked = FFetchedItem;
  return more;
}

void TMemData::GetNextRecord(std::uint8_t* recBuf) { StepRecord(true, recBuf); }

void TMemData::GetPriorRecord(std::uint8_t* recBuf) { StepRecord(false, recBuf); }

void TMemData::GetRecord(std::uint8_t* recBuf) {
  // At either end nothing is read. A missing or hidden current item is replaced by the next
  // visible one.
  if (GetBOF() || GetEOF()) return;
  if (!CurrentItem || OmitRecord(CurrentItem)) {
    GetNextRecord(recBuf);
    return;
  }
  BlockMan.GetRecord(CurrentItem, recBuf);
}

void TMemData::PutRecord(std::uint8_t* recBuf) {
  if (!CurrentItem) RaiseInternalError(SNoCurrentRecord);
  // The record's contents change, so its filter verdict and any cached record numbers may no
  // longer hold.
  FRecordNoCache.clear();
  CurrentItem->FilterResult = fsNotChecked;
  BlockMan.PutRecord(CurrentItem, recBuf);
}

void TMemData::AddRecord(std::uint8_t* recBuf) {
  // The steps run in order: place the item at the cursor, store the buffer, commit blobs, move the
  // item to its sorted place, mark it appended, count it, then renumber.
  PItemHeader item = InsertItem();
  CurrentItem = item;
  FBOF = FEOF = false;
  PutRecord(recBuf);
  std::uint8_t* rec = BlockMan.GetRecordPtr(item);
  for (TFieldDesc* f : FFields)
    if (f->IsBlob() && !f->IsCalculated() && !f->HasParent())
      if (auto* blob = static_cast<TBlob*>(GetRefSlot(rec + f->FOffset))) blob->Commit();
  if (!FIndexFields.empty())
    MoveSortedRecord(item->Next && CompareRecords(rec, BlockMan.GetRecordPtr(item->Next)) > 0 ? 1 : -1);
  if (FCachedUpdates && !FLocalUpdate) {
    item->Status = isAppended;
    item->UpdateResult = urNone;
  }
  // Only a record the filter leaves visible adds to the record count.
  if (!OmitRecord(item)) ++FRecordCount;
  ReorderItems(item, roInsert);
}

void TMemData::AppendRecord(std::uint8_t* recBuf) {
  // The cursor is put past the end so that the insert lands after the last item.
  SetToEnd();
  InsertRecord(recBuf);
}

// ---------------------------------------------------------------- TMemData: record numbers

std::int32_t TMemData::GetRecordNo() const { return CurrentItem ? CurrentItem->Order + FRecordNoOffset : 0; }

// Walks from whichever of the first item, the current item and the last
// visible item is nearest to the wanted number.
void TMemData::SetRecordNo(std::int32_t value) {
  // The call does nothing on an empty list or for numbers below 1.
  if (!FirstItem || value <= 0) return;
  if (!FRecordNoCache.empty()) {
    // When the cache exists it is authoritative. A number beyond it leaves the cursor with no
    // current item and the flags as they were.
    CurrentItem = std::size_t(value) <= FRecordNoCache.size() ? FRecordNoCache[std::size_t(value) - 1] : nullptr;
    if (CurrentItem) FBOF = FEOF = false;
    return;
  }
  auto recNo = [&](PItemHeader it) { return it->Order + FRecordNoOffset; };
  PItemHeader start = FirstItem;
  // The starting distance assumes the first visible item is number 1. Example: for value 90 with
  // the current item at 80 and the last visible at 100, the distances are 89, 10 and 10, so the
  // current item is kept (the comparison is strict).
  std::int32_t best = value - 1;
  if (CurrentItem && !OmitRecord(CurrentItem) && std::abs(value - recNo(CurrentItem)) < best) {
    start = CurrentItem;
    best = std::abs(value - recNo(CurrentItem));
  }
  PItemHeader lastVisible = LastItem;
  while (lastVisible && OmitRecord(lastVisible)) lastVisible = lastVisible->Prev;
  if (lastVisible && std::abs(value - recNo(lastVisible)) < best) start = lastVisible;
  PItemHeader item = start;
  while (item && OmitRecord(item)) item = item->Next;
  // The walk goes forward when the start item's number is at or below the target.
  bool forward = !item || recNo(item) <= value;
  while (item) {
    if (!OmitRecord(item)) {
      std::int32_t no = recNo(item);
      if (no == value) break;
      // Passing the target without a match means the number does not exist.
      if (forward ? no > value : no < value) {
        item = nullptr;
        break;
      }
    }
    PItemHeader next = forward ? item->Next : item->Prev;
    // Only a forward walk that runs off the end fetches more rows.
    if (!next && forward) FetchMore(false, next);
    item = next;
  }
  // When the number is not found, the cursor stays where it was.
  if (item) {
    CurrentItem = item;
    FBOF = FEOF = false;
  }
}

// ---------------------------------------------------------------- TMemData: bookmarks

void TMemData::GetBookmark(void* bookmark) {
  // The stored Order is the record number at that moment, or -1 when there is no current item.
  TRecBookmark bm{FRefreshIteration, CurrentItem, CurrentItem ? CurrentItem->Order + FRecordNoOffset : -1};
  std::memcpy(bookmark, &bm, sizeof bm);
}

void TMemData::SetToBookmark(const void* bookmark) {
  TRecBookmark bm;
  std::memcpy(&bm, bookmark, sizeof bm);
  // The item pointer is used only within the same refresh iteration and while the item is still
  // listed; otherwise the bookmark falls back to its record number.
  if (bm.RefreshIteration == FRefreshIteration && bm.Item && IsListedItem(bm.Item)) {
    CurrentItem = bm.Item;
    FBOF = FEOF = false;
  } else if (bm.Order != -1) {
    SetRecordNo(bm.Order);
  }
}

bool TMemData::BookmarkValid(const void* bookmark) {
  if (!bookmark) return false;
  TRecBookmark bm;
  std::memcpy(&bm, bookmark, sizeof bm);
  bool itemOk = bm.RefreshIteration == FRefreshIteration && bm.Item && IsListedItem(bm.Item);
  // A bookmark is valid if its stored number lies within the record count, or if its still-listed
  // item's Order does.
  bool valid = (bm.Order != -1 && bm.Order <= FRecordCount) || (itemOk && bm.Item->Order <= FRecordCount);
  // Under a filter, a listed item must also be visible.
  if (valid && Filtered() && itemOk) valid = !OmitRecord(bm.Item);
  return valid;
}

int TMemData::CompareBookmarks(const void* bookmark1, const void* bookmark2) {
  // Indexed by (first missing, second missing).
  static constexpr int RetCodes[2][2] = {{2, -1}, {1, 0}};
  // Both bookmarks given yields 2, which means compare them. Only the second missing returns -1,
  // only the first missing returns 1, and both missing returns 0.
  int code = RetCodes[bookmark1 == nullptr][bookmark2 == nullptr];
  if (code != 2) return code;
  TRecBookmark b1, b2;
  std::memcpy(&b1, bookmark1, sizeof b1);
  std::memcpy(&b2, bookmark2, sizeof b2);
  // The items are compared by Order only when both belong to the current iteration and are still
  // listed; otherwise the stored record numbers decide.
  if (b1.RefreshIteration == b2.RefreshIteration && b1.RefreshIteration == FRefreshIteration && b1.Item &&
      b2.Item && IsListedItem(b1.Item) && IsListedItem(b2.Item)) {
    if (b1.Item == b2.Item) return 0;
    return b1.Item->Order < b2.Item->Order ? -1 : 1;
  }
  return b1.Order < b2.Order ? -1 : (b1.Order > b2.Order ? 1 : 0);
}

// ---------------------------------------------------------------- TMemData: fetched blocks

void TMemData::CreateBlockStruct(PBlockHeader block, std::int32_t rowsObtained, bool fetchBack,
                                 bool standAloneBlock) {
  assert(rowsObtained >= 0 && rowsObtained <= block->ItemCount);
  // Read before the slots are initialised: a recycled block may hold the
  // previous last item.
  PItemHeader prevLast = LastItem;
  std::int32_t prevOrder = LastItem ? LastItem->Order : 0;
  // Links for the filled slots are set further below.
  for (std::int32_t i = 0; i < rowsObtained; ++i) {
    PItemHeader item = BlockMan.ItemAt(block, i);
    item->Block = block;
    item->Flag = flUsed;
    InitItem(item);
  }
  // Unfilled slots become free. Their records' complex values are released, since a recycled block
  // may still hold old ones.
  for (std::int32_t i = rowsObtained; i < block->ItemCount; ++i) {
    PItemHeader item = BlockMan.ItemAt(block, i);
    item->Block = block;
    item->Prev = item->Next = nullptr;
    item->Flag = flFree;
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    FreeComplexFields(BlockMan.GetRecordPtr(item), true);
    // A stand-alone block's free slots stay off the shared free list.
    if (!standAloneBlock) {
      item->Next = BlockMan.FirstFree;
      if (BlockMan.FirstFree) BlockMan.FirstFree->Prev = item;
      BlockMan.FirstFree = item;
    }
  }
  block->UsedItems = static_cast<std::uint16_t>(rowsObtained);
  if (rowsObtained == 0) return;
  PItemHeader first = BlockMan.ItemAt(block, 0);
  PItemHeader last = BlockMan.ItemAt(block, rowsObtained - 1);
  // A stand-alone block's rows are chained only among themselves and are not joined to the list.
  if (standAloneBlock) {
    for (std::int32_t i = 0; i < rowsObtained; ++i) {
      PItemHeader item = BlockMan.ItemAt(block, i);
      item->Prev = i > 0 ? BlockMan.ItemAt(block, i - 1) : nullptr;
      item->Next = i + 1 < rowsObtained ? BlockMan.ItemAt(block, i + 1) : nullptr;
    }
    return;
  }
  if (!fetchBack) {
    // A unidirectional set does not link to old items; the list restarts with this block.
    bool linkPrev = prevLast && !FRudDirectional;
    // A unidirectional set refills its one block: the records the cursor
    // knew left the list, and the slot it stood on may now be free.
    if (FRudDirectional) CurrentItem = nullptr;
    if (FRudDirectional || !FirstItem) FirstItem = first;
    PItemHeader prev = linkPrev ? prevLast : nullptr;
    std::int32_t order = prevOrder;
    for (std::int32_t i = 0; i < rowsObtained; ++i) {
      PItemHeader item = BlockMan.ItemAt(block, i);
      item->Prev = prev;
      if (prev) prev->Next = item;
      // Orders continue from the old last item. Example: an old last Order of 50 and 25 rows gives
      // 51..75.
      item->Order = ++order;
      prev = item;
    }
    LastItem = last;
  } else {
    // Slot 0 holds the row nearest to the current first item.
    for (std::int32_t i = 0; i < rowsObtained; ++i) {
      // Each row is pushed onto the front. Example: with the first item at Order 1 and 3 rows,
      // slots 0,1,2 get 0,-1,-2. On an empty list, each row takes FRecordCount.
      PItemHeader item = BlockMan.ItemAt(block, i);
      item->Order = FirstItem ? FirstItem->Order - 1 : FRecordCount;
      item->Prev = nullptr;
      item->Next = FirstItem;
      if (FirstItem) FirstItem->Prev = item;
      else LastItem = item;
      FirstItem = item;
    }
  }
  FirstItem->Prev = nullptr;
  LastItem->Next = nullptr;
  FFetchedItem = first;  // slot 0 is next to the old end of the list either way
  // When records have no calculated part, each fetched record buffer is passed to the callback.
  if (FOnGetCachedBuffer && FCalcRecordSize == 0)
    for (std::int32_t i = 0; i < rowsObtained; ++i) FOnGetCachedBuffer(BlockMan.GetRecordPtr(BlockMan.ItemAt(block, i)));
  InitFetchedBlock(first, rowsObtained, fetchBack);
  if (!fetchBack) {
    // Rows are counted only on forward fetches while counting is on. A block with fewer rows than
    // slots marks the end of data and stops later counting.
    if (!FNoCountData) FRowsFetched += rowsObtained;
    if (rowsObtained < block->ItemCount) FNoCountData = true;
  }
  CheckInvariants();
}

// Counts freshly fetched items; with a filter they are numbered first.
void TMemData::InitFetchedBlock(PItemHeader firstNew, std::int32_t rowsObtained, bool fetchBack) {
  FRecordNoCache.clear();
  if (Filtered()) {
    // With FFetchAll set, nothing is numbered here.
    if (!FFetchAll) InitFetchedItems(firstNew, FNoCountData, fetchBack);
    return;
  }
  // An unfiltered forward fetch adds its rows to the count, but only while counting is on.
  if (!fetchBack && !FNoCountData) FRecordCount += rowsObtained;
}

void TMemData::InitFetchedItems(PItemHeader fetchedItem, bool noCountData, bool fetchBack) {
  FRecordNoCache.clear();
  if (!fetchBack) {
    PItemHeader prev = fetchedItem->Prev;
    while (prev && OmitRecord(prev)) prev = prev->Prev;
    // Numbering continues after the nearest visible item before the new ones, or starts at 1.
    std::int32_t n = prev ? prev->Order + 1 : 1;
    std::int32_t visible = 0;
    for (PItemHeader it = fetchedItem; it; it = it->Next) {
      if (OmitRecord(it)) {
        it->Order = 0;
      } else {
        it->Order = n++;
        ++visible;
      }
    }
    if (!noCountData) FRecordCount += visible;
    return;
  }
  std::int32_t n = fetchedItem->Order;
  // Backward numbering counts down from fetchedItem's Order, and hidden items get 0.
  for (PItemHeader it = fetchedItem; it; it = it->Prev) it->Order = OmitRecord(it) ? 0 : n--;
}

}  // namespace vl
