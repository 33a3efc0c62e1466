// Unit DAMacros: SQL macros, a macro character followed by a name that is
// replaced by a text just before a statement runs. TMacros is rebuilt from
// an SQL text (Scan) and replaces the references in a text (Expand) with the
// lexer of its owner's server; typed values are written as literals of that
// server. The statement and data-set components and the script runner share
// this one implementation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/CRAccess.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "platform/Variant.h"
#include "sql/CRParser.h"

namespace vl {

VL_DECLARE_EXCEPTION(EDatabaseError, Exception);  // a misuse of a data-base component

inline constexpr char16_t SMacroNotFound[] = u"Macro %s not found";
inline constexpr char16_t SInvalidMacroNumber[] = u"'%s' is not a valid number for a macro";
inline constexpr char16_t SInvalidMacroDateTime[] = u"'%s' is not a valid date and time for a macro";

class TMacros;

// Writes a value as a literal of the owner's server, quotes and escapes
// included (by a provider's own escaper where it has one).
using TLiteralWriter = std::function<String(TDataType dataType, const Variant& value)>;

// The writer of a connection: its provider's escaper in the session's mode
// of the call (TCRConnection::SessionLiteral) when it has one, otherwise the
// standard SQL form of its dialect. The connection outlives the writer.
TLiteralWriter LiteralWriterOf(TCRConnection& connection);
// The standard SQL form, for an owner without a connection: quotes doubled,
// a date-time as 'YYYY-MM-DD HH:NN:SS'.
String StandardMacroLiteral(TDataType dataType, const Variant& value);

// One macro. Invariants: FName is not empty; FTyped, when set, is the value a
// typed setter wrote FValue from (the typed getters read it back exactly);
// FLiteralType is dtUnknown whenever FTyped is empty.
class TMacro {
 public:
  TMacro(TMacros* collection, String name) : FCollection(collection), FName(std::move(name)) {}
  TMacro(const TMacro&) = delete;
  TMacro& operator=(const TMacro&) = delete;

  const String& Name() const { return FName; }
  // The replacement exactly as it goes into the SQL text: a typed text or
  // date-time is written as a literal now, by the collection's writer of
  // this moment (the session's escaping may have changed since it was set).
  String Value() const;
  void SetValue(const String& value);
  bool Active() const { return FActive; }
  void SetActive(bool value);
  void Clear() { SetValue(String()); }

  // Typed setters write a literal through the collection's literal writer
  // (a text 'O''Neil' or 'O\'Neil', a date-time 'YYYY-MM-DD HH:NN:SS', a
  // number with "." as decimal separator); the getters read the value back.
  String AsString() const;
  void SetAsString(const String& value);
  DateTime AsDateTime() const;
  void SetAsDateTime(DateTime value);
  double AsFloat() const;
  void SetAsFloat(double value);
  std::int32_t AsInteger() const;
  void SetAsInteger(std::int32_t value);

 private:
  friend class TMacros;
  void SetTypedValue(const String& literal, Variant typed, TDataType literalType);

  TMacros* FCollection;
  String FName;
  String FValue;
  bool FActive = true;
  std::optional<Variant> FTyped;
  // dtWideString or dtDateTime when Value() writes FTyped as a literal
  // (FValue then holds the literal as last written), else dtUnknown.
  TDataType FLiteralType = dtUnknown;
};

// What a macro collection tells its owner.
class TMacrosOwner {
 public:
  virtual ~TMacrosOwner() = default;
  // A macro's value or active flag changed (macro), or the collection was
  // updated as a whole (nullptr).
  virtual void MacroChanged(const TMacro* macro) = 0;
  // Raises a component error (the owner's kind of error).
  [[noreturn]] virtual void RaiseError(const String& message) const { throw EDatabaseError(message); }
};

// The macros of a statement or data set, rebuilt from its SQL text.
// Invariants: no two items have names equal ignoring case; FUpdateDepth >= 0.
class TMacros {
 public:
  explicit TMacros(TMacrosOwner* owner = nullptr);
  TMacros(const TMacros&) = delete;
  TMacros& operator=(const TMacros&) = delete;

  // Rebuilds the collection from a text: one macro per name referenced
  // (values of macros already known are kept).
  void Scan(const String& sqlText);
  // Replaces every reference by its macro's value (nothing for an inactive
  // macro, and for a name without macro).
  void Expand(String& sqlText) const;

  TMacro* FindMacro(StringView name) const;
  TMacro& MacroByName(StringView name) const;
  void AssignValues(const TMacros& other);
  bool IsEqual(const TMacros& other) const;
  std::size_t Count() const { return FItems.size(); }
  TMacro& Items(std::size_t index) const { return *FItems[index]; }

  // No notifications inside the bracket; its end notifies one update.
  void BeginUpdate() { ++FUpdateDepth; }
  void EndUpdate();

  void SetParserClass(const TSQLParserClass& value) { FParserClass = value; }
  const TSQLParserClass& ParserClass() const { return FParserClass; }
  void SetLiteralWriter(TLiteralWriter writer) { FLiteralWriter = std::move(writer); }
  String WriteLiteral(TDataType dataType, const Variant& value) const;

 private:
  friend class TMacro;
  void Notify(const TMacro* macro);
  std::unique_ptr<TSQLParser> CreateLexer(const String& text) const;
  // Behind a macro character: reads the name of the reference, or returns
  // false (the token read cannot start a name).
  bool ReadMacroName(TSQLParser& lexer, String& name) const;

  TMacrosOwner* FOwner;
  TSQLParserClass FParserClass;
  TLiteralWriter FLiteralWriter;
  std::vector<std::unique_ptr<TMacro>> FItems;
  int FUpdateDepth = 0;
};

}  // namespace vl
