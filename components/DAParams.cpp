// Unit DAParams: parameter values into and out of the core command.
#include "components/DAParams.h"

namespace vl {

namespace {

// Only the variant types listed here map to a core data type; any other type, a clear value
// included, gives dtUnknown, and AssignTo then leaves the descriptor's type as it was.
TDataType TypeOfValue(const Variant& value) {
  switch (value.Type()) {
    case VarType::vtBoolean: return dtBoolean;
    case VarType::vtInteger: return dtInt32;
    case VarType::vtInt64: return dtInt64;
    case VarType::vtUInt64: return dtUInt64;
    case VarType::vtDouble: return dtFloat;
    case VarType::vtCurrency: return dtCurrency;
    case VarType::vtDate: return dtDateTime;
    case VarType::vtString: return dtString;
    case VarType::vtBytes: return dtBlob;
    default: return dtUnknown;
  }
}

}  // namespace

// Setting a scalar drops any batch array, so AssignTo sends FValue again; FDataType is kept, so a
// type given earlier still wins over the value's own type.
void TDAParam::SetValue(const Variant& value) {
  FValue = value;
  FArray.reset();
}

void TDAParam::AssignTo(TParamDesc& desc) const {
  TDataType type = FDataType;
  // With no type fixed, the type comes from the first array item of a batch, or from the scalar
  // when there is no array or the array is empty.
  if (type == dtUnknown) type = TypeOfValue(FArray && !FArray->empty() ? FArray->front() : FValue);
  if (type != dtUnknown) desc.SetDataType(type);
  // An input direction only fills a descriptor whose direction is still unknown, so a marker the
  // core command already knows as OUT or INOUT keeps it; any other direction overwrites the
  // descriptor's.
  if (desc.FParamType == pdUnknown || FDirection != pdInput) desc.SetParamType(FDirection);
  // A size of 0 means unset and leaves the descriptor's size alone.
  if (FSize > 0) desc.SetSize(FSize);
  // The array is handed over by shared pointer together with its item count; a scalar that is
  // clear is sent as NULL instead of as a value.
  if (FArray) {
    desc.SetArraySize(std::int32_t(FArray->size()));
    desc.SetValue(FArray);
  } else if (FValue.IsClear()) {
    desc.SetNull(true);
  } else {
    desc.SetValue(FValue);
  }
}

void TDAParam::AssignFrom(const TParamDesc& desc) {
  // A NULL output reads back as a clear variant, so IsNull is true afterwards and the typed
  // getters give 0, false or empty.
  FValue = desc.GetNull() ? Variant() : desc.GetValue();
  // The command's type is adopted only when the application fixed none.
  if (FDataType == dtUnknown) FDataType = desc.FDataType;
}

TDAParam* TDAParams::FindParam(StringView name) const {
  for (const auto& p : FItems)
    if (SameText(p->Name(), name)) return p.get();
  return nullptr;
}

TDAParam& TDAParams::ParamByName(StringView name) const {
  TDAParam* p = FindParam(name);
  if (!p) throw Exception(SParamNotFound, {String(name)});
  return *p;
}

// An existing parameter is returned as it is; a new one is appended at the end as an input.
TDAParam& TDAParams::Ensure(const String& name) {
  if (TDAParam* p = FindParam(name)) return *p;
  FItems.push_back(std::make_unique<TDAParam>(name));
  return *FItems.back();
}

// The new list follows the order of `descs`. A name already taken is skipped, so a marker repeated
// in the text gives one parameter. A parameter that stays is moved over with its value, type and
// direction. Parameters whose names no longer occur are dropped when FItems is replaced.
void TDAParams::Reconcile(const TParamDescs& descs) {
  std::vector<std::unique_ptr<TDAParam>> items;
  for (std::size_t i = 0; i < descs.Count(); ++i) {
    const TParamDesc& d = *descs[i];
    bool seen = false;
    for (const auto& p : items) seen = seen || SameText(p->Name(), d.FName);
    if (seen) continue;
    std::unique_ptr<TDAParam> kept;
    for (auto& p : FItems)
      if (p && SameText(p->Name(), d.FName)) kept = std::move(p);
    // A new parameter takes the marker's direction, or input when that is unknown.
    if (!kept) kept = std::make_unique<TDAParam>(d.FName, d.FParamType == pdUnknown ? pdInput : d.FParamType);
    items.push_back(std::move(kept));
  }
  FItems = std::move(items);
}

void TDAParams::AssignTo(TParamDescs& descs) const {
  // Each marker is looked up by name, so one parameter named twice in the text fills both markers.
  for (std::size_t i = 0; i < descs.Count(); ++i)
    if (const TDAParam* p = FindParam(descs[i]->FName)) p->AssignTo(*descs[i]);
}

void TDAParams::ReadOutput(const TParamDescs& descs) {
  for (std::size_t i = 0; i < descs.Count(); ++i) {
    const TParamDesc& d = *descs[i];
    // Only output-capable markers are read back; input values are never overwritten by the
    // command.
    if (d.FParamType != pdOutput && d.FParamType != pdInputOutput && d.FParamType != pdResult) continue;
    // A result or output marker the list does not hold yet is added here.
    TDAParam& p = Ensure(d.FName);
    p.SetDirection(d.FParamType);
    p.AssignFrom(d);
  }
}

// Scalars are skipped. Example: arrays of 3 and 3 plus a scalar give 3; arrays of 3 and 4 raise
// SArraySizesDiffer.
std::int32_t TDAParams::ArraySize() const {
  std::int32_t size = 0;
  for (const auto& p : FItems) {
    if (!p->Array()) continue;
    if (size != 0 && p->ArraySize() != size) throw Exception(String(SArraySizesDiffer));
    size = p->ArraySize();
  }
  return size;
}

}  // namespace vl
