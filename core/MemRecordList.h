// The record list of TMemData — items carved out of
// blocks by the block manager, the doubly linked list with its current-item
// cursor, record numbers, bookmarks, and the appending of fetched rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/MemData.h"

namespace vl {

struct TBlockHeader;

// Header of one item, followed immediately by one record buffer. Link slots
// are pointer-sized.
#pragma pack(push, 1)
struct TItemHeader {
  TBlockHeader* Block;
  TItemHeader* Prev;
  TItemHeader* Next;
  TItemHeader* Rollback;
  std::uint8_t Status;        // TItemStatus
  std::uint8_t UpdateResult;  // TUpdateRecAction
  std::int32_t Order;
  std::int32_t SavedOrder;
  std::uint8_t Flag;          // flUsed / flFree
  std::uint8_t FilterResult;  // TItemFilterState
};

// Header of one block, followed immediately by ItemCount items.
struct TBlockHeader {
  std::uint16_t ItemCount;
  std::uint16_t UsedItems;
  TBlockHeader* Prev;
  TBlockHeader* Next;
};

// A position in the record list that survives inserts and deletes of other
// records.
struct TRecBookmark {
  std::int32_t RefreshIteration;
  TItemHeader* Item;
  std::int32_t Order;
};
#pragma pack(pop)

using PItemHeader = TItemHeader*;
using PBlockHeader = TBlockHeader*;

constexpr std::int32_t SizeOfItemHeader = sizeof(TItemHeader);
constexpr std::int32_t SizeOfBlockHeader = sizeof(TBlockHeader);
// Raised (as an internal error) by record operations that need a current record.
inline constexpr char16_t SNoCurrentRecord[] = u"No current record";
constexpr std::uint8_t flUsed = 238;
constexpr std::uint8_t flFree = 221;

// Hands out items from blocks of many items each.
// Invariants: the FirstBlock list is doubly linked and FBlockIndex holds
// exactly its blocks, ordered by address; every listed block has UsedItems ==
// the number of its items flagged flUsed; every item on the (doubly linked)
// FirstFree list is flagged flFree and is a slot of a listed block; a block
// with no used item is not kept except while it is being filled (its slots
// are not set up yet).
class TBlockManager {
 public:
  TBlockManager() = default;
  ~TBlockManager() { FreeAllBlocks(); }
  TBlockManager(const TBlockManager&) = delete;
  TBlockManager& operator=(const TBlockManager&) = delete;

  void AllocBlock(PBlockHeader& block, std::uint16_t itemCount, bool standAloneBlock = false);
  void ReAllocBlock(PBlockHeader& block, std::uint16_t itemCount);
  void FreeBlock(PBlockHeader block, bool standAloneBlock = false);
  void AllocItem(PItemHeader& item);
  void FreeItem(PItemHeader item);
  void PutRecord(PItemHeader item, const std::uint8_t* rec) const;
  void GetRecord(PItemHeader item, std::uint8_t* rec) const;
  static std::uint8_t* GetRecordPtr(PItemHeader item) {
    return reinterpret_cast<std::uint8_t*>(item) + SizeOfItemHeader;
  }
  void CopyRecord(PItemHeader itemSrc, PItemHeader itemDest) const;
  void FreeAllBlocks();
  // Takes a block's free items off the free list (before the block is freed
  // or refilled as a whole).
  void TakeFreeItemsOff(PBlockHeader block);
  // Whether `item` is an item slot of a listed block and flagged used, found
  // without touching memory of released blocks.
  bool IsLiveItem(PItemHeader item) const;
  // Item slot i of a block (its record follows the item header).
  PItemHeader ItemAt(PBlockHeader block, std::int32_t i) const {
    return reinterpret_cast<PItemHeader>(reinterpret_cast<std::uint8_t*>(block) + SizeOfBlockHeader +
                                         std::size_t(i) * (SizeOfItemHeader + std::size_t(RecordSize)));
  }
  std::size_t BlockSize(std::uint16_t itemCount) const {
    return SizeOfBlockHeader + std::size_t(itemCount) * (SizeOfItemHeader + std::size_t(RecordSize));
  }
  // Asserts the invariants above; nothing with NDEBUG.
#ifdef NDEBUG
  void CheckInvariants() const {}
#else
  void CheckInvariants() const;
#endif

  std::int32_t RecordSize = 0;
  PItemHeader FirstFree = nullptr;
  PBlockHeader FirstBlock = nullptr;
  std::uint16_t DefaultItemCount = 25;

 private:
  void IndexBlock(PBlockHeader block);
  void UnindexBlock(PBlockHeader block);
  // Whether `item` is a slot of a listed block, whatever its flag.
  bool IsSlot(PItemHeader item) const;

  // The listed blocks ordered by address.
  std::vector<PBlockHeader> FBlockIndex;
};

// One record with pending cached changes (MemCachedUpdates.cpp). Entries
// are chained in the order of each record's first change; Serial grows
// along the chain. Each entry's Item is a listed record that is not
// isUnmodified, and no record has two entries.
struct TCacheItem {
  PItemHeader Item = nullptr;     // the changed record
  PItemHeader Restore = nullptr;  // rollback values as before the last apply, or none
  TCacheItem* Next = nullptr;
  std::uint64_t Serial = 0;
};

// The in-memory record container: a doubly linked list of items, a cursor
// (CurrentItem plus BOF/EOF), record numbers (Order + FRecordNoOffset) and
// bookmarks.
// Invariants: FirstItem->Prev == nullptr and LastItem->Next == nullptr;
// FirstItem and LastItem are both null or both set; the list is doubly
// linked; CurrentItem is null or an item of the list; each listed item is
// flagged flUsed and owns one reference of each complex value in its record;
// Cache and LastCacheItem are both null or the ends of the cache list.
class TMemData : public TData {
 public:
  TMemData();
  ~TMemData() override;

  // ---- TData overrides
  void InitData() override;
  void FreeData() override;
  bool GetEOF() const override { return !CurrentItem && FEOF; }
  bool GetBOF() const override { return !CurrentItem && FBOF; }
  std::int32_t GetRecordNo() const override;
  void SetRecordNo(std::int32_t value) override;
  void InitFields() override;
  void ClearFields() override;
  void GetRecord(std::uint8_t* recBuf) override;
  void GetNextRecord(std::uint8_t* recBuf) override;
  void GetPriorRecord(std::uint8_t* recBuf) override;
  // PutRecord/AppendRecord/InsertRecord/UpdateRecord store the buffer as it
  // is: the stored record takes over the references of its complex values.
  void PutRecord(std::uint8_t* recBuf) override;
  void AppendRecord(std::uint8_t* recBuf) override;
  void InsertRecord(std::uint8_t* recBuf) override;
  void UpdateRecord(std::uint8_t* recBuf) override;
  void DeleteRecord() override;
  void SetToBegin() override;
  void SetToEnd() override;
  void GetBookmark(void* bookmark) override;
  void SetToBookmark(const void* bookmark) override;
  bool BookmarkValid(const void* bookmark) override;
  int CompareBookmarks(const void* bookmark1, const void* bookmark2) override;

  // ---- slots added by TMemData
  virtual void InitItem(PItemHeader item);
  virtual void DeleteItem(PItemHeader item);
  virtual bool Fetch(bool /*fetchBack*/ = false) { return false; }

  // ---- record list
  PItemHeader GetFirstItem() const { return FirstItem; }
  PItemHeader GetLastItem() const { return LastItem; }
  PItemHeader GetCurrentItem() const { return CurrentItem; }
  std::int32_t GetRefreshIteration() const { return FRefreshIteration; }
  std::int32_t RowsFetched() const { return FRowsFetched; }
  TBlockManager& BlockManager() { return BlockMan; }
  // Whether a filter or the cached-update view hides the item (verdict cached
  // in FilterResult).
  bool OmitRecord(PItemHeader item);
  bool Filtered() const;
  void ReorderItems(PItemHeader item, TReorderOption option);
  void AddRecord(std::uint8_t* recBuf);
  void RemoveRecord();
  // Links the first rowsObtained item slots of a block that a provider has
  // filled with records into the list.
  void CreateBlockStruct(PBlockHeader block, std::int32_t rowsObtained, bool fetchBack, bool standAloneBlock);
  // Numbers freshly fetched items (from fetchedItem on, forward or
  // backward) while a filter may hide some, counting the visible ones
  // unless noCountData.
  void InitFetchedItems(PItemHeader fetchedItem, bool noCountData, bool fetchBack);
  bool NoCountData() const { return FNoCountData; }
  // Asserts the invariants of the list, its blocks and the cache list;
  // nothing with NDEBUG.
#ifdef NDEBUG
  void CheckInvariants() const {}
#else
  void CheckInvariants() const;
#endif
  void SetRecordCount(std::int32_t value) { FRecordCount = value; }

  // ---- filters, record numbers, sorting (MemNavigation.cpp)
  void SetFilterText(StringView value) override;
  void SetFilterItemTypes(TItemTypes value) override;
  void FilterUpdated() override;
  void Reopen() override;
  virtual void SetSortDefaults(TSortColumn& column) const;
  virtual void SetIndexFieldNames(StringView value);
  virtual void SortItems();
  const String& FilterText() const { return FFilterText; }
  TItemTypes FilterItemTypes() const { return FFilterItemTypes; }
  bool FilterCaseInsensitive() const { return FFilterCaseInsensitive; }
  void SetFilterCaseInsensitive(bool value) { FFilterCaseInsensitive = value; }
  bool FilterNoPartialCompare() const { return FFilterNoPartialCompare; }
  void SetFilterNoPartialCompare(bool value) { FFilterNoPartialCompare = value; }
  void SetFilterFunc(TFilterFunc value) { FFilterFunc = std::move(value); }
  void SetFilterMDFunc(TFilterFunc value) { FFilterMDFunc = std::move(value); }
  void SetFilterRangeFunc(TFilterFunc value) { FFilterRangeFunc = std::move(value); }
  void ClearItemsOmittedStatus();
  // Builds, once, the array of visible items by record number.
  void PrepareRecNoCache(std::int32_t& count);
  const String& IndexFieldNames() const { return FIndexFieldNames; }
  const std::vector<TSortColumn>& IndexFields() const { return FIndexFields; }
  std::int32_t IndexFieldCount() const { return static_cast<std::int32_t>(FIndexFields.size()); }
  int CompareRecords(std::uint8_t* recBuf1, std::uint8_t* recBuf2);
  // Moves the current item towards its sorted place: forward while it
  // compares greater than its next item (direction > 0), else backward while
  // it compares less than its previous one. Returns whether it moved.
  bool MoveSortedRecord(int direction);

  // ---- cached updates (MemCachedUpdates.cpp)
  bool CachedUpdates() const { return FCachedUpdates; }
  void SetCachedUpdates(bool value);
  bool LocalUpdate() const { return FLocalUpdate; }
  void SetLocalUpdate(bool value) { FLocalUpdate = value; }
  bool InCacheProcessing() const { return FInCacheProcessing; }
  bool GetUpdatesPending() const override;
  TItemStatus GetUpdateStatus() override;
  TUpdateRecAction GetUpdateResult() override;
  bool HasUpdatedOrDeletedRecords() override;
  void ApplyUpdates(TUpdateRecKinds kinds) override;
  void CommitUpdates() override;
  void CancelUpdates() override;
  void RestoreUpdates() override;
  void RevertRecord() override;
  void GetOldRecord(std::uint8_t* recBuf) override;
  TCacheItem* FirstCacheItem() const { return Cache; }
  void SetOnAppend(TRecordEvent value) { FOnAppend = std::move(value); }
  void SetOnUpdate(TRecordEvent value) { FOnUpdate = std::move(value); }
  void SetOnDelete(TRecordEvent value) { FOnDelete = std::move(value); }
  void SetOnApplyRecord(TApplyRecordEvent value) { FOnApplyRecord = std::move(value); }
  void SetOnCacheChanged(TNotifyEvent value) { FOnCacheChanged = std::move(value); }
  void SetOnCacheApplied(TNotifyEvent value) { FOnCacheApplied = std::move(value); }
  void SetOnCacheCanceled(TNotifyEvent value) { FOnCacheCanceled = std::move(value); }
  void SetAfterApplyUpdates(TNotifyEvent value) { FAfterApplyUpdates = std::move(value); }

 protected:
  // DeleteRecord without the structural check at its end.
  void DeleteCurrent();
  // One step of GetNextRecord (forward) or GetPriorRecord.
  void StepRecord(bool forward, std::uint8_t* recBuf);
  // Fetch at one end; `linked` is the first item the fetch linked in (next
  // to the old end of the list), or null. Returns what Fetch returned.
  bool FetchMore(bool fetchBack, PItemHeader& linked);
  PItemHeader AppendItem();
  PItemHeader InsertItem();
  void UnlinkItem(PItemHeader item);
  // Counts the items CreateBlockStruct has just linked in.
  virtual void InitFetchedBlock(PItemHeader firstNew, std::int32_t rowsObtained, bool fetchBack);
  void FreeItemRecord(PItemHeader item);

  PItemHeader FirstItem = nullptr;
  PItemHeader LastItem = nullptr;
  PItemHeader CurrentItem = nullptr;
  // The first item the last fetch linked in (slot 0 of its block), where a
  // walk that ran out of items goes on.
  PItemHeader FFetchedItem = nullptr;
  TBlockManager BlockMan;
  std::int32_t FRefreshIteration = 0;
  std::vector<TSortColumn> FIndexFields;
  std::uint8_t* FCalcRecBuf = nullptr;
  std::uint8_t* FCalcRecBuf2 = nullptr;
  std::vector<PItemHeader> FRecordNoCache;
  String FIndexFieldNames;
  std::int32_t FRowsFetched = 0;
  bool FOrderSaved = false;
  bool FNoCountData = false;
  bool FFetchAll = true;
  bool FRudDirectional = false;

  // ---- filters, sorting and cached updates
  // Whether the filter callbacks or expression reject the item's record.
  bool FilterRejects(PItemHeader item);
  void BuildIndexFields();
  // Positions of the list saved before the first sort (SavedOrder).
  void SaveOrder();
  void SwapWithNext(PItemHeader item);
  TCacheItem* FindCacheItem(PItemHeader item) const;
  TCacheItem* AddCacheItem(PItemHeader item);
  void RemoveCacheItem(TCacheItem* entry);
  void RevertItem(TCacheItem* entry);
  void SetApplyResult(TCacheItem* entry, TUpdateRecAction action);
  void FreeCache();
  void CreateRollback(PItemHeader item);
  void SeparateRollbackBlobs(PItemHeader item);
  void RestoreRollback(PItemHeader item);
  void FreeRollbackItem(PItemHeader rollback);
  PItemHeader CopyItem(PItemHeader source);
  void CopyRecordInto(PItemHeader source, PItemHeader dest);
  bool ItemInList(PItemHeader item) const;
  // Whether a bookmark's item is a record of the list: a live slot that is
  // linked in (a rollback copy in a reused slot is live but not linked).
  bool IsListedItem(PItemHeader item) const {
    return BlockMan.IsLiveItem(item) && (item->Prev ? item->Prev->Next == item : item == FirstItem);
  }

  TCacheItem* Cache = nullptr;
  TCacheItem* LastCacheItem = nullptr;
  std::uint64_t FCacheSerial = 0;
  // Counts removals from the cache list, so that ApplyUpdates knows whether
  // the entry it holds survived the apply callback.
  std::uint64_t FCacheRemovals = 0;
  std::vector<std::uint8_t> FFilterCalcBuf;    // record plus calculated part, for filters
  std::vector<std::uint8_t> FSortCalcBuf[2];   // the same for the two records of a sort comparison
};

}  // namespace vl
