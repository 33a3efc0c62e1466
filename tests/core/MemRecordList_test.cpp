// The block manager, the record list of TMemData (inserts and deletes,
// record numbers, the cursor), bookmarks, and appending fetched blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/MemRecordList.h"

using namespace vl;

namespace {

using Ints = std::vector<std::int32_t>;

// A list of (id int32, name ext string, memo) records; `withComplex` adds
// the heap string and blob columns.
class TRows : public TMemData {
 public:
  explicit TRows(bool withComplex = false) : FWithComplex(withComplex) {
    InitFields();
    Open();
  }
  ~TRows() override { Close(); }
  void CreateFieldDescs() override {
    Add(u"id", dtInt32, 0);
    if (FWithComplex) {
      Add(u"name", dtExtString, 30);
      Add(u"memo", dtMemo, 0);
    }
  }

  // Appends (or inserts at the cursor) a record with this id.
  void Put(std::int32_t id, bool insert = false, const char* name = nullptr) {
    std::unique_ptr<std::uint8_t[]> buf(AllocRecBuf());
    InitRecord(buf.get());
    CreateComplexFields(buf.get(), true);
    PutField(Fields()[0], buf.get(), &id);
    if (FWithComplex && name) {
      PutField(Fields()[1], buf.get(), name);
      GetBlob(Fields()[2], buf.get())->SetAsAnsiString(name);
    }
    if (insert) InsertRecord(buf.get());
    else AppendRecord(buf.get());
  }
  std::int32_t CurrentId() {
    std::unique_ptr<std::uint8_t[]> buf(AllocRecBuf());
    GetRecord(buf.get());
    std::int32_t id;
    bool blank;
    GetField(Fields()[0], buf.get(), &id, false, blank);
    return id;
  }
  // Ids in list order and the record numbers they carry.
  std::vector<std::int32_t> Ids() {
    std::vector<std::int32_t> ids;
    for (PItemHeader it = GetFirstItem(); it; it = it->Next) {
      std::int32_t id;
      std::memcpy(&id, BlockManager().GetRecordPtr(it) + Fields()[0]->FOffset, 4);
      ids.push_back(id);
    }
    return ids;
  }
  std::vector<std::int32_t> RecNos() {
    std::vector<std::int32_t> nos;
    for (PItemHeader it = GetFirstItem(); it; it = it->Next) nos.push_back(it->Order + FRecordNoOffset);
    return nos;
  }
  std::vector<std::int32_t> Orders() {
    std::vector<std::int32_t> o;
    for (PItemHeader it = GetFirstItem(); it; it = it->Next) o.push_back(+it->Order);
    return o;
  }
  std::int32_t Offset() const { return FRecordNoOffset; }
  void SetFilter(TFilterFunc f) { FFilterFunc = std::move(f); }
  void SetFetchAll(bool value) { FFetchAll = value; }
  // A block of `count` fetched rows with consecutive ids from `firstId`.
  void FetchBlock(std::int32_t firstId, std::uint16_t count) {
    PBlockHeader block;
    BlockMan.AllocBlock(block, count);
    for (std::int32_t i = 0; i < count; ++i) {
      std::uint8_t* rec = BlockMan.GetRecordPtr(BlockMan.ItemAt(block, i));
      InitRecord(rec);
      std::int32_t id = firstId + i;
      PutField(Fields()[0], rec, &id);
    }
    CreateBlockStruct(block, count, false, false);
  }
  void Goto(std::int32_t recNo) { SetRecordNo(recNo); }

 private:
  void Add(const char16_t* name, TDataType type, std::uint16_t length) {
    TFieldDesc* f = CreateFieldDesc();
    f->FName = name;
    f->SetDataType(type);
    f->FLength = length;
    Fields().Add(f);
  }
  bool FWithComplex;
};

// A list that receives its rows in batches through Fetch, as a record set
// does: forward batches in order; with `oneBlock` each batch refills the one
// block (the previous rows leave the list). Open announces rows to come.
class TFetchedRows : public TRows {
 public:
  TFetchedRows(std::vector<Ints> batches, bool oneBlock) : FBatches(std::move(batches)) {
    FRudDirectional = oneBlock;
    FFetchAll = false;
    FEOF = false;
  }
  bool Fetch(bool fetchBack) override {
    ++Fetches;
    if (fetchBack || FNext == FBatches.size()) return false;
    const Ints& batch = FBatches[FNext++];
    PBlockHeader block = FRudDirectional ? BlockMan.FirstBlock : nullptr;
    if (block) BlockMan.TakeFreeItemsOff(block);  // refilled in place, as a record set does
    else BlockMan.AllocBlock(block, kBlockItems);
    for (std::int32_t i = 0; i < std::int32_t(batch.size()); ++i) {
      std::uint8_t* rec = BlockMan.GetRecordPtr(BlockMan.ItemAt(block, i));
      InitRecord(rec);
      PutField(Fields()[0], rec, &batch[std::size_t(i)]);
    }
    CreateBlockStruct(block, std::int32_t(batch.size()), false, false);
    return true;
  }
  static constexpr std::uint16_t kBlockItems = 4;
  int Fetches = 0;

 private:
  std::vector<Ints> FBatches;
  std::size_t FNext = 0;
};

std::size_t FreeListLength(const TBlockManager& bm) {
  std::size_t n = 0;
  for (PItemHeader it = bm.FirstFree; it; it = it->Next) ++n;
  return n;
}

std::size_t BlockCount(const TBlockManager& bm) {
  std::size_t n = 0;
  for (PBlockHeader b = bm.FirstBlock; b; b = b->Next) ++n;
  return n;
}

}  // namespace

TEST(BlockManager, ItemsComeFromBlocksAndEmptyBlocksAreReleased) {
  TBlockManager bm;
  bm.RecordSize = 16;
  std::vector<PItemHeader> items(30);
  for (auto& it : items) bm.AllocItem(it);
  EXPECT_EQ(BlockCount(bm), 2u);
  EXPECT_EQ(FreeListLength(bm), 20u);  // 2 * 25 - 30
  EXPECT_EQ(items[0]->Block->UsedItems, 25);
  EXPECT_EQ(bm.ItemAt(items[0]->Block, 1), items[1]);
  EXPECT_EQ(items[0]->Flag, flUsed);

  bm.FreeItem(items[26]);
  EXPECT_EQ(FreeListLength(bm), 21u);
  EXPECT_TRUE(bm.IsLiveItem(items[25]));
  EXPECT_FALSE(bm.IsLiveItem(items[26]));
  EXPECT_FALSE(bm.IsLiveItem(reinterpret_cast<PItemHeader>(reinterpret_cast<std::uint8_t*>(items[0]) + 1)));
  for (int i : {25, 27, 28, 29}) bm.FreeItem(items[i]);
  EXPECT_EQ(BlockCount(bm), 1u);  // the second block went, and its free items with it
  EXPECT_EQ(FreeListLength(bm), 0u);
  EXPECT_FALSE(bm.IsLiveItem(items[25]));  // decided without reading the released block
  try {
    bm.FreeItem(items[3]);
    bm.FreeItem(items[3]);
    FAIL();
  } catch (const EInternalError&) {
  }
  PItemHeader again;
  bm.AllocItem(again);
  EXPECT_EQ(again, items[3]);  // the freed item is reused first
}

TEST(BlockManager, RecordsFollowTheItemHeader) {
  TBlockManager bm;
  bm.RecordSize = 8;
  PItemHeader a, b;
  bm.AllocItem(a);
  bm.AllocItem(b);
  const std::uint8_t rec[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  bm.PutRecord(a, rec);
  EXPECT_EQ(bm.GetRecordPtr(a), reinterpret_cast<std::uint8_t*>(a) + SizeOfItemHeader);
  bm.CopyRecord(a, b);
  std::uint8_t out[8];
  bm.GetRecord(b, out);
  EXPECT_EQ(std::memcmp(out, rec, 8), 0);
  EXPECT_EQ(SizeOfItemHeader, 4 * std::int32_t(sizeof(void*)) + 12);
}

TEST(RecordList, InsertAtHeadMiddleTail) {
  TRows rows;
  rows.Put(1);
  rows.Put(2);
  rows.Put(3);
  EXPECT_EQ(rows.Ids(), (Ints{1, 2, 3}));
  EXPECT_EQ(rows.RecNos(), (Ints{1, 2, 3}));

  // Before the second: only the first two orders change, the offset compensates.
  rows.Goto(2);
  rows.Put(10, true);
  EXPECT_EQ(rows.Ids(), (Ints{1, 10, 2, 3}));
  EXPECT_EQ(rows.Orders(), (Ints{0, 1, 2, 3}));
  EXPECT_EQ(rows.Offset(), 1);
  EXPECT_EQ(rows.RecNos(), (Ints{1, 2, 3, 4}));
  EXPECT_EQ(rows.GetRecordNo(), 2);

  rows.SetToBegin();
  rows.Put(20, true);  // at the beginning
  rows.SetToEnd();
  rows.Put(30, true);  // at the end
  EXPECT_EQ(rows.Ids(), (Ints{20, 1, 10, 2, 3, 30}));
  EXPECT_EQ(rows.RecNos(), (Ints{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(rows.RecordCount(), 6);
}

TEST(RecordList, DeleteAtHeadMiddleTail) {
  TRows rows;
  for (int i = 1; i <= 6; ++i) rows.Put(i);
  struct Step {
    std::int32_t recNo;
    Ints ids;
    std::int32_t currentAfter;
  } steps[] = {
      {1, {2, 3, 4, 5, 6}, 2},  // head: the cursor moves to the next record
      {3, {2, 3, 5, 6}, 5},     // middle
      {4, {2, 3, 5}, 5},        // tail: the cursor moves back
  };
  for (const auto& s : steps) {
    rows.Goto(s.recNo);
    rows.DeleteRecord();
    EXPECT_EQ(rows.Ids(), s.ids);
    Ints expected;
    for (std::size_t i = 1; i <= s.ids.size(); ++i) expected.push_back(std::int32_t(i));
    EXPECT_EQ(rows.RecNos(), expected);
    EXPECT_EQ(rows.CurrentId(), s.currentAfter);
    EXPECT_EQ(rows.RecordCount(), std::int32_t(s.ids.size()));
  }
  while (rows.RecordCount() > 0) {
    rows.Goto(1);
    rows.DeleteRecord();
  }
  EXPECT_TRUE(rows.GetBOF());
  EXPECT_TRUE(rows.GetEOF());
  EXPECT_EQ(rows.GetFirstItem(), nullptr);
}

TEST(RecordList, RenumberingAcrossALongListWalksTheShorterSide) {
  TRows rows;
  for (int i = 1; i <= 100; ++i) rows.Put(i);
  for (int recNo : {5, 90, 50, 1, 96}) {
    rows.Goto(recNo);
    rows.DeleteRecord();
  }
  rows.Goto(3);
  rows.Put(1000, true);
  rows.Goto(80);
  rows.Put(2000, true);
  Ints expected;
  for (int i = 1; i <= 97; ++i) expected.push_back(i);
  EXPECT_EQ(rows.RecNos(), expected);
  rows.Goto(3);
  EXPECT_EQ(rows.CurrentId(), 1000);
  rows.Goto(80);
  EXPECT_EQ(rows.CurrentId(), 2000);
}

TEST(RecordList, CursorMovesAndStopsAtTheEnds) {
  TRows rows;
  EXPECT_TRUE(rows.GetBOF() && rows.GetEOF());
  for (int i = 1; i <= 3; ++i) rows.Put(i);
  rows.SetToBegin();
  EXPECT_TRUE(rows.GetBOF());
  EXPECT_FALSE(rows.GetEOF());
  Ints seen;
  for (rows.GetNextRecord(nullptr); !rows.GetEOF(); rows.GetNextRecord(nullptr)) seen.push_back(rows.CurrentId());
  EXPECT_EQ(seen, (Ints{1, 2, 3}));
  rows.GetNextRecord(nullptr);  // stays at EOF
  EXPECT_TRUE(rows.GetEOF());
  seen.clear();
  for (rows.GetPriorRecord(nullptr); !rows.GetBOF(); rows.GetPriorRecord(nullptr)) seen.push_back(rows.CurrentId());
  EXPECT_EQ(seen, (Ints{3, 2, 1}));
}

// Walking forward fetches at the end of the list and goes on at the first
// fetched row, in a growing list and in one refilled block alike. Running
// off the end leaves the cursor past the end (BOF cleared even when nothing
// was found), so the next step back looks again.
TEST(RecordList, AWalkFetchesAtTheEndAndStopsPastIt) {
  struct Case {
    std::vector<Ints> Batches;
    bool OneBlock;
    Ints Forward;  // ids read walking forward from the start
    Ints Back;     // then walking back from the end
  };
  const Case cases[] = {
      {{{1, 2, 3}, {4, 5}}, false, {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}},
      {{{1, 2, 3}, {4, 5}}, true, {1, 2, 3, 4, 5}, {5, 4}},  // back through the last block only
      {{}, false, {}, {}},
      {{}, true, {}, {}},
  };
  for (const Case& k : cases) {
    TFetchedRows rows(k.Batches, k.OneBlock);
    rows.SetToBegin();
    Ints seen;
    for (rows.GetNextRecord(nullptr); !rows.GetEOF(); rows.GetNextRecord(nullptr)) seen.push_back(rows.CurrentId());
    EXPECT_EQ(seen, k.Forward);
    EXPECT_TRUE(rows.GetEOF());
    EXPECT_FALSE(rows.GetBOF());
    seen.clear();
    const int fetches = rows.Fetches;
    for (rows.GetPriorRecord(nullptr); !rows.GetBOF(); rows.GetPriorRecord(nullptr)) seen.push_back(rows.CurrentId());
    EXPECT_EQ(seen, k.Back);
    EXPECT_FALSE(rows.GetEOF());
    EXPECT_EQ(rows.Fetches, fetches + 1);  // the step back asked once for rows before the list
  }
}

// A refilled block leaves no cursor on a slot that is now free: positioning
// past the rows of a unidirectional list fetches the short last block.
TEST(RecordList, ARefilledBlockTakesTheCursorOffItsOldRecords) {
  TFetchedRows rows({{1, 2, 3, 4}, {5}}, true);
  rows.SetToBegin();
  for (int i = 0; i < 4; ++i) rows.GetNextRecord(nullptr);
  EXPECT_EQ(rows.CurrentId(), 4);  // the last slot of the block
  rows.Goto(9);
  EXPECT_EQ(rows.Ids(), (Ints{5}));
  EXPECT_EQ(rows.GetCurrentItem(), nullptr);
}

TEST(RecordList, HiddenRecordsAreSkippedAndNotCounted) {
  TRows rows;
  rows.SetFilter([&rows](std::uint8_t* rec) {
    std::int32_t id;
    std::memcpy(&id, rec + rows.Fields()[0]->FOffset, 4);
    return id % 2 == 1;
  });
  for (int i = 1; i <= 6; ++i) rows.Put(i);
  EXPECT_EQ(rows.RecordCount(), 3);
  rows.SetToBegin();
  Ints seen;
  for (rows.GetNextRecord(nullptr); !rows.GetEOF(); rows.GetNextRecord(nullptr)) seen.push_back(rows.CurrentId());
  EXPECT_EQ(seen, (Ints{1, 3, 5}));
  rows.Goto(2);
  EXPECT_EQ(rows.CurrentId(), 3);
  EXPECT_EQ(rows.GetRecordNo(), 2);
}

TEST(Bookmarks, SurviveDeletesOfOtherRecords) {
  TRows rows(true);
  for (int i = 1; i <= 5; ++i) rows.Put(i, false, "x");
  TRecBookmark bm;
  rows.Goto(4);
  rows.GetBookmark(&bm);
  EXPECT_EQ(bm.Order, 4);
  rows.Goto(1);
  rows.DeleteRecord();
  rows.Goto(2);
  rows.DeleteRecord();
  rows.SetToBookmark(&bm);
  EXPECT_EQ(rows.CurrentId(), 4);
  EXPECT_EQ(rows.GetRecordNo(), 2);
  EXPECT_TRUE(rows.BookmarkValid(&bm));
}

TEST(Bookmarks, ADeletedItemFallsBackToTheRecordNumber) {
  TRows rows;
  for (int i = 1; i <= 30; ++i) rows.Put(i);  // items 26..30 live in a second block
  TRecBookmark bm;
  rows.Goto(28);
  rows.GetBookmark(&bm);
  for (int i = 0; i < 5; ++i) {
    rows.Goto(26);
    rows.DeleteRecord();  // the second block is released with its last item
  }
  rows.Goto(1);
  rows.SetToBookmark(&bm);  // the item is gone: position by number 28, which no longer exists
  EXPECT_EQ(rows.CurrentId(), 1);
  EXPECT_FALSE(rows.BookmarkValid(&bm));
  bm.Order = 20;
  rows.SetToBookmark(&bm);
  EXPECT_EQ(rows.CurrentId(), 20);
}

TEST(Bookmarks, ARefreshDistrustsTheItem) {
  TRows rows;
  for (int i = 1; i <= 5; ++i) rows.Put(i);
  rows.Goto(3);
  TRecBookmark bm;
  rows.GetBookmark(&bm);
  std::int32_t iteration = rows.GetRefreshIteration();
  rows.Close();
  rows.InitFields();
  rows.Open();
  EXPECT_NE(rows.GetRefreshIteration(), iteration);
  for (int i = 11; i <= 15; ++i) rows.Put(i);
  rows.Goto(1);
  rows.SetToBookmark(&bm);
  EXPECT_EQ(rows.CurrentId(), 13);  // record number 3 of the new data
}

TEST(Bookmarks, Compare) {
  TRows rows;
  for (int i = 1; i <= 3; ++i) rows.Put(i);
  TRecBookmark b1, b3;
  rows.Goto(1);
  rows.GetBookmark(&b1);
  rows.Goto(3);
  rows.GetBookmark(&b3);
  EXPECT_EQ(rows.CompareBookmarks(nullptr, nullptr), 0);
  EXPECT_EQ(rows.CompareBookmarks(&b1, nullptr), -1);
  EXPECT_EQ(rows.CompareBookmarks(nullptr, &b1), 1);
  EXPECT_EQ(rows.CompareBookmarks(&b1, &b1), 0);
  EXPECT_EQ(rows.CompareBookmarks(&b1, &b3), -1);
  EXPECT_EQ(rows.CompareBookmarks(&b3, &b1), 1);
  TRecBookmark stale = b3;
  stale.RefreshIteration = -1;  // another iteration: compared by the stored numbers
  EXPECT_EQ(rows.CompareBookmarks(&b1, &stale), -1);
}

TEST(FetchedBlocks, AMillionRowsAppendedBlockByBlock) {
  TRows rows;
  TBlockManager& bm = rows.BlockManager();
  const std::int32_t perBlock = 1000;
  std::int32_t next = 1;
  for (int blockNo = 0; blockNo < 1000; ++blockNo) {
    PBlockHeader block;
    bm.AllocBlock(block, perBlock);
    for (std::int32_t i = 0; i < perBlock; ++i) {
      std::uint8_t* rec = bm.GetRecordPtr(bm.ItemAt(block, i));
      rows.InitRecord(rec);
      std::int32_t id = next++;
      rows.PutField(rows.Fields()[0], rec, &id);
    }
    rows.CreateBlockStruct(block, perBlock, false, false);
  }
  EXPECT_EQ(rows.RecordCount(), 1000000);
  EXPECT_EQ(rows.RowsFetched(), 1000000);
  std::int64_t sum = 0;
  std::int32_t expectedNo = 0;
  bool ordered = true;
  for (PItemHeader it = rows.GetFirstItem(); it; it = it->Next) {
    std::int32_t id;
    std::memcpy(&id, bm.GetRecordPtr(it) + rows.Fields()[0]->FOffset, 4);
    sum += id;
    ordered = ordered && it->Order == ++expectedNo && id == expectedNo;
  }
  EXPECT_TRUE(ordered);
  EXPECT_EQ(sum, 500000500000LL);
  rows.Goto(765432);
  EXPECT_EQ(rows.CurrentId(), 765432);
}

TEST(FetchedBlocks, AShortBlockFeedsTheFreeListAndStopsCounting) {
  TRows rows(true);
  TBlockManager& bm = rows.BlockManager();
  PBlockHeader block;
  bm.AllocBlock(block, 10);
  for (std::int32_t i = 0; i < 10; ++i) {
    std::uint8_t* rec = bm.GetRecordPtr(bm.ItemAt(block, i));
    rows.InitRecord(rec);
    rows.CreateComplexFields(rec, true);  // the unused slots' blobs are released
    std::int32_t id = i + 1;
    rows.PutField(rows.Fields()[0], rec, &id);
    rows.PutField(rows.Fields()[1], rec, "fetched");
  }
  rows.CreateBlockStruct(block, 4, false, false);
  EXPECT_EQ(rows.Ids(), (Ints{1, 2, 3, 4}));
  EXPECT_EQ(FreeListLength(bm), 6u);
  EXPECT_TRUE(rows.NoCountData());
  EXPECT_EQ(rows.RecordCount(), 4);
  rows.Put(5, false, "local");  // taken from the fetched block's free slots
  EXPECT_EQ(rows.GetLastItem()->Block, block);
  EXPECT_EQ(rows.RecNos(), (Ints{1, 2, 3, 4, 5}));
}

TEST(FetchedBlocks, AFilterNumbersOnlyTheVisibleFetchedRows) {
  TRows rows;
  rows.SetFetchAll(false);
  rows.SetFilter([&rows](std::uint8_t* rec) {
    std::int32_t id;
    std::memcpy(&id, rec + rows.Fields()[0]->FOffset, 4);
    return id % 2 == 1;
  });
  rows.FetchBlock(1, 10);
  rows.FetchBlock(11, 10);
  EXPECT_EQ(rows.RecordCount(), 10);
  EXPECT_EQ(rows.RowsFetched(), 20);
  EXPECT_EQ(rows.Orders(), (Ints{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0}));
  rows.Goto(7);
  EXPECT_EQ(rows.CurrentId(), 13);
}

TEST(FetchedBlocks, BackwardFetchPrependsInReverse) {
  TRows rows;
  for (int i = 5; i <= 6; ++i) rows.Put(i);
  TBlockManager& bm = rows.BlockManager();
  PBlockHeader block;
  bm.AllocBlock(block, 3);
  for (std::int32_t i = 0; i < 3; ++i) {
    std::uint8_t* rec = bm.GetRecordPtr(bm.ItemAt(block, i));
    rows.InitRecord(rec);
    std::int32_t id = 4 - i;  // a backward fetch delivers 4, 3, 2
    rows.PutField(rows.Fields()[0], rec, &id);
  }
  rows.CreateBlockStruct(block, 3, true, false);
  EXPECT_EQ(rows.Ids(), (Ints{2, 3, 4, 5, 6}));
  EXPECT_EQ(rows.Orders(), (Ints{-2, -1, 0, 1, 2}));
}

TEST(FetchedBlocks, ComplexValuesOfEveryItemAreReleasedOnClose) {
  TRows rows(true);
  for (int i = 1; i <= 60; ++i) rows.Put(i, false, "a value that lives in the heap and in a blob");
  rows.Goto(30);
  rows.DeleteRecord();
  EXPECT_EQ(rows.RecordCount(), 59);
  // Close (in the destructor) releases the remaining blobs; LeakSanitizer checks.
}
