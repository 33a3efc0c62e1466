// Statement splitting of the command-line client's input.
#include "tools/versalume-sql/StatementReader.h"

#include <cassert>

namespace vl::tools {

namespace {

constexpr std::string_view kDelimiterCommand = "delimiter";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Only the text is lowercased, so the prefix must already be lowercase.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c + ('a' - 'A'));
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

}  // namespace

// The word must be followed by a blank, and the first run of non-blanks becomes the delimiter.
// "DELIMITER $$ x" sets "$$", while "delimiter;" is not a command.
bool TStatementReader::TryDelimiterCommand(std::string_view line) {
  line = TrimLeft(line);
  if (!StartsWithNoCase(line, kDelimiterCommand)) return false;
  line.remove_prefix(kDelimiterCommand.size());
  if (line.empty() || !IsBlank(line.front())) return false;
  line = TrimLeft(line);
  std::size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  if (end == 0) return false;
  FDelimiter = std::string(line.substr(0, end));
  return true;
}

// Trailing blanks are cut, and a statement left empty, such as the one between ";;", is dropped.
void TStatementReader::Emit(std::vector<TStatement>& out) {
  while (!FBuffer.empty() && IsBlank(FBuffer.back())) FBuffer.pop_back();
  if (!FBuffer.empty()) out.push_back({std::move(FBuffer), FStartLine});
  FBuffer.clear();
}

void TStatementReader::AddLine(std::string_view line, std::vector<TStatement>& out) {
  ++FLine;
  // A delimiter command counts only at the start of a statement, outside quotes and comments; it
  // adds nothing to the buffer.
  if (FBuffer.empty() && FQuote == 0 && !FInComment && TryDelimiterCommand(line)) return;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const std::string_view rest = line.substr(i);
    if (FInComment) {
      // Comment text is dropped, and the index steps over the closing "/".
      if (rest.starts_with("*/")) {
        FInComment = false;
        ++i;
      }
      continue;
    }
    if (FQuote != 0) {
      FBuffer += c;
      // A backslash keeps the next character inside ' and " quotes, so \' does not close the
      // quote; backticks take no escapes.
      if (c == '\\' && FQuote != '`' && i + 1 < line.size()) {
        FBuffer += line[++i];
      } else if (c == FQuote) {
        FQuote = 0;
      }
      continue;
    }
    // Blanks before a statement are skipped, so FStartLine marks its first real character.
    if (FBuffer.empty() && IsBlank(c)) continue;
    // The delimiter is checked before comments and quotes, and a multi-character delimiter is
    // skipped as a whole.
    if (rest.starts_with(FDelimiter)) {
      Emit(out);
      i += FDelimiter.size() - 1;
      continue;
    }
    // "#" or "--" followed by a blank or the line end drops the rest of the line, so "--x" stays
    // as text.
    if (c == '#' || (rest.starts_with("--") && (rest.size() == 2 || IsBlank(rest[2])))) break;
    if (rest.starts_with("/*") && !rest.starts_with("/*!") && !rest.starts_with("/*M!")) {
      FInComment = true;
      ++i;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') FQuote = c;
    if (FBuffer.empty()) FStartLine = FLine;
    FBuffer += c;
  }
  // Line breaks are kept only inside a statement, so blank lines between statements add nothing.
  if (!FBuffer.empty()) FBuffer += '\n';
}

void TStatementReader::Finish(std::vector<TStatement>& out) { Emit(out); }

// Lines are split on '\n' only; a '\r' left before it is blank and is trimmed away.
std::vector<TStatement> SplitStatements(std::string_view text) {
  TStatementReader reader;
  std::vector<TStatement> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    reader.AddLine(text.substr(0, end), out);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  reader.Finish(out);
  return out;
}

}  // namespace vl::tools
