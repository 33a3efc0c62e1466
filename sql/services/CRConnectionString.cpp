// Unit CRConnectionString: parameter definitions, text to values and back,
// parsing, reading by priority with rollback, writing.
#include "sql/services/CRConnectionString.h"

#include <algorithm>
#include <cassert>

#include "platform/NumberText.h"

namespace vl {

namespace {

// The spellings GetAsString writes for booleans; GetAsVariant accepts them in any letter case
// through SameText.
constexpr char16_t kTrue[] = u"True";
constexpr char16_t kFalse[] = u"False";
constexpr char16_t kCRLF[] = u"\r\n";
// Reading and writing visit definitions in this order, from ppHighest down. The enum counts the
// other way, from ppLowest up, so walking the enum by value would reverse the order.
constexpr TConnectionStringParamPriotity kPriorities[] = {ppHighest, ppHigh, ppNormal, ppLow, ppLowest};

// Every code unit up to and including the space counts as blank, so tabs, CR, LF and other control
// characters are trimmed like spaces.
bool IsBlank(char16_t ch) { return ch <= u' '; }

// The text is first brought to canonical numeral form with '.' as decimal separator. A result of
// npos means it could not be. It is then parsed as 64 bits and range-checked, so "3000000000"
// fails instead of wrapping into a negative int32.
bool TryReadInt32(StringView text, std::int32_t& value) {
  char buf[kNumeralBufferSize];
  const std::size_t n = CanonicalNumeral(text, u'.', buf, sizeof buf);
  std::int64_t v = 0;
  if (n == std::string_view::npos || !TryParseInt64(std::string_view(buf, n), v) || v < INT32_MIN || v > INT32_MAX)
    return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

// The integer variant types. Integer and enum parameters accept a value held in any of them.
bool IsOrdinal(const Variant& value) {
  return value.Type() == VarType::vtInteger || value.Type() == VarType::vtInt64 ||
         value.Type() == VarType::vtUInt64;
}

// A value as written behind "=": blanks around it dropped; in double quotes
// (a doubled quote stands for one) it is taken as it is, blanks and ";"
// included. Returns the index of the ";" that ends it, or the text's size.
std::size_t ReadValue(StringView s, std::size_t from, String& value, bool& quoted) {
  // This is the end of an unquoted value; std::min turns npos into s.size(). The search starts at
  // `from`, so when the quoted form is rejected below, a ';' inside the quotes still ends the
  // value.
  const std::size_t semicolon = std::min(s.find(u';', from), s.size());
  std::size_t p = from;
  while (p < s.size() && IsBlank(s[p])) ++p;
  quoted = false;
  // The quoted form is tried only when the first non-blank character is a double quote.
  if (p < s.size() && s[p] == u'"') {
    String inner;
    std::size_t q = p + 1;
    for (; q < s.size(); ++q) {
      if (s[q] != u'"') {
        inner += s[q];
      } else if (q + 1 < s.size() && s[q + 1] == u'"') {
        inner += u'"';
        ++q;
      } else {
        break;
      }
    }
    // When no closing quote was found, q equals s.size(). The test on the next line then rejects
    // the quoted form, even though `after` points past the end.
    std::size_t after = q + 1;
    while (after < s.size() && IsBlank(s[after])) ++after;
    // The quoted form counts only if the closing quote is followed by blanks and then ";" or the
    // end. For `"a"b;` this fails, and the value falls back to the trimmed raw text `"a"b`, with
    // its quotes kept.
    if (q < s.size() && (after == s.size() || s[after] == u';')) {
      value = std::move(inner);
      quoted = true;
      // `after` is the index of the ending ';' or the size, which matches the unquoted return.
      return after;
    }
  }
  // An unquoted value runs up to the first ';' and loses blanks at both ends, so such a value can
  // never hold ';' or keep outer blanks.
  value = Trim(s.substr(from, semicolon - from));
  return semicolon;
}

// These are exactly the cases ReadValue would not give back unchanged: a ';' would end the value
// early, a leading quote would start the quoted form, and outer blanks would be trimmed. An empty
// value is written bare as "Key=", which reads back empty.
bool NeedsQuotes(StringView value) {
  return !value.empty() &&
         (value.find(u';') != StringView::npos || value.front() == u'"' || IsBlank(value.front()) ||
          IsBlank(value.back()));
}

}  // namespace

// ---------------------------------------------------------------- TConnectionStringParam

TConnectionStringParam::TConnectionStringParam(TConnectionStringParamPriotity priority, String name,
                                               std::vector<String> supportedNames, std::int32_t code,
                                               std::uint16_t dataType, Variant defaultValue,
                                               const TEnumTypeInfo* typeInfo, String enumPrefix)
    : FPriority(priority),
      FName(std::move(name)),
      FNameUpper(UpperCase(FName)),
      FSupportedNames(std::move(supportedNames)),
      FCode(code),
      FDataType(dataType),
      FDefaultValue(std::move(defaultValue)),
      FTypeInfo(typeInfo),
      FEnumPrefix(std::move(enumPrefix)) {
  // GetAsVariant and GetAsString dereference FTypeInfo for enums without checking it.
  assert((dataType == varEnum) == (typeInfo != nullptr));
  // The upper-case forms are built once here, so Matches only has to upper-case the name it is
  // asked about.
  for (const String& synonym : FSupportedNames) FSupportedNamesUpper.push_back(UpperCase(synonym));
}

bool TConnectionStringParam::Matches(StringView name) const {
  const String upper = UpperCase(name);
  return upper == FNameUpper || std::find(FSupportedNamesUpper.begin(), FSupportedNamesUpper.end(), upper) !=
                                    FSupportedNamesUpper.end();
}

// The conversion is chosen by FDataType. varString, and any code not listed, return the text
// unchanged.
Variant TConnectionStringParam::GetAsVariant(const String& text) const {
  switch (FDataType) {
    case varInteger: {
      std::int32_t value = 0;
      if (!TryReadInt32(text, value)) throw Exception(SInvalidIntegerText, {text});
      return value;
    }
    // Besides "True" and "False", any integer text is accepted as a boolean: "2" gives true, "0"
    // gives false, and "yes" throws.
    case varBoolean: {
      if (SameText(text, kTrue)) return true;
      if (SameText(text, kFalse)) return false;
      std::int32_t number = 0;
      if (!TryReadInt32(text, number)) throw Exception(SInvalidBooleanText, {text});
      return number != 0;
    }
    // The name is looked up as given, then with the prefix in front. With FEnumPrefix "ab", the
    // text "Foo" is tried as "Foo" and then as "abFoo".
    case varEnum: {
      std::optional<std::int32_t> value = EnumValueByName(*FTypeInfo, text);
      if (!value && !FEnumPrefix.empty()) value = EnumValueByName(*FTypeInfo, FEnumPrefix + text);
      if (!value) throw Exception(SInvalidEnumText, {text, FTypeInfo->TypeName});
      return *value;
    }
    default: return text;
  }
}

String TConnectionStringParam::GetAsString(const Variant& value) const {
  assert(!value.IsClear());
  // A string variant is returned as it stands for every data type, with no check against the type.
  if (FDataType == varString || value.Type() == VarType::vtString) return value.AsString();
  switch (FDataType) {
    case varInteger:
      if (!IsOrdinal(value)) throw Exception(String(SCannotConvertOrdinal));
      return IntToStr(value.AsInt64());
    case varBoolean:
      if (value.Type() != VarType::vtBoolean) throw Exception(String(SCannotConvertBoolean));
      return value.AsBoolean() ? kTrue : kFalse;
    default: {
      // A value that is not ordinal, or a number with no enum name, leaves `name` empty and so
      // raises.
      StringView name = IsOrdinal(value) ? EnumValueName(*FTypeInfo, value.AsInteger()) : StringView();
      if (name.empty()) throw Exception(String(SCannotConvertEnum));
      // The prefix is stripped only when the name is longer than it, matched in any letter case.
      // GetAsVariant adds it back, so the short form reads back to the same value.
      if (!FEnumPrefix.empty() && name.size() > FEnumPrefix.size() && SameText(name.substr(0, FEnumPrefix.size()), FEnumPrefix))
        name.remove_prefix(FEnumPrefix.size());
      return String(name);
    }
  }
}

// ---------------------------------------------------------------- TConnectionStringBuilder

TConnectionStringBuilder::TConnectionStringBuilder(TGetProp getProp, TSetProp setProp)
    : FGetPropMethod(std::move(getProp)), FSetPropMethod(std::move(setProp)) {
  assert(FGetPropMethod && FSetPropMethod);
  // Called in the base constructor, this runs TConnectionStringBuilder::InitParams, which is
  // empty. Each derived constructor adds its own definitions.
  InitParams();
}

TConnectionStringBuilder::~TConnectionStringBuilder() = default;

TConnectionStringParam& TConnectionStringBuilder::AddParam(TConnectionStringParamPriotity priority,
                                                           const String& name, std::vector<String> supportedNames,
                                                           std::int32_t code, std::uint16_t dataType,
                                                           const Variant& defaultValue,
                                                           const TEnumTypeInfo* typeInfo, const String& enumPrefix) {
  // The definition lives behind a unique_ptr, so the returned reference stays valid as the list
  // grows. Callers can still fill in fields such as FSkipValues after the call.
  auto param = std::make_unique<TConnectionStringParam>(priority, name, std::move(supportedNames), code, dataType,
                                                        defaultValue, typeInfo, enumPrefix);
  const int existing = FindParamByCode(code);
  // A definition with the same code is replaced at its old position, which keeps the list order
  // and the rule that codes are unique.
  if (existing >= 0) {
    FParamList[std::size_t(existing)] = std::move(param);
    return *FParamList[std::size_t(existing)];
  }
  return *FParamList.emplace_back(std::move(param));
}

// This returns the first match in list order, at any priority, or -1 when there is none.
int TConnectionStringBuilder::FindParamByName(StringView name) const {
  for (std::size_t i = 0; i < FParamList.size(); ++i)
    if (FParamList[i]->Matches(name)) return static_cast<int>(i);
  return -1;
}

int TConnectionStringBuilder::FindParamByCode(std::int32_t code) const {
  for (std::size_t i = FParamList.size(); i-- > 0;)
    if (FParamList[i]->FCode == code) return static_cast<int>(i);
  return -1;
}

// Unlike FindParamByName, only definitions of this exact priority are considered. ReadParams
// relies on this to read one priority level at a time.
int TConnectionStringBuilder::GetParamIndex(TConnectionStringParamPriotity priority, StringView name) const {
  for (std::size_t i = 0; i < FParamList.size(); ++i)
    if (FParamList[i]->FPriority == priority && FParamList[i]->Matches(name)) return static_cast<int>(i);
  return -1;
}

// The list holds this builder's definitions, then those of the extension builder, gathered
// recursively. The pointers stay owned by the builders.
std::vector<TConnectionStringParam*> TConnectionStringBuilder::GetFullParamList() const {
  std::vector<TConnectionStringParam*> list;
  for (const auto& param : FParamList) list.push_back(param.get());
  if (FExtStringBuilder)
    for (TConnectionStringParam* param : FExtStringBuilder->GetFullParamList()) list.push_back(param);
  return list;
}

void TConnectionStringBuilder::SetExtStringBuilderClass(TBuilderClass value) {
  // The old extension builder is destroyed before the new class is stored. If the new value is
  // empty, no extension builder is created.
  ReleaseExtStringBuilder();
  FExtStringBuilderClass = std::move(value);
  InitExtStringBuilder();
}

void TConnectionStringBuilder::ReleaseExtStringBuilder() { FExtStringBuilder.reset(); }

void TConnectionStringBuilder::InitExtStringBuilder() {
  // A builder is created only when none exists. It shares this builder's getter and setter, so
  // both write to the same owner.
  if (FExtStringBuilderClass && !FExtStringBuilder)
    FExtStringBuilder = FExtStringBuilderClass(FGetPropMethod, FSetPropMethod);
}

Variant TConnectionStringBuilder::GetParamValue(const TConnectionStringParam& param) {
  // Values are never cached here; every read and write goes through the owner's callbacks, keyed
  // by the code.
  return FGetPropMethod(param.FCode);
}

void TConnectionStringBuilder::SetParamValue(const TConnectionStringParam& param, const Variant& value) {
  FSetPropMethod(param.FCode, value);
}

String TConnectionStringBuilder::ConvertVarToStr(const TConnectionStringParam& param, const Variant& value) {
  return param.GetAsString(value);
}

Variant TConnectionStringBuilder::ConvertStrToVar(const TConnectionStringParam& param, const String& text) {
  return param.GetAsVariant(text);
}

// Each segment is "key", "key=value" or empty, and segments are separated by ';'. "A=1; B" gives
// (A,"1") and (B,""). Empty segments such as ";;" are skipped, and "=x" raises the missing-name
// error.
TConnectionStringPairs TConnectionStringBuilder::Parse(const String& text, bool allowDuplicate) {
  TConnectionStringPairs list;
  const StringView s = text;
  std::size_t i = 0;
  // The loop also runs once with i equal to size, so the last segment is read even without a
  // closing ';'. An empty text yields a single empty segment, which is skipped.
  while (i <= s.size()) {
    std::size_t keyEnd = i;
    while (keyEnd < s.size() && s[keyEnd] != u'=' && s[keyEnd] != u';') ++keyEnd;
    const String key = Trim(s.substr(i, keyEnd - i));
    String value;
    bool quoted = false;
    std::size_t end = keyEnd;
    if (keyEnd < s.size() && s[keyEnd] == u'=') {
      if (key.empty()) throw EConnectionStringError(String(SConnectParamNameMissing));
      end = ReadValue(s, keyEnd + 1, value, quoted);
    }
    if (!key.empty()) {
      CheckParamValue(key, value, quoted);
      // Duplicates are compared by key text in any letter case, not by definition, so a key and
      // its synonym are not caught here.
      if (!allowDuplicate && std::any_of(list.begin(), list.end(), [&](const auto& pair) { return SameText(pair.first, key); }))
        throw EConnectionStringError(SConnectParamAddedTwice, {key});
      list.emplace_back(key, std::move(value));
    }
    // `end` points at the ';' or at the size. Stepping past it either starts the next segment or
    // ends the loop.
    i = end + 1;
  }
  return list;
}

void TConnectionStringBuilder::ReadParam(const TConnectionStringParam& param, const String& key,
                                         const String& text) {
  // EConnectionStringError is declared on Exception, so the first handler must come before the
  // general one. Otherwise errors that are already connection-string errors would be wrapped a
  // second time.
  try {
    SetParamValue(param, ConvertStrToVar(param, text));
  } catch (const EConnectionStringError&) {
    throw;
  } catch (const Exception& e) {
    throw EConnectionStringError(Format(SConnectParamInvalidValue, {key, text}) + kCRLF + e.Message());
  }
}

// For each priority, the pairs naming a definition of that priority are read in text order and
// erased. So a higher-priority setting is applied first wherever it stands in the text. Unmatched
// pairs stay for the extension builder and for unknown handling.
void TConnectionStringBuilder::ReadParams(TConnectionStringPairs& list) {
  for (TConnectionStringParamPriotity priority : kPriorities) {
    for (auto it = list.begin(); it != list.end();) {
      const int index = GetParamIndex(priority, it->first);
      if (index < 0) {
        ++it;
        continue;
      }
      // The pair is copied before it is erased, because erase invalidates the element.
      const auto [key, value] = *it;
      it = list.erase(it);
      const TConnectionStringParam& param = Params(index);
      // A pair for an ignored definition is still erased above, so it is neither read nor reported
      // as unknown.
      if (!IgnoreParam(param.FCode)) ReadParam(param, key, value);
    }
  }
}

void TConnectionStringBuilder::ReadUnknownParams(TConnectionStringPairs& list) {
  // This drops the pairs a derived class accepts through ReadUnknownParam.
  std::erase_if(list, [&](const auto& pair) { return ReadUnknownParam(pair.first, pair.second); });
}

void TConnectionStringBuilder::ProcessParams(const String& text) {
  TConnectionStringPairs list = Parse(text, false);
  // Known names are settled first: this builder's, then the extension's. Unknown handlers only see
  // what both left behind.
  ReadParams(list);
  if (FExtStringBuilder) FExtStringBuilder->ReadParams(list);
  ReadUnknownParams(list);
  if (FExtStringBuilder) FExtStringBuilder->ReadUnknownParams(list);
  // The error names the first leftover pair in text order.
  if (!list.empty()) throw EConnectionStringError(SConnectParamNameUnknown, {list.front().first});
}

void TConnectionStringBuilder::ResetParams() {
  // Definitions with a NULL default are left as they are rather than reset.
  for (const auto& param : FParamList)
    if (!param->FDefaultValue.IsNull()) SetParamValue(*param, param->FDefaultValue);
  if (FExtStringBuilder) FExtStringBuilder->ResetParams();
}

void TConnectionStringBuilder::SetConnectionString(const String& text) {
  // The owner's current settings are captured as canonical text before the reset changes them.
  // Equal text means nothing to do, but a differently spelled text with the same meaning is still
  // processed.
  const String previous = GetConnectionString();
  if (text == previous) return;
  try {
    ResetParams();
    ProcessParams(text);
  } catch (...) {
    // The previous text was written by this builder, so it reads back.
    try {
      // The rollback replays the captured text. Its own errors are swallowed so that the original
      // exception is the one rethrown.
      ResetParams();
      ProcessParams(previous);
    } catch (...) {
    }
    throw;
  }
}

// A ';' is added only between pairs. The value `a"b;` needs quotes because of its ';', and its
// quote is doubled, giving `Key="a""b;"`.
void AppendConnectionStringPair(String& text, StringView key, StringView value) {
  if (!text.empty()) text += u';';
  text += key;
  text += u'=';
  if (!NeedsQuotes(value)) {
    text += value;
    return;
  }
  text += u'"';
  for (char16_t ch : value) {
    if (ch == u'"') text += u'"';
    text += ch;
  }
  text += u'"';
}

void TConnectionStringBuilder::WriteParam(String& text, const TConnectionStringParam& param) {
  const Variant value = GetParamValue(param);
  // Empty values are never written. An empty string for a non-string type is skipped as well,
  // because converting it would raise.
  if (value.IsClear()) return;
  if (param.FDataType != varString && value.Type() == VarType::vtString && value.AsString().empty()) return;
  const String written = ConvertVarToStr(param, value);
  // Defaults and skip values are compared as written text, so equal values held in different
  // variant types still match. FSkipValues is consulted only when the default is not NULL.
  if (!param.FDefaultValue.IsNull()) {
    if (written == ConvertVarToStr(param, param.FDefaultValue)) return;
    for (const Variant& skip : param.FSkipValues)
      if (written == ConvertVarToStr(param, skip)) return;
  }
  AppendConnectionStringPair(text, param.FName, written);
}

void TConnectionStringBuilder::WriteParams(String& text) {
  // Definitions are written grouped by priority, from highest to lowest. Ignored codes are never
  // written, matching ReadParams, which drops them unread.
  for (TConnectionStringParamPriotity priority : kPriorities)
    for (const auto& param : FParamList)
      if (param->FPriority == priority && !IgnoreParam(param->FCode)) WriteParam(text, *param);
}

String TConnectionStringBuilder::GetConnectionString() {
  String text;
  // The writing order mirrors the reading order in ProcessParams.
  WriteParams(text);
  if (FExtStringBuilder) FExtStringBuilder->WriteParams(text);
  WriteUnknownParams(text);
  if (FExtStringBuilder) FExtStringBuilder->WriteUnknownParams(text);
  return text;
}

// ---------------------------------------------------------------- TCRConnectionStringBuilder

TCRConnectionStringBuilder::TCRConnectionStringBuilder(TGetProp getProp, TSetProp setProp)
    : TConnectionStringBuilder(std::move(getProp), std::move(setProp)) {
  // The qualified call goes directly to this class's InitParams. AddParam replaces by code, so a
  // further derived class can redefine any of these entries.
  TCRConnectionStringBuilder::InitParams();
}

void TCRConnectionStringBuilder::InitParams() {
  // With a default of true, a login prompt setting of true is never written. The synonym without
  // spaces is accepted when reading.
  AddParam(ppLow, u"Login Prompt", {u"LoginPrompt"}, cpLoginPrompt, varBoolean, true);
  AddParam(ppLow, u"Pooling", {}, cpPooling, varBoolean, false);
  AddParam(ppLow, u"Connection LifeTime", {u"ConnectionLifeTime"}, cpConnectionLifetime, varInteger,
           std::int32_t(0));
  AddParam(ppLow, u"Max Pool Size", {u"MaxPoolSize"}, cpMaxPoolSize, varInteger, std::int32_t(100));
  AddParam(ppLow, u"Min Pool Size", {u"MinPoolSize"}, cpMinPoolSize, varInteger, std::int32_t(0));
  AddParam(ppLow, u"Validate Connection", {u"ValidateConnection"}, cpValidateConnection, varBoolean, false);
  // IgnoreParam keeps this definition from being read or written. Its NULL default also keeps
  // ResetParams from touching it.
  AddParam(ppLow, u"Persist Security Info", {u"PersistSecurityInfo"}, cpPersistSecurityInfo, varString,
           Variant::Null());
}

}  // namespace vl
