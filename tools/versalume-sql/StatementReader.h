// Cuts SQL input into statements the way the standard command-line client
// does: ";" (or the delimiter set by a DELIMITER line) ends a statement unless
// it sits in a quoted text or a comment; comments are dropped (except the
// executable /*! ... */ kind); each statement remembers the line it starts on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vl::tools {

struct TStatement {
  std::string Sql;        // without delimiter, leading and trailing blanks
  std::size_t Line = 0;   // 1-based line of its first character
};

// Invariant: FBuffer holds the statement being gathered, without leading
// blanks; FStartLine is the line of its first character when it is not empty;
// FQuote is the open quote character or 0; FInComment is true inside /* */.
class TStatementReader {
 public:
  // Feeds one line (without its line break); finished statements are appended.
  void AddLine(std::string_view line, std::vector<TStatement>& out);
  // Ends the input: a statement without delimiter is finished too.
  void Finish(std::vector<TStatement>& out);

 private:
  bool TryDelimiterCommand(std::string_view line);
  void Emit(std::vector<TStatement>& out);

  std::string FDelimiter = ";";
  std::string FBuffer;
  std::size_t FLine = 0;
  std::size_t FStartLine = 0;
  char FQuote = 0;
  bool FInComment = false;
};

// All statements of a text, line by line.
std::vector<TStatement> SplitStatements(std::string_view text);

}  // namespace vl::tools
