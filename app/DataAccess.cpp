// Connection, queries, snapshots and data sources of the data-set layer.
#include "app/DataAccess.h"

#include <sqlite3.h>

#include <bit>
#include <cassert>

#include "app/SearchFold.h"
#include "app/SqlOrderBy.h"

namespace vl {
namespace {

// Looked up with SameText against each parsed key by FilePath, so the first pair whose key
// compares equal this way names the file.
constexpr char16_t kDataSourceKey[] = u"Data Source";
constexpr char16_t kNoDataSource[] = u"The connection string names no Data Source.";
constexpr char16_t kNoConnection[] = u"Missing Connection or ConnectionString.";
constexpr char16_t kParamNotFound[] = u"Parameter '%s' not found.";
constexpr char16_t kFieldNotFound[] = u"Field '%s' not found.";
// Passes the engine's message through unchanged as the only argument.
constexpr char16_t kSqlError[] = u"%s";
constexpr char16_t kNoSuchTable[] = u"The database '%s' has no table '%s'.";
// Used by Prepare instead of kNoSuchTable when the reader reported damage while loading, which may
// explain why the table is absent.
constexpr char16_t kNoSuchTableDamaged[] = u"The database '%s' has no table '%s'; it is damaged: %s";
// How the engine names a table the SQL refers to but the database lacks.
constexpr std::string_view kEngineNoSuchTable = "no such table: ";

// Reads the connection's latest error text, so callers raise it right after the failing call,
// before another engine call can replace the message.
[[noreturn]] void RaiseSql(sqlite3* db) { throw EDatabaseError(kSqlError, {sqlite3_errmsg(db)}); }

}  // namespace

// Walks the text part by part: an unquoted value runs to the next ";", while a quoted one ends at
// its matching quote and the scan resumes after the next ";" past it. Example: "Data Source =
// 'C:\a;b.mdb' ; Mode=x" gives ("Data Source", "C:\a;b.mdb") and ("Mode", "x"), the ";" inside the
// quotes staying a letter.
std::vector<std::pair<String, String>> ParseConnectionString(StringView text) {
  std::vector<std::pair<String, String>> pairs;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t eq = text.find(u'=', i);
    const std::size_t semi = text.find(u';', i);
    // A part with no "=" before its ";" is skipped; when no ";" follows either, the rest of the
    // text is dropped.
    if (eq == StringView::npos || (semi != StringView::npos && semi < eq)) {
      if (semi == StringView::npos) break;
      i = semi + 1;  // a part without "=" carries nothing
      continue;
    }
    String key = Trim(text.substr(i, eq - i));
    std::size_t v = eq + 1;
    while (v < text.size() && text[v] == u' ') ++v;
    String value;
    // Only a value may be quoted, so an apostrophe inside a key is a letter.
    if (v < text.size() && (text[v] == u'"' || text[v] == u'\'')) {
      // The first quote of the same kind closes the value, with no doubled-quote escape; an
      // unclosed quote takes the value to the end of the text.
      const std::size_t close = text.find(text[v], v + 1);
      const std::size_t end = close == StringView::npos ? text.size() : close;
      value = String(text.substr(v + 1, end - v - 1));
      // Anything between the closing quote and the next ";" is dropped.
      const std::size_t next = text.find(u';', end);
      i = next == StringView::npos ? text.size() : next + 1;
    } else {
      const std::size_t end = text.find(u';', v);
      value = Trim(text.substr(v, (end == StringView::npos ? text.size() : end) - v));
      i = end == StringView::npos ? text.size() : end + 1;
    }
    // Duplicate keys are all kept in order; FilePath uses the first "Data Source".
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

TSqlConnection::~TSqlConnection() { Close(); }

std::string TSqlConnection::FilePath() const {
  for (const auto& [key, value] : ParseConnectionString(ConnectionString))
    if (SameText(key, kDataSourceKey)) return MapDrivePath(value);
  throw EDatabaseError(String(kNoDataSource));
}

// Builds a fresh in-memory database and copies the file into it, so statements run against that
// copy, not the file; opening an open connection does nothing.
void TSqlConnection::Open() {
  if (Connected()) return;
  // The path is resolved first, so a missing Data Source raises before any engine handle exists.
  const std::string path = FilePath();
  sqlite3* db = nullptr;
  // One connection serves one thread, so it takes no lock of its own: the
  // engine would otherwise lock around every value it hands over.
  constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX;
  // Nor does the program read the engine's memory statistics, which lock on
  // every allocation; this only takes effect before the engine's first use.
  static const bool memstatusOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  // The static runs the configuration once per process; the cast only marks the kept result as
  // used.
  static_cast<void>(memstatusOff);
  // The engine may hand back a handle even when opening fails, hence the close before raising.
  if (sqlite3_open_v2(":memory:", &db, kOpenFlags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw EDatabaseError(String(u"Cannot start the database engine."));
  }
  // Any failure while registering or loading closes the half-built database, so FDb stays null and
  // the connection stays closed.
  try {
    RegisterFoldedLike(db);
    // Kept for Prepare, which adds it to a missing-table message.
    FReaderWarning = LoadDatabaseFile(path, db);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  // Set only after everything succeeded, which keeps FDb != nullptr exactly while connected.
  FDb = db;
}

void TSqlConnection::Close() {
  if (FDb == nullptr) return;
  // A query keeps its prepared FStmt across a close; Prepare replaces it once its handle no longer
  // matches Handle().
  sqlite3_close_v2(FDb);  // statements still prepared keep it alive until finalised
  FDb = nullptr;
  // The cached column names and the warning belong to the loaded file, so they go with it.
  FColumns.clear();
  FReaderWarning.clear();
}

const std::vector<std::string>& TSqlConnection::ColumnsOf(const std::string& table) {
  assert(Connected());
  auto [it, added] = FColumns.try_emplace(table);
  if (!added) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(FDb, "select name from pragma_table_info(?)", -1, &stmt, nullptr) != SQLITE_OK) RaiseSql(FDb);
  // SQLITE_TRANSIENT makes the engine copy the name.
  sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(stmt) == SQLITE_ROW)
    it->second.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  return it->second;
}

TRudQuery::TRudQuery(QObject* parent) : QObject(parent) {}

// Finalising a null statement does nothing, so a query that was never prepared is destroyed
// without a special case.
TRudQuery::~TRudQuery() { sqlite3_finalize(FStmt); }

// New text closes the query and drops the old statement, so the next Open prepares the new text.
void TRudQuery::SetSQL(std::vector<String> lines) {
  Close();
  FSql = std::move(lines);
  sqlite3_finalize(FStmt);
  FStmt = nullptr;
}

String TRudQuery::SQLText() const {
  String text;
  // Each line, the last included, ends in CR LF, which the SQL treats as whitespace.
  for (const auto& line : FSql) text += line + u"\r\n";
  return text;
}

// Reuses the statement while it belongs to the connection's current handle; after the connection
// was closed and reopened the SQL is resolved and prepared again.
void TRudQuery::Prepare() {
  if (FStmt != nullptr && sqlite3_db_handle(FStmt) == Connection->Handle()) return;
  sqlite3_finalize(FStmt);
  FStmt = nullptr;
  auto columnsOf = [this](const std::string& table) { return Connection->ColumnsOf(table); };
  // The SQL is passed as UTF-8 through ResolveOrderByNames, which may look up table columns
  // through the connection's cache, before the engine sees it.
  const std::string sql = ResolveOrderByNames(StringToUtf8(SQLText()), columnsOf);
  if (sqlite3_prepare_v2(Connection->Handle(), sql.c_str(), static_cast<int>(sql.size()), &FStmt, nullptr) != SQLITE_OK) {
    // A database without the program's tables is the wrong file: say which.
    const std::string_view message = sqlite3_errmsg(Connection->Handle());
    if (message.starts_with(kEngineNoSuchTable)) {
      // Example: the message "no such table: T" gives the table name "T".
      const std::string_view table = message.substr(kEngineNoSuchTable.size());
      if (Connection->ReaderWarning().empty()) throw EDatabaseError(kNoSuchTable, {Connection->FilePath(), table});
      throw EDatabaseError(kNoSuchTableDamaged, {Connection->FilePath(), table, Connection->ReaderWarning()});
    }
    // Any other prepare error raises with the engine's own text.
    RaiseSql(Connection->Handle());
  }
}

// Reset and clear first, since a reused statement may still hold its last step and old values.
// Each parameter in the SQL must have an entry in Parameters, else ParamByName raises and Open
// fails.
void TRudQuery::BindParameters() {
  sqlite3_reset(FStmt);
  sqlite3_clear_bindings(FStmt);
  const int count = sqlite3_bind_parameter_count(FStmt);
  for (int i = 1; i <= count; ++i) {
    const char* raw = sqlite3_bind_parameter_name(FStmt, i);
    // The name's first character (the ":" prefix) is dropped; an unnamed "?" looks up an empty
    // name.
    const String name = Utf8ToString(raw == nullptr ? "" : raw + 1);  // after ":"
    const Variant& v = ParamByName(name).Value;
    // Empty and Null bind NULL, Boolean goes through AsInt64 like the integers, and every other
    // type binds as its text form.
    switch (v.Type()) {
      case VarType::vtEmpty:
      case VarType::vtNull: sqlite3_bind_null(FStmt, i); break;
      case VarType::vtBoolean:
      case VarType::vtInteger:
      case VarType::vtInt64: sqlite3_bind_int64(FStmt, i, v.AsInt64()); break;
      case VarType::vtDouble: sqlite3_bind_double(FStmt, i, v.AsDouble()); break;
      default: {
        const std::string text = StringToUtf8(v.AsString());
        // SQLITE_TRANSIENT makes the engine copy, needed because `text` dies at the end of this
        // block.
        sqlite3_bind_text(FStmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
    }
  }
}

// Copies every row into one flat snapshot: FCells holds FColumns cells per row in row order, and
// text bytes go to FTextArena, each cell keeping an offset and length. Example: 2 rows of 3
// columns give 6 cells.
void TRudQuery::ReadRows() {
  FColumns = sqlite3_column_count(FStmt);
  FCells.clear();
  FTextArena.clear();
  FRows = 0;
  int rc;
  while ((rc = sqlite3_step(FStmt)) == SQLITE_ROW) {
    for (int c = 0; c < FColumns; ++c) {
      // Read through the column's value: the connection is used by one
      // thread and opened without a mutex, and the sqlite3_column_*
      // wrappers' locking and error checks cost as much as the copying.
      sqlite3_value* value = sqlite3_column_value(FStmt, c);
      TCell cell;
      switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
          cell.Kind = TCell::ckInteger;
          cell.Data = sqlite3_value_int64(value);
          break;
        case SQLITE_FLOAT:
          cell.Kind = TCell::ckReal;
          // The double's bits share the 64-bit slot; Value and Text bit_cast them back unchanged.
          cell.Data = std::bit_cast<std::int64_t>(sqlite3_value_double(value));
          break;
        case SQLITE_NULL: break;
        // Text and blob values both land here and are stored as text cells.
        default: {
          // The bytes as they are (UTF-8, the connection's encoding): unlike
          // sqlite3_value_text, no copy to add a terminator.
          const auto* text = static_cast<const char*>(sqlite3_value_blob(value));
          const int bytes = sqlite3_value_bytes(value);
          cell.Kind = TCell::ckText;
          // An offset rather than a pointer, because the arena may reallocate as it grows.
          // Example: with 10 bytes already stored, a 4-byte text gets Data 10 and Length 4.
          cell.Data = static_cast<std::int64_t>(FTextArena.size());
          cell.Length = static_cast<std::uint32_t>(bytes);
          if (bytes > 0) FTextArena.append(text, static_cast<std::size_t>(bytes));
        }
      }
      FCells.push_back(cell);
    }
    ++FRows;
  }
  if (rc != SQLITE_DONE) {
    // Reset before raising so the next Open can step the statement again; Open's handler clears
    // the rows read so far.
    sqlite3_reset(FStmt);
    RaiseSql(Connection->Handle());
  }
  sqlite3_reset(FStmt);
}

// Without FieldDefs each result column becomes a field under its own name. With them, each
// declared name takes the first column matching it by AnsiSameText, in declaration order. Example:
// columns (id, text) and defs (Text) give one field "Text" on column 1; id stays in the cells but
// is unreachable.
void TRudQuery::MapFields() {
  std::vector<String> columns;
  // The names are read from the reset statement, which stays prepared after ReadRows.
  for (int c = 0; c < FColumns; ++c) columns.push_back(Utf8ToString(sqlite3_column_name(FStmt, c)));
  FFieldNames.clear();
  FFieldColumns.clear();
  if (FieldDefs.empty()) {
    FFieldNames = columns;
    for (int c = 0; c < FColumns; ++c) FFieldColumns.push_back(c);
    return;
  }
  for (const auto& def : FieldDefs) {
    int found = -1;
    for (int c = 0; c < FColumns && found < 0; ++c)
      if (AnsiSameText(columns[static_cast<std::size_t>(c)], def.Name)) found = c;
    if (found < 0) throw EDatabaseError(kFieldNotFound, {def.Name});
    FFieldNames.push_back(def.Name);
    FFieldColumns.push_back(found);
  }
}

// The order is required: Prepare needs the open connection, binding needs the statement, reading
// needs the bindings, and MapFields needs FColumns from ReadRows.
void TRudQuery::Open() {
  if (FActive) return;
  if (Connection == nullptr || Connection->ConnectionString.empty()) throw EDatabaseError(String(kNoConnection));
  Connection->Open();
  try {
    Prepare();
    BindParameters();
    ReadRows();
    MapFields();
  } catch (...) {
    FCells.clear();
    FTextArena.clear();
    FRows = 0;
    FFieldNames.clear();
    FFieldColumns.clear();
    throw;
  }
  FActive = true;
  // The first row becomes current, or -1 for an empty result.
  FRecNo = FRows > 0 ? 0 : -1;
  // Emitted after FActive and FRecNo are set, so listeners see a consistent query.
  emit DataChanged();
}

void TRudQuery::Close() {
  if (!FActive) return;
  // Field names and their mapping stay until the next Open rebuilds them.
  FActive = false;
  FCells.clear();
  FTextArena.clear();
  FRows = 0;
  FRecNo = -1;
  emit DataChanged();
}

TParam& TRudQuery::ParamByName(StringView name) {
  for (auto& p : Parameters)
    if (AnsiSameText(p.Name, name)) return p;
  throw EDatabaseError(kParamNotFound, {name});
}

int TRudQuery::FindField(StringView name) const {
  for (std::size_t i = 0; i < FFieldNames.size(); ++i)
    if (AnsiSameText(FFieldNames[i], name)) return static_cast<int>(i);
  return -1;
}

TFieldType TRudQuery::FieldType(int field) const {
  // Field i is FieldDefs[i] because MapFields builds the fields in declaration order.
  if (FieldDefs.empty() || field < 0 || field >= static_cast<int>(FieldDefs.size())) return TFieldType::ftUnknown;
  return FieldDefs[static_cast<std::size_t>(field)].DataType;
}

int TRudQuery::FieldIndex(StringView name) const {
  const int i = FindField(name);
  if (i < 0) throw EDatabaseError(kFieldNotFound, {name});
  return i;
}

void TRudQuery::SetRecNo(int row) {
  if (FRows == 0) return;
  // Out-of-range rows clamp: with 5 rows, 9 becomes 4 and -3 becomes 0. RecordChanged fires only
  // on an actual move.
  row = std::clamp(row, 0, FRows - 1);
  if (row == FRecNo) return;
  FRecNo = row;
  emit RecordChanged();
}

bool TRudQuery::Next() {
  // At the last row or without rows (-1) nothing moves and nothing is emitted.
  if (FRecNo < 0 || FRecNo + 1 >= FRows) return false;
  SetRecNo(FRecNo + 1);
  return true;
}

bool TRudQuery::Prior() {
  if (FRecNo <= 0) return false;
  SetRecNo(FRecNo - 1);
  return true;
}

const TRudQuery::TCell& TRudQuery::Cell(int row, int field) const {
  assert(row >= 0 && row < FRows && field >= 0 && field < FieldCount());
  // Example: with FColumns 3 and the field on column 2, row 1 is cell 1 * 3 + 2 = 5.
  return FCells[static_cast<std::size_t>(row) * static_cast<std::size_t>(FColumns) +
                static_cast<std::size_t>(FFieldColumns[static_cast<std::size_t>(field)])];
}

Variant TRudQuery::Value(int row, int field) const {
  const TCell& cell = Cell(row, field);
  switch (cell.Kind) {
    case TCell::ckInteger: return Variant(cell.Data);
    case TCell::ckReal: return Variant(std::bit_cast<double>(cell.Data));
    case TCell::ckText:
      return Variant(Utf8ToString(std::string_view(FTextArena).substr(static_cast<std::size_t>(cell.Data), cell.Length)));
    case TCell::ckNull: break;
  }
  return Variant::Null();
}

QString TRudQuery::Text(int row, int field) const {
  const TCell& cell = Cell(row, field);
  switch (cell.Kind) {
    case TCell::ckInteger: return QString::number(cell.Data);
    // QString::number's default format for a double keeps 6 significant digits, so 1234567.0 shows
    // as 1.23457e+06.
    case TCell::ckReal: return QString::number(std::bit_cast<double>(cell.Data));
    case TCell::ckText:
      return QString::fromUtf8(FTextArena.data() + cell.Data, static_cast<qsizetype>(cell.Length));
    case TCell::ckNull: break;
  }
  return QString();
}

Variant TRudQuery::FieldValue(StringView name) const {
  const int field = FieldIndex(name);
  // The name is checked first, so an unknown field raises even when there is no current row.
  return FRecNo < 0 ? Variant::Null() : Value(FRecNo, field);
}

TDataSource::TDataSource(TRudQuery* dataSet, QObject* parent) : QObject(parent), FDataSet(dataSet) {
  assert(dataSet != nullptr);
  // Linked at construction, so controls follow the query from the start.
  Link();
}

void TDataSource::SetDataSet(TRudQuery* dataSet) {
  assert(dataSet != nullptr);
  // Relinking the same query does nothing; otherwise the old links are cut first, so the source
  // never relays two queries, and DataChanged makes the controls reload.
  if (dataSet == FDataSet) return;
  disconnect(FData);
  disconnect(FRecord);
  FDataSet = dataSet;
  Link();
  emit DataChanged();
}

void TDataSource::Link() {
  // Signal-to-signal links relay the query's signals; the handles are kept so SetDataSet can cut
  // them.
  FData = connect(FDataSet, &TRudQuery::DataChanged, this, &TDataSource::DataChanged);
  FRecord = connect(FDataSet, &TRudQuery::RecordChanged, this, &TDataSource::RecordChanged);
}

}  // namespace vl
