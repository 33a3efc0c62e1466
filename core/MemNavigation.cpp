// What is done on TMemData's record list besides
// storing it — filters (expression, callbacks, item types) and their cached
// verdicts, the record-number array, and local sorting by IndexFieldNames.
#include <algorithm>
#include <cstring>

#include "core/MemFieldCompare.h"
#include "core/MemRecordList.h"
#include "core/MemSortKeys.h"

namespace vl {

namespace {

TFilterFieldClass FilterFieldClass(TDataType t) {
  switch (t) {
    case dtDate: case dtTime: case dtDateTime: case dtSQLTimeStamp: case dtSQLTimeStampOffset: return fcDateTime;
    case dtSingle: case dtFloat: case dtCurrency: return fcFloat;
    case dtBoolean: return fcBoolean;
    default: return fcOther;
  }
}

// The record under test, read through the container's variant conversion,
// or, for integers and UTF-16 texts held in the record itself, where they
// are stored (the text as the conversion delivers it: up to its closing zero
// within the slot, trimmed as the trim flags say). Fields read through a
// data-type mapping or from a parent take the conversion.
class TRecordValues final : public TFilterRecord {
 public:
  TRecordValues(TData& data, std::uint8_t* recBuf, bool useRollback)
      : FData(data), FRecBuf(recBuf), FUseRollback(useRollback) {}
  Variant GetFilterFieldValue(const TFilterField& field) override {
    Variant v;
    FData.GetMappedFieldAsVariant(field.Desc, FRecBuf, v, FUseRollback);
    return v;
  }

  TFilterRawValue GetFilterFieldRaw(const TFilterField& field) override {
    TFieldDesc* f = field.Desc;
    const TDataType t = f->DataType();
    TFilterRawValue v;
    if (f->HasParent() || f->GetMappedDataType() != t || !(IsSignedInt(t) || IsUnsignedInt(t) || IsWideText(t)))
      return v;
    if (FData.GetNull(f, FRecBuf)) {
      v.Kind = TFilterRawValue::rvNull;
      return v;
    }
    const std::uint8_t* p = FRecBuf + f->FOffset;
    if (t == dtUInt64) {
      v.Kind = TFilterRawValue::rvUnsigned;
      v.Unsigned = ReadUnsigned(p, t);
    } else if (!IsWideText(t)) {
      v.Kind = TFilterRawValue::rvSigned;
      v.Signed = IsSignedInt(t) ? ReadSigned(p, t) : static_cast<std::int64_t>(ReadUnsigned(p, t));
    } else {
      v.Kind = TFilterRawValue::rvText;
      v.Text = t == dtWideString ? ReadWideSlot(p, static_cast<std::size_t>(f->FSize) / 2) : ReadWide(p, t);
      if (f->FFixed ? FData.TrimFixedChar() : FData.TrimVarChar()) v.Text = TrimRight(v.Text);
    }
    return v;
  }

 private:
  TData& FData;
  std::uint8_t* FRecBuf;
  bool FUseRollback;
};

}  // namespace

// ---------------------------------------------------------------- TData: filter expression

void TData::CreateFilterExpression(StringView text) {
  FFilterExpression.reset();
  auto expr = std::make_unique<TFilterExpression>(text, [this](const String& name, TFilterField& field) {
    TFieldDesc* desc = FindField(name);
    if (!desc) return false;
    field.Desc = desc;
    field.Class = FilterFieldClass(desc->GetMappedDataType());
    field.Calculated = desc->IsCalculated();
    return true;
  });
  if (expr->Root()) FFilterExpression = std::move(expr);
}

bool TData::Eval(const TExpressionNode* node) {
  TRecordValues values(*this, FilterRecBuf, FFilterUseRollBack);
  TFilterOptions options;
  options.CaseInsensitive = FFilterCaseInsensitive;
  options.NoPartialCompare = FFilterNoPartialCompare;
  options.DoubleValueDelta = DoubleValueDelta;
  return vl::Eval(node, values, options);
}

// ---------------------------------------------------------------- TMemData: filters

bool TMemData::FilterRejects(PItemHeader item) {
  std::uint8_t* rec = BlockMan.GetRecordPtr(item);
  bool useCalc = FFilterFunc || FFilterMDFunc || FFilterRangeFunc ||
                 (FFilterExpression && FFilterExpression->UseCalculatedFields());
  if (FCalcRecordSize > 0 && useCalc) {
    FFilterCalcBuf.assign(std::size_t(FRecordSize + FCalcRecordSize), 0);
    std::memcpy(FFilterCalcBuf.data(), rec, std::size_t(FRecordSize));
    rec = FFilterCalcBuf.data();
    for (TFieldDesc* f : FFields)
      if (f->IsCalculated()) SetNull(f, rec, true);
    if (FOnGetCachedBuffer) FOnGetCachedBuffer(rec);
  }
  if (FFilterFunc && !FFilterFunc(rec)) return true;
  if (FFilterMDFunc && !FFilterMDFunc(rec)) return true;
  if (FFilterExpression) {
    FilterRecBuf = rec;
    bool passes;
    try {
      passes = Eval(FFilterExpression->Root());
    } catch (...) {
      FilterRecBuf = nullptr;
      throw;
    }
    FilterRecBuf = nullptr;
    if (!passes) return true;
  }
  return FFilterRangeFunc && !FFilterRangeFunc(rec);
}

void TMemData::SetFilterText(StringView value) {
  FreeFilterExpression();
  FFilterText = String(value);
  if (!FActive) return;
  try {
    CreateFilterExpression(FFilterText);
  } catch (...) {
    // The old filter is gone and the new one is refused: show everything.
    FFilterText.clear();
    FilterUpdated();
    throw;
  }
  FilterUpdated();
}

void TMemData::SetFilterItemTypes(TItemTypes value) {
  FFilterItemTypes = value;
  if (FActive) FilterUpdated();
}

void TMemData::ClearItemsOmittedStatus() {
  for (PItemHeader it = FirstItem; it; it = it->Next) it->FilterResult = fsNotChecked;
  FRecordNoCache.clear();
}

void TMemData::FilterUpdated() {
  // The old verdicts dropped and the new ones taken in the same pass that
  // numbers the list (ReorderItems' full renumbering): one walk, not two.
  FRecordNoCache.clear();
  std::int32_t visible = 0;
  for (PItemHeader it = FirstItem; it; it = it->Next) {
    it->FilterResult = fsNotChecked;
    it->Order = OmitRecord(it) ? 0 : ++visible;
  }
  FRecordCount = visible;
  FRecordNoOffset = 0;
  if (FRecordCount == 0) {
    CurrentItem = nullptr;
    FEOF = true;
  }
}

void TMemData::PrepareRecNoCache(std::int32_t& count) {
  if (FRecordNoCache.empty())
    for (PItemHeader it = FirstItem; it; it = it->Next)
      if (!OmitRecord(it)) FRecordNoCache.push_back(it);
  count = static_cast<std::int32_t>(FRecordNoCache.size());
}

void TMemData::Reopen() {
  TData::Reopen();
  FRecordNoCache.clear();
  if (!FIndexFields.empty()) SortItems();
}

// ---------------------------------------------------------------- TMemData: sorting

void TMemData::SetSortDefaults(TSortColumn& column) const {
  column.DescendingOrder = false;
  column.SortType = stCaseSensitive;
}

void TMemData::BuildIndexFields() {
  TSortColumn defaults;
  SetSortDefaults(defaults);
  FIndexFields = ParseIndexFieldNames(FIndexFieldNames, [this](const String& name) { return FindField(name); },
                                      defaults);
}

void TMemData::SetIndexFieldNames(StringView value) {
  String old = FIndexFieldNames;
  FIndexFieldNames = String(value);
  if (!FActive && !FPrepared) return;
  try {
    BuildIndexFields();
  } catch (...) {
    FIndexFieldNames = old;
    throw;
  }
  if (FActive) SortItems();
}

int TMemData::CompareRecords(std::uint8_t* recBuf1, std::uint8_t* recBuf2) {
  bool calc = false;
  for (const TSortColumn& c : FIndexFields) calc = calc || c.FieldDesc->IsCalculated();
  if (calc && FCalcRecordSize > 0) {
    std::size_t full = std::size_t(FRecordSize + FCalcRecordSize);
    for (int i = 0; i < 2; ++i) {
      FSortCalcBuf[i].assign(full, 0);
      std::memcpy(FSortCalcBuf[i].data(), i == 0 ? recBuf1 : recBuf2, std::size_t(FRecordSize));
      for (TFieldDesc* f : FFields)
        if (f->IsCalculated()) SetNull(f, FSortCalcBuf[i].data(), true);
      if (FOnGetCachedBuffer) FOnGetCachedBuffer(FSortCalcBuf[i].data());
    }
    recBuf1 = FSortCalcBuf[0].data();
    recBuf2 = FSortCalcBuf[1].data();
  }
  for (const TSortColumn& c : FIndexFields) {
    int r = CompareFields(recBuf1, recBuf2, false, GetSortOptions(c), c.FieldDesc);
    if (r != 0) return c.DescendingOrder ? -r : r;
  }
  return 0;
}

void TMemData::SaveOrder() {
  if (FOrderSaved) return;
  // List positions rather than record numbers: hidden items have no number,
  // and numbers near the front may be zero or negative under an offset.
  std::int32_t pos = 0;
  for (PItemHeader it = FirstItem; it; it = it->Next) it->SavedOrder = ++pos;
  FOrderSaved = true;
}

void TMemData::SortItems() {
  if (FIndexFields.empty() && !FOrderSaved) return;
  // The items are ordered through an array of pointers and then relinked:
  // no record moves.
  std::vector<PItemHeader> items;
  items.reserve(std::size_t(std::max(FRecordCount, 0)));
  for (PItemHeader it = FirstItem; it; it = it->Next) items.push_back(it);
  if (!FIndexFields.empty()) {
    SaveOrder();
    // Keys read once where the columns allow it; else record against record.
    if (!SortItemsByKeys(*this, items))
      std::stable_sort(items.begin(), items.end(), [this](PItemHeader a, PItemHeader b) {
        return CompareRecords(BlockMan.GetRecordPtr(a), BlockMan.GetRecordPtr(b)) < 0;
      });
  } else {
    // Back to the order before the first sort; items added since go last.
    std::stable_sort(items.begin(), items.end(), [](PItemHeader a, PItemHeader b) {
      std::int32_t x = a->SavedOrder, y = b->SavedOrder;
      if ((x <= 0) != (y <= 0)) return y <= 0;
      return x > 0 && x < y;
    });
  }
  // Relinked and numbered (as ReorderItems' full renumbering does) in one
  // pass over the array: the items are touched once, in an order the
  // processor can fetch ahead, rather than chased along their links again.
  FRecordNoCache.clear();
  PItemHeader prev = nullptr;
  std::int32_t visible = 0;
  for (PItemHeader it : items) {
    it->Prev = prev;
    if (prev) prev->Next = it;
    it->Order = OmitRecord(it) ? 0 : ++visible;
    prev = it;
  }
  if (prev) prev->Next = nullptr;
  FirstItem = items.empty() ? nullptr : items.front();
  LastItem = prev;
  FRecordCount = visible;
  FRecordNoOffset = 0;
  if (FIndexFields.empty()) FOrderSaved = false;
  CheckInvariants();
}

void TMemData::SwapWithNext(PItemHeader a) {
  PItemHeader b = a->Next;
  PItemHeader p = a->Prev;
  PItemHeader n = b->Next;
  if (p) p->Next = b;
  else FirstItem = b;
  b->Prev = p;
  b->Next = a;
  a->Prev = b;
  a->Next = n;
  if (n) n->Prev = a;
  else LastItem = a;
}

bool TMemData::MoveSortedRecord(int direction) {
  PItemHeader item = CurrentItem;
  if (!item || FIndexFields.empty()) return false;
  std::uint8_t* rec = BlockMan.GetRecordPtr(item);
  bool moved = false;
  if (direction > 0) {
    while (item->Next && CompareRecords(rec, BlockMan.GetRecordPtr(item->Next)) > 0) {
      SwapWithNext(item);
      moved = true;
    }
  } else {
    while (item->Prev && CompareRecords(rec, BlockMan.GetRecordPtr(item->Prev)) < 0) {
      SwapWithNext(item->Prev);
      moved = true;
    }
  }
  if (moved) FRecordNoCache.clear();
  return moved;
}

}  // namespace vl
