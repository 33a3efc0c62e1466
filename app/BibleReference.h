// Verse references typed as text: "Jo 3:16", "João 3 16", "Gn 1", "1 Co 13:4",
// "Is 53:5-6", "Salmo 23", "Primeira Coríntios 13", with Portuguese book
// names, their spoken forms and the common abbreviations.
#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace vl {

// The last verse of a reference to a whole chapter.
inline constexpr int kChapterEnd = 999;

// Invariant (as parsed): 1 <= Verse <= LastVerse.
struct TBibleReference {
  int Book = 0;     // book code
  int Chapter = 0;
  int Verse = 1;    // the first verse; 1 when only a chapter was typed
  int LastVerse = kChapterEnd;  // the last verse; kChapterEnd: to the chapter's end
  bool operator==(const TBibleReference&) const = default;
};

// Book code and name, as the book list holds them.
using TBookList = std::vector<std::pair<int, QString>>;

// The book a typed name, spoken form or abbreviation stands for, or 0. A
// leading ordinal ("primeira", "2ª", "II") is the book's number. Letter case never
// matters. A name typed with its accents that matches exactly wins ("Jó" is
// Jó); otherwise accents are ignored, and where that leaves two books the
// abbreviation in common use decides ("Jo" is João). `books` adds the list's
// own names.
int FindBook(const QString& name, const TBookList& books);

// A whole text that is "BOOK CHAPTER", "BOOK CHAPTER:VERSE" or
// "BOOK CHAPTER:VERSE-VERSE" (also "." or "," or a blank before the verse;
// "BOOK CHAPTER:" and "BOOK CHAPTER:VERSE-" while being typed), or nothing
// when the text is anything else or the range runs backwards.
std::optional<TBibleReference> ParseReference(const QString& text, const TBookList& books);
// A text meant as a reference that ParseReference does not understand: a
// known book with a chapter or range it cannot name ("Gn 0", "Jo 3:20-16"),
// or an unknown book with chapter and verse ("Xy 99:99"). "amor 3" is no
// reference but words to search for.
bool IsInvalidReference(const QString& text, const TBookList& books);

// "Salmos 151:1", "Isaías 53:5-6", "Salmos 23": how a reference is shown.
QString ReferenceText(const TBibleReference& ref, const TBookList& books);

}  // namespace vl
