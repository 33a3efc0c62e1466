// Unit CRAccess, smart fetch: a record set opens with the keys only and
// loads the other values by key, a window of records at a time, when a
// record is read.
//
//   open:  meta-information SQL ──> field list, key fields
//          key-only SQL ──────────> every record, key (and prefetched) values
//   read:  record not fetched ───> window of <= FetchRows unfetched records
//          around it ──> data-by-key SQL ──> rows into the stand-alone block
//          ──> each row to the record with equal keys (null equals null);
//          a record without a row has vanished and leaves the list
//
// Records fetched by key carry a reference-count slot; with
// prLiveBlockOnSmartFetch the previous window's unreferenced records give
// their values back (fetch state fsNotFetched) when the window moves.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/CRAccess.h"

namespace vl {

void TCRRecordSet::SetSmartFetchState(TSmartFetchState value) {
  if (value > sfDataByKey) RaiseInternalError(SUnknownSmartFetchMode);
  if (FActive) RaiseInternalError(u"smart fetch switched on an open record set");
  FSmartFetchState = value == sfNone ? sfNone : sfMetaInfo;
}

TFetchedStatus TCRRecordSet::GetFetchState(const std::uint8_t* recBuf) const {
  return FFetchStateOffset < 0 ? fsFetched : TFetchedStatus(recBuf[FFetchStateOffset]);
}

PItemHeader TCRRecordSet::GetItemPtr(const std::uint8_t* recBuf) const {
  assert(FItemPtrOffset >= 0);
  return static_cast<PItemHeader>(GetRefSlot(recBuf + FItemPtrOffset));
}

std::int32_t TCRRecordSet::GetRefIndex(const std::uint8_t* recBuf) const {
  assert(FRefCountOffset >= 0);
  std::int32_t value;
  std::memcpy(&value, recBuf + FRefCountOffset, sizeof value);
  return value;
}

void TCRRecordSet::SetRefIndex(std::uint8_t* recBuf, std::int32_t value) const {
  assert(FRefCountOffset >= 0);
  std::memcpy(recBuf + FRefCountOffset, &value, sizeof value);
}

void TCRRecordSet::InitItem(PItemHeader item) {
  TMemData::InitItem(item);
  if (FFetchStateOffset < 0) return;
  std::uint8_t* rec = BlockMan.GetRecordPtr(item);
  rec[FFetchStateOffset] = fsNotFetched;
  SetRefIndex(rec, -1);
  SetRefSlot(rec + FItemPtrOffset, item);
}

void TCRRecordSet::AddRef(std::uint8_t* recBuf) {
  if (FRefCountOffset < 0) return;
  std::int32_t i = GetRefIndex(recBuf);
  if (i >= 0 && std::size_t(i) < FItemRefCounts.size() && FItemRefCounts[std::size_t(i)].Count < 0xFF)
    ++FItemRefCounts[std::size_t(i)].Count;
}

void TCRRecordSet::ReleaseRef(std::uint8_t* recBuf, bool, bool) {
  if (FRefCountOffset < 0) return;
  std::int32_t i = GetRefIndex(recBuf);
  if (i >= 0 && std::size_t(i) < FItemRefCounts.size() && FItemRefCounts[std::size_t(i)].Count > 0)
    --FItemRefCounts[std::size_t(i)].Count;
}

std::int32_t TCRRecordSet::AllocRefSlot() {
  const std::size_t n = FItemRefCounts.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t i = (std::size_t(FLastItemRefInd) + k) % n;
    if (FItemRefCounts[i].Used) continue;
    FItemRefCounts[i] = TItemRefCount{1, 0};
    FLastItemRefInd = std::int32_t(i);
    return FLastItemRefInd;
  }
  FItemRefCounts.push_back(TItemRefCount{1, 0});
  FLastItemRefInd = std::int32_t(n);
  return FLastItemRefInd;
}

// ---------------------------------------------------------------- opening

void TCRRecordSet::SetSmartFetchSQL(const String& sql) {
  if (Trim(sql).empty()) throw ESmartFetchError(String(SOnlySelectAllowed));
  const bool scan = FCommand->FScanParams, disable = FCommand->FDisableParamScan;
  FCommand->FScanParams = false;
  FCommand->FDisableParamScan = true;
  FCommand->SetSQL(sql);
  FCommand->FScanParams = scan;
  FCommand->FDisableParamScan = disable;
}

// The user's text again, its parameters (and their values) kept.
void TCRRecordSet::RestoreUserSQL() {
  if (FOriginalSQL.empty() && FOriginalNativeSQL.empty()) return;
  const bool scan = FCommand->FScanParams;
  FCommand->FScanParams = false;
  FCommand->SetSQL(FOriginalSQL);
  FCommand->FScanParams = scan;
  FOriginalSQL.clear();
  FOriginalNativeSQL.clear();
}

void TCRRecordSet::OpenSmartFetch() {
  if (!FSQLGenerator) RaiseInternalError(SNoSQLGenerator);
  FOriginalSQL = FCommand->UserSQL();
  FOriginalNativeSQL = FCommand->SQL();
  FSmartFetchState = sfMetaInfo;
  FDataFieldsWasSynchronized = false;
  SetSmartFetchSQL(FSQLGenerator->GenerateSmartFetchMetaInfoSQL());
  ExecCommand(1, 0);
  CheckFieldDescs();
  CloseCommand();

  FSmartFetchState = sfKeyOnly;
  std::vector<TCRFieldDesc*> keyOnly = FSmartFetchInfo.KeyFields;
  keyOnly.insert(keyOnly.end(), FSmartFetchInfo.PrefetchedFields.begin(), FSmartFetchInfo.PrefetchedFields.end());
  SetSmartFetchSQL(FGetKeyValuesSQL ? FGetKeyValuesSQL() : FSQLGenerator->GenerateSmartFetchKeyOnlySQL(keyOnly));
  ExecFetch(false);
  CloseCommand();

  FSmartFetchState = sfDataByKey;
  FSmartFetchInfo.DataByKeySQL = FSQLGenerator->PrepareSmartFetchDataByKeySQL(FOriginalNativeSQL, FSmartFetchInfo);
}

// After the meta-information result gave the fields: the key fields and
// the prefetched ones.
// The key fields are marked FIsKey, the others not.
void TCRRecordSet::InitSmartFetchFields() {
  if (!FKeyFields.empty() && !FieldsByNames(FKeyFields, FSmartFetchInfo.KeyFields))
    throw ESmartFetchError(String(SKeyFieldsNotFound));
  FSmartFetchInfo.KeyFields = GetKeyFieldDescs(true);
  if (FSmartFetchInfo.KeyFields.empty()) throw ESmartFetchError(String(SKeyFieldsNotFound));
  for (TFieldDesc* f : FFields) f->FIsKey = false;
  for (TCRFieldDesc* f : FSmartFetchInfo.KeyFields) f->FIsKey = true;
  FSmartFetchInfo.PrefetchedFields.clear();
  std::vector<String> names;
  FCommand->GetSQLInfo()->NamesToList(FPrefetchedFields, names);
  for (TFieldDesc* f : FFields) {
    auto* field = static_cast<TCRFieldDesc*>(f);
    field->FIsImplicityPrefetched = false;
    field->FIsPrefetched = false;
    if (field->FIsKey) continue;
    for (const String& name : names)
      if (SameText(name, field->FName)) field->FIsPrefetched = true;
    if (field->FIsPrefetched) FSmartFetchInfo.PrefetchedFields.push_back(field);
  }
}

// The provider's fields of the executed result, built aside.
void TCRRecordSet::ReadResultFields(TFieldDescs& resultFields) {
  FFields.Swap(resultFields);
  try {
    CreateFieldDescs();
  } catch (...) {
    FFields.Swap(resultFields);
    throw;
  }
  FFields.Swap(resultFields);
}

namespace {

TFieldDesc* FindResultField(const TFieldDescs& resultFields, const TFieldDesc* field) {
  for (TFieldDesc* r : resultFields)
    if (SameText(r->FName, field->FName)) return r;
  return nullptr;
}

[[noreturn]] void RaiseFieldsNotCorrespond() { throw Exception(String(SFieldsNotCorrespond)); }

}  // namespace

// Every key field must come back with its type; a column that is neither
// key nor prefetched is prefetched implicitly.
void TCRRecordSet::SyncKeyFields(TFieldDescs& resultFields) {
  for (TFieldDesc* f : FFields) {
    if (f->IsCalculated() || f->HasParent()) continue;
    auto* field = static_cast<TCRFieldDesc*>(f);
    TFieldDesc* r = FindResultField(resultFields, field);
    if (r && r->DataType() != field->DataType()) RaiseFieldsNotCorrespond();
    if (!r && field->FIsKey) RaiseFieldsNotCorrespond();
    field->FActualFieldNo = r ? r->FActualFieldNo : -1;
    field->FIsImplicityPrefetched = r && !field->FIsKey && !field->FIsPrefetched;
  }
}

// The data-by-key result holds every data field, each with its type.
void TCRRecordSet::SyncDataFields(TFieldDescs& resultFields) {
  std::size_t dataFields = 0;
  for (TFieldDesc* f : FFields) {
    if (f->IsCalculated() || f->HasParent()) continue;
    ++dataFields;
    TFieldDesc* r = FindResultField(resultFields, f);
    if (!r || r->DataType() != f->DataType()) RaiseFieldsNotCorrespond();
    f->FActualFieldNo = r->FActualFieldNo;
  }
  if (dataFields != resultFields.Count()) RaiseFieldsNotCorrespond();
}

// ---------------------------------------------------------------- loading by key

bool TCRRecordSet::LoadsOnDemand(const TFieldDesc* field) const {
  if (field->IsCalculated() || field->HasParent() || field->FIsKey) return false;
  auto* f = static_cast<const TCRFieldDesc*>(field);
  return !f->FIsPrefetched && !f->FIsImplicityPrefetched;
}

bool TCRRecordSet::GetNull(TFieldDesc* field, std::uint8_t* recBuf) {
  if (FSmartFetchState == sfDataByKey && !FInFetching) CheckFetched(recBuf, field);
  return TMemData::GetNull(field, recBuf);
}

void TCRRecordSet::CheckFetched(std::uint8_t* recBuf, TFieldDesc* field) {
  if (FSmartFetchState != sfDataByKey || FInFetching || FIsFetchingDataByKey) return;
  if (!LoadsOnDemand(field) || GetFetchState(recBuf) == fsFetched) return;
  PItemHeader item = GetItemPtr(recBuf);
  if (!item) throw ESmartFetchError(String(SNoDataToFetch));
  if (!IsListedItem(item)) throw ESmartFetchError(String(SRecordNotFound));
  std::uint8_t* itemRec = BlockMan.GetRecordPtr(item);
  if (GetFetchState(itemRec) != fsFetched) FetchDataByKey(item);
  if (recBuf != itemRec) BlockMan.GetRecord(item, recBuf);
}

PBlockHeader TCRRecordSet::SmartFetchBlock() {
  const auto count = static_cast<std::uint16_t>(std::min<std::int32_t>(FFetchRows, 0xFFFF));
  if (FSmartFetchBlock && FSmartFetchBlock->ItemCount < count) {
    BlockMan.FreeBlock(FSmartFetchBlock, true);
    FSmartFetchBlock = nullptr;
  }
  if (!FSmartFetchBlock) BlockMan.AllocBlock(FSmartFetchBlock, count, true);
  if (!FFetchBufferAllocated) {
    AllocFetchBuffer();
    FFetchBufferAllocated = true;
  }
  return FSmartFetchBlock;
}

// The window: `item` and the unfetched records after it, then before it,
// at most FFetchRows in all, contiguous in the list.
void TCRRecordSet::FetchDataByKey(PItemHeader item) {
  auto unfetched = [&](PItemHeader it) { return it && GetFetchState(BlockMan.GetRecordPtr(it)) != fsFetched; };
  PItemHeader first = item;
  std::int32_t count = 1;
  for (PItemHeader it = item->Next; count < FFetchRows && unfetched(it); it = it->Next) ++count;
  for (PItemHeader it = item->Prev; count < FFetchRows && unfetched(it); it = it->Prev, ++count) first = it;

  FIsFetchingDataByKey = true;
  try {
    if (FLiveBlockOnSmartFetch) ReleaseWindow();
    CloseCommand();
    TDAParamsInfo paramsInfo;
    SetSmartFetchSQL(FSQLGenerator->GenerateSmartFetchDataByKeySQL(FSmartFetchInfo, paramsInfo, first, count));
    ExecCommand(1, 0);
    CheckFieldDescs();
    Fetch(false);
    CloseCommand();
    TakeFetchedRows(first, count, item);
  } catch (...) {
    FIsFetchingDataByKey = false;
    throw;
  }
  FIsFetchingDataByKey = false;
}

// Each fetched row goes to the window's record with equal key values; the
// records left without a row have vanished from the server.
void TCRRecordSet::TakeFetchedRows(PItemHeader first, std::int32_t count, PItemHeader wanted) {
  std::vector<PItemHeader> window;
  for (PItemHeader it = first; it && std::int32_t(window.size()) < count; it = it->Next) window.push_back(it);
  std::vector<bool> matched(window.size(), false);
  const std::int32_t rows = FSmartFetchBlock ? FSmartFetchBlock->UsedItems : 0;
  for (std::int32_t r = 0; r < rows; ++r) {
    std::uint8_t* row = BlockMan.GetRecordPtr(BlockMan.ItemAt(FSmartFetchBlock, r));
    std::size_t i = 0;
    for (; i < window.size(); ++i) {
      if (matched[i]) continue;
      std::uint8_t* rec = BlockMan.GetRecordPtr(window[i]);
      bool equal = true;
      for (TCRFieldDesc* k : FSmartFetchInfo.KeyFields)
        if (CompareFields(rec, row, false, 0, k) != 0) equal = false;
      if (equal) break;
    }
    if (i == window.size()) {  // a row nobody asked for
      FreeComplexFields(row, true);
      continue;
    }
    matched[i] = true;
    std::uint8_t* rec = BlockMan.GetRecordPtr(window[i]);
    FreeComplexFields(rec, true);
    std::memcpy(rec, row, std::size_t(FRecordSize));  // the record takes over the row's values
    if (FEncryptedCount > 0) DecryptRecord(rec);
    rec[FFetchStateOffset] = fsFetched;
    SetRefIndex(rec, AllocRefSlot());
    SetRefSlot(rec + FItemPtrOffset, window[i]);
    FLiveWindow.push_back(window[i]);
  }
  if (FSmartFetchBlock) FSmartFetchBlock->UsedItems = 0;
  bool wantedVanished = false, vanished = false;
  for (std::size_t i = 0; i < window.size(); ++i) {
    if (matched[i]) continue;
    vanished = true;
    wantedVanished = wantedVanished || window[i] == wanted;
    if (!OmitRecord(window[i])) --FRecordCount;
    DeleteItem(window[i]);
  }
  if (!vanished) return;
  ReorderItems(nullptr, roFull);
  if (FOnDataChanged) FOnDataChanged();
  if (wantedVanished) throw ESmartFetchError(String(SRecordNotFound));
}

// The previous window's records that nobody references give their values
// back; they load again when read.
void TCRRecordSet::ReleaseWindow() {
  for (PItemHeader item : FLiveWindow)
    if (IsListedItem(item)) ReleaseFetchedItem(item);
  FLiveWindow.clear();
}

void TCRRecordSet::ReleaseFetchedItem(PItemHeader item) {
  std::uint8_t* rec = BlockMan.GetRecordPtr(item);
  if (GetFetchState(rec) != fsFetched || item->Status != isUnmodified || item->Rollback) return;
  const std::int32_t ref = GetRefIndex(rec);
  if (ref < 0 || std::size_t(ref) >= FItemRefCounts.size() || FItemRefCounts[std::size_t(ref)].Count > 0) return;
  FItemRefCounts[std::size_t(ref)].Used = 0;
  for (TFieldDesc* f : FFields) {
    if (!LoadsOnDemand(f)) continue;
    if (f->IsComplex()) {
      FreeComplexField(rec, f);
      SetRefSlot(rec + f->FOffset, nullptr);
    }
    SetIndicator(f, rec, true);
  }
  rec[FFetchStateOffset] = fsNotFetched;
  SetRefIndex(rec, -1);
}

}  // namespace vl
