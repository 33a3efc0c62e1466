// Unit DBAccess, SQL macros and final SQL text: the macro items and their
// collection (TMacro, TMacros: scan, expansion, typed values written as
// literals of the owner's server), and the parts of the user-level statement
// (TCustomDASQL) and data set (TCustomDADataSet) that assemble the SQL text
// handed to the core command: macros, filter condition and master/detail
// condition. The statement and data set here keep only the state these
// need (text, prepared and open flags, the core command they configure).
//
// Sources: DBAccessMacros.cpp.
#pragma once

#include <array>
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
// included (for MySQL the connection's escaper).
using TLiteralWriter = std::function<String(TDataType dataType, const Variant& value)>;

// The writer of a connection: its provider's escaper when it has one,
// otherwise the standard SQL form of its dialect.
TLiteralWriter LiteralWriterOf(TCRConnection& connection);

// One macro. Invariants: FName is not empty; FTyped, when set, is the value a
// typed setter wrote FValue from (the typed getters read it back exactly).
class TMacro {
 public:
  TMacro(TMacros* collection, String name) : FCollection(collection), FName(std::move(name)) {}
  TMacro(const TMacro&) = delete;
  TMacro& operator=(const TMacro&) = delete;

  const String& Name() const { return FName; }
  // The replacement exactly as it goes into the SQL text.
  const String& Value() const { return FValue; }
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
  void SetTypedValue(const String& literal, Variant typed);

  TMacros* FCollection;
  String FName;
  String FValue;
  bool FActive = true;
  std::optional<Variant> FTyped;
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

class TCustomDADataSet;

// The user-level statement, as far as its final SQL text goes. Invariant:
// FMacros lists the macros of the text it scans (its own, or its data set's
// texts when it serves one).
class TCustomDASQL : public TMacrosOwner {
 public:
  TCustomDASQL();

  const String& SQL() const { return FSQL; }
  void SetSQL(const String& value);
  TMacros& Macros() { return FMacros; }
  // The connection gives the lexer of the macros and their literal writer.
  void SetConnection(TCRConnection* connection);
  TCRConnection* Connection() const { return FConnection; }

  virtual void ScanMacros();
  // The text without trailing characters below 33, macros expanded.
  virtual String GetFinalSQL();
  // After a change of the text (lockMacros: the macros are not scanned
  // again, as after a change of a macro): unprepared, marked modified.
  void ProcessSQLChanged(bool lockMacros);

  bool Prepared() const { return FPrepared; }
  void Prepare() { FPrepared = true; }
  void UnPrepare() { FPrepared = false; }
  bool SQLModified() const { return FSQLModified; }
  void SetSQLModified(bool value) { FSQLModified = value; }

  void MacroChanged(const TMacro* macro) override;

 private:
  friend class TCustomDADataSet;
  String FSQL;
  TMacros FMacros;
  TCRConnection* FConnection = nullptr;
  TCustomDADataSet* FDataSet = nullptr;  // the data set this statement serves
  bool FPrepared = false;
  bool FSQLModified = false;
};

// The number of update statement kinds (query, insert, update, delete, lock,
// refresh, custom, quick refresh, refresh check deleted, batch update,
// record count), in that order.
inline constexpr std::size_t kStatementKindCount = 11;

// The user-level data set, as far as its final SQL text goes. Invariants:
// FCommand serves this data set; FCoreCommand (not owned) may be null.
class TCustomDADataSet : public TMacrosOwner {
 public:
  TCustomDADataSet();

  const String& SQL() const { return FCommand->SQL(); }
  void SetSQL(const String& value) { FCommand->SetSQL(value); }
  TMacros& Macros() { return FCommand->Macros(); }
  TCustomDASQL& Command() { return *FCommand; }
  void SetConnection(TCRConnection* connection) { FCommand->SetConnection(connection); }
  // The provider's command the data set configures (cursor state, type).
  void SetCoreCommand(TCRCommand* command) { FCoreCommand = command; }

  // kind < kStatementKindCount.
  const String& UpdateSQL(std::size_t kind) const { return FUpdateSQL[kind]; }
  void SetUpdateSQL(std::size_t kind, const String& value);
  const String& FilterSQL() const { return FFilterSQL; }
  void SetFilterSQL(const String& value) { FFilterSQL = value; }

  // Master/detail: field lists separated by ";".
  void SetMaster(TCustomDADataSet* master) { FMaster = master; }
  void SetMasterFields(const String& value) { FMasterFields = value; }
  void SetDetailFields(const String& value) { FDetailFields = value; }
  void SetLocalMasterDetail(bool value) { FLocalMasterDetail = value; }
  void SetMasterFieldsNullable(bool value) { FMasterFieldsNullable = value; }
  void SetQuoteNames(bool value) { FQuoteNames = value; }

  virtual void ScanMacros();
  virtual String GetFinalSQL();

  bool Active() const { return FActive; }
  void Open() { FActive = true; FCommand->Prepare(); }
  void Close() { FActive = false; }
  bool FieldDefsStale() const { return FFieldDefsStale; }
  void SetFieldDefsStale(bool value) { FFieldDefsStale = value; }
  String FTableName;
  String FKeyFields;

  void MacroChanged(const TMacro* macro) override;

 private:
  // Closes and unprepares after a macro change, forgets what the last open
  // learned, and marks the text modified.
  void Rearm();
  String MasterDetailCondition();
  TSQLInfo& SQLInfo();

  std::unique_ptr<TCustomDASQL> FCommand;
  std::array<String, kStatementKindCount> FUpdateSQL;
  String FFilterSQL;
  TCustomDADataSet* FMaster = nullptr;
  String FMasterFields, FDetailFields;
  bool FLocalMasterDetail = false;
  bool FMasterFieldsNullable = false;
  bool FQuoteNames = false;
  bool FActive = false;
  bool FFieldDefsStale = false;
  TCRCommand* FCoreCommand = nullptr;
  std::unique_ptr<TSQLInfo> FOwnSQLInfo;  // without a connection
};

}  // namespace vl
