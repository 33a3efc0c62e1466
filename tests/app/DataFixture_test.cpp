// The data-set layer on small files made here: an SQLite fixture, damaged and
// foreign files, the drive-path rule, ORDER BY resolution and the LIKE matcher.
#include <sqlite3.h>
#include <sys/stat.h>

#include <QRandomGenerator>

#include "app/SearchFold.h"
#include "app/SqlOrderBy.h"
#include "app/UntDM.h"
#include "AppFixture.h"

using namespace vl;
using namespace vl::test;

namespace {

// Book codes whose alphabetical order differs from code order, a book with no
// verse, a verse with no text, rows stored out of order.
constexpr char kFixtureSql[] = R"(
create table livros (codigo integer primary key, nome text);
insert into livros values (1, 'Gênesis'), (2, 'Apocalipse'), (3, 'Vazio'), (4, 'Atos');
create table biblia (livro integer, capitulo integer, versiculo integer, texto text);
insert into biblia values
  (4, 1, 1, 'Atos um'),
  (2, 1, 2, 'CORAÇÃO de ouro'),
  (1, 1, 2, 'O''Brien disse'),
  (1, 1, 1, 'No princípio, coração'),
  (2, 1, 1, 'Revelação'),
  (1, 2, 1, NULL);
)";

// Creates the SQLite file at `path` and runs every statement of kFixtureSql in one sqlite3_exec
// call. A failing QCOMPARE returns from this helper, not from the calling test, which then fails
// on its own checks.
void WriteSqliteFixture(const QString& path) {
  sqlite3* db = nullptr;
  QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
  QCOMPARE(sqlite3_exec(db, kFixtureSql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// The whole Bible Jet file as bytes, or an empty array if it cannot be opened.
QByteArray ReadBible() {
  QFile f(BibleFile());
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Takes `bytes` by value, so only the returned copy carries the changed byte; `offset` must be
// below bytes.size().
QByteArray WithByte(QByteArray bytes, qsizetype offset, char value) {
  bytes[offset] = value;
  return bytes;
}

// The message of the EDatabaseError `open` raises ("" when it raises none).
template <typename TOpen>
QString FailureOf(TOpen open) {
  // Any other exception type passes through to the test. A normal return gives "", so a caller
  // that expects a message fails when `open` succeeds.
  try {
    open();
  } catch (const EDatabaseError& e) {
    return QString::fromStdU16String(e.Message());
  }
  return QString();
}

// Truncates any earlier content, so the file holds exactly `bytes`. The QFile closes when it
// leaves scope, before the data module opens the path.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// One "a|b" string per record, with the fields in the order given. For example, {1, 0} on the
// books query turns the record with codigo 1 and nome Gênesis into "1|Gênesis".
QStringList Rows(TRudQuery& q, std::initializer_list<int> fields) {
  QStringList rows;
  for (int r = 0; r < q.RecordCount(); ++r) {
    QStringList cells;
    for (int f : fields) cells << q.Text(r, f);
    rows << cells.join(QLatin1Char('|'));
  }
  return rows;
}

// Closes first so that Open runs again with the new value. The text is bound as the `plocalizar`
// parameter, so any quotes in it reach the query as data.
void Search(TRudQuery& q, const char* utf8) {
  q.Close();
  q.ParamByName(u"plocalizar").Value = Variant(S(utf8));
  q.Open();
}

// The column lists that ResolveOrderByNames looks names up in; an unknown table has none. "codigo"
// is in both tables, so an unqualified codigo is ambiguous and stays as written.
std::vector<std::string> ColumnsOf(const std::string& table) {
  if (table == "biblia") return {"livro", "capitulo", "versiculo", "texto", "codigo"};
  if (table == "livros") return {"codigo", "nome"};
  return {};
}

}  // namespace

// Each slot makes its own TDriveRoot, so VERSALUME_ROOT points at a fresh directory and each TDM
// opens whatever that slot placed there.
class DataFixtureTest : public QObject {
  Q_OBJECT

 private slots:
  void sqliteFixtureFollowsTheQueries() {
    TDriveRoot root;
    WriteSqliteFixture(root.DatabasePath());
    TDM dm;
    // Book 3 has no verse and is left out. The others come in code order, so Gênesis (1) is first
    // although it is last alphabetically.
    QCOMPARE(Rows(dm.RudQuery2, {1, 0}), (QStringList{QString::fromUtf8("1|Gênesis"), "2|Apocalipse", "4|Atos"}));
    Search(dm.RudQuery1, "%%");  // NULL text is never listed
    QCOMPARE(Rows(dm.RudQuery1, {0, 1, 2}),
             (QStringList{QString::fromUtf8("Gênesis|1|1"), QString::fromUtf8("Gênesis|1|2"), "Apocalipse|1|1",
                          "Apocalipse|1|2", "Atos|1|1"}));
    // The unaccented pattern finds both "coração" and "CORAÇÃO", because case and accents are
    // folded. Field 2 is the verse: Gênesis 1:1 and Apocalipse 1:2.
    Search(dm.RudQuery1, "%coracao%");
    QCOMPARE(Rows(dm.RudQuery1, {0, 2}), (QStringList{QString::fromUtf8("Gênesis|1"), "Apocalipse|2"}));
    Search(dm.RudQuery1, "%'%");
    QCOMPARE(Rows(dm.RudQuery1, {3}), (QStringList{"O'Brien disse"}));
    // "_" stands for exactly one character, here the R of Revelação. Without a "%", the pattern
    // must cover the whole text, so "revela" finds nothing.
    Search(dm.RudQuery1, "_evelacao");
    QCOMPARE(dm.RudQuery1.RecordCount(), 1);
    Search(dm.RudQuery1, "revela");
    QCOMPARE(dm.RudQuery1.RecordCount(), 0);
    // After folding, only "CORAÇÃO de ouro" and "No princípio, coração" contain two o's. Atos um,
    // O'Brien disse and Revelação have one each.
    Search(dm.RudQuery1, "%o%o%");
    QCOMPARE(dm.RudQuery1.RecordCount(), 2);
  }

  // The messages are matched with contains(). The SQLite row's "" is contained in any text, so any
  // EDatabaseError passes for it.
  void unusableFilesFailTheDataModule_data() {
    QTest::addColumn<QByteArray>("content");  // empty: no file at all
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QByteArray() << "Could not find file";
    QTest::newRow("text file") << QByteArray("not a database, just some text") << "Unrecognized database format";
    QTest::newRow("short file") << QByteArray("\0\1", 2) << "Unrecognized database format";
    QTest::newRow("Jet header only") << QByteArray("\0\1\0\0Standard Jet DB\0", 20).leftJustified(4096, '\0')
                                     << "Unrecognized database format";
    QTest::newRow("SQLite header only") << QByteArray("SQLite format 3\0", 16).leftJustified(1024, '\x07') << "";
  }
  void unusableFilesFailTheDataModule() {
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    TDriveRoot root;
    // Empty content writes nothing, which leaves DatabasePath absent: the missing-file case.
    if (!content.isEmpty()) WriteBytes(root.DatabasePath(), content);
    try {
      TDM dm;
      QFAIL("the data module opened");
    } catch (const EDatabaseError& e) {
      QVERIFY2(QString::fromStdU16String(e.Message()).contains(message), qPrintable(QString::fromStdU16String(e.Message())));
      // The error must be an EDatabaseError itself, not only something caught as one.
      QCOMPARE(QString::fromStdU16String(e.ClassName()), QStringLiteral("EDatabaseError"));
    }
  }

  // The engine's own words, not "not an error".
  void cutSqliteFileIsReportedByTheEngine() {
    TDriveRoot root;
    WriteSqliteFixture(root.DatabasePath());
    QFile file(root.DatabasePath());
    // Resizing to 4096 + 100 bytes leaves the file ending partway into its second 4096-byte block.
    QVERIFY(file.size() > 4096);
    QVERIFY(file.resize(4096 + 100));
    const QString message = FailureOf([] { TDM dm; });
    QVERIFY2(message.contains(root.DatabasePath()) && message.contains(QStringLiteral("Database engine error")) &&
                 !message.contains(QStringLiteral("not an error")),
             qPrintable(message));
  }

  void cutJetFileIsReportedDamaged() {
    TDriveRoot root;
    QFile full(BibleFile());
    QVERIFY(full.open(QIODevice::ReadOnly));
    // Writes only the first 2'000'000 bytes of the Bible file.
    WriteBytes(root.DatabasePath(), full.read(2'000'000));
    try {
      TDM dm;
      QFAIL("the data module opened");
    } catch (const EDatabaseError& e) {
      QVERIFY(QString::fromStdU16String(e.Message()).contains(QStringLiteral("damaged")));
    }
  }

  void otherJetDatabaseLacksTheTables() {
    TDriveRoot root;
    // A well-formed Jet database from the jackcess samples that has none of the program's tables.
    // The message must name both the path and the first missing table.
    QFile::copy(qEnvironmentVariable("VL_SOURCE_DIR") + QStringLiteral("/../shared/data/mdb-samples/jackcess/testV2000.mdb"),
                root.DatabasePath());
    const QString message = FailureOf([] { TDM dm; });
    QVERIFY2(message.contains(root.DatabasePath()) && message.contains(QStringLiteral("has no table 'biblia'")),
             qPrintable(message));
  }

  // Neither blocks nor is mistaken for a damaged database.
  void pathsThatAreNoFilesAreNamed() {
    TDriveRoot root;
    QVERIFY(QDir().mkpath(root.DatabasePath()));
    // The exact message, with the path quoted.
    QCOMPARE(FailureOf([] { TDM dm; }), QStringLiteral("'%1' is a directory, not a database file.").arg(root.DatabasePath()));
    // The directory must go before mkfifo, which does not create over an existing path.
    QVERIFY(QDir().rmdir(root.DatabasePath()));
    QCOMPARE(mkfifo(QFile::encodeName(root.DatabasePath()).constData(), 0600), 0);
    QVERIFY(FailureOf([] { TDM dm; }).contains(QStringLiteral("is not a regular file")));
  }

  // One changed byte in the system catalogue crashes the Jet library; the
  // reader process takes the crash and the program reports the file.
  void damagedCatalogueIsAnErrorNotACrash() {
    TDriveRoot root;
    // Only the copy handed to WithByte changes, so the shared Bible file stays intact for the
    // other slots.
    WriteBytes(root.DatabasePath(), WithByte(ReadBible(), 8247, '\x85'));
    const QString message = FailureOf([] { TDM dm; });
    QVERIFY2(message.startsWith(QStringLiteral("The database '%1' is damaged").arg(root.DatabasePath())), qPrintable(message));
  }

  // Random bytes in the first pages: the data module opens or raises
  // EDatabaseError, whatever the Jet library does with them.
  void randomDamageInTheFirstPagesNeverEndsTheProgram() {
    const QByteArray bible = ReadBible();
    // A fixed seed, so every run writes the same four damaged files and a failure repeats.
    QRandomGenerator random(12);
    for (int file = 0; file < 4; ++file) {
      TDriveRoot root;
      QByteArray damaged = bible;
      // Eight bytes, each at an offset in [4096, 16384) with any of the 256 values, because
      // bounded's upper limit is exclusive. The first 4096 bytes stay intact.
      for (int i = 0; i < 8; ++i) damaged[random.bounded(4096, 4 * 4096)] = static_cast<char>(random.bounded(256));
      WriteBytes(root.DatabasePath(), damaged);
      try {
        // Only EDatabaseError is caught. Any other exception, or a crash, fails the test.
        TDM dm;
      } catch (const EDatabaseError&) {
      }
    }
  }

  // Checked in order of precedence. With VERSALUME_ROOT set, the drive letter maps under it. Once
  // it is unset, XDG_DATA_HOME is the root. Once both are unset, it is HOME plus /.local/share.
  void driveRootComesFromTheEnvironment() {
    const QByteArray saved = qgetenv("VERSALUME_ROOT");
    qputenv("VERSALUME_ROOT", "/srv/versalume");
    QCOMPARE(MapDrivePath(u"C:\\Versalume\\biblia_nvi.mdb"), std::string("/srv/versalume/Versalume/biblia_nvi.mdb"));
    qunsetenv("VERSALUME_ROOT");
    qputenv("XDG_DATA_HOME", "/home/u/data");
    QCOMPARE(DriveRoot(), std::string("/home/u/data"));
    qunsetenv("XDG_DATA_HOME");
    qputenv("HOME", "/home/u");
    QCOMPARE(DriveRoot(), std::string("/home/u/.local/share"));
    // A path without a drive letter only has its backslashes turned into slashes.
    QCOMPARE(MapDrivePath(u"relative\\file"), std::string("relative/file"));
    qputenv("VERSALUME_ROOT", saved);
  }

  void connectionStringHasSeventeenPairs() {
    const auto pairs = ParseConnectionString(BibleConnectionString());
    // The pairs keep their order and include those with empty values, such as pair 4.
    QCOMPARE(pairs.size(), std::size_t{17});
    QCOMPARE(QString::fromStdU16String(pairs[1].first), QStringLiteral("Data Source"));
    QCOMPARE(QString::fromStdU16String(pairs[1].second), QStringLiteral("C:\\Versalume\\biblia_nvi.mdb"));
    QCOMPARE(QString::fromStdU16String(pairs[4].second), QString());  // ""
    QCOMPARE(QString::fromStdU16String(pairs[16].first), QStringLiteral("Jet OLEDB:SFP"));
  }

  // Only a name found in exactly one table of the outer FROM gets qualified: by its alias, or by
  // the table name when there is none (livros.nome). Names in both tables or in neither, qualified
  // names, quoted text and a subquery's ORDER BY stay.
  void orderByNamesMeanSourceColumns_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("resolved");
    // The select alias LIVRO does not count as a column, so livro resolves to b.livro. The
    // original spacing and DESC are kept.
    QTest::newRow("alias shadows a column") << "select l.nome as LIVRO from biblia as b inner join livros as l on l.codigo = b.livro order by livro,capitulo,versiculo"
                                            << "select l.nome as LIVRO from biblia as b inner join livros as l on l.codigo = b.livro order by b.livro,b.capitulo,b.versiculo";
    QTest::newRow("spaces and direction") << "select 1 from biblia b join livros l on 1 order by  livro desc, nome"
                                          << "select 1 from biblia b join livros l on 1 order by  b.livro desc, l.nome";
    QTest::newRow("qualified stays") << "select 1 from livros as l order by l.codigo" << "select 1 from livros as l order by l.codigo";
    QTest::newRow("in both tables stays") << "select 1 from biblia as b inner join livros as l on 1 order by codigo"
                                          << "select 1 from biblia as b inner join livros as l on 1 order by codigo";
    QTest::newRow("unknown stays") << "select x as y from livros order by y" << "select x as y from livros order by y";
    QTest::newRow("quoted text untouched") << "select 'order by nome' from livros where nome <> 'x' order by nome"
                                           << "select 'order by nome' from livros where nome <> 'x' order by livros.nome";
    QTest::newRow("inner order by ignored") << "select * from (select nome from livros order by nome) order by 1"
                                            << "select * from (select nome from livros order by nome) order by 1";
  }
  void orderByNamesMeanSourceColumns() {
    QFETCH(QString, sql);
    QFETCH(QString, resolved);
    QCOMPARE(QString::fromStdString(ResolveOrderByNames(sql.toStdString(), ColumnsOf)), resolved);
  }

  // Patterns are anchored at both ends. "%ab%ba" needs four characters and "aba" has three, and in
  // "a%a" the single "a" cannot serve as both prefix and suffix.
  void likePatternMatches_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");
    QTest::newRow("empty pattern, empty text") << "" << "" << true;
    QTest::newRow("empty pattern, text") << "" << "a" << false;
    QTest::newRow("percent alone") << "%" << "" << true;
    QTest::newRow("exact") << "Abc" << "aBC" << true;
    QTest::newRow("accents both ways") << QString::fromUtf8("ÉÇÃ") << "eca" << true;
    QTest::newRow("underscore is one character") << "a_c" << QString::fromUtf8("aãc") << true;
    QTest::newRow("underscore needs one") << "a_c" << "ac" << false;
    QTest::newRow("suffix") << "%ção" << QString::fromUtf8("oração") << true;
    QTest::newRow("suffix overlapping middle") << "%ab%ba" << "aba" << false;
    QTest::newRow("prefix and suffix share") << "a%a" << "a" << false;
    QTest::newRow("greek letters fold") << QString::fromUtf8("%ΣΟΦΙΑ%") << QString::fromUtf8("η σοφια") << true;
    QTest::newRow("typographic quotes stay") << QString::fromUtf8("%“deus”%") << QString::fromUtf8("o “Deus” vivo") << true;
  }
  void likePatternMatches() {
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    QFETCH(bool, matches);
    // The pattern is given unfolded and the text goes through FoldUtf8, so the rows with capitals
    // and accents in the pattern show TLikePattern folding its pattern the same way.
    const TLikePattern p(pattern.toStdString());
    QCOMPARE(p.Matches(FoldUtf8(text.toStdString())), matches);
  }
};

QTEST_GUILESS_MAIN(DataFixtureTest)
#include "DataFixture_test.moc"
