// Passages beside the text search, shown through DM.DataSource1 like its
// results: the verses a typed reference names, and stepping verse by verse
// through the whole Bible from the verse on show.
#pragma once

#include <optional>

#include "app/BibleReference.h"

namespace vl {

class TDM;
class TRudQuery;

// The books of DM.RudQuery2 (of `dm`'s), in its order.
TBookList BookList();
TBookList BookList(const TDM& dm);

// Opens `q`, a passage query (RudQueryPassagem's parameters), on the
// reference's verses (on none without a reference); returns how many verses
// there are.
int OpenPassage(TRudQuery& q, const std::optional<TBibleReference>& ref);
// OpenPassage on DM, with DM.DataSource1 linked to the passage.
int ShowPassage(const std::optional<TBibleReference>& ref);
// Makes the text search (DM.RudQuery1) the results and links DM.DataSource1
// to it.
void ShowTextSearch();
// Links DM.DataSource1 to the list the user last searched or typed (the text
// search or a reference), as it was left.
void ShowResults();
// The list ShowResults links: DM.RudQuery1 or DM.RudQueryPassagem.
TRudQuery* Results();

// The verse of a row of a verse list (the text search, a passage or a book
// query), if the row holds one.
std::optional<TBibleReference> VerseAt(const TRudQuery& q, int row);
// The current verse of DM.DataSource1 (Verse == LastVerse), if there is one.
std::optional<TBibleReference> CurrentVerse();
// The verse after (+1) the reference's last verse or before (-1) its first,
// crossing chapters and books, read through DM.RudQueryVizinho (nothing else
// changes); nothing at either end of the Bible or for a verse not found.
std::optional<TBibleReference> VerseBeside(const TBibleReference& ref, int step);
// Shows the next (+1) or previous (-1) verse of the Bible, crossing chapters
// and books, through DM.RudQueryLivro; the results stay as they were. False,
// and nothing changes, at either end of the Bible or without a verse on show.
bool StepVerse(int step);
// Shows the next (+1) or previous (-1) row of the results.
bool StepResult(int step);

}  // namespace vl
