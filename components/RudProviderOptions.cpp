// The option model: option kinds with their text forms and validation, the
// sorted option list with its import and export of option text.
#include <algorithm>
#include <cassert>
#include <limits>

#include "components/RudProvider.h"
#include "platform/NumberText.h"
#include "platform/SystemErrors.h"

namespace vl {

namespace {

// The value an integer option cannot take: it marked a failed conversion.
constexpr std::int64_t kIntegerFailureMark = -2147483647;
// Enumeration ordinals travel in one byte.
constexpr std::size_t kMaxEnumValues = 256;

// Boolean options write exactly these spellings, and they read them back ignoring case.
constexpr char16_t kTrue[] = u"True";
constexpr char16_t kFalse[] = u"False";

// Parses through a 64-bit value so that texts outside the 32-bit range are refused rather than
// wrapped. For example, " 42 " gives 42, while "2147483648" parses but exceeds the maximum and
// gives nothing, as does the failure mark -2147483647.
std::optional<std::int32_t> ReadInt32(const String& text) {
  std::int64_t value = 0;
  if (!TryParseInt64(StringToUtf8(Trim(text)), value)) return std::nullopt;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max() ||
      value == kIntegerFailureMark)
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

// ---------------------------------------------------------------- TOption

TOption::TOption(String name, TPropId internalIndex, std::vector<std::type_index> internalClasses,
                 Variant defaultValue, TAssignValue onAssignValue)
    : FOnAssignValue(std::move(onAssignValue)),
      FOptionName(std::move(name)),
      FInternalIndex(internalIndex),
      FInternalClasses(std::move(internalClasses)),
      FDefaultValue(std::move(defaultValue)) {
  assert(!FOptionName.empty());
}

// A clear variant shows as empty text, not as whatever AsString would make of it.
String TOption::GetAsString(const Variant& value) const { return value.IsClear() ? String() : value.AsString(); }

Variant TOption::GetAsNative(const String& text) const { return Variant(text); }

bool TOption::CheckValue(const String&) const { return true; }

// With a values callback set, the text must equal one of the listed values ignoring case, and the
// kind's CheckValue is not consulted. Without one, CheckValue alone decides.
void TOption::Validate(const String& text) const {
  bool valid;
  if (FOnGetValuesList) {
    std::vector<String> values;
    GetValuesList(values);
    valid = std::any_of(values.begin(), values.end(), [&](const String& v) { return SameText(v, text); });
  } else {
    valid = CheckValue(text);
  }
  if (!valid) throw Exception(SInvalidOptionValue, {text, FOptionName});
}

// The callback replaces the kind's own list rather than adding to it, so a boolean option with a
// callback does not offer "False" and "True" unless the callback does.
void TOption::GetValuesList(std::vector<String>& list) const {
  if (FOnGetValuesList) FOnGetValuesList(list);
  else InternalGetValuesList(list);
}

bool TOption::AppliesTo(std::type_index cls) const {
  return std::find(FInternalClasses.begin(), FInternalClasses.end(), cls) != FInternalClasses.end();
}

// ---------------------------------------------------------------- kinds

String TIntegerOption::GetAsString(const Variant& value) const { return IntToStr(value.AsInt64()); }

Variant TIntegerOption::GetAsNative(const String& text) const {
  const auto value = ReadInt32(text);
  if (!value) throw Exception(SInvalidOptionValue, {text, OptionName()});
  return Variant(*value);
}

bool TIntegerOption::CheckValue(const String& text) const { return ReadInt32(text).has_value(); }

String TBooleanOption::GetAsString(const Variant& value) const { return value.AsBoolean() ? kTrue : kFalse; }

// Any text other than "True" (trimmed, any case) reads as false, so "yes" would become false.
// ImportOptions and GetValueByName call Validate first for this reason.
Variant TBooleanOption::GetAsNative(const String& text) const { return Variant(SameText(Trim(text), kTrue)); }

bool TBooleanOption::CheckValue(const String& text) const {
  const String t = Trim(text);
  return SameText(t, kTrue) || SameText(t, kFalse);
}

void TBooleanOption::InternalGetValuesList(std::vector<String>& list) const {
  list.emplace_back(kFalse);
  list.emplace_back(kTrue);
}

TEnumeratorOption::TEnumeratorOption(String name, TPropId internalIndex, std::vector<std::type_index> internalClasses,
                                     Variant defaultValue, const TEnumTypeInfo& typeInfo)
    : TOption(std::move(name), internalIndex, std::move(internalClasses), std::move(defaultValue)),
      FTypeInfo(typeInfo),
      FMaxValue(static_cast<std::int32_t>(typeInfo.ValueNames.size()) - 1),
      FInternalType(!typeInfo.TypeName.empty() && typeInfo.TypeName[0] == u'_') {
  // An internal type must prefix every name with "_", because ShownName strips the first character
  // unconditionally.
  assert(!FInternalType || std::all_of(typeInfo.ValueNames.begin(), typeInfo.ValueNames.end(),
                                       [](const char16_t* n) { return n[0] == u'_'; }));
}

StringView TEnumeratorOption::ShownName(std::int32_t ordinal) const {
  StringView name = EnumValueName(FTypeInfo, ordinal);
  // For example, "_abc" is shown and matched as "abc".
  if (FInternalType && !name.empty()) name.remove_prefix(1);
  return name;
}

// Linear search over all ordinals with the text trimmed. The first name equal ignoring case wins.
std::optional<std::int32_t> TEnumeratorOption::Ordinal(const String& text) const {
  const String t = Trim(text);
  for (std::int32_t i = FMinValue; i <= FMaxValue; ++i)
    if (SameText(ShownName(i), t)) return i;
  return std::nullopt;
}

String TEnumeratorOption::GetAsString(const Variant& value) const { return String(ShownName(value.AsInteger())); }

Variant TEnumeratorOption::GetAsNative(const String& text) const {
  // The 256-name limit is enforced only here, raising an assertion failure before any lookup, even
  // when the text would match.
  if (FTypeInfo.ValueNames.size() > kMaxEnumValues) throw EAssertionFailed(SEnumTooLarge, {FTypeInfo.TypeName});
  const auto ordinal = Ordinal(text);
  if (!ordinal) throw Exception(SInvalidOptionValue, {text, OptionName()});
  return Variant(*ordinal);
}

bool TEnumeratorOption::CheckValue(const String& text) const { return Ordinal(text).has_value(); }

void TEnumeratorOption::InternalGetValuesList(std::vector<String>& list) const {
  for (std::int32_t i = FMinValue; i <= FMaxValue; ++i) list.emplace_back(ShownName(i));
}

// ---------------------------------------------------------------- option text

TOptionLine ExtractOption(StringView line) {
  // Only the first "=" and the first "." count. "SQL.Timeout=30" gives prefix "SQL", name
  // "Timeout" and value "30". "Timeout=a.b" has its dot behind the "=", so the prefix is empty and
  // the value is "a.b". No part is trimmed.
  const std::size_t eq = line.find(u'=');
  if (eq == StringView::npos) return {};
  const std::size_t dot = line.find(u'.');
  TOptionLine result;
  std::size_t nameStart = 0;
  if (dot != StringView::npos && dot < eq) {
    result.Prefix = String(line.substr(0, dot));
    nameStart = dot + 1;
  }
  result.Name = String(line.substr(nameStart, eq - nameStart));
  result.Value = String(line.substr(eq + 1));
  return result;
}

// ---------------------------------------------------------------- TOptionsList

std::size_t TOptionsList::LowerBound(StringView name) const {
  // Add, Remove and OptionByName all order and compare by CompareLexemText. The list stays sorted
  // only while every insertion goes through this search.
  const auto it = std::lower_bound(FItems.begin(), FItems.end(), name, [](const auto& option, StringView n) {
    return CompareLexemText(option->OptionName(), n) < 0;
  });
  return static_cast<std::size_t>(it - FItems.begin());
}

void TOptionsList::Add(std::unique_ptr<TOption> option) {
  assert(option);
  const std::size_t at = LowerBound(option->OptionName());
  // A name already present returns early, and the passed option is destroyed with its unique_ptr.
  if (at < FItems.size() && CompareLexemText(FItems[at]->OptionName(), option->OptionName()) == 0) return;
  FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(at), std::move(option));
  assert(at == 0 || CompareLexemText(FItems[at - 1]->OptionName(), FItems[at]->OptionName()) < 0);
  assert(at + 1 == FItems.size() || CompareLexemText(FItems[at]->OptionName(), FItems[at + 1]->OptionName()) < 0);
}

void TOptionsList::AddDeprecated(String name, TOption* option) {
  // FDeprecated holds non-owning pointers, so the target must already be owned by FItems.
  assert(std::any_of(FItems.begin(), FItems.end(), [&](const auto& o) { return o.get() == option; }));
  FDeprecated.emplace_back(std::move(name), option);
}

std::unique_ptr<TOption> TOptionsList::Remove(StringView name) {
  const std::size_t at = LowerBound(name);
  if (at >= FItems.size() || CompareLexemText(FItems[at]->OptionName(), name) != 0) return nullptr;
  std::unique_ptr<TOption> option = std::move(FItems[at]);
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(at));
  // Aliases of the removed option are dropped too, so no former name points at an option the list
  // no longer holds.
  std::erase_if(FDeprecated, [&](const auto& d) { return d.second == option.get(); });
  return option;
}

TOption* TOptionsList::OptionByName(StringView name) const {
  const std::size_t at = LowerBound(name);
  // Current names are found by binary search first. Former names are then scanned linearly with
  // SameText.
  if (at < FItems.size() && CompareLexemText(FItems[at]->OptionName(), name) == 0) return FItems[at].get();
  for (const auto& [former, option] : FDeprecated)
    if (SameText(former, name)) return option;
  return nullptr;
}

// A linear scan that returns the first option carrying the code, or null.
TOption* TOptionsList::OptionByCode(TPropId code) const {
  for (const auto& option : FItems)
    if (option->InternalIndex() == code) return option.get();
  return nullptr;
}

namespace {

// The lines of an option text that speak to a list with `prefix`.
std::vector<TOptionLine> LinesFor(const std::vector<String>& source, StringView prefix) {
  // Lines without "=" or with an empty name are skipped. Unprefixed lines speak to every list,
  // prefixed ones only to a list with the same prefix ignoring case.
  std::vector<TOptionLine> lines;
  lines.reserve(source.size());
  for (const String& text : source) {
    TOptionLine line = ExtractOption(text);
    if (line.Name.empty()) continue;
    if (line.Prefix.empty() || SameText(line.Prefix, prefix)) lines.push_back(std::move(line));
  }
  return lines;
}

// The first matching line wins. With "Timeout=5" followed by "Timeout=9", the value is 5.
const TOptionLine* FirstNaming(const std::vector<TOptionLine>& lines, StringView name) {
  for (const TOptionLine& line : lines)
    if (SameText(line.Name, name)) return &line;
  return nullptr;
}

}  // namespace

// Every applicable option is assigned, absent ones from their defaults, so an import also resets
// earlier settings. If Validate raises, the options before it have already been assigned.
void TOptionsList::ImportOptions(const std::vector<String>& source, const TOptionDest& dest) const {
  const std::vector<TOptionLine> lines = LinesFor(source, FPrefix);
  for (const auto& option : FItems) {
    if (!option->AppliesTo(dest.Class)) continue;
    Variant value;
    // Lines are matched against the option's current name only.
    if (const TOptionLine* line = FirstNaming(lines, option->OptionName())) {
      option->Validate(line->Value);
      value = option->GetAsNative(line->Value);
    } else {
      value = option->DefaultValue();
    }
    // An assign callback takes the place of SetProp, and SetProp's result is not checked.
    if (option->FOnAssignValue) option->FOnAssignValue(dest, value);
    else dest.SetProp(option->InternalIndex(), value);
  }
}

// OptionByName also resolves a former name, but the lines are searched for the name as given. A
// lookup by a former name therefore finds only lines written with that former name.
Variant TOptionsList::GetValueByName(const std::vector<String>& source, StringView name) const {
  const TOption* option = OptionByName(name);
  if (!option) return Variant();
  const std::vector<TOptionLine> lines = LinesFor(source, FPrefix);
  const TOptionLine* line = FirstNaming(lines, name);
  if (!line) return option->DefaultValue();
  option->Validate(line->Value);
  return option->GetAsNative(line->Value);
}

// Each value is the default's text form, for example "True" or "False" for a boolean. The prefix
// is written even when it is empty.
void TOptionsList::ExportDefOptions(std::vector<String>& dest) const {
  for (const auto& option : FItems)
    dest.push_back(FPrefix + u"." + option->OptionName() + u"=" + option->GetAsString(option->DefaultValue()));
}

}  // namespace vl
