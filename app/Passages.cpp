// Passages through DM.DataSource1.
#include "app/Passages.h"

#include <cassert>

#include "app/UntDM.h"

namespace vl {
namespace {

// Positions of the fields in every verse query's rows (book name, chapter, verse); VerseAt and
// RowOf read by position, so a verse query with its columns in another order yields wrong
// references.
constexpr int kBookField = 0, kChapterField = 1, kVerseField = 2;

// The list the results keys step through (DataSource1 shows it or a book),
// kept for the data module it belongs to.
TRudQuery*& ResultsSlot() {
  static TDM* owner = nullptr;
  static TRudQuery* results = nullptr;
  // When DM has been replaced by another data module, the slot restarts at that module's RudQuery1
  // instead of keeping a pointer into the earlier module's queries.
  if (owner != DM) {
    owner = DM;
    results = &DM->RudQuery1;
  }
  return results;
}

// Linear search by the book's shown name; 0 means no such book, which VerseAt takes as "no verse".
int BookCode(const QString& name) {
  for (const auto& [code, bookName] : BookList())
    if (bookName == name) return code;
  return 0;
}

// Opens the whole book in `q`, a book query; false when it has no verse.
bool OpenBook(TRudQuery& q, int book) {
  // Closed first so that Open runs again with the new book code.
  q.Close();
  q.ParamByName(u"plivro").Value = Variant(static_cast<std::int64_t>(book));
  q.Open();
  return q.RecordCount() > 0;
}

// Linear scan for the first row with this chapter and verse; -1 when the book has none.
int RowOf(const TRudQuery& q, int chapter, int verse) {
  for (int row = 0; row < q.RecordCount(); ++row)
    if (q.Value(row, kChapterField).AsInt64() == chapter && q.Value(row, kVerseField).AsInt64() == verse) return row;
  return -1;
}

// The book after (+1) or before (-1) `book` in the book list, or 0.
int NeighbourBook(int book, int step) {
  // Example with codes [1, 2, 3]: book 2 and step +1 give 3; book 3 and step +1 reach index 3,
  // past the end, so 0; book 1 and step -1 reach -1, so 0.
  const TBookList books = BookList();
  for (std::size_t i = 0; i < books.size(); ++i) {
    if (books[i].first != book) continue;
    const std::ptrdiff_t next = static_cast<std::ptrdiff_t>(i) + step;
    if (next < 0 || next >= static_cast<std::ptrdiff_t>(books.size())) return 0;
    return books[static_cast<std::size_t>(next)].first;
  }
  return 0;
}

}  // namespace

TBookList BookList() { return BookList(*DM); }

TBookList BookList(const TDM& dm) {
  TBookList books;
  const TRudQuery& q = dm.RudQuery2;
  const int code = q.FindField(u"codigo");
  const int name = q.FindField(u"nome");
  // The loop condition yields an empty list when RudQuery2 is closed or lacks either field.
  for (int row = 0; q.Active() && code >= 0 && name >= 0 && row < q.RecordCount(); ++row)
    books.emplace_back(static_cast<int>(q.Value(row, code).AsInt64()), q.Text(row, name));
  return books;
}

int OpenPassage(TRudQuery& q, const std::optional<TBibleReference>& ref) {
  // The pointer to member picks which field of the reference fills a parameter; without a
  // reference all four parameters become NULL.
  auto value = [&](int TBibleReference::*member) {
    return ref ? Variant(static_cast<std::int64_t>((*ref).*member)) : Variant::Null();
  };
  q.Close();
  q.ParamByName(u"plivro").Value = value(&TBibleReference::Book);
  q.ParamByName(u"pcapitulo").Value = value(&TBibleReference::Chapter);
  q.ParamByName(u"pprimeiro").Value = value(&TBibleReference::Verse);
  q.ParamByName(u"pultimo").Value = value(&TBibleReference::LastVerse);
  q.Open();
  return q.RecordCount();
}

int ShowPassage(const std::optional<TBibleReference>& ref) {
  const int count = OpenPassage(DM->RudQueryPassagem, ref);
  // Recorded as the results so that later ShowResults and StepResult come back to this passage
  // rather than the text search.
  ResultsSlot() = &DM->RudQueryPassagem;
  DM->DataSource1.SetDataSet(&DM->RudQueryPassagem);
  return count;
}

void ShowTextSearch() {
  ResultsSlot() = &DM->RudQuery1;
  ShowResults();
}

void ShowResults() { DM->DataSource1.SetDataSet(Results()); }

TRudQuery* Results() { return ResultsSlot(); }

std::optional<TBibleReference> VerseAt(const TRudQuery& q, int row) {
  if (!q.Active() || row < 0 || row >= q.RecordCount()) return std::nullopt;
  const int book = BookCode(q.Text(row, kBookField));
  if (book == 0) return std::nullopt;
  const int chapter = static_cast<int>(q.Value(row, kChapterField).AsInt64());
  const int verse = static_cast<int>(q.Value(row, kVerseField).AsInt64());
  return TBibleReference{book, chapter, verse, verse};
}

std::optional<TBibleReference> CurrentVerse() {
  // RecNo is used as the row; VerseAt gives nothing for a closed query or a row out of range.
  const TRudQuery& q = *DM->DataSource1.DataSet();
  return VerseAt(q, q.RecNo());
}

std::optional<TBibleReference> VerseBeside(const TBibleReference& ref, int step) {
  assert(step == 1 || step == -1);
  TRudQuery& q = DM->RudQueryVizinho;
  if (!OpenBook(q, ref.Book)) return std::nullopt;
  // Forward steps start from LastVerse and backward ones from Verse, so for chapter 3, verses 16
  // to 18, step +1 gives 3:19 and step -1 gives 3:15.
  const int from = RowOf(q, ref.Chapter, step > 0 ? ref.LastVerse : ref.Verse);
  if (from < 0) return std::nullopt;
  int row = from + step;
  // Off either end of this book, the neighbouring book opens in the same query and row becomes its
  // first verse (+1) or its last (-1).
  if (row < 0 || row >= q.RecordCount()) {
    const int next = NeighbourBook(ref.Book, step);
    if (next == 0 || !OpenBook(q, next)) return std::nullopt;
    row = step > 0 ? 0 : q.RecordCount() - 1;
  }
  return VerseAt(q, row);
}

bool StepVerse(int step) {
  assert(step == 1 || step == -1);
  const auto current = CurrentVerse();
  if (!current) return false;
  TRudQuery& book = DM->RudQueryLivro;
  // When DataSource1 shows a results list, the current verse's book is opened and positioned on
  // that verse; when it already shows the book, RecNo is already on it.
  if (DM->DataSource1.DataSet() != &book) {
    if (!OpenBook(book, current->Book)) return false;
    book.SetRecNo(RowOf(book, current->Chapter, current->Verse));
  }
  if (book.RecNo() + step >= 0 && book.RecNo() + step < book.RecordCount()) {
    book.SetRecNo(book.RecNo() + step);
  } else {
    // The book list holds only books with verses, so the next one opens.
    const int next = NeighbourBook(current->Book, step);
    if (next == 0) return false;  // the end of the Bible: the verse on show stays
    OpenBook(book, next);
    book.SetRecNo(step > 0 ? 0 : book.RecordCount() - 1);
  }
  // Only now is DataSource1 linked to the book, so the results queries keep their rows and
  // position.
  DM->DataSource1.SetDataSet(&book);
  return true;
}

bool StepResult(int step) {
  assert(step == 1 || step == -1);
  ShowResults();
  // ShowResults first so the step moves the list that is on show; the result is that of Next or
  // Prior.
  return step > 0 ? Results()->Next() : Results()->Prior();
}

}  // namespace vl
