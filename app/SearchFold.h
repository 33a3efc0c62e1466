// Text search that ignores case and accents: the folding of text to its search
// form and the LIKE matcher ("%" any run, "_" one character) the engine uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace vl {

// The search form of one character: accents stripped (the base letter of its
// canonical decomposition), then simple Unicode case folding.
char32_t FoldChar(char32_t c);

// The search form of UTF-8 text, character by character (one character in,
// one character out, so "_" keeps its meaning). Malformed bytes become U+FFFD.
std::string FoldUtf8(std::string_view utf8);
// The same into a reusable buffer (grown, never shrunk); the result views it.
std::string_view FoldUtf8(std::string_view utf8, std::string& buf);

// A LIKE pattern compiled to its search form. "%" matches any run of
// characters, "_" exactly one; after `escape` (when not 0) the next character
// is literal.
// Invariant: FSegments holds FPercentCount + 1 segments; each segment is the
// folded literal bytes with U+0000 standing for "_".
class TLikePattern {
 public:
  explicit TLikePattern(std::string_view utf8Pattern, char32_t escape = 0);
  // `foldedText` must already be in search form.
  bool Matches(std::string_view foldedText) const;
  // For a pattern "%TEXT%" with neither "%" nor "_" in TEXT: TEXT's search
  // form, which a plain substring search can find. Nothing otherwise.
  std::optional<std::string_view> PlainInfix() const;

 private:
  std::vector<std::string> FSegments;
  std::size_t FPercentCount = 0;
};

// Replaces the engine's like(pattern, text[, escape]) by the folded matcher.
void RegisterFoldedLike(sqlite3* db);

}  // namespace vl
