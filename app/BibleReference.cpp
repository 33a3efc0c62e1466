// Parsing typed verse references.
#include "app/BibleReference.h"

#include <QRegularExpression>

#include "app/SearchFold.h"

namespace vl {
namespace {

constexpr int kBookCount = 66;

// Common Brazilian abbreviations by canonical book code (1 = Gênesis). The
// first entries of the ambiguous pair "jo"/"jó" are the ones that win when
// accents are ignored: "jo" belongs to João, "jó" to Jó.
const char* const kAbbreviations[kBookCount + 1][5] = {
    {},
    {"gn", "gên", "gen"}, {"êx", "ex", "exo"}, {"lv", "lev"}, {"nm", "núm", "num"}, {"dt", "deut"},
    {"js", "jos"}, {"jz", "juí", "jui"}, {"rt"}, {"1sm", "1sam"}, {"2sm", "2sam"},
    {"1rs"}, {"2rs"}, {"1cr"}, {"2cr"}, {"ed", "esd"},
    {"ne", "nee"}, {"et", "est"}, {"jó", "job"}, {"sl", "sal"}, {"pv", "prov"},
    {"ec", "ecl"}, {"ct", "cânticos", "cânticodoscânticos"}, {"is", "isa"}, {"jr", "jer"}, {"lm", "lam"},
    {"ez", "eze"}, {"dn", "dan"}, {"os"}, {"jl"}, {"am"},
    {"ob", "obd"}, {"jn"}, {"mq"}, {"na"}, {"hc", "hab"},
    {"sf", "sof"}, {"ag"}, {"zc", "zac"}, {"ml", "mal"}, {"mt", "mat"},
    {"mc", "mar"}, {"lc", "luc"}, {"jo"}, {"at"}, {"rm", "rom"},
    {"1co", "1cor"}, {"2co", "2cor"}, {"gl", "gál", "gal"}, {"ef"}, {"fp", "fil"},
    {"cl", "col"}, {"1ts"}, {"2ts"}, {"1tm"}, {"2tm"},
    {"tt", "tit"}, {"fm"}, {"hb", "heb"}, {"tg"}, {"1pe", "1pd"},
    {"2pe", "2pd"}, {"1jo"}, {"2jo"}, {"3jo"}, {"jd"}, {"ap", "apo"},
};

// Lower case, no spaces or dots: the form names are compared in.
QString Key(const QString& s) {
  QString k = s.toLower();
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
    for (const char* a : kAbbreviations[code])
      if (a != nullptr) names.emplace_back(code, QString::fromUtf8(a));
  for (const auto& [code, bookName] : books) names.emplace_back(code, Key(bookName));
  for (const auto& [code, k] : names)
    if (k == key) return code;
  const QString plain = Unaccented(key);
  for (const auto& [code, k] : names)
    if (Unaccented(k) == plain) return code;
  return 0;
}

std::optional<TBibleReference> ParseReference(const QString& text, const TBookList& books) {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^\s*([123]?\s*[^\d\s:.,][^\d:,]*?)\.?\s*(\d{1,3})(?:(?:\s*[:.,]\s*|\s+)(\d{1,3})?(?:\s*-\s*(\d{1,3})?)?)?\s*$)"));
  const auto m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const int book = FindBook(m.captured(1), books);
  if (book == 0) return std::nullopt;
  TBibleReference ref;
  ref.Book = book;
  ref.Chapter = m.captured(2).toInt();
  if (!m.captured(3).isEmpty()) ref.Verse = ref.LastVerse = m.captured(3).toInt();
  if (!m.captured(4).isEmpty()) ref.LastVerse = m.captured(4).toInt();
  if (ref.Chapter <= 0 || ref.Verse <= 0 || ref.LastVerse < ref.Verse) return std::nullopt;
  return ref;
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
