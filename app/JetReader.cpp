// The Jet reader child process and the parent's side of its stream.
#include "app/JetReader.h"

#include <glib.h>
// mdbtools.h needs glib's declarations first.
#include <mdbtools.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/DatabaseFile.h"

namespace vl {
namespace {

constexpr char16_t kDamagedRows[] = u"The database '%s' is damaged: table '%s' gave %d of its %d rows.";
constexpr char16_t kDamagedReader[] = u"The database '%s' is damaged and cannot be read (%s).";
constexpr char16_t kReaderFailed[] = u"Cannot read the database '%s': %s.";
constexpr char16_t kReaderReported[] = u"%s The Jet reader reported: %s";
constexpr char kStoppedBySignal[] = "the reader stopped on signal ";
constexpr char kExitStatus[] = "the reader ended with status ";
constexpr char kNoAnswer[] = "the reader stopped answering";
constexpr char kCutShort[] = "the reader's data ended early";

// Memo values longer than this are cut by the Jet reader.
constexpr std::size_t kJetBindSize = 1 << 20;
// Index kinds in a Jet table definition; a foreign-key reference is no index.
constexpr unsigned char kJetPrimaryKey = 1;
constexpr unsigned char kJetForeignKey = 2;
// The child writes in batches of about this size.
constexpr std::size_t kChildBatch = 256 << 10;
constexpr std::size_t kReadChunk = 256 << 10;
// The most of the reader's warnings kept; the first line names the damage.
constexpr std::size_t kWarningsKept = 4096;
// A reader that sends nothing for this long is taken to loop on a bad page.
constexpr int kReaderTimeoutMs = 60000;

// ---- child side ----

TJetAffinity JetAffinity(int jetType) {
  switch (jetType) {
    case MDB_BOOL: case MDB_BYTE: case MDB_INT: case MDB_LONGINT: return TJetAffinity::jaInteger;
    case MDB_MONEY: case MDB_FLOAT: case MDB_DOUBLE: case MDB_NUMERIC: return TJetAffinity::jaReal;
    case MDB_BINARY: case MDB_OLE: case MDB_COMPLEX: return TJetAffinity::jaBlob;
    default: return TJetAffinity::jaText;
  }
}

MdbColumn* ColumnOf(MdbTableDef* table, unsigned c) {
  return static_cast<MdbColumn*>(g_ptr_array_index(table->columns, c));
}

MdbIndex* IndexOf(MdbTableDef* table, unsigned i) {
  return static_cast<MdbIndex*>(g_ptr_array_index(table->indices, i));
}

// The table's column positions of an index's keys, those in range only.
std::vector<int> IndexColumns(MdbTableDef* table, const MdbIndex* idx) {
  std::vector<int> cols;
  for (unsigned k = 0; k < idx->num_keys && k < MDB_MAX_IDX_COLS; ++k) {
    const int col = idx->key_col_num[k] - 1;
    if (col >= 0 && static_cast<unsigned>(col) < table->num_cols) cols.push_back(col);
  }
  return cols;
}

TJetTableHead TableHead(MdbTableDef* table) {
  TJetTableHead head;
  head.Name = table->name;
  head.RowCount = table->num_rows;
  for (unsigned c = 0; c < table->num_cols; ++c) {
    MdbColumn* col = ColumnOf(table, c);
    head.Columns.push_back({col->name, JetAffinity(col->col_type), col->col_type == MDB_MEMO});
  }
  for (unsigned i = 0; table->indices && i < table->indices->len; ++i) {
    MdbIndex* idx = IndexOf(table, i);
    if (idx->index_type == kJetForeignKey || idx->num_keys == 0) continue;
    std::vector<int> cols = IndexColumns(table, idx);
    if (cols.empty()) continue;
    // A primary key on one integer column becomes the engine's row key.
    if (head.RowKey < 0 && idx->index_type == kJetPrimaryKey && idx->num_keys == 1 &&
        head.Columns[static_cast<std::size_t>(cols[0])].Affinity == TJetAffinity::jaInteger) {
      head.RowKey = cols[0];
      continue;
    }
    head.Indexes.push_back({idx->name, std::move(cols)});
  }
  return head;
}

// The child's end of the stream: frames batched, written whole.
// Invariant: FOut holds whole frames only, fewer than kChildBatch bytes
// after each Frame() returns.
class TChildWriter {
 public:
  explicit TChildWriter(int fd) : FFd(fd) {}
  void Frame(TJetFrameKind kind, const ByteBuffer& payload) {
    AppendJetFrame(FOut, kind, payload.View());
    if (FOut.Size() >= kChildBatch) Flush();
    assert(FOut.Size() < kChildBatch);
  }
  void Flush() {
    const std::uint8_t* p = FOut.Data();
    std::size_t left = FOut.Size();
    while (left > 0) {
      const ssize_t n = write(FFd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(EXIT_FAILURE);  // the program is gone
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    FOut.Clear();
  }

 private:
  int FFd;
  ByteBuffer FOut;
};

struct TMdbCloser {
  void operator()(MdbHandle* h) const { mdb_close(h); }
};
struct TTableFreer {
  void operator()(MdbTableDef* t) const { mdb_free_tabledef(t); }
};

void SendTable(MdbTableDef* table, TChildWriter& out) {
  mdb_read_columns(table);
  mdb_read_indices(table);
  mdb_rewind_table(table);
  ByteBuffer payload;
  EncodeJetTable(payload, TableHead(table));
  out.Frame(TJetFrameKind::jfTable, payload);
  const unsigned ncols = table->num_cols;
  std::vector<std::vector<char>> buffers(ncols, std::vector<char>(kJetBindSize));
  std::vector<int> lengths(ncols);
  for (unsigned c = 0; c < ncols; ++c) mdb_bind_column(table, static_cast<int>(c + 1), buffers[c].data(), &lengths[c]);
  std::vector<const char*> values(ncols);
  while (mdb_fetch_row(table)) {
    // The reader gives no value as an empty text: kept as NULL.
    for (unsigned c = 0; c < ncols; ++c) values[c] = lengths[c] > 0 ? buffers[c].data() : nullptr;
    payload.Clear();
    EncodeJetRow(payload, values, lengths);
    out.Frame(TJetFrameKind::jfRow, payload);
  }
  out.Frame(TJetFrameKind::jfTableEnd, ByteBuffer());
}

void SendError(TChildWriter& out, const String& message) {
  ByteBuffer payload;
  EncodeJetText(payload, StringToUtf8(message));
  out.Frame(TJetFrameKind::jfError, payload);
}

// Everything the child does; it never returns.
[[noreturn]] void RunChild(const std::string& path, int fd) {
  TChildWriter out(fd);
  {
    std::unique_ptr<MdbHandle, TMdbCloser> mdb(mdb_open(path.c_str(), MDB_NOFLAGS));
    GPtrArray* catalog = nullptr;
    if (mdb) {
      mdb_set_bind_size(mdb.get(), kJetBindSize);
      catalog = mdb_read_catalog(mdb.get(), MDB_TABLE);
    }
    if (catalog == nullptr) {
      SendError(out, UnrecognisedFormat(path));
    } else {
      bool ok = true;
      for (unsigned i = 0; ok && i < catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (!mdb_is_user_table(entry)) continue;
        std::unique_ptr<MdbTableDef, TTableFreer> table(mdb_read_table(entry));
        if (table) {
          SendTable(table.get(), out);
        } else {
          SendError(out, UnrecognisedFormat(path));
          ok = false;
        }
      }
      if (ok) out.Frame(TJetFrameKind::jfDone, ByteBuffer());
    }
  }
  out.Flush();
  _exit(EXIT_SUCCESS);  // no atexit handlers or destructors of the program's state
}

// ---- parent side ----

// The child while it runs; ended and reaped however the parent leaves.
// Invariant: FPid > 0 exactly until the child has been reaped.
class TChildProcess {
 public:
  explicit TChildProcess(pid_t pid) : FPid(pid) {}
  ~TChildProcess() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    Wait();
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
  // Waits for the child to end and returns its wait status.
  int Wait() {
    assert(FPid > 0);
    int status = 0;
    while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FPid = 0;
    return status;
  }

 private:
  pid_t FPid;
};

class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  void Reset() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }

 private:
  int FFd;
};

// The parent's reading of the stream: frames in order, checked.
// Invariants: FInTable between a table's 'T' and its 'W' frame, and then
// FHead is that table and FFetched counts its rows so far; FDone only after
// 'Z' outside a table.
class TStreamReader {
 public:
  TStreamReader(const std::string& path, TJetTableSink& sink) : FPath(path), FSink(sink) {}
  // Hands over every whole frame of `bytes`; returns how many bytes it used.
  std::size_t Consume(std::span<const std::uint8_t> bytes) {
    std::size_t used = 0;
    while (auto frame = NextJetFrame(bytes.subspan(used))) {
      Handle(*frame);
      used += frame->Size;
    }
    return used;
  }
  bool Done() const { return FDone; }
  const std::string& Error() const { return FError; }

 private:
  void Handle(const TJetFrame& frame) {
    switch (frame.Kind) {
      case TJetFrameKind::jfTable:
        Expect(!FInTable);
        FHead = DecodeJetTable(frame.Payload);
        FInTable = true;
        FFetched = 0;
        FSink.BeginTable(FHead);
        break;
      case TJetFrameKind::jfRow:
        Expect(FInTable);
        DecodeJetRow(frame.Payload, FHead.Columns.size(), FValues, FLengths);
        ++FFetched;
        FSink.AddRow(FValues, FLengths);
        break;
      case TJetFrameKind::jfTableEnd:
        Expect(FInTable);
        // The reader stops quietly at a page it cannot read; the row count the
        // table definition records tells a complete table from a cut one.
        if (FFetched != FHead.RowCount) throw EDatabaseError(kDamagedRows, {FPath, FHead.Name, FFetched, FHead.RowCount});
        FInTable = false;
        FSink.EndTable();
        break;
      case TJetFrameKind::jfError: FError = DecodeJetText(frame.Payload); break;
      case TJetFrameKind::jfDone:
        Expect(!FInTable);
        FDone = true;
        break;
    }
  }
  void Expect(bool inOrder) const {
    if (!inOrder) throw EDatabaseError(kDamagedReader, {FPath, "frames out of order"});
  }

  const std::string& FPath;
  TJetTableSink& FSink;
  TJetTableHead FHead;
  bool FInTable = false;
  bool FDone = false;
  std::uint32_t FFetched = 0;
  std::string FError;
  std::vector<const char*> FValues;
  std::vector<int> FLengths;
};

// Appends what `fd` has to `into`; false at its end.
bool ReadSome(int fd, std::vector<std::uint8_t>& into, std::size_t limit) {
  const std::size_t old = into.size();
  into.resize(old + kReadChunk);
  ssize_t n;
  do n = read(fd, into.data() + old, kReadChunk);
  while (n < 0 && errno == EINTR);
  into.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  if (into.size() > limit) into.resize(limit);
  return n > 0;
}

// The first line of the Jet library's warnings; a sanitizer's report of the
// crash, which follows them, is left out.
std::string FirstWarning(const std::vector<std::uint8_t>& warnings) {
  std::string text(warnings.begin(), warnings.end());
  if (const std::size_t report = text.find("Sanitizer"); report != std::string::npos)
    text.resize(text.rfind('\n', report) == std::string::npos ? 0 : text.rfind('\n', report));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start && text[start] != '=') return text.substr(start, end - start);
    start = end + 1;
  }
  return {};
}

std::string EndDescription(int status) {
  if (WIFSIGNALED(status)) return kStoppedBySignal + std::to_string(WTERMSIG(status));
  return kExitStatus + std::to_string(WEXITSTATUS(status));
}

[[noreturn]] void RaiseDamaged(const std::string& path, std::string reason, const std::vector<std::uint8_t>& warnings) {
  if (const std::string first = FirstWarning(warnings); !first.empty()) reason += ": " + first;
  throw EDatabaseError(kDamagedReader, {path, reason});
}

}  // namespace

std::string ReadJetFile(const std::string& path, TJetTableSink& sink) {
  int data[2], warn[2];
  if (pipe2(data, O_CLOEXEC) != 0) throw EDatabaseError(kReaderFailed, {path, std::strerror(errno)});
  TFd dataIn(data[0]), dataOut(data[1]);
  if (pipe2(warn, O_CLOEXEC) != 0) throw EDatabaseError(kReaderFailed, {path, std::strerror(errno)});
  TFd warnIn(warn[0]), warnOut(warn[1]);
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = fork();
  if (pid < 0) throw EDatabaseError(kReaderFailed, {path, std::strerror(errno)});
  if (pid == 0) {
    // The Jet library's warnings go to the parent, never to the terminal.
    dup2(warn[1], STDERR_FILENO);
    dup2(warn[1], STDOUT_FILENO);
    RunChild(path, data[1]);
  }
  TChildProcess child(pid);
  dataOut.Reset();
  warnOut.Reset();

  TStreamReader reader(path, sink);
  std::vector<std::uint8_t> buffer, warnings;
  std::size_t start = 0;
  bool dataOpen = true, warnOpen = true;
  try {
    while (dataOpen) {
      pollfd fds[2] = {{dataIn.Get(), POLLIN, 0}, {warnOpen ? warnIn.Get() : -1, POLLIN, 0}};
      const int ready = poll(fds, 2, kReaderTimeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) RaiseDamaged(path, kNoAnswer, warnings);
      if (fds[1].revents != 0) warnOpen = ReadSome(warnIn.Get(), warnings, kWarningsKept);
      if (fds[0].revents == 0) continue;
      dataOpen = ReadSome(dataIn.Get(), buffer, SIZE_MAX);
      start += reader.Consume(std::span(buffer).subspan(start));
      if (start > buffer.size() / 2) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
        start = 0;
      }
    }
  } catch (const EReadError& e) {
    RaiseDamaged(path, StringToUtf8(e.Message()), warnings);
  }
  while (warnOpen) warnOpen = ReadSome(warnIn.Get(), warnings, kWarningsKept);
  const int status = child.Wait();
  const std::string warning = FirstWarning(warnings);
  if (!reader.Error().empty()) {
    if (warning.empty()) throw EDatabaseError(Utf8ToString(reader.Error()));
    throw EDatabaseError(kReaderReported, {reader.Error(), warning});
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) RaiseDamaged(path, EndDescription(status), warnings);
  if (!reader.Done() || start != buffer.size()) RaiseDamaged(path, kCutShort, warnings);
  return warning;
}

}  // namespace vl
