// In-memory tables with pre-folded text, exposed to the engine as the
// virtual-table module "vl_mem".
#include "app/MemTable.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/SearchFold.h"

namespace vl {
namespace {

// Module name, used both when the module is registered and in each "create virtual table … using
// vl_mem(n)".
constexpr char kModule[] = "vl_mem";
// Operation letters in the plan string. Each entry is the letter, the column number and a comma,
// e.g. "L2,E0,".
constexpr char kLike = 'L';
constexpr char kEqual = 'E';
// Divisors applied to the row estimate: a LIKE is assumed to keep 1 row in 20, an integer equality
// 1 in 50.
constexpr double kLikeSelectivity = 20;
constexpr double kEqualSelectivity = 50;

using TRegistry = std::vector<std::unique_ptr<TMemTable>>;

// Maps each connection to its table registry. The registry's destructor, passed to
// sqlite3_create_module_v2, removes the entry.
std::map<sqlite3*, TRegistry*>& Registries() {
  static std::map<sqlite3*, TRegistry*> registries;
  return registries;
}

// Points at a table owned by the connection's registry.
struct TVtab : sqlite3_vtab {
  const TMemTable* Table = nullptr;
};

// Rows holds the matching row numbers in ascending order, as Filter leaves them; Pos indexes Rows,
// not the table.
struct TCursor : sqlite3_vtab_cursor {
  std::vector<int> Rows;
  std::size_t Pos = 0;
};

const TMemTable& TableOf(sqlite3_vtab* vtab) { return *static_cast<TVtab*>(vtab)->Table; }

// Double-quotes an identifier and doubles any quote inside it: a"b becomes "a""b".
std::string Quoted(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

const char* TypeName(TMemTable::TAffinity a) {
  switch (a) {
    case TMemTable::TAffinity::taInteger: return "INTEGER";
    case TMemTable::TAffinity::taReal: return "REAL";
    case TMemTable::TAffinity::taText: return "TEXT";
    case TMemTable::TAffinity::taBlob: break;
  }
  return "BLOB";
}

// argv[3] is the first module argument, the registry index that CreateMemTable writes. With no
// argument, index equals size() and the connect fails.
int Connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
  auto* registry = static_cast<TRegistry*>(aux);
  const std::size_t index = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : registry->size();
  if (index >= registry->size()) {
    *err = sqlite3_mprintf("%s: no such table", kModule);
    return SQLITE_ERROR;
  }
  const TMemTable* table = (*registry)[index].get();
  std::string ddl = "create table x(";
  for (std::size_t c = 0; c < table->Columns().size(); ++c)
    ddl += (c ? ", " : "") + Quoted(table->Columns()[c].Name) + " " + TypeName(table->Columns()[c].Affinity);
  const int rc = sqlite3_declare_vtab(db, (ddl + ")").c_str());
  if (rc != SQLITE_OK) return rc;
  auto* vtab = new TVtab;
  vtab->Table = table;
  *out = vtab;
  return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* vtab) {
  delete static_cast<TVtab*>(vtab);
  return SQLITE_OK;
}

// Gives argv slots in the order of the usable constraints and records the same order in idxStr,
// which Filter walks in step with argv. With 1000 rows, one LIKE and one equality, the estimate is
// 1000/20/50 = 1.
int BestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  const TMemTable& t = TableOf(vtab);
  double rows = std::max(1, t.RowCount());
  std::string plan;
  int arg = 0;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    // A negative iColumn is the rowid, which is never used for filtering here.
    if (!c.usable || c.iColumn < 0) continue;
    const auto affinity = t.Columns()[static_cast<std::size_t>(c.iColumn)].Affinity;
    if (c.op == SQLITE_INDEX_CONSTRAINT_LIKE && affinity == TMemTable::TAffinity::taText) {
      info->aConstraintUsage[i].argvIndex = ++arg;
      info->aConstraintUsage[i].omit = 1;  // answered exactly here
      plan += kLike + std::to_string(c.iColumn) + ",";
      rows /= kLikeSelectivity;
    } else if (c.op == SQLITE_INDEX_CONSTRAINT_EQ && affinity == TMemTable::TAffinity::taInteger) {
      info->aConstraintUsage[i].argvIndex = ++arg;
      info->aConstraintUsage[i].omit = 0;  // the engine checks again with its own conversions
      plan += kEqual + std::to_string(c.iColumn) + ",";
      rows /= kEqualSelectivity;
    }
  }
  // The string must come from sqlite3_mprintf, since needToFreeIdxStr makes the engine free it
  // with sqlite3_free.
  info->idxStr = sqlite3_mprintf("%s", plan.c_str());
  info->needToFreeIdxStr = 1;
  // Filter always yields rows in ascending row order: full scans, RowsLike, RowsWhere and
  // Intersect all keep it. So the ORDER BY can be left to this table when every term is ascending
  // on a real column and the stored rows are already in that order.
  if (info->nOrderBy > 0) {
    std::vector<int> cols;
    bool ascending = true;
    for (int i = 0; i < info->nOrderBy; ++i) {
      ascending = ascending && !info->aOrderBy[i].desc && info->aOrderBy[i].iColumn >= 0;
      cols.push_back(info->aOrderBy[i].iColumn);
    }
    if (ascending && t.SortedBy(cols)) info->orderByConsumed = 1;
  }
  info->estimatedRows = static_cast<sqlite3_int64>(std::max(1.0, rows));
  info->estimatedCost = std::max(1.0, rows);
  return SQLITE_OK;
}

int Open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  *out = new TCursor;
  return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* cur) {
  delete static_cast<TCursor*>(cur);
  return SQLITE_OK;
}

// The integer an equality compares with, or nothing when the value is not one
// (then no rows are left out here; the engine decides).
std::optional<std::int64_t> IntegerOf(sqlite3_value* v) {
  // A float counts only when it is exactly integral (3.0 gives 3, 3.5 nothing). A text counts only
  // when all of it parses as a decimal integer in range ("42" gives 42; "42x", "" and overflow
  // give nothing).
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return sqlite3_value_int64(v);
    case SQLITE_FLOAT: {
      const double d = sqlite3_value_double(v);
      if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
      return std::nullopt;
    }
    case SQLITE_TEXT: {
      const auto* s = reinterpret_cast<const char*>(sqlite3_value_text(v));
      char* end = nullptr;
      errno = 0;
      const long long n = std::strtoll(s, &end, 10);
      if (end != s && *end == '\0' && errno == 0) return n;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// Both inputs must be sorted ascending, which every row list built here is.
std::vector<int> Intersect(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<int> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// Each constraint narrows cur->Rows by intersection. If none narrows it (all stays true), every
// row is listed. An equality whose value is not an integer is skipped; the engine still checks
// that constraint, since it is not omitted.
int Filter(sqlite3_vtab_cursor* base, int, const char* idxStr, int argc, sqlite3_value** argv) {
  auto* cur = static_cast<TCursor*>(base);
  const TMemTable& t = TableOf(cur->pVtab);
  cur->Pos = 0;
  bool all = true;
  std::string_view plan(idxStr == nullptr ? "" : idxStr);
  for (int k = 0; k < argc && !plan.empty(); ++k) {
    const std::size_t comma = plan.find(',');
    const char op = plan[0];
    // The text between the letter and the comma: "L12," gives column 12.
    const int col = std::atoi(std::string(plan.substr(1, comma - 1)).c_str());
    plan.remove_prefix(comma + 1);
    if (sqlite3_value_type(argv[k]) == SQLITE_NULL) {  // a comparison with NULL matches nothing
      cur->Rows.clear();
      return SQLITE_OK;
    }
    std::vector<int> rows;
    if (op == kLike) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[k]));
      rows = t.RowsLike(col, std::string(p, static_cast<std::size_t>(sqlite3_value_bytes(argv[k]))));
    } else if (const auto n = IntegerOf(argv[k])) {
      rows = t.RowsWhere(col, *n);
    } else {
      continue;
    }
    cur->Rows = all ? std::move(rows) : Intersect(cur->Rows, rows);
    all = false;
  }
  // No constraint applied, so Rows becomes 0 … RowCount()-1.
  if (all) {
    cur->Rows.resize(static_cast<std::size_t>(t.RowCount()));
    for (int r = 0; r < t.RowCount(); ++r) cur->Rows[static_cast<std::size_t>(r)] = r;
  }
  return SQLITE_OK;
}

int Next(sqlite3_vtab_cursor* base) {
  ++static_cast<TCursor*>(base)->Pos;
  return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor* base) {
  const auto* cur = static_cast<TCursor*>(base);
  return cur->Pos >= cur->Rows.size();
}

// Text is handed over as SQLITE_STATIC, a pointer into the table's text store, so the table must
// outlive the statement. Reals are kept as their bit pattern in Data.
int Column(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int col) {
  const auto* cur = static_cast<TCursor*>(base);
  const TMemTable& t = TableOf(cur->pVtab);
  const auto& cell = t.Cell(cur->Rows[cur->Pos], col);
  switch (cell.Kind) {
    case TMemTable::TCell::ckInteger: sqlite3_result_int64(ctx, cell.Data); break;
    case TMemTable::TCell::ckReal: sqlite3_result_double(ctx, std::bit_cast<double>(cell.Data)); break;
    case TMemTable::TCell::ckText:
      sqlite3_result_text(ctx, t.TextOf(cell), static_cast<int>(cell.Length), SQLITE_STATIC);
      break;
    case TMemTable::TCell::ckNull: sqlite3_result_null(ctx); break;
  }
  return SQLITE_OK;
}

// Rowids run from 1 to RowCount: row 0 is rowid 1.
int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  const auto* cur = static_cast<TCursor*>(base);
  *rowid = cur->Rows[cur->Pos] + 1;
  return SQLITE_OK;
}

// Create and connect share one function, as do disconnect and destroy, because the table exists
// only in memory.
sqlite3_module MakeModule() {
  sqlite3_module m{};
  m.iVersion = 1;
  m.xCreate = Connect;
  m.xConnect = Connect;
  m.xBestIndex = BestIndex;
  m.xDisconnect = Disconnect;
  m.xDestroy = Disconnect;
  m.xOpen = Open;
  m.xClose = Close;
  m.xFilter = Filter;
  m.xNext = Next;
  m.xEof = Eof;
  m.xColumn = Column;
  m.xRowid = Rowid;
  return m;
}

const sqlite3_module kMemModule = MakeModule();

// The first call for a connection registers the module with a new registry as its aux data. The
// destructor runs when the engine drops the module, for example on closing the connection; it
// unlists the registry and then deletes it along with its tables.
TRegistry& RegistryOf(sqlite3* db) {
  auto& all = Registries();
  if (auto it = all.find(db); it != all.end()) return *it->second;
  auto* registry = new TRegistry;
  const int rc = sqlite3_create_module_v2(db, kModule, &kMemModule, registry, [](void* aux) {
    auto* r = static_cast<TRegistry*>(aux);
    for (auto it = Registries().begin(); it != Registries().end(); ++it)
      if (it->second == r) {
        Registries().erase(it);
        break;
      }
    delete r;
  });
  assert(rc == SQLITE_OK);
  static_cast<void>(rc);
  all[db] = registry;
  return *registry;
}

}  // namespace

TMemTable::TMemTable(std::string name, std::vector<TColumn> columns) : FName(std::move(name)), FColumns(std::move(columns)) {}

// Cells are stored row-major, FColumns.size() per row. In an integer column "42" becomes ckInteger
// 42, while "4.2" fails the full parse and is kept as text. A NULL value leaves the cell ckNull.
void TMemTable::AddRow(const std::vector<const char*>& values, const std::vector<int>& lengths) {
  assert(values.size() == FColumns.size() && lengths.size() == FColumns.size());
  for (std::size_t c = 0; c < FColumns.size(); ++c) {
    TCell cell;
    if (values[c] != nullptr && FColumns[c].Affinity != TAffinity::taBlob) {
      const std::string_view text(values[c], static_cast<std::size_t>(lengths[c]));
      // strtoll and strtod need a NUL-terminated string, which the view into the reader's bytes is
      // not.
      const std::string copy(text);
      char* end = nullptr;
      if (FColumns[c].Affinity == TAffinity::taInteger) {
        const long long n = std::strtoll(copy.c_str(), &end, 10);
        if (end != copy.c_str() && *end == '\0') {
          cell.Kind = TCell::ckInteger;
          cell.Data = n;
        }
      } else if (FColumns[c].Affinity == TAffinity::taReal) {
        const double d = std::strtod(copy.c_str(), &end);
        if (end != copy.c_str() && *end == '\0') {
          cell.Kind = TCell::ckReal;
          cell.Data = std::bit_cast<std::int64_t>(d);
        }
      }
      if (cell.Kind == TCell::ckNull) {  // text, or a number the reader gave in another form
        cell.Kind = TCell::ckText;
        // For text, Data is the offset into FText and Length is the byte count.
        cell.Data = static_cast<std::int64_t>(FText.size());
        cell.Length = static_cast<std::uint32_t>(text.size());
        FText.append(text);
      }
    }
    FCells.push_back(cell);
  }
  ++FRows;
}

// Must run after the last AddRow; RowsLike finds nothing in a column Seal has not built. Each text
// column gets one corpus holding each row's folded text followed by a NUL, and starts[r] gives row
// r's offset plus a final end offset. Folded lengths 2, 0, 1 give starts {0, 3, 4, 6}.
void TMemTable::Seal() {
  std::string buf;
  for (std::size_t c = 0; c < FColumns.size(); ++c) {
    if (FColumns[c].Affinity != TAffinity::taText) continue;
    std::string& folded = FFolded[static_cast<int>(c)];
    auto& starts = FStarts[static_cast<int>(c)];
    folded.reserve(FText.size());
    starts.reserve(static_cast<std::size_t>(FRows) + 1);
    for (int r = 0; r < FRows; ++r) {
      starts.push_back(static_cast<std::uint32_t>(folded.size()));
      const TCell& cell = Cell(r, static_cast<int>(c));
      if (cell.Kind == TCell::ckText) folded += FoldUtf8(std::string_view(TextOf(cell), cell.Length), buf);
      folded += '\0';
    }
    starts.push_back(static_cast<std::uint32_t>(folded.size()));
  }
}

std::vector<int> TMemTable::RowsLike(int col, const std::string& pattern) const {
  std::vector<int> rows;
  const auto folded = FFolded.find(col);
  if (folded == FFolded.end()) return rows;
  const std::string& corpus = folded->second;
  const auto& starts = FStarts.at(col);
  const TLikePattern like(pattern);
  auto isText = [&](int r) { return Cell(r, col).Kind == TCell::ckText; };
  // When the pattern reduces to one plain infix, a single memmem pass replaces a per-row match.
  const auto infix = like.PlainInfix();
  if (infix && !infix->empty()) {
    // One substring search over all rows; no match spans two rows, since the
    // NUL between them is never part of a search form.
    const char* base = corpus.data();
    std::size_t pos = 0;
    std::size_t r = 0;  // hits only move forward, and mostly to a near row
    while (pos < corpus.size()) {
      const void* hit = memmem(base + pos, corpus.size() - pos, infix->data(), infix->size());
      if (hit == nullptr) break;
      const auto at = static_cast<std::uint32_t>(static_cast<const char*>(hit) - base);
      while (starts[r + 1] <= at) ++r;
      if (isText(static_cast<int>(r))) rows.push_back(static_cast<int>(r));
      // Searching resumes at the next row, so a row with several hits is listed once.
      pos = starts[r + 1];
    }
    return rows;
  }
  // Each row's text excludes its trailing NUL: its length is starts[r+1] - starts[r] - 1.
  for (int r = 0; r < FRows; ++r) {
    if (!isText(r)) continue;
    const std::string_view text(corpus.data() + starts[static_cast<std::size_t>(r)],
                                starts[static_cast<std::size_t>(r) + 1] - starts[static_cast<std::size_t>(r)] - 1);
    if (like.Matches(text)) rows.push_back(r);
  }
  return rows;
}

// Results are cached per column list. The answer is true only when every column has integer
// affinity and the rows never descend in column-by-column order. Rows (1,5), (1,7), (2,0) by {0,1}
// count as sorted: 5<7 settles row 1, and 1<2 settles row 2.
bool TMemTable::SortedBy(const std::vector<int>& cols) const {
  if (auto it = FSorted.find(cols); it != FSorted.end()) return it->second;
  bool sorted = std::all_of(cols.begin(), cols.end(), [&](int c) {
    return c >= 0 && c < static_cast<int>(FColumns.size()) && FColumns[static_cast<std::size_t>(c)].Affinity == TAffinity::taInteger;
  });
  auto key = [&](int r, int c) {
    const TCell& cell = Cell(r, c);
    // NULL sorts first; a text in an integer column makes the order unknown.
    return std::pair<int, std::int64_t>(cell.Kind == TCell::ckNull ? 0 : 1, cell.Data);
  };
  for (int r = 1; sorted && r < FRows; ++r) {
    for (int c : cols) {
      if (Cell(r, c).Kind == TCell::ckText || Cell(r - 1, c).Kind == TCell::ckText) {
        sorted = false;
        break;
      }
      const auto a = key(r - 1, c), b = key(r, c);
      // The first column that differs decides the comparison between two rows; equal keys move on
      // to the next column.
      if (a < b) break;
      if (b < a) {
        sorted = false;
        break;
      }
    }
  }
  FSorted[cols] = sorted;
  return sorted;
}

// Builds an index for the column on first use and caches it. The index maps each integer value to
// its rows in ascending order; text and NULL cells are not indexed.
const std::vector<int>& TMemTable::RowsWhere(int col, std::int64_t value) const {
  auto [it, added] = FIndexes.try_emplace(col);
  if (added) {
    for (int r = 0; r < FRows; ++r) {
      const TCell& cell = Cell(r, col);
      if (cell.Kind == TCell::ckInteger) it->second[cell.Data].push_back(r);
    }
  }
  // A shared empty list is returned for values that appear in no row.
  static const std::vector<int> none;
  const auto found = it->second.find(value);
  return found == it->second.end() ? none : found->second;
}

// The new table's index is registry.size() before the push. The table is pushed before the SQL
// runs because Connect reads it during sqlite3_exec, and it is popped if the statement fails (for
// example on a name clash), so indexes stay aligned.
bool CreateMemTable(sqlite3* db, std::unique_ptr<TMemTable> table) {
  TRegistry& registry = RegistryOf(db);
  const std::string sql = "create virtual table " + Quoted(table->Name()) + " using " + kModule + "(" +
                          std::to_string(registry.size()) + ")";
  registry.push_back(std::move(table));
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  registry.pop_back();
  return false;
}

}  // namespace vl
