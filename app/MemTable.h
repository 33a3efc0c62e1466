// Tables held in memory beside the engine and reached through it as virtual
// tables. Each text column also keeps its search form (SearchFold.h), so a
// LIKE on it is answered by the table itself over pre-folded text instead of
// folding every row again for every search.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace vl {

// A table's rows, immutable once Seal() ran.
// Invariants: every row has Columns().size() cells; after Seal(),
// FFolded[c] and FStarts[c] hold for each text column c the search forms of
// all rows, each followed by a NUL byte, and FStarts[c] has one more entry
// than there are rows.
class TMemTable {
 public:
  enum class TAffinity { taInteger, taReal, taText, taBlob };
  struct TColumn {
    std::string Name;
    TAffinity Affinity;
  };
  struct TCell {
    enum Kind : std::uint8_t { ckNull, ckInteger, ckReal, ckText } Kind = ckNull;
    std::uint32_t Length = 0;
    std::int64_t Data = 0;  // the integer, the double's bits or the text's offset
  };

  TMemTable(std::string name, std::vector<TColumn> columns);
  const std::string& Name() const { return FName; }
  const std::vector<TColumn>& Columns() const { return FColumns; }
  int RowCount() const { return FRows; }

  // Appends a row from texts as the Jet reader gives them (nullptr = NULL);
  // integer and real columns take the number the text holds.
  void AddRow(const std::vector<const char*>& values, const std::vector<int>& lengths);
  void Seal();

  const TCell& Cell(int row, int col) const { return FCells[static_cast<std::size_t>(row) * FColumns.size() + col]; }
  const char* TextOf(const TCell& cell) const { return FText.data() + cell.Data; }
  // Rows (in table order) whose text in `col` matches the LIKE `pattern`.
  std::vector<int> RowsLike(int col, const std::string& pattern) const;
  // Whether rows are in ascending order of these columns.
  bool SortedBy(const std::vector<int>& cols) const;
  // Rows whose integer column equals `value` (built on first use).
  const std::vector<int>& RowsWhere(int col, std::int64_t value) const;

 private:
  std::string FName;
  std::vector<TColumn> FColumns;
  std::vector<TCell> FCells;
  std::string FText;
  int FRows = 0;
  std::map<int, std::string> FFolded;
  std::map<int, std::vector<std::uint32_t>> FStarts;
  mutable std::map<std::vector<int>, bool> FSorted;
  mutable std::map<int, std::unordered_map<std::int64_t, std::vector<int>>> FIndexes;
};

// Makes `table` a virtual table of `db` under its own name; `db` owns it
// from then on and frees it when closed. False (see sqlite3_errmsg) when the
// engine refuses it.
bool CreateMemTable(sqlite3* db, std::unique_ptr<TMemTable> table);

}  // namespace vl
