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
//                           bytes; values are padded by screen cells.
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

// Screen cells of a UTF-8 text: one per character, two for East Asian wide
// characters; a malformed byte counts one.
std::size_t DisplayCells(std::string_view utf8);
// Whether the standard client right-aligns a column of this type.
bool IsNumericColumn(std::uint8_t myType);

std::string FormatTable(const std::vector<TResultColumn>& columns, const std::vector<TResultRow>& rows,
                        bool columnNames);
std::string FormatVertical(const std::vector<TResultColumn>& columns, const std::vector<TResultRow>& rows,
                           bool columnNames);

}  // namespace vl
