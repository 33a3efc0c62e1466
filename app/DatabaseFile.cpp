// Locating, recognising and loading the Bible database file.
#include "app/DatabaseFile.h"

#include "app/MemTable.h"

#include <glib.h>
// mdbtools.h needs glib's declarations first.
#include <mdbtools.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace vl {
namespace {

constexpr char16_t kFileNotFound[] = u"Could not find file '%s'.";
constexpr char16_t kCannotRead[] = u"Cannot read file '%s': %s.";
constexpr char16_t kUnrecognisedFormat[] = u"Unrecognized database format '%s'.";
constexpr char16_t kDamaged[] = u"The database '%s' is damaged: table '%s' gave %d of its %d rows.";
constexpr char16_t kEngineError[] = u"Database engine error reading '%s': %s";

constexpr std::string_view kJetSignature = "Standard Jet DB";
constexpr std::string_view kAceSignature = "Standard ACE DB";
constexpr std::string_view kSqliteSignature{"SQLite format 3\0", 16};
constexpr std::size_t kHeaderSize = 20;
// Memo values longer than this are cut by the Jet reader.
constexpr std::size_t kJetBindSize = 1 << 20;
// Index kinds in a Jet table definition; a foreign-key reference is no index.
constexpr unsigned char kJetPrimaryKey = 1;
constexpr unsigned char kJetForeignKey = 2;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string Quoted(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

[[noreturn]] void RaiseEngine(const std::string& path, sqlite3* db) {
  throw EDatabaseError(kEngineError, {path, sqlite3_errmsg(db)});
}

void Exec(sqlite3* db, const std::string& path, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) RaiseEngine(path, db);
}

const char* AffinityOf(int jetType) {
  switch (jetType) {
    case MDB_BOOL: case MDB_BYTE: case MDB_INT: case MDB_LONGINT: return "INTEGER";
    case MDB_MONEY: case MDB_FLOAT: case MDB_DOUBLE: case MDB_NUMERIC: return "REAL";
    case MDB_BINARY: case MDB_OLE: case MDB_COMPLEX: return "BLOB";
    default: return "TEXT";
  }
}

struct TMdbCloser {
  void operator()(MdbHandle* h) const { mdb_close(h); }
};
struct TTableFreer {
  void operator()(MdbTableDef* t) const { mdb_free_tabledef(t); }
};
struct TStmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// Reads one Jet table row by row, each value as the reader's text (nullptr
// for none), and returns the number of rows read.
template <typename TRowSink>
unsigned ReadJetRows(MdbTableDef* table, TRowSink&& sink) {
  const unsigned ncols = table->num_cols;
  std::vector<std::vector<char>> buffers(ncols, std::vector<char>(kJetBindSize));
  std::vector<int> lengths(ncols);
  for (unsigned c = 0; c < ncols; ++c) mdb_bind_column(table, static_cast<int>(c + 1), buffers[c].data(), &lengths[c]);
  std::vector<const char*> values(ncols);
  unsigned fetched = 0;
  while (mdb_fetch_row(table)) {
    ++fetched;
    // The reader gives no value as an empty text: kept as NULL.
    for (unsigned c = 0; c < ncols; ++c) values[c] = lengths[c] > 0 ? buffers[c].data() : nullptr;
    sink(values, lengths);
  }
  return fetched;
}

MdbColumn* ColumnOf(MdbTableDef* table, unsigned c) {
  return static_cast<MdbColumn*>(g_ptr_array_index(table->columns, c));
}

// A table with memo columns is kept as an in-memory search table, so that
// LIKE over its long texts runs on their pre-folded form.
bool HasMemo(MdbTableDef* table) {
  for (unsigned c = 0; c < table->num_cols; ++c)
    if (ColumnOf(table, c)->col_type == MDB_MEMO) return true;
  return false;
}

TMemTable::TAffinity MemAffinity(int jetType) {
  const std::string_view a = AffinityOf(jetType);
  if (a == "INTEGER") return TMemTable::TAffinity::taInteger;
  if (a == "REAL") return TMemTable::TAffinity::taReal;
  if (a == "BLOB") return TMemTable::TAffinity::taBlob;
  return TMemTable::TAffinity::taText;
}

void CheckComplete(MdbTableDef* table, unsigned fetched, const std::string& path) {
  // The reader stops quietly at a page it cannot read; the row count the
  // table definition records tells a complete table from a cut one.
  if (fetched != table->num_rows) throw EDatabaseError(kDamaged, {path, table->name, fetched, table->num_rows});
}

void CopyJetTableToMemory(MdbTableDef* table, sqlite3* db, const std::string& path) {
  std::vector<TMemTable::TColumn> columns;
  for (unsigned c = 0; c < table->num_cols; ++c)
    columns.push_back({ColumnOf(table, c)->name, MemAffinity(ColumnOf(table, c)->col_type)});
  auto mem = std::make_unique<TMemTable>(table->name, std::move(columns));
  const unsigned fetched = ReadJetRows(table, [&](const std::vector<const char*>& values, const std::vector<int>& lengths) {
    mem->AddRow(values, lengths);
  });
  CheckComplete(table, fetched, path);
  mem->Seal();
  if (!CreateMemTable(db, std::move(mem))) RaiseEngine(path, db);
}

// Copies one Jet table into an engine table: its rows in file order and its indexes.
void CopyJetTableToEngine(MdbTableDef* table, sqlite3* db, const std::string& path) {
  const std::string name = table->name;
  const unsigned ncols = table->num_cols;
  std::string create = "create table " + Quoted(name) + " (";
  std::string insert = "insert into " + Quoted(name) + " values (";
  // A primary key on one integer column becomes the engine's row key, so a
  // look-up by it is one search instead of an index search and a row search.
  const MdbIndex* rowKey = nullptr;
  for (unsigned i = 0; table->indices && i < table->indices->len && rowKey == nullptr; ++i) {
    auto* idx = static_cast<MdbIndex*>(g_ptr_array_index(table->indices, i));
    const int colNum = idx->key_col_num[0] - 1;
    if (idx->index_type == kJetPrimaryKey && idx->num_keys == 1 && colNum >= 0 && static_cast<unsigned>(colNum) < ncols &&
        std::strcmp(AffinityOf(ColumnOf(table, static_cast<unsigned>(colNum))->col_type), "INTEGER") == 0)
      rowKey = idx;
  }
  std::vector<bool> binary(ncols);
  for (unsigned c = 0; c < ncols; ++c) {
    MdbColumn* col = ColumnOf(table, c);
    binary[c] = std::strcmp(AffinityOf(col->col_type), "BLOB") == 0;
    const bool isRowKey = rowKey != nullptr && static_cast<unsigned>(rowKey->key_col_num[0] - 1) == c;
    create += (c ? ", " : "") + Quoted(col->name) + " " + (isRowKey ? "INTEGER PRIMARY KEY" : AffinityOf(col->col_type));
    insert += c ? ", ?" : "?";
  }
  Exec(db, path, create + ")");

  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &raw, nullptr) != SQLITE_OK) RaiseEngine(path, db);
  std::unique_ptr<sqlite3_stmt, TStmtFinalizer> stmt(raw);
  const unsigned fetched = ReadJetRows(table, [&](const std::vector<const char*>& values, const std::vector<int>& lengths) {
    for (unsigned c = 0; c < ncols; ++c) {
      if (binary[c] || values[c] == nullptr)
        sqlite3_bind_null(stmt.get(), static_cast<int>(c + 1));
      else
        sqlite3_bind_text(stmt.get(), static_cast<int>(c + 1), values[c], lengths[c], SQLITE_STATIC);
    }
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) RaiseEngine(path, db);
    sqlite3_reset(stmt.get());
  });
  CheckComplete(table, fetched, path);

  for (unsigned i = 0; table->indices && i < table->indices->len; ++i) {
    auto* idx = static_cast<MdbIndex*>(g_ptr_array_index(table->indices, i));
    if (idx == rowKey || idx->index_type == kJetForeignKey || idx->num_keys == 0) continue;
    std::string cols;
    for (unsigned k = 0; k < idx->num_keys && k < MDB_MAX_IDX_COLS; ++k) {
      const int colNum = idx->key_col_num[k] - 1;
      if (colNum < 0 || static_cast<unsigned>(colNum) >= ncols) continue;
      cols += (cols.empty() ? "" : ", ") + Quoted(ColumnOf(table, static_cast<unsigned>(colNum))->name);
    }
    if (cols.empty()) continue;
    Exec(db, path, "create index " + Quoted(name + "_" + idx->name) + " on " + Quoted(name) + " (" + cols + ")");
  }
}

void CopyJetTable(MdbCatalogEntry* entry, sqlite3* db, const std::string& path) {
  std::unique_ptr<MdbTableDef, TTableFreer> table(mdb_read_table(entry));
  if (!table) throw EDatabaseError(kUnrecognisedFormat, {path});
  mdb_read_columns(table.get());
  mdb_read_indices(table.get());
  mdb_rewind_table(table.get());
  if (HasMemo(table.get()))
    CopyJetTableToMemory(table.get(), db, path);
  else
    CopyJetTableToEngine(table.get(), db, path);
}

void LoadJet(const std::string& path, sqlite3* db) {
  std::unique_ptr<MdbHandle, TMdbCloser> mdb(mdb_open(path.c_str(), MDB_NOFLAGS));
  if (!mdb) throw EDatabaseError(kUnrecognisedFormat, {path});
  mdb_set_bind_size(mdb.get(), kJetBindSize);
  GPtrArray* catalog = mdb_read_catalog(mdb.get(), MDB_TABLE);
  if (catalog == nullptr) throw EDatabaseError(kUnrecognisedFormat, {path});
  Exec(db, path, "begin");
  for (unsigned i = 0; i < catalog->len; ++i) {
    auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
    if (mdb_is_user_table(entry)) CopyJetTable(entry, db, path);
  }
  Exec(db, path, "commit");
}

void LoadSqlite(const std::string& path, sqlite3* db) {
  sqlite3* file = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &file, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(file, sqlite3_close);
  if (rc != SQLITE_OK) RaiseEngine(path, file);
  sqlite3_backup* backup = sqlite3_backup_init(db, "main", file, "main");
  if (backup == nullptr) RaiseEngine(path, db);
  const int step = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) RaiseEngine(path, file);
  // A damaged file may copy without complaint; reading the schema checks it.
  Exec(db, path, "select count(*) from sqlite_master");
}

}  // namespace

std::string DriveRoot() {
  if (auto root = Env("VERSALUME_ROOT"); !root.empty()) return root;
  if (auto xdg = Env("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  return Env("HOME") + "/.local/share";
}

std::string MapDrivePath(StringView windowsPath) {
  std::string path = StringToUtf8(windowsPath);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
    path = DriveRoot() + path.substr(2);
  return path;
}

TDbFormat DetectDbFormat(std::string_view header) {
  if (header.size() < kHeaderSize) return TDbFormat::dfUnknown;
  if (header.substr(0, kSqliteSignature.size()) == kSqliteSignature) return TDbFormat::dfSqlite;
  const auto jet = header.substr(4, kJetSignature.size());
  if (jet == kJetSignature || jet == kAceSignature) return TDbFormat::dfJet;
  return TDbFormat::dfUnknown;
}

void LoadDatabaseFile(const std::string& path, sqlite3* db) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) throw EDatabaseError(kFileNotFound, {path});
    throw EDatabaseError(kCannotRead, {path, std::strerror(err)});
  }
  std::string header(kHeaderSize, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  header.resize(static_cast<std::size_t>(in.gcount()));
  switch (DetectDbFormat(header)) {
    case TDbFormat::dfJet: LoadJet(path, db); break;
    case TDbFormat::dfSqlite: LoadSqlite(path, db); break;
    case TDbFormat::dfUnknown: throw EDatabaseError(kUnrecognisedFormat, {path});
  }
}

}  // namespace vl
