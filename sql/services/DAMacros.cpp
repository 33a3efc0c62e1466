// Unit DAMacros: the scan that finds macro names in SQL text, their
// expansion, typed macro values as server literals and the change
// notification of the owner.
#include "sql/services/DAMacros.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/Calendar.h"
#include "platform/DateTimeText.h"
#include "platform/NumberText.h"

namespace vl {

// ---------------------------------------------------------------- literal writers

namespace {

// 'YYYY-MM-DD HH:NN:SS', whatever the platform's date form.
String StandardDateTimeLiteral(DateTime value) {
  // Splits the value into a day number and milliseconds first; a value that cannot be split raises
  // EConvertError with the value as text. The fixed pattern and default TFormatSettings give the
  // same text on every platform.
  std::int64_t day = 0;
  std::int32_t ms = 0;
  if (!DateTimeToDayAndTime(value, day, ms)) throw EConvertError(SInvalidMacroDateTime, {Variant(value.Value).AsString()});
  String literal(1, u'\'');
  literal += FormatDateTime(u"yyyy-mm-dd hh:nn:ss", DecodeDayAndTime(day, ms), TFormatSettings());
  literal += u'\'';
  return literal;
}

// The standard SQL form of a dialect: quotes doubled.
String StandardLiteral(const TSQLInfo& info, TDataType dataType, const Variant& value) {
  // Only dtDateTime gets the date-time form. Every other type goes through the dialect's
  // ToStringConst as a string, so even a number given here comes out quoted.
  if (dataType == dtDateTime) return StandardDateTimeLiteral(value.AsDateTime());
  return info.ToStringConst(value.AsString());
}

// A function-local static, built once on first use, serves every caller that has neither a
// connection writer nor a collection writer.
const TSQLInfo& StandardSQLInfo() {
  static const TSQLInfo info(ParserClassOf<TSQLParser>);
  return info;
}

}  // namespace

String StandardMacroLiteral(TDataType dataType, const Variant& value) {
  return StandardLiteral(StandardSQLInfo(), dataType, value);
}

// The lambda keeps a reference to the connection, so the connection must outlive every copy of the
// returned writer. The session's own literal wins when SessionLiteral returns one; otherwise the
// dialect's standard form is used.
TLiteralWriter LiteralWriterOf(TCRConnection& connection) {
  return [&connection](TDataType dataType, const Variant& value) {
    if (std::optional<String> literal = connection.SessionLiteral(dataType, value)) return *std::move(literal);
    return StandardLiteral(*connection.GetSQLInfo(), dataType, value);
  };
}

// ---------------------------------------------------------------- TMacro

String TMacro::Value() const {
  // Plain texts and numbers (SetAsFloat and SetAsInteger store dtUnknown) return FValue as stored.
  // A typed string or date-time is written anew on each call, so a later change of the
  // collection's writer or session takes effect.
  if (FLiteralType == dtUnknown) return FValue;
  return FCollection ? FCollection->WriteLiteral(FLiteralType, *FTyped)
                     : StandardLiteral(StandardSQLInfo(), FLiteralType, *FTyped);
}

// Typed state is dropped before the comparison, so any plain set makes the macro untyped even when
// the text is unchanged. The owner is notified only when the text actually differs.
void TMacro::SetValue(const String& value) {
  FTyped.reset();
  FLiteralType = dtUnknown;
  if (value == FValue) return;
  FValue = value;
  if (FCollection) FCollection->Notify(this);
}

// Notifies only on a real change of the flag.
void TMacro::SetActive(bool value) {
  if (value == FActive) return;
  FActive = value;
  if (FCollection) FCollection->Notify(this);
}

// SetValue clears FTyped and FLiteralType, so they must be assigned after it. Assigning them first
// would lose them.
void TMacro::SetTypedValue(const String& literal, Variant typed, TDataType literalType) {
  SetValue(literal);
  FTyped = std::move(typed);
  FLiteralType = literalType;
}

// An untyped value is trimmed, and one leading and one trailing quote are removed. For example, "
// 'O''Neil' " becomes O''Neil: doubled quotes inside are left as they are.
String TMacro::AsString() const {
  if (FTyped) return FTyped->AsString();
  String text = Trim(FValue);
  if (!text.empty() && text.front() == u'\'') text.erase(0, 1);
  if (!text.empty() && text.back() == u'\'') text.pop_back();
  return text;
}

// The literal is written now for FValue, and the text itself is kept as FTyped with dtWideString,
// so Value() can write it again later.
void TMacro::SetAsString(const String& value) {
  const String literal = FCollection ? FCollection->WriteLiteral(dtWideString, value)
                                     : StandardLiteral(StandardSQLInfo(), dtWideString, value);
  SetTypedValue(literal, Variant(value), dtWideString);
}

// Untyped text is read with yyyy/mm/dd as the short date form and '-' as the separator, which
// matches the text StandardDateTimeLiteral writes once AsString has stripped its quotes.
DateTime TMacro::AsDateTime() const {
  if (FTyped) return FTyped->AsDateTime();
  TFormatSettings settings;
  settings.ShortDateFormat = u"yyyy/mm/dd";
  settings.DateSeparator = u'-';
  std::int64_t day = 0;
  std::int32_t ms = 0;
  bool hasTime = false;
  const String text = AsString();
  if (!TryStrToDateTime(std::u16string_view(text), settings, day, ms, hasTime))
    throw EConvertError(SInvalidMacroDateTime, {text});
  return DayAndTimeToDateTime(day, ms);
}

// Without a collection there is no writer to ask, so the standard date-time literal is written
// directly.
void TMacro::SetAsDateTime(DateTime value) {
  const String literal =
      FCollection ? FCollection->WriteLiteral(dtDateTime, Variant(value)) : StandardDateTimeLiteral(value);
  SetTypedValue(literal, Variant(value), dtDateTime);
}

// The trimmed FValue is parsed as it stands; quotes are not stripped here, so a quoted number
// raises EConvertError.
double TMacro::AsFloat() const {
  if (FTyped) return FTyped->AsDouble();
  double value = 0;
  if (!TryParseDouble(StringToUtf8(Trim(FValue)), value)) throw EConvertError(SInvalidMacroNumber, {FValue});
  return value;
}

// NaN and infinities have no SQL numeral and are rejected. FormatDouble fills buf and returns the
// length used. dtUnknown makes Value() return this text unchanged.
void TMacro::SetAsFloat(double value) {
  if (!std::isfinite(value)) throw EConvertError(SInvalidMacroNumber, {Variant(value).AsString()});
  char buf[kNumeralBufferSize];
  SetTypedValue(Utf8ToString(std::string_view(buf, FormatDouble(value, buf))), Variant(value), dtUnknown);
}

// The text is parsed as 64-bit and then range-checked. For example, 3000000000 raises
// EConvertError instead of wrapping to a negative int32.
std::int32_t TMacro::AsInteger() const {
  if (FTyped) return FTyped->AsInteger();
  std::int64_t value = 0;
  if (!TryParseInt64(StringToUtf8(Trim(FValue)), value) || value < INT32_MIN || value > INT32_MAX)
    throw EConvertError(SInvalidMacroNumber, {FValue});
  return static_cast<std::int32_t>(value);
}

// An integer's decimal text is already a valid literal, so it is stored as the untyped FValue.
void TMacro::SetAsInteger(std::int32_t value) { SetTypedValue(IntToStr(value), Variant(value), dtUnknown); }

// ---------------------------------------------------------------- TMacros

TMacros::TMacros(TMacrosOwner* owner) : FOwner(owner), FParserClass(ParserClassOf<TSQLParser>) {}

// Uses the writer the owner installed; without one, the standard SQL form is used.
String TMacros::WriteLiteral(TDataType dataType, const Variant& value) const {
  return FLiteralWriter ? FLiteralWriter(dataType, value) : StandardLiteral(StandardSQLInfo(), dataType, value);
}

// Notifications are held back inside a BeginUpdate bracket, and dropped entirely when there is no
// owner.
void TMacros::Notify(const TMacro* macro) {
  if (FUpdateDepth == 0 && FOwner) FOwner->MacroChanged(macro);
}

// Only the outermost EndUpdate notifies, passing nullptr for a whole-collection update. For
// example, Begin, Begin, End, End sends one notification.
void TMacros::EndUpdate() {
  assert(FUpdateDepth > 0);
  if (--FUpdateDepth == 0) Notify(nullptr);
}

// Blanks, comments, original case and quoted strings all stay as tokens. Expand can then copy
// every lexem back verbatim, and a macro character inside a string or comment is part of that
// token rather than a reference.
std::unique_ptr<TSQLParser> TMacros::CreateLexer(const String& text) const {
  std::unique_ptr<TSQLParser> lexer = FParserClass.CreateOverText(text);
  lexer->SetOmitBlank(false);
  lexer->SetOmitComment(false);
  lexer->SetUppered(false);
  lexer->SetQuotedString(true);
  return lexer;
}

namespace {

// A reference starts with a one-character token equal to MacroChar, and only where the lexer
// allows a macro at that token code.
bool IsMacroCharToken(const TSQLParser& lexer, int code) {
  return lexer.IsMacroAllowed(code) && lexer.Lexem().size() == 1 && lexer.Lexem()[0] == MacroChar;
}

// Keyword codes count as names too, so a keyword can serve as a macro name.
bool IsNameToken(int code) { return code == lcIdent || code >= lxSQLFirst; }

}  // namespace

// A numeric name is a number token, optionally glued to a following name token: "1" then "abc"
// gives "1abc". Any other next token is pushed back, except the end.
bool TMacros::ReadMacroName(TSQLParser& lexer, String& name) const {
  const int code = lexer.GetNextToken();
  if (IsNameToken(code)) {
    name = lexer.Lexem();
    return true;
  }
  if (code != lcNumber || !lexer.IsNumericMacroNameAllowed()) return false;
  name = lexer.Lexem();
  const int next = lexer.GetNextToken();
  if (IsNameToken(next)) name += lexer.Lexem();
  else if (next != lcEnd) lexer.Back();
  return true;
}

void TMacros::Scan(const String& sqlText) {
  // Text without a macro character empties the collection, dropping any stored values.
  if (sqlText.find(MacroChar) == String::npos) {
    FItems.clear();
    return;
  }
  // The new list is built separately, so FItems stays untouched until the comparison below. Names
  // already scanned are skipped case-insensitively, and first-occurrence order is kept.
  std::vector<std::unique_ptr<TMacro>> scanned;
  const auto inScanned = [&](StringView name) {
    for (const auto& m : scanned)
      if (AnsiSameText(m->Name(), name)) return true;
    return false;
  };
  std::unique_ptr<TSQLParser> lexer = CreateLexer(sqlText);
  String name;
  // The scan ends at a character the lexer cannot read (NUL, ^Z...): taking
  // in such a text never fails; cutting or running it raises the lexer's
  // error, and the references before that character are kept.
  try {
    for (int code; (code = lexer->GetNextToken()) != lcEnd;) {
      if (!IsMacroCharToken(*lexer, code) || !ReadMacroName(*lexer, name) || inScanned(name)) continue;
      // A known macro is carried over with its value, active flag and typed state. It keeps its
      // stored spelling rather than the spelling of the new reference.
      if (const TMacro* old = FindMacro(name)) {
        auto copy = std::make_unique<TMacro>(this, old->Name());
        copy->FValue = old->FValue;
        copy->FActive = old->FActive;
        copy->FTyped = old->FTyped;
        copy->FLiteralType = old->FLiteralType;
        scanned.push_back(std::move(copy));
      } else {
        scanned.push_back(std::make_unique<TMacro>(this, name));
      }
    }
  } catch (const EParserError&) {
  }
  // The lists are compared by position on name, value and active flag. When they match, the old
  // items are kept, so TMacro pointers held by callers stay valid.
  bool same = scanned.size() == FItems.size();
  for (std::size_t i = 0; same && i < scanned.size(); ++i)
    same = scanned[i]->FName == FItems[i]->FName && scanned[i]->FValue == FItems[i]->FValue &&
           scanned[i]->FActive == FItems[i]->FActive;
  // Replacing the list destroys the old TMacro objects. No owner notification is sent here.
  if (!same) FItems = std::move(scanned);
  assert(std::all_of(FItems.begin(), FItems.end(), [this](const auto& m) { return FindMacro(m->Name()) == m.get(); }));
}

void TMacros::Expand(String& sqlText) const {
  // Text without a macro character is left as it is.
  if (sqlText.find(MacroChar) == String::npos) return;
  std::unique_ptr<TSQLParser> lexer = CreateLexer(sqlText);
  String out;
  out.reserve(sqlText.size());
  String name;
  // Every non-reference token is copied verbatim, which reproduces the text outside references
  // exactly.
  for (int code; (code = lexer->GetNextToken()) != lcEnd;) {
    if (!IsMacroCharToken(*lexer, code)) {
      out += lexer->Lexem();
      continue;
    }
    // A macro character with no name after it stays in the output, together with the token that
    // was read after it.
    if (!ReadMacroName(*lexer, name)) {
      out += MacroChar;
      out += lexer->Lexem();
      continue;
    }
    // A reference whose macro is missing or inactive expands to nothing.
    if (const TMacro* macro = FindMacro(name); macro && macro->Active()) out += macro->Value();
  }
  sqlText = std::move(out);
}

// Linear search, ignoring case.
TMacro* TMacros::FindMacro(StringView name) const {
  for (const auto& m : FItems)
    if (AnsiSameText(m->Name(), name)) return m.get();
  return nullptr;
}

// RaiseError lets the owner throw its own kind of error. The throw below covers the case where
// there is no owner.
TMacro& TMacros::MacroByName(StringView name) const {
  if (TMacro* m = FindMacro(name)) return *m;
  const String message = Format(SMacroNotFound, {name});
  if (FOwner) FOwner->RaiseError(message);
  throw EDatabaseError(message);
}

// Only macros present in both collections are updated; the rest are left alone. The bracket
// produces a single nullptr notification at the end.
void TMacros::AssignValues(const TMacros& other) {
  BeginUpdate();
  for (const auto& source : other.FItems) {
    if (TMacro* m = FindMacro(source->Name())) {
      m->FName = source->FName;
      m->FValue = source->FValue;
      m->FActive = source->FActive;
      m->FTyped = source->FTyped;
      m->FLiteralType = source->FLiteralType;
    }
  }
  EndUpdate();
}

// Order matters, and names are compared case-sensitively here, unlike FindMacro. Typed state is
// not compared.
bool TMacros::IsEqual(const TMacros& other) const {
  if (this == &other) return true;
  if (FItems.size() != other.FItems.size()) return false;
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    const TMacro& a = *FItems[i];
    const TMacro& b = *other.FItems[i];
    if (a.FName != b.FName || a.FValue != b.FValue || a.FActive != b.FActive) return false;
  }
  return true;
}

}  // namespace vl
