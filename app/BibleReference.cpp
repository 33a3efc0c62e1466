// Parsing typed verse references.
#include "app/BibleReference.h"

#include <QRegularExpression>

#include "app/SearchFold.h"

namespace vl {
namespace {

constexpr int kBookCount = 66;

// Every name a book is typed or spoken by, by canonical book code
// (1 = Gênesis), in the form names are compared in (see Key): the full name,
// its singular and other spoken forms, and the common Brazilian
// abbreviations. The first entries of the ambiguous pair "jo"/"jó" are the
// ones that win when accents are ignored: "jo" belongs to João, "jó" to Jó.
constexpr int kMaxNames = 9;
const char* const kNames[kBookCount + 1][kMaxNames] = {
    {},
    {"gênesis", "gn", "gên", "gen"},
    {"êxodo", "êx", "ex", "exo"},
    {"levítico", "lv", "lev"},
    {"números", "número", "nm", "núm", "num"},
    {"deuteronômio", "dt", "deut"},
    {"josué", "js", "jos"},
    {"juízes", "juiz", "jz", "juí", "jui"},
    {"rute", "rt"},
    {"1samuel", "1sm", "1sam"},
    {"2samuel", "2sm", "2sam"},
    {"1reis", "1rei", "1rs"},
    {"2reis", "2rei", "2rs"},
    {"1crônicas", "1crônica", "1cr"},
    {"2crônicas", "2crônica", "2cr"},
    {"esdras", "ed", "esd"},
    {"neemias", "ne", "nee"},
    {"ester", "et", "est"},
    {"jó", "job"},
    {"salmos", "salmo", "sl", "sal"},
    {"provérbios", "provérbio", "pv", "prov"},
    {"eclesiastes", "ec", "ecl"},
    {"cânticos", "cântico", "cânticodoscânticos", "cantares", "cantaresdesalomão", "ct"},
    {"isaías", "is", "isa"},
    {"jeremias", "jr", "jer"},
    {"lamentações", "lamentação", "lamentaçõesdejeremias", "lm", "lam"},
    {"ezequiel", "ez", "eze"},
    {"daniel", "dn", "dan"},
    {"oséias", "os"},
    {"joel", "jl"},
    {"amós", "am"},
    {"obadias", "ob", "obd"},
    {"jonas", "jn"},
    {"miquéias", "mq"},
    {"naum", "na"},
    {"habacuque", "hc", "hab"},
    {"sofonias", "sf", "sof"},
    {"ageu", "ag"},
    {"zacarias", "zc", "zac"},
    {"malaquias", "ml", "mal"},
    {"mateus", "mt", "mat"},
    {"marcos", "mc", "mar"},
    {"lucas", "lc", "luc"},
    {"joão", "jo"},
    {"atos", "ato", "atosdosapóstolos", "at"},
    {"romanos", "rm", "rom"},
    {"1coríntios", "1co", "1cor"},
    {"2coríntios", "2co", "2cor"},
    {"gálatas", "gl", "gál", "gal"},
    {"efésios", "ef"},
    {"filipenses", "fp", "fil"},
    {"colossenses", "cl", "col"},
    {"1tessalonicenses", "1ts"},
    {"2tessalonicenses", "2ts"},
    {"1timóteo", "1tm"},
    {"2timóteo", "2tm"},
    {"tito", "tt", "tit"},
    {"filemom", "filêmon", "fm"},
    {"hebreus", "hb", "heb"},
    {"tiago", "tg"},
    {"1pedro", "1pe", "1pd"},
    {"2pedro", "2pe", "2pd"},
    {"1joão", "1jo"},
    {"2joão", "2jo"},
    {"3joão", "3jo"},
    {"judas", "jd"},
    {"apocalipse", "apocalipsedejoão", "ap", "apo"},
};

// A book's number spoken as a word or ordinal ("Primeira Coríntios",
// "2ª Timóteo", "II Reis") becomes its digit.
const QRegularExpression& SpokenNumber() {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^\s*(?:(primeir[ao]|1\s*[ªºao]|i)|(segund[ao]|2\s*[ªºao]|ii)|(terceir[ao]|3\s*[ªºao]|iii))(?=[\s.]))"));
  return pattern;
}

// Lower case, no spaces or dots: the form names are compared in.
QString Key(const QString& s) {
  QString k = s.toLower();
  if (const auto m = SpokenNumber().match(k); m.hasMatch())
    k = QString::number(m.lastCapturedIndex()) + k.mid(m.capturedEnd());
  k.remove(QChar(u' '));
  k.remove(QChar(u'.'));
  return k;
}

QString Unaccented(const QString& key) {
  return QString::fromUtf8(FoldUtf8(key.toStdString()));
}

}  // namespace

int FindBook(const QString& name, const TBookList& books) {
  const QString key = Key(name);
  if (key.isEmpty()) return 0;
  std::vector<std::pair<int, QString>> names;  // code, key
  for (int code = 1; code <= kBookCount; ++code)
    for (const char* a : kNames[code])
      if (a != nullptr) names.emplace_back(code, QString::fromUtf8(a));
  for (const auto& [code, bookName] : books) names.emplace_back(code, Key(bookName));
  for (const auto& [code, k] : names)
    if (k == key) return code;
  const QString plain = Unaccented(key);
  for (const auto& [code, k] : names)
    if (Unaccented(k) == plain) return code;
  return 0;
}

namespace {

// A text shaped as a reference, whether or not it names a passage.
struct TReferenceShape {
  QString Book;
  int Chapter = 0;
  QString Verse, LastVerse;
  bool VerseSeparator = false;  // ":", "." or "," before the verse
};

std::optional<TReferenceShape> ReferenceShape(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^\s*(?<book>[123]?\s*[^\d\s:.,][^\d:,]*?)\.?\s*(?<chapter>\d{1,3}))"
      R"((?:(?:\s*(?<sep>[:.,])\s*|\s+)(?<verse>\d{1,3})?(?:\s*-\s*(?<last>\d{1,3})?)?)?\s*$)"));
  const auto m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;
  return TReferenceShape{m.captured(u"book"), m.captured(u"chapter").toInt(), m.captured(u"verse"), m.captured(u"last"),
                         m.hasCaptured(u"sep")};
}

}  // namespace

std::optional<TBibleReference> ParseReference(const QString& text, const TBookList& books) {
  const auto shape = ReferenceShape(text);
  if (!shape) return std::nullopt;
  TBibleReference ref;
  ref.Book = FindBook(shape->Book, books);
  if (ref.Book == 0) return std::nullopt;
  ref.Chapter = shape->Chapter;
  if (!shape->Verse.isEmpty()) ref.Verse = ref.LastVerse = shape->Verse.toInt();
  if (!shape->LastVerse.isEmpty()) ref.LastVerse = shape->LastVerse.toInt();
  if (ref.Chapter <= 0 || ref.Verse <= 0 || ref.LastVerse < ref.Verse) return std::nullopt;
  return ref;
}

bool IsInvalidReference(const QString& text, const TBookList& books) {
  const auto shape = ReferenceShape(text);
  if (!shape || ParseReference(text, books)) return false;
  return FindBook(shape->Book, books) != 0 || (shape->VerseSeparator && !shape->Verse.isEmpty());
}

QString ReferenceText(const TBibleReference& ref, const TBookList& books) {
  QString name;
  for (const auto& [code, bookName] : books)
    if (code == ref.Book) name = bookName;
  QString text = QStringLiteral("%1 %2").arg(name).arg(ref.Chapter);
  if (ref.LastVerse == kChapterEnd && ref.Verse == 1) return text;
  text += QStringLiteral(":%1").arg(ref.Verse);
  if (ref.LastVerse != ref.Verse) text += QStringLiteral("-%1").arg(ref.LastVerse);
  return text;
}

}  // namespace vl
