// Slides and roteiro files.
#include "app/Slides.h"

#include <QFile>
#include <QTextStream>

#include "app/Passages.h"
#include "app/UntDM.h"
#include "platform/Exception.h"

namespace vl {
namespace {

// Column indexes in RudQuerySlide's rows.
constexpr int kChapterField = 1, kVerseField = 2, kTextField = 3;
constexpr char16_t kCannotWrite[] = u"Não foi possível gravar o roteiro '%s'.";
constexpr char16_t kCannotRead[] = u"Não foi possível ler o roteiro '%s'.";
constexpr char16_t kBadLine[] = u"O roteiro '%s' tem na linha %d uma referência inválida: %s";

String ToString(const QString& s) { return s.toStdU16String(); }

}  // namespace

std::optional<TSlide> SlideOf(const TBibleReference& ref) {
  TRudQuery& q = DM->RudQuerySlide;
  const int count = OpenPassage(q, ref);
  // OpenPassage's result is the row count; zero means the reference names no verse.
  if (count == 0) return std::nullopt;
  TSlide slide;
  slide.Ref = ref;
  // A whole chapter or an open range is shown as the verses it found.
  slide.Ref.LastVerse = static_cast<int>(q.Value(count - 1, kVerseField).AsInt64());
  slide.Ref.Chapter = static_cast<int>(q.Value(0, kChapterField).AsInt64());
  // Chapter comes from the first row read and LastVerse from the last, so the reference text names
  // the verses actually found.
  slide.Reference = ReferenceText(slide.Ref, BookList());
  for (int row = 0; row < count; ++row) {
    // With several rows, each verse is preceded by its number and separated by a space: rows 16
    // and 17 give "16 <text> 17 <text>"; a single verse gets its text alone.
    if (count > 1) slide.Text += (row > 0 ? QStringLiteral(" ") : QString()) + q.Text(row, kVerseField) + QLatin1Char(' ');
    slide.Text += q.Text(row, kTextField);
  }
  return slide;
}

// Truncate drops the old file's lines; Text mode writes each '\n' as the platform's line end.
void SaveRoteiro(const QString& path, const std::vector<TBibleReference>& refs) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
    throw Exception(kCannotWrite, {ToString(path)});
  QTextStream out(&file);
  const TBookList books = BookList();
  for (const TBibleReference& ref : refs) out << ReferenceText(ref, books) << '\n';
  out.flush();
  // Write errors may only show at flush, so both the stream status and the file flush are checked,
  // and either failure raises the same error.
  if (out.status() != QTextStream::Ok || !file.flush()) throw Exception(kCannotWrite, {ToString(path)});
}

std::vector<TBibleReference> LoadRoteiro(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) throw Exception(kCannotRead, {ToString(path)});
  const TBookList books = BookList();
  std::vector<TBibleReference> refs;
  QTextStream in(&file);
  // line counts every line, blank ones too, so the number in the error is the file's own line; the
  // first bad line aborts and no partial list is returned.
  for (int line = 1; !in.atEnd(); ++line) {
    const QString text = in.readLine().trimmed();
    if (text.isEmpty()) continue;
    const auto ref = ParseReference(text, books);
    if (!ref) throw Exception(kBadLine, {ToString(path), line, ToString(text)});
    refs.push_back(*ref);
  }
  return refs;
}

}  // namespace vl
