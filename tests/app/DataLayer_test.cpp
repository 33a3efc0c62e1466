// The data module's five queries on the real Bible Jet file.
#include <QRegularExpression>

#include "app/UntDM.h"
#include "app/Application.h"
#include "AppFixture.h"

using namespace vl;
using namespace vl::test;

namespace {

// One line of the TSV copy: book code, chapter, verse and text.
struct TVerse {
  int Book, Chapter, Verse;
  QString Text;
};

// The verses as the TSV copy of the same text has them.
const std::vector<TVerse>& TsvVerses() {
  // Unpacked on the first call and kept for the rest of the process, so each OracleCount reuses
  // it. Lines without exactly four tab-separated fields, such as the empty one after the final
  // newline, are dropped.
  static const std::vector<TVerse> verses = [] {
    std::vector<TVerse> out;
    QProcess gz;
    gz.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), qEnvironmentVariable("VL_SOURCE_DIR") +
                                                             QStringLiteral("/../shared/data/biblia-pt/verses.tsv.gz")});
    gz.waitForFinished(60000);
    for (const QByteArray& line : gz.readAllStandardOutput().split('\n')) {
      const auto parts = line.split('\t');
      if (parts.size() == 4)
        out.push_back({parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), QString::fromUtf8(parts[3])});
    }
    return out;
  }();
  return verses;
}

// An independent reading of a case- and accent-insensitive LIKE.
QString Plain(const QString& s) {
  // NFD splits "ã" into "a" plus a combining tilde. Dropping non-spacing marks and then
  // case-folding turns "CORAÇÃO" into "coracao".
  QString out;
  for (QChar c : s.normalized(QString::NormalizationForm_D))
    if (c.category() != QChar::Mark_NonSpacing) out += c;
  return out.toCaseFolded();
}

// Translates the folded pattern into a regular expression: "%" becomes ".*", "_" becomes "." and
// every other character is escaped, so "%c_racao%" becomes ".*c.racao.*". It is anchored to the
// whole text, and DotMatchesEverythingOption lets "%" span line breaks. Counts the TSV verses that
// match.
int OracleCount(const QString& pattern) {
  QString rx;
  for (QChar c : Plain(pattern))
    rx += c == u'%' ? QStringLiteral(".*") : c == u'_' ? QStringLiteral(".") : QRegularExpression::escape(c);
  const QRegularExpression re(QRegularExpression::anchoredPattern(rx), QRegularExpression::DotMatchesEverythingOption);
  int n = 0;
  for (const auto& v : TsvVerses()) n += re.match(Plain(v.Text)).hasMatch();
  return n;
}

void Search(TRudQuery& q, const QString& pattern) {
  q.Close();
  // The pattern is bound unchanged as UTF-16; any folding is left to the query.
  q.ParamByName(u"plocalizar").Value = Variant(pattern.toStdU16String());
  q.Open();
}

QStringList FieldNames(const TRudQuery& q) {
  QStringList names;
  for (int i = 0; i < q.FieldCount(); ++i) names << QString::fromStdU16String(q.FieldName(i));
  return names;
}

}  // namespace

// All slots share one TDM, created after FRoot links the Bible in. The member TDriveRoot keeps
// VERSALUME_ROOT on its directory for the test object's lifetime.
class DataLayerTest : public QObject {
  Q_OBJECT

  TDriveRoot FRoot;

 private slots:
  void initTestCase() {
    // Must come before new TDM, which opens the database while it is being constructed.
    FRoot.UseBible();
    DM = new TDM;
  }
  void cleanupTestCase() {
    delete DM;
    DM = nullptr;
  }

  void startsWithBooksOnlyInCodeOrder() {
    QCOMPARE(DM->RudQuery1.RecordCount(), 0);
    QCOMPARE(DM->RudQuery3.RecordCount(), 0);
    QCOMPARE(DM->RudQuery4.RecordCount(), 0);
    QCOMPARE(DM->RudQuery5.RecordCount(), 0);
    const TRudQuery& books = DM->RudQuery2;
    QCOMPARE(FieldNames(books), (QStringList{"nome", "codigo"}));
    QCOMPARE(books.RecordCount(), 66);
    // Row r holds book code r + 1, so the codes run 1..66 without gaps.
    for (int row = 0; row < books.RecordCount(); ++row) QCOMPARE(books.Value(row, 1).AsInt64(), row + 1);
    QCOMPARE(books.Text(0, 0), QString::fromUtf8("Gênesis"));
    QCOMPARE(books.Text(65, 0), QStringLiteral("Apocalipse"));
  }

  void textSearchGivesItsFieldsInBookCodeOrder() {
    Search(DM->RudQuery1, QStringLiteral("%amor%"));
    const TRudQuery& q = DM->RudQuery1;
    QCOMPARE(FieldNames(q), (QStringList{"LIVRO", QString::fromUtf8("CAPÍTULO"), QString::fromUtf8("VERSÍCULO"), "TEXTO"}));
    QCOMPARE(q.RecNo(), 0);
    // Book names in code order, not alphabetical: Gênesis comes first, Apocalipse last.
    QCOMPARE(q.Text(0, 0), QString::fromUtf8("Gênesis"));
    QCOMPARE(q.Text(q.RecordCount() - 1, 0), QStringLiteral("Apocalipse"));
    // Maps each book name to its code from the books query, so the rows can be checked against
    // code order.
    std::map<QString, int> codeOf;
    for (int row = 0; row < DM->RudQuery2.RecordCount(); ++row)
      codeOf[DM->RudQuery2.Text(row, 0)] = static_cast<int>(DM->RudQuery2.Value(row, 1).AsInt64());
    std::tuple<int, int, int> previous{0, 0, 0};
    for (int row = 0; row < q.RecordCount(); ++row) {
      const std::tuple<int, int, int> key{codeOf[q.Text(row, 0)], static_cast<int>(q.Value(row, 1).AsInt64()),
                                          static_cast<int>(q.Value(row, 2).AsInt64())};
      // A strictly increasing (book, chapter, verse) key also rules out duplicate rows.
      QVERIFY2(previous < key, qPrintable(QStringLiteral("row %1 out of order").arg(row)));
      previous = key;
    }
    // Fields by name in any letter case.
    QCOMPARE(q.FindField(u"texto"), 3);
    QCOMPARE(q.FindField(S("capítulo")), 1);
  }

  void likeIgnoresCaseAndAccents_data() {
    QTest::addColumn<QString>("pattern");
    QTest::newRow("accented word") << QString::fromUtf8("%coração de%");
    QTest::newRow("unaccented") << QStringLiteral("%coracao de%");
    QTest::newRow("upper case with accents") << QString::fromUtf8("%CORAÇÃO DE%");
    QTest::newRow("accent typed where the text has none") << QString::fromUtf8("%ámor%");
    QTest::newRow("one-character wildcard") << QStringLiteral("%c_racao%");
    QTest::newRow("wildcards in the middle") << QStringLiteral("%deus%amor%");
    QTest::newRow("no match") << QStringLiteral("%zzz%");
    QTest::newRow("whole text, no percent") << QString::fromUtf8("Jesus chorou.");
    QTest::newRow("prefix only") << QStringLiteral("no principio%");
  }
  void likeIgnoresCaseAndAccents() {
    QFETCH(QString, pattern);
    Search(DM->RudQuery1, pattern);
    // Compares the database count with the independent count over the TSV. "%zzz%" expects 0 on
    // both sides.
    QCOMPARE(DM->RudQuery1.RecordCount(), OracleCount(pattern));
  }

  void emptySearchListsEveryVerse() {
    Search(DM->RudQuery1, QString::fromStdU16String(SearchPattern(u"")));
    // 31102 is the verse count; the "%%" search in parametersAreBoundAsValues expects the same
    // number.
    QCOMPARE(DM->RudQuery1.RecordCount(), 31102);
  }

  void chaptersVersesAndOneVerse() {
    const Variant joao(static_cast<std::int64_t>(43));
    DM->RudQuery3.Close();
    DM->RudQuery3.ParamByName(u"plocalizar").Value = joao;
    DM->RudQuery3.Open();
    QCOMPARE(FieldNames(DM->RudQuery3), (QStringList{"capitulo", "livro", "codigo"}));
    // Book 43 has 21 chapters, listed in order, so the last row is chapter 21.
    QCOMPARE(DM->RudQuery3.RecordCount(), 21);
    QCOMPARE(DM->RudQuery3.Value(20, 0).AsInt64(), 21);

    DM->RudQuery4.Close();
    DM->RudQuery4.ParamByName(u"plocalizar").Value = joao;
    DM->RudQuery4.ParamByName(u"plocalizarcapitulo").Value = Variant(String(u"3"));  // a text, as declared
    DM->RudQuery4.Open();
    QCOMPARE(FieldNames(DM->RudQuery4), (QStringList{"capitulo", "livro", "codigo", "versiculo", "texto"}));
    QCOMPARE(DM->RudQuery4.RecordCount(), 36);

    DM->RudQuery5.Close();
    DM->RudQuery5.ParamByName(u"plocalizar").Value = joao;
    DM->RudQuery5.ParamByName(u"plocalizarcapitulo").Value = Variant(static_cast<std::int64_t>(3));
    DM->RudQuery5.ParamByName(u"plocalizarversiculo").Value = Variant(static_cast<std::int64_t>(16));
    DM->RudQuery5.Open();
    QCOMPARE(FieldNames(DM->RudQuery5),
             (QStringList{"LIVRO", QString::fromUtf8("CAPÍTULO"), QString::fromUtf8("VERSÍCULO"), "TEXTO"}));
    QCOMPARE(DM->RudQuery5.RecordCount(), 1);
    QCOMPARE(DM->RudQuery5.Text(0, 0), QString::fromUtf8("João"));
    QVERIFY(DM->RudQuery5.Text(0, 3).contains(QStringLiteral("amou o mundo")));
  }

  void anyNullParameterGivesNoRows_data() {
    QTest::addColumn<int>("nullParam");
    QTest::newRow("book") << 0;
    QTest::newRow("chapter") << 1;
    QTest::newRow("verse") << 2;
  }
  // Each row leaves one of the three parameters null. An empty result also puts RecNo at -1.
  void anyNullParameterGivesNoRows() {
    QFETCH(int, nullParam);
    const char16_t* names[] = {u"plocalizar", u"plocalizarcapitulo", u"plocalizarversiculo"};
    const std::int64_t values[] = {1, 1, 1};
    DM->RudQuery5.Close();
    for (int i = 0; i < 3; ++i)
      DM->RudQuery5.ParamByName(names[i]).Value = i == nullParam ? Variant::Null() : Variant(values[i]);
    DM->RudQuery5.Open();
    QCOMPARE(DM->RudQuery5.RecordCount(), 0);
    QCOMPARE(DM->RudQuery5.RecNo(), -1);
  }

  void parametersAreBoundAsValues_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("quote") << QStringLiteral("%'%");
    QTest::newRow("statement") << QStringLiteral("x'; drop table biblia; --");
    QTest::newRow("condition") << QStringLiteral("' or 1=1 or '");
  }
  void parametersAreBoundAsValues() {
    QFETCH(QString, text);
    Search(DM->RudQuery1, text);
    // Injected text counts only the verses that contain it literally. The "%%" search that follows
    // still finds all 31102, so no table was dropped.
    QCOMPARE(DM->RudQuery1.RecordCount(), OracleCount(text));
    Search(DM->RudQuery1, QStringLiteral("%%"));
    QCOMPARE(DM->RudQuery1.RecordCount(), 31102);
    DM->RudQuery5.Close();
    // A book code written as text with an added condition matches no book.
    DM->RudQuery5.ParamByName(u"plocalizar").Value = Variant(String(u"1 or 1=1"));
    DM->RudQuery5.ParamByName(u"plocalizarcapitulo").Value = Variant(static_cast<std::int64_t>(1));
    DM->RudQuery5.ParamByName(u"plocalizarversiculo").Value = Variant(static_cast<std::int64_t>(1));
    DM->RudQuery5.Open();
    QCOMPARE(DM->RudQuery5.RecordCount(), 0);
  }

  // Open on an open query emits nothing, and Close emits only when it actually closes. An unknown
  // parameter name throws EDatabaseError.
  void openAndCloseAreIdempotentAndSignalled() {
    Search(DM->RudQuery1, QStringLiteral("%amor%"));
    QSignalSpy changed(&DM->RudQuery1, &TRudQuery::DataChanged);
    DM->RudQuery1.Open();
    QCOMPARE(changed.count(), 0);
    DM->RudQuery1.Close();
    DM->RudQuery1.Close();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(DM->RudQuery1.RecordCount(), 0);
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, DM->RudQuery1.ParamByName(u"nope"));
    DM->RudQuery1.Open();  // reopens with the value it last had
    QCOMPARE(DM->RudQuery1.RecordCount(), OracleCount(QStringLiteral("%amor%")));
  }
};

QTEST_GUILESS_MAIN(DataLayerTest)
#include "DataLayer_test.moc"
