// ORDER BY names resolved against the source tables' columns first, the way
// the program's original engine reads them: in "select l.nome as LIVRO ...
// order by livro" the name means the column biblia.livro, not the alias.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vl {

// Column names of a table, or empty when there is no such table.
using TColumnsOf = std::function<std::vector<std::string>(const std::string& table)>;

// Rewrites each bare name in the statement's last top-level ORDER BY that
// exactly one source table (FROM / JOIN, with its alias) has as a column into
// "alias.name". Other terms, and text outside ORDER BY, are left unchanged.
// UTF-8 in and out; names compare without regard to ASCII case.
std::string ResolveOrderByNames(const std::string& sql, const TColumnsOf& columnsOf);

}  // namespace vl
