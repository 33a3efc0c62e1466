// The standard client's two other output forms of a result, built from the
// whole result: the boxed table (-t, the default on a terminal) and the
// vertical form (-E), one "name: value" line per column.
//
//   +------+-------+        *************************** 1. row ***************************
//   | n    | name  |            n: 1
//   +------+-------+         name: x
//   |    1 | x     |
//   | NULL | NULL  |        Numbers are right-aligned in the table; a column
//   +------+-------+        that may hold NULL is at least 4 wide. A column
//                           is as wide as its longest name or value in
//                           bytes; values are padded by screen cells and
//                           print NUL as a space; a name is padded to at
//                           most 1024 cells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

struct TResultColumn {
  std::string Name;      // UTF-8
  std::uint8_t MyType = 0;
  bool NotNull = false;
};
using TResultRow = std::vector<std::optional<std::string>>;

// How the standard client counts the screen cells of a value: by its
// connection's character set.
enum TCellCount : std::uint8_t {
  ccBytes,    // an 8-bit set: one cell a byte
  ccUtf8mb3,  // utf8 (utf8mb3): a 4-byte sequence is malformed
  ccUtf8mb4,
};
// Screen cells of a text: one per character, two for East Asian wide
// characters; a malformed byte counts none (so the padding grows by it).
std::size_t DisplayCells(std::string_view text, TCellCount count);
// Whether the standard client right-aligns a column of this type.
bool IsNumericColumn(std::uint8_t myType);

std::string FormatTable(const std::vector<TResultColumn>& columns, const std::vector<TResultRow>& rows,
                        bool columnNames, TCellCount count);
std::string FormatVertical(const std::vector<TResultColumn>& columns, const std::vector<TResultRow>& rows,
                           bool columnNames);

}  // namespace vl
