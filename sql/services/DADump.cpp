// Unit DADump: the dump component, its options and the processor base with
// the generic processor (plain INSERT statements for any provider).
#include "sql/services/DADump.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <typeindex>

#include "core/MemBlob.h"
#include "platform/Calendar.h"
#include "platform/DateTimeText.h"
#include "platform/FormatSettings.h"
#include "platform/NumberText.h"
#include "platform/SystemErrors.h"

namespace vl {

namespace {

// AddHeader writes this through AddLineToSQL, so each CRLF in it starts a new output line.
constexpr char16_t kHeaderText[] = u"-- Versalume dump\r\n-- ";
constexpr char16_t kCannotOpenFile[] = u"Cannot open file \"%s\"";
constexpr char16_t kCannotReplaceFile[] = u"Cannot replace file \"%s\"";
constexpr char kTempSuffix[] = ".tmp";
constexpr char16_t kLineBreak[] = u"\r\n";

// The registry is a function-local static, built on first use. Registrations run from other files'
// static initializers therefore do not depend on initialization order.
std::map<std::type_index, TDADumpProcessorClass>& ProcessorClasses() {
  static std::map<std::type_index, TDADumpProcessorClass> classes;
  return classes;
}

// The generic processor's scripts are cut with the lexer of the
// connection's commands.
class TConnectionScriptProcessor : public TDAScriptProcessor {
 public:
  using TDAScriptProcessor::TDAScriptProcessor;
  // A throwaway command of the connection's command class is created only to ask for its parser
  // class, so a connection must be set.
  const TSQLParserClass& GetParserClass() const override {
    if (FOwner->Connection() == nullptr) throw Exception(String(SConnectionNotDefined));
    const std::unique_ptr<TCRCommand> command(FOwner->Connection()->GetCommandClass()());
    return command->GetParserClass();
  }
};

std::unique_ptr<TDAScriptProcessor> BaseScriptProcessor(TDAScript* owner) {
  return std::make_unique<TConnectionScriptProcessor>(owner);
}

// The names of the tables of the connection's current database, from its
// metadata reader.
std::vector<String> TableNamesOf(TCRConnection& connection) {
  // The metadata query is restricted to tables of the local scope. The first record is fetched
  // before the EOF test, so an empty result gives an empty list.
  std::unique_ptr<TCRMetaData> meta(connection.GetMetaDataClass()());
  std::unique_ptr<TMemData> data =
      meta->GetMetaData(&connection, nullptr, u"Tables", TCRMetaData::ParseRestrictions(u"SCOPE=LOCAL\nTABLE_TYPE=TABLE"));
  std::vector<String> names;
  TFieldDesc* field = data->FieldByName(u"TABLE_NAME");
  std::unique_ptr<std::uint8_t[]> rec(data->AllocRecBuf());
  data->SetToBegin();
  for (data->GetNextRecord(rec.get()); !data->GetEOF(); data->GetNextRecord(rec.get())) {
    Variant v;
    data->GetFieldAsVariant(field, rec.get(), v);
    names.push_back(v.AsString());
  }
  return names;
}



}  // namespace

void RegisterDumpProcessorClass(const std::type_info& type, TDADumpProcessorClass value) {
  // Both factories must be set. Registering the same type again replaces its entry.
  assert(value.Factory != nullptr && value.ScriptProcessor != nullptr);
  ProcessorClasses()[type] = value;
}

TDADumpProcessorClass DumpProcessorClass(const std::type_info& type) {
  // The base processor is built in and never looked up in the registry. Any other type must have
  // been registered, or the lookup raises with type_info::name as text.
  if (type == typeid(TDADumpProcessor)) return {&TDADumpProcessor::Create, &BaseScriptProcessor};
  const auto it = ProcessorClasses().find(type);
  if (it == ProcessorClasses().end()) throw Exception(SUnknownDumpProcessor, {Utf8ToString(type.name())});
  return it->second;
}

// ---------------------------------------------------------------- options

void TDADumpOptions::AssignTo(TDADumpOptions& dest) const {
  // Only these four flags are copied.
  dest.FGenerateHeader = FGenerateHeader;
  dest.FAddDrop = FAddDrop;
  dest.FQuoteNames = FQuoteNames;
  dest.FCompleteInsert = FCompleteInsert;
}

// ---------------------------------------------------------------- component

TDADump::TDADump(const std::type_info* processorClass)
    : FProcessorClass(processorClass != nullptr ? processorClass : &typeid(TDADumpProcessor)) {
  FOptions = CreateOptions();
}

TDADump::~TDADump() = default;

const std::type_info& TDADump::GetProcessorClass() const { return *FProcessorClass; }

void TDADump::SetProcessor(std::unique_ptr<TDADumpProcessor> value) { FProcessor = std::move(value); }

TDADumpProcessor& TDADump::Processor() {
  // The processor is created on first use. It is created again whenever its dynamic type no longer
  // matches the chosen processor class.
  if (!FProcessor || typeid(*FProcessor) != GetProcessorClass())
    SetProcessor(DumpProcessorClass(GetProcessorClass()).Factory(this));
  return *FProcessor;
}

String TDADump::GetTableNames() const {
  String out;
  // Names are joined with ';'. SetTableNames reads that back, and it also accepts ','.
  for (const String& name : FTables) out += (out.empty() ? u"" : u";") + name;
  return out;
}

void TDADump::SetTableNames(const String& value) {
  FTables.clear();
  std::size_t start = 0;
  // i runs up to the size inclusive, so the last name is taken without a trailing separator. Names
  // are trimmed and empty ones dropped: "a, ;b" gives a and b.
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] != u';' && value[i] != u',') continue;
    const String name = Trim(value.substr(start, i - start));
    if (!name.empty()) FTables.push_back(name);
    start = i + 1;
  }
}

std::unique_ptr<TDADumpOptions> TDADump::CreateOptions() { return std::make_unique<TDADumpOptions>(this); }

std::unique_ptr<TDAScript> TDADump::CreateScript() {
  // The script gets the script processor of the current processor class, and it shares this
  // component's connection and error handler.
  auto script = std::make_unique<TDAScript>(DumpProcessorClass(GetProcessorClass()).ScriptProcessor);
  script->SetConnection(FConnection);
  script->FOnError = FOnError;
  return script;
}

void TDADump::BeginConnection() {
  if (FConnection == nullptr) throw Exception(String(SConnectionNotDefined));
  // EndConnection closes the connection only when it was opened here, so a connection the caller
  // already had open stays open.
  FConnectedHere = !FConnection->GetConnected();
  if (FConnectedHere) FConnection->Connect(String());
}

void TDADump::EndConnection() {
  if (!FConnectedHere) return;
  FConnectedHere = false;
  FConnection->Disconnect();
}

String TDADump::GetHeaderText() const { return kHeaderText; }

void TDADump::InternalBackup(const String& query) {
  BeginConnection();
  // The backup runs through the processor. The second lambda given to Finally ends the connection
  // opened by BeginConnection.
  Finally([&] { Processor().Backup(query); }, [&] { EndConnection(); });
}

void TDADump::Backup() { InternalBackup(String()); }

void TDADump::BackupToStream(std::ostream& stream, const String& query) {
  FStream = &stream;
  // FStream is cleared afterwards, so it never points at a stream the caller may already have
  // destroyed.
  Finally([&] { InternalBackup(query); }, [&] { FStream = nullptr; });
}

void TDADump::BackupToFile(const std::string& fileName, const String& query) {
  WriteFileReplacing(fileName, [&](std::ostream& file) { BackupToStream(file, query); });
}

// The text goes to a file beside the target, which replaces the target only
// when the writing succeeded.
void TDADump::WriteFileReplacing(const std::string& fileName, const std::function<void(std::ostream&)>& write) {
  // The text is written to a temporary file beside the target. The target itself is touched only
  // by the rename at the end.
  const std::string temp = fileName + kTempSuffix;
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    if (!file) throw EOSError(kCannotOpenFile, {Utf8ToString(temp)});
    try {
      write(file);
      file.flush();
      // A write error is detected only after the flush, and it is reported with the open-failure
      // message.
      if (!file) throw EOSError(kCannotOpenFile, {Utf8ToString(temp)});
    } catch (...) {
      // The partial temporary file is closed and removed. The target keeps its previous content.
      file.close();
      std::remove(temp.c_str());
      throw;
    }
  }
  if (std::rename(temp.c_str(), fileName.c_str()) != 0) {
    std::remove(temp.c_str());
    throw EOSError(kCannotReplaceFile, {Utf8ToString(fileName)});
  }
}

void TDADump::BackupQuery(const String& query) {
  // A query that is empty after trimming is rejected before any connection work is done.
  if (Trim(query).empty()) throw Exception(String(SEmptySQLStatement));
  // The table list is emptied for the run, so BackupObjects takes the table name from the query
  // itself. A moved-from vector is only valid but unspecified, hence the clear().
  std::vector<String> saved = std::move(FTables);
  FTables.clear();
  // The saved list is moved back even when the backup fails.
  Finally([&] { InternalBackup(query); }, [&] { FTables = std::move(saved); });
}

void TDADump::RunScript(TDAScript& script, std::int64_t size, const std::function<void()>& run) {
  std::int32_t last = -1;
  if (FOnRestoreProgress && size > 0) {
    script.FAfterExecute = [&](TDAScript& s, const String&) {
      // Progress is measured by the stream position when a stream is read, and otherwise by the
      // statement's start offset in the text. Both are compared with `size`.
      const std::int64_t at = s.Stream() != nullptr ? std::int64_t(s.Stream()->tellg()) : s.StatementPos().StartOffset;
      if (at < 0) return;
      // The percentage is capped at 100. Position 2500 of size 10000 reports 25.
      last = std::int32_t(std::min<std::int64_t>(at * 100 / size, 100));
      FOnRestoreProgress(*this, last);
    };
  }
  run();
  // A final 100 is reported once, unless the last statement already reached it. The handler
  // captures `last` by reference, which is safe because run() finishes before RunScript returns.
  if (FOnRestoreProgress && size > 0 && last != 100) FOnRestoreProgress(*this, 100);
}

void TDADump::Restore() {
  if (FConnection == nullptr) throw Exception(String(SConnectionNotDefined));
  String text;
  // Lines are joined with CRLF, and the text's length in code units becomes the progress total.
  for (const String& line : FSQL) text += line + kLineBreak;
  std::unique_ptr<TDAScript> script = CreateScript();
  script->SetSQL(text);
  RunScript(*script, std::int64_t(text.size()), [&] { script->Execute(); });
}

void TDADump::RestoreFromStream(std::istream& stream) {
  if (FConnection == nullptr) throw Exception(String(SConnectionNotDefined));
  // The size is taken by seeking to the end. The stream is then rewound so the script reads from
  // the start and tellg progress is measured against that size.
  stream.seekg(0, std::ios::end);
  const std::int64_t size = stream.tellg();
  stream.seekg(0);
  std::unique_ptr<TDAScript> script = CreateScript();
  RunScript(*script, size, [&] { script->ExecuteStream(stream); });
}

void TDADump::RestoreFromFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) throw EReadError(kCannotOpenFile, {Utf8ToString(fileName)});
  RestoreFromStream(file);
}

// ---------------------------------------------------------------- processor

TDADumpProcessor::~TDADumpProcessor() = default;

void TDADumpProcessor::WriteBytes(std::string_view bytes) {
  assert(Stream() != nullptr);
  Stream()->write(bytes.data(), std::streamsize(bytes.size()));
}

void TDADumpProcessor::Add(const String& line) {
  if (Stream() != nullptr) {
    // The line is converted to ANSI and ended with CRLF. Without a stream, lines are collected in
    // SQL() instead.
    WriteBytes(StringToAnsi(line));
    WriteBytes("\r\n");
  } else {
    SQL().push_back(line);
  }
}

void TDADumpProcessor::Add(const std::vector<String>& lines) {
  for (const String& line : lines) Add(line);
}

void TDADumpProcessor::AddLineToSQL(const String& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    // A line ends at CR, LF or CRLF, and CRLF counts as one break. "a\r\n\nb" adds "a", "" and
    // "b". A trailing break adds no empty line, and an empty text adds nothing.
    std::size_t end = text.find_first_of(u"\r\n", start);
    if (end == String::npos) end = text.size();
    Add(text.substr(start, end - start));
    if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
    start = end + 1;
  }
}

void TDADumpProcessor::AddComment(const char16_t* format, const String& name) {
  // Control characters in the name are escaped so it cannot break the formatted line apart.
  AddLineToSQL(Format(format, {EscapeControlChars(name)}));
}

void TDADumpProcessor::AddHeader() {
  if (FOwner->Options().GenerateHeader()) AddLineToSQL(FOwner->GetHeaderText());
}

void TDADumpProcessor::CheckTables(bool hasQuery) {
  // A query is dumped into at most one named table, so more than one name is rejected.
  if (hasQuery && Tables().size() > 1) throw Exception(String(STableNamesForBackupQuery));
}

void TDADumpProcessor::Backup(const String& query) {
  const String q = Trim(query);
  CheckTables(!q.empty());
  // Collected lines are cleared first, and then header, settings, objects and restored settings
  // follow in this order.
  SQL().clear();
  AddHeader();
  AddSettings();
  BackupObjects(q);
  RestoreSettings();
}

std::unique_ptr<TCRRecordSet> TDADumpProcessor::CreateQuery() {
  if (Connection() == nullptr) throw Exception(String(SConnectionNotDefined));
  std::unique_ptr<TCRRecordSet> query(Connection()->GetRecordSetClass()());
  query->SetConnection(Connection());
  // Every row is fetched and no extended field information is requested.
  query->SetProp(prExtendedFieldsInfo, false);
  query->SetProp(prFetchAll, true);
  return query;
}

std::unique_ptr<TCRRecordSet> TDADumpProcessor::CreateDataQuery() { return CreateQuery(); }

void TDADumpProcessor::CheckQuery() {
  // The query is reused between backups, but it is bound to the connection again each time in case
  // that has changed.
  if (!FQuery)
    FQuery = CreateQuery();
  else
    FQuery->SetConnection(Connection());
}

void TDADumpProcessor::DoBackupProgress(const String& objectName, std::int32_t objectNum, std::int32_t objectCount,
                                        std::int32_t percent) {
  if (FOwner->FOnBackupProgress) FOwner->FOnBackupProgress(*FOwner, objectName, objectNum, objectCount, percent);
}

const TSQLInfo& TDADumpProcessor::SQLInfo() { return *Connection()->GetSQLInfo(); }

// A name as the server stores it: never taken for one already quoted.
String TDADumpProcessor::QuoteName(const String& name) {
  const TSQLInfo& info = SQLInfo();
  // A name is quoted when the options ask for it or when the connection's SQL info says it needs
  // it.
  return FOwner->Options().QuoteNames() || info.QuotesNeeded(name) ? info.QuoteIdentifier(name) : name;
}

// The base processor knows no properties and reports each one as not handled.
bool TDADumpProcessor::SetProp(TPropId, const Variant&) { return false; }
bool TDADumpProcessor::GetProp(TPropId, Variant&) { return false; }

// The generic objects: the table list or the connection's tables, each as
// "DELETE FROM" (with AddDrop) and one INSERT per row.
void TDADumpProcessor::BackupObjects(const String& query) {
  CheckQuery();
  std::vector<String> names = Tables();
  if (!query.empty()) {
    // With a query, there is exactly one target. Its name is either the single table name given or
    // empty, and an empty name is taken from the query in BackupData.
    names.assign(1, Tables().empty() ? String() : Tables().front());
  } else if (names.empty()) {
    // Without a table list, every local table is dumped, with names quoted as needed.
    for (const String& table : TableNamesOf(*Connection())) names.push_back(QuoteName(table));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The first report for each object passes 0 as its last argument. BackupData then passes the
    // running row count there.
    DoBackupProgress(names[i], std::int32_t(i), std::int32_t(names.size()), 0);
    BackupData(names[i], query, std::int32_t(i), std::int32_t(names.size()));
  }
}

void TDADumpProcessor::BackupData(const String& tableName, const String& query, std::int32_t objectNum,
                                  std::int32_t objectCount) {
  String name = tableName;
  FQuery->Close();
  FQuery->SetSQL(query.empty() ? u"SELECT * FROM " + name : query);
  FQuery->Open();
  if (!query.empty() && name.empty()) {
    // When no name was given, the query must read exactly one table, which then becomes the INSERT
    // target.
    if (FQuery->TablesInfo().Count() != 1) throw Exception(String(SQueryMustContainOneTable));
    name = FQuery->TablesInfo()[0]->FTableName;
  }
  // A blank line separates each table's statements.
  Add(String());
  if (FOwner->Options().AddDrop()) Add(u"DELETE FROM " + name + u";");
  String columns;
  std::vector<TFieldDesc*> fields;
  for (TFieldDesc* f : FQuery->Fields())
    if (f->FFieldDescKind == fdkData) fields.push_back(f);
  // The column list is written when CompleteInsert is set, and always for a query, whose columns
  // need not match the table's order.
  if (FOwner->Options().CompleteInsert() || !query.empty()) {
    for (TFieldDesc* f : fields) columns += (columns.empty() ? u"" : u", ") + QuoteName(f->FName);
    columns = u"(" + columns + u")";
  }
  std::unique_ptr<std::uint8_t[]> rec(FQuery->AllocRecBuf());
  FQuery->SetToBegin();
  std::int32_t row = 0;
  for (FQuery->GetNextRecord(rec.get()); !FQuery->GetEOF(); FQuery->GetNextRecord(rec.get())) {
    String values;
    for (TFieldDesc* f : fields) {
      Variant v;
      // A NULL field leaves `v` clear, so the value is written as NULL.
      if (!FQuery->GetNull(f, rec.get())) FQuery->GetFieldAsVariant(f, rec.get(), v);
      values += (values.empty() ? u"" : u", ") + GetFieldValueForDump(*f, v);
    }
    Add(u"INSERT INTO " + name + columns + u" VALUES (" + values + u");");
    DoBackupProgress(name, objectNum, objectCount, ++row);
  }
  FQuery->Close();
}

// Booleans become -1 and 0, and numbers are written bare. Currency is normalized using the format
// settings' decimal separator. Dates are formatted by the field's type, and all other values are
// quoted with single quotes doubled, so O'Brien becomes 'O''Brien'.
String TDADumpProcessor::GetFieldValueForDump(const TFieldDesc& field, const Variant& value) {
  if (value.IsClear()) return u"NULL";
  char buf[kNumeralBufferSize];
  auto text = [&](std::size_t n) { return AnsiToString({buf, n}); };
  auto quoted = [](const String& s) {
    String out = u"'";
    for (char16_t c : s) out += c == u'\'' ? String(u"''") : String(1, c);
    return out + u"'";
  };
  auto dateText = [&](const char16_t* format) {
    std::int64_t day = 0;
    std::int32_t ms = 0;
    DateTimeToDayAndTime(value.AsDateTime(), day, ms);
    return u"'" + FormatDateTime(format, DecodeDayAndTime(day, ms), FormatSettings()) + u"'";
  };
  switch (value.Type()) {
    case VarType::vtBoolean: return value.AsBoolean() ? u"-1" : u"0";
    case VarType::vtInteger:
    case VarType::vtInt64: return text(FormatInt64(value.AsInt64(), buf));
    case VarType::vtUInt64: return value.AsString();
    case VarType::vtDouble: return text(FormatDouble(value.AsDouble(), buf));
    case VarType::vtCurrency: return text(CanonicalNumeral(value.AsString(), FormatSettings().DecimalSeparator, buf,
                                                           sizeof buf));
    case VarType::vtDate:
      switch (field.DataType()) {
        case dtDate: return dateText(u"yyyy-mm-dd");
        case dtTime: return dateText(u"hh:nn:ss");
        default: return dateText(u"yyyy-mm-dd hh:nn:ss");
      }
    default: return quoted(value.AsString());
  }
}

}  // namespace vl
