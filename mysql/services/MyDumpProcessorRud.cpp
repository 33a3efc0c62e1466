// Unit MyDumpProcessorRud: the MySQL dump processor and its row reader.
//
// Script layout of a backup:
//   [header comments] [settings: names, keys, mode, zone]
//   per table: [DROP + CREATE] [TRUNCATE] [LOCK, DISABLE KEYS]
//              INSERT ... VALUES\r\n (row),\r\n (row);  -- about 16 KB each
//              [ENABLE KEYS, UNLOCK] [triggers]
//   per view (dependencies first): [DROP VIEW + CREATE]
//   [settings restored]
#include "mysql/services/MyDumpProcessorRud.h"

#include <functional>

#include "mysql/services/MyScriptProcessorRud.h"
#include "sql/MyParserRud.h"

namespace vl {

namespace {

constexpr char16_t kTableHeader[] = u"-- \r\n-- Table structure for table %s\r\n-- \r\n\r\n";
constexpr char16_t kDataHeader[] = u"-- \r\n-- Dumping data for table %s\r\n-- \r\n\r\n";
constexpr char16_t kTriggerHeader[] = u"-- \r\n-- Triggers of table %s\r\n-- \r\n";
// Columns 0, 1 and 2 are read by EnterDumpSession as the session's SQL mode, time zone and client
// character set.
constexpr char16_t kSaveSession[] = u"SELECT @@SESSION.SQL_MODE, @@SESSION.TIME_ZONE, @@SESSION.CHARACTER_SET_CLIENT";
// Clears the SQL mode and pins the time zone while the dump reads data; LeaveDumpSession puts back
// the values saved from kSaveSession.
constexpr char16_t kDumpSession[] = u"SET SESSION SQL_MODE='', TIME_ZONE='+00:00'";
constexpr char16_t kRestoreSession[] = u"SET SESSION SQL_MODE=%s, TIME_ZONE=%s";
// Trigger names for one schema and table, in firing order. Both values are filled in as quoted
// literals by BackupTriggers.
constexpr char16_t kTriggersOf[] =
    u"SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = %s AND "
    u"EVENT_OBJECT_TABLE = %s ORDER BY ACTION_ORDER";
constexpr char kCrLf[] = "\r\n";
// CR and LF as UTF-16LE code units, written after each line of a UTF-16 script.
constexpr char kCrLf16[] = {'\r', 0, '\n', 0};
constexpr char kBomUtf8[] = "\xEF\xBB\xBF";
constexpr char kBomUtf16[] = "\xFF\xFE";
constexpr std::size_t kScratchSize = 8193;

// AddSettings writes kStartSettings and kNamesRestore when a character set is known, and writes
// kObjectSettings and kObjectRestore when objects are backed up. Each list saves or restores the
// variables of its partner.
const char16_t* const kStartSettings[] = {
    u"/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;",
    u"/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;",
    u"/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;"};
constexpr char16_t kSetNames[] = u"/*!40101 SET NAMES %s */;";
constexpr char16_t kCreateDatabase[] = u"CREATE DATABASE /*!32312 IF NOT EXISTS*/ %s;";
constexpr char16_t kUseDatabase[] = u"USE %s;";
const char16_t* const kObjectSettings[] = {
    u"/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;",
    u"/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;",
    u"/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;", u"/*!40103 SET TIME_ZONE='+00:00' */;"};
const char16_t* const kObjectRestore[] = {u"/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;",
                                          u"/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;",
                                          u"/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;"};
const char16_t* const kNamesRestore[] = {u"/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;",
                                         u"/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;",
                                         u"/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;"};

// Rows are indexed by FInsertType and columns by whether delayed inserts are used. FInsertType
// must therefore stay within 0..2.
const char* const kInsertHeads[3][2] = {{"INSERT INTO ", "INSERT DELAYED INTO "},
                                        {"INSERT IGNORE INTO ", "INSERT DELAYED IGNORE INTO "},
                                        {"REPLACE INTO ", "REPLACE DELAYED INTO "}};

constexpr std::int32_t kBinaryCharset = 63;

// Registers the dump processor together with the script processor during static initialization,
// before main runs.
const bool kRegistered = [] {
  RegisterDumpProcessorClass(typeid(TCustomMyDumpProcessor),
                             {&TCustomMyDumpProcessor::Create, &TMyScriptProcessor::Create});
  return true;
}();


// Whether a batch starts (or, for the next record, ends) at this record
// number (1-based).
bool BatchStartsAt(std::int64_t recNo, std::int32_t batch) { return batch > 0 && (recNo - 1) % batch == 0; }

}  // namespace

// ---------------------------------------------------------------- reader

void TMyDumpQuery::Open(const String& sql, bool noRows) {
  // Any earlier command and result are dropped first, so one reader can be opened again.
  Close();
  FCommand = std::make_unique<TMySQLCommand>();
  FCommand->SetConnection(&FConnection);
  // Parameter scanning is off, so the SQL is sent as written even if it contains text that could
  // look like parameters.
  FCommand->SetProp(prDisableParamScan, true);
  FCommand->SetSQL(sql);
  // With noRows the command fetches no rows and only field metadata comes back; BackupTable relies
  // on this.
  if (noRows) FCommand->SetLimit0();
  FCommand->FRequestResultset = true;
  FCommand->Execute();
  FResult = FCommand->SQLResult();
  // A statement without a result set leaves no fields, and Next then returns false.
  if (FResult == nullptr) return;
  TMySQLAPI& api = FConnection.MySQLAPI();
  FFields.resize(api.mysql_num_fields(FResult));
  for (std::uint32_t i = 0; i < FFields.size(); ++i)
    api._mysql_fetch_field_direct(FResult, i, FFields[i], FConnection.UseUnicode());
}

TMyDumpQuery::~TMyDumpQuery() {
  try {
    Close();
  } catch (...) {
  }
}

bool TMyDumpQuery::Next() {
  if (FResult == nullptr) return false;
  TMySQLAPI& api = FConnection.MySQLAPI();
  FRow = api.mysql_fetch_row(FResult);
  // At the end of the rows the connection is checked for a pending error, and the result and
  // command are released. Further Next calls return false.
  if (FRow == nullptr) {
    FConnection.Check(nullptr);
    FResult = nullptr;
    FCommand->Close();
    return false;
  }
  // The lengths are needed because values are byte ranges that may contain zero bytes.
  api._mysql_fetch_lengths(FResult, FLengths);
  assert(FLengths.size() >= FFields.size());
  return true;
}

void TMyDumpQuery::Close() {
  FRow = nullptr;
  FResult = nullptr;
  FFields.clear();
  if (FCommand) {
    FCommand->Close();
    FCommand.reset();
  }
}

bool TMyDumpQuery::IsNull(std::size_t i) const {
  assert(FRow != nullptr && i < FFields.size());
  return FConnection.MySQLAPI()._mysql_fetch_value_is_null(FRow, std::uint32_t(i));
}

std::string_view TMyDumpQuery::Value(std::size_t i) const {
  // NULL and an empty value both come back as an empty view, so callers must use IsNull to tell
  // them apart.
  if (IsNull(i)) return {};
  const char* p = FConnection.MySQLAPI()._mysql_fetch_value_ptr(FResult, FRow, std::uint32_t(i));
  return {p, FLengths[i]};
}

TMyDumpValueKind MyDumpValueKind(const TMYSQL_FIELD& field) {
  // Numeric and date columns are classified by their wire type. Any other column is binary when
  // its character-set number equals kBinaryCharset, and text otherwise.
  switch (field.MyType) {
    case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE: case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR: case MYSQL_TYPE_NEWDECIMAL:
      return dvNumber;
    case MYSQL_TYPE_TIMESTAMP: case MYSQL_TYPE_DATE: case MYSQL_TYPE_TIME: case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_NEWDATE:
      return dvDate;
    default: return field.CharsetNr == kBinaryCharset ? dvBinary : dvText;
  }
}

// ---------------------------------------------------------------- processor

TMySQLConnection& TCustomMyDumpProcessor::MyConnection() const {
  // Throws SConnectionNotDefined when the connection is missing or is not a MySQL connection.
  auto* c = dynamic_cast<TMySQLConnection*>(Connection());
  if (c == nullptr) throw Exception(String(SConnectionNotDefined));
  return *c;
}

// Each property below is stored in its own field and reported as handled; GetProp mirrors the same
// list. Any other property goes to TDADumpProcessor.
bool TCustomMyDumpProcessor::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prBackupTables: FBackupTables = value.AsBoolean(); return true;
    case prBackupDatabase: FBackupDatabase = value.AsBoolean(); return true;
    case prBackupViews: FBackupViews = value.AsBoolean(); return true;
    case prBackupData: FBackupData = value.AsBoolean(); return true;
    case prAddLock: FAddLock = value.AsBoolean(); return true;
    case prDisableKeys: FDisableKeys = value.AsBoolean(); return true;
    case prHexBlob: FHexBlob = value.AsBoolean(); return true;
    case prUseExtSyntax: FUseExtSyntax = value.AsBoolean(); return true;
    case prUseDelayedIns: FUseDelayedIns = value.AsBoolean(); return true;
    case prCommitBatchSize: FCommitBatchSize = value.AsInteger(); return true;
    case prInsertType: FInsertType = static_cast<_TMyInsertType>(value.AsInteger()); return true;
    case prFieldsAsString: FFieldsAsString = value.AsBoolean(); return true;
    default: return TDADumpProcessor::SetProp(prop, value);
  }
}

bool TCustomMyDumpProcessor::GetProp(TPropId prop, Variant& value) {
  switch (prop) {
    case prBackupTables: value = FBackupTables; return true;
    case prBackupDatabase: value = FBackupDatabase; return true;
    case prBackupViews: value = FBackupViews; return true;
    case prBackupData: value = FBackupData; return true;
    case prAddLock: value = FAddLock; return true;
    case prDisableKeys: value = FDisableKeys; return true;
    case prHexBlob: value = FHexBlob; return true;
    case prUseExtSyntax: value = FUseExtSyntax; return true;
    case prUseDelayedIns: value = FUseDelayedIns; return true;
    case prCommitBatchSize: value = FCommitBatchSize; return true;
    case prInsertType: value = std::int32_t(FInsertType); return true;
    case prFieldsAsString: value = FFieldsAsString; return true;
    default: return TDADumpProcessor::GetProp(prop, value);
  }
}

// A name as the server stores it (never already quoted, whatever its first
// and last characters) is quoted when asked, when it holds characters a bare
// name cannot, or when the lexer reads it as anything but one plain
// identifier (reserved words).
String TCustomMyDumpProcessor::QuoteName(const String& name) {
  const TSQLInfo& info = SQLInfo();
  // Example: "my table" lexes to the identifier "my" with more tokens after it, so it is quoted. A
  // reserved word lexes to something other than lcIdent, so it is quoted too.
  bool needed = FOwner->Options().QuoteNames() || info.QuotesNeeded(name);
  if (!needed) {
    TMyParser parser(name);
    needed = parser.GetNextToken() != lcIdent || parser.Lexem() != name || parser.GetNextToken() != lcEnd;
  }
  return needed ? info.QuoteIdentifier(name) : name;
}

void TCustomMyDumpProcessor::Add(const String& line) {
  // Without an output stream, lines are collected in the SQL() list instead of being written.
  if (Stream() == nullptr) {
    SQL().push_back(line);
    return;
  }
  switch (FEncoding) {
    // UTF-16 writes its own CR LF and returns early; the other encodings fall through to the
    // single-byte kCrLf.
    case enUtf16:
      WriteBytes(StringToUtf16LE(line));
      WriteBytes({kCrLf16, sizeof kCrLf16});
      return;
    case enUtf8: WriteBytes(StringToUtf8(line)); break;
    case enAnsi: WriteBytes(StringToAnsi(line)); break;
  }
  WriteBytes(kCrLf);
}

void TCustomMyDumpProcessor::AddAnsiLine(std::string_view line) {
  if (Stream() == nullptr) {
    SQL().push_back(MyConnection().DecodeSQL(line));
    return;
  }
  // The line is already in the connection's byte encoding. Only UTF-16 output needs it decoded and
  // re-encoded; otherwise the bytes are written unchanged.
  if (FEncoding == enUtf16) {
    WriteBytes(StringToUtf16LE(MyConnection().DecodeSQL(line)));
    WriteBytes({kCrLf16, sizeof kCrLf16});
    return;
  }
  WriteBytes(line);
  WriteBytes(kCrLf);
}

// The character set named in the script is the one the connection applied;
// the script is in the connection's encoding (UTF-16 for a Unicode stream).
void TCustomMyDumpProcessor::Backup(const String& query) {
  TMySQLConnection& c = MyConnection();
  FUseUnicode = c.UseUnicode();
  FCharset = LowerCase(c.UsedCharset());
  String oldSqlMode, oldTimeZone;
  // The session is switched before any output is written. The encoding is UTF-16 only for a
  // Unicode connection that writes to a stream; otherwise it is UTF-8 or ANSI, following the
  // connection. A mark matching the encoding opens the stream.
  EnterDumpSession(oldSqlMode, oldTimeZone);
  FEncoding = FUseUnicode && Stream() != nullptr ? enUtf16 : c.IsUtf8() ? enUtf8 : enAnsi;
  if (Stream() != nullptr && FEncoding == enUtf16) WriteBytes({kBomUtf16, 2});
  if (Stream() != nullptr && FEncoding == enUtf8) WriteBytes({kBomUtf8, 3});
  FViews.clear();
  // LeaveDumpSession runs even when the base backup throws, so the session's mode and time zone
  // are restored.
  Finally([&] { TDADumpProcessor::Backup(query); }, [&] { LeaveDumpSession(oldSqlMode, oldTimeZone); });
}

void TCustomMyDumpProcessor::EnterDumpSession(String& oldSqlMode, String& oldTimeZone) {
  TMyDumpQuery q(MyConnection());
  q.Open(kSaveSession);
  // With no row, the old values stay empty; LeaveDumpSession then sees the empty time zone and
  // leaves the session as it is.
  if (!q.Next()) return;
  oldSqlMode = q.Text(0);
  oldTimeZone = q.Text(1);
  // The server's client character set is used only when the connection reported none.
  if (FCharset.empty()) FCharset = LowerCase(q.Text(2));
  q.Close();
  MyConnection().ExecCommand(kDumpSession);
}

void TCustomMyDumpProcessor::LeaveDumpSession(const String& oldSqlMode, const String& oldTimeZone) {
  TMySQLConnection& c = MyConnection();
  // Nothing is restored when no settings were saved or when the connection has dropped.
  if (oldTimeZone.empty() || !c.GetConnected()) return;
  auto literal = [&](const String& text) { return c.DecodeSQL(c.EscapeAndQuoteWideStr(text)); };
  c.ExecCommand(Format(kRestoreSession, {literal(oldSqlMode), literal(oldTimeZone)}));
}

void TCustomMyDumpProcessor::AddSettings() {
  // The saved-names block and SET NAMES appear only when a character set is known; RestoreSettings
  // applies the same condition.
  if (!FCharset.empty()) {
    for (const char16_t* line : kStartSettings) Add(line);
    Add(Format(kSetNames, {FCharset}));
  }
  if (BacksUpObjects())
    for (const char16_t* line : kObjectSettings) Add(line);
  // CREATE DATABASE and USE name the connection's current database, quoted.
  if (FBackupDatabase) {
    const String name = SQLInfo().QuoteIdentifier(MyConnection().Database());
    Add(String());
    Add(Format(kCreateDatabase, {name}));
    Add(String());
    Add(Format(kUseDatabase, {name}));
  }
}

void TCustomMyDumpProcessor::RestoreSettings() {
  if (BacksUpObjects())
    for (const char16_t* line : kObjectRestore) Add(line);
  if (!FCharset.empty())
    for (const char16_t* line : kNamesRestore) Add(line);
}

// ---------------------------------------------------------------- objects

void TCustomMyDumpProcessor::BackupObjects(const String& query) {
  if (!BacksUpObjects()) return;
  // A query is dumped as a single item, with progress 0 of 1. Its table is found in BackupTable.
  if (!query.empty()) {
    DoBackupProgress(String(), 0, 1, 0);
    BackupTable(String(), 0, 1, false, query);
    return;
  }
  std::vector<String> names;
  if (!Tables().empty()) {
    // An explicit list is normalized; otherwise every table name from the metadata query is quoted
    // as needed.
    for (const String& name : Tables()) names.push_back(SQLInfo().NormalizeName(name, FOwner->Options().QuoteNames()));
  } else {
    TMySQLMetaData meta;
    TMySQLConnection& c = MyConnection();
    TMyDumpQuery q(c);
    q.Open(meta.MetaDataSQL(u"Tables", TCRMetaData::ParseRestrictions(u"SCOPE=LOCAL"), c.ServerPrimaryVer(),
                            c.ServerMinorVer()));
    // The TABLE_NAME column is found by name; column 0 is used if the name is absent.
    std::size_t column = 0;
    for (std::size_t i = 0; i < q.FieldCount(); ++i)
      if (SameText(q.FieldName(i), u"TABLE_NAME")) column = i;
    while (q.Next()) names.push_back(QuoteName(q.Text(column)));
  }
  std::vector<String> tables, views;
  // FStatusNames is filled only for an explicit list, which narrows IsView's status query to those
  // names.
  FStatusNames = Tables().empty() ? std::vector<String>() : names;
  for (const String& name : names) (IsView(name) ? views : tables).push_back(name);
  views = OrderViews(views);
  // index counts every name, tables first and then views, so progress moves on even for items of a
  // kind that is not being backed up.
  const auto count = std::int32_t(names.size());
  std::int32_t index = 0;
  for (const String& name : tables) {
    if (FBackupTables || FBackupData) {
      DoBackupProgress(name, index, count, 0);
      BackupTable(name, index, count, false, String());
    }
    ++index;
  }
  for (const String& name : views) {
    if (FBackupViews) {
      DoBackupProgress(name, index, count, 0);
      BackupTable(name, index, count, true, String());
    }
    ++index;
  }
  FViews.clear();
  FStatusNames.clear();
}

bool TCustomMyDumpProcessor::IsView(const String& name) {
  TMySQLConnection& c = MyConnection();
  // Servers before major version 5 are treated as having no views.
  if (c.ServerPrimaryVer() < 5 || name.empty()) return false;
  TSQLObjectInfo info;
  SQLInfo().SplitObjectName(name, info);
  const String object = SQLInfo().NormalizeName(info.Name, false, true);
  const String database = info.Catalog.empty() ? c.Database() : SQLInfo().NormalizeName(info.Catalog, false, true);
  const String key = LowerCase(database);
  // Status is read once per database, keyed in lower case, and cached in FViews until
  // BackupObjects clears it.
  auto it = FViews.find(key);
  if (it == FViews.end()) {
    it = FViews.emplace(key, std::set<String>()).first;
    // With a table list only its names are asked for.
    String where;
    for (const String& listed : FStatusNames) {
      TSQLObjectInfo part;
      SQLInfo().SplitObjectName(listed, part);
      where += (where.empty() ? u"\r\nWHERE NAME IN (" : u",") +
               c.DecodeSQL(c.EscapeAndQuoteWideStr(SQLInfo().NormalizeName(part.Name, false, true)));
    }
    if (!where.empty()) where += u")";
    TMyDumpQuery q(c);
    q.Open(u"SHOW TABLE STATUS FROM " + QuoteName(database) + where);
    // A row whose second column is NULL or empty marks a view; its lowered name goes into the set.
    while (q.Next())
      if (q.IsNull(1) || q.Value(1).empty()) it->second.insert(LowerCase(q.Text(0)));
  }
  return it->second.contains(LowerCase(object));
}

// A view is written after the views its definition names (read with the
// lexer); views that name each other keep their list order.
std::vector<String> TCustomMyDumpProcessor::OrderViews(const std::vector<String>& views) {
  // With fewer than two views there is nothing to order.
  if (views.size() < 2) return views;
  const TSQLInfo& info = SQLInfo();
  auto bare = [&](const String& name) {
    TSQLObjectInfo parts;
    info.SplitObjectName(name, parts);
    return LowerCase(info.NormalizeName(parts.Name, false, true));
  };
  std::vector<std::vector<std::size_t>> uses(views.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    TMyDumpQuery q(MyConnection());
    q.Open(u"SHOW CREATE TABLE " + views[i]);
    if (!q.Next()) continue;
    TMyParser parser(q.Text(1));
    std::set<String> words;
    // Every identifier in a view's CREATE text is collected. View i depends on view j when j's
    // bare lowered name appears among them.
    for (int code = parser.GetNextToken(); code != lcEnd; code = parser.GetNextToken())
      if (code == lcIdent) words.insert(LowerCase(info.NormalizeName(parser.Lexem(), false, true)));
    for (std::size_t j = 0; j < views.size(); ++j)
      if (j != i && words.contains(bare(views[j]))) uses[i].push_back(j);
  }
  std::vector<String> ordered;
  std::vector<std::uint8_t> state(views.size(), 0);  // 0 new, 1 visiting, 2 written
  // Depth-first, each view is written after the views it uses. A view already visiting or written
  // returns at once, which stops loops between views.
  std::function<void(std::size_t)> visit = [&](std::size_t i) {
    if (state[i] != 0) return;
    state[i] = 1;
    for (std::size_t j : uses[i]) visit(j);
    state[i] = 2;
    ordered.push_back(views[i]);
  };
  for (std::size_t i = 0; i < views.size(); ++i) visit(i);
  return ordered;
}

void TCustomMyDumpProcessor::BackupTable(String name, std::int32_t index, std::int32_t count, bool isView,
                                         const String& query) {
  TMySQLConnection& c = MyConnection();
  // All fields of the query must come from one original table; mixed tables or no table throw
  // SQueryMustContainOneTable.
  if (!query.empty()) {
    TMyDumpQuery q(c);
    q.Open(query, true);
    String table;
    for (std::size_t i = 0; i < q.FieldCount(); ++i) {
      const String t = c.DecodeSQL(q.Field(i).OrgTable);
      if (i > 0 && t != table) throw Exception(String(SQueryMustContainOneTable));
      table = t;
    }
    q.Close();
    if (table.empty()) throw Exception(String(SQueryMustContainOneTable));
    name = QuoteName(table);
    isView = IsView(name);
  }
  // A table of another database is named with its database.
  TSQLObjectInfo info;
  SQLInfo().SplitObjectName(name, info);
  String tableOnly;
  if (!info.Catalog.empty()) {
    const String database = SQLInfo().NormalizeName(info.Catalog, false, true);
    // For a database other than the current one, tableOnly holds the quoted bare name and name
    // becomes database.table.
    if (database != c.Database()) {
      tableOnly = SQLInfo().QuoteIdentifier(SQLInfo().NormalizeName(info.Name, false, true));
      name = SQLInfo().QuoteIdentifier(database) + u"." + tableOnly;
    }
  }
  // Structure is written for tables when FBackupTables is set and for views when FBackupViews is
  // set. Rows are written only for tables. Triggers are written for tables only, and never for a
  // query.
  if ((FBackupTables && !isView) || (FBackupViews && isView))
    BackupStructure(name, tableOnly, isView, index, count);
  if (FBackupData && !isView) BackupRows(name, query, index, count);
  if (FBackupTables && !isView && query.empty()) BackupTriggers(name);
}

void TCustomMyDumpProcessor::BackupStructure(const String& name, const String& tableOnly, bool isView,
                                             std::int32_t index, std::int32_t count) {
  TMySQLConnection& c = MyConnection();
  if (FOwner->Options().GenerateHeader()) AddComment(kTableHeader, name);
  if (FOwner->Options().AddDrop()) Add((isView ? u"DROP VIEW IF EXISTS " : u"DROP TABLE IF EXISTS ") + name + u";");
  TMyDumpQuery q(c);
  q.Open(u"SHOW CREATE TABLE " + name);
  std::string create;
  // A missing row leaves the statement empty, so an empty line is written.
  if (q.Next()) create = std::string(q.Value(1)) + ";";
  q.Close();
  // The first occurrence of the bare name in the server's CREATE text is replaced with the
  // database-qualified name.
  if (!tableOnly.empty()) {
    const std::string from = c.EncodeSQL(tableOnly);
    const std::size_t at = create.find(from);
    if (at != std::string::npos) create.replace(at, from.size(), c.EncodeSQL(name));
  }
  // The server's text as it is: its line breaks, also those inside a quoted
  // name or a literal, stay.
  AddAnsiLine(create);
  Add(String());
  DoBackupProgress(name, index, count, 0);
}

// Each trigger in a DELIMITER block, after the rows so that none fires
// while they are restored.
void TCustomMyDumpProcessor::BackupTriggers(const String& name) {
  TMySQLConnection& c = MyConnection();
  TSQLObjectInfo info;
  SQLInfo().SplitObjectName(name, info);
  const String table = SQLInfo().NormalizeName(info.Name, false, true);
  const String database = info.Catalog.empty() ? c.Database() : SQLInfo().NormalizeName(info.Catalog, false, true);
  auto literal = [&](const String& text) { return c.DecodeSQL(c.EscapeAndQuoteWideStr(text)); };
  std::vector<String> triggers;
  {
    TMyDumpQuery q(c);
    q.Open(Format(kTriggersOf, {literal(database), literal(table)}));
    while (q.Next()) triggers.push_back(q.Text(0));
  }
  // A table with no triggers gets no header and no blank line.
  if (triggers.empty()) return;
  if (FOwner->Options().GenerateHeader()) AddComment(kTriggerHeader, name);
  for (const String& trigger : triggers) {
    TMyDumpQuery q(c);
    // Column 2 of SHOW CREATE TRIGGER holds the statement that is written.
    q.Open(u"SHOW CREATE TRIGGER " + SQLInfo().QuoteIdentifier(database) + u"." + SQLInfo().QuoteIdentifier(trigger));
    if (!q.Next()) continue;
    Add(u"DELIMITER ;;");
    // On a line of its own: a body that ends in a "#" comment would
    // swallow it.
    AddAnsiLine(q.Value(2));
    Add(u";;");
    Add(u"DELIMITER ;");
  }
  Add(String());
}

std::string TCustomMyDumpProcessor::InsertHead(const String& name, const TMyDumpQuery& data, bool columnList) const {
  const TMySQLConnection& c = MyConnection();
  std::string head = kInsertHeads[FInsertType][FUseDelayedIns ? 1 : 0];
  head += c.EncodeSQL(name);
  // Without a column list the statement relies on the table's own column order.
  if (!columnList) return head + " VALUES";
  String columns;
  for (std::size_t i = 0; i < data.FieldCount(); ++i)
    columns += (i > 0 ? u", " : u"") + const_cast<TCustomMyDumpProcessor*>(this)->QuoteName(data.FieldName(i));
  return head + "(" + c.EncodeSQL(columns) + ") VALUES";
}

// " (" + values + ")": numbers as sent, dates quoted, text escaped with
// backslashes, binary values in hexadecimal unless the script keeps bytes.
void TCustomMyDumpProcessor::AppendRow(std::string& out, const TMyDumpQuery& data) const {
  const TMySQLConnection& c = MyConnection();
  // Binary values are written in hexadecimal unless the output is ANSI with FHexBlob off; BIT
  // values are always hexadecimal.
  const bool hexBinary = FHexBlob || FEncoding != enAnsi;
  out += " (";
  for (std::size_t i = 0; i < data.FieldCount(); ++i) {
    if (i > 0) out += ',';
    if (data.IsNull(i)) {
      out += "NULL";
      continue;
    }
    const std::string_view value = data.Value(i);
    const TMYSQL_FIELD& field = data.Field(i);
    switch (MyDumpValueKind(field)) {
      case dvNumber: out += value; break;
      case dvDate:
        out += '\'';
        out += value;
        out += '\'';
        break;
      case dvBinary:
        if (hexBinary || field.MyType == MYSQL_TYPE_BIT)
          TMySQLConnection::AppendHexLiteral(out, value);
        else
          c.AppendEscapedStr(out, value, true);
        break;
      case dvText: c.AppendEscapedStr(out, value, true); break;
    }
  }
  out += ')';
}

void TCustomMyDumpProcessor::BackupRows(const String& name, const String& query, std::int32_t index,
                                        std::int32_t count) {
  TMySQLConnection& c = MyConnection();
  const TDADumpOptions& options = FOwner->Options();
  if (options.GenerateHeader()) AddComment(kDataHeader, name);
  // TRUNCATE replaces DROP for data-only dumps, when AddDrop is set and structure is not being
  // written.
  const bool truncated = options.AddDrop() && !FBackupTables;
  if (truncated) Add(u"TRUNCATE TABLE " + name + u";");
  std::int64_t rows = 0;
  {
    TMyDumpQuery q(c);
    q.Open(u"SELECT COUNT(*) FROM " + name);
    // The count drives progress only. A query skips the early return even when the count is 0.
    if (q.Next()) rows = std::stoll(std::string(q.Value(0)));
  }
  DoBackupProgress(name, index, count, 0);
  if (rows == 0 && query.empty()) {
    if (truncated) Add(String());
    return;
  }
  // LOCK TABLES is left out with delayed inserts.
  const bool lock = FAddLock && !FUseDelayedIns;
  if (lock) Add(u"LOCK TABLES " + name + u" WRITE;");
  if (FDisableKeys) Add(u"/*!40000 ALTER TABLE " + name + u" DISABLE KEYS */;");
  TMyDumpQuery data(c);
  data.Open(query.empty() ? u"SELECT * FROM " + name : query);
  // Column lists are written for a query or when CompleteInsert is set.
  const std::string head = InsertHead(name, data, !query.empty() || options.CompleteInsert());
  std::string line;
  line.reserve(kScratchSize);
  std::int64_t recNo = 0, running = 0;
  bool startStatement = true;
  bool more = data.Next();
  while (more) {
    ++recNo;
    // Percentage uses integer division and is capped at 100: with 400 rows, record 3 gives 0 and
    // record 4 gives 1. A count of 0 gives 100.
    DoBackupProgress(name, index, count, std::int32_t(rows > 0 ? std::min<std::int64_t>(recNo * 100 / rows, 100) : 100));
    line.clear();
    if (FUseExtSyntax) {
      if (startStatement) {
        if (FCommitBatchSize > 0) Add(u"BEGIN;");
        AddAnsiLine(head);
        // running counts the bytes of the statement so far, plus 2 per line break.
        running = std::int64_t(head.size()) + 2;
        startStatement = false;
      }
      AppendRow(line, data);
      more = data.Next();
      running += std::int64_t(line.size()) + 2;
      // The statement ends at the last row or once running passes kMaxExtInsertLength minus twice
      // this row's length. This leaves room for one more row of about the same size.
      startStatement = !more || running > kMaxExtInsertLength - 2 * std::int64_t(line.size());
      line += startStatement ? ';' : ',';
      AddAnsiLine(line);
      // With extended syntax, each statement gets its own BEGIN and COMMIT whenever
      // FCommitBatchSize is positive.
      if (startStatement && FCommitBatchSize > 0) Add(u"COMMIT;");
    } else {
      // With a batch size of 3, BEGIN comes before records 1, 4, 7 and so on. COMMIT follows
      // record 3, 6 and so on, and also the last record.
      if (BatchStartsAt(recNo, FCommitBatchSize)) Add(u"BEGIN;");
      line = head;
      AppendRow(line, data);
      line += ';';
      AddAnsiLine(line);
      more = data.Next();
      if (FCommitBatchSize > 0 && (!more || BatchStartsAt(recNo + 1, FCommitBatchSize))) Add(u"COMMIT;");
    }
  }
  data.Close();
  if (FDisableKeys) Add(u"/*!40000 ALTER TABLE " + name + u" ENABLE KEYS */;");
  if (lock) Add(u"UNLOCK TABLES;");
  Add(String());
}

}  // namespace vl
