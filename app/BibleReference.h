// Verse references typed as text: "Jo 3:16", "Gn 1", "1 Co 13:4", with
// Portuguese book names and the common abbreviations.
#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace vl {

struct TBibleReference {
  int Book = 0;     // book code
  int Chapter = 0;
  int Verse = 1;    // 1 when only a chapter was typed
  bool operator==(const TBibleReference&) const = default;
};

// Book code and name, as the book list holds them.
using TBookList = std::vector<std::pair<int, QString>>;

// The book a typed name or abbreviation stands for, or 0. Letter case never
// matters. A name typed with its accents that matches exactly wins ("Jó" is
// Jó); otherwise accents are ignored, and where that leaves two books the
// abbreviation in common use decides ("Jo" is João). `books` adds the list's
// own names.
int FindBook(const QString& name, const TBookList& books);

// A whole text that is "BOOK CHAPTER" or "BOOK CHAPTER:VERSE" (also "." or
// "," before the verse; "BOOK CHAPTER:" while the verse is being typed), or nothing when the text is anything else.
std::optional<TBibleReference> ParseReference(const QString& text, const TBookList& books);

}  // namespace vl
