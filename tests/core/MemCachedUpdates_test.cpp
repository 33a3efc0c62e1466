// Local edits of a TMemData, direct and through the cache of pending
// updates: apply, commit, revert, cancel, restore, and their effect on the
// view (filters, record count, sorting).
#include <gtest/gtest.h>

#include <string>

#include "core/MemTestTable.h"

using namespace vl;
using namespace vl::test;

namespace {

// Id, Name (heap string), Memo (blob); rows 1..4 named a..d.
class Cached : public ::testing::Test {
 protected:
  // Builds four committed rows before switching on cached updates, so every later edit is recorded
  // as a pending change against them.
  Cached() : T({{u"Id", dtInt32}, {u"Name", dtExtString}, {u"Memo", dtMemo}}) {
    const char* names[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) T.Append({I(i + 1), Str(names[i]), Str((std::string("memo ") + names[i]).c_str())});
    T.SetCachedUpdates(true);
    NewBuf.reset(T.AllocRecBuf());
    OldBuf.reset(T.AllocRecBuf());
    // The apply callback gets no record: it reads the new values from NewBuf and the old ones from
    // OldBuf, which the table fills before each call.
    T.SetCacheRecBuf(NewBuf.get(), OldBuf.get());
    T.SetOnApplyRecord([this](TUpdateRecKind kind, TUpdateRecAction& action, bool last) {
      int id = T.Value(NewBuf.get(), 0).AsInteger();
      // Logs the kind as a letter picked from "UID", then the Id, then "!" on the last call of a
      // run, e.g. "U2! ".
      Log += std::string(1, "UID"[kind]) + std::to_string(id) + (last ? "!" : "") + " ";
      OldNames += StringToUtf8(T.Value(OldBuf.get(), 1).AsString()) + " ";
      // Without an Answer every record is reported as applied.
      action = Answer ? Answer(kind, id) : urApplied;
    });
  }

  std::string Names() {
    std::string s;
    // One character per visible row, with "-" for a null name, so the string shows both order and
    // filtering.
    for (const Variant& v : T.Column(1)) s += v.IsNull() ? "-" : StringToUtf8(v.AsString());
    return s;
  }

  std::string Statuses() {
    std::string s;
    // One letter per item in storage order, picked from "UPAD" by the status, whether or not the
    // item is visible.
    for (PItemHeader it = T.GetFirstItem(); it; it = it->Next) s += "UPAD"[it->Status];
    return s;
  }

  int CacheSize() {
    int n = 0;
    for (TCacheItem* e = T.FirstCacheItem(); e; e = e->Next) ++n;
    return n;
  }

  TMemTable T;
  std::unique_ptr<std::uint8_t[]> NewBuf, OldBuf;
  std::string Log, OldNames;
  std::function<TUpdateRecAction(TUpdateRecKind, int)> Answer;
};

TEST_F(Cached, TwoEditsKeepOneEntryAndTheFirstOldValues) {
  T.Locate(2);
  T.Update({{1, Str("b1")}});
  T.Update({{1, Str("b2")}});
  // A second edit of the same record reuses its cache entry, and the old record keeps the values
  // from before the first edit.
  EXPECT_EQ(CacheSize(), 1);
  EXPECT_EQ(T.GetUpdateStatus(), isUpdated);
  EXPECT_EQ(T.GetUpdateResult(), urNone);
  EXPECT_TRUE(T.GetUpdatesPending());
  EXPECT_TRUE(T.HasUpdatedOrDeletedRecords());
  T.Locate(2);
  std::unique_ptr<std::uint8_t[]> old(T.AllocRecBuf());
  T.GetOldRecord(old.get());
  EXPECT_EQ(T.Value(old.get(), 1), Str("b"));
  EXPECT_EQ(Names(), "ab2cd");
  // Passing 7 selects kind bits 0 to 2, the three kinds whose letters the log can print.
  T.ApplyUpdates(7);
  EXPECT_EQ(Log, "U2! ");
  EXPECT_EQ(OldNames, "b ");
}

TEST_F(Cached, InsertThenDeleteLeavesNoTrace) {
  T.Locate(3);
  // Inserts at the cursor, which is on Id 3, so the new row comes before it.
  T.Insert({I(9), Str("x")});
  EXPECT_EQ(T.RecordCount(), 5);
  EXPECT_EQ(T.GetUpdateStatus(), isAppended);
  EXPECT_EQ(T.Ids(), (std::vector<int>{1, 2, 9, 3, 4}));
  T.Locate(9);
  // Deleting a row that was inserted and never applied drops its cache entry and the item, leaving
  // no deleted record behind and renumbering the rows 1 to 4.
  T.DeleteRecord();
  EXPECT_EQ(T.RecordCount(), 4);
  EXPECT_EQ(CacheSize(), 0);
  EXPECT_EQ(T.Ids(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(Statuses(), "UUUU");
  EXPECT_EQ(T.RecordNumbers(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(Cached, CancelRestoresEverything) {
  int canceled = 0;
  T.SetOnCacheCanceled([&] { ++canceled; });
  T.Locate(1);
  T.Update({{1, Str("A")}, {2, Str("new memo")}});
  T.Locate(2);
  T.DeleteRecord();
  T.Locate(4);
  T.DeleteRecord();
  T.SetToEnd();
  T.Insert({I(5), Str("e")});
  EXPECT_EQ(T.RecordCount(), 3);
  EXPECT_EQ(T.Ids(), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(T.RecordNumbers(), (std::vector<int>{1, 2, 3}));
  // Cancel undoes edits, deletes and inserts together, also restores the memo blob, and calls the
  // cancel handler once.
  T.CancelUpdates();
  EXPECT_EQ(canceled, 1);
  EXPECT_EQ(T.RecordCount(), 4);
  EXPECT_EQ(T.Ids(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(Names(), "abcd");
  EXPECT_EQ(T.Column(2).at(0), Str("memo a"));
  EXPECT_EQ(Statuses(), "UUUU");
  EXPECT_EQ(CacheSize(), 0);
  EXPECT_EQ(T.RecordNumbers(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(Cached, DeletedRecordsShowOnlyWhenAsked) {
  T.Locate(2);
  T.DeleteRecord();
  EXPECT_EQ(T.Ids(), (std::vector<int>{1, 3, 4}));
  // The item-type filter selects which statuses are visible; only deleted rows are counted while
  // it holds.
  T.SetFilterItemTypes(ItemTypeBit(isDeleted));
  EXPECT_EQ(T.Ids(), std::vector<int>{2});
  EXPECT_EQ(T.RecordCount(), 1);
  T.SetFilterItemTypes(ItemTypeBit(isUnmodified) | ItemTypeBit(isUpdated) | ItemTypeBit(isAppended));
  T.Locate(3);
  T.DeleteRecord();
  // The text filter is combined with the item-type filter: Id 1 fails the text, and 2 and 3 are
  // deleted.
  T.SetFilterText(u"Id > 1");
  EXPECT_EQ(T.Ids(), std::vector<int>{4});
}

TEST_F(Cached, ApplyOnlyTheAskedKindsInCacheOrder) {
  T.Locate(3);
  T.Update({{1, Str("C")}});
  T.Locate(1);
  T.DeleteRecord();
  T.SetToEnd();
  T.Insert({I(5), Str("e")});
  // Only the insert bit is set, so only the insert is applied; the update and the delete stay
  // pending.
  T.ApplyUpdates(1u << ukInsert);
  EXPECT_EQ(Log, "I5! ");
  EXPECT_TRUE(T.GetUpdatesPending());
  EXPECT_TRUE(T.HasUpdatedOrDeletedRecords());
  Log.clear();
  T.ApplyUpdates(7);
  // Applies run in the order the changes were made, and entries that are already applied are not
  // sent again.
  EXPECT_EQ(Log, "U3 D1 ");  // the applied insert is skipped
  EXPECT_FALSE(T.GetUpdatesPending());
  EXPECT_EQ(CacheSize(), 3);
  // The applied entries stay cached until CommitUpdates, which removes them, drops the deleted row
  // and clears the statuses.
  T.CommitUpdates();
  EXPECT_EQ(CacheSize(), 0);
  EXPECT_EQ(Statuses(), "UUUU");
  EXPECT_EQ(T.Ids(), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(Names(), "bCde");
  EXPECT_FALSE(T.InCacheProcessing());
}

TEST_F(Cached, SuspendedRunTakesTheNextAnswer) {
  for (int id = 1; id <= 4; ++id) {
    T.Locate(id);
    T.Update({{1, Str("z")}});
  }
  // Suspended answers postpone the result; the next non-suspended answer, applied here for Id 4,
  // becomes the result of every suspended entry.
  Answer = [](TUpdateRecKind, int id) { return id < 4 ? urSuspended : urApplied; };
  T.ApplyUpdates(7);
  EXPECT_EQ(Log, "U1 U2 U3 U4! ");
  EXPECT_FALSE(T.GetUpdatesPending());
  for (TCacheItem* e = T.FirstCacheItem(); e; e = e->Next) EXPECT_EQ(e->Item->UpdateResult, urApplied);
}

TEST_F(Cached, RetryCallsAgainAndRestartsASuspendedRun) {
  for (int id : {1, 2, 3}) {
    T.Locate(id);
    T.Update({{1, Str("z")}});
  }
  int calls = 0;
  Answer = [&](TUpdateRecKind, int id) {
    ++calls;
    if (id == 1) return calls == 1 ? urRetry : urApplied;
    if (id == 2) return urSuspended;
    return calls < 6 ? urRetry : urApplied;
  };
  // Trace: call 1 retries Id 1 and call 2 applies it; call 3 suspends Id 2; call 4 retries Id 3,
  // which restarts at Id 2; call 5 suspends it again; call 6 applies Id 3 and settles both.
  T.ApplyUpdates(7);
  // 1 retried once; 2 suspended; 3 answers retry: the run restarts at 2.
  EXPECT_EQ(Log, "U1 U1 U2 U3! U2 U3! ");
  EXPECT_FALSE(T.GetUpdatesPending());
}

TEST_F(Cached, CallbackMayChangeValuesAndSkip) {
  T.SetToEnd();
  T.Insert({I(0), Str("new")});
  T.Locate(2);
  T.Update({{1, Str("B")}});
  Answer = [this](TUpdateRecKind kind, int) {
    if (kind == ukInsert) {
      // Values the callback writes into NewBuf are stored in the record, so a key returned by the
      // server ends up in the row (here 0 becomes 77).
      T.PutFieldAsVariant(T.Fields()[0], NewBuf.get(), I(77));  // a generated key
      return urApplied;
    }
    return urSkip;
  };
  T.ApplyUpdates(7);
  EXPECT_EQ(T.Ids(), (std::vector<int>{1, 2, 3, 4, 77}));
  // Skip leaves the update pending, and CommitUpdates keeps that entry and its status.
  EXPECT_TRUE(T.GetUpdatesPending());  // the skipped update
  T.CommitUpdates();
  EXPECT_EQ(CacheSize(), 1);
  EXPECT_EQ(Statuses(), "UPUUU");
}

TEST_F(Cached, CommitAppliesFirstAndKeepsFailures) {
  for (int id : {1, 2, 3}) {
    T.Locate(id);
    T.Update({{1, Str("z")}});
  }
  Answer = [](TUpdateRecKind, int id) { return id == 2 ? urFail : urApplied; };
  // CommitUpdates applies first; an entry answered with fail stays in the cache with its old
  // values, while the others are committed.
  T.CommitUpdates();
  EXPECT_EQ(Log, "U1 U2 U3! ");
  EXPECT_EQ(CacheSize(), 1);
  EXPECT_EQ(T.FirstCacheItem()->Item->UpdateResult, urFail);
  EXPECT_EQ(Statuses(), "UPUU");
  T.Locate(2);
  std::unique_ptr<std::uint8_t[]> old(T.AllocRecBuf());
  T.GetOldRecord(old.get());
  EXPECT_EQ(T.Value(old.get(), 1), Str("b"));
}

TEST_F(Cached, FailingCallbackLeavesTheCacheConsistent) {
  for (int id : {1, 2, 3}) {
    T.Locate(id);
    T.Update({{1, Str("z")}});
  }
  Answer = [](TUpdateRecKind, int id) -> TUpdateRecAction {
    if (id == 2) throw Exception(u"server refused");
    return urApplied;
  };
  // An exception from the callback stops the run and propagates; the processing flag is cleared,
  // and the entry already applied stays marked.
  EXPECT_THROW(T.ApplyUpdates(7), Exception);
  EXPECT_FALSE(T.InCacheProcessing());
  EXPECT_EQ(T.GetRecordNo(), 2);  // the cursor stays on the failing record
  EXPECT_EQ(T.GetUpdateResult(), urNone);
  EXPECT_EQ(CacheSize(), 3);
  EXPECT_EQ(T.FirstCacheItem()->Item->UpdateResult, urApplied);
  EXPECT_EQ(Names(), "zzzd");
  Log.clear();
  Answer = nullptr;
  // The next commit sends only the two entries not yet applied.
  T.CommitUpdates();
  EXPECT_EQ(Log, "U2 U3! ");
  EXPECT_EQ(CacheSize(), 0);
  EXPECT_EQ(Statuses(), "UUUU");
}

TEST_F(Cached, RevertOneRecord) {
  int changed = 0;
  T.SetOnCacheChanged([&] { ++changed; });
  T.Locate(2);
  T.Update({{1, Str("B")}, {2, Str("new memo")}});
  T.Locate(2);
  // Reverting restores the name and the memo and calls the change handler once.
  T.RevertRecord();
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(Names(), "abcd");
  EXPECT_EQ(T.Column(2).at(1), Str("memo b"));
  T.Locate(3);
  T.DeleteRecord();
  EXPECT_EQ(T.RecordCount(), 3);
  // A deleted row is reachable only while deleted rows are shown, so the filter must change before
  // it can be located and reverted.
  T.SetFilterItemTypes(ItemTypeBit(isDeleted));
  T.Locate(3);
  T.RevertRecord();
  T.SetFilterItemTypes(ItemTypeBit(isUnmodified) | ItemTypeBit(isUpdated) | ItemTypeBit(isAppended));
  EXPECT_EQ(T.RecordCount(), 4);
  EXPECT_EQ(CacheSize(), 0);
  EXPECT_EQ(Statuses(), "UUUU");
}

TEST_F(Cached, RestoreMakesAppliedRecordsPendingWithTheirOldValues) {
  T.Locate(2);
  T.Update({{1, Str("B")}});
  T.ApplyUpdates(7);
  T.Locate(2);
  std::unique_ptr<std::uint8_t[]> old(T.AllocRecBuf());
  T.GetOldRecord(old.get());
  // Once applied, the old values become the applied ones, so a revert would keep "B".
  EXPECT_EQ(T.Value(old.get(), 1), Str("B"));  // after the apply, revert returns to the applied state
  // RestoreUpdates makes applied entries pending again with their original old values, so a revert
  // goes back to "b".
  T.RestoreUpdates();
  EXPECT_TRUE(T.GetUpdatesPending());
  T.Locate(2);
  T.GetOldRecord(old.get());
  EXPECT_EQ(T.Value(old.get(), 1), Str("b"));
  T.RevertRecord();
  EXPECT_EQ(Names(), "abcd");
}

TEST_F(Cached, EditingAnUpdatedRecordAfterApplyRollsBackToTheAppliedState) {
  T.Locate(1);
  T.Update({{1, Str("A")}});
  T.ApplyUpdates(7);
  T.Locate(1);
  T.Update({{1, Str("AA")}});
  // A new edit after an apply resets the result to none, but its old values are the applied ones.
  EXPECT_EQ(T.GetUpdateResult(), urNone);
  T.Locate(1);
  T.RevertRecord();
  EXPECT_EQ(Names(), "Abcd");
}

// The memo is edited in place a second time after an apply: the old value
// must be the applied one, not the new one (the rollback record shared the
// blob object with the record after the apply).
TEST_F(Cached, BlobOldValueSurvivesASecondEditAfterApply) {
  T.Locate(3);
  T.Update({{2, Str("memo C")}});
  T.ApplyUpdates(7);
  T.Locate(3);
  T.Update({{2, Str("memo CC")}});
  T.Locate(3);
  std::unique_ptr<std::uint8_t[]> old(T.AllocRecBuf());
  T.GetOldRecord(old.get());
  // The rollback copy must hold its own blob: if it shared the blob with the record, the in-place
  // edit would change the old value too.
  EXPECT_EQ(T.Value(old.get(), 2), Str("memo C"));
  T.RevertRecord();
  EXPECT_EQ(T.Column(2)[2], Str("memo C"));
}

// A bookmark to a record that was deleted stays invalid when its slot is
// taken again by the rollback copy of another record's edit.
TEST_F(Cached, StaleBookmarkToASlotReusedByARollbackCopy) {
  T.Append({I(5), Str("e"), Str("memo e")});
  TRecBookmark bm;
  T.GetBookmark(&bm);
  T.DeleteRecord();  // never applied: the item is freed at once
  T.Locate(1);
  T.Update({{1, Str("A")}});  // the rollback copy takes the freed slot
  const PItemHeader stale = bm.Item;
  // The slot is live again, so a bookmark cannot be judged by the liveness of its item alone.
  ASSERT_TRUE(T.BlockManager().IsLiveItem(stale));
  EXPECT_FALSE(T.BookmarkValid(&bm));
  T.Locate(2);
  T.SetToBookmark(&bm);
  // Going to the stale bookmark does not move the cursor onto the item that now fills the slot.
  EXPECT_NE(T.GetCurrentItem(), stale);
  EXPECT_EQ(Names(), "Abcd");
}

// A container that was never opened applies every entry, not just the first.
TEST(CachedUnopened, ApplyGoesThroughEveryEntry) {
  class TUnopened : public TMemData {
   public:
    void CreateFieldDescs() override {
      TFieldDesc* f = CreateFieldDesc();
      f->FName = u"Id";
      f->SetDataType(dtInt32);
      Fields().Add(f);
    }
  } data;
  // InitFields is called without opening the container, and the records are then appended through
  // a raw buffer.
  data.InitFields();
  data.SetCachedUpdates(true);
  std::unique_ptr<std::uint8_t[]> rec(data.AllocRecBuf());
  for (int i = 1; i <= 3; ++i) {
    data.InitRecord(rec.get());
    data.PutFieldAsVariant(data.Fields()[0], rec.get(), Variant(i));
    data.AppendRecord(rec.get());
  }
  int calls = 0;
  data.SetOnApplyRecord([&](TUpdateRecKind, TUpdateRecAction& action, bool) {
    ++calls;
    action = urApplied;
  });
  data.ApplyUpdates(7);
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(data.GetUpdatesPending());
}

TEST_F(Cached, LocalUpdatesLeaveNoEntries) {
  // With local updates on, each edit is made directly in the rows: no entry is cached, the deleted
  // row is removed, and the inserted one is counted.
  T.SetLocalUpdate(true);
  T.Locate(1);
  T.Update({{1, Str("A")}});
  T.Locate(2);
  T.DeleteRecord();
  T.SetToEnd();
  T.Insert({I(5), Str("e")});
  EXPECT_EQ(CacheSize(), 0);
  EXPECT_EQ(Statuses(), "UUUU");
  EXPECT_EQ(Names(), "Acde");
  EXPECT_EQ(T.RecordCount(), 4);
}

TEST_F(Cached, SwitchingOffCancels) {
  T.Locate(1);
  T.DeleteRecord();
  // Switching cached updates off cancels what is pending, so the deleted row comes back.
  T.SetCachedUpdates(false);
  EXPECT_EQ(T.Ids(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(CacheSize(), 0);
}

TEST_F(Cached, SortedListFollowsEditsAppliesAndReverts) {
  // Sorting is descending by name, so "0" comes after every letter.
  T.SetIndexFieldNames(u"Name DESC");
  EXPECT_EQ(Names(), "dcba");
  T.Locate(4);
  T.Update({{1, Str("0")}});
  EXPECT_EQ(Names(), "cba0");
  Answer = [this](TUpdateRecKind, int) {
    T.PutFieldAsVariant(T.Fields()[1], NewBuf.get(), Str("bb"));
    return urApplied;
  };
  // The callback renames Id 4 to "bb", which moves it between "c" and "b", and the record numbers
  // follow the new order.
  T.ApplyUpdates(7);
  EXPECT_EQ(T.Ids(), (std::vector<int>{3, 4, 2, 1}));
  EXPECT_EQ(T.RecordNumbers(), (std::vector<int>{1, 2, 3, 4}));
  T.RestoreUpdates();
  T.Locate(4);
  T.RevertRecord();
  EXPECT_EQ(Names(), "dcba");
}

TEST(DirectEdits, ServerCallbacksComeFirstAndMayRefuse) {
  TMemTable t({{u"Id", dtInt32}, {u"Name", dtExtString}});
  t.Append({I(1), Str("a")});
  std::string log;
  bool refuse = false;
  auto record = [&](const char* what) {
    // Each handler logs the record's Id and, while refuse is set, throws to reject the change.
    return [&, what](std::uint8_t* rec) {
      log += std::string(what) + std::to_string(t.Value(rec, 0).AsInteger()) + " ";
      if (refuse) throw Exception(u"refused");
    };
  };
  t.SetOnAppend(record("I"));
  t.SetOnUpdate(record("U"));
  t.SetOnDelete(record("D"));
  t.Append({I(2), Str("b")});
  t.Locate(1);
  t.Update({{1, Str("A")}});
  t.Locate(2);
  t.DeleteRecord();
  // Without cached updates each handler runs once, before its change is stored.
  EXPECT_EQ(log, "I2 U1 D2 ");
  refuse = true;
  EXPECT_THROW(t.Append({I(3), Str("c")}), Exception);
  t.Locate(1);
  EXPECT_THROW(t.Update({{1, Str("X")}}), Exception);
  t.Locate(1);
  EXPECT_THROW(t.DeleteRecord(), Exception);
  // A refusing handler leaves the table as it was: the refused append, update and delete each left
  // no trace.
  EXPECT_EQ(t.Ids(), std::vector<int>{1});
  EXPECT_EQ(t.Column(1), std::vector<Variant>{Str("A")});
  EXPECT_EQ(t.RecordCount(), 1);
}

}  // namespace
