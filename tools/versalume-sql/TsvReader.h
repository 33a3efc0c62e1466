// The rows of a tab-separated text in the default form of LOAD DATA: fields
// end at a tab, rows at a line feed; a backslash escapes the next byte
// (\0 zero byte, \b backspace, \n line feed, \r carriage return, \t tab,
// \Z control-Z, any other byte stands for itself) and a field that is
// exactly \N is NULL.
//
//   1<TAB>caf\tx<TAB>\N<LF>      ->  "1", "caf<TAB>x", NULL
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::tools {

using TTsvField = std::optional<std::string>;

// Reads the row that starts at pos into fields (reusing their storage) and
// moves pos past its line feed. False when pos is at the end of text. A last
// row without a line feed is a row; a backslash at the very end stands for
// itself.
bool NextTsvRow(std::string_view text, std::size_t& pos, std::vector<TTsvField>& fields);

}  // namespace vl::tools
