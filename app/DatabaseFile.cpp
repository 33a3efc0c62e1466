// Locating, recognising and loading the Bible database file.
#include "app/DatabaseFile.h"

#include "app/JetReader.h"
#include "app/MemTable.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vl {
namespace {

constexpr char16_t kFileNotFound[] = u"Could not find file '%s'.";
constexpr char16_t kCannotRead[] = u"Cannot read file '%s': %s.";
constexpr char16_t kUnrecognisedFormat[] = u"Unrecognized database format '%s'.";
constexpr char16_t kDirectory[] = u"'%s' is a directory, not a database file.";
constexpr char16_t kNotRegular[] = u"'%s' is not a regular file, so it cannot be a database file.";
constexpr char16_t kEngineError[] = u"Database engine error reading '%s': %s";

// Jet and ACE files are recognised at offset 4, the engine's own files at offset 0 by 16 bytes
// that include a zero byte.
constexpr std::string_view kJetSignature = "Standard Jet DB";
constexpr std::string_view kAceSignature = "Standard ACE DB";
constexpr std::string_view kSqliteSignature{"SQLite format 3\0", 16};
// Enough for both checks: 4 + 15 bytes for the Jet text is 19, the engine's signature 16.
constexpr std::size_t kHeaderSize = 20;

// An unset variable gives "", the same as an empty one.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Wraps a name as an SQL identifier, doubling each double quote inside it: a"b becomes "a""b", so
// names from the file cannot break the generated statements.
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

// Every affinity other than integer, real and blob becomes TEXT.
const char* TypeName(TJetAffinity a) {
  switch (a) {
    case TJetAffinity::jaInteger: return "INTEGER";
    case TJetAffinity::jaReal: return "REAL";
    case TJetAffinity::jaBlob: return "BLOB";
    case TJetAffinity::jaText: break;
  }
  return "TEXT";
}

TMemTable::TAffinity MemAffinity(TJetAffinity a) {
  switch (a) {
    case TJetAffinity::jaInteger: return TMemTable::TAffinity::taInteger;
    case TJetAffinity::jaReal: return TMemTable::TAffinity::taReal;
    case TJetAffinity::jaBlob: return TMemTable::TAffinity::taBlob;
    case TJetAffinity::jaText: break;
  }
  return TMemTable::TAffinity::taText;
}

// Lets unique_ptr finalise the insert statement on every exit, including when a row raises.
struct TStmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// A table with memo columns is kept as an in-memory search table, so that
// LIKE over its long texts runs on their pre-folded form.
bool HasMemo(const TJetTableHead& head) {
  for (const auto& c : head.Columns)
    if (c.Memo) return true;
  return false;
}

// Builds the engine's tables from the tables the Jet reader hands over.
// Invariant: FMem is set exactly while a memo table is being filled, FInsert
// exactly while a plain one is.
class TEngineTableSink final : public TJetTableSink {
 public:
  TEngineTableSink(sqlite3* db, const std::string& path) : FDb(db), FPath(path) {}

  // A memo table collects its rows in a TMemTable until EndTable; any other becomes an engine
  // table with a prepared insert. The assert requires EndTable to have closed the previous table.
  void BeginTable(const TJetTableHead& head) override {
    assert(!FMem && !FInsert);
    FHead = head;
    if (HasMemo(head)) {
      std::vector<TMemTable::TColumn> columns;
      for (const auto& c : head.Columns) columns.push_back({c.Name, MemAffinity(c.Affinity)});
      FMem = std::make_unique<TMemTable>(head.Name, std::move(columns));
    } else {
      CreateTable();
    }
  }

  // The insert binds with SQLITE_STATIC, so the engine reads the reader's buffers without copying;
  // the step runs before returning, while they are still valid. Blob columns and null values are
  // stored as NULL.
  void AddRow(const std::vector<const char*>& values, const std::vector<int>& lengths) override {
    if (FMem) {
      FMem->AddRow(values, lengths);
      return;
    }
    assert(FInsert);
    for (std::size_t c = 0; c < values.size(); ++c) {
      const int param = static_cast<int>(c + 1);
      if (FHead.Columns[c].Affinity == TJetAffinity::jaBlob || values[c] == nullptr)
        sqlite3_bind_null(FInsert.get(), param);
      else
        sqlite3_bind_text(FInsert.get(), param, values[c], lengths[c], SQLITE_STATIC);
    }
    if (sqlite3_step(FInsert.get()) != SQLITE_DONE) RaiseEngine(FPath, FDb);
    // Reset readies the insert for the next row, whose bindings replace these.
    sqlite3_reset(FInsert.get());
  }

  // A memo table is sealed and handed to the engine through CreateMemTable. A plain table drops
  // its insert, then gets its indexes once the rows are in.
  void EndTable() override {
    if (FMem) {
      FMem->Seal();
      if (!CreateMemTable(FDb, std::move(FMem))) RaiseEngine(FPath, FDb);
      FMem.reset();
      return;
    }
    FInsert.reset();
    for (const auto& idx : FHead.Indexes) {
      std::string cols;
      for (int c : idx.Columns) cols += (cols.empty() ? "" : ", ") + Quoted(FHead.Columns[static_cast<std::size_t>(c)].Name);
      Exec(FDb, FPath, "create index " + Quoted(FHead.Name + "_" + idx.Name) + " on " + Quoted(FHead.Name) + " (" + cols + ")");
    }
  }

 private:
  // The table with its row key, and the statement that fills it.
  void CreateTable() {
    std::string create = "create table " + Quoted(FHead.Name) + " (";
    std::string insert = "insert into " + Quoted(FHead.Name) + " values (";
    for (std::size_t c = 0; c < FHead.Columns.size(); ++c) {
      const auto& col = FHead.Columns[c];
      const bool isRowKey = FHead.RowKey == static_cast<int>(c);
      // The row-key column becomes INTEGER PRIMARY KEY; when RowKey matches no column, none is.
      // Example: 3 columns give "values (?, ?, ?)".
      create += (c ? ", " : "") + Quoted(col.Name) + " " + (isRowKey ? "INTEGER PRIMARY KEY" : TypeName(col.Affinity));
      insert += c ? ", ?" : "?";
    }
    Exec(FDb, FPath, create + ")");
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(FDb, (insert + ")").c_str(), -1, &raw, nullptr) != SQLITE_OK) RaiseEngine(FPath, FDb);
    FInsert.reset(raw);
  }

  sqlite3* FDb;
  // A reference, so the sink must not outlive the path it was given; LoadJet keeps both in one
  // scope.
  const std::string& FPath;
  TJetTableHead FHead;
  std::unique_ptr<TMemTable> FMem;
  std::unique_ptr<sqlite3_stmt, TStmtFinalizer> FInsert;
};

std::string LoadJet(const std::string& path, sqlite3* db) {
  // One transaction around the whole load lets all inserts commit together rather than one by one.
  Exec(db, path, "begin");
  TEngineTableSink sink(db, path);
  std::string warning = ReadJetFile(path, sink);
  Exec(db, path, "commit");
  return warning;
}

void LoadSqlite(const std::string& path, sqlite3* db) {
  sqlite3* file = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &file, SQLITE_OPEN_READONLY, nullptr);
  // The guard closes the file on every exit; its handle may exist even when opening failed.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(file, sqlite3_close);
  // RaiseEngine reads the message from the failed handle before the guard closes it.
  if (rc != SQLITE_OK) RaiseEngine(path, file);
  sqlite3_backup* backup = sqlite3_backup_init(db, "main", file, "main");
  if (backup == nullptr) RaiseEngine(path, db);
  // A count of -1 copies all pages in a single step.
  const int step = sqlite3_backup_step(backup, -1);
  // Finishing leaves a failed step's error on the copy's connection, not the file's.
  sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) RaiseEngine(path, db);
  // A damaged file may copy without complaint; reading the schema checks it.
  Exec(db, path, "select count(*) from sqlite_master");
}

}  // namespace

std::string DriveRoot() {
  if (auto root = Env("VERSALUME_ROOT"); !root.empty()) return root;
  if (auto xdg = Env("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  return Env("HOME") + "/.local/share";
}

// Example: "C:\Versalume\x.mdb" with DriveRoot "/r" becomes "/r/Versalume/x.mdb": backslashes
// become slashes, then any letter followed by ":" is replaced by the root.
std::string MapDrivePath(StringView windowsPath) {
  std::string path = StringToUtf8(windowsPath);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
    path = DriveRoot() + path.substr(2);
  return path;
}

TDbFormat DetectDbFormat(std::string_view header) {
  // A file shorter than 20 bytes is never recognised.
  if (header.size() < kHeaderSize) return TDbFormat::dfUnknown;
  if (header.substr(0, kSqliteSignature.size()) == kSqliteSignature) return TDbFormat::dfSqlite;
  const auto jet = header.substr(4, kJetSignature.size());
  if (jet == kJetSignature || jet == kAceSignature) return TDbFormat::dfJet;
  return TDbFormat::dfUnknown;
}

String UnrecognisedFormat(const std::string& path) { return Format(kUnrecognisedFormat, {path}); }

std::string ReadDatabaseHeader(const std::string& path) {
  // Opened without waiting, so that a FIFO or a device cannot block us; only
  // a regular file is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // ENOTDIR means a part of the path is a file, so it is reported as not found.
    if (err == ENOENT || err == ENOTDIR) throw EDatabaseError(kFileNotFound, {path});
    if (err == EISDIR) throw EDatabaseError(kDirectory, {path});
    throw EDatabaseError(kCannotRead, {path, std::strerror(err)});
  }
  struct TCloser {
    int Fd;
    ~TCloser() { close(Fd); }
  } closer{fd};
  struct stat st {};
  // fstat checks the file actually opened, not the path again.
  if (fstat(fd, &st) != 0) throw EDatabaseError(kCannotRead, {path, std::strerror(errno)});
  if (S_ISDIR(st.st_mode)) throw EDatabaseError(kDirectory, {path});
  // A FIFO, socket or device is refused before any read.
  if (!S_ISREG(st.st_mode)) throw EDatabaseError(kNotRegular, {path});
  std::string header(kHeaderSize, '\0');
  std::size_t got = 0;
  while (got < header.size()) {
    const ssize_t n = read(fd, header.data() + got, header.size() - got);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EDatabaseError(kCannotRead, {path, std::strerror(errno)});
    // End of file: a short file gives a short header.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  header.resize(got);
  return header;
}

std::string LoadDatabaseFile(const std::string& path, sqlite3* db) {
  // Only the header is read to choose the loader, and only Jet loading returns a warning.
  switch (DetectDbFormat(ReadDatabaseHeader(path))) {
    case TDbFormat::dfJet: return LoadJet(path, db);
    case TDbFormat::dfSqlite: LoadSqlite(path, db); return {};
    case TDbFormat::dfUnknown: break;
  }
  // dfUnknown leaves the switch to reach this raise.
  throw EDatabaseError(kUnrecognisedFormat, {path});
}

}  // namespace vl
